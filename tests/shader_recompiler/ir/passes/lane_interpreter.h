// A test-only interpreter of one workgroup: every invocation runs each instruction before the next one starts,
// so cross-lane operations see the values of the whole subgroup. Subgroups are `subgroup_size` consecutive
// invocations; run a program with 64 to get the ISA's wave64 results, with the host's width to judge a lowering.
// Control flow must be uniform: every invocation takes the same edge.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/program.h"

namespace shader_lanes_test {

using namespace Shader::IR;

// A caller sets the public inputs, calls Run once, then looks at the memory and at errors. Results
// are kept for each invocation under the address of the instruction that made them, so the program
// must not be changed during a run.
class LaneInterpreter {
public:
    using Word4 = std::array<uint64_t, 4>;

    // The parentheses around shared_bytes matter: they give that many zero bytes, where braces
    // would be read as a list of elements.
    LaneInterpreter(uint32_t invocations_, uint32_t subgroup_size_, uint32_t shared_bytes = 1024)
        : shared(shared_bytes), invocations{invocations_}, subgroup_size{subgroup_size_}, values(invocations_) {}

    uint32_t workgroup_index = 0;
    uint32_t sample_index = 0;
    std::array<uint32_t, 16> user_data{};
    uint32_t render_target_index = 0;
    // This is used just to split the invocation index into LocalInvocationId components; the
    // number of lanes that run comes from the constructor.
    std::array<uint32_t, 3> workgroup_size{64, 1, 1};
    // Shared memory keeps the size given at construction, so an access past its end is recorded as
    // an error.
    std::vector<uint8_t> shared;
    // Buffers are keyed by handle and grow with each access, so a load from a place nobody wrote
    // gives zeros and no error, unlike shared memory.
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    // Problems met while running (a read of a lane outside the subgroup, an unknown opcode); empty when sound.
    std::vector<std::string> errors;

    // Execution starts at the first block with no predecessor and follows one edge at a time for
    // all invocations together. Within a block the phis are settled first, then the other
    // instructions run in order.
    void Run(Program& program) {
        Block* block = program.blocks.front();
        Block* from = nullptr;
        // The step limit stops a loop that would not leave by itself; each step is one block, so a
        // loop body counts again on every turn.
        for (size_t steps = 0; block != nullptr && steps < 10000; ++steps) {
            for (uint32_t lane = 0; lane < invocations; ++lane) {
                // All incoming values of a lane are read before any phi is written, because phis
                // of one block take effect at the same time. If two phis swap 1 and 2 around a
                // loop, writing them one by one would leave 2 and 2.
                std::vector<std::pair<const Inst*, Word4>> phis;
                for (Inst& inst : *block)
                    if (inst.GetOpcode() == Opcode::Phi)
                        for (size_t i = 0; i < inst.NumArgs(); ++i)
                            if (inst.PhiBlock(i) == from)
                                phis.emplace_back(&inst, Get(lane, inst.Arg(i)));
                for (const auto& [phi, v] : phis)
                    values[lane][phi] = v;
            }
            // A block without a ConditionRef keeps this default and so takes its first successor.
            bool condition = true;
            for (Inst& inst : *block) {
                if (inst.GetOpcode() == Opcode::Phi)
                    continue;
                if (inst.GetOpcode() == Opcode::ConditionRef) {
                    // Lane 0 decides the branch for everyone. Each other lane that disagrees adds
                    // an error, since the interpreter cannot follow two edges at once.
                    condition = Get(0, inst.Arg(0))[0] != 0;
                    for (uint32_t lane = 1; lane < invocations; ++lane)
                        if ((Get(lane, inst.Arg(0))[0] != 0) != condition)
                            errors.push_back("divergent branch");
                    continue;
                }
                // Cross-lane reads see the operands of every lane, so all lanes' results are computed first.
                std::vector<Word4> results(invocations);
                // Lanes execute in ascending order, so stores and atomics take effect for lane 0
                // first: if four lanes each add 1 to a zero word, they get back 0, 1, 2 and 3.
                for (uint32_t lane = 0; lane < invocations; ++lane)
                    results[lane] = Execute(lane, inst);
                for (uint32_t lane = 0; lane < invocations; ++lane)
                    values[lane][&inst] = results[lane];
            }
            const auto& succs = block->ImmSuccessors();
            // The block just left is remembered before moving on, because the phis of the next
            // block choose their operand by it.
            from = block;
            // With no successor the run ends. A single successor is taken whatever the condition
            // says; with two, the first is the true edge and the second the false edge.
            block = succs.empty() ? nullptr : succs.size() == 1 || condition ? succs[0] : succs[1];
        }
    }

    // An immediate is the same in every lane. For an instruction that has not run yet, the map
    // lookup inserts and returns zeros, so a use before its definition reads as 0 without an
    // error.
    Word4 Get(uint32_t lane, const Value& v) {
        if (v.IsImmediate())
            return {v.RawPayload(), 0, 0, 0};
        return values[lane][v.InstRef()];
    }
    uint64_t Scalar(uint32_t lane, const Value& v) {
        return Get(lane, v)[0];
    }
    // The index counts 32-bit words, not bytes. Asking for a word beyond the buffer's end grows
    // the buffer and gives 0.
    uint32_t BufferWord(uint32_t handle, uint32_t index) {
        uint32_t word = 0;
        std::vector<uint8_t>& b = Buffer(handle, index * 4 + 4);
        std::memcpy(&word, b.data() + index * 4, 4);
        return word;
    }

private:
    // The buffer is created on first use, grows with zero bytes and never shrinks here. The
    // returned reference survives the creation of other buffers, as std::map does not move its
    // elements.
    std::vector<uint8_t>& Buffer(uint32_t handle, size_t bytes) {
        std::vector<uint8_t>& b = buffers[handle];
        if (b.size() < bytes)
            b.resize(bytes);
        return b;
    }
    // The copy goes through memcpy, so unaligned addresses work. With the default 1024 bytes, a
    // 32-bit read at 1020 is the last that fits; at 1022 it records an error and gives 0.
    template <typename T>
    T LoadBytes(std::vector<uint8_t>& memory, uint64_t address) {
        T value{};
        if (address + sizeof(T) > memory.size()) {
            errors.push_back("memory read out of range");
            return value;
        }
        std::memcpy(&value, memory.data() + address, sizeof(T));
        return value;
    }
    // A store that does not fit completely is dropped whole, leaving no partial write behind.
    template <typename T>
    void StoreBytes(std::vector<uint8_t>& memory, uint64_t address, T value) {
        if (address + sizeof(T) > memory.size()) {
            errors.push_back("memory write out of range");
            return;
        }
        std::memcpy(memory.data() + address, &value, sizeof(T));
    }
    // Rounds down to the first invocation of the lane's subgroup: with 32 lanes per subgroup,
    // invocation 40 belongs to the one that starts at 32.
    uint32_t SubgroupBase(uint32_t lane) const {
        return lane / subgroup_size * subgroup_size;
    }

    // Computes one instruction for one lane and returns its value without recording it; Run stores
    // it once every lane is done. Memory changes happen right here. An operation without a result
    // returns zeros.
    Word4 Execute(uint32_t lane, const Inst& inst) {
        const auto a = [&](size_t i) { return Scalar(lane, inst.Arg(i)); };
        // Cutting operands to 32 bits keeps high bits in a slot from leaking into 32-bit
        // arithmetic and comparisons.
        const auto a32 = [&](size_t i) { return static_cast<uint32_t>(a(i)); };
        Word4 r{};
        switch (inst.GetOpcode()) {
        // A barrier needs no work, since every invocation has already finished the instruction
        // before it. Undefined values read as zero, which makes runs repeatable.
        case Opcode::Void:
        case Opcode::Barrier:
        case Opcode::UndefU1:
        case Opcode::UndefU32:
        case Opcode::UndefU64:
            break;
        case Opcode::GetAttributeU32:
            r[0] = Attribute32(lane, inst.Arg(0).Attribute(), a32(1));
            break;
        case Opcode::GetUserData:
            // The remainder keeps the index inside the 16 stored words, so register 17 reads entry
            // 1.
            r[0] = user_data[static_cast<uint32_t>(inst.Arg(0).ScalarReg()) % 16];
            break;
        case Opcode::LaneId:
            // The id is relative to the subgroup: invocation 40 is lane 40 at width 64 and lane 8
            // at width 32.
            r[0] = lane % subgroup_size;
            break;
        case Opcode::IAdd32: r[0] = uint32_t(a32(0) + a32(1)); break;
        case Opcode::ISub32: r[0] = uint32_t(a32(0) - a32(1)); break;
        case Opcode::IMul32: r[0] = uint32_t(a32(0) * a32(1)); break;
        case Opcode::IAdd64: r[0] = a(0) + a(1); break;
        case Opcode::ISub64: r[0] = a(0) - a(1); break;
        // Shift amounts are masked to the operand width, here and in the next three cases, because
        // C++ leaves a shift by the full width or more undefined. A 32-bit shift by 33 shifts by
        // 1.
        case Opcode::ShiftLeftLogical32: r[0] = uint32_t(a32(0) << (a32(1) & 31)); break;
        case Opcode::ShiftRightLogical32: r[0] = a32(0) >> (a32(1) & 31); break;
        case Opcode::ShiftLeftLogical64: r[0] = a(0) << (a32(1) & 63); break;
        case Opcode::ShiftRightLogical64: r[0] = a(0) >> (a32(1) & 63); break;
        case Opcode::BitwiseAnd32: r[0] = a32(0) & a32(1); break;
        case Opcode::BitwiseOr32: r[0] = a32(0) | a32(1); break;
        case Opcode::BitwiseXor32: r[0] = a32(0) ^ a32(1); break;
        case Opcode::BitwiseNot32: r[0] = uint32_t(~a32(0)); break;
        case Opcode::BitwiseAnd64: r[0] = a(0) & a(1); break;
        case Opcode::BitwiseOr64: r[0] = a(0) | a(1); break;
        case Opcode::BitwiseXor64: r[0] = a(0) ^ a(1); break;
        case Opcode::BitwiseNot64: r[0] = ~a(0); break;
        // Offset 8 and count 4 turn 0xB00 into 0xB. A count of 32 or more takes the first branch,
        // since 1u << 32 would be undefined.
        case Opcode::BitFieldUExtract: {
            const uint32_t offset = a32(1), count = a32(2);
            r[0] = count >= 32 ? a32(0) >> offset : (a32(0) >> offset) & ((1u << count) - 1);
            break;
        }
        case Opcode::BitCount32: r[0] = std::popcount(a32(0)); break;
        case Opcode::IEqual32: r[0] = a32(0) == a32(1); break;
        case Opcode::INotEqual32: r[0] = a32(0) != a32(1); break;
        case Opcode::ULessThan32: r[0] = a32(0) < a32(1); break;
        case Opcode::UGreaterThan32: r[0] = a32(0) > a32(1); break;
        case Opcode::UGreaterThanEqual32: r[0] = a32(0) >= a32(1); break;
        case Opcode::FPIsNan32: r[0] = std::isnan(std::bit_cast<float>(a32(0))); break;
        case Opcode::FPIsInf32: r[0] = std::isinf(std::bit_cast<float>(a32(0))); break;
        // Each lane picks its own bit of the mask. At width 32 the upper word is therefore not
        // looked at.
        case Opcode::InverseBallot: r[0] = (a(0) >> (lane % subgroup_size)) & 1; break;
        case Opcode::LogicalAnd: r[0] = a(0) & a(1); break;
        case Opcode::LogicalOr: r[0] = a(0) | a(1); break;
        case Opcode::LogicalXor: r[0] = a(0) ^ a(1); break;
        // Booleans are held as 0 or 1, so the flip touches bit 0 alone; a full complement would
        // turn 1 into another non-zero value.
        case Opcode::LogicalNot: r[0] = a(0) ^ 1; break;
        case Opcode::SelectU1:
        case Opcode::SelectU32:
        case Opcode::SelectU64:
        case Opcode::SelectF32:
            r = a(0) ? Get(lane, inst.Arg(1)) : Get(lane, inst.Arg(2));
            break;
        // Floats are already stored as bits and 16-bit values as zero-extended words, so these
        // conversions pass the slot through.
        case Opcode::BitCastU32F32:
        case Opcode::BitCastF32U32:
        case Opcode::ConvertU32U16:
            r[0] = a(0);
            break;
        case Opcode::ConvertU16U32: r[0] = a(0) & 0xFFFF; break;
        case Opcode::ConvertU64U32: r[0] = a32(0); break;
        case Opcode::FPMul32:
            r[0] = std::bit_cast<uint32_t>(std::bit_cast<float>(a32(0)) * std::bit_cast<float>(a32(1)));
            break;
        case Opcode::CompositeConstructU32x2:
            r = {a32(0), a32(1), 0, 0};
            break;
        case Opcode::CompositeExtractU32x2:
            r[0] = Get(lane, inst.Arg(0))[a32(1) & 1];
            break;
        case Opcode::PackUint2x32: {
            const Word4 w = Get(lane, inst.Arg(0));
            // Component 0 is the low half: the words (1, 2) pack to 0x200000001.
            r[0] = (w[1] << 32) | uint32_t(w[0]);
            break;
        }
        case Opcode::UnpackUint2x32:
        case Opcode::UnpackDouble2x32:
            r = {uint32_t(a(0)), a(0) >> 32, 0, 0};
            break;
        case Opcode::PackDouble2x32: {
            const Word4 w = Get(lane, inst.Arg(0));
            r[0] = (w[1] << 32) | uint32_t(w[0]);
            break;
        }
        case Opcode::Ballot:
            // The loop also stops at the last invocation, so a partly filled subgroup sets bits
            // for existing lanes only: 10 invocations at width 64 can set bits 0 to 9.
            for (uint32_t l = SubgroupBase(lane); l < SubgroupBase(lane) + subgroup_size && l < invocations; ++l)
                if (Scalar(l, inst.Arg(0)) != 0)
                    r[0] |= uint64_t{1} << (l - SubgroupBase(lane));
            break;
        case Opcode::ReadLane:
            // This is how a lowering that still assumes 64 lanes shows up at a narrower width:
            // reading lane 40 of a 32-lane subgroup is recorded and gives 0.
            if (a32(1) >= subgroup_size) {
                errors.push_back("read of lane " + std::to_string(a32(1)) + " outside a subgroup of " +
                                 std::to_string(subgroup_size));
                break;
            }
            // The lane number comes from the reading lane's operand, but the value is taken from
            // the target lane's own results.
            r[0] = Scalar(SubgroupBase(lane) + a32(1), inst.Arg(0));
            break;
        case Opcode::WriteLane:
            // The operands are the old value, the new value and the lane. A lane number outside
            // the subgroup matches nobody, so every lane keeps its old value and no error is
            // recorded.
            r[0] = lane % subgroup_size == a32(2) ? a(1) : a(0);
            break;
        case Opcode::LoadSharedU16: r[0] = LoadBytes<uint16_t>(shared, a32(0)); break;
        case Opcode::LoadSharedU32: r[0] = LoadBytes<uint32_t>(shared, a32(0)); break;
        case Opcode::LoadSharedU64: r[0] = LoadBytes<uint64_t>(shared, a32(0)); break;
        case Opcode::WriteSharedU16: StoreBytes<uint16_t>(shared, a32(0), uint16_t(a(1))); break;
        case Opcode::WriteSharedU32: StoreBytes<uint32_t>(shared, a32(0), a32(1)); break;
        case Opcode::WriteSharedU64: StoreBytes<uint64_t>(shared, a32(0), a(1)); break;
        case Opcode::SharedAtomicAnd32:
        case Opcode::SharedAtomicOr32:
        case Opcode::SharedAtomicIAdd32: {
            // An atomic needs no locking, as lanes run one after another. The result is the value
            // from before the update.
            const uint32_t old = LoadBytes<uint32_t>(shared, a32(0));
            const uint32_t v = a32(1);
            const Opcode op = inst.GetOpcode();
            StoreBytes<uint32_t>(shared, a32(0),
                                 op == Opcode::SharedAtomicAnd32  ? old & v
                                 : op == Opcode::SharedAtomicOr32 ? old | v
                                                                  : old + v);
            r[0] = old;
            break;
        }
        case Opcode::SharedAtomicIAdd64:
            r[0] = LoadBytes<uint64_t>(shared, a32(0));
            StoreBytes<uint64_t>(shared, a32(0), r[0] + a(1));
            break;
        // Buffer addresses count elements of the access width, so index 3 means byte 6 for 16-bit
        // and byte 12 for 32-bit accesses. Different widths on one handle see the same bytes.
        // Buffer is asked for the end of the access first, so that the range check then passes.
        case Opcode::LoadBufferU16: r[0] = LoadBytes<uint16_t>(Buffer(a32(0), a32(1) * 2 + 2), a32(1) * 2); break;
        case Opcode::LoadBufferU32: r[0] = LoadBytes<uint32_t>(Buffer(a32(0), a32(1) * 4 + 4), a32(1) * 4); break;
        case Opcode::LoadBufferU64: r[0] = LoadBytes<uint64_t>(Buffer(a32(0), a(1) * 8 + 8), a32(1) * 8); break;
        case Opcode::StoreBufferU16:
            StoreBytes<uint16_t>(Buffer(a32(0), a32(1) * 2 + 2), a32(1) * 2, uint16_t(a(2)));
            break;
        case Opcode::StoreBufferU32: StoreBytes<uint32_t>(Buffer(a32(0), a32(1) * 4 + 4), a32(1) * 4, a32(2)); break;
        case Opcode::StoreBufferU64: StoreBytes<uint64_t>(Buffer(a32(0), a32(1) * 8 + 8), a32(1) * 8, a(2)); break;
        case Opcode::BufferAtomicIAdd32: {
            // Holding the reference over the load and the store is fine because the buffer was
            // already grown to cover both.
            std::vector<uint8_t>& b = Buffer(a32(0), a32(1) * 4 + 4);
            r[0] = LoadBytes<uint32_t>(b, a32(1) * 4);
            StoreBytes<uint32_t>(b, a32(1) * 4, uint32_t(r[0] + a32(2)));
            break;
        }
        default:
            // The run goes on with a zero result, and the message is added once for every lane
            // that executes the instruction.
            errors.push_back(fmt::format("{} is not interpreted", inst.GetOpcode()));
            break;
        }
        return r;
    }

    uint32_t Attribute32(uint32_t lane, Attribute attribute, uint32_t comp) {
        switch (attribute) {
        case Attribute::LocalInvocationIndex:
            return lane;
        case Attribute::LocalInvocationId: {
            // x varies fastest. In an 8 by 4 by 1 workgroup, invocation 13 has x = 13 % 8 = 5, y =
            // 13 / 8 % 4 = 1 and z = 0.
            const uint32_t x = workgroup_size[0], y = workgroup_size[1];
            return comp == 0 ? lane % x : comp == 1 ? lane / x % y : lane / (x * y);
        }
        case Attribute::WorkgroupIndex:
            return workgroup_index;
        case Attribute::SampleIndex:
            return sample_index;
        case Attribute::RenderTargetIndex:
            return render_target_index;
        case Attribute::SubgroupLtMask: {
            // Sets the bits of the lanes below this one, and component 1 gives the upper word.
            // Lane 0 gets an empty mask; lane 40 at width 64 gets 0xFFFFFFFF and 0xFF. The shift
            // stays below 64 as long as subgroups have at most 64 lanes.
            const uint64_t mask = (uint64_t{1} << (lane % subgroup_size)) - 1;
            return static_cast<uint32_t>(comp == 0 ? mask : mask >> 32);
        }
        default:
            errors.push_back(fmt::format("attribute {} is not interpreted", attribute));
            return 0;
        }
    }

    uint32_t invocations;
    uint32_t subgroup_size;
    // One map per invocation. A loop body overwrites its entries on each turn, so a lookup gives
    // the most recent result.
    std::vector<std::unordered_map<const Inst*, Word4>> values;
};

}  // namespace shader_lanes_test
