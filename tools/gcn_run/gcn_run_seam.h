// The rasterizer seam of a run served through the buffer cache: the GPU-mapped guest range, the cache that faults
// and readbacks reach, and the readback of a range. Its header declares a scheduler of its own under the device
// core's name, so only the seam's unit includes it.
#pragma once

#include <cstdint>

namespace Vulkan {
class Rasterizer;
}
namespace VideoCore {
class GuestMemoryCache;
class GuestImageCache;
}

namespace GcnRun::Seam {

// A rasterizer with [base, base + size) GPU-mapped; the calling thread, which records, becomes GPU-side.
Vulkan::Rasterizer* Create(uint64_t base, uint64_t size);
void Destroy(Vulkan::Rasterizer* rasterizer);
// The caches that faults and memory events reach; null to disconnect.
void Connect(Vulkan::Rasterizer* rasterizer, VideoCore::GuestMemoryCache* buffers,
             VideoCore::GuestImageCache* images);
// Makes the GPU's data of the range visible in guest memory, as a processor read of it does; false when the range
// is not GPU-mapped.
bool ReadBack(Vulkan::Rasterizer* rasterizer, uint64_t address, uint64_t size);

}  // namespace GcnRun::Seam
