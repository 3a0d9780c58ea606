// Thread names and ids, sleeps, priority and CPU times.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Names the calling thread. The host keeps only the first 15 bytes (cut before a UTF-8 sequence that would not fit);
// the full name is kept for reports and logs, and forgotten when the thread exits.
void set_thread_name(const char* utf8);

// The full name given to the thread with this id, empty if it has none.
std::string thread_name(uint64_t tid);
std::string current_thread_name();

// The host (kernel) thread id.
uint64_t thread_id();

// 0 yields the processor; otherwise sleeps at least `ns` nanoseconds on the monotonic clock, signals notwithstanding.
void sleep_ns(uint64_t ns);

// One step above the process's normal priority for the calling thread. Best effort: false when the host refuses
// (raising priority needs privilege on Linux).
bool set_thread_priority_above_normal();

// User and kernel CPU time in microseconds of the calling thread or of the whole process. 0, or -1 with errno.
int cpu_times(bool this_thread, uint64_t* user_us, uint64_t* kernel_us);

}  // namespace platform
