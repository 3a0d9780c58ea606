// The console's counter as a booted game meets it (tests/guests/tsc_rate.c): with the GPU layer up, start-up
// calibrates the counter and patches the guest's rdtsc instructions, so that they and the kernel's counter calls run
// at the console's rate; with --cpu-only nothing is patched and the counter calls answer from the process clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;

using test_support::process_result;

const std::string guest_dir = ZELTOR_GUEST_DIR;

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (starts_with(line, prefix)) kept.push_back(line);
    return kept;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// The guest's rdtsc instructions: two in the order check, two in the paired reading of the rate check (gcc may
// duplicate one, never drop one).
constexpr unsigned guest_rdtsc_sites = 4;

class TscGuest : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"tsc-guest"};

    process_result boot(bool cpu_only) {
        std::vector<std::string> argv = {ZELTOR_EXECUTABLE, guest_dir + "/tsc_rate.v5.bin", "--user",
                                         scratch.path() + "/user"};
        if (cpu_only) argv.push_back("--cpu-only");
        return test_support::run_process(
            test_support::with_environment(argv, {"ZELTOR_NATIVE_LIBS", "ZELTOR_PS4_TSC", "ZELTOR_GPU_USER_DIR"}),
            scratch.path());
    }
};

TEST_F(TscGuest, PatchedRdtscRunsAtTheConsoleRate) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (ctest runs under scripts/with-display)";
    const process_result r = boot(false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> out = split_lines(r.out);

    const std::vector<std::string> calibrated = with_prefix(out, "Runtime: guest TSC 1594000000 Hz from a ");
    EXPECT_EQ(calibrated.size(), 1u) << r.out;

    const std::vector<std::string> summary = with_prefix(out, "TSC: ");
    ASSERT_EQ(summary.size(), 1u) << r.out << r.err;
    unsigned found = 0, windows = 0, moved = 0, unpatched = 0;
    ASSERT_EQ(std::sscanf(summary[0].c_str(),
                          "TSC: %u rdtsc found, %u patch windows (+%u moved with a neighbour), %u left unpatched;",
                          &found, &windows, &moved, &unpatched),
              4)
        << summary[0];
    EXPECT_GE(found, guest_rdtsc_sites) << summary[0];
    EXPECT_GE(windows, 1u) << summary[0];
    EXPECT_EQ(unpatched, 0u) << summary[0] << "\n" << r.err;

    const std::vector<std::string> checks = with_prefix(out, "tsc_rate: ");
    for (const std::string& line : checks) EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_TRUE(has_line(checks, "tsc_rate: frequency 1594000000")) << r.out;
    EXPECT_EQ(with_prefix(checks, "tsc_rate: order rdtsc ").size(), 1u) << r.out;
    EXPECT_EQ(with_prefix(checks, "tsc_rate: rate ").size(), 1u) << r.out;
    EXPECT_TRUE(has_line(checks, "tsc_rate: all checks passed")) << r.out;
}

// Without the patcher the guest's rdtsc is the host's and the counter calls count nanoseconds: the frequency the
// guest is told is the process clock's, and its checks fail.
TEST_F(TscGuest, WithoutThePatcherTheCounterIsTheProcessClock) {
    const process_result r = boot(true);
    const std::vector<std::string> out = split_lines(r.out);
    EXPECT_TRUE(with_prefix(out, "TSC: ").empty()) << r.out;
    EXPECT_TRUE(with_prefix(out, "Runtime: guest TSC").empty()) << r.out;
    EXPECT_TRUE(has_line(out, "tsc_rate: frequency 1000000000 FAILED, want 1594000000")) << r.out << r.err;
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_GE(r.status, 1);
    EXPECT_LE(r.status, 3) << "the status is the number of failed checks";
    EXPECT_EQ(with_prefix(out, "tsc_rate: rate ").size(), 1u) << "the guest ran through its checks\n" << r.out;
}

}  // namespace
