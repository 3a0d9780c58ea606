// The draw path's entries of the texture cache: finding or creating an image for a request (with its lookup
// memo), bringing it up to date with guest memory, the views to bind, samplers, and the range questions of copies.
#include <algorithm>
#include <chrono>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/lock_rank.h"
#include "common/logging/log.h"
#include "common/stats.h"
#include "common/switches.h"
#include "video_core/buffer_cache/image_upload_source.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// Bits of the disabled-optimisation mask read here.
using Common::OptimizationBits::kNoFindMemoBit;
using Common::OptimizationBits::kNoUpToDateFastPathBit;
using Common::OptimizationBits::kNoViewMemoBit;

// Takes a draw's resource description to a bound Vulkan view in two steps. FindImage first picks
// or creates the image and may write a mip or layer offset into the description; FindTexture,
// FindRenderTarget or FindDepthTarget then marks GPU writes, refreshes the image through
// UpdateImage and returns the view. The description must therefore pass through FindImage before
// its view is requested. Image state is guarded by one cache mutex, which the view functions
// release before UpdateImage takes it itself. Samplers live apart under their own mutex, and the
// range questions answer from the same image table without changing it.
bool HasFewerResources(const ImageInfo& cached, const ImageInfo& request) {
    return cached.levels < request.levels || (cached.levels == request.levels && cached.layers < request.layers);
}

// The initialiser is positional, so its order must match the members of Key. Depth, type, levels
// and layers are in the key but not among the inputs of the slot number, so requests differing
// only there share a slot and are told apart by comparing keys.
TextureCache::FindMemoEntry::Key MemoKey(const ImageInfo& info, bool exact_format,
                                         TextureCache::BindingType binding, bool allow_partial_view) {
    return {info.guest_address,
            info.guest_size,
            info.width,
            info.height,
            info.depth,
            static_cast<uint32_t>(info.format),
            static_cast<uint64_t>(info.type),
            exact_format,
            static_cast<uint32_t>(binding),
            allow_partial_view,
            info.levels,
            info.layers};
}

}  // namespace

// Tries the memo, then an exact match among overlapping images, then overlap resolution, and
// finally inserts a new image. The request must have a nonzero address. With exact_format, a
// compatible but different format is not accepted.
Common::SlotId TextureCache::FindImage(ImageDesc& desc, bool exact_format) {
    const ImageInfo& info = desc.info;
    ASSERT(info.guest_address != 0);
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};

    const FindMemoEntry::Key key = MemoKey(info, exact_format, desc.type, desc.allow_partial_view);
    // A reference into the table, which is overwritten at the end of a miss. Two requests that map
    // to one slot simply evict each other.
    FindMemoEntry& memo =
        find_memo[FindMemoSlot(info.guest_address, info.guest_size, static_cast<uint32_t>(info.format), info.width,
                               info.height, exact_format, static_cast<uint32_t>(desc.type), desc.allow_partial_view)];
    // Negative values mean that no offset was found, and zero also leaves the caller's view as it
    // is. A mip of 2 makes the view start at level 2 of a larger cached image.
    const auto apply_offsets = [&](int32_t mip, int32_t slice) {
        if (mip > 0)
            desc.view_info.base_level = static_cast<uint32_t>(mip);
        if (slice > 0)
            desc.view_info.base_layer = static_cast<uint32_t>(slice);
    };
    if (!(Common::GuestMemory::DisabledOptimizations() & kNoFindMemoBit) && memo.key == key) {
        bool usable = memo.epoch == memo_epoch.load(std::memory_order_relaxed);
        // Entries with an offset are excluded: their image is larger than the request, so the
        // field comparison below could not confirm them. The slot must be known to be allocated
        // before it is indexed.
        if (!usable && memo.view_mip < 0 && memo.view_slice < 0 && slot_images.IsAllocated(memo.image_id)) {
            // Another registration started a new epoch; the entry still holds while its image does.
            const Image& image = slot_images[memo.image_id];
            // The slot may have been freed and given to another image since, so an allocated id
            // alone proves nothing.
            usable = (image.flags & Registered) && image.info.guest_address == info.guest_address &&
                     image.info.guest_size == info.guest_size && image.info.width == info.width &&
                     image.info.height == info.height && image.info.depth == info.depth &&
                     image.info.format == info.format;
        }
        if (usable) {
            Image& image = slot_images[memo.image_id];
            // A memo hit has to record the use just as the slow path does at its end, or an image
            // found this way would look idle.
            image.gpu_tick = scheduler.CurrentTick();
            TouchImageLocked(image);
            apply_offsets(memo.view_mip, memo.view_slice);
            return memo.image_id;
        }
    }

    ++page_walks;
    IdList candidates;
    const uint64_t request_end = info.guest_address + info.guest_size;
    // Ids are collected first and resolved afterwards, because resolving can free images. A
    // request of size zero still walks one byte.
    ForEachImageInRegion(info.guest_address, std::max<uint64_t>(info.guest_size, 1),
                         [&](Common::SlotId id, Image& image) {
                             const uint64_t begin = image.info.guest_address;
                             // Keeps images whose half-open byte range really intersects the
                             // request: for 0x1000 to 0x2000, an image starting at 0x2000 is left
                             // out.
                             if (begin < request_end && info.guest_address < begin + image.info.guest_size)
                                 candidates.push_back(id);
                         });

    Common::SlotId result;
    const bool unit_extent = info.width == 1 && info.height == 1 && info.depth == 1;
    for (const Common::SlotId id : candidates) {
        const ImageInfo& cached = slot_images[id].info;
        // Accepts an image with the same memory and extent if its format can be viewed as the
        // requested one. A 1x1x1 request may also differ in type, since a single texel looks the
        // same as 1D, 2D or 3D. There is no early exit, so the last match wins.
        if (cached.guest_address == info.guest_address && cached.guest_size == info.guest_size &&
            cached.width == info.width && cached.height == info.height && cached.depth == info.depth &&
            IsVulkanFormatCompatible(cached.format, info.format) && (cached.type == info.type || unit_extent) &&
            (!exact_format || cached.format == info.format)) {
            result = id;
        }
    }

    Common::SlotId considered;
    // Serves the creation report alone: it prefers a candidate at the requested address and
    // otherwise takes the first one.
    if (Vulkan::WaitDiagnostics::Enabled() && !result && !candidates.empty()) {
        considered = candidates.front();
        for (const Common::SlotId id : candidates) {
            if (slot_images[id].info.guest_address == info.guest_address) {
                considered = id;
                break;
            }
        }
    }
    // Copied by value, because the steps below may free this image or move the slots before the
    // report is recorded.
    const ImageInfo considered_info = considered ? slot_images[considered].info : ImageInfo{};

    int32_t view_mip = -1;
    int32_t view_slice = -1;
    if (!result) {
        for (const Common::SlotId id : candidates) {
            if (!(slot_images[id].flags & Registered))
                continue;  // freed by an earlier step of this resolution
            // Once a step has produced an image, later candidates are resolved against that image
            // instead of the original request, so results build on each other. The copy keeps the
            // description valid if a step moves the slots.
            const ImageInfo request = result ? slot_images[result].info : info;
            const OverlapResult step = ResolveOverlap(request, desc.type, id, result, desc.allow_partial_view);
            if (step.image_id) {
                result = step.image_id;
                view_mip = step.mip;
                view_slice = step.slice;
            } else {
                view_mip = -1;
                view_slice = -1;
            }
        }
    }

    // Doubles as the decision to create: it stays null when the image found can be used.
    const char* reason = nullptr;
    if (!result) {
        reason = candidates.empty() ? "nothing cached" : "overlap unresolved";
    } else if (exact_format && slot_images[result].info.format != info.format) {
        // The cached image stays where it is and a new one is inserted beside it.
        reason = "exact format";
    } else if (HasFewerResources(slot_images[result].info, info)) {
        // The cached image lacks levels or layers that the view may ask for. Levels are compared
        // first: 1 cached level against 5 requested is too few, whereas 5 levels with 1 layer
        // against 1 level with 6 layers is not.
        FreeImage(result);
        LOG_WARNING("Render.Vulkan", "Image overlap resolve failed");
        reason = "fewer resources";
    }
    if (reason != nullptr) {
        result = InsertImage(info);
        if (Vulkan::WaitDiagnostics::Enabled())
            RecordCreate(desc, reason, considered ? &considered_info : nullptr, uint32_t(candidates.size()));
    }
    // This reference is taken after the insertion, which may move the slots.
    Image& image = slot_images[result];
    image.gpu_tick = scheduler.CurrentTick();
    TouchImageLocked(image);
    apply_offsets(view_mip, view_slice);
    memo.key = key;
    // The epoch is read here, not at the start, because a registration made during this call may
    // have advanced it and the entry would be outdated at once.
    memo.epoch = memo_epoch.load(std::memory_order_relaxed);
    memo.image_id = result;
    memo.view_mip = view_mip;
    memo.view_slice = view_slice;
    return result;
}

// Answers without the mutex whether UpdateImageLocked would have nothing to do. The conditions
// mirror its steps: pending backing writes, the watched range, the last access tick, the refresh
// bits and alias membership. A new step there needs a matching condition here.
bool TextureCache::IsUpToDate(Common::SlotId id) const {
    const Image& image = slot_images[id];
    // One masked comparison tests that Registered is set and that the refresh bits and AliasMember
    // are all clear.
    return (image.flags & (Registered | ImageRefreshBits | AliasMember)) == Registered &&
           !has_backing_writes.load(std::memory_order_relaxed) && image.watched_begin == image.guest_begin &&
           image.watched_end == image.guest_end && image.last_access_tick == gc_tick;
}

void TextureCache::UpdateImage(Common::SlotId id) {
    if (!(Common::GuestMemory::DisabledOptimizations() & kNoUpToDateFastPathBit) && IsUpToDate(id))
        return;
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    UpdateImageLocked(id);
}

// The caller must hold the cache mutex. The slot is looked up anew for the steps instead of
// keeping one reference across them.
void TextureCache::UpdateImageLocked(Common::SlotId id) {
    ApplyBackingWrites();
    TrackImage(id);
    TouchImageLocked(slot_images[id]);
    RefreshImage(slot_images[id]);
    SynchronizeAlias(id);
}

// Uploads guest memory into the image if its refresh bits are set. Hashes first weed out content
// that has not changed; the remaining levels are detiled into a linear buffer and copied. The
// caller holds the mutex.
void TextureCache::RefreshImage(Image& image) {
    // Multisampled guest images are not uploaded and keep their refresh bits, so IsUpToDate goes
    // on answering false for them.
    if (!(image.flags & ImageRefreshBits) || image.info.guest_samples > 1)
        return;
    // Comes before the hashing and uploading below, both of which depend on the guest bytes.
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true, ReadbackSource::ImageRefresh);
    const ZeltorStats::ScopedTime time{ZeltorStats::t_refresh};
    const ImageInfo& info = image.info;
    // The guest address is used directly as a host pointer, so the range must be mapped at that
    // same address.
    const auto* guest = reinterpret_cast<const uint8_t*>(info.guest_address);
    // Hashing pays off only while a write is merely possible; a certain one goes straight to the
    // upload.
    if ((image.flags & CpuMaybeWritten) && !(image.flags & CpuWritten)) {
        // The whole range: a sample of the first texels would miss writes made elsewhere while it was unwatched.
        const uint64_t h = HashBytes(guest, info.guest_size);
        if (h == image.hash) {
            image.flags &= ~(CpuMaybeWritten | CpuWritten);
            return;
        }
        image.hash = h;
    }
    ZeltorStats::image_upload_bytes.fetch_add(info.guest_size, std::memory_order_relaxed);
    boost::container::small_vector<vk::BufferImageCopy, 14> copies;
    // Once the GPU has written a filled image, its content may be newer than guest memory. Hashing
    // level by level uploads just the levels whose guest bytes changed and keeps the GPU's results
    // in the others.
    const bool per_level_hashes = (image.flags & (Unfilled | GpuWritten)) == GpuWritten;
    for (uint32_t i = 0; i < info.levels && i < info.mips.size(); ++i) {
        // Dimensions halve per level and stop at 1: a width of 100 gives 12 at level 3 (100 >> 3)
        // and 1 at level 7, where the shift yields 0. Depth shrinks this way for volumes alone.
        const uint32_t width = std::max(info.width >> i, 1u);
        const uint32_t height = std::max(info.height >> i, 1u);
        const uint32_t depth = (info.props & Volume) ? std::max(info.depth >> i, 1u) : 1u;
        const MipInfo& mip = info.mips[i];
        if (per_level_hashes) {
            const uint64_t h = HashBytes(guest + mip.offset, mip.size);
            // New entries start at 0, so a level hashed for the first time normally counts as
            // changed and is uploaded.
            if (image.mip_hashes.size() <= i)
                image.mip_hashes.resize(i + 1, 0);
            if (image.mip_hashes[i] == h)
                continue;
            image.mip_hashes[i] = h;
        }
        // Vulkan wants a single aspect in a buffer-to-image copy, so a depth-stencil image
        // receives its depth part here.
        const vk::ImageAspectFlags aspect = image.aspect & ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};
        // The offset is still relative to the image's own data. The extent is clamped to the pitch
        // because Vulkan forbids a row length below the copied width; a pitch of 0 means tightly
        // packed rows and leaves the width as it is.
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height, vk::ImageSubresourceLayers{aspect, i, 0, info.layers},
            vk::Offset3D{0, 0, 0},
            vk::Extent3D{mip.pitch != 0 ? std::min(width, mip.pitch) : width,
                         mip.height != 0 ? std::min(height, mip.height) : height, depth}});
    }
    if (copies.empty()) {
        image.flags &= ~ImageRefreshBits;
        return;
    }
    TraceImage("reuploaded from memory", image);
    // Transfer copies may not be recorded inside a render pass.
    scheduler.EndRendering();
    const BufferRef source = buffer_cache.ObtainBufferForImage(info.guest_address, info.guest_size);
    const auto [linear, offset] = tile_manager.DetileImage(const_cast<Buffer*>(source.buffer), source.offset, info);
    // The linear data may start anywhere in the returned buffer: a level at 0x4000 with a start of
    // 0x100 is read from 0x4100.
    for (vk::BufferImageCopy& copy : copies)
        copy.bufferOffset += offset;
    runtime.UploadImage(&image, linear, {copies.data(), copies.size()});
    // An image without a Vulkan image has nothing to upload into; its guest bytes are current all the same.
    image.flags &= ~ImageRefreshBits;
}

// Returns the view for sampling or storage use. With update false the refresh is skipped and the
// view is bound to the image as it stands.
ImageView& TextureCache::FindTexture(Common::SlotId id, const ImageDesc& desc, ViewMemo* memo, bool update) {
    const bool storage = desc.type == BindingType::Storage;
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        Image& image = slot_images[id];
        TraceImage(storage ? "storage write" : "sampled", image);
        if (storage) {
            // Set before UpdateImage, so RefreshImage already treats a filled image as GPU-written
            // and spares its unchanged levels.
            image.flags |= GpuWritten;
            if (readback_linear && (!image.info.IsTiled() || image.info.width <= 8) &&
                image.info.guest_address != 0 && ReadbackSizeAllowed(image)) {
                // The download mutex is taken while the cache mutex is held. FindRenderTarget
                // nests them the same way, and the reverse order elsewhere could deadlock.
                std::scoped_lock download{download_mutex};
                download_images.insert(id.index);
            }
        }
    }
    if (update)
        UpdateImage(id);
    if (storage)
        PublishAliasWrite(id);
    Image& image = slot_images[id];
    if (memo == nullptr || (Common::GuestMemory::DisabledOptimizations() & kNoViewMemoBit))
        return image.FindView(desc.view_info, true);
    // The view description is not compared, so a memo must belong to one fixed view request. The
    // backing is compared because a replaced backing has other views, even though the image id
    // stays the same.
    if (memo->image_id == id && memo->backing == image.backing && memo->view_id)
        return slot_image_views[memo->view_id];
    ImageView& view = image.FindView(desc.view_info, true);
    memo->image_id = id;
    memo->backing = image.backing;
    // Cleared first, so that the memo misses next time if neither branch below finds an id.
    memo->view_id = {};
    if (image.backing != nullptr && !image.backing->view_ids.empty()) {
        const auto& ids = image.backing->view_ids;
        const uint32_t last = image.backing->last_view;
        // FindView returns a reference, while the memo needs an id. The view at last_view is
        // confirmed by its address; otherwise the newest entry is taken, which relies on FindView
        // appending the views it creates.
        memo->view_id = last < ids.size() && &slot_image_views[ids[last]] == &view ? ids[last] : ids.back();
    } else if (image.null_view) {
        memo->view_id = image.null_view;
    }
    return view;
}

// Marks the image as GPU-written, refreshes it and notes its metadata surfaces. The mutex is held
// in two separate stretches because UpdateImage locks it in between.
ImageView& TextureCache::FindRenderTarget(Common::SlotId id, const ImageDesc& desc) {
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        Image& image = slot_images[id];
        TraceImage("render target", image);
        image.flags |= GpuWritten;
        if (readback_linear && (!image.info.IsTiled() || image.info.width <= 8) && ReadbackSizeAllowed(image)) {
            std::scoped_lock download{download_mutex};
            download_images.insert(id.index);
        }
        image.roles |= RenderTarget;
    }
    UpdateImage(id);
    PublishAliasWrite(id);
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        Image& image = slot_images[id];
        if (desc.info.cmask_address != 0) {
            // emplace adds an entry only if the address is not yet known, so binding the target
            // again does not reset a mask that has changed since.
            surface_metas.emplace(desc.info.cmask_address, MetaDataInfo{MetaType::CMask, ~0u});
            image.info.cmask_address = desc.info.cmask_address;
        }
        if (desc.info.fmask_address != 0) {
            surface_metas.emplace(desc.info.fmask_address, MetaDataInfo{MetaType::FMask, ~0u});
            image.info.fmask_address = desc.info.fmask_address;
        }
    }
    return slot_images[id].FindView(desc.view_info, false);
}

// Follows the pattern of FindRenderTarget, but queues no download and publishes no alias write.
// Its additional work is tying the separate stencil memory to the depth image.
ImageView& TextureCache::FindDepthTarget(Common::SlotId id, const ImageDesc& desc) {
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        Image& image = slot_images[id];
        TraceImage("depth target", image);
        image.flags |= GpuWritten;
        image.roles |= DepthTarget;
    }
    UpdateImage(id);
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        if (desc.info.htile_address != 0) {
            Image& image = slot_images[id];
            surface_metas.emplace(desc.info.htile_address, MetaDataInfo{MetaType::HTile, image.info.htile_clear_mask});
            image.info.htile_address = desc.info.htile_address;
        }
        const uint64_t stencil_address = desc.info.stencil_address;
        if (stencil_address != 0) {
            Common::SlotId stencil;
            ForEachImageInRegion(stencil_address, std::max<uint64_t>(desc.info.stencil_size, 1),
                                 [&](Common::SlotId other, Image& image) {
                                     // An image that merely overlaps the stencil range does not
                                     // count; it has to begin at the stencil address.
                                     if (image.info.guest_address == stencil_address)
                                         stencil = other;
                                 });
            if (!stencil) {
                // A placeholder without a Vulkan image that stands for the stencil memory.
                ImageInfo placeholder;
                placeholder.width = desc.info.width;
                placeholder.height = desc.info.height;
                placeholder.depth = desc.info.depth;
                placeholder.guest_address = stencil_address;
                placeholder.guest_size = desc.info.stencil_size;
                stencil = InsertImage(placeholder);
            }
            Image& stencil_image = slot_images[stencil];
            TouchImageLocked(stencil_image);
            // The uid is stored along with the slot id, because a slot can pass to another image
            // once the depth image is freed.
            stencil_image.linked_image = id;
            stencil_image.linked_uid = slot_images[id].uid;
        }
    }
    // Looked up again: a placeholder's creation may have moved every image.
    return slot_images[id].FindView(desc.view_info, false);
}

// Finds the image that a copy from or to this range refers to. It must start exactly at the
// address. A sole match is returned whatever its size; among several, the size decides, and
// without an equal one the result is an empty id.
Common::SlotId TextureCache::FindImageFromRange(uint64_t address, uint64_t size, bool gpu_written_only) {
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    IdList kept;
    ForEachImageInRegion(address, size, [&](Common::SlotId id, Image& image) {
        const uint64_t begin = image.info.guest_address;
        if (!(begin < address + size && address < begin + image.info.guest_size) || begin != address)
            return;
        // Asks for GPU content that is still current: GpuWritten must be set and no refresh from
        // guest memory may be pending.
        if (gpu_written_only && (image.flags & (ImageRefreshBits | GpuWritten)) != GpuWritten)
            return;
        kept.push_back(id);
    });
    if (kept.empty())
        return {};
    if (kept.size() == 1)
        return kept.front();
    // With images of 0x1000 and 0x4000 bytes at one address, a copy of 0x1000 bytes picks the
    // first.
    for (const Common::SlotId id : kept) {
        if (slot_images[id].info.guest_size == size)
            return id;
    }
    LOG_WARNING("Render.Vulkan", "Failed to find exact image match for copy addr={:#x}, size={:#x}", address, size);
    return {};
}

// Broader than FindImageFromRange: an overlap is enough, the image need not start at the address,
// and a pending refresh does not rule it out.
bool TextureCache::HasGpuModifiedImage(uint64_t address, uint64_t size) {
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    bool found = false;
    ForEachImageInRegion(address, size, [&](Common::SlotId, Image& image) {
        const uint64_t begin = image.info.guest_address;
        if (begin < address + size && address < begin + image.info.guest_size && (image.flags & GpuWritten))
            found = true;
    });
    return found;
}

// Returns the cached sampler for the key or creates one. Both paths stamp the sampler's LRU entry
// with the current collection tick.
vk::Sampler TextureCache::GetSampler(const AmdGpu::Sampler& sharp, AmdGpu::BorderColorBuffer border_color_base,
                                     bool compare_enable, float extra_lod_bias) {
    const uint64_t key = SamplerKey(sharp, compare_enable, extra_lod_bias);
    std::scoped_lock lock{sampler_mutex};
    const auto it = samplers.find(key);
    if (it != samplers.end()) {
        sampler_lru.Touch(it.value().sampler->lru_id, gc_tick);
        return it.value().sampler->Handle();
    }
    auto sampler =
        std::make_unique<VideoCore::Sampler>(instance, sharp, border_color_base, compare_enable, extra_lod_bias);
    // The LRU entry holds the map key and the sampler holds its LRU id, so either can be reached
    // from the other.
    sampler->lru_id = sampler_lru.Insert(key, gc_tick);
    // Read before the move below, which leaves the local pointer empty.
    const vk::Sampler handle = sampler->Handle();
    samplers.emplace(key, Sampler{std::move(sampler)});
    return handle;
}

// Merges repeated creations of the same image into one slot of a small fixed table. FindImage
// calls it with the cache mutex held, which also protects the table from ReportImageCreates.
void TextureCache::RecordCreate(const ImageDesc& desc, const char* reason, const ImageInfo* considered,
                                uint32_t cand_count) {
    const ImageInfo& info = desc.info;
    ++create_count;
    CreateStat* record = nullptr;
    for (CreateStat& stat : create_stats) {
        // The count test skips empty slots, whose zeroed fields could otherwise match.
        if (stat.count != 0 && stat.address == info.guest_address && stat.width == info.width &&
            stat.height == info.height && stat.format == info.format && stat.binding == desc.type) {
            record = &stat;
            break;
        }
    }
    uint32_t count = 1;
    if (record != nullptr) {
        count = record->count + 1;
    } else {
        // Without a match the slot with the lowest count gives way, the first one on a tie. Empty
        // slots have count 0 and go first; in a full table with counts 4, 1 and 3 the entry with 1
        // is replaced.
        record = &create_stats[0];
        for (CreateStat& stat : create_stats) {
            if (stat.count < record->count)
                record = &stat;
        }
    }
    *record = CreateStat{};
    // The slot is rewritten for a known image too, with just the count carried over, so pitch,
    // tile mode, reason and candidate describe the latest creation.
    record->address = info.guest_address;
    record->width = info.width;
    record->height = info.height;
    record->count = count;
    record->format = info.format;
    record->binding = desc.type;
    record->reason = reason;
    if (considered != nullptr) {
        record->cand_count = cand_count;
        record->cand_address = considered->guest_address;
        record->cand_width = considered->width;
        record->cand_height = considered->height;
        record->cand_format = considered->format;
        record->cand_pitch = considered->pitch;
        record->cand_tile_mode = static_cast<uint32_t>(considered->tile_mode);
    }
    record->pitch = info.pitch;
    record->tile_mode = static_cast<uint32_t>(info.tile_mode);
    record->allow_partial_view = desc.allow_partial_view;
}

}  // namespace VideoCore
