/*
 * Copies constant data into a host-mapped stream buffer used as a ring; positions only grow, and
 * space is reused once the GPU has completed the tick of the mark covering it.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"

#include <cstring>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

ConstantRing::ConstantRing(const Instance& instance, Scheduler& scheduler_)
    : scheduler{scheduler_},
      buffer{std::make_unique<VideoCore::Buffer>(instance, 0, kConstantRingBytes, VideoCore::MemoryType::Stream,
                                                 "zeltor constant ring")} {
    ASSERT_MSG(buffer->MappedSpan().size() >= kConstantRingBytes, "the constant ring has no host mapping");
}

ConstantRing::~ConstantRing() = default;

void ConstantRing::MarkRetired(uint64_t head) {
    state.MarkRetired(head, scheduler.CurrentTick());
}

std::optional<uint64_t> ConstantRing::Push(const void* data, uint64_t size, uint64_t alignment) {
    const std::optional<uint64_t> pos = state.Allocate(size, alignment, [this](bool refresh) {
        if (refresh)
            scheduler.GetMasterSemaphore()->Refresh();
        return scheduler.GetMasterSemaphore()->KnownGpuTick();
    });
    if (!pos)
        return std::nullopt;
    // Positions keep growing while offsets wrap: position 33554688 becomes offset 256. Allocate
    // moves a request that would cross the end to the next lap, so one memcpy is enough.
    const uint64_t offset = *pos % kConstantRingBytes;
    std::memcpy(buffer->MappedSpan().data() + offset, data, size);
    buffer->Flush(offset, size);
    return offset;
}

}  // namespace Vulkan
