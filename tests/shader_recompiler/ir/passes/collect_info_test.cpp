// Shader info collection and the interpolated-integer fix.
#include <cstdlib>

#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace {

using namespace shader_passes_test;
using Shader::BufferType;
using Shader::Info;
using Shader::Optimization::CollectShaderInfoPass;
using Shader::Optimization::InterpolatedIntegerPass;

// Runs the pass alone on a one-block program, so instructions whose results go unused are still
// there to be recorded. The info is returned by value because the program that owns it ends with
// this function.
Info Collect(const std::function<void(IREmitter&)>& build) {
    Cfg g(1);
    IREmitter ir = g.At(0);
    build(ir);
    g.Finish();
    CollectShaderInfoPass(g.program(), Shader::Profile{});
    EXPECT_IR_OK(g.program(), false, "CollectShaderInfoPass");
    return g.t.info;
}

// A predicate can check several fields at once, including flags that must stay clear. A failure
// names the case but not the field.
TEST(CollectShaderInfo, RecordsWhatTheShaderUses) {
    struct Case {
        const char* name;
        std::function<void(IREmitter&)> build;
        std::function<bool(const Info&)> recorded;
    };
    const U32 addr{Value{4u}};
    // For the dynamic patch stores, a count of 9 covers (9 + 3) / 4 = 3 vectors and gives mask
    // 0b111. A count of 200 would cover 50 and is cut to 30, which sets the low 30 bits.
    const Case cases[] = {
        {"nothing for plain arithmetic", [](IREmitter& ir) { ir.IAdd(ir.Imm32(1u), ir.Imm32(2u)); },
         [](const Info& i) {
             return i.shared_types == 0 && !i.uses_lane_id && !i.uses_group_ballot && i.ud_mask == 0;
         }},
        {"user data registers",
         [](IREmitter& ir) {
             // The mask has one bit per register number, so registers 3 and 14 give 0x4008.
             ir.GetUserData(ScalarReg{3});
             ir.GetUserData(ScalarReg{14});
         },
         [](const Info& i) { return i.ud_mask == ((1u << 3) | (1u << 14)); }},
        {"attribute loads and stores by component",
         [](IREmitter& ir) {
             // The float read of component 2 and the integer read of component 0 fall into the
             // same entry, giving 0b101. The store of component 3 gives 0b1000 in the separate
             // store table.
             ir.GetAttribute(ParamAttribute(3), 2, 0);
             ir.GetAttributeU32(ParamAttribute(3), 0);
             ir.SetAttribute(Attribute::Position0, ir.Imm32(1.0f), 3);
         },
         [](const Info& i) {
             return i.attribute_loads[size_t(ParamAttribute(3))] == 0b101 &&
                    i.attribute_stores[size_t(Attribute::Position0)] == 0b1000;
         }},
        {"shared widths; a 64-bit atomic marks int64 shared atomics",
         [&](IREmitter& ir) {
             // Each access adds its own width: the load U16, the add U32 and the or U64. The
             // 64-bit atomic is also the one that sets the int64 flag, as the next case shows with
             // a plain 64-bit load.
             ir.LoadShared(16, false, addr, false);
             ir.SharedAtomicIAdd(addr, ir.Imm32(1u), false);
             ir.SharedAtomicOr(addr, ir.Imm64(uint64_t{1}), false);
         },
         [](const Info& i) {
             return i.shared_types == uint32_t(Type::U16 | Type::U32 | Type::U64) && i.uses_shared_int64_atomics;
         }},
        {"64-bit loads alone are not int64 atomics", [&](IREmitter& ir) { ir.LoadShared(64, false, addr, false); },
         [](const Info& i) { return i.shared_types == uint32_t(Type::U64) && !i.uses_shared_int64_atomics; }},
        {"generic patches by vec4; tessellation levels by kind",
         [](IREmitter& ir) {
             // Generic components start at patch index 6 and are grouped by four, so component 9
             // belongs to vector 9 / 4 = 2 and sets bit 2.
             ir.GetPatch(Patch(6 + 9));
             ir.SetPatch(Patch::TessellationLodTop, ir.Imm32(1.0f));
         },
         [](const Info& i) {
             // The stored level counts as an outer one, so the inner flag must stay clear.
             return i.patch_mask == (1u << 2) && i.stores_tess_level_outer && !i.stores_tess_level_inner;
         }},
        {"dynamic patch stores cover the low (n + 3) / 4 vectors, at most 30",
         [](IREmitter& ir) { ir.SetPatchDynamic(ir.Imm32(0u), 9, ir.Imm32(0.0f)); },
         [](const Info& i) { return i.patch_mask == 0b111; }},
        {"dynamic patch stores clamp at 30 vectors",
         [](IREmitter& ir) { ir.SetPatchDynamic(ir.Imm32(0u), 200, ir.Imm32(0.0f)); },
         [](const Info& i) { return i.patch_mask == (1u << 30) - 1; }},
        {"ballots need lane ids; read-lanes only ballots",
         [](IREmitter& ir) { ir.ReadLane(ir.Imm32(1u), ir.Imm32(0u)); },
         [](const Info& i) { return i.uses_group_ballot && !i.uses_lane_id; }},
        {"ballot", [](IREmitter& ir) { ir.Ballot(ir.Imm1(true)); },
         [](const Info& i) { return i.uses_group_ballot && i.uses_lane_id; }},
        {"xor, fp16, fp64, clock, discard",
         [](IREmitter& ir) {
             // Five flags are checked together, and each has its own instruction here: the xor,
             // the 16-bit conversion, the double pack, the clock read and the discard.
             ir.BitwiseXor(ir.Imm32(1u), ir.Imm32(2u));
             ir.FPConvert(16, ir.Imm32(1.0f));
             ir.PackDouble2x32(ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u)));
             ir.Memtime();
             ir.Discard();
         },
         [](const Info& i) {
             return i.uses_bitwise_xor && i.uses_fp16 && i.uses_fp64 && i.uses_shader_clock && i.uses_discard;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.recorded(Collect(c.build)));
    }
}

// Two reads through the same base. Nonzero flags mark a read as flattened: the first read is
// marked in both modes, the second only on request. Without the mark it is the read that needs
// direct memory access.
void ReadConsts(IREmitter& ir, bool flattened) {
    const Value base = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
    const U32 first = ir.ReadConst(base, ir.Imm32(0u));
    const U32 second = ir.ReadConst(base, ir.Imm32(4u));
    first.InstRef()->SetFlags(3);  // a flat location
    if (flattened)
        second.InstRef()->SetFlags(7);
}

// This test and the next look at the same environment variable and skip on opposite answers. One
// run covers one of them, so both need a run with the variable set and one without. Only its
// presence is tested, not its value.
TEST(CollectShaderInfo, ReadConstsShareOneFlatBuffer) {
    if (std::getenv("ZELTOR_DIRECT_MEMORY_ACCESS") != nullptr)
        GTEST_SKIP() << "runs with the direct-memory switch off";
    const Info info = Collect([](IREmitter& ir) { ReadConsts(ir, false); });
    // Two reads must add one buffer, not two. The assertion also guards the indexing that follows.
    ASSERT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(info.buffers[0].buffer_type, BufferType::Flatbuf);
    EXPECT_EQ(info.buffers[0].used_types, uint32_t(Type::U32));
    EXPECT_TRUE(info.uses_read_const);
    // Without direct memory access an unflattened read leaves no trace of it.
    EXPECT_FALSE(info.uses_dma);
    EXPECT_EQ(info.read_const_kinds, 0u);
}

TEST(CollectShaderInfo, DirectMemoryOnAddsPageTableAndFaultBuffer) {
    if (std::getenv("ZELTOR_DIRECT_MEMORY_ACCESS") == nullptr)
        GTEST_SKIP() << "runs with ZELTOR_DIRECT_MEMORY_ACCESS=1";
    for (const bool flattened : {false, true}) {
        SCOPED_TRACE(flattened ? "all flattened" : "one unflattened");
        const Info info = Collect([&](IREmitter& ir) { ReadConsts(ir, flattened); });
        // The order is part of the expectation: the flat buffer comes first, then the page table
        // and the fault buffer. The checks on indices 1 and 2 below depend on it.
        const std::vector<BufferType> expected =
            flattened ? std::vector{BufferType::Flatbuf}
                      : std::vector{BufferType::Flatbuf, BufferType::BdaPagetable, BufferType::FaultBuffer};
        std::vector<BufferType> kinds;
        for (const auto& buffer : info.buffers)
            kinds.push_back(buffer.buffer_type);
        EXPECT_EQ(kinds, expected);
        // One unflattened read is enough to turn direct memory access on, even though the other
        // read is flattened.
        EXPECT_EQ(info.uses_dma, !flattened);
        EXPECT_EQ(info.read_const_kinds, flattened ? 0u : 3u);
        if (!flattened) {
            EXPECT_EQ(info.buffers[1].used_types, uint32_t(Type::U64));
            // Both extra buffers must be marked as written, not just the fault buffer.
            EXPECT_TRUE(info.buffers[1].is_written && info.buffers[2].is_written);
        }
    }
}

// The pass puts a multiplication between a parameter read and the instruction that truncates it.
// It looks at the direct operand: FragCoord is not a parameter, and a sum built from Param0 is no
// longer a read, so both stay unscaled.
TEST(InterpolatedInteger, ScalesOnlyTruncatedParameters) {
    struct Case {
        const char* name;
        std::function<Value(IREmitter&)> source;
        Opcode truncation;
        bool scaled;
    };
    const Case cases[] = {
        {"param 3 truncated", [](IREmitter& ir) { return ir.GetAttribute(ParamAttribute(3), 0, 0); }, Opcode::FPTrunc32,
         true},
        {"param 31 converted", [](IREmitter& ir) { return ir.GetAttribute(Attribute::Param31, 1, 0); },
         Opcode::ConvertU32F32, true},
        {"frag coord", [](IREmitter& ir) { return ir.GetAttribute(Attribute::FragCoord, 0, 0); }, Opcode::FPFloor32,
         false},
        {"computed value",
         [](IREmitter& ir) { return ir.FPAdd(ir.GetAttribute(Attribute::Param0, 0, 0), ir.Imm32(0.5f)); },
         Opcode::FPFloor32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(1);
        IREmitter ir = g.At(0);
        const Value v = c.source(ir);
        // Inserting before end() appends the instruction. Building it from its opcode lets the
        // table choose between truncation, floor and conversion.
        Inst* trunc = &*g.b[0]->PrependNewInst(g.b[0]->end(), c.truncation, {v});
        g.Finish();
        // The pass prints a line for a shader it fixes. The text is dropped here, and the next
        // test checks it.
        testing::internal::CaptureStdout();
        InterpolatedIntegerPass(g.program());
        testing::internal::GetCapturedStdout();
        EXPECT_IR_OK(g.program(), false, "InterpolatedIntegerPass");
        // The truncation itself stays in place and just its operand is replaced, so the pointer
        // from before the pass is still good.
        const Value arg = trunc->Arg(0);
        if (!c.scaled) {
            EXPECT_EQ(arg, v);
            continue;
        }
        ASSERT_FALSE(arg.IsImmediate());
        EXPECT_EQ(arg.InstRef()->GetOpcode(), Opcode::FPMul32);
        EXPECT_EQ(arg.InstRef()->Arg(0), v);
        // Read as a float, these bits are 1 + 2^-16. A parameter that interpolated to 2.99999 is
        // scaled to about 3.00004 and truncates to 3 instead of 2.
        EXPECT_EQ(arg.InstRef()->Arg(1).U32(), 0x3F800080u);
    }
}

// Runs 40 shaders, more than the limit of 32, each with two truncations. The report is one line
// per shader with the number of truncations, not one line for each of them.
TEST(InterpolatedInteger, ReportsTheFirst32ShadersOnly) {
    std::string all;
    std::vector<std::string> outputs;
    for (int n = 0; n < 40; ++n) {
        Cfg g(1);
        IREmitter ir = g.At(0);
        ir.FPFloor(ir.GetAttribute(Attribute::Param0, 0, 0));
        ir.FPTrunc(ir.GetAttribute(ParamAttribute(1), 0, 0));
        g.t.info.shader_hash = 0xABCD00 + n;
        g.Finish();
        // Capturing shader by shader shows which of them printed, so the last one can be checked
        // for silence.
        testing::internal::CaptureStdout();
        InterpolatedIntegerPass(g.program());
        outputs.push_back(testing::internal::GetCapturedStdout());
    }
    // The counter is process-wide: whatever ran before, at most 32 lines appear and the last shaders print none.
    size_t lines = 0;
    for (const std::string& out : outputs)
        lines += out.empty() ? 0 : 1;
    EXPECT_LE(lines, 32u);
    // Leaves room for up to eight shaders that used up part of the limit earlier in the same
    // process.
    EXPECT_GE(lines, 24u);
    EXPECT_TRUE(outputs.back().empty());
    // The count of 2 covers the floor and the truncation. The hash is printed as 16 hex digits
    // with leading zeros.
    EXPECT_EQ(outputs[0], "Shader: interpolated integer fix, 2 truncations in 0000000000abcd00\n");
}

}  // namespace
