/*
 * Places requests in the ring, waits for the GPU where old data would be overwritten, and
 * publishes what was written. Map reserves through PrepareMap, which may call Wrap and
 * WaitPendingOperations; Commit flushes, moves the offset on and records a watch. One reservation
 * is open at a time, held in offset and mapped_size, so a Map has to be committed before the next
 * request.
 */
#include "video_core/renderer_vulkan/device/stream_buffer.h"

#include <cstring>
#include <numeric>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace VideoCore {

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_, MemoryType memory_type,
                           uint64_t bytes)
    : Buffer{instance, 0, bytes, memory_type, {}}, scheduler{scheduler_},
      master_semaphore{scheduler_.GetMasterSemaphore()}, atom_size{instance.GetNonCoherentAtomSize()},
      atom_rounding{!MappedSpan().empty() && !IsCoherent()} {
    Vulkan::SetObjectName(instance.GetDevice(), Handle(), "StreamBuffer({}):{:#x}", BufferTypeName(memory_type), bytes);
    ReserveWatches(current_watches, kWatchGrowth);
    ReserveWatches(previous_watches, kWatchGrowth);
}

void StreamBuffer::ReserveWatches(std::vector<Watch>& watches, uint64_t n) {
    watches.resize(watches.size() + n);
}

// Flushed ranges of non-coherent memory go by whole atoms, so the offset has to satisfy both
// alignments: 48 with an atom of 64 becomes 192, and 100 bytes become 128.
void StreamBuffer::RoundToAtoms(uint64_t& bytes, uint64_t& alignment) const {
    bytes = RoundUp(bytes, atom_size);
    alignment = alignment == 0 ? atom_size : std::lcm(alignment, atom_size);
}

void StreamBuffer::Wrap() {
    previous_count = current_count;
    wrapped = true;
    current_count = 0;
    offset = 0;
    std::swap(current_watches, previous_watches);
    wait_cursor = 0;
    waited_bound = 0;
}

// Watches lie in offset order, so the walk stops at the first whose bound reaches end: with bounds
// 256 and 1024, a request ending at 300 waits for both, and later ones up to 1024 return at once.
// A refusal leaves wait_cursor on the unfinished watch, where the next call resumes.
bool StreamBuffer::WaitPendingOperations(uint64_t end, bool allow_wait) {
    if (!wrapped || waited_bound >= end)
        return true;
    Vulkan::Semaphore& semaphore = *master_semaphore;
    while (wait_cursor < previous_count) {
        const Watch& watch = previous_watches[wait_cursor];
        if (!semaphore.IsFree(watch.tick)) {
            semaphore.Refresh();
            if (!allow_wait && !semaphore.IsFree(watch.tick))
                return false;
            scheduler.Wait(watch.tick);
        }
        waited_bound = watch.upper_bound;
        ++wait_cursor;
        if (waited_bound >= end)
            break;
    }
    // Past the previous lap's last watch the bytes were not used by it, and the last wait covered older ticks.
    return true;
}

std::pair<uint8_t*, uint64_t> StreamBuffer::Map(uint64_t bytes, uint64_t alignment, bool allow_wait) {
    if (!PrepareMap(bytes, alignment, allow_wait))
        return {nullptr, 0};
    uint8_t* const base = MappedSpan().empty() ? nullptr : MappedSpan().data();
    return {base != nullptr ? base + offset : nullptr, offset};
}

void StreamBuffer::Commit() {
    // Always a flush: the processor wrote these bytes for the GPU, whatever the memory type.
    if (!MappedSpan().empty() && !IsCoherent())
        Flush(offset, mapped_size);
    // Must follow the flush, because it moves offset and zeroes mapped_size, which the flush
    // needs.
    AdvanceAndWatch();
}

void StreamBuffer::AddWatch(uint64_t tick) {
    if (current_count + 1 >= current_watches.size())
        ReserveWatches(current_watches, kWatchGrowth);
    current_watches[current_count++] = Watch{tick, offset};
}

uint64_t StreamBuffer::Copy(const void* data, uint64_t bytes, uint64_t alignment) {
    const auto [pointer, at] = Map(bytes, alignment, true);
    // Unmapped memory also ends here, since Map then gives a null pointer.
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", bytes);
    std::memcpy(pointer, data, bytes);
    Commit();
    return at;
}

}  // namespace VideoCore
