// Host call stacks: the wrapper's bytes and which imports get one, the stack size rule, and the switch itself,
// driven from a stack of the test's own (a "guest stack", as a fiber's) through a small assembly harness that
// loads every argument register, al, eight vector registers and 17 stack slots exactly as a game's call would.
#include <execinfo.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/thread_block.h"
#include "runtime/host_stack.h"
#include "tests/runtime/host_stack_guest_call.h"

// Calls procedures from a stack other than the thread's recorded one and compares what they saw
// with what the caller loaded. guest_call() loads registers and stack slots from a
// guest_call_frame, moves to the given stack, calls the frame's target and stores the results
// back. The target is usually an address from wrap(), and the procedures leave their observations
// in `seen` or in globals that the test reads afterwards. Tests that need the switch run inside
// on_attached_thread(), which attaches the thread block first and the host stack second. The
// fixture initialises the runtime before each of its tests.
extern "C" char guest_call_end[];  // the end of guest_call
// The old stack pointer is kept in rbp and the frame in rbx, both callee-saved, so they outlive
// the call. Slots are pushed from 16 down to 0, which leaves slot 0 at the lowest address. With
// the padding word that makes 18 pushes, or 144 bytes, so a 16-byte aligned stack_top is still
// aligned at the call. The result in rax is stored before rax is reused for the check. r12 to r15
// carry fixed patterns, and callee_saved_intact becomes 1 only if all four and rbp come back
// unchanged.
asm(R"(
    .text
    .globl guest_call, guest_call_end
    .type guest_call, @function
    .p2align 4
guest_call:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, %rbp
    movq %rsi, %rbx
    movq %rdi, %rsp
    pushq $0
    .irp slot, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0
    pushq 56 + 8 * \slot(%rbx)
    .endr
    movabsq $0x1212121212121212, %r12
    movabsq $0x1313131313131313, %r13
    movabsq $0x1414141414141414, %r14
    movabsq $0x1515151515151515, %r15
    movsd 192(%rbx), %xmm0
    movsd 200(%rbx), %xmm1
    movsd 208(%rbx), %xmm2
    movsd 216(%rbx), %xmm3
    movsd 224(%rbx), %xmm4
    movsd 232(%rbx), %xmm5
    movsd 240(%rbx), %xmm6
    movsd 248(%rbx), %xmm7
    movq 8(%rbx), %rdi
    movq 16(%rbx), %rsi
    movq 24(%rbx), %rdx
    movq 32(%rbx), %rcx
    movq 40(%rbx), %r8
    movq 48(%rbx), %r9
    movq 256(%rbx), %rax
    movq %rbp, 296(%rbx)
    callq *(%rbx)
    movq %rax, 264(%rbx)
    movq %rdx, 272(%rbx)
    movsd %xmm0, 280(%rbx)
    xorl %eax, %eax
    movabsq $0x1212121212121212, %rcx
    cmpq %rcx, %r12
    jne 1f
    movabsq $0x1313131313131313, %rcx
    cmpq %rcx, %r13
    jne 1f
    movabsq $0x1414141414141414, %rcx
    cmpq %rcx, %r14
    jne 1f
    movabsq $0x1515151515151515, %rcx
    cmpq %rcx, %r15
    jne 1f
    cmpq 296(%rbx), %rbp
    jne 1f
    movl $1, %eax
1:  movq %rax, 288(%rbx)
    movq %rbp, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
guest_call_end:
    .size guest_call, . - guest_call
)");

namespace {

// A 64 KiB stack that is not the thread's recorded one.
struct guest_stack {
    std::unique_ptr<unsigned char[]> memory{new unsigned char[64 * 1024 + 16]};
    // The high end, since the stack grows down. Rounding down gives the 16-byte alignment
    // guest_call() requires and keeps the address inside the allocation.
    void* top() const {
        return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory.get()) + 64 * 1024) & ~uintptr_t{15});
    }
    // The top itself is excluded: the first push from there writes below it.
    bool holds(uintptr_t address) const {
        const auto low = reinterpret_cast<uintptr_t>(memory.get());
        return address >= low && address < reinterpret_cast<uintptr_t>(top());
    }
};

// Gives the address of a frame at or just below the caller's, not the exact stack pointer, so the
// tests compare it against ranges and not for equality.
uintptr_t stack_pointer() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// Uses EXPECT because ASSERT needs a function that returns void; a failed query is reported and
// the caller goes on with the bounds as they are.
platform::thread_stack_bounds current_bounds() {
    platform::thread_stack_bounds bounds;
    EXPECT_TRUE(platform::thread_block_get_stack(&bounds));
    return bounds;
}

// What a host procedure saw when it ran.
struct observation {
    uintptr_t sp = 0;
    platform::thread_stack_bounds bounds;
    uint64_t args[23] = {};
};
// Per thread, so each new test thread starts from zeros, and the checks have to run on the thread
// that made the call.
thread_local observation seen;

extern "C" uint64_t record_arguments(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                                     uint64_t s0, uint64_t s1, uint64_t s2, uint64_t s3, uint64_t s4, uint64_t s5,
                                     uint64_t s6, uint64_t s7, uint64_t s8, uint64_t s9, uint64_t s10, uint64_t s11,
                                     uint64_t s12, uint64_t s13, uint64_t s14, uint64_t s15, uint64_t s16) {
    // Six register arguments followed by 17 stack slots, so stack slot i is found at args[6 + i].
    const uint64_t all[23] = {a0, a1, a2, a3, a4, a5, s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11,
                              s12, s13, s14, s15, s16};
    std::memcpy(seen.args, all, sizeof all);
    seen.sp = stack_pointer();
    seen.bounds = current_bounds();
    // Mixes the first register argument with stack slot 15, the last one the switch copies, so the
    // result depends on both ends of the argument list.
    return a0 ^ s15;
}

// Eight vector arguments, each weighed differently; the sum is exact in binary.
extern "C" double weigh(double a, double b, double c, double d, double e, double f, double g, double h) {
    // Each weight is a different power of two, so exchanging two unequal arguments changes the
    // sum.
    return a + 2 * b + 4 * c + 8 * d + 16 * e + 32 * f + 64 * g + 128 * h;
}

// Relies on al: the prologue of a variadic function saves the vector registers only when al says they are used.
extern "C" double sum_variadic(int count, ...) {
    va_list list;
    va_start(list, count);
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += va_arg(list, double);
    va_end(list);
    return sum;
}

struct two_words {
    uint64_t low, high;
};
// A struct of two 64-bit integers comes back in rax and rdx under the System V calling convention.
// The factors differ, so exchanged registers would show.
extern "C" two_words two_results(uint64_t a, uint64_t b) {
    return {a * 3, b * 5};
}

// One backtrace from inside a host call.
void* trace[8];
int trace_depth = 0;
extern "C" uint64_t take_backtrace() {
    trace_depth = backtrace(trace, 8);
    return 0;
}

// Passes no import name. Each call cuts another wrapper, even for a procedure wrapped before, and
// this raises the count in the report.
uintptr_t wrap(const void* procedure) {
    return runtime_hoststack_wrap(reinterpret_cast<uintptr_t>(procedure), nullptr);
}

class HostStack : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_hoststack_init();
        // A size of zero means the feature is off, and then the fixture's tests are skipped. The
        // size rule is tested outside this fixture and runs either way.
        if (runtime_hoststack_stack_size() == 0) GTEST_SKIP() << "host call stacks are switched off";
    }
};

// Runs `body` on a new thread that has its per-thread block and its host call stack.
template <typename F>
void on_attached_thread(F body) {
    // The join ends the thread before this function returns, so `body` may capture the caller's
    // locals by reference. A failed ASSERT leaves only this lambda; the calling test continues.
    std::thread([&] {
        ASSERT_NE(platform::thread_block_attach(), nullptr);
        runtime_hoststack_attach();
        body();
    }).join();
}

// The host stack the calling thread's wrappers switch to: its top, from one switched call.
uintptr_t host_stack_top() {
    guest_stack stack;
    guest_call_frame frame{};
    frame.target = wrap(reinterpret_cast<const void*>(record_arguments));
    guest_call(stack.top(), &frame);
    // The base is the high end of the stack, recorded by record_arguments() on this same thread
    // during the call above. The calling thread must already have its host stack attached.
    return seen.bounds.base;
}

TEST(HostStackSize, ComesFromTheVariableInKibWithAutomaticBaseAndAFloor) {
    struct size_case {
        const char* value;
        size_t bytes;
    };
    // Unset gives 1 MiB and "0" gives no stack at all, below the floor that applies to other
    // values. "16" is raised to 64 KiB, and so is "010", whether read as octal 8 or decimal 10.
    // "0x200" is 512 KiB, which shows that hexadecimal is accepted, and "65" stays 65 KiB without
    // rounding to a larger unit.
    const size_case cases[] = {
        {nullptr, 1024 * 1024}, {"0", 0},           {"16", 64 * 1024},     {"64", 64 * 1024},
        {"0x200", 512 * 1024},  {"010", 64 * 1024}, {"2048", 2048 * 1024}, {"65", 65 * 1024},
    };
    for (const size_case& c : cases)
        EXPECT_EQ(runtime_hoststack_size_for(c.value), c.bytes) << (c.value ? c.value : "unset");
}

TEST_F(HostStack, WrapperTestsTheStackAndJumpsToTheProcedureOrTheSwitch) {
    const uintptr_t procedure = reinterpret_cast<uintptr_t>(&record_arguments);
    const uintptr_t wrapper = runtime_hoststack_wrap(procedure, "aI+OeCz8xrQ#libkernel");
    ASSERT_NE(wrapper, procedure);
    const auto* bytes = reinterpret_cast<const unsigned char*>(wrapper);
    // Wrappers point at the 32-byte form of the switch when the processor has both AVX-512
    // features, so the expected address is chosen by the same condition.
    const bool evex = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    const uint64_t common =
        reinterpret_cast<uintptr_t>(evex ? &runtime_hoststack_switch_evex : &runtime_hoststack_switch);
    // cmp rsp, gs:[0x1478]; jb switch; cmp rsp, gs:[0x08]; jae switch; jmp [procedure];
    // switch: mov r11, procedure; jmp [the switch for this processor]
    unsigned char expected[64] = {
        0x65, 0x48, 0x3B, 0x24, 0x25, 0x78, 0x14, 0x00, 0x00, 0x72, 0x11, 0x65, 0x48, 0x3B, 0x24, 0x25,
        0x08, 0x00, 0x00, 0x00, 0x73, 0x06, 0xFF, 0x25, 0x14, 0x00, 0x00, 0x00, 0x49, 0xBB, 0,    0,
        0,    0,    0,    0,    0,    0,    0xFF, 0x25, 0x0C, 0x00, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC,
    };
    // The three addresses are known only at run time. Offset 0x1E is the operand of the mov into
    // r11. The direct jump ends at 0x1C and adds 0x14, so it reads its target at 0x30; the jump to
    // the switch ends at 0x2C and adds 0x0C, so it reads at 0x38.
    std::memcpy(expected + 0x1E, &procedure, 8);
    std::memcpy(expected + 0x30, &procedure, 8);
    std::memcpy(expected + 0x38, &common, 8);
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    // Wrappers are cut one after the other.
    EXPECT_EQ(runtime_hoststack_wrap(procedure, nullptr), wrapper + 64);
}

TEST_F(HostStack, ThreadExitTheFiberCallsAndNullAreNotWrapped) {
    const uintptr_t procedure = reinterpret_cast<uintptr_t>(&record_arguments);
    const char* const unwrapped[] = {
        "3kg7rT0NQIs#libkernel",  // scePthreadExit
        "FJrT5LuUBAU#libkernel",  // pthread_exit
        "FJrT5LuUBAU#libScePosix",
    };
    // Getting the procedure's own address back means that the import is called directly, with no
    // stack test in front of it.
    for (const char* nid : unwrapped) EXPECT_EQ(runtime_hoststack_wrap(procedure, nid), procedure) << nid;
    EXPECT_EQ(runtime_hoststack_wrap(0, "aI+OeCz8xrQ#libkernel"), 0u);
}

// Through both forms of the switch: a wrapper made for one is pointed at the other (its jump reads the address at
// offset 0x38), the 32-byte copy only where the processor has it.
TEST_F(HostStack, ACallFromAGuestStackRunsOnTheHostStackWithEveryArgument) {
    const bool evex = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    for (void (*entry)() : {&runtime_hoststack_switch, &runtime_hoststack_switch_evex}) {
        // The 32-byte form uses instructions that this processor lacks, so calling it would fault.
        if (entry == &runtime_hoststack_switch_evex && !evex) continue;
        SCOPED_TRACE(entry == &runtime_hoststack_switch ? "16-byte copy" : "32-byte copy");
        on_attached_thread([entry] {
            const platform::thread_stack_bounds own = current_bounds();
            guest_stack stack;
            guest_call_frame frame{};
            frame.target = wrap(reinterpret_cast<const void*>(record_arguments));
            const uintptr_t switch_address = reinterpret_cast<uintptr_t>(entry);
            // Overwrites the pointer the wrapper's second jump reads. The wrapper was cut for this
            // call alone, so others keep their own target.
            std::memcpy(reinterpret_cast<void*>(frame.target + 0x38), &switch_address, 8);
            // Registers count up from 0xA000 and slots from 0xB000, so an argument that lands in
            // the wrong place is recognised by its value.
            for (int i = 0; i < 6; ++i) frame.regs[i] = 0xA000 + uint64_t(i);
            for (int i = 0; i < 17; ++i) frame.stack[i] = 0xB000 + uint64_t(i);
            guest_call(stack.top(), &frame);

            // The procedure ran on the host stack, which the block described meanwhile.
            const size_t size = runtime_hoststack_stack_size();
            EXPECT_EQ(seen.bounds.base - seen.bounds.limit, size);
            EXPECT_EQ(seen.bounds.deallocation, seen.bounds.limit);
            EXPECT_LT(seen.sp, seen.bounds.base);
            // Within a page of the top: the call started at the top of the host stack and not
            // somewhere in its middle.
            EXPECT_GT(seen.sp, seen.bounds.base - 4096);
            EXPECT_FALSE(stack.holds(seen.sp));
            for (int i = 0; i < 6; ++i) EXPECT_EQ(seen.args[i], 0xA000 + uint64_t(i)) << "register argument " << i;
            for (int i = 0; i < 16; ++i) EXPECT_EQ(seen.args[6 + i], 0xB000 + uint64_t(i)) << "stack slot " << i;
            EXPECT_NE(seen.args[22], 0xB000 + 16u) << "only 16 stack slots are copied";

            // Back on the guest stack: bounds, result and callee-saved registers as before.
            const platform::thread_stack_bounds after = current_bounds();
            EXPECT_EQ(after.base, own.base);
            EXPECT_EQ(after.limit, own.limit);
            EXPECT_EQ(after.deallocation, own.deallocation);
            // 0xA000 ^ 0xB00F is 0x100F, made from register argument 0 and stack slot 15.
            EXPECT_EQ(frame.rax, (0xA000u ^ (0xB000u + 15)));
            EXPECT_EQ(frame.callee_saved_intact, 1u);
        });
    }
}

TEST_F(HostStack, VectorArgumentsAlAndBothResultRegistersPassThrough) {
    on_attached_thread([] {
        guest_stack stack;
        guest_call_frame frame{};
        frame.target = wrap(reinterpret_cast<const void*>(weigh));
        for (int i = 0; i < 8; ++i) frame.xmm[i] = 1.0 + i;
        guest_call(stack.top(), &frame);
        // With arguments 1 to 8 the sum is 1 + 4 + 12 + 32 + 80 + 192 + 448 + 1024 = 1793. Every
        // term is a small whole number, so exact comparison of doubles is fine.
        EXPECT_EQ(frame.xmm0, 1 + 2 * 2 + 4 * 3 + 8 * 4 + 16 * 5 + 32 * 6 + 64 * 7 + 128 * 8);

        // Clears the previous results as well, so a later check cannot pass on a value left over
        // from the call before.
        frame = {};
        frame.target = wrap(reinterpret_cast<const void*>(sum_variadic));
        frame.regs[0] = 8;
        for (int i = 0; i < 8; ++i) frame.xmm[i] = 0.5 * (i + 1);
        // In a variadic call, al carries an upper bound on the vector registers used. If the
        // switch lost it, sum_variadic() could read registers that were never saved. The expected
        // sum is 0.5 * (1 + ... + 8) = 18.
        frame.al = 8;
        guest_call(stack.top(), &frame);
        EXPECT_EQ(frame.xmm0, 0.5 * 36);

        frame = {};
        frame.target = wrap(reinterpret_cast<const void*>(two_results));
        frame.regs[0] = 7;
        frame.regs[1] = 11;
        guest_call(stack.top(), &frame);
        // 7 * 3 = 21 arrives in rax and 11 * 5 = 55 in rdx.
        EXPECT_EQ(frame.rax, 21u);
        EXPECT_EQ(frame.rdx, 55u);
        EXPECT_EQ(frame.callee_saved_intact, 1u);
    });
}

TEST_F(HostStack, ACallOnTheThreadsOwnStackIsNotSwitched) {
    on_attached_thread([] {
        using record_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
        // Called through a plain function pointer and not through guest_call(), so the stack
        // pointer stays within the bounds recorded for the thread.
        const auto wrapped = reinterpret_cast<record_fn>(wrap(reinterpret_cast<const void*>(record_arguments)));
        const uintptr_t here = stack_pointer();
        // Argument 0 is 1 and stack slot 15 is the 22nd argument, so the result is 1 ^ 22 = 23.
        EXPECT_EQ(wrapped(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23), 1u ^ 22);
        EXPECT_LT(seen.sp, here);
        EXPECT_GT(seen.sp, here - 4096);
        EXPECT_EQ(seen.args[22], 23u);  // no copy: all 17 stack slots are the caller's own
    });
}

// A host procedure on the host stack that calls back into wrapped imports.
uintptr_t inner_wrapper = 0;
// Points at a local of the running test, so it is valid only during that test's call.
guest_stack* foreign_stack = nullptr;
// Kept apart from each other so the inner call does not overwrite what the outer one recorded.
observation outer_seen, inner_seen;
uint64_t canary_intact = 0;

extern "C" uint64_t nested_outer(uint64_t use_foreign_stack) {
    // 512 bytes of live frame on the host stack. Volatile makes the compiler really write the
    // words and read them back after the inner call.
    volatile uint64_t canary[64];
    for (auto& word : canary) word = 0xC0FFEE;
    outer_seen.sp = stack_pointer();
    outer_seen.bounds = current_bounds();
    guest_call_frame frame{};
    frame.target = inner_wrapper;
    if (use_foreign_stack) {
        // Moves to the second stack while this frame is still live on the host stack, as a fiber
        // switch inside a host call would.
        guest_call(foreign_stack->top(), &frame);
    } else {
        reinterpret_cast<uint64_t (*)()>(inner_wrapper)();
    }
    canary_intact = 1;
    // One changed word is enough to turn the flag to 0, and it stays 0 from then on.
    for (auto& word : canary) canary_intact &= word == 0xC0FFEE;
    return 0;
}

extern "C" uint64_t nested_inner() {
    inner_seen.sp = stack_pointer();
    inner_seen.bounds = current_bounds();
    return 0;
}

TEST_F(HostStack, ANestedCallOnTheHostStackDoesNotSwitchAgain) {
    on_attached_thread([] {
        inner_wrapper = wrap(reinterpret_cast<const void*>(nested_inner));
        guest_stack stack;
        guest_call_frame frame{};
        frame.target = wrap(reinterpret_cast<const void*>(nested_outer));
        frame.regs[0] = 0;
        guest_call(stack.top(), &frame);
        // Deeper than the outer call yet above the limit of the same stack: the inner call simply
        // continued below the outer frame.
        EXPECT_LT(inner_seen.sp, outer_seen.sp);
        EXPECT_GE(inner_seen.sp, outer_seen.bounds.limit);
        EXPECT_EQ(inner_seen.bounds.base, outer_seen.bounds.base);
        EXPECT_EQ(inner_seen.bounds.limit, outer_seen.bounds.limit);
        EXPECT_EQ(canary_intact, 1u);
    });
}

TEST_F(HostStack, ACallFromAnotherStackWhileTheHostStackIsInUseStaysOnThatStack) {
    on_attached_thread([] {
        inner_wrapper = wrap(reinterpret_cast<const void*>(nested_inner));
        guest_stack stack, fiber;
        foreign_stack = &fiber;
        guest_call_frame frame{};
        frame.target = wrap(reinterpret_cast<const void*>(nested_outer));
        // A nonzero argument makes nested_outer() place its inner call on `fiber`.
        frame.regs[0] = 1;
        guest_call(stack.top(), &frame);
        // Switching again would have started at the host stack's top, over the outer call's live frame.
        EXPECT_TRUE(fiber.holds(inner_seen.sp));
        EXPECT_EQ(canary_intact, 1u);
        EXPECT_EQ(frame.callee_saved_intact, 1u);
    });
}

TEST_F(HostStack, AThreadWithoutAHostStackCallsOnItsOwn) {
    std::thread([] {
        // The thread block is attached but runtime_hoststack_attach() is left out, so the wrapper
        // finds no host stack to move to and the procedure runs on the guest stack.
        ASSERT_NE(platform::thread_block_attach(), nullptr);
        guest_stack stack;
        guest_call_frame frame{};
        frame.target = wrap(reinterpret_cast<const void*>(record_arguments));
        frame.stack[3] = 0x33;
        guest_call(stack.top(), &frame);
        EXPECT_TRUE(stack.holds(seen.sp));
        EXPECT_EQ(seen.args[6 + 3], 0x33u);
    }).join();
}

uint64_t run_observed(void* argument) {
    seen.sp = stack_pointer();
    seen.bounds = current_bounds();
    return reinterpret_cast<uint64_t>(argument) + 1;
}

TEST_F(HostStack, RunSwitchesOnlyFromAGuestStack) {
    on_attached_thread([] {
        const platform::thread_stack_bounds own = current_bounds();
        const uintptr_t here = stack_pointer();
        // The thread's own stack is in use here, so the function runs in place, within a page of
        // the caller.
        EXPECT_EQ(runtime_hoststack_run(run_observed, reinterpret_cast<void*>(41)), 42u);
        EXPECT_LT(seen.sp, here);
        EXPECT_GT(seen.sp, here - 4096);

        guest_stack stack;
        guest_call_frame frame{};
        // The target is runtime_hoststack_run itself and not a wrapper, so the decision to switch
        // is made inside that function.
        frame.target = reinterpret_cast<uintptr_t>(&runtime_hoststack_run);
        frame.regs[0] = reinterpret_cast<uintptr_t>(&run_observed);
        frame.regs[1] = 99;
        guest_call(stack.top(), &frame);
        EXPECT_EQ(frame.rax, 100u);
        EXPECT_LT(seen.sp, seen.bounds.base);
        // The callback's frame lies at most 128 bytes below the top, so little is placed above it
        // on the host stack.
        EXPECT_GE(seen.sp, seen.bounds.base - 64 - 64);
        EXPECT_EQ(seen.bounds.base - seen.bounds.limit, runtime_hoststack_stack_size());
        EXPECT_EQ(current_bounds().base, own.base);
        EXPECT_EQ(current_bounds().limit, own.limit);
        EXPECT_EQ(frame.callee_saved_intact, 1u);
    });
}

TEST_F(HostStack, UnwindingFromAHostCallReachesTheGuestCaller) {
    on_attached_thread([] {
        guest_stack stack;
        guest_call_frame frame{};
        frame.target = wrap(reinterpret_cast<const void*>(take_backtrace));
        guest_call(stack.top(), &frame);
        // take_backtrace, the switch, and the harness that stands for the game's code.
        ASSERT_GE(trace_depth, 3);
        const auto caller = reinterpret_cast<uintptr_t>(trace[2]);
        // A return address inside guest_call() lies between its first byte and the end label, so
        // the two symbols bound the range.
        EXPECT_GE(caller, reinterpret_cast<uintptr_t>(&guest_call));
        EXPECT_LT(caller, reinterpret_cast<uintptr_t>(guest_call_end));
    });
}

TEST_F(HostStack, AnEndedThreadsStackGoesToTheNextThread) {
    uintptr_t first = 0, second = 0;
    on_attached_thread([&] { first = host_stack_top(); });
    // The first thread has been joined by now, so its stack is free again. Equal tops mean it was
    // reused and no second one was made.
    on_attached_thread([&] { second = host_stack_top(); });
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first);

    // An explicit detach hands the stack on at once.
    on_attached_thread([&] {
        const uintptr_t mine = host_stack_top();
        runtime_hoststack_detach();
        uintptr_t other = 0;
        // This thread runs while the outer one is still alive, so it can get the same stack only
        // because of the detach above.
        on_attached_thread([&] { other = host_stack_top(); });
        EXPECT_EQ(other, mine);
    });
}

TEST_F(HostStack, ReportCountsStacksAndWrappers) {
    testing::internal::CaptureStdout();
    runtime_hoststack_report();
    const std::string line = testing::internal::GetCapturedStdout();
    unsigned stacks = 0, wrapped = 0;
    size_t kib = 0;
    // Three conversions must succeed, so a change in the wording of the line before its last
    // number fails here.
    ASSERT_EQ(std::sscanf(line.c_str(), "Runtime: host call stacks=%u (%zu KiB each), wrapped imports=%u\n", &stacks,
                          &kib, &wrapped),
              3)
        << line;
    // Holds exactly only for a size that is a whole number of KiB, because the report prints KiB.
    EXPECT_EQ(kib * 1024, runtime_hoststack_stack_size());

    wrap(reinterpret_cast<const void*>(weigh));
    testing::internal::CaptureStdout();
    runtime_hoststack_report();
    unsigned wrapped_after = 0;
    // The starred conversions read a number without storing it, so only the wrapper count is
    // filled in. It starts at 0, so a failed parse fails the next check.
    std::sscanf(testing::internal::GetCapturedStdout().c_str(),
                "Runtime: host call stacks=%*u (%*u KiB each), wrapped imports=%u", &wrapped_after);
    EXPECT_EQ(wrapped_after, wrapped + 1);
}

}  // namespace
