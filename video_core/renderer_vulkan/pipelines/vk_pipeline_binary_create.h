// Graphics pipelines through driver pipeline binaries: restored from a stored file when one matches, otherwise
// compiled with capture and stored for the next run. Without a device-wide binary key (no VK_KHR_pipeline_binary,
// or the cache switched off) every pipeline is created plainly. The driver calls go through a table, so the
// control flow is tested with a fake driver that can fail at each step.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

// ZELTOR_PIPELINE_CACHE (default on), read once.
bool PipelineCacheEnabled();

struct PipelineBinaryDriver {
    std::function<VkResult(VkDevice, VkPipelineCache, const VkGraphicsPipelineCreateInfo*, VkPipeline*)>
        create_pipeline;
    std::function<VkResult(VkDevice, const VkPipelineCreateInfoKHR*, VkPipelineBinaryKeyKHR*)> get_pipeline_key;
    std::function<VkResult(VkDevice, const VkPipelineBinaryCreateInfoKHR*, VkPipelineBinaryHandlesInfoKHR*)>
        create_binaries;
    std::function<VkResult(VkDevice, const VkPipelineBinaryDataInfoKHR*, VkPipelineBinaryKeyKHR*, size_t*, void*)>
        get_binary_data;
    std::function<VkResult(VkDevice, const VkReleaseCapturedPipelineDataInfoKHR*)> release_captured;
    std::function<void(VkDevice, VkPipelineBinaryKHR)> destroy_binary;
    std::function<void(VkDevice, VkPipeline)> destroy_pipeline;
};
// The device's own entry points, through the dispatcher.
const PipelineBinaryDriver& DispatcherBinaryDriver();

struct PipelineBinaryStats {
    std::atomic<uint64_t> hits{0}, misses{0}, rejected{0}, saved{0}, errors{0};
    std::atomic<uint64_t> restore_ns{0}, restore_calls{0}, compile_ns{0}, compile_calls{0};
    std::atomic<uint64_t> key_ns{0}, load_ns{0}, handles_ns{0};
};
inline PipelineBinaryStats g_pipeline_binary_stats;
// Driver pipeline creation time of every graphics pipeline, on any path.
inline std::atomic<uint64_t> g_zeltor_pipeline_driver_ns{0};

// The driver's result and the pipeline (null when creation failed); the caller owns the pipeline.
std::pair<VkResult, VkPipeline> CreateCachedGraphicsPipeline(VkDevice device, VkPipelineCache cache,
                                                             const VkGraphicsPipelineCreateInfo& info,
                                                             const VkPipelineBinaryKeyKHR& global_key,
                                                             const std::filesystem::path& directory,
                                                             const PipelineBinaryDriver& driver);

// "Pipeline binary cache: ... hits, ... compiled, ..." on standard output.
void ReportPipelineBinaryCache();

}  // namespace Vulkan
