// Images for the upscaler's device tests and probes: one mip, one layer, optimal tiling, with a view of their own format, and
// a barrier that orders all earlier work before all later work while moving an image to GENERAL.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace UpscalerTest {

struct Image {
    vk::Image image;
    vk::ImageView view;
    VmaAllocation allocation{};
};

inline Image MakeImage(const Vulkan::Instance& instance, vk::Format format, uint32_t width, uint32_t height,
                       vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    const vk::ImageCreateInfo info{{}, vk::ImageType::e2D, format, {width, height, 1}, 1, 1,
                                   vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage};
    const VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    Image image;
    VkImage raw{};
    const VkImageCreateInfo& raw_info = info;
    if (vmaCreateImage(instance.GetAllocator(), &raw_info, &alloc, &raw, &image.allocation, nullptr) != VK_SUCCESS)
        std::abort();  // a test device without room for a few small images
    image.image = raw;
    image.view = instance.GetDevice()
                     .createImageView({{}, image.image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})
                     .value;
    return image;
}

// Half-precision floats: decoded exactly; encoded for values a half holds exactly (zero and normal numbers).
inline double FromHalf(uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    return (e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25)) * ((h & 0x8000) ? -1.0 : 1.0);
}
inline uint16_t ToHalf(double v) {
    if (v == 0)
        return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e);  // v = m x 2^e, m in [0.5, 1)
    const uint16_t sign = v < 0 ? 0x8000 : 0;
    return uint16_t(sign | ((e + 14) << 10) | (uint16_t(std::lround(m * 2048)) & 0x3FF));
}

inline void DestroyImage(const Vulkan::Instance& instance, Image& image) {
    instance.GetDevice().destroyImageView(image.view);
    vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(image.image), image.allocation);
    image = {};
}

inline void ToGeneral(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor,
                      vk::ImageLayout from = vk::ImageLayout::eGeneral) {
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    const vk::ImageMemoryBarrier2 b{S::eAllCommands, A::eMemoryWrite | A::eMemoryRead, S::eAllCommands,
                                    A::eMemoryWrite | A::eMemoryRead, from, vk::ImageLayout::eGeneral,
                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, {aspect, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &b});
}

}  // namespace UpscalerTest
