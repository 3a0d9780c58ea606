/*
 * Maps the platform's clock names to Linux clock ids and splits each reading into seconds and a
 * remainder, or joins it into one number; the calls share no state.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>

namespace platform {
namespace {

clockid_t host_id(host_clock clock) {
    switch (clock) {
    case host_clock::wall: return CLOCK_REALTIME;
    case host_clock::wall_coarse: return CLOCK_REALTIME_COARSE;
    case host_clock::monotonic: return CLOCK_MONOTONIC;
    case host_clock::process_cpu: return CLOCK_PROCESS_CPUTIME_ID;
    case host_clock::thread_cpu: return CLOCK_THREAD_CPUTIME_ID;
    }
    // Reached only by a value outside the enumeration.
    return CLOCK_REALTIME;
}

// clock_gettime and clock_getres have the same signature, so one body serves both; `value` stays
// untouched on failure.
int read_with(int (*read)(clockid_t, timespec*), host_clock clock, clock_value* value) {
    timespec t{};
    if (read(host_id(clock), &t) != 0) return errno;
    value->seconds = t.tv_sec;
    value->nanoseconds = t.tv_nsec;
    return 0;
}

}  // namespace

int clock_read(host_clock clock, clock_value* value) {
    return read_with(clock_gettime, clock, value);
}

int clock_resolution(host_clock clock, clock_value* value) {
    return read_with(clock_getres, clock, value);
}

int time_of_day(int64_t* seconds, int64_t* microseconds) {
    timeval t{};
    if (gettimeofday(&t, nullptr) != 0) return errno;
    *seconds = t.tv_sec;
    *microseconds = t.tv_usec;
    return 0;
}

int64_t wall_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint64_t monotonic_coarse_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    // Rounds down to whole milliseconds: 2 s and 7,999,999 ns give 2007.
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

}  // namespace platform
