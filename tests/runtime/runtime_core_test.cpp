// The runtime core: exit handlers, static-initialisation guards, module TLS, the stack-protector word, the
// counters report and the ways the process ends.
#include "common/switches.h"
#include "runtime/runtime_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tests/support/run_process.h"

namespace {

using test_support::read_whole_file;
using test_support::scratch_directory;

// Inside a death test's child: its standard output goes to the file, where the parent reads it afterwards.
void send_stdout_to(const std::string& path) {
    // If the file cannot be opened, the child dies by a signal, which no ExitedWithCode accepts,
    // so the parent's exit check fails too.
    if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
}

// ---- Exit handlers ----

std::vector<std::string> handler_calls;

// The argument must be a C string. Handlers registered with guest_atexit receive null, so they
// cannot use this function.
void record_call(void* argument) { handler_calls.push_back(static_cast<const char*>(argument)); }

// Only the addresses matter, as the keys that handlers are registered and finalized under. Two
// objects are sure to have different ones.
char module_a, module_b;  // stand-ins for two modules' handles

TEST(RuntimeCoreHandlers, RunNewestFirstAndANewlyRegisteredOneRunsNext) {
    handler_calls.clear();
    ASSERT_EQ(guest_cxa_atexit(record_call, const_cast<char*>("first"), &module_a), 0);
    // This handler registers another one while the list is being run. The new record lands on top
    // of what is left, so it runs before "first", which was registered long before it.
    ASSERT_EQ(guest_cxa_atexit(
                  [](void*) {
                      handler_calls.push_back("second");
                      EXPECT_EQ(guest_cxa_atexit(record_call, const_cast<char*>("added by second"), &module_a), 0);
                  },
                  nullptr, &module_a),
              0);
    ASSERT_EQ(guest_cxa_atexit(record_call, const_cast<char*>("third"), &module_a), 0);

    guest_finalize(&module_a);
    EXPECT_EQ(handler_calls, (std::vector<std::string>{"third", "second", "added by second", "first"}));

    // Running a handler also removes its record, so a second finalize of the same module finds
    // nothing.
    handler_calls.clear();
    guest_finalize(&module_a);
    EXPECT_TRUE(handler_calls.empty()) << "a handler ran twice";
}

TEST(RuntimeCoreHandlers, FinalizeByModuleLeavesOtherModulesActive) {
    handler_calls.clear();
    ASSERT_EQ(guest_cxa_atexit(record_call, const_cast<char*>("a1"), &module_a), 0);
    ASSERT_EQ(guest_cxa_atexit(record_call, const_cast<char*>("b1"), &module_b), 0);
    ASSERT_EQ(guest_cxa_atexit(record_call, const_cast<char*>("a2"), &module_a), 0);
    // Tells a null argument from any other, since guest_atexit offers no way to pass one.
    const exit_function atexit_handler = [](void* argument) {
        handler_calls.push_back(argument ? "atexit with argument" : "atexit");
    };
    ASSERT_EQ(guest_atexit(atexit_handler), 0);

    // The atexit handler was registered last but belongs to no module, so it is passed over here
    // and stays for the full finalize below.
    guest_finalize(&module_a);
    EXPECT_EQ(handler_calls, (std::vector<std::string>{"a2", "a1"}));

    handler_calls.clear();
    runtime_finalize(nullptr);  // everything left, whatever its module; atexit handlers get argument 0
    // What is left still runs newest first. This also empties the list, which the tests in this
    // process share.
    EXPECT_EQ(handler_calls, (std::vector<std::string>{"atexit", "b1"}));
}

TEST(RuntimeCoreHandlers, NullFunctionIsRefused) {
    EXPECT_EQ(guest_atexit(nullptr), -1);
    EXPECT_EQ(guest_cxa_atexit(nullptr, nullptr, &module_a), -1);
}

TEST(RuntimeCoreHandlersDeath, ListStopsGrowingAtItsLimit) {
    // A fresh process, so that the list holds exactly what this test registers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit status tells the failures apart: 1 for a record refused below the limit, 2 for one
    // accepted beyond it by either registration call, 3 for a wrong number of handlers run. The
    // limit 0x100000 is the 1048576 in the expected message.
    EXPECT_EXIT(
        {
            constexpr size_t limit = 0x100000;
            static size_t ran = 0;
            const exit_function count_run = [](void*) { ++ran; };
            for (size_t i = 0; i < limit; ++i) {
                if (guest_cxa_atexit(count_run, nullptr, &module_a) != 0) {
                    std::fprintf(stderr, "refused record %zu\n", i);
                    std::exit(1);
                }
            }
            if (guest_cxa_atexit(count_run, nullptr, &module_a) != -1 || guest_atexit(count_run) != -1) std::exit(2);
            runtime_finalize(nullptr);
            std::fprintf(stderr, "ran %zu\n", ran);
            std::exit(ran == limit ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "ran 1048576");
}

TEST(RuntimeCoreHandlersDeath, GuestExitRunsTheHandlersThenReportsAndEndsWithTheStatus) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes where this test looks
    const scratch_directory dir("runtime-core-exit");
    const std::string out = dir.path() + "/stdout.txt";
    // The empty pattern accepts anything on standard error; the output that matters is read from
    // the file once the child has ended and its buffers are flushed.
    EXPECT_EXIT(
        {
            send_stdout_to(out);
            guest_atexit([](void* argument) { std::printf("atexit handler, argument %p\n", argument); });
            const exit_function cxa_handler = [](void* argument) {
                std::printf("cxa handler, argument %s\n", static_cast<const char*>(argument));
            };
            guest_cxa_atexit(cxa_handler, const_cast<char*>("x"), &module_b);
            guest_libc_exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    const std::string text = read_whole_file(out);
    // rfind with position 0 tests for a prefix, so the order is fixed: the request, the handlers
    // newest first, and only then the report. The atexit handler's null argument prints as (nil)
    // with glibc.
    EXPECT_EQ(text.rfind("Runtime: guest requested exit(7)\n"
                         "cxa handler, argument x\n"
                         "atexit handler, argument (nil)\n"
                         "Runtime: _init_env=",
                         0),
              0u)
        << text;
    // Searched for on its own because reports of other modules may stand between the guard
    // counters and this line.
    EXPECT_NE(text.find("\nRuntime: memory operations="), std::string::npos) << text;
}

// ---- Static-initialisation guards ----

TEST(RuntimeCoreGuards, AcquireReleaseAndAbort) {
    uint64_t guard = 0;
    // A result of 1 makes the caller responsible for the initialisation: it must end it with
    // guard_release or guard_abort, or other threads wait on the guard.
    ASSERT_EQ(guard_acquire(&guard), 1);
    EXPECT_NE(guard >> 32, 0u) << "the owner is kept in the upper half";
    // Bit 0 is the flag for a finished initialisation. It has to stay clear while the guard is
    // held, or another thread would use the object before it is ready.
    EXPECT_EQ(guard & 1, 0u);
    guard_abort(&guard);
    EXPECT_EQ(guard, 0u);

    int acquired_elsewhere = -1;
    std::thread other([&] { acquired_elsewhere = guard_acquire(&guard); });
    other.join();
    EXPECT_EQ(acquired_elsewhere, 1) << "an aborted guard is free for another thread";
    // The other thread acquired the guard and has ended; the release from this thread still
    // completes it. The owner in the upper half is cleared along with it, so the whole word is
    // exactly 1.
    guard_release(&guard);
    EXPECT_EQ(guard, 1u);
    EXPECT_EQ(guard_acquire(&guard), 0) << "an initialised guard needs nothing more";
}

// A thread that meets a guard held by another waits until the holder releases (nothing to do) or aborts (it then
// initialises itself).
TEST(RuntimeCoreGuards, WaiterSeesTheHoldersOutcome) {
    // Pairs the way the holder finishes with what the waiter's guard_acquire must then return.
    struct outcome {
        void (*finish)(uint64_t*);
        int waiter_result;
    };
    for (const outcome& c : {outcome{guard_release, 0}, outcome{guard_abort, 1}}) {
        uint64_t guard = 0;
        ASSERT_EQ(guard_acquire(&guard), 1);
        // Stays at -1 until guard_acquire returns, which tells a thread that still waits from both
        // real results.
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = guard_acquire(&guard); });
        // Gives the waiter time to reach the guard. On a slow machine it may arrive later; the
        // check below then proves less but does not fail wrongly.
        platform::sleep_ns(50'000'000);
        EXPECT_EQ(result.load(), -1) << "the waiter went on while the guard was held";
        c.finish(&guard);
        waiter.join();
        EXPECT_EQ(result.load(), c.waiter_result);
        // After an abort the waiter has become the holder, so the guard is completed on its
        // behalf.
        if (result.load() == 1) guard_release(&guard);
    }
}

TEST(RuntimeCoreGuardsDeath, SameThreadAcquiringTwiceStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second call could only wait for its own thread, which would never end. The owner kept in
    // the guard lets the runtime recognise this and stop with a message instead.
    EXPECT_EXIT(
        {
            uint64_t guard = 0;
            guard_acquire(&guard);
            guard_acquire(&guard);
        },
        ::testing::ExitedWithCode(21), "STOP: recursive/concurrent static initialization");
}

// ---- Module TLS ----

const unsigned char tls_template[4] = {1, 2, 3, 4};

TEST(RuntimeCoreTls, EachThreadGetsItsOwnCopyOfTheTemplate) {
    // Four bytes come from the template and the block is 16 bytes in all, so bytes 4 to 15 must
    // read as zero and 15 is the last valid offset.
    runtime_set_module_tls(3, tls_template, sizeof tls_template, 16);
    const tls_index start{3, 0}, last{3, 15};
    auto* block = static_cast<unsigned char*>(guest_tls_get_addr(&start));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, tls_template, sizeof tls_template), 0);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(block[i], 0) << "byte " << i;
    EXPECT_EQ(guest_tls_get_addr(&last), block + 15);
    // Changes this thread's copy only. The second thread below must still read 1, the template's
    // first byte.
    block[0] = 99;
    EXPECT_EQ(guest_tls_get_addr(&start), block) << "one block per module and thread";

    unsigned char* other_block = nullptr;
    unsigned char other_first = 0;
    std::thread other([&] {
        other_block = static_cast<unsigned char*>(guest_tls_get_addr(&start));
        // Read inside the thread, because its block need not outlive it. After the join only the
        // pointer values are compared.
        other_first = other_block[0];
    });
    other.join();
    EXPECT_NE(other_block, block);
    EXPECT_EQ(other_first, 1) << "a new thread starts from the template, not from another thread's block";
    block[0] = tls_template[0];  // this thread's block outlives the test

    // The libc template is reached as module 2: index {2, 2} names its third byte, which is 3.
    runtime_set_libc_tls(tls_template, sizeof tls_template, 8);
    const tls_index libc{2, 2};
    EXPECT_EQ(*static_cast<unsigned char*>(guest_tls_get_addr(&libc)), 3);
}

TEST(RuntimeCoreTlsDeath, UnsupportedModulesAndOffsetsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the threadsafe style each child runs this test again from its start, so the
    // registration takes place there as well.
    runtime_set_module_tls(4, tls_template, sizeof tls_template, 16);
    struct bad_index {
        const char* what;
        tls_index index;
    };
    // Each row breaks one condition. Offset 16 is the first one past a 16-byte block, ids 1 and 8
    // are outside the accepted range, and 6 is an id for which no template was set.
    const bad_index cases[] = {
        {"offset equal to the total size", {4, 16}},
        {"module id 1", {1, 0}},
        {"module id 8", {8, 0}},
        {"a module without a template", {6, 0}},
    };
    for (const bad_index& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(guest_tls_get_addr(&c.index), ::testing::ExitedWithCode(21),
                    "STOP: unsupported TLS module/offset");
    }
    EXPECT_EXIT(guest_tls_get_addr(nullptr), ::testing::ExitedWithCode(21), "STOP: unsupported TLS module/offset");
    // An id out of range is refused when the template is set as well, with a message that differs
    // from the lookup's.
    for (const uint32_t id : {0u, 1u, 8u}) {
        SCOPED_TRACE(id);
        EXPECT_EXIT(runtime_set_module_tls(id, tls_template, 4, 16), ::testing::ExitedWithCode(21),
                    "STOP: unsupported TLS module id");
    }
}

// ---- Start-up state ----

TEST(RuntimeCoreStartDeath, StackCanaryIsRandomOnlyWithCapabilityBit0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the recorded capabilities stay the child's
    // The child counts its faults and exits with the number, so any fault shows as a non-zero
    // status. The canaries printed to standard error appear in the failure message.
    EXPECT_EXIT(
        {
            int faults = 0;
            for (const uint64_t capabilities : {0ull, 2ull}) {
                // Capability value 2 has another bit set but not bit 0, so the word must stay 0
                // just as with no capabilities.
                runtime_start(capabilities);
                if (stack_canary != 0 || runtime_capabilities() != capabilities) ++faults;
            }
            uint64_t previous = 0;
            for (const uint64_t capabilities : {1ull, 3ull}) {
                runtime_start(capabilities);
                const uint64_t canary = *runtime_stack_canary_address();
                std::fprintf(stderr, "capabilities %llu: canary 0x%016llx\n", (unsigned long long)capabilities,
                             (unsigned long long)canary);
                // Both random halves present and drawn apart, the low byte clear, a new value each start.
                if ((canary & 0xff) != 0 || (canary >> 32) == 0 || (canary & 0xffffff00) == 0) ++faults;
                // With the low byte cleared, only the top 24 bits of each half can be compared. A
                // word such as 0x1234567812345600 gives 0x123456 on both sides and counts as a
                // fault, since it is one half used twice.
                if ((canary >> 40) == ((canary >> 8) & 0xffffff) || canary == previous) ++faults;
                previous = canary;
                if (runtime_capabilities() != capabilities) ++faults;
            }
            std::exit(faults);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeCoreStart, ProcessParametersAndHeapApi) {
    // Static, because the runtime keeps these pointers after the test has returned.
    static char block[32], heap_api[8];
    runtime_set_procparam(block);
    EXPECT_EQ(runtime_procparam(), block);
    EXPECT_EQ(guest_procparam(), block);

    testing::internal::CaptureStdout();
    guest_set_heap_api(heap_api);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: application heap API registered\n");
    EXPECT_EQ(runtime_application_heap_api(), heap_api);
}

// ---- Memory primitives ----

TEST(RuntimeCoreMemory, PrimitivesBehaveAsTheHostsAndReturnTheDestination) {
    char buffer[16] = "abcdefgh";
    EXPECT_EQ(guest_memset(buffer, 'z', 3), buffer);
    EXPECT_STREQ(buffer, "zzzdefgh");
    // Copies two characters and no terminator, so the rest of the old text stays in place.
    EXPECT_EQ(guest_memcpy(buffer, "12", 2), buffer);
    EXPECT_STREQ(buffer, "12zdefgh");
    // Moves "12zdef" two places up within the same buffer. A plain forward copy would read bytes
    // it had already overwritten and give "12121212".
    EXPECT_EQ(guest_memmove(buffer + 2, buffer, 6), buffer + 2);  // overlapping
    EXPECT_STREQ(buffer, "1212zdef");
    // Only the sign is tested, as memcmp promises no particular value.
    EXPECT_LT(guest_memcmp("abc", "abd", 3), 0);
    EXPECT_GT(guest_memcmp("abd", "abc", 3), 0);
    EXPECT_EQ(guest_memcmp("abc", "abc", 3), 0);
    EXPECT_EQ(guest_strlen(buffer), 8u);
    // Zero sizes with null pointers, which games do pass.
    EXPECT_EQ(guest_memset(nullptr, 0, 0), nullptr);
    EXPECT_EQ(guest_memcpy(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(guest_memmove(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(guest_memcmp(nullptr, nullptr, 0), 0);
}

TEST(RuntimeCoreMemoryDeath, StackProtectorStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 22 sets this apart from the other stops in these tests, which end with 21.
    EXPECT_EXIT(stack_fail(), ::testing::ExitedWithCode(22), "STOP: guest stack protector detected corruption\n");
}

// ---- The report ----

struct core_counters {
    // Counts since the process started. Other tests add to them, so they are only useful as
    // differences between two reports.
    size_t init, atexit, cxa, handlers, acquired, released, memory;
};

// GoogleTest allows one capture of standard output at a time, so a caller must end its own capture
// before calling this.
std::string captured_report() {
    testing::internal::CaptureStdout();
    runtime_report();
    return testing::internal::GetCapturedStdout();
}

core_counters parse_report(const std::string& text) {
    core_counters c{};
    const int fields = std::sscanf(text.c_str(),
                                   "Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n"
                                   "Runtime: static guards acquired=%zu, released=%zu\n",
                                   &c.init, &c.atexit, &c.cxa, &c.handlers, &c.acquired, &c.released);
    EXPECT_EQ(fields, 6) << text;
    // The lines of registered modules come before this one and vary, so it is located by its text
    // instead of being scanned in sequence with the others.
    const size_t at = text.rfind("Runtime: memory operations=");
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) std::sscanf(text.c_str() + at, "Runtime: memory operations=%zu", &c.memory);
    return c;
}

TEST(RuntimeCoreReport, LinesCountersModuleOrderAndHook) {
    // The baseline against which the expected text is computed; it is taken before anything below
    // moves a counter.
    const core_counters before = parse_report(captured_report());

    testing::internal::CaptureStdout();
    init_env();
    guest_exit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: _init_env returned (verified libc implementation: RET)\n"
              "Runtime: process finalizer callback reached\n");
    const exit_function nothing = [](void*) {};
    ASSERT_EQ(guest_atexit(nothing), 0);
    ASSERT_EQ(guest_cxa_atexit(nothing, nullptr, &module_a), 0);
    ASSERT_EQ(guest_cxa_atexit(nothing, nullptr, &module_b), 0);
    // This is why the atexit counter grows by 2 while the registered handlers grow by 3: one from
    // guest_atexit and two from guest_cxa_atexit.
    EXPECT_EQ(guest_atexit(nullptr), -1);  // counted, not registered
    uint64_t guards[2] = {};
    for (uint64_t& guard : guards) ASSERT_EQ(guard_acquire(&guard), 1);
    guard_release(&guards[0]);
    // An abort does not count as a release, so two guards acquired add only one to the released
    // counter.
    guard_abort(&guards[1]);
    char buffer[4] = {};
    // The next four calls each add one memory operation; guest_strlen adds none.
    guest_memset(buffer, 1, 4);
    guest_memcpy(buffer, "ab", 2);
    guest_memmove(buffer, buffer + 1, 2);
    guest_memcmp(buffer, "ab", 2);
    guest_strlen("not counted");

    // Registered out of order; printed in slot order.
    runtime_register_report(report_audio3d, [] { std::printf("3D audio\n"); });
    runtime_register_report(report_pad, [] { std::printf("pad\n"); });
    runtime_register_report(report_threads, [] { std::printf("threads\n"); });
    runtime_set_report_hook([] { std::printf("hook\n"); });
    const std::string text = captured_report();
    // A null function empties the slot. Without this, later reports in the process would still
    // print these lines.
    runtime_register_report(report_audio3d, nullptr);
    runtime_register_report(report_pad, nullptr);
    runtime_register_report(report_threads, nullptr);
    runtime_set_report_hook(nullptr);
    // Runs the three empty handlers so that no later test finds them on the list.
    runtime_finalize(nullptr);

    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n"
                  "Runtime: static guards acquired=%zu, released=%zu\n"
                  "threads\npad\n3D audio\n"
                  "Runtime: memory operations=%zu\n"
                  "hook\n",
                  before.init + 1, before.atexit + 2, before.cxa + 2, before.handlers + 3, before.acquired + 2,
                  before.released + 1, before.memory + 4);
    EXPECT_EQ(text, expected);
}

// ---- Restart ----

struct restart_case {
    const char* launcher;  // ZELTOR_LAUNCHER_RESTART, null: unset
    const char* command;   // ZELTOR_RESTART_COMMAND, null: unset
    int status;
    const char* error;  // expected on standard error
    const char* line;   // expected on standard output
};

// The launcher switch wins over the command: "1yes" counts as on even with a command present, and
// "0" counts as off. An empty command is treated like an unset one. Where a launcher takes over,
// status 75 is how the process ends; without one, a restart that cannot be carried out ends with
// 1.
const restart_case restart_cases[] = {
    {"1", nullptr, 75, "", "Runtime: restarting through the launcher\n"},
    {"1yes", "/bin/true", 75, "", "Runtime: restarting through the launcher\n"},
    {"0", nullptr, 1, "^runtime_restart: ZELTOR_RESTART_COMMAND is not set\n$", "Runtime: restarting through run.py\n"},
    {nullptr, "", 1, "^runtime_restart: ZELTOR_RESTART_COMMAND is not set\n$", "Runtime: restarting through run.py\n"},
    {nullptr, "/nonexistent/zeltor-restart --flag", 1, "^runtime_restart: CreateProcess failed \\(2\\)\n$",
     "Runtime: restarting through run.py\n"},
};

void set_or_unset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    // The environment was changed while the process was running, so the switches have to be read
    // again before runtime_restart looks at them.
    Common::RereadSwitches();
}

TEST(RuntimeCoreRestartDeath, EachPathEndsWithItsStatusAndLines) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes where this test looks
    const scratch_directory dir("runtime-core-restart");
    const std::string out = dir.path() + "/stdout.txt";
    for (const restart_case& c : restart_cases) {
        SCOPED_TRACE(std::string("launcher ") + (c.launcher ? c.launcher : "unset") + ", command " +
                     (c.command ? c.command : "unset"));
        // The environment changes only in the child, so no row affects the next. Patterns with ^
        // and $ demand that standard error holds nothing else, while the empty pattern accepts
        // anything.
        EXPECT_EXIT(
            {
                send_stdout_to(out);
                set_or_unset("ZELTOR_LAUNCHER_RESTART", c.launcher);
                set_or_unset("ZELTOR_RESTART_COMMAND", c.command);
                runtime_restart();
            },
            ::testing::ExitedWithCode(c.status), c.error);
        // The file is compared as a whole: a restart prints this one line and, unlike
        // guest_libc_exit, no report after it.
        EXPECT_EQ(read_whole_file(out), c.line);
    }
}

TEST(RuntimeCoreRestartDeath, CommandRunsAsANewProcessAndThisOneEndsWithZero) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const scratch_directory dir("runtime-core-restart-command");
    const std::string marker = dir.path() + "/restarted.txt";
    const std::string out = dir.path() + "/stdout.txt";
    // The quotes group the shell's script into one argument; no shell reads the line itself.
    const std::string command = "/bin/sh -c \"echo restarted > " + marker + "\"";
    // Status 0 means that the new process was started; it says nothing about how that process
    // ends.
    EXPECT_EXIT(
        {
            send_stdout_to(out);
            unsetenv("ZELTOR_LAUNCHER_RESTART");
            setenv("ZELTOR_RESTART_COMMAND", command.c_str(), 1);
            Common::RereadSwitches();
            runtime_restart();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_whole_file(out), "Runtime: restarting through run.py\n");
    // The new process is not waited for; give it time to run.
    for (int i = 0; i < 1000 && read_whole_file(marker) != "restarted\n"; ++i) platform::sleep_ns(10'000'000);
    EXPECT_EQ(read_whole_file(marker), "restarted\n");
}

}  // namespace
