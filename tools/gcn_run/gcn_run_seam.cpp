/*
 * Forwards a few calls to the rasterizer: Create maps the range and marks the calling thread,
 * Connect sets the cache pointers that ReadMemory may need, and ReadBack passes on which side the
 * thread is.
 */
#include "tools/gcn_run/gcn_run_seam.h"

#include "gpu/interim/rasterizer.h"

namespace GcnRun::Seam {

Vulkan::Rasterizer* Create(uint64_t base, uint64_t size) {
    auto* rasterizer = new Vulkan::Rasterizer();
    rasterizer->MapMemory(base, size);
    Vulkan::Rasterizer::SetGpuSideThread(true);
    return rasterizer;
}

// Ends what Create began; the caller owns the pointer until then.
void Destroy(Vulkan::Rasterizer* rasterizer) {
    delete rasterizer;
}

void Connect(Vulkan::Rasterizer* rasterizer, VideoCore::GuestMemoryCache* buffers,
             VideoCore::GuestImageCache* images) {
    rasterizer->buffer_cache = buffers;
    rasterizer->texture_cache = images;
}

bool ReadBack(Vulkan::Rasterizer* rasterizer, uint64_t address, uint64_t size) {
    return rasterizer->ReadMemory(address, size, Vulkan::Rasterizer::IsGpuSideThread());
}

}  // namespace GcnRun::Seam
