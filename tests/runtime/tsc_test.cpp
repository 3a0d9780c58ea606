// The counter's calibration and calls, against the host's raw monotonic clock; the first decision of a process is
// tested in a fresh process each (a death test re-runs this program), and start-up's use of it through the
// program itself.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/switches.h"
#include "platform/thread.h"
#include "runtime/tsc.h"
#include "tests/runtime/tsc/tsc_support.h"
#include "tests/support/run_process.h"

namespace {

using namespace tsc_test;

uint64_t raw_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// A raw clock reading paired with a reading of `read`: of several tries, the one least disturbed by preemption.
template <typename Read>
void paired(Read read, uint64_t& ns, uint64_t& value) {
    uint64_t best = UINT64_MAX;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const uint64_t before = raw_ns(), v = read(), after = raw_ns();
        if (after - before < best) {
            best = after - before;
            ns = before + (after - before) / 2;
            value = v;
        }
    }
}

// Ticks per second of `read` over about `ns` of the raw monotonic clock.
template <typename Read>
double measured_rate(Read read, uint64_t ns) {
    uint64_t t0 = 0, c0 = 0, t1 = 0, c1 = 0;
    paired(read, t0, c0);
    platform::sleep_ns(ns);
    paired(read, t1, c1);
    return double(c1 - c0) * 1e9 / double(t1 - t0);
}

// Checks in a fresh process: what the child found wrong goes to standard error and fails the test.
struct child_checks {
    std::string failures;
    void expect(bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    }
    [[noreturn]] void finish() {
        std::fputs(failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
    }
};

class TscCalibration : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

double relative_error(double value, double wanted) {
    return std::fabs(value - wanted) / wanted;
}

// The calibrated counter, the scaled counter and a patched rdtsc advance at the console's rate.
TEST_F(TscCalibration, TheCounterRunsAtTheConsoleRate) {
    unsetenv("ZELTOR_PS4_TSC");
    Common::RereadSwitches();
    ASSERT_EQ(runtime_tsc_calibrate(), 1);
    EXPECT_EQ(runtime_tsc_frequency(), 1594000000u);
    EXPECT_EQ(tsc_frequency(), 1594000000u);
    EXPECT_LT(relative_error(measured_rate(runtime_read_tsc, 200000000), 1.594e9), 0.02);
    EXPECT_LT(relative_error(measured_rate(runtime_process_time_counter, 200000000), 1.594e9), 0.02);

    // A patched rdtsc reads what runtime_read_tsc reads.
    arena memory;
    ASSERT_TRUE(memory.ok());
    const unsigned char code[] = {0x0F, 0x31, 0x48, 0x89, 0xF1, 0xC3};  // rdtsc; mov rcx, rsi; ret
    std::memcpy(memory.code(), code, sizeof code);
    tsc_patch_stats stats{};
    size_t fill = 0;
    tsc_patch_segment(&stats, memory.code(), 0, sizeof code, memory.trampolines(), &fill, runtime_tsc_multiplier());
    ASSERT_EQ(stats.windows, 1u);
    const auto patched = [&] {
        registers in{}, out{};
        tsc_test_call(&in, &out, memory.code());
        return out.gpr[rdx] << 32 | out.gpr[rax];
    };
    const uint64_t before = runtime_read_tsc(), value = patched(), after = runtime_read_tsc();
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);
    EXPECT_LT(relative_error(measured_rate(patched, 200000000), 1.594e9), 0.02);
}

// The process-time counter starts at calibration and runs with the scaled counter; process time counts
// microseconds from the program's start; the guest forms are their runtime twins.
TEST_F(TscCalibration, TheCallsAgreeWithEachOther) {
    unsetenv("ZELTOR_PS4_TSC");
    Common::RereadSwitches();
    ASSERT_EQ(runtime_tsc_calibrate(), 1);
    const uint64_t offset = runtime_read_tsc() - runtime_process_time_counter();
    platform::sleep_ns(20000000);
    const uint64_t later = runtime_read_tsc() - runtime_process_time_counter();
    EXPECT_LT(std::llabs((long long)(later - offset)), 1000000) << "both run from the same counter";
    EXPECT_LT(double(runtime_process_time_counter()), 1.594e9 * (double(runtime_process_time_us()) / 1e6 + 1.0));

    const uint64_t t0 = read_tsc(), t1 = runtime_read_tsc(), t2 = read_tsc();
    EXPECT_LE(t0, t1);
    EXPECT_LE(t1, t2);
    const uint64_t p0 = process_time_counter(), p1 = runtime_process_time_counter(), p2 = process_time_counter();
    EXPECT_LE(p0, p1);
    EXPECT_LE(p1, p2);
    const uint64_t u0 = process_time(), u1 = runtime_process_time_us(), u2 = process_time();
    EXPECT_LE(u0, u1);
    EXPECT_LE(u1, u2);
    EXPECT_LT(relative_error(measured_rate(runtime_process_time_us, 100000000), 1e6), 0.05);
}

// The first call decides and reports; later calls return the decision without a word.
TEST_F(TscCalibration, TheFirstCallDecidesAndReports) {
    const auto child = [&] {
        child_checks c;
        unsetenv("ZELTOR_PS4_TSC");
        Common::RereadSwitches();
        testing::internal::CaptureStdout();
        const int first = runtime_tsc_calibrate();
        const std::string line = testing::internal::GetCapturedStdout();
        unsigned long long hz = 0, multiplier = 0;
        double host = 0;
        c.expect(first == 1, "not calibrated");
        c.expect(std::sscanf(line.c_str(), "Runtime: guest TSC %llu Hz from a %lf Hz host TSC (multiplier 0x%llx)",
                             &hz, &host, &multiplier) == 3,
                 "line: " + line);
        c.expect(line.back() == '\n' && line.find('\n') == line.size() - 1, "one line: " + line);
        c.expect(hz == 1594000000, "console rate " + std::to_string(hz));
        c.expect(multiplier == *runtime_tsc_multiplier(), "printed multiplier differs");
        // 32.32 of console over host rate, truncated (the host rate is printed rounded).
        c.expect(relative_error(host * double(multiplier) / 4294967296.0, 1.594e9) < 1e-6,
                 "multiplier does not fit the host rate");
        const auto host_counter = [] { return uint64_t(__rdtsc()); };
        c.expect(relative_error(host, measured_rate(host_counter, 100000000)) < 0.02, "host rate");

        setenv("ZELTOR_PS4_TSC", "0", 1);
        Common::RereadSwitches();
        testing::internal::CaptureStdout();
        c.expect(runtime_tsc_calibrate() == 1, "a second call changed the decision");
        c.expect(testing::internal::GetCapturedStdout().empty(), "a second call printed");
        c.expect(*runtime_tsc_multiplier() == multiplier, "a second call changed the multiplier");
        c.finish();
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// ZELTOR_PS4_TSC exactly "0" keeps the process clock; any other value, or none, calibrates.
TEST_F(TscCalibration, OnlyZeroKeepsTheProcessClock) {
    struct setting_case {
        const char* value;  // nullptr: unset
        int calibrated;
    };
    for (const setting_case s : {setting_case{"0", 0}, {"00", 1}, {"0 ", 1}, {"1", 1}, {"", 1}, {nullptr, 1}}) {
        SCOPED_TRACE(s.value ? std::string("\"") + s.value + "\"" : "unset");
        const auto child = [&] {
            child_checks c;
            if (s.value)
                setenv("ZELTOR_PS4_TSC", s.value, 1);
            else
                unsetenv("ZELTOR_PS4_TSC");
            Common::RereadSwitches();
            testing::internal::CaptureStdout();
            const int decided = runtime_tsc_calibrate();
            const std::string line = testing::internal::GetCapturedStdout();
            c.expect(decided == s.calibrated, "decision " + std::to_string(decided));
            c.expect(runtime_tsc_frequency() == (s.calibrated ? 1594000000u : 1000000000u), "frequency");
            if (!s.calibrated)
                c.expect(line == "Runtime: guest TSC is the process clock (ZELTOR_PS4_TSC=0)\n", "line: " + line);
            else
                c.expect(line.rfind("Runtime: guest TSC 1594000000 Hz from a ", 0) == 0, "line: " + line);
            c.finish();
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    }
}

// On the process clock, or before any decision, the counter calls count nanoseconds from the program's start.
TEST_F(TscCalibration, TheProcessClockCountsNanosecondsFromTheStart) {
    for (const bool decide : {false, true}) {
        SCOPED_TRACE(decide ? "ZELTOR_PS4_TSC=0" : "before calibration");
        const auto child = [&] {
            child_checks c;
            if (decide) {
                setenv("ZELTOR_PS4_TSC", "0", 1);
                Common::RereadSwitches();
                testing::internal::CaptureStdout();
                c.expect(runtime_tsc_calibrate() == 0, "calibrated");
                testing::internal::GetCapturedStdout();
            }
            c.expect(runtime_tsc_frequency() == 1000000000u && tsc_frequency() == 1000000000u, "frequency");
            c.expect(relative_error(measured_rate(runtime_read_tsc, 100000000), 1e9) < 0.05, "read rate");
            c.expect(relative_error(measured_rate(runtime_process_time_counter, 100000000), 1e9) < 0.05,
                     "process counter rate");
            // Counted from the start: the three calls agree on their common zero.
            const uint64_t ns = runtime_read_tsc(), counter = runtime_process_time_counter(),
                           us = runtime_process_time_us();
            c.expect(counter >= ns && counter - ns < 1000000, "counter and read differ");
            c.expect(us >= ns / 1000 && us - ns / 1000 < 1000, "microseconds and nanoseconds differ");
            c.expect(ns < 60ull * 1000000000, "not counted from the program's start");
            c.finish();
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    }
}

// Start-up calibrates at step 13 unless --cpu-only; without the GPU layer it then stops, so only its first lines
// can be seen.
TEST(TscStartup, CalibratesUnlessCpuOnly) {
    test_support::scratch_directory scratch("tsc-startup");
    const std::string boot_file = std::string(ZELTOR_GUEST_DIR) + "/core.v6.bin";
    struct startup_case {
        const char* name;
        std::vector<std::string> set;
        bool cpu_only;
        const char* line;  // expected line prefix, or nullptr for none about the counter
    };
    const std::vector<startup_case> cases = {
        {"calibrated", {}, false, "Runtime: guest TSC 1594000000 Hz from a "},
        {"process clock", {"ZELTOR_PS4_TSC=0"}, false, "Runtime: guest TSC is the process clock (ZELTOR_PS4_TSC=0)"},
        {"cpu only", {}, true, nullptr},
    };
    for (const startup_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {ZELTOR_EXECUTABLE, boot_file};
        if (c.cpu_only) argv.push_back("--cpu-only");
        const test_support::process_result r =
            test_support::run_process(test_support::with_environment(argv, {"ZELTOR_PS4_TSC"}, c.set), scratch.path());
        const size_t at = r.out.find("Runtime: guest TSC");
        if (!c.line) {
            EXPECT_EQ(at, std::string::npos) << r.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.compare(at, std::strlen(c.line), c.line), 0) << r.out;
    }
}

}  // namespace
