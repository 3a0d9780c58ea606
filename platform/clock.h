// The host's clocks: wall time, monotonic time and processor times, read as seconds and nanoseconds.
#pragma once

#include <cstdint>

namespace platform {

enum class host_clock {
    wall,         // time since 1970, as the user set it
    wall_coarse,  // the same, from the cheap clock the host updates at its tick
    monotonic,    // never goes backwards, not adjusted by the user
    process_cpu,  // processor time of the whole process
    thread_cpu,   // processor time of the calling thread
};

struct clock_value {
    int64_t seconds;
    int64_t nanoseconds;
};

// 0, or the host's errno.
int clock_read(host_clock clock, clock_value* value);
int clock_resolution(host_clock clock, clock_value* value);

// The wall clock as seconds and microseconds: 0, or the host's errno.
int time_of_day(int64_t* seconds, int64_t* microseconds);

// The wall clock in nanoseconds since 1970.
int64_t wall_ns();

// The monotonic clock in milliseconds, from the host's cheap tick clock: a few milliseconds coarse, and a few
// nanoseconds to read.
uint64_t monotonic_coarse_ms();

}  // namespace platform
