// Render targets of the draw path, the render-pass begin and the dynamic state derived from the registers. Without
// an upscaler every pass renders into the game's own targets at scale 1 (the upscaler's side is in
// vk_rasterizer_upscaling.cpp).
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/guest_memory.h"
#include "common/switches.h"

#include "common/logging/log.h"
#include "common/stats.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_state.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace Vulkan {

namespace {

// Indexes of 32-bit words in the register array that Regs() returns. A scissor constant names the
// top-left word and the bottom-right word follows it, so the code reads kScreenScissorTl + 1. The
// viewport scissors take two words per viewport.
constexpr uint32_t kScreenScissorTl = 0xA00C;
constexpr uint32_t kWindowOffset = 0xA080;
constexpr uint32_t kWindowScissorTl = 0xA081;
constexpr uint32_t kGenericScissorTl = 0xA090;
constexpr uint32_t kViewportScissorTl = 0xA094;
constexpr uint32_t kViewportFirst = 0xA10F;  // PA_CL_VPORT_XSCALE of viewport 0, 6 dwords per viewport
constexpr uint32_t kBlendRed = 0xA105;
constexpr uint32_t kStencilControl = 0xA10B;
constexpr uint32_t kStencilRefMask = 0xA10C;
constexpr uint32_t kStencilRefMaskBf = 0xA10D;
constexpr uint32_t kDepthControl = 0xA200;
constexpr uint32_t kClipControl = 0xA204;
constexpr uint32_t kModeControl = 0xA205;
constexpr uint32_t kVteControl = 0xA206;
constexpr uint32_t kLineControl = 0xA282;
constexpr uint32_t kScModeControl0 = 0xA292;
constexpr uint32_t kPolyOffsetClamp = 0xA2DF;
// The front pair, slope scale then constant offset; the back pair follows at +2 in the same order.
// UpdateDynamicState relies on this spacing when it picks a face.
constexpr uint32_t kPolyOffsetFront = 0xA2E0;
constexpr uint32_t kMultiPrimResetEnable = 0xA2A5;
constexpr uint32_t kMultiPrimResetIndex = 0xA103;
constexpr uint32_t kRenderControl = 0xA000;
constexpr uint32_t kColorControl = 0xA202;
constexpr uint32_t kPrimitiveType = 0xC242;
// The bit of the runtime's disabled-optimisation mask that switches the render-pass begin memo off.
using Common::OptimizationBits::kNoBeginMemoBit;

// The register words hold raw float bits, so they are reinterpreted and not converted: 0x3F800000
// gives 1.0.
float F(uint32_t word) {
    return std::bit_cast<float>(word);
}

// Signed on purpose: window offsets may push a corner below zero, and the intersections in
// UpdateDynamicState need the true value before they clamp it.
struct Corner {
    int32_t x = 0;
    int32_t y = 0;
};

// Sign-extends both halves: 0xFFFF0010 gives x = 16 and y = -1.
Corner Signed(uint32_t word) {
    return {static_cast<int16_t>(word & 0xFFFF), static_cast<int16_t>(word >> 16)};
}

// Drops the top bit of both halves, so the flag in bit 31 of the window scissor never reaches y:
// 0x80100020 gives x = 32 and y = 16.
Corner Masked(uint32_t word) {
    return {static_cast<int32_t>(word & 0x7FFF), static_cast<int32_t>((word >> 16) & 0x7FFF)};
}

}  // namespace

// ---- Render targets --------------------------------------------------------------------------------------------

void Rasterizer::Gpu::FindTargets(const GraphicsPipelineKey& key) {
    const AmdGpu::Regs& regs = Regs();
    if ((regs[kColorControl] >> 3 & 1) != 0)
        LOG_WARNING("Render.Vulkan", "Color buffers require gamma correction");
    // The targets of the previous draw go first. The early returns below then mean "no depth", and
    // a skipped colour slot stays empty instead of keeping an old image.
    color_ids.fill({});
    depth_id = {};
    for (auto& desc : target_descs)
        desc.reset();
    // Four write-enable bits per slot. With a mask of 0xF0 slot 0 is skipped and slot 1 stays,
    // since 0xF0 >> 4 & 0xF is 15. A slot with a partial mask is still attached.
    const uint32_t target_mask = regs[0xA08E];
    for (uint32_t slot = 0; slot < key.color_count && slot < 8; ++slot) {
        const AmdGpu::ColorBuffer buffer = AmdGpu::ColorBuffer::FromRegs(regs, slot);
        if (buffer.Address() == 0 || key.color_targets[slot].format_word == 0 ||
            ((target_mask >> (4 * slot)) & 0xF) == 0)
            continue;
        const AmdGpu::CbDbExtent hint = TargetHint(slot);
        VideoCore::TextureCache::ImageDesc desc{VideoCore::ImageInfo{buffer, hint},
                                                VideoCore::ImageViewInfo{buffer},
                                                VideoCore::TextureCache::BindingType::RenderTarget};
        const Common::SlotId id = texture_cache.FindImage(desc);
        if (!id)
            continue;
        VideoCore::Image& image = texture_cache.GetImage(id);
        image.binding_flags |= VideoCore::Bound | VideoCore::IsTarget;
        touched_images.push_back(id);
        // Id and descriptor are set as a pair. MakeBeginSignature and BeginRenderingFull
        // dereference target_descs wherever the id is set, so setting one without the other breaks
        // them.
        color_ids[slot] = id;
        target_descs[slot] = desc;
    }
    if (key.ZFormat() == 0)
        return;
    const AmdGpu::DepthBuffer depth = AmdGpu::DepthBuffer::FromRegs(regs);
    if (depth.ZReadAddress() == 0)
        return;
    VideoCore::TextureCache::ImageDesc desc = DepthDesc(false);
    const Common::SlotId id = texture_cache.FindImage(desc);
    if (!id)
        return;
    texture_cache.GetImage(id).binding_flags |= VideoCore::Bound | VideoCore::IsTarget;
    touched_images.push_back(id);
    depth_id = id;
    // Index 8 is the depth target, after the colour slots 0 to 7. The loops over nine slots follow
    // the same numbering.
    target_descs[8] = desc;
}

// Gathers the inputs that decide what BeginRenderingFull would build, so that two draws can be
// compared without running it. Anything new that changes the result of the full begin has to be
// added here or tested in BeginMemoHit, or a draw would go on in a pass set up for other state.
Rasterizer::Gpu::BeginSignature Rasterizer::Gpu::MakeBeginSignature(const GraphicsPipelineKey& key) const {
    const AmdGpu::Regs& regs = Regs();
    BeginSignature signature;
    for (uint32_t slot = 0; slot < 9; ++slot) {
        const Common::SlotId id = slot < 8 ? color_ids[slot] : depth_id;
        signature.image_ids[slot] = id.index;
        if (id)
            signature.views[slot] = target_descs[slot]->view_info;
    }
    signature.color_count = key.color_count;
    signature.written_targets = key.written_targets;
    signature.num_samples = key.sample_count;
    // Copied as raw bytes, as many as the signature's field holds, so the key's array must be at
    // least that long.
    std::memcpy(&signature.color_samples, key.color_sample_counts.data(), sizeof(signature.color_samples));
    // An epoch that moved since the memo was stored makes the signatures differ, and the full
    // begin looks the views up again.
    signature.cache_generation = texture_cache.memo_epoch.load(std::memory_order_relaxed);
    signature.depth_control = regs[kDepthControl];
    signature.z_format = key.ZFormat();
    // The same test as depth_valid in BeginRenderingFull; the two must stay alike, as the full
    // begin hands its value to the trace.
    signature.depth_valid = regs[0xA012] != 0 && (regs[0xA010] & 3) != 0;
    signature.stencil_valid = regs[0xA013] != 0 && (regs[0xA011] & 1) != 0;
    if (upscaler_set != nullptr && upscaler == upscaler_set.get())
        signature.upscaler_pass = upscaler_set->PassState();
    signature.scene_generation = SceneGeneration();
    signature.motion = key.motion_target != 0 ? 1 : 0;
    signature.sampled_targets = static_cast<uint8_t>(sampled_targets);
    return signature;
}

// Tells whether the draw can go on in the pass that is already open. The memo must be valid,
// rendering must still be active and the scheduler's state must equal the stored one. Anything
// that ends rendering in between, as the dispatch shortcuts do with EndRendering, therefore forces
// a full begin.
bool Rasterizer::Gpu::BeginMemoHit(const BeginSignature& signature) {
    if (!begin_memo.valid || !scheduler.IsRendering() || !(scheduler.CurrentRenderState() == begin_memo.state))
        return false;
    // Depth and stencil clears through the render control clear on every pass.
    if ((Regs()[kRenderControl] & 3) != 0 || !(signature == begin_memo.signature))
        return false;
    // A hit skips the view lookups of the full begin, so the use of the targets is noted here. The
    // flags are read per image because they can change while ids and views stay the same.
    for (uint32_t slot = 0; slot < 9; ++slot) {
        const Common::SlotId id = slot < 8 ? color_ids[slot] : depth_id;
        if (!id)
            continue;
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        // An image replaced since, or whose guest memory changed since, needs the full path's update.
        if ((image.binding_flags & VideoCore::NeedsRebind) != 0 || (image.flags & VideoCore::ImageRefreshBits) != 0)
            return false;
    }
    return true;
}

// Runs before binding and leaves render_state filled for the draw, either from the memo or through
// BeginRenderingFull. It only nominates the memo through begin_memo.candidate; BuildRenderState
// decides after binding whether it becomes valid.
void Rasterizer::Gpu::PrepareRenderState(const GraphicsPipeline& pipeline, const PreparedDraw* prepared) {
    const GraphicsPipelineKey& key = pipeline.GetKey();
    if (ZeltorStats::enabled) {
        RenderStateMemoStats stats;
        stats.memo_hits = memo_hits;
        stats.memo_misses = memo_misses;
        // Both counters restart once a report is printed, so the figures cover one reporting
        // interval and not the whole run.
        if (stats.MaybePrint())
            memo_hits = memo_misses = 0;
    }
    // Has to come first: the signature, the memo test and the full begin work on the ids and
    // descriptors it stores.
    FindTargets(key);
    game_taa_skipped = false;
    if (upscaler_set != nullptr && upscaler == upscaler_set.get())
        NoteUpscalerDraw(key);
    // Cleared before the early return below, so that a candidate left by an earlier draw cannot
    // make BuildRenderState validate the memo for this one.
    begin_memo.candidate = false;
    if (game_taa_skipped)
        return;
    // Binding comes after the begin, so the targets the draw also reads are told by its descriptors: the begin
    // must not swap those for proxies.
    sampled_targets = upscaler != nullptr && upscaler->Available() ? SampledTargets(pipeline, prepared) : 0;
    // Off with the optimisation switched off, while a frame capture records every pass, and while an upscaler
    // other than the rasterizer's own may redirect or scale the pass (the own one's state is in the signature).
    if ((Common::GuestMemory::DisabledOptimizations() & kNoBeginMemoBit) != 0 || FrameCapture::state != 0 ||
        (upscaler != nullptr && upscaler != upscaler_set.get() && upscaler->Available())) {
        // A pass begun this way is not described by a signature, so the old memo must not match a
        // later draw.
        begin_memo.valid = false;
        BeginRenderingFull(key);
        return;
    }
    // Taken before the full begin and stored after it, so it describes the inputs and not the
    // effects. Should the full begin move the cache's epoch, the next draw misses once and stores
    // a newer signature.
    const BeginSignature signature = MakeBeginSignature(key);
    if (BeginMemoHit(signature)) {
        ++memo_hits;
        // Only render_state is restored. Other results of the full begin, such as target_scale and
        // trace_pass, keep the values of the last full begin, and UpdateDynamicState reads them
        // for this draw too.
        render_state = begin_memo.state;
        // The memo stays for the next draw of the run.
        begin_memo.candidate = true;
        return;
    }
    ++memo_misses;
    // Invalid until BuildRenderState has seen this draw's bindings, because a target that is also
    // sampled rules reuse out.
    begin_memo.valid = false;
    BeginRenderingFull(key);
    bool clears = render_state.clear_depth != 0 || render_state.clear_stencil != 0;
    for (uint32_t i = 0; i < render_state.num_color_attachments; ++i)
        clears = clears || render_state.color_attachments[i].clear != 0;
    // A state that clears is not remembered, or a later begin from it would clear again and lose
    // what was drawn. The next draw misses, finds the pending clear already consumed and can store
    // a state that loads.
    if (clears)
        return;
    begin_memo.candidate = true;
    begin_memo.signature = signature;
    begin_memo.state = render_state;
}

// Builds render_state from what FindTargets left: colour slots first, then depth, then the
// upscaler's replacements, and last the size and layer count. The order matters, since the
// upscaler needs the finished native attachments and the motion image needs the final size.
void Rasterizer::Gpu::BeginRenderingFull(const GraphicsPipelineKey& key) {
    const AmdGpu::Regs& regs = Regs();
    render_state = RenderState::Zeroed();
    target_scale = {1.0f, 1.0f};
    pass_scene_size = 0;
    trace_pass = false;
    RenderPassTrace& trace = RenderPassTrace::Get();
    const bool depth_valid = regs[0xA012] != 0 && (regs[0xA010] & 3) != 0;
    if (FrameCapture::state != FrameCapture::kIdle) {
        // Moved out and back, so that resetting the census keeps the colour sample list.
        std::vector<uint8_t> samples = std::move(pass_census.color_samples);
        pass_census = {};
        pass_census.color_samples = std::move(samples);
    }
    // While the scene may render at another size, the targets' transitions wait for the decision: a pass drawn
    // into proxies leaves the native images alone.
    const bool hold = upscaler != nullptr && upscaler->Available() && upscaler->RasterScaling() &&
                      key.sample_count <= 1;
    // Room for eight colours and one depth target. With hold set, nothing is transitioned in the
    // loops below; the list goes to ApplyUpscaler together with the flag.
    boost::container::static_vector<HeldTarget, 9> held;
    // Without attachments the pass spans what the device allows: the scissors alone bound the draw.
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    // Size starts at the device's limit and shrinks to the smallest attachment, so the render area
    // fits inside all of them. The cap at 0xFFFF keeps the later narrowing to 16 bits from
    // wrapping.
    uint32_t width = std::min(limits.maxFramebufferWidth, 0xFFFFu);
    uint32_t height = std::min(limits.maxFramebufferHeight, 0xFFFFu);
    // Marks that no attachment has lowered the layer count yet; it is tested again when the count
    // is written at the end.
    constexpr uint32_t kNoLayerLimit = 0xFFFF;
    uint32_t layers = kNoLayerLimit;
    for (uint32_t slot = 0; slot < key.color_count && slot < 8; ++slot) {
        if (!color_ids[slot])
            continue;
        const Common::SlotId id = color_ids[slot];
        const VideoCore::TextureCache::ImageDesc& desc = *target_descs[slot];
        const AmdGpu::ColorBuffer buffer = AmdGpu::ColorBuffer::FromRegs(regs, slot);
        VideoCore::Image& image = texture_cache.GetImage(id);
        // The backing renders at the pipeline's sample count; another user may have switched it.
        const uint32_t samples = key.color_sample_counts[slot] != 0 ? key.color_sample_counts[slot] : key.sample_count;
        // Done before the view lookup, so that the view belongs to the backing the pass renders
        // into. A zero count for the slot falls back to the pipeline's count, and a zero there to
        // 1.
        runtime.SetBackingSamples(&image, std::max(samples, 1u), true);
        VideoCore::ImageView& view = texture_cache.FindRenderTarget(id, desc);
        held.push_back({id, view.info, false, slot});
        if (!hold)
            TransitTarget(held.back());
        // A fast clear still pending on the view's first slice is carried out by the pass's load.
        bool clear = false;
        if (const auto meta = texture_cache.surface_metas.find(buffer.CmaskAddress());
            meta != texture_cache.surface_metas.end()) {
            // Slices map to bits modulo 32: base layer 35 uses bit 3. The bit is dropped as soon
            // as it is read, so the clear happens once and the next pass on that slice loads its
            // content. IsComputeMetaClear sets all the bits again.
            const uint32_t bit = 1u << (view.info.base_layer % 32);
            clear = (meta->second.clear_mask & bit) != 0;
            meta.value().clear_mask &= ~bit;
        }
        render_state.color_attachments[slot] = {*view.handle, vk::ImageLayout::eColorAttachmentOptimal,
                                                clear ? LiverpoolToVK::ColorBufferClearValue(buffer)
                                                      : vk::ClearValue{},
                                                clear ? 1u : 0u};
        // The size of the mip level the view starts at: 1920 wide at base level 2 gives 480. Small
        // levels stop at 1, as a shift could reach 0.
        width = std::min(width, std::max(image.info.width >> view.info.base_level, 1u));
        height = std::min(height, std::max(image.info.height >> view.info.base_level, 1u));
        layers = std::min(layers, view.info.layers);
        // Sampled targets are found by binding, after the begin: the feedback flag reads what binding found so far.
        if (trace.color_address != 0)
            trace_pass |= trace.ColorSlot(image.info.guest_address, slot, clear, buffer.CmaskAddress(), feedback_loop,
                                          vk::to_string(render_state.color_attachments[slot].layout).c_str(),
                                          depth_valid);
    }
    // Counts slots, not bound targets. A skipped slot stays zeroed at its own index, so the
    // attachments after it keep their numbers.
    render_state.num_color_attachments = static_cast<uint16_t>(std::min<uint32_t>(key.color_count, 8));
    if (depth_id) {
        const VideoCore::TextureCache::ImageDesc& desc = *target_descs[8];
        VideoCore::ImageView& view = texture_cache.FindDepthTarget(depth_id, desc);
        VideoCore::Image& image = texture_cache.GetImage(depth_id);
        held.push_back({depth_id, view.info, true, 0});
        if (!hold)
            TransitTarget(held.back());
        render_state.depth_image_view = *view.handle;
        render_state.depth_layout = vk::ImageLayout::eDepthStencilAttachmentOptimal;
        render_state.has_depth = 1;
        render_state.has_stencil = key.HasStencil() ? 1 : 0;
        // Depth clears: the clear-enable bit with depth test and write on, else a pending HTILE clear.
        const uint32_t dc = regs[kDepthControl];
        // Bits 1 and 2 of the depth control are test and write, and both must be on: a value of 6
        // clears, a value of 2 does not.
        bool clear_depth = (regs[kRenderControl] & 1) != 0 && (dc & 6) == 6;
        bool htile_clear = false;
        // The register holds the address in units of 256 bytes. It is widened before the shift so
        // that the upper bits survive.
        if (const auto meta = texture_cache.surface_metas.find(uint64_t{regs[0xA005]} << 8);
            meta != texture_cache.surface_metas.end()) {
            const uint32_t bit = 1u << (view.info.base_layer % 32);
            htile_clear = (meta->second.clear_mask & bit) != 0;
            // A pending HTILE clear counts without the test and write bits. It is also kept in
            // htile_clear, so that the capture can tell the two kinds apart.
            clear_depth = clear_depth || htile_clear;
            meta.value().clear_mask &= ~bit;
        }
        const bool clear_stencil = render_state.has_stencil != 0 && (regs[kRenderControl] >> 1 & 1) != 0;
        render_state.clear_depth = clear_depth ? 1 : 0;
        render_state.clear_stencil = clear_stencil ? 1 : 0;
        // Without a clear the values are zero, so a leftover in the clear registers does not make
        // two otherwise equal states differ.
        render_state.depth_clear_value.depthStencil =
            vk::ClearDepthStencilValue{clear_depth ? std::bit_cast<float>(regs[0xA00B]) : 0.0f,
                                       clear_stencil ? regs[0xA00A] : 0u};
        const bool stencil_test = (dc & 1) != 0;
        // Goes to the trace and the capture only; the attachment layout chosen above does not
        // depend on it.
        const bool read_only = render_state.has_stencil != 0 && stencil_test && !view.info.writable;
        if (trace.depth_address != 0 || trace_pass) {
            RenderPassTrace::DepthState traced;
            traced.width = image.info.width;
            traced.height = image.info.height;
            traced.depth_valid = depth_valid;
            traced.depth_clear = clear_depth;
            traced.stencil_valid = regs[0xA013] != 0 && (regs[0xA011] & 1) != 0;
            traced.stencil_clear = clear_stencil;
            traced.stencil_clear_value = regs[0xA00A];
            traced.stencil_test = stencil_test;
            traced.read_only_under_stencil = read_only;
            trace_pass |= trace.DepthSlot(image.info.guest_address, trace_pass, regs, traced);
        }
        if (FrameCapture::state != FrameCapture::kIdle) {
            // The field holds the base-2 logarithm of the sample count: 2 means 4 samples.
            pass_census.depth_samples =
                AmdGpu::no_msaa ? 1 : static_cast<uint8_t>(1u << ((regs[0xA010] >> 2) & 3));
            pass_census.stencil_test = stencil_test ? 1 : 0;
            pass_census.read_only = read_only ? 1 : 0;
            pass_census.stencil_clear = clear_stencil ? 1 : 0;
            // 2 stands for a pending HTILE clear, 1 for a clear through the render control and 0
            // for none. HTILE wins when both apply.
            pass_census.depth_clear = htile_clear ? 2 : clear_depth ? 1 : 0;
            pass_census.depth_layout = vk::to_string(render_state.depth_layout);
            pass_census.depth_width = image.info.width;
            pass_census.depth_height = image.info.height;
        }
        width = std::min(width, image.info.width);
        height = std::min(height, image.info.height);
        layers = std::min(layers, view.info.layers);
    }
    bool swapped = false;  // the upscaler put a proxy or an image of its own in place of an attachment
    if (upscaler != nullptr && upscaler->Available()) {
        // ApplyUpscaler edits render_state in place, so a copy is needed to tell afterwards
        // whether any view was exchanged. One exchanged view is enough to make the pass
        // single-layered.
        const RenderState native = render_state;
        ApplyUpscaler(key, {held.data(), held.size()}, hold, width, height);
        swapped = native.depth_image_view != render_state.depth_image_view;
        for (uint32_t slot = 0; slot < 8; ++slot)
            swapped |= native.color_attachments[slot].image_view != render_state.color_attachments[slot].image_view;
    }
    render_state.width = static_cast<uint16_t>(width);
    render_state.height = static_cast<uint16_t>(height);
    // Every layer the attachments all have; one without attachments, and one where the upscaler's proxies or images
    // (all of one layer) stand in.
    const bool one_layer = layers == kNoLayerLimit || swapped;
    render_state.layer_count = static_cast<uint16_t>(one_layer ? 1 : std::max(layers, 1u));
    // The object-motion image joins the pass as colour attachment 7, at the size the pass renders.
    if (key.motion_target != 0 && upscaler_set != nullptr && upscaler_set->objects.Enabled())
        upscaler_set->objects.Attach(render_state, width, height);
    // The depth-stencil state follows the traced pass.
    zeltor_trace_pass = trace_pass;
}

// Moves one target to its attachment layout. The result is or-ed into barriers_pending, so a
// target that needs no barrier does not cancel one an earlier target asked for. A colour target
// names just the view's level and layers, while depth passes no range.
void Rasterizer::Gpu::TransitTarget(const HeldTarget& target) {
    VideoCore::Image& image = texture_cache.GetImage(target.id);
    // Only a layout or access change needs a barrier: draws into the same pass stay inside it.
    if (target.depth)
        barriers_pending |= runtime.Transit(
            &image, vk::ImageLayout::eDepthStencilAttachmentOptimal,
            vk::PipelineStageFlagBits2::eEarlyFragmentTests | vk::PipelineStageFlagBits2::eLateFragmentTests,
            vk::AccessFlagBits2::eDepthStencilAttachmentWrite | vk::AccessFlagBits2::eDepthStencilAttachmentRead);
    else
        barriers_pending |= runtime.Transit(
            &image, vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentWrite | vk::AccessFlagBits2::eColorAttachmentRead,
            VideoCore::SubresourceRange{{target.view.base_level, target.view.base_layer}, {1, target.view.layers}});
}

// Must run after binding, which is when feedback_loop is known. Without feedback the state goes
// out as prepared, and the candidate from PrepareRenderState becomes the valid memo.
RenderState Rasterizer::Gpu::BuildRenderState() {
    if (!feedback_loop) {
        begin_memo.valid = begin_memo.candidate;
        return render_state;
    }
    // A target the draw also samples: binding moved it to the feedback-loop (or general) layout, with the
    // attachment's accesses, and the pass attaches it in that layout. Such a pass is never reused.
    begin_memo.valid = false;
    for (uint32_t slot = 0; slot < 8; ++slot) {
        if (!color_ids[slot] || !texture_cache.IsAllocated(color_ids[slot]))
            continue;
        const VideoCore::Image& image = texture_cache.GetImage(color_ids[slot]);
        // An image tracked per subresource has no single layout to read, so its attachment keeps
        // the layout the begin gave it.
        if (image.backing == nullptr || !image.backing->subresource_states.empty())
            continue;
        const vk::ImageLayout layout = image.backing->state.layout;
        if (layout == vk::ImageLayout::eGeneral || layout == vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT)
            render_state.color_attachments[slot].layout = layout;
    }
    return render_state;
}

// ---- Dynamic state ---------------------------------------------------------------------------------------------

void Rasterizer::Gpu::UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed) {
    const AmdGpu::Regs& regs = Regs();
    DynamicState& state = scheduler.GetDynamicState();

    // Viewports and scissors.
    const uint32_t vte = regs[kVteControl];
    const uint32_t clip = regs[kClipControl];
    if ((regs[kModeControl] >> 16 & 1) != 0 && regs[kWindowOffset] != 0)
        LOG_ERROR("Render.Vulkan", "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    // Bit 31 of the window scissor switches the window offset off. The offset moves the window and
    // generic scissors but not the screen scissor.
    const Corner window_offset = (regs[kWindowScissorTl] >> 31) != 0 ? Corner{} : Signed(regs[kWindowOffset]);
    const Corner screen_tl = Signed(regs[kScreenScissorTl]);
    const Corner screen_br = Signed(regs[kScreenScissorTl + 1]);
    const Corner window_tl = Masked(regs[kWindowScissorTl]);
    const Corner window_br = Masked(regs[kWindowScissorTl + 1]);
    const Corner generic_tl = Masked(regs[kGenericScissorTl]);
    const Corner generic_br = Masked(regs[kGenericScissorTl + 1]);
    // The intersection of three rectangles: the largest top-left and the smallest bottom-right.
    // With a screen left edge of 0, a window edge of 10, a generic edge of 8 and an offset of 5,
    // the result is max(0, 15, 13) = 15.
    const Corner tl{std::max({screen_tl.x, window_tl.x + window_offset.x, generic_tl.x + window_offset.x}),
                    std::max({screen_tl.y, window_tl.y + window_offset.y, generic_tl.y + window_offset.y})};
    const Corner br{std::min({screen_br.x, window_br.x + window_offset.x, generic_br.x + window_offset.x}),
                    std::min({screen_br.y, window_br.y + window_offset.y, generic_br.y + window_offset.y})};
    DynamicState::Viewports_t viewports;
    DynamicState::Scissors_t scissors;
    const bool unrestricted = instance.IsDepthRangeUnrestrictedSupported();
    const bool full_viewport = (clip >> 16 & 1) != 0 || regs[kPrimitiveType] == 17;
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    for (uint32_t v = 0; v < 16; ++v) {
        const uint32_t base = kViewportFirst + 6 * v;
        // A viewport whose x scale word is zero counts as not set and adds neither a viewport nor
        // a scissor.
        if (regs[base] == 0)
            continue;
        // Six enable bits, one per scale and offset. A disabled scale becomes 1 and a disabled
        // offset 0, which leaves the coordinate as it is.
        const float xs = (vte & 1) ? F(regs[base + 0]) : 1.0f;
        const float xo = (vte & 2) ? F(regs[base + 1]) : 0.0f;
        const float ys = (vte & 4) ? F(regs[base + 2]) : 1.0f;
        const float yo = (vte & 8) ? F(regs[base + 3]) : 0.0f;
        const float zs = (vte & 16) ? F(regs[base + 4]) : 1.0f;
        const float zo = (vte & 32) ? F(regs[base + 5]) : 0.0f;
        // Bit 19 of the clip control chooses between a clip range from 0 and one from -1. With
        // scale and offset both 0.5, the near depth is 0.5 when the bit is set and 0.0 when it is
        // not; the far depth is 1.0 in both cases.
        float min_depth = (clip >> 19 & 1) != 0 ? zo : zo - zs;
        float max_depth = zo + zs;
        if (!unrestricted) {
            min_depth = std::max(0.0f, min_depth);
            max_depth = std::min(1.0f, max_depth);
        }
        vk::Viewport viewport{};
        if (full_viewport) {
            // Covers everything from the origin, up to 16384 or the device's limit. Register
            // scales, target_scale and jitter are left out here.
            viewport = vk::Viewport{0.0f, 0.0f, static_cast<float>(std::min(limits.maxViewportDimensions[0], 16384u)),
                                    static_cast<float>(std::min(limits.maxViewportDimensions[1], 16384u)),
                                    min_depth, max_depth};
        } else {
            const auto [sx, sy] = target_scale;
            const auto [tx, ty] = scene_offset;
            // Turns centre and half size into corner and size: xs = 960 and xo = 960 give x = 0
            // and width 1920. A negative y scale flips the image: ys = -540 and yo = 540 give y =
            // 1080 and height -1080. At a target scale of 0.5 position and size are halved, while
            // scene offset and jitter are added unscaled.
            viewport = vk::Viewport{(xo - xs) * sx + tx + viewport_jitter[0], (yo - ys) * sy + ty + viewport_jitter[1],
                                    2 * xs * sx, 2 * ys * sy, min_depth, max_depth};
        }
        viewports.push_back(viewport);
        Corner vtl = tl, vbr = br;
        if ((regs[kScModeControl0] >> 1 & 1) != 0) {
            const Corner ptl = Masked(regs[kViewportScissorTl + 2 * v]);
            const Corner pbr = Masked(regs[kViewportScissorTl + 2 * v + 1]);
            vtl = {std::max(tl.x, ptl.x), std::max(tl.y, ptl.y)};
            vbr = {std::min(pbr.x, std::max(br.x, 0)), std::min(pbr.y, std::max(br.y, 0))};
        }
        // The extent is counted from the clamped corner and held at zero before the cast. An empty
        // intersection, such as left 200 and right 100, gives 0 instead of wrapping to a huge
        // unsigned width.
        const int32_t x0 = std::max(vtl.x, 0), y0 = std::max(vtl.y, 0);
        scissors.push_back({{vtl.x, vtl.y},
                            {static_cast<uint32_t>(std::max(0, std::max(vbr.x, 0) - x0)),
                             static_cast<uint32_t>(std::max(0, std::max(vbr.y, 0) - y0))}});
    }
    if (viewports.empty()) {
        // Nothing enabled: the draw covers nothing.
        viewports.push_back({-1, -1, 1, 1, 0, 1});
        // The viewport ends at 0 where this scissor starts, so the two do not overlap and no pixel
        // is drawn. Both lists still hold one entry, as Vulkan wants equal counts.
        scissors.push_back({{0, 0}, {1, 1}});
    }
    // A pass drawn at another size than its guest target (a scene proxy, an upscaler image) scales its scissors
    // with its viewports, outward to whole pixels.
    if (target_scale != std::array<float, 2>{1.0f, 1.0f}) {
        const auto [sx, sy] = target_scale;
        for (vk::Rect2D& scissor : scissors) {
            const double left = scissor.offset.x, top = scissor.offset.y;
            const double right = left + scissor.extent.width, bottom = top + scissor.extent.height;
            // Floor for the near edges, ceiling for the far ones: offset 3 and extent 5 at scale
            // 0.5 run from 1.5 to 4, stored as offset 1 and extent 3. Rounding the extent by
            // itself could lose a partly covered pixel.
            const float x0 = static_cast<float>(std::floor(left * sx)), y0 = static_cast<float>(std::floor(top * sy));
            const float x1 = static_cast<float>(std::ceil(right * sx)), y1 = static_cast<float>(std::ceil(bottom * sy));
            scissor.offset = vk::Offset2D{static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
            scissor.extent = vk::Extent2D{static_cast<uint32_t>(std::max(0.0f, x1 - x0)),
                                          static_cast<uint32_t>(std::max(0.0f, y1 - y0))};
        }
    }
    // Vulkan does not accept negative scissor offsets. It runs after the scaling so that both
    // paths are covered.
    for (vk::Rect2D& scissor : scissors) {
        scissor.offset.x = std::max(scissor.offset.x, 0);
        scissor.offset.y = std::max(scissor.offset.y, 0);
    }
    state.SetViewports(viewports);
    state.SetScissors(scissors);

    // Depth and stencil.
    const uint32_t dc = regs[kDepthControl];
    const AmdGpu::DepthBuffer depth = AmdGpu::DepthBuffer::FromRegs(regs);
    const bool has_depth = render_state.has_depth != 0 && depth.ZReadAddress() != 0;
    const bool has_stencil = render_state.has_stencil != 0;
    const bool depth_test = has_depth && (dc >> 1 & 1) != 0;
    state.SetDepthTestEnabled(depth_test);
    // Writes also stay off while the depth clear bit is set: the pass's load does the clearing,
    // and the draw's own depth must not replace the cleared value.
    state.SetDepthWriteEnabled(depth_test && (dc >> 2 & 1) != 0 && (regs[kRenderControl] & 1) == 0);
    if (depth_test)
        state.SetDepthCompareOp(LiverpoolToVK::TryCompareOp((dc >> 4) & 7).value_or(vk::CompareOp::eAlways));
    state.SetDepthBoundsTestEnabled(has_depth && (dc >> 3 & 1) != 0);
    const uint32_t mode = regs[kModeControl];
    const bool bias = (mode >> 11 & 7) != 0;
    state.SetDepthBiasEnabled(bias);
    if (bias) {
        // Vulkan has one bias for both faces. The front pair is used when its enable bit is on,
        // otherwise the back pair two words later.
        const uint32_t at = (mode >> 11 & 1) != 0 ? kPolyOffsetFront : kPolyOffsetFront + 2;
        // The slope is given in sixteenths, unless the lighting test takes the scale as it is.
        const bool raw_slope = (LightingTest::Current() & LightingTest::kBias) != 0;
        // The arguments are constant, clamp and slope, whereas the registers hold the slope first.
        // A register slope of 32.0 becomes 2.0.
        state.SetDepthBias(F(regs[at + 1]), F(regs[kPolyOffsetClamp]), F(regs[at]) / (raw_slope ? 1.0f : 16.0f));
    }
    const bool stencil_test = has_stencil && (dc & 1) != 0;
    state.SetStencilTestEnabled(stencil_test);
    if (stencil_test) {
        const uint32_t sc = regs[kStencilControl];
        const bool back_enabled = (dc >> 7 & 1) != 0;
        const auto op = [](uint32_t code) { return LiverpoolToVK::TryStencilOp(code).value_or(vk::StencilOp::eKeep); };
        const auto cmp = [](uint32_t code) {
            return LiverpoolToVK::TryCompareOp(code).value_or(vk::CompareOp::eAlways);
        };
        const DynamicState::StencilOps front{op(sc & 0xF), op(sc >> 4 & 0xF), op(sc >> 8 & 0xF), cmp(dc >> 8 & 7)};
        // With the back face disabled, the front operations, reference and masks serve both faces.
        const DynamicState::StencilOps back = back_enabled ? DynamicState::StencilOps{op(sc >> 12 & 0xF),
                                                                                       op(sc >> 16 & 0xF),
                                                                                       op(sc >> 20 & 0xF),
                                                                                       cmp(dc >> 20 & 7)}
                                                           : front;
        const uint32_t f = regs[kStencilRefMask];
        const uint32_t b = back_enabled ? regs[kStencilRefMaskBf] : f;
        // Code 4 writes the operation value from the top byte instead of the reference in the low
        // byte. Vulkan has one reference for both uses, so any such operation switches the whole
        // face: 0x01FFFF80 gives 1 with a replace and 0x80 without.
        const bool front_replace = (sc & 0xF) == 4 || (sc >> 4 & 0xF) == 4 || (sc >> 8 & 0xF) == 4;
        // The back operations sit 12 bits higher; shifting them down lets the same three tests
        // serve both faces.
        const uint32_t bsc = back_enabled ? sc >> 12 : sc;
        const bool back_replace = (bsc & 0xF) == 4 || (bsc >> 4 & 0xF) == 4 || (bsc >> 8 & 0xF) == 4;
        const bool stencil_clear = (regs[kRenderControl] >> 1 & 1) != 0;
        state.SetFrontStencilOps(front);
        state.SetBackStencilOps(back);
        state.SetFrontStencilReference(front_replace ? f >> 24 : f & 0xFF);
        state.SetBackStencilReference(back_replace ? b >> 24 : b & 0xFF);
        // As with depth, the load does the clearing, so a draw with the stencil clear bit set must
        // not write stencil.
        state.SetFrontStencilWriteMask(stencil_clear ? 0 : f >> 16 & 0xFF);
        state.SetBackStencilWriteMask(stencil_clear ? 0 : b >> 16 & 0xFF);
        state.SetFrontStencilCompareMask(f >> 8 & 0xFF);
        state.SetBackStencilCompareMask(b >> 8 & 0xFF);
        // A face that both tests against a reference and replaces with the operation value gets one of them.
        const auto conflicting = [](bool replace, uint32_t function, uint32_t masks) {
            // Only the comparisons 1 to 6 depend on the reference, and equal values cannot
            // conflict, so neither case warns.
            return replace && function >= 1 && function <= 6 && (masks >> 24) != (masks & 0xFF);
        };
        if (conflicting(front_replace, dc >> 8 & 7, f) ||
            conflicting(back_replace, back_enabled ? dc >> 20 & 7 : dc >> 8 & 7, b))
            LOG_WARNING("Render.Vulkan", "Stencil test requires test_val while ReplaceOp requires op_val; the stencil "
                                         "test will use op_val");
    }
    if (trace_pass)
        TraceDepthStencil(stencil_test);

    // Primitive and rasterisation state.
    const uint32_t type = regs[kPrimitiveType];
    // Restart applies to indexed draws only, even if the register is still on from an earlier one.
    // RestartIndexSupported checks the index value itself.
    state.SetPrimitiveRestartEnabled(indexed && (regs[kMultiPrimResetEnable] & 1) != 0);
    state.SetRasterizerDiscardEnabled((clip >> 22 & 1) != 0);
    state.SetCullMode(LiverpoolToVK::IsPrimitiveCulled(type)
                          ? LiverpoolToVK::TryCullMode(mode & 3).value_or(vk::CullModeFlagBits::eNone)
                          : vk::CullModeFlagBits::eNone);
    state.SetFrontFace(LiverpoolToVK::TryFrontFace(mode >> 2 & 1).value_or(vk::FrontFace::eCounterClockwise));
    // The register counts in eighths of a pixel: 16 gives a width of 2.0.
    state.SetLineWidth(static_cast<float>(regs[kLineControl]) * 0.125f);
    state.SetBlendConstants({F(regs[kBlendRed]), F(regs[kBlendRed + 1]), F(regs[kBlendRed + 2]),
                             F(regs[kBlendRed + 3])});
    std::array<vk::ColorComponentFlags, 8> masks{};
    for (uint32_t i = 0; i < 8; ++i)
        masks[i] = vk::ColorComponentFlags{pipeline.GetKey().color_write[i] & 0xF};
    state.SetColorWriteMasks(masks);
    state.SetAttachmentFeedbackLoopEnabled(feedback_loop ? vk::ImageAspectFlagBits::eColor
                                                         : vk::ImageAspectFlags{});
    const bool write_mask = instance.IsDynamicState3Supported() &&
                            instance.GetDynamicState3Features().extendedDynamicState3ColorWriteMask;
    state.CommitWith(instance.GetFeatures().depthBounds, write_mask, FeedbackLoopLayout(),
                     [this]() -> Scheduler& { return scheduler; });
}

// Writes the stencil setup to stderr when colour slot 0 is the traced surface. The counters are
// static, so the limits on printed lines hold for the whole run and not for each pass.
void Rasterizer::Gpu::TraceDepthStencil(bool stencil_test) {
    const AmdGpu::Regs& regs = Regs();
    const uint64_t traced = RenderPassTrace::Get().color_address;
    if (traced == 0 || AmdGpu::ColorBuffer::FromRegs(regs, 0).Address() != traced)
        return;
    const uint32_t sc = regs[kStencilControl];
    const uint32_t dc = regs[kDepthControl];
    static std::atomic<uint32_t> sequence{0};
    if (const uint32_t seq = sequence.fetch_add(1, std::memory_order_relaxed); seq < 6000) {
        const uint32_t pass_op = sc >> 4 & 0xF;
        // The label comes from the front face's depth-pass operation alone, and other operations
        // than these two are all printed as "cover".
        const char* kind = !stencil_test ? "NOSTENCIL" : pass_op == 1 ? "zero" : pass_op == 7 ? "invert" : "cover";
        const Corner g_tl = Masked(regs[kGenericScissorTl]), g_br = Masked(regs[kGenericScissorTl + 1]);
        const Corner v_tl = Masked(regs[kViewportScissorTl]), v_br = Masked(regs[kViewportScissorTl + 1]);
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        std::fprintf(stderr, "Seq %u %s mask %#x scissor %u,%u-%u,%u vp %u,%u-%u,%u t=%lld\n", seq, kind,
                     regs[0xA08E] & 0xF, g_tl.x, g_tl.y, g_br.x, g_br.y, v_tl.x, v_tl.y, v_br.x, v_br.y, us);
    }
    if (stencil_test) {
        static std::atomic<uint32_t> lines{0};
        static std::string last;
        const uint32_t f = regs[kStencilRefMask];
        char line[256];
        std::snprintf(line, sizeof(line),
                      "Addr draw stencil: func %u bf %u backface %u | front fail %u zpass %u zfail %u | back %u %u "
                      "%u | ref %u mask %#x wmask %#x opval %u clear %u",
                      dc >> 8 & 7, dc >> 20 & 7, dc >> 7 & 1, sc & 0xF, sc >> 4 & 0xF, sc >> 8 & 0xF, sc >> 12 & 0xF,
                      sc >> 16 & 0xF, sc >> 20 & 0xF, f & 0xFF, f >> 8 & 0xFF, f >> 16 & 0xFF, f >> 24,
                      regs[kRenderControl] >> 1 & 1);
        // The text is compared first, so repeated draws with the same setup do not use up the 400
        // lines.
        if (line != last && lines.fetch_add(1, std::memory_order_relaxed) < 400) {
            last = line;
            std::fprintf(stderr, "%s\n", line);
        }
    } else {
        static std::atomic<uint32_t> lines{0};
        if (lines.fetch_add(1, std::memory_order_relaxed) < 200)
            std::fprintf(stderr, "Addr draw without stencil test (cb0 mask %#x)\n", regs[0xA08E] & 0xF);
    }
}

// Vulkan restarts strips only at an index of all ones for the index type and takes no custom
// value. Draws without indices or with restart off pass at once.
bool Rasterizer::Gpu::RestartIndexSupported(bool indexed) {
    const AmdGpu::Regs& regs = Regs();
    if (!indexed || (regs[kMultiPrimResetEnable] & 1) == 0)
        return true;
    const uint32_t index = regs[kMultiPrimResetIndex];
    const bool wide = index_type == vk::IndexType::eUint32;
    // For narrower indices only the low 16 bits count: 0x0001FFFF is accepted with 16-bit indices
    // and refused with 32-bit ones.
    if ((wide && index == 0xFFFFFFFFu) || (!wide && (index & 0xFFFF) == 0xFFFF))
        return true;
    SkipOnce("primitive restart with an index other than all ones");
    return false;
}

}  // namespace Vulkan
