// Frame statistics: a switch fixed at start and the process-wide counters that GPU-layer parts add to while it is
// on. The video-out driver's report prints them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ZeltorStats {

// True when ZELTOR_FRAME_STATS is set and starts with '1'. Evaluated during static initialisation and never
// changed afterwards.
extern const bool enabled;

// Guest page protection changes made for the GPU (Core::AddressSpace::Protect).
inline std::atomic<uint64_t> protect_calls{0};
inline std::atomic<uint64_t> protect_pages{0};
inline std::atomic<uint64_t> protect_revoke_calls{0};
inline std::atomic<uint64_t> protect_revoke_pages{0};
inline std::atomic<uint64_t> t_protect{0};  // nanoseconds

// The GPU command thread.
inline std::atomic<uint64_t> gpu_thread_id{0};   // its operating-system thread id
inline std::atomic<uint64_t> gpu_idle_ns{0};     // time spent waiting for work
inline std::atomic<uint64_t> submissions{0};     // finished top-level graphics submissions
inline std::atomic<uint64_t> draws{0};
inline std::atomic<uint64_t> dispatches{0};
inline std::atomic<uint64_t> gpu_user_us{0};
inline std::atomic<uint64_t> gpu_sys_us{0};
inline std::atomic<uint64_t> gpu_invol_switches{0};
inline std::atomic<uint64_t> gpu_vol_switches{0};
inline std::atomic<uint64_t> gpu_minor_faults{0};
inline std::atomic<uint64_t> gpu_signal_faults{0};

// Waits, in nanoseconds unless said otherwise.
inline std::atomic<uint64_t> t_readback_wait{0};
inline std::atomic<uint64_t> tick_wait_ns{0};
inline std::atomic<uint64_t> sync_recording_ns{0};
inline std::atomic<uint64_t> host_copies_wait_ns{0};
inline std::atomic<uint64_t> host_copy_waits{0};  // a count
inline std::atomic<uint64_t> copy_threads_wait_ns{0};
inline std::atomic<uint64_t> t_gc{0};
inline std::atomic<uint64_t> t_host_wait{0};

// Fault handlers and page tracking.
inline std::atomic<uint64_t> read_faults{0};
inline std::atomic<uint64_t> t_read_faults{0};
inline std::atomic<uint64_t> t_write_faults{0};
inline std::atomic<uint64_t> tracker_faults{0};
inline std::atomic<int64_t> hot_pages{0};

// Images, buffers and scene work.
inline std::atomic<uint64_t> images_registered{0};
inline std::atomic<uint64_t> image_upload_bytes{0};
inline std::atomic<uint64_t> buffer_upload_bytes{0};
inline std::atomic<uint64_t> gpu_frames{0};  // frames the GPU has presented
inline std::atomic<uint64_t> reduced_draws{0};
inline std::atomic<uint64_t> scene_draws{0};
inline std::atomic<uint64_t> t_resident{0};
inline std::atomic<uint64_t> t_image_create{0};
inline std::atomic<uint64_t> t_refresh{0};
inline std::atomic<uint64_t> t_staging{0};

// Guest copies on the copy pool.
inline std::atomic<uint64_t> copy_bytes{0};
inline std::atomic<uint64_t> t_copy{0};
inline std::atomic<uint64_t> t_copy_cpu{0};
inline std::atomic<uint64_t> copy_sys_us{0};
inline std::atomic<uint64_t> copy_minflt{0};

// Adds the nanoseconds of its scope to a counter when the switch is on; costs one test when it is off.
class ScopedTime {
public:
    explicit ScopedTime(std::atomic<uint64_t>& counter_) : counter(enabled ? &counter_ : nullptr) {
        if (counter != nullptr)
            start = std::chrono::steady_clock::now();
    }
    ~ScopedTime() {
        if (counter != nullptr) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            counter->fetch_add(static_cast<uint64_t>(
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                               std::memory_order_relaxed);
        }
    }
    ScopedTime(const ScopedTime&) = delete;
    ScopedTime& operator=(const ScopedTime&) = delete;

private:
    std::atomic<uint64_t>* counter;
    std::chrono::steady_clock::time_point start{};
};

}  // namespace ZeltorStats
