// Fibers driven from host code: entry functions here have the guest's convention (System V, the host's own), so
// the calls, the switch primitives and the stack handling are exercised without an image.
#include "runtime/fibers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/module_resolvers.h"
#include "runtime/rwlock.h"

namespace {

// 0x10000 is 65536 bytes, a multiple of 16, as both the allocation below and the fiber initialiser
// require. The overflow test at the end expects this size in its message, so a change here has to
// be made there too.
constexpr size_t context_bytes = 0x10000;

// Owns one context block. The block goes away with the object, so a fiber that was given address()
// must not be run or resumed after its context_memory has left scope.
struct context_memory {
    // A context 8 bytes off is refused with an alignment error, hence the explicit 16.
    // aligned_alloc takes the alignment first and the size second.
    void* bytes = std::aligned_alloc(16, context_bytes);
    ~context_memory() { std::free(bytes); }
    uint64_t address() const { return reinterpret_cast<uint64_t>(bytes); }
};

// Fiber objects as the game lays them out: 8-byte aligned, with room after the 108 bytes the runtime uses.
struct alignas(16) fiber_storage {
    guest_fiber fiber;
    // Room behind the fiber object that belongs to the game. The initialisation test fills it with
    // a pattern and checks that the runtime left it alone.
    unsigned char tail[32];
};

// The guest calls take an entry as a plain 64-bit address, so the function pointer is converted
// here once for all tests.
template <typename F>
uint64_t entry_of(F* f) {
    return reinterpret_cast<uint64_t>(f);
}

// Entry for fibers that must not start: if a call that should be refused ran the fiber anyway, the
// abort would end the test program.
void never_called(uint64_t, uint64_t) { std::abort(); }

// ---- Initialisation ----

TEST(Fiber, InitialisationChecksComeInTheirOrder) {
    fiber_storage s;
    context_memory context;
    const uint64_t ctx = context.address();
    uint32_t options[2] = {0, 0};
    struct init_case {
        guest_fiber* fiber;
        const char* name;
        uint64_t entry, context, size;
        const void* options;
        int32_t result;
    };
    // The storage is aligned to 16, so four bytes in is certain to miss the 8-byte alignment a
    // fiber needs.
    auto* odd_fiber = reinterpret_cast<guest_fiber*>(reinterpret_cast<char*>(&s.fiber) + 4);
    const uint64_t e = entry_of(never_called);
    // Each failing row spoils the accepted call, and the results show which check answers first.
    // Size 1 is both too small and not a multiple of 16, and it gives the range error. Size 520 is
    // large enough but 8 over a multiple of 16, so it is invalid. Context and size must be both
    // set or both zero: each alone is invalid, and the last row, with neither, succeeds.
    const init_case cases[] = {
        {nullptr, "f", e, ctx, 512, nullptr, fiber_error_null},
        {&s.fiber, nullptr, e, ctx, 512, nullptr, fiber_error_null},
        {&s.fiber, "f", 0, ctx, 512, nullptr, fiber_error_null},
        {odd_fiber, "f", e, ctx, 512, nullptr, fiber_error_alignment},
        {&s.fiber, "f", e, ctx + 8, 512, nullptr, fiber_error_alignment},
        {&s.fiber, "f", e, ctx, 512, reinterpret_cast<const char*>(options) + 4, fiber_error_alignment},
        {&s.fiber, "f", e, ctx, 256, nullptr, fiber_error_range},
        {&s.fiber, "f", e, ctx, 1, nullptr, fiber_error_range},
        {&s.fiber, "f", e, ctx, 520, nullptr, fiber_error_invalid},
        {&s.fiber, "f", e, ctx, 0, nullptr, fiber_error_invalid},
        {&s.fiber, "f", e, 0, 512, nullptr, fiber_error_invalid},
        {&s.fiber, "f", e, ctx, 512, options, fiber_error_invalid},  // no magic
        {&s.fiber, "f", e, ctx, 512, nullptr, 0},
        {&s.fiber, "f", e, 0, 0, nullptr, 0},
    };
    for (const init_case& c : cases) {
        // The row's index in the table, so that a failure names the case.
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(guest_fiber_initialize(c.fiber, c.name, c.entry, 7, c.context, c.size, c.options, 0), c.result);
    }
    EXPECT_EQ(guest_fiber_options_initialize(nullptr), fiber_error_null);
    EXPECT_EQ(guest_fiber_options_initialize(reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(options) + 4)),
              fiber_error_alignment);
    EXPECT_EQ(guest_fiber_options_initialize(options), 0);
    // The same options were refused in the table for lacking their magic. They pass now only
    // because the options initialiser has filled them in.
    EXPECT_EQ(guest_fiber_initialize(&s.fiber, "f", e, 7, ctx, 512, options, 0), 0);

    // A known pattern over fiber and tail makes each byte the initialiser writes stand out from
    // those it must leave alone.
    std::memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(guest_fiber_initialize(&s.fiber, std::string(40, 'n').c_str(), e, 7, ctx, 512, nullptr, 0), 0);
    // Forty characters are cut to 31, which leaves room for the terminator that the conversion to
    // std::string relies on.
    EXPECT_EQ(std::string(s.fiber.name), std::string(31, 'n'));
    EXPECT_EQ(s.fiber.state, fiber_state_idle);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
    for (size_t i = 108; i < sizeof s; ++i) EXPECT_EQ(bytes[i], 0xAB) << "byte " << i << " is the game's";
}

// Walks a fiber through its life: not initialised, idle, finalised. Finalising succeeds only from
// idle, and after that both a second finalise and a run give the state error.
TEST(Fiber, FinaliseOnlyAnIdleFiber) {
    fiber_storage s;
    EXPECT_EQ(guest_fiber_finalize(nullptr), fiber_error_null);
    EXPECT_EQ(guest_fiber_finalize(&s.fiber), fiber_error_invalid) << "never initialised";
    ASSERT_EQ(guest_fiber_initialize(&s.fiber, "f", entry_of(never_called), 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(guest_fiber_finalize(&s.fiber), 0);
    EXPECT_EQ(guest_fiber_finalize(&s.fiber), fiber_error_state);
    EXPECT_EQ(guest_fiber_run(&s.fiber, 0, nullptr), fiber_error_state);
    // The fiber is still finalised, yet the answer changes from the state error to invalid. The
    // magic is therefore checked before the state.
    s.fiber.tail_magic = 0;
    EXPECT_EQ(guest_fiber_run(&s.fiber, 0, nullptr), fiber_error_invalid);
}

// ---- Running and switching ----

struct trace {
    // What the entry functions append as they run. Comparing the whole list at the end checks the
    // order of the switches as well as the arguments.
    std::vector<std::string> lines;
    fiber_storage a, b, plain;
    context_memory a_context, b_context;
};
// Entry functions receive only two integers, so they reach the test's fibers and log through this
// pointer. A test sets it before the first run and clears it before its trace goes out of scope.
trace* log_of = nullptr;

void note(const std::string& line) { log_of->lines.push_back(line); }

// Asks for the running fiber in two ways and compares them. The pointers are compared, not the
// text: runtime_fiber_current must return the name buffer inside the fiber object itself. A
// mismatch adds "!" and a failed call gives "?", and either would break the expected log lines.
std::string self_name() {
    guest_fiber* self = nullptr;
    if (guest_fiber_get_self(&self) != 0) return "?";
    const char* current = runtime_fiber_current();
    return std::string(self->name) + (current == self->name ? "" : "!");
}

// Runs in three stretches. Started with 1, it switches to beta with 2 and comes back with 3. It
// then returns 4 to the thread and sleeps until the test runs it with 7. Its locals live in its
// own context, so they survive each pause.
void fiber_a(uint64_t initial, uint64_t run) {
    note("a start " + std::to_string(initial) + " " + std::to_string(run) + " " + self_name());
    uint64_t resumed = 0;
    EXPECT_EQ(guest_fiber_switch(&log_of->b.fiber, 2, &resumed), 0);
    note("a resumed " + std::to_string(resumed) + " " + self_name());
    EXPECT_EQ(guest_fiber_return_to_thread(4, &resumed), 0);
    note("a resumed " + std::to_string(resumed));
    // Beta is idle and could be run from the thread at this point. The refusal is about the
    // caller: run is not allowed from inside a fiber.
    EXPECT_EQ(guest_fiber_run(&log_of->b.fiber, 0, nullptr), fiber_error_permission);
    EXPECT_EQ(guest_fiber_finalize(&log_of->a.fiber), fiber_error_state) << "running";
    EXPECT_EQ(guest_fiber_switch(&log_of->a.fiber, 0, nullptr), fiber_error_state) << "already running";
    // The test does not run alpha again, so this call does not come back. Falling off the end of
    // an entry function instead would stop the process.
    guest_fiber_return_to_thread(8, nullptr);
}

// Started by alpha's switch with 2, it hands 3 back. Nothing resumes it until the thread runs it
// with 5, and it then returns 6.
void fiber_b(uint64_t initial, uint64_t run) {
    note("b start " + std::to_string(initial) + " " + std::to_string(run) + " " + self_name());
    uint64_t resumed = 0;
    EXPECT_EQ(guest_fiber_switch(&log_of->a.fiber, 3, &resumed), 0);
    note("b resumed " + std::to_string(resumed) + " " + self_name());
    guest_fiber_return_to_thread(6, nullptr);
}

TEST(Fiber, ArgumentsTravelAcrossRunsSwitchesAndReturns) {
    trace t;
    log_of = &t;
    ASSERT_EQ(guest_fiber_initialize(&t.a.fiber, "alpha", entry_of(fiber_a), 10, t.a_context.address(),
                                     context_bytes, nullptr, 0),
              0);
    ASSERT_EQ(guest_fiber_initialize(&t.b.fiber, "beta", entry_of(fiber_b), 20, t.b_context.address(),
                                     context_bytes, nullptr, 0),
              0);
    uint64_t returned = 0;
    // This one call covers alpha, beta and alpha again. It comes back when alpha returns 4,
    // although beta ran in between and is still suspended in its own switch.
    EXPECT_EQ(guest_fiber_run(&t.a.fiber, 1, &returned), 0);
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(t.a.fiber.state, fiber_state_idle);
    EXPECT_EQ(t.b.fiber.state, fiber_state_idle) << "made idle once alpha had left its stack";
    EXPECT_EQ(runtime_fiber_current(), nullptr);
    EXPECT_EQ(guest_fiber_run(&t.b.fiber, 5, &returned), 0);
    EXPECT_EQ(returned, 6u);
    // Beta was given its context at initialisation, so attaching one is refused, even the same
    // one.
    EXPECT_EQ(guest_fiber_attach_and_run(&t.b.fiber, t.b_context.address(), context_bytes, 5, &returned),
              fiber_error_invalid)
        << "a context is attached once";
    EXPECT_EQ(guest_fiber_run(&t.a.fiber, 7, &returned), 0);
    EXPECT_EQ(returned, 8u);
    // The first number on a start line is the argument from initialisation, 10 or 20. The second
    // comes from the run or switch that started the fiber. A resumed line carries the argument of
    // the call that woke it.
    const std::vector<std::string> want = {
        "a start 10 1 alpha", "b start 20 2 beta", "a resumed 3 alpha", "b resumed 5 beta", "a resumed 7",
    };
    EXPECT_EQ(t.lines, want);
    log_of = nullptr;
}

// With run argument 1 it switches away and never resumes behind that switch, because without a
// context there is no stack to come back to. The next switch enters the function from the top with
// 3, which skips the branch and returns 3.
void fiber_plain(uint64_t initial, uint64_t run) {
    note("plain " + std::to_string(initial) + " " + std::to_string(run));
    if (run == 1) guest_fiber_switch(&log_of->a.fiber, 2, nullptr);
    guest_fiber_return_to_thread(run, nullptr);
}

// The counterpart with a context. Its switch to plain does resume later, when the thread runs it
// with 4, and execution goes on behind the switch.
void fiber_a_back(uint64_t, uint64_t run) {
    note("a " + std::to_string(run));
    uint64_t resumed = 0;
    guest_fiber_switch(&log_of->plain.fiber, 3, &resumed);
    note("a resumed " + std::to_string(resumed));
    guest_fiber_return_to_thread(9, nullptr);
}

TEST(Fiber, AFiberWithoutAContextStartsAfreshOnTheThreadsStack) {
    trace t;
    log_of = &t;
    ASSERT_EQ(guest_fiber_initialize(&t.plain.fiber, "plain", entry_of(fiber_plain), 30, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(guest_fiber_initialize(&t.a.fiber, "alpha", entry_of(fiber_a_back), 0, t.a_context.address(),
                                     context_bytes, nullptr, 0),
              0);
    uint64_t returned = 0;
    // The path is plain with 1, alpha with 2, plain again with 3, then back to the thread. Without
    // the second start, the value 3 would not reach the return.
    EXPECT_EQ(guest_fiber_run(&t.plain.fiber, 1, &returned), 0);
    EXPECT_EQ(returned, 3u) << "the second start of plain returned its run argument";
    EXPECT_EQ(guest_fiber_run(&t.a.fiber, 4, &returned), 0);
    EXPECT_EQ(returned, 9u);
    const std::vector<std::string> want = {"plain 30 1", "a 2", "plain 30 3", "a resumed 4"};
    EXPECT_EQ(t.lines, want);
    log_of = nullptr;
}

TEST(Fiber, CallsThatNeedAFiberOrNoneRefuseTheOther) {
    fiber_storage s;
    context_memory context;
    ASSERT_EQ(guest_fiber_initialize(&s.fiber, "f", entry_of(never_called), 0, 0, 0, nullptr, 0), 0);
    // The fiber has no context yet, so these calls get as far as the size and alignment checks.
    // The rules match those of initialisation: 256 is too small, 520 is no multiple of 16, and a
    // start 8 bytes off is misaligned.
    EXPECT_EQ(guest_fiber_attach_and_run(&s.fiber, context.address(), 256, 0, nullptr), fiber_error_range);
    EXPECT_EQ(guest_fiber_attach_and_run(&s.fiber, context.address(), 520, 0, nullptr), fiber_error_invalid);
    EXPECT_EQ(guest_fiber_attach_and_run(&s.fiber, context.address() + 8, 512, 0, nullptr), fiber_error_alignment);
    guest_fiber* self = nullptr;
    uint64_t fp = 0;
    EXPECT_EQ(guest_fiber_switch(&s.fiber, 0, nullptr), fiber_error_permission);
    EXPECT_EQ(guest_fiber_get_self(&self), fiber_error_permission);
    // The thread is no fiber here either, but the null pointer is reported first. The frame
    // pointer call below answers in the same order.
    EXPECT_EQ(guest_fiber_get_self(nullptr), fiber_error_null);
    EXPECT_EQ(guest_fiber_return_to_thread(0, nullptr), fiber_error_permission);
    EXPECT_EQ(guest_fiber_get_thread_frame_pointer(&fp), fiber_error_permission);
    EXPECT_EQ(guest_fiber_get_thread_frame_pointer(nullptr), fiber_error_null);
    EXPECT_EQ(s.fiber.state, fiber_state_idle) << "a refused switch leaves the target alone";
}

// ---- Floating-point state ----

struct fpu_state {
    uint32_t mxcsr;
    uint16_t control;
};

// Reads the two x86 floating-point control registers: MXCSR for SSE, 32 bits, and the x87 control
// word, 16 bits.
fpu_state read_fpu() {
    fpu_state s{};
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(s.mxcsr), "=m"(s.control));
    return s;
}

void load_fpu(fpu_state s) { asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(s.mxcsr), "m"(s.control)); }

// Samples the registers before doing anything else and packs them into the single return argument,
// with MXCSR from bit 16 up and the control word in the low 16 bits.
void fiber_fpu(uint64_t, uint64_t) {
    const fpu_state s = read_fpu();
    guest_fiber_return_to_thread(uint64_t(s.mxcsr) << 16 | s.control, nullptr);
}

TEST(Fiber, BuildVersionDecidesTheStartingFloatingPointState) {
    const fpu_state saved = read_fpu();
    // Deliberately unlike the usual defaults, so that a fiber which inherits the thread's state
    // can be told from one that starts with its own.
    const fpu_state thread_state{0x7F80, 0x27F};  // round toward zero, double precision
    struct version_case {
        uint32_t build;
        uint32_t mxcsr;
        uint16_t control;
    };
    // The boundary is build 0x3500000. From there on a fiber starts with 0x9FC0 and 0x37F whatever
    // the thread has. One below it, or with build 0, it takes over the thread's registers.
    const version_case cases[] = {
        {0x3500000, 0x9FC0, 0x37F}, {0x4508101, 0x9FC0, 0x37F}, {0x34FFFFF, 0x7F80, 0x27F}, {0, 0x7F80, 0x27F}};
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.build);
        // Covers both a fiber on its own context and one on the thread's stack, which must start
        // with the same registers.
        for (const bool with_context : {false, true}) {
            fiber_storage s;
            context_memory context;
            ASSERT_EQ(guest_fiber_initialize(&s.fiber, "fpu", entry_of(fiber_fpu), 0,
                                             with_context ? context.address() : 0, with_context ? context_bytes : 0,
                                             nullptr, c.build),
                      0);
            load_fpu(thread_state);
            uint64_t seen = 0;
            EXPECT_EQ(guest_fiber_run(&s.fiber, 0, &seen), 0);
            const fpu_state after = read_fpu();
            // The usual state goes back before the checks, so the test library does not run with
            // altered rounding. The thread's state after the run has been read already.
            load_fpu(saved);
            EXPECT_EQ(seen >> 16, c.mxcsr);
            EXPECT_EQ(seen & 0xFFFF, c.control);
            // The low six bits of MXCSR are sticky exception flags that arithmetic may set along
            // the way, so they are left out of the comparison.
            EXPECT_EQ(after.mxcsr & ~0x3Fu, thread_state.mxcsr) << "the thread gets its own state back";
            EXPECT_EQ(after.control, thread_state.control);
        }
    }
}

// ---- Context size checking ----

void fiber_shallow(uint64_t, uint64_t) { guest_fiber_return_to_thread(0, nullptr); }

// Checking is switched on and off for the process, but it takes effect for a fiber when that fiber
// is initialised. Both fibers run after the stop, and only the one initialised before it has a
// measured margin.
TEST(Fiber, MarginsAreMeasuredOnlyWhileCheckingWasOnAtInitialisation) {
    EXPECT_EQ(guest_fiber_stop_context_size_check(), fiber_error_state) << "not started";
    EXPECT_EQ(guest_fiber_start_context_size_check(1), fiber_error_invalid);
    ASSERT_EQ(guest_fiber_start_context_size_check(0), 0);
    EXPECT_EQ(guest_fiber_start_context_size_check(0), fiber_error_state) << "started twice";
    fiber_storage checked, unchecked;
    context_memory checked_context, unchecked_context;
    ASSERT_EQ(guest_fiber_initialize(&checked.fiber, "checked", entry_of(fiber_shallow), 0,
                                     checked_context.address(), context_bytes, nullptr, 0),
              0);
    EXPECT_EQ(guest_fiber_stop_context_size_check(), 0);
    EXPECT_EQ(guest_fiber_stop_context_size_check(), fiber_error_state);
    ASSERT_EQ(guest_fiber_initialize(&unchecked.fiber, "unchecked", entry_of(fiber_shallow), 0,
                                     unchecked_context.address(), context_bytes, nullptr, 0),
              0);
    for (guest_fiber* f : {&checked.fiber, &unchecked.fiber}) EXPECT_EQ(guest_fiber_run(f, 0, nullptr), 0);

    guest_fiber_info info{};
    // The caller must state the size of its record first. A zeroed record is refused even though
    // the pointer is good.
    EXPECT_EQ(guest_fiber_get_info(&checked.fiber, &info), fiber_error_invalid) << "size not set";
    info.size = sizeof info;
    EXPECT_EQ(guest_fiber_get_info(&checked.fiber, nullptr), fiber_error_null);
    ASSERT_EQ(guest_fiber_get_info(&checked.fiber, &info), 0);
    EXPECT_EQ(info.entry, entry_of(fiber_shallow));
    EXPECT_EQ(info.context, checked_context.address());
    EXPECT_EQ(info.context_size, context_bytes);
    EXPECT_STREQ(info.name, "checked");
    EXPECT_LT(info.context_margin, context_bytes - 8);
    // The context's first 8 bytes hold the marker, so the margin has to stay below 65536 - 8 =
    // 65528. Above 63480 means that the run used less than 2048 bytes.
    EXPECT_GT(info.context_margin, context_bytes - 8 - 2048) << "a shallow run touches little";
    ASSERT_EQ(guest_fiber_get_info(&unchecked.fiber, &info), 0);
    // All bits set stands for a margin that was not measured, and so cannot be mistaken for 0,
    // which means the context is used up.
    EXPECT_EQ(info.context_margin, ~uint64_t(0));

    *static_cast<uint64_t*>(checked_context.bytes) = 0;  // the marker overwritten
    ASSERT_EQ(guest_fiber_get_info(&checked.fiber, &info), 0);
    EXPECT_EQ(info.context_margin, 0u);
    EXPECT_EQ(guest_fiber_rename(&checked.fiber, "renamed"), 0);
    ASSERT_EQ(guest_fiber_get_info(&checked.fiber, &info), 0);
    EXPECT_STREQ(info.name, "renamed");
    EXPECT_EQ(guest_fiber_rename(&checked.fiber, nullptr), fiber_error_null);
}

// ---- What other modules see ----

guest_word fiber_lock = 0;

// Takes the lock inside the fiber and dumps the holds while it is still held. The expected text
// has an age of 0.0 s, so nothing slow may come between the lock and the dump. The verdict goes
// back as the return argument, 1 when both pieces were found.
void fiber_locking(uint64_t, uint64_t) {
    EXPECT_EQ(guest_rwlock_wrlock(&fiber_lock), 0);
    testing::internal::CaptureStderr();
    runtime_rwlock_dump();
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(guest_rwlock_unlock(&fiber_lock), 0);
    // The same call is refused on a plain thread. Inside a fiber it has a thread frame to report.
    uint64_t fp = 0;
    EXPECT_EQ(guest_fiber_get_thread_frame_pointer(&fp), 0);
    guest_fiber_return_to_thread(dump.find(", WRITE, taken 0.0 s ago by 0x") != std::string::npos &&
                                     dump.find(" in fiber 'locker'\n") != std::string::npos,
                                 nullptr);
}

TEST(Fiber, LockHoldsNameTheFiberThatTookThem) {
    // The lock is a global and outlives a single run of this test, so it is put back to its
    // initial value.
    fiber_lock = 0;
    fiber_storage s;
    context_memory context;
    ASSERT_EQ(guest_fiber_initialize(&s.fiber, "locker", entry_of(fiber_locking), 0, context.address(),
                                     context_bytes, nullptr, 0),
              0);
    uint64_t named = 0;
    EXPECT_EQ(guest_fiber_run(&s.fiber, 0, &named), 0);
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(guest_rwlock_destroy(&fiber_lock), 0);
}

// The resolver must hand out the very functions the other tests call directly, so the pointers are
// compared.
TEST(Fiber, ResolverServesTheNamedCalls) {
    EXPECT_EQ(runtime_fiber_resolve("a0LLrZWac0M#libSceFiber"), reinterpret_cast<const void*>(guest_fiber_run));
    EXPECT_EQ(runtime_fiber_resolve("PFT2S-tJ7Uk#libSceFiber"), reinterpret_cast<const void*>(guest_fiber_switch));
    EXPECT_EQ(runtime_fiber_resolve("hVYD7Ou2pCQ#libSceFiber"),
              reinterpret_cast<const void*>(guest_fiber_initialize));
    EXPECT_EQ(runtime_fiber_resolve("B0ZX2hx9DMw#libSceFiber"),
              reinterpret_cast<const void*>(guest_fiber_return_to_thread));
    EXPECT_EQ(runtime_fiber_resolve("JeNX5F-NzQU#libSceFiber"), reinterpret_cast<const void*>(guest_fiber_finalize));
}

// ---- Stops ----

void fiber_returns(uint64_t, uint64_t) {}

// Clears the marker at the lowest address of its own context without really overflowing, then
// leaves in the normal way. The process is expected to stop instead of delivering the return
// value.
void fiber_overflows(uint64_t, uint64_t) {
    guest_fiber* self = nullptr;
    guest_fiber_get_self(&self);
    *reinterpret_cast<uint64_t*>(self->context) = 0;  // what a run past the context's bottom does
    guest_fiber_return_to_thread(0, nullptr);
}

TEST(FiberDeathTest, AnEntryThatReturnsStopsTheProcess) {
    for (const bool with_context : {false, true}) {
        fiber_storage s;
        context_memory context;
        ASSERT_EQ(guest_fiber_initialize(&s.fiber, "leaver", entry_of(fiber_returns), 0,
                                         with_context ? context.address() : 0, with_context ? context_bytes : 0,
                                         nullptr, 0),
                  0);
        // The run happens in a child process that aborts. The fiber in this process stays idle and
        // its memory is released as usual.
        EXPECT_EXIT(guest_fiber_run(&s.fiber, 0, nullptr), testing::KilledBySignal(SIGABRT),
                    "STOP: the entry function of fiber 'leaver' returned\n");
    }
}

TEST(FiberDeathTest, AnOverwrittenContextMarkerStopsTheProcess) {
    fiber_storage s;
    context_memory context;
    ASSERT_EQ(guest_fiber_initialize(&s.fiber, "deep", entry_of(fiber_overflows), 0, context.address(),
                                     context_bytes, nullptr, 0),
              0);
    // The expected text is a regular expression, so the parentheses are escaped. The size in it is
    // context_bytes.
    EXPECT_EXIT(guest_fiber_run(&s.fiber, 0, nullptr), testing::KilledBySignal(SIGABRT),
                "STOP: fiber 'deep' overflowed its context \\(0x10000 bytes\\)\n");
}

}  // namespace
