// Graphics-stage shaders from assembled GCN, recompiled with the register state of their stage and emitted to
// SPIR-V; every module must pass the validator, and a stage the recompiler refuses must stop with its message.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <magic_enum.hpp>

#include "common/guest_memory.h"
#include "spirv_check.h"
#include "stage_recompile.h"

namespace {

using namespace gcn_stages_test;

std::vector<uint32_t> gs_copy_code;

const std::vector<Stage>& Stages() {
    static const std::vector<Stage> stages = {
        {"vertex: position, parameter and user data", "vs_export", HwStage::Vertex, SwStage::Vertex, 1,
         [](RuntimeInfo& rt) { rt.hw_vs_info.export_count = 1; }, spv::ExecutionModel::Vertex},
        {"pixel: interpolated attribute to mrt0", "ps_interp", HwStage::Fragment, SwStage::Fragment, 2, Fragment,
         spv::ExecutionModel::Fragment},
        {"pixel: kill by compare", "ps_kill", HwStage::Fragment, SwStage::Fragment, 2, Fragment,
         spv::ExecutionModel::Fragment, spv::Op::OpDemoteToHelperInvocation},
        {"geometry: ring stores emitted through the copy shader", "gs_emit", HwStage::Geometry, SwStage::Geometry, 8,
         [](RuntimeInfo& rt) {
             gs_copy_code = Fixture("gs_copy");
             rt.gs_info.copy_shader_code = gs_copy_code.data();
             rt.gs_info.copy_shader_size = gs_copy_code.size();
             rt.gs_info.export_count = 1;
             rt.gs_info.num_invocations = 1;
             rt.gs_info.output_vertices = 1;
             rt.gs_info.max_output_vertices = 1;
             rt.gs_info.vertex_item_size = 4;
             rt.gs_info.input_primitive = 1;  // point list
             rt.gs_info.out_primitive = {0, 0, 0, 0};  // points on every stream
             rt.gs_info.input_vertex_dwords = 4;
         },
         spv::ExecutionModel::Geometry, spv::Op::OpEmitVertex},
    };
    return stages;
}

TEST(GraphicsStages, EveryModuleValidates) {
    for (const Stage& stage : Stages()) {
        SCOPED_TRACE(stage.name);
        const std::vector<uint32_t> spirv = Recompile(stage);
        ASSERT_FALSE(spirv.empty());
        EXPECT_VALID_SPIRV(spirv);
        const SpirvCheck::Insts insts = SpirvCheck::Instructions(spirv);
        const auto entry = SpirvCheck::Find(insts, spv::Op::OpEntryPoint);
        ASSERT_NE(entry, insts.end());
        EXPECT_EQ(static_cast<spv::ExecutionModel>(entry->operands.at(0)), stage.model);
        if (stage.marker != spv::Op::OpNop) {
            EXPECT_NE(SpirvCheck::Find(insts, stage.marker), insts.end()) << SpirvCheck::Disassemble(spirv);
        }
    }
}

// A hull or domain shader and the interface its module must have beyond the stage's execution model.
struct TessStage {
    Stage stage;
    std::vector<std::pair<spv::ExecutionMode, uint32_t>> modes;  // 0 for a mode without a literal
    std::vector<std::string> interface;  // the entry point's variables: built-ins, then named ones
};

// The hull shaders write their output control points (not patch constants, although dwords 2 and 3 of the
// constants both reach those addresses; the pass-through one copies its inputs) and one patch constant vector;
// the domain shaders read them back.
const std::vector<TessStage>& TessStages() {
    using enum spv::ExecutionMode;
    const std::vector<std::string> hull_interface = {
        "InvocationId", "PatchVertices", "PrimitiveId", "TessLevelOuter", "TessLevelInner",
        "push_data",    "in_attrs",      "out_attrs",   "patch_out0"};
    // A domain shader runs on the hardware vertex stage, which always gets the user clip-plane buffer.
    const std::vector<std::string> domain_interface = {"TessCoord", "PrimitiveId", "Position",  "push_data",
                                                       "in_attrs",  "patch_in0",   "out_attr0", "clip_planes"};
    static const std::vector<TessStage> stages = {
        {{"hull: triangle patch", "hs_tri", HwStage::Hull, SwStage::TessellationControl, 2, Hull(3, 3, 1),
          spv::ExecutionModel::TessellationControl},
         {{OutputVertices, 3}},
         hull_interface},
        {{"hull: quad patch, factors at a computed index, off-chip LDS", "hs_quad", HwStage::Hull,
          SwStage::TessellationControl, 2, Hull(4, 4, 2, true), spv::ExecutionModel::TessellationControl},
         {{OutputVertices, 4}},
         hull_interface},
        {{"hull: pass-through of three control points", "hs_pass", HwStage::Hull, SwStage::TessellationControl, 2,
          Hull(3, 1, 1), spv::ExecutionModel::TessellationControl, spv::Op::OpNop, TessConstants::PassThrough},
         {{OutputVertices, 3}},
         hull_interface},
        {{"domain: triangles, odd fractional spacing, counter-clockwise", "ds_tri", HwStage::Vertex,
          SwStage::TessellationEval, 4, Domain(1, 3, 2), spv::ExecutionModel::TessellationEvaluation},
         {{Triangles, 0}, {SpacingFractionalOdd, 0}, {VertexOrderCcw, 0}},
         domain_interface},
        {{"domain: quads, equal spacing, clockwise", "ds_quad", HwStage::Vertex, SwStage::TessellationEval, 4,
          Domain(2, 2, 0), spv::ExecutionModel::TessellationEvaluation},
         {{Quads, 0}, {SpacingEqual, 0}, {VertexOrderCw, 0}},
         domain_interface},
        {{"domain: isolines, even fractional spacing", "ds_tri", HwStage::Vertex, SwStage::TessellationEval, 4,
          Domain(0, 0, 3), spv::ExecutionModel::TessellationEvaluation},
         {{Isolines, 0}, {SpacingFractionalEven, 0}, {VertexOrderCw, 0}},
         domain_interface},
        {{"domain: quads, power-of-two spacing falls back to equal", "ds_quad", HwStage::Vertex,
          SwStage::TessellationEval, 4, Domain(2, 3, 1), spv::ExecutionModel::TessellationEvaluation},
         {{Quads, 0}, {SpacingEqual, 0}, {VertexOrderCcw, 0}},
         domain_interface},
    };
    return stages;
}

// The variables of the entry point's interface, each by its built-in or its debug name: the built-ins first, then
// the others, each group in interface order.
std::vector<std::string> Interface(const SpirvCheck::Insts& insts, const SpirvCheck::Inst& entry) {
    const size_t first = 2 + (SpirvCheck::Text(entry, 2).size() + 4) / 4;  // model, function, name
    std::vector<std::string> variables;
    std::vector<std::string> named;
    for (size_t i = first; i < entry.operands.size(); ++i) {
        const uint32_t id = entry.operands[i];
        const auto builtin = std::find_if(insts.begin(), insts.end(), [&](const SpirvCheck::Inst& inst) {
            return inst.op == spv::Op::OpDecorate && inst.operands.at(0) == id &&
                   static_cast<spv::Decoration>(inst.operands.at(1)) == spv::Decoration::BuiltIn;
        });
        if (builtin != insts.end()) {
            variables.emplace_back(magic_enum::enum_name(static_cast<spv::BuiltIn>(builtin->operands.at(2))));
            continue;
        }
        const auto name = SpirvCheck::Find(insts, spv::Op::OpName, id, 0);
        named.push_back(name == insts.end() ? "%" + std::to_string(id) : SpirvCheck::Text(*name, 1));
    }
    variables.insert(variables.end(), named.begin(), named.end());
    return variables;
}

// Hull and domain shaders recompiled with the tessellation constants that their user data point to: every module
// validates and has its stage's execution modes and interface, and no LDS access survives.
TEST(TessellationStages, ModulesValidateWithTheirModesAndInterfaces) {
    ASSERT_NE(TessConstantsAddress(), 0u) << "no page below 2^40 could be mapped";
    for (const TessStage& tess : TessStages()) {
        SCOPED_TRACE(tess.stage.name);
        const std::vector<uint32_t> spirv = Recompile(tess.stage);
        ASSERT_FALSE(spirv.empty());
        EXPECT_VALID_SPIRV(spirv);
        const SpirvCheck::Insts insts = SpirvCheck::Instructions(spirv);
        const auto entry = SpirvCheck::Find(insts, spv::Op::OpEntryPoint);
        ASSERT_NE(entry, insts.end());
        EXPECT_EQ(static_cast<spv::ExecutionModel>(entry->operands.at(0)), tess.stage.model);
        for (const auto& [mode, literal] : tess.modes) {
            const auto it = std::find_if(insts.begin(), insts.end(), [&](const SpirvCheck::Inst& inst) {
                return inst.op == spv::Op::OpExecutionMode &&
                       static_cast<spv::ExecutionMode>(inst.operands.at(1)) == mode;
            });
            ASSERT_NE(it, insts.end()) << "execution mode " << static_cast<uint32_t>(mode) << " missing\n"
                                       << SpirvCheck::Disassemble(spirv);
            if (literal != 0) {
                EXPECT_EQ(it->operands.at(2), literal);
            }
        }
        EXPECT_EQ(Interface(insts, *entry), tess.interface) << SpirvCheck::Disassemble(spirv);
        EXPECT_EQ(SpirvCheck::Find(insts, spv::Op::OpVariable, static_cast<uint32_t>(spv::StorageClass::Workgroup), 2),
                  insts.end()) << "an LDS access was left in the module";
    }
}

// Hull and domain shaders must read the tessellation constants; one that never does stops the translation.
TEST(GraphicsStagesDeathTest, TessellationWithoutTessellationConstantsStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Stage hull{"hull: factor store", "hs_factors", HwStage::Hull, SwStage::TessellationControl, 2,
         [](RuntimeInfo& rt) {
             rt.hs_info.input_cp_count = 3;
             rt.hs_info.output_cp_count = 3;
             rt.hs_info.output_cp_stride = 16;
             rt.hs_info.input_cp_stride = 16;
             rt.hs_info.tess_domain = 1;
         }};
    EXPECT_DEATH(Recompile(hull), "TessellationPreprocess: Assertion Failed");
    const Stage domain{"domain: position export", "vs_export", HwStage::Vertex, SwStage::TessellationEval, 4,
                       [](RuntimeInfo& rt) {
                           rt.ds_info.output_cp_stride = 16;
                           rt.ds_info.tess_type = 1;
                           rt.hw_vs_info.export_count = 1;
                       }};
    EXPECT_DEATH(Recompile(domain), "TessellationPreprocess: Assertion Failed");
}

// Guest memory is the constants page alone.
int ConstantsPageOnly(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    const uint64_t page = TessConstantsAddress();
    const bool inside = address >= page && address < page + kTessConstantsPage;
    *start = inside ? page : address & ~(kTessConstantsPage - 1);
    *end = *start + kTessConstantsPage;
    *backed = inside ? 1 : 0;
    return 1;
}

// Constants whose V# points at memory the guest does not have fail the translation, which stops: before it did
// not, a pass-through hull shader came out as a module that drops its control points.
TEST(GraphicsStagesDeathTest, TessellationConstantsOutsideGuestMemoryStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NE(TessConstantsAddress(), 0u);
    const Stage stages[] = {
        {"hull", "hs_tri", HwStage::Hull, SwStage::TessellationControl, 2, Hull(3, 3, 1),
         spv::ExecutionModel::TessellationControl, spv::Op::OpNop, TessConstants::Unmapped},
        {"pass-through hull", "hs_pass", HwStage::Hull, SwStage::TessellationControl, 2, Hull(3, 1, 1),
         spv::ExecutionModel::TessellationControl, spv::Op::OpNop, TessConstants::Unmapped},
        {"domain", "ds_tri", HwStage::Vertex, SwStage::TessellationEval, 4, Domain(1, 3, 2),
         spv::ExecutionModel::TessellationEvaluation, spv::Op::OpNop, TessConstants::Unmapped},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        EXPECT_DEATH(
            {
                Common::GuestMemory::SetRegionQuery(&ConstantsPageOnly);
                Recompile(stage);
            },
            "Tessellation constants of shader 0x[0-9a-f]+ are not readable(.|\n)*Shader translation has failed");
    }
}

}  // namespace
