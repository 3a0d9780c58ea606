// An offscreen R8G8B8A8 image that the overlay draws into, read back for pixel probes: cleared to a known colour,
// put in colour-attachment layout, drawn over by ZeltorOverlay::Render, copied to a host buffer. With a source size
// the known colour is cleared into a source image of that size and blitted into the target instead, as the presenter
// scales the game's picture to the window. The tests and the overlay benchmark share it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "overlay/zeltor_overlay_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace overlay_test {

using Rgba = std::array<int, 4>;

// `dst` after `src` (straight alpha, 0..255) was blended over it.
inline Rgba Over(Rgba src, Rgba dst) {
    // Source alpha becomes a 0..1 weight. For example, {200, 100, 0, 128} over {0, 0, 0, 255}
    // gives a = 0.502 and the result {100, 50, 0, 255}.
    const double a = src[3] / 255.0;
    Rgba out{};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<int>(std::lround(src[i] * a + dst[i] * (1.0 - a)));
    // Alpha takes the source at full weight, unlike the colours, so an opaque destination stays
    // opaque: 128 + 255 * (1 - 128/255) = 255.
    out[3] = static_cast<int>(std::lround(src[3] + dst[3] * (1.0 - a)));
    return out;
}

// Owns the target image, its readback buffer and one command buffer with one fence. Frame blocks
// until the GPU has finished and leaves the pixels in host memory, so frames do not overlap and At
// reads the latest one without touching the device. The instance must outlive this object, because
// the destructor still uses its device.
class OverlayTarget {
public:
    // On the device of `instance`, which the overlay was set up with.
    OverlayTarget(Vulkan::Instance& instance, uint32_t width, uint32_t height, vk::Extent2D source = {})
        : width_(width), height_(height), source_size_(source) {
        device_ = instance.GetDevice();
        queue_ = instance.GetGraphicsQueue();
        // The usages follow the image's way through Frame: transfer destination for the clear or
        // blit, colour attachment for the overlay, transfer source for the copy to the buffer.
        image_ = device_
                     .createImage({{},
                                   vk::ImageType::e2D,
                                   vk::Format::eR8G8B8A8Unorm,
                                   {width, height, 1},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc |
                                       vk::ImageUsageFlagBits::eTransferDst})
                     .value;
        image_memory_ = Allocate(instance, device_.getImageMemoryRequirements(image_),
                                 vk::MemoryPropertyFlagBits::eDeviceLocal);
        (void)device_.bindImageMemory(image_, image_memory_, 0);
        // A zero width, the default, means no source image. source_ then stays a null handle,
        // which is what Frame and the destructor test. A source with a width needs a height as
        // well.
        if (source.width != 0) {
            source_ = device_
                          .createImage({{},
                                        vk::ImageType::e2D,
                                        vk::Format::eR8G8B8A8Unorm,
                                        {source.width, source.height, 1},
                                        1,
                                        1,
                                        vk::SampleCountFlagBits::e1,
                                        vk::ImageTiling::eOptimal,
                                        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst})
                          .value;
            source_memory_ = Allocate(instance, device_.getImageMemoryRequirements(source_),
                                      vk::MemoryPropertyFlagBits::eDeviceLocal);
            (void)device_.bindImageMemory(source_, source_memory_, 0);
        }
        // The view comes after the bind, since Vulkan wants memory behind an image before a view
        // of it is made.
        view_ = device_
                    .createImageView({{},
                                      image_,
                                      vk::ImageViewType::e2D,
                                      vk::Format::eR8G8B8A8Unorm,
                                      {},
                                      {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}})
                    .value;
        // Widening the width first keeps the product in 64 bits; 32768 x 32768 x 4 is 2^32 and
        // would wrap to 0 in 32 bits.
        buffer_ = device_
                      .createBuffer({{}, vk::DeviceSize{width} * height * 4, vk::BufferUsageFlagBits::eTransferDst})
                      .value;
        // Host-visible memory can be mapped, and host-coherent memory needs no invalidate call
        // before Frame reads it.
        buffer_memory_ = Allocate(instance, device_.getBufferMemoryRequirements(buffer_),
                                  vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent);
        (void)device_.bindBufferMemory(buffer_, buffer_memory_, 0);
        pool_ = device_.createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                           instance.GetQueueFamilyIndex()})
                    .value;
        cmdbuf_ = device_.allocateCommandBuffers({pool_, vk::CommandBufferLevel::ePrimary, 1}).value[0];
        // Created unsignalled, as a submit requires. Frame resets it after each wait to restore
        // that state.
        fence_ = device_.createFence({}).value;
        // Sized once to match the buffer, and zero-filled, so At gives {0, 0, 0, 0} until the
        // first Frame.
        pixels_.resize(size_t{width} * height * 4);
    }
    ~OverlayTarget() {
        (void)device_.waitIdle();
        device_.destroyFence(fence_);
        // Destroying the pool also frees cmdbuf_, so that has no call of its own.
        device_.destroyCommandPool(pool_);
        device_.destroyBuffer(buffer_);
        device_.freeMemory(buffer_memory_);
        // The view goes before its image, and the image before the memory bound to it.
        device_.destroyImageView(view_);
        device_.destroyImage(image_);
        device_.freeMemory(image_memory_);
        if (source_) {
            device_.destroyImage(source_);
            device_.freeMemory(source_memory_);
        }
    }
    // A copy would hold the same raw handles and destroy them a second time.
    OverlayTarget(const OverlayTarget&) = delete;
    OverlayTarget& operator=(const OverlayTarget&) = delete;

    // Clears to `clear`, lets the overlay draw (when `draw`) and reads the image back.
    void Frame(Rgba clear, bool draw = true) {
        (void)cmdbuf_.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        // The UNORM format maps 0..1 back to 0..255, so a channel of 51 is cleared as 0.2 and
        // reads back as 51.
        const vk::ClearColorValue color{std::array{clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f,
                                                   clear[3] / 255.0f}};
        // The undefined old layout discards the last frame's contents, which are overwritten in
        // full anyway. There is no earlier work to wait for, as the previous Frame waited on its
        // fence. eAllTransfer covers both the clear and the blit.
        Barrier(image_, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone, vk::PipelineStageFlagBits2::eAllTransfer,
                vk::AccessFlagBits2::eTransferWrite);
        if (source_) {
            Barrier(source_, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                    vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone, vk::PipelineStageFlagBits2::eClear,
                    vk::AccessFlagBits2::eTransferWrite);
            cmdbuf_.clearColorImage(source_, vk::ImageLayout::eTransferDstOptimal, color, range);
            // The blit must see the finished clear, and it reads the source in the transfer-source
            // layout.
            Barrier(source_, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eTransferSrcOptimal,
                    vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
                    vk::PipelineStageFlagBits2::eBlit, vk::AccessFlagBits2::eTransferRead);
            const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
            vk::ImageBlit blit{};
            blit.srcSubresource = layers;
            // srcOffsets[0] and dstOffsets[0] stay at zero from the initialiser, so the blit
            // stretches the whole source over the whole target.
            blit.srcOffsets[1] = vk::Offset3D{static_cast<int32_t>(source_size_.width),
                                              static_cast<int32_t>(source_size_.height), 1};
            blit.dstSubresource = layers;
            blit.dstOffsets[1] = vk::Offset3D{static_cast<int32_t>(width_), static_cast<int32_t>(height_), 1};
            cmdbuf_.blitImage(source_, vk::ImageLayout::eTransferSrcOptimal, image_,
                              vk::ImageLayout::eTransferDstOptimal, blit, vk::Filter::eLinear);
        } else {
            cmdbuf_.clearColorImage(image_, vk::ImageLayout::eTransferDstOptimal, color, range);
        }
        // Attachment reads are included because loading and blending use the colour already in the
        // image.
        Barrier(image_, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eColorAttachmentOptimal,
                vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite);
        if (draw)
            ZeltorOverlay::Render(cmdbuf_, view_, {width_, height_});
        // The old layout given here must be the real one, so Render has to leave the image in
        // colour-attachment layout. With draw false the image is still there from the barrier
        // before.
        Barrier(image_, vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::eTransferSrcOptimal,
                vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eColorAttachmentWrite,
                vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
        // Zero row length and image height mean tightly packed rows of width_ * 4 bytes, the
        // layout At counts on.
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                       {width_, height_, 1}};
        cmdbuf_.copyImageToBuffer(image_, vk::ImageLayout::eTransferSrcOptimal, buffer_, copy);
        // The fence tells that the copy has finished, but this barrier is what makes its writes
        // visible to host reads.
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf_.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
        (void)cmdbuf_.end();
        {
            // Vulkan requires submits to one queue to be synchronised by the caller. The lock ends
            // before the fence wait, so other submitters are not held up for the whole frame.
            std::lock_guard lock(Vulkan::Scheduler::submit_mutex);
            (void)queue_.submit(vk::SubmitInfo{0, nullptr, nullptr, 1, &cmdbuf_}, fence_);
        }
        (void)device_.waitForFences(fence_, true, UINT64_MAX);
        (void)device_.resetFences(fence_);
        (void)device_.resetCommandPool(pool_);
        // Mapped after the fence wait, when the GPU no longer writes to the buffer.
        void* mapped = device_.mapMemory(buffer_memory_, 0, VK_WHOLE_SIZE).value;
        std::memcpy(pixels_.data(), mapped, pixels_.size());
        device_.unmapMemory(buffer_memory_);
    }

    // Takes x in 0..width-1 and y in 0..height-1, without a check. At a width of 64, pixel (3, 2)
    // starts at byte (2 * 64 + 3) * 4 = 524, and its four bytes are R, G, B, A as in the image
    // format.
    Rgba At(int x, int y) const {
        const uint8_t* p = &pixels_[(size_t{static_cast<uint32_t>(y)} * width_ + static_cast<uint32_t>(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

private:
    // Takes the first memory type that the resource allows and that has all the wanted flags. With
    // memoryTypeBits 0b110, type 0 is skipped, and type 1 too if it lacks a flag, leaving type 2.
    // The caller binds and frees the result.
    vk::DeviceMemory Allocate(Vulkan::Instance& instance, vk::MemoryRequirements needs,
                              vk::MemoryPropertyFlags flags) {
        const vk::PhysicalDeviceMemoryProperties& memory = instance.GetMemoryProperties();
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((needs.memoryTypeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & flags) == flags)
                return device_.allocateMemory({needs.size, i}).value;
        UNREACHABLE_MSG("no memory type for the overlay target");
    }
    // Records into cmdbuf_, so it belongs between begin and end. It covers the single mip level
    // and layer these images have, and the ignored queue families mean no ownership transfer.
    void Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to, vk::PipelineStageFlags2 src_stage,
                 vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
        const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                              VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                              {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmdbuf_.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
    }

    uint32_t width_;
    uint32_t height_;
    vk::Device device_;
    vk::Queue queue_;
    vk::Image image_;
    vk::DeviceMemory image_memory_;
    vk::Extent2D source_size_;
    // Null unless the constructor was given a source size; source_memory_ goes with it.
    vk::Image source_;
    vk::DeviceMemory source_memory_;
    vk::ImageView view_;
    vk::Buffer buffer_;
    vk::DeviceMemory buffer_memory_;
    vk::CommandPool pool_;
    vk::CommandBuffer cmdbuf_;
    vk::Fence fence_;
    std::vector<uint8_t> pixels_;
};

}  // namespace overlay_test
