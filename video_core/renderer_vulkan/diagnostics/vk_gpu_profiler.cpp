/*
 * Times sections of GPU work by writing timestamps into the scheduler's command stream and
 * charging the gap between two neighbours to the label of the first. BeginFrame drives the cycle:
 * it closes the current slot, steps round the ring, collects what the next slot still holds,
 * clears it for new timestamps and lets Print report. The labels, counts, pending flags and
 * closing ticks are indexed by slot and have to stay in step with the queries of that slot. A
 * callback registered with the scheduler adds a mark for each submission.
 */
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

void GpuProfiler::Init(const Instance& instance, Scheduler& scheduler) {
    const char* value = std::getenv("ZELTOR_GPU_PROFILE");
    if (value == nullptr || value[0] != '1' || instance_ptr != nullptr)
        return;
    // Never destroyed: callers on any recording path may still hold the pointer while the process ends.
    instance_ptr = std::make_unique<GpuProfiler>(instance, scheduler).release();
}

GpuProfiler::GpuProfiler(const Instance& instance, Scheduler& scheduler_, Clock clock_)
    : device{instance.GetDevice()}, scheduler{scheduler_}, clock{std::move(clock_)} {
    auto pool = device.createQueryPoolUnique({{}, vk::QueryType::eTimestamp, kQueries});
    ASSERT_MSG(pool.result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", "create timestamp query pool",
               vk::to_string(pool.result));
    query_pool = std::move(pool.value);
    // Vulkan requires a query to be reset before its first use as well as between uses.
    device.resetQueryPool(*query_pool, 0, kQueries);
    timestamp_period = static_cast<double>(instance.GetProperties().limits.timestampPeriod);
    // Reserving a whole slot up front keeps WriteTimestamp from reallocating in the middle of a
    // frame.
    for (std::vector<uint64_t>& slot_labels : labels) slot_labels.reserve(kSlotQueries);
    last_report = clock();
    scheduler.SetSubmitMark(&GpuProfiler::MarkSubmission, this);
    std::printf("GPU profile: on (timestamp period %.2f ns)\n", timestamp_period);
    std::fflush(stdout);
}

GpuProfiler::~GpuProfiler() {
    // The mark comes off first, so that a submission made by Finish does not record one more
    // timestamp here.
    scheduler.SetSubmitMark(nullptr, nullptr);
    // Recorded timestamps name the query pool: they run before it goes.
    scheduler.Finish();
}

void GpuProfiler::MarkSubmission(void* profiler) {
    static_cast<GpuProfiler*>(profiler)->Mark(kSubmitLabel, [] { return kSubmitName; });
}

void GpuProfiler::BeginFrame() {
    if (!parked) {
        // A frame without timestamps is not closed and not counted.
        if (counts[slot] >= 1 && counts[slot] <= kMaxLabelled) {
            // The closing timestamp has no label; it only ends the last section, in the query that
            // kMaxLabelled keeps free. The tick is noted for the submission that will carry it.
            scheduler.EndRendering();
            RecordTimestamp();
            pending[slot] = true;
            close_ticks[slot] = scheduler.CurrentTick();
        }
        slot = (slot + 1) % kSlots;
    }
    if (pending[slot]) {
        parked = !SlotDone(slot);
        if (parked) {
            Print();
            return;
        }
        Collect(slot);
    }
    // Only the queries used are reset, and before the slot takes new timestamps. Slot 2, for
    // example, starts at query 32768.
    if (counts[slot] != 0)
        device.resetQueryPool(*query_pool, slot * kSlotQueries, counts[slot]);
    counts[slot] = 0;
    labels[slot].clear();
    pending[slot] = false;
    Print();
}

bool GpuProfiler::SlotDone(uint32_t index) {
    Semaphore& timeline = *scheduler.GetMasterSemaphore();
    const uint64_t tick = close_ticks[index];
    timeline.Refresh();
    if (timeline.IsFree(tick))
        return true;
    // Work still being recorded has not been submitted: waiting for it could wait for ever.
    if (tick >= timeline.CurrentTick())
        return false;
    timeline.Wait(tick);
    return true;
}

void GpuProfiler::Collect(uint32_t index) {
    const uint32_t n = counts[index];
    std::vector<uint64_t> ticks(n);
    // The slot's submission has completed, so every result is there; anything else drops the frame.
    const vk::Result result =
        device.getQueryPoolResults(*query_pool, index * kSlotQueries, n, n * sizeof(uint64_t), ticks.data(),
                                   sizeof(uint64_t), vk::QueryResultFlagBits::e64);
    if (result != vk::Result::eSuccess)
        return;
    // The last tick only closes. With a 10 ns period, ticks 100, 400, 1000 and labels A, B, A gets
    // 300 ticks (0.003 ms) and B 600 (0.006 ms).
    for (uint32_t i = 0; i + 1 < n; ++i) {
        Total& total = totals[labels[index][i]];
        total.ms += timestamp_period * static_cast<double>(ticks[i + 1] - ticks[i]) / 1'000'000.0;
        ++total.occurrences;
    }
    ++frames;
}

void GpuProfiler::Print() {
    const auto now = clock();
    // The test for zero frames also guards the divisions below. The interval restarts only when a
    // report is printed.
    if (now - last_report < std::chrono::nanoseconds{5'000'000'000} || frames == 0)
        return;
    last_report = now;
    std::vector<std::pair<uint64_t, Total>> ranked(totals.begin(), totals.end());
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
    double sum = 0;
    // The sum covers every label, so the heading can exceed the total of the lines listed.
    for (const auto& [label, total] : ranked) sum += total.ms;
    const double per_frame = static_cast<double>(frames);
    std::printf("GPU profile: %.2f ms/frame over %llu frames, %zu labels\n", sum / per_frame,
                static_cast<unsigned long long>(frames), ranked.size());
    for (size_t i = 0; i < std::min(ranked.size(), kReportLines); ++i) {
        const auto& [label, total] = ranked[i];
        // A label written without Mark has no name; the lookup then adds an empty one.
        std::printf("  %6.3f ms/frame %5.1f/frame  %s\n", total.ms / per_frame,
                    static_cast<double>(total.occurrences) / per_frame, names[label].c_str());
    }
    std::fflush(stdout);
    totals.clear();
    frames = 0;
}

}  // namespace Vulkan
