/*
 * Hands out command buffers and descriptor sets and decides by tick numbers alone when they may be
 * used again. A command buffer slot carries the tick of its last use and is free once the GPU tick
 * known to the semaphore has reached it; when no slot qualifies, the ring grows. Descriptor sets
 * are not tracked singly: a pool that runs full is tagged as a whole and reset later. The tags are
 * only right if an object is committed during the tick whose submission uses it.
 */
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"

#include <array>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

ResourcePool::ResourcePool(Semaphore* master_semaphore_, uint64_t grow_step_)
    : master_semaphore{master_semaphore_}, grow_step{grow_step_} {}

uint64_t ResourcePool::FindFree(uint64_t begin, uint64_t end, uint64_t gpu_tick) const {
    for (uint64_t slot = begin; slot < end; ++slot) {
        // A slot tagged 7 is free at a GPU tick of 7, because reaching a tick means its work is
        // complete. New slots carry 0 and pass at once.
        if (ticks[slot] <= gpu_tick)
            return slot;
    }
    return end;
}

uint64_t ResourcePool::CommitResource() {
    const uint64_t count = ticks.size();
    // This pass covers [hint, count) only, so a free slot below the hint is not found until the
    // wrapped pass, which follows a refresh.
    uint64_t slot = FindFree(hint, count, master_semaphore->KnownGpuTick());
    if (slot == count) {
        // Ask the driver only when nothing is known to be free.
        master_semaphore->Refresh();
        const uint64_t gpu_tick = master_semaphore->KnownGpuTick();
        slot = FindFree(hint, count, gpu_tick);
        if (slot == count) {
            // The wrapped pass reports failure as `hint`, which becomes `count` so that one test
            // below serves both passes. With a hint of 0 the range is empty, returns 0 and counts
            // as failure too.
            slot = FindFree(0, hint, gpu_tick);
            if (slot == hint)
                slot = count;
        }
    }
    // On the first call `count` is 0 and both passes fail: with a grow step of 4 the ring goes
    // from 0 to 4 slots, slot 0 is returned and the hint becomes 1.
    if (slot == count) {
        ticks.resize(count + grow_step, 0);
        Allocate(count, count + grow_step);
    }
    ticks[slot] = master_semaphore->CurrentTick();
    hint = (slot + 1) % ticks.size();
    return slot;
}

CommandPool::CommandPool(const Instance& instance_, Semaphore* master_semaphore_)
    : ResourcePool{master_semaphore_, kGrowStep}, instance{instance_} {
    const vk::CommandPoolCreateInfo ci{
        vk::CommandPoolCreateFlagBits::eTransient | vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
        instance.GetQueueFamilyIndex()};
    const vk::Device device = instance.GetDevice();
    const vk::Result result = device.createCommandPool(&ci, nullptr, &cmd_pool);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}", vk::to_string(result));
    SetObjectName(device, cmd_pool, std::string_view{"CommandPool"});
}

CommandPool::~CommandPool() {
    const vk::Device device = instance.GetDevice();
    if (!cmd_buffers.empty())
        device.freeCommandBuffers(cmd_pool, static_cast<uint32_t>(cmd_buffers.size()), cmd_buffers.data());
    device.destroyCommandPool(cmd_pool);
}

void CommandPool::Allocate(uint64_t begin, uint64_t end) {
    // CommitResource grows this class by kGrowStep, so `end - begin` equals the fixed count
    // requested from the driver below.
    cmd_buffers.resize(end);
    const vk::CommandBufferAllocateInfo ai{cmd_pool, vk::CommandBufferLevel::ePrimary,
                                           static_cast<uint32_t>(kGrowStep)};
    const vk::Device device = instance.GetDevice();
    const vk::Result result = device.allocateCommandBuffers(&ai, cmd_buffers.data() + begin);
    ASSERT(result == vk::Result::eSuccess);
    for (uint64_t slot = begin; slot < end; ++slot)
        SetObjectName(device, cmd_buffers[slot], "CommandPool: Command Buffer {}", slot);
}

vk::CommandBuffer CommandPool::Commit() {
    return cmd_buffers[CommitResource()];
}

DescriptorHeap::DescriptorHeap(const Instance& instance, Semaphore* master_semaphore_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_, uint32_t sets_per_pool_)
    : device{instance.GetDevice()}, master_semaphore{master_semaphore_}, sets_per_pool{sets_per_pool_},
      pool_sizes{pool_sizes_} {
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    device.destroyDescriptorPool(curr_pool);
    for (const auto& [pool, tick] : retired_pools) {
        master_semaphore->Wait(tick);
        device.destroyDescriptorPool(pool);
    }
}

void DescriptorHeap::CreateDescriptorPool() {
    const vk::DescriptorPoolCreateInfo ci{vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind, sets_per_pool,
                                          static_cast<uint32_t>(pool_sizes.size()), pool_sizes.data()};
    const vk::Result result = device.createDescriptorPool(&ci, nullptr, &curr_pool);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}", vk::to_string(result));
    ++pools_created;
}

vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout layout, vk::DescriptorSet* sets) {
    std::array<vk::DescriptorSetLayout, kBatchSize> layouts;
    layouts.fill(layout);
    const vk::DescriptorSetAllocateInfo ai{curr_pool, kBatchSize, layouts.data()};
    return device.allocateDescriptorSets(&ai, sets);
}

vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout layout) {
    // This reference stays valid through the pool change below, since the lists are cleared but no
    // map entry is erased.
    FreeList& list = free_sets[static_cast<VkDescriptorSetLayout>(layout)];
    if (!list.empty()) {
        const vk::DescriptorSet set = list.back();
        list.pop_back();
        return set;
    }
    std::array<vk::DescriptorSet, kBatchSize> sets;
    vk::Result result = AllocateBatch(layout, sets.data());
    if (result == vk::Result::eErrorOutOfPoolMemory || result == vk::Result::eErrorFragmentedPool) {
        // The tag covers sets handed out up to now. Sets still in the free lists must be dropped
        // with the pool, or one could be handed out under a later tick than the one that guards
        // the reset.
        retired_pools.emplace_back(curr_pool, master_semaphore->CurrentTick());
        // Testing the front is enough, as pools retire in tick order. When the pool just retired
        // is the only one, its tick is still unsubmitted, so a new pool is created.
        if (!master_semaphore->IsFree(retired_pools.front().second)) {
            CreateDescriptorPool();
        } else {
            curr_pool = retired_pools.front().first;
            retired_pools.pop_front();
            // Resetting a pool cannot fail.
            device.resetDescriptorPool(curr_pool, {});
        }
        result = AllocateBatch(layout, sets.data());
        ASSERT_MSG(result == vk::Result::eSuccess, "Unexpected error during descriptor set allocation {}",
                   vk::to_string(result));
        // Every free list held sets of the pool just retired.
        for (auto& [key, sets_of_layout] : free_sets)
            sets_of_layout.clear();
    } else {
        ASSERT_MSG(result == vk::Result::eSuccess, "Unexpected error during descriptor set allocation: {}",
                   vk::to_string(result));
    }
    // Of the 32 sets, 31 go to the list and the last is returned.
    list.assign(sets.begin(), sets.end() - 1);
    return sets.back();
}

}  // namespace Vulkan
