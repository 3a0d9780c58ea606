// The command processor's thread, queues, submission and host commands.
#include "video_core/amdgpu/liverpool.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>

#include "common/assert.h"
#include "common/env.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/stats.h"
#include "common/switches.h"
#include "common/thread.h"
#include "core/platform/irq_controller.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "gpu/shim/capture_hooks.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace AmdGpu {

namespace {

constexpr std::size_t CopyBufferReserveDwords = 0x80000;  // 2 MiB each

}  // namespace

// Runs inside the coroutine's own exception handler, so the bare throw raises the active exception
// again and its text can be reported.
void Liverpool::Task::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        UNREACHABLE_MSG("Unhandled exception: {}", e.what());
    }
}

Liverpool::Liverpool() {
    markers_enabled = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_VK_MARKERS"), false);
    copy_gpu_buffers = EmulatorSettingsImpl::IsCopyGpuBuffers();
    dcb_stats = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_DCB_STATS"), false);
    // The thread's ids are public: they are known before the constructor returns.
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    process_thread = std::jthread([this, &started](std::stop_token stoken) {
        Common::SetCurrentThreadName("Halvane:GpuCommandProcessor");
        ZeltorStats::gpu_thread_id.store(platform::thread_id(), std::memory_order_relaxed);
        Vulkan::Rasterizer::SetGpuSideThread(true);
        // Guest memory the thread reads may be watched: its faults are handled on a stack of their own.
        platform::fault_stack_attach();
        if (EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_THREAD_PRIORITIES"), true)) {
            // hardware_concurrency may return 0 when the count is unknown, and 0 also passes the
            // test below.
            const unsigned hardware_threads = std::thread::hardware_concurrency();
            if (hardware_threads <= 8) {
                Common::SetCurrentThreadPriority(Common::ThreadPriority::High);
                std::printf("GPU: command thread above normal priority (%u hardware threads)\n", hardware_threads);
            }
        }
        // Both ids are written before set_value, and the constructor waits for that, so
        // IsCommandThread can later read the plain field from other threads without a lock.
        gpu_thread_id = std::this_thread::get_id();
        gpu_os_thread_id = platform::thread_id();
        started.set_value();
        Process(stoken);
    });
    ready.wait();
}

// The join comes first because the thread may be inside a task until then. Clearing the queues
// afterwards destroys the frames of unfinished tasks without resuming them.
Liverpool::~Liverpool() {
    process_thread.request_stop();
    process_thread.join();
    for (GpuQueue& queue : queues) {
        queue.submits.clear();
    }
}

bool Liverpool::IsCommandThread() const {
    return platform::thread_id() == gpu_os_thread_id;
}

// With copying on, dcb and ccb are redirected to the private copies first, so both draw
// preparation and the task read the copy. Otherwise the caller's memory must stay in place, since
// the task starts suspended and reads it later.
void Liverpool::SubmitGfx(std::span<const std::uint32_t> dcb, std::span<const std::uint32_t> ccb) {
    if (copy_gpu_buffers) {
        CopyCmdBuffers(dcb, ccb);
    }
    Vulkan::DrawPrepQueue* preparation = rasterizer != nullptr ? rasterizer->draw_preparation : nullptr;
    std::shared_ptr<Vulkan::DrawPrepQueue::Submission> prepared;
    if (preparation != nullptr) {
        prepared = preparation->Build(dcb);
    }
    GpuQueue& queue = queues[0];
    {
        // The sequence number is taken, enqueued for preparation and given to the task under one
        // lock, so that concurrent submitters cannot make the order of numbers differ from the
        // order of tasks in the queue.
        std::scoped_lock lock{queue.m_access};
        std::uint64_t sequence = NoSequence;
        if (preparation != nullptr) {
            sequence = submission_sequence++;
            preparation->Enqueue(sequence, std::move(prepared));
        }
        queue.submits.emplace_back(ProcessGraphics(dcb, ccb, sequence));
    }
    std::scoped_lock lock{submit_mutex};
    ++num_submits;
    all_work_retired = false;
    submit_cv.notify_one();
}

// Virtual queue ids start at 1 because index 0 is graphics, while compute slots start at 0: vqid 3
// uses queues[3] and slot 2, and raises num_mapped_queues to at least 4 so that the round robin
// reaches index 3. The count never shrinks. The buffer is not copied, so it must outlive its task.
void Liverpool::SubmitAsc(std::uint32_t vqid, std::span<const std::uint32_t> acb) {
    ASSERT_MSG(vqid >= 1 && vqid <= NumVirtualAscQueues, "Invalid virtual ASC queue index");
    GpuQueue& queue = queues[vqid];
    {
        std::scoped_lock lock{queue.m_access};
        queue.submits.emplace_back(ProcessCompute<false>(acb, vqid - 1));
    }
    std::scoped_lock lock{submit_mutex};
    const int wanted = static_cast<int>(vqid) + 1;
    if (num_mapped_queues.load() < wanted) {
        num_mapped_queues = wanted;
    }
    ++num_submits;
    all_work_retired = false;
    submit_cv.notify_one();
}

void Liverpool::SubmitDone() noexcept {
    std::scoped_lock lock{submit_mutex};
    // The next copies start at the front of the reserved space again, so the reserve has to hold
    // what is copied between two calls.
    queues[0].dcb_buffer_offset = 0;
    queues[0].ccb_buffer_offset = 0;
    submit_done = true;
    submit_cv.notify_one();
}

// num_submits reaches 0 as soon as the last task is popped, before the draw pipe is drained and
// deferred signals are waited for. all_work_retired covers that gap, unless the switch, read once
// on the first call, turns it off.
bool Liverpool::IsGpuIdle() const {
    static const bool use_retired = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_WORK_RETIRED"), true);
    return num_submits.load() == 0 && (!use_retired || all_work_retired.load());
}

// Has to run before the first copied submission: CopyCmdBuffers asserts on capacity and does not
// grow it.
void Liverpool::ReserveCopyBufferSpace() {
    GpuQueue& queue = queues[0];
    std::scoped_lock lock{queue.m_access};
    queue.ccb_buffer.reserve(CopyBufferReserveDwords);
    queue.dcb_buffer.reserve(CopyBufferReserveDwords);
}

// Appends both buffers to the graphics queue's copies and points the caller's spans at them. If
// the dcb offset is 100 and 50 dwords arrive, they land at 100 to 149 and the offset becomes 150.
// An empty span is left as it is.
void Liverpool::CopyCmdBuffers(std::span<const std::uint32_t>& dcb, std::span<const std::uint32_t>& ccb) {
    GpuQueue& queue = queues[0];
    std::scoped_lock lock{queue.m_access};
    const std::uint32_t dcb_offset = queue.dcb_buffer_offset;
    const std::uint32_t ccb_offset = queue.ccb_buffer_offset;
    ASSERT_MSG(queue.dcb_buffer.capacity() >= dcb_offset + dcb.size(), "dcb copy buffer out of reserved space");
    ASSERT_MSG(queue.ccb_buffer.capacity() >= ccb_offset + ccb.size(), "ccb copy buffer out of reserved space");
    // Within the reserved capacity these never reallocate, so earlier copies stay where their tasks read them.
    const auto copy = [](std::vector<std::uint32_t>& buffer, std::atomic<std::uint32_t>& offset, std::uint32_t at,
                         std::span<const std::uint32_t>& span) {
        // The vector is only ever enlarged here; after SubmitDone resets the offsets, later copies
        // overwrite existing elements.
        if (buffer.size() < at + span.size()) {
            buffer.resize(at + span.size());
        }
        if (!span.empty()) {
            std::copy(span.begin(), span.end(), buffer.begin() + at);
            span = std::span<const std::uint32_t>(buffer.data() + at, span.size());
        }
        offset += static_cast<std::uint32_t>(span.size());
    };
    copy(queue.dcb_buffer, queue.dcb_buffer_offset, dcb_offset, dcb);
    copy(queue.ccb_buffer, queue.ccb_buffer_offset, ccb_offset, ccb);
}

void Liverpool::PostCommand(Common::UniqueFunction<void()> command, Completion* completion) {
    Common::UniqueFunction<void()> entry = [command = std::move(command), completion] {
        command();
        if (completion != nullptr) {
            // Signalled under the lock: the waiter owns the record and cannot leave before the lock is released.
            std::scoped_lock lock{completion->m};
            completion->done = true;
            completion->cv.notify_all();
        }
    };
    // The count changes under the mutex that Process waits with, so the wake-up cannot fall
    // between its test and its sleep.
    std::scoped_lock lock{submit_mutex};
    command_queue.emplace_back(std::move(entry));
    ++num_commands;
    submit_cv.notify_one();
}

// Only the command thread pops, so a nonzero count guarantees a front entry once the lock is held.
// Commands posted meanwhile are run by the same loop.
void Liverpool::ProcessCommands() {
    while (num_commands.load() != 0) {
        if (rasterizer != nullptr) {
            rasterizer->DrainDrawPipe(Vulkan::kDrainCommands);
        }
        Common::UniqueFunction<void()> command;
        {
            std::scoped_lock lock{submit_mutex};
            command = std::move(command_queue.front());
            command_queue.pop_front();
            --num_commands;
        }
        // Runs outside the lock, since a command may post another one and the mutex is not
        // recursive. The count has already dropped, so 0 means nothing is queued, not that the
        // last command has finished.
        command();
    }
}

// Sleeps until there is work, drains the queues round robin, then finishes the frame and retires
// the work. The stop token also ends the sleep.
void Liverpool::Process(std::stop_token stoken) {
    while (!stoken.stop_requested()) {
        {
            std::unique_lock lock{submit_mutex};
            const auto wait_start = std::chrono::steady_clock::now();
            submit_cv.wait(lock, stoken, [this] {
                return num_commands.load() != 0 || num_submits.load() != 0 || submit_done.load();
            });
            const auto waited = std::chrono::steady_clock::now() - wait_start;
            ZeltorStats::gpu_idle_ns.fetch_add(
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()),
                std::memory_order_relaxed);
        }
        if (stoken.stop_requested()) {
            return;
        }

        VideoCore::StartCapture();
        // The first turn adds 1 and so lands on queue 0, graphics; with 3 mapped queues the turns
        // go 0, 1, 2, 0.
        curr_qid = -1;

        // A drain pass. It never sleeps: a waiting task is resumed again on its queue's next turn. A stop request
        // ends it, so that a task waiting forever cannot hold the destructor.
        while ((num_submits.load() != 0 || num_commands.load() != 0) && !stoken.stop_requested()) {
            ProcessCommands();
            curr_qid = (curr_qid + 1) % num_mapped_queues.load();
            GpuQueue& queue = queues[curr_qid];
            std::unique_lock queue_lock{queue.m_access};
            if (queue.submits.empty()) {
                continue;
            }
            // The handle is copied so that the task can run without the queue lock, letting other
            // threads submit meanwhile. They only append and only this thread pops, so the task
            // stays at the front.
            const Task::Handle task = queue.submits.front().handle;
            queue_lock.unlock();
            task.resume();
            // An unfinished task keeps its place, so later tasks of the same queue cannot overtake
            // it while other queues get their turns.
            if (!task.done()) {
                continue;
            }
            queue_lock.lock();
            // Popping destroys the coroutine frame. That is allowed because a finished task stays
            // suspended at its final suspend point.
            queue.submits.pop_front();
            queue_lock.unlock();
            --num_submits;
            std::scoped_lock lock{submit_mutex};
            submit_cv.notify_all();
        }

        if (submit_done.load()) {
            VideoCore::EndCapture();
            if (rasterizer != nullptr) {
                rasterizer->OnSubmit();
                rasterizer->Flush();
            }
            submit_done = false;
        }

        // Must precede setting all_work_retired, or IsGpuIdle could report idle with draws still
        // in the pipe.
        if (rasterizer != nullptr) {
            rasterizer->DrainDrawPipe(Vulkan::kDrainSubmissionEnd);
            rasterizer->scheduler->WaitDeferredSignals();
        }

        {
            std::scoped_lock lock{submit_mutex};
            // A submission may have arrived since the loop ended. Testing under the mutex that
            // submitters hold keeps their false from being overwritten.
            if (num_submits.load() == 0) {
                all_work_retired = true;
            }
        }

        Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::GpuIdle);
    }
}

}  // namespace AmdGpu
