// The GPU timestamp profiler on lavapipe (timestamps there are processor time), with scripted labels and an
// injected clock for its reports, under the validation layer.
#include "common/switches.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::GpuProfiler;
using namespace std::chrono_literals;

struct Report {
    double ms_per_frame = 0;
    uint64_t frames = 0;
    size_t labels = 0;
    struct Line {
        double ms;
        double per_frame;
        std::string name;
    };
    std::vector<Line> lines;
};

// The reports printed in `text`, checked line by line against their format.
std::vector<Report> Reports(const std::string& text) {
    std::vector<Report> reports;
    const std::regex header("GPU profile: (\\d+\\.\\d\\d) ms/frame over (\\d+) frames, (\\d+) labels");
    const std::regex line("  ([ \\d]{2,}\\.\\d{3}) ms/frame ([ \\d]{3,}\\.\\d)/frame  (.*)");
    std::istringstream in(text);
    std::smatch m;
    for (std::string row; std::getline(in, row);) {
        if (std::regex_match(row, m, header)) {
            reports.push_back({std::stod(m[1]), std::stoull(m[2]), std::stoul(m[3]), {}});
        } else if (std::regex_match(row, m, line) && !reports.empty()) {
            reports.back().lines.push_back({std::stod(m[1]), std::stod(m[2]), m[3]});
        } else if (row.rfind("GPU profile: on (timestamp period ", 0) != 0) {
            ADD_FAILURE() << "not a report line: " << row;
        }
    }
    return reports;
}

class GpuProfilerTest : public testing::Test {
protected:
    Vulkan::Scheduler scheduler{vulkan_test::TestInstance(), true};
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

    std::unique_ptr<GpuProfiler> Make() {
        return std::make_unique<GpuProfiler>(vulkan_test::TestInstance(), scheduler, [this] { return now; });
    }
    // Frame starts with submissions until every closed frame has been read. Each submission opens a section of
    // its own, so the drain's frames count too: a frame start right after it reads two of them.
    void Drain(GpuProfiler& profiler) {
        for (uint32_t i = 0; i < GpuProfiler::kSlots; ++i) {
            scheduler.Flush();
            profiler.BeginFrame();
        }
    }
    void TearDown() override { scheduler.Finish(); }
};

TEST_F(GpuProfilerTest, ScriptedLabelsAreChargedPerSection) {
    testing::internal::CaptureStdout();
    auto profiler = Make();
    const auto named = [](const char* text) { return [text] { return std::string(text); }; };
    constexpr int kFrames = 8;
    for (int frame = 0; frame < kFrames; ++frame) {
        profiler->Mark(0xA, named("alpha"));
        profiler->Mark(0xB, named("beta"));
        profiler->Mark(0xA, named("renamed"));  // the first name stays
        profiler->WriteTimestamp(0xC);           // never named
        EXPECT_EQ(profiler->LastLabel(), 0xCu);
        scheduler.Flush();
        profiler->BeginFrame();
    }
    Drain(*profiler);
    now += 5s;
    profiler->BeginFrame();
    const std::vector<Report> reports = Reports(testing::internal::GetCapturedStdout());
    ASSERT_EQ(reports.size(), 1u) << "one report, none before five seconds";
    const Report& report = reports[0];
    const double frames = static_cast<double>(report.frames);
    EXPECT_EQ(report.frames, kFrames + 2u);
    EXPECT_EQ(report.labels, 4u);
    ASSERT_EQ(report.lines.size(), 4u);
    double sum = 0;
    std::map<std::string, double> occurrences;
    for (const Report::Line& line : report.lines) {
        EXPECT_GE(line.ms, 0);
        sum += line.ms;
        occurrences[line.name] = line.per_frame * frames;
    }
    ASSERT_EQ(occurrences.size(), 4u);
    EXPECT_NEAR(occurrences["alpha"], 2 * kFrames, 0.05 * frames);
    EXPECT_NEAR(occurrences["beta"], kFrames, 0.05 * frames);
    EXPECT_NEAR(occurrences[""], kFrames, 0.05 * frames);
    EXPECT_DOUBLE_EQ(occurrences[GpuProfiler::kSubmitName], frames) << "one submission a frame";
    EXPECT_NEAR(sum, report.ms_per_frame, 0.01 + 0.0005 * 4);
    for (size_t i = 1; i < report.lines.size(); ++i) EXPECT_GE(report.lines[i - 1].ms, report.lines[i].ms);
}

TEST_F(GpuProfilerTest, AFrameKeepsAtMostItsCapOfTimestamps) {
    testing::internal::CaptureStdout();
    auto profiler = Make();
    for (uint32_t i = 0; i < 16000; ++i) profiler->WriteTimestamp(0xA);
    for (uint32_t i = 0; i < 4000; ++i) profiler->WriteTimestamp(0xB);
    EXPECT_EQ(profiler->LastLabel(), 0xBu);
    profiler->BeginFrame();
    // A frame with one timestamp: one section, up to the closing timestamp.
    profiler->WriteTimestamp(0xD);
    profiler->BeginFrame();
    Drain(*profiler);
    now += 5s;
    profiler->BeginFrame();
    const std::vector<Report> reports = Reports(testing::internal::GetCapturedStdout());
    ASSERT_EQ(reports.size(), 1u);
    // The two frames and two of the drain's, which hold one submission each.
    ASSERT_EQ(reports[0].frames, 4u);
    const double frames = static_cast<double>(reports[0].frames);
    EXPECT_EQ(reports[0].labels, 4u);
    // Over the two frames: 16,000 and 383 of the first frame (the last runs to the closing timestamp), 1 of the
    // second.
    double unnamed = 0;
    for (const Report::Line& line : reports[0].lines) {
        if (line.name == GpuProfiler::kSubmitName)
            EXPECT_DOUBLE_EQ(line.per_frame * frames, 2);
        else
            unnamed += line.per_frame * frames;
    }
    EXPECT_NEAR(unnamed, 16000 + 383 + 1, 0.05 * frames * 3);
}

TEST_F(GpuProfilerTest, ReportsFollowTheClock) {
    testing::internal::CaptureStdout();
    auto profiler = Make();
    // 35 labels a frame and the submission's: the report lists 30, its header counts every one.
    for (int frame = 0; frame < 3; ++frame) {
        for (uint64_t label = 1; label <= 35; ++label)
            profiler->Mark(label, [label] { return "label " + std::to_string(label); });
        scheduler.Flush();
        profiler->BeginFrame();
    }
    Drain(*profiler);
    now += 4999ms;
    profiler->BeginFrame();
    EXPECT_TRUE(Reports(testing::internal::GetCapturedStdout()).empty()) << "before five seconds";

    testing::internal::CaptureStdout();
    now += 1ms;
    profiler->BeginFrame();
    // Five more seconds with no frame read prints nothing.
    now += 6s;
    profiler->BeginFrame();
    const std::vector<Report> reports = Reports(testing::internal::GetCapturedStdout());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].frames, 3u + 3u) << "three of the drain's frames were read by then";
    const double frames = static_cast<double>(reports[0].frames);
    EXPECT_EQ(reports[0].labels, 36u);
    EXPECT_EQ(reports[0].lines.size(), GpuProfiler::kReportLines);
    for (const Report::Line& line : reports[0].lines) {
        if (line.name == GpuProfiler::kSubmitName)
            continue;
        EXPECT_NEAR(line.per_frame * frames, 3, 0.05 * frames) << line.name;
        EXPECT_TRUE(line.name.starts_with("label ")) << line.name;
    }
}

TEST_F(GpuProfilerTest, ScopesResumeTheEnclosingSection) {
    auto profiler = Make();
    {
        // No enclosing label: nothing is marked at its end.
        GpuProfiler::Scope copy(*profiler, 0xB0F5, [] { return "buffer copy"; });
    }
    EXPECT_EQ(profiler->LastLabel(), 0xB0F5u);
    profiler->Mark(GpuProfiler::kSubmitLabel, [] { return GpuProfiler::kSubmitName; });
    {
        GpuProfiler::Scope copy(*profiler, 0xB0F5, [] { return "ignored"; });
        EXPECT_EQ(profiler->LastLabel(), 0xB0F5u);
    }
    EXPECT_EQ(profiler->LastLabel(), GpuProfiler::kSubmitLabel);
    EXPECT_EQ(profiler->Names()[0xB0F5], "buffer copy");
    scheduler.Flush();
    Drain(*profiler);
}

// Frames closed in a command buffer that is never submitted are neither waited for nor read; once the work is
// submitted, reading resumes.
TEST_F(GpuProfilerTest, NeverSubmittedFramesDoNotHang) {
    testing::internal::CaptureStdout();
    auto profiler = Make();
    auto frames = std::async(std::launch::async, [&] {
        for (int frame = 0; frame < 8; ++frame) {
            profiler->WriteTimestamp(0xA);
            profiler->WriteTimestamp(0xB);
            profiler->BeginFrame();
        }
    });
    if (frames.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "BeginFrame waits for work that was never submitted";
        std::_Exit(1);
    }
    now += 5s;
    profiler->BeginFrame();
    EXPECT_TRUE(Reports(testing::internal::GetCapturedStdout()).empty()) << "nothing was read";

    testing::internal::CaptureStdout();
    scheduler.Flush();
    for (int frame = 0; frame < 4; ++frame) {
        profiler->WriteTimestamp(0xA);
        scheduler.Flush();
        profiler->BeginFrame();
    }
    Drain(*profiler);
    now += 5s;
    profiler->BeginFrame();
    // The four frames closed before the submission are read once it completes, and the later ones after them.
    uint64_t read = 0;
    for (const Report& report : Reports(testing::internal::GetCapturedStdout())) read += report.frames;
    EXPECT_GE(read, 4u + 3u);
}

// Each submission of the profiled scheduler opens a section that runs to the next timestamp, in the next command
// buffer: one per frame read, frames closed by the drain included. Another scheduler's submissions mark nothing.
TEST_F(GpuProfilerTest, SubmissionsMarkTheGapBetweenThem) {
    testing::internal::CaptureStdout();
    Vulkan::Scheduler other{vulkan_test::TestInstance(), true};
    auto profiler = Make();
    for (int frame = 0; frame < 4; ++frame) {
        profiler->Mark(0xA, [] { return "work"; });
        other.Flush();
        EXPECT_EQ(profiler->LastLabel(), 0xAu);
        scheduler.Flush();
        EXPECT_EQ(profiler->LastLabel(), GpuProfiler::kSubmitLabel);
        profiler->BeginFrame();
    }
    Drain(*profiler);
    now += 5s;
    profiler->BeginFrame();
    other.Finish();
    const std::vector<Report> reports = Reports(testing::internal::GetCapturedStdout());
    ASSERT_EQ(reports.size(), 1u);
    std::map<std::string, double> occurrences;
    for (const Report::Line& line : reports[0].lines)
        occurrences[line.name] = line.per_frame * static_cast<double>(reports[0].frames);
    ASSERT_EQ(occurrences.size(), 2u);
    EXPECT_DOUBLE_EQ(occurrences[GpuProfiler::kSubmitName], static_cast<double>(reports[0].frames));
    EXPECT_NEAR(occurrences["work"], 4, 0.05 * static_cast<double>(reports[0].frames));
}

TEST(GpuProfilerInit, OnlyAOneTurnsItOn) {
    for (const char* value : {"", "0", "yes", "on", " 1"}) {
        setenv("ZELTOR_GPU_PROFILE", value, 1);
        Common::RereadSwitches();
        Vulkan::Scheduler scheduler(vulkan_test::TestInstance(), false);
        testing::internal::CaptureStdout();
        GpuProfiler::Init(vulkan_test::TestInstance(), scheduler);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << value;
        EXPECT_EQ(GpuProfiler::instance_ptr, nullptr) << value;
    }
    unsetenv("ZELTOR_GPU_PROFILE");
    Common::RereadSwitches();
}

// Turned on, the profiler is made once and says so. It is never destroyed, so the check runs in a process of its
// own that ends without tearing the device down.
[[noreturn]] void InitTwiceWithProfilingOn() {
    setenv("ZELTOR_GPU_PROFILE", "1", 1);
    Common::RereadSwitches();
    Vulkan::Scheduler scheduler(vulkan_test::TestInstance(), false);
    GpuProfiler::Init(vulkan_test::TestInstance(), scheduler);
    GpuProfiler* const first = GpuProfiler::instance_ptr;
    GpuProfiler::Init(vulkan_test::TestInstance(), scheduler);
    std::fflush(stdout);
    std::_Exit(first != nullptr && GpuProfiler::instance_ptr == first ? 0 : 1);
}

TEST(GpuProfilerInitDeathTest, AOneMakesOneProfiler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(InitTwiceWithProfilingOn(), testing::ExitedWithCode(0), "");
}

}  // namespace
