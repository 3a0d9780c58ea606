// A 2D colour image of a test's own (one level, one layer, device memory) and a full barrier between layouts, for
// tests that feed the presenter's passes or read their results back.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace VkTest {

// Shared by the view and FullBarrier. It covers mip level 0 and array layer 0, which is the whole
// image only while mipLevels and arrayLayers stay 1.
inline constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// Keeps a reference to the instance, which must outlive it. The destructor does not wait for the
// GPU, so work using the image has to finish first.
class TestImage {
public:
    // A view is made for every image, so usage needs a flag that permits views, such as sampled or
    // colour attachment; transfer flags alone are not enough.
    TestImage(const Vulkan::Instance& instance_, vk::Format format, uint32_t width, uint32_t height,
              vk::ImageUsageFlags usage)
        : instance{instance_} {
        // Fields left zero mean optimal tiling, exclusive sharing and an undefined initial layout,
        // so the first barrier starts from eUndefined.
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.usage = usage;
        const VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
        VkImage raw = VK_NULL_HANDLE;
        const VkImageCreateInfo& raw_info = info;
        // EXPECT rather than ASSERT, whose return statement does not compile in a constructor.
        EXPECT_EQ(vmaCreateImage(instance.GetAllocator(), &raw_info, &alloc, &raw, &allocation, nullptr), VK_SUCCESS);
        image = raw;
        view = instance.GetDevice().createImageView({{}, image, vk::ImageViewType::e2D, format, {}, kColorRange}).value;
    }
    ~TestImage() {
        // The view refers to the image, so it goes first.
        instance.GetDevice().destroyImageView(view);
        vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(image), allocation);
    }
    // A copy would destroy the same handles twice.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    const Vulkan::Instance& instance;
    vk::Image image;
    vk::ImageView view;
    VmaAllocation allocation = nullptr;
};

// Every earlier access before every later one, with a change of layout.
inline void FullBarrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    // Passing eUndefined as the old layout lets the driver discard the contents. The ignored
    // families mean no queue ownership transfer.
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          kColorRange};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
}

}  // namespace VkTest
