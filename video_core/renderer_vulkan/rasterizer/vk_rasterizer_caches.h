// The guest-memory caches that a rasterizer built over a device owns, in their order of construction: the page
// manager routing faults to the rasterizer, then the buffer cache and the texture cache, each holding a reference to
// the other (the buffer cache's is only stored while the texture cache is still being built). Built by the
// rasterizer's device constructor, which installs the scheduler's before-submit hook here; destroyed in reverse.
// Kept apart from the rasterizer's header, which the memory manager and the page manager include.
#pragma once

#include <cstdint>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

struct GpuCaches final : RasterizerCaches {
    GpuCaches(Vulkan::Rasterizer& rasterizer, const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
              Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool);
    ~GpuCaches() override;
    GpuCaches(const GpuCaches&) = delete;
    GpuCaches& operator=(const GpuCaches&) = delete;

    // The caches of a rasterizer built over a device.
    static GpuCaches& Of(const Vulkan::Rasterizer& rasterizer) {
        return static_cast<GpuCaches&>(*rasterizer.Caches());
    }

    void OnGpuMap(uint64_t address, uint64_t size) override { page_manager.OnGpuMap(address, size); }

    Vulkan::Rasterizer& rasterizer;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    PageManager page_manager;
    BufferCache buffer_cache;
    TextureCache texture_cache;
};

}  // namespace VideoCore
