// Recompilation of the assembled GCN fixtures of one stage with the register state a test gives it, for the
// graphics-stage tests that validate the modules and those that draw with them.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "gcn_test_util.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/low_memory.h"

namespace gcn_stages_test {

using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

inline std::vector<uint32_t> Fixture(const std::string& name) {
    return gcn_test::ReadWords(std::string(GCN_STAGES_FIXTURE_DIR) + "/" + name + ".bin");
}

// A 32-bit float RGBA colour target: data format 32_32_32_32, number format float, export format ABGR_32.
inline constexpr uint32_t kFloatColourTarget = 14u | 7u << 6 | 9u << 13;

inline void Fragment(RuntimeInfo& rt) {
    rt.fs_info.en_flags = rt.fs_info.input_addr = 1u << 1;  // perspective centre I, J in v0, v1
    rt.fs_info.num_inputs = 1;
    rt.fs_info.inputs[0] = {0, 0, 0, 0};
    rt.fs_info.color_exports[0].format_word = kFloatColourTarget;
    rt.fs_info.color_exports[0].swizzle = {0, 1, 2, 3};
    rt.fs_info.num_samples = 1;
}

enum class TessConstants : uint32_t {
    OutputControlPoints,  // input and output control points of 32 bytes; per patch 3 of them at 0x300
    PassThrough,          // the same strides with no output control point region: the hull passes its inputs on
    Unmapped,             // a V# whose base is the page after the constants, which holds no guest memory
};

struct Stage {
    const char* name;
    const char* fixture;
    HwStage hw;
    SwStage sw;
    uint32_t input_vgprs;
    std::function<void(RuntimeInfo&)> setup;
    spv::ExecutionModel model = spv::ExecutionModel::Vertex;
    spv::Op marker = spv::Op::OpNop;  // an instruction the stage's behaviour needs in the module
    TessConstants constants = TessConstants::OutputControlPoints;  // that a hull or domain shader reads
};

// The tessellation constants by `TessConstants`; the patch constants lie at 0x600 in both.
inline constexpr Shader::TessellationDataConstantBuffer kTessConstants[] = {
    {32, 32, 96, 0x300, 16, 0x600, 0, 0, 0},
    {32, 32, 0, 0, 16, 0x600, 0, 0, 0},
};
inline constexpr uint32_t kTessConstantsStride = 64;
inline constexpr uint64_t kTessConstantsPage = 4096;

// A page below 2^40 (descriptor bases have 40 bits) holding the tessellation constants, record i at
// i * kTessConstantsStride; 0 when none could be mapped.
inline uint64_t TessConstantsAddress() {
    static const uint64_t address = [] {
        void* page = test_support::MapBelow40Bits(kTessConstantsPage);
        if (page == nullptr)
            return uint64_t{0};
        for (size_t i = 0; i < std::size(kTessConstants); ++i)
            std::memcpy(static_cast<char*>(page) + i * kTessConstantsStride, &kTessConstants[i],
                        sizeof(kTessConstants[i]));
        return reinterpret_cast<uint64_t>(page);
    }();
    return address;
}

inline std::vector<uint32_t> Recompile(const Stage& stage) {
    const std::vector<uint32_t> code = Fixture(stage.fixture);
    std::vector<uint32_t> user_data(16);
    user_data[0] = 0x3F000000;  // 0.5f
    // Hull and domain shaders find the V# of their tessellation constants in s[4:7]: base, then the size in bytes.
    const uint64_t constants = TessConstantsAddress() + (stage.constants == TessConstants::Unmapped
                                                             ? kTessConstantsPage
                                                             : static_cast<uint32_t>(stage.constants) *
                                                                   kTessConstantsStride);
    user_data[4] = static_cast<uint32_t>(constants);
    user_data[5] = static_cast<uint32_t>(constants >> 32);
    user_data[6] = sizeof(Shader::TessellationDataConstantBuffer);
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
    Shader::Backend::Bindings bindings;
    return Shader::Backend::SPIRV::EmitSPIRV(profile, rt, program, bindings);
}

// A hull shader of `input_points` control points in and `output_points` out; with the off-chip LDS enabled its
// factor buffer base moves from s16 to s17.
inline std::function<void(RuntimeInfo&)> Hull(uint32_t input_points, uint32_t output_points, uint32_t domain,
                                              bool offchip = false) {
    return [=](RuntimeInfo& rt) {
        rt.num_allocated_vgprs = 32;
        rt.hs_info.input_cp_count = input_points;
        rt.hs_info.output_cp_count = output_points;
        rt.hs_info.tess_domain = domain;
        rt.hs_info.offchip_lds_enable = offchip ? 1 : 0;
    };
}

inline std::function<void(RuntimeInfo&)> Domain(uint32_t type, uint32_t topology, uint32_t partitioning) {
    return [=](RuntimeInfo& rt) {
        rt.num_allocated_vgprs = 32;
        rt.ds_info.tess_type = type;
        rt.ds_info.tess_topology = topology;
        rt.ds_info.tess_partitioning = partitioning;
        rt.hw_vs_info.export_count = 1;
    };
}

}  // namespace gcn_stages_test
