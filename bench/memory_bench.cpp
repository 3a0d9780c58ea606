// The memory manager's seam on the GPU layer's hot paths: runtime_memory_clamp and runtime_memory_region answered
// from the calling thread's region cache (no lock), against the same queries with the cache switched off, and the
// cost of the guest calls that change the tables.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/kernel_memory.h"
#include "runtime/memory.h"

namespace {

namespace gm = guest_memory;
namespace km = kernel_memory;

constexpr uint64_t page = 0x4000;

// Sixty-four direct mappings of 64 KiB in a row; queries go to the middle one.
uint64_t prepare() {
    static uint64_t middle = [] {
        runtime_memory_reserve();
        int64_t offset = 0;
        km::direct_allocate(0, INT64_MAX, 64 * 0x10000, 0, 0, &offset);
        uint64_t at = 0;
        for (int i = 0; i < 64; ++i) {
            void* address = reinterpret_cast<void*>(gm::user_start + uint64_t(i) * 0x10000);
            km::direct_map(&address, 0x10000, 0x33, 0x10, offset + i * 0x10000, 0);
            if (i == 32) at = reinterpret_cast<uint64_t>(address);
        }
        return at;
    }();
    return middle;
}

void set_cache(bool on) { runtime_disabled_optimizations.store(on ? 0 : disable_region_cache); }

// The cache switch is process-wide, so it is set once per run before its threads start and restored once after all
// of them have stopped, not by each thread around its own loop.
void cache_from_argument(const benchmark::State& state) { set_cache(state.range(0) != 0); }
void cache_back_on(const benchmark::State&) { set_cache(true); }

void BM_clamp(benchmark::State& state) {
    const uint64_t address = prepare();
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime_memory_clamp(address + offset, 256));
        offset = (offset + 64) & 0x7FFF;
    }
}
BENCHMARK(BM_clamp)->ArgName("cache")->Arg(1)->Arg(0)->Setup(cache_from_argument)->Teardown(cache_back_on);
BENCHMARK(BM_clamp)->ArgName("cache")->Arg(1)->Threads(8)->Setup(cache_from_argument)->Teardown(cache_back_on);

void BM_region(benchmark::State& state) {
    const uint64_t address = prepare();
    uint64_t start = 0, end = 0;
    int backed = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime_memory_region(address, &start, &end, &backed));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_region)->ArgName("cache")->Arg(1)->Arg(0)->Setup(cache_from_argument)->Teardown(cache_back_on);
BENCHMARK(BM_region)->ArgName("cache")->Arg(0)->Threads(8)->Setup(cache_from_argument)->Teardown(cache_back_on);

// The table and host work of one map and one unmap of 16 KiB of direct memory (the calls themselves also print).
void BM_map_unmap(benchmark::State& state) {
    prepare();
    static int64_t offset = [] {
        int64_t o = 0;
        km::direct_allocate(0, INT64_MAX, page, 0, 0, &o);
        return o;
    }();
    const uint64_t at = gm::user_start + 0x10000000;
    for (auto _ : state) {
        gm::write_lock lock;
        uint64_t where = at;
        benchmark::DoNotOptimize(gm::place(&where, page, 0x33, 0x10, page, gm::type_direct, 0, uint64_t(offset)));
        benchmark::DoNotOptimize(gm::unmap(at, at + page, true));
    }
}
BENCHMARK(BM_map_unmap);

// A protection change of one page inside a mapping and back: two host calls and a split that the second undoes
// on the host side.
void BM_mprotect(benchmark::State& state) {
    const uint64_t address = prepare();
    for (auto _ : state) {
        km::kernel_mprotect(reinterpret_cast<void*>(address + page), page, 0x11);
        km::kernel_mprotect(reinterpret_cast<void*>(address + page), page, 0x33);
    }
}
BENCHMARK(BM_mprotect);

}  // namespace

BENCHMARK_MAIN();
