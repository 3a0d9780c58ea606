// The kernel's clocks, time of day, zone and sleeps, against the host's own clocks and POSIX TZ strings.
#include "runtime/kernel_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "runtime/module_resolvers.h"
#include "runtime/tsc.h"

namespace {

// Clears the runtime's errno after reading it, so a 22 left by one refused call cannot stand in
// for the next one's.
int32_t take_errno() {
    const int32_t e = *runtime_errno();
    *runtime_errno() = 0;
    return e;
}

// Flattens a time to one count so that two can be compared directly: 2 s and 5 ns become
// 2000000005. A signed 64-bit count holds about 292 years, ample for the clocks read here.
int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }
int64_t ns_of(const guest_timespec& t) { return t.seconds * 1000000000 + t.nanoseconds; }

timespec host_now(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return t;
}

// Pairs a clock id as the guest passes it with the host clock it is expected to read.
struct clock_case {
    int32_t id;
    clockid_t host;
};

// Ids 1, 3 and 6 are absent because they are refused, and 13 because it returns whole seconds;
// both have their own tests. The resolution test walks this table too.
const clock_case served_clocks[] = {
    {0, CLOCK_REALTIME},   {9, CLOCK_REALTIME},   {10, CLOCK_REALTIME},  {2, CLOCK_PROCESS_CPUTIME_ID},
    {15, CLOCK_PROCESS_CPUTIME_ID}, {4, CLOCK_MONOTONIC}, {5, CLOCK_MONOTONIC}, {7, CLOCK_MONOTONIC},
    {8, CLOCK_MONOTONIC},  {11, CLOCK_MONOTONIC}, {12, CLOCK_MONOTONIC}, {16, CLOCK_MONOTONIC},
    {17, CLOCK_MONOTONIC}, {18, CLOCK_MONOTONIC}, {19, CLOCK_MONOTONIC}, {14, CLOCK_THREAD_CPUTIME_ID},
};

// Each guest reading is taken between two readings of the expected host clock and must fall within
// them, which an id bound to a different clock would be unlikely to satisfy.
TEST(KernelClocks, EachIdReadsItsHostClock) {
    for (const clock_case& c : served_clocks) {
        SCOPED_TRACE(c.id);
        for (int round = 0; round < 2; ++round) {
            const int64_t before = ns_of(host_now(c.host));
            // Starts out of range so that a call that reports success without writing fails the
            // bounds below.
            guest_timespec got{-1, -1};
            const int32_t result = round == 0 ? guest_clock_gettime(c.id, &got) : guest_kernel_clock_gettime(c.id, &got);
            const int64_t after = ns_of(host_now(c.host));
            ASSERT_EQ(result, 0);
            EXPECT_GE(got.nanoseconds, 0);
            EXPECT_LT(got.nanoseconds, 1000000000);
            EXPECT_LE(before, ns_of(got));
            EXPECT_LE(ns_of(got), after);
        }
    }
}

TEST(KernelClocks, CoarseWallClockMovesInWholeSeconds) {
    // The coarse clock can lag the precise one by a tick. Had the precise clock just reached
    // 10.001 while the coarse one still showed 9.999, a precise lower bound of 10 would reject a
    // correct answer of 9.
    const time_t before = host_now(CLOCK_REALTIME_COARSE).tv_sec;
    guest_timespec got{};
    ASSERT_EQ(guest_clock_gettime(13, &got), 0);
    const time_t after = host_now(CLOCK_REALTIME_COARSE).tv_sec;
    EXPECT_EQ(got.nanoseconds, 0);
    EXPECT_GE(got.seconds, before);
    EXPECT_LE(got.seconds, after);
}

TEST(KernelClocks, MonotonicNeverGoesBackwards) {
    guest_timespec last{};
    ASSERT_EQ(guest_kernel_clock_gettime(4, &last), 0);
    for (int i = 0; i < 10000; ++i) {
        guest_timespec now{};
        ASSERT_EQ(guest_kernel_clock_gettime(4, &now), 0);
        // Equal readings are accepted, since two calls may fall on the same value; just a step
        // back fails.
        ASSERT_GE(ns_of(now), ns_of(last));
        last = now;
    }
}

// The two forms report the same refusal differently: the POSIX one returns -1 with errno 22, the
// kernel one returns its error code directly. The sentinel 7 shows that the result is not written.
TEST(KernelClocks, IdsTheConsoleLacksAndNullResultsAreRefused) {
    for (const int32_t id : {1, 3, 6, 20, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(id);
        guest_timespec value{7, 7};
        EXPECT_EQ(guest_clock_gettime(id, &value), -1);
        EXPECT_EQ(take_errno(), 22);
        EXPECT_EQ(guest_kernel_clock_gettime(id, &value), kernel_einval);
        EXPECT_EQ(guest_clock_getres(id, &value), -1);
        EXPECT_EQ(take_errno(), 22);
        EXPECT_EQ(value.seconds, 7);
    }
    EXPECT_EQ(guest_clock_gettime(0, nullptr), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_EQ(guest_kernel_clock_gettime(4, nullptr), kernel_einval);
}

// Unlike reading a clock, asking for its resolution with no place to store it succeeds, as long as
// the id is valid.
TEST(KernelClocks, ResolutionIsTheHostClocksAndANullResultIsAccepted) {
    EXPECT_EQ(guest_clock_getres(0, nullptr), 0);
    for (const clock_case& c : served_clocks) {
        SCOPED_TRACE(c.id);
        timespec host{};
        clock_getres(c.host, &host);
        guest_timespec got{-1, -1};
        ASSERT_EQ(guest_clock_getres(c.id, &got), 0);
        EXPECT_EQ(ns_of(got), ns_of(host));
    }
}

TEST(KernelClocks, CounterFrequencyFollowsCalibration) {
    EXPECT_EQ(guest_process_time_counter_frequency(), runtime_tsc_frequency());
}

// ---- Sleeps ----

using steady = std::chrono::steady_clock;

// Measured on the steady clock, so an adjustment of the wall clock during a sleep cannot distort
// the result.
int64_t elapsed_ns(steady::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - since).count();
}

TEST(KernelSleeps, ValidRequestsSleepAndAlwaysReportNothingLeft) {
    // 999999999 is the largest valid nanosecond part and 0 the smallest; the refused values
    // 1000000000 and -1 in the next test lie one step beyond each.
    for (const guest_timespec request : {guest_timespec{0, 999999999}, guest_timespec{0, 3000000}, guest_timespec{0, 0}}) {
        SCOPED_TRACE(request.nanoseconds);
        for (int kernel_form = 0; kernel_form < 2; ++kernel_form) {
            guest_timespec remaining{5, 5};
            const auto start = steady::now();
            const int32_t result = kernel_form ? guest_kernel_nanosleep(&request, &remaining)
                                               : guest_nanosleep(&request, &remaining);
            EXPECT_EQ(result, 0);
            // Just a lower bound: the scheduler may wake the thread late, but a sleep must not end
            // early.
            EXPECT_GE(elapsed_ns(start), ns_of(request));
            EXPECT_EQ(remaining.seconds, 0);
            EXPECT_EQ(remaining.nanoseconds, 0);
            // Leaves the inner loop after the POSIX form, so the kernel form is tried with the two
            // shorter requests.
            if (request.nanoseconds == 999999999) break;  // one long sleep is enough
        }
    }
}

TEST(KernelSleeps, MalformedRequestsFailWithoutSleeping) {
    const guest_timespec refused[] = {{0, 1000000000}, {0, -1}, {-1, 0}, {5, INT64_MIN}};
    for (const guest_timespec& request : refused) {
        SCOPED_TRACE(request.nanoseconds);
        guest_timespec remaining{5, 5};
        const auto start = steady::now();
        EXPECT_EQ(guest_nanosleep(&request, &remaining), -1);
        EXPECT_EQ(take_errno(), 22);
        EXPECT_EQ(guest_kernel_nanosleep(&request, &remaining), kernel_einval);
        // The kernel form sets errno as well as returning its own code, so both must be checked.
        EXPECT_EQ(take_errno(), 22);
        // Both refused calls together must take less than half a second. The request with 5 in its
        // seconds would exceed that by far if it were slept before its nanoseconds were checked.
        EXPECT_LT(elapsed_ns(start), 500000000);
        EXPECT_EQ(remaining.seconds, 5) << "a refused request leaves the remainder alone";
    }
    EXPECT_EQ(guest_nanosleep(nullptr, nullptr), -1);
    EXPECT_EQ(take_errno(), 22);
}

TEST(KernelSleeps, MicrosecondAndSecondSleeps) {
    auto start = steady::now();
    EXPECT_EQ(guest_kernel_usleep(0), 0);
    EXPECT_LT(elapsed_ns(start), 100000000) << "0 only yields";
    start = steady::now();
    // 2500 microseconds are 2500000 nanoseconds, the bound checked next.
    EXPECT_EQ(guest_kernel_usleep(2500), 0);
    EXPECT_GE(elapsed_ns(start), 2500000);
    start = steady::now();
    EXPECT_EQ(guest_sleep(0), 0);
    EXPECT_LT(elapsed_ns(start), 100000000);
}

// ---- Time of day and zone ----

class TimeZone : public ::testing::Test {
protected:
    // Copies the string instead of keeping the pointer, because a later setenv may invalidate what
    // getenv returned.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved = tz, had = true;
    }
    // The flag separates a zone that was unset from one set to an empty string, which the C
    // library treats differently. Calling tzset last makes it drop the test's zone.
    void TearDown() override {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string saved;
    bool had = false;
};

TEST_F(TimeZone, MinutesWestFollowTheHostZone) {
    struct zone_case {
        const char* tz;
        int32_t minutes_west;
    };
    // POSIX offsets count westwards, the same direction as the result: EST5 gives 5 * 60 = 300 and
    // IST-05:30 gives -(5 * 60 + 30) = -330. In the last zone the summer offset of -4 hours
    // applies, hence -240 and not -180.
    const zone_case cases[] = {
        {"UTC0", 0},
        {"EET-2", -120},
        {"EST5", 300},
        {"IST-05:30", -330},
        {"NST3:30", 210},
        {"XXX-3YYY-4,0/0,J365/25", -240},  // daylight saving all year
    };
    for (const zone_case& c : cases) {
        SCOPED_TRACE(c.tz);
        use(c.tz);
        // Starts nonzero so that the zeros expected for UTC have to be written by the call.
        guest_timezone zone{1, 1};
        EXPECT_EQ(guest_kernel_gettimezone(&zone), 0);
        EXPECT_EQ(zone.minutes_west, c.minutes_west);
        // Stays 0 even for the zone in daylight saving, whose extra hour is already part of the
        // minutes.
        EXPECT_EQ(zone.dst_type, 0);
        zone = {1, 1};
        guest_timeval now{};
        EXPECT_EQ(guest_gettimeofday(&now, &zone), 0);
        EXPECT_EQ(zone.minutes_west, c.minutes_west);
        EXPECT_EQ(zone.dst_type, 0);
    }
    EXPECT_EQ(guest_kernel_gettimezone(nullptr), kernel_einval);
}

TEST(TimeOfDay, CallsAgreeWithTheWallClock) {
    const time_t before = host_now(CLOCK_REALTIME).tv_sec;
    guest_timeval a{}, b{};
    EXPECT_EQ(guest_gettimeofday(&a, nullptr), 0);
    // With both results null the call still succeeds, in contrast to sceKernelGettimeofday, which
    // refuses a null at the end of this test.
    EXPECT_EQ(guest_gettimeofday(nullptr, nullptr), 0);
    EXPECT_EQ(guest_kernel_gettimeofday(&b), 0);
    int64_t stored = 0;
    const int64_t returned = guest_time(&stored);
    const int64_t unstored = guest_time(nullptr);
    const time_t after = host_now(CLOCK_REALTIME).tv_sec;
    for (const int64_t s : {a.seconds, b.seconds, returned, stored, unstored}) {
        EXPECT_GE(s, before);
        EXPECT_LE(s, after);
    }
    EXPECT_EQ(stored, returned);
    // The cast turns a negative value into a huge one, so a single comparison covers both ends of
    // the range.
    EXPECT_LT(uint64_t(a.microseconds), 1000000u);
    EXPECT_LE(a.seconds * 1000000 + a.microseconds, b.seconds * 1000000 + b.microseconds);
    EXPECT_EQ(guest_kernel_gettimeofday(nullptr), kernel_einval);
}

// The match is on the whole string, library included: the same NID under libc is not served, nor
// is another NID under libkernel. The procedure is the one the kernel module's table lists for
// gettimeofday.
TEST(TimeModule, ServesOnlyGettimeofday) {
    EXPECT_EQ(runtime_time_resolve("n88vx3C5nW8#libkernel"), reinterpret_cast<const void*>(guest_gettimeofday));
    EXPECT_EQ(runtime_time_resolve("n88vx3C5nW8#libc"), nullptr);
    EXPECT_EQ(runtime_time_resolve("lLMT9vJAck0#libkernel"), nullptr);
}

}  // namespace
