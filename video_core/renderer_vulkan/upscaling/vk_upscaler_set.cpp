/*
 * Builds the upscaling parts as one set and keeps the redirection's frame state in step with the
 * upscaler. StartFrame advances the motion data, sizes the scene targets and takes the armed flag;
 * OnUiDraw then records which slots the upscaler's UI targets occupy, and the redirect hooks hand
 * that state to DisplayRedirect. The UI image fields are copied again before each redirect, since
 * a draw in between may have changed them.
 */
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

#include <cstdlib>
#include <cstring>

#include "common/switches.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_frame_start.h"

namespace Vulkan {

namespace {

// Only the exact, case-sensitive value "none" counts; an unset switch or other text leaves the
// upscaler on.
bool UpscalerNone() {
    const char* value = Common::Switch("ZELTOR_UPSCALER");
    return value != nullptr && std::strcmp(value, "none") == 0;
}

}  // namespace

std::unique_ptr<UpscalerSet> UpscalerSet::Make(const Instance& instance, Scheduler& scheduler,
                                               VideoCore::TextureCache& texture_cache, SceneTargets& scene_targets) {
    if (UpscalerNone())
        return nullptr;
    return std::make_unique<UpscalerSet>(instance, scheduler, texture_cache, scene_targets,
                                         TemporalUpscaler::DeviceEngines(instance, scheduler));
}

// Members initialise in declaration order, so the camera exists before the upscaler that refers to
// it, and display_bgra before the services take it by reference. frame_generator is declared after
// redirect and is not yet initialised while the services lambda runs, so tag_display has to read
// it at call time; a generator set later is then picked up.
UpscalerSet::UpscalerSet(const Instance& instance, Scheduler& scheduler, VideoCore::TextureCache& texture_cache,
                         SceneTargets& scene_targets_, TemporalUpscaler::Engines engines)
    : objects{instance, scheduler}, camera{instance}, upscaler{instance, scheduler, camera, std::move(engines)},
      redirect{instance, scheduler,
               [this, &texture_cache] {
                   DisplayRedirect::Services services =
                       DisplayRedirect::CacheServices(texture_cache, display_bgra);
                   services.tag_display = [this](uint64_t address) {
                       if (frame_generator != nullptr)
                           frame_generator->TagDisplay(address);
                   };
                   return services;
               }(),
               DisplayRedirect::Options::FromEnvironment()},
      scene_targets{scene_targets_} {
    camera.object_motion = &objects;
}

UpscalerSet::~UpscalerSet() = default;

void UpscalerSet::SetFrameGenerator(FrameGenerator* generator) {
    frame_generator = generator;
    upscaler.frame_generator = generator;
}

// With a 1280x720 scene and no fixed render session this holds until scene_done is set; at
// 1920x1080 it is false throughout.
bool UpscalerSet::RasterScaling() const {
    return !upscaler.fixed_render_session && scene_targets.SceneSize() != SceneResolution::Size{1920, 1080} &&
           !upscaler.scene_done;
}

// One bit per condition: available, scaling and armed give 1 + 2 + 4 = 7; once the scene is done
// and the UI active, 1 + 4 + 8 + 16 = 29, so the two states compare unequal.
std::array<uint32_t, 3> UpscalerSet::PassState() const {
    const uint32_t flags = (upscaler.available ? 1u : 0u) | (RasterScaling() ? 2u : 0u) |
                           (frame.display_armed ? 4u : 0u) | (upscaler.ui_active ? 8u : 0u) |
                           (upscaler.scene_done ? 16u : 0u);
    return {flags, frame.ui_color_target.index, frame.ui_depth_target.index};
}

void UpscalerSet::StartFrame(Common::SlotId target) {
    StartUpscalerFrame(camera, upscaler, &objects, target);
    if (!upscaler.fixed_render_session)
        scene_targets.SetSize({upscaler.scene.width, upscaler.scene.height});
    scene_targets.PollDebugTrigger();
    // The redirection of this frame starts from the upscaler's frame start: armed when the last frame upscaled.
    frame.display_armed = upscaler.display_armed;
    frame.sampled_barrier_done = false;
    scene_color = {};
    SyncUiImages();
}

void UpscalerSet::OnUiDraw(const TemporalUpscaler::UiDraw& draw, Common::SlotId color, Common::SlotId depth,
                           Common::SlotId scene_depth) {
    upscaler.display_format = redirect.DisplayFormat();
    upscaler.OnDraw(draw);
    if (!upscaler.ui_active)
        return;
    if (draw.color && upscaler.ui_color_target == draw.color.image)
        frame.ui_color_target = color;
    // The draw's own depth wins over the scene depth; if neither matches, the slot keeps its
    // earlier value.
    if (draw.depth && upscaler.ui_depth_target == draw.depth.image)
        frame.ui_depth_target = depth;
    else if (draw.scene_depth && upscaler.ui_depth_target == draw.scene_depth.image)
        frame.ui_depth_target = scene_depth;
}

// display_armed is not copied here: RedirectColor can clear it mid-frame, and a copy could arm it
// again. mirror_views is a borrowed pointer, so views added through it land in the upscaler's own
// list.
void UpscalerSet::SyncUiImages() {
    frame.ui_active = upscaler.ui_active;
    frame.ui_image = upscaler.ui_image;
    frame.mirror_views = &upscaler.mirror_views;
    frame.ui_depth_view = upscaler.ui_depth_view;
    frame.ui_width = upscaler.ui_width;
    frame.ui_height = upscaler.ui_height;
}

bool UpscalerSet::RedirectColor(Common::SlotId id, const VideoCore::ImageViewInfo& info, Target& target) {
    SyncUiImages();
    return redirect.RedirectColor(frame, id, info, target);
}

bool UpscalerSet::RedirectDepth(Common::SlotId id, Target& target) {
    SyncUiImages();
    return redirect.RedirectDepth(frame, id, target);
}

bool UpscalerSet::RedirectSampled(Common::SlotId id, const VideoCore::ImageViewInfo& info, vk::ImageView& view,
                                  vk::ImageLayout& layout) {
    SyncUiImages();
    return redirect.RedirectSampled(frame, id, info, view, layout);
}

bool UpscalerSet::RedirectsSampled(Common::SlotId id) {
    SyncUiImages();
    return redirect.RedirectsSampled(frame, id);
}

}  // namespace Vulkan
