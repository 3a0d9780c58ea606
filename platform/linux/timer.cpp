/*
 * Reads the monotonic clock and sleeps to absolute deadlines on that same clock, so a deadline is
 * a monotonic_ns value plus an interval.
 */
#include "platform/timer.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace platform {

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool set_timer_slack_ns(uint64_t ns) {
    return prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(ns), 0, 0, 0) == 0;
}

wait_result sleep_until_ns(uint64_t deadline_ns, bool interruptible) {
    thread_local bool slack_set = false;
    if (!slack_set) {
        set_timer_slack_ns(1);
        slack_set = true;
    }
    // 1500000000 ns splits into 1 s and 500000000 ns; the remainder keeps tv_nsec below one
    // second, as the call requires.
    const timespec deadline{static_cast<time_t>(deadline_ns / 1000000000u),
                            static_cast<long>(deadline_ns % 1000000000u)};
    for (;;) {
        const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (error == 0)
            return wait_result::deadline;
        if (error != EINTR)  // only EINVAL is possible, and the deadline is well formed; do not spin
            return wait_result::deadline;
        // Otherwise the loop sleeps again towards the same absolute deadline, so no remaining time
        // has to be worked out.
        if (interruptible)
            return wait_result::interrupted;
    }
}

}  // namespace platform
