// The master timeline semaphore and the tick-recycled pools.
#include <array>
#include <map>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using VkTest::DeviceTest;
using VkTest::HostGate;

// Advances the master semaphore's ticks by submitting empty batches, some held back by a host gate.
class Timeline {
public:
    Timeline(const Vulkan::Instance& instance_, Vulkan::Semaphore& semaphore_)
        : instance{instance_}, semaphore{semaphore_}, gate{instance_.GetDevice()} {}
    // Submits the current tick; a held tick completes only after Release.
    void Submit(bool held) {
        const uint64_t tick = semaphore.NextTick();
        const vk::Semaphore signal = semaphore.Handle();
        const vk::Semaphore wait = gate.Handle();
        const uint64_t wait_value = 1;
        const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
        const vk::TimelineSemaphoreSubmitInfo timeline{held ? 1u : 0u, &wait_value, 1, &tick};
        const vk::SubmitInfo si{held ? 1u : 0u, &wait, &stage, 0, nullptr, 1, &signal, &timeline};
        ASSERT_EQ(instance.GetGraphicsQueue().submit(1, &si, {}), vk::Result::eSuccess);
    }
    void Release() { gate.Open(1); }
    void Drain() {
        Release();
        semaphore.Wait(semaphore.CurrentTick() - 1);
    }

private:
    const Vulkan::Instance& instance;
    Vulkan::Semaphore& semaphore;
    HostGate gate;
};

class CountingPool final : public Vulkan::ResourcePool {
public:
    using ResourcePool::ResourcePool;
    std::vector<std::pair<uint64_t, uint64_t>> allocations;

protected:
    void Allocate(uint64_t begin, uint64_t end) override { allocations.emplace_back(begin, end); }
};

TEST_F(DeviceTest, SemaphoreTicksStartAtOneAndTheKnownTickNeverMovesBack) {
    Vulkan::Semaphore semaphore(*instance);
    EXPECT_EQ(semaphore.CurrentTick(), 1u);
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
    semaphore.Wait(0);
    Timeline timeline(*instance, semaphore);
    for (int i = 0; i < 3; ++i)
        timeline.Submit(false);
    std::vector<std::thread> refreshers;
    for (int i = 0; i < 4; ++i)
        refreshers.emplace_back([&] {
            for (int j = 0; j < 200; ++j)
                semaphore.Refresh();
        });
    semaphore.Wait(3);
    for (auto& thread : refreshers)
        thread.join();
    EXPECT_EQ(semaphore.KnownGpuTick(), 3u);
    EXPECT_EQ(semaphore.CurrentTick(), 4u);
}

TEST_F(DeviceTest, ResourcePoolReusesSlotsOnlyAfterTheirTick) {
    Vulkan::Semaphore semaphore(*instance);
    Timeline timeline(*instance, semaphore);
    CountingPool pool(&semaphore, 4);

    // The first commit grows the ring to four slots and returns slot 0; the next ones follow the hint.
    struct Step {
        bool held;           // the tick submitted after this commit stays incomplete
        uint64_t slot;       // expected slot
        uint64_t slot_count; // expected ring size afterwards
    };
    constexpr Step steps[] = {
        {true, 0, 4}, {true, 1, 4}, {true, 2, 4}, {true, 3, 4},
        {true, 4, 8},  // all four in flight: refresh finds none free and the ring grows
    };
    for (const Step& step : steps) {
        EXPECT_EQ(pool.CommitResource(), step.slot);
        EXPECT_EQ(pool.SlotCount(), step.slot_count);
        timeline.Submit(step.held);
    }
    ASSERT_EQ(pool.allocations.size(), 2u);
    EXPECT_EQ(pool.allocations[1], (std::pair<uint64_t, uint64_t>{4, 8}));

    // Once the GPU is done, slots are reused from the hint on without growing.
    timeline.Drain();
    for (uint64_t expected : {5u, 6u, 7u, 0u, 1u})
        EXPECT_EQ(pool.CommitResource(), expected);
    EXPECT_EQ(pool.SlotCount(), 8u);
}

TEST_F(DeviceTest, CommandPoolHandsOutBeginnableBuffers) {
    Vulkan::Semaphore semaphore(*instance);
    Vulkan::CommandPool pool(*instance, &semaphore);
    const vk::CommandBuffer first = pool.Commit();
    const vk::CommandBuffer second = pool.Commit();
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.SlotCount(), 4u);
    const vk::CommandBufferBeginInfo begin{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    EXPECT_EQ(first.begin(&begin), vk::Result::eSuccess);
    EXPECT_EQ(first.end(), vk::Result::eSuccess);
}

// Lavapipe hands out sets beyond a pool's maximum; this shim over its entry points reports the exhaustion a
// driver may report, so the heap's pool switching runs as it would there.
struct PoolLimitShim {
    static constexpr uint32_t kMaxSets = 64;
    static inline std::map<VkDescriptorPool, uint32_t> used;
    static inline PFN_vkAllocateDescriptorSets real_allocate = nullptr;
    static inline PFN_vkResetDescriptorPool real_reset = nullptr;

    static VKAPI_ATTR VkResult VKAPI_CALL Allocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                                   VkDescriptorSet* sets) {
        uint32_t& count = used[info->descriptorPool];
        if (count + info->descriptorSetCount > kMaxSets)
            return VK_ERROR_OUT_OF_POOL_MEMORY;
        count += info->descriptorSetCount;
        return real_allocate(device, info, sets);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Reset(VkDevice device, VkDescriptorPool pool,
                                                VkDescriptorPoolResetFlags flags) {
        used[pool] = 0;
        return real_reset(device, pool, flags);
    }
    PoolLimitShim() {
        auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
        real_allocate = std::exchange(dispatcher.vkAllocateDescriptorSets, &Allocate);
        real_reset = std::exchange(dispatcher.vkResetDescriptorPool, &Reset);
    }
    ~PoolLimitShim() {
        auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
        dispatcher.vkAllocateDescriptorSets = real_allocate;
        dispatcher.vkResetDescriptorPool = real_reset;
        used.clear();
    }
};

TEST_F(DeviceTest, DescriptorHeapBatchesSetsAndRecyclesPoolsByTick) {
    const vk::Device device = instance->GetDevice();
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    const vk::DescriptorSetLayoutCreateInfo layout_ci{{}, 1, &binding};
    std::array<vk::DescriptorSetLayout, 2> layouts;
    for (auto& layout : layouts)
        ASSERT_EQ(device.createDescriptorSetLayout(&layout_ci, nullptr, &layout), vk::Result::eSuccess);
    const PoolLimitShim shim;

    Vulkan::Semaphore semaphore(*instance);
    Timeline timeline(*instance, semaphore);
    static constexpr std::array<vk::DescriptorPoolSize, 1> sizes{
        vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 64}};
    {
        // 64 sets per pool: two batches fill one.
        Vulkan::DescriptorHeap heap(*instance, &semaphore, sizes, 64);
        const auto commit = [&](int layout, int times) {
            for (int i = 0; i < times; ++i)
                EXPECT_TRUE(static_cast<bool>(heap.Commit(layouts[layout])));
        };
        commit(0, 33);  // the 33rd set takes a second batch
        EXPECT_EQ(heap.PoolsCreated(), 1u);
        // Tick 1 fills the pool; its tick is not complete, so a new pool is made and the old one stays retired.
        commit(1, 1);
        EXPECT_EQ(heap.PoolsCreated(), 2u);
        EXPECT_EQ(heap.RetiredPools(), 1u);
        // The switch emptied the other layout's free list as well: this set is a new batch of the second pool.
        commit(0, 1);
        timeline.Submit(true);  // tick 1 stays in flight
        commit(0, 31);          // from the free list
        EXPECT_EQ(heap.PoolsCreated(), 2u);
        commit(0, 1);  // the second pool is full too, and the first is still in use
        EXPECT_EQ(heap.PoolsCreated(), 3u);
        EXPECT_EQ(heap.RetiredPools(), 2u);
        // Once tick 1 is complete the oldest retired pool is reset and reused instead of a new one.
        timeline.Drain();
        commit(1, 33);
        EXPECT_EQ(heap.PoolsCreated(), 3u);
        EXPECT_EQ(heap.RetiredPools(), 2u);
        timeline.Submit(false);  // tick 2, which the retired pools wait for when the heap is destroyed
        timeline.Drain();
    }
    for (auto& layout : layouts)
        device.destroyDescriptorSetLayout(layout);
}

}  // namespace
