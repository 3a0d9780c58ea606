// Images the bridge and frame-generation tests own, and one-shot command buffers, on the validated test device.
#pragma once

#include <bit>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vulkan_test_env.h"

namespace bridge_test {

// Returns the global dispatcher by reference, so a call goes through whatever function pointer it
// holds at that moment. A pointer swapped in the dispatcher, as HostOnlyMemory does, therefore
// takes effect here too.
inline const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Device-local images freed with the object.
class Images {
public:
    // Keeps the device handle without owning it, so the device has to outlive this object.
    explicit Images(VkDevice device_) : device{device_} {}
    // Images go before the memory bound to them. The GPU must be finished with both by now; work
    // recorded through Submit is, because Submit waits for the queue.
    ~Images() {
        for (VkImage image : images)
            Vk().vkDestroyImage(device, image, nullptr);
        for (VkDeviceMemory memory : memories)
            Vk().vkFreeMemory(device, memory, nullptr);
    }
    // Gives each image its own allocation, bound at offset 0. The handle stays owned by this
    // object, so callers must not destroy it. The zeroed create info leaves the image in the
    // UNDEFINED layout, so it needs a transition such as ToGeneral before use.
    VkImage Make(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, uint32_t mips = 1) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {width, height, 1};
        info.mipLevels = mips;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.usage = usage;
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(Vk().vkCreateImage(device, &info, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements req{};
        Vk().vkGetImageMemoryRequirements(device, image, &req);
        VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        alloc.allocationSize = req.size;
        // Takes the lowest-numbered memory type the image allows, without looking at its property
        // flags: bits 0b0110 give type 1.
        alloc.memoryTypeIndex = static_cast<uint32_t>(std::countr_zero(req.memoryTypeBits));
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(Vk().vkAllocateMemory(device, &alloc, nullptr, &memory), VK_SUCCESS);
        EXPECT_EQ(Vk().vkBindImageMemory(device, image, memory, 0), VK_SUCCESS);
        images.push_back(image);
        memories.push_back(memory);
        return image;
    }

private:
    VkDevice device;
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memories;
};

// Records into a fresh command buffer, submits it and waits for the queue.
inline void Submit(const std::function<void(VkCommandBuffer)>& record) {
    auto& instance = vulkan_test::TestInstance();
    const VkDevice device = instance.GetDevice();
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The pool's family must be that of the queue submitted to below.
    pool_info.queueFamilyIndex = instance.GetQueueFamilyIndex();
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(Vk().vkCreateCommandPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(Vk().vkAllocateCommandBuffers(device, &alloc, &cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    Vk().vkBeginCommandBuffer(cmd, &begin);
    // Runs before Submit returns, so a callback may capture locals by reference. A failed ASSERT
    // inside the callback leaves just the callback: the buffer is still ended and submitted.
    record(cmd);
    Vk().vkEndCommandBuffer(cmd);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    const VkQueue queue = instance.GetGraphicsQueue();
    ASSERT_EQ(Vk().vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    // Waiting for the idle queue stands in for a fence. Only then may the pool, and the command
    // buffer freed with it, be destroyed.
    Vk().vkQueueWaitIdle(queue);
    Vk().vkDestroyCommandPool(device, pool, nullptr);
}

// Brings whole single-level colour images from any layout to GENERAL (their contents go).
inline void ToGeneral(VkCommandBuffer cmd, std::initializer_list<VkImage> images) {
    std::vector<VkImageMemoryBarrier> barriers;
    for (VkImage image : images) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // UNDEFINED is accepted whatever layout the image is in, so callers need not track it.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        // Covers mip 0 and layer 0; further levels of an image made with more mips would keep
        // their old layout.
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barriers.push_back(b);
    }
    Vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                              nullptr, 0, nullptr, static_cast<uint32_t>(barriers.size()), barriers.data());
}

}  // namespace bridge_test
