/*
 * Turns watcher counts on guest pages into host page protection. An update locks the regions it
 * touches, changes one count per page and feeds each page's resulting protection to a RunMerger,
 * which passes merged runs to the virtual Protect while the locks are still held, so counts and
 * protection change in the same order. PageManager forwards updates to its Impl and publishes that
 * Impl in static pointers for fault handling. The constructor sets those pointers before it
 * registers the handler; the destructor clears them and waits for running handlers before the
 * table is freed.
 */
#include "video_core/page_manager.h"

#include <atomic>
#include <thread>

#include "common/assert.h"
#include "common/lock_rank.h"
#include "common/logging/log.h"
#include "common/range_lock.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "common/signal_dispatch.h"
#include "platform/memory.h"
#include "video_core/page_manager_impl.h"

namespace VideoCore {

namespace {

constexpr uint64_t kTableBytes = kPageCount * sizeof(PageState) + kRegionCount * sizeof(Common::SpinLock);

// std::atomic_ref needs a non-const object here, hence the cast; nothing is written through it.
uint8_t LoadCount(const uint8_t& count) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(count)).load(std::memory_order_relaxed);
}
// Counts change under their region's lock; the fault handler reads them without it.
void StoreCount(uint8_t& count, uint8_t value) {
    // The load before this store and the store itself are not one atomic step, so two writers
    // without the lock could lose a watcher.
    std::atomic_ref<uint8_t>(count).store(value, std::memory_order_relaxed);
}

template <bool is_read>
uint8_t& CountOf(PageState& state) {
    return is_read ? state.read_watchers : state.write_watchers;
}

// Adds one watcher in place and returns the new count.
template <bool is_read>
uint8_t AddOne(PageState& state) {
    uint8_t& count = CountOf<is_read>(state);
    const uint8_t now = LoadCount(count);
    // 255 is the highest count: one more would store uint8_t(256), which is 0, and a watched page
    // would look unwatched.
    ASSERT_MSG(now != 0xFF, "Too many watchers");
    StoreCount(count, uint8_t(now + 1));
    return uint8_t(now + 1);
}

// Both branches return the new count, so one comparison finds a crossing: 1 after adding is the
// first watcher, 0 after removing is the last one gone.
template <bool track, bool is_read>
uint8_t ApplyDelta(PageState& state) {
    if constexpr (track)
        return AddOne<is_read>(state);
    else
        return state.AddDelta<-1, is_read>();
}

// The pending protection call of a watcher walk: runs of threshold-crossing pages of one protection, bridged over
// pages of the same protection whose count did not cross.
struct RunMerger {
    PageManager::Impl& impl;
    Core::MemoryPermission perms;
    uint64_t run_begin = 0;
    uint64_t run_bytes = 0;
    // Bytes from run_begin through the last page stepped. They become run_bytes only when a
    // further page crosses, so trailing pages that did not cross stay out of the call.
    uint64_t potential_bytes = 0;

    // Pages must come in ascending order without gaps, since lengths grow by one page per step.
    // Adding a write watcher to pages 10, 11 and 12 with write counts 0, 1 and 0 and no read
    // watchers opens a run at 10, lets page 11 raise only potential_bytes, and extends the run at
    // 12; the closing Flush then makes one read-only call for 0xA000 + 0x3000.
    void Step(uint64_t page, Core::MemoryPermission new_perms, bool crossed) {
        if (new_perms != perms) {
            // The open run goes out under the old protection, so this must come before perms is
            // replaced.
            Flush();
            perms = new_perms;
        } else if (run_bytes > 0) {
            potential_bytes += kPageSize;
        }
        if (crossed) {
            if (run_bytes == 0) {
                run_begin = page;
                potential_bytes = kPageSize;
            }
            run_bytes = potential_bytes;
        }
    }
    void Flush() {
        if (run_bytes == 0) return;
        impl.Protect(run_begin << kPageBits, run_bytes, perms);
        run_bytes = potential_bytes = 0;
    }
};

}  // namespace

template <int delta, bool is_read>
uint8_t PageState::AddDelta() {
    static_assert(delta == -1);
    uint8_t& count = CountOf<is_read>(*this);
    const uint8_t now = LoadCount(count);
    // Tested before the subtraction, which would turn 0 into 255 and leave the page looking
    // watched.
    ASSERT_MSG(now != 0, "Not enough watchers");
    StoreCount(count, uint8_t(now - 1));
    return uint8_t(now - 1);
}

Core::MemoryPermission PageState::Perms() const {
    // Read watchers come first because they call for the stricter protection: with 1 read and 3
    // write watchers the page gets no access at all.
    if (LoadCount(read_watchers) != 0) return Core::MemoryPermission_None;
    if (LoadCount(write_watchers) != 0) return Core::MemoryPermission_Read;
    return Core::MemoryPermission_ReadWrite;
}

// ---- The implementation --------------------------------------------------------------------------------------------

PageManager::Impl::Impl() {
    // One no-reserve block for the table and the locks: untouched pages read as zero watchers and free locks, and
    // cost nothing.
    void* block = platform::reserve_anywhere(kTableBytes);
    ASSERT_MSG(block && platform::protect(block, kTableBytes, platform::prot_read | platform::prot_write),
               "Cannot reserve the page-state table ({} bytes)", kTableBytes);
    page_states = static_cast<PageState*>(block);
    region_locks = reinterpret_cast<Common::SpinLock*>(page_states + kPageCount);
}

PageManager::Impl::~Impl() {
    // The table is the start of the whole block, so this one call gives back the locks as well.
    platform::release(page_states, kTableBytes);
}

PageState PageManager::Impl::ReadPageState(uint64_t page) const {
    const PageState& state = page_states[page];
    return {LoadCount(state.write_watchers), LoadCount(state.read_watchers)};
}

template <bool track, bool is_read>
void PageManager::Impl::UpdatePageWatchers(uint64_t addr, uint64_t size) {
    ASSERT_MSG(addr <= (uint64_t(1) << kGuestAddressBits) && size <= (uint64_t(1) << kGuestAddressBits) - addr,
               "Watched range {:#x} + {:#x} lies beyond the guest address space", addr, size);
    const uint64_t first_page = addr >> kPageBits;
    // Rounded up so that a partly covered last page counts: 0x1FFF + 2 gives first_page 1 and
    // end_page 3, which means pages 1 and 2.
    const uint64_t end_page = (addr + size + kPageSize - 1) >> kPageBits;
    Common::LockRank::Scope rank(Common::LockRank::PageManagerRegion);
    // All regions of the walk are locked before the first count changes. The end is exclusive and
    // rounded up: end_page 1025 gives (1025 + 1023) >> 10 = 2, so a walk from page 0 holds regions
    // 0 and 1.
    Common::RangeLockGuard guard(region_locks + (addr >> kRegionBits),
                                 region_locks + ((end_page + kPagesPerRegion - 1) >> (kRegionBits - kPageBits)));

    // With size 0, addr may be the very end of the address space; first_page is then kPageCount,
    // one past the table, and must not be read.
    RunMerger merger{*this, first_page < kPageCount ? page_states[first_page].Perms() : Core::MemoryPermission_None};
    Vulkan::Rasterizer* const r = rasterizer.load(std::memory_order_acquire);
    // A range that is not fully mapped only brings a warning; its watchers are still counted
    // below.
    if (r && !r->IsMapped(first_page << kPageBits, (end_page - first_page) << kPageBits)) {
        LOG_WARNING("Render", "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                    first_page << kPageBits, end_page << kPageBits);
    }
    for (uint64_t page = first_page; page < end_page; ++page) {
        PageState& state = page_states[page];
        const uint8_t new_count = ApplyDelta<track, is_read>(state);
        merger.Step(page, state.Perms(), new_count == (track ? 1 : 0));
    }
    merger.Flush();
}

template <bool track, bool is_read>
void PageManager::Impl::UpdatePageWatchersForRegion(uint64_t region_addr, const Common::BitArray& mask) {
    const Common::BitArray::Range first = mask.FirstRange();
    const Common::BitArray::Range last = mask.LastRange();
    if (first.start >= first.end) return;
    // A single run of set bits goes to the address variant. This has to happen before the lock
    // below is taken, because that call locks the region itself.
    if (first.end == last.end) {
        UpdatePageWatchers<track, is_read>(region_addr + first.start * kPageSize, (first.end - first.start) * kPageSize);
        return;
    }
    // Only one region lock is held below, so the base must be the start of a region; from a base
    // inside one, the walk could enter the next region without its lock.
    ASSERT((region_addr & (kRegionSize - 1)) == 0);
    ASSERT(region_addr < (uint64_t(1) << kGuestAddressBits));
    const uint64_t base_page = region_addr >> kPageBits;
    Common::LockRank::Scope rank(Common::LockRank::PageManagerRegion);
    std::lock_guard guard(region_locks[region_addr >> kRegionBits]);
    RunMerger merger{*this, page_states[base_page + first.start].Perms()};
    // Pages between set bits are stepped without a count change so that they can bridge a run.
    // With bits 2 and 5 gaining their first write watcher, pages 3 and 4 join them in one
    // four-page call if already read-only, and split it into two calls if read-write.
    for (size_t i = first.start; i < last.end; ++i) {
        PageState& state = page_states[base_page + i];
        bool crossed = false;
        if (mask.Test(i)) crossed = ApplyDelta<track, is_read>(state) == (track ? 1 : 0);
        merger.Step(base_page + i, state.Perms(), crossed);
    }
    merger.Flush();
}

void SignalImpl::Protect(uint64_t addr, uint64_t size, Core::MemoryPermission perms) {
    ASSERT_MSG(perms != Core::MemoryPermission_Write,
               "Attempted to protect region as write-only which is not a valid permission");
    Common::LockRank::Scope rank(Common::LockRank::RuntimeMemory);
    Core::AddressSpace::Protect(addr, size, perms);
}

// ---- The page manager ----------------------------------------------------------------------------------------------

PageManager::PageManager(Vulkan::Rasterizer* rasterizer) : PageManager(rasterizer, std::make_unique<SignalImpl>()) {}

PageManager::PageManager(Vulkan::Rasterizer* rasterizer, std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {
    // Stored before active, so code that sees this Impl through an acquire load of active also
    // sees its rasterizer.
    Impl::rasterizer.store(rasterizer, std::memory_order_release);
    Impl::active.store(impl.get(), std::memory_order_release);
    // Registered once for the process; a later page manager takes over the same entry.
    Core::SignalDispatch::Instance().AddHandler(&Impl::GuestFaultSignalHandler, 0);
}

PageManager::~PageManager() {
    // Disarm the handler before the table goes: faults from now on are not ours, and those in flight finish first.
    Impl::active.store(nullptr, std::memory_order_seq_cst);
    // Sequential consistency keeps both stores ahead of the load in the wait below. impl is a
    // member, so the table is released only after this body, and with it the wait, has ended.
    Impl::rasterizer.store(nullptr, std::memory_order_seq_cst);
    while (Impl::handlers_running.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void PageManager::OnGpuMap(uint64_t addr, uint64_t size) {
    impl->OnMap(addr, size);
}

void PageManager::OnGpuUnmap(uint64_t addr, uint64_t size) {
    impl->OnUnmap(addr, size);
}

template <bool track, bool is_read>
void PageManager::UpdatePageWatchers(uint64_t addr, uint64_t size) const {
    impl->UpdatePageWatchers<track, is_read>(addr, size);
}

template <bool track, bool is_read>
void PageManager::UpdatePageWatchersForRegion(uint64_t region_addr, const Common::BitArray& mask) const {
    impl->UpdatePageWatchersForRegion<track, is_read>(region_addr, mask);
}

// The template bodies stand in this source file, so other files can link only to the combinations
// instantiated here.
#define ZELTOR_WATCHER_INSTANCES(track, is_read)                                                                       \
    template void PageManager::UpdatePageWatchers<track, is_read>(uint64_t, uint64_t) const;                          \
    template void PageManager::UpdatePageWatchersForRegion<track, is_read>(uint64_t, const Common::BitArray&) const;  \
    template void PageManager::Impl::UpdatePageWatchers<track, is_read>(uint64_t, uint64_t);                          \
    template void PageManager::Impl::UpdatePageWatchersForRegion<track, is_read>(uint64_t, const Common::BitArray&);
ZELTOR_WATCHER_INSTANCES(true, false)
ZELTOR_WATCHER_INSTANCES(false, false)
ZELTOR_WATCHER_INSTANCES(true, true)
ZELTOR_WATCHER_INSTANCES(false, true)
#undef ZELTOR_WATCHER_INSTANCES

}  // namespace VideoCore
