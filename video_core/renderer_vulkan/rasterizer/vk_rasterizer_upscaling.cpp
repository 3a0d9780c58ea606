// The upscaler's side of the draw path: scene passes rendered into scene-size proxies, the passes after the upscale
// redirected to the upscaler's output-size images, and sampled textures replaced by the UI image or by proxies.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "common/stats.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "common/guest_memory.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace Vulkan {

namespace {

constexpr uint32_t kViewportXScale = 0xA10F;
constexpr uint32_t kViewportYScale = 0xA111;
constexpr uint32_t kClipControl = 0xA204;
constexpr uint32_t kVteControl = 0xA206;
constexpr uint32_t kPrimitiveType = 0xC242;
constexpr uint32_t kRectList = 0x11;
constexpr uint32_t kDepthControl = 0xA200;
constexpr uint32_t kDepthTestAndWrite = 6;  // DB_DEPTH_CONTROL: Z_ENABLE | Z_WRITE_ENABLE

float F(uint32_t word) {
    return std::bit_cast<float>(word);
}

std::string Describe(VideoCore::TextureCache& cache, Common::SlotId id) {
    if (!id)
        return "-";
    const VideoCore::Image& image = cache.GetImage(id);
    return fmt::format("{:#x} {}x{} {}", image.info.guest_address, image.info.width, image.info.height,
                       vk::to_string(image.info.format));
}

}  // namespace

SceneDebugPass Rasterizer::Gpu::DescribeScene(const GraphicsPipelineKey& key, std::span<const HeldTarget> targets) {
    SceneDebugPass pass;
    pass.vs_hash = key.stage_hash[3];
    pass.color_mask = key.written_targets;
    pass.ps_hash = pass.color_mask != 0 ? key.stage_hash[0] : 0;
    pass.samples = key.sample_count;
    pass.raster_scaling = upscaler->RasterScaling();
    for (const HeldTarget& target : targets) {
        VideoCore::Image& image = texture_cache.GetImage(target.id);
        SceneDebugPass::Slot slot{image.info.format,
                                  image.info.width,
                                  image.info.height,
                                  scene_targets->Eligible(image),
                                  !target.depth && (sampled_targets >> target.slot & 1) != 0,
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

uint32_t Rasterizer::Gpu::SampledTargets(const GraphicsPipeline& pipeline, const PreparedDraw* prepared) const {
    uint32_t sampled = 0;
    for (const Shader::Info* info : pipeline.GetStages()) {
        if (info == nullptr)
            continue;
        // Binding takes the descriptors draw preparation read ahead where it has them.
        const PreparedStage* stage = FindPreparedStage(prepared, *info);
        for (uint32_t m = 0; const Shader::ImageResource& resource : info->images) {
            const AmdGpu::Image sharp =
                stage != nullptr ? stage->images[m] : AmdGpu::Image::FromDwords(resource.GetSharpWords(*info));
            ++m;
            const uint64_t address = sharp.Address();
            uint32_t slot_bit = 1;
            for (const Common::SlotId id : color_ids) {
                const VideoCore::ImageInfo* target = id ? &texture_cache.GetImage(id).info : nullptr;
                // Below the target's start (a null image's address 0 too) the unsigned difference wraps past any
                // size.
                if (target != nullptr && address - target->guest_address < target->guest_size)
                    sampled |= slot_bit;
                slot_bit <<= 1;
            }
        }
    }
    return sampled;
}

void Rasterizer::Gpu::ApplyUpscaler(const GraphicsPipelineKey& key, std::span<const HeldTarget> targets, bool held,
                                    uint32_t& width, uint32_t& height) {
    // The scene's geometry pass: at least five of colour targets 0 to 6 over a depth target that may be proxied.
    if (std::popcount(key.written_targets & 0x7Fu) >= 5 && depth_id) {
        VideoCore::Image& depth = texture_cache.GetImage(depth_id);
        texture_cache.TouchImage(depth);
        if (scene_targets->EligibleScene(depth))
            scene_seen = true;
    }

    // A pass renders into proxies only when every target may be proxied at one size. A colour target the draw
    // also samples keeps its native image: binding reads that one, so the pass must draw into it too.
    // The scan walks the targets found: the colour slots below the colour mask's width that hold an image, then
    // the depth slot. Examining all eight colour slots (bit 47 of the disabled-optimisation mask) would add
    // nothing, for FindTargets leaves every slot above that width empty.
    bool scale = held && scene_seen;
    std::optional<SceneResolution::Size> extent;
    for (const HeldTarget& target : targets) {
        if (!scale)
            break;
        VideoCore::Image& image = texture_cache.GetImage(target.id);
        texture_cache.TouchImage(image);
        const bool proxied = scene_targets->Eligible(image) &&
                             (target.depth || (target.view.base_layer == 0 &&
                                               (image.binding_flags & VideoCore::NeedsRebind) == 0 &&
                                               (sampled_targets >> target.slot & 1) == 0));
        const SceneResolution::Size size = scene_targets->ProxySize(image, target.depth ? 0 : target.view.base_level);
        scale = proxied && (!extent || *extent == size);
        extent = size;
    }
    if (scene_seen && scene_targets->debug_log)
        std::fputs(SceneDebugLine(scale, DescribeScene(key, targets)).c_str(), stdout);
    if (ZeltorStats::enabled) {
        if (scale)
            ZeltorStats::reduced_draws.fetch_add(1, std::memory_order_relaxed);
        if (scene_seen)
            ZeltorStats::scene_draws.fetch_add(1, std::memory_order_relaxed);
    }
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
        const SceneResolution::Size size = extent.value_or(scene);
        width = size.width;
        height = size.height;
        target_scale = {scene.width / 1920.0f, scene.height / 1080.0f};
        pass_scene_size = scene.width | (scene.height & 0xFFFF) << 16;
        return;
    }

    // After the upscale: colour target 0 and the depth target may go to the upscaler's images.
    const HeldTarget* colour_target = nullptr;
    for (const HeldTarget& target : targets)
        if (!target.depth && target.slot == 0)
            colour_target = &target;
    UpscalerHooks::Target colour{}, depth{};
    const RenderState::ColorAttachment saved_colour = render_state.color_attachments[0];
    const vk::ImageView saved_depth_view = render_state.depth_image_view;
    const vk::ImageLayout saved_depth_layout = render_state.depth_layout;
    const bool colour_redirected =
        colour_target != nullptr && upscaler->RedirectColor(colour_target->id, colour_target->view, colour);
    const bool depth_redirected = depth_id && upscaler->RedirectDepth(depth_id, depth);
    if (!colour_redirected && !depth_redirected)
        return;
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
    uint32_t bound = 0;
    for (uint32_t i = 0; i < render_state.num_color_attachments; ++i)
        bound += render_state.color_attachments[i].image_view ? 1 : 0;
    // A partial redirect is undone rather than rendering half the targets at another size.
    if ((bound == 0 || colour_redirected) && (!depth_id || depth_redirected) && bound <= 1) {
        const AmdGpu::Regs& regs = Regs();
        const float w = static_cast<float>(redirect.extent.width);
        const float h = static_cast<float>(redirect.extent.height);
        const bool full_viewport = std::abs(std::abs(2 * F(regs[kViewportXScale])) - 1920.0f) < 0.5f &&
                                   std::abs(std::abs(2 * F(regs[kViewportYScale])) - 1080.0f) < 0.5f;
        const uint32_t vte = regs[kVteControl];
        const bool screen_space = ((regs[kClipControl] >> 16 & 1) != 0 || regs[kPrimitiveType] == kRectList) &&
                                  (vte & 1) == 0 && (vte & 4) == 0;
        const bool native_coords = redirect.native_ui && (full_viewport || screen_space);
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
    static uint32_t warned = 0;
    if (warned < 8) {
        ++warned;
        std::printf("Upscaler: pass not redirected (color %s: %s, depth %s: %s, %u targets)\n",
                    colour_redirected ? "yes" : "no",
                    Describe(texture_cache, colour_target ? colour_target->id : Common::SlotId{}).c_str(),
                    depth_redirected ? "yes" : "no", Describe(texture_cache, depth_id).c_str(),
                    render_state.num_color_attachments);
    }
    render_state.color_attachments[0] = saved_colour;
    render_state.depth_image_view = saved_depth_view;
    render_state.depth_layout = saved_depth_layout;
}

void Rasterizer::Gpu::NoteUpscalerDraw(const GraphicsPipelineKey& key) {
    UpscalerSet& set = *upscaler_set;
    CameraMotion& camera = set.camera;
    TemporalUpscaler& temporal = set.upscaler;
    const Common::SlotId target = color_ids[0];
    const bool display =
        target && FrameCapture::IsDisplayBuffer(texture_cache.GetImage(target).info.guest_address);
    if (set.OnTarget0(target, display))
        scene_seen = false;
    gbuffer_draw = false;
    viewport_jitter = {};
    if (GameTaaSkipped())
        return;
    if (!camera.enabled && !camera.debug_overlay)
        return;
    uint32_t colour_targets = 0;
    for (const Common::SlotId id : color_ids)
        colour_targets += id ? 1 : 0;
    // The scene's geometry pass: five colour targets or more over a depth target. Its camera blocks are read as
    // its buffers are bound.
    if (colour_targets >= 5 && depth_id) {
        gbuffer_draw = true;
        camera.OnGBufferPass(depth_id);
        NoteGBufferVelocity();
    }
    const Common::SlotId scene_depth = camera.gbuffer_depth ? camera.gbuffer_depth : camera.last_gbuffer_depth;
    if (depth_id && depth_id == scene_depth && !temporal.scene_done)
        viewport_jitter = temporal.jitter;
    if (!temporal.available)
        return;
    // The HDR scene colour: an RGBA16F target of the G-buffer depth's size, drawn over that depth.
    if (depth_id && depth_id == camera.gbuffer_depth && colour_targets < 3 && target) {
        const VideoCore::ImageInfo& colour = texture_cache.GetImage(target).info;
        const VideoCore::ImageInfo& depth = texture_cache.GetImage(depth_id).info;
        if (colour.format == vk::Format::eR16G16B16A16Sfloat && colour.width == depth.width &&
            colour.height == depth.height) {
            set.scene_color = target;
            NoteSceneColorDraw(key, target);
        }
    }
    if (colour_targets != 1 || !target)
        return;
    // The UI: only a draw that may start it, or one after it started, has its images resolved.
    TemporalUpscaler::UiDraw draw;
    draw.vs_hash = drawing_vs_hash;
    draw.display_buffer = display;
    const VideoCore::ImageInfo& colour = texture_cache.GetImage(target).info;
    draw.color.format = colour.format;
    draw.color.width = colour.width;
    draw.color.height = colour.height;
    if (!temporal.Scaled()) {
        // The native-output style only notes that the UI has begun, from the vertex shader alone.
        if (draw.vs_hash == temporal.ui_trigger_vs)
            temporal.OnDraw(draw);
        return;
    }
    const AmdGpu::Regs& regs = Regs();
    draw.viewport_1080 = std::abs(std::abs(2 * F(regs[kViewportXScale])) - 1920.0f) < 0.5f &&
                         std::abs(std::abs(2 * F(regs[kViewportYScale])) - 1080.0f) < 0.5f;
    if (temporal.ui_active ? !set.UiDepthChanges(target, depth_id) : !temporal.IsUiDraw(draw))
        return;
    draw.color = UpscalerImage(target);
    draw.target_width = colour.width;
    draw.target_height = colour.height;
    draw.depth = UpscalerImage(depth_id);
    if (camera.gbuffer_depth) {
        const VideoCore::ImageInfo& depth = texture_cache.GetImage(camera.gbuffer_depth).info;
        draw.gbuffer_color =
            TemporalUpscaler::IsGBufferColor(colour.format, colour.width, colour.height, depth.width, depth.height);
        // The upscale at the first UI draw reads the scene's depth, whatever depth the UI draw itself binds.
        if (!temporal.ui_active) {
            draw.scene_depth = depth_id == camera.gbuffer_depth ? draw.depth : UpscalerImage(camera.gbuffer_depth);
            draw.velocity = UpscalerVelocity();
        }
    }
    set.OnUiDraw(draw, target, depth_id, camera.gbuffer_depth);
}

bool Rasterizer::Gpu::GameTaaSkipped() {
    game_taa_skipped = upscaler_set->upscaler.SkipsGameTaa(drawing_ps_hash);
    return game_taa_skipped;
}

void Rasterizer::Gpu::NoteGBufferVelocity() {
    CameraMotion& camera = upscaler_set->camera;
    const Common::SlotId slot = color_ids[3];
    if (!camera.WantsVelocity(slot))
        return;
    VideoCore::Image& velocity = texture_cache.GetImage(slot);
    VideoCore::Image& depth = texture_cache.GetImage(camera.gbuffer_depth);
    texture_cache.TouchImage(velocity);
    texture_cache.TouchImage(depth);
    camera.OnGBufferVelocity(slot, {velocity.info.format, velocity.info.width, velocity.info.height},
                             {depth.info.format, depth.info.width, depth.info.height});
}

void Rasterizer::Gpu::NoteSceneColorDraw(const GraphicsPipelineKey& key, Common::SlotId scene_color) {
    TemporalUpscaler& temporal = upscaler_set->upscaler;
    // An indirect draw's counts are in GPU memory: it is neither known to be many primitives nor one quad.
    if (drawing_indirect)
        return;
    const AmdGpu::Regs& regs = Regs();
    const uint32_t indices = regs[AmdGpu::Reg::NumIndices];
    const uint32_t instances = std::max(regs[AmdGpu::Reg::NumInstances], 1u);
    // The key keeps a target's blend word only when blending is on and not bypassed.
    const bool blends = key.blend[0] != 0;
    const bool depth_writes = (regs[kDepthControl] & kDepthTestAndWrite) == kDepthTestAndWrite;
    if (blends && !depth_writes && (indices > 6 || instances > 1)) {
        if (temporal.WantsOpaqueCopy())
            temporal.OnBlendedSceneDraw(UpscalerImage(scene_color));
    } else if (indices <= 6 && instances == 1) {
        if (temporal.WantsReactiveMask())
            temporal.OnSceneComposite(UpscalerImage(scene_color));
    }
}

TemporalUpscaler::GameImage Rasterizer::Gpu::UpscalerVelocity() {
    const UpscalerSet& set = *upscaler_set;
    if (!set.camera.velocity_target ||
        (!set.upscaler.fixed_render_session && scene_targets->SceneSize() != SceneResolution::Size{1920, 1080}))
        return {};
    return UpscalerImage(set.camera.velocity_target);
}

void Rasterizer::Gpu::NoteUpscalerDispatch(uint64_t cs_hash) {
    UpscalerSet& set = *upscaler_set;
    TemporalUpscaler& temporal = set.upscaler;
    if (!temporal.available || cs_hash != temporal.upscale_before_cs)
        return;
    const CameraMotion& camera = set.camera;
    const Common::SlotId depth = camera.gbuffer_depth ? camera.gbuffer_depth : camera.last_gbuffer_depth;
    constexpr vk::AccessFlags2 kReads = vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eTransferRead;
    constexpr vk::AccessFlags2 kAll = kReads | vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eTransferWrite;
    const auto proxied = [&](Common::SlotId id) {
        return id && scene_targets->Proxied(texture_cache.GetImage(id).uid);
    };
    if (!proxied(set.scene_color) || !proxied(depth)) {
        temporal.OnDispatch(cs_hash, UpscalerNative(set.scene_color, kAll), UpscalerNative(depth, kAll));
        return;
    }
    // A scene rendered into proxies is upscaled from them onto the game's scene colour. The natives are read
    // first, which resolves the proxies and keeps them current; once the merge wrote the scene colour, its proxy
    // no longer holds the newest picture.
    const TemporalUpscaler::GameImage color = UpscalerNative(set.scene_color, kReads);
    const TemporalUpscaler::GameImage depth_image = UpscalerNative(depth, kReads);
    const TemporalUpscaler::GameImage color_input = UpscalerProxy(set.scene_color);
    const TemporalUpscaler::GameImage depth_input = UpscalerProxy(depth);
    const bool upscaled = temporal.upscaled_this_frame;
    temporal.OnDispatch(cs_hash, color, depth_image, color_input, depth_input);
    if (upscaled || !temporal.upscaled_this_frame || !color)
        return;
    runtime.Transit(&texture_cache.GetImage(set.scene_color), vk::ImageLayout::eGeneral,
                    vk::PipelineStageFlagBits2::eAllCommands, kAll);
    runtime.FlushBarriers();
}

void Rasterizer::Gpu::NoteCameraBlock(uint64_t address, uint32_t size, const void* snapshot) {
    if (!gbuffer_draw || (size != 864 && size != 640))
        return;
    // Read through the runtime's view of guest memory: the block's pages may be watched.
    std::array<float, 864 / 4> block{};
    if (snapshot != nullptr && size == 640)
        std::memcpy(block.data(), snapshot, size);
    else
        Common::GuestMemory::CopySparseMemory(address, block.data(), size);
    CameraMotion& camera = upscaler_set->camera;
    if (size == 864)
        camera.OnConstants(block.data());
    else
        camera.OnSkarvelConstants(block.data());
}

namespace {

// The view the upscaler reads a game image or its proxy through.
VideoCore::ImageViewInfo UpscalerView(const VideoCore::Image& image) {
    VideoCore::ImageViewInfo info;
    // A depth image is read through a view of its depth aspect alone.
    info.format = image.info.IsDepth() ? vk::Format::eD32Sfloat : image.info.format;
    // The HDR scene colour takes the upscaled picture back by storage writes.
    info.writable = info.format == vk::Format::eR16G16B16A16Sfloat &&
                    (image.backing->image.image_ci.usage & vk::ImageUsageFlagBits::eStorage);
    return info;
}

}  // namespace

TemporalUpscaler::GameImage Rasterizer::Gpu::UpscalerImage(Common::SlotId id) {
    if (!id)
        return {};
    // A scene target rendered into its proxy is read there, at the scene size.
    if (scene_targets->Proxied(texture_cache.GetImage(id).uid))
        if (const TemporalUpscaler::GameImage proxy = UpscalerProxy(id))
            return proxy;
    return UpscalerNative(id, vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite |
                                  vk::AccessFlagBits2::eTransferRead | vk::AccessFlagBits2::eTransferWrite);
}

TemporalUpscaler::GameImage Rasterizer::Gpu::UpscalerProxy(Common::SlotId id) {
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    if (!image.HasBacking())
        return {};
    const SceneTargets::ProxyBinding proxy =
        scene_targets->Read(id, UpscalerView(image), vk::PipelineStageFlagBits2::eAllCommands,
                            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eTransferRead);
    if (!proxy.image)
        return {};
    const SceneResolution::Size size = scene_targets->ProxySize(image, 0);
    return {proxy.image, proxy.view, image.info.format, image.backing->image.image_ci.usage, size.width,
            size.height};
}

TemporalUpscaler::GameImage Rasterizer::Gpu::UpscalerNative(Common::SlotId id, vk::AccessFlags2 access) {
    if (!id)
        return {};
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    if (!image.HasBacking())
        return {};
    scheduler.EndRendering();
    // The upscaler reads what the guest or earlier passes left in it.
    texture_cache.UpdateImage(id);
    runtime.Transit(&image, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eAllCommands, access);
    runtime.FlushBarriers();
    const VideoCore::ImageView& view = image.FindView(UpscalerView(image), false);
    return {image.backing->image.image, *view.handle, image.info.format, image.backing->image.image_ci.usage,
            image.info.width, image.info.height};
}

bool Rasterizer::Gpu::UpscaledTexture(Common::SlotId id, VideoCore::Image& image, const VideoCore::ImageViewInfo& info,
                                      bool proxy_candidate, vk::ImageView& view, vk::ImageLayout& layout) {
    if (upscaler->Available() && upscaler->RedirectSampled(id, info, view, layout))
        return true;
    if (!proxy_candidate || scene_targets == nullptr || !scene_targets->Proxied(image.uid))
        return false;
    const std::optional<SceneTargets::ProxyBinding> proxy = scene_targets->SampleProxy(image, info);
    if (!proxy)
        return false;
    view = proxy->view;
    layout = proxy->layout;
    return true;
}

bool Rasterizer::Gpu::ScaledScene() const {
    return scene_targets != nullptr && scene_targets->SceneSize() != SceneResolution::Size{1920, 1080} &&
           (Common::GuestMemory::DisabledOptimizations() & kNoSceneProxiesBit) == 0;
}

}  // namespace Vulkan
