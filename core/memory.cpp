/*
 * Carries traffic between guest memory and the GPU layer in both directions. Map, unmap and
 * invalidate events come in through three free functions that fetch the current observer from the
 * singleton manager on each call and drop the event when it is null. Copies, writes, range clamps
 * and protection changes go out through Upcall, and protection changes are also timed and counted.
 */
#include "core/memory.h"

#include "common/guest_memory.h"
#include "common/stats.h"
#include "common/zeltor_write_log.h"
#include "common/upcalls.h"

namespace ZeltorGuestImage {
std::atomic<void*> base{nullptr};
}

namespace Core {

namespace {

constexpr uint64_t page_size = 4096;

void on_map(uint64_t address, uint64_t size) {
    if (MemoryObserver* r = MemoryManager::Instance().GetRasterizer()) {
        r->RegisterMemory(address, size);
        r->MapMemory(address, size);
    }
}

void on_unmap(uint64_t address, uint64_t size) {
    if (MemoryObserver* r = MemoryManager::Instance().GetRasterizer()) r->UnmapMemory(address, size);
}

void on_invalidate(uint64_t address, uint64_t size) {
    if (MemoryObserver* r = MemoryManager::Instance().GetRasterizer()) r->InvalidateMemory(address, size, false);
}

}  // namespace

MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}

void MemoryManager::SetRasterizer(MemoryObserver* rasterizer_) {
    rasterizer = rasterizer_;
    // The observer must be stored first: installing the hooks announces existing mappings through
    // on_map, which would drop them while the pointer is still null.
    Upcall::MemorySetGpuHooks(on_map, on_unmap, on_invalidate);
}

void MemoryManager::InvalidateMemory(uint64_t address, uint64_t size) {
    if (rasterizer) rasterizer->InvalidateMemory(address, size, false);
}

uint64_t MemoryManager::ClampRangeSize(uint64_t address, uint64_t size) {
    return Upcall::MemoryClamp(address, size);
}

void MemoryManager::CopySparseMemory(uint64_t source, void* destination, uint64_t size) {
    Common::GuestMemory::CopySparseMemory(Upcall::MemoryRegion, Upcall::MemoryBackingView, source, destination,
                                          size);
}

bool MemoryManager::GuestAllows(uint64_t address, bool write) const {
    return Upcall::MemoryAllows(address, write);
}

bool MemoryManager::TryWriteBacking(void* address, const void* source, uint64_t size) {
    const uint64_t guest = reinterpret_cast<uint64_t>(address);
    // Logged before the attempt, so writes that then fail appear in the log too.
    ZeltorWriteLog::Note(guest, source, size, ZeltorWriteLog::Backing);
    const bool written = Upcall::MemoryWriteBacking(guest, source, size);
    // An 8-byte write reaches guest memory without telling the observer; a 9-byte one is reported,
    // and only after it succeeded.
    if (written && rasterizer && size > 8) rasterizer->NoteBackingWrite(guest, size);
    return written;
}

void AddressSpace::Protect(uint64_t address, uint64_t size, MemoryPermission permission) {
    ZeltorStats::ScopedTime time(ZeltorStats::t_protect);
    // Rounds up for the counters only: 4096 bytes count as 1 page, 4097 as 2. The runtime gets the
    // unrounded size.
    const uint64_t pages = (size + page_size - 1) / page_size;
    ZeltorStats::protect_calls.fetch_add(1, std::memory_order_relaxed);
    ZeltorStats::protect_pages.fetch_add(pages, std::memory_order_relaxed);
    // Counts as a revoke whenever the new permission lacks write, whatever the pages allowed
    // before.
    if (!(permission & MemoryPermission_Write)) {
        ZeltorStats::protect_revoke_calls.fetch_add(1, std::memory_order_relaxed);
        ZeltorStats::protect_revoke_pages.fetch_add(pages, std::memory_order_relaxed);
    }
    Upcall::MemoryGpuProtect(address, size, permission & MemoryPermission_Read, permission & MemoryPermission_Write);
}

boost::icl::interval_set<uint64_t> AddressSpace::GetUsableRegions() {
    boost::icl::interval_set<uint64_t> regions;
    // Ends are exclusive: 8 GiB up to 32 GiB here, then 64 GiB up to 1008 GiB, leaving the gap
    // between them out.
    regions.insert(boost::icl::interval<uint64_t>::right_open(0x2'0000'0000, 0x8'0000'0000));
    regions.insert(boost::icl::interval<uint64_t>::right_open(0x10'0000'0000, 0xFC'0000'0000));
    return regions;
}

}  // namespace Core
