// The stream ring: GPU-visible memory for data written once and used by the work of the command buffer being
// recorded. Space is handed out front to back; a request that does not fit at the end wraps to offset 0, and from
// then on each request first waits until the GPU is done with the part of the previous lap it will overwrite.
// Every commit records a watch: the scheduler tick that uses the bytes up to the new end.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"

namespace Vulkan {
class Instance;
class Scheduler;
}  // namespace Vulkan

namespace VideoCore {

class StreamBuffer : public Buffer {
public:
    struct Watch {
        uint64_t tick;
        uint64_t upper_bound;  // ring offset up to which (exclusive) the tick's bytes reach
    };
    static constexpr uint64_t kWatchGrowth = 256;

    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType memory_type, uint64_t bytes);

    // Reserves `bytes` aligned to `alignment` for the processor to write: {pointer or null when the buffer
    // is not mapped, offset}; {null, 0} when the request cannot be served. The caller writes, then commits.
    std::pair<uint8_t*, uint64_t> Map(uint64_t bytes, uint64_t alignment = 0, bool allow_wait = true);
    // Publishes the open reservation to the GPU and ends it.
    void Commit();
    // Reserves space that GPU commands will write; closed at once, without flush.
    std::optional<uint64_t> Reserve(uint64_t bytes, uint64_t alignment = 0, bool allow_wait = true) {
        if (!PrepareMap(bytes, alignment, allow_wait))
            return std::nullopt;
        const uint64_t reserved = offset;
        AdvanceAndWatch();
        return reserved;
    }
    // Map, copy, Commit; a request that cannot be served stops the process.
    uint64_t Copy(const void* data, uint64_t bytes, uint64_t alignment = 0);

    uint64_t Offset() const { return offset; }
    uint64_t LastCommitTick() const { return last_commit_tick; }
    bool Wrapped() const { return wrapped; }
    uint64_t WatchCount() const { return current_count; }

private:
    // The common case inline: a few additions while the request fits and nothing must be waited for.
    bool PrepareMap(uint64_t& bytes, uint64_t alignment, bool allow_wait) {
        if (atom_rounding) [[unlikely]]
            RoundToAtoms(bytes, alignment);
        if (bytes > SizeBytes())
            return false;
        if (alignment != 0)
            offset = RoundUp(offset, alignment);
        if (offset + bytes > SizeBytes()) [[unlikely]]
            Wrap();
        if (wrapped && waited_bound < offset + bytes && !WaitPendingOperations(offset + bytes, allow_wait))
            return false;
        mapped_size = bytes;
        return true;
    }
    void AdvanceAndWatch() {
        offset += mapped_size;
        mapped_size = 0;
        const uint64_t tick = master_semaphore->CurrentTick();
        last_commit_tick = tick;
        if (current_count != 0 && current_watches[current_count - 1].tick == tick) {
            current_watches[current_count - 1].upper_bound = offset;
            return;
        }
        AddWatch(tick);
    }
    // By remainder, so that neither value need be a power of two; by mask when it is one.
    static uint64_t RoundUp(uint64_t value, uint64_t multiple) {
        if ((multiple & (multiple - 1)) == 0)
            return (value + multiple - 1) & ~(multiple - 1);
        const uint64_t remainder = value % multiple;
        return remainder == 0 ? value : value + (multiple - remainder);
    }
    void RoundToAtoms(uint64_t& bytes, uint64_t& alignment) const;
    void Wrap();
    bool WaitPendingOperations(uint64_t end, bool allow_wait);
    void AddWatch(uint64_t tick);
    static void ReserveWatches(std::vector<Watch>& watches, uint64_t n);

    Vulkan::Scheduler& scheduler;
    Vulkan::Semaphore* master_semaphore;
    uint64_t atom_size;
    bool atom_rounding;  // mapped, non-coherent memory: sizes and offsets go by the non-coherent atom
    uint64_t offset = 0;
    uint64_t mapped_size = 0;
    uint64_t last_commit_tick = 0;
    std::vector<Watch> current_watches;
    uint64_t current_count = 0;
    uint64_t previous_count = 0;
    bool wrapped = false;
    std::vector<Watch> previous_watches;
    uint64_t wait_cursor = 0;
    uint64_t waited_bound = 0;
};

}  // namespace VideoCore
