// The console GPU's command processor: the live register file, one graphics queue and 56 asynchronous compute
// queues, and the thread "Halvane:GpuCommandProcessor" that executes every command buffer the game submits.
//
//   liverpool.SubmitGfx(dcb, ccb);          // a graphics submission, run in order on the graphics queue
//   liverpool.SubmitAsc(vqid, acb);         // a compute command buffer on virtual queue 1 to 56
//   liverpool.SubmitDone();                 // end of a frame's submissions
//   liverpool.SendCommand<true>([] {...});  // run on the command thread between packets, and wait for it
//
// Each command buffer becomes a task (a coroutine) of its queue; the thread resumes the oldest task of each queue in
// turn, so a task that waits for memory or for the processor yields the thread to the other queues. Without a
// rasterizer (a null pointer: the null-GPU configuration) draws and dispatches are skipped while register state,
// waits, fences, interrupts and flips stay real.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/regs.h"

namespace Vulkan {
class Rasterizer;
}

namespace Libraries::VideoOut {
struct DisplayLabels;
}

namespace AmdGpu {

inline constexpr std::uint32_t NumVirtualAscQueues = 56;  // virtual queue ids 1 to 56
inline constexpr std::uint32_t NumQueues = NumVirtualAscQueues + 1;  // index 0 is the graphics queue

class Liverpool {
public:
    // One mapped compute ring (built by the driver library's queue mapping; virtual queue id = slot index + 1).
    struct AscQueueInfo {
        static constexpr std::uint32_t Pm4BufferSize = 1024;  // dwords of the straddle buffer

        std::uint64_t map_addr = 0;      // ring base, a guest address
        std::uint32_t* read_addr = nullptr;  // the guest dword offset into the ring that the processor advances
        std::uint32_t ring_size_dw = 0;
        std::uint32_t pipe_id = 0;       // 0 to 6: interrupt Compute0RelMem to Compute6RelMem
        std::array<std::uint32_t, Pm4BufferSize> tmp_packet{};  // the first part of a packet cut by a submission's end
        std::uint32_t tmp_dwords = 0;
    };

    // A value that a packet queued on the draw pipe will write.
    struct PendingFence {
        std::uint64_t address = 0;
        std::uint64_t value = 0;
        std::uint32_t bytes = 0;          // 4 or 8
        std::uint64_t pipe_position = 0;  // the draw pipe's publish position right after the packet was queued
    };

    // Zero register file (no defaults applied); starts the command thread.
    Liverpool();
    // Stops and joins the command thread; queued tasks are not run.
    ~Liverpool();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    // Game threads.
    void SubmitGfx(std::span<const std::uint32_t> dcb, std::span<const std::uint32_t> ccb);
    void SubmitAsc(std::uint32_t vqid, std::span<const std::uint32_t> acb);
    void SubmitDone() noexcept;
    bool IsGpuIdle() const;
    void ReserveCopyBufferSpace();

    // Posts `func` to run on the command thread between packets; with `wait` the caller blocks until it has run.
    // A waiting command posted from the command thread itself runs at once.
    template <bool wait = false, typename Func>
    void SendCommand(Func&& func);

    // Runs every posted host command; command thread only.
    void ProcessCommands();

    // True on the command thread (operating-system thread id compare).
    bool IsCommandThread() const;

    // Read directly by other parts.
    Regs regs{};
    std::array<std::uint32_t, 8> cb_hints{};  // colour targets 0 to 7: the Nop hint after their register setup
    std::uint32_t db_hint = 0;                // the depth buffer's
    RegDirty regs_dirty{};
    std::deque<PendingFence> pending_fences;  // command thread only
    std::uint64_t state_hash = 0;
    Common::SlotVector<AscQueueInfo> asc_queues{2048};
    std::uint64_t indirect_args_addr = 0;
    std::uint32_t num_rbs = 8;
    std::uint64_t occlusion_counter = 0;
    std::uint32_t ce_counter = 0;
    std::uint32_t de_counter = 0;
    Vulkan::Rasterizer* rasterizer = nullptr;  // null: the null-GPU configuration
    std::atomic<Libraries::VideoOut::DisplayLabels*> vo_port{nullptr};  // set when the video-out port opens
    std::uint64_t gpu_os_thread_id = 0;

    // Constant-engine side (see liverpool_ce.cpp).
    struct ConstantEngine {
        static constexpr std::uint32_t HeapBytes = 0xC000;
        // The on-chip constant RAM, shared by every submission.
        static inline std::array<std::uint8_t, HeapBytes> constants_heap{};
    };

    // The compute block (registers 0x2E00 to 0x2E4F) of queue `index`: 0 the graphics queue, 1 to 56 the compute
    // queue of that virtual queue id.
    const std::array<std::uint32_t, ComputeBlockDwords>& ComputeBlock(std::uint32_t index) const {
        return queues[index].cs_state;
    }
    // The compute block of the queue being served; read by the rasterizer on the command thread.
    const std::array<std::uint32_t, ComputeBlockDwords>& ServedComputeBlock() const {
        return queues[curr_qid < 0 ? 0 : curr_qid].cs_state;
    }

private:
    // The PM4 fuzz target runs command streams on its own thread over bounded fake guest memory.
    friend struct LiverpoolFuzzer;

    // A command buffer's execution: a coroutine that starts suspended, runs on resume until it waits (suspending
    // with a reason code) or ends. Owns its frame.
    struct Task {
        struct promise_type {
            std::uint32_t suspend_reason = 0;
            Task get_return_object() noexcept {
                return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            void return_void() noexcept {}
            void unhandled_exception();
        };
        using Handle = std::coroutine_handle<promise_type>;

        Task() = default;
        explicit Task(Handle h) : handle(h) {}
        Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
        Task& operator=(Task&& other) noexcept {
            if (this != &other) {
                Reset();
                handle = std::exchange(other.handle, {});
            }
            return *this;
        }
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        ~Task() { Reset(); }

        explicit operator bool() const { return static_cast<bool>(handle); }
        bool Done() const { return handle.done(); }
        void Resume() const { handle.resume(); }
        void Reset() {
            if (handle) {
                handle.destroy();
                handle = {};
            }
        }

        Handle handle{};
    };

    // Awaited by a task to give the thread back to the other queues.
    struct Suspend {
        std::uint32_t reason;
        bool await_ready() const noexcept { return false; }
        void await_suspend(Task::Handle h) const noexcept { h.promise().suspend_reason = reason; }
        void await_resume() const noexcept {}
    };

    struct GpuQueue {
        std::mutex m_access;
        std::atomic<std::uint32_t> dcb_buffer_offset{0};
        std::atomic<std::uint32_t> ccb_buffer_offset{0};
        std::vector<std::uint32_t> dcb_buffer;
        std::vector<std::uint32_t> ccb_buffer;
        std::deque<Task> submits;
        std::array<std::uint32_t, ComputeBlockDwords> cs_state{};  // registers 0x2E00 to 0x2E4F of this queue
    };

    // The compute block of the queue being served (the graphics queue's outside a drain pass).
    std::array<std::uint32_t, ComputeBlockDwords>& CurrentComputeBlock() {
        const int index = curr_qid;
        return queues[index < 0 ? 0 : index].cs_state;
    }

    // The submission sequence number of a graphics task that draw preparation does not see.
    static constexpr std::uint64_t NoSequence = ~std::uint64_t{0};

    struct Completion {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    void PostCommand(Common::UniqueFunction<void()> command, Completion* completion);

    void Process(std::stop_token stoken);
    // ProcessCommands between packets, after one cheap test for posted commands.
    void PollCommands() {
        if (num_commands.load(std::memory_order_relaxed) != 0) [[unlikely]] {
            ProcessCommands();
        }
    }
    void CopyCmdBuffers(std::span<const std::uint32_t>& dcb, std::span<const std::uint32_t>& ccb);

    Task ProcessGraphics(std::span<const std::uint32_t> dcb, std::span<const std::uint32_t> ccb,
                         std::uint64_t sequence);
    template <bool is_indirect>
    Task ProcessCompute(std::span<const std::uint32_t> acb, std::uint32_t vqid_slot);
    Task ProcessCeUpdate(std::span<const std::uint32_t> ccb);
    // SetContextReg: the colour and depth hints that follow their register setups in `dcb` (from the packet on).
    void NoteHints(const PM4Header* header, std::span<const std::uint32_t> dcb);
    bool OnlyGraphicsQueued();
    void CollectDcbStats(std::span<const std::uint32_t> dcb, std::uint32_t depth);

    // Pending values of packets queued on the draw pipe (liverpool_fences.cpp).
    void NotePendingFences(const PM4Header* header);
    bool PendingFenceValue(std::uint64_t address, std::uint32_t& value) const;
    void NotePendingWrite(std::uint64_t address, const void* data, std::uint32_t bytes);
    void PrunePendingFences();

    std::uint64_t submission_sequence = 0;
    std::array<GpuQueue, NumQueues> queues;
    std::atomic<int> num_mapped_queues{1};
    bool markers_enabled = false;
    bool copy_gpu_buffers = false;
    bool dcb_stats = false;
    bool ce_released = false;  // the draw engine's buffer ended: constant-engine waits on it pass
    // The nesting depth a compute or constant-engine indirect buffer starts at (graphics keeps its own count).
    std::uint32_t ib_depth = 0;

    std::atomic<int> num_submits{0};
    std::atomic<bool> all_work_retired{true};
    std::atomic<int> num_commands{0};
    std::atomic<bool> submit_done{false};
    std::mutex submit_mutex;
    std::condition_variable_any submit_cv;
    std::deque<Common::UniqueFunction<void()>> command_queue;
    std::thread::id gpu_thread_id{};
    int curr_qid = -1;
    std::jthread process_thread;  // last: starts after every other member exists and stops before they go
};

template <bool wait, typename Func>
void Liverpool::SendCommand(Func&& func) {
    if constexpr (wait) {
        if (IsCommandThread()) {
            func();
            return;
        }
        Completion completion;
        PostCommand(Common::UniqueFunction<void()>(std::forward<Func>(func)), &completion);
        std::unique_lock lock{completion.m};
        completion.cv.wait(lock, [&] { return completion.done; });
    } else {
        PostCommand(Common::UniqueFunction<void()>(std::forward<Func>(func)), nullptr);
    }
}

}  // namespace AmdGpu
