#include "overlay/zeltor_perf_stats.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/logging/log.h"
#include "common/thread.h"
#include "platform/clock.h"
#include "platform/memory_use.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace ZeltorPerfStats {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Never destroyed, like the control block below: the sampler may still write them while the process exits.
std::mutex& mutex = *new std::mutex;
Sample& latest = *new Sample;

// The sampler's lifetime: Start and Stop under control_mutex; the thread sleeps on `wake` between cycles so that
// Stop need not wait for a cycle to end. Never destroyed: a sampler still running when the process exits keeps
// its thread object, its lock and its wake-up valid to the end.
struct Control {
    std::mutex control_mutex;
    bool started = false;  // under control_mutex; also after a thread the host refused
    std::thread sampler;   // under control_mutex
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool stopping = false;  // under wake_mutex
};
Control& control = *new Control;

// Nanoseconds of `clock`, or -1.
int64_t ReadNs(platform::host_clock clock) {
    platform::clock_value value{};
    if (platform::clock_read(clock, &value) != 0)
        return -1;
    return value.seconds * 1'000'000'000 + value.nanoseconds;
}

double GibOrUnavailable(int64_t bytes) {
    return bytes < 0 ? -1.0 : static_cast<double>(bytes) / kGiB;
}

// The process's processor time over the wall time since the previous cycle, shared out over every hardware thread.
class CpuLoad {
public:
    float Next() {
        const int64_t busy = ReadNs(platform::host_clock::process_cpu);
        const int64_t now = ReadNs(platform::host_clock::monotonic);
        if (busy < 0 || now < 0)
            return -1;
        float percent = -1;
        if (previous_now >= 0 && previous_now != now)
            percent = static_cast<float>(
                std::min(100.0, static_cast<double>(busy - previous_busy) * 100.0 /
                                    (static_cast<double>(now - previous_now) * cpus)));
        previous_busy = busy;
        previous_now = now;
        return percent;
    }

private:
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    int64_t previous_busy = 0;
    int64_t previous_now = -1;  // none yet
};

void Run(const Vulkan::Instance* instance) {
    Common::SetCurrentThreadName("PerfStats");
    CpuLoad cpu;
    for (;;) {
        Sample sample;
        const char* name = instance->GetProperties().deviceName;
        sample.gpu_name.assign(name, strnlen(name, 256));
        sample.cpu_percent = cpu.Next();
        sample.ram_used_gb = GibOrUnavailable(platform::resident_bytes());
        sample.ram_total_gb = GibOrUnavailable(platform::physical_memory_bytes());
        if (instance->IsMemoryBudgetSupported()) {
            sample.vram_used_gb = static_cast<double>(instance->GetDeviceMemoryUsage()) / kGiB;
            sample.vram_budget_gb = static_cast<double>(instance->GetDeviceMemoryBudgetNow()) / kGiB;
        }
        // The host offers no per-process GPU load, so it stays unavailable rather than guessed.
        sample.gpu_percent = -1;
        {
            std::lock_guard lock{mutex};
            latest = std::move(sample);
        }
        std::unique_lock lock{control.wake_mutex};
        if (control.wake.wait_for(lock, std::chrono::milliseconds(500), [] { return control.stopping; }))
            return;
    }
}

// "%s n/a", "%s %.1f GB" without a total, else "%s %.1f / %.1f GB".
void FormatMemory(char* out, size_t size, const char* label, double used, double total) {
    if (used < 0)
        std::snprintf(out, size, "%s n/a", label);
    else if (total < 0)
        std::snprintf(out, size, "%s %.1f GB", label, used);
    else
        std::snprintf(out, size, "%s %.1f / %.1f GB", label, used, total);
}

}  // namespace

void Start(const Vulkan::Instance& instance) {
    std::lock_guard lock{control.control_mutex};
    if (control.started)
        return;
    control.started = true;
    {
        std::lock_guard wake_lock{control.wake_mutex};
        control.stopping = false;
    }
    // Called while the overlay draws: a thread the host refuses must not end the process.
    try {
        control.sampler = std::thread(Run, &instance);
    } catch (const std::system_error& error) {
        LOG_ERROR("Render.Vulkan", "performance statistics: no sampler thread ({}); the figures stay n/a",
                  error.what());
    }
}

void Stop() {
    std::lock_guard lock{control.control_mutex};
    {
        std::lock_guard wake_lock{control.wake_mutex};
        control.stopping = true;
    }
    control.wake.notify_all();
    if (control.sampler.joinable())
        control.sampler.join();
    control.started = false;
    std::lock_guard sample_lock{mutex};
    latest = Sample{};
}

Sample Latest() {
    std::lock_guard lock{mutex};
    return latest;
}

std::string Format(const Sample& sample, uint32_t mask, bool one_line) {
    std::string text;
    const char* const separator = one_line ? "   " : "\n";
    char item[160];
    const auto append = [&] {
        if (!text.empty())
            text += separator;
        text += item;
    };
    if (mask & kFps) {
        std::snprintf(item, sizeof item, "%.0f FPS", sample.fps);
        append();
    }
    if (mask & kFrameTime) {
        std::snprintf(item, sizeof item, "%.1f ms", sample.frame_ms);
        append();
    }
    if (mask & kUpscaler) {
        std::snprintf(item, sizeof item, "%s", sample.upscaler.empty() ? "Native" : sample.upscaler.c_str());
        append();
    }
    if (mask & kGpu) {
        const char* name = sample.gpu_name.empty() ? "GPU" : sample.gpu_name.c_str();
        if (sample.gpu_percent < 0)
            std::snprintf(item, sizeof item, "%s n/a", name);
        else
            std::snprintf(item, sizeof item, "%s %.0f%%", name, sample.gpu_percent);
        append();
    }
    if (mask & kCpu) {
        if (sample.cpu_percent < 0)
            std::snprintf(item, sizeof item, "CPU n/a");
        else
            std::snprintf(item, sizeof item, "CPU %.0f%%", sample.cpu_percent);
        append();
    }
    if (mask & kRam) {
        FormatMemory(item, sizeof item, "RAM", sample.ram_used_gb, sample.ram_total_gb);
        append();
    }
    if (mask & kVram) {
        FormatMemory(item, sizeof item, "VRAM", sample.vram_used_gb, sample.vram_budget_gb);
        append();
    }
    return text;
}

}  // namespace ZeltorPerfStats
