// Scene-size proxies of the game's full- and half-size render targets. While the upscaler renders the scene smaller
// than 1920x1080, every eligible native image (and mip) of the texture cache gets a proxy image of the scene size:
// passes render into the proxy, shaders sample it, and the two are kept coherent by copying in the right direction
// at the right time (a fill before the proxy is used, a resolve before anyone else touches the native image or the
// scene size changes). The native image stays the texture cache's; nothing else sees the proxy.
//
// Single-threaded: everything runs on the thread that records the rasterizer's GPU work. The copy engine calls
// NativeAccess from that same thread, inside its own operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class Instance;
class Scheduler;

namespace SceneResolution {
struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
}  // namespace SceneResolution

// Bit of the disabled-optimisation mask that keeps 960x540 targets at their native size.
inline constexpr uint64_t kNoHalfSizeProxiesBit = 1ull << 50;
// Bit of the disabled-optimisation mask that makes every sampled scene image read at its native size.
inline constexpr uint64_t kNoSceneProxiesBit = 1ull << 48;

class SceneTargets final : public NativeImageAccess {
public:
    // The native image of a texture-cache slot: null when the slot is empty, or when `uid` is not 0 and differs
    // from the image's (the slot was reused).
    using Lookup = std::function<VideoCore::Image*(Common::SlotId slot, uint64_t uid)>;

    // One proxy: a native image's mip at the scene size.
    struct Entry {
        Common::SlotId slot{};
        uint64_t uid = 0;
        uint32_t mip = 0;
        VideoCore::UniqueImage proxy;
        struct View {
            VideoCore::ImageViewInfo info;
            bool attachment = false;
            vk::UniqueImageView view;
        };
        std::vector<View> views;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool current = false;  // the proxy holds the native mip's latest picture
        bool dirty = false;    // the proxy is newer: the native mip must be resolved before anyone else uses it
    };

    // What to bind in place of the native image, in the layout the proxy is now in.
    struct ProxyBinding {
        vk::Image image;
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    };

    // Over the texture cache's image slots. The copy engine calls NativeAccess from the first proxy until the
    // next size change drops them all.
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime, VideoCore::TextureCache& cache);
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime, Lookup lookup);
    // Waits for the GPU (once anything was recorded), then takes itself out of the copy engine and frees every
    // proxy.
    ~SceneTargets() override;
    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    // ---- Rules -----------------------------------------------------------------------------------------------

    // Optimal-tiling features of a format, asked once per format.
    uint32_t Features(vk::Format format);
    // Both blit features.
    bool Blittable(vk::Format format);
    // A depth image that the resample draws copy (a blit cannot, or stencil is written bit by bit).
    bool ShaderResampled(const VideoCore::Image& image);
    // Whether the image may be replaced by proxies: 1920x1080, or 960x540 at an even scene size; one layer,
    // slice and sample; not block-compressed; a copy path for its format.
    bool Eligible(const VideoCore::Image& image);
    // Eligible and 1920x1080.
    bool EligibleScene(const VideoCore::Image& image);
    // The proxy extent of an image's mip: the scene size (half of it for a 960x540 image), shifted by the mip,
    // never 0.
    SceneResolution::Size ProxySize(const VideoCore::Image& image, uint32_t mip) const;

    // ---- Scene size ------------------------------------------------------------------------------------------

    // False at once when unchanged. Otherwise resolves every dirty proxy whose native image still exists, waits
    // for the GPU, frees every proxy, and prints the resolution line.
    bool SetSize(SceneResolution::Size size);
    // Resolves every dirty proxy whose native image still exists.
    void ResolveAll();

    // ---- Proxies ---------------------------------------------------------------------------------------------

    // The proxy of a slot's mip, made and filled when needed. The slot must hold an image.
    Entry& Get(Common::SlotId slot, uint32_t mip);
    // The proxy's view for a view description, made once per description. A depth image's attachment view covers
    // all its aspects, its sampled view depth only.
    vk::ImageView View(Entry& entry, const VideoCore::Image& image, const VideoCore::ImageViewInfo& info,
                       bool attachment = false);
    // The proxy to render into in place of a colour or depth target, at the view's base mip; marks it written.
    ProxyBinding Attachment(Common::SlotId slot, const VideoCore::ImageViewInfo& info);
    // The mip-0 proxy of a scene image as an input of the upscaler's passes, in GENERAL for these stages and
    // accesses.
    ProxyBinding Read(Common::SlotId slot, const VideoCore::ImageViewInfo& info, vk::PipelineStageFlags2 stages,
                      vk::AccessFlags2 access);
    // The current proxy to sample in place of the native image, if there is one.
    std::optional<ProxyBinding> SampleProxy(VideoCore::Image& image, const VideoCore::ImageViewInfo& info);
    // Whether the mip has a current proxy (one mip only, colour only).
    bool ProxyCurrent(const VideoCore::Image& image, uint32_t mip, uint32_t mip_count) const;
    // Puts the mip's proxy (which must exist) into the sampled layout and returns that layout.
    vk::ImageLayout PrepareSample(VideoCore::Image& image, uint32_t mip);

    // Before the copy engine reads or writes a native image: resolves its dirty proxies, and invalidates them
    // when `access` writes.
    void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) override;

    // ---- Copies ----------------------------------------------------------------------------------------------

    // Fill (native to proxy) or resolve (proxy to native) of one mip, by blits or by the depth resample draw.
    void Copy(Entry& entry, VideoCore::Image& image, bool resolve);
    // A layout barrier on the proxy; the entry keeps the new layout.
    void Transition(Entry& entry, vk::ImageAspectFlags aspect, vk::ImageLayout layout, vk::PipelineStageFlags2 stages,
                    vk::AccessFlags2 access);
    // The depth (and stencil) resample draw from `source` to `destination` over `extent`.
    void Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image, vk::Extent2D extent);
    // The resample pipeline of a depth format, with or without stencil, made on first use.
    vk::Pipeline ResamplePipeline(vk::Format format, bool stencil);

    // ---- State the rasterizer and the upscaler read ----------------------------------------------------------

    SceneResolution::Size SceneSize() const { return scene_size; }
    // Grows at every scene-size change: texture-set bindings stamped with another value are stale.
    uint64_t Generation() const { return generation; }
    // A copy between a proxy and its native image is being recorded.
    bool Copying() const { return copying; }
    // The native image got a proxy since the last size change (bound only on the recording thread).
    bool Proxied(uint64_t uid) const { return proxied.contains(uid); }
    size_t EntryCount() const { return entries.size(); }
    // Whether the depth-stencil copies write stencil bit by bit (ZELTOR_SCENE_STENCIL_BITS=1...).
    bool StencilBits() const { return stencil_bits; }
    // Whether the device's stencil export module is in use.
    bool StencilExport() const { return static_cast<bool>(stencil_export_module); }

    // At each frame start: every copy of this frame prints a line when the file named by ZELTOR_SCENE_DEBUG (read
    // once) existed and was removed now.
    void PollDebugTrigger();

    // Every copy prints a line (set by PollDebugTrigger for one frame).
    bool debug_log = false;

private:
    static uint64_t Key(uint64_t uid, uint32_t mip) { return uid << 4 | mip; }
    Entry* Find(uint64_t uid, uint32_t mip) const;
    // Frees the proxies of native images that no longer exist, once the GPU is done with them.
    void PruneVanished();
    // Hands an entry's proxy and views to the scheduler to be destroyed after the current GPU work.
    void Retire(std::unique_ptr<Entry> entry);
    void CreateResampleResources();

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    Lookup lookup;
    SceneResolution::Size scene_size{1920, 1080};
    std::unordered_map<uint64_t, std::unique_ptr<Entry>> entries;
    std::unordered_set<uint64_t> proxied;
    bool copying = false;
    bool recorded = false;  // a barrier, copy or draw on a proxy was recorded
    bool stencil_bits = false;
    uint64_t generation = 0;

    struct KnownFeatures {
        uint32_t features = 0;
        bool known = false;
    };
    std::array<KnownFeatures, 256> feature_table{};
    std::unordered_map<uint32_t, uint32_t> feature_map;

    struct Recent {
        uint64_t key = 0;
        Entry* entry = nullptr;
    };
    std::array<Recent, 8> recent{};
    uint32_t recent_counter = 0;

    struct Pipeline {
        vk::Format format;
        bool stencil;
        vk::UniquePipeline pipeline;
    };
    vk::UniqueShaderModule vertex_module;
    vk::UniqueShaderModule depth_module;
    vk::UniqueShaderModule stencil_export_module;
    vk::UniqueShaderModule stencil_bits_module;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    std::vector<Pipeline> pipelines;
};

}  // namespace Vulkan
