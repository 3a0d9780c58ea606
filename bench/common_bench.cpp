// Throughput of the copy pool (CopySparseMemory, ParallelFor) against a single-thread memcpy of the same buffers,
// and the cost of a log call that the threshold filters out.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/zeltor_copy.h"

namespace {

constexpr uint64_t kBytes = 64ull << 20;

// Both buffers are written when constructed, so their pages are already present when a benchmark
// first copies.
struct Buffers {
    std::vector<uint8_t> source = std::vector<uint8_t>(kBytes, 0x5A);
    std::vector<uint8_t> destination = std::vector<uint8_t>(kBytes, 0);
};

// One pair serves all the copy benchmarks and is never freed before exit, so the source address
// put in map_begin stays valid.
Buffers& SharedBuffers() {
    static Buffers buffers;
    return buffers;
}

// The guest map of the benchmarks: the source buffer mapped, or its odd 1 MiB stretches unmapped.
uint64_t map_begin = 0;
// These are globals because BenchQuery has no context parameter. They must be set before a copy
// starts and left alone while it runs, since pool workers may be reading them.
bool sparse_map = false;

// Returns 0 for an address outside the buffer. Otherwise it returns 1 and describes the range
// holding the address, with an exclusive end and whether it is mapped.
int BenchQuery(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    if (address < map_begin || address >= map_begin + kBytes)
        return 0;
    if (!sparse_map) {
        *start = map_begin;
        *end = map_begin + kBytes;
        *backed = 1;
        return 1;
    }
    // An address 3.5 MiB into the buffer falls in stretch 3, so the range is 3 MiB to 4 MiB and,
    // being odd, not backed. At 2.5 MiB it is stretch 2, which is backed.
    const uint64_t stretch = (address - map_begin) >> 20;
    *start = map_begin + (stretch << 20);
    *end = *start + (1 << 20);
    *backed = (stretch & 1) == 0;
    return 1;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void BM_Memcpy(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    for (auto _ : state) {
        std::memcpy(b.destination.data(), b.source.data(), kBytes);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_Memcpy)->UseRealTime();

void BM_CopySparseMemory(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    // The pool is made outside the loop, so starting its threads is not timed.
    ZeltorCopy::Pool pool(static_cast<uint32_t>(state.range(0)));
    map_begin = reinterpret_cast<uint64_t>(b.source.data());
    sparse_map = state.range(1) != 0;
    for (auto _ : state) {
        Common::GuestMemory::CopySparseMemory(pool, BenchQuery, map_begin, b.destination.data(), kBytes);
        benchmark::ClobberMemory();
    }
    // The full 64 MiB is counted in the sparse case too, although half of it is unmapped, so
    // sparse figures are best compared with one another.
    SetBytes(state);
}
BENCHMARK(BM_CopySparseMemory)
    ->ArgNames({"workers", "sparse"})
    ->ArgsProduct({{0, 1, 2, 4, 8}, {0, 1}})
    ->UseRealTime();

// A parallel memcpy in 512 KiB pieces.
void BM_ParallelForCopy(benchmark::State& state) {
    Buffers& b = SharedBuffers();
    ZeltorCopy::Pool pool(static_cast<uint32_t>(state.range(0)));
    // The piece size divides the buffer exactly into 128 pieces. They do not overlap, so the
    // workers need no locking.
    constexpr uint64_t piece = 512 << 10;
    for (auto _ : state) {
        pool.ParallelFor(kBytes / piece, [&](uint64_t i) {
            std::memcpy(b.destination.data() + i * piece, b.source.data() + i * piece, piece);
        });
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_ParallelForCopy)->ArgName("workers")->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// A compute-bound loop: how ParallelFor scales when memory bandwidth is not the limit.
void BM_ParallelForCompute(benchmark::State& state) {
    ZeltorCopy::Pool pool(static_cast<uint32_t>(state.range(0)));
    constexpr uint64_t pieces = 256;
    std::vector<uint64_t> out(pieces);
    for (auto _ : state) {
        pool.ParallelFor(pieces, [&](uint64_t i) {
            uint64_t x = i + 1;
            // Each step needs the previous x, so a piece is a serial chain that stays in
            // registers. Unsigned arithmetic wraps by definition, so the overflow is harmless.
            for (int k = 0; k < 20000; ++k)
                x = x * 6364136223846793005ull + 1442695040888963407ull;
            // Each piece writes only its own slot, once, and the stored result keeps the loop from
            // being optimised away.
            out[i] = x;
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pieces));
}
BENCHMARK(BM_ParallelForCompute)->ArgName("workers")->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_LogFilteredOut(benchmark::State& state) {
    // The threshold is not restored afterwards, so it holds for whatever runs later in this
    // process.
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Warning));
    int value = 0;
    for (auto _ : state) {
        LOG_DEBUG("Bench", "value {} of {}", value, "text");
        // Changing the value each time keeps the compiler from treating the logged argument as a
        // constant.
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_LogFilteredOut);

}  // namespace

BENCHMARK_MAIN();
