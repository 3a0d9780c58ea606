// A patched rdtsc against the native one, in the same loop: the loop reads the counter and sums it, once as it
// stands and once with the rdtsc window jumping to its scaling trampoline.
#include <cstdio>
#include <cstring>

#include "bench/loop_timing.h"
#include "platform/memory.h"
#include "runtime/tsc.h"

namespace {

// uint64_t loop(uint64_t iterations): sums the counter over `iterations` reads.
constexpr unsigned char loop_code[] = {
    0x48, 0x89, 0xF9,  // mov rcx, rdi
    0x31, 0xF6,        // xor esi, esi
    0x0F, 0x31,        // loop: rdtsc
    0x48, 0x01, 0xC6,  // add rsi, rax
    0x48, 0xFF, 0xC9,  // dec rcx
    0x75, 0xF6,        // jnz loop
    0x48, 0x89, 0xF0,  // mov rax, rsi
    0xC3,              // ret
};

struct loops {
    loop_fn native = nullptr, patched = nullptr;
};

// Two copies of the loop in executable memory, the second patched, with the trampoline area after them.
const loops& make_loops() {
    static loops made = [] {
        loops l;
        const size_t code = 0x10000, total = code + tsc_trampoline_capacity;
        constexpr unsigned rwx = platform::prot_read | platform::prot_write | platform::prot_execute;
        auto* base = static_cast<unsigned char*>(platform::reserve_anywhere(total));
        if (!base || !platform::commit(base, total, rwx)) return l;
        std::memcpy(base, loop_code, sizeof loop_code);
        std::memcpy(base + 0x1000, loop_code, sizeof loop_code);
        runtime_tsc_calibrate();
        tsc_patch_stats stats{};
        size_t fill = 0;
        tsc_patch_segment(&stats, base, 0x1000, sizeof loop_code, base + code, &fill, runtime_tsc_multiplier());
        if (stats.windows != 1) return l;
        l.native = reinterpret_cast<loop_fn>(base);
        l.patched = reinterpret_cast<loop_fn>(base + 0x1000);
        return l;
    }();
    return made;
}

constexpr uint64_t reads_per_call = 1000;

void run(benchmark::State& state, loop_fn fn) {
    run_loop(state, fn, reads_per_call, "no executable memory or the loop was not patched");
}

void BM_NativeRdtsc(benchmark::State& state) {
    run(state, make_loops().native);
}
BENCHMARK(BM_NativeRdtsc);

void BM_PatchedRdtsc(benchmark::State& state) {
    run(state, make_loops().patched);
}
BENCHMARK(BM_PatchedRdtsc);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const loops& l = make_loops();
    if (!l.native || !l.patched) return 1;
    const double native = best_ns_per_item(l.native, 200000, 9), patched = best_ns_per_item(l.patched, 200000, 9);
    std::printf("rdtsc: native %.2f ns, patched %.2f ns, patched/native %.2f (limit 2.00)\n", native, patched,
                patched / native);
    return 0;
}
