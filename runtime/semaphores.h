// Semaphores of the console kernel, in two families: the console's counting semaphores (sceKernelCreateSema and its
// companions), named by small ids and taking or releasing several units at once, and the POSIX semaphores (sem_init
// and its companions) behind a guest semaphore word that holds the address of an object of ours.
#pragma once

#include <cstdint>

#include "runtime/mutex.h"

// ---- Host side ----------------------------------------------------------------------------------------------------

// How many threads wait on a console semaphore; 0 for an id that does not exist.
uint32_t runtime_sema_waiters(uint32_t id);

// "Runtime: semaphores created=..., deleted=..., acquired=..., signals=..., timeouts=...".
void runtime_sema_report();

// ---- Guest side ---------------------------------------------------------------------------------------------------

// Console family: 0 or a kernel-style code. Timeouts are relative, in microseconds.
int32_t guest_sema_create(uint32_t* id, const char* name, uint32_t attribute, int32_t initial, int32_t max,
                          const void* options);
int32_t guest_sema_wait(uint32_t id, int32_t need, uint32_t* timeout);  // *timeout receives what is left
int32_t guest_sema_signal(uint32_t id, int32_t units);
int32_t guest_sema_poll(uint32_t id, int32_t need);
int32_t guest_sema_cancel(uint32_t id, int32_t new_count, int32_t* woken);
int32_t guest_sema_delete(uint32_t id);

// POSIX family: 0, or -1 with the guest errno set. Deadlines are absolute wall-clock times.
int32_t guest_sem_init(guest_word* sem, int32_t shared, int32_t value);
int32_t guest_sem_destroy(guest_word* sem);
int32_t guest_sem_wait(guest_word* sem);
int32_t guest_sem_timedwait(guest_word* sem, const guest_timespec* deadline);
int32_t guest_sem_post(guest_word* sem);
