/*
 * Turns recorded commands into queue submissions, each identified by a tick of the master
 * semaphore. Commands are gathered in chunks that a recorder thread replays into the current
 * command buffer, or are written to that buffer directly once the recorder has been drained. A
 * submission closes the open pass, drains the recorder and the host copies, ends the buffer,
 * submits it and begins the next one. Callbacks deferred under a tick run after the GPU has
 * completed it, either from the submitting thread or from a thread of their own. Process-wide
 * tables check pass nesting and profile waits.
 */
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include <immintrin.h>

#include "common/stats.h"
#include "common/thread.h"
#include "common/zeltor_copy.h"
#include "platform/affinity.h"
#include "platform/signals.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace ZeltorThreads {

uint32_t Available() {
    // A count of 0 means unknown, both here and for hardware_concurrency, so the result is at
    // least 1 and callers can compare or divide by it.
    if (const uint32_t count = platform::usable_processor_count(); count != 0)
        return count;
    const uint32_t hardware = std::thread::hardware_concurrency();
    return hardware != 0 ? hardware : 1;
}

}  // namespace ZeltorThreads

namespace Vulkan {

namespace {

constexpr uint64_t kKickThreshold = 32768;
constexpr uint64_t kReserveHeadroom = 1024;
constexpr uint32_t kSideBlockMessages = 5;
constexpr uint32_t kPopRefreshInterval = 32;
constexpr uint32_t kTraceReportInterval = 2000;
constexpr size_t kTraceTopCallers = 8;
constexpr uint32_t kMismatchesAlwaysPrinted = 20;

// Recorder spin time in microseconds; 0 until the first recorder thread sets it.
std::atomic<uint64_t> spin_time{0};

uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool FirstCharIs(const char* name, char expected) {
    // An unset variable and an empty one both give false, and only the first character counts:
    // "10" matches '1' as well.
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == expected;
}

// The process-wide table of command buffers with a dynamic-rendering pass open, as actually recorded.
struct RenderingTable {
    std::mutex mutex;
    // Entries change when a command reaches the real command buffer, not when it is queued. The
    // scheduler's own is_rendering flag follows the queueing side, so the two can differ while
    // chunks are pending.
    std::unordered_map<VkCommandBuffer, bool> open;
    std::atomic<uint32_t> mismatches{0};
};

RenderingTable& Rendering() {
    static RenderingTable table;
    return table;
}

// Called with the table's mutex held, so the messages of concurrent repairs do not interleave.
void ReportMismatch(const char* text) {
    const uint32_t n = Rendering().mismatches.fetch_add(1, std::memory_order_relaxed) + 1;
    // The first 20 mismatches are printed, then only those whose number is a power of two: 21 to
    // 31 stay silent, 32 prints because 32 & 31 is 0, and the next is 64. This bounds the log when
    // a mismatch repeats each frame.
    if (n <= kMismatchesAlwaysPrinted || (n & (n - 1)) == 0)
        std::fprintf(stderr, "GPU: %s (mismatch %u)\n", text, n);
}

// Closes a pass left open in `cmdbuf` (a mismatch, reported with `text`) and marks the command buffer open or not.
void CloseLeftOpenAndMark(vk::CommandBuffer cmdbuf, bool open_after, const char* text) {
    RenderingTable& table = Rendering();
    std::lock_guard lock{table.mutex};
    // A command buffer not seen before gets a new entry with the value false, so it counts as
    // having no pass open.
    bool& open = table.open[static_cast<VkCommandBuffer>(cmdbuf)];
    if (open) {
        ReportMismatch(text);
        cmdbuf.endRendering();
    }
    open = open_after;
}

// Records the end of the pass in `cmdbuf`, or drops it when the command buffer has none open.
void RecordEndRendering(vk::CommandBuffer cmdbuf) {
    {
        RenderingTable& table = Rendering();
        std::lock_guard lock{table.mutex};
        bool& open = table.open[static_cast<VkCommandBuffer>(cmdbuf)];
        // Vulkan does not allow ending a pass that was never begun, so the command is dropped here
        // instead of reaching the driver.
        if (!open) {
            ReportMismatch("endRendering with no rendering open: dropped");
            return;
        }
        open = false;
    }
    cmdbuf.endRendering();
    // The barrier comes after the end because a full pipeline barrier may not be recorded inside a
    // dynamic rendering pass.
    if (Scheduler::FullBarriers())
        Scheduler::RecordFullBarrier(cmdbuf);
}

// A recorded pass begin: holds its whole description and points it at its own attachment copies when it runs.
struct BeginRenderingCommand {
    vk::RenderingInfo info;
    std::array<vk::RenderingAttachmentInfo, 8> colors;
    vk::RenderingAttachmentInfo depth;
    vk::RenderingAttachmentInfo stencil;
    bool has_depth;
    bool has_stencil;

    void operator()(vk::CommandBuffer cmdbuf) {
        // The command is copied into its chunk after it was filled in, so pointers to its own
        // members set at that time would refer to the old copy. They are set here, at the address
        // where it finally runs.
        info.pColorAttachments = colors.data();
        info.pDepthAttachment = has_depth ? &depth : nullptr;
        info.pStencilAttachment = has_stencil ? &stencil : nullptr;
        if (Scheduler::FullBarriers())
            Scheduler::RecordFullBarrier(cmdbuf);
        RecordBeginRendering(cmdbuf, info);
    }
};

vk::AttachmentLoadOp LoadOp(bool clear) {
    return clear ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad;
}

}  // namespace

// A Vulkan queue must not be used by two threads at once. The mutex is static, so it serialises
// the submissions of all schedulers, and each one's tick is taken and submitted without another
// submission in between.
std::mutex Scheduler::submit_mutex;

// ---- Record chunks ---------------------------------------------------------------------------------------------

std::byte* RecordChunk::AllocateOverflow(uint64_t size) {
    // The block belongs to the chunk and is released by Reset, after the chunk's commands have
    // run, so a command may keep a plain pointer to it.
    side_blocks.push_back(std::make_unique<std::byte[]>(size));
    return side_blocks.back().get();
}

void RecordChunk::ExecuteAll(vk::CommandBuffer cmdbuf) {
    for (CommandBase* command = first; command != nullptr;) {
        // The successor is read first, because running and destroying the command may end the life
        // of the object that holds the link. Commands live in chunk memory, so they are destroyed
        // in place and never deleted.
        CommandBase* const next = command->next;
        command->Execute(cmdbuf);
        if (command->needs_destruction)
            command->~CommandBase();
        command = next;
    }
}

void RecordChunk::Reset() {
    // No destructor runs here: ExecuteAll has already destroyed the commands that need it.
    // Resetting a chunk that was not executed would leak whatever its commands own.
    used = 0;
    first = nullptr;
    last = nullptr;
    side_blocks.clear();
}

void ChunkList::PushBack(RecordChunk* chunk) {
    chunk->next_chunk = nullptr;
    if (tail != nullptr)
        tail->next_chunk = chunk;
    else
        head = chunk;
    tail = chunk;
    ++count;
}

void ChunkList::PushFront(RecordChunk* chunk) {
    chunk->next_chunk = head;
    head = chunk;
    if (tail == nullptr)
        tail = chunk;
    ++count;
}

RecordChunk* ChunkList::PopFront() {
    // The list must not be empty, as the head is dereferenced unchecked; callers test Empty first.
    RecordChunk* const chunk = head;
    head = chunk->next_chunk;
    if (head == nullptr)
        tail = nullptr;
    chunk->next_chunk = nullptr;
    --count;
    return chunk;
}

void ChunkList::Append(ChunkList& other) {
    if (other.Empty())
        return;
    // The chunks are linked over without copying, and their order is kept. `other` is emptied at
    // the end so that no chunk is reachable from two lists.
    if (tail != nullptr)
        tail->next_chunk = other.head;
    else
        head = other.head;
    tail = other.tail;
    count += other.count;
    other = {};
}

void SubmitInfo::AddWait(vk::Semaphore semaphore, uint64_t tick) {
    ASSERT(num_wait_semas < 2);  // the wait stage table has two entries
    // The order of the calls matters: the first semaphore holds back all commands, while the
    // second holds back only colour attachment output, as set by the stage table in
    // SubmitExecution.
    wait_semas[num_wait_semas] = semaphore;
    wait_ticks[num_wait_semas++] = tick;
}

void SubmitInfo::AddSignal(vk::Semaphore semaphore, uint64_t tick) {
    ASSERT(num_signal_semas < signal_semas.size());
    signal_semas[num_signal_semas] = semaphore;
    signal_ticks[num_signal_semas++] = tick;
}

// ---- Construction ----------------------------------------------------------------------------------------------

Scheduler::Scheduler(const Instance& instance_, bool use_recorder)
    : instance{instance_}, master_semaphore{instance_}, command_pool{instance_, &master_semaphore},
      signals_completed{std::make_shared<std::atomic<uint64_t>>(0)} {
    // The recorder is on unless the caller declines it or the variable starts with '0'. The first
    // chunk is taken before the thread starts, and the thread stays idle until a kick queues
    // something, so the command buffer can be allocated afterwards.
    if (use_recorder && !FirstCharIs("ZELTOR_VK_RECORD_THREAD", '0')) {
        current_chunk = AcquireChunk();
        recorder_thread = std::jthread([this](std::stop_token stop) { RecorderThread(stop); });
        recorder_running = true;
    }
    AllocateWorkerCommandBuffers();
    priority_thread = std::jthread([this](std::stop_token stop) { PriorityPendingOpsThread(stop); });
}

Scheduler::~Scheduler() {
    if (recorder_running) {
        // Everything queued is replayed before the stop, so no chunk is in the thread's hands when
        // the chunks are destroyed below.
        SyncRecording();
        recorder_thread.request_stop();
        {
            // Taking the mutex once after the stop request ensures that the recorder is either
            // already waiting, and gets the notification, or will test the stop before it waits.
            std::lock_guard lock{recorder_mutex};
        }
        recorder_wake.notify_all();
        recorder_thread.join();
    }
    current_chunk = nullptr;
    filled_chunks = {};
    chunk_queue = {};
    free_chunks = {};
    all_chunks.clear();
    // The join lasts until a callback in progress, or a wait for its tick, has ended. Operations
    // still queued are then destroyed without being run.
    priority_thread.request_stop();
    priority_thread.join();
    priority_ops.clear();
    pending_ops.clear();
    on_submit = nullptr;
}

// ---- Recording -------------------------------------------------------------------------------------------------

RecordChunk* Scheduler::AcquireChunk() {
    std::lock_guard lock{recorder_mutex};
    if (!free_chunks.Empty())
        return free_chunks.PopFront();
    all_chunks.push_back(std::make_unique<RecordChunk>());
    return all_chunks.back().get();
}

void Scheduler::RotateChunk() {
    // Filled chunks stay on the recording side, so no lock is needed here. KickRecording later
    // hands them over in this order, ahead of the current chunk.
    filled_chunks.PushBack(current_chunk);
    current_chunk = AcquireChunk();
}

void Scheduler::ReserveRecordData(uint64_t bytes) {
    if (RecordsDirectly() || (Common::GuestMemory::DisabledOptimizations() & kNoDeferredRecordingBit))
        return;
    // The headroom keeps 1024 bytes free behind the arrays for the command that uses them. A
    // request that cannot fit even an empty chunk sets the flag, and with `bytes` at 0 only the
    // headroom is still ensured in the current chunk.
    if (bytes + kReserveHeadroom > RecordChunk::kDataSize) {
        // These arrays can never share a chunk with their command: they go to side blocks.
        oversize_data = true;
        bytes = 0;
    }
    if (RecordChunk::kDataSize - current_chunk->used >= bytes + kReserveHeadroom)
        return;
    RotateChunk();
}

std::byte* Scheduler::PlaceRecordData(uint64_t bytes) {
    // The extra 8 bytes cover the worst padding of the alignment below. The call may rotate to a
    // new chunk, so current_chunk must not be read before it.
    if (!oversize_data)
        ReserveRecordData(bytes + 8);
    // A null result tells the caller that the data has no place in the chunk and must be kept
    // elsewhere.
    if (oversize_data)
        return nullptr;
    RecordChunk& chunk = *current_chunk;
    if (RecordChunk::kDataSize - chunk.used < bytes + kReserveHeadroom + 8)
        return nullptr;
    // Rounds up to a multiple of 8: a `used` of 13 gives offset 16, and 16 stays 16.
    const uint64_t offset = (chunk.used + 7) & ~uint64_t{7};
    if (offset + bytes > RecordChunk::kDataSize)
        return nullptr;
    chunk.used = offset + bytes;
    Prefetch(Common::GuestMemory::DisabledOptimizations());
    return chunk.data + offset;
}

std::byte* Scheduler::AllocateSideBlock(uint64_t bytes, std::atomic<uint32_t>& messages) {
    if (messages.fetch_add(1, std::memory_order_relaxed) < kSideBlockMessages) {
        std::printf("Scheduler: %zu bytes of command data over a recording chunk, kept beside it\n",
                    static_cast<size_t>(bytes));
        std::fflush(stdout);
    }
    // The block hangs on the current chunk, so the command that points into it must be recorded
    // into that same chunk, without a rotation in between.
    return current_chunk->AllocateOverflow(bytes);
}

void Scheduler::KickRecording(bool force) {
    if (!recorder_running)
        return;
    // From here on commands go through chunks again. This is reset even when nothing is queued, so
    // a buffer obtained from CommandBuffer must not be written to after a kick.
    direct_mode = false;
    // A filled chunk is reason enough to kick. Otherwise an unforced kick waits for 32768 bytes: a
    // current chunk with 1000 bytes stays where it is, and `force` sends it.
    if (filled_chunks.Empty()) {
        if (current_chunk->Empty() || (!force && current_chunk->used < kKickThreshold))
            return;
    }
    bool wake = false;
    {
        std::lock_guard lock{recorder_mutex};
        chunk_queue.Append(filled_chunks);
        if (!current_chunk->Empty()) {
            chunk_queue.PushBack(current_chunk);
            current_chunk = nullptr;
        }
        // Updated under the lock together with the queue, so that the recorder can poll the count
        // without taking the mutex.
        queued_chunks.store(chunk_queue.count, std::memory_order_release);
        // The flag is read under the lock the recorder holds when setting it. If it is false, the
        // recorder has yet to look at the queue and will find the chunks without a notification.
        wake = recorder_sleeping;
    }
    if (wake)
        recorder_wake.notify_one();
    // AcquireChunk takes recorder_mutex itself, hence the call after the locked scope.
    if (current_chunk == nullptr)
        current_chunk = AcquireChunk();
}

void Scheduler::SyncRecording() {
    if (!recorder_running)
        return;
    KickRecording(true);
    const uint64_t start = NowNs();
    {
        std::unique_lock lock{recorder_mutex};
        // An empty queue is not enough: the last chunk leaves the queue before it is executed, and
        // recorder_busy covers that span.
        recorder_done.wait(lock, [this] { return chunk_queue.Empty() && !recorder_busy; });
    }
    ZeltorStats::sync_recording_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
}

vk::CommandBuffer Scheduler::CommandBuffer() {
    // The first direct use after queued recording drains the recorder, so that the caller's
    // commands land behind everything recorded earlier and two threads never write to the buffer
    // at once. Further calls cost nothing until a kick clears direct_mode.
    if (recorder_running && !direct_mode) {
        SyncRecording();
        direct_mode = true;
        direct_recordings.fetch_add(1, std::memory_order_relaxed);
        TraceDirectRecording(__builtin_return_address(0));
    }
    return current_cmdbuf;
}

void Scheduler::TraceDirectRecording(void* caller) {
    static const bool enabled = FirstCharIs("ZELTOR_RECORDER_TRACE", '1');
    if (!enabled)
        return;
    static std::mutex mutex;
    static std::map<uintptr_t, uint64_t> counts;
    static uint64_t total = 0;
    std::lock_guard lock{mutex};
    ++counts[reinterpret_cast<uintptr_t>(caller)];
    // `total` runs on while the counts are cleared by each report, so a report covers the last
    // 2000 direct recordings only.
    if (++total % kTraceReportInterval != 0)
        return;
    std::vector<std::pair<uint64_t, uintptr_t>> ranked;
    ranked.reserve(counts.size());
    for (const auto& [address, count] : counts)
        ranked.emplace_back(count, address);
    // Pairs compare by count first, so the most frequent callers lead; equal counts fall back to
    // the address.
    std::sort(ranked.begin(), ranked.end(), std::greater<>{});
    const size_t shown = std::min(ranked.size(), kTraceTopCallers);
    for (size_t i = 0; i < shown; ++i) {
        std::printf("Recorder sync caller: %llu x %s+0x%lx\n", static_cast<unsigned long long>(ranked[i].first),
                    "?", static_cast<unsigned long>(ranked[i].second & 0xFFFFFFFFu));
    }
    std::fflush(stdout);
    counts.clear();
}

void Scheduler::RecorderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zeltor:VkRecorder");
    // Faults of a GPU-layer thread are handled on a stack of their own.
    platform::fault_stack_attach();
    uint64_t expected = 0;
    // The first recorder thread of the process sets the value and later ones find it nonzero: 200
    // microseconds with 12 or more processors, 20 with fewer.
    spin_time.compare_exchange_strong(expected, ZeltorThreads::Available() >= 12 ? 200 : 20);
    for (;;) {
        if (queued_chunks.load(std::memory_order_acquire) == 0) {
            const auto start = std::chrono::steady_clock::now();
            const auto limit = std::chrono::microseconds(spin_time.load(std::memory_order_relaxed));
            // Spinning avoids the cost of sleeping and waking when chunks follow closely. The
            // clock and the stop request are looked at only every 256 rounds, so the limit may be
            // overrun slightly.
            for (uint32_t round = 1; queued_chunks.load(std::memory_order_acquire) == 0; ++round) {
                _mm_pause();
                if (round % 256 == 0 &&
                    (stop.stop_requested() || std::chrono::steady_clock::now() - start >= limit)) {
                    break;
                }
            }
        }
        RecordChunk* chunk = nullptr;
        {
            std::unique_lock lock{recorder_mutex};
            // Set before the queue is tested and under the same lock as in KickRecording, so a
            // chunk is either seen by the test or announced by a notification.
            recorder_sleeping = true;
            if (chunk_queue.Empty())
                recorder_wake.wait(lock, stop, [this] { return !chunk_queue.Empty(); });
            recorder_sleeping = false;
            // The wait ends with an empty queue only on a stop request. Chunks that are still
            // queued at that time are executed first.
            if (chunk_queue.Empty())
                return;
            chunk = chunk_queue.PopFront();
            queued_chunks.store(chunk_queue.count, std::memory_order_release);
            recorder_busy = true;
        }
        // The command buffer changes only after SyncRecording, so it is stable for the whole chunk.
        chunk->ExecuteAll(current_cmdbuf);
        // Done before the chunk is returned to the free list, since AcquireChunk hands chunks out
        // without resetting them.
        chunk->Reset();
        bool drained = false;
        {
            std::lock_guard lock{recorder_mutex};
            // Put at the front, so the chunk executed last is the next to be reused. Clearing
            // recorder_busy in the same locked scope lets SyncRecording see the queue and the flag
            // in step.
            free_chunks.PushFront(chunk);
            recorder_busy = false;
            drained = chunk_queue.Empty();
        }
        if (drained)
            recorder_done.notify_all();
    }
}

// ---- Submission ------------------------------------------------------------------------------------------------

void Scheduler::AllocateWorkerCommandBuffers() {
    // The slot is tagged with the current tick, so this must run after the previous tick has been
    // taken: the tag is then the tick that this buffer's own submission signals.
    current_cmdbuf = command_pool.Commit();
    const vk::CommandBufferBeginInfo begin_info{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    Check(current_cmdbuf.begin(&begin_info));
    {
        RenderingTable& table = Rendering();
        std::lock_guard lock{table.mutex};
        // Command buffers are recycled, so an entry from an earlier use is overwritten.
        table.open[static_cast<VkCommandBuffer>(current_cmdbuf)] = false;
    }
    // A newly begun command buffer inherits no dynamic state, so values cached for the previous
    // one must not suppress setting them again.
    dynamic_state.Invalidate();
}

void Scheduler::Flush(SubmitInfo& info) {
    SubmitExecution(info);
}

void Scheduler::Flush() {
    SubmitInfo info{};
    SubmitExecution(info);
}

void Scheduler::SubmitExecution(SubmitInfo& info) {
    // Runs before the lock and before the tick is taken, unlike on_submit, which runs under the
    // lock with the tick already advanced. Both may still add semaphores to `info`.
    if (pre_submit_hook != nullptr)
        pre_submit_hook(pre_submit_user, info);
    {
        std::lock_guard submit_lock{submit_mutex};
        const uint64_t tick = master_semaphore.NextTick();
        if (on_submit)
            on_submit(info);
        // The end of the pass is itself a recorded command, so it must precede SyncRecording,
        // which brings it into the command buffer.
        EndRendering();
        if (submit_mark != nullptr)
            submit_mark(submit_mark_user);
        SyncRecording();
        WaitHostCopies();
        // Looks at what was really recorded, which is known only now that the recorder is drained.
        // A command buffer may not be ended inside a pass.
        CloseLeftOpenAndMark(current_cmdbuf, false, "command buffer ended with rendering open: closed");
        Check(current_cmdbuf.end());
        // The wait stage table has two entries, and the master semaphore takes the fourth signal.
        ASSERT_MSG(info.num_wait_semas <= 2 && info.num_signal_semas <= 3,
                   "Submission with {} waits and {} signals", info.num_wait_semas, info.num_signal_semas);
        info.AddSignal(master_semaphore.Handle(), tick);

        static constexpr std::array<vk::PipelineStageFlags, 2> wait_stages{
            vk::PipelineStageFlagBits::eAllCommands,
            vk::PipelineStageFlagBits::eColorAttachmentOutput,
        };
        const vk::TimelineSemaphoreSubmitInfo timeline_si{info.num_wait_semas, info.wait_ticks.data(),
                                                           info.num_signal_semas, info.signal_ticks.data()};
        const vk::SubmitInfo submit_info{info.num_wait_semas,   info.wait_semas.data(),   wait_stages.data(),
                                         1,                     &current_cmdbuf,          info.num_signal_semas,
                                         info.signal_semas.data(), &timeline_si};
        const vk::Result result = instance.GetGraphicsQueue().submit(1, &submit_info, info.fence);
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
        // The tick has advanced already: a failed submission would leave every wait for it blocked for good.
        Check(result);
        master_semaphore.Refresh();
        AllocateWorkerCommandBuffers();
    }
    // Due operations run outside the submit lock, so that a callback may submit again.
    PopPendingOperations();
}

uint64_t Scheduler::Finish(std::source_location location) {
    // Read before the flush, which advances the counter; read afterwards, it would name work that
    // has not been submitted.
    const uint64_t tick = CurrentTick();
    uint64_t submit_ns = 0;
    if (WaitDiagnostics::Enabled()) {
        const uint64_t start = NowNs();
        Flush();
        submit_ns = NowNs() - start;
    } else {
        Flush();
    }
    return Wait(tick, location, submit_ns);
}

uint64_t Scheduler::Wait(uint64_t tick, std::source_location location, uint64_t submit_ns) {
    const bool diagnostics = WaitDiagnostics::Enabled();
    const uint64_t t0 = diagnostics ? NowNs() : 0;
    // A tick not yet submitted would never be signalled, so its work is submitted first. After
    // Finish this test fails, and the flush time arrives through `submit_ns` instead.
    if (tick >= CurrentTick())
        Flush();
    const uint64_t t1 = NowNs();
    const uint64_t t2 = diagnostics ? t1 : 0;
    master_semaphore.Wait(tick);
    const uint64_t now = NowNs();
    if (diagnostics) {
        const char* file = location.file_name();
        WaitDiagnostics::Get().Add(file != nullptr ? file : "", location.line(), submit_ns + (t2 - t0), now - t2);
    }
    // Covers the semaphore wait only. The flush above is charged to the submit time of the
    // diagnostics.
    const uint64_t blocked = now - t1;
    ZeltorStats::tick_wait_ns.fetch_add(blocked, std::memory_order_relaxed);
    return blocked;
}

void Scheduler::WaitSubmitted(std::source_location location) {
    const uint64_t tick = CurrentTick();
    // With a current tick of 5, the newest submitted one is 4. At tick 1 nothing has been
    // submitted and there is nothing to wait for.
    if (tick >= 2)
        Wait(tick - 1, location, 0);
}

// ---- Deferred operations ---------------------------------------------------------------------------------------

void Scheduler::DeferOperation(Common::UniqueFunction<void()>&& callback) {
    std::lock_guard lock{pending_mutex};
    // The tick is read inside the lock, which keeps the queue in tick order. PopPendingOperations
    // relies on this when it stops at the first operation that is not due.
    pending_ops.push_back({std::move(callback), CurrentTick()});
    pending_count.fetch_add(1, std::memory_order_release);
}

void Scheduler::DeferPriorityOperation(Common::UniqueFunction<void()>&& callback) {
    {
        std::lock_guard lock{priority_mutex};
        priority_ops.push_back({std::move(callback), CurrentTick()});
    }
    priority_cv.notify_one();
}

void Scheduler::PopPendingOperations() {
    // Saves the lock in the common case of an empty list.
    if (pending_count.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard lock{pending_mutex};
    if (pending_ops.empty())
        return;
    if (!master_semaphore.IsFree(pending_ops.front().tick)) {
        ++pop_calls;
        // A refresh asks for the GPU's progress, so it is rationed: of the calls that find the
        // front not due, only every 32nd refreshes, unless the option bit forces it.
        if (pop_calls % kPopRefreshInterval != 0 &&
            (Common::GuestMemory::DisabledOptimizations() & kPopRefreshAlwaysBit) == 0) {
            return;
        }
        master_semaphore.Refresh();
    }
    while (!pending_ops.empty() && master_semaphore.IsFree(pending_ops.front().tick)) {
        // Taken out of the list before it runs: a callback that submits pops again from inside this loop.
        Common::UniqueFunction<void()> callback = std::move(pending_ops.front().callback);
        pending_ops.pop_front();
        pending_count.fetch_sub(1, std::memory_order_release);
        callback();
    }
}

void Scheduler::PriorityPendingOpsThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Halvane:GpuSchedPriorityPendingOpsRunner");
    while (!stop.stop_requested()) {
        PendingOp op;
        {
            std::unique_lock lock{priority_mutex};
            priority_cv.wait(lock, stop, [this] { return !priority_ops.empty(); });
            if (stop.stop_requested())
                return;
            // Moved out so that the mutex is free during the wait and the callback, and new
            // operations can be queued meanwhile.
            op = std::move(priority_ops.front());
            priority_ops.pop_front();
        }
        master_semaphore.Wait(op.tick);
        // A stop that arrives during the wait drops this operation without calling it.
        if (stop.stop_requested())
            return;
        op.callback();
    }
}

// ---- Host copies -----------------------------------------------------------------------------------------------

void Scheduler::SignalAfterHostCopies(Common::UniqueFunction<void()> callback) {
    // Without deferred recording there is no queue to place the signal in, so the copies are
    // waited for here and the callback runs before the function returns.
    if (RecordsDirectly() || (Common::GuestMemory::DisabledOptimizations() & kNoDeferredRecordingBit)) {
        WaitHostCopies();
        callback();
        return;
    }
    ZeltorCopy::FlushBatch();
    // Counted before the command is recorded, so that a completion can never overtake its request.
    signals_requested.fetch_add(1, std::memory_order_acq_rel);
    // Replayed in order, the command registers the callback behind the copies issued by earlier
    // commands. It shares ownership of the counter, which therefore stays valid even if the
    // callback runs after the scheduler is gone.
    Record([callback = std::move(callback), completed = signals_completed](vk::CommandBuffer) mutable {
        ZeltorCopy::AfterCopies([callback = std::move(callback), completed = std::move(completed)] {
            callback();
            completed->fetch_add(1, std::memory_order_acq_rel);
        });
    });
    // Forced, because a small chunk would otherwise stay unqueued and the signal would be held up
    // until some later kick.
    KickRecording(true);
}

void Scheduler::WaitHostCopies() {
    // There are two stages: copies still sitting in chunks must first be issued by the recorder,
    // and only then can WaitAsync wait for them.
    if (host_copies_issued.load(std::memory_order_acquire) < host_copies_recorded) {
        ZeltorStats::host_copy_waits.fetch_add(1, std::memory_order_relaxed);
        const uint64_t start = NowNs();
        KickRecording(true);
        while (host_copies_issued.load(std::memory_order_acquire) < host_copies_recorded)
            std::this_thread::yield();
        ZeltorStats::host_copies_wait_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
    }
    const uint64_t start = NowNs();
    ZeltorCopy::WaitAsync();
    ZeltorStats::copy_threads_wait_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
}

void Scheduler::WaitDeferredSignals() {
    // The target is fixed on entry, so requests made by other threads during the wait do not
    // prolong it.
    const uint64_t requested = signals_requested.load(std::memory_order_acquire);
    if (signals_completed->load(std::memory_order_acquire) >= requested)
        return;
    if (Common::GuestMemory::DisabledOptimizations() & kNoDeferredSignalWaitBit)
        return;
    const uint64_t start = NowNs();
    KickRecording(true);
    while (signals_completed->load(std::memory_order_acquire) < requested) {
        // Waits for the copies again in each round, since the recorder may issue more while it
        // works through the queue.
        ZeltorCopy::WaitAsync();
        std::this_thread::yield();
    }
    ZeltorStats::host_copies_wait_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
}

// ---- Dynamic rendering -----------------------------------------------------------------------------------------

void RecordBeginRendering(vk::CommandBuffer cmdbuf, const vk::RenderingInfo& info) {
    // The entry is marked open before the begin is recorded, and a pass left open is ended first,
    // as passes may not nest.
    CloseLeftOpenAndMark(cmdbuf, true, "beginRendering over open rendering: closed first");
    cmdbuf.beginRendering(info);
}

uint32_t Scheduler::RenderingMismatches() {
    return Rendering().mismatches.load(std::memory_order_relaxed);
}

void Scheduler::BeginRendering(const RenderState& state) {
    // Draws with an unchanged state stay in the open pass. Any difference ends it and starts a new
    // one under a new pass_serial.
    if (is_rendering && state == render_state)
        return;
    EndRendering();
    is_rendering = true;
    ++pass_serial;
    render_state = state;

    BeginRenderingCommand command{};
    for (uint32_t i = 0; i < state.num_color_attachments; ++i) {
        const RenderState::ColorAttachment& color = state.color_attachments[i];
        command.colors[i] = vk::RenderingAttachmentInfo{color.image_view,
                                                        color.layout,
                                                        vk::ResolveModeFlagBits::eNone,
                                                        {},
                                                        vk::ImageLayout::eUndefined,
                                                        LoadOp(color.clear != 0),
                                                        vk::AttachmentStoreOp::eStore,
                                                        color.clear_value};
    }
    command.has_depth = state.has_depth != 0;
    command.has_stencil = state.has_stencil != 0;
    if (command.has_depth) {
        // Depth and stencil use the same image view and layout but have load operations of their
        // own, so one can be cleared while the other is kept. Each fills in only its own half of
        // the clear value.
        command.depth = vk::RenderingAttachmentInfo{
            state.depth_image_view, state.depth_layout, vk::ResolveModeFlagBits::eNone, {},
            vk::ImageLayout::eUndefined, LoadOp(state.clear_depth != 0), vk::AttachmentStoreOp::eStore,
            vk::ClearDepthStencilValue{state.depth_clear_value.depthStencil.depth, 0}};
    }
    if (command.has_stencil) {
        command.stencil = vk::RenderingAttachmentInfo{
            state.depth_image_view, state.depth_layout, vk::ResolveModeFlagBits::eNone, {},
            vk::ImageLayout::eUndefined, LoadOp(state.clear_stencil != 0), vk::AttachmentStoreOp::eStore,
            vk::ClearDepthStencilValue{0.0f, state.depth_clear_value.depthStencil.stencil}};
    }
    // The attachment pointers stay null here and are set by the command when it runs.
    command.info = vk::RenderingInfo{{},
                                     vk::Rect2D{{0, 0}, {state.width, state.height}},
                                     state.layer_count,
                                     0,
                                     state.num_color_attachments,
                                     nullptr,
                                     nullptr,
                                     nullptr};
    Record(command);
}

void Scheduler::EndRendering() {
    if (!is_rendering)
        return;
    // Cleared when the end is queued, not when it is replayed, so a second call before the replay
    // adds no second end.
    is_rendering = false;
    Record([](vk::CommandBuffer cmdbuf) { RecordEndRendering(cmdbuf); });
}

bool Scheduler::FullBarriers() {
    // Evaluated once, on the first call: the variable is read and the message printed a single
    // time, and later changes to the environment have no effect.
    static const bool enabled = [] {
        const bool on = FirstCharIs("ZELTOR_FULL_BARRIERS", '1');
        if (on) {
            std::printf("GPU: full barriers on (ZELTOR_FULL_BARRIERS=1)\n");
            std::fflush(stdout);
        }
        return on;
    }();
    return enabled;
}

void Scheduler::RecordFullBarrier(vk::CommandBuffer cmdbuf) {
    // A global memory barrier: all earlier work finishes and its writes become visible before any
    // later work starts. It names no images, so it changes no layouts.
    const vk::MemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
    };
    const vk::DependencyInfo dependency{{}, 1, &barrier, 0, nullptr, 0, nullptr};
    cmdbuf.pipelineBarrier2(dependency);
}

// ---- Dynamic state ---------------------------------------------------------------------------------------------

namespace {

bool SameViewport(const vk::Viewport& a, const vk::Viewport& b) {
    // Exact comparison is enough, as the only cost of a difference is setting the state again. A
    // NaN never equals itself, so such a viewport is always set anew.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.minDepth == b.minDepth &&
           a.maxDepth == b.maxDepth;
}

bool SameRect(const vk::Rect2D& a, const vk::Rect2D& b) {
    return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.extent.width == b.extent.width &&
           a.extent.height == b.extent.height;
}

template <typename List, typename Same>
bool SameList(const List& a, const List& b, Same same) {
    // The sizes are compared first, because this form of std::equal takes no end for `b` and would
    // read past a shorter list.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

}  // namespace

void DynamicState::SetViewports(const Viewports_t& value) {
    if (SameList(viewports, value, SameViewport))
        return;
    viewports = value;
    // The bit marks the state as still to be recorded. With an equal value the function returns
    // earlier and leaves the bits as they are, so an update that is already pending is not lost.
    dirty |= 1u << Viewports;
}

void DynamicState::SetScissors(const Scissors_t& value) {
    if (SameList(scissors, value, SameRect))
        return;
    scissors = value;
    dirty |= 1u << Scissors;
}

// ---- Wait diagnostics ------------------------------------------------------------------------------------------

WaitDiagnostics& WaitDiagnostics::Get() {
    static WaitDiagnostics table;
    return table;
}

bool WaitDiagnostics::Enabled() {
    static const bool enabled = FirstCharIs("ZELTOR_PERF_DIAG", '1');
    return enabled;
}

void WaitDiagnostics::Add(std::string_view file, uint32_t line, uint64_t submit_ns, uint64_t wait_ns) {
    std::lock_guard lock{mutex};
    // The last entry collects whatever finds no room. The loop stops one short of it, and sites
    // fill the table from the front without gaps, so the first entry with no calls proves that the
    // site is new.
    Entry* entry = &entries[kEntries - 1];
    for (size_t i = 0; i + 1 < kEntries; ++i) {
        Entry& candidate = entries[i];
        if (candidate.calls == 0) {
            candidate.file = file;
            candidate.line = line;
            entry = &candidate;
            break;
        }
        if (candidate.file == file && candidate.line == line) {
            entry = &candidate;
            break;
        }
    }
    if (entry == &entries[kEntries - 1])
        entry->file = "other wait sites";
    ++entry->calls;
    entry->submit_ns += submit_ns;
    entry->wait_ns += wait_ns;
    entry->max_wait_ns = std::max(entry->max_wait_ns, wait_ns);
}

std::array<WaitDiagnostics::Entry, WaitDiagnostics::kEntries> WaitDiagnostics::Snapshot() {
    std::lock_guard lock{mutex};
    return entries;
}

void WaitDiagnostics::Report() {
    if (!Enabled())
        return;
    std::array<Entry, kEntries> copy;
    {
        std::lock_guard lock{mutex};
        // Copied and cleared under one lock, so each wait lands in exactly one report; sorting and
        // printing then hold up no waiting thread.
        copy = entries;
        entries = {};
    }
    std::sort(copy.begin(), copy.end(), [](const Entry& a, const Entry& b) {
        // The most expensive sites come first, by submit and wait time together: 1 ms plus 4 ms
        // ranks above 3 ms plus 1 ms.
        return a.submit_ns + a.wait_ns > b.submit_ns + b.wait_ns;
    });
    for (const Entry& entry : copy) {
        if (entry.calls == 0)
            continue;
        std::string_view name = entry.file;
        if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
        std::printf("Wait profile: %.*s:%u; %u calls, CPU submit %.3f ms, semaphore wait %.3f ms, max wait %.3f "
                    "ms\n",
                    static_cast<int>(name.size()), name.data(), entry.line, entry.calls,
                    static_cast<double>(entry.submit_ns) / 1e6, static_cast<double>(entry.wait_ns) / 1e6,
                    static_cast<double>(entry.max_wait_ns) / 1e6);
    }
    std::fflush(stdout);
}

}  // namespace Vulkan
