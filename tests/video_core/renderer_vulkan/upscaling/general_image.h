// A colour image with a view of all of it, for programs that drive the frame generator: usable as every input and
// output it takes, and moved to GENERAL by a barrier recorded into the scheduler's command buffer.
#pragma once

#include <cstdint>

#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace FrameGeneratorImages {

constexpr vk::ImageSubresourceRange kRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
constexpr vk::ImageUsageFlags kUsage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                                       vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;

struct Image {
    VideoCore::UniqueImage image;
    vk::ImageView view;
};

inline Image Make(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, vk::Format format, uint32_t w,
                  uint32_t h) {
    Image out{VideoCore::UniqueImage(instance.GetDevice(), instance.GetAllocator()), {}};
    out.image.Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, format, {w, h, 1}, 1, 1,
                                         vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, kUsage});
    out.view = instance.GetDevice().createImageView({{}, out.image, vk::ImageViewType::e2D, format, {}, kRange}).value;
    const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                    vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                    vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral, VK_QUEUE_FAMILY_IGNORED,
                                    VK_QUEUE_FAMILY_IGNORED, out.image, kRange};
    scheduler.CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, b});
    return out;
}

}  // namespace FrameGeneratorImages
