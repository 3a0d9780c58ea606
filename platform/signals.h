// Processor exceptions as the host delivers them: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP, each handled on the
// thread that raised it, on that thread's alternate signal stack when it has one. Also the few async-signal-safe
// services a fault path needs: reading memory that may not be mapped, and writing text without stdio. And the
// requests from outside to end the process: SIGHUP, SIGINT and SIGTERM.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <ucontext.h>

namespace platform {

// Decides about one exception. True: dealt with, the thread resumes with the (possibly edited) context. False: the
// handler installed before ours gets it, as if ours were not there.
using fault_filter = bool (*)(int signal, siginfo_t* info, ucontext_t* context);

// Installs `filter` for the five exception signals, remembering the handlers it replaces. `unhandled` gets what the
// filter passed on when the handler before was the default action. Handlers run with the signal unblocked, so a
// fault inside a handler reaches the filter again. False (errno set) when a handler cannot be installed.
bool fault_handlers_install(fault_filter filter, fault_filter unhandled);

// Bytes of each thread's alternate signal stack: room for the GPU layer's fault handlers, which run on it.
inline constexpr size_t fault_stack_size = 1u << 20;

// Gives the calling thread an alternate signal stack (with a no-access guard below it) unless it has one; the stack
// goes away with the thread. False when no memory can be had.
bool fault_stack_attach();

// Copies `size` bytes at `address` of this process into `out` without faulting: false when any of them is unreadable.
bool fault_read(uintptr_t address, void* out, size_t size);

// Writes all of `text` to `fd`, retrying short writes; for use inside signal handlers.
void fault_write(int fd, const char* text, size_t size);

// From here on SIGHUP (the terminal went away), SIGINT and SIGTERM no longer end the process at once: each is only
// noted, for a thread that looks (end_request_signal) to end the run in order. One that the process was started
// with ignored (as nohup does) stays ignored. False (errno set) when a handler cannot be installed.
bool end_requests_install();

// The first of those signals that came since the install, or 0. Any thread.
int end_request_signal();

// "SIGHUP", "SIGINT" or "SIGTERM"; "signal" for any other number.
const char* end_request_name(int signal);

}  // namespace platform
