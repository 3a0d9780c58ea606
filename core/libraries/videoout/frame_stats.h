// The frame statistics report (ZELTOR_FRAME_STATS): per executed flip, the time since the previous one; an
// immediate breakdown of frames over 40 ms ("Stall" lines, at most 10 per window); and every five seconds a summary
// of frame rate, pacing and the work counters the rest of the GPU layer accumulates. Diagnostics only, on standard
// output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Libraries::VideoOut {

// The report's switch: ZELTOR_FRAME_STATS read as a flag, once.
bool FrameStatsEnabled();

// Median, spread and tail of a window's frame intervals.
struct PacingSummary {
    double median_ms = 0.0;
    double stddev_ms = 0.0;
    double p99_ms = 0.0;
    std::uint32_t over = 0;  // intervals above 1.5 times the median
};
// Needs at least one interval.
PacingSummary SummarisePacing(std::vector<double> intervals_ms);

class FrameStats {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double StallMs = 40.0;
    static constexpr std::uint32_t MaxStallsPerWindow = 10;
    static constexpr double WindowSeconds = 5.0;

    // One step per executed flip, at time `now`; `vblank_hz` is printed in the summary.
    void OnFlip(Clock::time_point now, std::uint32_t vblank_hz);

private:
    // Every counter that a stall line or the summary takes a difference of.
    struct Counters {
        std::uint64_t readback_wait, tick_wait, sync_recording, host_copies_wait, compiles, compile_ns, gc;
        std::uint64_t read_faults, t_read_faults, t_write_faults;
        std::uint64_t gpu_cpu_ns;
        std::uint64_t images_registered, image_upload_bytes, buffer_upload_bytes;
        std::uint64_t draws, dispatches, submissions, gpu_user_us, gpu_sys_us, invol_switches, vol_switches;
        std::uint64_t t_resident, t_protect, t_image_create, t_refresh, t_staging, t_host_wait;
        std::uint64_t minor_faults, signal_faults, protect_calls, protect_pages, revoke_calls, revoke_pages;
        std::uint64_t copy_bytes, t_copy, t_copy_cpu, copy_sys_us, copy_minflt;
    };

    Counters Read();
    void PrintStall(double interval_ms, const Counters& now, const Counters& before);
    void EndWindow(Clock::time_point now, double seconds, std::uint32_t vblank_hz);
    std::uint64_t GpuThreadCpuNs();

    bool started = false;
    Clock::time_point window_start{};
    Clock::time_point last{};
    std::uint32_t frames = 0;
    double worst_ms = 0.0;
    std::vector<double> intervals;
    bool primed = false;
    std::uint32_t stalls_shown = 0;
    std::string gpu_thread;  // the GPU command thread's /proc stat file, found once
    Counters baseline{};
    std::uint64_t window_draws = 0;   // draws when the window began
    std::uint64_t window_gpu_us = 0;  // GPU thread user plus kernel time when the window began
};

}  // namespace Libraries::VideoOut
