// The copy engine's image-to-image copies: whole images, one level into another image's level, between colour and
// depth images, and within alias groups. A plain image copy is recorded only between formats it is valid for;
// other pairs take the buffer or shader route, or are skipped with a warning.
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

using VideoCore::Image;
using VideoCore::ImageRefreshBits;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;
using AccessBits = vk::AccessFlagBits2;

// Above this the buffer route takes a buffer of its own instead of a pooled range.
constexpr uint64_t kSharedStagingLimit = 0x8000000;

vk::Format HostFormat(const Image& image) {
    return image.backing->image.image_ci.format;
}

// Bytes of one texel of the depth aspect as buffer copies lay it out; 0 for a format without depth.
uint32_t DepthTexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eD16Unorm:
    case vk::Format::eD16UnormS8Uint:
        return 2;
    case vk::Format::eX8D24UnormPack32:
    case vk::Format::eD24UnormS8Uint:
    case vk::Format::eD32Sfloat:
    case vk::Format::eD32SfloatS8Uint:
        return 4;
    default:
        return 0;
    }
}

// Bytes of one texel (or block) of the aspect a copy moves: the depth aspect of a depth image, else the colour.
uint32_t CopyTexelBytes(const Image& image) {
    const vk::Format format = HostFormat(image);
    return image.info.IsDepth() ? DepthTexelBytes(format) : GetFormatBlock(format).bytes;
}

vk::ImageAspectFlags WithoutStencil(vk::ImageAspectFlags aspect) {
    return aspect & ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};
}

// The buffer route's download: level 0 of the layers and the extent both images have, packed at `offset`.
vk::BufferImageCopy CommonLevelRegion(const Image& src, const Image& dst, uint64_t offset) {
    vk::BufferImageCopy region{};
    region.bufferOffset = offset;
    region.imageSubresource = {WithoutStencil(src.aspect), 0, 0, std::min(src.info.layers, dst.info.layers)};
    region.imageExtent = vk::Extent3D{std::min(src.info.width, dst.info.width),
                                      std::min(src.info.height, dst.info.height),
                                      std::min(src.info.depth, dst.info.depth)};
    return region;
}

// Bytes the region spans in either image's host format: a depth aspect never copies more than its format's texel.
uint32_t BufferRouteSize(const vk::BufferImageCopy& region, const Image& src, const Image& dst) {
    return std::max(BufferImageCopySize(region, HostFormat(src)), BufferImageCopySize(region, HostFormat(dst)));
}

// The width and height of level `level` that both images have, in the source's texels: a copy never reaches past
// either image. Between a compressed and an uncompressed format one block meets one texel, so the common part is
// counted in blocks; a source level narrower than its block is copied whole.
std::pair<uint32_t, uint32_t> CommonLevelExtent(const Image& src, const Image& dst, uint32_t level) {
    const FormatBlock src_block = GetFormatBlock(HostFormat(src));
    const FormatBlock dst_block = GetFormatBlock(HostFormat(dst));
    const auto common = [level](uint32_t src_size, uint32_t src_unit, uint32_t dst_size, uint32_t dst_unit) {
        src_size = std::max(src_size >> level, 1u);
        dst_size = std::max(dst_size >> level, 1u);
        const uint32_t blocks = std::min((src_size + src_unit - 1) / src_unit, (dst_size + dst_unit - 1) / dst_unit);
        return std::min(blocks * src_unit, src_size);
    };
    return {common(src.info.width, std::max(src_block.width, 1u), dst.info.width, std::max(dst_block.width, 1u)),
            common(src.info.height, std::max(src_block.height, 1u), dst.info.height,
                   std::max(dst_block.height, 1u))};
}

void MarkCopied(const Image& src, Image& dst) {
    dst.flags = (dst.flags & ~ImageRefreshBits) | (src.flags & VideoCore::GpuWritten);
}

}  // namespace

std::pair<uint32_t, uint32_t> SanitizeCopyLayers(const VideoCore::ImageInfo& src, const VideoCore::ImageInfo& dst,
                                                 uint32_t depth) {
    const vk::ImageType src_type = ConvertImageType(src.type);
    const vk::ImageType dst_type = ConvertImageType(dst.type);
    uint32_t src_layers = src.layers;
    uint32_t dst_layers = dst.layers;
    if (src_type == vk::ImageType::e3D && src_layers != 1) {
        LOG_WARNING("Render.Vulkan", "Coercing copy 3D source layers {} to 1.", src_layers);
        src_layers = 1;
    }
    if (dst_type == vk::ImageType::e3D && dst_layers != 1) {
        LOG_WARNING("Render.Vulkan", "Coercing copy 3D destination layers {} to 1.", dst_layers);
        dst_layers = 1;
    }
    if (src_type == dst_type) {
        if (src_layers != dst_layers) {
            LOG_WARNING("Render.Vulkan", "Coercing copy source layers {} and destination layers {} to minimum.",
                        src_layers, dst_layers);
            src_layers = dst_layers = std::min(src_layers, dst_layers);
        }
        return {src_layers, dst_layers};
    }
    if (src_type == vk::ImageType::e2D && dst_type == vk::ImageType::e3D) {
        if (src_layers != depth)
            LOG_WARNING("Render.Vulkan", "Coercing copy 2D source layers {} to 3D destination depth {}", src_layers,
                        depth);
        // Never more layers than the source has.
        return {std::min(src_layers, depth), dst_layers};
    }
    if (src_type == vk::ImageType::e3D && dst_type == vk::ImageType::e2D) {
        if (dst_layers != depth)
            LOG_WARNING("Render.Vulkan", "Coercing copy 2D destination layers {} to 3D source depth {}", dst_layers,
                        depth);
        return {src_layers, std::min(dst_layers, depth)};
    }
    return {src_layers, dst_layers};
}

bool Runtime::CanCopyDirectly(const VideoCore::Image& src, const VideoCore::Image& dst) const {
    if (src.backing->num_samples != dst.backing->num_samples)
        return false;
    const vk::Format src_format = HostFormat(src);
    const vk::Format dst_format = HostFormat(dst);
    if (src.info.IsDepth() || dst.info.IsDepth())
        // Depth only into the same depth format; colour and depth meet through a buffer.
        return src.info.IsDepth() && dst.info.IsDepth() && src_format == dst_format;
    // Colour formats whose texels or blocks have one size; a compressed block stands for one texel of an
    // uncompressed format.
    const uint32_t bytes = GetFormatBlock(src_format).bytes;
    return bytes != 0 && bytes == GetFormatBlock(dst_format).bytes;
}

bool Runtime::SkipInvalidCopy(const VideoCore::Image& src, const VideoCore::Image& dst,
                              const char* operation) const {
    if (CanCopyDirectly(src, dst))
        return false;
    LOG_WARNING("Render.Vulkan", "Skipping {} from {} ({} samples) to {} ({} samples): not a valid image copy",
                operation, vk::to_string(HostFormat(src)), src.backing->num_samples, vk::to_string(HostFormat(dst)),
                dst.backing->num_samples);
    return true;
}

void Runtime::CopyImage(VideoCore::Image* src, VideoCore::Image* dst) {
    TraceOp("copy into", dst);
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    const uint32_t mips = std::min(src->info.levels, dst->info.levels);
    const bool src_volume = src->info.type == AmdGpu::ImageType::Color3D;
    const bool dst_volume = dst->info.type == AmdGpu::ImageType::Color3D;
    const uint32_t depth = src_volume && dst_volume ? std::min(src->info.depth, dst->info.depth)
                           : dst_volume             ? dst->info.depth
                                                    : src->info.depth;
    SetBackingSamples(dst, dst->info.samples, false);
    SetBackingSamples(src, src->info.samples, true);
    if (SkipInvalidCopy(*src, *dst, "an image copy"))
        return;
    if (src->info.format != dst->info.format)
        LOG_DEBUG("Render.Vulkan", "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  vk::to_string(src->info.format), vk::to_string(dst->info.format));
    const vk::ImageType src_type = ConvertImageType(src->info.type);
    const vk::ImageType dst_type = ConvertImageType(dst->info.type);
    const vk::ImageAspectFlags src_aspect = WithoutStencil(src->aspect);
    const vk::ImageAspectFlags dst_aspect = WithoutStencil(dst->aspect);
    boost::container::small_vector<vk::ImageCopy, 8> regions;
    for (uint32_t m = 0; m < mips; ++m) {
        const uint32_t d = std::max(depth >> m, 1u);
        const auto [src_layers, dst_layers] = SanitizeCopyLayers(src->info, dst->info, d);
        const auto [w, h] = CommonLevelExtent(*src, *dst, m);
        vk::ImageCopy region{{src_aspect, m, 0, 1}, {}, {dst_aspect, m, 0, 1}, {}, {w, h, 1}};
        if (src_type == vk::ImageType::e2D && dst_type == vk::ImageType::e3D) {
            region.srcSubresource.layerCount = src_layers;
            region.extent.depth = src_layers;
        } else if (src_type == vk::ImageType::e3D && dst_type == vk::ImageType::e2D) {
            region.dstSubresource.layerCount = dst_layers;
            region.extent.depth = dst_layers;
        } else if (src_type == vk::ImageType::e3D) {
            region.extent.depth = d;
        } else {
            region.srcSubresource.layerCount = region.dstSubresource.layerCount = std::min(src_layers, dst_layers);
        }
        regions.push_back(region);
    }
    scheduler.EndRendering();
    if (PrepareCopy(src, dst))
        FlushBarriers();
    const std::span<const vk::ImageCopy> recorded =
        scheduler.RecordData(std::span<const vk::ImageCopy>{regions.data(), regions.size()});
    scheduler.Record([src_image = src->backing->image.image, dst_image = dst->backing->image.image,
                      recorded](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image, Layout::eTransferDstOptimal,
                         static_cast<uint32_t>(recorded.size()), recorded.data());
    });
    MarkCopied(*src, *dst);
}

void Runtime::CopyMip(VideoCore::Image* src, VideoCore::Image* dst, uint32_t mip, uint32_t slice) {
    TraceOp("copy mip into", dst);
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    // Block-compressed extents compare in blocks.
    const uint32_t src_shift = src->info.IsBlockCoded() ? 2 : 0;
    const uint32_t dst_shift = dst->info.IsBlockCoded() ? 2 : 0;
    const bool fits = std::max(dst->info.width >> (dst_shift + mip), 1u) == src->info.width >> src_shift &&
                      std::max(dst->info.height >> (dst_shift + mip), 1u) == src->info.height >> src_shift &&
                      std::max(dst->info.mips[mip].pitch >> dst_shift, 1u) == src->info.pitch >> src_shift;
    if (!fits || mip >= dst->info.levels) {
        LOG_WARNING("Render.Vulkan", "Skipping copy of a {}x{} image into level {} of a {}x{} image: sizes differ",
                    src->info.width, src->info.height, mip, dst->info.width, dst->info.height);
        return;
    }
    const auto [src_layers, dst_layers] = SanitizeCopyLayers(src->info, dst->info, src->info.depth);
    SetBackingSamples(dst, dst->info.samples, true);
    SetBackingSamples(src, src->info.samples, true);
    if (SkipInvalidCopy(*src, *dst, "a mip copy"))
        return;
    scheduler.EndRendering();
    if (PrepareCopy(src, dst))
        FlushBarriers();
    const vk::ImageCopy region{{src->aspect, 0, 0, src_layers},
                               {},
                               {src->aspect, mip, slice, dst_layers},
                               {},
                               {src->info.width, src->info.height, src->info.depth}};
    scheduler.Record([src_image = src->backing->image.image, dst_image = dst->backing->image.image,
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image, Layout::eTransferDstOptimal, region);
    });
    MarkCopied(*src, *dst);
}

void Runtime::CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    TraceOp("color/depth copy into", dst);
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    const bool ms_depth = dst->info.IsDepth() && dst->info.guest_samples >= 2;
    if (src->info.samples == 1 && dst->info.samples == 1 && !ms_depth) {
        // A colour and a depth image always meet through a buffer, also where the device has maintenance8: it
        // allows an image copy between them only for a few format pairs of one texel layout, and the guest's
        // aliases are of any pair whose texels have one size.
        if (CanCopyDirectly(*src, *dst)) {
            CopyImage(src, dst);
            return;
        }
        // The route through a buffer moves the level's bytes between a colour and a depth image; it needs
        // uncompressed texels of one size on both sides.
        const bool one_depth = src->info.IsDepth() != dst->info.IsDepth();
        const bool uncompressed =
            GetFormatBlock(HostFormat(*src)).width == 1 && GetFormatBlock(HostFormat(*dst)).width == 1;
        // A 16-bit depth surface in a 24-bit image moves 16-bit texels, as its guest memory holds them.
        const bool depth16 = HoldsDepth16InDepth24(*src) || HoldsDepth16InDepth24(*dst);
        const auto texel_bytes = [&](const Image& image) {
            return HoldsDepth16InDepth24(image) ? 2u : CopyTexelBytes(image);
        };
        if (!one_depth || !uncompressed || texel_bytes(*src) == 0 || texel_bytes(*src) != texel_bytes(*dst)) {
            LOG_WARNING("Render.Vulkan", "Skipping colour/depth copy from {} to {}: no route copies these formats",
                        vk::to_string(HostFormat(*src)), vk::to_string(HostFormat(*dst)));
            return;
        }
        vk::BufferImageCopy region = CommonLevelRegion(*src, *dst, 0);
        const vk::Extent3D& extent = region.imageExtent;
        const uint64_t size = depth16 ? uint64_t{2} * extent.width * extent.height * extent.depth *
                                            region.imageSubresource.layerCount
                                      : BufferRouteSize(region, *src, *dst);
        const bool dedicated = size > kSharedStagingLimit;
        const StagingBufferRef staging_ref =
            staging.Request(size, VideoCore::MemoryType::DeviceLocal, 16, dedicated);
        if (depth16) {
            // The download narrows and the upload widens the depth side's texels on the way.
            TraceOp("copy (buffer) into", dst);
            region.bufferOffset = staging_ref.offset;
            DownloadImage(src, staging_ref.buffer, std::span{&region, 1});
            region.imageSubresource.aspectMask = WithoutStencil(dst->aspect);
            UploadImage(dst, staging_ref.buffer, std::span{&region, 1});
            dst->flags |= src->flags & VideoCore::GpuWritten;
        } else {
            CopyImageWithBuffer(src, dst, staging_ref.buffer, staging_ref.offset);
        }
        if (dedicated)
            staging.FreeDeferred(staging_ref);
        return;
    }
    if (src->info.samples == 1 && dst->info.IsDepth() && (ms_depth || dst->info.samples >= 2)) {
        CopyColorToMsDepth(src, dst);
        return;
    }
    LOG_WARNING("Render.Vulkan", "Unimplemented depth overlap copy");
}

void Runtime::CopyColorToMsDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool src_queued =
        Transit(src, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, AccessBits::eShaderRead);
    const bool dst_queued = Transit(dst, VideoCore::BlitHelper::kDepthTargetLayout,
                                    Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                                    AccessBits::eDepthStencilAttachmentWrite);
    if (src_queued || dst_queued)
        FlushBarriers();
    // The pipeline rasterises at the count the depth image really has.
    const auto samples = static_cast<uint32_t>(dst->backing->image.image_ci.samples);
    blit_helper->ReinterpretColorAsMsDepth(dst->info.width, dst->info.height, samples, HostFormat(*src),
                                           HostFormat(*dst), src->backing->image.image, dst->backing->image.image);
}

void Runtime::CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst, const VideoCore::Buffer* buffer,
                                  uint64_t offset) {
    TraceOp("copy (buffer) into", dst);
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    SetBackingSamples(dst, dst->info.samples, false);
    SetBackingSamples(src, src->info.samples, true);
    if (src->backing->num_samples > 1 || dst->backing->num_samples > 1) {
        LOG_WARNING("Render.Vulkan", "Skipping a copy through a buffer between multisampled images");
        return;
    }
    const vk::BufferImageCopy download = CommonLevelRegion(*src, *dst, offset);
    const uint32_t size = BufferRouteSize(download, *src, *dst);
    scheduler.EndRendering();
    bool flush = PrepareCopy(src, dst);
    flush = flush || (size != 0 && HasPending(buffer, offset, offset + size - 1, false));
    if (flush)
        FlushBarriers();
    vk::BufferImageCopy upload = download;
    upload.imageSubresource.aspectMask = WithoutStencil(dst->aspect);
    scheduler.Record([src_image = src->backing->image.image, dst_image = dst->backing->image.image,
                      handle = buffer->Handle(), download, upload](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(src_image, Layout::eTransferSrcOptimal, handle, download);
        const vk::MemoryBarrier2 barrier{Stage::eCopy, AccessBits::eTransferWrite, Stage::eCopy,
                                         AccessBits::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
        cmdbuf.copyBufferToImage(handle, dst_image, Layout::eTransferDstOptimal, upload);
    });
    MarkCopied(*src, *dst);
}

void Runtime::CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, const vk::Extent3D& extent) {
    TraceOp("alias copy into", dst);
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    SetBackingSamples(src, src->info.samples, true);
    SetBackingSamples(dst, dst->info.samples, true);
    // The caller's extent counts texels of both images alike.
    const FormatBlock src_block = GetFormatBlock(HostFormat(*src));
    const FormatBlock dst_block = GetFormatBlock(HostFormat(*dst));
    const bool same_block = src_block.width == dst_block.width && src_block.height == dst_block.height;
    if (!same_block) {
        LOG_WARNING("Render.Vulkan", "Skipping an alias copy from {} to {}: their texel blocks differ",
                    vk::to_string(HostFormat(*src)), vk::to_string(HostFormat(*dst)));
        return;
    }
    if (SkipInvalidCopy(*src, *dst, "an alias copy"))
        return;
    scheduler.EndRendering();
    const TransferMark mark{*this, "image alias copy", *dst};
    if (PrepareCopy(src, dst))
        FlushBarriers();
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0,
                                            std::min(src->info.layers, dst->info.layers)};
    const vk::Extent3D common{std::min({extent.width, src->info.width, dst->info.width}),
                              std::min({extent.height, src->info.height, dst->info.height}),
                              std::min({extent.depth, src->info.depth, dst->info.depth})};
    const vk::ImageCopy region{layers, {}, layers, {}, common};
    scheduler.Record([src_image = src->backing->image.image, dst_image = dst->backing->image.image,
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image, Layout::eTransferDstOptimal, region);
    });
}

}  // namespace Vulkan
