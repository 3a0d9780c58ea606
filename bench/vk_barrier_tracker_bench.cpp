// The buffer barrier tracker against boost::icl::interval_set (one set per buffer and access kind, found through a
// hash map) on 10^5 small ranges over 100 buffers.
//   Copies/0: the copy engine's use on random small ranges, a quarter repeating a recent one. Each copy asks
//   whether its source overlaps a recorded write or its destination a recorded write or read; when one does, the
//   pending barrier is recorded and everything is forgotten; then the source is recorded as read and the
//   destination as written.
//   Copies/1: the same on 64 fixed 256-byte slots per buffer, the pattern of per-frame uploads into the same places.
//   Accumulate: every range queried and recorded with no clear until the pass ends (10^5 live ranges, the worst
//   case between two clears).
#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/icl/interval_set.hpp>

#include "video_core/renderer_vulkan/device/vk_barrier_tracker.h"

namespace {

using Vulkan::Access;
using Vulkan::AddressRange;

constexpr size_t kRanges = 100'000;
constexpr uint64_t kBuffers = 100;
// Buffer objects live at heap addresses a few hundred bytes apart.
constexpr uint64_t kBufferBase = 0x5555'0000'0000ULL;
constexpr uint64_t kBufferStride = 0x1a0;

struct Op {
    AddressRange range;
    Access access;
};

const std::vector<Op>& Workload() {
    static const std::vector<Op> ops = [] {
        std::mt19937_64 rng(7);
        std::vector<Op> out;
        out.reserve(kRanges);
        for (size_t i = 0; i < kRanges; ++i) {
            const uint64_t buffer = kBufferBase + (rng() % kBuffers) * kBufferStride;
            uint64_t start = (rng() % (1u << 20)) & ~15ULL;
            if (rng() % 4 == 0 && !out.empty())
                start = out[out.size() - 1 - rng() % std::min<size_t>(out.size(), 64)].range.start;
            const uint64_t size = 16 + (rng() % 16) * 16;
            out.push_back({{buffer, start, start + size - 1}, rng() % 2 ? Access::Write : Access::Read});
        }
        return out;
    }();
    return ops;
}

struct Copy {
    AddressRange source;
    AddressRange destination;
};

const std::vector<Copy>& CopyWorkload(int64_t kind) {
    static const std::vector<Copy> random_copies = [] {
        const auto& ops = Workload();
        std::vector<Copy> out;
        for (size_t i = 0; i + 1 < ops.size(); i += 2)
            out.push_back({ops[i].range, ops[i + 1].range});
        return out;
    }();
    static const std::vector<Copy> slot_copies = [] {
        std::mt19937_64 rng(9);
        const auto pick = [&rng] {
            const uint64_t buffer = kBufferBase + (rng() % kBuffers) * kBufferStride;
            const uint64_t slot = rng() % 64;
            return AddressRange{buffer, slot * 256, slot * 256 + 15 + (rng() % 8) * 16};
        };
        std::vector<Copy> out;
        for (size_t i = 0; i < kRanges / 2; ++i)
            out.push_back({pick(), pick()});
        return out;
    }();
    return kind == 0 ? random_copies : slot_copies;
}

using IclSet = boost::icl::interval_set<uint64_t>;
using IclInterval = boost::icl::discrete_interval<uint64_t>;
using IclSets = std::unordered_map<uint64_t, IclSet>;

bool IclOverlaps(const IclSets& sets, const AddressRange& r) {
    const auto it = sets.find(r.buffer);
    return it != sets.end() && boost::icl::intersects(it->second, IclInterval::closed(r.start, r.end));
}

void IclAdd(IclSets& sets, const AddressRange& r) {
    sets[r.buffer].add(IclInterval::closed(r.start, r.end));
}

void IclClear(IclSets& reads, IclSets& writes) {
    for (auto& [buffer, set] : reads)
        set.clear();
    for (auto& [buffer, set] : writes)
        set.clear();
}

void BM_BarrierTrackerCopies(benchmark::State& state) {
    const auto& copies = CopyWorkload(state.range(0));
    Vulkan::BarrierTracker tracker;
    size_t barriers = 0;
    for (auto _ : state) {
        for (const Copy& c : copies) {
            if (tracker.FindRange(c.source, Access::Write) || tracker.FindRange(c.destination, Access::Write) ||
                tracker.FindRange(c.destination, Access::Read)) {
                ++barriers;
                tracker.Clear();
            }
            tracker.InsertRange(c.source, Access::Read);
            tracker.InsertRange(c.destination, Access::Write);
        }
        tracker.Clear();
    }
    state.counters["barriers_per_pass"] = static_cast<double>(barriers) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * copies.size() * 2));
}
BENCHMARK(BM_BarrierTrackerCopies)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_IclIntervalSetCopies(benchmark::State& state) {
    const auto& copies = CopyWorkload(state.range(0));
    IclSets reads, writes;
    size_t barriers = 0;
    for (auto _ : state) {
        for (const Copy& c : copies) {
            if (IclOverlaps(writes, c.source) || IclOverlaps(writes, c.destination) ||
                IclOverlaps(reads, c.destination)) {
                ++barriers;
                IclClear(reads, writes);
            }
            IclAdd(reads, c.source);
            IclAdd(writes, c.destination);
        }
        IclClear(reads, writes);
    }
    state.counters["barriers_per_pass"] = static_cast<double>(barriers) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * copies.size() * 2));
}
BENCHMARK(BM_IclIntervalSetCopies)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BarrierTrackerAccumulate(benchmark::State& state) {
    const auto& ops = Workload();
    Vulkan::BarrierTracker tracker;
    size_t hits = 0;
    for (auto _ : state) {
        for (const Op& op : ops) {
            hits += tracker.FindRange(op.range, Access::Write);
            if (op.access == Access::Write)
                hits += tracker.FindRange(op.range, Access::Read);
            tracker.InsertRange(op.range, op.access);
        }
        tracker.Clear();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ops.size()));
}
BENCHMARK(BM_BarrierTrackerAccumulate)->Unit(benchmark::kMicrosecond);

void BM_IclIntervalSetAccumulate(benchmark::State& state) {
    const auto& ops = Workload();
    IclSets reads, writes;
    size_t hits = 0;
    for (auto _ : state) {
        for (const Op& op : ops) {
            hits += IclOverlaps(writes, op.range);
            if (op.access == Access::Write)
                hits += IclOverlaps(reads, op.range);
            IclAdd(op.access == Access::Write ? writes : reads, op.range);
        }
        IclClear(reads, writes);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ops.size()));
}
BENCHMARK(BM_IclIntervalSetAccumulate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
