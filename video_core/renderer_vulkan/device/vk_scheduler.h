// The command scheduler: every piece of GPU work is recorded through one. Callables that record Vulkan commands
// are placed into reused 128 KiB record chunks and replayed in order on the scheduler's recorder thread, or run at
// once on the calling thread when the scheduler records directly. Submissions run in order on the master timeline
// semaphore, whose ticks also release deferred operations. The scheduler keeps the open dynamic-rendering pass and
// a shadow of the command buffer's dynamic state.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <source_location>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/unique_function.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"

namespace ZeltorThreads {
// Processors the process may run on: its affinity mask, else the thread library's count, at least 1.
uint32_t Available();
}  // namespace ZeltorThreads

namespace Vulkan {

class Instance;
class Scheduler;

// Bits of the runtime's disabled-optimisation mask that the scheduler tests.
inline constexpr uint64_t kPopRefreshAlwaysBit = 1ull << 3;
inline constexpr uint64_t kNoDeferredRecordingBit = 1ull << 4;
inline constexpr uint64_t kNoRecordPrefetchBit = 1ull << 32;
inline constexpr uint64_t kNoDeferredSignalWaitBit = 1ull << 49;

// One arena of recorded commands and the arrays they read.
struct alignas(64) RecordChunk {
    static constexpr uint64_t kDataSize = 131072;

    struct CommandBase {
        // Run in place after execution; the command's memory belongs to the chunk.
        virtual ~CommandBase() = default;
        virtual void Execute(vk::CommandBuffer cmdbuf) = 0;
        CommandBase* next = nullptr;
        // False for callables of trivially destructible values: their destruction is skipped, so the thread that
        // executes a chunk only reads it and the recording thread refills it without taking its cache lines back.
        bool needs_destruction = true;
    };

    template <typename F>
    struct TypedCommand final : CommandBase {
        explicit TypedCommand(F&& function_) : function(std::move(function_)) {
            needs_destruction = !std::is_trivially_destructible_v<F>;
        }
        void Execute(vk::CommandBuffer cmdbuf) override { function(cmdbuf); }
        F function;
    };

    // A zero-filled side block of `size` bytes owned by the chunk until it is reset.
    std::byte* AllocateOverflow(uint64_t size);
    // Executes every command in order into `cmdbuf`, destroying each after it ran.
    void ExecuteAll(vk::CommandBuffer cmdbuf);
    // Empties the chunk and frees its side blocks.
    void Reset();
    bool Empty() const { return first == nullptr; }

    alignas(64) std::byte data[kDataSize]{};
    uint64_t used = 0;
    std::vector<std::unique_ptr<std::byte[]>> side_blocks;
    CommandBase* first = nullptr;
    CommandBase* last = nullptr;
    RecordChunk* next_chunk = nullptr;  // link in whichever chunk list holds it
};

// A first-in first-out list of chunks linked through `next_chunk`; pushing at the front makes it a stack.
struct ChunkList {
    RecordChunk* head = nullptr;
    RecordChunk* tail = nullptr;
    uint64_t count = 0;

    bool Empty() const { return head == nullptr; }
    void PushBack(RecordChunk* chunk);
    void PushFront(RecordChunk* chunk);
    RecordChunk* PopFront();
    // Moves every chunk of `other` to the end of this list.
    void Append(ChunkList& other);
};

// The extra synchronisation of one submission; the caller zero-fills it and then fills it.
struct SubmitInfo {
    std::array<vk::Semaphore, 4> wait_semas{};
    std::array<uint64_t, 4> wait_ticks{};
    std::array<vk::Semaphore, 4> signal_semas{};
    std::array<uint64_t, 4> signal_ticks{};
    vk::Fence fence{};
    uint32_t num_wait_semas = 0;
    uint32_t num_signal_semas = 0;

    void AddWait(vk::Semaphore semaphore, uint64_t tick);
    void AddSignal(vk::Semaphore semaphore, uint64_t tick);
};

// The attachments of one dynamic-rendering pass. Compared bytewise: producers zero-fill it before filling it.
struct RenderState {
    struct ColorAttachment {
        vk::ImageView image_view;
        vk::ImageLayout layout;
        vk::ClearValue clear_value;
        uint32_t clear;  // not 0: clear on load
    };
    std::array<ColorAttachment, 8> color_attachments;
    vk::ImageView depth_image_view;
    vk::ImageLayout depth_layout;
    vk::ClearValue depth_clear_value;  // depth and stencil members used
    uint8_t has_depth;
    uint8_t clear_depth;
    uint8_t has_stencil;
    uint8_t clear_stencil;
    uint16_t width;
    uint16_t height;
    uint16_t layer_count;
    uint16_t num_color_attachments;

    // A zero-filled state.
    static RenderState Zeroed() {
        RenderState state;
        std::memset(static_cast<void*>(&state), 0, sizeof(state));
        return state;
    }
    bool operator==(const RenderState& other) const {
        return std::memcmp(static_cast<const void*>(this), static_cast<const void*>(&other), sizeof(*this)) == 0;
    }
};
static_assert(sizeof(RenderState::ColorAttachment) == 32 && sizeof(RenderState) == 296, "RenderState has gaps");
static_assert(std::is_trivially_copyable_v<RenderState>);

// Records vkCmdBeginRendering after closing a pass left open in `cmdbuf`, keeping the process-wide table of
// command buffers with an open pass.
void RecordBeginRendering(vk::CommandBuffer cmdbuf, const vk::RenderingInfo& info);

// The shadow of the dynamic state of the command buffer being recorded: setters mark a state dirty only when its
// value changes, and CommitWith records the dirty ones.
class DynamicState {
public:
    enum Bit : uint32_t {
        Viewports = 0,
        Scissors,
        DepthTestEnabled,
        DepthWriteEnabled,
        DepthCompareOp,
        DepthBoundsTestEnabled,
        DepthBounds,
        DepthBiasEnabled,
        DepthBias,
        StencilTestEnabled,
        FrontStencilOps,
        FrontStencilReference,
        FrontStencilWriteMask,
        FrontStencilCompareMask,
        BackStencilOps,
        BackStencilReference,
        BackStencilWriteMask,
        BackStencilCompareMask,
        PrimitiveRestartEnabled,
        RasterizerDiscardEnabled,
        CullMode,
        FrontFace,
        BlendConstants,
        ColorWriteMasks,
        LineWidth,
        AttachmentFeedbackLoop,
        NumBits,
    };
    static constexpr uint32_t kAllDirty = (1u << NumBits) - 1;

    using Viewports_t = boost::container::static_vector<vk::Viewport, 16>;
    using Scissors_t = boost::container::static_vector<vk::Rect2D, 16>;

    struct StencilOps {
        vk::StencilOp fail_op{};
        vk::StencilOp pass_op{};
        vk::StencilOp depth_fail_op{};
        vk::CompareOp compare_op{};
        bool operator==(const StencilOps&) const = default;
    };
    // One face's values in the order ops, reference, write mask, compare mask.
    struct StencilFace {
        StencilOps ops;
        uint32_t reference = 0;
        uint32_t write_mask = 0;
        uint32_t compare_mask = 0;
    };

    void Invalidate() { dirty = kAllDirty; }
    uint32_t Dirty() const { return dirty; }
    bool IsDirty(Bit bit) const { return (dirty & (1u << bit)) != 0; }

    void SetViewports(const Viewports_t& value);
    void SetScissors(const Scissors_t& value);
    void SetDepthTestEnabled(bool value) { Set(depth_test_enabled, uint8_t{value}, DepthTestEnabled); }
    void SetDepthWriteEnabled(bool value) { Set(depth_write_enabled, uint8_t{value}, DepthWriteEnabled); }
    void SetDepthCompareOp(vk::CompareOp value) { Set(depth_compare_op, value, DepthCompareOp); }
    void SetDepthBoundsTestEnabled(bool value) {
        Set(depth_bounds_test_enabled, uint8_t{value}, DepthBoundsTestEnabled);
    }
    void SetDepthBounds(float min, float max) {
        Set(depth_bounds, std::array<float, 2>{min, max}, DepthBounds);
    }
    void SetDepthBiasEnabled(bool value) { Set(depth_bias_enabled, uint8_t{value}, DepthBiasEnabled); }
    void SetDepthBias(float constant_factor, float clamp, float slope_factor) {
        Set(depth_bias, std::array<float, 3>{constant_factor, clamp, slope_factor}, DepthBias);
    }
    void SetStencilTestEnabled(bool value) { Set(stencil_test_enabled, uint8_t{value}, StencilTestEnabled); }
    void SetFrontStencilOps(const StencilOps& value) { Set(front.ops, value, FrontStencilOps); }
    void SetFrontStencilReference(uint32_t value) { Set(front.reference, value, FrontStencilReference); }
    void SetFrontStencilWriteMask(uint32_t value) { Set(front.write_mask, value, FrontStencilWriteMask); }
    void SetFrontStencilCompareMask(uint32_t value) { Set(front.compare_mask, value, FrontStencilCompareMask); }
    void SetBackStencilOps(const StencilOps& value) { Set(back.ops, value, BackStencilOps); }
    void SetBackStencilReference(uint32_t value) { Set(back.reference, value, BackStencilReference); }
    void SetBackStencilWriteMask(uint32_t value) { Set(back.write_mask, value, BackStencilWriteMask); }
    void SetBackStencilCompareMask(uint32_t value) { Set(back.compare_mask, value, BackStencilCompareMask); }
    void SetPrimitiveRestartEnabled(bool value) {
        Set(primitive_restart_enabled, uint8_t{value}, PrimitiveRestartEnabled);
    }
    void SetRasterizerDiscardEnabled(bool value) {
        Set(rasterizer_discard_enabled, uint8_t{value}, RasterizerDiscardEnabled);
    }
    void SetCullMode(vk::CullModeFlags value) { Set(cull_mode, value, CullMode); }
    void SetFrontFace(vk::FrontFace value) { Set(front_face, value, FrontFace); }
    void SetBlendConstants(const std::array<float, 4>& value) { Set(blend_constants, value, BlendConstants); }
    void SetColorWriteMasks(const std::array<vk::ColorComponentFlags, 8>& value) {
        Set(color_write_masks, value, ColorWriteMasks);
    }
    void SetLineWidth(float value) { Set(line_width, value, LineWidth); }
    void SetAttachmentFeedbackLoopEnabled(vk::ImageAspectFlags value) {
        Set(feedback_loop_aspect, static_cast<uint8_t>(static_cast<uint32_t>(value)), AttachmentFeedbackLoop);
    }

    // Records every dirty state through the scheduler that `scheduler_accessor()` returns, each state as its own
    // command, and clears the bits it handled. The flags are device capabilities: the depth-bounds feature, the
    // colour-write-mask dynamic state, the attachment-feedback-loop dynamic state.
    template <typename F>
    void CommitWith(bool depth_bounds_feature, bool color_write_mask_feature, bool feedback_loop_feature,
                    F&& scheduler_accessor);

private:
    template <typename T>
    void Set(T& stored, const T& value, Bit bit) {
        // Floats compare as numbers: a NaN on either side counts as a change.
        if (!(stored == value)) {
            stored = value;
            dirty |= 1u << bit;
        }
    }
    void Clear(Bit bit) { dirty &= ~(1u << bit); }
    template <typename F>
    void CommitStencil(F& scheduler_accessor);

    uint32_t dirty = kAllDirty;
    Viewports_t viewports;
    Scissors_t scissors;
    uint8_t depth_test_enabled = 0;
    uint8_t depth_write_enabled = 0;
    vk::CompareOp depth_compare_op{};
    uint8_t depth_bounds_test_enabled = 0;
    std::array<float, 2> depth_bounds{};
    uint8_t depth_bias_enabled = 0;
    std::array<float, 3> depth_bias{};
    uint8_t stencil_test_enabled = 0;
    StencilFace front;
    StencilFace back;
    uint8_t primitive_restart_enabled = 0;
    uint8_t rasterizer_discard_enabled = 0;
    vk::CullModeFlags cull_mode{};
    vk::FrontFace front_face{};
    std::array<float, 4> blend_constants{};
    std::array<vk::ColorComponentFlags, 8> color_write_masks{};
    float line_width = 1.0f;
    uint8_t feedback_loop_aspect = 0;
};

// A process-wide table of where the processor blocks on ticks, switched on by ZELTOR_PERF_DIAG=1.
class WaitDiagnostics {
public:
    struct Entry {
        std::string_view file;
        uint32_t line = 0;
        uint32_t calls = 0;
        uint64_t submit_ns = 0;
        uint64_t wait_ns = 0;
        uint64_t max_wait_ns = 0;
    };
    static constexpr size_t kEntries = 64;

    static WaitDiagnostics& Get();
    // The first character of ZELTOR_PERF_DIAG is '1' (read once).
    static bool Enabled();

    void Add(std::string_view file, uint32_t line, uint64_t submit_ns, uint64_t wait_ns);
    // Prints the sites, largest total first, and clears the table; nothing when diagnostics are off.
    void Report();
    // The table as it stands, for tests.
    std::array<Entry, kEntries> Snapshot();

private:
    std::mutex mutex;
    std::array<Entry, kEntries> entries{};
};

class Scheduler {
public:
    using PreSubmitHook = void (*)(void* user, SubmitInfo& info);
    using SubmitMark = void (*)(void* user);

    explicit Scheduler(const Instance& instance, bool use_recorder);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- Recording -------------------------------------------------------------------------------------------

    // Records a callable taking a vk::CommandBuffer.
    template <typename F>
    void Record(F&& func);

    // A copy of `data` that stays valid until the command recorded next has executed.
    template <typename T>
    std::span<const T> RecordData(std::span<const T> data);

    // Makes room in the current chunk for `bytes` of arrays plus the command that reads them.
    void ReserveRecordData(uint64_t bytes);
    // Hands recorded chunks to the recorder; unforced, nothing below 32 KiB unless a chunk is already full.
    void KickRecording(bool force);
    // Returns when every command recorded so far has executed.
    void SyncRecording();
    // The command buffer for raw Vulkan calls: drains the recorder and records directly until the next kick.
    vk::CommandBuffer CommandBuffer();

    // ---- Submission, ticks and waits -------------------------------------------------------------------------

    void Flush(SubmitInfo& info);
    void Flush();
    // Submits, then waits until the GPU has completed everything submitted. Returns the nanoseconds blocked.
    uint64_t Finish(std::source_location location = std::source_location::current());
    // Waits for `tick`, submitting first when it has not been submitted. Returns the nanoseconds blocked.
    uint64_t Wait(uint64_t tick, std::source_location location = std::source_location::current(),
                  uint64_t submit_ns = 0);
    // Waits for the last submitted tick; nothing when nothing was submitted.
    void WaitSubmitted(std::source_location location = std::source_location::current());

    // Runs `callback` on a later PopPendingOperations once the GPU has completed the current tick.
    void DeferOperation(Common::UniqueFunction<void()>&& callback);
    // Runs `callback` on the priority thread as soon as the GPU has completed the current tick.
    void DeferPriorityOperation(Common::UniqueFunction<void()>&& callback);
    // Runs the deferred operations whose tick has completed, in deferral order.
    void PopPendingOperations();

    // Records a host-side job (no command buffer) at its place in the command stream.
    template <typename F>
    void RecordHostCopy(F&& job);
    // Runs `callback` once every host copy recorded or queued before it has completed.
    void SignalAfterHostCopies(Common::UniqueFunction<void()> callback);
    // Returns when every recorded host copy has been carried out and the copy pool is idle.
    void WaitHostCopies();
    // Returns when every callback of SignalAfterHostCopies requested so far has run.
    void WaitDeferredSignals();

    // ---- Dynamic rendering -----------------------------------------------------------------------------------

    // Opens a pass with these attachments, unless exactly this pass is open.
    void BeginRendering(const RenderState& state);
    // Closes the open pass; nothing when none is open.
    void EndRendering();
    bool IsRendering() const { return is_rendering; }
    // Counts the passes begun: while it and the tick stay the same, the pass that was open then is still open.
    uint64_t PassSerial() const { return pass_serial; }
    // The attachments of the open pass (meaningful while IsRendering).
    const RenderState& CurrentRenderState() const { return render_state; }
    // The full-barrier debugging mode (ZELTOR_FULL_BARRIERS=1, decided once).
    static bool FullBarriers();
    // One memory barrier from all commands to all commands, all reads and writes.
    static void RecordFullBarrier(vk::CommandBuffer cmdbuf);

    // ---- Accessors and hooks ---------------------------------------------------------------------------------

    const Instance& GetInstance() const { return instance; }
    Semaphore* GetMasterSemaphore() { return &master_semaphore; }
    DynamicState& GetDynamicState() { return dynamic_state; }
    uint64_t CurrentTick() const { return master_semaphore.CurrentTick(); }
    bool IsFree(uint64_t tick) const { return master_semaphore.IsFree(tick); }
    bool IsRecorderRunning() const { return recorder_running; }
    bool IsDirectMode() const { return direct_mode; }
    // The chunk receiving new commands (null without a recorder).
    const RecordChunk* CurrentChunk() const { return current_chunk; }
    void SetOnSubmit(Common::UniqueFunction<void(SubmitInfo&)> callback) { on_submit = std::move(callback); }
    void SetPreSubmitHook(PreSubmitHook hook, void* user) {
        pre_submit_hook = hook;
        pre_submit_user = user;
    }
    // Called at each submission once open rendering is ended, before the command buffer is closed: the GPU
    // profiler of this scheduler marks the gap between submissions there (it sits above the scheduler, so it
    // installs itself).
    void SetSubmitMark(SubmitMark mark, void* user) {
        submit_mark = mark;
        submit_mark_user = user;
    }

    // Switches into direct mode made by CommandBuffer; the frame statistics read and zero it.
    static inline std::atomic<uint64_t> direct_recordings{0};
    // Serialises every submission of every scheduler.
    static std::mutex submit_mutex;

    // Mismatches of begin and end found in recorded command buffers, over the process's life.
    static uint32_t RenderingMismatches();

private:
    struct PendingOp {
        Common::UniqueFunction<void()> callback;
        uint64_t tick;
    };
    template <typename T>
    struct SideBlockMessages {
        static inline std::atomic<uint32_t> count{0};
    };

    void SubmitExecution(SubmitInfo& info);
    void AllocateWorkerCommandBuffers();
    RecordChunk* AcquireChunk();
    // Moves the current chunk to the filled list and takes a fresh one.
    void RotateChunk();
    void RecorderThread(std::stop_token stop);
    void PriorityPendingOpsThread(std::stop_token stop);
    void TraceDirectRecording(void* caller);
    bool RecordsDirectly() const;
    std::byte* PlaceRecordData(uint64_t bytes);
    std::byte* AllocateSideBlock(uint64_t bytes, std::atomic<uint32_t>& messages);
    // Prefetches where the next command will be built, unless the runtime's mask switches it off.
    void Prefetch(uint64_t disabled) const;

    const Instance& instance;
    Semaphore master_semaphore;
    CommandPool command_pool;
    DynamicState dynamic_state;
    Common::UniqueFunction<void(SubmitInfo&)> on_submit;
    PreSubmitHook pre_submit_hook = nullptr;
    void* pre_submit_user = nullptr;
    SubmitMark submit_mark = nullptr;
    void* submit_mark_user = nullptr;
    vk::CommandBuffer current_cmdbuf;

    std::deque<PendingOp> pending_ops;
    std::recursive_mutex pending_mutex;
    uint32_t pop_calls = 0;
    std::atomic<uint32_t> pending_count{0};

    std::deque<PendingOp> priority_ops;
    std::mutex priority_mutex;
    std::condition_variable_any priority_cv;

    RenderState render_state = RenderState::Zeroed();
    bool is_rendering = false;
    uint64_t pass_serial = 0;

    // Touched by the recording thread on every command, and by no other thread.
    alignas(64) RecordChunk* current_chunk = nullptr;
    ChunkList filled_chunks;
    bool oversize_data = false;
    bool direct_mode = false;
    // Shared with the recorder thread, under recorder_mutex: on lines of their own, away from the fields above.
    alignas(64) std::mutex recorder_mutex;
    std::condition_variable_any recorder_wake;
    std::condition_variable_any recorder_done;
    ChunkList chunk_queue;
    ChunkList free_chunks;
    std::vector<std::unique_ptr<RecordChunk>> all_chunks;  // owner of every chunk; only grows
    bool recorder_busy = false;
    bool recorder_sleeping = false;
    // Read over and over by the spinning recorder: on a cache line of its own.
    alignas(64) std::atomic<uint64_t> queued_chunks{0};
    char queued_chunks_padding[64 - sizeof(std::atomic<uint64_t>)];

    uint64_t host_copies_recorded = 0;
    std::atomic<uint64_t> host_copies_issued{0};
    std::atomic<uint64_t> signals_requested{0};
    std::shared_ptr<std::atomic<uint64_t>> signals_completed;

    bool recorder_running = false;
    std::jthread recorder_thread;
    std::jthread priority_thread;
};

// ---- Template members --------------------------------------------------------------------------------------------

inline bool Scheduler::RecordsDirectly() const {
    return !recorder_running || direct_mode;
}

inline void Scheduler::Prefetch(uint64_t disabled) const {
    if (disabled & kNoRecordPrefetchBit)
        return;
    const std::byte* next = current_chunk->data + current_chunk->used;
    __builtin_prefetch(next + 384, 1, 3);
    __builtin_prefetch(next + 448, 1, 3);
}

template <typename F>
void Scheduler::Record(F&& func) {
    if (RecordsDirectly()) {
        func(current_cmdbuf);
        return;
    }
    const uint64_t disabled = Common::GuestMemory::DisabledOptimizations();
    if (disabled & kNoDeferredRecordingBit) [[unlikely]] {
        SyncRecording();
        direct_mode = true;
        func(current_cmdbuf);
        return;
    }
    using Command = RecordChunk::TypedCommand<std::decay_t<F>>;
    static_assert(alignof(Command) <= 16, "recorded callables may hold members aligned to at most 16 bytes");
    static_assert(sizeof(Command) <= RecordChunk::kDataSize, "a recorded command must fit a record chunk");
    constexpr uint64_t align = alignof(Command) > 8 ? 16 : 8;
    uint64_t position = (current_chunk->used + align - 1) & ~(align - 1);
    if (position + sizeof(Command) > RecordChunk::kDataSize) {
        RotateChunk();
        position = (current_chunk->used + align - 1) & ~(align - 1);
    }
    auto* command = new (current_chunk->data + position) Command(std::decay_t<F>(std::forward<F>(func)));
    if (current_chunk->last != nullptr)
        current_chunk->last->next = command;
    else
        current_chunk->first = command;
    current_chunk->last = command;
    current_chunk->used = position + sizeof(Command);
    Prefetch(disabled);
    oversize_data = false;
}

template <typename T>
std::span<const T> Scheduler::RecordData(std::span<const T> data) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
    if (RecordsDirectly() || data.empty() ||
        (Common::GuestMemory::DisabledOptimizations() & kNoDeferredRecordingBit)) {
        return data;
    }
    const uint64_t bytes = data.size_bytes();
    std::byte* place = PlaceRecordData(bytes);
    if (place == nullptr)
        place = AllocateSideBlock(bytes, SideBlockMessages<T>::count);
    std::memcpy(place, data.data(), bytes);
    return {reinterpret_cast<const T*>(place), data.size()};
}

template <typename F>
void Scheduler::RecordHostCopy(F&& job) {
    const uint64_t sequence = ++host_copies_recorded;
    Record([job = std::decay_t<F>(std::forward<F>(job)), sequence, issued = &host_copies_issued](
               vk::CommandBuffer) mutable {
        job();
        issued->store(sequence, std::memory_order_release);
    });
}

template <typename F>
void DynamicState::CommitStencil(F& scheduler_accessor) {
    // Both faces share one call when both are dirty with equal values.
    const auto commit = [&]<typename V, typename R>(Bit front_bit, Bit back_bit, V StencilFace::*member,
                                                    R record) {
        const bool front_dirty = IsDirty(front_bit);
        const bool back_dirty = IsDirty(back_bit);
        if (front_dirty && back_dirty && front.*member == back.*member) {
            record(vk::StencilFaceFlagBits::eFrontAndBack, front.*member);
        } else {
            if (front_dirty)
                record(vk::StencilFaceFlagBits::eFront, front.*member);
            if (back_dirty)
                record(vk::StencilFaceFlagBits::eBack, back.*member);
        }
        Clear(front_bit);
        Clear(back_bit);
    };
    commit(FrontStencilOps, BackStencilOps, &StencilFace::ops, [&](vk::StencilFaceFlags faces, StencilOps ops) {
        scheduler_accessor().Record([faces, ops](vk::CommandBuffer cmdbuf) {
            cmdbuf.setStencilOp(faces, ops.fail_op, ops.pass_op, ops.depth_fail_op, ops.compare_op);
        });
    });
    commit(FrontStencilReference, BackStencilReference, &StencilFace::reference,
           [&](vk::StencilFaceFlags faces, uint32_t value) {
               scheduler_accessor().Record(
                   [faces, value](vk::CommandBuffer cmdbuf) { cmdbuf.setStencilReference(faces, value); });
           });
    commit(FrontStencilWriteMask, BackStencilWriteMask, &StencilFace::write_mask,
           [&](vk::StencilFaceFlags faces, uint32_t value) {
               scheduler_accessor().Record(
                   [faces, value](vk::CommandBuffer cmdbuf) { cmdbuf.setStencilWriteMask(faces, value); });
           });
    commit(FrontStencilCompareMask, BackStencilCompareMask, &StencilFace::compare_mask,
           [&](vk::StencilFaceFlags faces, uint32_t value) {
               scheduler_accessor().Record(
                   [faces, value](vk::CommandBuffer cmdbuf) { cmdbuf.setStencilCompareMask(faces, value); });
           });
}

template <typename F>
void DynamicState::CommitWith(bool depth_bounds_feature, bool color_write_mask_feature,
                              bool feedback_loop_feature, F&& scheduler_accessor) {
    if (dirty == 0)
        return;
    const auto record = [&](auto&& command) { scheduler_accessor().Record(std::move(command)); };
    if (IsDirty(Viewports)) {
        record([v = viewports](vk::CommandBuffer cmdbuf) {
            cmdbuf.setViewportWithCount(static_cast<uint32_t>(v.size()), v.data());
        });
        Clear(Viewports);
    }
    if (IsDirty(Scissors)) {
        record([s = scissors](vk::CommandBuffer cmdbuf) {
            cmdbuf.setScissorWithCount(static_cast<uint32_t>(s.size()), s.data());
        });
        Clear(Scissors);
    }
    if (IsDirty(DepthTestEnabled)) {
        record([v = depth_test_enabled](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthTestEnable(v != 0); });
        Clear(DepthTestEnabled);
    }
    if (IsDirty(DepthWriteEnabled)) {
        record([v = depth_write_enabled](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthWriteEnable(v != 0); });
        Clear(DepthWriteEnabled);
    }
    if (IsDirty(DepthCompareOp) && depth_test_enabled) {
        record([v = depth_compare_op](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthCompareOp(v); });
        Clear(DepthCompareOp);
    }
    if (IsDirty(DepthBoundsTestEnabled)) {
        if (depth_bounds_feature) {
            record([v = depth_bounds_test_enabled](vk::CommandBuffer cmdbuf) {
                cmdbuf.setDepthBoundsTestEnable(v != 0);
            });
        } else if (depth_bounds_test_enabled) {
            Clear(DepthBounds);
        }
        Clear(DepthBoundsTestEnabled);
    }
    if (IsDirty(DepthBounds) && depth_bounds_test_enabled) {
        if (depth_bounds_feature) {
            record([v = depth_bounds](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthBounds(v[0], v[1]); });
        }
        Clear(DepthBounds);
    }
    if (IsDirty(DepthBiasEnabled)) {
        record([v = depth_bias_enabled](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthBiasEnable(v != 0); });
        Clear(DepthBiasEnabled);
    }
    if (IsDirty(DepthBias) && depth_bias_enabled) {
        record([v = depth_bias](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthBias(v[0], v[1], v[2]); });
        Clear(DepthBias);
    }
    if (IsDirty(StencilTestEnabled)) {
        record([v = stencil_test_enabled](vk::CommandBuffer cmdbuf) { cmdbuf.setStencilTestEnable(v != 0); });
        Clear(StencilTestEnabled);
    }
    if (stencil_test_enabled)
        CommitStencil(scheduler_accessor);
    if (IsDirty(PrimitiveRestartEnabled)) {
        record([v = primitive_restart_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setPrimitiveRestartEnable(v != 0);
        });
        Clear(PrimitiveRestartEnabled);
    }
    if (IsDirty(RasterizerDiscardEnabled)) {
        record([v = rasterizer_discard_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setRasterizerDiscardEnable(v != 0);
        });
        Clear(RasterizerDiscardEnabled);
    }
    if (IsDirty(CullMode)) {
        record([v = cull_mode](vk::CommandBuffer cmdbuf) { cmdbuf.setCullMode(v); });
        Clear(CullMode);
    }
    if (IsDirty(FrontFace)) {
        record([v = front_face](vk::CommandBuffer cmdbuf) { cmdbuf.setFrontFace(v); });
        Clear(FrontFace);
    }
    if (IsDirty(BlendConstants)) {
        record([v = blend_constants](vk::CommandBuffer cmdbuf) { cmdbuf.setBlendConstants(v.data()); });
        Clear(BlendConstants);
    }
    if (IsDirty(ColorWriteMasks)) {
        if (color_write_mask_feature) {
            record([v = color_write_masks](vk::CommandBuffer cmdbuf) {
                cmdbuf.setColorWriteMaskEXT(0, static_cast<uint32_t>(v.size()), v.data());
            });
        }
        Clear(ColorWriteMasks);
    }
    if (IsDirty(LineWidth)) {
        record([v = line_width](vk::CommandBuffer cmdbuf) { cmdbuf.setLineWidth(v); });
        Clear(LineWidth);
    }
    if (IsDirty(AttachmentFeedbackLoop) && feedback_loop_feature) {
        record([v = feedback_loop_aspect](vk::CommandBuffer cmdbuf) {
            cmdbuf.setAttachmentFeedbackLoopEnableEXT(static_cast<vk::ImageAspectFlags>(v));
        });
        Clear(AttachmentFeedbackLoop);
    }
}

}  // namespace Vulkan
