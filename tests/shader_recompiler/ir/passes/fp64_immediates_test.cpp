// Float64 lowering of double constants: the translator's inline constants, literals and output multipliers are
// F64 immediates, and on a device without float64 they must become float constants like every other double.
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "spirv_check.h"
#include "spirv_program.h"

namespace {

using namespace shader_passes_test;
using Shader::Optimization::LowerFp64ToFp32;

// The validator's findings plus every F64 value left: an argument, a result or a constant.
std::vector<std::string> F64Leftovers(Program& program) {
    std::vector<std::string> found = ValidateProgram(program);
    for (Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (inst.Type() == Type::F64)
                found.push_back(fmt::format("{} gives F64", inst.GetOpcode()));
            for (size_t i = 0; i < inst.NumArgs(); ++i)
                if (inst.Arg(i).Type() == Type::F64)
                    found.push_back(fmt::format("{} argument {} is F64", inst.GetOpcode(), i));
        }
    }
    return found;
}

TEST(LowerFp64Immediates, DoubleConstantsBecomeFloatsByTheValueRule) {
    struct Case {
        double constant;
        uint32_t f32;
    };
    const Case cases[] = {
        {2.0, 0x40000000u},
        {0.1, 0x3DCCCCCCu},  // the mantissa is truncated as for values, not rounded (0x3DCCCCCD)
        {-0.0, 0x80000000u},
        {1e300, 0x7F800000u},
        {-1e-300, 0x80000000u},
        {std::numeric_limits<double>::infinity(), 0x7F800000u},
        {std::numeric_limits<double>::quiet_NaN(), 0x7FC00000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.constant));
        Cfg g(1);
        IREmitter ir = g.At(0);
        const F32 x = ir.GetAttribute(Attribute::Param0, 0, 0);
        Inst* mul = ir.FPMul(F64{ir.FPConvert(64, x)}, ir.Imm64(c.constant)).InstRef();
        ir.SetAttribute(Attribute::Position0, F32{ir.FPConvert(32, F64{Value{mul}})}, 0);
        // A narrowing of a constant and the words of a constant.
        ir.SetAttribute(Attribute::Position0, F32{ir.FPConvert(32, ir.Imm64(c.constant))}, 1);
        const Value words = ir.UnpackDouble2x32(ir.Imm64(c.constant));
        ir.SetAttribute(Attribute::Position0, ir.BitCast<F32>(U32{ir.CompositeExtract(words, 1)}), 2);
        g.Finish();
        LowerFp64ToFp32(g.program());
        const auto leftovers = F64Leftovers(g.program());
        EXPECT_TRUE(leftovers.empty()) << fmt::format("{}", fmt::join(leftovers, "\n"));
        ASSERT_EQ(mul->GetOpcode(), Opcode::FPMul32);
        EXPECT_EQ(mul->Arg(1), Value{std::bit_cast<float>(c.f32)});
        const Inst* narrowed = nullptr;
        for (const Inst& inst : *g.b[0])
            if (inst.GetOpcode() == Opcode::SetAttribute && inst.Arg(2) == Value{1u})
                narrowed = &inst;
        ASSERT_NE(narrowed, nullptr);
        EXPECT_EQ(narrowed->Arg(1), Value{std::bit_cast<float>(c.f32)});
    }
}

TEST(LowerFp64Immediates, ModuleNeedsNoFloat64) {
    shader_spirv_test::SpirvProgram p;
    ASSERT_FALSE(p.profile.support_float64);
    const uint32_t out = p.AddBuffer(Type::U32 | Type::F32);
    IREmitter ir = p.Ir();
    const F32 x = ir.BitCast<F32>(ir.GetUserData(ScalarReg{0}));
    // As the translator builds a double operation with a literal and an output multiplier.
    const F64 product{ir.FPMul(F64{ir.FPConvert(64, x)}, ir.Imm64(0.25))};
    const F64 scaled{ir.FPMul(product, ir.Imm64(2.0))};
    ir.StoreBufferF32(1, ir.Imm32(out), ir.Imm32(0u), ir.FPConvert(32, scaled), {});
    const Value words = ir.UnpackDouble2x32(ir.Imm64(-2.5));
    ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(1u), ir.CompositeExtract(words, 1), {});
    LowerFp64ToFp32(p.t.program);
    const std::vector<uint32_t> module = p.Emit();
    EXPECT_VALID_SPIRV(module, SPV_ENV_VULKAN_1_3);
    for (const SpirvCheck::Inst& inst : SpirvCheck::Instructions(module)) {
        EXPECT_FALSE(inst.op == spv::Op::OpCapability && inst.operands[0] == uint32_t(spv::Capability::Float64));
        EXPECT_FALSE(inst.op == spv::Op::OpTypeFloat && inst.operands[1] == 64u);
    }
}

}  // namespace
