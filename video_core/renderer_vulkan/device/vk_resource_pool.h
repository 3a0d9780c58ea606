// Recyclers of Vulkan objects driven by the master timeline semaphore: an object handed out during tick t is handed
// out again only after the GPU has completed t.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

// A ring of pooled slots, each tagged with the tick during which it was last handed out.
class ResourcePool {
public:
    ResourcePool(Semaphore* master_semaphore, uint64_t grow_step);
    virtual ~ResourcePool() = default;
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

    // A slot the GPU no longer uses, now tagged with the current tick; grows the ring when every slot is in flight.
    uint64_t CommitResource();
    uint64_t SlotCount() const { return ticks.size(); }

protected:
    // Creates the objects of slots [begin, end).
    virtual void Allocate(uint64_t begin, uint64_t end) = 0;

private:
    // The first slot in [begin, end) whose tick is at most `gpu_tick`, or `end`.
    uint64_t FindFree(uint64_t begin, uint64_t end, uint64_t gpu_tick) const;

    Semaphore* master_semaphore;
    uint64_t grow_step;
    uint64_t hint = 0;
    std::vector<uint64_t> ticks;
};

// One scheduler's command buffers, one per submission.
class CommandPool final : public ResourcePool {
public:
    static constexpr uint64_t kGrowStep = 4;

    CommandPool(const Instance& instance, Semaphore* master_semaphore);
    // Frees the buffers and the pool without waiting for the GPU.
    ~CommandPool() override;

    // The command buffer of a free slot; the caller begins it.
    vk::CommandBuffer Commit();

protected:
    void Allocate(uint64_t begin, uint64_t end) override;

private:
    const Instance& instance;
    vk::CommandPool cmd_pool;
    std::vector<vk::CommandBuffer> cmd_buffers;
};

// Descriptor sets for pipelines without push descriptors, allocated 32 at a time per layout. A full pool retires
// with the current tick and is reset for reuse once the GPU has passed that tick.
class DescriptorHeap {
public:
    static constexpr uint32_t kBatchSize = 32;

    // `pool_sizes` is referenced: the caller's array must outlive the heap.
    DescriptorHeap(const Instance& instance, Semaphore* master_semaphore,
                   std::span<const vk::DescriptorPoolSize> pool_sizes, uint32_t sets_per_pool);
    ~DescriptorHeap();
    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    // A set of `layout` that stays valid until the GPU has completed the current tick.
    vk::DescriptorSet Commit(vk::DescriptorSetLayout layout);

    // Pools created so far, for tests and reports.
    uint64_t PoolsCreated() const { return pools_created; }
    uint64_t RetiredPools() const { return retired_pools.size(); }

private:
    using FreeList = boost::container::static_vector<vk::DescriptorSet, kBatchSize>;

    void CreateDescriptorPool();
    vk::Result AllocateBatch(vk::DescriptorSetLayout layout, vk::DescriptorSet* sets);

    vk::Device device;
    Semaphore* master_semaphore;
    uint32_t sets_per_pool;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool curr_pool;
    std::deque<std::pair<vk::DescriptorPool, uint64_t>> retired_pools;
    std::unordered_map<VkDescriptorSetLayout, FreeList> free_sets;
    uint64_t pools_created = 0;
};

}  // namespace Vulkan
