// The performance line's text, and the sampler's figures against what the host's own tools report.
#include "overlay/zeltor_perf_stats.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {

using ZeltorPerfStats::Format;
using ZeltorPerfStats::Sample;
namespace Item = ZeltorPerfStats;

// The sampler keeps its instance until the process ends, so the tests' one is never destroyed.
const Vulkan::Instance& SamplerInstance() {
    static const Vulkan::Instance* const instance = new Vulkan::Instance(-1, false);
    return *instance;
}

Sample Measured() {
    Sample s;
    s.fps = 50;
    s.frame_ms = 20;
    s.upscaler = "FSR 3.1";
    s.gpu_name = "llvmpipe";
    s.gpu_percent = 55;
    s.cpu_percent = 12.4f;
    s.ram_used_gb = 1.5;
    s.ram_total_gb = 31.9;
    s.vram_used_gb = 0.25;
    s.vram_budget_gb = 8;
    return s;
}

TEST(PerfStatsFormat, ItemsInBitOrder) {
    Sample unavailable;  // as before the sampler's first cycle
    Sample no_total = Measured();
    no_total.ram_total_gb = -1;
    no_total.vram_budget_gb = -1;
    Sample unnamed = Measured();
    unnamed.gpu_name.clear();
    unnamed.upscaler.clear();
    unnamed.ram_used_gb = -1;
    const struct {
        const char* what;
        Sample sample;
        uint32_t mask;
        bool one_line;
        const char* text;
    } kCases[] = {
        {"nothing chosen", Measured(), 0, true, ""},
        {"one line", Measured(), Item::kFps | Item::kFrameTime, true, "50 FPS   20.0 ms"},
        {"stacked", Measured(), Item::kFps | Item::kFrameTime, false, "50 FPS\n20.0 ms"},
        {"every item", Measured(), 0x7F, true,
         "50 FPS   20.0 ms   FSR 3.1   llvmpipe 55%   CPU 12%   RAM 1.5 / 31.9 GB   VRAM 0.2 / 8.0 GB"},
        {"bits above the items", Measured(), Item::kCpu | 0xFF80, true, "CPU 12%"},
        {"nothing measured yet", unavailable, 0x7F, false,
         "0 FPS\n0.0 ms\nNative\nGPU n/a\nCPU n/a\nRAM n/a\nVRAM n/a"},
        {"no totals", no_total, Item::kRam | Item::kVram, true, "RAM 1.5 GB   VRAM 0.2 GB"},
        {"no names, no RAM", unnamed, Item::kUpscaler | Item::kGpu | Item::kRam, true, "Native   GPU 55%   RAM n/a"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Format(c.sample, c.mask, c.one_line), c.text) << c.what;
}

// The sampler's figures: the first one after start-up is n/a until a second reading gives the CPU share.
Sample FirstFullSample() {
    ZeltorPerfStats::Start(SamplerInstance());
    ZeltorPerfStats::Start(SamplerInstance());  // later calls change nothing
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Sample s = ZeltorPerfStats::Latest();
    while (s.cpu_percent < 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s = ZeltorPerfStats::Latest();
    }
    return s;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST(PerfStatsSampler, FiguresAgreeWithTheHost) {
    Sample s = FirstFullSample();
    ASSERT_GE(s.cpu_percent, 0) << "no CPU share within 5 s";
    EXPECT_EQ(s.gpu_name, SamplerInstance().GetProperties().deviceName.data());
    // The host gives no GPU load: it stays n/a.
    EXPECT_LT(s.gpu_percent, 0);
    EXPECT_EQ(Format(s, Item::kGpu, true), s.gpu_name + " n/a");

    const double rss_kib = std::atof(CommandOutput("ps -o rss= -p " + std::to_string(getpid())).c_str());
    const double sampled_kib = s.ram_used_gb * 1024 * 1024;
    EXPECT_NEAR(sampled_kib, rss_kib, std::max(16.0 * 1024, rss_kib * 0.1)) << "resident memory against ps";

    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double total_kib = 0;
    meminfo >> key >> total_kib;
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_NEAR(s.ram_total_gb * 1024 * 1024, total_kib, 1.0);

    // Lavapipe reports a memory budget.
    ASSERT_TRUE(SamplerInstance().IsMemoryBudgetSupported());
    EXPECT_GE(s.vram_used_gb, 0);
    EXPECT_GT(s.vram_budget_gb, 0);
}

// Stop ends the thread before it returns: the figures are n/a at once and stay so past a whole cycle. A later Start
// measures again.
TEST(PerfStatsSampler, StopEndsTheSamplerAndStartBeginsAnew) {
    ASSERT_GE(FirstFullSample().cpu_percent, 0);
    ZeltorPerfStats::Stop();
    const std::string none = "GPU n/a   CPU n/a   RAM n/a   VRAM n/a";
    EXPECT_EQ(Format(ZeltorPerfStats::Latest(), Item::kSampledItems, true), none);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(Format(ZeltorPerfStats::Latest(), Item::kSampledItems, true), none) << "a cycle after Stop";
    ZeltorPerfStats::Stop();  // a second Stop finds nothing to end
    EXPECT_GE(FirstFullSample().cpu_percent, 0) << "Start after Stop";
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(PerfStatsSampler, OneBusyThreadIsItsShareOfTheProcessors) {
    FirstFullSample();
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    // The process's own processor time between the moments two samples in a row appear is what the second one
    // measured. Other work on the machine may delay this thread at either moment: a bracket far from the sampler's
    // 500 ms cycle shows that, and the next pair is taken.
    using Clock = std::chrono::steady_clock;
    struct Mark {
        Sample sample;
        Clock::time_point wall;
        double cpu;
    };
    const auto next = [](const Sample& last) {
        const auto until = Clock::now() + std::chrono::seconds(3);
        for (;;) {
            Sample s = ZeltorPerfStats::Latest();
            if (s.cpu_percent != last.cpu_percent || s.ram_used_gb != last.ram_used_gb ||
                s.vram_used_gb != last.vram_used_gb || Clock::now() > until)
                return Mark{std::move(s), Clock::now(), ProcessCpuSeconds()};
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const double cpus = std::max(1u, std::thread::hardware_concurrency());
    Mark first = next(ZeltorPerfStats::Latest());
    bool measured = false;
    for (int pair = 0; pair < 30 && !measured; ++pair) {
        Mark second = next(first.sample);
        const double wall = std::chrono::duration<double>(second.wall - first.wall).count();
        if (wall > 0.45 && wall < 0.6) {
            measured = true;
            const double expected = 100.0 * (second.cpu - first.cpu) / (wall * cpus);
            EXPECT_GT(expected, 0.0);
            EXPECT_NEAR(second.sample.cpu_percent, expected, 0.3 * expected + 10.0 / cpus + 1.0)
                << "the process ran " << second.cpu - first.cpu << " s of " << wall << " s";
        }
        first = std::move(second);
    }
    stop = true;
    busy.join();
    EXPECT_TRUE(measured) << "no pair of samples 0.45-0.6 s apart";
}

// Starts the sampler where the host has room for small allocations but none for a thread's stack; exits 0 when
// the figures then read n/a.
[[noreturn]] void SampleWithoutRoomForAThread() {
    const Vulkan::Instance& instance = SamplerInstance();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{1} << 20);
    const rlimit address_space{limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0)
        std::_Exit(2);
    ZeltorPerfStats::Start(instance);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string text = Format(ZeltorPerfStats::Latest(), ZeltorPerfStats::kSampledItems, true);
    std::_Exit(text == "GPU n/a   CPU n/a   RAM n/a   VRAM n/a" ? 0 : 1);
}

// A host that refuses the sampler thread leaves the figures at n/a instead of ending the process in the overlay's
// drawing.
TEST(PerfStatsSamplerDeathTest, NoThreadLeavesTheFiguresUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SampleWithoutRoomForAThread(), testing::ExitedWithCode(0), "no sampler thread");
}

}  // namespace
