// Checks of the GPU layer. A failed check logs a critical "Debug" line (when the log lets it through) and ends the
// process at once with exit code 23, whatever the log threshold.
//
//   ASSERT(index < count);
//   ASSERT_MSG(size <= limit, "size {} over {}", size, limit);
//   UNREACHABLE_MSG("unknown format {}", format);
//
// The failure path is a cold lambda, so a passing check costs only the test.
#pragma once

#include "common/logging/log.h"

// Flushes standard output, writes the STOP line to standard error and exits with 23 without running exit handlers.
[[noreturn]] void assert_fail_impl();
// The same stop, for code that must not be reached.
[[noreturn]] void unreachable_impl();
// Logs "Assertion Failed!\n<message>" at critical level, class "Debug", then stops.
[[noreturn]] void assert_fail_debug_msg(const char* message);

#define ZELTOR_CHECK_FAIL_(stop, ...)                                                                          \
    [&](const char* zeltor_check_function) __attribute__((noreturn, cold, noinline)) {                         \
        ZELTOR_LOG_AT(::Common::Log::Level::Critical, "Debug", __FILE__, __LINE__, zeltor_check_function,       \
                      __VA_ARGS__);                                                                             \
        stop();                                                                                                 \
    }(__func__)

#define ASSERT(cond)                                                                                            \
    do {                                                                                                        \
        if (!(cond)) [[unlikely]]                                                                               \
            ZELTOR_CHECK_FAIL_(::assert_fail_impl, "Assertion Failed!");                                        \
    } while (0)

#define ASSERT_MSG(cond, ...)                                                                                   \
    do {                                                                                                        \
        if (!(cond)) [[unlikely]]                                                                               \
            ZELTOR_CHECK_FAIL_(::assert_fail_impl, "Assertion Failed!\n{}", ::fmt::format(__VA_ARGS__));        \
    } while (0)

#define UNREACHABLE() ZELTOR_CHECK_FAIL_(::unreachable_impl, "Unreachable code!")

#define UNREACHABLE_MSG(...)                                                                                    \
    ZELTOR_CHECK_FAIL_(::unreachable_impl, "Unreachable code!\n{}", ::fmt::format(__VA_ARGS__))

// Checks that hold only in debug builds.
#ifndef NDEBUG
#define DEBUG_ASSERT(cond) ASSERT(cond)
#define DEBUG_ASSERT_MSG(cond, ...) ASSERT_MSG(cond, __VA_ARGS__)
#else
#define DEBUG_ASSERT(cond) ((void)sizeof(!(cond)))
#define DEBUG_ASSERT_MSG(cond, ...) ((void)sizeof(!(cond)))
#endif

// Marks an unfinished path loudly.
#define UNIMPLEMENTED() ZELTOR_CHECK_FAIL_(::unreachable_impl, "Unimplemented code!")
#define UNIMPLEMENTED_MSG(...)                                                                                  \
    ZELTOR_CHECK_FAIL_(::unreachable_impl, "Unimplemented code!\n{}", ::fmt::format(__VA_ARGS__))
