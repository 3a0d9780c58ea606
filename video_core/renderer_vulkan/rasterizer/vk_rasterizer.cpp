// The rasterizer's lifecycle, submission entries, thread predicates and the memory, GDS and DMA operations.
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/stats.h"
#include "common/switches.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "platform/thread.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/diagnostics/vk_rasterizer_diagnostics.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/device/vk_settings.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace Vulkan {

namespace {

// Only the first character counts: "1" and "10" both give true, while an unset switch (null) and
// an empty one (whose first character is the terminator) give false.
bool EnvStartsWith1(Common::SwitchName name) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] == '1';
}

// The command processor waits on the draw scheduler itself.
class DrawSchedulerWaits final : public SchedulerWaits {
public:
    // Keeps a reference only, so the draw scheduler has to outlive this object, which the
    // rasterizer owns as device_scheduler_.
    explicit DrawSchedulerWaits(Scheduler& scheduler_) : scheduler{scheduler_} {}
    void WaitDeferredSignals() override { scheduler.WaitDeferredSignals(); }
    void WaitHostCopies() override { scheduler.WaitHostCopies(); }

private:
    Scheduler& scheduler;
};

// GDS is 64 KiB: an access must lie inside it.
constexpr uint64_t kGdsBytes = VideoCore::BufferCache::kGdsBufferSize;
// The size is tested first so that the subtraction cannot wrap, and offset + bytes, which could,
// is never formed. With 65536 bytes of GDS, 4 bytes at 65532 pass and 4 bytes at 65533 fail.
bool InGds(uint64_t offset, uint64_t bytes) {
    return bytes <= kGdsBytes && offset <= kGdsBytes - bytes;
}

// Lays `words` copies of the 32-bit `value` from `offset` on, the first one at `offset` whatever its alignment, as
// the console's DMA fill does. vkCmdFillBuffer takes word-aligned offsets only: the aligned middle is a fill with
// the pattern turned to begin where the middle does, and the bytes before and after it, which together make one
// copy of the pattern, are copied from a staged copy of it.
void FillWords(Runtime& runtime, const VideoCore::Buffer* buffer, uint64_t offset, uint64_t words, uint32_t value) {
    // Worked example: offset 5, 2 words, value 0x44332211. The end is 13, head 3, middle 8 and
    // tail 12. Bytes 5 to 7 get 11 22 33 from the staged copy, the fill writes 8 to 11 with the
    // value rotated right by 24 bits, 0x33221144 (bytes 44 11 22 33), and byte 12 gets the
    // remaining 44. At least one word is expected; FillBuffer returns before calling this with
    // none.
    const uint64_t end = offset + 4 * words;
    const uint64_t head = (4 - offset % 4) % 4;
    const uint64_t middle = offset + head;
    const uint64_t tail = end & ~3ull;
    // A single word at an unaligned offset has no aligned middle: offset 5 gives middle 8 and tail
    // 8. The fill is left out, as Vulkan allows no fill of size zero, and the two edge copies
    // write the whole word.
    if (tail > middle)
        runtime.FillBuffer(buffer, middle, tail - middle, std::rotr(value, static_cast<int>(8 * head)));
    // An aligned start means an aligned end too, so the fill has covered everything. Going on
    // would also build a copy region of zero bytes, which Vulkan does not allow.
    if (head == 0)
        return;
    const StagingBufferRef staging = runtime.GetStaging().Request(4, VideoCore::MemoryType::HostUncached);
    std::memcpy(staging.mapped, &value, 4);
    staging.buffer->Flush(staging.offset, 4);
    // The length is a multiple of 4, so the bytes left over at the end number 4 - head and
    // continue the pattern exactly where the first edge stopped in it.
    const vk::BufferCopy edges[] = {{staging.offset, offset, head}, {staging.offset + head, tail, 4 - head}};
    runtime.CopyBuffer(staging.buffer, buffer, edges);
}

}  // namespace

// Leaves gpu_ null, which is why the entries below test it before touching device state.
Rasterizer::Rasterizer() = default;

// The caches are built before Gpu, which keeps references to the buffer and texture cache inside
// them. A null liverpool_ is accepted: Gpu then stops early without a pipeline cache, no
// companions start and nothing is registered.
Rasterizer::Rasterizer(const Instance& instance, Scheduler& draw_scheduler, Runtime& runtime,
                       AmdGpu::Liverpool* liverpool_)
    : device_scheduler_{std::make_unique<DrawSchedulerWaits>(draw_scheduler)},
      caches_{std::make_unique<VideoCore::GpuCaches>(*this, instance, draw_scheduler, runtime, liverpool_)} {
    // The cast down is valid because the initializer above has just created a GpuCaches in
    // caches_.
    auto& caches = static_cast<VideoCore::GpuCaches&>(*caches_);
    gpu_ = std::make_unique<Gpu>(*this, instance, draw_scheduler, runtime, liverpool_, caches);
    scheduler = device_scheduler_.get();
    liverpool = liverpool_;
    if (gpu_->pipeline_cache != nullptr)
        gpu_->StartCompanions();
    // Registration: from here on the command processor hands over its draws and dispatches (the pointer is read on
    // its thread, so it is set there, between packets). The null-GPU configuration builds everything and registers
    // nothing.
    if (liverpool != nullptr && !EnvStartsWith1("ZELTOR_NULL_GPU")) {
        // registered_ remembers that the pointer was handed over, so the destructor sends the
        // matching command only in that case.
        liverpool->SendCommand<true>([this] { liverpool->rasterizer = this; });
        registered_ = true;
    }
    GpuProfiler::Init(instance, draw_scheduler);
    // The command processor labels the commands it hands over while these are on.
    markers = EmulatorSettingsImpl::IsVkHostMarkersEnabled();
}

Rasterizer::~Rasterizer() {
    // Registrations first, so that no command, memory event or fault reaches a rasterizer being taken down.
    if (registered_)
        liverpool->SendCommand<true>([this] {
            // Cleared only while it still points here: a rasterizer that has registered itself
            // since keeps its place. The memory manager's pointer below is treated the same way.
            if (liverpool->rasterizer == this)
                liverpool->rasterizer = nullptr;
        });
    if (Core::MemoryManager::Instance().GetRasterizer() == this)
        Core::MemoryManager::Instance().SetRasterizer(nullptr);
    if (gpu_ != nullptr) {
        // The draw pipe next: it records what was posted before, then its thread ends.
        draw_pipe = nullptr;
        gpu_->pipe.reset();
        gpu_->constant_ring.reset();
        // The hook's data points at bind_helper inside Gpu, while the runtime is only referenced
        // and lives on. Left set, a later copy operation would call into freed memory.
        gpu_->runtime.access_hook = nullptr;
        gpu_->runtime.access_hook_data = nullptr;
        // Work already recorded may still use the buffers and images of the caches, so the
        // scheduler finishes before any of them is destroyed.
        gpu_->scheduler.Finish();
        draw_preparation = nullptr;
    }
    // Gpu goes before the caches because it refers to them, and its destructor still takes down
    // the upscalers that were built on the texture cache.
    gpu_.reset();
    caches_.reset();
    scheduler = &scheduler_;
}

// Exactly one thread qualifies at a time: with a draw pipe it is the pipe's consuming thread, and
// the command processor's own thread then gives false. Without either object the answer is false
// for every id.
bool Rasterizer::IsGpuSideThreadId(uint64_t thread_id) const {
    if (draw_pipe != nullptr)
        return thread_id == draw_pipe->ConsumerThreadId();
    return liverpool != nullptr && thread_id == liverpool->gpu_os_thread_id;
}

void Rasterizer::NotePendingGpuWrite(uint64_t address, uint64_t bytes) {
    if (gpu_ != nullptr && gpu_->pipe != nullptr && bytes != 0)
        gpu_->pipe->NotePendingGpuWrite(address, bytes);
}

// An empty range overlaps nothing, matching NotePendingGpuWrite, which drops empty writes. Without
// a pipe no write is pending and the answer is false.
bool Rasterizer::PendingWriteOverlaps(uint64_t address, uint64_t size) const {
    return gpu_ != nullptr && gpu_->pipe != nullptr && size != 0 && gpu_->pipe->PendingWriteOverlaps(address, size);
}

void Rasterizer::DrainBeforeSubmit() {
    if (gpu_ != nullptr && gpu_->pipe != nullptr)
        gpu_->pipe->DrainBeforeSubmit();
}

// Entries that record commands themselves call this first, so that what was posted to the pipe
// earlier is recorded ahead of them. `where` carries the location of the caller that asked for the
// drain.
void Rasterizer::DrainDrawPipe(uint32_t reason, std::source_location where) {
    if (gpu_ != nullptr && gpu_->pipe != nullptr)
        gpu_->pipe->DrainDrawPipe(reason, where);
}

void Rasterizer::RetireSubmission() {
    if (gpu_ != nullptr && gpu_->pipe != nullptr)
        gpu_->pipe->RetireSubmission();
}

// With the pipe in use the callback is handed to it and the result is the pipe's. Otherwise the
// pipe is drained, the callback runs at once on the calling thread and the result is false; bytes
// and mask play no part then. The drain is still needed here because UsePipe() is asked separately
// from whether a pipe exists.
bool Rasterizer::RunInOrder(InOrderCallback callback, const void* data, uint32_t bytes, uint64_t mask) {
    if (gpu_ != nullptr && gpu_->UsePipe())
        return gpu_->pipe->RunInOrder(callback, data, bytes, mask);
    DrainDrawPipe(kDrainRasterizer);
    callback(*this, static_cast<const uint8_t*>(data));
    return false;
}

bool Rasterizer::CountsOcclusion() const {
    return gpu_ != nullptr && gpu_->occlusion_pool;
}

// Returns a running total: CollectQueries adds to samples_passed and nothing here sets it back, so
// a caller interested in a span has to subtract two readings. Each call drains the pipe and, when
// queries are outstanding, waits for the device.
uint64_t Rasterizer::OcclusionSamples() {
    if (!CountsOcclusion())
        return 0;
    DrainDrawPipe(kDrainRasterizer);
    gpu_->occlusion_wanted = true;
    gpu_->CollectQueries();
    return gpu_->samples_passed;
}

void Rasterizer::ScopeMarkerBegin(const std::string_view& label, bool from_guest) {
    RecordMarker(MarkerKind::Begin, label, 0, from_guest);
}

void Rasterizer::ScopeMarkerEnd(bool from_guest) {
    RecordMarker(MarkerKind::End, {}, 0, from_guest);
}

void Rasterizer::ScopedMarkerInsert(const std::string_view& label, bool from_guest) {
    RecordMarker(MarkerKind::Insert, label, 0, from_guest);
}

void Rasterizer::ScopedMarkerInsertColor(const std::string_view& label, uint32_t color, bool from_guest) {
    RecordMarker(MarkerKind::Insert, label, color, from_guest);
}

// The drain puts the label after the draws that were posted before it; without it a label could
// land in front of work it should follow.
void Rasterizer::RecordMarker(MarkerKind kind, std::string_view label, uint32_t color, bool from_guest,
                              std::source_location where) {
    DrainDrawPipe(kDrainRasterizer, where);
    const bool on = from_guest ? EmulatorSettingsImpl::IsVkGuestMarkersEnabled()
                               : EmulatorSettingsImpl::IsVkHostMarkersEnabled();
    // Without debug utils on the instance the entry points are null: a label is not worth a crash.
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (!on || gpu_ == nullptr || !d.vkCmdBeginDebugUtilsLabelEXT || !d.vkCmdEndDebugUtilsLabelEXT ||
        !d.vkCmdInsertDebugUtilsLabelEXT)
        return;
    // The label is copied into a string because the recorded command can run after this call has
    // returned, when the characters behind the view may be gone.
    gpu_->scheduler.Record([kind, text = std::string(label), color](vk::CommandBuffer cmdbuf) {
        Vulkan::RecordMarker(cmdbuf, kind, text, color);
    });
}

// The report is filled in before the bindings are dropped, since the pipeline and the list sizes
// it describes are cleared in the second half. Without device state only the reason is reported.
void Rasterizer::OnCommandFailed(const char* reason) {
    counters.failed.fetch_add(1);
    CommandFailure failure;
    failure.what = reason != nullptr ? reason : "?";
    if (gpu_ != nullptr) {
        Gpu& g = *gpu_;
        // A texture task still running writes the lists being dropped: it finishes first.
        g.bind_helper.Join();
        // A failure before a pipeline was chosen leaves this null; the report then keeps its
        // default kind and lists no stages.
        if (const Pipeline* pipeline = g.current_pipeline; pipeline != nullptr) {
            failure.kind = pipeline->IsCompute() ? CommandFailure::Kind::Dispatch : CommandFailure::Kind::Draw;
            // Empty stage slots are passed over but the index is stored, so stages present in
            // slots 0 and 4 are reported as 0 and 4, not 0 and 1.
            const auto stages = pipeline->GetStages();
            for (uint32_t i = 0; i < stages.size(); ++i)
                if (const Shader::Info* info = stages[i]; info != nullptr)
                    failure.stages.push_back({i, info->shader_hash, info->images.size(), info->samplers.size(),
                                              info->buffers.size()});
        }
        // Size and capacity of each list, identified by position alone: whatever reads the report
        // depends on this order.
        failure.lists = {{{g.image_infos.size(), g.image_infos.capacity()},
                          {g.buffer_infos.size(), g.buffer_infos.capacity()},
                          {g.touched_images.size(), g.touched_images.capacity()},
                          {g.buffer_accesses.size(), g.buffer_accesses.capacity()},
                          {g.image_bindings.size(), g.image_bindings.capacity()},
                          {g.desc_store.size(), g.desc_store.capacity()}}};
        // The half-done bindings go: the next command starts from empty lists.
        g.DropBindings(failure.kind == CommandFailure::Kind::Dispatch);
        // Otherwise a later command failing before it picks a pipeline would be reported with this
        // one's stages.
        g.current_pipeline = nullptr;
    }
    ReportCommandFailure(failure);
}

// The tick is read after the drain, so it covers the posted draws, and before the flush, so it
// names the work being submitted and not what follows. 0 is returned without device state.
uint64_t Rasterizer::Flush() {
    if (gpu_ == nullptr)
        return 0;
    DrainDrawPipe(kDrainRasterizer);
    const uint64_t tick = gpu_->scheduler.CurrentTick();
    gpu_->scheduler.Flush();
    return tick;
}

void Rasterizer::Finish() {
    if (gpu_ == nullptr)
        return;
    DrainDrawPipe(kDrainRasterizer);
    gpu_->scheduler.Finish();
}

void Rasterizer::OnSubmit() {
    if (texture_cache == nullptr)
        return;
    DrainDrawPipe(kDrainRasterizer);
    // The flag is lowered before the processing, so that a request raised during it stays pending
    // for the next submission.
    if (gpu_ != nullptr && gpu_->fault_buffer_pending) {
        gpu_->fault_buffer_pending = false;
        gpu_->buffer_cache.ProcessFaultBuffer();
    }
    texture_cache->ProcessDownloadImages();
    texture_cache->RunGarbageCollector();
    if (gpu_ != nullptr)
        gpu_->runtime.TickFrame();
}

// Null without device state and also when the rasterizer was built without a command processor;
// callers have to check.
PipelineCache* Rasterizer::GetPipelineCache() const {
    return gpu_ != nullptr ? gpu_->pipeline_cache.get() : nullptr;
}

// The counters go up before the checks, so they count draws asked for, including those that end
// here for lack of a pipeline cache. `prepared` may be null, as NextDraw gives null for a draw
// without a prepared slot.
void Rasterizer::Draw(bool indexed, uint32_t index_offset, const PreparedDraw* prepared) {
    counters.draws.fetch_add(1, std::memory_order_relaxed);
    ZeltorStats::draws.fetch_add(1, std::memory_order_relaxed);
    if (gpu_ != nullptr && gpu_->pipeline_cache != nullptr)
        gpu_->Draw(indexed, index_offset, prepared);
}

void Rasterizer::DrawIndirect(bool indexed, uint64_t base, uint32_t offset, uint32_t stride, uint32_t max_count,
                              uint64_t count_address, uint16_t base_vertex_reg, uint16_t start_instance_reg) {
    if (gpu_ == nullptr || gpu_->pipeline_cache == nullptr)
        return;
    // The 32-bit offset is widened to the 64-bit base before the addition, so the sum can cross a
    // 4 GiB boundary without wrapping.
    gpu_->DrawIndirect(indexed, base + offset, stride, max_count, count_address,
                       DrawIndirectParams{base_vertex_reg, start_instance_reg});
}

void Rasterizer::DispatchDirect() {
    counters.dispatches.fetch_add(1, std::memory_order_relaxed);
    ZeltorStats::dispatches.fetch_add(1, std::memory_order_relaxed);
    if (gpu_ != nullptr && gpu_->pipeline_cache != nullptr)
        gpu_->Dispatch(nullptr, 0);
}

// An indirect dispatch reads three 32-bit group counts, 12 bytes; a smaller argument range cannot
// hold them and the dispatch is dropped.
void Rasterizer::DispatchIndirect(uint64_t address, uint32_t offset, uint32_t size) {
    if (gpu_ == nullptr || gpu_->pipeline_cache == nullptr || size < 12)
        return;
    const uint64_t at = address + offset;
    // Passes a pointer to a local, valid only during the call. A null pointer in its place is how
    // DispatchDirect marks the direct form.
    gpu_->Dispatch(&at, size);
}

void Rasterizer::FillBuffer(uint64_t address, uint32_t bytes, uint32_t value, bool in_gds) {
    // Whole words only: the bytes past the last one are left as they are.
    bytes &= ~3u;
    // Tested after the rounding: 7 bytes become 4 and are filled, 3 bytes become 0 and end here,
    // which keeps FillWords from being called with no words.
    if (gpu_ == nullptr || bytes == 0)
        return;
    DrainDrawPipe(kDrainRasterizer);
    const VideoCore::ResidencyTag residency{"dma-fill"};
    Gpu& g = *gpu_;
    if (in_gds) {
        // For GDS `address` is an offset into the GDS buffer, so it is checked against the
        // buffer's size and not against the GPU mapping.
        if (!InGds(address, bytes)) {
            LOG_ERROR("Render.Vulkan", "GDS fill at {:#x} of {} bytes lies outside GDS; skipped", address, bytes);
            return;
        }
        FillWords(g.runtime, &g.buffer_cache.GetGdsBuffer(), address, bytes / 4, value);
        return;
    }
    if (!IsMapped(address, bytes)) {
        LOG_ERROR("Render.Vulkan", "DMA fill at {:#x} of {} bytes is not GPU-mapped; skipped", address, bytes);
        return;
    }
    // A fill of a metadata surface rewrites it: every slice has a fast clear pending again.
    if (const auto meta = g.texture_cache.surface_metas.find(address); meta != g.texture_cache.surface_metas.end())
        meta.value().clear_mask = ~0u;
    // Always on the GPU, also over memory the GPU holds nothing of: the fill stays in order with the work recorded
    // before it, and the processor writes no page the caches watch.
    VideoCore::written_binding_source = {"fill", 0};
    // The third argument is true where the range is about to be written, as here and for a copy's
    // destination, and false for a copy's source. The buffer returned can start before the range,
    // hence the fill at ref.offset and not at 0.
    const auto ref = g.buffer_cache.ObtainBuffer(address, bytes, true, false);
    g.texture_cache.InvalidateMemoryFromGPU(address, bytes, false);
    FillWords(g.runtime, ref.buffer, ref.offset, bytes / 4, value);
}

void Rasterizer::CopyBuffer(uint64_t dst, uint64_t src, uint32_t bytes, bool dst_gds, bool src_gds) {
    if (gpu_ == nullptr || bytes == 0)
        return;
    DrainDrawPipe(kDrainRasterizer);
    const VideoCore::ResidencyTag residency{"dma-copy"};
    Gpu& g = *gpu_;
    // Both ends are checked before either buffer is obtained, so a rejected copy leaves the caches
    // as they were. Unlike a fill, a copy keeps its exact byte count.
    if ((dst_gds && !InGds(dst, bytes)) || (src_gds && !InGds(src, bytes))) {
        LOG_ERROR("Render.Vulkan", "DMA copy of {} bytes reaches outside GDS; skipped", bytes);
        return;
    }
    // A GDS end is skipped here because its offset is not a guest address and would mean nothing
    // to the mapping test.
    if ((!dst_gds && !IsMapped(dst, bytes)) || (!src_gds && !IsMapped(src, bytes))) {
        LOG_ERROR("Render.Vulkan", "DMA copy {:#x} -> {:#x} of {} bytes is not GPU-mapped; skipped", src, dst, bytes);
        return;
    }
    // Always on the GPU, for the same reasons as a fill. A source that an image holds is read from the image.
    VideoCore::BufferCache::BufferRef src_ref{};
    VideoCore::BufferCache::BufferRef dst_ref{};
    if (src_gds)
        src_ref = {&g.buffer_cache.GetGdsBuffer(), src};
    else
        src_ref = g.buffer_cache.ObtainBuffer(src, bytes, false, true);
    // GDS offsets name no guest memory, so only the other branch has textures to invalidate.
    if (dst_gds) {
        dst_ref = {&g.buffer_cache.GetGdsBuffer(), dst};
    } else {
        g.texture_cache.InvalidateMemoryFromGPU(dst, bytes, true);
        VideoCore::written_binding_source = {"dma copy", 0};
        dst_ref = g.buffer_cache.ObtainBuffer(dst, bytes, true, true);
    }
    const vk::BufferCopy region{src_ref.offset, dst_ref.offset, bytes};
    g.runtime.CopyBuffer(src_ref.buffer, dst_ref.buffer, {&region, 1});
}

// Returns 0 without device state and for an offset whose 4 bytes do not fit in GDS, which the
// caller cannot tell from a stored 0. The last offset that works is 65532.
uint32_t Rasterizer::ReadDataFromGds(uint32_t gds_offset) {
    if (gpu_ == nullptr || !InGds(gds_offset, 4))
        return 0;
    DrainDrawPipe(kDrainRasterizer);
    Gpu& g = *gpu_;
    // The writers of GDS queued so far have run once the scheduler has reached the current tick: without the wait
    // the value would predate them.
    g.runtime.FlushBarriers();
    g.scheduler.Finish();
    VideoCore::Buffer& gds = g.buffer_cache.GetGdsBuffer();
    const std::span<uint8_t> mapped = gds.MappedSpan();
    // The span is too short when GDS is not mapped for the processor. InGds has bounded the
    // offset, so adding 4 cannot overflow.
    if (mapped.size() >= gds_offset + 4u) {
        uint32_t value = 0;
        // Copied bytewise because the offset need not be a multiple of 4.
        std::memcpy(&value, mapped.data() + gds_offset, 4);
        return value;
    }
    // A device-local GDS: read it through a host copy.
    VideoCore::Buffer readback(g.instance, 0, 4, VideoCore::MemoryType::HostCached, "gds readback");
    const vk::BufferCopy region{gds_offset, 0, 4};
    g.runtime.CopyBuffer(&gds, &readback, {&region, 1});
    g.runtime.FlushBarriers();
    // A second wait, for the copy just recorded: before it the value has not arrived, and
    // `readback` is a local that must not be destroyed while the device still writes to it.
    g.scheduler.Finish();
    uint32_t value = 0;
    std::memcpy(&value, readback.MappedSpan().data(), 4);
    return value;
}

// ---- Device state --------------------------------------------------------------------------------------------

Rasterizer::Gpu::Gpu(Rasterizer& owner_, const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                     AmdGpu::Liverpool* liverpool_, VideoCore::GpuCaches& caches)
    : owner{owner_}, instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      buffer_cache{caches.buffer_cache}, texture_cache{caches.texture_cache} {
    // Returning here leaves pipeline_cache, occlusion_pool, scene_targets and the upscalers empty.
    // The draw, dispatch and occlusion entries test for exactly that.
    if (liverpool == nullptr)
        return;
    PipelineRegisterSource source;
    // The source holds pointers to the live registers and the state hash, not copies, so the
    // command processor has to outlive the pipeline cache.
    source.regs = &liverpool->regs;
    // Evaluated at each call, because stage_cs may be set or cleared between them. It follows the
    // same preference as ComputeBlock(): the stage's own block first, then the one the command
    // processor serves. Capturing `this` ties the pipeline cache to this Gpu's address.
    source.compute_block = [this] {
        return stage_cs != nullptr ? std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(*stage_cs)
                                   : std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(
                                         liverpool->ServedComputeBlock());
    };
    source.state_hash = &liverpool->state_hash;
    source.clamp = [](uint64_t address, uint64_t size) {
        return Core::MemoryManager::Instance().ClampRangeSize(address, size);
    };
    pipeline_cache = std::make_unique<PipelineCache>(instance, scheduler, std::move(source),
                                                     buffer_cache.BlockBits());
    // A copy-engine operation first waits for a running texture-binding task, whose barriers it would record.
    if (bind_helper.Enabled()) {
        runtime.access_hook = &BindHelper::JoinHook;
        runtime.access_hook_data = &bind_helper;
    }
    const vk::Device device = instance.GetDevice();
    auto pool = device.createQueryPoolUnique({{}, vk::QueryType::eOcclusion, kOcclusionQueries});
    ASSERT_MSG(pool.result == vk::Result::eSuccess, "Failed to create the occlusion query pool: {}",
               vk::to_string(pool.result));
    occlusion_pool = std::move(pool.value);
    // Vulkan requires a query to be reset before its first use; CollectQueries does the same
    // before indices are used again.
    device.resetQueryPool(*occlusion_pool, 0, kOcclusionQueries);
    scene_targets = std::make_unique<SceneTargets>(instance, scheduler, runtime, texture_cache);
    // Built on *scene_targets, so it comes after it here and is released before it in the
    // destructor. `upscaler` is a plain pointer into the set and owns nothing.
    upscaler_set = UpscalerSet::Make(instance, scheduler, texture_cache, *scene_targets);
    upscaler = upscaler_set.get();
}

// Hands out indices from 0 up to kOcclusionQueries - 1. When they run out, CollectQueries waits
// for the device, adds up the results and sets next_query back to 0, so the index returned is 0
// again.
uint32_t Rasterizer::Gpu::TakeQuery() {
    if (next_query == kOcclusionQueries)
        CollectQueries();
    return next_query++;
}

// Every index handed out must have been begun and ended in recorded commands by now, or the
// waiting read below may never return. With three queries taken and results 10, 0 and 5,
// samples_passed grows by 15, queries 0 to 2 are reset and the next index is 0.
void Rasterizer::Gpu::CollectQueries() {
    if (next_query == 0)
        return;
    runtime.FlushBarriers();
    // Submits and completes the commands holding the queries; waiting for results of commands that
    // were not submitted would not end.
    scheduler.Finish();
    std::array<uint64_t, kOcclusionQueries> results{};
    const vk::Device device = instance.GetDevice();
    const vk::Result result =
        device.getQueryPoolResults(*occlusion_pool, 0, next_query, next_query * sizeof(uint64_t), results.data(),
                                   sizeof(uint64_t), vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait);
    // On failure the samples of this batch are left out of the total; the pool is reset and
    // numbering restarts either way, so later queries still work.
    if (result == vk::Result::eSuccess)
        for (uint32_t i = 0; i < next_query; ++i)
            samples_passed += results[i];
    else
        LOG_ERROR("Render.Vulkan", "Occlusion query results unavailable: {}", vk::to_string(result));
    device.resetQueryPool(*occlusion_pool, 0, next_query);
    next_query = 0;
}

// Compilations finish first, before anything they might use is destroyed. The rest reverses the
// construction: the plain pointer, the set it points into, then the scene targets the set was made
// with.
Rasterizer::Gpu::~Gpu() {
    if (pipeline_cache != nullptr)
        pipeline_cache->FinishCompilations();
    upscaler = nullptr;
    upscaler_set.reset();
    scene_targets.reset();
}

// A stage's register copy takes precedence over the live file while stage_regs is set. own_regs
// serves only the case without a command processor and must not be null there.
const AmdGpu::Regs& Rasterizer::Gpu::Regs() const {
    if (stage_regs != nullptr)
        return *stage_regs;
    return liverpool != nullptr ? liverpool->regs : *own_regs;
}

// Returns a view, not a copy: it is good only as long as the block it was taken from stays in
// place and unchanged.
std::span<const uint32_t, AmdGpu::ComputeBlockDwords> Rasterizer::Gpu::ComputeBlock() const {
    if (stage_cs != nullptr)
        return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(*stage_cs);
    if (liverpool != nullptr)
        return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(liverpool->ServedComputeBlock());
    return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(own_compute);
}

// Counts every skip but logs each text once. The list is static, hence shared by all instances and
// guarded by the mutex, and it compares contents, not pointers. It keeps each distinct text for
// good, so callers should pass fixed texts and not ones with addresses or numbers formatted in.
void Rasterizer::Gpu::SkipOnce(const char* what) {
    static std::mutex mutex;
    static std::vector<std::string> logged;
    owner.counters.skipped.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock{mutex};
    if (std::find(logged.begin(), logged.end(), what) != logged.end())
        return;
    logged.emplace_back(what);
    LOG_WARNING("Render.Vulkan", "{}: skipped (logged once)", what);
}

}  // namespace Vulkan
