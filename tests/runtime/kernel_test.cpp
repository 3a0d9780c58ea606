// The kernel module's table and its calls: process queries, signals, getrusage, sysctl, and the ways the process
// ends (with the mutex module's stops), called directly as the game calls them.
#include "runtime/kernel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/import_names.h"
#include "runtime/kernel_time.h"
#include "runtime/module_resolvers.h"
#include "runtime/mutex.h"
#include "runtime/tsc.h"
#include "tests/support/run_process.h"

namespace {

using test_support::read_whole_file;
using test_support::scratch_directory;

// The NID string of a libkernel name, empty when the console's name table has none.
std::string kernel_nid(const std::string& name) {
    // A NID string here is eleven characters followed by "#" and the library, so the suffix begins
    // at index 11. The size check has to come first: std::string::substr throws when its start
    // lies past the end, so a shorter entry would abort the scan instead of being passed over.
    for (size_t i = 0; i < import_name_count; ++i) {
        const std::string nid = import_names[i].nid;
        if (import_names[i].name == name && nid.size() > 10 && nid.substr(11) == "#libkernel") return nid;
    }
    return {};
}

// Reads the runtime's errno and clears it in one step, so that each check sees just what the call
// before it set and a stale 22 cannot satisfy a later expectation.
int32_t take_errno() {
    const int32_t e = *runtime_errno();
    *runtime_errno() = 0;
    return e;
}

// Inside a death test's child: what the code under test prints on standard output reaches the parent's matcher.
void stdout_to_stderr() {
    // Flushing has to precede the dup2. Text still sitting in the stdio buffer would otherwise be
    // written after the switch, land on standard error, and break the patterns anchored with ^.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// ---- The table ----

TEST(KernelTable, RowsInOrderEachBoundToItsProcedure) {
    // The expected table is spelled out in the order the module exports it, so adding, removing or
    // moving a kernel row means making the same edit here. Several names share one procedure, such
    // as usleep and sceKernelUsleep.
    struct row {
        const char* name;
        const void* procedure;
    };
    // Turns each function's address into an untyped pointer, so procedures with different
    // signatures fit in one array and compare directly with what the resolver returns.
    const auto p = [](auto* f) { return reinterpret_cast<const void*>(f); };
    const row rows[] = {
        {"sceKernelClockGettime", p(guest_kernel_clock_gettime)},
        {"clock_gettime", p(guest_clock_gettime)},
        {"clock_getres", p(guest_clock_getres)},
        {"sceKernelGetProcessTime", p(process_time)},
        {"sceKernelGetProcessTimeCounter", p(process_time_counter)},
        {"sceKernelGetProcessTimeCounterFrequency", p(guest_process_time_counter_frequency)},
        {"sceKernelReadTsc", p(read_tsc)},
        {"sceKernelGetTscFrequency", p(tsc_frequency)},
        {"sceKernelUsleep", p(guest_kernel_usleep)},
        {"usleep", p(guest_kernel_usleep)},
        {"sleep", p(guest_sleep)},
        {"nanosleep", p(guest_nanosleep)},
        {"sceKernelNanosleep", p(guest_kernel_nanosleep)},
        {"sceKernelGettimezone", p(guest_kernel_gettimezone)},
        {"gettimeofday", p(guest_gettimeofday)},
        {"sceKernelGettimeofday", p(guest_kernel_gettimeofday)},
        {"time", p(guest_time)},
        {"getpagesize", p(guest_getpagesize)},
        {"getpid", p(guest_getpid)},
        {"sched_yield", p(guest_sched_yield)},
        {"_exit", p(guest_exit_now)},
        {"sceKernelDebugRaiseException", p(guest_debug_raise_exception)},
        {"sceKernelDebugRaiseExceptionOnReleaseMode", p(guest_debug_raise_exception)},
        {"sceKernelPrintBacktraceWithModuleInfo", p(guest_print_backtrace)},
        {"getargc", p(guest_getargc)},
        {"getargv", p(guest_getargv)},
        {"sceKernelGetModuleInfoFromAddr", p(guest_get_module_info_from_addr)},
        {"sceKernelMlock", p(guest_mlock)},
        {"sceKernelMunlock", p(guest_munlock)},
        {"sceKernelUuidCreate", p(guest_uuid_create)},
        {"__elf_phdr_match_addr", p(guest_elf_phdr_match_addr)},
        {"_is_signal_return", p(guest_is_signal_return)},
        {"__pthread_cxa_finalize", p(guest_pthread_cxa_finalize)},
        {"sigreturn", p(guest_unwind_stop)},
        {"__Ux86_64_setcontext", p(guest_unwind_stop)},
        {"signal", p(guest_signal)},
        {"sigprocmask", p(guest_sigprocmask)},
        {"_sigprocmask", p(guest_sigprocmask)},
        {"sigfillset", p(guest_sigfillset)},
        {"sigemptyset", p(guest_sigemptyset)},
        {"getrusage", p(guest_getrusage)},
        {"sysctl", p(guest_sysctl)},
        {"scePthreadOnce", p(guest_once)},
        {"pthread_once", p(guest_posix_once)},
        {"scePthreadKeyCreate", p(guest_key_create)},
        {"scePthreadKeyDelete", p(guest_key_delete)},
        {"scePthreadSetspecific", p(guest_setspecific)},
        {"scePthreadGetspecific", p(guest_getspecific)},
        {"pthread_key_create", p(guest_posix_key_create)},
        {"pthread_key_delete", p(guest_posix_key_delete)},
        {"pthread_setspecific", p(guest_posix_setspecific)},
        {"pthread_getspecific", p(guest_getspecific)},
    };
    // A fatal check, because the loop below walks both tables by the same index and would compare
    // mismatched rows if the counts differed.
    ASSERT_EQ(runtime_kernel_export_count(), std::size(rows));
    size_t bound = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(runtime_kernel_export_name(i), rows[i].name);
        const std::string nid = kernel_nid(rows[i].name);
        // The name and position of such a row have already been checked above; just the lookup by
        // NID is skipped, as there is no string to look up.
        if (nid.empty()) continue;  // a row the console's name table cannot reach
        EXPECT_EQ(runtime_kernel_resolve(nid.c_str()), rows[i].procedure);
        ++bound;
    }
    // Keeps the skip above from hollowing out the test: of the 52 rows, at least 33 must really
    // have been resolved by NID and matched to their procedure.
    EXPECT_GE(bound, 33u);
    // An index one past the last row answers null rather than reading beyond the table.
    EXPECT_EQ(runtime_kernel_export_name(std::size(rows)), nullptr);
    // Unknown NIDs, and known ones served by other modules, are not the kernel's.
    EXPECT_EQ(runtime_kernel_resolve("AAAAAAAAAAA#libkernel"), nullptr);
    EXPECT_EQ(runtime_kernel_resolve(kernel_nid("scePthreadMutexLock").c_str()), nullptr);
}

// ---- Process queries ----

TEST(KernelQueries, FixedAnswers) {
    // These answers are constants the guest sees whatever the host reports: a 16 KiB page, process
    // id 1000 and a single argument.
    EXPECT_EQ(guest_getpagesize(), 16384);
    EXPECT_EQ(guest_getpid(), 1000);
    EXPECT_EQ(guest_getargc(), 1);
    char** argv = guest_getargv();
    ASSERT_NE(argv, nullptr);
    EXPECT_STREQ(argv[0], "eboot.bin");
    // The list must end with a null entry, since guest code may walk argv to the terminator
    // instead of using the count.
    EXPECT_EQ(argv[1], nullptr);
    EXPECT_EQ(guest_sched_yield(), 0);
    // The argv pointer is passed just as a convenient valid address; locking and unlocking report
    // success.
    EXPECT_EQ(guest_mlock(argv, 8), 0);
    EXPECT_EQ(guest_munlock(argv, 8), 0);
    EXPECT_EQ(guest_elf_phdr_match_addr(nullptr, 0), 0);
    EXPECT_EQ(guest_is_signal_return(nullptr), 0);
    guest_pthread_cxa_finalize(nullptr);

    // The capture starts right before the call and ends right after it, so the comparison covers
    // exactly the one line this call prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(guest_print_backtrace(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime: guest requested a backtrace (not available)\n");
}

// The cases pin the order of the checks. Flags 3 with a null result gives EINVAL, so flags are
// judged before the pointer; flags 0 with a null result gives EFAULT; with both acceptable, the
// search itself fails with ESRCH. Flags of -1 get as far as the search, while 3 and 100 are turned
// down.
TEST(KernelQueries, ModuleInfoIsNeverFound) {
    char info[64];
    struct info_case {
        int32_t flags;
        void* info;
        int32_t result;
    };
    for (const info_case c : {info_case{3, nullptr, kernel_einval}, {3, info, kernel_einval}, {100, info, kernel_einval},
                              {0, nullptr, kernel_efault}, {2, nullptr, kernel_efault}, {0, info, kernel_esrch},
                              {-1, info, kernel_esrch}}) {
        SCOPED_TRACE(c.flags);
        // The address looked up is that of the local buffer on the stack, whereas the third
        // argument is the case's own result pointer, which may be null.
        EXPECT_EQ(guest_get_module_info_from_addr(uintptr_t(info), c.flags, c.info), c.result);
    }
}

TEST(KernelQueries, UuidsAreRandomVersion4) {
    EXPECT_EQ(guest_uuid_create(nullptr), kernel_einval);
    uint8_t a[16], b[16];
    ASSERT_EQ(guest_uuid_create(a), 0);
    ASSERT_EQ(guest_uuid_create(b), 0);
    for (const uint8_t* u : {a, b}) {
        // The high four bits of byte 6 carry the version and the top two bits of byte 8 the
        // variant, binary 10. A byte 6 of 0x4F gives 4 and a byte 8 of 0xBF gives 2, whatever the
        // random low bits are.
        EXPECT_EQ(u[6] >> 4, 4);
        EXPECT_EQ(u[8] >> 6, 2);
    }
    EXPECT_NE(std::memcmp(a, b, 16), 0);
}

// ---- Signals ----

void handler_one(int) {}
// Both handlers have empty bodies because nothing here delivers a signal; they exist to provide
// addresses to record.
void handler_two(int) {}

TEST(KernelSignals, HandlersAreRecordedAndTheirPreviousOneReturned) {
    // An all-ones pointer is the failure value of signal(), distinct from null, which is the
    // legitimate answer when no handler was recorded before.
    const auto refused = reinterpret_cast<void*>(~uintptr_t(0));
    // 0 and 128 lie just outside the accepted range; 127, its upper edge, is exercised further
    // down.
    for (const int32_t bad : {0, 128, -5, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(guest_signal(bad, reinterpret_cast<void*>(handler_one)), refused);
        EXPECT_EQ(take_errno(), 22);
    }
    testing::internal::CaptureStdout();
    guest_signal(15, nullptr);  // the table is process-wide: start from no handler
    guest_signal(127, nullptr);
    // Results are kept in variables and checked after the capture has ended, because googletest
    // reports failures on standard output and a report made now would be swallowed into the
    // captured text.
    void* const first = guest_signal(15, reinterpret_cast<void*>(handler_one));
    void* const second = guest_signal(15, reinterpret_cast<void*>(handler_two));
    void* const edge = guest_signal(127, reinterpret_cast<void*>(handler_one));
    void* const edge_again = guest_signal(127, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, reinterpret_cast<void*>(handler_one));
    EXPECT_EQ(edge, nullptr);
    EXPECT_EQ(edge_again, reinterpret_cast<void*>(handler_one));
    std::string expected;
    // One line is expected per accepted call, in call order: the two resets of 15 and 127, two
    // registrations for 15, then two calls for 127. Recording a null handler is reported like any
    // other.
    for (const int number : {15, 127, 15, 15, 127, 127})
        expected += "Runtime: guest signal(" + std::to_string(number) +
                    ") handler recorded (host signals are not forwarded)\n";
    EXPECT_EQ(out, expected);
}

// Shows that how 1 adds the given bits, 2 removes them and 3 replaces the mask. Each step builds
// on the mask the previous one left, so the steps cannot be reordered without recomputing their
// expected values.
TEST(KernelSignals, MaskIsPerThreadAndFollowsHow) {
    const guest_sigset empty{}, a{{0x1, 0x80000000u, 0, 0xF0}}, b{{0x6, 0, 0x10, 0}}, c{{0x1, 0, 0, 0x30}};
    guest_sigset old{{9, 9, 9, 9}};
    // Replaces whatever mask this thread carries with an empty one, giving the steps a known
    // start.
    ASSERT_EQ(guest_sigprocmask(3, &empty, nullptr), 0);
    struct step {
        int32_t how;
        const guest_sigset* set;
        int32_t result;
        guest_sigset after;
    };
    // Traced for the first and last words: after a they are 0x1 and 0xF0; adding b gives 0x1 | 0x6
    // = 0x7 and leaves 0xF0; removing c clears 0x1 and 0x30, leaving 0x6 and 0xC0. Refused calls
    // must leave that result alone.
    const step steps[] = {
        {3, &a, 0, {{0x1, 0x80000000u, 0, 0xF0}}},
        {1, &b, 0, {{0x7, 0x80000000u, 0x10, 0xF0}}},
        {2, &c, 0, {{0x6, 0x80000000u, 0x10, 0xC0}}},
        {9, nullptr, 0, {{0x6, 0x80000000u, 0x10, 0xC0}}},  // no set: the mask is only reported
        {9, &a, -1, {{0x6, 0x80000000u, 0x10, 0xC0}}},
        {0, &a, -1, {{0x6, 0x80000000u, 0x10, 0xC0}}},
        {1, nullptr, 0, {{0x6, 0x80000000u, 0x10, 0xC0}}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.how);
        EXPECT_EQ(guest_sigprocmask(s.how, s.set, nullptr), s.result);
        EXPECT_EQ(take_errno(), s.result ? 22 : 0);
        // With a null set the how value is not examined, so 9, refused when a set is given, serves
        // here as a plain read of the current mask.
        ASSERT_EQ(guest_sigprocmask(9, nullptr, &old), 0);
        EXPECT_EQ(std::memcmp(&old, &s.after, sizeof old), 0);
    }
    // Filled with nines so that a call that never wrote the old mask would not pass for an empty
    // one.
    guest_sigset seen_by_other{{9, 9, 9, 9}};
    // By now this thread's mask is not empty, so an empty result in the new thread also shows that
    // the mask is not inherited. Joining before the comparison makes the other thread's write
    // visible here.
    std::thread([&] { EXPECT_EQ(guest_sigprocmask(1, nullptr, &seen_by_other), 0); }).join();
    EXPECT_EQ(std::memcmp(&seen_by_other, &empty, sizeof empty), 0) << "a new thread starts with an empty mask";
}

TEST(KernelSignals, FillAndEmptySets) {
    // Nonzero and not all ones, so both the fill and the clear must write every one of the words
    // to pass.
    guest_sigset set{{1, 2, 3, 4}};
    ASSERT_EQ(guest_sigfillset(&set), 0);
    for (const uint32_t w : set.bits) EXPECT_EQ(w, 0xFFFFFFFFu);
    ASSERT_EQ(guest_sigemptyset(&set), 0);
    for (const uint32_t w : set.bits) EXPECT_EQ(w, 0u);
    EXPECT_EQ(guest_sigfillset(nullptr), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_EQ(guest_sigemptyset(nullptr), -1);
    EXPECT_EQ(take_errno(), 22);
}

// ---- getrusage and sysctl ----

TEST(KernelUsage, ProcessAndThreadTimes) {
    // Burn a little processor time so that the user time is not zero.
    volatile uint64_t sink = 0;
    // The volatile sink keeps the compiler from dropping the loop, which would leave no processor
    // time to measure.
    for (uint64_t i = 0; i < 30000000; ++i) sink = sink + i;
    for (const int32_t who : {0, 1}) {
        SCOPED_TRACE(who);
        guest_rusage usage;
        // A pattern of 0xAB bytes makes any field the call fails to write show up as a wrong
        // value, most of all the ones that must read zero.
        std::memset(&usage, 0xAB, sizeof usage);
        ASSERT_EQ(guest_getrusage(who, &usage), 0);
        // Seconds and microseconds are summed because the loop may use less than one second,
        // leaving the seconds at 0.
        EXPECT_GT(usage.user.seconds * 1000000 + usage.user.microseconds, 0);
        EXPECT_LT(usage.user.microseconds, 1000000);
        EXPECT_LT(usage.system.microseconds, 1000000);
        for (const int64_t field : usage.other) EXPECT_EQ(field, 0);
    }
    guest_rusage usage;
    // 2 and -1 sit on either side of the accepted values 0 and 1. The null-buffer call below uses
    // a valid who, so the pointer alone is the cause of its failure.
    EXPECT_EQ(guest_getrusage(2, &usage), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_EQ(guest_getrusage(-1, &usage), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_EQ(guest_getrusage(0, nullptr), -1);
    EXPECT_EQ(take_errno(), 22);
}

// Each case decides through its with_ flags which pointers are passed and which are null, then
// checks the result, errno, the length written back and the value. Failures must leave the value
// untouched.
TEST(KernelSysctl, ServedNames) {
    struct sysctl_case {
        const char* what;
        std::vector<int32_t> name;
        bool with_old;
        bool with_length;
        size_t length;
        bool with_new;
        int32_t result;
        int32_t error;
        size_t length_after;
        uint32_t value_after;
    };
    // A value none of the served names returns, so any write to the result can be told from none.
    constexpr uint32_t untouched = 0xAAAAAAAA;
    // The length works as capacity on entry and as size on return: 8 comes back as 4, while 3 is
    // too small for the 4-byte answer, fails with 12 and stays 3. A null buffer with a length
    // reports the size needed, but not for the random name, which needs both.
    const sysctl_case cases[] = {
        {"page size", {6, 7}, true, true, 4, false, 0, 0, 4, 16384},
        {"page size, 8-byte buffer", {6, 7}, true, true, 8, false, 0, 0, 4, 16384},
        {"page size, 3-byte buffer", {6, 7}, true, true, 3, false, -1, 12, 3, untouched},
        {"page size, length asked only", {6, 7}, false, true, 0, false, 0, 0, 4, untouched},
        {"page size without a length", {6, 7}, true, false, 0, false, -1, 22, 0, untouched},
        {"cpu count", {6, 3}, true, true, 4, false, 0, 0, 4, 7},
        {"cpu count, three components", {6, 3, 99}, true, true, 4, false, 0, 0, 4, 7},
        {"a new value", {6, 7}, true, true, 4, true, -1, 22, 4, untouched},
        {"one component", {6}, true, true, 4, false, -1, 22, 4, untouched},
        {"random without a length", {1, 37}, true, false, 0, false, -1, 22, 0, untouched},
        {"random without a buffer", {1, 37}, false, true, 4, false, -1, 22, 4, untouched},
    };
    for (const sysctl_case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t value = untouched;
        size_t length = c.length;
        // The same variable is offered as both old and new value. That is harmless to the
        // expectations because a new value is refused before anything is written, leaving the
        // result untouched.
        EXPECT_EQ(guest_sysctl(c.name.data(), uint32_t(c.name.size()), c.with_old ? &value : nullptr,
                               c.with_length ? &length : nullptr, c.with_new ? &value : nullptr, 4),
                  c.result);
        EXPECT_EQ(take_errno(), c.error);
        EXPECT_EQ(length, c.length_after);
        EXPECT_EQ(value, c.value_after);
    }
    EXPECT_EQ(guest_sysctl(nullptr, 2, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(take_errno(), 22);

    // Eight bytes more than the requested 32, kept zero as a guard area to reveal writing past the
    // length.
    uint8_t random[40] = {};
    size_t length = 32;
    const int32_t arnd[] = {1, 37};
    ASSERT_EQ(guest_sysctl(arnd, 2, random, &length, nullptr, 0), 0);
    EXPECT_EQ(length, 32u) << "the length is left as given";
    // Thirty-two random bytes are all zero with a chance of 1 in 2^256, so a match with zeros
    // means the buffer was not filled.
    EXPECT_NE(std::memcmp(random, std::vector<uint8_t>(32).data(), 32), 0);
    EXPECT_EQ(std::memcmp(random + 32, std::vector<uint8_t>(8).data(), 8), 0) << "nothing past the length";
}

// ---- Ways the process ends ----

TEST(KernelStopsDeath, ExitNowReportsAndEndsWithTheGuestStatus) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes where this test looks
    const scratch_directory dir("kernel-exit");
    const std::string out = dir.path() + "/stdout.txt";
    EXPECT_EXIT(
        {
            if (!std::freopen(out.c_str(), "w", stdout)) std::abort();
            guest_exit_now(7);
        },
        ::testing::ExitedWithCode(7), "");
    // The child has ended by the time EXPECT_EXIT returns, so the file is complete. A file behind
    // stdout is fully buffered, so text printed through stdio shows up here just when it is
    // flushed before the process ends.
    const std::string text = read_whole_file(out);
    // Searching backwards from position 0 is a starts-with test; what follows "_init_env=" is not
    // pinned.
    EXPECT_EQ(text.rfind("Runtime: guest requested _exit(7)\nRuntime: _init_env=", 0), 0u) << text;
}

TEST(KernelStopsDeath, DebugExceptionStopsWithCode23) {
    // In this style the child starts the test binary afresh and runs up to the death statement,
    // instead of continuing from a fork of a process that may have had threads. Googletest
    // restores its flags after each test, so every death test here sets the style itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so nothing else may appear on standard error. The
    // caller's offset depends on the build and is matched just as hexadecimal digits.
    EXPECT_EXIT(guest_debug_raise_exception(0x2A, 0x1122334455667788ull), ::testing::ExitedWithCode(23),
                "^STOP: guest raised debug exception code=0x2a argument=0x1122334455667788\n  caller image\\+0x[0-9a-f]+\n$");
}

TEST(KernelStopsDeath, UnwindingEntryPointsStopWithCode23) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // sigreturn and __Ux86_64_setcontext are both bound to this one procedure, which is why the
    // message names the two together.
    EXPECT_EXIT(guest_unwind_stop(), ::testing::ExitedWithCode(23),
                "^STOP: guest C\\+\\+ exception unwinding \\(sigreturn/__Ux86_64_setcontext\\) is not supported\n$");
}

TEST(KernelStopsDeath, UnservedSysctlNameStopsWithCode21) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t page_size_9[] = {6, 9};
    // An unknown name ends the process instead of returning an error, even when no buffer or
    // length is passed.
    EXPECT_EXIT(guest_sysctl(page_size_9, 2, nullptr, nullptr, nullptr, 0), ::testing::ExitedWithCode(21),
                "^STOP: unsupported sysctl mib 6 9\n$");
    // Ten components are given but the message lists the first eight, so the report stays bounded
    // however long the guest's name is.
    const int32_t long_name[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    size_t length = 4;
    uint32_t value;
    EXPECT_EXIT(guest_sysctl(long_name, 10, &value, &length, nullptr, 0), ::testing::ExitedWithCode(21),
                "^STOP: unsupported sysctl mib 1 2 3 4 5 6 7 8\n$");
}

TEST(MutexStopsDeath, AWordHoldingSomethingElseEndsThroughTheFaultPath) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this process's addresses
    // Stands in for guest memory that is not a mutex: the word below points at it, and its first
    // 32 bits are what the report shows as the magic. Static storage keeps both addresses valid
    // and unchanged in the forked child.
    static uint32_t not_a_mutex[4] = {0xCAFEBABE, 0, 0, 0};
    static guest_word word = reinterpret_cast<guest_word>(not_a_mutex);
    char expected[200];
    // The text is used as a regular expression, so the parentheses are escaped. It stops at "0x"
    // because the caller's address differs for each entry point.
    std::snprintf(expected, sizeof expected, "STOP: guest mutex at %p holds %p, not a mutex of ours \\(magic 0xcafebabe\\); caller 0x",
                  static_cast<void*>(&word), static_cast<void*>(not_a_mutex));
    // Locking, unlocking, trying and destroying must each check the word before using it and give
    // the same report.
    for (int32_t (*call)(guest_word*) : {guest_mutex_lock, guest_mutex_unlock, guest_posix_mutex_trylock, guest_mutex_destroy}) {
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                call(&word);
            },
            ::testing::KilledBySignal(SIGILL), expected);
    }
    // The condition word is plain zero; the wait has to stop on the mutex word it was given, with
    // the same message as the direct calls.
    static guest_word cond = 0;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            guest_cond_wait(&cond, &word);
        },
        ::testing::KilledBySignal(SIGILL), expected);
}

TEST(MutexStopsDeath, UnmappedHostErrorStopsWithCode21) {
    // ENOSPC is a host error the translation has no guest value for; it must stop the process and
    // name the number instead of handing the guest an invented code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            orbis_error(ENOSPC);
        },
        ::testing::ExitedWithCode(21), "^STOP: unmapped host pthread error " + std::to_string(ENOSPC) + "\n$");
}

}  // namespace
