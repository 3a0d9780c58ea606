// Temporary form of what the rasterizer installs on the draw scheduler for the copy engine, until the rasterizer is
// built: every submission first records the copy engine's pending barriers.
#pragma once

#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

inline void InstallSubmitFlush(Scheduler& scheduler, Runtime& runtime) {
    scheduler.SetPreSubmitHook([](void* user, SubmitInfo&) { static_cast<Runtime*>(user)->FlushBarriers(); },
                               &runtime);
}

}  // namespace Vulkan
