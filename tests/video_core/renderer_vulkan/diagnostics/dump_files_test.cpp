// The raw dump files: a write that fails, at the open or in the middle, leaves no file and says why.
#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_path.h"

namespace {

namespace fs = std::filesystem;

TEST(DumpFiles, AFailedWriteLeavesNoFileAndNamesTheReason) {
    const fs::path directory = test_support::process_temp_path("dump-files");
    fs::remove_all(directory);
    fs::create_directories(directory);
    std::ofstream(directory / "plain") << "a file, not a directory";
    const std::vector<char> bytes(64 * 1024, 'x');
    struct Case {
        const char* name;
        fs::path path;
        bool limited;  // writes past 4 KiB fail: the disk fills midway
        const char* reason;
    };
    const Case cases[] = {
        {"parent is a file", directory / "plain" / "display_000_8x8.raw", false, "Not a directory"},
        {"parent missing", directory / "missing" / "output_000_8x8.raw", false, "No such file or directory"},
        {"full midway", directory / "output_001_128x128.raw", true, "File too large"},
        // An old dump of the same number goes too: it was emptied by the open.
        {"full over an old dump", directory / "output_002_128x128.raw", true, "File too large"},
    };
    std::ofstream(directory / "output_002_128x128.raw") << "an old dump";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        bool written;
        {
            std::optional<test_support::file_size_limit> limit;
            if (c.limited)
                limit.emplace(4096);
            written = Vulkan::WriteDumpFile(c.path.string(), bytes.data(), bytes.size());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(written);
        EXPECT_EQ(out, "Dump: cannot write " + c.path.string() + " (" + c.reason + ")\n");
        std::error_code error;
        EXPECT_FALSE(fs::exists(c.path, error));
    }
    // A write to a full device, large (it fails as it is written) or small (it fails only at the close, from the
    // stream's buffer): the device is said with the same reason and left alone.
    for (const size_t size : {bytes.size(), size_t{16}}) {
        SCOPED_TRACE(size);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Vulkan::WriteDumpFile("/dev/full", bytes.data(), size));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dump: cannot write /dev/full (No space left on device)\n");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    // A write that succeeds leaves the whole file and says nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Vulkan::WriteDumpFile((directory / "ok.raw").string(), bytes.data(), bytes.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fs::file_size(directory / "ok.raw"), bytes.size());
    fs::remove_all(directory);
}

// A trigger that only flips of one kind take: once it has waited through its patience with none of them, one line;
// flips without the file do not count, and once the kind is seen nothing is said.
TEST(TriggerWait, SaysOnceWhatATriggerWaitsFor) {
    const fs::path trigger = test_support::process_temp_path("trigger-wait");
    fs::remove(trigger);
    struct Case {
        const char* name;
        int flips_without_file;
        int served_at;  // the flip at which the kind is first seen; -1 never
        int flips;
        const char* out;
    };
    const Case cases[] = {
        {"never served", 0, -1, 10, "waits\n"},
        {"flips before the file do not count", 7, -1, 2, ""},
        {"served before the patience ran out", 0, 2, 10, ""},
        {"too few flips", 0, -1, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vulkan::TriggerWait wait(trigger.string(), "waits", 3);
        testing::internal::CaptureStdout();
        for (int flip = 0; flip < c.flips_without_file; ++flip)
            wait.OnFlip(false);
        std::ofstream(trigger).put('1');
        for (int flip = 0; flip < c.flips; ++flip)
            wait.OnFlip(c.served_at >= 0 && flip >= c.served_at);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        fs::remove(trigger);
    }
    // Without a path nothing is ever looked at or said.
    Vulkan::TriggerWait none("", "waits", 1);
    testing::internal::CaptureStdout();
    none.OnFlip(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
