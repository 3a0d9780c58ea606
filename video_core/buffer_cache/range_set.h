// Ordered sets of half-open ranges used by the buffer cache: RangeSet for byte ranges of guest memory (merging on
// insertion, splitting on subtraction), and IntervalList for sorted, disjoint runs of blocks with an optional
// payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/icl/interval_set.hpp>
#include <boost/pool/pool_alloc.hpp>

namespace VideoCore {

// Tree nodes come from one process-wide, mutex-guarded pool that starts with 1024 nodes and then grows by at most
// 2048 at a time, so that sets which grow and shrink at every draw do not reach the general allocator.
template <typename T>
using RangeSetAllocator =
    boost::fast_pool_allocator<T, boost::default_user_allocator_new_delete, boost::details::pool::default_mutex,
                               1024, 2048>;

class RangeSet {
public:
    using IntervalSet =
        boost::icl::interval_set<uint64_t, std::less, boost::icl::right_open_interval<uint64_t, std::less>,
                                 RangeSetAllocator>;
    using Interval = IntervalSet::interval_type;

    void Add(uint64_t lo, uint64_t hi) {
        if (lo < hi)
            set.add(Interval(lo, hi));
    }
    void Subtract(uint64_t lo, uint64_t hi) {
        if (lo < hi)
            set.subtract(Interval(lo, hi));
    }
    void Clear() { set.clear(); }
    bool Empty() const { return set.empty(); }

    // Calls fn(lo, hi) for every stored range in ascending order.
    template <typename F>
    void ForEach(F&& fn) const {
        for (const auto& interval : set)
            fn(interval.lower(), interval.upper());
    }
    // Calls fn(lo, hi) for every stored range overlapping [lo, hi), in ascending order, unclipped.
    template <typename F>
    void ForEachInRange(uint64_t lo, uint64_t hi, F&& fn) const {
        if (lo >= hi)
            return;
        const auto [first, last] = set.equal_range(Interval(lo, hi));
        for (auto it = first; it != last; ++it)
            fn(it->lower(), it->upper());
    }

private:
    IntervalSet set;
};

// A half-open run of block indices without payload.
struct Interval {
    uint64_t begin;
    uint64_t end;
};

// Entries sorted by begin and pairwise disjoint. Adding removes what the new range covers of existing entries and
// joins neighbours that touch when the entry type allows it (always for Interval). Entry types with a payload are
// only ever added where nothing is stored yet.
template <typename Entry>
class IntervalList {
public:
    void Add(const Entry& entry) {
        if (entry.begin >= entry.end)
            return;
        auto it = std::lower_bound(entries.begin(), entries.end(), entry.begin,
                                   [](const Entry& e, uint64_t value) { return e.end <= value; });
        if constexpr (kPlain) {
            Entry merged = entry;
            auto last = it;
            while (last != entries.end() && last->begin <= merged.end) {
                merged.begin = std::min(merged.begin, last->begin);
                merged.end = std::max(merged.end, last->end);
                ++last;
            }
            // An entry ending exactly at the new begin touches it too.
            if (it != entries.begin() && std::prev(it)->end == merged.begin) {
                --it;
                merged.begin = it->begin;
            }
            it = entries.erase(it, last);
            entries.insert(it, merged);
        } else {
            entries.insert(it, entry);
        }
    }

    // The first entry whose end lies above `block` (found by bisection).
    typename std::vector<Entry>::const_iterator FirstEndingAbove(uint64_t block) const {
        return std::partition_point(entries.begin(), entries.end(),
                                    [block](const Entry& e) { return e.end <= block; });
    }

    const std::vector<Entry>& Entries() const { return entries; }
    bool Empty() const { return entries.empty(); }
    size_t Size() const { return entries.size(); }
    void Clear() { entries.clear(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

private:
    static constexpr bool kPlain = std::is_same_v<Entry, Interval>;
    std::vector<Entry> entries;
};

}  // namespace VideoCore
