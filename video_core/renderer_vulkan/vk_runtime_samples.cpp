// Switching an image between its backing images of different sample counts. Least form: images keep the backing
// they were created with.
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

void Runtime::SetBackingSamples(VideoCore::Image* image, uint32_t samples, bool /*keep_contents*/) {
    CallAccessHook();
    if (image->backing == nullptr || image->backing->num_samples == samples)
        return;
    LOG_WARNING("Render.Vulkan", "Image at {:#x} keeps its {}-sample backing; {} samples asked for",
                image->info.guest_address, image->backing->num_samples, samples);
}

}  // namespace Vulkan
