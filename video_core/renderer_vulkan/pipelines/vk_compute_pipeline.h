// A compute pipeline of one recompiled compute shader, keyed by its permutation's stage hash.
#pragma once

#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace Vulkan {

class ComputePipeline : public Pipeline {
public:
    ComputePipeline(const Instance& instance, Scheduler* scheduler, DescriptorHeap* desc_heap,
                    const Shader::Profile& profile, vk::PipelineCache cache, ComputePipelineKey key,
                    const Shader::Info& info, vk::ShaderModule module);
    ~ComputePipeline() override = default;

    ComputePipelineKey GetKey() const { return key; }

private:
    ComputePipelineKey key;
};

}  // namespace Vulkan
