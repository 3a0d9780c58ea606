// Temporary form until the time-stamp counter is built: never calibrated, the process clock stands in.
#include "runtime/tsc.h"

#include <chrono>

namespace {
const auto process_start = std::chrono::steady_clock::now();
uint64_t since_start_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                         process_start)
                        .count());
}
}  // namespace

int runtime_tsc_calibrate() {
    return 0;
}
uint64_t runtime_read_tsc() {
    return since_start_ns();
}
uint64_t runtime_process_time_counter() {
    return since_start_ns();
}
uint64_t runtime_tsc_frequency() {
    return 1000000000;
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
