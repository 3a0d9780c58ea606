// The upscaler's side of the draw path: scene passes rendered into scene-size proxies, the passes after the upscale
// redirected to the upscaler's output-size images, and sampled textures replaced by the UI image or by proxies.
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "common/stats.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/vk_scene_targets.h"
#include "video_core/renderer_vulkan/vk_upscaler_hooks.h"

namespace Vulkan {

namespace {

// Register indices that ApplyUpscaler reads to tell how a draw's coordinates were meant; the two
// viewport scales hold float bits and go through F.
constexpr uint32_t kViewportXScale = 0xA10F;
constexpr uint32_t kViewportYScale = 0xA111;
constexpr uint32_t kClipControl = 0xA204;
constexpr uint32_t kVteControl = 0xA206;
constexpr uint32_t kPrimitiveType = 0xC242;
constexpr uint32_t kRectList = 0x11;

// Reinterprets the register's bits instead of converting its value: the word 0x44700000 reads as
// 960.0f.
float F(uint32_t word) {
    return std::bit_cast<float>(word);
}

// A null id gives "-" without a cache lookup, so the warning can name a pass that lacks a colour
// or depth target.
std::string Describe(VideoCore::TextureCache& cache, Common::SlotId id) {
    if (!id)
        return "-";
    const VideoCore::Image& image = cache.GetImage(id);
    return fmt::format("{:#x} {}x{} {}", image.info.guest_address, image.info.width, image.info.height,
                       vk::to_string(image.info.format));
}

}  // namespace

// Gathers what decided a pass's fate for the debug line: each target's eligibility, binding flags
// and view base, the inputs ApplyUpscaler tests, beside the shader hashes.
SceneDebugPass Rasterizer::Gpu::DescribeScene(const GraphicsPipelineKey& key, std::span<const HeldTarget> targets) {
    SceneDebugPass pass;
    pass.vs_hash = key.stage_hash[3];
    pass.color_mask = key.written_targets;
    // With no colour target written the pixel hash is left at 0, so depth-only passes log alike
    // whatever pixel shader is bound.
    pass.ps_hash = pass.color_mask != 0 ? key.stage_hash[0] : 0;
    pass.samples = key.sample_count;
    pass.raster_scaling = upscaler->RasterScaling();
    for (const HeldTarget& target : targets) {
        VideoCore::Image& image = texture_cache.GetImage(target.id);
        SceneDebugPass::Slot slot{image.info.format,
                                  image.info.width,
                                  image.info.height,
                                  scene_targets->Eligible(image),
                                  (image.binding_flags & VideoCore::Bound) != 0,
                                  (image.binding_flags & VideoCore::NeedsRebind) != 0,
                                  target.view.base_level,
                                  target.view.base_layer};
        if (target.depth) {
            pass.has_depth = true;
            pass.depth = slot;
        } else {
            pass.colors.push_back(slot);
        }
    }
    return pass;
}

// Ends in one of three ways: the whole pass goes to scene-size proxies, it goes to the upscaler's
// images, or render_state keeps the native targets. width, height and target_scale are written
// only in the first two cases. Held targets have not been transitioned yet, so this method must do
// that whenever the proxies are not used.
void Rasterizer::Gpu::ApplyUpscaler(const GraphicsPipelineKey& key, std::span<const HeldTarget> targets, bool held,
                                    uint32_t& width, uint32_t& height) {
    // The scene's geometry pass: at least five of colour targets 0 to 6 over a depth target that may be proxied.
    if (std::popcount(key.written_targets & 0x7Fu) >= 5 && depth_id) {
        VideoCore::Image& depth = texture_cache.GetImage(depth_id);
        texture_cache.TouchImage(depth);
        // The flag latches: nothing here clears it, so later draws count as scene passes even when
        // they fail the test above.
        if (scene_targets->EligibleScene(depth))
            scene_seen = true;
    }

    // A pass renders into proxies only when every target may be proxied at one size.
    bool scale = held && scene_seen;
    // Proxy size of the targets accepted so far. It is empty for the first one, which therefore
    // sets the size the others must equal.
    std::optional<SceneResolution::Size> extent;
    for (const HeldTarget& target : targets) {
        if (!scale)
            break;
        VideoCore::Image& image = texture_cache.GetImage(target.id);
        texture_cache.TouchImage(image);
        // A colour target also has to be viewed from layer 0 and carry no pending rebind; the
        // depth target is exempt from both tests.
        const bool proxied = scene_targets->Eligible(image) &&
                             (target.depth || (target.view.base_layer == 0 &&
                                               (image.binding_flags & VideoCore::NeedsRebind) == 0));
        // The size follows the mip level being rendered, so a colour view of level 1 is compared
        // by that level's proxy size.
        const SceneResolution::Size size = scene_targets->ProxySize(image, target.depth ? 0 : target.view.base_level);
        scale = proxied && (!extent || *extent == size);
        extent = size;
    }
    if (scene_seen && scene_targets->debug_log)
        std::fputs(SceneDebugLine(scale, DescribeScene(key, targets)).c_str(), stdout);
    // scale implies scene_seen, so reduced_draws counts a subset of scene_draws. Relaxed order is
    // enough because the counters guard no other data.
    if (ZeltorStats::enabled) {
        if (scale)
            ZeltorStats::reduced_draws.fetch_add(1, std::memory_order_relaxed);
        if (scene_seen)
            ZeltorStats::scene_draws.fetch_add(1, std::memory_order_relaxed);
    }
    // Runs before any redirect below, so the native images are already transitioned if that
    // redirect is undone. Proxied passes skip it, since Attachment supplies both the view and its
    // layout.
    if (held && !scale)
        for (const HeldTarget& target : targets)
            TransitTarget(target);
    if (scale) {
        for (const HeldTarget& target : targets) {
            const SceneTargets::ProxyBinding proxy = scene_targets->Attachment(target.id, target.view);
            if (target.depth) {
                render_state.depth_image_view = proxy.view;
                render_state.depth_layout = proxy.layout;
            } else {
                render_state.color_attachments[target.slot].image_view = proxy.view;
                render_state.color_attachments[target.slot].layout = proxy.layout;
            }
        }
        const SceneResolution::Size scene = scene_targets->SceneSize();
        // The extent is empty only for a pass without targets, which passes the loop untested and
        // takes the scene size.
        const SceneResolution::Size size = extent.value_or(scene);
        width = size.width;
        height = size.height;
        // Based on the scene size, not the pass size: a 1280x720 scene gives 0.667 on both axes
        // even for a pass into a smaller mip level.
        target_scale = {scene.width / 1920.0f, scene.height / 1080.0f};
        // Width in the low half, height in the high half: 1280x720 packs to 0x02D00500. The width
        // is not masked, so it has to fit in 16 bits.
        pass_scene_size = scene.width | (scene.height & 0xFFFF) << 16;
        return;
    }

    // After the upscale: colour target 0 and the depth target may go to the upscaler's images.
    const HeldTarget* colour_target = nullptr;
    for (const HeldTarget& target : targets)
        if (!target.depth && target.slot == 0)
            colour_target = &target;
    UpscalerHooks::Target colour{}, depth{};
    // Copies for the undo at the end; the code below overwrites these fields before it knows
    // whether the whole pass can be redirected.
    const RenderState::ColorAttachment saved_colour = render_state.color_attachments[0];
    const vk::ImageView saved_depth_view = render_state.depth_image_view;
    const vk::ImageLayout saved_depth_layout = render_state.depth_layout;
    // The null test comes first, so colour_redirected being true guarantees that colour_target may
    // be dereferenced below.
    const bool colour_redirected =
        colour_target != nullptr && upscaler->RedirectColor(colour_target->id, colour_target->view, colour);
    const bool depth_redirected = depth_id && upscaler->RedirectDepth(depth_id, depth);
    if (!colour_redirected && !depth_redirected)
        return;
    // Depth wins when both were redirected, and the native image is chosen the same way so that
    // the scale compares matching images.
    const UpscalerHooks::Target& redirect = depth_redirected ? depth : colour;
    const VideoCore::Image& native = texture_cache.GetImage(depth_redirected ? depth_id : colour_target->id);
    if (colour_redirected) {
        render_state.color_attachments[0].image_view = colour.view;
        render_state.color_attachments[0].layout = colour.layout;
    }
    if (depth_redirected) {
        render_state.depth_image_view = depth.view;
        render_state.depth_layout = depth.layout;
    }
    // Counts colour slots that have a view. The redirect stands only with at most one, and that
    // one must be the redirected slot 0; a bound depth target must be redirected too. Two bound
    // colour targets are undone even if slot 0 and depth both succeeded.
    uint32_t bound = 0;
    for (uint32_t i = 0; i < render_state.num_color_attachments; ++i)
        bound += render_state.color_attachments[i].image_view ? 1 : 0;
    // A partial redirect is undone rather than rendering half the targets at another size.
    if ((bound == 0 || colour_redirected) && (!depth_id || depth_redirected) && bound <= 1) {
        const AmdGpu::Regs& regs = Regs();
        const float w = static_cast<float>(redirect.extent.width);
        const float h = static_cast<float>(redirect.extent.height);
        // The viewport scale is half the extent and may be negative for a flipped axis: -540 gives
        // 1080 after doubling and taking the magnitude. Half a pixel of slack absorbs rounding.
        const bool full_viewport = std::abs(std::abs(2 * F(regs[kViewportXScale])) - 1920.0f) < 0.5f &&
                                   std::abs(std::abs(2 * F(regs[kViewportYScale])) - 1080.0f) < 0.5f;
        const uint32_t vte = regs[kVteControl];
        const bool screen_space = ((regs[kClipControl] >> 16 & 1) != 0 || regs[kPrimitiveType] == kRectList) &&
                                  (vte & 1) == 0 && (vte & 4) == 0;
        const bool native_coords = redirect.native_ui && (full_viewport || screen_space);
        // Native coordinates span 1920x1080 whatever the size of the image; others span the native
        // image. For a 3840x2160 output over a 1280x720 image the factors are 2.0 and 3.0.
        target_scale = native_coords ? std::array<float, 2>{w / 1920.0f, h / 1080.0f}
                                     : std::array<float, 2>{w / native.info.width, h / native.info.height};
        width = redirect.extent.width;
        height = redirect.extent.height;
        RenderPassTrace::Redirect line;
        line.native_w = native.info.width;
        line.native_h = native.info.height;
        line.target_w = redirect.extent.width;
        line.target_h = redirect.extent.height;
        line.clip_disabled = (regs[kClipControl] >> 16 & 1) != 0 || regs[kPrimitiveType] == kRectList;
        line.native_ui = redirect.native_ui;
        line.native_coords = native_coords;
        line.scale_x = target_scale[0];
        line.scale_y = target_scale[1];
        RenderPassTrace::Get().RedirectLine(regs, line);
        return;
    }
    // Limits the message to eight for the life of the process; the undo below still happens each
    // time.
    static uint32_t warned = 0;
    if (warned < 8) {
        ++warned;
        std::printf("Upscaler: pass not redirected (color %s: %s, depth %s: %s, %u targets)\n",
                    colour_redirected ? "yes" : "no",
                    Describe(texture_cache, colour_target ? colour_target->id : Common::SlotId{}).c_str(),
                    depth_redirected ? "yes" : "no", Describe(texture_cache, depth_id).c_str(),
                    render_state.num_color_attachments);
    }
    // Puts back all that was overwritten, so the pass renders to its native targets at the
    // caller's width and height.
    render_state.color_attachments[0] = saved_colour;
    render_state.depth_image_view = saved_depth_view;
    render_state.depth_layout = saved_depth_layout;
}

// Returns true when view and layout name a replacement. The upscaler's own image is tried first,
// so it takes precedence over a scene proxy; false means that the caller has no replacement to
// bind.
bool Rasterizer::Gpu::UpscaledTexture(Common::SlotId id, VideoCore::Image& image, const VideoCore::ImageViewInfo& info,
                                      vk::ImageView& view, vk::ImageLayout& layout) {
    if (upscaler->Available() && upscaler->RedirectSampled(id, info, view, layout))
        return true;
    if (scene_targets == nullptr || !scene_targets->Proxied(image.uid))
        return false;
    const std::optional<SceneTargets::ProxyBinding> proxy = scene_targets->SampleProxy(image, info);
    // A proxied image can still lack a proxy for this particular view, and then counts as not
    // replaced.
    if (!proxy)
        return false;
    view = proxy->view;
    layout = proxy->layout;
    return true;
}

}  // namespace Vulkan
