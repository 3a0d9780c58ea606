// What a sampling profiler needs of the host: the process's threads, their CPU clocks, a signal sent to one thread
// whose handler runs on it with its interrupted context, and whether an interrupted thread sits in a system call.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include <ucontext.h>

namespace platform {

// The ids of the process's threads, in the host's order.
std::vector<uint64_t> process_thread_ids();

// CPU time the thread has used, in nanoseconds; false when it is gone.
bool thread_cpu_ns(uint64_t tid, uint64_t* ns);

using sample_handler = void (*)(ucontext_t* context);

// Installs `handler` for the sampling signal (on the alternate signal stack, interrupted system calls restarted).
bool sampling_install(sample_handler handler);

// Sends the sampling signal to one thread of this process; false when it is gone.
bool sampling_signal(uint64_t tid);

// True when the thread cannot take the sampling signal soon: it blocks the signal, it is stopped, or it is gone. A
// thread that only waits for a processor is not refused.
bool sampling_refused(uint64_t tid);

// True when `pc`, where a thread was interrupted, is a system call of the C library's wrappers: the thread was
// waiting in the kernel.
bool in_system_call(uint64_t pc);

}  // namespace platform
