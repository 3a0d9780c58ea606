// The GPU timestamp profiler (ZELTOR_GPU_PROFILE=1): where the GPU spends its time within each game frame, printed
// as a ranked report every five seconds. A caller writes a timestamp tagged with a 64-bit label where a section of
// GPU work begins; the section lasts until the frame's next timestamp, whatever its label, or its closing one, and
// its time is charged to the label that opened it. Timestamps go into the profiled scheduler's command stream, so
// they follow the GPU work in submission order. A ring of four frame slots keeps the results' read three frames
// behind the GPU; a slot is read only once the timeline has passed the tick of the submission that holds it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

class Instance;

class GpuProfiler {
public:
    struct Total {
        double ms = 0;
        uint64_t occurrences = 0;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr uint32_t kSlots = 4;
    static constexpr uint32_t kSlotQueries = 16384;
    static constexpr uint32_t kQueries = kSlots * kSlotQueries;
    // Labelled timestamps a frame keeps: one query of the slot stays free for the closing timestamp.
    static constexpr uint32_t kMaxLabelled = kSlotQueries - 1;
    // Labels listed in a report.
    static constexpr size_t kReportLines = 30;
    // The section from the end of one submission of the profiled scheduler to the start of the next.
    static constexpr uint64_t kSubmitLabel = 0x5B317;
    static constexpr const char* kSubmitName = "(between submissions: GPU idle)";

    // The profiler, or null while profiling is off; callers skip their profiling after this one test.
    static inline GpuProfiler* instance_ptr = nullptr;

    // Creates the process's profiler when ZELTOR_GPU_PROFILE starts with "1" and there is none yet. It lives until
    // the process ends.
    static void Init(const Instance& instance, Scheduler& scheduler);

    GpuProfiler(const Instance& instance, Scheduler& scheduler, Clock clock = std::chrono::steady_clock::now);
    ~GpuProfiler();
    GpuProfiler(const GpuProfiler&) = delete;
    GpuProfiler& operator=(const GpuProfiler&) = delete;

    // A labelled timestamp in the current frame; ends open rendering on the profiled scheduler. Past the frame's
    // kMaxLabelled timestamps, and while no slot is free, it does nothing. Inline, with the recording: every
    // labelled site pays for it on each call.
    void WriteTimestamp(uint64_t label) {
        if (parked || counts[slot] >= kMaxLabelled)
            return;
        if (scheduler.IsRendering())
            scheduler.EndRendering();
        labels[slot].push_back(label);
        last_label = label;
        RecordTimestamp();
    }

    // A timestamp whose label is named by `name()` (returning a string) the first time the label is seen; later
    // calls keep the first name.
    template <typename F>
    void Mark(uint64_t label, F&& name) {
        auto [it, inserted] = names.try_emplace(label);
        if (inserted)
            it.value() = std::string(name());
        WriteTimestamp(label);
    }

    // Closes the current frame, moves to the next slot (reading the results the slot still holds) and prints the
    // report when five seconds have passed since the last one.
    void BeginFrame();

    // The scheduler whose command stream the timestamps go into.
    const Scheduler& ProfiledScheduler() const { return scheduler; }

    // The label of the most recent labelled timestamp (0 before the first).
    uint64_t LastLabel() const { return last_label; }

    // The labels of the current frame's timestamps so far, in write order.
    std::span<const uint64_t> FrameLabels() const { return labels[slot]; }

    // Label names; entries are never removed.
    tsl::robin_map<uint64_t, std::string>& Names() { return names; }

    // Marks `label` for its lifetime and then resumes the section it interrupted: the enclosing label is marked
    // again at its end, unless there was none.
    class Scope {
    public:
        template <typename F>
        Scope(GpuProfiler& profiler_, uint64_t label, F&& name) : profiler{profiler_}, saved{profiler_.LastLabel()} {
            profiler.Mark(label, std::forward<F>(name));
        }
        ~Scope() {
            if (saved != 0)
                profiler.WriteTimestamp(saved);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        GpuProfiler& profiler;
        uint64_t saved;
    };

private:
    // A timestamp into the current slot's next query. The command keeps only the pool and the query: it may run
    // later on the recorder thread.
    void RecordTimestamp() {
        const uint32_t query = slot * kSlotQueries + counts[slot]++;
        scheduler.Record([pool = *query_pool, query](vk::CommandBuffer cmdbuf) {
            cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, pool, query);
        });
    }
    // The profiled scheduler's submission mark.
    static void MarkSubmission(void* profiler);
    // Whether `slot`'s closing submission has completed, waiting only when it has been submitted.
    bool SlotDone(uint32_t slot);
    void Collect(uint32_t slot);
    void Print();

    vk::Device device;
    Scheduler& scheduler;
    vk::UniqueQueryPool query_pool;
    double timestamp_period = 1.0;  // nanoseconds a tick
    Clock clock;
    uint32_t slot = 0;
    // The current slot still holds results of a frame whose submission has not completed: this frame's timestamps
    // are dropped, and the slot is tried again at the next frame start.
    bool parked = false;
    std::array<std::vector<uint64_t>, kSlots> labels;
    std::array<uint32_t, kSlots> counts{};
    std::array<bool, kSlots> pending{};
    std::array<uint64_t, kSlots> close_ticks{};  // the tick of the submission that holds the slot's timestamps
    tsl::robin_map<uint64_t, std::string> names;
    tsl::robin_map<uint64_t, Total> totals;
    uint64_t frames = 0;
    uint64_t last_label = 0;
    std::chrono::steady_clock::time_point last_report;
};

}  // namespace Vulkan
