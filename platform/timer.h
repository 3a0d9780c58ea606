// Precise sleeps against the monotonic clock: absolute deadlines, so a wake-up that comes late never adds up over
// repeated waits, and a small timer slack so the host does not round the wake-up later by its default 50 us.
#pragma once

#include <cstdint>

namespace platform {

// The monotonic clock in nanoseconds.
uint64_t monotonic_ns();

// Sets the calling thread's timer slack (the latitude the host has in waking a sleeper late). 0 restores the
// host's default. False when the host refuses.
bool set_timer_slack_ns(uint64_t ns);

enum class wait_result { deadline, interrupted };

// Sleeps until the monotonic clock reaches `deadline_ns`, with the calling thread's slack first set to 1 ns (once
// per thread). A deadline already passed returns at once. When `interruptible`, a signal delivered to the thread
// ends the wait early with `interrupted`; otherwise the wait goes on to the deadline.
wait_result sleep_until_ns(uint64_t deadline_ns, bool interruptible = false);

}  // namespace platform
