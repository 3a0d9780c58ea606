// Shared memory, atomics, barriers and lane operations run on lavapipe under the validation layer. Atomic tables
// run in one invocation, row by row; lane operations run on 16 invocations, two subgroups of the device's 8 lanes,
// and each lane is compared with a C++ reference for that subgroup size.
#include <bit>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compute_runner.h"
#include "spirv_check.h"
#include "spirv_program.h"

namespace shader_spirv_test {
namespace {

using IR::Opcode;
using IR::Type;

// Floats go into the tables and the buffer as bit patterns, so results compare exactly: F(-0.0f)
// is 0x80000000 and differs from F(0.0f), which is 0.
constexpr uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}
// Two's complement word of a signed value: S(-2) is 0xFFFFFFFE. Stored in a uint64_t field it is
// zero-extended, which matches how 32-bit results are read back.
constexpr uint32_t S(int32_t value) {
    return static_cast<uint32_t>(value);
}
constexpr uint32_t kAll = 0xFFFFFFFF;

// Emitting closes the block with an epilogue and a return, so a program can go through here once,
// after its last instruction. Validation and run errors are recorded without stopping the test, so
// callers check the size of the result before they index it.
std::vector<uint32_t> RunProgram(SpirvProgram& p, std::vector<uint32_t> data) {
    const std::vector<uint32_t> words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    std::string error;
    std::vector<uint32_t> result = SpirvRun::RunCompute(words, std::move(data), error, sizeof(PushData));
    EXPECT_EQ(error, "");
    return result;
}

// Appends an instruction chosen at run time, which lets a table name its opcode. The arguments
// must match that opcode's operands in number, type and order. Inserting before the block's end is
// also what the emitter from Ir() does, so instructions from both stay in call order.
IR::Value Apply(SpirvProgram& p, Opcode op, std::vector<IR::Value> args) {
    const auto it = p.block->PrependNewInst(p.block->end(), op, std::span<const IR::Value>(args));
    return IR::Value{&*it};
}

// Writes one word to buffer 0, the first one added to the program; the index counts words, not
// bytes.
void Store(IR::IREmitter& ir, uint32_t index, const IR::Value& value) {
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(index), value, {});
}

// Stores a u64 as its low and high words.
void Store64(IR::IREmitter& ir, uint32_t index, const IR::Value& value) {
    // Splitting into words means a 64-bit result needs just the U32 view of the output buffer. The
    // reader has to join the halves in the same order, low word first.
    const IR::Value words = ir.UnpackUint2x32(IR::U64{value});
    Store(ir, index, ir.CompositeExtract(words, 0));
    Store(ir, index + 1, ir.CompositeExtract(words, 1));
}

// One atomic on its own shared element: the element starts at `initial`; the old value and the element's final
// contents are compared. An `address` past the shared area must give 0 and leave memory alone.
struct SharedCase {
    Opcode op;
    // Unused in an out-of-bounds row, where no initial write is emitted.
    uint64_t initial;
    // Operands after the address, in the opcode's order; empty for increment and decrement.
    std::vector<uint64_t> operands;
    // In a 32-bit table both expected values must fit in 32 bits, since the result word is widened
    // with zeros before the comparison.
    uint64_t old_value;
    uint64_t final_value;
    bool out_of_bounds = false;
};

// Emits all rows into one program and runs it once. Each row writes its initial value, applies the
// atomic, then loads the element again, and the old and final values go to the output buffer to be
// compared on the host.
void RunSharedTable(const std::vector<SharedCase>& cases, bool is_64) {
    SpirvProgram p;
    const uint32_t bytes = is_64 ? 8 : 4;
    // The area holds exactly one element per row, so any element index from cases.size() upward
    // lies outside it.
    p.runtime.cs_info.cs_shared_memory_size = static_cast<uint32_t>(cases.size()) * bytes;
    p.t.info.shared_types = static_cast<uint32_t>(is_64 ? Type::U64 : Type::U32);
    p.t.info.uses_shared_int64_atomics = is_64;
    p.profile.supports_shared_int64_atomics = true;
    p.AddBuffer(Type::U32);
    IR::IREmitter ir = p.Ir();
    // Makes an immediate of the table's width; a 32-bit table keeps the low word of the value.
    const auto imm = [&](uint64_t value) -> IR::Value {
        return is_64 ? IR::Value{ir.Imm64(value)} : IR::Value{ir.Imm32(static_cast<uint32_t>(value))};
    };
    const auto store = [&](uint32_t index, const IR::Value& value) {
        is_64 ? Store64(ir, index, value) : Store(ir, index, value);
    };
    const uint32_t words = is_64 ? 2 : 1;
    for (size_t i = 0; i < cases.size(); ++i) {
        const SharedCase& c = cases[i];
        // An out-of-bounds row aims three elements beyond the first invalid one. With 15 rows of 4
        // bytes the area is 60 bytes, and the address is 18 * 4 = 72.
        const uint32_t element = c.out_of_bounds ? static_cast<uint32_t>(cases.size()) + 3 : static_cast<uint32_t>(i);
        const IR::U32 address = ir.Imm32(element * bytes);
        if (!c.out_of_bounds) {
            ir.WriteShared(is_64 ? 64 : 32, imm(c.initial), address, false);
        }
        // The address comes first, then the row's operands; for a compare-and-swap that gives
        // address, value, comparator.
        std::vector<IR::Value> args{address};
        for (const uint64_t operand : c.operands) {
            args.push_back(imm(operand));
        }
        // Each row owns two output values, the old one and then the final one. In a 64-bit table
        // row 1 starts at word 4: old value in words 4 and 5, final value in words 6 and 7.
        const uint32_t out = static_cast<uint32_t>(i) * 2 * words;
        store(out, Apply(p, c.op, args));
        // The load has to follow the atomic in the block, or it would return the initial value
        // instead of the final one.
        store(out + words, ir.LoadShared(is_64 ? 64 : 32, false, address, false));
    }
    // The filler differs from the expected results, so a store that did not happen fails the
    // comparison, including in rows that expect 0.
    const auto result = RunProgram(p, std::vector<uint32_t>(cases.size() * 2 * words, 0xDEADBEEF));
    ASSERT_EQ(result.size(), cases.size() * 2 * words);
    // Joins the words in the order Store64 wrote them; a 32-bit value is zero-extended so both
    // widths share the comparison below.
    const auto word64 = [&](size_t at) {
        return is_64 ? (uint64_t{result[at + 1]} << 32 | result[at]) : uint64_t{result[at]};
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(word64(i * 2 * words), cases[i].old_value) << "row " << i << " " << IR::NameOf(cases[i].op);
        EXPECT_EQ(word64(i * 2 * words + words), cases[i].final_value) << "row " << i << " " << IR::NameOf(cases[i].op);
    }
}

// The operands separate signed from unsigned and show wrap-around. S(-3) is 0xFFFFFFFD, so the
// signed minimum with 5 picks it while the unsigned minimum keeps 5; kAll + 2 wraps to 1, and
// decrementing 0 gives kAll.
TEST(SpirvMemoryExecution, SharedAtomics32) {
    RunSharedTable(
        {
            {Opcode::SharedAtomicIAdd32, kAll, {2}, kAll, 1},
            {Opcode::SharedAtomicISub32, 5, {7}, 5, S(-2)},
            {Opcode::SharedAtomicSMin32, 5, {S(-3)}, 5, S(-3)},
            {Opcode::SharedAtomicUMin32, 5, {S(-3)}, 5, 5},
            {Opcode::SharedAtomicSMax32, kAll, {2}, kAll, 2},
            {Opcode::SharedAtomicUMax32, kAll, {2}, kAll, kAll},
            {Opcode::SharedAtomicAnd32, 0xF0F0, {0xFF00}, 0xF0F0, 0xF000},
            {Opcode::SharedAtomicOr32, 0xF0F0, {0xFF00}, 0xF0F0, 0xFFF0},
            {Opcode::SharedAtomicXor32, 0xF0F0, {0xFF00}, 0xF0F0, 0x0FF0},
            {Opcode::SharedAtomicInc32, 7, {}, 7, 8},
            {Opcode::SharedAtomicDec32, 0, {}, 0, kAll},
            // Value, then comparator: the value is stored only when the element equals the comparator.
            {Opcode::SharedAtomicCmpSwap32, 5, {9, 5}, 5, 9},
            {Opcode::SharedAtomicCmpSwap32, 5, {9, 4}, 5, 5},
            // Past the shared area: the atomic and the load give 0.
            {Opcode::SharedAtomicIAdd32, 0, {1}, 0, 0, true},
            {Opcode::SharedAtomicCmpSwap32, 0, {1, 0}, 0, 0, true},
        },
        false);
}

TEST(SpirvMemoryExecution, SharedAtomics64) {
    // Adding 1 to this value carries into the high word and gives 1 << 32; an operation confined
    // to the low word would give 0. The swap row likewise uses 1 << 40, whose low word is 0, so
    // its comparison depends on the high word.
    constexpr uint64_t kLow = 0xFFFFFFFF;
    RunSharedTable(
        {
            {Opcode::SharedAtomicIAdd64, kLow, {1}, kLow, 1ull << 32},
            {Opcode::SharedAtomicSMin64, 1, {~0ull}, 1, ~0ull},
            {Opcode::SharedAtomicUMax64, 1, {~0ull}, 1, ~0ull},
            {Opcode::SharedAtomicInc64, kLow, {}, kLow, 1ull << 32},
            {Opcode::SharedAtomicCmpSwap64, 1ull << 40, {3, 1ull << 40}, 1ull << 40, 3},
            {Opcode::SharedAtomicIAdd64, 0, {1}, 0, 0, true},
        },
        true);
}

// A 16-bit element is addressed by byte address / 2; a load past the area gives 0.
TEST(SpirvMemoryExecution, SharedLoadsAndStoresOf16Bits) {
    SpirvProgram p;
    // Eight bytes hold four 16-bit elements, at byte addresses 0, 2, 4 and 6.
    p.runtime.cs_info.cs_shared_memory_size = 8;
    p.t.info.shared_types = static_cast<uint32_t>(Type::U16);
    p.AddBuffer(Type::U32);
    IR::IREmitter ir = p.Ir();
    // There is no 16-bit immediate here, so the value is narrowed from a 32-bit one.
    const auto u16 = [&](uint32_t value) { return ir.UConvert(16, ir.Imm32(value)); };
    for (uint32_t element = 0; element < 4; ++element) {
        ir.WriteShared(16, u16(0x1110 * (element + 1)), ir.Imm32(element * 2), false);
    }
    // Overwrites the last element, 0x4440 from the loop, so the result also shows that the later
    // store wins.
    ir.WriteShared(16, u16(0xBEEF), ir.Imm32(6u), false);
    // Address 8 is the first one past the area. The store must be dropped: the four valid elements
    // are read back unchanged below.
    ir.WriteShared(16, u16(0xBAD), ir.Imm32(8u), false);
    // The four valid elements, then the first address past the end and one far beyond it; the last
    // two must read 0.
    const uint32_t addresses[] = {0, 2, 4, 6, 8, 1000};
    for (uint32_t i = 0; i < std::size(addresses); ++i) {
        Store(ir, i, ir.UConvert(32, IR::U16{ir.LoadShared(16, false, ir.Imm32(addresses[i]), false)}));
    }
    const auto result = RunProgram(p, std::vector<uint32_t>(std::size(addresses), 0xDEADBEEF));
    EXPECT_EQ(result, (std::vector<uint32_t>{0x1110, 0x2220, 0x3330, 0xBEEF, 0, 0}));
}

// One buffer atomic on its own word (or qword), from `initial`; the old value and the final contents are compared.
struct BufferCase {
    Opcode op;
    // The length selects the width: one word for a 32-bit atomic, two words, low first, for a
    // 64-bit one. The expected old and final values need the same length.
    std::vector<uint32_t> initial;
    // A 64-bit operand takes two entries, low word first, so the length must then be even.
    std::vector<uint32_t> operands;
    std::vector<uint32_t> old_value;
};

// Runs the rows in one program against a single buffer that holds both the locations and the old
// values. The entry of finals with the same index belongs to each case, so the two vectors must
// have equal length.
void RunBufferTable(const std::vector<BufferCase>& cases, bool native_float_min_max,
                    const std::vector<std::vector<uint32_t>>& finals) {
    SpirvProgram p;
    p.profile.supports_buffer_fp32_atomic_min_max = native_float_min_max;
    p.profile.supports_buffer_int64_atomics = true;
    p.t.info.uses_buffer_float_min_max = true;
    p.t.info.uses_buffer_int64_atomics = true;
    // The rows reach the same buffer as words, floats and qwords, so all three views are declared.
    p.AddBuffer(Type::U32 | Type::F32 | Type::U64);
    IR::IREmitter ir = p.Ir();
    // Locations first, two words each so that qwords stay aligned; the old values after them.
    const uint32_t out_base = static_cast<uint32_t>(cases.size()) * 2;
    // A 32-bit row uses the first word of each two-word slot; the second keeps the filler and is
    // not compared.
    std::vector<uint32_t> data(out_base + cases.size() * 2, 0xDEADBEEF);
    for (size_t i = 0; i < cases.size(); ++i) {
        const BufferCase& c = cases[i];
        const bool is_64 = c.initial.size() == 2;
        const uint32_t location = static_cast<uint32_t>(i) * 2;
        std::copy(c.initial.begin(), c.initial.end(), data.begin() + location);
        // The index counts elements of the atomic's own width. Row 3 starts at word 6, which is
        // index 6 for a 32-bit atomic and index 3 for a 64-bit one.
        std::vector<IR::Value> args{ir.Imm32(0u), ir.Imm32(is_64 ? location / 2 : location)};
        // The opcode's result type tells float rows from integer rows, since both hold plain words
        // in the table.
        const Type value_type = IR::TypeOf(c.op);
        for (size_t k = 0; k < c.operands.size(); k += is_64 ? 2 : 1) {
            if (is_64) {
                args.push_back(ir.Imm64(uint64_t{c.operands[k + 1]} << 32 | c.operands[k]));
            } else if (value_type == Type::F32) {
                args.push_back(ir.Imm32(std::bit_cast<float>(c.operands[k])));
            } else {
                args.push_back(ir.Imm32(c.operands[k]));
            }
        }
        const IR::Value old = Apply(p, c.op, args);
        const uint32_t out = out_base + static_cast<uint32_t>(i) * 2;
        if (is_64) {
            Store64(ir, out, old);
        } else if (value_type == Type::F32) {
            // The store takes a U32, so a float result is reinterpreted, not converted, and its
            // exact bits reach the comparison.
            Store(ir, out, ir.BitCast<IR::U32, IR::F32>(IR::F32{old}));
        } else {
            Store(ir, out, old);
        }
    }
    // Passes a copy, because the size of data is still needed for the check that follows.
    const auto result = RunProgram(p, data);
    ASSERT_EQ(result.size(), data.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // Compares as many words as the row's width, which leaves the unused filler word of a
        // 32-bit row out.
        const size_t n = cases[i].initial.size();
        const std::vector<uint32_t> old(result.begin() + out_base + i * 2, result.begin() + out_base + i * 2 + n);
        const std::vector<uint32_t> now(result.begin() + i * 2, result.begin() + i * 2 + n);
        EXPECT_EQ(old, cases[i].old_value) << "row " << i << " " << IR::NameOf(cases[i].op);
        EXPECT_EQ(now, finals[i]) << "row " << i << " " << IR::NameOf(cases[i].op);
    }
}

TEST(SpirvMemoryExecution, BufferAtomics) {
    // Keeps the final contents beside their case, so the two vectors built below cannot fall out
    // of step.
    struct Row {
        BufferCase c;
        std::vector<uint32_t> final_value;
    };
    // The float rows cover each mix of signs because bit patterns do not order like floats: -3.0
    // is 0xC0400000 and -2.0 is 0xC0000000, so a plain unsigned maximum would pick -3.0. The
    // 64-bit rows list words low first: {kAll, 0} plus {1, 0} carries to {0, 1}.
    const std::vector<Row> rows{
        {{Opcode::BufferAtomicIAdd32, {kAll}, {2}, {kAll}}, {1}},
        {{Opcode::BufferAtomicISub32, {5}, {7}, {5}}, {S(-2)}},
        {{Opcode::BufferAtomicSMin32, {5}, {S(-3)}, {5}}, {S(-3)}},
        {{Opcode::BufferAtomicUMin32, {5}, {S(-3)}, {5}}, {5}},
        {{Opcode::BufferAtomicSMax32, {kAll}, {2}, {kAll}}, {2}},
        {{Opcode::BufferAtomicUMax32, {kAll}, {2}, {kAll}}, {kAll}},
        {{Opcode::BufferAtomicAnd32, {0xF0F0}, {0xFF00}, {0xF0F0}}, {0xF000}},
        {{Opcode::BufferAtomicOr32, {0xF0F0}, {0xFF00}, {0xF0F0}}, {0xFFF0}},
        {{Opcode::BufferAtomicXor32, {0xF0F0}, {0xFF00}, {0xF0F0}}, {0x0FF0}},
        {{Opcode::BufferAtomicSwap32, {1}, {2}, {1}}, {2}},
        {{Opcode::BufferAtomicInc32, {kAll}, {}, {kAll}}, {0}},
        {{Opcode::BufferAtomicDec32, {1}, {}, {1}}, {0}},
        {{Opcode::BufferAtomicCmpSwap32, {5}, {9, 5}, {5}}, {9}},
        {{Opcode::BufferAtomicCmpSwap32, {5}, {9, 4}, {5}}, {5}},
        // Bit patterns are compared: -0.0 is not +0.0.
        {{Opcode::BufferAtomicFCmpSwap32, {F(-0.0f)}, {F(1.0f), F(0.0f)}, {F(-0.0f)}}, {F(-0.0f)}},
        {{Opcode::BufferAtomicFCmpSwap32, {F(2.0f)}, {F(1.0f), F(2.0f)}, {F(2.0f)}}, {F(1.0f)}},
        {{Opcode::BufferAtomicFMax32, {F(-3.0f)}, {F(-2.0f)}, {F(-3.0f)}}, {F(-2.0f)}},
        {{Opcode::BufferAtomicFMax32, {F(-3.0f)}, {F(1.0f)}, {F(-3.0f)}}, {F(1.0f)}},
        {{Opcode::BufferAtomicFMax32, {F(1.0f)}, {F(-2.0f)}, {F(1.0f)}}, {F(1.0f)}},
        {{Opcode::BufferAtomicFMax32, {F(1.0f)}, {F(3.0f)}, {F(1.0f)}}, {F(3.0f)}},
        {{Opcode::BufferAtomicFMin32, {F(3.0f)}, {F(2.0f)}, {F(3.0f)}}, {F(2.0f)}},
        {{Opcode::BufferAtomicFMin32, {F(3.0f)}, {F(-1.0f)}, {F(3.0f)}}, {F(-1.0f)}},
        {{Opcode::BufferAtomicFMin32, {F(-1.0f)}, {F(2.0f)}, {F(-1.0f)}}, {F(-1.0f)}},
        {{Opcode::BufferAtomicFMin32, {F(-1.0f)}, {F(-4.0f)}, {F(-1.0f)}}, {F(-4.0f)}},
        {{Opcode::BufferAtomicIAdd64, {kAll, 0}, {1, 0}, {kAll, 0}}, {0, 1}},
        {{Opcode::BufferAtomicSMin64, {1, 0}, {kAll, kAll}, {1, 0}}, {kAll, kAll}},
        {{Opcode::BufferAtomicUMin64, {1, 0}, {kAll, kAll}, {1, 0}}, {1, 0}},
        {{Opcode::BufferAtomicSMax64, {kAll, kAll}, {0, 1}, {kAll, kAll}}, {0, 1}},
        {{Opcode::BufferAtomicUMax64, {0, 1}, {kAll, 0}, {0, 1}}, {0, 1}},
    };
    std::vector<BufferCase> cases;
    std::vector<std::vector<uint32_t>> finals;
    for (const Row& row : rows) {
        cases.push_back(row.c);
        finals.push_back(row.final_value);
    }
    // Float minimum and maximum natively and through integer atomics on the bit pattern.
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native float min/max" : "emulated float min/max");
        RunBufferTable(cases, native, finals);
    }
}

// ---- Lanes ----

constexpr uint32_t kLanes = 16;
// The expected values use this as a bit mask, so it must be a power of two and match the device's
// lane count.
constexpr uint32_t kSubgroup = 8;

// A lane program: `lane` is the local invocation index, `value` a per-lane input word.
struct LaneProgram {
    // The body runs after the member p is constructed, so it replaces the 1x1x1 workgroup set
    // there. The info flags declare what lane programs may use, and a test that emits another kind
    // of lane operation may need its flag here too.
    LaneProgram() {
        p.runtime.cs_info.workgroup_size = {kLanes, 1, 1};
        p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::LocalInvocationId)] = 1;
        p.t.info.uses_lane_id = true;
        p.t.info.uses_shuffle = true;
        p.t.info.uses_quad_broadcast = true;
        p.t.info.uses_group_ballot = true;
        p.AddBuffer(Type::U32);
    }
    // With a workgroup of 16x1x1 the x component alone identifies the lane, from 0 to 15. Each
    // call emits another load, so the tests keep the result.
    IR::U32 Lane(IR::IREmitter& ir) {
        return ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0);
    }
    SpirvProgram p;
};

// Different for each lane, so a read from the wrong lane shows up. Lanes 0 to 3 hold 1, 4, 7 and
// 10: even lanes hold odd values, which the ballot masks rely on.
uint32_t InputValue(uint32_t lane) {
    return lane * 3 + 1;
}

TEST(SpirvMemoryExecution, LaneOperationsOnEightLaneSubgroups) {
    LaneProgram lp;
    IR::IREmitter ir = lp.p.Ir();
    const IR::U32 lane = lp.Lane(ir);
    const IR::U32 value{ir.LoadBufferU32(1, ir.Imm32(0u), lane, {})};
    // Index within the subgroup, 0 to 7, while lane runs over the whole workgroup; lane 10 has
    // index 2.
    const IR::U32 sub = ir.LaneId();
    struct Op {
        const char* name;
        IR::Value result;
        // Reference result for a workgroup lane. It assumes lanes 0 to 7 form one subgroup and 8
        // to 15 the other, so l & ~7 is the first lane of l's subgroup.
        std::function<uint32_t(uint32_t)> expected;
    };
    // A ballot is a 64-bit mask with one bit per subgroup lane, so its low word holds lanes 0 to
    // 31.
    const auto ballot_low = [&](const IR::U1& bit) { return ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(bit)), 0); };
    const auto ballot_high = [&](const IR::U1& bit) {
        return ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(bit)), 1);
    };
    // True on even lanes: 0, 2, 4 and 6 hold 1, 7, 13 and 19. That sets bits 0, 2, 4 and 6, or
    // 0x55, and the second subgroup gives the same mask.
    const IR::U1 odd = ir.INotEqual(ir.BitwiseAnd(value, ir.Imm32(1u)), ir.Imm32(0u));
    // True where the value is 1 modulo 4, which is every fourth lane: 0, 4, 8 and 12 hold 1, 13,
    // 25 and 37.
    const IR::U1 pred = ir.IEqual(ir.BitwiseAnd(value, ir.Imm32(3u)), ir.Imm32(1u));
    // A U1 cannot be stored as a word directly, so it becomes 1 or 0.
    const auto select = [&](const IR::U1& bit) { return ir.Select(bit, ir.Imm32(1u), ir.Imm32(0u)); };
    // The initializers emit the instructions in list order. Lane operands count within the
    // subgroup: ReadLane 5 gives lane 13 to lanes 8 to 15. The XOR shuffles need no subgroup base,
    // since l ^ 3 and l ^ 1 stay in the same group of four. GroupAny tests workgroup lane 6, so it
    // holds in the first subgroup and not in the second.
    const std::vector<Op> ops{
        {"LaneId", sub, [](uint32_t l) { return l % kSubgroup; }},
        {"ReadFirstLane", ir.ReadFirstLane(value), [](uint32_t l) { return InputValue(l & ~(kSubgroup - 1)); }},
        {"ReadLane", ir.ReadLane(value, ir.Imm32(5u)),
         [](uint32_t l) { return InputValue((l & ~(kSubgroup - 1)) + 5); }},
        {"Shuffle", ir.Shuffle(value, ir.BitwiseXor(sub, ir.Imm32(3u))), [](uint32_t l) { return InputValue(l ^ 3); }},
        {"ShuffleXor", ir.ShuffleXor(value, ir.Imm32(1u)), [](uint32_t l) { return InputValue(l ^ 1); }},
        {"QuadBroadcast", ir.QuadBroadcast(value, ir.Imm32(2u)), [](uint32_t l) { return InputValue((l & ~3u) + 2); }},
        // Lanes with an odd value (the even lanes) in bits 0 to 7; the subgroup has no lanes above 7.
        {"Ballot low", ballot_low(odd), [](uint32_t) { return 0x55u; }},
        {"Ballot high", ballot_high(odd), [](uint32_t) { return 0u; }},
        {"BallotFindLsb", ir.BallotFindLsb(ir.Ballot(ir.IGreaterThanEqual(sub, ir.Imm32(3u), false))),
         [](uint32_t) { return 3u; }},
        {"InverseBallot", select(ir.InverseBallot(ir.Ballot(pred))),
         [](uint32_t l) { return InputValue(l) % 4 == 1 ? 1u : 0u; }},
        {"GroupAny", select(ir.GroupAny(ir.IEqual(lane, ir.Imm32(6u)))), [](uint32_t l) { return l < 8 ? 1u : 0u; }},
        // Only the written lane takes the new value.
        {"WriteLane", ir.WriteLane(value, ir.Imm32(99u), ir.Imm32(2u)),
         [](uint32_t l) { return l % kSubgroup == 2 ? 99u : InputValue(l); }},
        // A computed lane, as a translated lane write masks it: word 1 holds 4.
        {"WriteLane at a computed lane",
         ir.WriteLane(value, ir.Imm32(77u),
                      ir.BitwiseAnd(IR::U32{ir.LoadBufferU32(1, ir.Imm32(0u), ir.Imm32(1u), {})}, ir.Imm32(63u))),
         [](uint32_t l) { return l % kSubgroup == InputValue(1) ? 77u : InputValue(l); }},
    };
    // Block 0 of the buffer is the input and operation k writes block k + 1. Operation 2 on lane 5
    // lands in word 3 * 16 + 5 = 53.
    for (uint32_t k = 0; k < ops.size(); ++k) {
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.IAdd(lane, ir.Imm32((k + 1) * kLanes)), ops[k].result, {});
    }
    // One block of 16 words for the input and one for each operation; adding an operation to the
    // list grows the buffer by itself.
    std::vector<uint32_t> data((ops.size() + 1) * kLanes, 0xDEADBEEF);
    for (uint32_t l = 0; l < kLanes; ++l) {
        data[l] = InputValue(l);
    }
    const auto result = RunProgram(lp.p, data);
    ASSERT_EQ(result.size(), data.size());
    for (uint32_t k = 0; k < ops.size(); ++k) {
        for (uint32_t l = 0; l < kLanes; ++l) {
            EXPECT_EQ(result[(k + 1) * kLanes + l], ops[k].expected(l)) << ops[k].name << " lane " << l;
        }
    }
}

// Each lane stores its value to shared memory, the workgroup meets at the barrier, and each lane reads the value
// of a lane in the other subgroup.
TEST(SpirvMemoryExecution, BarrierMakesSharedStoresVisibleAcrossSubgroups) {
    LaneProgram lp;
    // One 4-byte element per lane; shifting the lane left by 2 gives its byte address.
    lp.p.runtime.cs_info.cs_shared_memory_size = kLanes * 4;
    lp.p.t.info.shared_types = static_cast<uint32_t>(Type::U32);
    IR::IREmitter ir = lp.p.Ir();
    const IR::U32 lane = lp.Lane(ir);
    const IR::U32 value{ir.LoadBufferU32(1, ir.Imm32(0u), lane, {})};
    ir.WriteShared(32, value, ir.ShiftLeftLogical(lane, ir.Imm32(2u)), false);
    // Must stand between the shared store and the load: without it a lane could read an element
    // before the lane that owns it has written it.
    ir.Barrier();
    ir.WorkgroupMemoryBarrier();
    ir.DeviceMemoryBarrier();
    // The mask wraps the index within the 16 lanes, which works because kLanes is a power of two:
    // lane 10 reads (10 + 9) & 15 = 3.
    const IR::U32 other = ir.BitwiseAnd(ir.IAdd(lane, ir.Imm32(9u)), ir.Imm32(kLanes - 1));
    const IR::Value read = ir.LoadShared(32, false, ir.ShiftLeftLogical(other, ir.Imm32(2u)), false);
    // Results go after the 16 input words, so no lane overwrites an input that another lane may
    // still have to load.
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.IAdd(lane, ir.Imm32(kLanes)), read, {});
    std::vector<uint32_t> data(2 * kLanes, 0xDEADBEEF);
    for (uint32_t l = 0; l < kLanes; ++l) {
        data[l] = InputValue(l) * 1000;
    }
    const auto result = RunProgram(lp.p, data);
    ASSERT_EQ(result.size(), data.size());
    for (uint32_t l = 0; l < kLanes; ++l) {
        EXPECT_EQ(result[kLanes + l], InputValue((l + 9) % kLanes) * 1000) << "lane " << l;
    }
}

// All lanes add into one shared counter: the final sum is exact, and the old values are distinct partial sums.
TEST(SpirvMemoryExecution, ConcurrentSharedAddsLoseNothing) {
    LaneProgram lp;
    lp.p.runtime.cs_info.cs_shared_memory_size = 4;
    lp.p.t.info.shared_types = static_cast<uint32_t>(Type::U32);
    IR::IREmitter ir = lp.p.Ir();
    const IR::U32 lane = lp.Lane(ir);
    const IR::U32 zero = ir.Imm32(0u);
    // Every lane writes the same 0, so the order of these stores does not matter.
    ir.WriteShared(32, zero, zero, false);
    // Keeps all zero stores ahead of the first add; otherwise a late one could wipe out sums
    // already made.
    ir.Barrier();
    // Lane 0 adds 1, not 0. As every addend is positive, each add raises the counter and no two
    // lanes can see the same old value.
    const IR::Value old = ir.SharedAtomicIAdd(zero, ir.IAdd(lane, ir.Imm32(1u)), false);
    // The load below must come after the last lane's add to see the full sum.
    ir.Barrier();
    ir.StoreBufferU32(1, zero, lane, old, {});
    // All lanes store the same total to word 16, just past the old values.
    ir.StoreBufferU32(1, zero, ir.Imm32(kLanes), ir.LoadShared(32, false, zero, false), {});
    const auto result = RunProgram(lp.p, std::vector<uint32_t>(kLanes + 1, 0xDEADBEEF));
    ASSERT_EQ(result.size(), kLanes + 1);
    // The addends are 1 to 16, so the total is 16 * 17 / 2 = 136 in whatever order the lanes ran.
    EXPECT_EQ(result[kLanes], kLanes * (kLanes + 1) / 2);
    // The order of the adds is not fixed, so the old values are checked as a set. Sorting puts
    // equal values side by side, where adjacent_find would report them.
    std::vector<uint32_t> olds(result.begin(), result.begin() + kLanes);
    std::sort(olds.begin(), olds.end());
    EXPECT_EQ(std::adjacent_find(olds.begin(), olds.end()), olds.end());
    // Whichever lane adds first must see the zero written before the barrier.
    EXPECT_EQ(olds.front(), 0u);
}

}  // namespace
}  // namespace shader_spirv_test
