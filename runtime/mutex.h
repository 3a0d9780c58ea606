// Mutexes and condition variables of the console's thread library, in the console style (scePthreadMutex...,
// scePthreadCond...) and the POSIX style (pthread_mutex_..., pthread_cond_...), on host POSIX mutexes and condition
// variables.
//
// A guest mutex word holds 0 or 1 (statically initialised, created on first use), 2 (destroyed) or the address of
// a mutex object of ours, which carries the magic 0x4D555458 and is entered in a registry so that an object whose
// magic the game overwrote is repaired. A guest condition word holds 0 or 1 (created on first use) or the address
// of a host condition variable. Objects are never freed: a thread may still be blocked in one after the game
// destroyed its word.
#pragma once

#include <cstddef>
#include <cstdint>

// The guest's pointer-sized mutex, condition and attribute words.
using guest_word = uintptr_t;

inline constexpr uint32_t mutex_magic = 0x4D555458;

enum : int32_t {
    mutex_type_error_check = 1,
    mutex_type_recursive = 2,
    mutex_type_normal = 3,
    mutex_type_adaptive = 4,
};

// The console's absolute time {seconds, nanoseconds}.
struct guest_timespec {
    int64_t seconds;
    int64_t nanoseconds;
};

// ---- Host side ----------------------------------------------------------------------------------------------------

// The console code for a host pthread error: 0, EPERM, EAGAIN, ENOMEM, EBUSY, EINVAL and EDEADLK have one; any
// other error prints "STOP: unmapped host pthread error %d" and ends the process with exit code 21.
int32_t orbis_error(int host_error);

// The module's counters, summed over all threads.
struct mutex_counters {
    uint64_t created;  // mutex objects
    uint64_t locks;
    uint64_t unlocks;
    uint64_t conds;  // condition variables, lazily created ones included
    uint64_t waits;
    uint64_t wakeups;
    uint64_t repairs;  // registered objects whose magic was found overwritten
};
mutex_counters runtime_mutex_counters();

// Prints the counters. The module hands it to runtime_report (mutexes slot) when it creates its first object.
void runtime_mutex_report();

// ---- Guest side: called by the game's code (System V) -------------------------------------------------------------
// The console forms return 0 or a kernel-style code, the POSIX forms the low 16 bits of the same code.

int32_t guest_mutexattr_init(guest_word* attr);
int32_t guest_mutexattr_destroy(guest_word* attr);
int32_t guest_mutexattr_settype(guest_word* attr, int32_t type);
int32_t guest_mutexattr_setprotocol(guest_word* attr, int32_t protocol);
int32_t guest_mutex_init(guest_word* mutex, const guest_word* attr, const char* name);
int32_t guest_mutex_destroy(guest_word* mutex);
int32_t guest_mutex_lock(guest_word* mutex);
int32_t guest_mutex_trylock(guest_word* mutex);
int32_t guest_mutex_timedlock(guest_word* mutex, uint32_t microseconds);
int32_t guest_mutex_unlock(guest_word* mutex);

int32_t guest_condattr_init(guest_word* attr);
int32_t guest_condattr_destroy(guest_word* attr);
int32_t guest_cond_init(guest_word* cond, const guest_word* attr, const char* name);
int32_t guest_cond_destroy(guest_word* cond);
int32_t guest_cond_wait(guest_word* cond, guest_word* mutex);
int32_t guest_cond_timedwait(guest_word* cond, guest_word* mutex, uint32_t microseconds);
int32_t guest_cond_signal(guest_word* cond);
int32_t guest_cond_broadcast(guest_word* cond);

int32_t guest_posix_mutexattr_init(guest_word* attr);
int32_t guest_posix_mutexattr_destroy(guest_word* attr);
int32_t guest_posix_mutexattr_settype(guest_word* attr, int32_t type);
int32_t guest_posix_mutex_init(guest_word* mutex, const guest_word* attr);
int32_t guest_posix_mutex_destroy(guest_word* mutex);
int32_t guest_posix_mutex_lock(guest_word* mutex);
int32_t guest_posix_mutex_trylock(guest_word* mutex);
int32_t guest_posix_mutex_unlock(guest_word* mutex);
int32_t guest_posix_cond_init(guest_word* cond, const guest_word* attr);
int32_t guest_posix_cond_destroy(guest_word* cond);
int32_t guest_posix_cond_wait(guest_word* cond, guest_word* mutex);
int32_t guest_posix_cond_timedwait(guest_word* cond, guest_word* mutex, const guest_timespec* deadline);
int32_t guest_posix_cond_signal(guest_word* cond);
int32_t guest_posix_cond_broadcast(guest_word* cond);
