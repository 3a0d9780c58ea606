// The coherence state of the 1024 pages of one 4 MiB guest region the GPU has used: which pages the processor wrote
// since their last upload (CPU-modified) and which the GPU wrote since their last readback (GPU-modified), kept in
// step with the page manager's watchers. Every operation expects `lock` to be held by the caller.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "common/bit_array.h"
#include "common/env.h"
#include "common/guest_memory.h"
#include "common/spin_lock.h"
#include "common/stats.h"
#include "common/switches.h"
#include "video_core/page_manager.h"

namespace VideoCore {

enum class Type { Cpu = 0, Gpu = 1 };

// Bits of the runtime's mask of switched-off optimisations read here.
using Common::OptimizationBits::kUploadAlwaysProtect;
using Common::OptimizationBits::kUploadNoPrecheck;
using Common::OptimizationBits::kNoHotPages;

class RegionManager {
public:
    static constexpr uint64_t kPageBits = 12;
    static constexpr uint64_t kPages = Common::BitArray::kBits;
    static constexpr uint64_t kRegionBytes = kPages << kPageBits;
    // A hot set lives this long from its first page.
    static constexpr int64_t kHotLifetimeNs = 20'000'000'001;

    RegionManager() {
        cpu_modified.SetAll();
        write_unwatched.SetAll();
        read_unwatched.SetAll();
    }

    // The steady clock in nanoseconds; replaceable so that the hot-set lifetime can be tested.
    static inline int64_t (*clock)() = [] {
        return int64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };

    static bool HotPagesEnabled() {
        static const bool enabled = [] {
            const char* value = Common::Switch("ZELTOR_HOT_PAGES");
            return value && value[0] == '1';
        }();
        return enabled;
    }
    static bool HotPagesOn() {
        return HotPagesEnabled() && !(Common::GuestMemory::DisabledOptimizations() & kNoHotPages);
    }
    static bool ReadProtectsGpuWrites() { return EmulatorSettingsImpl::GetReadbacksMode() == 2; }

    // The pages of this region that [addr, addr + size) touches; false when there are none.
    bool PageRange(uint64_t addr, uint64_t size, uint64_t& first_page, uint64_t& end_page) const {
        const int64_t offset = int64_t(addr - base_address);
        if (offset >= int64_t(kRegionBytes)) return false;
        first_page = uint64_t(std::max<int64_t>(offset, 0)) >> kPageBits;
        end_page = (uint64_t(std::max<int64_t>(offset + int64_t(size), 0)) + 4095) >> kPageBits;
        end_page = std::min(end_page, kPages);
        return end_page > first_page;
    }

    template <Type type, bool enable>
    void ChangeRegionState(uint64_t addr, uint64_t size) {
        uint64_t first = 0, end = 0;
        if (!PageRange(addr, size, first, end)) return;
        if constexpr (type == Type::Cpu) {
            static_assert(enable, "pages become clean only through the upload walk");
            CountWriteFaults(first, end);
            cpu_modified.SetRange(first, end);
            UpdateProtection<false, false>();
        } else if constexpr (enable) {
            gpu_modified.SetRange(first, end);
            if (ReadProtectsGpuWrites()) UpdateProtection<true, true>();
        } else {
            gpu_modified.ClearRange(first, end);
            if (ReadProtectsGpuWrites()) UpdateProtection<false, true>();
        }
    }

    // Hands the page manager the pages whose watched state differs from the one last applied: track adds a
    // watcher to each, !track removes one. The caller chooses track by the direction of the change it just made.
    template <bool track, bool is_read>
    void UpdateProtection() {
        Common::BitArray& applied = is_read ? read_unwatched : write_unwatched;
        const Common::BitArray wanted = is_read ? ~gpu_modified : cpu_modified;
        const Common::BitArray changed = wanted ^ applied;
        if (changed.None()) return;
        applied = wanted;
        page_manager->UpdatePageWatchersForRegion<track, is_read>(base_address, changed);
    }

    // Unwatches the write-watched pages of a window around a write fault, except GPU-modified ones, whose next
    // write must still fault so that their data is read back first. Faults are not counted here.
    void ExtendWriteFault(uint64_t addr, uint64_t size) {
        uint64_t first = 0, end = 0;
        if (!PageRange(addr, size, first, end)) return;
        const Common::BitArray candidates = (~write_unwatched & ~gpu_modified).CopyRange(first, end);
        if (candidates.None()) return;
        cpu_modified |= candidates;
        UpdateProtection<false, false>();
    }

    // Counts a write fault on each write-watched page; a page turns hot on its third.
    void CountWriteFaults(uint64_t first_page, uint64_t end_page) {
        const Common::BitArray watched = (~write_unwatched).CopyRange(first_page, end_page);
        const bool hot_on = HotPagesOn();
        for (const Common::BitArray::Range run : watched) {
            ZeltorStats::tracker_faults.fetch_add(run.end - run.start, std::memory_order_relaxed);
            if (!hot_on) continue;
            for (size_t page = run.start; page < run.end; ++page) {
                if (fault_count[page] < 2) {
                    ++fault_count[page];
                    continue;
                }
                if (hot.Test(page)) continue;
                if (hot_count == 0) hot_since = clock();
                hot.Set(page);
                ++hot_count;
                ZeltorStats::hot_pages.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Run by the upload walk after it took the range's CPU-modified pages: while the hot set lives, its pages stay
    // CPU-modified (and unprotected); once it has expired the region's hot state starts over.
    void KeepHotPagesModified(uint64_t first_page, uint64_t end_page) {
        if (hot_count == 0) return;
        if (HotPagesOn() && clock() - hot_since < kHotLifetimeNs) {
            if (first_page < end_page && end_page <= kPages) cpu_modified |= hot.CopyRange(first_page, end_page);
            return;
        }
        ZeltorStats::hot_pages.fetch_sub(hot_count, std::memory_order_relaxed);
        fault_count.fill(0);
        hot.ClearAll();
        hot_count = 0;
    }

    Common::SpinLock lock;
    std::array<uint8_t, kPages> fault_count{};
    Common::BitArray hot;
    uint32_t hot_count = 0;
    int64_t hot_since = 0;
    PageManager* page_manager = nullptr;
    uint64_t base_address = 0;
    Common::BitArray cpu_modified;
    Common::BitArray gpu_modified;
    Common::BitArray write_unwatched;
    Common::BitArray read_unwatched;
};

}  // namespace VideoCore
