/*
 * Times each flip and prints a summary per window, with a detailed breakdown for single slow
 * frames. OnFlip records the interval, reads the global counters and compares them with the
 * reading of the flip before; once the window is long enough it calls EndWindow, which prints the
 * averages and starts the next window. Some counters only ever grow here and are used through
 * differences, while others are drained to 0 at the end of a window, after which their stored
 * baseline has to be zeroed too. The state has no lock, so the calls have to come from one thread.
 */
#include "core/libraries/videoout/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "common/env.h"
#include "common/stats.h"
#include "common/switches.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_counters.h"
#include "video_core/renderer_vulkan/presentation/frame_stats_source.h"

namespace Libraries::VideoOut {

namespace {

double Ms(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// Decimal megabytes: 1,000,000 bytes, not 1,048,576.
double Mb(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Reads a reset counter and sets it to 0.
template <typename T>
std::uint64_t Take(std::atomic<T>& counter) {
    // One atomic step, so a count added by another thread meanwhile falls into this window or the
    // next. A separate load and store could lose it.
    return static_cast<std::uint64_t>(counter.exchange(0, std::memory_order_relaxed));
}

// Relaxed order is enough for statistics, but several loads in a row are no consistent snapshot:
// other threads keep counting between them.
template <typename T>
std::uint64_t Load(const std::atomic<T>& counter) {
    return static_cast<std::uint64_t>(counter.load(std::memory_order_relaxed));
}

}  // namespace

bool FrameStatsEnabled() {
    // Read once; a later change of the switch has no effect in this run.
    static const bool enabled = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_FRAME_STATS"), false);
    return enabled;
}

// Takes its list by value because it sorts it, leaving the caller's in order of time. The list
// must not be empty, as the median and the mean need an element. For 16, 16, 17 and 50 ms the
// median is 17, the threshold 25.5, one frame is over, and the p99 is 50.
PacingSummary SummarisePacing(std::vector<double> intervals_ms) {
    PacingSummary summary;
    const std::size_t count = intervals_ms.size();
    std::sort(intervals_ms.begin(), intervals_ms.end());
    // With an even count this is the upper of the two middle values.
    summary.median_ms = intervals_ms[count / 2];
    double sum = 0.0;
    double sum_sq = 0.0;
    for (const double interval : intervals_ms) {
        if (interval > 1.5 * summary.median_ms)
            ++summary.over;
        sum += interval;
        sum_sq += interval * interval;
    }
    const double mean = sum / static_cast<double>(count);
    const double mean_sq = sum_sq / static_cast<double>(count);
    // Rounding can push the difference slightly below 0 when the intervals are nearly equal, and
    // the square root would then be NaN.
    summary.stddev_ms = std::sqrt(std::max(mean_sq - mean * mean, 0.0));
    // The index rounds down: 120 intervals give index 118, the second longest, while 50 give 49,
    // the longest.
    summary.p99_ms = intervals_ms[std::min(count * 99 / 100, count - 1)];
    return summary;
}

// Reads the thread's CPU time from its Linux stat file. Each failure gives 0 rather than an error,
// so one failed read shows up as a wrong difference in a stall report and nothing more.
std::uint64_t FrameStats::GpuThreadCpuNs() {
    if (gpu_thread.empty()) {
        const std::uint64_t tid = ZeltorStats::gpu_thread_id.load(std::memory_order_relaxed);
        // The thread has not published its id yet. The path stays empty, so the next call tries
        // again; once built, it is kept.
        if (tid == 0)
            return 0;
        gpu_thread = "/proc/self/task/" + std::to_string(tid) + "/stat";
    }
    std::ifstream file(gpu_thread);
    std::string text;
    if (!file || !std::getline(file, text))
        return 0;
    // The name field may hold spaces: the fields after it start behind the last ')'.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    std::uint64_t user_ticks = 0;
    std::uint64_t kernel_ticks = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user_ticks = std::strtoull(field.c_str(), nullptr, 10);
        else if (index == 15)
            kernel_ticks = std::strtoull(field.c_str(), nullptr, 10);
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0)
        return 0;
    // At 100 ticks per second one tick is 10,000,000 ns, so 250 ticks make 2.5 s. The figure then
    // moves in steps of 10 ms, coarse beside a single frame.
    return (user_ticks + kernel_ticks) * (1'000'000'000ULL / static_cast<std::uint64_t>(ticks_per_second));
}

// Only loads, never resets, so it can run on each flip without disturbing the window totals that
// EndWindow drains.
FrameStats::Counters FrameStats::Read() {
    using namespace ZeltorStats;
    Counters c{};
    c.readback_wait = Load(t_readback_wait);
    c.tick_wait = Load(tick_wait_ns);
    c.sync_recording = Load(sync_recording_ns);
    c.host_copies_wait = Load(host_copies_wait_ns);
    c.compiles = Load(Vulkan::g_zeltor_compiles);
    c.compile_ns = Load(Vulkan::g_zeltor_compile_ns);
    c.gc = Load(t_gc);
    c.read_faults = Load(read_faults);
    c.t_read_faults = Load(t_read_faults);
    c.t_write_faults = Load(t_write_faults);
    c.gpu_cpu_ns = GpuThreadCpuNs();
    c.images_registered = Load(images_registered);
    c.image_upload_bytes = Load(image_upload_bytes);
    c.buffer_upload_bytes = Load(buffer_upload_bytes);
    c.draws = Load(draws);
    c.dispatches = Load(dispatches);
    c.submissions = Load(submissions);
    c.gpu_user_us = Load(gpu_user_us);
    c.gpu_sys_us = Load(gpu_sys_us);
    c.invol_switches = Load(gpu_invol_switches);
    c.vol_switches = Load(gpu_vol_switches);
    c.t_resident = Load(t_resident);
    c.t_protect = Load(t_protect);
    c.t_image_create = Load(t_image_create);
    c.t_refresh = Load(t_refresh);
    c.t_staging = Load(t_staging);
    c.t_host_wait = Load(t_host_wait);
    c.minor_faults = Load(gpu_minor_faults);
    c.signal_faults = Load(gpu_signal_faults);
    c.protect_calls = Load(protect_calls);
    c.protect_pages = Load(protect_pages);
    c.revoke_calls = Load(protect_revoke_calls);
    c.revoke_pages = Load(protect_revoke_pages);
    c.copy_bytes = Load(copy_bytes);
    c.t_copy = Load(t_copy);
    c.t_copy_cpu = Load(t_copy_cpu);
    c.copy_sys_us = Load(copy_sys_us);
    c.copy_minflt = Load(copy_minflt);
    return c;
}

// Prints what happened between two readings, n being the current one and b that of the previous
// flip. The subtractions are unsigned, so no counter in b may be larger than in n. The lambda also
// gives the differences the type that %llu expects.
void FrameStats::PrintStall(double interval_ms, const Counters& n, const Counters& b) {
    const auto d = [](std::uint64_t now, std::uint64_t before) -> unsigned long long { return now - before; };
    std::printf("Stall: %.1f ms frame; waits: readback %.1f ms, GPU ticks %.1f ms, recorder %.1f ms, host copies %.1f "
                "ms; %llu compiles %.1f ms; GC %.1f ms\n",
                interval_ms, Ms(n.readback_wait - b.readback_wait), Ms(n.tick_wait - b.tick_wait),
                Ms(n.sync_recording - b.sync_recording), Ms(n.host_copies_wait - b.host_copies_wait),
                d(n.compiles, b.compiles), Ms(n.compile_ns - b.compile_ns), Ms(n.gc - b.gc));
    std::printf("       fault handlers: %llu read faults %.1f ms, write faults %.1f ms\n", d(n.read_faults, b.read_faults),
                Ms(n.t_read_faults - b.t_read_faults), Ms(n.t_write_faults - b.t_write_faults));
    std::printf("       GPU thread on CPU %.1f ms; %llu images registered, %.1f MB image uploads, %.1f MB buffer "
                "uploads\n",
                Ms(n.gpu_cpu_ns - b.gpu_cpu_ns), d(n.images_registered, b.images_registered),
                Mb(n.image_upload_bytes - b.image_upload_bytes), Mb(n.buffer_upload_bytes - b.buffer_upload_bytes));
    std::printf("       %llu draws, %llu dispatches, %llu submissions; GPU thread user %.1f ms, kernel %.1f ms, %llu "
                "preempted, %llu waits\n",
                d(n.draws, b.draws), d(n.dispatches, b.dispatches), d(n.submissions, b.submissions),
                static_cast<double>(n.gpu_user_us - b.gpu_user_us) / 1e3,
                static_cast<double>(n.gpu_sys_us - b.gpu_sys_us) / 1e3, d(n.invol_switches, b.invol_switches),
                d(n.vol_switches, b.vol_switches));
    std::printf("       ms in: resident %.1f, protect %.1f, image create %.1f, image refresh %.1f, staging %.1f, "
                "waiting for host copies %.1f\n",
                Ms(n.t_resident - b.t_resident), Ms(n.t_protect - b.t_protect),
                Ms(n.t_image_create - b.t_image_create), Ms(n.t_refresh - b.t_refresh),
                Ms(n.t_staging - b.t_staging), Ms(n.t_host_wait - b.t_host_wait));
    std::printf("       GPU thread page faults %llu (process %llu), protection faults %llu; protect calls %llu (%llu "
                "pages), of which write-revoking %llu (%llu pages)\n",
                d(n.minor_faults, b.minor_faults), 0ULL, d(n.signal_faults, b.signal_faults),
                d(n.protect_calls, b.protect_calls), d(n.protect_pages, b.protect_pages),
                d(n.revoke_calls, b.revoke_calls), d(n.revoke_pages, b.revoke_pages));
    // Keeps the division by thread_ns below from dividing by 0 when nothing was copied.
    if (n.t_copy != b.t_copy) {
        const std::uint64_t bytes = n.copy_bytes - b.copy_bytes;
        const std::uint64_t thread_ns = n.t_copy - b.t_copy;
        // Bytes per nanosecond equal GB per second: 8,000,000 bytes in 2,000,000 ns print as 4.00.
        std::printf("       guest copies %.1f MB in %.1f thread-ms, %.1f ms on CPU (kernel %.1f ms, %llu page faults "
                    "in large copies) (%.2f GB/s per thread)\n",
                    Mb(bytes), Ms(thread_ns), Ms(n.t_copy_cpu - b.t_copy_cpu),
                    static_cast<double>(n.copy_sys_us - b.copy_sys_us) / 1e3, d(n.copy_minflt, b.copy_minflt),
                    static_cast<double>(bytes) / static_cast<double>(thread_ns));
    }
}

void FrameStats::OnFlip(Clock::time_point now, std::uint32_t vblank_hz) {
    // The first call has no earlier flip to measure from, so it opens the window, takes its own
    // time as the previous one and measures an interval of 0.
    if (!started) {
        started = true;
        window_start = now;
        last = now;
        baseline = Read();
        window_draws = baseline.draws;
        window_gpu_us = baseline.gpu_user_us + baseline.gpu_sys_us;
    }
    const double interval_ms = std::chrono::duration<double, std::milli>(now - last).count();
    worst_ms = std::max(worst_ms, interval_ms);
    intervals.push_back(interval_ms);
    last = now;

    // The cap per window keeps a run of slow frames from flooding the output.
    const bool stall = interval_ms > StallMs && primed && stalls_shown < MaxStallsPerWindow;
    primed = true;
    const Counters counters = Read();
    if (stall) {
        ++stalls_shown;
        PrintStall(interval_ms, counters, baseline);
    }
    // Moves on with each flip, so a stall report covers its own interval only. It has to come
    // before EndWindow, which zeroes some of these fields; the other way round, the drained totals
    // would come back.
    baseline = counters;
    ++frames;

    // The window closes at the first flip past its length, so it usually runs a little longer. The
    // real duration is passed on for the rates.
    const double seconds = std::chrono::duration<double>(now - window_start).count();
    if (seconds >= WindowSeconds)
        EndWindow(now, seconds, vblank_hz);
    std::fflush(stdout);
}

void FrameStats::EndWindow(Clock::time_point now, double seconds, std::uint32_t vblank_hz) {
    using namespace ZeltorStats;
    const std::uint64_t ticks = Take(tick_wait_ns);
    const std::uint64_t recorder = Take(sync_recording_ns);
    const std::uint64_t host_copies = Take(host_copies_wait_ns);
    const std::uint64_t host_copy_count = Take(host_copy_waits);
    const std::uint64_t copy_threads = Take(copy_threads_wait_ns);
    const std::uint64_t idle = Take(gpu_idle_ns);
    const std::uint64_t write_faults = Take(tracker_faults);
    const std::uint64_t reduced = Take(reduced_draws);
    const std::uint64_t scene = Take(scene_draws);
    const std::uint64_t compiles = Take(Vulkan::g_zeltor_compiles);
    const std::uint64_t compile_ns = Take(Vulkan::g_zeltor_compile_ns);
    const std::uint64_t capture_ns = Take(Vulkan::g_zeltor_capture_ns);
    const std::uint64_t async_ns = Take(Vulkan::g_zeltor_async_ns);
    const std::uint64_t compile_wait_ns = Take(Vulkan::g_zeltor_compile_wait_ns);
    const std::uint64_t snapshot_ns = Take(Vulkan::g_zeltor_snapshot_ns);
    const std::uint64_t guest_wait_ns = Take(Vulkan::g_zeltor_guest_wait_ns);
    const std::uint64_t pending_draws = Take(Vulkan::g_zeltor_pending_draws);
    // The source stays installed until the reports after the summary line are printed.
    const Vulkan::HeldGpuWindowSource held = Vulkan::HoldGpuWindowSource();
    const Vulkan::GpuWindowSource& gpu_source = held.source;
    // The callback is optional; without it the line shows 0 syncs.
    const std::uint64_t recorder_syncs = gpu_source.take_recorder_syncs ? gpu_source.take_recorder_syncs() : 0;

    const std::uint64_t all_draws = Load(draws);
    const std::uint64_t gpu_us = Load(gpu_user_us) + Load(gpu_sys_us);
    // Draws and GPU thread times are not drained, so the window's share is the difference from the
    // values kept when the last window ended.
    const std::uint64_t window_draw_count = all_draws - window_draws;
    const double us_per_draw =
        window_draw_count == 0 ? 0.0 : static_cast<double>(gpu_us - window_gpu_us) / static_cast<double>(window_draw_count);
    window_draws = all_draws;
    window_gpu_us = gpu_us;

    const double f = static_cast<double>(frames);
    const auto per_frame = [&](std::uint64_t value) { return frames == 0 ? 0.0 : static_cast<double>(value) / f; };
    // Share of the window's wall time: 500,000,000 ns in a window of 5 s is divided by 50,000,000
    // and gives 10%.
    const auto percent = [&](std::uint64_t ns) { return static_cast<double>(ns) / (seconds * 10'000'000.0); };
    std::printf("Frame stats: %.1f FPS, worst frame %.1f ms (vblank %u Hz); %u shader/pipeline compiles, %.1f ms; "
                "async: capture %.1f ms, workers %.1f ms, sync wait %.1f ms, snapshots %.1f ms, GPU capture wait %.1f "
                "ms, %u pending draws; %llu recorder syncs; %.0f write faults/s, %lld hot pages; GPU thread %.2f "
                "us/draw, %.0f draws/frame, idle %.1f%%; blocked: recorder %.1f%%, host copies %.1f%% (%.0f/frame), "
                "copy threads %.1f%%, GPU ticks %.1f%%; reduced-size draws %.0f/frame of %.0f in the scene\n",
                f / seconds, worst_ms, vblank_hz, static_cast<unsigned>(compiles), Ms(compile_ns), Ms(capture_ns),
                Ms(async_ns), Ms(compile_wait_ns), Ms(snapshot_ns), Ms(guest_wait_ns),
                static_cast<unsigned>(pending_draws), static_cast<unsigned long long>(recorder_syncs),
                static_cast<double>(write_faults) / seconds, static_cast<long long>(hot_pages.load()), us_per_draw,
                per_frame(window_draw_count), percent(idle), percent(recorder), percent(host_copies),
                per_frame(host_copy_count), percent(copy_threads), percent(ticks), per_frame(reduced),
                per_frame(scene));

    if (gpu_source.print_reports)
        gpu_source.print_reports(gpu_source.user);

    // Fewer intervals say little about pacing, and the test also keeps an empty list away from
    // SummarisePacing.
    if (intervals.size() >= 3) {
        const PacingSummary pacing = SummarisePacing(intervals);
        std::printf("Frame pacing: median %.2f ms, stddev %.2f ms, p99 %.2f ms, %u frames over 1.5x median\n",
                    pacing.median_ms, pacing.stddev_ms, pacing.p99_ms, pacing.over);
    }

    intervals.clear();
    window_start = now;
    frames = 0;
    worst_ms = 0.0;
    stalls_shown = 0;
    // These five counters were drained above, while the baseline still holds their old totals.
    // Left alone, the next difference would wrap: 3 - 10 becomes 18446744073709551609. A counter
    // that is both read into Counters and drained here needs its own line in this list.
    baseline.tick_wait = 0;
    baseline.sync_recording = 0;
    baseline.host_copies_wait = 0;
    baseline.compile_ns = 0;
    baseline.compiles = 0;
}

}  // namespace Libraries::VideoOut
