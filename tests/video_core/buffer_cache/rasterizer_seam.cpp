/*
 * Forwards the tests' mapping and submission calls to a single rasterizer, created on first use
 * and never destroyed, so mappings and connected caches carry over between tests; the connect
 * functions only store the caller's pointer.
 */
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

void ConnectTextureCache(VideoCore::GuestImageCache* cache) {
    SeamRasterizer()->texture_cache = cache;
}

void UnmapForGpu(uint64_t address, uint64_t size) {
    SeamRasterizer()->UnmapMemory(address, size);
}

void OnSubmit() {
    SeamRasterizer()->OnSubmit();
}

}  // namespace CacheTest
