// The kernel's clocks, time of day, time zone and sleeps. The calls are rows of the kernel module's table, except
// gettimeofday, which the one-row time module serves ahead of the kernel module.
#pragma once

#include <chrono>
#include <cstdint>

#include "runtime/kernel.h"
#include "runtime/mutex.h"

// The console's time zone: minutes west of UTC and a daylight-saving type that is always 0.
struct guest_timezone {
    int32_t minutes_west;
    int32_t dst_type;
};

// ---- Host side ----------------------------------------------------------------------------------------------------

// Reads the host clock that serves a console clock id: 0, or a host errno (EINVAL for a null pointer or an id the
// console does not have).
int clock_read(int32_t id, guest_timespec* value);

// A guest's absolute wall-clock deadline as the host's timed waits take it; deadlines too far off to count in
// nanoseconds are moved to the farthest one that can be.
inline std::chrono::system_clock::time_point wall_deadline(const guest_timespec& deadline) {
    using namespace std::chrono;
    constexpr int64_t ns_per_second = 1000000000;
    constexpr int64_t limit = INT64_MAX / ns_per_second - 1;
    const int64_t seconds = deadline.seconds > limit ? limit : deadline.seconds < -limit ? -limit : deadline.seconds;
    const int64_t ns = deadline.nanoseconds % ns_per_second;  // callers refuse other values; this keeps it in range
    return system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(seconds * ns_per_second + ns)));
}

// The time module's resolver is declared in runtime/module_resolvers.h.

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_kernel_clock_gettime(int32_t id, guest_timespec* value);  // sceKernelClockGettime
int32_t guest_clock_gettime(int32_t id, guest_timespec* value);         // clock_gettime: 0, or -1 with errno
int32_t guest_clock_getres(int32_t id, guest_timespec* value);          // clock_getres
uint64_t guest_process_time_counter_frequency();  // sceKernelGetProcessTimeCounterFrequency
int32_t guest_kernel_usleep(uint32_t microseconds);                     // sceKernelUsleep and usleep
int32_t guest_sleep(uint32_t seconds);
int32_t guest_nanosleep(const guest_timespec* request, guest_timespec* remaining);
int32_t guest_kernel_nanosleep(const guest_timespec* request, guest_timespec* remaining);  // sceKernelNanosleep
int32_t guest_kernel_gettimezone(guest_timezone* zone);                 // sceKernelGettimezone
int32_t guest_gettimeofday(guest_timeval* now, guest_timezone* zone);
int32_t guest_kernel_gettimeofday(guest_timeval* now);                  // sceKernelGettimeofday
int64_t guest_time(int64_t* seconds);
