// The kernel's clocks, time of day, time zone and sleeps on the host's clocks (platform/clock.h) and the host
// compatibility layer's sleep and UTC offset; and the time module, whose one row serves gettimeofday.
#include "runtime/kernel_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/error.h"
#include "runtime/compat.h"
#include "runtime/module_resolvers.h"
#include "runtime/runtime_core.h"
#include "runtime/tsc.h"

namespace {

constexpr uint64_t ns_per_second = 1000000000;

// The host clock of a console clock id; false for the ids the console does not have.
bool host_clock_of(int32_t id, platform::host_clock* clock) {
    // For an unknown id *clock stays unset, so callers must test the result before using it.
    switch (id) {
    case 0: case 9: case 10: *clock = platform::host_clock::wall; return true;
    case 2: case 15: *clock = platform::host_clock::process_cpu; return true;
    case 4: case 5: case 7: case 8: case 11: case 12: case 16: case 17: case 18: case 19:
        *clock = platform::host_clock::monotonic;
        return true;
    case 13: *clock = platform::host_clock::wall_coarse; return true;
    case 14: *clock = platform::host_clock::thread_cpu; return true;
    default: return false;
    }
}

// Translates the host error to the guest's numbering and returns -1, so callers can return its
// result directly.
int32_t libc_failure(int host_errno) {
    *runtime_errno() = runtime_guest_errno(host_errno);
    return -1;
}

int32_t minutes_west_at(int64_t seconds) {
    // The sign is flipped because the result counts minutes west: an offset of 7200 seconds gives
    // -120, and one of -18000 gives 300. The offset is looked up for the given moment, as it can
    // change during the year.
    return int32_t(-(compat_utc_offset(seconds) / 60));
}

// A request the sleeps refuse: no request, nanoseconds outside 0..999,999,999 or negative seconds.
bool valid_request(const guest_timespec* request) {
    // The unsigned cast makes negative nanoseconds huge, so one comparison covers both ends of the
    // range.
    return request && uint64_t(request->nanoseconds) < ns_per_second && request->seconds >= 0;
}

// The request in nanoseconds; a request too long to count in 64 bits sleeps as long as can be counted.
uint64_t request_ns(const guest_timespec& request) {
    const uint64_t seconds = uint64_t(request.seconds);
    // The limit is divided rather than the seconds multiplied, so the test itself cannot overflow.
    // With 0 nanoseconds, 18446744073 seconds still fit and 18446744074 give the maximum.
    // valid_request must have passed first, since negative seconds would look enormous here.
    if (seconds > (UINT64_MAX - uint64_t(request.nanoseconds)) / ns_per_second) return UINT64_MAX;
    return seconds * ns_per_second + uint64_t(request.nanoseconds);
}

void sleep_request(const guest_timespec& request, guest_timespec* remaining) {
    compat_sleep_ns(request_ns(request));
    // The sleep is reported as fully served, so nothing remains.
    if (remaining) *remaining = {0, 0};
}

}  // namespace

int clock_read(int32_t id, guest_timespec* value) {
    platform::host_clock clock;
    if (!value || !host_clock_of(id, &clock)) return EINVAL;
    platform::clock_value now;
    // On failure the caller's value is left unwritten.
    if (const int error = platform::clock_read(clock, &now)) return error;
    value->seconds = now.seconds;
    // The coarse clock is served in whole seconds.
    value->nanoseconds = id == 13 ? 0 : now.nanoseconds;
    return 0;
}

// The failure travels in the return value, first as a guest errno and then as a kernel code;
// guest_clock_gettime reports the same failures through errno and -1.
int32_t guest_kernel_clock_gettime(int32_t id, guest_timespec* value) {
    const int error = clock_read(id, value);
    return error ? kernel_error(runtime_guest_errno(error)) : 0;
}

int32_t guest_clock_gettime(int32_t id, guest_timespec* value) {
    const int error = clock_read(id, value);
    return error ? libc_failure(error) : 0;
}

int32_t guest_clock_getres(int32_t id, guest_timespec* value) {
    platform::host_clock clock;
    if (!host_clock_of(id, &clock)) return libc_failure(EINVAL);
    platform::clock_value resolution;
    if (const int error = platform::clock_resolution(clock, &resolution)) return libc_failure(error);
    // A null value is allowed here, unlike in clock_read, but the id is still checked.
    if (value) *value = {resolution.seconds, resolution.nanoseconds};
    return 0;
}

uint64_t guest_process_time_counter_frequency() {
    return runtime_tsc_frequency();
}

int32_t guest_kernel_usleep(uint32_t microseconds) {
    // Widened before multiplying, because a 32-bit product would overflow from 4294968
    // microseconds on, about 4.3 seconds.
    compat_sleep_ns(uint64_t(microseconds) * 1000);
    return 0;
}

int32_t guest_sleep(uint32_t seconds) {
    compat_sleep_ns(uint64_t(seconds) * ns_per_second);
    return 0;
}

int32_t guest_nanosleep(const guest_timespec* request, guest_timespec* remaining) {
    if (!valid_request(request)) return libc_failure(EINVAL);
    sleep_request(*request, remaining);
    return 0;
}

int32_t guest_kernel_nanosleep(const guest_timespec* request, guest_timespec* remaining) {
    // Unlike guest_nanosleep, a refused request both sets errno and returns the kernel's code.
    if (!valid_request(request)) {
        *runtime_errno() = console_einval;
        return kernel_einval;
    }
    sleep_request(*request, remaining);
    return 0;
}

int32_t guest_kernel_gettimezone(guest_timezone* zone) {
    if (!zone) return kernel_einval;
    *zone = {minutes_west_at(platform::wall_ns() / int64_t(ns_per_second)), 0};
    return 0;
}

// Either pointer may be null. A host clock failure stops the runtime instead of being returned to
// the guest.
int32_t guest_gettimeofday(guest_timeval* now, guest_timezone* zone) {
    int64_t seconds, microseconds;
    if (const int error = platform::time_of_day(&seconds, &microseconds)) {
        std::printf("STOP: host gettimeofday failed: %s\n", platform::error_text(error).c_str());
        runtime_terminate(21);
    }
    if (zone) *zone = {minutes_west_at(seconds), 0};
    if (now) *now = {seconds, microseconds};
    return 0;
}

int32_t guest_kernel_gettimeofday(guest_timeval* now) {
    // Here a null pointer is an error, while guest_gettimeofday accepts one.
    if (!now) return kernel_einval;
    int64_t seconds = 0, microseconds = 0;
    platform::time_of_day(&seconds, &microseconds);
    *now = {seconds, microseconds};
    return 0;
}

int64_t guest_time(int64_t* seconds) {
    const int64_t now = platform::wall_ns() / int64_t(ns_per_second);
    if (seconds) *seconds = now;
    return now;
}

const void* runtime_time_resolve(const char* nid) {
    // The null test must come first, as strcmp would read through the pointer. A null result means
    // this module does not serve the name.
    if (nid && std::strcmp(nid, "n88vx3C5nW8#libkernel") == 0) return reinterpret_cast<const void*>(guest_gettimeofday);
    return nullptr;
}
