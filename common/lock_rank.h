// A debug-only check of the order in which the guest-memory locks are taken: the texture cache's lock, then its
// readback, download and backing-write locks, then its slot lock, then a region manager's lock, then the page
// manager's region locks, then the runtime's memory lock. Taking a lock of a lower rank while one of a higher rank
// is held is the pattern that deadlocks against a thread that takes them in order, so it stops the process at once,
// naming both. Locks of one rank may be held together (their owners order them among themselves).
//
// On when ZELTOR_LOCK_RANKS is 1: by default in builds without NDEBUG. Off, the marks compile to nothing.
#pragma once

#include <cstdint>
#include <mutex>

#ifndef ZELTOR_LOCK_RANKS
#ifdef NDEBUG
#define ZELTOR_LOCK_RANKS 0
#else
#define ZELTOR_LOCK_RANKS 1
#endif
#endif

#if ZELTOR_LOCK_RANKS
#include "common/assert.h"
#endif

namespace Common::LockRank {

enum Rank : uint8_t {
    TextureCache = 0,
    TextureReadback = 1,
    TextureDownload = 2,
    TextureBackingWrites = 3,
    TextureSlots = 4,
    RegionManager = 5,
    PageManagerRegion = 6,
    RuntimeMemory = 7,
    Count = 8,
};

#if ZELTOR_LOCK_RANKS
inline const char* Name(Rank rank) {
    constexpr const char* names[] = {"texture cache",      "texture readback", "texture download",
                                     "texture backing-write", "texture slot",   "region manager",
                                     "page manager region",   "runtime memory"};
    return names[rank];
}

// Locks of each rank the calling thread holds now.
inline thread_local uint32_t held[Count] = {};

inline void Acquire(Rank rank) {
    for (int above = rank + 1; above < Count; ++above)
        ASSERT_MSG(held[above] == 0, "Lock order: taking a {} lock while holding a {} lock", Name(rank),
                   Name(Rank(above)));
    ++held[rank];
}
inline void Release(Rank rank) {
    --held[rank];
}
#else
inline void Acquire(Rank) {}
inline void Release(Rank) {}
#endif

// Marks a section that holds a lock of `rank`.
class Scope {
public:
    explicit Scope(Rank rank_) : rank(rank_) { Acquire(rank); }
    ~Scope() { Release(rank); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Rank rank;
};

// A mutex held together with its rank mark.
template <typename Mutex>
class RankedLock {
public:
    RankedLock(Mutex& mutex_, Rank rank) : scope(rank), lock(mutex_) {}

private:
    Scope scope;
    std::unique_lock<Mutex> lock;
};

}  // namespace Common::LockRank
