// Locking a contiguous run of spin locks without deadlock against other threads that lock overlapping runs the same
// way: every blocking acquisition is made while holding no lock of the run, and everything else is only tried.
#pragma once

#include "common/spin_lock.h"

namespace Common {

inline void UnlockRange(SpinLock* first, SpinLock* last) {
    for (SpinLock* lock = first; lock != last; ++lock) lock->unlock();
}

// Tries every lock of [first, last) in ascending order: last with all of them held, or the first lock that was
// busy, with none of the run held.
inline SpinLock* TryLockRange(SpinLock* first, SpinLock* last) {
    for (SpinLock* lock = first; lock != last; ++lock) {
        if (!lock->try_lock()) {
            UnlockRange(first, lock);
            return lock;
        }
    }
    return last;
}

// Acquires every lock of [first, last).
inline void LockRange(SpinLock* first, SpinLock* last) {
    if (first == last) return;
    for (;;) {
        // Hold the first lock, try the rest.
        first->lock();
        SpinLock* busy = TryLockRange(first + 1, last);
        if (busy == last) return;
        first->unlock();
        // Block on the busy tail (holding nothing of it), then try the head.
        for (;;) {
            LockRange(busy, last);
            if (!first->try_lock()) {
                UnlockRange(busy, last);
                break;
            }
            SpinLock* inner = TryLockRange(first + 1, busy);
            if (inner == busy) return;
            UnlockRange(busy, last);
            first->unlock();
            busy = inner;
        }
    }
}

// Holds [first, last) and releases it in ascending order.
class RangeLockGuard {
public:
    RangeLockGuard(SpinLock* first_, SpinLock* last_) : first(first_), last(last_) { LockRange(first, last); }
    ~RangeLockGuard() { UnlockRange(first, last); }
    RangeLockGuard(const RangeLockGuard&) = delete;
    RangeLockGuard& operator=(const RangeLockGuard&) = delete;

private:
    SpinLock* first;
    SpinLock* last;
};

}  // namespace Common
