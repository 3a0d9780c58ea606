// Temporary form of the rasterizer's ownership of its guest-memory caches, until the rasterizer is built: the buffer
// cache, then the texture cache, each holding a reference to the other (the buffer cache's is only stored while
// the texture cache is still being built).
#pragma once

#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

struct GpuCaches {
    GpuCaches(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime,
              AmdGpu::Liverpool* liverpool, PageManager& page_manager)
        : buffer_cache(instance, scheduler, runtime, liverpool, texture_cache, page_manager),
          texture_cache(instance, scheduler, runtime, liverpool, buffer_cache, page_manager) {}
    GpuCaches(const GpuCaches&) = delete;
    GpuCaches& operator=(const GpuCaches&) = delete;

    BufferCache buffer_cache;
    TextureCache texture_cache;
};

}  // namespace VideoCore
