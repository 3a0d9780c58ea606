// Processor writes over GPU data, readbacks of GPU-written ranges into guest memory, fault windows, and the host
// copies that fill staging and stream memory from guest memory.
//
// Two modes lose data by design and are off by default: with hot pages (ZELTOR_HOT_PAGES) a page that is hot and
// GPU-modified stays CPU-modified, so the next upload writes the processor's stale bytes over the GPU's; a write at
// a no-wait site (ZELTOR_NOWAIT_WRITES) drops the GPU's data of its page without reading it back.
#include <algorithm>
#include <cstdlib>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/env.h"
#include "common/guest_memory.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"

namespace VideoCore {

namespace {

constexpr uint64_t kReadbackWindow = 512ull << 10;
constexpr uint64_t kPageBytes = 4096;

}  // namespace

uint64_t ParseFaultWindow(const char* text) {
    if (text == nullptr)
        return 256ull << 10;
    const unsigned long long kib = std::strtoull(text, nullptr, 10);
    if (kib > 1024)
        return 1ull << 20;
    uint64_t window = 4;
    while (window < kib)
        window <<= 1;
    return window << 10;
}

uint64_t FaultWindow() {
    static const uint64_t window = ParseFaultWindow(std::getenv("ZELTOR_FAULT_WINDOW"));
    return window;
}

void BufferCache::InvalidateMemory(uint64_t addr, uint64_t size, bool is_gpu_side_thread) {
    if (size == 0)
        return;
    const bool readbacks = EmulatorSettingsImpl::GetReadbacksMode() != 0;
    uint64_t offset = addr & (MemoryTracker::kRegionBytes - 1);
    uint64_t remaining = size;
    for (uint64_t index = addr >> MemoryTracker::kRegionBits; remaining > 0; ++index, offset = 0) {
        const uint64_t length = std::min(remaining, MemoryTracker::kRegionBytes - offset);
        remaining -= length;
        RegionManager* const region = memory_tracker.GetRegion(index);
        if (region == nullptr)
            continue;
        const uint64_t chunk = region->base_address + offset;
        MemoryTracker::Lock(*region);
        uint64_t first = 0, end = 0;
        const bool pages = region->PageRange(chunk, length, first, end);
        if (readbacks && pages && region->gpu_modified.AnyInRange(first, end)) {
            MemoryTracker::Unlock(*region);
            // The region's part, not the whole range: a readback stays within one arena buffer, and an unmapped
            // range may span many arena pages.
            ReadMemory(chunk, length, true, is_gpu_side_thread);
            continue;
        }
        region->ChangeRegionState<Type::Cpu, true>(chunk, length);
        MemoryTracker::Unlock(*region);
    }
}

void BufferCache::ReadMemory(uint64_t addr, uint64_t size, bool mark_cpu_modified, bool is_gpu_side_thread) {
    if (is_gpu_side_thread || liverpool == nullptr) {
        ReadMemoryOnGpu(addr, size, mark_cpu_modified);
        return;
    }
    liverpool->SendCommand<true>([this, addr, size, mark_cpu_modified] {
        ReadMemoryOnGpu(addr, size, mark_cpu_modified);
    });
}

void BufferCache::ReadMemoryOnGpu(uint64_t addr, uint64_t size, bool mark_cpu_modified) {
    if (size == 0)
        return;
    const Buffer* const arena = GetArena(addr >> block_bits, (addr + size - 1) >> block_bits);
    const uint64_t arena_base = arena->GuestAddress();
    const uint64_t start = std::max(arena_base, addr & ~(kReadbackWindow - 1));
    const uint64_t end = std::min(arena_base + arena->SizeBytes(), std::max(start + kReadbackWindow, addr + size));
    const bool downloaded = DownloadMemory(arena, start, end - start);
    // In readbacks mode 2 the range's GPU-modified pages are read-protected: when their written bytes were already
    // read back there is nothing to download, yet the watcher must go, or the retried access faults for ever.
    if (!downloaded && RegionManager::ReadProtectsGpuWrites())
        memory_tracker.UnmarkRegionAsGpuModified(addr, size);
    if (mark_cpu_modified)
        memory_tracker.MarkRegionAsCpuModified(addr, size);
}

bool BufferCache::DownloadMemory(const Buffer* arena, uint64_t addr, uint64_t size) {
    if (size == 0)
        return false;
    const uint64_t arena_base = arena->GuestAddress();
    boost::container::small_vector<vk::BufferCopy, 8> copies;
    uint64_t staged = 0;
    memory_tracker.IteratePages<false>(addr, size, [&](RegionManager* region, uint64_t chunk, uint64_t length) {
        uint64_t first = 0, end = 0;
        MemoryTracker::Lock(*region);
        if (region->PageRange(chunk, length, first, end)) {
            const Common::BitArray modified = region->gpu_modified.CopyRange(first, end);
            for (const Common::BitArray::Range run : modified) {
                const uint64_t s = region->base_address + run.start * kPageBytes;
                const uint64_t e = region->base_address + run.end * kPageBytes;
                written_ranges.ForEachInRange(s, e, [&](uint64_t lo, uint64_t hi) {
                    const uint64_t from = std::max(lo, s);
                    const uint64_t bytes = std::min(hi, e) - from;
                    copies.push_back(vk::BufferCopy{from - arena_base, staged, bytes});
                    staged += (bytes + 63) & ~uint64_t{63};
                });
                written_ranges.Subtract(s, e);
            }
        }
        MemoryTracker::Unlock(*region);
    });
    if (staged == 0)
        return false;

    const Vulkan::StagingBufferRef staging = staging_pool.Request(staged, MemoryType::HostCached);
    for (vk::BufferCopy& copy : copies)
        copy.dstOffset += staging.offset;
    runtime.CopyBuffer(arena, staging.buffer, {copies.data(), copies.size()});
    scheduler.Finish();
    staging.buffer->Invalidate(staging.offset, staged);
    for (const vk::BufferCopy& copy : copies) {
        memory_manager->TryWriteBacking(reinterpret_cast<void*>(arena_base + copy.srcOffset),
                                        staging.mapped + (copy.dstOffset - staging.offset), copy.size);
    }
    memory_tracker.UnmarkRegionAsGpuModified(addr, size);
    return true;
}

void BufferCache::ExtendWriteFault(uint64_t fault_addr) {
    const uint64_t window = FaultWindow();
    if (window <= kPageBytes || (Common::GuestMemory::DisabledOptimizations() & kNoFaultWindowBit))
        return;
    memory_tracker.ExtendWriteFault(fault_addr & ~(window - 1), window);
}

bool BufferCache::NoWaitWrite(uint64_t fault_addr) {
    memory_tracker.MarkRegionAsCpuModifiedNoReadback(fault_addr & ~(kPageBytes - 1), kPageBytes);
    nowait_writes_seen.store(true, std::memory_order_release);
    return true;
}

void BufferCache::SynchronizeDmaBuffers() {
    // A run may cross an arena page whose buffer changed since; each page's part goes to that page's buffer.
    const std::vector<Backing> runs = backings.Entries();
    for (const Backing& run : runs) {
        for (uint64_t begin = run.begin; begin < run.end;) {
            const uint64_t page = begin >> page_block_shift;
            const uint64_t end = std::min(run.end, (page + 1) << page_block_shift);
            SynchronizeMemory(arena_pages[page], begin << block_bits,
                              static_cast<uint32_t>((end - begin) << block_bits), false, false);
            begin = end;
        }
    }
}

void BufferCache::RunGuestCopy(const ZeltorCopy::Item& item) {
    Core::MemoryManager::Instance().CopySparseMemory(item.source, item.destination, item.size);
    auto* const buffer = static_cast<Buffer*>(item.target);
    buffer->Flush(static_cast<uint8_t*>(item.destination) - buffer->MappedSpan().data(), item.size);
}

void BufferCache::SmallGuestCopy(const ZeltorCopy::Item& item) {
    const uint64_t disabled = Common::GuestMemory::DisabledOptimizations();
    if (scheduler.IsRecorderRunning() && !scheduler.IsDirectMode() &&
        !(disabled & (kNoRecorderGuestCopyBit | kNoRecorderGuestCopyBit2))) {
        scheduler.RecordHostCopy([item] { RunGuestCopy(item); });
        return;
    }
    ZeltorCopy::QueueCopy(item);
}

}  // namespace VideoCore
