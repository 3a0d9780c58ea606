// The rasterizer's guest-memory caches: construction, the submit hook and teardown.
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"

#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace VideoCore {

GpuCaches::GpuCaches(Vulkan::Rasterizer& rasterizer_, const Vulkan::Instance& instance,
                     Vulkan::Scheduler& scheduler_, Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool)
    : rasterizer{rasterizer_}, scheduler{scheduler_}, runtime{runtime_}, page_manager{&rasterizer_},
      buffer_cache(instance, scheduler_, runtime_, liverpool, texture_cache, page_manager),
      texture_cache(instance, scheduler_, runtime_, liverpool, buffer_cache, page_manager) {
    // Before every submission: the draw pipe drained (on the command-processor thread), the copy engine's
    // barriers, then the arena binds the cache's recording needs.
    scheduler.SetPreSubmitHook(
        [](void* user, Vulkan::SubmitInfo& info) {
            auto* self = static_cast<GpuCaches*>(user);
            self->rasterizer.DrainBeforeSubmit();
            self->runtime.FlushBarriers();
            self->buffer_cache.SubmitPendingArenaBinds(info);
        },
        this);
    rasterizer.buffer_cache = &buffer_cache;
    rasterizer.texture_cache = &texture_cache;
}

GpuCaches::~GpuCaches() {
    rasterizer.buffer_cache = nullptr;
    rasterizer.texture_cache = nullptr;
    scheduler.Finish();
    // The caches finish their work as they go; from then on submissions need only the copy engine's barriers.
    scheduler.SetPreSubmitHook(
        [](void* user, Vulkan::SubmitInfo&) { static_cast<Vulkan::Runtime*>(user)->FlushBarriers(); }, &runtime);
}

}  // namespace VideoCore
