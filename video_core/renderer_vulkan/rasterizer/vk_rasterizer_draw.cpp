// Draw and dispatch execution: the entries of the command processor, the special colour-control modes handled in
// place of a draw, the pending-draw policy and the recording of draws and dispatches.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "video_core/display_buffers.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/diagnostics/vk_rasterizer_diagnostics.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

namespace Vulkan {

namespace {

// Indices into AmdGpu::Regs, one per 32-bit register word. The depth and stencil surface words,
// 0xA005 and 0xA010 to 0xA015, are written as literals where they are used below.
constexpr uint32_t kCbColorControl = 0xA202;
constexpr uint32_t kDbRenderOverride = 0xA003;
constexpr uint32_t kDbDepthControl = 0xA200;
constexpr uint32_t kPrimitiveType = 0xC242;
constexpr uint32_t kVertexOffset = 0xA102;
constexpr uint32_t kShaderStagesEnable = 0xA2D5;

// A depth-render override that copies the read surface into a different write surface.
bool DepthCopyWanted(const AmdGpu::Regs& regs) {
    // Two override bits must both be set, 27 and 29, so a word of 0x28000000 passes and 0x08000000
    // alone does not. Beyond that both surface addresses must be non-zero and differ, since a copy
    // needs a source and a separate destination.
    const uint32_t override_bits = regs[kDbRenderOverride];
    return (override_bits >> 27 & 1) != 0 && (override_bits >> 29 & 1) != 0 && regs[0xA012] != 0 &&
           (regs[0xA010] & 3) != 0 && regs[0xA014] != 0 && regs[0xA014] != regs[0xA012];
}

bool StencilCopyWanted(const AmdGpu::Regs& regs) {
    // The stencil twin of the depth test, with bits 28 and 30 (0x50000000) and the stencil
    // addresses in 0xA013 and 0xA015. The two tests are independent, and either one alone is
    // enough to turn a draw into a copy.
    const uint32_t override_bits = regs[kDbRenderOverride];
    return (override_bits >> 28 & 1) != 0 && (override_bits >> 30 & 1) != 0 && regs[0xA013] != 0 &&
           (regs[0xA011] & 1) != 0 && regs[0xA015] != 0 && regs[0xA015] != regs[0xA013];
}

uint32_t ColorMode(const AmdGpu::Regs& regs) {
    // The mode sits in bits 4 to 6 of the word, giving 0 to 7: a low byte of 0x50 yields 5, one of
    // 0x20 yields 2. Bits above and below are ignored.
    return (regs[kCbColorControl] >> 4) & 7;
}

// A draw that FilterDraw turns into another operation or drops: a special colour mode, no primitive type, or a
// depth-stencil copy.
bool FilteredDraw(const AmdGpu::Regs& regs) {
    // These conditions must stay in step with FilterDraw. A piped draw that this test lets through
    // never runs FilterDraw on its way to the pipe, so a mode handled there but missing here would
    // be posted as an ordinary draw.
    const uint32_t mode = ColorMode(regs);
    return mode == 2 || mode == 3 || mode == 5 || regs[kPrimitiveType] == 0 ||
           (mode == 0 && (DepthCopyWanted(regs) || StencilCopyWanted(regs)));
}

// Bits of the disabled-optimisation mask that keep work off the draw pipe.
using Common::OptimizationBits::kPipeDispatches;
using Common::OptimizationBits::kPipeFilteredDraws;
using Common::OptimizationBits::kPipeIndirect;

// Waits after the first for a pipeline still compiling: each new stage and the pipeline may need one, and a draw
// that may write object motion builds its stages twice (without, then with the motion output).
constexpr int kPendingRetries = 7;

// Keeps a pointer to the prepared draw in a shared slot for one scope and clears it on leaving,
// early returns included. The destructor writes null instead of the earlier value, so scopes on
// the same slot must not nest. It holds the slot by reference, so the slot has to outlive it;
// copying is deleted because a copy's destructor would clear the slot too soon.
class PublishedPreparedDraw {
public:
    PublishedPreparedDraw(const PreparedDraw*& slot_, const PreparedDraw* draw) : slot{slot_} { slot = draw; }
    ~PublishedPreparedDraw() { slot = nullptr; }
    PublishedPreparedDraw(const PublishedPreparedDraw&) = delete;
    PublishedPreparedDraw& operator=(const PublishedPreparedDraw&) = delete;

private:
    const PreparedDraw*& slot;
};

// Looks at the first character only: "1" and "10" turn a switch on, while an unset switch, an
// empty value or "true" leaves it off.
bool EnvOn(Common::SwitchName name) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] == '1';
}

}  // namespace

// ---- Entries ---------------------------------------------------------------------------------------------------

void Rasterizer::Gpu::Draw(bool indexed, uint32_t index_offset, const PreparedDraw* prepared) {
    // Either records the draw on this thread or resolves its pipeline here and posts the rest to
    // the draw pipe. Whether the draw is filtered is worked out once, up front, because it decides
    // both whether the pipe has to be drained and whether a pipeline is looked up at all.
    const bool piped = UsePipe();
    const bool filtered = FilteredDraw(Regs());
    if (piped && filtered && (Common::GuestMemory::DisabledOptimizations() & kPipeFilteredDraws) == 0) {
        // A filtered draw needs no pipeline of its own, so it is posted with a null one and
        // nothing is resolved here. With the kPipeFilteredDraws bit set in the disabled mask, it
        // falls through instead, and FilterDraw carries it out on this thread after the drain.
        Post(nullptr, nullptr, false, 0, nullptr, nullptr);
        return;
    }
    // Piped draws leave this preamble to the recording thread.
    if (!piped || filtered) {
        // Draining comes before polling, filtering or recording, so that draws posted earlier keep
        // their place ahead of the work this thread is about to do itself.
        owner.DrainDrawPipe(kDrainDraw);
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
        if (!FilterDraw())
            return;
    }
    const GraphicsPipeline* pipeline = pipeline_cache->GetGraphicsPipeline({}, prepared);
    pipeline = ResolvePending(pipeline, {});
    // Read after ResolvePending, because its retries query the cache again without a prepared
    // draw. The record passed on is therefore the one belonging to the last lookup, which need not
    // be the argument.
    const PreparedDraw* used = pipeline_cache->LastPreparedDraw();
    // Preparation counts as a hit only when a pipeline came out, the record reached status 1 and
    // its state hash still equals the command processor's. A register change after the preparation
    // makes the hashes differ and counts as a miss.
    if (prepared != nullptr && preparation != nullptr)
        preparation->Count(pipeline != nullptr && prepared->status == 1 && liverpool != nullptr &&
                           prepared->state_hash == liverpool->state_hash);
    if (pipeline == nullptr) {
        NoteUnbuildableDraw();
        TraceSkippedDraw();
        return;
    }
    if (AdjacencySkipped(*pipeline))
        return;
    if (piped && !FilteredDraw(Regs())) {
        Post(pipeline, used, indexed, index_offset, nullptr, nullptr);
        return;
    }
    DrawRecord(*pipeline, indexed, index_offset, used);
}

void Rasterizer::Gpu::DrawIndirect(bool indexed, uint64_t address, uint32_t stride, uint32_t max_count,
                                   uint64_t count_address, DrawIndirectParams params) {
    // Filtered indirect draws are never posted, unlike filtered direct ones: they make piped
    // false, which drains the pipe and lets FilterDraw handle them on this thread. The
    // kPipeIndirect bit in the disabled mask has the same effect for all indirect draws.
    const bool piped = UsePipe() && !FilteredDraw(Regs()) &&
                       (Common::GuestMemory::DisabledOptimizations() & kPipeIndirect) == 0;
    if (!piped) {
        owner.DrainDrawPipe(kDrainRasterizer);
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
        if (!FilterDraw())
            return;
    }
    // No prepared draw exists on this path, so the lookup gets null. The indirect parameters are
    // handed to ResolvePending as well, so that a retry asks for the same pipeline variant as the
    // first attempt.
    const GraphicsPipeline* pipeline = pipeline_cache->GetGraphicsPipeline(params, nullptr);
    pipeline = ResolvePending(pipeline, params);
    if (pipeline == nullptr)
        NoteUnbuildableDraw();
    if (pipeline == nullptr || AdjacencySkipped(*pipeline))
        return;
    if (piped) {
        const IndirectDrawArgs args{address, count_address, stride, max_count};
        Post(pipeline, nullptr, indexed, 0, nullptr, &args);
        return;
    }
    DrawIndirectRecord(*pipeline, indexed, address, stride, max_count, count_address);
}

void Rasterizer::Gpu::Dispatch(const uint64_t* indirect_address, uint32_t indirect_size) {
    // Direct and indirect dispatches can be kept off the pipe separately, so the bit tested
    // depends on whether an argument address was given.
    const uint64_t keep_in_line = indirect_address != nullptr ? kPipeIndirect : kPipeDispatches;
    const bool piped = UsePipe() && (Common::GuestMemory::DisabledOptimizations() & keep_in_line) == 0;
    if (!piped) {
        owner.DrainDrawPipe(kDrainRasterizer);
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    const ComputePipeline* pipeline = pipeline_cache->GetComputePipeline();
    // Compute has no counterpart to ResolvePending: a dispatch whose pipeline is not available is
    // dropped without waiting.
    if (pipeline == nullptr)
        return;
    if (piped) {
        // The register block travels with the posted dispatch: stage_cs when one is set, otherwise
        // the block the command processor is serving at this moment.
        const auto* program = stage_cs != nullptr ? stage_cs : &liverpool->ServedComputeBlock();
        if (indirect_address != nullptr) {
            // Reuses the indirect draw record for a dispatch: no count address, the argument size
            // in the stride field and a single record.
            const IndirectDrawArgs args{*indirect_address, 0, indirect_size, 1};
            Post(pipeline, nullptr, false, 0, program, &args);
        } else {
            Post(pipeline, nullptr, false, 0, program, nullptr);
        }
        return;
    }
    DispatchRecord(*pipeline, indirect_address);
}

void Rasterizer::Gpu::TraceSkippedDraw() {
    const uint64_t traced = RenderPassTrace::Get().color_address;
    if (traced == 0)
        return;
    const AmdGpu::ColorBuffer target = AmdGpu::ColorBuffer::FromRegs(Regs(), 0);
    static std::atomic<uint32_t> lines{0};
    if (target.Address() != traced || lines.fetch_add(1, std::memory_order_relaxed) >= 500)
        return;
    std::fprintf(stderr, "Addr draw SKIPPED: no pipeline (pending=%d line %d stages %#x)\n",
                 pipeline_cache->GpuSelection().stage_pending ? 1 : 0, static_cast<int>(PipelineFailLine()),
                 Regs()[kShaderStagesEnable]);
}

// Reports a single failure reason, a vertex stage without a program. Draws that fail for another
// reason, such as a pipeline still compiling, are not reported here.
void Rasterizer::Gpu::NoteUnbuildableDraw() {
    if (PipelineFailLine() == FailReason::NoVertexProgram)
        SkipOnce("draw whose vertex shader has no program");
}

bool Rasterizer::Gpu::AdjacencySkipped(const GraphicsPipeline& pipeline) const {
    // The low five bits of the key's raster state hold the primitive type. A state of 0x2B gives
    // 11, which lies in the adjacency range 10 to 13, so the draw is skipped unless adjacency
    // draws are enabled.
    const uint32_t type = pipeline.GetKey().raster_state & 0x1F;
    return type >= 10 && type <= 13 && !AdjacencyDrawsEnabled();
}

// Yields a null handle unless the pipeline has a squaring variant, the pass is switched on and the
// current registers allow it. The recorded draw loops skip null handles, so callers need no
// separate test. It reads the registers, so it has to be evaluated while recording, not inside the
// recorded command.
vk::Pipeline Rasterizer::Gpu::SquarePass(const GraphicsPipeline& pipeline) const {
    const vk::Pipeline squaring = pipeline.SquaringPipeline();
    return squaring && SquarePassEnabled() && SquarePassAllowed(Regs()) ? squaring : vk::Pipeline{};
}

// Returns true when the draw should still be recorded, and false once it has been replaced by
// another operation or dropped. The colour modes are tested before the primitive type, so a
// resolve or a fast-clear elimination is carried out even when the primitive type is 0.
bool Rasterizer::Gpu::FilterDraw() {
    const AmdGpu::Regs& regs = Regs();
    const uint32_t mode = ColorMode(regs);
    if (mode == 5) {
        LOG_TRACE("Render.Vulkan", "FMask decompression pass skipped");
        owner.ScopedMarkerInsert("FmaskDecompress", false);
        return false;
    }
    if (mode == 3) {
        LOG_TRACE("Render.Vulkan", "Resolve pass");
        Resolve();
        return false;
    }
    if (mode == 2) {
        EliminateFastClear();
        return false;
    }
    if (regs[kPrimitiveType] == 0) {
        LOG_TRACE("Render.Vulkan", "Primitive type 'None' skipped");
        owner.ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    }
    // Depth-stencil copies are considered only in colour mode 0. One call covers both surfaces, so
    // a draw asking for a depth and a stencil copy runs DepthStencilCopy once.
    if (mode == 0 && (DepthCopyWanted(regs) || StencilCopyWanted(regs))) {
        LOG_TRACE("Render.Vulkan", "Performing depth-stencil override copy");
        DepthStencilCopy();
        return false;
    }
    return true;
}

// ---- Pending-draw policy ---------------------------------------------------------------------------------------

const GraphicsPipeline* Rasterizer::Gpu::ResolvePending(const GraphicsPipeline* found, DrawIndirectParams params) {
    // Read once, on the first call; changing the switch later in the run has no effect.
    static const bool skip_pending = EnvOn("ZELTOR_SKIP_PENDING_DRAWS");
    const PendingTargetInfo target = PendingTarget(Regs());
    // Noted for each draw, including those with a pipeline, so that the policy knows how a target
    // is used and in which flip before it is asked whether a draw to it may be dropped.
    pending_policy.Note(target.address, target.width, target.is_color, zeltor_flip_count.load());
    const GraphicsPipeline* pipeline = found;
    if (pipeline == nullptr && !skip_pending && pipeline_cache->SkippedForPending()) {
        if (pending_policy.MayDrop(target.address, target.width, target.is_color)) {
            pending_policy.CountDrop(target.address, target.width);
        } else {
            const auto t0 = std::chrono::steady_clock::now();
            bool waited = pipeline_cache->WaitForPending();
            if (waited) {
                pipeline = pipeline_cache->GetGraphicsPipeline(params, nullptr);
                // A draw can take up to eight waits and eight lookups here: the first pair and
                // then at most seven retries. The loop ends as soon as a pipeline appears or a
                // wait reports failure, and in the latter case null goes back to the caller, which
                // skips the draw.
                for (int retry = 0; pipeline == nullptr && retry < kPendingRetries; ++retry) {
                    if (!pipeline_cache->WaitForPending())
                        break;
                    pipeline = pipeline_cache->GetGraphicsPipeline(params, nullptr);
                }
                // The time covers the lookups as well as the waits. It is counted even if no
                // pipeline came out in the end, but not when the very first wait failed.
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                pending_policy.CountWait(ms, target.address, target.width);
            }
        }
    }
    pending_policy.Report();
    return pipeline;
}

// ---- Recording -------------------------------------------------------------------------------------------------

Rasterizer::Gpu::OcclusionQuery Rasterizer::Gpu::Query() {
    // Counting starts with the first sample dump: a game's query is the difference of two dumps, so the draws
    // before the first one never count, and games that never ask pay nothing.
    if (!occlusion_pool || !occlusion_wanted)
        return {};
    return {*occlusion_pool, TakeQuery()};
}

// Last step before the draw command itself: flushes owed barriers, opens the rendering scope,
// binds the pipeline, then its resources and dynamic state. The targets, resources, vertex and
// index buffers must already be settled, because looking them up can raise barriers that have to
// be flushed here.
void Rasterizer::Gpu::BeginDraw(const GraphicsPipeline& pipeline, const RenderState& state, bool indexed) {
    // Image barriers queued by a draw that was declined after its targets were looked up are still owed.
    if (barriers_pending || !runtime.PendingImageBarriers().empty()) {
        // The flush precedes BeginRendering, so that the accesses noted while binding are
        // synchronised before the draw that depends on them. Clearing the flag keeps the next draw
        // from flushing again without cause.
        runtime.FlushBarriers();
        barriers_pending = false;
    }
    // The viewport transform the shaders apply, at the target's scale.
    push_data.xoffset *= target_scale[0];
    push_data.yoffset *= target_scale[1];
    push_data.xscale *= target_scale[0];
    push_data.yscale *= target_scale[1];
    scheduler.BeginRendering(state);
    // Bound before its dynamic state is set, so that the state counts for it.
    scheduler.Record([handle = pipeline.Handle()](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
    });
    // When the descriptors for this pipeline are already pushed, only the push constants are sent
    // again. Otherwise the full write list is bound and NotePushed remembers it for the next
    // draw's check.
    if (DescriptorsPushed(pipeline)) {
        pipeline.BindPushData(push_data);
    } else {
        pipeline.BindResources(write_list, push_data);
        NotePushed(pipeline);
    }
    UpdateDynamicState(pipeline, indexed);
}

// Gathers what BindVertexBuffers and BindIndexBuffer left in the members, so both must have run
// first. The result is captured by the recorded command, which then does not depend on members
// that ResetBindings is about to clear for the next draw.
Rasterizer::Gpu::DrawInputs Rasterizer::Gpu::CurrentInputs(bool indexed) const {
    return {vertex_buffers, vertex_offsets, index_buffer, index_offset_bytes, index_type, indexed};
}

void Rasterizer::Gpu::DrawInputs::Bind(vk::CommandBuffer cmdbuf) const {
    // Vulkan requires a binding count above zero, so a draw without vertex buffers, whose shader
    // makes its own vertices, must skip the call.
    if (!buffers.empty())
        cmdbuf.bindVertexBuffers(0, static_cast<uint32_t>(buffers.size()), buffers.data(), offsets.data());
    if (indexed)
        cmdbuf.bindIndexBuffer(index, index_offset, type);
}

// Prepares the targets, binds resources and geometry, and only then records the draw. The order of
// the exits matters: before resources are bound a skipped draw uses DropBindings, a failed
// BindResources returns directly, and every exit after a successful bind goes through
// ResetBindings, so that nothing carries over into the next draw.
void Rasterizer::Gpu::DrawRecord(const GraphicsPipeline& pipeline, bool indexed, uint32_t index_offset,
                                 const PreparedDraw* prepared) {
    if (DrawPipe::on_stage_b) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    DiagPassBoundary(false);
    if (ResCensus::Get().Enabled())
        CensusDraw(pipeline);
    // Taken before anything is bound: collecting a full query pool submits.
    const OcclusionQuery query = Query();
    // Stage 3 is the vertex stage and stage 0 the pixel stage. Either may be absent, for instance
    // in a depth-only draw without a pixel shader, and then its hash is 0.
    drawing_vs_hash = pipeline.GetStages()[3] != nullptr ? pipeline.GetStages()[3]->shader_hash : 0;
    drawing_ps_hash = pipeline.GetStages()[0] != nullptr ? pipeline.GetStages()[0]->shader_hash : 0;
    drawing_indirect = false;
    PrepareRenderState(pipeline, prepared);
    if (game_taa_skipped) {
        DropBindings(false);
        return;
    }
    // Binding takes the descriptors draw preparation read ahead for this draw, and only this draw: the record
    // is unpublished on every way out.
    bool bound = false;
    {
        const PublishedPreparedDraw published{current_prepared, prepared};
        bound = BindResources(pipeline);
    }
    if (!bound)
        return;
    const AmdGpu::Regs& regs = Regs();
    const RenderState state = BuildRenderState();
    BindVertexBuffers(pipeline, prepared);
    if (indexed && !BindIndexBuffer(index_offset)) {
        ResetBindings(false);
        return;
    }
    if (!RestartIndexSupported(indexed)) {
        ResetBindings(false);
        return;
    }
    // Offsets: a fetch shader names the user-data words holding them; otherwise the vertex-offset register.
    uint32_t vertex_offset = regs[kVertexOffset];
    uint32_t instance_offset = 0;
    const Shader::Info* vs = pipeline.GetStages()[3];
    if (const auto& fetch = pipeline.GetFetchShader(); fetch.has_value() && vs != nullptr) {
        const uint32_t* user_data = vs->CurrentUserData();
        // A non-zero register value wins; the user-data word is read only when the register is 0.
        // With the register at 0, base_vertex_sgpr at 2 and user_data[2] at 100, the offset is
        // 100; with the register at 40 it stays 40. A negative index means that the shader names
        // no such word. The instance offset has no register to fall back on and stays 0.
        if (vertex_offset == 0 && fetch->base_vertex_sgpr >= 0 && user_data != nullptr)
            vertex_offset = user_data[fetch->base_vertex_sgpr];
        if (fetch->base_instance_sgpr >= 0 && user_data != nullptr)
            instance_offset = user_data[fetch->base_instance_sgpr];
    }
    // Has to be set before BeginDraw, which sends push_data to the pipeline.
    push_data.motion_param = PrepareObjectMotion(pipeline, indexed, index_offset, vertex_offset, instance_offset);
    NotePass(pipeline, state);
    BeginDraw(pipeline, state, indexed);
    const uint32_t count = regs[AmdGpu::Reg::NumIndices];
    // An instance count of 0 is drawn as one instance, where Vulkan would draw nothing.
    const uint32_t instances = std::max(regs[AmdGpu::Reg::NumInstances], 1u);
    const vk::Pipeline main = pipeline.Handle();
    const vk::Pipeline squaring = SquarePass(pipeline);
    // The command captures its values instead of reading members or registers when it runs,
    // because ResetBindings follows at once and the next draw rewrites that state.
    scheduler.Record([main, squaring, indexed, count, instances, vertex_offset, instance_offset,
                      inputs = CurrentInputs(indexed), query](vk::CommandBuffer cmdbuf) {
        inputs.Bind(cmdbuf);
        const QueryScope counting{cmdbuf, query};
        // The main pipeline is bound already (BeginDraw); a squaring pipeline draws the same geometry again.
        for (const vk::Pipeline handle : {main, squaring}) {
            if (!handle)
                continue;
            if (handle != main)
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            // The first index is 0 because index_offset already went into the index buffer
            // binding. The vertex offset is signed for an indexed draw, so a register value of
            // 0xFFFFFFFF becomes -1; the non-indexed draw takes it unsigned as the first vertex.
            if (indexed)
                cmdbuf.drawIndexed(count, instances, 0, static_cast<int32_t>(vertex_offset), instance_offset);
            else
                cmdbuf.draw(count, instances, vertex_offset, instance_offset);
        }
    });
    owner.counters.recorded_draws.fetch_add(1, std::memory_order_relaxed);
    if (FrameCapture::state != 0) {
        const Shader::Info* ps = pipeline.GetStages()[0];
        const uint64_t ps_hash = ps != nullptr ? ps->shader_hash : 0;
        FrameCapture::Draw(vs != nullptr ? vs->shader_hash : 0, ps_hash, count, instances);
        // The key holds target 0's blend control only while blending is on for it.
        const uint32_t blend = pipeline.GetKey().blend[0];
        if ((blend >> 30 & 1) != 0 && color_ids[0]) {
            const uint32_t depth = regs[kDbDepthControl];
            // Unpacks the blend word by fields: source in bits 0 to 4, function in bits 5 to 7,
            // destination in bits 8 to 12. A word of 0x40000504 has bit 30 set and prints src 4,
            // dst 5, func 0. The two digits after z are bits 1 and 2 of the depth control.
            FrameCapture::Note(fmt::format("\n  blend ps {:08x} idx {}: src {} dst {} func {} z {}{}",
                                           static_cast<uint32_t>(ps_hash), count, blend & 0x1F, blend >> 8 & 0x1F,
                                           blend >> 5 & 7, depth >> 1 & 1, depth >> 2 & 1));
        }
    }
    ResetBindings(false);
    scheduler.KickRecording(false);
}

void Rasterizer::Gpu::DrawIndirectRecord(const GraphicsPipeline& pipeline, bool indexed, uint64_t address,
                                         uint32_t stride, uint32_t max_count, uint64_t count_address) {
    // The supported records are Vulkan's own indirect records.
    if (stride != (indexed ? 20u : 16u)) {
        // An indexed record is five 32-bit words, 20 bytes, and a plain one is four, 16 bytes. The
        // GPU reads the guest's records directly with no conversion, so a different layout cannot
        // be drawn.
        SkipOnce(indexed ? "indexed indirect draw with a stride other than 20"
                         : "indirect draw with a stride other than 16");
        return;
    }
    if (max_count == 0)
        return;
    if (DrawPipe::on_stage_b) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    const OcclusionQuery query = Query();
    drawing_vs_hash = pipeline.GetStages()[3] != nullptr ? pipeline.GetStages()[3]->shader_hash : 0;
    drawing_ps_hash = pipeline.GetStages()[0] != nullptr ? pipeline.GetStages()[0]->shader_hash : 0;
    drawing_indirect = true;
    PrepareRenderState(pipeline, nullptr);
    if (game_taa_skipped) {
        DropBindings(false);
        return;
    }
    if (!BindResources(pipeline))
        return;
    const RenderState state = BuildRenderState();
    BindVertexBuffers(pipeline, nullptr);
    // The index buffer is bound from offset 0, since each argument record carries its own first
    // index.
    if ((indexed && !BindIndexBuffer(0)) || !RestartIndexSupported(indexed)) {
        ResetBindings(false);
        return;
    }
    // The whole argument array is checked and obtained, not just the first record: 8 indexed
    // records take 20 * 8 = 160 bytes. The optional count is a single 32-bit word, hence the 4
    // bytes.
    const uint32_t bytes = stride * max_count;
    if (!owner.IsMapped(address, bytes) || (count_address != 0 && !owner.IsMapped(count_address, 4))) {
        SkipOnce("indirect draw whose arguments are not GPU-mapped");
        ResetBindings(false);
        return;
    }
    const auto args = buffer_cache.ObtainBuffer(address, bytes, false, false);
    // The check reports whether earlier work on the range calls for a barrier, and the result is
    // added to barriers_pending, keeping what binding raised. It must come before BeginDraw, where
    // the flush happens.
    barriers_pending |= runtime.IsBufferAccessed(args.buffer, args.offset, bytes, false);
    VideoCore::BufferCache::BufferRef count_ref{};
    if (count_address != 0) {
        count_ref = buffer_cache.ObtainBuffer(count_address, 4, false, false);
        barriers_pending |= runtime.IsBufferAccessed(count_ref.buffer, count_ref.offset, 4, false);
    }
    NotePass(pipeline, state);
    BeginDraw(pipeline, state, indexed);
    scheduler.Record([main = pipeline.Handle(), squaring = SquarePass(pipeline), indexed, stride, max_count,
                      arg_buffer = args.buffer->Handle(), arg_offset = args.offset,
                      count_buffer = count_ref.buffer != nullptr ? count_ref.buffer->Handle() : vk::Buffer{},
                      count_offset = count_ref.offset, inputs = CurrentInputs(indexed),
                      query](vk::CommandBuffer cmdbuf) {
        if (!main)
            return;
        inputs.Bind(cmdbuf);
        const QueryScope counting{cmdbuf, query};
        for (const vk::Pipeline handle : {main, squaring}) {
            if (!handle)
                continue;
            if (handle != main)
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            // With a count buffer the GPU draws the smaller of the stored count and max_count.
            // Without one the captured handle is null, and exactly max_count records are drawn.
            if (count_buffer) {
                if (indexed)
                    cmdbuf.drawIndexedIndirectCount(arg_buffer, arg_offset, count_buffer, count_offset, max_count,
                                                    stride);
                else
                    cmdbuf.drawIndirectCount(arg_buffer, arg_offset, count_buffer, count_offset, max_count, stride);
            } else if (indexed) {
                cmdbuf.drawIndexedIndirect(arg_buffer, arg_offset, max_count, stride);
            } else {
                cmdbuf.drawIndirect(arg_buffer, arg_offset, max_count, stride);
            }
        }
    });
    owner.counters.recorded_draws.fetch_add(1, std::memory_order_relaxed);
    // The argument records are read by the draw.
    buffer_accesses.push_back({args.buffer, args.offset, bytes, false});
    ResetBindings(false);
    scheduler.KickRecording(false);
}

// Lets the host carry out a known shader if it can, and otherwise binds the resources and records
// the dispatch outside any rendering scope. The diagnostics and the upscaler hook stand before the
// host shortcut because that path returns early.
void Rasterizer::Gpu::DispatchRecord(const ComputePipeline& pipeline, const uint64_t* indirect_address) {
    // The synchronous entry polled already; the draw pipe's thread does it here.
    if (DrawPipe::on_stage_b) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    gbuffer_draw = false;
    DiagPassBoundary(true);
    const Shader::Info* info = pipeline.GetStages()[5];
    const auto block = ComputeBlock();
    // The census and the upscale point see every dispatch, also one the host carries out: the upscale runs before
    // the game's shader, whoever runs that.
    if (ResCensus::Get().Enabled())
        CensusDispatch(pipeline);
    // The pointer comparison limits the hook to the case where the upscaler in use is the set
    // itself; with another upscaler, or none, dispatches are not reported to it.
    if (upscaler_set != nullptr && upscaler == upscaler_set.get() && info != nullptr)
        NoteUpscalerDispatch(info->shader_hash);
    // Shaders the host carries out itself: nothing is bound or recorded for them.
    if (info != nullptr && indirect_address == nullptr) {
        // Gives the host implementation access to the caches through callbacks. Only direct
        // dispatches get here: the shape is taken from the register block, while an indirect
        // dispatch has its group counts in GPU memory.
        ShaderHleContext context{
            instance,
            runtime,
            buffer_cache.GetStreamBuffer(),
            [this](uint64_t address, uint32_t size, bool written) {
                const auto ref = buffer_cache.ObtainBuffer(address, size, written, false);
                return ShaderHleContext::BufferRef{ref.buffer, ref.offset};
            },
            [this](uint64_t address, uint64_t size) {
                // Either cache may hold data newer than guest memory, so both are asked. The host
                // side can then tell whether reading the range from the CPU would give stale
                // contents.
                return buffer_cache.IsRegionGpuModified(address, size) ||
                       texture_cache.HasGpuModifiedImage(address, size);
            },
            [](uint64_t address, uint64_t size) {
                return Core::MemoryManager::Instance().ClampRangeSize(address, size);
            },
            [this](uint64_t address, uint64_t size) { owner.InvalidateMemory(address, size, true); },
        };
        // True means that the host did the work. Returning needs no ResetBindings, as nothing is
        // bound yet, and the dispatch is not added to recorded_dispatches.
        if (ExecuteShaderHLE(*info, DispatchShape(block), context))
            return;
    }
    if (!BindResources(pipeline))
        return;
    VideoCore::BufferCache::BufferRef args{};
    if (indirect_address != nullptr) {
        // Twelve bytes are Vulkan's indirect dispatch record: three 32-bit group counts for x, y
        // and z.
        if (!owner.IsMapped(*indirect_address, 12)) {
            SkipOnce("indirect dispatch whose arguments are not GPU-mapped");
            ResetBindings(true);
            return;
        }
        args = buffer_cache.ObtainBuffer(*indirect_address, 12, false, false);
        barriers_pending |= runtime.IsBufferAccessed(args.buffer, args.offset, 12, false);
    }
    if (barriers_pending) {
        runtime.FlushBarriers();
        barriers_pending = false;
    }
    // Vulkan does not allow a dispatch inside a rendering scope, so one left open by an earlier
    // draw is closed first.
    scheduler.EndRendering();
    // Words 1 to 3 of the block are the group counts. For an indirect dispatch they only feed the
    // profiler label and the capture; the GPU takes its counts from the argument buffer.
    const uint32_t x = block[1], y = block[2], z = block[3];
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr; profiler != nullptr && info != nullptr) {
        const uint64_t label = info->shader_hash ^ 0xd15a;
        profiler->Mark(label, [&] {
            return fmt::format("dispatch cs {:016x} ({}x{}x{} groups)", info->shader_hash, x, y, z);
        });
    }
    pipeline.BindResources(write_list, push_data);
    if (FrameCapture::state != 0 && info != nullptr)
        FrameCapture::Dispatch(info->shader_hash, x, y, z);
    // Read once and captured, so that the barrier before the dispatch and the one after it are
    // either both recorded or both left out.
    const bool full = Scheduler::FullBarriers();
    scheduler.Record([handle = pipeline.Handle(), x, y, z, full, arg_buffer = args.buffer,
                      arg_offset = args.offset](vk::CommandBuffer cmdbuf) {
        if (full)
            Scheduler::RecordFullBarrier(cmdbuf);
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        if (arg_buffer != nullptr)
            cmdbuf.dispatchIndirect(arg_buffer->Handle(), arg_offset);
        else
            cmdbuf.dispatch(x, y, z);
        if (full)
            Scheduler::RecordFullBarrier(cmdbuf);
    });
    owner.counters.recorded_dispatches.fetch_add(1, std::memory_order_relaxed);
    // The images the dispatch touched, dumped while a capture records (ZELTOR_DIAG_IMAGES).
    if (DiagImagesEnabled() && FrameCapture::state == FrameCapture::kCapturing && info != nullptr) {
        const std::string label = fmt::format("cs{:08x}", static_cast<uint32_t>(info->shader_hash));
        // An image touched by the dispatch may have left the cache by now, so each id is checked
        // before it is used.
        for (const Common::SlotId id : touched_images)
            if (texture_cache.IsAllocated(id))
                texture_cache.DiagDumpImage(id, label.c_str());
    }
    ResetBindings(true);
    scheduler.KickRecording(false);
}

// ---- Special modes ---------------------------------------------------------------------------------------------

AmdGpu::CbDbExtent Rasterizer::Gpu::TargetHint(uint32_t slot) const {
    // Slots 0 to 7 are the colour targets and slot 8 is depth. On the draw pipe's thread the
    // extents come from the packet, because the command processor may have moved on to later hints
    // by then. With neither source the hint stays zero.
    AmdGpu::CbDbExtent hint{};
    if (DrawPipe::on_stage_b)
        hint.raw = packet_extents[slot];
    else if (liverpool != nullptr)
        hint.raw = slot < 8 ? liverpool->cb_hints[slot] : liverpool->db_hint;
    return hint;
}

VideoCore::TextureCache::ImageDesc Rasterizer::Gpu::TargetDesc(uint32_t slot) const {
    const AmdGpu::ColorBuffer buffer = AmdGpu::ColorBuffer::FromRegs(Regs(), slot);
    const AmdGpu::CbDbExtent hint = TargetHint(slot);
    return {VideoCore::ImageInfo{buffer, hint}, VideoCore::ImageViewInfo{buffer},
            VideoCore::TextureCache::BindingType::RenderTarget};
}

VideoCore::TextureCache::ImageDesc Rasterizer::Gpu::DepthDesc(bool write_surface) const {
    const AmdGpu::Regs& regs = Regs();
    const AmdGpu::DepthBuffer depth = AmdGpu::DepthBuffer::FromRegs(regs);
    const AmdGpu::DepthView view = AmdGpu::DepthView::FromRegs(regs);
    const AmdGpu::CbDbExtent hint = TargetHint(8);
    // The layer count runs from slice 0, not from the start of the view: a view of slices 2 to 5
    // needs an image of 6 layers. Address registers are in units of 256 bytes, so 0x12345 stands
    // for 0x1234500. The write_surface flag selects which of the two depth surfaces is described.
    return {VideoCore::ImageInfo{depth, view.SliceMax() + 1, uint64_t{regs[0xA005]} << 8, hint, write_surface},
            VideoCore::ImageViewInfo{depth, view, AmdGpu::DepthControl::FromRegs(regs)},
            VideoCore::TextureCache::BindingType::DepthTarget};
}

// Turns a fast clear that exists only in the surface's metadata into a real clear of the image. It
// gives up early when target 0 has no address, no valid format or no fast clear enabled, and again
// when no clear is pending.
void Rasterizer::Gpu::EliminateFastClear() {
    const AmdGpu::ColorBuffer buffer = AmdGpu::ColorBuffer::FromRegs(Regs(), 0);
    if (buffer.words[0] == 0 || buffer.RawDataFormat() == AmdGpu::DataFormat::FormatInvalid || !buffer.FastClear())
        return;
    VideoCore::TextureCache::ImageDesc desc = TargetDesc(0);
    const Common::SlotId id = texture_cache.FindImage(desc);
    if (!id)
        return;
    texture_cache.FindRenderTarget(id, desc);
    // Only a fast clear no pass has carried out on the view's first slice is applied; the tiles drawn since it
    // keep what was drawn only while it stays pending, so the clear covers the slices it was pending for.
    const auto meta = texture_cache.surface_metas.find(buffer.CmaskAddress());
    const uint32_t first = buffer.SliceStart(), last = buffer.SliceMax();
    if (meta == texture_cache.surface_metas.end() || (meta->second.clear_mask >> (first % 32) & 1) == 0)
        return;
    // One mask bit per slice, taken modulo 32: slices 2 to 4 clear bits 2, 3 and 4, the mask 0x1C,
    // while slice 33 shares bit 1. Dropping the bits stops the same clear from being applied a
    // second time over later drawing.
    for (uint32_t slice = first; slice <= last; ++slice)
        meta.value().clear_mask &= ~(1u << (slice % 32));
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    // Image clears are transfer commands, which Vulkan does not allow inside a rendering scope.
    scheduler.EndRendering();
    const VideoCore::ImageViewInfo& view = desc.view_info;
    owner.ScopeMarker(
        [&] {
            runtime.ClearImage(&image, {{view.base_level, view.base_layer}, {view.levels, view.layers}},
                               LiverpoolToVK::ColorBufferClearValue(buffer));
        },
        "EliminateFastClear:MRT={:#x}:M={:#x}", buffer.Address(), buffer.CmaskAddress());
    // The clear did not go through a draw, so the image is marked here as holding GPU-written
    // contents.
    image.flags |= VideoCore::GpuWritten;
}

// Resolves colour target 0 into colour target 1, with both described by the current registers. If
// either has no address or no image, nothing is recorded.
void Rasterizer::Gpu::Resolve() {
    VideoCore::TextureCache::ImageDesc src_desc = TargetDesc(0);
    VideoCore::TextureCache::ImageDesc dst_desc = TargetDesc(1);
    if (src_desc.info.guest_address == 0 || dst_desc.info.guest_address == 0)
        return;
    const Common::SlotId src_id = texture_cache.FindImage(src_desc, true);
    if (!src_id)
        return;
    texture_cache.TouchImage(texture_cache.GetImage(src_id));
    const Common::SlotId dst_id = texture_cache.FindImage(dst_desc, true);
    if (!dst_id)
        return;
    // As a render target: brought up to date, marked GPU-written and read back like one.
    texture_cache.FindRenderTarget(dst_id, dst_desc);
    // Only ids are held across the lookups. This reference is taken after the last of them, and
    // the source is fetched again by id when the resolve is issued, so neither depends on where an
    // image was before a lookup.
    VideoCore::Image& dst_image = texture_cache.GetImage(dst_id);
    texture_cache.TouchImage(dst_image);
    scheduler.EndRendering();
    const auto range = [](const VideoCore::ImageViewInfo& view) {
        return VideoCore::SubresourceRange{{view.base_level, view.base_layer}, {view.levels, view.layers}};
    };
    owner.ScopeMarker(
        [&] {
            runtime.ResolveImage(&texture_cache.GetImage(src_id), &dst_image, range(src_desc.view_info),
                                 range(dst_desc.view_info));
        },
        "Resolve:MRT0={:#x}:MRT1={:#x}", src_desc.info.guest_address, dst_desc.info.guest_address);
    dst_image.flags |= VideoCore::GpuWritten;
}

void Rasterizer::Gpu::DepthStencilCopy() {
    // The same registers are described twice, once as the read surface and once as the write
    // surface, which gives the source and the destination of the copy.
    VideoCore::TextureCache::ImageDesc src_desc = DepthDesc(false);
    VideoCore::TextureCache::ImageDesc dst_desc = DepthDesc(true);
    const Common::SlotId src_id = texture_cache.FindImage(src_desc);
    if (!src_id)
        return;
    texture_cache.TouchImage(texture_cache.GetImage(src_id));
    const Common::SlotId dst_id = texture_cache.FindImage(dst_desc);
    if (!dst_id)
        return;
    // Surfaces that differ only in their stencil address are one host image: a copy onto itself is no copy.
    if (dst_id == src_id) {
        SkipOnce("depth-stencil copy whose read and write surfaces are one image");
        return;
    }
    VideoCore::Image& dst_image = texture_cache.GetImage(dst_id);
    texture_cache.TouchImage(dst_image);
    const AmdGpu::DepthView view = AmdGpu::DepthView::FromRegs(Regs());
    // Both ends of the view are included: slices 2 to 5 make 4 layers. If the end lies below the
    // start, the unsigned subtraction would wrap, so a single layer is copied instead.
    const uint32_t layers = view.SliceMax() >= view.SliceStart() ? view.SliceMax() - view.SliceStart() + 1 : 1;
    scheduler.EndRendering();
    const AmdGpu::Regs& regs = Regs();
    owner.ScopeMarker(
        [&] {
            // One range serves both images, so slices keep their numbers in the copy, and only mip
            // level 0 is copied.
            runtime.CopyDepthStencil(&texture_cache.GetImage(src_id), &dst_image,
                                     {{0, view.SliceStart()}, {1, layers}});
        },
        "DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}", uint64_t{regs[0xA012]} << 8,
        uint64_t{regs[0xA013]} << 8, uint64_t{regs[0xA014]} << 8, uint64_t{regs[0xA015]} << 8);
    dst_image.flags |= VideoCore::GpuWritten;
}

}  // namespace Vulkan
