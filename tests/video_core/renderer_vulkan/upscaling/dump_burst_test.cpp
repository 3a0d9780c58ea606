// Which upscaled frames a dump burst takes: the trigger file checked every 30th call and consumed, bursts of the
// configured length with indices 0 upwards, no file-system access without a trigger path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/switches.h"
#include "tests/support/temp_path.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"

namespace {

using Vulkan::DumpBurst;

// Bursts start only where their files can go: this process's own dump directory, fixed at its first use.
const std::string dump_directory = [] {
    const std::string dir = test_support::process_temp_path("dump-burst-dir");
    std::filesystem::create_directories(dir);
    setenv("ZELTOR_DUMP_DIR", dir.c_str(), 1);
    Common::RereadSwitches();
    return dir;
}();

// The indices of `calls` calls, creating the trigger file before the calls listed.
std::vector<int> Indices(DumpBurst& burst, const std::string& trigger, int calls, std::vector<int> create_before) {
    std::vector<int> out;
    for (int call = 1; call <= calls; ++call) {
        if (std::find(create_before.begin(), create_before.end(), call) != create_before.end())
            std::ofstream(trigger) << "";
        out.push_back(burst.Next());
    }
    return out;
}

TEST(DumpBurst, TriggerFileStartsOneBurst) {
    const std::string trigger = test_support::process_temp_path("dump-trigger");
    struct Case {
        int frames, burst;
    };
    for (const Case c : {Case{3, 3}, Case{0, 1}, Case{-2, 1}, Case{8, 8}}) {
        DumpBurst burst(trigger, c.frames);
        const auto got = Indices(burst, trigger, 70, {1});
        std::vector<int> want(70, -1);
        for (int i = 0; i < c.burst; ++i)
            want[29 + i] = i;  // the 30th call finds the file
        EXPECT_EQ(got, want) << c.frames;
        EXPECT_FALSE(std::filesystem::exists(trigger)) << c.frames;
    }
}

TEST(DumpBurst, TriggerDuringABurstWaitsForTheNextCheck) {
    const std::string trigger = test_support::process_temp_path("dump-trigger-late");
    DumpBurst burst(trigger, 5);
    // The file made during the first burst (calls 30 to 34) is consumed at the next 30th counted call: the calls
    // inside a burst are not counted, so that is call 64.
    const auto got = Indices(burst, trigger, 70, {1, 32});
    EXPECT_EQ(got[29], 0);
    EXPECT_EQ(got[33], 4);
    EXPECT_EQ(got[34], -1);
    EXPECT_TRUE(std::filesystem::exists(trigger) == false);
    EXPECT_EQ(got[62], -1);
    EXPECT_EQ(got[63], 0);
    EXPECT_EQ(got[67], 4);
    EXPECT_EQ(got[68], -1);
    // No file at a check: nothing, and the next check is 30 calls later.
    DumpBurst quiet(trigger, 2);
    EXPECT_EQ(Indices(quiet, trigger, 60, {}), std::vector<int>(60, -1));
}

// A trigger found while the dump directory is missing is taken and said, and starts no burst; the next one does.
TEST(DumpBurst, MissingDirectoryStartsNoBurst) {
    ASSERT_EQ(Vulkan::UpscalerDumpDirectory(), dump_directory);
    const std::string trigger = test_support::process_temp_path("dump-trigger-nowhere");
    DumpBurst burst(trigger, 2);
    std::filesystem::remove(dump_directory);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Indices(burst, trigger, 30, {1}), std::vector<int>(30, -1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dump: burst not dumped: the dump directory " + dump_directory + " does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(trigger));
    std::filesystem::create_directories(dump_directory);
    const auto got = Indices(burst, trigger, 31, {1});
    EXPECT_EQ(got[29], 0);
    EXPECT_EQ(got[30], 1);
}

// Without a trigger path nothing is dumped, but the frame is still known to be upscaled: the presenter says that
// an upscaler trigger waits only while no frame has been.
TEST(DumpBurst, NoTriggerPathNoDumps) {
    DumpBurst burst("", 3);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(burst.Next(), -1);
    EXPECT_TRUE(DumpBurst::AnyFrameAsked());
}

}  // namespace
