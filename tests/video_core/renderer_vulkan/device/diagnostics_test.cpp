// The wait profile table, the direct-access trace and the switches the scheduler reads once per process. Each
// test runs in a process of its own, so the switches set here are read fresh.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::Scheduler;
using Vulkan::WaitDiagnostics;
using VkTest::DeviceTest;

// Seventy sites go into the table. Sites 0 to 62 keep an entry each, and 63 to 69 fold into entry
// 63, which gives it 7 calls and the largest wait among them, 69.
TEST(WaitDiagnosticsTable, SitesBeyondTheSixtyThirdShareTheLastEntry) {
    WaitDiagnostics& table = WaitDiagnostics::Get();
    static const std::string files[2] = {"video_core/a.cpp", "video_core/b.cpp"};
    for (uint32_t site = 0; site < 70; ++site)
        table.Add(files[site % 2], site, 10, site);
    // Same file and line as site 0, so it adds to entry 0 instead of opening a new one: submit
    // time sums to 10 + 5 = 15, while the wait keeps the maximum of 0 and 100.
    table.Add(files[0], 0, 5, 100);  // a known site again
    const auto entries = table.Snapshot();
    EXPECT_EQ(entries[0].calls, 2u);
    EXPECT_EQ(entries[0].submit_ns, 15u);
    EXPECT_EQ(entries[0].max_wait_ns, 100u);
    EXPECT_EQ(entries[62].line, 62u);
    EXPECT_EQ(entries[63].file, "other wait sites");
    EXPECT_EQ(entries[63].calls, 7u);
    EXPECT_EQ(entries[63].max_wait_ns, 69u);

    // Diagnostics are off here: a report prints nothing and keeps the table.
    ASSERT_FALSE(WaitDiagnostics::Enabled());
    testing::internal::CaptureStdout();
    table.Report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(table.Snapshot()[0].calls, 2u);
}

TEST(WaitDiagnosticsTable, ReportsLargestFirstAndClears) {
    setenv("ZELTOR_PERF_DIAG", "1", 1);
    // Switch values are held by the process, so a setenv takes effect after a reread.
    Common::RereadSwitches();
    ASSERT_TRUE(WaitDiagnostics::Enabled());
    WaitDiagnostics& table = WaitDiagnostics::Get();
    // The smaller wait is added first, so the expected order cannot come from insertion. The
    // second path uses backslashes to show that either separator is cut down to the bare file
    // name. Times go in as nanoseconds and print as milliseconds: 2000000 becomes 2.000.
    table.Add("video_core/renderer_vulkan/vk_rasterizer.cpp", 10, 1000000, 2000000);
    table.Add("C:\\src\\vk_presenter.cpp", 20, 0, 5000000);
    testing::internal::CaptureStdout();
    table.Report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Wait profile: vk_presenter.cpp:20; 1 calls, CPU submit 0.000 ms, semaphore wait 5.000 ms, max wait "
              "5.000 ms\n"
              "Wait profile: vk_rasterizer.cpp:10; 1 calls, CPU submit 1.000 ms, semaphore wait 2.000 ms, max wait "
              "2.000 ms\n");
    EXPECT_EQ(table.Snapshot()[0].calls, 0u) << "a report clears the table";
}

TEST_F(DeviceTest, WaitsAreProfiledByCallSiteWhenDiagnosticsAreOn) {
    setenv("ZELTOR_PERF_DIAG", "1", 1);
    Common::RereadSwitches();
    Scheduler scheduler(*instance, true);
    // Both rounds of the loop wait from one source line and share an entry. The Finish after the
    // loop must stay on the line directly below the loop body, because the test expects its line
    // number to be exactly one higher.
    for (int i = 0; i < 2; ++i)
        scheduler.Finish();
    scheduler.Finish();
    const auto entries = WaitDiagnostics::Get().Snapshot();
    EXPECT_EQ(entries[0].calls, 2u) << "one site, waited twice";
    EXPECT_EQ(entries[1].calls, 1u) << "another line, another site";
    EXPECT_EQ(entries[1].line, entries[0].line + 1);
    EXPECT_NE(entries[0].file.find("diagnostics_test.cpp"), std::string_view::npos) << entries[0].file;
}

TEST_F(DeviceTest, DirectAccessCallersAreTracedEveryTwoThousandCalls) {
    setenv("ZELTOR_RECORDER_TRACE", "1", 1);
    Common::RereadSwitches();
    Scheduler scheduler(*instance, true);
    testing::internal::CaptureStdout();
    // Stops one call short of the 2000 that trigger a report, so this capture must stay empty and
    // the single CommandBuffer call further down completes the count.
    for (int i = 0; i < 1999; ++i) {
        scheduler.CommandBuffer();
        scheduler.KickRecording(false);
    }
    const std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    scheduler.CommandBuffer();
    const std::string report = testing::internal::GetCapturedStdout();
    scheduler.Finish();
    EXPECT_EQ(before, "");
    // Two call sites above, the busier first.
    EXPECT_EQ(report.rfind("Recorder sync caller: 1999 x ?+0x", 0), 0u) << report;
    EXPECT_NE(report.find("\nRecorder sync caller: 1 x ?+0x"), std::string::npos) << report;
}

TEST_F(DeviceTest, RecorderSwitchedOffRecordsEverythingOnTheCallingThread) {
    setenv("ZELTOR_VK_RECORD_THREAD", "0", 1);
    Common::RereadSwitches();
    Scheduler scheduler(*instance, true);
    EXPECT_FALSE(scheduler.IsRecorderRunning());
    EXPECT_EQ(scheduler.CurrentChunk(), nullptr);
    // The counter is static and shared by the process, so it is compared with its earlier value
    // and not with zero.
    const uint64_t before = Scheduler::direct_recordings.load();
    int ran = 0;
    // Without the recorder the callback has run by the time Record returns, so ran can be read at
    // once with no Finish.
    scheduler.Record([&](vk::CommandBuffer) { ++ran; });
    EXPECT_EQ(ran, 1);
    scheduler.CommandBuffer();
    EXPECT_EQ(Scheduler::direct_recordings.load(), before) << "no direct recording is counted";
    scheduler.Finish();
    unsetenv("ZELTOR_VK_RECORD_THREAD");
    Common::RereadSwitches();
}

TEST_F(DeviceTest, DestroyingASchedulerRunsEverythingQueuedFirst) {
    int ran = 0;
    {
        Scheduler scheduler(*instance, true);
        for (int i = 0; i < 5000; ++i)
            scheduler.Record([&](vk::CommandBuffer) { ++ran; });
        scheduler.KickRecording(true);
        scheduler.Finish();
        // No Finish follows this second batch, so the destructor has to run it. The counter lives
        // outside the block because the callbacks hold a reference to it until the scheduler is
        // gone.
        for (int i = 0; i < 5000; ++i)
            scheduler.Record([&](vk::CommandBuffer) { ++ran; });
        scheduler.KickRecording(true);
    }
    EXPECT_EQ(ran, 10000);
}

TEST_F(DeviceTest, FullBarrierModeIsAnnouncedOnce) {
    setenv("ZELTOR_FULL_BARRIERS", "1", 1);
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    // Both calls fall in one capture, so a second announcement would make the exact comparison
    // fail.
    EXPECT_TRUE(Scheduler::FullBarriers());
    EXPECT_TRUE(Scheduler::FullBarriers());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPU: full barriers on (ZELTOR_FULL_BARRIERS=1)\n");
    Scheduler scheduler(*instance, true);
    scheduler.Record(Scheduler::RecordFullBarrier);
    scheduler.Finish();
}

}  // namespace
