// Helpers for the resource-pass tests: a program whose descriptors come from user data, the IR checks run after
// every pass, and a small evaluator of the address and conversion arithmetic the passes emit.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/passes/resource_passes.h"
#include "shader_recompiler/ir/validate.h"
#include "tests/shader_recompiler/ir/passes/pass_test_util.h"

namespace shader_resources_test {

using namespace Shader::IR;
using Shader::Optimization::ResourceDiscoveryList;

// A V# with the fields the passes read.
struct VSharp {
    uint64_t base = 0x10000;
    uint32_t stride = 0;
    uint32_t num_records = 0x1000;
    std::array<uint32_t, 4> dst_sel{4, 5, 6, 7};
    uint32_t nfmt = 7;
    uint32_t dfmt = 4;
    uint32_t element_size = 0;
    uint32_t index_stride = 0;
    bool add_tid = false;
    bool swizzle = false;

    // Packs the fields without masking them, so a field that is too wide runs into its neighbour:
    // base has to stay below 2^48 and stride below 2^15. With the defaults, word 3 is 0xFAC for
    // the selects, 0x7000 for nfmt 7 and 0x20000 for dfmt 4, together 0x27FAC.
    std::array<uint32_t, 4> Words() const {
        const uint32_t w1 = static_cast<uint32_t>(base >> 32) | (stride << 16) | (swizzle ? 1u << 31 : 0u);
        const uint32_t w3 = dst_sel[0] | dst_sel[1] << 3 | dst_sel[2] << 6 | dst_sel[3] << 9 | nfmt << 12 |
                            dfmt << 15 | element_size << 19 | index_stride << 21 | (add_tid ? 1u << 23 : 0u);
        return {static_cast<uint32_t>(base), w1, num_records, w3};
    }
};

// A T#: type, size, formats and destination select; word 4 holds the depth field.
struct TSharp {
    uint32_t type = 9;
    uint32_t width = 64;
    uint32_t height = 32;
    uint32_t dfmt = 10;
    uint32_t nfmt = 0;
    std::array<uint32_t, 4> dst_sel{4, 5, 6, 7};

    // Width and height are stored minus one, so both must be at least 1, and width at most 16384
    // to stay inside its 14 bits. The default 64 by 32 gives 63 | 31 << 14 = 0x7C03F. Word 0 is
    // the same for every image built here.
    std::array<uint32_t, 8> Words() const {
        const uint32_t w1 = dfmt << 20 | nfmt << 26;
        const uint32_t w2 = (width - 1) | (height - 1) << 14;
        const uint32_t w3 = dst_sel[0] | dst_sel[1] << 3 | dst_sel[2] << 6 | dst_sel[3] << 9 | type << 28;
        return {0x1000, w1, w2, w3, 0, 0, 0, 0};
    }
};

struct Fixture {
    // The members depend on one another in declaration order: the block is made from t, and the
    // emitter appends to the end of that block. Reordering them would use a member before it is
    // built.
    shader_ir_test::TestProgram t;
    Block* block = &t.NewBlock();
    IREmitter ir{*block, block->end()};
    Shader::Profile profile{};

    // Writes `words` into user data from register `first` on and returns the descriptor read from there.
    template <size_t N>
    Value Sharp(uint32_t first, const std::array<uint32_t, N>& words) {
        std::array<Value, N> values;
        for (size_t i = 0; i < N; ++i) {
            // The words are stored as well as read by the IR, so the registers that the program
            // names really hold the descriptor when patching looks it up.
            t.user_data[first + i] = words[i];
            values[i] = ir.GetUserData(static_cast<ScalarReg>(first + i));
        }
        return ir.CompositeConstruct(std::span<const Value>(values));
    }
    Value Buffer(uint32_t first, const VSharp& sharp) {
        return Sharp(first, sharp.Words());
    }
    // Uses eight registers from `first` on, as two groups of four joined by ImageHandle, so
    // another descriptor must not start before first + 8.
    Value Image(uint32_t first, const TSharp& sharp) {
        const std::array<uint32_t, 8> w = sharp.Words();
        const Value low = Sharp(first, std::array<uint32_t, 4>{w[0], w[1], w[2], w[3]});
        const Value high = Sharp(first + 4, std::array<uint32_t, 4>{w[4], w[5], w[6], w[7]});
        return ir.ImageHandle(low, high);
    }
    Value Address(const Value& index, const Value& offset, const Value& soffset) {
        return ir.CompositeConstruct(index, offset, soffset);
    }

    ResourceDiscoveryList Discover() {
        ResourceDiscoveryList list = Shader::Optimization::ResourceDiscoverPass(t.program, profile);
        EXPECT_IR_OK(t.program, false, "ResourceDiscoverPass");
        return list;
    }
    // Discovery, then patching over the descriptors now in user data.
    void Patch() {
        // Patching needs the list, so discovery runs here and a test that calls Patch does not
        // have to call Discover first.
        const ResourceDiscoveryList list = Discover();
        t.info.RefreshFlatBuf();
        Shader::Optimization::ResourcePatchingPass(t.info, list, profile);
        EXPECT_IR_OK(t.program, false, "ResourcePatchingPass");
    }
    void Lower() {
        Shader::Optimization::LowerBufferFormatToRaw(t.program);
        EXPECT_IR_OK(t.program, false, "LowerBufferFormatToRaw");
    }
    size_t Count(Opcode op) const {
        size_t n = 0;
        for (const Inst& inst : *block)
            n += inst.GetOpcode() == op;
        return n;
    }
    // Returns the earliest match in block order, or null when the block has none, so a caller has
    // to check before reading it.
    Inst* First(Opcode op) {
        for (Inst& inst : *block)
            if (inst.GetOpcode() == op)
                return &inst;
        return nullptr;
    }
};

// Evaluates the arithmetic behind a value; components as bit patterns. User data and the lane id are the inputs.
struct Evaluator {
    // Separate from the fixture's user data: a test sets these to the inputs under which it wants
    // the arithmetic checked. Register numbers must stay below 16.
    std::array<uint32_t, 16> user_data{};
    uint32_t lane_id = 0;

    // F and B view the same 32 bits differently without converting the number: 1.0f is 0x3F800000.
    static float F(uint32_t bits) {
        return std::bit_cast<float>(bits);
    }
    static uint32_t B(float value) {
        return std::bit_cast<uint32_t>(value);
    }

    // Evaluates the operands recursively, then applies the opcode, giving one 32-bit entry per
    // component. Nothing is cached, so a shared operand is computed again for each use. An
    // immediate keeps the low 32 bits of its payload.
    std::vector<uint32_t> Eval(const Value& value) const {
        if (value.IsImmediate())
            return {static_cast<uint32_t>(value.RawPayload())};
        const Inst& inst = *value.InstRef();
        std::vector<std::vector<uint32_t>> a;
        // The operand of GetUserData names a register, which the switch below reads directly
        // instead of evaluating it as a number.
        if (inst.GetOpcode() != Opcode::GetUserData)
            for (size_t i = 0; i < inst.NumArgs(); ++i)
                a.push_back(Eval(inst.Arg(i)));
        const auto u = [&](size_t i) { return a[i][0]; };
        const auto f = [&](size_t i) { return F(a[i][0]); };
        switch (inst.GetOpcode()) {
        case Opcode::GetUserData:
            return {user_data[static_cast<uint32_t>(inst.Arg(0).ScalarReg())]};
        case Opcode::LaneId:
            return {lane_id};
        case Opcode::IAdd32:
            return {u(0) + u(1)};
        case Opcode::ISub32:
            return {u(0) - u(1)};
        case Opcode::IMul32:
            return {u(0) * u(1)};
        case Opcode::UDiv32:
            return {u(0) / u(1)};
        case Opcode::UMod32:
            return {u(0) % u(1)};
        case Opcode::ShiftRightLogical32:
            return {u(0) >> u(1)};
        case Opcode::BitFieldSExtract:
            // Moves the field's top bit up to bit 31, then shifts back down with sign extension.
            // For 0xF0 with offset 4 and count 4, << 24 gives 0xF0000000 and >> 28 gives
            // 0xFFFFFFFF, or -1. The count must be at least 1 and offset plus count at most 32.
            return {static_cast<uint32_t>(static_cast<int32_t>(u(0) << (32 - u(1) - u(2))) >> (32 - u(2)))};
        case Opcode::FPAdd32:
            return {B(f(0) + f(1))};
        case Opcode::FPSub32:
            return {B(f(0) - f(1))};
        case Opcode::FPMul32:
            return {B(f(0) * f(1))};
        case Opcode::FPDiv32:
            return {B(f(0) / f(1))};
        case Opcode::FPFloor32:
            return {B(std::floor(f(0)))};
        case Opcode::FPClamp32:
            // fmax returns its other operand for a NaN, so a NaN input clamps to the lower bound.
            return {B(std::fmin(std::fmax(f(0), f(1)), f(2)))};
        case Opcode::FPOrdGreaterThanEqual32:
            return {f(0) >= f(1) ? 1u : 0u};
        case Opcode::SelectU32:
        case Opcode::SelectF32:
            // Components are bit patterns, so one case serves both types. Both arms are already
            // evaluated here, including the one not chosen.
            return {u(0) != 0 ? u(1) : u(2)};
        case Opcode::ConvertU32F32:
            return {static_cast<uint32_t>(f(0))};
        case Opcode::ConvertS32F32:
            // Goes through a signed integer, so -1.5 truncates to -1 and comes out as 0xFFFFFFFF.
            return {static_cast<uint32_t>(static_cast<int32_t>(f(0)))};
        case Opcode::ConvertF32U32:
            return {B(static_cast<float>(u(0)))};
        case Opcode::BitCastU32F32:
        case Opcode::BitCastF32U32:
            return {u(0)};
        case Opcode::CompositeExtractU32x2:
        case Opcode::CompositeExtractU32x3:
        case Opcode::CompositeExtractU32x4:
        case Opcode::CompositeExtractF32x2:
        case Opcode::CompositeExtractF32x3:
        case Opcode::CompositeExtractF32x4:
            return {a[0][u(1)]};
        default:
            // The range tests rely on the construct opcodes from x2 to x4 being consecutive in the
            // enum.
            if ((inst.GetOpcode() >= Opcode::CompositeConstructU32x2 && inst.GetOpcode() <= Opcode::CompositeConstructU32x4) ||
                (inst.GetOpcode() >= Opcode::CompositeConstructF32x2 && inst.GetOpcode() <= Opcode::CompositeConstructF32x4)) {
                // Joins the components of all parts, so a vector can be built from scalars or
                // smaller vectors: {1, 2} and {3} give {1, 2, 3}.
                std::vector<uint32_t> out;
                for (const auto& part : a)
                    out.insert(out.end(), part.begin(), part.end());
                return out;
            }
            // Marks the test as failed without stopping it; the single 0 lets the calling
            // recursion go on.
            ADD_FAILURE() << "cannot evaluate " << NameOf(inst.GetOpcode());
            return {0};
        }
    }
    uint32_t U(const Value& value) const {
        return Eval(value)[0];
    }
};

}  // namespace shader_resources_test
