// Re-entrant use of non-recursive locks: each thread counts how often it holds a lock, and only the outermost
// acquisition and release touch the real lock. A thread must keep to one kind (shared or exclusive) per lock.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace Common {

enum class RecursiveLockType { None = 0, Read = 1, Write = 2 };

namespace Detail {

// True when the caller must take the real lock (first acquisition on this thread). Taking it again with another
// type than the one held, or recording a type while a stale one lingers, is a failed assertion.
bool IncrementRecursiveLock(void* mutex, RecursiveLockType type);
// True when the caller must release the real lock (last release on this thread). Releasing a lock that is not held
// or with the wrong type is a failed assertion.
bool DecrementRecursiveLock(void* mutex, RecursiveLockType type);

}  // namespace Detail

// Holds `mutex` (a std::shared_mutex or anything with the same members) for the scope, re-entrantly per thread.
template <typename Mutex, RecursiveLockType Type>
class RecursiveScopedLock {
public:
    explicit RecursiveScopedLock(Mutex& mutex_) : mutex(mutex_) {
        if (Detail::IncrementRecursiveLock(&mutex, Type)) {
            if constexpr (Type == RecursiveLockType::Read)
                mutex.lock_shared();
            else
                mutex.lock();
        }
    }
    ~RecursiveScopedLock() {
        if (Detail::DecrementRecursiveLock(&mutex, Type)) {
            if constexpr (Type == RecursiveLockType::Read)
                mutex.unlock_shared();
            else
                mutex.unlock();
        }
    }
    RecursiveScopedLock(const RecursiveScopedLock&) = delete;
    RecursiveScopedLock& operator=(const RecursiveScopedLock&) = delete;

private:
    Mutex& mutex;
};

template <typename Mutex>
using RecursiveSharedLock = RecursiveScopedLock<Mutex, RecursiveLockType::Read>;
template <typename Mutex>
using RecursiveExclusiveLock = RecursiveScopedLock<Mutex, RecursiveLockType::Write>;

}  // namespace Common
