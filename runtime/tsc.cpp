// The console's counter: calibration of the host counter and the counter calls.
#include "runtime/tsc.h"

#include <x86intrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/compat.h"

namespace {

constexpr uint64_t calibration_sleep_ns = 100000000;

uint64_t monotonic_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Taken before main, so that process times count from the program's start.
const uint64_t process_start = monotonic_ns();

// -1 not decided yet, 0 process clock, 1 calibrated. The multiplier and start value are written before the state is
// published, so a reader that sees 1 sees them too.
std::atomic<int> ps4_tsc{-1};
uint64_t tsc_multiplier = 0;
uint64_t tsc_start = 0;

// Bits 32 to 95 of the 128-bit product: no bits lost whatever the counter's size.
uint64_t scaled(uint64_t host) {
    return uint64_t((static_cast<unsigned __int128>(host) * tsc_multiplier) >> 32);
}

bool calibrated() {
    return ps4_tsc.load(std::memory_order_acquire) == 1;
}

uint64_t since_start_ns() {
    return monotonic_ns() - process_start;
}

struct paired_reading {
    uint64_t ns, ticks;
};

// A clock reading paired with a counter reading, taken between two clock readings. The thread may be preempted
// between them, which would put a whole time slice into the 100 ms the rate is measured over; of a few tries the one
// with the closest clock readings is kept.
paired_reading sample() {
    paired_reading kept{0, 0};
    uint64_t closest = UINT64_MAX;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint64_t before = monotonic_ns();
        const uint64_t ticks = __rdtsc();
        const uint64_t after = monotonic_ns();
        if (after - before < closest) {
            closest = after - before;
            kept = {before + (after - before) / 2, ticks};
        }
    }
    return kept;
}

int decide() {
    const char* setting = zeltorgpu_switch("ZELTOR_PS4_TSC");
    if (setting && std::strcmp(setting, "0") == 0) {
        std::printf("Runtime: guest TSC is the process clock (ZELTOR_PS4_TSC=0)\n");
        return 0;
    }
    const paired_reading first = sample();
    compat_sleep_ns(calibration_sleep_ns);
    const paired_reading second = sample();
    const double host_hz = second.ticks > first.ticks && second.ns > first.ns
                               ? double(second.ticks - first.ticks) * 1e9 / double(second.ns - first.ns)
                               : 0.0;
    const double multiplier = double(console_tsc_hz) / host_hz * 4294967296.0;
    // A counter that stands still or runs backwards gives no usable rate (and a multiplier beyond 64 bits); the
    // process clock is the sound fallback.
    if (!(host_hz > 0.0) || !std::isfinite(multiplier) || multiplier >= 18446744073709551616.0 || multiplier < 1.0) {
        std::printf("Runtime: guest TSC is the process clock (the host TSC gives no usable rate)\n");
        return 0;
    }
    tsc_multiplier = uint64_t(multiplier);
    tsc_start = scaled(__rdtsc());
    std::printf("Runtime: guest TSC %llu Hz from a %.0f Hz host TSC (multiplier 0x%llx)\n",
                (unsigned long long)console_tsc_hz, host_hz, (unsigned long long)tsc_multiplier);
    return 1;
}

}  // namespace

int runtime_tsc_calibrate() {
    const int state = ps4_tsc.load(std::memory_order_acquire);
    if (state >= 0) return state;
    const int decided = decide();
    ps4_tsc.store(decided, std::memory_order_release);
    return decided;
}

const uint64_t* runtime_tsc_multiplier() {
    return &tsc_multiplier;
}

uint64_t runtime_read_tsc() {
    return calibrated() ? scaled(__rdtsc()) : since_start_ns();
}

uint64_t runtime_process_time_counter() {
    return calibrated() ? scaled(__rdtsc()) - tsc_start : since_start_ns();
}

uint64_t runtime_tsc_frequency() {
    return calibrated() ? console_tsc_hz : 1000000000;
}

uint64_t runtime_process_time_us() {
    return since_start_ns() / 1000;
}

uint64_t read_tsc() {
    return runtime_read_tsc();
}

uint64_t tsc_frequency() {
    return runtime_tsc_frequency();
}

uint64_t process_time_counter() {
    return runtime_process_time_counter();
}

uint64_t process_time() {
    return runtime_process_time_us();
}
