// The buffer cache's view of which guest pages the processor or the GPU changed, one region manager per 4 MiB region
// the GPU has used, created on first use and kept while the tracker lives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/guest_memory.h"
#include "common/lock_rank.h"
#include "video_core/buffer_cache/region_manager.h"
#include "video_core/page_manager.h"

namespace VideoCore {

class MemoryTracker {
public:
    static constexpr uint64_t kRegionBits = 22;
    static constexpr uint64_t kRegionBytes = uint64_t(1) << kRegionBits;
    static constexpr uint64_t kRegionCount = uint64_t(1) << (40 - kRegionBits);
    static constexpr size_t kRegionsPerBlock = 32;

    explicit MemoryTracker(PageManager* page_manager_)
        : page_manager(page_manager_), region_table(new std::atomic<RegionManager*>[kRegionCount]()) {}

    MemoryTracker(const MemoryTracker&) = delete;
    MemoryTracker& operator=(const MemoryTracker&) = delete;

    // A region manager's lock, marked in the lock order.
    static void Lock(RegionManager& region) {
        Common::LockRank::Acquire(Common::LockRank::RegionManager);
        region.lock.lock();
    }
    static void Unlock(RegionManager& region) {
        region.lock.unlock();
        Common::LockRank::Release(Common::LockRank::RegionManager);
    }

    RegionManager* GetRegion(uint64_t region_index) const {
        return region_table[region_index].load(std::memory_order_acquire);
    }

    RegionManager* CreateRegion(uint64_t region_index) {
        // Creation is rare; its own lock keeps two creators from taking one free entry or one table slot.
        std::lock_guard guard(create_mutex);
        if (RegionManager* existing = GetRegion(region_index)) return existing;
        if (free_regions.empty()) {
            std::array<RegionManager, kRegionsPerBlock>& block = region_storage.emplace_back();
            for (RegionManager& region : block) {
                region.page_manager = page_manager;
                free_regions.push_back(&region);
            }
        }
        RegionManager* region = free_regions.back();
        free_regions.pop_back();
        region->base_address = region_index << kRegionBits;
        region_table[region_index].store(region, std::memory_order_release);
        return region;
    }

    // Walks [addr, addr + size) a region at a time, calling func (region, address, length) on each chunk; a func
    // that returns true ends the walk with true.
    template <bool create_region_on_fault, typename Func>
    bool IteratePages(uint64_t addr, uint64_t size, Func&& func) {
        uint64_t offset = addr & (kRegionBytes - 1);
        uint64_t remaining = size;
        for (uint64_t index = addr >> kRegionBits; remaining > 0; ++index, offset = 0) {
            const uint64_t length = std::min(remaining, kRegionBytes - offset);
            remaining -= length;
            RegionManager* region = GetRegion(index);
            if (!region) {
                if constexpr (!create_region_on_fault) continue;
                region = CreateRegion(index);
            }
            const uint64_t chunk = region->base_address + offset;
            if constexpr (std::is_same_v<std::invoke_result_t<Func, RegionManager*, uint64_t, uint64_t>, bool>) {
                if (func(region, chunk, length)) return true;
            } else {
                func(region, chunk, length);
            }
        }
        return false;
    }

    // Whether any page of the range is CPU-modified, read without locks; never-used regions start all modified.
    bool IsRegionCpuModified(uint64_t addr, uint64_t size) {
        return IteratePages<true>(addr, size, [](RegionManager* region, uint64_t chunk, uint64_t length) {
            uint64_t first = 0, end = 0;
            return region->PageRange(chunk, length, first, end) && region->cpu_modified.AnyInRange(first, end);
        });
    }

    void MarkRegionAsCpuModified(uint64_t addr, uint64_t size) {
        Locked(addr, size, [](RegionManager& region, uint64_t chunk, uint64_t length) {
            region.ChangeRegionState<Type::Cpu, true>(chunk, length);
        });
    }

    // The GPU's writes to those pages are dropped, not read back.
    void MarkRegionAsCpuModifiedNoReadback(uint64_t addr, uint64_t size) {
        Locked(addr, size, [](RegionManager& region, uint64_t chunk, uint64_t length) {
            region.ChangeRegionState<Type::Gpu, false>(chunk, length);
            region.ChangeRegionState<Type::Cpu, true>(chunk, length);
        });
    }

    void UnmarkRegionAsGpuModified(uint64_t addr, uint64_t size) {
        Locked(addr, size, [](RegionManager& region, uint64_t chunk, uint64_t length) {
            region.ChangeRegionState<Type::Gpu, false>(chunk, length);
        });
    }

    void ExtendWriteFault(uint64_t addr, uint64_t size) {
        Locked(addr, size, [](RegionManager& region, uint64_t chunk, uint64_t length) {
            region.ExtendWriteFault(chunk, length);
        });
    }

    // The upload walk: takes the CPU-modified pages of the range (calling range_fn on each run of them), re-watches
    // them, calls upload_fn once, and with is_written marks the range GPU-modified. With is_written every region's
    // lock is held from its step until the marks are set.
    template <typename RangeFn, typename UploadFn>
    void ForEachUploadRange(uint64_t addr, uint64_t size, bool is_written, RangeFn&& range_fn, UploadFn&& upload_fn) {
        const uint64_t disabled = Common::GuestMemory::DisabledOptimizations();
        const bool precheck = !is_written && !(disabled & kUploadNoPrecheck);
        const bool always_protect = (disabled & kUploadAlwaysProtect) != 0;
        IteratePages<true>(addr, size, [&](RegionManager* region, uint64_t chunk, uint64_t length) {
            uint64_t first = 0, end = 0;
            const bool pages = region->PageRange(chunk, length, first, end);
            if (precheck && (!pages || !region->cpu_modified.AnyInRange(first, end))) return;
            Lock(*region);
            if (pages) {
                const Common::BitArray mask = region->cpu_modified.CopyRange(first, end);
                region->cpu_modified.ClearRange(first, end);
                if (mask.Any() || always_protect) {
                    region->KeepHotPagesModified(first, end);
                    region->UpdateProtection<true, false>();
                    for (const Common::BitArray::Range run : mask)
                        range_fn(region->base_address + (run.start << RegionManager::kPageBits),
                                 (run.end - run.start) << RegionManager::kPageBits);
                }
            }
            if (!is_written) Unlock(*region);
        });
        upload_fn();
        if (!is_written || size == 0) return;
        IteratePages<false>(addr, size, [&](RegionManager* region, uint64_t chunk, uint64_t length) {
            region->ChangeRegionState<Type::Gpu, true>(chunk, length);
            Unlock(*region);
        });
    }

private:
    // Runs func under each existing region's lock.
    template <typename Func>
    void Locked(uint64_t addr, uint64_t size, Func&& func) {
        IteratePages<false>(addr, size, [&](RegionManager* region, uint64_t chunk, uint64_t length) {
            Lock(*region);
            func(*region, chunk, length);
            Unlock(*region);
        });
    }

    PageManager* page_manager;
    std::deque<std::array<RegionManager, kRegionsPerBlock>> region_storage;
    std::vector<RegionManager*> free_regions;
    std::unique_ptr<std::atomic<RegionManager*>[]> region_table;
    std::mutex create_mutex;
};

}  // namespace VideoCore
