// The sampling profiler over a booted guest (tests/guests/profile.c): its report read back line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;

// One thread in one report window. A thread that lives through several windows has an entry for
// each, so the tests below look at all entries with a given name.
struct thread_window {
    unsigned long tid;
    std::string name;
    int cpu, samples, waiting;
    bool exited;
    bool tables = false;   // the window has the function tables
    std::string top_self;  // the first "functions by self" line's address text
};

// Walks the report once. A thread line opens a new entry, and the lines after it belong to that
// entry until the next thread line.
std::vector<thread_window> parse(const std::string& report) {
    std::vector<thread_window> entries;
    bool in_self = false;
    for (const std::string& line : split_lines(report)) {
        char name[128] = {};
        thread_window w{};
        // Only a line that fills all five fields counts as a thread line. The name is limited to
        // 127 characters, which leaves room for the terminator in the 128-byte buffer.
        if (std::sscanf(line.c_str(), "-- thread %lu '%127[^']': cpu %d%%, samples %d, waiting %d%%", &w.tid, name,
                        &w.cpu, &w.samples, &w.waiting) == 5) {
            w.name = name;
            w.exited = line.find(" (exited)") != std::string::npos;
            entries.push_back(w);
            // A window without function tables must not have later indented lines taken for its
            // hottest function.
            in_self = false;
        } else if (line == "   functions by self:") {
            in_self = true;
            if (!entries.empty()) entries.back().tables = true;
        } else if (in_self && !entries.empty() && entries.back().top_self.empty() && starts_with(line, "     ")) {
            entries.back().top_self = line.substr(line.find("self  ") + 6);
        }
    }
    return entries;
}

// busy_work's image range, from the guest's symbol table.
bool function_range(const std::string& elf, const std::string& name, uint64_t* start, uint64_t* size) {
    FILE* pipe = popen(("nm -S " + elf).c_str(), "r");
    if (!pipe) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof(line), pipe)) {
        char type, symbol[128];
        unsigned long long value, length;
        // nm -S prints value, size, type and name. Symbols listed without a size normally fail to
        // fill four fields and are passed over. The start and size are written only on a match, so
        // callers must check the result first.
        if (std::sscanf(line, "%llx %llx %c %127s", &value, &length, &type, symbol) == 4 && name == symbol) {
            *start = value;
            *size = length;
            found = true;
        }
    }
    pclose(pipe);
    return found;
}

TEST(Profiler, ReportsBusyWaitingExitedAndUntrackedThreads) {
    test_support::scratch_directory scratch("profiler");
    const std::string report_path = scratch.path() + "/profile.txt";
    const auto run = test_support::run_process(
        test_support::with_environment(
            {ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/profile.bin", "--cpu-only"},
            {"ZELTOR_PROFILE_MS"}, {"ZELTOR_PROFILE=" + report_path, "ZELTOR_PROFILE_PERIOD=1"}),
        scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Profiler: sampling all threads into " + report_path + "\n"), std::string::npos);
    const std::string report = test_support::read_whole_file(report_path);
    EXPECT_TRUE(starts_with(report, "==== window 1 (")) << report.substr(0, 200);
    const std::vector<thread_window> entries = parse(report);
    ASSERT_FALSE(entries.empty());

    uint64_t start = 0, size = 0;
    ASSERT_TRUE(function_range(std::string(ZELTOR_GUEST_DIR) + "/profile.elf", "busy_work", &start, &size));
    // The busy thread's CPU share depends on how loaded the machine is, whatever it is: it stays above the waiting
    // threads', and a window has the function tables exactly when the share is 30 % or more, with busy_work as the
    // hottest code.
    const thread_window* busiest = nullptr;
    bool sleeper_seen = false, short_exited = false;
    int sleeper_cpu = 0;
    std::set<unsigned long> tids;
    for (const thread_window& w : entries) {
        tids.insert(w.tid);
        // Threads beyond the tracking limit must not appear in the report at all, whatever they
        // do.
        EXPECT_NE(w.name, "idle99") << "created after the 96th tracked thread";
        // The share is printed rounded: 30 may stand for a little less.
        if (w.tables) {
            EXPECT_GE(w.cpu, 30) << w.name;
        }
        // Together with the check above, this leaves a printed 30 free to go either way: 29.6
        // prints as 30 without tables, while 31 must have them.
        if (w.cpu > 30) {
            EXPECT_TRUE(w.tables) << w.name << " at " << w.cpu << " %";
        }
        // Points into entries, which does not change after parsing, so the address stays good
        // after the loop.
        if (w.name == "busy" && (!busiest || w.cpu > busiest->cpu)) busiest = &w;
        if (w.name == "busy" && w.tables) {
            uint64_t offset = 0;
            // The hottest address must lie inside busy_work, from its start up to but not
            // including start + size. For a start of 0x1000 and a size of 0x40, 0x103f passes and
            // 0x1040 does not.
            ASSERT_EQ(std::sscanf(w.top_self.c_str(), "guest offset 0x%lx", &offset), 1) << w.top_self;
            EXPECT_GE(offset, start);
            EXPECT_LT(offset, start + size);
        }
        if (w.name == "sleeper") {
            sleeper_seen = true;
            // The sleeper's highest share over all windows is kept, so the final comparison with
            // the busiest window does not depend on which windows happened to be sampled.
            sleeper_cpu = std::max(sleeper_cpu, w.cpu);
            EXPECT_GE(w.waiting, 90);
            EXPECT_LT(w.cpu, 10);
        }
        if (w.name == "short" && w.exited) short_exited = true;
    }
    // Must stop the test here, since the next lines read through the pointer.
    ASSERT_NE(busiest, nullptr) << "the busy thread was never sampled";
    EXPECT_EQ(busiest->waiting, 0);
    EXPECT_GT(busiest->cpu, sleeper_cpu);
    EXPECT_TRUE(sleeper_seen);
    EXPECT_TRUE(short_exited);
    // A set counts each thread once however many windows it appears in. The upper bound is the
    // tracking limit; the lower one allows for a few threads that were never reported.
    EXPECT_LE(tids.size(), 96u);
    EXPECT_GE(tids.size(), 90u);
}

// The directory "missing" is never created, so the report cannot be opened. The guest must still
// run to a normal end, with the complaint on the error stream and no claim of sampling on the
// output.
TEST(Profiler, UnwritableReportIsSaidAndNothingSampled) {
    test_support::scratch_directory scratch("profiler-unwritable");
    const auto run = test_support::run_process(
        test_support::with_environment({ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/hello.bin", "--cpu-only"},
                                       {}, {"ZELTOR_PROFILE=" + scratch.path() + "/missing/profile.txt"}),
        scratch.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Profiler: cannot write " + scratch.path() + "/missing/profile.txt\n"), std::string::npos);
    EXPECT_EQ(run.out.find("Profiler: sampling"), std::string::npos);
}

}  // namespace
