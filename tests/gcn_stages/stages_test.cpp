// Graphics-stage shaders from assembled GCN, recompiled with the register state of their stage and emitted to
// SPIR-V; every module must pass the validator, and a stage the recompiler refuses must stop with its message.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_test_util.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "spirv_check.h"

namespace {

using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

std::vector<uint32_t> Fixture(const std::string& name) {
    return gcn_test::ReadWords(std::string(GCN_STAGES_FIXTURE_DIR) + "/" + name + ".bin");
}

// A 32-bit float RGBA colour target: data format 32_32_32_32, number format float, export format ABGR_32.
constexpr uint32_t kFloatColourTarget = 14u | 7u << 6 | 9u << 13;

void Fragment(RuntimeInfo& rt) {
    rt.fs_info.en_flags = rt.fs_info.input_addr = 1u << 1;  // perspective centre I, J in v0, v1
    rt.fs_info.num_inputs = 1;
    rt.fs_info.inputs[0] = {0, 0, 0, 0};
    rt.fs_info.color_exports[0].format_word = kFloatColourTarget;
    rt.fs_info.color_exports[0].swizzle = {0, 1, 2, 3};
    rt.fs_info.num_samples = 1;
}

struct Stage {
    const char* name;
    const char* fixture;
    HwStage hw;
    SwStage sw;
    uint32_t input_vgprs;
    std::function<void(RuntimeInfo&)> setup;
    spv::ExecutionModel model = spv::ExecutionModel::Vertex;
    spv::Op marker = spv::Op::OpNop;  // an instruction the stage's behaviour needs in the module
};

std::vector<uint32_t> Recompile(const Stage& stage) {
    const std::vector<uint32_t> code = Fixture(stage.fixture);
    std::vector<uint32_t> user_data(16);
    user_data[0] = 0x3F000000;  // 0.5f
    Shader::Profile profile;
    profile.subgroup_size = 8;
    profile.supports_fp32_inf_nan_preserve = true;
    profile.max_shared_memory_size = 32768;
    RuntimeInfo rt;
    rt.stage = stage.sw;
    rt.hw_stage = stage.hw;
    rt.num_user_data = 16;
    rt.num_input_vgprs = stage.input_vgprs;
    rt.num_allocated_vgprs = 16;
    if (stage.setup)
        stage.setup(rt);
    Shader::Pools pools;
    Shader::Info info{stage.hw, stage.sw, Shader::ShaderParams{user_data, code, 0x5354'4147'4500ull}};
    Shader::IR::Program program = Shader::TranslateProgram(code, pools, info, rt, profile);
    info.RefreshFlatBuf();
    Shader::Backend::Bindings bindings;
    return Shader::Backend::SPIRV::EmitSPIRV(profile, rt, program, bindings);
}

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

}  // namespace
