// The stream ring: GPU-visible memory for data written once and used by the work of the command buffer being
// recorded. Space is handed out front to back; a request that does not fit at the end wraps to offset 0, and from
// then on each request first waits until the GPU is done with the part of the previous lap it will overwrite.
// Every commit records a watch: the scheduler tick that uses the bytes up to the new end.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "video_core/buffer_cache/buffer.h"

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
    std::optional<uint64_t> Reserve(uint64_t bytes, uint64_t alignment = 0, bool allow_wait = true);
    // Map, copy, Commit; a request that cannot be served stops the process.
    uint64_t Copy(const void* data, uint64_t bytes, uint64_t alignment = 0);

    uint64_t Offset() const { return offset; }
    uint64_t LastCommitTick() const { return last_commit_tick; }
    bool Wrapped() const { return wrapped; }
    uint64_t WatchCount() const { return current_count; }

private:
    bool PrepareMap(uint64_t& bytes, uint64_t alignment, bool allow_wait);
    bool WaitPendingOperations(uint64_t end, bool allow_wait);
    void AdvanceAndWatch();
    static void ReserveWatches(std::vector<Watch>& watches, uint64_t n);

    Vulkan::Scheduler& scheduler;
    uint64_t atom_size;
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
