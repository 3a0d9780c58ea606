// The rasterizer seam the buffer cache tests route faults through. Its header declares a scheduler of its own
// under the device core's name, so only this unit includes it; the one rasterizer lives as long as the process.
#pragma once

#include <cstdint>

namespace Vulkan {
class Rasterizer;
}
namespace VideoCore {
class GuestMemoryCache;
class GuestImageCache;
}

namespace CacheTest {

Vulkan::Rasterizer* SeamRasterizer();
// Adds a GPU-mapped guest range.
void MapForGpu(uint64_t address, uint64_t size);
// The cache that faults and memory events reach; null to disconnect.
void ConnectBufferCache(VideoCore::GuestMemoryCache* cache);
void ConnectTextureCache(VideoCore::GuestImageCache* cache);
// The guest unmaps a range: the caches let go of it and it is no longer GPU-mapped.
void UnmapForGpu(uint64_t address, uint64_t size);
// After a submission, as the rasterizer does: readbacks, then collection.
void OnSubmit();

}  // namespace CacheTest
