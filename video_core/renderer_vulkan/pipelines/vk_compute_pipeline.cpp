/*
 * Builds a compute pipeline entirely in its constructor: it records the shader info, creates the
 * layouts, then creates the pipeline from the given module and cache. The layout has to come first
 * because the create info refers to it.
 */
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler* scheduler_, DescriptorHeap* desc_heap_,
                                 const Shader::Profile& profile_, vk::PipelineCache cache, ComputePipelineKey key_,
                                 const Shader::Info& info, vk::ShaderModule module)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, true}, key{key_} {
    const vk::Device device = instance.GetDevice();
    // Only the address is kept, so the info must outlive every use of this entry.
    stages[5] = &info;
    const std::string debug = GetDebugString();
    // The console runs compute in waves of 64; ask for that subgroup size only where the device can give it.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup{64};
    const bool request = RequestsSubgroup64(instance, vk::ShaderStageFlagBits::eCompute);
    BuildDescSetLayout("compute");
    BuildPipelineLayout("compute");
    SetObjectName(device, *pipeline_layout, "Compute PipelineLayout {}", debug);
    // The subgroup request is chained in only when granted; otherwise the null pointer leaves the
    // size to the driver. The chained structure is a local that lives past the create call, as
    // Vulkan requires.
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", nullptr, request ? &subgroup : nullptr};
    const vk::ComputePipelineCreateInfo create{{}, stage, *pipeline_layout};
    auto [result, created] = device.createComputePipelineUnique(cache, create);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compute pipeline: {}", vk::to_string(result));
    pipeline = std::move(created);
    // Counted after the result check. Relaxed order is enough for a plain counter that publishes
    // no other data.
    g_zeltor_driver_pipelines_created.fetch_add(1, std::memory_order_relaxed);
    SetObjectName(device, *pipeline, "Compute Pipeline {}", debug);
    RecordWaveSizes();
}

}  // namespace Vulkan
