#include "tests/video_core/buffer_cache/rasterizer_seam.h"

#include "gpu/interim/rasterizer.h"

namespace CacheTest {

Vulkan::Rasterizer* SeamRasterizer() {
    static Vulkan::Rasterizer* const rasterizer = new Vulkan::Rasterizer();
    return rasterizer;
}

void MapForGpu(uint64_t address, uint64_t size) {
    SeamRasterizer()->MapMemory(address, size);
}

void ConnectBufferCache(VideoCore::GuestMemoryCache* cache) {
    SeamRasterizer()->buffer_cache = cache;
}

}  // namespace CacheTest
