// The scene targets' rules, proxy bookkeeping and coherence; the copies themselves are in vk_scene_targets_copy.cpp.
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Bits of Vulkan's format feature flags, held as plain integers because Features keeps each mask
// as a uint32_t.
constexpr uint32_t kBlitSrc = 0x400;
constexpr uint32_t kBlitDst = 0x800;
constexpr uint32_t kSampledImage = 0x1;
constexpr uint32_t kDepthStencilAttachment = 0x200;
// Accesses after which the native image holds a newer picture than its proxies.
constexpr vk::AccessFlags2 kWriteAccess = AccessBit::eShaderWrite | AccessBit::eColorAttachmentWrite |
                                          AccessBit::eDepthStencilAttachmentWrite | AccessBit::eTransferWrite |
                                          AccessBit::eHostWrite;
// PrepareSample isn't told which shader will sample, so its barrier covers all three stages.
constexpr vk::PipelineStageFlags2 kSampleStages = Stage::eVertexShader | Stage::eFragmentShader |
                                                  Stage::eComputeShader;

bool IsFull(const VideoCore::ImageInfo& info) {
    return info.width == 1920 && info.height == 1080;
}

bool IsHalf(const VideoCore::ImageInfo& info) {
    return info.width == 960 && info.height == 540;
}

// Half of an odd scene size isn't a whole number of pixels. At 1280x720 the half targets get
// 640x360 proxies; at 1477x831 they get none and stay native.
bool HalfAllowed(SceneResolution::Size scene) {
    return scene.width % 2 == 0 && scene.height % 2 == 0 &&
           (Common::GuestMemory::DisabledOptimizations() & kNoHalfSizeProxiesBit) == 0;
}

// The format the Vulkan image was created with, which may differ from the one a view description
// asks for. Copy paths and depth views go by this one.
vk::Format BackingFormat(const VideoCore::Image& image) {
    return image.backing->image.image_ci.format;
}

// The returned function holds the cache by reference, so the cache must outlive the SceneTargets
// that stores it.
SceneTargets::Lookup CacheLookup(VideoCore::TextureCache& cache) {
    return [&cache](Common::SlotId slot, uint64_t uid) -> VideoCore::Image* {
        if (!slot || !cache.IsAllocated(slot))
            return nullptr;
        VideoCore::Image& image = cache.GetImage(slot);
        // An entry remembers slot and uid. If its slot now holds another image, the uids differ
        // and the lookup gives null, so a stale proxy is not resolved into a stranger's picture.
        return uid != 0 && image.uid != uid ? nullptr : &image;
    };
}

}  // namespace

SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           VideoCore::TextureCache& cache)
    : SceneTargets(instance_, scheduler_, runtime_, CacheLookup(cache)) {}

SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_, Lookup lookup_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, lookup{std::move(lookup_)} {
    const char* bits = std::getenv("ZELTOR_SCENE_STENCIL_BITS");
    // Only the first character counts: "1" and "10" switch it on, "true" and an empty value do
    // not.
    stencil_bits = bits != nullptr && bits[0] == '1';
    CreateResampleResources();
}

SceneTargets::~SceneTargets() {
    // Proxies, views and pipelines may still be in use by the GPU once anything was recorded. Before that a
    // submission here would only run the other components' submit hooks in the middle of their teardown.
    if (recorded)
        scheduler.Finish();
    // The runtime holds a bare pointer to this object. It is cleared only if it still points here,
    // so that another instance's registration survives.
    if (runtime.scene_targets == this)
        runtime.scene_targets = nullptr;
    pipelines.clear();
    // The recent slots point into the entries without owning them, so they go first.
    recent = {};
    entries.clear();
}

void SceneTargets::PollDebugTrigger() {
    static const std::string trigger = [] {
        const char* path = std::getenv("ZELTOR_SCENE_DEBUG");
        return std::string(path != nullptr ? path : "");
    }();
    std::error_code error;
    // The removal is both test and reset: it returns true only when a file was there and is now
    // gone, so one file gives one frame of logging. The error_code overload reports a failure as
    // false instead of throwing.
    debug_log = !trigger.empty() && std::filesystem::remove(trigger, error);
}

// ---- Rules -----------------------------------------------------------------------------------------------------

uint32_t SceneTargets::Features(vk::Format format) {
    const uint32_t value = static_cast<uint32_t>(format);
    const auto query = [&] {
        return static_cast<uint32_t>(instance.GetPhysicalDevice().getFormatProperties(format).optimalTilingFeatures);
    };
    // Core formats have small numbers and index the table directly. Extension formats are numbered
    // from about a billion, so they go to the map.
    if (value < feature_table.size()) {
        KnownFeatures& known = feature_table[value];
        // A separate flag is needed because a mask of 0 is a valid answer for an unsupported
        // format and must not be asked for again.
        if (!known.known)
            known = {query(), true};
        return known.features;
    }
    const auto [it, inserted] = feature_map.try_emplace(value, 0);
    if (inserted)
        it->second = query();
    return it->second;
}

bool SceneTargets::Blittable(vk::Format format) {
    const uint32_t features = Features(format);
    // A proxy has its native image's format and is copied both ways, so the one format must serve
    // as source and as destination.
    return (features & kBlitSrc) != 0 && (features & kBlitDst) != 0;
}

bool SceneTargets::ShaderResampled(const VideoCore::Image& image) {
    if (!image.info.IsDepth() || !image.HasBacking())
        return false;
    const vk::Format format = BackingFormat(image);
    // With stencil_bits set, even a depth format that could be blitted goes on to the draw path.
    if (Blittable(format) && !stencil_bits)
        return false;
    const uint32_t features = Features(format);
    // The draw samples the source and writes the destination as a depth attachment, and either
    // image can be either one.
    if ((features & kSampledImage) == 0 || (features & kDepthStencilAttachment) == 0)
        return false;
    // A fragment shader can write a stencil value only with the export extension; otherwise the
    // bit-by-bit method must be on.
    if (image.aspect & vk::ImageAspectFlagBits::eStencil)
        return instance.IsShaderStencilExportSupported() || stencil_bits;
    return true;
}

bool SceneTargets::Eligible(const VideoCore::Image& image) {
    const VideoCore::ImageInfo& info = image.info;
    const bool half = IsHalf(info);
    if (!IsFull(info) && !half)
        return false;
    if (half && !HalfAllowed(scene_size))
        return false;
    if (info.depth != 1 || info.layers != 1 || info.samples != 1)
        return false;
    if (info.IsBlockCoded())
        return false;
    // The backing's own sample count is checked as well as the one in the description, since the
    // copies work on the backing.
    if (!image.HasBacking() || image.backing->image.image_ci.samples != vk::SampleCountFlagBits::e1)
        return false;
    const vk::Format format = BackingFormat(image);
    if (info.levels == 1)
        return Blittable(format) || ShaderResampled(image);
    // Mip chains are taken only for half-size colour images. The limit of 16 levels keeps the mip
    // within the four low bits that Key gives it.
    return half && info.levels <= 16 && !info.IsDepth() && Blittable(format);
}

bool SceneTargets::EligibleScene(const VideoCore::Image& image) {
    return IsFull(image.info) && Eligible(image);
}

SceneResolution::Size SceneTargets::ProxySize(const VideoCore::Image& image, uint32_t mip) const {
    uint32_t width = scene_size.width;
    uint32_t height = scene_size.height;
    if (!IsFull(image.info) && IsHalf(image.info) && HalfAllowed(scene_size)) {
        width >>= 1;
        height >>= 1;
    }
    // At a 1280x720 scene, mip 1 of a 960x540 image is 640x360 shifted once, so 320x180; mip 10
    // would shift to 0 and becomes 1x1. Shifting a 32-bit value by 32 or more is undefined, hence
    // the test on the mip.
    const auto shifted = [mip](uint32_t value) { return std::max(mip < 32 ? value >> mip : 0u, 1u); };
    return {shifted(width), shifted(height)};
}

// ---- Scene size ------------------------------------------------------------------------------------------------

bool SceneTargets::SetSize(SceneResolution::Size size) {
    if (size == scene_size)
        return false;
    // The order matters: the resolves read the old proxies, Finish waits until the GPU has run
    // them, and only then may the proxies be freed. That is also why the entries can be cleared
    // here without going through Retire.
    ResolveAll();
    scheduler.Finish();
    recent = {};
    recent_counter = 0;
    entries.clear();
    proxied.clear();
    if (runtime.scene_targets == this)
        runtime.scene_targets = nullptr;
    ++generation;
    // Set only after the old proxies are gone, so that no entry has an extent from another scene
    // size. The next Get makes proxies at the new one.
    scene_size = size;
    std::printf("Scene resolution: raster %ux%u, half-resolution targets %ux%u, UI 1920x1080 (live)\n", size.width,
                size.height, size.width >> 1, size.height >> 1);
    return true;
}

void SceneTargets::ResolveAll() {
    for (auto& [key, entry] : entries) {
        if (!entry->dirty)
            continue;
        // A native image that is gone takes its unresolved picture with it.
        if (VideoCore::Image* image = lookup(entry->slot, entry->uid))
            Copy(*entry, *image, true);
    }
}

// ---- Proxies ---------------------------------------------------------------------------------------------------

SceneTargets::Entry* SceneTargets::Find(uint64_t uid, uint32_t mip) const {
    const auto it = entries.find(Key(uid, mip));
    return it == entries.end() ? nullptr : it->second.get();
}

void SceneTargets::Retire(std::unique_ptr<Entry> entry) {
    // Work recorded before may still read or write the proxy.
    scheduler.DeferOperation([entry = std::move(entry)]() mutable { entry.reset(); });
}

// All mips of a vanished image fail the lookup in the same pass, so dropping its uid from the
// proxied set at the first of them leaves no live entry unlisted.
void SceneTargets::PruneVanished() {
    for (auto it = entries.begin(); it != entries.end();) {
        if (lookup(it->second->slot, it->second->uid) != nullptr) {
            ++it;
            continue;
        }
        // A recent slot left pointing at the retired entry would dangle, and Get trusts these
        // slots without asking the map.
        for (Recent& slot : recent)
            if (slot.entry == it->second.get())
                slot = {};
        // The uid must be read before the move on the next line empties the pointer.
        proxied.erase(it->second->uid);
        Retire(std::move(it->second));
        it = entries.erase(it);
    }
}

SceneTargets::Entry& SceneTargets::Get(Common::SlotId slot, uint32_t mip) {
    // A uid of 0 accepts whatever image the slot holds now. The key is then built from that
    // image's own uid, so a reused slot can't hit the former image's proxy.
    VideoCore::Image* image = lookup(slot, 0);
    ASSERT_MSG(image != nullptr && image->HasBacking(), "scene proxy of an empty texture-cache slot");
    const uint64_t key = Key(image->uid, mip);
    Entry* entry = nullptr;
    // A short scan that spares the hash lookup for the proxies used over and over by neighbouring
    // draws.
    for (const Recent& candidate : recent) {
        if (candidate.entry != nullptr && candidate.key == key) {
            entry = candidate.entry;
            break;
        }
    }
    if (entry == nullptr) {
        // The flag lets the per-access checks leave early for images that never had a proxy. It
        // proves no more than that: SetSize drops the entries without clearing it, so those checks
        // still call Find.
        image->scene_proxied = 1;
        if (!entries.contains(key)) {
            // Proxies of images the texture cache has freed would otherwise stay until the next size change.
            PruneVanished();
            auto made = std::make_unique<Entry>();
            made->slot = slot;
            made->uid = image->uid;
            made->mip = mip;
            // Format, usage and the rest are taken over from the native image; only extent, mips
            // and layers change. Each mip gets a proxy image of its own.
            vk::ImageCreateInfo info = image->backing->image.image_ci;
            const SceneResolution::Size size = ProxySize(*image, mip);
            info.extent = vk::Extent3D{size.width, size.height, 1};
            info.mipLevels = 1;
            info.arrayLayers = 1;
            made->proxy = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator()};
            made->proxy.Create(info);
            // The tracked layout must start as the one the image was created in, since the first
            // barrier transitions from it.
            made->layout = info.initialLayout;
            proxied.insert(image->uid);
            entries.emplace(key, std::move(made));
            // The copy engine tells of its image accesses while there are proxies to keep coherent.
            runtime.scene_targets = this;
        }
        entry = entries.at(key).get();
        // Replaces the slots in turn: the ninth miss has counter 8, and 8 & 7 is slot 0 again. The
        // entry's address holds when the map rehashes, because the map stores only a pointer to
        // it.
        recent[recent_counter & 7] = {key, entry};
        ++recent_counter;
    }
    // True for a new proxy and for one that NativeAccess invalidated; both need the native picture
    // first.
    if (!entry->current)
        Copy(*entry, *image, false);
    return *entry;
}

vk::ImageView SceneTargets::View(Entry& entry, const VideoCore::Image& image, const VideoCore::ImageViewInfo& info,
                                 bool attachment) {
    for (const Entry::View& view : entry.views)
        if (view.attachment == attachment && view.info == info)
            return *view.view;
    const bool depth = image.info.IsDepth();
    // Vulkan requires a depth view to have its image's exact format, so the format in the
    // description is used for colour only.
    const vk::Format format = depth ? BackingFormat(image) : info.format;
    const vk::ImageAspectFlags aspect = !depth     ? vk::ImageAspectFlagBits::eColor
                                        : attachment ? image.aspect
                                                     : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
    using Usage = vk::ImageUsageFlagBits;
    vk::ImageUsageFlags usage = attachment ? (depth ? Usage::eDepthStencilAttachment : Usage::eColorAttachment)
                                           : (info.writable ? Usage::eSampled | Usage::eStorage : Usage::eSampled);
    // A view may not ask for a usage its image was created without, for example storage on a
    // target that lacks it.
    usage &= entry.proxy.image_ci.usage;
    const vk::ImageViewUsageCreateInfo usage_ci{usage};
    // The view starts at level 0 whatever base level the description names, because the proxy
    // holds just that one mip.
    const vk::ImageViewCreateInfo view_ci{{},     entry.proxy.image,      vk::ImageViewType::e2D, format,
                                          info.mapping, {aspect, 0, 1, 0, 1}, &usage_ci};
    auto made = instance.GetDevice().createImageViewUnique(view_ci);
    Check(made.result);
    entry.views.push_back({info, attachment, std::move(made.value)});
    return *entry.views.back().view;
}

SceneTargets::ProxyBinding SceneTargets::Attachment(Common::SlotId slot, const VideoCore::ImageViewInfo& info) {
    VideoCore::Image* image = lookup(slot, 0);
    // Get fills a stale proxy even though it is about to be rendered into, so what the pass loads
    // or leaves uncovered is still right.
    Entry& entry = Get(slot, info.base_level);
    const bool depth = image->info.IsDepth();
    const Layout layout = depth ? Layout::eDepthStencilAttachmentOptimal : Layout::eColorAttachmentOptimal;
    if (entry.layout != layout) {
        if (depth)
            Transition(entry, image->aspect, layout, Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                       AccessBit::eDepthStencilAttachmentRead | AccessBit::eDepthStencilAttachmentWrite);
        else
            Transition(entry, image->aspect, layout, Stage::eColorAttachmentOutput,
                       AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite);
    }
    // Marked before the pass is recorded. A dirty proxy is also current, and from here the native
    // mip is out of date until a resolve.
    entry.current = true;
    entry.dirty = true;
    return {entry.proxy.image, View(entry, *image, info, true), entry.layout};
}

SceneTargets::ProxyBinding SceneTargets::Read(Common::SlotId slot, const VideoCore::ImageViewInfo& info,
                                              vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    VideoCore::Image* image = lookup(slot, 0);
    Entry& entry = Get(slot, 0);
    // Recorded even when the proxy is already in GENERAL, because the stages and accesses to wait
    // for differ from caller to caller.
    Transition(entry, image->aspect, Layout::eGeneral, stages, access);
    return {entry.proxy.image, View(entry, *image, info), Layout::eGeneral};
}

std::optional<SceneTargets::ProxyBinding> SceneTargets::SampleProxy(VideoCore::Image& image,
                                                                    const VideoCore::ImageViewInfo& info) {
    // No proxy is made here: an empty result means the native image is to be sampled. A proxy has
    // one mip, so a view of several levels can't use it.
    if (copying || image.scene_proxied == 0 || info.levels != 1 || image.info.IsDepth())
        return std::nullopt;
    Entry* entry = Find(image.uid, info.base_level);
    if (entry == nullptr || !entry->current)
        return std::nullopt;
    PrepareSample(image, info.base_level);
    return ProxyBinding{entry->proxy.image, View(*entry, image, info), Layout::eShaderReadOnlyOptimal};
}

bool SceneTargets::ProxyCurrent(const VideoCore::Image& image, uint32_t mip, uint32_t mip_count) const {
    // The same conditions as in SampleProxy, but without a barrier or a view, so asking changes
    // nothing.
    if (copying || image.scene_proxied == 0 || mip_count != 1 || image.info.IsDepth() || entries.empty())
        return false;
    const Entry* entry = Find(image.uid, mip);
    return entry != nullptr && entry->current;
}

vk::ImageLayout SceneTargets::PrepareSample(VideoCore::Image& image, uint32_t mip) {
    Entry* entry = Find(image.uid, mip);
    ASSERT_MSG(entry != nullptr, "sampled scene proxy without an entry");
    if (entry->layout != Layout::eShaderReadOnlyOptimal)
        Transition(*entry, image.aspect, Layout::eShaderReadOnlyOptimal, kSampleStages, AccessBit::eShaderSampledRead);
    return Layout::eShaderReadOnlyOptimal;
}

void SceneTargets::NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) {
    // Copy itself uses the native image, which can lead back here. The copying flag stops that
    // from starting a second copy inside the first.
    if (copying || image.scene_proxied == 0 || entries.empty())
        return;
    const uint32_t levels = std::min(image.info.levels, 16u);
    const bool writes = static_cast<bool>(access & kWriteAccess);
    for (uint32_t mip = 0; mip < levels; ++mip) {
        Entry* entry = Find(image.uid, mip);
        if (entry == nullptr)
            continue;
        // Needed before a write too, since the write may cover only part of the mip and the rest
        // must be the rendered picture. Invalidating first would lose that picture.
        if (entry->dirty)
            Copy(*entry, image, true);
        // After a read both images match and the proxy stays usable. After a write the proxy is
        // stale with nothing left to resolve, and the next Get refills it.
        if (writes) {
            entry->current = false;
            entry->dirty = false;
        }
    }
}

}  // namespace Vulkan
