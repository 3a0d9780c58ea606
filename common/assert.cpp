#include "common/assert.h"

#include <cstdio>
#include <unistd.h>

namespace {

[[noreturn]] void Stop() {
    std::fflush(stdout);
    static constexpr char line[] = "STOP: GPU library assertion failed (see GPU log above)\n";
    // Written directly: the process ends before any buffer could be flushed.
    std::fflush(stderr);
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, sizeof(line) - 1);
    ::_exit(23);
}

}  // namespace

void assert_fail_impl() {
    Stop();
}

void unreachable_impl() {
    Stop();
}

void assert_fail_debug_msg(const char* message) {
    LOG_CRITICAL("Debug", "Assertion Failed!\n{}", message);
    Stop();
}
