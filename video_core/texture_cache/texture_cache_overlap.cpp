// Overlap resolution: whether a request that overlaps a cached image is served by it (whole, as a view, or as one
// of its levels and slices), whether the cached image is copied into a new one built from the request, folded into
// an image chosen by an earlier step, left alone or freed.
#include <algorithm>
#include <cstdlib>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

constexpr uint64_t kNoPartialViewsBit = 1ull << 58;
// Ticks that must pass since an image's gpu_tick before it may be freed as stale: with gpu_tick
// 100 it is kept at tick 132 and can go at 133.
constexpr uint64_t kSafeAge = 33;

// Samples count towards the element size, so a 4-sample 32-bit surface and a single-sample 128-bit
// one both give 128 and pass as the same layout.
uint32_t GuestElementBits(const ImageInfo& info) {
    return info.guest_samples * info.bits_per_block;
}
// Shift from texels to 4x4 blocks. It lets a block-coded surface be compared with an uncompressed
// one that holds one element per block.
uint32_t BlockShift(const ImageInfo& info) {
    return info.IsBlockCoded() ? 2 : 0;
}
// Levels decide and layers only break a tie: a cached image of 5 levels and 1 layer does not count
// as fewer than a request for 4 levels and 6 layers.
bool FewerResources(const ImageInfo& cached, const ImageInfo& request) {
    return cached.levels < request.levels || (cached.levels == request.levels && cached.layers < request.layers);
}
// Goes by the end of the Vulkan format name, so D32SfloatS8Uint matches too. The partial view test
// rules depth out separately, through props.
bool IsIntegerFormat(vk::Format format) {
    const std::string name = vk::to_string(format);
    return name.ends_with("Uint") || name.ends_with("Sint");
}

}  // namespace

bool TextureCache::SafeToDelete(const Image& image) const {
    return scheduler.CurrentTick() - image.gpu_tick >= kSafeAge;
}

// Sorts the overlap by which of the two starts first in guest memory. A result with mip and slice
// places the request inside the cached image, while returning merged_image_id passes on the choice
// of an earlier step, which may be empty. The cached image may be gone afterwards, so the id to go
// on with is the returned one.
TextureCache::OverlapResult TextureCache::ResolveOverlap(const ImageInfo& info, BindingType binding,
                                                         Common::SlotId cache_image_id,
                                                         Common::SlotId merged_image_id, bool allow_partial_view) {
    Image& cached = slot_images[cache_image_id];
    const ImageInfo& existing = cached.info;

    if (info.guest_address > existing.guest_address) {
        // The request may be a level or slice inside the cached image.
        const int mip = info.MipOf(existing);
        if (mip >= 0) {
            const int slice = info.SliceOf(existing, mip);
            if (slice >= 0)
                return {cache_image_id, mip, slice};
        }
        // The two only share memory. An image the GPU used recently stays, and one past kSafeAge
        // is dropped.
        if (SafeToDelete(cached))
            FreeImage(cache_image_id);
        return {};
    }

    if (info.guest_address < existing.guest_address) {
        // The cached image may be a level or slice inside the request.
        const int mip = existing.MipOf(info);
        // Not a level of the request, so the cached image is left alone and the earlier choice
        // stands.
        if (mip < 0)
            return {merged_image_id};
        const int slice = existing.SliceOf(info, mip);
        if (slice < 0)
            return {merged_image_id};
        if (cached.binding_flags & IsTarget) {
            // Its contents are not carried over: a target is drawn anew.
            cached.binding_flags |= NeedsRebind;
            if (!merged_image_id) {
                FreeImage(cache_image_id);
                return {};
            }
            // The merged image takes over the target role before the old one goes.
            Image& merged = slot_images[merged_image_id];
            TouchImageLocked(merged);
            merged.binding_flags |= IsTarget;
            FreeImage(cache_image_id);
            return {merged_image_id};
        }
        // There is no image to copy the level into yet. It is neither copied nor freed, so its
        // contents survive.
        if (!merged_image_id)
            return {};
        // The copy has to be recorded before the source is freed.
        runtime.CopyMip(&cached, &slot_images[merged_image_id], static_cast<uint32_t>(mip),
                        static_cast<uint32_t>(slice));
        FreeImage(cache_image_id);
        return {merged_image_id};
    }

    // Same guest address.
    static const bool partial_views_enabled = [] {
        // Read once, on the first overlap with equal addresses; changing the variable later has no
        // effect.
        const char* value = std::getenv("ZELTOR_PARTIAL_HEIGHT_VIEWS");
        return value != nullptr && value[0] == '1';
    }();
    // Lets an integer view of the upper rows use the cached image directly, for example a 1920x540
    // R32Uint request over a 1920x1080 R8G8B8A8Unorm image of equal pitch and tiling. It has to
    // come before the layout test below, which turns away unequal heights. Both sides must be one
    // level, one layer and one slice deep, so rows are the only extent that differs besides width.
    if (partial_views_enabled && (binding == BindingType::Texture || binding == BindingType::Storage) &&
        allow_partial_view && !(Common::GuestMemory::DisabledOptimizations() & kNoPartialViewsBit) &&
        info.format != existing.format && IsIntegerFormat(info.format) &&
        GuestElementBits(info) == GuestElementBits(existing) && info.pitch == existing.pitch &&
        info.tile_mode == existing.tile_mode && info.type == existing.type && info.width <= existing.width &&
        info.height < existing.height && info.depth == 1 && existing.depth == 1 && info.levels == 1 &&
        info.layers == 1 && existing.levels == 1 && existing.layers == 1 &&
        !(info.props & (BlockCompressed | Depth)) && !(existing.props & (BlockCompressed | Depth)) &&
        IsVulkanFormatCompatible(existing.format, info.format)) {
        if (Vulkan::WaitDiagnostics::Enabled() && !merged_image_id)
            NotePartialView(info, existing, binding);
        return {cache_image_id};
    }
    // Compared in elements, not texels: a 256x256 BC1 surface has 64x64 blocks of 64 bits and so
    // matches a 64x64 surface of 64-bit texels.
    if ((info.pitch >> BlockShift(info)) != (existing.pitch >> BlockShift(existing)) ||
        (info.height >> BlockShift(info)) != (existing.height >> BlockShift(existing)) ||
        GuestElementBits(info) != GuestElementBits(existing)) {
        if (SafeToDelete(cached))
            FreeImage(cache_image_id);
        return {merged_image_id};
    }
    // An empty id means neither side is depth, and the colour rules below apply.
    if (const Common::SlotId depth = ResolveDepthOverlap(info, binding, cache_image_id))
        return {depth};
    if (info.IsBlockCoded() && !existing.IsBlockCoded())
        return {ExpandImage(info, cache_image_id)};
    if (info.guest_size == existing.guest_size &&
        (info.type == AmdGpu::ImageType::Color3D || existing.type == AmdGpu::ImageType::Color3D))
        return {ExpandImage(info, cache_image_id)};
    // Same surface apart from the Pow2 property. Its guest size may differ, yet it must not be
    // taken for a larger image, so it goes on to the format test at the end.
    const bool pow2_twin = ((info.props ^ existing.props) & Pow2) && info.tile_mode == existing.tile_mode &&
                           info.width == existing.width && info.height == existing.height &&
                           info.depth == existing.depth && info.pitch == existing.pitch && info.levels == 1 &&
                           existing.levels == 1 && info.layers == 1 && existing.layers == 1;
    if (info.guest_size > existing.guest_size && info.format == existing.format && !pow2_twin) {
        // The request extends the cached image, say from 1 level to 9, so the old contents move
        // into the larger one.
        if (info.type == existing.type &&
            (info.levels > existing.levels || (info.levels == existing.levels && info.layers > existing.layers)))
            return {ExpandImage(info, cache_image_id)};
        if (info.tile_mode != existing.tile_mode) {
            if (SafeToDelete(cached))
                FreeImage(cache_image_id);
            return {merged_image_id};
        }
        // Neither a larger form of the cached image nor a different layout: the guest reuses the memory for a
        // surface the cache cannot relate to the old one. Its GPU contents go back to guest memory and the request
        // gets an image of its own.
        ReplaceUnresolvable(info, cache_image_id, merged_image_id, binding);
        return {merged_image_id};
    }
    // An image chosen earlier takes precedence, and the format test is made against that one
    // rather than the cached image.
    const Common::SlotId use = merged_image_id ? merged_image_id : cache_image_id;
    if (IsVulkanFormatCompatible(slot_images[use].info.format, info.format))
        return {use};
    return {};
}

// The report and the read-back both need the cached image, so it is freed last.
void TextureCache::ReplaceUnresolvable(const ImageInfo& info, Common::SlotId cache_image_id,
                                       Common::SlotId merged_image_id, BindingType binding) {
    LOG_ERROR("Render.Vulkan", "{}", UnresolvableOverlapReport(info, cache_image_id, merged_image_id, binding));
    LOG_ERROR("Render.Vulkan", "The cached image is read back and replaced by the requested one.");
    const Image& cached = slot_images[cache_image_id];
    // Only GPU results that guest memory lacks are read back. With a refresh bit set, the image is
    // itself due to be reloaded, and writing it out could overwrite newer guest bytes.
    if ((cached.flags & (ImageRefreshBits | GpuWritten)) == GpuWritten)
        DownloadImageMemory(cache_image_id, true);
    FreeImage(cache_image_id);
}

// Once either side is depth the result is never empty: it is the cached image if the binding can
// use it, otherwise a replacement that received its contents.
Common::SlotId TextureCache::ResolveDepthOverlap(const ImageInfo& info, BindingType binding,
                                                 Common::SlotId cache_image_id) {
    const ImageInfo& existing = slot_images[cache_image_id].info;
    if (!info.IsDepth() && !existing.IsDepth())
        return {};
    const bool fewer = FewerResources(existing, info);
    bool usable = false;
    switch (binding) {
    case BindingType::Texture:
        // A colour request may sample a depth image, but a depth request cannot be served by a
        // colour one.
        usable = !fewer && !(info.IsDepth() && !existing.IsDepth());
        break;
    case BindingType::Storage:
        usable = !fewer && !existing.IsDepth();
        break;
    case BindingType::RenderTarget:
        ASSERT(!info.IsDepth());
        usable = !fewer && !existing.IsDepth();
        break;
    case BindingType::DepthTarget:
        // Attaching as depth needs the same stencil presence and element size, besides enough
        // levels and layers.
        usable = existing.IsDepth() && !fewer && ((info.props ^ existing.props) & Stencil) == 0 &&
                 info.bits_per_block == existing.bits_per_block;
        break;
    default:
        usable = !fewer;
        break;
    }
    if (usable)
        return cache_image_id;
    ImageInfo replacement = info;
    // Keeps the larger resource counts, so a 1-level request over a 5-level image gets 5 levels
    // and none is lost in the copy. UpdateSize then has to follow, as the counts have changed.
    if (FewerResources(info, existing)) {
        replacement.levels = existing.levels;
        replacement.layers = existing.layers;
    }
    replacement.UpdateSize();
    const Common::SlotId id = InsertImage(replacement);
    Image& image = slot_images[id];
    Image& old = slot_images[cache_image_id];
    image.roles = old.roles;
    // The contents come from the old image. A refresh left pending would load guest memory over
    // them.
    image.flags &= ~ImageRefreshBits;
    image.info.htile_clear_mask = 0;
    runtime.CopyColorAndDepth(&old, &image);
    FreeImage(cache_image_id);
    return id;
}

// The new image is first filled from guest memory and then overwritten with the old image's
// contents. Levels and layers the old one lacks thus keep their guest data, and the reverse order
// would lose GPU results.
Common::SlotId TextureCache::ExpandImage(const ImageInfo& info, Common::SlotId image_id) {
    const Common::SlotId id = InsertImage(info);
    RefreshImage(slot_images[id]);
    // Both references are taken after InsertImage, so they hold even if the insertion moves the
    // slots.
    Image& old = slot_images[image_id];
    Image& image = slot_images[id];
    runtime.CopyImage(&old, &image);
    if (old.binding_flags & (Bound | IsTarget))
        old.binding_flags |= NeedsRebind;
    FreeImage(image_id);
    TrackImage(id);
    return id;
}

// Gathers statistics in a fixed table. Requests that differ only in size share an entry, so
// heights 540 and 720 become lowest 540 and highest 720 with count 2.
void TextureCache::NotePartialView(const ImageInfo& requested, const ImageInfo& cached, BindingType binding) {
    ++partial_view_count;
    for (PartialViewStat& stat : partial_view_stats) {
        if (stat.count != 0 && stat.address == requested.guest_address && stat.format == requested.format &&
            stat.cached_format == cached.format && stat.cached_height == cached.height && stat.binding == binding) {
            stat.lowest = std::min(stat.lowest, requested.height);
            stat.highest = std::max(stat.highest, requested.height);
            ++stat.count;
            return;
        }
    }
    // The new key takes the entry with the smallest count. Unused entries have count 0 and are
    // filled before a used one is evicted, while partial_view_count still includes what evicted
    // entries had counted.
    PartialViewStat* least = &partial_view_stats[0];
    for (PartialViewStat& stat : partial_view_stats) {
        if (stat.count < least->count)
            least = &stat;
    }
    *least = {requested.guest_address, requested.format, cached.format, cached.width, cached.height,
              requested.height, requested.height, 1, binding};
}

}  // namespace VideoCore
