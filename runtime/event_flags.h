// Event flags of the console kernel: 64-bit patterns on which threads wait for all or any of a set of bits,
// optionally clearing bits when the wait is satisfied. The game's handle is the address of a flag record of ours;
// every call looks the handle up among the live flags before it reads anything through it, so a deleted or foreign
// handle is refused with ESRCH.
#pragma once

#include <cstdint>

// Wait modes: how the bits are tested, and what a satisfied wait clears.
enum : uint32_t {
    eventflag_wait_and = 0x01,
    eventflag_wait_or = 0x02,
    eventflag_clear_all = 0x10,
    eventflag_clear_bits = 0x20,
};

// Creation attribute bits 4-5 equal to this let several threads wait at once.
inline constexpr uint32_t eventflag_attr_multi = 0x20;

// ---- Host side ----------------------------------------------------------------------------------------------------

// Prints every flag that has waiting threads, with its waiters, on standard error.
void runtime_eventflag_dump();

// "Runtime: event flags created=..., waits=... (blocked ...), sets=...".
void runtime_eventflag_report();

// The length of the slices in which untimed waits look for stale read-write lock holds; tests shorten it. 0
// restores 10 seconds.
void runtime_eventflag_use_slice(uint32_t slice_ms);

// ---- Guest side: 0 or a kernel-style code ----------------------------------------------------------------------------

using guest_eventflag = uint64_t;

int32_t guest_eventflag_create(guest_eventflag* flag, const char* name, uint32_t attribute, uint64_t pattern,
                               const void* options);
int32_t guest_eventflag_delete(guest_eventflag flag);
// The timeout is relative, in microseconds; a wait that times out sets it to 0.
int32_t guest_eventflag_wait(guest_eventflag flag, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout);
int32_t guest_eventflag_poll(guest_eventflag flag, uint64_t bits, uint32_t mode, uint64_t* result);
int32_t guest_eventflag_set(guest_eventflag flag, uint64_t bits);
int32_t guest_eventflag_clear(guest_eventflag flag, uint64_t bits);  // keeps only the bits given
int32_t guest_eventflag_cancel(guest_eventflag flag, uint64_t pattern, int32_t* woken);
