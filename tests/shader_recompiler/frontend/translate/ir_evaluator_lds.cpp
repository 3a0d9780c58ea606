// The evaluator's data-share operations: atomics run lane by lane in lane order, each returning the memory's value
// before its own update, as the hardware serialises them.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "shader_recompiler/ir/value.h"
#include "tests/shader_recompiler/frontend/translate/ir_evaluator.h"

namespace gcn_eval {
namespace {

using Shader::IR::Inst;
using Shader::IR::Opcode;

// Runs the instructions that touch the modelled LDS bytes and GDS counters, plus first-lane reads,
// one instruction per call. An opcode found in the table of atomics goes through one shared loop
// that reads, applies the row's rule, masks and writes back; the other opcodes go through a
// switch. Operands come from the evaluator's per-lane results, results go to `out`, and memory
// changes go straight into the wave state, where the next instruction sees them. A bad address is
// recorded in the state's error list and skips just that lane.
enum class Width { U32, U64 };

// One row per atomic. `apply` works in 64 bits for both widths and the caller cuts the result to
// the row's width, so a rule may carry or borrow past bit 31.
struct AtomicRule {
    Opcode opcode;
    Width width;
    // The new memory value from the old one and the data (the comparator for compare-swap in `extra`).
    uint64_t (*apply)(uint64_t old, uint64_t data, uint64_t extra);
};

// The inner casts read the low 32 bits as signed, and the outer one stops sign extension into the
// upper half. For 0xFFFFFFFF and 1 the result is 0xFFFFFFFF (-1), where an unsigned comparison
// would pick 1.
uint64_t Signed32Min(uint64_t a, uint64_t b, uint64_t) {
    return static_cast<uint32_t>(std::min(static_cast<int32_t>(a), static_cast<int32_t>(b)));
}
uint64_t Signed32Max(uint64_t a, uint64_t b, uint64_t) {
    return static_cast<uint32_t>(std::max(static_cast<int32_t>(a), static_cast<int32_t>(b)));
}

// The unsigned minimum and maximum and the compare-swaps compare whole 64-bit operands, so the
// 32-bit rows count on operands with zero upper bits. A 32-bit decrement of 0 sets all 64 bits,
// and the mask in ExecuteDataShare brings that to 0xFFFFFFFF.
constexpr AtomicRule kAtomics[] = {
    {Opcode::SharedAtomicIAdd32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return a + b; }},
    {Opcode::SharedAtomicIAdd64, Width::U64, [](uint64_t a, uint64_t b, uint64_t) { return a + b; }},
    {Opcode::SharedAtomicISub32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return a - b; }},
    {Opcode::SharedAtomicSMin32, Width::U32, Signed32Min},
    {Opcode::SharedAtomicSMax32, Width::U32, Signed32Max},
    {Opcode::SharedAtomicUMin32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return std::min(a, b); }},
    {Opcode::SharedAtomicUMax32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return std::max(a, b); }},
    {Opcode::SharedAtomicAnd32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return a & b; }},
    {Opcode::SharedAtomicOr32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return a | b; }},
    {Opcode::SharedAtomicXor32, Width::U32, [](uint64_t a, uint64_t b, uint64_t) { return a ^ b; }},
    {Opcode::SharedAtomicInc32, Width::U32, [](uint64_t a, uint64_t, uint64_t) { return a + 1; }},
    {Opcode::SharedAtomicDec32, Width::U32, [](uint64_t a, uint64_t, uint64_t) { return a - 1; }},
    {Opcode::SharedAtomicCmpSwap32, Width::U32,
     [](uint64_t a, uint64_t value, uint64_t comparator) { return a == comparator ? value : a; }},
    {Opcode::SharedAtomicCmpSwap64, Width::U64,
     [](uint64_t a, uint64_t value, uint64_t comparator) { return a == comparator ? value : a; }},
};

// An access may end exactly at the end of memory: with 65536 bytes, four bytes at 65532 pass and
// four at 65533 do not. Read and Write index without a check of their own, so this must come
// first.
bool InLds(const WaveState& state, uint64_t address, size_t size) {
    return address + size <= state.lds.size();
}

uint64_t Read(const WaveState& state, uint64_t address, size_t size) {
    // Starts at zero because memcpy fills just `size` bytes; a 2-byte read must not leave stray
    // upper bits.
    uint64_t value = 0;
    std::memcpy(&value, &state.lds[address], size);
    return value;
}

void Write(WaveState& state, uint64_t address, uint64_t value, size_t size) {
    std::memcpy(&state.lds[address], &value, size);
}

}  // namespace

// Returns true for an opcode handled here even if it recorded an error; a lane that failed keeps
// what `out` already held.
bool ExecuteDataShare(const Evaluator& evaluator, const Inst& inst, WaveState& state,
                      std::array<LaneValue, kLanes>& out) {
    const auto arg = [&](size_t index, int lane) { return evaluator.ValueOf(inst.Arg(index), lane).e[0]; };
    const auto error = [&](const std::string& text) {
        state.errors.push_back(fmt::format("{}: {}", Shader::IR::NameOf(inst.GetOpcode()), text));
    };
    const Opcode opcode = inst.GetOpcode();
    const auto rule = std::find_if(std::begin(kAtomics), std::end(kAtomics),
                                   [&](const AtomicRule& r) { return r.opcode == opcode; });
    if (rule != std::end(kAtomics)) {
        const size_t size = rule->width == Width::U32 ? 4 : 8;
        const uint64_t mask = rule->width == Width::U32 ? 0xFFFFFFFFu : ~uint64_t{0};
        // Atomics differ in their argument count, so an absent data or comparator argument is
        // passed to the rule as 0.
        const bool has_data = inst.NumArgs() > 1;
        const bool has_extra = inst.NumArgs() > 2;
        // EXEC is not consulted, so all 64 lanes update memory. Two lanes adding 1 to a dword
        // holding 5 get back 5 and 6 and leave 7.
        for (int l = 0; l < kLanes; ++l) {
            const uint64_t address = arg(0, l);
            if (!InLds(state, address, size)) {
                error("address outside LDS");
                continue;
            }
            const uint64_t old = Read(state, address, size);
            const uint64_t data = has_data ? arg(1, l) : 0;
            const uint64_t extra = has_extra ? arg(2, l) : 0;
            Write(state, address, rule->apply(old, data, extra) & mask, size);
            out[l].e[0] = old;
        }
        return true;
    }
    switch (opcode) {
    case Opcode::LoadSharedU16:
        for (int l = 0; l < kLanes; ++l) {
            if (!InLds(state, arg(0, l), 2)) {
                error("address outside LDS");
                continue;
            }
            out[l].e[0] = Read(state, arg(0, l), 2);
        }
        return true;
    case Opcode::WriteSharedU16:
        // When lanes share an address, the highest lane's value stays, since it is written last.
        for (int l = 0; l < kLanes; ++l) {
            if (!InLds(state, arg(0, l), 2)) {
                error("address outside LDS");
                continue;
            }
            Write(state, arg(0, l), arg(1, l) & 0xFFFF, 2);
        }
        return true;
    case Opcode::ReadFirstLane: {
        int first = 0;
        while (first < kLanes && !state.exec[first])
            ++first;
        // With no active lane the result is 0 and the argument is not read. With EXEC 0b1100, lane
        // 2's value goes to all lanes, active or not.
        const uint64_t value = first < kLanes ? arg(0, first) : 0;
        for (auto& lane : out)
            lane.e[0] = value;
        return true;
    }
    case Opcode::DataAppend:
    case Opcode::DataConsume: {
        // One update for the wave: every lane sees the counter before it; active lanes count one each.
        const uint64_t index = arg(0, 0);
        if (index >= state.gds_counters.size()) {
            error(fmt::format("no GDS counter {}", index));
            return true;
        }
        uint32_t active = 0;
        for (int l = 0; l < kLanes; ++l)
            active += arg(1, l) != 0 ? 1 : 0;
        uint32_t& counter = state.gds_counters[index];
        // The old value must be handed out before the update, because `counter` refers to the
        // stored dword. From 10 with three active lanes, both opcodes return 10; append leaves 13
        // and consume leaves 7.
        for (auto& lane : out)
            lane.e[0] = counter;
        counter = opcode == Opcode::DataAppend ? counter + active : counter - active;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace gcn_eval
