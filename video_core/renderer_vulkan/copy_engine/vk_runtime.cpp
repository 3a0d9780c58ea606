// The copy engine's buffer operations and its batched barriers.
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/guest_memory.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

constexpr uint64_t kPageMask = 0xFFF;
// Regions from this many on are checked and noted as one bounding range per buffer.
constexpr size_t kBoundingRegions = 5;

uint64_t BufferKey(const VideoCore::Buffer* buffer) {
    return reinterpret_cast<uint64_t>(buffer);
}

// `last` is the final byte of the range, not one past it. The buffer's key tells equal offsets in
// two buffers apart.
AddressRange MakeRange(const VideoCore::Buffer* buffer, uint64_t first, uint64_t last) {
    return AddressRange{BufferKey(buffer), first, last};
}

// The profiler that records on `scheduler`, or null.
GpuProfiler* ProfilerOn(const Scheduler& scheduler) {
    GpuProfiler* profiler = GpuProfiler::instance_ptr;
    // A profiler that works on another scheduler counts as none, which keeps this runtime's marks
    // away from it.
    return profiler != nullptr && &profiler->ProfiledScheduler() == &scheduler ? profiler : nullptr;
}

// Labels are told apart by pointer, not by text. The shift leaves the low 20 bits free for the
// constants that the constructors combine with it.
uint64_t LabelBits(const char* label) {
    return reinterpret_cast<uint64_t>(label) << 20;
}

}  // namespace

Runtime::TransferMark::TransferMark(Runtime& runtime, const char* label) : profiler{ProfilerOn(runtime.scheduler)} {
    if (profiler == nullptr)
        return;
    // Read before Mark, so that the destructor can go back to the label that was in force before
    // this one.
    parent = profiler->LastLabel();
    profiler->Mark(LabelBits(label) | 0xB0F5, [label] { return label; });
}

Runtime::TransferMark::TransferMark(Runtime& runtime, const char* label, const VideoCore::Image& image)
    : profiler{ProfilerOn(runtime.scheduler)} {
    if (profiler == nullptr)
        return;
    parent = profiler->LastLabel();
    const VideoCore::ImageInfo& info = image.info;
    // Images of one format and size share a key under the same label. For 1920x1080 the width
    // contributes 0x7800000 and the height 0x438, which do not overlap.
    const uint64_t key = (uint64_t{static_cast<uint32_t>(info.format)} << 40) ^ (LabelBits(label) | 0x7A5F) ^
                         (uint64_t{info.width} << 16) ^ info.height;
    profiler->Mark(key, [&] {
        return fmt::format("{} {} {}x{}", label, vk::to_string(info.format), info.width, info.height);
    });
}

Runtime::TransferMark::~TransferMark() {
    if (profiler != nullptr && parent != 0)
        profiler->WriteTimestamp(parent);
}

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, staging{instance_, scheduler_} {
    blit_helper = std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
    // The destination half is set once and stays: it covers all later commands and memory
    // accesses, so only the source half is gathered and reset.
    global_barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    global_barrier.dstAccessMask = vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
}

Runtime::~Runtime() = default;

void Runtime::TickFrame() {
    staging.TickFrame();
}

bool Runtime::HasPending(const VideoCore::Buffer* buffer, uint64_t first, uint64_t last, bool include_reads) const {
    const AddressRange range = MakeRange(buffer, first, last);
    if (tracker.FindRange(range, Access::Write))
        return true;
    // Pending reads matter only to a caller that is about to write; two reads need no order
    // between them.
    return include_reads && tracker.FindRange(range, Access::Read);
}

bool Runtime::IsBufferAccessed(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size,
                               bool include_reads) const {
    // The end is inclusive, so size must be at least 1.
    return HasPending(buffer, offset, offset + size - 1, include_reads);
}

// Puts an access into the tracker unless the memo shows that the same buffer, range and kind went
// in since the last flush. With the memo disabled, each call inserts.
void Runtime::NoteRange(const VideoCore::Buffer* buffer, uint64_t first, uint64_t last, Access kind,
                        uint64_t disabled) {
    const AddressRange range = MakeRange(buffer, first, last);
    if (disabled & kNoAccessMemoBit) {
        tracker.InsertRange(range, kind);
        return;
    }
    // The salt lets a read and a write of the same range fall into different memo slots, so that
    // they need not evict each other.
    const uint64_t salt = kind == Access::Write ? 0x4000000000000000ull : 0x2000000000000000ull;
    const uint64_t key = BufferKey(buffer) ^ (last << 13) ^ salt ^ (first * 0x9E3779B97F4A7C15ull);
    uint64_t h = key ^ (key >> 31);
    h *= 0xFF51AFD7ED558CCDull;
    // The mask reaches all slots only if kAccessMemoEntries is a power of two. Two accesses that
    // share a slot merely replace each other: the full comparison below keeps a hash collision
    // from passing as a match, at the cost of a repeated insert.
    AccessMemoEntry& entry = access_memo[((h >> 29) ^ h) & (kAccessMemoEntries - 1)];
    const uint32_t kind_value = static_cast<uint32_t>(kind);
    if (entry.generation == memo_generation && entry.buffer == buffer && entry.first == first &&
        entry.last == last && entry.kind == kind_value)
        return;
    tracker.InsertRange(range, kind);
    entry = AccessMemoEntry{buffer, first, last, memo_generation, kind_value};
}

void Runtime::AccessBuffer(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size,
                           vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    const uint64_t bits = static_cast<uint64_t>(access);
    const uint64_t disabled = Common::GuestMemory::DisabledOptimizations();
    uint64_t first = offset;
    uint64_t last = offset + size - 1;
    if (bits & kTrackedWriteAccess) {
        NoteRange(buffer, first, last, Access::Write, disabled);
    } else if (!(disabled & kNoReadPageWideningBit)) {
        // Neighbouring reads fall into one tracker node; a write's range is never widened.
        first &= ~kPageMask;
        // A read of 0x10 bytes at 0x1234 is noted as 0x1000 to 0x1FFF. A later write elsewhere in
        // that page may then cause a barrier it did not need, but no hazard is missed.
        last |= kPageMask;
    }
    // An access that both reads and writes is noted once as each kind, with the exact range both
    // times, because the widening branch was skipped.
    if (bits & kTrackedReadAccess)
        NoteRange(buffer, first, last, Access::Read, disabled);
    global_barrier.srcStageMask |= stage;
    // Reads add their stage but no access bits: a later write has to wait for them, yet they leave
    // no written data to make available.
    global_barrier.srcAccessMask |= vk::AccessFlags2(bits & kTrackedWriteAccess);
}

void Runtime::CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                         std::span<const vk::BufferCopy> regions) {
    if (regions.empty())
        return;
    // Vulkan allows buffer copies only outside a render pass instance.
    scheduler.EndRendering();
    const TransferMark mark{*this, "buffer copy"};
    bool hazard = false;
    uint64_t src_first = ~0ull;
    uint64_t src_end = 0;
    uint64_t dst_first = ~0ull;
    uint64_t dst_end = 0;
    const bool bounding = regions.size() >= kBoundingRegions;
    // One range per buffer replaces a lookup per region. Five 16-byte copies from source offsets
    // 0, 64, 128, 192 and 256 are checked as bytes 0 to 271; the gaps count as touched, which can
    // cost an extra barrier but misses none.
    if (bounding) {
        for (const vk::BufferCopy& region : regions) {
            src_first = std::min<uint64_t>(src_first, region.srcOffset);
            src_end = std::max<uint64_t>(src_end, region.srcOffset + region.size);
            dst_first = std::min<uint64_t>(dst_first, region.dstOffset);
            dst_end = std::max<uint64_t>(dst_end, region.dstOffset + region.size);
        }
        // The source conflicts only with pending writes, the destination with pending reads as
        // well.
        hazard = HasPending(src, src_first, src_end - 1, false) || HasPending(dst, dst_first, dst_end - 1, true);
    } else {
        // All regions are tested before any is noted, so regions of this copy do not count as
        // hazards to one another.
        for (const vk::BufferCopy& region : regions) {
            hazard = hazard || HasPending(src, region.srcOffset, region.srcOffset + region.size - 1, false) ||
                     HasPending(dst, region.dstOffset, region.dstOffset + region.size - 1, true);
        }
    }
    // The barrier has to be recorded ahead of the copy, and the copy's own accesses noted after
    // this point, because FlushBarriers empties the tracker.
    if (hazard)
        FlushBarriers();
    // The recorded command holds the span that RecordData returns, not `regions`, whose storage
    // belongs to the caller.
    const std::span<const vk::BufferCopy> recorded = scheduler.RecordData(regions);
    scheduler.Record([src_handle = src->Handle(), dst_handle = dst->Handle(), recorded](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyBuffer(src_handle, dst_handle, static_cast<uint32_t>(recorded.size()), recorded.data());
    });
    constexpr auto stage = vk::PipelineStageFlagBits2::eCopy;
    if (bounding) {
        AccessBuffer(src, src_first, src_end - src_first, stage, vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, dst_first, dst_end - dst_first, stage, vk::AccessFlagBits2::eTransferWrite);
        return;
    }
    for (const vk::BufferCopy& region : regions) {
        AccessBuffer(src, region.srcOffset, region.size, stage, vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, region.dstOffset, region.size, stage, vk::AccessFlagBits2::eTransferWrite);
    }
}

void Runtime::FillBuffer(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size, uint32_t value) {
    scheduler.EndRendering();
    const TransferMark mark{*this, "buffer fill"};
    // A fill only writes, so both pending reads and writes conflict. The range needs a real byte
    // count; VK_WHOLE_SIZE does not fit this arithmetic.
    if (HasPending(buffer, offset, offset + size - 1, true))
        FlushBarriers();
    scheduler.Record([handle = buffer->Handle(), offset, size, value](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(handle, offset, size, value);
    });
    // Vulkan revisions differ on whether a fill runs in the clear or the copy stage: the write is noted for both.
    AccessBuffer(buffer, offset, size, vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite);
}

void Runtime::FlushBarriers() {
    // Called before the masks are read and before the early return, so that barriers it may add
    // still go out with this flush.
    CallAccessHook();
    // With no source stage gathered there is no memory barrier to send; its count below is then 0
    // and only the image barriers go out.
    const bool memory = global_barrier.srcStageMask != vk::PipelineStageFlags2{};
    if (!memory && pending_image_barriers.empty())
        return;
    scheduler.EndRendering();
    // Taken by value because global_barrier is reset below; the command later passes the address
    // of its own copy.
    const vk::MemoryBarrier2 barrier = global_barrier;
    const std::span<const vk::ImageMemoryBarrier2> images = scheduler.RecordData(
        std::span<const vk::ImageMemoryBarrier2>{pending_image_barriers.data(), pending_image_barriers.size()});
    scheduler.Record([barrier, memory, images](vk::CommandBuffer cmdbuf) {
        const vk::DependencyInfo dependency{{},
                                            memory ? 1u : 0u,
                                            &barrier,
                                            0,
                                            nullptr,
                                            static_cast<uint32_t>(images.size()),
                                            images.data()};
        cmdbuf.pipelineBarrier2(dependency);
    });
    pending_image_barriers.clear();
    global_barrier.srcStageMask = {};
    global_barrier.srcAccessMask = {};
    // Accesses noted so far are now ordered before the commands that follow, so their ranges must
    // not raise hazards again.
    tracker.Clear();
    // Makes all memo entries stale at once. Without this, NoteRange would match a range noted
    // before the flush, skip the insert and leave the emptied tracker unaware of the new access.
    ++memo_generation;
}

}  // namespace Vulkan
