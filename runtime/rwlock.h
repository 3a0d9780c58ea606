// Read-write locks of the console's thread library (the scePthreadRwlock calls), with writer preference and a
// record of every hold: which host thread holds or awaits a lock, since when, and from which caller. A wait that
// lasts 5 seconds prints the holders and the event flags' waiters once; an unlock by a thread that holds nothing
// releases another thread's hold and says so the first time.
//
// A guest lock word holds 0 (statically initialised, created on first acquisition), 1 (destroyed) or the address
// of a lock record of ours. Words are checked against the registry of live records before anything is read
// through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/mutex.h"

inline constexpr guest_word rwlock_word_destroyed = 1;

// ---- Host side ----------------------------------------------------------------------------------------------------

// Prints every lock that is held or awaited on standard error. Takes the module's lock.
void runtime_rwlock_dump();

// How many holds (reads or a write) were taken more than `seconds` seconds ago. Takes the module's lock.
size_t runtime_rwlock_stale_holds(uint64_t seconds);

// "Runtime: rwlocks created=..., reads=..., writes=..., unlocks=..., released by another thread=...".
void runtime_rwlock_report();

// The clock of the hold ages and the hang report (milliseconds), and the length of the slices in which untimed
// waits look at it. Tests replace them; a null clock restores the host's monotonic clock and 1-second slices.
void runtime_rwlock_use_clock(uint64_t (*now_ms)(), uint32_t slice_ms);

// ---- Guest side: 0 or a kernel-style code ----------------------------------------------------------------------------

int32_t guest_rwlock_init(guest_word* lock, const guest_word* attr, const char* name);
int32_t guest_rwlock_destroy(guest_word* lock);
int32_t guest_rwlock_rdlock(guest_word* lock);
int32_t guest_rwlock_wrlock(guest_word* lock);
int32_t guest_rwlock_tryrdlock(guest_word* lock);
int32_t guest_rwlock_trywrlock(guest_word* lock);
int32_t guest_rwlock_unlock(guest_word* lock);
int32_t guest_rwlock_timedrdlock(guest_word* lock, const guest_timespec* deadline);  // absolute wall-clock time
int32_t guest_rwlock_timedwrlock(guest_word* lock, const guest_timespec* deadline);
