// Finds guest memory that GPU work reached by device address while the buffer cache held none for it. Shaders that
// address guest memory directly set a block's bit in the fault bitmap when its BDA table entry is 0. Once per
// submission that bound such a shader, a small compute pass turns the set bits into a list of block addresses in a
// host-readable slot and clears them; when the GPU has run it, the listed blocks are merged into ranges and
// obtained from the cache, which makes them resident for later work.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
}  // namespace Vulkan

namespace VideoCore {

class BufferCache;

class FaultManager {
public:
    static constexpr uint32_t kSlots = 8;
    static constexpr uint64_t kSlotSize = 8192;
    static constexpr uint32_t kMaxPageFaults = 1024;

    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime,
                 BufferCache& buffer_cache, uint32_t block_bits, uint64_t block_count);
    ~FaultManager();
    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    // Records one parser pass into the current command buffer and defers the evaluation of its slot.
    void ProcessFaultBuffer();

    const Buffer& GetFaultBuffer() const { return fault_buffer; }
    uint64_t FaultBufferSize() const { return fault_buffer_size; }
    uint32_t CurrentSlot() const { return current_slot; }
    uint64_t SlotTick(uint32_t slot) const { return download_ticks[slot]; }
    // The fault count word of a slot as the last pass left it (valid once its evaluation ran).
    uint32_t SlotCount(uint32_t slot) const;

private:
    void Evaluate(uint32_t slot);

    Vulkan::Scheduler& scheduler;
    BufferCache& buffer_cache;
    RangeSet fault_ranges;
    uint64_t caching_pagesize;
    uint64_t caching_pages;
    uint64_t fault_buffer_size;
    Buffer fault_buffer;
    Buffer download_buffer;
    std::array<uint64_t, kSlots> download_ticks{};
    uint32_t current_slot = 0;
    vk::UniqueDescriptorSetLayout desc_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline pipeline;
    // Cleared by the destructor: an evaluation still queued on the scheduler then does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace VideoCore
