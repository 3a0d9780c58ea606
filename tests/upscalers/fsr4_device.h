// Images, buffers and command helpers of the FSR 4 device tests, on the validated test instance.
#pragma once

#include <cstring>
#include <vector>

#include <immintrin.h>

#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/texture_cache/image.h"

namespace fsr4_test {

// A host-visible buffer, mapped for its life.
struct HostBuffer {
    // Borrowed from the instance and kept because the destructor needs it again, so the instance
    // must outlive the buffer.
    VmaAllocator allocator = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    void* mapped = nullptr;

    HostBuffer(const Vulkan::Instance& instance, VkDeviceSize size) : allocator(instance.GetAllocator()) {
        const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                      .size = size,
                                      .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT};
        // With an AUTO memory usage, VMA maps an allocation only if a host access flag is given.
        // The RANDOM one allows reads as well as writes, so one type serves both as upload staging
        // and as a readback target.
        const VmaAllocationCreateInfo alloc{.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT |
                                                     VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT,
                                            .usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST};
        // VMA hands the persistent pointer back here, so there is no separate map call and none to
        // undo in the destructor.
        VmaAllocationInfo out{};
        vmaCreateBuffer(allocator, &info, &alloc, &buffer, &allocation, &out);
        mapped = out.pMappedData;
    }
    // Frees the buffer and its memory together. Commands that use the buffer must have finished by
    // then.
    ~HostBuffer() { vmaDestroyBuffer(allocator, buffer, allocation); }
    // Two copies would destroy the same allocation. The deleted copy also suppresses the implicit
    // move, so a buffer stays where it was constructed.
    HostBuffer(const HostBuffer&) = delete;
};

// A 2D image with one view, general-purpose usages.
struct TestImage {
    VideoCore::UniqueImage image;
    vk::Device device;
    VkImageView view = VK_NULL_HANDLE;
    uint32_t width, height;
    VkFormat format;
    // Set when the move to the general layout is recorded, not when it runs, so command buffers
    // must execute in the order they were recorded.
    bool defined = false;

    TestImage(const Vulkan::Instance& instance, VkFormat format_, uint32_t w, uint32_t h)
        : image(instance.GetDevice(), instance.GetAllocator()), device(instance.GetDevice()), width(w), height(h),
          format(format_) {
        // Fields left unset keep the Vulkan-Hpp defaults: one sample, optimal tiling and an
        // undefined initial layout, which is what `defined` = false stands for.
        vk::ImageCreateInfo info_ci;
        info_ci.imageType = vk::ImageType::e2D;
        info_ci.format = static_cast<vk::Format>(format);
        info_ci.extent = vk::Extent3D{w, h, 1};
        info_ci.mipLevels = 1;
        info_ci.arrayLayers = 1;
        info_ci.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
        // Must come before the view is made, since Handle() has no image to return until then.
        image.Create(info_ci);
        // The colour aspect also fits the depth input, whose R32_SFLOAT is a colour format. The
        // zeroed component mapping is the identity swizzle.
        const VkImageViewCreateInfo info{.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                         .image = Handle(),
                                         .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                         .format = format,
                                         .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateImageView(device, &info, nullptr, &view);
    }
    // The body runs before the members are destroyed, so the view goes before the image it refers
    // to.
    ~TestImage() { VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyImageView(device, view, nullptr); }
    TestImage(const TestImage&) = delete;
    // Two steps: the wrapper's conversion to vk::Image, then Vulkan-Hpp's conversion to the C
    // handle.
    VkImage Handle() const { return static_cast<VkImage>(static_cast<vk::Image>(image)); }
};

// The four images of an upscale: colour, depth and motion at render size, output at output size.
struct UpscaleImages {
    TestImage color, depth, motion, output;
    // Texels take 8 bytes in colour and output, 4 in depth and motion. A 24 x 16 colour image
    // therefore needs 24 * 16 * 8 = 3072 bytes of staging.
    UpscaleImages(const Vulkan::Instance& instance, uint32_t rw, uint32_t rh, uint32_t w, uint32_t h)
        : color(instance, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh), depth(instance, VK_FORMAT_R32_SFLOAT, rw, rh),
          motion(instance, VK_FORMAT_R16G16_SFLOAT, rw, rh), output(instance, VK_FORMAT_R16G16B16A16_SFLOAT, w, h) {}

    // A host request for these images at their render size, nothing else set.
    Vulkan::Fsr4Upscaler::Frame HostFrame(VkCommandBuffer cmd) const {
        // Handles and views are borrowed, so the images must outlive any work recorded from this
        // frame.
        Vulkan::Fsr4Upscaler::Frame f{};
        f.cmd = cmd;
        f.color = {color.Handle(), color.view, color.width, color.height};
        f.depth = {depth.Handle(), depth.view, depth.width, depth.height};
        f.motion = {motion.Handle(), motion.view, motion.width, motion.height};
        f.output = {output.Handle(), output.view, output.width, output.height};
        // The render size spans the whole colour image; a test that renders to a smaller part
        // overwrites these two fields.
        f.renderWidth = color.width;
        f.renderHeight = color.height;
        return f;
    }
};

// Records one dependency over the single mip and layer. It neither reads nor updates
// `image.defined`; the callers keep that flag in step with the layouts they pass.
inline void Barrier(VkCommandBuffer cmd, const TestImage& image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags src_stage,
                    VkPipelineStageFlags dst_stage) {
    const VkImageMemoryBarrier b{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                 .srcAccessMask = src,
                                 .dstAccessMask = dst,
                                 .oldLayout = from,
                                 .newLayout = to,
                                 .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                 .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                 .image = image.Handle(),
                                 .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

constexpr VkAccessFlags kShaderRW = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

// Fills `image` from `bytes` and leaves it in the general layout, visible to compute reads and writes.
inline void Upload(VkCommandBuffer cmd, TestImage& image, const HostBuffer& staging, const void* bytes,
                   size_t size) {
    // The host copy happens now, the buffer-to-image copy only when `cmd` executes. Reusing one
    // staging buffer before then would replace the earlier upload's data. `size` must fit the
    // buffer, and the GPU copy reads width * height texels whatever `size` says.
    std::memcpy(staging.mapped, bytes, size);
    // The first upload starts from the undefined layout, which may discard the contents; that
    // costs nothing because the copy below covers the whole image. Later ones start from general
    // and wait for earlier compute work.
    Barrier(cmd, image, image.defined ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kShaderRW, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Row length and image height stay zero, meaning tightly packed rows: a 24-texel row of R16G16
    // is 96 bytes.
    const VkBufferImageCopy region{.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                   .imageExtent = {image.width, image.height, 1}};
    VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyBufferToImage(cmd, staging.buffer, image.Handle(),
                                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            kShaderRW, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    image.defined = true;
}

// Puts a never-written image into the general layout.
inline void Define(VkCommandBuffer cmd, TestImage& image) {
    // A second transition from the undefined layout could discard what was uploaded or computed
    // since.
    if (image.defined)
        return;
    // Nothing has touched the image yet, so there is no earlier access to wait for.
    Barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, kShaderRW,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    image.defined = true;
}

// Copies a general-layout image written by compute shaders into `readback`, and makes the image ready for the
// next compute work.
inline void Readback(VkCommandBuffer cmd, const TestImage& image, const HostBuffer& readback) {
    // The layout stays the same; the barrier is there only so that the copy sees finished shader
    // writes.
    Barrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkBufferImageCopy region{.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                   .imageExtent = {image.width, image.height, 1}};
    // Rows land tightly packed, so `readback` needs width * height * texel size bytes. Its mapped
    // data means something only after `cmd` has finished executing.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyImageToBuffer(cmd, image.Handle(), VK_IMAGE_LAYOUT_GENERAL,
                                                         readback.buffer, 1, &region);
    // Keeps the next dispatch from overwriting the image while the copy still reads it.
    Barrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT, kShaderRW,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
}

// Rounds to nearest, ties to even, and needs a processor with F16C. Half(0.1f) is 0x2E66: 0.1 is
// 1.6 * 2^-4, and 0.6 * 1024 = 614.4 rounds to 614.
inline uint16_t Half(float x) {
    return static_cast<uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(x), _MM_FROUND_TO_NEAREST_INT), 0));
}
// The cast to short keeps the bit pattern, sign bit included. All lanes are filled but only the
// lowest is returned; the widening is exact.
inline float FromHalf(uint16_t h) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_set1_epi16(static_cast<short>(h))));
}

}  // namespace fsr4_test
