// The draw path's per-pass diagnostics: frame starts for the GPU profiler, the profiler's pass labels and the frame
// capture's pass records. Each costs one test while its facility is off.
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_pass_signature.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"

namespace Vulkan {

namespace {

constexpr size_t kVertexStage = 3;
constexpr size_t kPixelStage = 0;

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
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr)
        profiler->BeginFrame();
}

// A labelled timestamp where a pass of new attachments begins; draws that continue the open pass add none.
void Rasterizer::Gpu::MarkPass(const GraphicsPipeline& pipeline, const RenderState& state) {
    GpuProfiler* profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr || (scheduler.IsRendering() && scheduler.CurrentRenderState() == state))
        return;
    const PassSignature pass = Signature(pipeline, state);
    profiler->Mark(PassKey(pass), [&] { return PassName(pass); });
}

// The pass's targets for the capture, which merges a pass that continues the open one into its entry.
void Rasterizer::Gpu::CapturePass(const GraphicsPipeline& pipeline, const RenderState& state) {
    std::array<const VideoCore::ImageInfo*, 8> colors{};
    for (uint32_t slot = 0; slot < state.num_color_attachments; ++slot)
        if (color_ids[slot])
            colors[slot] = &texture_cache.GetImage(color_ids[slot]).info;
    const VideoCore::ImageInfo* depth = depth_id ? &texture_cache.GetImage(depth_id).info : nullptr;
    FrameCapture::BeginPass(colors.data(), state.num_color_attachments, depth, PassName(Signature(pipeline, state)));
}

}  // namespace Vulkan
