// Fibers, read-write locks, semaphores, event flags, clocks and sleeps as a booted game meets them
// (tests/guests/sync.c), run by the zeltor executable with --cpu-only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::find_line;
using test_support::process_result;
using test_support::run_process;
using test_support::split_lines;
using test_support::starts_with;

TEST(SyncGuest, EveryCaseGivesTheConsolesAnswer) {
    test_support::scratch_directory scratch{"sync-guest"};
    const process_result r = run_process(
        test_support::with_environment({ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/sync.v5.bin", "--cpu-only"},
                                       {"ZELTOR_NATIVE_LIBS"}),
        scratch.path());
    const std::vector<std::string> out = split_lines(r.out);
    size_t cases = 0;
    for (const std::string& line : out) {
        if (!starts_with(line, "sync: ")) continue;
        ++cases;
        EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    }
    EXPECT_GT(cases, 70u);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(find_line(out, "sync: all checks passed"), 0) << r.out;
    // Each module's counters join the report at exit.
    for (const char* report : {"Runtime: rwlocks created=2, reads=2, writes=1, unlocks=3, released by another thread=0",
                               "Runtime: semaphores created=2, deleted=2, acquired=2, signals=1, timeouts=0",
                               "Runtime: fibers initialized=2, runs=3, switches=2",
                               "Runtime: event flags created=1, waits=3 (blocked 0), sets=1"})
        EXPECT_GE(find_line(out, report), 0) << report << "\n" << r.out;
}

}  // namespace
