// The draw path's per-pass diagnostics: frame starts (the GPU profiler's frames and the lag statistics), the
// profiler's pass labels, the frame capture's pass records with the image dumps at pass boundaries, and the
// resolution census. Each costs one test while its facility is off.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "common/stats.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/diagnostics/vk_pass_signature.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"

namespace Vulkan {

namespace {

constexpr size_t kVertexStage = 3;
constexpr size_t kPixelStage = 0;
constexpr size_t kComputeStage = 5;

// The game's UI viewport scale, two floats the census follows.
constexpr uint64_t kUiScaleX = 0x803ce0060;
constexpr uint64_t kUiScaleY = 0x803ce0068;

uint64_t Clamp(uint64_t address, uint64_t size) {
    return Core::MemoryManager::Instance().ClampRangeSize(address, size);
}

uint32_t Field(uint32_t value, uint32_t first, uint32_t count) {
    return (value >> first) & ((1u << count) - 1);
}

// The extent between a scissor's corner registers: 15-bit masked corners, or signed 16-bit ones for the screen
// scissor.
std::pair<uint32_t, uint32_t> ScissorExtent(const AmdGpu::Regs& regs, uint32_t tl_reg, bool is_signed) {
    const uint32_t tl = regs[tl_reg], br = regs[tl_reg + 1];
    const auto coordinate = [is_signed](uint32_t word, uint32_t shift) {
        return is_signed ? static_cast<int32_t>(static_cast<int16_t>(word >> shift & 0xFFFF))
                         : static_cast<int32_t>(word >> shift & 0x7FFF);
    };
    const int32_t w = coordinate(br, 0) - coordinate(tl, 0);
    const int32_t h = coordinate(br, 16) - coordinate(tl, 16);
    return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

uint64_t StageHash(const GraphicsPipeline& pipeline, size_t stage) {
    const Shader::Info* info = pipeline.GetStages()[stage];
    return info != nullptr ? info->shader_hash : 0;
}

}  // namespace

PassSignature Rasterizer::Gpu::Signature(const GraphicsPipeline& pipeline, const RenderState& state) {
    PassSignature pass;
    pass.width = state.width;
    pass.height = state.height;
    pass.vs_hash = StageHash(pipeline, kVertexStage);
    pass.ps_hash = StageHash(pipeline, kPixelStage);
    pass.num_colors = state.num_color_attachments;
    for (uint32_t slot = 0; slot < pass.num_colors; ++slot)
        if (color_ids[slot])
            pass.colors[slot] = texture_cache.GetImage(color_ids[slot]).info.format;
    if (depth_id)
        pass.depth = texture_cache.GetImage(depth_id).info.format;
    return pass;
}

void Rasterizer::Gpu::NotePass(const GraphicsPipeline& pipeline, const RenderState& state) {
    NoteFrameStart();
    MarkPass(pipeline, state);
    if (FrameCapture::state != FrameCapture::kIdle)
        CapturePass(pipeline, state);
}

// A frame starts with the first draw into a display buffer other than the last one drawn into (the game flips
// between its buffers, so each one drawn marks a new frame).
void Rasterizer::Gpu::NoteFrameStart() {
    if (!color_ids[0])
        return;
    const uint64_t address = texture_cache.GetImage(color_ids[0]).info.guest_address;
    if (address == last_display_buffer || !FrameCapture::IsDisplayBuffer(address))
        return;
    last_display_buffer = address;
    // The scene-debug trigger file is looked for only where scenes are detected: while an upscaler runs.
    if (upscaler != nullptr && upscaler->Available())
        scene_targets->PollDebugTrigger();
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr)
        profiler->BeginFrame();
    const uint64_t frame = ZeltorStats::gpu_frames.fetch_add(1) + 1;
    if (!BufferStatsEnabled())
        return;
    Semaphore& timeline = *scheduler.GetMasterSemaphore();
    frame_lag.NoteFrameStart(frame, scheduler.CurrentTick(), [&timeline](bool refresh) {
        if (refresh)
            timeline.Refresh();
        return timeline.KnownGpuTick();
    });
}

// A labelled timestamp where a pass of new attachments begins; draws that continue the open pass add none.
void Rasterizer::Gpu::MarkPass(const GraphicsPipeline& pipeline, const RenderState& state) {
    GpuProfiler* profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr || (scheduler.IsRendering() && scheduler.CurrentRenderState() == state))
        return;
    const PassSignature pass = Signature(pipeline, state);
    profiler->Mark(PassKey(pass), [&] { return PassName(pass); });
}

// The pass's targets and description for the capture, which merges a pass that continues the open one into its
// entry; its colour targets are the ones the next pass boundary dumps.
void Rasterizer::Gpu::CapturePass(const GraphicsPipeline& pipeline, const RenderState& state) {
    const AmdGpu::Regs& regs = Regs();
    const GraphicsPipelineKey& key = pipeline.GetKey();
    std::array<const VideoCore::ImageInfo*, 8> colors{};
    PassCensus::State& census = pass_census;
    census.color_samples.clear();
    dumps.Clear();
    for (uint32_t slot = 0; slot < state.num_color_attachments && slot < 8; ++slot) {
        if (!color_ids[slot])
            continue;
        colors[slot] = &texture_cache.GetImage(color_ids[slot]).info;
        census.color_samples.push_back(
            AmdGpu::no_msaa ? 1 : static_cast<uint8_t>(1u << Field(regs[0xA318 + 15 * slot + 5], 15, 2)));
        dumps.List(color_ids[slot].index);
    }
    const VideoCore::ImageInfo* depth = depth_id ? &texture_cache.GetImage(depth_id).info : nullptr;
    census.raster_samples = static_cast<uint8_t>(key.sample_count);
    // Equal counts, or the depth count forced on every colour target where no extension mixes them.
    const bool equal = std::adjacent_find(census.color_samples.begin(), census.color_samples.end(),
                                          std::not_equal_to<>{}) == census.color_samples.end();
    const bool has_depth = depth != nullptr;
    const bool mixed = !census.color_samples.empty() && census.color_samples[0] != census.depth_samples;
    const bool amd = instance.IsAmdMixedAttachmentSamplesSupported();
    const bool nv = instance.IsNvFramebufferMixedSamplesSupported();
    if (census.color_samples.empty())
        census.sample_mix = 0;
    else if (!equal && !amd)
        census.sample_mix = 3;
    else if (equal && mixed && has_depth && !amd && !nv)
        census.sample_mix = 3;
    else if (has_depth || !equal)
        census.sample_mix = amd ? 1 : 2;
    else
        census.sample_mix = 0;
    census.sample_shading = (regs[0xA1B4] & 0x11) != 0 ? 1 : 0;
    census.fb = feedback_loop ? 1 : 0;
    census.width = state.width;
    census.height = state.height;
    FrameCapture::BeginPass(colors.data(), state.num_color_attachments, depth, PassCensus::Format(census));
}

void Rasterizer::Gpu::DiagPassBoundary(bool force) {
    if (!DiagImagesEnabled())
        return;
    dumps.Boundary(Regs(), force, FrameCapture::state == FrameCapture::kCapturing,
                   [this](const char* pass, uint32_t image) {
                       const Common::SlotId id{image};
                       if (texture_cache.IsAllocated(id))
                           texture_cache.DiagDumpImage(id, pass);
                   });
}

// ---- Resolution census -----------------------------------------------------------------------------------------

void Rasterizer::Gpu::CensusDraw(const GraphicsPipeline& pipeline) {
    ResCensus& census = ResCensus::Get();
    const AmdGpu::Regs& regs = Regs();
    const uint64_t vs = StageHash(pipeline, kVertexStage);
    const uint64_t ps = StageHash(pipeline, kPixelStage);
    // The first valid colour target, else the depth target: address, pitch and height in pixels.
    uint64_t address = 0;
    uint32_t width = 0, height = 0;
    bool is_color = false;
    for (uint32_t slot = 0; slot < 8 && !is_color; ++slot) {
        address = ColorTargetAddress(regs, slot);
        if (address == 0)
            continue;
        const uint32_t block = 0xA318 + 15 * slot;
        width = (Field(regs[block + 1], 0, 11) + 1) * 8;
        height = (Field(regs[block + 2], 0, 22) + 1) * 64 / width;
        is_color = true;
    }
    if (!is_color) {
        const PendingTargetInfo depth = PendingTarget(regs);
        address = depth.address;
        width = depth.width;
        height = width != 0 ? (Field(regs[0xA017], 0, 22) + 1) * 64 / width : 0;
    }
    if (address != 0)
        census.Target(address, width, height, is_color, vs, ps);
    const auto viewport = [&](uint32_t reg) {
        return static_cast<uint32_t>(std::lround(std::abs(2.0f * std::bit_cast<float>(regs[reg]))));
    };
    census.Extent("viewport", vs, ps, address, width, height, viewport(0xA10F), viewport(0xA111));
    const auto [screen_w, screen_h] = ScissorExtent(regs, 0xA00C, true);
    census.Extent("screen scissor", vs, ps, address, width, height, screen_w, screen_h);
    const auto [generic_w, generic_h] = ScissorExtent(regs, 0xA090, false);
    census.Extent("generic scissor", vs, ps, address, width, height, generic_w, generic_h);
    census.CensusConstants(pipeline.GetStages(), Clamp);
    // The game's UI scale, read only where guest memory is mapped.
    if (Clamp(kUiScaleX, 12) != 12)
        return;
    float scale_x, scale_y;
    std::memcpy(&scale_x, reinterpret_cast<const void*>(kUiScaleX), 4);
    std::memcpy(&scale_y, reinterpret_cast<const void*>(kUiScaleY), 4);
    if ((scale_x == census.ui_scale_x && scale_y == census.ui_scale_y) || census.count > 3999)
        return;
    census.ui_scale_x = scale_x;
    census.ui_scale_y = scale_y;
    ++census.count;
    std::printf("Census: UI viewport scale %.4f x %.4f\n", scale_x, scale_y);
    std::fflush(stdout);
}

void Rasterizer::Gpu::CensusDispatch(const ComputePipeline& pipeline) {
    ResCensus& census = ResCensus::Get();
    const auto block = ComputeBlock();
    const Shader::Info* info = pipeline.GetStages()[kComputeStage];
    census.Dispatch(info != nullptr ? info->shader_hash : 0, block[0x01], block[0x02], block[0x07] & 0xFFFF,
                    block[0x08] & 0xFFFF);
    census.CensusConstants(pipeline.GetStages(), Clamp);
}

}  // namespace Vulkan
