// TEMPORARY: see the header.
#include "video_core/renderer_vulkan/display_images.h"

#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace Vulkan {

// Maps a guest pixel format code to the Vulkan format and the byte size per pixel that Update uses
// for its row arithmetic. Codes named Srgb still get a Unorm format, so sampling returns the
// stored values undecoded, and the last field tells them apart from the others. An unlisted code
// gives nullopt, which makes Update return an empty result.
std::optional<DisplayFormat> DisplayFormatOf(uint32_t pixel_format) {
    switch (pixel_format) {
    case 0x80000000u:  // A8R8G8B8Srgb: bytes B, G, R, A
        return DisplayFormat{vk::Format::eB8G8R8A8Unorm, 4, true};
    case 0x80002200u:  // A8B8G8R8Srgb
        return DisplayFormat{vk::Format::eR8G8B8A8Unorm, 4, true};
    case 0x88000000u:  // A2R10G10B10Srgb
        return DisplayFormat{vk::Format::eA2R10G10B10UnormPack32, 4, true};
    case 0x88060000u:  // A2R10G10B10
    case 0x88740000u:  // A2R10G10B10Bt2020Pq
        return DisplayFormat{vk::Format::eA2R10G10B10UnormPack32, 4, false};
    case 0xC1060000u:  // A16R16G16B16Float
        return DisplayFormat{vk::Format::eR16G16B16A16Sfloat, 8, false};
    default:
        return std::nullopt;
    }
}

DisplayImages::DisplayImages(const Instance& instance_, Scheduler& scheduler_, StagingBufferPool& staging_)
    : instance(instance_), scheduler(scheduler_), staging(staging_) {}

DisplayImages::~DisplayImages() {
    for (auto& [address, entry] : entries)
        Destroy(entry);
}

// The view goes before the image it refers to. Resetting the entry also drops its shadow copy and
// initialised flag, so Update sees a null image and builds a new one.
void DisplayImages::Destroy(Entry& entry) {
    instance.GetDevice().destroyImageView(entry.view);
    vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(entry.image), entry.allocation);
    entry = {};
}

// Brings the host image for a guest display buffer up to date and returns its handles. Guest rows
// are packed into incoming, compared with the entry's shadow of the last upload, and only a
// changed picture is staged and copied. The copy is merely recorded here, so work that samples the
// image has to be recorded after this call.
DisplayImages::Shown DisplayImages::Update(const Buffer& buffer) {
    const auto format = DisplayFormatOf(buffer.pixel_format);
    // These checks come before the map lookup, so a rejected buffer leaves no entry behind.
    if (!format || buffer.width == 0 || buffer.height == 0 || buffer.address == 0)
        return {};
    // The code below reads plain consecutive rows, which only mode 1 passes on to. The warning
    // flag is shared by all buffers, so just the first tiled one is logged.
    if (buffer.tiling_mode != 1) {
        if (!warned_tiled) {
            warned_tiled = true;
            LOG_WARNING("Render.Vulkan", "Display buffer {:#x} is tiled; tiled display buffers are shown black",
                        buffer.address);
        }
        return {};
    }
    // A pitch of zero or below the width is raised to the width, so source rows never overlap.
    const uint32_t pitch = std::max(buffer.pitch, buffer.width);
    // Images are kept per guest address, so buffers flipped in turn each have their own image and
    // shadow. A new address starts with an empty entry.
    Entry& entry = entries[buffer.address];
    // Pitch is not compared because it affects only how guest memory is read, not the image.
    if (entry.image && (entry.format != format->format || entry.width != buffer.width ||
                        entry.height != buffer.height)) {
        // The image may still be read by submitted work: wait for it before replacing it.
        scheduler.Finish();
        Destroy(entry);
    }
    if (!entry.image) {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format->format;
        info.extent = vk::Extent3D{buffer.width, buffer.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.tiling = vk::ImageTiling::eOptimal;
        info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst |
                     vk::ImageUsageFlagBits::eTransferSrc;
        const VmaAllocationCreateInfo alloc_info{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
        VkImage image = VK_NULL_HANDLE;
        const VkImageCreateInfo& raw = info;
        const VkResult result =
            vmaCreateImage(instance.GetAllocator(), &raw, &alloc_info, &image, &entry.allocation, nullptr);
        ASSERT_MSG(result == VK_SUCCESS, "Failed to create display image: {}", static_cast<int>(result));
        entry.image = image;
        // The empty component mapping is the identity, so channel order comes from the format
        // alone.
        const auto view = instance.GetDevice().createImageView(
            {{}, entry.image, vk::ImageViewType::e2D, format->format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        ASSERT_MSG(view.result == vk::Result::eSuccess, "Failed to create display image view");
        entry.view = view.value;
        entry.format = format->format;
        entry.width = buffer.width;
        entry.height = buffer.height;
        entry.initialised = false;
    }

    // Widened to 64 bits before multiplying. At 1920x1080 with 4 bytes per pixel a row is 7680
    // bytes and the picture 8,294,400.
    const uint64_t row_bytes = uint64_t{buffer.width} * format->bytes_per_pixel;
    const uint64_t size = row_bytes * buffer.height;
    // Read through the memory manager: a buffer registered at an address that is not (or no longer) mapped reads
    // as zeros instead of faulting the GPU thread.
    auto& memory = Core::MemoryManager::Instance();
    const uint64_t source_pitch = uint64_t{pitch} * format->bytes_per_pixel;
    incoming.resize(size);
    if (source_pitch == row_bytes) {
        memory.CopySparseMemory(buffer.address, incoming.data(), size);
    } else {
        // Drops the padding at the end of each row. With width 1920, pitch 2048 and 4 bytes per
        // pixel, row 1 is read from address + 8192 and written at offset 7680.
        for (uint32_t row = 0; row < buffer.height; ++row)
            memory.CopySparseMemory(buffer.address + row * source_pitch, incoming.data() + row * row_bytes,
                                    row_bytes);
    }
    // A picture that has not changed since the last flip of this buffer is already in the image.
    if (entry.initialised && entry.shadow == incoming)
        return {entry.image, entry.view, entry.format};
    // Swapping avoids a copy and keeps both allocations: shadow now holds the new picture, and
    // incoming the old bytes, which the next call overwrites.
    entry.shadow.swap(incoming);

    const StagingBufferRef ref = staging.Request(size, VideoCore::MemoryType::HostUncached);
    ASSERT(ref.mapped != nullptr);
    std::memcpy(ref.mapped, entry.shadow.data(), size);

    // Has to be read before the flag is set below. Undefined lets the driver discard the old
    // contents, which is fine because the copy covers the whole image.
    const vk::ImageLayout old_layout =
        entry.initialised ? vk::ImageLayout::eShaderReadOnlyOptimal : vk::ImageLayout::eUndefined;
    entry.initialised = true;
    // Plain handles and numbers are taken out for the lambda, since its by-value capture of entry
    // would copy the whole entry, pixels included.
    const vk::Image image = entry.image;
    const vk::Buffer source_buffer = ref.buffer->Handle();
    const uint64_t offset = ref.offset;
    const uint32_t width = buffer.width;
    const uint32_t height = buffer.height;
    // Vulkan does not allow a buffer-to-image copy inside a render pass instance.
    scheduler.EndRendering();
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        // Waits for earlier commands that may still sample the previous picture before the copy
        // overwrites it.
        const vk::ImageMemoryBarrier2 to_copy{vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eShaderRead,
                                              vk::PipelineStageFlagBits2::eCopy,
                                              vk::AccessFlagBits2::eTransferWrite,
                                              old_layout,
                                              vk::ImageLayout::eTransferDstOptimal,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              range};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &to_copy});
        // A row length and image height of 0 mean tightly packed data, matching how the rows were
        // staged.
        const vk::BufferImageCopy copy{offset, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                       {width, height, 1}};
        cmdbuf.copyBufferToImage(source_buffer, image, vk::ImageLayout::eTransferDstOptimal, copy);
        // Makes the copied pixels visible to fragment shader reads only; sampling in another stage
        // would need that stage added here. The final layout is the one old_layout assumes on the
        // next upload.
        const vk::ImageMemoryBarrier2 to_read{vk::PipelineStageFlagBits2::eCopy,
                                              vk::AccessFlagBits2::eTransferWrite,
                                              vk::PipelineStageFlagBits2::eFragmentShader,
                                              vk::AccessFlagBits2::eShaderRead,
                                              vk::ImageLayout::eTransferDstOptimal,
                                              vk::ImageLayout::eShaderReadOnlyOptimal,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              range};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &to_read});
    });
    return {entry.image, entry.view, entry.format};
}

}  // namespace Vulkan
