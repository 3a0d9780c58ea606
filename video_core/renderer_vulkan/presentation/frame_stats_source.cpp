#include "video_core/renderer_vulkan/presentation/frame_stats_source.h"

#include <utility>

namespace Vulkan {

namespace {

// Held while a summary uses the source, so that removing it waits for the summary.
std::mutex gpu_source_mutex;
GpuWindowSource gpu_source;

}  // namespace

void SetGpuWindowSource(const GpuWindowSource& source) {
    std::lock_guard lock{gpu_source_mutex};
    gpu_source = source;
}

void ClearGpuWindowSource(const void* user) {
    std::lock_guard lock{gpu_source_mutex};
    if (gpu_source.user == user)
        gpu_source = {};
}

HeldGpuWindowSource HoldGpuWindowSource() {
    std::unique_lock lock{gpu_source_mutex};
    const GpuWindowSource source = gpu_source;
    return {std::move(lock), source};
}

}  // namespace Vulkan
