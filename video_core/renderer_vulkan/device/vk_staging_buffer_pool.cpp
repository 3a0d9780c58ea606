/*
 * Serves staging requests along two paths, the ring blocks and the whole buffers, and reclaims
 * both in TickFrame. Two clocks decide what may happen to memory: the scheduler's tick tells
 * whether the GPU is done with it, and the pool's own frame counter tells how long it has been
 * idle. Each request stamps what it hands out with the current frame, and the trim functions
 * compare that stamp with the counter. TickFrame therefore has to run once per frame for idle
 * memory to be released.
 */
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "platform/memory.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

using VideoCore::MemoryType;

StagingBufferPool::StagingBufferPool(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_},
      host_keep{KeepBlocks(std::getenv("ZELTOR_STAGING_KEEP_MB"), kDefaultHostKeepBlocks)},
      device_keep{KeepBlocks(std::getenv("ZELTOR_STAGING_DEVICE_KEEP_MB"), kDefaultDeviceKeepBlocks)} {
    Ring& ring = rings[Index(MemoryType::HostUncached)];
    // Eight blocks of 16 MiB put 128 MiB of upload space in place before the first request, so
    // early uploads need not create blocks.
    for (uint64_t i = 0; i < kInitialHostUncachedBlocks; ++i) {
        auto stream = std::make_unique<VideoCore::StreamBuffer>(instance, scheduler, MemoryType::HostUncached,
                                                                kBlockSize);
        if (!stream->MappedSpan().empty())
            platform::zero_memory(stream->MappedSpan().data(), stream->MappedSpan().size());
        ring.blocks.push_back({std::move(stream), frame});
    }
}

StagingBufferPool::~StagingBufferPool() {
    for (auto& list : large)
        list.clear();
    for (const MemoryType type : {MemoryType::HostCached, MemoryType::HostUncached, MemoryType::DeviceLocal})
        rings[Index(type)].blocks.clear();
}

// The division rounds down: "100" gives 100 MiB / 16 MiB = 6 blocks, and anything under 16 gives
// 0, which lets TrimRing empty the ring.
uint64_t StagingBufferPool::KeepBlocks(const char* megabytes, uint64_t default_blocks) {
    if (megabytes == nullptr)
        return default_blocks;
    const uint64_t value = std::strtoull(megabytes, nullptr, 10);
    return (value << 20) / kBlockSize;
}

size_t StagingBufferPool::Index(MemoryType type) {
    // The pool's tables cover only these three; any other type is a caller's mistake, not an index.
    ASSERT_MSG(type == MemoryType::DeviceLocal || type == MemoryType::HostUncached || type == MemoryType::HostCached,
               "Staging memory of type {} requested", static_cast<uint32_t>(type));
    // The enum value is the array index itself, so the three accepted types must keep the values 0
    // to 2.
    return static_cast<size_t>(type);
}

StagingBufferRef StagingBufferPool::Request(uint64_t size, MemoryType type, uint64_t alignment, bool hold) {
    if (size <= kMaxRingRequest && !hold)
        return RequestFromRing(size, type, alignment);
    return RequestLarge(size, type, hold);
}

StagingBufferRef StagingBufferPool::RequestFromRing(uint64_t size, MemoryType type, uint64_t alignment) {
    Ring& ring = rings[Index(type)];
    const uint64_t count = ring.blocks.size();
    // Device-local searches begin at block 0, which packs work into the low blocks and lets the
    // later ones go idle for TrimRing. The host types begin at the block that served last. An
    // empty ring skips the loop, so the modulo never divides by zero.
    const uint64_t start = type == MemoryType::DeviceLocal ? 0 : ring.first_tried;
    uint64_t chosen = count;
    std::optional<uint64_t> offset;
    for (uint64_t i = 0; i < count && !offset; ++i) {
        const uint64_t index = (start + i) % count;
        offset = ring.blocks[index].stream->Reserve(size, alignment, false);
        if (offset)
            chosen = index;
    }
    if (!offset) {
        ring.blocks.push_back(
            {std::make_unique<VideoCore::StreamBuffer>(instance, scheduler, type, kBlockSize), frame});
        chosen = ring.blocks.size() - 1;
        offset = ring.blocks[chosen].stream->Reserve(size, alignment, false);
        // A fresh block must satisfy any ring request, which holds only while kMaxRingRequest does
        // not exceed kBlockSize.
        ASSERT(offset.has_value());
    }
    ring.first_tried = chosen;
    Block& block = ring.blocks[chosen];
    block.last_use_frame = frame;
    uint8_t* const base = block.stream->MappedSpan().empty() ? nullptr : block.stream->MappedSpan().data();
    return {block.stream.get(), *offset, size, base != nullptr ? base + *offset : nullptr, type};
}

// The granule is a quarter of the largest power of two not above the size, and at least 64 KiB.
// For 21 MiB it is 16 / 4 = 4 MiB, so the buffer is made with 24 MiB.
uint64_t StagingBufferPool::LargeRoundedSize(uint64_t size) {
    const uint64_t granule = size == 0 ? kMinLargeGranule : std::max(std::bit_floor(size) / 4, kMinLargeGranule);
    return (size + granule - 1) / granule * granule;
}

// A quarter of slack is allowed, but never less than the rounded size, or a buffer could not be
// reused for the very size it was made for: 100 KiB rounds to 128 KiB, while a quarter more is
// only 125 KiB.
uint64_t StagingBufferPool::LargeReuseLimit(uint64_t size) {
    return std::max(size + size / 4, LargeRoundedSize(size));
}

bool StagingBufferPool::GpuPassed(uint64_t tick) {
    Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    if (semaphore.IsFree(tick))
        return true;
    semaphore.Refresh();
    return semaphore.IsFree(tick);
}

// Picks the smallest unheld buffer between the size and the reuse limit that the GPU has finished
// with. The returned pointer survives growth of the list, because the entries own their buffers
// through unique_ptr.
StagingBufferRef StagingBufferPool::RequestLarge(uint64_t size, MemoryType type, bool hold) {
    std::vector<LargeBuffer>& list = large[Index(type)];
    const uint64_t limit = LargeReuseLimit(size);
    LargeBuffer* chosen = nullptr;
    for (LargeBuffer& candidate : list) {
        const uint64_t candidate_size = candidate.buffer->SizeBytes();
        if (candidate.held || candidate_size < size || candidate_size > limit)
            continue;
        // Comparing sizes first avoids a possible semaphore refresh for a candidate that could not
        // win anyway.
        if (chosen != nullptr && candidate_size >= chosen->buffer->SizeBytes())
            continue;
        if (GpuPassed(candidate.tick))
            chosen = &candidate;
    }
    if (chosen == nullptr) {
        list.push_back({std::make_unique<VideoCore::Buffer>(instance, 0, LargeRoundedSize(size), type,
                                                            "StagingBufferPool:Dedicated"),
                        0, frame, false});
        chosen = &list.back();
    }
    // The buffer counts as busy until the GPU passes the tick now being recorded; for a held one
    // FreeDeferred sets a later stamp.
    chosen->tick = scheduler.CurrentTick();
    chosen->last_use_frame = frame;
    chosen->held = hold;
    uint8_t* const base = chosen->buffer->MappedSpan().empty() ? nullptr : chosen->buffer->MappedSpan().data();
    return {chosen->buffer.get(), 0, size, base, type};
}

void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    for (LargeBuffer& entry : large[Index(ref.type)]) {
        if (entry.buffer.get() != ref.buffer)
            continue;
        ASSERT_MSG(entry.held, "FreeDeferred on an allocation that is not held");
        entry.held = false;
        // Work recorded during the hold may still use the buffer, so the tick from the original
        // request is too old to decide reuse.
        entry.tick = scheduler.CurrentTick();
        entry.last_use_frame = frame;
        return;
    }
    ASSERT_MSG(false, "FreeDeferred on an allocation that is not held");
}

void StagingBufferPool::TickFrame() {
    ++frame;
    TrimRing(rings[Index(MemoryType::DeviceLocal)], device_keep, kDeviceIdleFrames);
    TrimLarge(large[Index(MemoryType::DeviceLocal)], kDeviceIdleFrames);
    TrimRing(rings[Index(MemoryType::HostUncached)], host_keep, kHostIdleFrames);
    TrimLarge(large[Index(MemoryType::HostUncached)], kHostIdleFrames);
    TrimRing(rings[Index(MemoryType::HostCached)], host_keep, kHostIdleFrames);
    TrimLarge(large[Index(MemoryType::HostCached)], kHostIdleFrames);
}

void StagingBufferPool::TrimRing(Ring& ring, uint64_t keep, uint64_t idle_frames) {
    // Going from the back keeps the indices still to be visited valid after an erase. The size is
    // checked again for each block, so with 6 idle blocks and a keep of 4 the loop frees blocks 5
    // and 4 and then stops.
    for (uint64_t i = ring.blocks.size(); i-- > 0;) {
        const Block& block = ring.blocks[i];
        if (ring.blocks.size() <= keep || frame - block.last_use_frame < idle_frames ||
            !GpuPassed(block.stream->LastCommitTick())) {
            continue;
        }
        ring.blocks.erase(ring.blocks.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the start index on the same block after the shift: erasing block 2 turns a start
        // of 5 into 4.
        if (ring.first_tried > i)
            --ring.first_tried;
        else if (ring.first_tried == i)
            ring.first_tried = 0;
    }
    if (ring.first_tried >= ring.blocks.size())
        ring.first_tried = 0;
}

void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& list, uint64_t idle_frames) {
    // Held entries stay however long they are idle. Unlike the rings, these lists have no minimum
    // to keep.
    std::erase_if(list, [&](const LargeBuffer& entry) {
        return !entry.held && frame - entry.last_use_frame >= idle_frames && GpuPassed(entry.tick);
    });
}

}  // namespace Vulkan
