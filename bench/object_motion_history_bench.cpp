// The object-motion draw maps at 10,000 draws per frame: insert, find and the per-frame clear of the FlatMap
// against std::unordered_map and tsl::robin_map over the same keys. The clear must stay flat in the number of keys.
// Then whole frames through the history: in last frame's order, and departing from it at the first draw.
#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>

#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/timing_reporter.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion_history.h"

namespace {

using Vulkan::Motion::History;

struct KeyHash {
    size_t operator()(const History::Key& k) const { return History::Hash{}(k); }
};

std::vector<History::Key> Keys(size_t n) {
    std::mt19937_64 rng(7);
    std::vector<History::Key> keys(n);
    for (History::Key& k : keys) {
        k.vs_hash = rng();
        k.vertex_buffer_hash = rng();
        k.index_address = rng() & ~0xFFull;
        k.count = uint32_t(rng() % 30000);
        k.instances = 1;
        k.span = k.count;
    }
    return keys;
}

constexpr size_t kDraws = 10000;

// One frame: every draw inserted into this frame's map and looked up in last frame's, then the per-frame clear.
template <typename Map>
void Frame(benchmark::State& state, Map& previous, Map& current, const std::vector<History::Key>& keys) {
    for (auto _ : state) {
        for (const History::Key& k : keys) {
            auto found = previous.find(k);
            benchmark::DoNotOptimize(found);
            current[k] = 1;
        }
        std::swap(previous, current);
        current.clear();
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_FlatMapFrame(benchmark::State& state) {
    const auto keys = Keys(kDraws);
    Vulkan::Motion::FlatMap<History::Key, uint32_t, History::Hash> previous, current;
    for (auto _ : state) {
        for (const History::Key& k : keys) {
            benchmark::DoNotOptimize(previous.find(k));
            current.Insert(k).first->value = 1;
        }
        previous.Swap(current);
        current.Clear();
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_FlatMapFrame);

void BM_UnorderedMapFrame(benchmark::State& state) {
    const auto keys = Keys(kDraws);
    std::unordered_map<History::Key, uint32_t, KeyHash> previous, current;
    Frame(state, previous, current, keys);
}
BENCHMARK(BM_UnorderedMapFrame);

void BM_RobinMapFrame(benchmark::State& state) {
    const auto keys = Keys(kDraws);
    tsl::robin_map<History::Key, uint32_t, KeyHash> previous, current;
    Frame(state, previous, current, keys);
}
BENCHMARK(BM_RobinMapFrame);

// The clear alone, after N keys: a stamp for the FlatMap whatever N is.
void BM_FlatMapClear(benchmark::State& state) {
    const auto keys = Keys(size_t(state.range(0)));
    Vulkan::Motion::FlatMap<History::Key, uint32_t, History::Hash> map;
    for (const History::Key& k : keys)
        map.Insert(k);
    for (auto _ : state) {
        map.Clear();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FlatMapClear)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_UnorderedMapClearRefill(benchmark::State& state) {
    const auto keys = Keys(size_t(state.range(0)));
    std::unordered_map<History::Key, uint32_t, KeyHash> map;
    for (auto _ : state) {
        state.PauseTiming();
        for (const History::Key& k : keys)
            map[k] = 1;
        state.ResumeTiming();
        map.clear();
    }
}
BENCHMARK(BM_UnorderedMapClearRefill)->Arg(1000)->Arg(10000)->Arg(100000);

// A frame of 10,000 draws through History::Prepare and the frame boundary. Argument 1: the same draws in the same
// order as last frame (the in-step path); 0: the first two swapped every frame, so every draw goes through the maps.
void BM_HistoryFrame(benchmark::State& state) {
    auto keys = Keys(kDraws);
    History history(1u << 30);  // room for every draw: the cost of placing them, not of skipping
    const bool in_step = state.range(0) != 0;
    const auto frame = [&] {
        if (!in_step)
            std::swap(keys[0], keys[1]);
        for (const History::Key& k : keys)
            benchmark::DoNotOptimize(history.Prepare(k));
        history.NextFrame();
    };
    // The first frames grow the maps and the lists to their size; a game's frames after them do not.
    frame();
    frame();
    for (auto _ : state)
        frame();
    state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_HistoryFrame)->Arg(1)->Arg(0);

class Report : public timing_reporter {
public:
    void Finalize() override {
        timing_reporter::Finalize();
        const double* flat = ns("BM_FlatMapFrame");
        const double* unordered = ns("BM_UnorderedMapFrame");
        const double* robin = ns("BM_RobinMapFrame");
        if (flat && unordered && robin)
            std::printf("frame of %zu draws: FlatMap %.0f us, unordered_map %.2fx its time, robin_map %.2fx\n",
                        kDraws, *flat / 1e3, *unordered / *flat, *robin / *flat);
    }
};

}  // namespace

int main(int argc, char** argv) {
    return run_with_report<Report>(argc, argv);
}
