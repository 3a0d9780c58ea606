// A bound import called from a guest stack through its wrapper and the host-stack switch, against a direct call of
// the same host procedure from the same stack, and through the wrapper from the thread's own stack (no switch).
// Each run calls the procedure `calls` times from an assembly loop that stands for game code. Like game code, the
// loop runs from a copy in the low area, beside the wrappers: a call from the host program's own code into the low
// area is a branch of more than 4 GiB, which this host's branch prediction serves poorly, and no game takes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/timing_reporter.h"
#include "platform/thread_block.h"
#include "runtime/host_stack.h"
#include "runtime/memory.h"

// void guest_loop(void* stack_top, uintptr_t target, uint64_t calls): calls target(calls left, 1) `calls` times with
// the stack pointer at stack_top, or on the caller's own stack when stack_top is null.
extern "C" void guest_loop(void* stack_top, uintptr_t target, uint64_t calls);
asm(R"(
    .text
    .globl guest_loop
    .type guest_loop, @function
    .p2align 4
guest_loop:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    movq %rsp, %rbp
    movq %rsi, %rbx
    movq %rdx, %r12
    testq %rdi, %rdi
    jz 1f
    movq %rdi, %rsp
1:  andq $-16, %rsp
2:  testq %r12, %r12
    jz 3f
    movq %r12, %rdi
    movl $1, %esi
    callq *%rbx
    decq %r12
    jmp 2b
3:  movq %rbp, %rsp
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
guest_loop_end:
    .size guest_loop, . - guest_loop
    .globl guest_loop_size
    .section .rodata
    .p2align 3
guest_loop_size:
    .quad guest_loop_end - guest_loop
    .text
)");
extern "C" const uint64_t guest_loop_size;

namespace {

constexpr uint64_t calls = 4096;

extern "C" __attribute__((noinline)) uint64_t host_procedure(uint64_t a, uint64_t b) {
    asm volatile("" ::: "memory");
    return a + b;
}

using loop_function = void (*)(void*, uintptr_t, uint64_t);

struct fixture {
    std::unique_ptr<unsigned char[]> stack{new unsigned char[64 * 1024]};
    uintptr_t wrapper = 0;
    loop_function loop = guest_loop;

    fixture() {
        runtime_hoststack_init();
        runtime_hoststack_attach();
        wrapper = runtime_hoststack_wrap(reinterpret_cast<uintptr_t>(&host_procedure), nullptr);
        // The loop refers to nothing by address, so a copy runs as it stands.
        if (void* code = runtime_low_map(guest_loop_size, 1 | 2 | 4)) {
            std::memcpy(code, reinterpret_cast<const void*>(&guest_loop), guest_loop_size);
            loop = reinterpret_cast<loop_function>(code);
        } else {
            std::printf("no low area: the loop runs from the program's code\n");
        }
    }
    // Room above the stack pointer for the 16 argument slots the switch copies.
    void* top() const { return stack.get() + 64 * 1024 - 256; }
};

fixture& setup() {
    static fixture f;
    return f;
}

void run(benchmark::State& state, void* stack_top, uintptr_t target) {
    const loop_function loop = setup().loop;
    for (auto _ : state) loop(stack_top, target, calls);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls));
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * calls),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DirectCallFromGuestStack(benchmark::State& state) {
    fixture& f = setup();
    run(state, f.top(), reinterpret_cast<uintptr_t>(&host_procedure));
}

void BM_WrappedCallFromGuestStack(benchmark::State& state) {
    fixture& f = setup();
    if (f.wrapper == reinterpret_cast<uintptr_t>(&host_procedure)) {
        state.SkipWithError("host call stacks are switched off (ZELTOR_HOST_STACK_KB=0)");
        return;
    }
    run(state, f.top(), f.wrapper);
}

void BM_WrappedCallFromOwnStack(benchmark::State& state) {
    fixture& f = setup();
    run(state, nullptr, f.wrapper);
}

BENCHMARK(BM_DirectCallFromGuestStack);
BENCHMARK(BM_WrappedCallFromGuestStack);
BENCHMARK(BM_WrappedCallFromOwnStack);

}  // namespace

// Best nanoseconds per call of the three ways, from rounds that run each in turn: on a shared machine the load
// shifts between one benchmark and the next, and the difference of two means carries that shift.
struct interleaved_best {
    double direct = 1e300, switched = 1e300, own = 1e300;
};

interleaved_best measure_interleaved(int rounds) {
    fixture& f = setup();
    interleaved_best best;
    const auto time = [&](void* stack_top, uintptr_t target, double& into) {
        const auto start = std::chrono::steady_clock::now();
        f.loop(stack_top, target, calls);
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        into = std::min(into, took.count() / double(calls));
    };
    for (int round = 0; round < rounds; ++round) {
        time(f.top(), reinterpret_cast<uintptr_t>(&host_procedure), best.direct);
        time(f.top(), f.wrapper, best.switched);
        time(nullptr, f.wrapper, best.own);
    }
    return best;
}

// The console report, then the switch's cost per call and its ratio to the direct call from the same runs, and the
// same from the best of interleaved rounds.
class overhead_reporter : public timing_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double* direct = ns("BM_DirectCallFromGuestStack");
        const double* switched = ns("BM_WrappedCallFromGuestStack");
        const double* own = ns("BM_WrappedCallFromOwnStack");
        if (!direct || !switched) return;
        const double direct_call = *direct / calls, switched_call = *switched / calls;
        std::printf("host-stack switch: %.2f ns per call over a direct call (%.2f ns), ratio %.2f\n",
                    switched_call - direct_call, direct_call, switched_call / direct_call);
        if (own) {
            const double own_call = *own / calls;
            std::printf("wrapper without a switch: %.2f ns per call over a direct call, ratio %.2f\n",
                        own_call - direct_call, own_call / direct_call);
        }
        if (setup().wrapper == reinterpret_cast<uintptr_t>(&host_procedure)) return;
        constexpr int rounds = 2000;
        const interleaved_best best = measure_interleaved(rounds);
        std::printf("best of %d interleaved rounds: direct %.2f ns, switch +%.2f ns, wrapper without a switch +%.2f ns\n",
                    rounds, best.direct, best.switched - best.direct, best.own - best.direct);
    }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    overhead_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
