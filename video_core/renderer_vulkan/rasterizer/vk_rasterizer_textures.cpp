// Texture binding: the images of one shader stage turned from T# descriptors into texture-cache images and views
// in usable layouts, with scene-size proxies and upscaler redirects where they apply, then the stage's samplers.
// Three caches keep the common case cheap: the texture-cache requests built from T#s with the images found for
// them (reused while the cache registers and unregisters nothing), the whole binding of a stage (reused for a draw
// with the same prepared image keys once its images pass a check), and per-request view memos.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xxhash.h>

#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"

namespace Vulkan {

namespace {

// The register at this index and the next one hold the low and the high half of the 64-bit border
// colour value that BindSamplers puts together.
constexpr uint32_t kBorderColorBase = 0xA020;
// Bits of the disabled-optimisation mask: cached descriptions matched by T#, cached images reused, texture sets.
using Common::OptimizationBits::kNoDescMatchBit;
using Common::OptimizationBits::kNoImageMemosBit;
using Common::OptimizationBits::kNoTextureSetsBit;
// Works as a mask only while kTextureSets is a power of two; with any other count some slots would
// never be picked.
constexpr uint64_t kTagMask = Rasterizer::Gpu::kTextureSets - 1;

// A set bit switches an optimisation off, so callers negate the result to ask whether a shortcut
// may be taken.
bool Disabled(uint64_t bit) {
    return (Common::GuestMemory::DisabledOptimizations() & bit) != 0;
}

bool WarnMetaTexture() {
    // Read once, at the first call: changing the switch while the program runs has no effect.
    static const bool warn = Common::Switch("ZELTOR_WARN_META_TEXTURE") != nullptr;
    return warn;
}

// The data and number formats a T# may name.
bool ValidDataFormat(uint32_t format) {
    // The gaps are 0, 15, 23 to 31, 42 and 43. Format 0 does not get this far, because Classify
    // has already taken it as a null descriptor.
    return (format >= 1 && format <= 14) || (format >= 16 && format <= 22) || (format >= 32 && format <= 41) ||
           (format >= 44 && format <= 63);
}
bool ValidNumberFormat(uint32_t format) {
    return format <= 7 || (format >= 9 && format <= 13);
}

// Packs the resource flags a cached description depends on besides the T# itself, one bit each: a
// written array gives 1 + 4 = 5. How the resource binds its mips is left out on purpose, since
// BindTextures applies that to a copy of the description and not to the cached one.
uint32_t FlagsKey(const Shader::ImageResource& resource) {
    return uint32_t{resource.is_written} + 2 * uint32_t{resource.is_depth} + 4 * uint32_t{resource.is_array} +
           8 * uint32_t{resource.direct_texel_access};
}

VideoCore::SubresourceRange RangeOf(const VideoCore::ImageViewInfo& view) {
    return {{view.base_level, view.base_layer}, {view.levels, view.layers}};
}

// What BindTextures makes of a T# before any lookup.
enum class SharpKind { Null, Rejected, Image };

// Sorts a T# by its address and formats alone, with no look at the texture cache. Null and
// Rejected both end as a null binding in BindTextures; the difference is that Rejected is logged
// there with the T#'s fields.
SharpKind Classify(const AmdGpu::Image& sharp) {
    const uint64_t address = sharp.Address();
    const uint32_t data_format = static_cast<uint32_t>(sharp.GetDataFmt());
    // Tested before validity, so that an empty descriptor stays quiet: data format 0 would
    // otherwise fail ValidDataFormat and log a warning for each unused slot.
    if (address == 0 || data_format == 0)
        return SharpKind::Null;
    if (address >= (uint64_t{1} << 40) || !ValidDataFormat(data_format) ||
        !ValidNumberFormat(static_cast<uint32_t>(sharp.GetNumberFmt())))
        return SharpKind::Rejected;
    // A valid format the host has none for (logged): no image could stand for it, and none is looked up.
    if (Vulkan::LiverpoolToVK::SurfaceFormat(sharp.GetDataFmt(), sharp.GetNumberFmt()) == vk::Format::eUndefined)
        return SharpKind::Null;
    return SharpKind::Image;
}

}  // namespace

// A two-way set-associative cache of descriptions. A hit returns the entry with whatever image was
// memoised in it; a miss rebuilds a way, or a spill entry, and leaves it without an image. The
// caller must compare the entry's generation with the cache's epoch before using image_id or
// found_desc.
Rasterizer::Gpu::CachedImageDesc& Rasterizer::Gpu::CachedImageDescEntry(const AmdGpu::Image& sharp,
                                                                        const Shader::ImageResource& resource,
                                                                        uint64_t key) {
    const uint32_t flags_key = FlagsKey(resource);
    // The key only picks the pair of ways, so kImageDescSets must be a power of two. The full T#
    // and the flags are compared afterwards, so two T#s with clashing keys cost a replacement and
    // not a wrong image.
    std::array<CachedImageDesc, 2>& ways = image_desc_sets[key & (kImageDescSets - 1)];
    // With matching off every call rebuilds its entry, which also resets the generation, so the
    // image memo behind it cannot hit either.
    const bool match = !Disabled(kNoDescMatchBit);
    const auto matches = [&](const CachedImageDesc& entry) {
        return entry.flags_key == flags_key && entry.tsharp.q == sharp.q;
    };
    CachedImageDesc* chosen = nullptr;
    if (match)
        for (CachedImageDesc& way : ways)
            if (matches(way))
                chosen = &way;
    if (chosen == nullptr) {
        // The way used longest ago goes first, way 0 on a tie. A way already used in this call may
        // not be replaced, because image_bindings holds a pointer to its found_desc until the
        // second pass. When two bindings have hit both ways of a set, a third T# of the same set
        // therefore gets a spill entry, which lasts until the next BindTextures clears them.
        CachedImageDesc* older = ways[0].lru <= ways[1].lru ? &ways[0] : &ways[1];
        CachedImageDesc* other = older == &ways[0] ? &ways[1] : &ways[0];
        if (older->used_in_call != call_generation)
            chosen = older;
        else if (other->used_in_call != call_generation)
            chosen = other;
        else
            chosen = &spill_entries.emplace_back();
    }
    chosen->lru = ++desc_lru;
    // True only for a way found by the search above; a way picked for replacement falls through
    // and is rebuilt.
    if (match && matches(*chosen))
        return *chosen;
    chosen->desc = {VideoCore::ImageInfo{sharp, resource}, VideoCore::ImageViewInfo{sharp, resource},
                    resource.is_written ? VideoCore::TextureCache::BindingType::Storage
                                        : VideoCore::TextureCache::BindingType::Texture};
    chosen->tsharp = sharp;
    chosen->flags_key = flags_key;
    // image_id and found_desc still belong to the previous T#. Resetting the generation keeps them
    // from being used until BindTextures stores a new lookup.
    chosen->generation = kNoGeneration;
    chosen->view_memo = {};
    return *chosen;
}

// Maps a placeholder to its linked depth image, and gives back the same id for an image without a
// usable link. Callers keep the placeholder's id in their memo and ask again at each bind, so a
// depth image that goes away later is noticed.
Common::SlotId Rasterizer::Gpu::AssociatedDepth(Common::SlotId id) {
    // Stencil memory sampled through its placeholder image reads the depth image it belongs to, while that image
    // is the one the placeholder was made for and registered.
    VideoCore::Image& image = texture_cache.GetImage(id);
    if (!image.linked_image)
        return id;
    const Common::SlotId depth = image.linked_image;
    // The order matters: the slot must be known to be allocated before its image is read. The uid
    // then tells whether the slot still holds the linked image or has been given to another one.
    if (texture_cache.IsAllocated(depth) && texture_cache.GetImage(depth).uid == image.linked_uid &&
        (texture_cache.GetImage(depth).flags & VideoCore::Registered) != 0)
        return depth;
    // Dropping a dead link lets later calls return at the first test.
    image.linked_image = {};
    image.linked_uid = 0;
    return id;
}

// What the upscaler substitutes is not part of any memo, so an image it redirects is turned down
// by the set path, by the proxies and by the helper check, and is bound through the second pass of
// BindTextures, where the redirect is applied.
bool Rasterizer::Gpu::RedirectsSampled(Common::SlotId id) const {
    return upscaler != nullptr && upscaler->Available() && upscaler->RedirectsSampled(id);
}

bool Rasterizer::Gpu::FeedbackLoopLayout() const {
    return instance.IsAttachmentFeedbackLoopSupported();
}

// Binds the images of a stage from a remembered set. On true, one info per image has been appended
// and only the descriptor writes remain. On false nothing has been appended; a non-null set is
// then the slot the caller is to fill while it binds the long way, and a null one means that this
// stage is not eligible.
bool Rasterizer::Gpu::BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared, bool& barriers,
                                          TextureSet*& set) {
    set = nullptr;
    const uint32_t count = static_cast<uint32_t>(info.images.size());
    // A set has room for 16 entries. A frame capture needs the long way, because that is where
    // sampled images are reported to it.
    if (prepared == nullptr || count == 0 || count > 16 || Disabled(kNoTextureSetsBit) || FrameCapture::state != 0)
        return false;
    // The replay below knows read-only layouts and one binding per resource, which fits neither
    // storage images nor bindings of single levels.
    for (const Shader::ImageResource& resource : info.images)
        if (resource.is_written || resource.mip_binding != 0)
            return false;
    // Seeding with the address of info separates stages that bind the same images. The low bit is
    // forced on so that a real tag is never 0, the value BindTextures stores to void a slot.
    const uint64_t tag =
        XXH3_64bits_withSeed(prepared->image_hashes, 8 * count, reinterpret_cast<uint64_t>(&info)) | 1;
    TextureSet& slot = texture_sets[tag & kTagMask];
    set = &slot;
    const uint64_t generation = texture_cache.memo_epoch.load(std::memory_order_relaxed);
    // The tag is a hash and could collide, so the keys themselves are compared as well.
    const bool same_keys = std::memcmp(slot.keys.data(), prepared->image_hashes, 8 * count) == 0;
    // The value indexes miss_reasons: 0 for a slot holding another binding, 1 for a changed cache
    // epoch, 3 for differing contents under the same tag. Reason 2, an image that failed its
    // check, is counted further down; -1 means no objection so far.
    const auto reason = [&]() -> int {
        if (slot.tag != tag)
            return 0;
        if (slot.generation != generation)
            return 1;
        if (slot.info != &info || slot.count != count || slot.scene_generation != SceneGeneration() || !same_keys)
            return 3;
        return -1;
    }();
    if (reason >= 0) {
        ++set_counters.misses;
        ++set_counters.miss_reasons[reason];
        // The slot is claimed for this binding right away, but its generation stays invalid until
        // BindTextures has filled all the entries, so a half-filled set cannot be replayed.
        slot.tag = tag;
        slot.info = &info;
        slot.count = 0;
        slot.generation = kNoGeneration;
        std::memcpy(slot.keys.data(), prepared->image_hashes, 8 * count);
        return false;
    }
    const bool native_only = Disabled(kNoSceneProxiesBit);
    // All images are checked before any is bound. A failure at the last one would otherwise leave
    // infos of the earlier ones in image_infos, and the long way would append them a second time.
    for (uint32_t i = 0; i < count; ++i) {
        const TextureSet::Entry& entry = slot.entries[i];
        if (!entry.id)
            continue;
        const VideoCore::Image& image = texture_cache.GetImage(entry.id);
        // Up to date includes used in this collection period: the touch comes first.
        texture_cache.TouchImage(image);
        // The view belongs to the backing it was made for, so another backing voids it. A proxy
        // entry needs its proxy to be current for the levels viewed. A native entry needs the
        // image to have no proxy, since the long way might now choose one; with proxies disabled
        // that does not matter.
        const bool valid =
            image.backing == entry.backing &&
            (image.binding_flags & (VideoCore::IsTarget | VideoCore::NeedsRebind)) == 0 &&
            texture_cache.IsUpToDate(entry.id) &&
            (entry.proxy ? !native_only && scene_targets != nullptr &&
                               scene_targets->ProxyCurrent(image, entry.range.base.level, entry.range.extent.levels)
                         : native_only || image.scene_proxied == 0) &&
            !RedirectsSampled(entry.id);
        // The tag and keys stay, as the binding is the same; set stays non-null too, so the caller
        // records fresh views in this slot.
        if (!valid) {
            ++set_counters.misses;
            ++set_counters.miss_reasons[2];
            slot.generation = kNoGeneration;
            return false;
        }
    }
    ++set_counters.hits;
    set = nullptr;
    const vk::PipelineStageFlags2 shader_stages = current_pipeline->IsCompute()
                                                      ? vk::PipelineStageFlagBits2::eComputeShader
                                                      : vk::PipelineStageFlagBits2::eAllGraphics;
    for (uint32_t i = 0; i < count; ++i) {
        const TextureSet::Entry& entry = slot.entries[i];
        if (!entry.id) {
            // A null binding still takes an info, because the descriptor writes find theirs by
            // position.
            image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(entry.id);
        texture_cache.TouchImage(image);
        image.binding_flags |= VideoCore::Bound;
        touched_images.push_back(entry.id);
        image.roles |= VideoCore::Texture;
        // The shader reads the proxy here, so its layout comes from PrepareSample and the native
        // image is not transitioned.
        if (entry.proxy) {
            image_infos.push_back({{}, entry.view, scene_targets->PrepareSample(image, entry.range.base.level)});
            ++set_counters.proxies;
            continue;
        }
        const vk::ImageLayout layout = image.info.IsDepth() ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                                            : vk::ImageLayout::eShaderReadOnlyOptimal;
        barriers |= runtime.Transit(&image, layout, shader_stages, vk::AccessFlagBits2::eShaderRead, entry.range);
        image_infos.push_back({{}, entry.view, layout});
    }
    return true;
}

// Works in two passes: the first finds an image for every binding and gathers flags on the images,
// the second picks views and layouts from those flags. Descriptor writes follow, then the
// samplers, which continue the binding numbers. On a helper thread neither texture sets nor scene
// proxies are used.
void Rasterizer::Gpu::BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                                   Shader::Backend::Bindings& bindings, uint32_t& write_index, bool& barriers,
                                   bool on_helper) {
    const size_t first_info = image_infos.size();
    const uint32_t num_resources = static_cast<uint32_t>(info.images.size());
    TextureSet* set = nullptr;
    if (!on_helper && BindTexturesFromSet(info, prepared, barriers, set)) {
        // Each write keeps a pointer into image_infos, and BindSamplers appends to that list
        // afterwards. Its elements must stay where they are until the writes are consumed.
        for (uint32_t m = 0; m < num_resources; ++m)
            write_list[write_index++] = vk::WriteDescriptorSet{
                {}, bindings.binding++, 0, 1, vk::DescriptorType::eSampledImage, &image_infos[first_info + m]};
        BindSamplers(info, prepared, bindings, write_index);
        return;
    }
    image_bindings.clear();
    binding_entries.clear();
    spill_entries.clear();
    desc_store.clear();
    // Frees the ways used by the previous call for replacement; the lists that pointed at them
    // have just been cleared.
    ++call_generation;
    const bool scaled = !on_helper && ScaledScene();
    const bool reuse_allowed = !Disabled(kNoImageMemosBit);
    // counts has one element per resource, while candidates, like image_bindings and
    // binding_entries, has one per binding. These three must grow together, because the second
    // pass reads them with one index.
    boost::container::static_vector<uint32_t, 64> counts;
    boost::container::static_vector<bool, 256> candidates;
    const auto null_binding = [&] {
        image_bindings.push_back({{}, &null_desc});
        binding_entries.push_back(nullptr);
        candidates.push_back(false);
        counts.push_back(1);
    };

    // First pass: the image of every binding.
    for (uint32_t m = 0; m < num_resources; ++m) {
        const Shader::ImageResource& resource = info.images[m];
        const AmdGpu::Image sharp =
            prepared != nullptr ? prepared->images[m] : AmdGpu::Image::FromDwords(resource.GetSharpWords(info));
        if (WarnMetaTexture() && texture_cache.surface_metas.contains(sharp.Address()))
            LOG_WARNING("Render.Vulkan", "Unexpected metadata read by a shader (texture)");
        const SharpKind kind = Classify(sharp);
        if (kind != SharpKind::Image) {
            if (kind == SharpKind::Rejected)
                LOG_WARNING("Render.Vulkan",
                            "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, num_format={}",
                            sharp.Address(), sharp.Pitch() - 1, sharp.Width() - 1,
                            static_cast<uint32_t>(sharp.GetDataFmt()), static_cast<uint32_t>(sharp.GetNumberFmt()));
            null_binding();
            continue;
        }
        // The descriptors the layout declares for the resource: one per level for a per-level array.
        const uint32_t count = ImageBindingCount(resource, info);
        // A shader that addresses texels itself (loads, size queries, offsets, unnormalised coordinates) must see
        // the image at its native size, never a scene-size proxy; so must writes and per-level views.
        const bool candidate = scaled && count == 1 && resource.mip_binding == 0 && !resource.is_written &&
                               !resource.direct_texel_access;
        const uint64_t key = prepared != nullptr ? prepared->image_hashes[m]
                                                 : ImageDescriptorKey(sharp, resource.is_depth, resource.is_array,
                                                                      resource.is_written);
        CachedImageDesc& entry = CachedImageDescEntry(sharp, resource, key);
        for (uint32_t level = 0; level < count; ++level) {
            // Read before the lookup, so that the code below can tell whether FindImage itself
            // registered or unregistered something.
            const uint64_t generation = texture_cache.memo_epoch.load(std::memory_order_relaxed);
            // A hit skips FindImage. Only whole-view bindings qualify, since the memo describes
            // the full view and not a single level of it.
            if (resource.mip_binding == 0 && entry.generation == generation && reuse_allowed) {
                // Marks the way as pointed at, which protects it from being replaced or refilled
                // for the rest of this call.
                entry.used_in_call = call_generation;
                image_bindings.push_back({entry.image_id, &entry.found_desc});
                binding_entries.push_back(&entry);
                candidates.push_back(candidate);
            } else {
                // The copy is edited and handed to the lookup while entry.desc stays as built from
                // the T#. Bindings keep its address, so desc_store must not move its elements as
                // it grows.
                VideoCore::TextureCache::ImageDesc& copy = desc_store.emplace_back(entry.desc);
                if (resource.mip_binding == 2) {
                    copy.view_info.base_level += resource.constant_mip;
                    copy.view_info.levels = 1;
                } else if (resource.mip_binding == 1) {
                    // Each descriptor of a per-level array views one level: with a base level of 2
                    // and a count of 3, the copies view levels 2, 3 and 4.
                    copy.view_info.base_level += level;
                    copy.view_info.levels = 1;
                }
                const Common::SlotId id = texture_cache.FindImage(copy);
                image_bindings.push_back({id, &copy});
                binding_entries.push_back(nullptr);
                candidates.push_back(candidate);
                // Stored only if the epoch stood still during the lookup, as the memo would
                // otherwise start out stale. An entry some binding of this call already points at
                // is left alone, because its found_desc is still to be read in the second pass.
                if (resource.mip_binding == 0 &&
                    texture_cache.memo_epoch.load(std::memory_order_relaxed) == generation &&
                    entry.used_in_call != call_generation) {
                    entry.generation = generation;
                    entry.image_id = id;
                    entry.found_desc = copy;
                    entry.view_memo = {};
                }
            }
            ImageBinding& binding = image_bindings.back();
            texture_cache.TouchImage(texture_cache.GetImage(binding.id));
            // Only the id is swapped; the description stays the one made from the T#. Both images
            // are touched, so the placeholder counts as used too.
            if (const Common::SlotId depth = AssociatedDepth(binding.id); depth != binding.id) {
                binding.id = depth;
                texture_cache.TouchImage(texture_cache.GetImage(depth));
            }
            VideoCore::Image* image = &texture_cache.GetImage(binding.id);
            if (scene_targets != nullptr && scene_targets->debug_log && !candidate && image->scene_proxied != 0) {
                const SceneNativeRead read{current_pipeline->IsCompute(), info.shader_hash, image->info.format,
                                           image->info.width, image->info.height, resource.direct_texel_access,
                                           resource.is_written, count, resource.mip_binding};
                std::fputs(SceneNativeReadLine(read).c_str(), stdout);
            }
            // The same image bound again in this stage, written: every binding of it then takes the general
            // layout.
            if ((image->binding_flags & VideoCore::Bound) != 0 && resource.is_written)
                image->binding_flags |= VideoCore::NeedsGeneral;
            image->binding_flags |= VideoCore::Bound;
        }
        counts.push_back(count);
    }

    // Second pass: views, layouts and descriptors.
    bool fillable = set != nullptr;
    const vk::PipelineStageFlags2 shader_stages = current_pipeline->IsCompute()
                                                      ? vk::PipelineStageFlagBits2::eComputeShader
                                                      : vk::PipelineStageFlagBits2::eAllGraphics;
    // Layouts have to wait for this pass: a written binding late in the list can set NeedsGeneral
    // on an image that an earlier binding samples, and both must ask for the same layout. Every
    // way through the loop appends exactly one info, which keeps image_infos in step with counts.
    for (uint32_t i = 0; i < image_bindings.size(); ++i) {
        ImageBinding& binding = image_bindings[i];
        if (!binding.id) {
            image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
            if (fillable && i <= 15)
                set->entries[i] = TextureSet::Entry{};
            continue;
        }
        if ((texture_cache.GetImage(binding.id).binding_flags & VideoCore::NeedsRebind) != 0) {
            // The image has to be looked up again and may turn out to be another one. The entry is
            // dropped because its view memo belongs to the earlier result, and the set is not
            // kept.
            texture_cache.GetImage(binding.id).binding_flags &= ~0xFu;
            VideoCore::TextureCache::ImageDesc& copy = desc_store.emplace_back(*binding.desc);
            binding.id = texture_cache.FindImage(copy);
            binding.desc = &copy;
            binding_entries[i] = nullptr;
            fillable = false;
        }
        touched_images.push_back(binding.id);
        texture_cache.TouchImage(texture_cache.GetImage(binding.id));
        CachedImageDesc* entry = binding_entries[i];
        vk::ImageView view = *texture_cache
                                  .FindTexture(binding.id, *binding.desc,
                                               entry != nullptr ? &entry->view_memo : nullptr, !on_helper)
                                  .handle;
        VideoCore::Image& image = texture_cache.GetImage(binding.id);
        const VideoCore::ImageViewInfo& view_info = binding.desc->view_info;
        const bool storage = binding.desc->type == VideoCore::TextureCache::BindingType::Storage;
        const bool target = (image.binding_flags & VideoCore::IsTarget) != 0;
        // Neither a target of the pass nor written elsewhere in this stage: the case in which a
        // read-only layout and a proxy are possible.
        const bool plain = (image.binding_flags & (VideoCore::IsTarget | VideoCore::NeedsGeneral)) == 0;
        if (target && storage) {
            // Outside what a pass supports: the binding stays null.
            SkipOnce("Having image both as storage and render target is unsupported");
            image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
            fillable = false;
            continue;
        }
        // When SampleProxy returns nothing, the binding carries on below with the native image.
        if (candidates[i] && !storage && plain && scene_targets != nullptr && !RedirectsSampled(binding.id)) {
            if (const auto proxy = scene_targets->SampleProxy(image, view_info); proxy.has_value()) {
                image.roles |= VideoCore::Texture;
                image_infos.push_back({{}, proxy->view, proxy->layout});
                if (fillable && i <= 15)
                    set->entries[i] = {binding.id, proxy->view, image.backing, RangeOf(view_info), true};
                ++set_counters.proxies;
                continue;
            }
        }
        vk::ImageLayout layout;
        vk::AccessFlags2 access;
        vk::PipelineStageFlags2 stages = vk::PipelineStageFlagBits2::eAllCommands;
        std::optional<VideoCore::SubresourceRange> range = RangeOf(view_info);
        // Depth images skip this branch even when they are targets, and take the read-only depth
        // layout further down.
        if (!plain && !image.info.IsDepth()) {
            // The layout is requested without a range here, not just for the levels and layers of
            // this view.
            range.reset();
            if (target) {
                // Sampled while it is a target of the pass. The target's own transition is still queued: it goes
                // first, so that this one starts from what it left, and the attachment's accesses are part of
                // this one.
                runtime.FlushBarriers();
                feedback_loop = true;
            }
            if (target && FeedbackLoopLayout()) {
                layout = vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT;
                stages = vk::PipelineStageFlagBits2::eAllGraphics;
                access = vk::AccessFlagBits2::eShaderRead;
            } else {
                // Reached by a target when the device has no feedback loop layout, and by an image
                // that is both sampled and written in this stage.
                layout = vk::ImageLayout::eGeneral;
                access = vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
            }
            if (target)
                access |= vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;
        } else if (storage) {
            layout = vk::ImageLayout::eGeneral;
            access = vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
        } else {
            layout = image.info.IsDepth() ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                          : vk::ImageLayout::eShaderReadOnlyOptimal;
            access = vk::AccessFlagBits2::eShaderRead;
        }
        // Only the stages of the pipeline's shaders read a plain binding: later barriers wait for those alone.
        if (plain)
            stages = shader_stages;
        barriers |= runtime.Transit(&image, layout, stages, access, range);
        image.roles |= storage ? VideoCore::StorageImage : VideoCore::Texture;
        if (FrameCapture::state != FrameCapture::kIdle)
            FrameCapture::Sampled(image.info, storage);
        // The upscaler's picture in place of a sampled image; a storage binding keeps the game's image.
        if (!storage && upscaler != nullptr && upscaler->Available())
            upscaler->RedirectSampled(binding.id, view_info, view, layout);
        // view and layout may be the upscaler's by now; the transition above was still made for
        // the game's own image.
        image_infos.push_back({{}, view, layout});
        if (fillable && i <= 15) {
            // A storage, target or general-layout binding ends the recording, because
            // BindTexturesFromSet replays read-only layouts only. Entries written so far do no
            // harm, as the slot is voided after the loop.
            set->entries[i] = {binding.id, view, image.backing, RangeOf(view_info), false};
            fillable = plain && !storage;
        }
    }
    if (set != nullptr) {
        if (fillable && image_bindings.size() == num_resources) {
            // Taken after all lookups, since they can move the epoch; an earlier value would make
            // the set miss at its next use.
            set->generation = texture_cache.memo_epoch.load(std::memory_order_relaxed);
            set->scene_generation = SceneGeneration();
            set->count = num_resources;
        } else {
            // No computed tag is 0, so the slot misses until it is claimed again.
            set->tag = 0;
        }
    }

    // Descriptor writes: one per resource, a per-level array's with a descriptor per level.
    size_t next_info = first_info;
    // Binding numbers and infos both advance by the resource's count. With counts 1, 3 and 1
    // starting at binding 4, the writes go to bindings 4, 5 and 8, read infos 0, 1 and 4 counted
    // from first_info, and leave 9 for the first sampler.
    for (uint32_t m = 0; m < num_resources; ++m) {
        const uint32_t n = counts[m];
        const vk::DescriptorType type = info.images[m].is_written ? vk::DescriptorType::eStorageImage
                                                                  : vk::DescriptorType::eSampledImage;
        write_list[write_index++] =
            vk::WriteDescriptorSet{{}, bindings.binding, 0, n, type, &image_infos[next_info]};
        bindings.binding += n;
        next_info += n;
    }
    BindSamplers(info, prepared, bindings, write_index);
}

void Rasterizer::Gpu::BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                                   Shader::Backend::Bindings& bindings, uint32_t& write_index) {
    const AmdGpu::Regs& regs = Regs();
    // The high half is widened before the shift, which would otherwise push it out of 32 bits:
    // halves 0x1 and 0x2000 give 0x100002000.
    const AmdGpu::BorderColorBuffer border{(uint64_t{regs[kBorderColorBase + 1]} << 32) | regs[kBorderColorBase]};
    for (uint32_t i = 0; i < info.samplers.size(); ++i) {
        const Shader::SamplerResource& resource = info.samplers[i];
        const AmdGpu::Sampler sharp =
            prepared != nullptr ? prepared->samplers[i] : AmdGpu::Sampler{resource.GetSharpWords(info)};
        // Only a sampler that chooses among mips takes the scene's bias. The recompiler's sampler records carry the
        // depth-compare flag the sampler is made with, and no flag that keeps a sampler's own filtering.
        const float bias = sharp.MipFilter() != 0 && sharp.MaxLod() > 0 ? scene_lod_bias : 0.0f;
        const vk::Sampler sampler = texture_cache.GetSampler(sharp, border, resource.is_depth, bias);
        // Vulkan reads only the sampler from the info of a sampler descriptor; the empty view and
        // the layout are fillers.
        image_infos.push_back({sampler, {}, vk::ImageLayout::eGeneral});
        write_list[write_index++] =
            vk::WriteDescriptorSet{{}, bindings.binding, 0, 1, vk::DescriptorType::eSampler, &image_infos.back()};
        ++bindings.binding;
    }
}

// Tells whether a helper thread may bind these textures, without calling FindImage. It is not free
// of side effects: CachedImageDescEntry may rebuild a way, and such an entry has no image yet, so
// the answer is then no until BindTextures has filled it. A stage without images gets yes.
bool Rasterizer::Gpu::TexturesBindableOnHelper(const Shader::Info& info, const PreparedStage* prepared) {
    for (const Shader::ImageResource& resource : info.images)
        if (resource.is_written)
            return false;
    const uint64_t generation = texture_cache.memo_epoch.load(std::memory_order_relaxed);
    for (uint32_t m = 0; m < info.images.size(); ++m) {
        const Shader::ImageResource& resource = info.images[m];
        const AmdGpu::Image sharp =
            prepared != nullptr ? prepared->images[m] : AmdGpu::Image::FromDwords(resource.GetSharpWords(info));
        // Null and rejected descriptors become null bindings, which need nothing from the texture
        // cache.
        if (Classify(sharp) != SharpKind::Image)
            continue;
        // Derived the same way as in BindTextures, so that both search the same pair of ways.
        const uint64_t key = prepared != nullptr ? prepared->image_hashes[m]
                                                 : ImageDescriptorKey(sharp, resource.is_depth, resource.is_array,
                                                                      resource.is_written);
        const CachedImageDesc& entry = CachedImageDescEntry(sharp, resource, key);
        if (entry.generation != generation)
            return false;
        // The checks apply to the image that would really be bound, which for a stencil
        // placeholder is its depth image.
        const Common::SlotId id = AssociatedDepth(entry.image_id);
        const VideoCore::Image& image = texture_cache.GetImage(id);
        // Up to date includes used in this collection period: the touch comes first.
        texture_cache.TouchImage(image);
        if ((image.binding_flags & VideoCore::NeedsRebind) != 0 || !texture_cache.IsUpToDate(id) ||
            BoundOnRecordingThread(image) || RedirectsSampled(id))
            return false;
    }
    return true;
}

}  // namespace Vulkan
