// The file guest (tests/guests/files.c) booted against its native build on the same files: every answer, record
// field and directory entry it prints must be the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

std::vector<std::string> guest_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : test_support::split_lines(out))
        if (test_support::starts_with(line, "files: ")) lines.push_back(line);
    return lines;
}

// Runs argv in the directory `cwd`, where both builds find app0/ and user/.
test_support::process_result run_in(const std::string& cwd, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd});
    return test_support::run_process(argv, cwd);
}

TEST(FilesGuest, BootedAnswersMatchTheNativeBuild) {
    test_support::scratch_directory scratch{"files-guest"};
    const std::string& root = scratch.path();
    platform::make_directories((root + "/app0/dir/sub").c_str());
    std::ofstream(root + "/app0/data.bin") << "abcdefghijklmnopqrstuvwxyz";
    std::ofstream(root + "/app0/dir/a.txt") << "a";
    const std::string guests = ZELTOR_GUEST_DIR;

    platform::make_directories((root + "/user/temp0").c_str());
    const test_support::process_result native = run_in(root, {guests + "/files.native"});
    ASSERT_EQ(native.status, 0) << native.out << native.err;
    platform::remove_tree((root + "/user").c_str());
    const test_support::process_result booted =
        run_in(root, {ZELTOR_EXECUTABLE, guests + "/files.bin", "--cpu-only", "--app0", "app0", "--user", "user"});
    EXPECT_EQ(booted.status, 0) << booted.out << booted.err;

    const std::vector<std::string> expected = guest_lines(native.out), got = guest_lines(booted.out);
    EXPECT_GT(expected.size(), 60u);
    EXPECT_EQ(got, expected);
}

// A run given --user writes nothing outside that directory: the GPU layer's tree goes there, and the working
// directory, where a file named "user" stands in the default tree's way, is left as it was.
TEST(FilesGuest, UserOptionKeepsTheRunsFilesInItsDirectory) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (ctest runs under scripts/with-display)";
    test_support::scratch_directory scratch{"user-option"};
    const std::string work = scratch.path() + "/work", user = scratch.path() + "/mine";
    platform::make_directories(work.c_str());
    std::ofstream(work + "/user") << "not a directory";
    const std::vector<std::string> argv = test_support::with_environment(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work, ZELTOR_EXECUTABLE,
         std::string(ZELTOR_GUEST_DIR) + "/hello.bin", "--user", user},
        {"ZELTOR_GPU_USER_DIR", "ZELTOR_CONFIG", "ZELTOR_NATIVE_LIBS"});
    const test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Hello from the guest, call 42"), std::string::npos) << r.out;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"user"});
    EXPECT_TRUE(platform::file_exists((user + "/custom_trophy/Notice.txt").c_str()));
    EXPECT_TRUE(platform::is_directory((user + "/cache").c_str()));
}

}  // namespace
