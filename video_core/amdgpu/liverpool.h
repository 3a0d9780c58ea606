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
#include <vector>

#include "common/slot_vector.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/regs.h"

namespace Vulkan {
class Rasterizer;
}

namespace Libraries::VideoOut {
struct VideoOutPort;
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
    std::atomic<Libraries::VideoOut::VideoOutPort*> vo_port{nullptr};  // set when the video-out port opens
    std::uint64_t gpu_os_thread_id = 0;

private:
    // The private part (queues, tasks, thread, counters) is the command processor's own.
    struct Impl;
    void PostCommand(Common::UniqueFunction<void()> command, std::atomic<bool>* done);
    std::unique_ptr<Impl> impl;
};

template <bool wait, typename Func>
void Liverpool::SendCommand(Func&& func) {
    if constexpr (wait) {
        if (IsCommandThread()) {
            func();
            return;
        }
        std::atomic<bool> done{false};
        PostCommand(Common::UniqueFunction<void()>(std::forward<Func>(func)), &done);
        done.wait(false);
    } else {
        PostCommand(Common::UniqueFunction<void()>(std::forward<Func>(func)), nullptr);
    }
}

}  // namespace AmdGpu
