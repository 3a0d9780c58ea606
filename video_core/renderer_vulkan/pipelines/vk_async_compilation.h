// The records that carry one shader permutation or one graphics pipeline through the compile workers: filled on
// the GPU thread, worked on by one worker at a time, read back on the GPU thread after the job's result is taken.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/pipelines/vk_async_compiler.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_stage_specialization.h"

namespace Vulkan {

struct AsyncShaderCompilation {
    AsyncShaderCompilation(Shader::HwStage stage, Shader::SwStage sw_stage, const Shader::ShaderParams& params,
                           CompilerPool<Shader::Pools>& pool_, vk::Device device_)
        : user_data(params.user_data.begin(), params.user_data.end()),
          code(params.code.begin(), params.code.end()), info{stage, sw_stage, params}, pool{pool_},
          device{device_} {
        info.user_data = user_data;  // the guest code address stays the shader's own
    }
    ~AsyncShaderCompilation();
    AsyncShaderCompilation(const AsyncShaderCompilation&) = delete;
    AsyncShaderCompilation& operator=(const AsyncShaderCompilation&) = delete;

    AsyncJob<std::shared_ptr<AsyncShaderCompilation>> job;
    std::vector<uint32_t> user_data;
    std::vector<uint32_t> code;
    Shader::Info info;
    Shader::RuntimeInfo runtime_info{};
    std::vector<uint32_t> copy_shader;
    std::vector<uint32_t> spirv;
    std::unique_ptr<Shader::Pools> pools;
    CompilerPool<Shader::Pools>& pool;
    std::optional<Shader::IR::Program> ir;
    Shader::StageSpecialization spec;
    Shader::Gcn::FetchShaderSnapshot snapshot;
    Shader::Backend::Bindings bindings{};
    vk::Device device;
    vk::ShaderModule module{};
    uint64_t permutation = 0;
    bool initial = false;
};

struct AsyncGraphicsCompilation {
    AsyncJob<std::shared_ptr<AsyncGraphicsCompilation>> job;
    std::array<Shader::RuntimeInfo, 6> runtime_infos{};
    std::array<const Shader::Info*, 6> infos{};  // the private copies
    std::array<vk::ShaderModule, 6> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    GraphicsPipelineKey key{};
    std::array<std::unique_ptr<Shader::Info>, 6> private_infos;
    std::array<std::vector<uint32_t>, 6> private_user_data;
    std::array<Shader::Gcn::FetchShaderSnapshot, 6> snapshots;
    std::array<const Shader::Info*, 6> live_infos{};
    GraphicsPipeline::SerializationSupport support;
    std::unique_ptr<GraphicsPipeline> pipeline;
    bool failure_reported = false;
};

}  // namespace Vulkan
