// Graphics-stage shaders from assembled GCN, recompiled with the register state of their stage and emitted to
// SPIR-V; every module must pass the validator, and a stage the recompiler refuses must stop with its message.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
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

// The tessellation constants of the hull and domain fixtures: input and output control points of 32 bytes, the
// output control points of a patch at 0x300, its patch constants at 0x600.
constexpr Shader::TessellationDataConstantBuffer kTessConstants{32, 32, 96, 0x300, 16, 0x600, 0, 0, 0};

// A page below 2^40 (descriptor bases have 40 bits) holding the tessellation constants; 0 when none could be mapped.
uint64_t TessConstantsAddress() {
    static const uint64_t address = [] {
        for (uint64_t at = 0x30'0000'0000; at < 0x100'0000'0000; at += 0x10'0000'0000) {
            void* page = mmap(reinterpret_cast<void*>(at), 4096, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (page == reinterpret_cast<void*>(at)) {
                std::memcpy(page, &kTessConstants, sizeof(kTessConstants));
                return at;
            }
            if (page != MAP_FAILED)
                munmap(page, 4096);
        }
        return uint64_t{0};
    }();
    return address;
}

std::vector<uint32_t> Recompile(const Stage& stage) {
    const std::vector<uint32_t> code = Fixture(stage.fixture);
    std::vector<uint32_t> user_data(16);
    user_data[0] = 0x3F000000;  // 0.5f
    // Hull and domain shaders find the V# of their tessellation constants in s[4:7]: base, then the size in bytes.
    const uint64_t constants = TessConstantsAddress();
    user_data[4] = static_cast<uint32_t>(constants);
    user_data[5] = static_cast<uint32_t>(constants >> 32);
    user_data[6] = sizeof(kTessConstants);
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

// A hull or domain shader and the interface its module must have beyond the stage's execution model.
struct TessStage {
    Stage stage;
    std::vector<std::pair<spv::ExecutionMode, uint32_t>> modes;  // 0 for a mode without a literal
    std::vector<std::string> interface;  // the entry point's variables: built-ins, then named ones
};

std::function<void(RuntimeInfo&)> Hull(uint32_t control_points, uint32_t domain) {
    return [=](RuntimeInfo& rt) {
        rt.num_allocated_vgprs = 32;
        rt.hs_info.input_cp_count = control_points;
        rt.hs_info.output_cp_count = control_points;
        rt.hs_info.tess_domain = domain;
    };
}

std::function<void(RuntimeInfo&)> Domain(uint32_t type, uint32_t topology, uint32_t partitioning) {
    return [=](RuntimeInfo& rt) {
        rt.num_allocated_vgprs = 32;
        rt.ds_info.tess_type = type;
        rt.ds_info.tess_topology = topology;
        rt.ds_info.tess_partitioning = partitioning;
        rt.hw_vs_info.export_count = 1;
    };
}

// Both hull shaders write their output control points (not patch constants, although dwords 2 and 3 of the
// constants both reach those addresses) and one patch constant vector; both domain shaders read them back.
const std::vector<TessStage>& TessStages() {
    using enum spv::ExecutionMode;
    const std::vector<std::string> hull_interface = {
        "InvocationId", "PatchVertices", "PrimitiveId", "TessLevelOuter", "TessLevelInner",
        "push_data",    "in_attrs",      "out_attrs",   "patch_out0"};
    // A domain shader runs on the hardware vertex stage, which always gets the user clip-plane buffer.
    const std::vector<std::string> domain_interface = {"TessCoord", "PrimitiveId", "Position",  "push_data",
                                                       "in_attrs",  "patch_in0",   "out_attr0", "clip_planes"};
    static const std::vector<TessStage> stages = {
        {{"hull: triangle patch", "hs_tri", HwStage::Hull, SwStage::TessellationControl, 2, Hull(3, 1),
          spv::ExecutionModel::TessellationControl},
         {{OutputVertices, 3}},
         hull_interface},
        {{"hull: quad patch, factors at a computed index", "hs_quad", HwStage::Hull, SwStage::TessellationControl, 2,
          Hull(4, 2), spv::ExecutionModel::TessellationControl},
         {{OutputVertices, 4}},
         hull_interface},
        {{"domain: triangles, odd fractional spacing, counter-clockwise", "ds_tri", HwStage::Vertex,
          SwStage::TessellationEval, 4, Domain(1, 3, 2), spv::ExecutionModel::TessellationEvaluation},
         {{Triangles, 0}, {SpacingFractionalOdd, 0}, {VertexOrderCcw, 0}},
         domain_interface},
        {{"domain: quads, equal spacing, clockwise", "ds_quad", HwStage::Vertex, SwStage::TessellationEval, 4,
          Domain(2, 2, 0), spv::ExecutionModel::TessellationEvaluation},
         {{Quads, 0}, {SpacingEqual, 0}, {VertexOrderCw, 0}},
         domain_interface},
    };
    return stages;
}

std::string BuiltInName(spv::BuiltIn builtin) {
    switch (builtin) {
    case spv::BuiltIn::Position:
        return "Position";
    case spv::BuiltIn::PrimitiveId:
        return "PrimitiveId";
    case spv::BuiltIn::InvocationId:
        return "InvocationId";
    case spv::BuiltIn::TessLevelOuter:
        return "TessLevelOuter";
    case spv::BuiltIn::TessLevelInner:
        return "TessLevelInner";
    case spv::BuiltIn::TessCoord:
        return "TessCoord";
    case spv::BuiltIn::PatchVertices:
        return "PatchVertices";
    default:
        return "BuiltIn " + std::to_string(static_cast<uint32_t>(builtin));
    }
}

// The variables of the entry point's interface in its order, each by its built-in or its debug name.
std::vector<std::string> Interface(const SpirvCheck::Insts& insts, const SpirvCheck::Inst& entry) {
    const size_t first = 2 + (SpirvCheck::Text(entry, 2).size() + 4) / 4;  // model, function, name
    std::vector<std::string> builtins;
    std::vector<std::string> named;
    for (size_t i = first; i < entry.operands.size(); ++i) {
        const uint32_t id = entry.operands[i];
        const auto builtin = std::find_if(insts.begin(), insts.end(), [&](const SpirvCheck::Inst& inst) {
            return inst.op == spv::Op::OpDecorate && inst.operands.at(0) == id &&
                   static_cast<spv::Decoration>(inst.operands.at(1)) == spv::Decoration::BuiltIn;
        });
        if (builtin != insts.end()) {
            builtins.push_back(BuiltInName(static_cast<spv::BuiltIn>(builtin->operands.at(2))));
            continue;
        }
        const auto name = SpirvCheck::Find(insts, spv::Op::OpName, id, 0);
        named.push_back(name == insts.end() ? "%" + std::to_string(id) : SpirvCheck::Text(*name, 1));
    }
    builtins.insert(builtins.end(), named.begin(), named.end());
    return builtins;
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

}  // namespace
