// The temporal upscaler on the draw path: object motion, camera motion, the upscaler and the redirection of the
// passes after the upscale, made in the order they depend on one another and destroyed in reverse. The rasterizer
// owns one (none with ZELTOR_UPSCALER=none, which keeps the draw path as it is without an upscaler), reaches it
// through UpscalerHooks while recording and starts each frame through it; the presenter asks it for the display
// images it shows in place of flipped buffers.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class FrameGenerator;
class Instance;
class Scheduler;
class SceneTargets;

class UpscalerSet final : public UpscalerHooks {
public:
    // Null when ZELTOR_UPSCALER is "none".
    static std::unique_ptr<UpscalerSet> Make(const Instance& instance, Scheduler& scheduler,
                                             VideoCore::TextureCache& texture_cache, SceneTargets& scene_targets);
    UpscalerSet(const Instance& instance, Scheduler& scheduler, VideoCore::TextureCache& texture_cache,
                SceneTargets& scene_targets, TemporalUpscaler::Engines engines);
    ~UpscalerSet() override;
    UpscalerSet(const UpscalerSet&) = delete;
    UpscalerSet& operator=(const UpscalerSet&) = delete;

    bool Available() const override { return upscaler.available; }
    bool RasterScaling() const override;
    bool RedirectColor(Common::SlotId id, const VideoCore::ImageViewInfo& info, Target& target) override;
    bool RedirectDepth(Common::SlotId id, Target& target) override;
    bool RedirectSampled(Common::SlotId id, const VideoCore::ImageViewInfo& info, vk::ImageView& view,
                         vk::ImageLayout& layout) override;
    bool RedirectsSampled(Common::SlotId id) override;
    float SceneMipBias() const override { return upscaler.SceneMipBias(); }

    // Colour target 0 of a draw, before its pass begins; `display` when it is a registered display buffer. The
    // first draw of a run of draws into display buffers is the frame boundary: the camera closes its frame, the
    // upscaler settles the new one, the scene targets take its scene size and the scene-debug trigger is polled.
    // True at that boundary. Asked per draw, so the check is inline and the boundary's work is not.
    bool OnTarget0(Common::SlotId target, bool display) {
        const bool starts = display && !in_display_run;
        in_display_run = display;
        if (!starts || (!camera.enabled && !camera.debug_overlay))
            return false;
        StartFrame(target);
        return true;
    }

    // A draw with one colour target (`color`, `depth` its targets' slots): the upscaler's UI detection, after
    // which the redirection knows the slots of the targets the upscale sent to its UI images.
    void OnUiDraw(const TemporalUpscaler::UiDraw& draw, Common::SlotId color, Common::SlotId depth,
                  Common::SlotId scene_depth);
    // After the UI started: whether a draw onto the UI colour target brings another depth target, which the
    // upscaler copies into its UI depth once.
    bool UiDepthChanges(Common::SlotId color, Common::SlotId depth) const {
        return color == frame.ui_color_target && depth && depth != frame.ui_depth_target;
    }

    // What decides whether and where a pass is redirected or scaled: a pass begun again with the same targets
    // and the same state may continue the open one.
    std::array<uint32_t, 3> PassState() const;

    // The frame generator that captures what the upscaler records and learns which display buffer each capture
    // went to; null while there is none.
    void SetFrameGenerator(FrameGenerator* generator);

    // The presenter's side: the display image of a flipped buffer.
    bool DisplayOverride(uint64_t address, DisplayRedirect::Display& display) {
        return redirect.DisplayOverride(address, display);
    }

    // Whether the last flipped buffer is the console's A8R8G8B8 sRGB format (written by the presenter at each flip,
    // read by the display redirection).
    std::atomic<bool> display_bgra{false};
    // The HDR scene colour target of this frame (the upscale point's input), none until a draw onto it.
    Common::SlotId scene_color;
    ObjectMotion objects;
    CameraMotion camera;
    TemporalUpscaler upscaler;
    DisplayRedirect redirect;

private:
    // The frame boundary of OnTarget0, at the first draw into `target`.
    void StartFrame(Common::SlotId target);
    // The redirection's view of the upscaler's UI images, which the upscale may have made since the last call.
    void SyncUiImages();

    SceneTargets& scene_targets;
    DisplayRedirect::FrameState frame;
    FrameGenerator* frame_generator = nullptr;
    bool in_display_run = false;
};

}  // namespace Vulkan
