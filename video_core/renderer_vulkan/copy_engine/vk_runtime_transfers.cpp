// The copy engine's transfers between buffers and images.
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

// Runs of consecutive core formats sharing one block, in enumeration order from Undefined (0) to the last ASTC
// format (184).
struct BlockRun {
    // How many consecutive vk::Format values share the block that follows.
    uint32_t count;
    FormatBlock block;
};
// A run's place in the list sets which formats it describes, so entries cannot be reordered. R8,
// for example, starts at 1 + 1 + 7 = 9. Formats with depth and stencil count the bytes of both
// aspects, which makes D32S8 5 bytes.
constexpr BlockRun kBlockRuns[] = {
    {1, {0, 1, 1}},    // Undefined
    {1, {1, 1, 1}},    // R4G4
    {7, {2, 1, 1}},    // 16-bit packed
    {7, {1, 1, 1}},    // R8
    {7, {2, 1, 1}},    // R8G8
    {14, {3, 1, 1}},   // R8G8B8, B8G8R8
    {33, {4, 1, 1}},   // R8G8B8A8, B8G8R8A8, A8B8G8R8, A2R10G10B10, A2B10G10R10
    {7, {2, 1, 1}},    // R16
    {7, {4, 1, 1}},    // R16G16
    {7, {6, 1, 1}},    // R16G16B16
    {7, {8, 1, 1}},    // R16G16B16A16
    {3, {4, 1, 1}},    // R32
    {3, {8, 1, 1}},    // R32G32
    {3, {12, 1, 1}},   // R32G32B32
    {3, {16, 1, 1}},   // R32G32B32A32
    {3, {8, 1, 1}},    // R64
    {3, {16, 1, 1}},   // R64G64
    {3, {24, 1, 1}},   // R64G64B64
    {3, {32, 1, 1}},   // R64G64B64A64
    {2, {4, 1, 1}},    // B10G11R11, E5B9G9R9
    {1, {2, 1, 1}},    // D16
    {1, {4, 1, 1}},    // X8D24
    {1, {4, 1, 1}},    // D32
    {1, {1, 1, 1}},    // S8
    {1, {3, 1, 1}},    // D16S8
    {1, {4, 1, 1}},    // D24S8
    {1, {5, 1, 1}},    // D32S8
    {4, {8, 4, 4}},    // BC1
    {4, {16, 4, 4}},   // BC2, BC3
    {2, {8, 4, 4}},    // BC4
    {6, {16, 4, 4}},   // BC5, BC6H, BC7
    {4, {8, 4, 4}},    // ETC2 RGB, RGB A1
    {2, {16, 4, 4}},   // ETC2 RGBA
    {2, {8, 4, 4}},    // EAC R11
    {2, {16, 4, 4}},   // EAC R11G11
};
// ASTC block extents, each in a unorm and an sRGB format.
constexpr std::array<std::array<uint8_t, 2>, 14> kAstcExtents{{{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5},
                                                                {8, 6}, {8, 8}, {10, 5}, {10, 6}, {10, 8},
                                                                {10, 10}, {12, 10}, {12, 12}}};
// Numeric value of the first ASTC format; the 14 extents with two formats each fill 157 to 184.
constexpr uint32_t kFirstAstc = 157;
constexpr uint32_t RunFormats() {
    uint32_t count = 0;
    for (const BlockRun& run : kBlockRuns)
        count += run.count;
    return count;
}
// Catches a wrong count in a run at compile time, but only through the total: swapped runs or a
// wrong block size still pass.
static_assert(RunFormats() == kFirstAstc);

// Expands the runs into one entry per format value, so that a lookup is a plain index. The ASTC
// part goes on at the same index: 157 and 158 are 4x4, 159 and 160 are 5x4.
constexpr std::array<FormatBlock, kFirstAstc + 2 * kAstcExtents.size()> MakeBlockTable() {
    std::array<FormatBlock, kFirstAstc + 2 * kAstcExtents.size()> table{};
    uint32_t index = 0;
    for (const BlockRun& run : kBlockRuns)
        for (uint32_t i = 0; i < run.count; ++i)
            table[index++] = run.block;
    // An ASTC block takes 16 bytes whatever its extent.
    for (const auto& extent : kAstcExtents)
        for (int srgb = 0; srgb < 2; ++srgb)
            table[index++] = {16, extent[0], extent[1]};
    return table;
}
constexpr auto kBlockTable = MakeBlockTable();

using VideoCore::Image;
using VideoCore::ImageRefreshBits;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;
using AccessBits = vk::AccessFlagBits2;

// Parses the variable as hexadecimal, with or without a 0x prefix. Zero means tracing is off, and
// so does text with no digits or with anything after them.
uint64_t ReadTraceAddress() {
    const char* text = std::getenv("ZELTOR_TRACE_ADDR");
    if (text == nullptr)
        return 0;
    char* end = nullptr;
    const uint64_t value = std::strtoull(text, &end, 16);
    return end != text && *end == '\0' ? value : 0;
}

// A buffer-image copy of more than one sample is not a valid Vulkan command; such images are left as they are.
bool RefuseMultisampled(const Image& image, const char* operation) {
    // Looks at the active backing, not at the count in the image's info, so callers check
    // HasBacking and switch with SetBackingSamples first.
    if (image.backing->num_samples <= 1)
        return false;
    LOG_WARNING("Render.Vulkan", "Skipping {} of a {}-sample image at {:#x}: buffers hold single-sampled data",
                operation, image.backing->num_samples, image.info.guest_address);
    return true;
}

}  // namespace

// Prints a line to stderr when the image lies at the traced address. The environment is read once,
// at the first call, so later changes to the variable have no effect.
void TraceOp(const char* label, const VideoCore::Image* image, const char* note) {
    static const uint64_t trace_address = ReadTraceAddress();
    static std::atomic<uint32_t> trace_lines{0};
    if (trace_address == 0 || image == nullptr || image->info.guest_address != trace_address)
        return;
    // fetch_add returns the value before the addition, so 3000 lines are printed before output
    // stops. Only operations on the traced address count towards that.
    if (trace_lines.fetch_add(1, std::memory_order_relaxed) > 2999)
        return;
    // A steady clock gives usable gaps between lines, but not a time of day.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(stderr, "Op %s on %p %s t=%lld\n", label, static_cast<const void*>(image), note,
                 static_cast<long long>(now.count()));
}

// Extension formats have values far beyond the table and get a block of zero bytes, which makes
// BufferImageCopySize return 0. The 1 by 1 extent keeps its divisions valid.
FormatBlock GetFormatBlock(vk::Format format) {
    const auto value = static_cast<uint32_t>(format);
    return value < kBlockTable.size() ? kBlockTable[value] : FormatBlock{0, 1, 1};
}

// Bytes from the region's buffer offset to the end of its last block, leaving out padding after
// the last row. A tight 10x10 BC1 region has 3 by 3 blocks and takes 8 * (3 + 3 * 2) = 72 bytes;
// with a row length of 16 it takes 8 * (3 + 4 * 2) = 88. For formats with depth and stencil this
// is an upper bound, as a region copies one aspect.
uint32_t BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const FormatBlock block = GetFormatBlock(format);
    const vk::Extent3D& extent = region.imageExtent;
    const uint32_t row_texels = region.bufferRowLength != 0 ? region.bufferRowLength : extent.width;
    const uint32_t image_rows = region.bufferImageHeight != 0 ? region.bufferImageHeight : extent.height;
    const uint32_t slices = region.imageSubresource.layerCount * extent.depth;
    // Pitches round up to whole blocks, as the device addresses a packed region whose extent ends in a partial
    // block.
    const auto blocks = [](uint32_t texels, uint32_t block_texels) {
        return (texels + block_texels - 1) / block_texels;
    };
    // Index of the last block row, counted over all slices. Height and slices must be at least 1,
    // since the arithmetic is unsigned.
    const uint32_t last_row = blocks(extent.height, block.height) + blocks(image_rows, block.height) * (slices - 1) - 1;
    return block.bytes * (blocks(extent.width, block.width) + blocks(row_texels, block.width) * last_row);
}

// Only queues barriers; the caller must call FlushBarriers before recording the command that needs
// them. The result tells whether this call added any. scene_targets is told of the access first,
// so that newer contents held by a proxy reach the image before its barriers are worked out.
bool Runtime::Transit(VideoCore::Image* image, vk::ImageLayout layout, vk::PipelineStageFlags2 stage,
                      vk::AccessFlags2 access, std::optional<VideoCore::SubresourceRange> range) {
    CallAccessHook();
    if (scene_targets != nullptr)
        scene_targets->NativeAccess(*image, access);
    // The list is shared and may already hold barriers for other images, so growth is what counts,
    // not whether it is empty.
    const size_t queued = pending_image_barriers.size();
    image->GetBarriers(pending_image_barriers, layout, access, stage, range);
    return pending_image_barriers.size() != queued;
}

// Tells whether a copy of these regions has to wait for earlier buffer accesses. Uploads only read
// the buffer and pass false for include_reads; downloads write it, so they must wait for earlier
// reads as well.
bool Runtime::RegionsPending(const VideoCore::Buffer* buffer, std::span<const vk::BufferImageCopy> regions,
                             vk::Format format, bool include_reads) const {
    return std::any_of(regions.begin(), regions.end(), [&](const vk::BufferImageCopy& region) {
        const uint64_t size = BufferImageCopySize(region, format);
        // HasPending takes the last byte, not the end: offset 256 and size 72 ask about 256 to
        // 327. A size of zero is skipped because it has no last byte.
        return size != 0 && HasPending(buffer, region.bufferOffset, region.bufferOffset + size - 1, include_reads);
    });
}

// Counterpart of RegionsPending: it registers the copy's buffer ranges so that later commands can
// find them. Regions of a format without a known block size are left out.
void Runtime::NoteRegions(const VideoCore::Buffer* buffer, std::span<const vk::BufferImageCopy> regions,
                          vk::Format format, vk::AccessFlags2 access) {
    for (const vk::BufferImageCopy& region : regions) {
        const uint64_t size = BufferImageCopySize(region, format);
        if (size != 0)
            AccessBuffer(buffer, region.bufferOffset, size, Stage::eCopy, access);
    }
}

// Both calls are made before their results are combined; joined directly by ||, a barrier queued
// for src would skip the transition of dst.
bool Runtime::PrepareCopy(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool src_queued = Transit(src, Layout::eTransferSrcOptimal, Stage::eCopy, AccessBits::eTransferRead);
    const bool dst_queued = Transit(dst, Layout::eTransferDstOptimal, Stage::eCopy, AccessBits::eTransferWrite);
    return src_queued || dst_queued;
}

// Order matters here: the backing is settled first, then barriers are flushed, then the widening,
// the stencil clear and the copies are recorded. Buffer accesses are noted last, so that this
// upload does not wait on itself.
void Runtime::UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                          std::span<const vk::BufferImageCopy> regions) {
    TraceOp("upload", image);
    if (!image->HasBacking())
        return;
    // A switch does not carry the old contents over, whereas DownloadImage passes true because it
    // reads them.
    SetBackingSamples(image, image->info.samples, false);
    if (RefuseMultisampled(*image, "an upload"))
        return;
    scheduler.EndRendering();
    const TransferMark mark{*this, "image upload", *image};
    // The flag is set now, while the clear itself is recorded further down; a second upload then
    // leaves the stencil alone even if the first has not run yet.
    const bool clear_stencil = (image->aspect & vk::ImageAspectFlagBits::eStencil) && image->stencil_cleared == 0;
    image->stencil_cleared |= clear_stencil ? 1 : 0;
    // The clear comes before the copy, so the barrier has to cover the clear stage too, or the
    // clear could overlap earlier use of the image.
    const vk::PipelineStageFlags2 stage = clear_stencil ? Stage::eCopy | Stage::eClear : Stage::eCopy;
    const bool queued = Transit(image, Layout::eTransferDstOptimal, stage, AccessBits::eTransferWrite);
    // The image may need no barrier while the buffer still has an unfinished write in one of the
    // regions, so either is reason to flush.
    if (queued || RegionsPending(buffer, regions, image->info.format, false))
        FlushBarriers();
    Depth16Staging staged;
    const bool convert = HoldsDepth16InDepth24(*image);
    if (convert)
        staged = StageDepth16(buffer, regions, true);
    if (staged.convert) {
        // Recorded ahead of the copy. The barrier makes the widened words in staging visible to
        // the copy that reads them.
        scheduler.Record([widen = std::move(staged.convert)](vk::CommandBuffer cmdbuf) {
            widen(cmdbuf);
            const vk::MemoryBarrier2 barrier{Stage::eComputeShader, AccessBits::eShaderWrite, Stage::eCopy,
                                             AccessBits::eTransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
        });
    }
    const std::span<const vk::BufferImageCopy> direct = convert ? std::span<const vk::BufferImageCopy>{staged.direct}
                                                                : regions;
    // direct may point into staged, which is gone when this function returns, so the recorded
    // command uses the span RecordData hands back.
    const std::span<const vk::BufferImageCopy> recorded = scheduler.RecordData(direct);
    scheduler.Record([src = buffer->Handle(), dst = image->backing->image.image, recorded, words = staged.words,
                      clear_stencil, aspect = image->aspect](vk::CommandBuffer cmdbuf) {
        if (clear_stencil) {
            // The stencil aspect of a depth image is zeroed once, at its first upload, before the copy so that a
            // stencil the upload brings survives.
            const vk::ClearDepthStencilValue zero{0.0f, 0};
            // Covers every level and layer because the flag is kept per image: an upload to
            // another level will not clear again.
            const vk::ImageSubresourceRange stencil{vk::ImageAspectFlagBits::eStencil, 0, vk::RemainingMipLevels, 0,
                                                    vk::RemainingArrayLayers};
            cmdbuf.clearDepthStencilImage(dst, Layout::eTransferDstOptimal, zero, stencil);
            // Both aspects: a barrier on one aspect of a depth/stencil image needs separate layouts.
            const vk::ImageSubresourceRange both{aspect, 0, vk::RemainingMipLevels, 0, vk::RemainingArrayLayers};
            // The clear and the copy can both write the stencil, and without this barrier their
            // order would be undefined. The layout does not change.
            const vk::ImageMemoryBarrier2 cleared{Stage::eClear,
                                                  AccessBits::eTransferWrite,
                                                  Stage::eCopy,
                                                  AccessBits::eTransferWrite,
                                                  Layout::eTransferDstOptimal,
                                                  Layout::eTransferDstOptimal,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  dst,
                                                  both};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, cleared});
        }
        // A copy command needs at least one region, and direct is empty when all regions were
        // converted.
        if (!recorded.empty())
            cmdbuf.copyBufferToImage(src, dst, Layout::eTransferDstOptimal, static_cast<uint32_t>(recorded.size()),
                                     recorded.data());
        // Each converted region has its own staging allocation, possibly in another buffer, so
        // each gets its own copy.
        for (const auto& [staging_buffer, region] : words)
            cmdbuf.copyBufferToImage(staging_buffer, dst, Layout::eTransferDstOptimal, region);
    });
    NoteRegions(buffer, direct, image->info.format, AccessBits::eTransferRead);
    // For converted regions the compute shader reads the caller's buffer, not the copy, so they
    // are noted with that stage and access.
    for (const auto& [offset, size] : staged.guest_ranges)
        AccessBuffer(buffer, offset, size, Stage::eComputeShader, AccessBits::eShaderRead);
    // Unlike ClearImage, this does not set GpuWritten, as the contents came from the buffer.
    image->flags &= ~ImageRefreshBits;
}

// Mirrors UploadImage with the conversion at the other end: depth words are copied to staging
// first and then narrowed into the buffer. The image is only read, so its flags stay as they are.
void Runtime::DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                            std::span<const vk::BufferImageCopy> regions) {
    if (!image->HasBacking())
        return;
    SetBackingSamples(image, image->info.samples, true);
    if (RefuseMultisampled(*image, "a download"))
        return;
    scheduler.EndRendering();
    const TransferMark mark{*this, "image download", *image};
    const bool queued = Transit(image, Layout::eTransferSrcOptimal, Stage::eCopy, AccessBits::eTransferRead);
    if (queued || RegionsPending(buffer, regions, image->info.format, true))
        FlushBarriers();
    Depth16Staging staged;
    const bool convert = HoldsDepth16InDepth24(*image);
    if (convert)
        staged = StageDepth16(buffer, regions, false);
    const std::span<const vk::BufferImageCopy> direct = convert ? std::span<const vk::BufferImageCopy>{staged.direct}
                                                                : regions;
    const std::span<const vk::BufferImageCopy> recorded = scheduler.RecordData(direct);
    scheduler.Record([src = image->backing->image.image, dst = buffer->Handle(), recorded,
                      words = staged.words](vk::CommandBuffer cmdbuf) {
        if (!recorded.empty())
            cmdbuf.copyImageToBuffer(src, Layout::eTransferSrcOptimal, dst, static_cast<uint32_t>(recorded.size()),
                                     recorded.data());
        for (const auto& [staging_buffer, region] : words)
            cmdbuf.copyImageToBuffer(src, Layout::eTransferSrcOptimal, staging_buffer, region);
    });
    // The narrowing has to wait for the words, so here the barrier goes from the copy's write to
    // the shader's read and comes before the dispatches.
    if (staged.convert) {
        scheduler.Record([narrow = std::move(staged.convert)](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 barrier{Stage::eCopy, AccessBits::eTransferWrite, Stage::eComputeShader,
                                             AccessBits::eShaderRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
            narrow(cmdbuf);
        });
    }
    NoteRegions(buffer, direct, image->info.format, AccessBits::eTransferWrite);
    // The shader makes the last write to these ranges, so later users of the buffer must wait for
    // compute, not for the copy.
    for (const auto& [offset, size] : staged.guest_ranges)
        AccessBuffer(buffer, offset, size, Stage::eComputeShader, AccessBits::eShaderWrite);
}

// For color images only, as the aspect and the clear value show. A clear works at any sample
// count, so the active backing is kept.
void Runtime::ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                         const vk::ClearValue& value) {
    TraceOp("clear", image);
    if (!image->HasBacking())
        return;
    scheduler.EndRendering();
    // Only the range to be cleared changes layout; other levels and layers keep theirs.
    if (Transit(image, Layout::eTransferDstOptimal, Stage::eClear, AccessBits::eTransferWrite, range))
        FlushBarriers();
    const vk::ImageSubresourceRange clear_range{vk::ImageAspectFlagBits::eColor, range.base.level,
                                                range.extent.levels, range.base.layer, range.extent.layers};
    scheduler.Record([dst = image->backing->image.image, color = value.color, clear_range](vk::CommandBuffer cmdbuf) {
        cmdbuf.clearColorImage(dst, Layout::eTransferDstOptimal, color, clear_range);
    });
    image->flags = (image->flags & ~ImageRefreshBits) | VideoCore::GpuWritten;
}

// Brings level 0 of src into dst as a single-sampled image, by a resolve or, when src has one
// sample already, by a plain copy.
void Runtime::ResolveImage(VideoCore::Image* src, VideoCore::Image* dst, const VideoCore::SubresourceRange& src_range,
                           const VideoCore::SubresourceRange& dst_range) {
    TraceOp("resolve into", dst);
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    // A resolve must write to a single-sampled image. This has to come before the barriers and the
    // recording, which use whichever backing is active.
    SetBackingSamples(dst, 1, false);
    scheduler.EndRendering();
    // Vulkan does not allow a resolve from a single-sampled source.
    const bool copy = src->backing->num_samples == 1;
    // The barriers must name the stage of the command that is really recorded, since copy and
    // resolve are separate stages.
    const vk::PipelineStageFlags2 stage = copy ? Stage::eCopy : Stage::eResolve;
    const bool src_queued = Transit(src, Layout::eTransferSrcOptimal, stage, AccessBits::eTransferRead);
    const bool dst_queued = Transit(dst, Layout::eTransferDstOptimal, stage, AccessBits::eTransferWrite);
    if (src_queued || dst_queued)
        FlushBarriers();
    const auto [src_layers, dst_layers] = SanitizeCopyLayers(src->info, dst->info, 1);
    const vk::ImageSubresourceLayers src_subresource{vk::ImageAspectFlagBits::eColor, 0, src_range.base.layer,
                                                     src_layers};
    const vk::ImageSubresourceLayers dst_subresource{vk::ImageAspectFlagBits::eColor, 0, dst_range.base.layer,
                                                     dst_layers};
    // The extent both images have: a resolve or copy past either image is invalid.
    const vk::Extent3D extent{std::min(src->info.width, dst->info.width), std::min(src->info.height, dst->info.height),
                              1};
    // The image handles are taken now, so a later backing switch does not redirect a command that
    // is already recorded.
    scheduler.Record([src_image = src->backing->image.image, dst_image = dst->backing->image.image, copy,
                      src_subresource, dst_subresource, extent](vk::CommandBuffer cmdbuf) {
        if (copy) {
            const vk::ImageCopy region{src_subresource, {}, dst_subresource, {}, extent};
            cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image, Layout::eTransferDstOptimal, region);
        } else {
            const vk::ImageResolve region{src_subresource, {}, dst_subresource, {}, extent};
            cmdbuf.resolveImage(src_image, Layout::eTransferSrcOptimal, dst_image, Layout::eTransferDstOptimal,
                                region);
        }
    });
    dst->flags = (dst->flags & ~ImageRefreshBits) | VideoCore::GpuWritten;
}

// Copies level 0 of the given layers, at the same layer indices in both images. Nothing is
// recorded if SkipInvalidCopy turns the pair down.
void Runtime::CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                               const VideoCore::SubresourceRange& range) {
    if (!src->HasBacking() || !dst->HasBacking())
        return;
    if (SkipInvalidCopy(*src, *dst, "a depth/stencil copy"))
        return;
    scheduler.EndRendering();
    if (PrepareCopy(src, dst))
        FlushBarriers();
    // Only aspects present in both images can be copied; when one side has no stencil, just the
    // depth remains.
    const vk::ImageSubresourceLayers subresource{dst->aspect & src->aspect, 0, range.base.layer,
                                                 range.extent.layers};
    // The extent both images have, as for a resolve.
    const vk::Extent3D extent{std::min(src->info.width, dst->info.width), std::min(src->info.height, dst->info.height),
                              1};
    const vk::ImageCopy region{subresource, {}, subresource, {}, extent};
    scheduler.Record([src_image = src->backing->image.image, dst_image = dst->backing->image.image,
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, Layout::eTransferSrcOptimal, dst_image, Layout::eTransferDstOptimal, region);
    });
    dst->flags = (dst->flags & ~ImageRefreshBits) | VideoCore::GpuWritten;
}

}  // namespace Vulkan
