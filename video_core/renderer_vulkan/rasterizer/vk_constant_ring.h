// The constant ring: with the draw pipe on, the command-processor thread copies small read-only constant buffers
// and the flattened user data of each posted draw into a 32 MiB host-visible buffer at packing time, so that the
// draw-recording thread binds them later without reading guest memory the game may have overwritten since.
//
// The head and tail belong to the command-processor thread (the allocator); the recording thread pushes
// retirement marks {position, tick} after each packet: ring data below the position is read only by GPU work of
// that tick or earlier. The allocator pops the marks whose tick the GPU has completed and moves the tail.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/container/static_vector.hpp>

namespace VideoCore {
class Buffer;
}

namespace Vulkan {

class Instance;
class Scheduler;

inline constexpr uint64_t kConstantRingBytes = uint64_t{32} << 20;
inline constexpr uint32_t kRingMarks = 1024;
inline constexpr uint32_t kRingBindingsPerStage = 40;

// One snapshot of a stage's buffer in the constant ring.
struct RingBinding {
    uint32_t index = 0;    // buffer index within the stage's buffer list
    uint32_t size = 0;     // bytes
    uint64_t offset = 0;   // in the constant ring
    uint64_t address = 0;  // guest address the bytes came from; 0 for the flattened user data
};
static_assert(sizeof(RingBinding) == 24);
// A 41st entry is a capacity error (boost's bad_alloc), reported as a failed command.
using RingBindingList = boost::container::static_vector<RingBinding, kRingBindingsPerStage>;

// The ring's positions and its queue of retirement marks, without the buffer.
class alignas(64) ConstantRingState {
public:
    struct Mark {
        uint64_t position = 0;
        uint64_t tick = 0;
    };

    // Recording thread, after each draw or dispatch packet with the packet's ring head and the scheduler's
    // current tick. Heads seen within one tick give one mark; a full queue drops the mark (the next covers it).
    void MarkRetired(uint64_t head, uint64_t tick);
    // Command-processor thread: the ring position of `size` bytes at `alignment`, or none when the ring is full
    // up to data the GPU may still read. `gpu_tick` gives the GPU's completed tick, refreshed when asked.
    template <typename GpuTick>
    std::optional<uint64_t> Allocate(uint64_t size, uint64_t alignment, GpuTick&& gpu_tick);

    uint64_t Head() const { return head; }
    uint64_t Tail() const { return tail; }
    uint64_t MarksQueued() const {
        return mark_head.load(std::memory_order_acquire) - mark_tail.load(std::memory_order_acquire);
    }

private:
    // Pops every mark whose tick is at most `completed`, moving the tail to its position.
    void PopMarks(uint64_t completed);

    uint64_t head = 0;
    uint64_t tail = 0;
    uint64_t seen_head = 0;
    uint64_t seen_tick = 0;
    uint64_t marked_head = 0;
    std::array<Mark, kRingMarks> marks{};
    alignas(64) std::atomic<uint64_t> mark_head{0};
    alignas(64) std::atomic<uint64_t> mark_tail{0};
};

template <typename GpuTick>
std::optional<uint64_t> ConstantRingState::Allocate(uint64_t size, uint64_t alignment, GpuTick&& gpu_tick) {
    if (size == 0 || size > kConstantRingBytes)
        return std::nullopt;
    uint64_t pos = alignment > 1 ? (head + alignment - 1) / alignment * alignment : head;
    if (pos % kConstantRingBytes + size > kConstantRingBytes)
        pos = (pos / kConstantRingBytes + 1) * kConstantRingBytes;
    const uint64_t new_head = pos + size;
    if (new_head > kConstantRingBytes && tail < new_head - kConstantRingBytes) {
        PopMarks(gpu_tick(true));
        if (tail < new_head - kConstantRingBytes)
            return std::nullopt;
    }
    head = new_head;
    return pos;
}

inline void ConstantRingState::MarkRetired(uint64_t head_seen, uint64_t tick) {
    if (head_seen == seen_head)
        return;
    const uint64_t pushed = mark_head.load(std::memory_order_relaxed);
    if (tick != seen_tick && seen_head != marked_head &&
        pushed - mark_tail.load(std::memory_order_acquire) <= kRingMarks - 1) {
        marks[pushed % kRingMarks] = {seen_head, seen_tick};
        mark_head.store(pushed + 1, std::memory_order_release);
        marked_head = seen_head;
    }
    seen_head = head_seen;
    seen_tick = tick;
}

inline void ConstantRingState::PopMarks(uint64_t completed) {
    uint64_t popped = mark_tail.load(std::memory_order_relaxed);
    const uint64_t pushed = mark_head.load(std::memory_order_acquire);
    while (popped != pushed && marks[popped % kRingMarks].tick <= completed) {
        tail = std::max(tail, marks[popped % kRingMarks].position);
        ++popped;
    }
    mark_tail.store(popped, std::memory_order_release);
}

class alignas(64) ConstantRing {
public:
    // A failed assertion ends the process when the buffer has no host mapping.
    ConstantRing(const Instance& instance, Scheduler& scheduler);
    ~ConstantRing();

    // Recording thread: the retirement mark of a packet with its ring head.
    void MarkRetired(uint64_t head);
    // Command-processor thread: copies `size` bytes into the ring at `alignment` and flushes them; the ring offset
    // (position modulo 32 MiB), or none when the ring is full.
    std::optional<uint64_t> Push(const void* data, uint64_t size, uint64_t alignment);

    uint64_t Head() const { return state.Head(); }
    VideoCore::Buffer& GetBuffer() { return *buffer; }

private:
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::Buffer> buffer;
    ConstantRingState state;
};

}  // namespace Vulkan
