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
    // A write that fails at the close, on a device: the device is said and left alone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Vulkan::WriteDumpFile("/dev/full", bytes.data(), bytes.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dump: cannot write /dev/full (No space left on device)\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // A write that succeeds leaves the whole file and says nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Vulkan::WriteDumpFile((directory / "ok.raw").string(), bytes.data(), bytes.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fs::file_size(directory / "ok.raw"), bytes.size());
    fs::remove_all(directory);
}

}  // namespace
