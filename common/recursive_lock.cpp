/*
 * Counts, per thread and per lock address, how often a lock is held, and tells RecursiveScopedLock
 * when to touch the real one. The table is thread-local, so it needs no lock of its own.
 */
#include "common/recursive_lock.h"

#include <cstdint>
#include <unordered_map>

#include "common/assert.h"

namespace Common::Detail {

namespace {

struct HeldLock {
    RecursiveLockType type = RecursiveLockType::None;
    uint32_t count = 0;
};

thread_local std::unordered_map<void*, HeldLock> held_locks;

}  // namespace

bool IncrementRecursiveLock(void* mutex, RecursiveLockType type) {
    // Creates an entry with count 0 and type None when this thread does not hold the lock.
    HeldLock& held = held_locks[mutex];
    if (held.count != 0) {
        ASSERT_MSG(held.type == type, "lock {} taken as {} while held as {}", mutex, static_cast<int>(type),
                   static_cast<int>(held.type));
        ++held.count;
        return false;
    }
    ASSERT(held.type == RecursiveLockType::None);
    held.type = type;
    held.count = 1;
    return true;
}

bool DecrementRecursiveLock(void* mutex, RecursiveLockType type) {
    const auto it = held_locks.find(mutex);
    ASSERT_MSG(it != held_locks.end() && it->second.count > 0, "lock {} released but not held", mutex);
    HeldLock& held = it->second;
    ASSERT_MSG(held.type == type, "lock {} released as {} while held as {}", mutex, static_cast<int>(type),
               static_cast<int>(held.type));
    if (--held.count != 0)
        return false;
    // Erasing lets the next acquisition choose either type. After two acquisitions, the first
    // release returns false and the second gets here.
    held_locks.erase(it);
    return true;
}

}  // namespace Common::Detail
