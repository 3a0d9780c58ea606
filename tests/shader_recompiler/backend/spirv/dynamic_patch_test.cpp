// Patch and tessellation-factor writes at a computed index: one conditional store per possible target, each on
// the right variable and element, in a module the validator accepts.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "spirv_check.h"
#include "spirv_program.h"

namespace shader_spirv_test {
namespace {

using IR::Type;
using SpirvCheck::Inst;
using SpirvCheck::Insts;
using Target = std::pair<uint32_t, uint32_t>;  // variable id, element

uint32_t ConstantValue(const Insts& insts, uint32_t id) {
    const auto found = SpirvCheck::Find(insts, spv::Op::OpConstant, id);
    return found == insts.end() ? ~0u : found->operands.at(2);
}

// The variable and element of every store through an access chain, in module order.
std::vector<Target> StoreTargets(const Insts& insts) {
    std::vector<Target> targets;
    for (const Inst& inst : insts) {
        if (inst.op != spv::Op::OpStore)
            continue;
        const auto chain = SpirvCheck::Find(insts, spv::Op::OpAccessChain, inst.operands[0]);
        if (chain != insts.end())
            targets.emplace_back(chain->operands[2], ConstantValue(insts, chain->operands[3]));
    }
    return targets;
}

uint32_t VariableNamed(const Insts& insts, const std::string& name) {
    for (const Inst& inst : insts)
        if (inst.op == spv::Op::OpName && SpirvCheck::Text(inst, 1) == name)
            return inst.operands[0];
    return 0;
}

uint32_t BuiltinVariable(const Insts& insts, spv::BuiltIn builtin) {
    for (const Inst& inst : insts)
        if (inst.op == spv::Op::OpDecorate && inst.operands.size() == 3 &&
            inst.operands[1] == static_cast<uint32_t>(spv::Decoration::BuiltIn) &&
            inst.operands[2] == static_cast<uint32_t>(builtin))
            return inst.operands[0];
    return 0;
}

// A hull shader whose write index comes from a buffer, so it is known only on the device.
struct HullProgram : SpirvProgram {
    HullProgram() : SpirvProgram{SwStage::TessellationControl, HwStage::Hull} {
        runtime.hs_info.input_cp_count = 3;
        runtime.hs_info.output_cp_count = 3;
        const uint32_t buffer = AddBuffer(Type::U32, false);
        auto ir = Ir();
        index = IR::U32{ir.LoadBufferU32(1, ir.Imm32(buffer), ir.Imm32(0u), {})};
    }
    IR::U32 index;
};

TEST(SpirvDynamicPatch, PatchWriteStoresToEachComponentOfTheDeclaredPatches) {
    HullProgram p;
    p.t.info.patch_mask = 0b101;  // patches 0 and 2
    p.Ir().SetPatchDynamic(p.index, 12, p.Ir().Imm32(1.5f));
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words);
    const Insts insts = SpirvCheck::Instructions(words);
    const uint32_t patch0 = VariableNamed(insts, "patch_out0");
    const uint32_t patch2 = VariableNamed(insts, "patch_out2");
    const std::vector<Target> expected{{patch0, 0}, {patch0, 1}, {patch0, 2}, {patch0, 3},
                                       {patch2, 0}, {patch2, 1}, {patch2, 2}, {patch2, 3}};
    EXPECT_EQ(StoreTargets(insts), expected) << SpirvCheck::Disassemble(words);
    EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpSelectionMerge), 8u);
    // Each store sits in its own block, selected on index == dword (patch 2 starts at dword 8).
    std::vector<uint32_t> compared;
    for (const Inst& inst : insts)
        if (inst.op == spv::Op::OpIEqual)
            compared.push_back(ConstantValue(insts, inst.operands[3]));
    EXPECT_EQ(compared, (std::vector<uint32_t>{0, 1, 2, 3, 8, 9, 10, 11}));
}

TEST(SpirvDynamicPatch, TessFactorWriteCoversTheLevelsOfTheDomain) {
    struct Row {
        uint32_t domain;
        uint32_t outer;
        uint32_t inner;
    };
    for (const Row row : {Row{0, 2, 0}, Row{1, 3, 1}, Row{2, 4, 2}}) {
        SCOPED_TRACE("domain " + std::to_string(row.domain));
        HullProgram p;
        p.runtime.hs_info.tess_domain = row.domain;
        p.t.info.stores_tess_level_outer = true;
        p.t.info.stores_tess_level_inner = true;
        p.Ir().SetTessFactorDynamic(p.index, p.Ir().Imm32(2.0f));
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words);
        const Insts insts = SpirvCheck::Instructions(words);
        std::vector<Target> expected;
        for (uint32_t i = 0; i < row.outer; ++i)
            expected.emplace_back(BuiltinVariable(insts, spv::BuiltIn::TessLevelOuter), i);
        for (uint32_t i = 0; i < row.inner; ++i)
            expected.emplace_back(BuiltinVariable(insts, spv::BuiltIn::TessLevelInner), i);
        EXPECT_EQ(StoreTargets(insts), expected) << SpirvCheck::Disassemble(words);
    }
}

}  // namespace
}  // namespace shader_spirv_test
