// Guest threads, the thread control block and TLS.
//
// Every host thread that runs or calls game code owns one guest_thread record and one guest TLS block whose top
// holds the guest_tcb, the block that the game reaches through its thread pointer: the game's thread-pointer loads
// are rewritten to read a slot of the per-thread block (platform/thread_block.h) that holds the tcb's address.
// Threads the game creates start in host_start; host threads (the main thread, GPU-layer threads) get a record on
// first use and are marked host-owned. Records, TLS blocks and attribute copies are never freed, so a handle stays
// valid for queries after its thread has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/compat.h"

inline constexpr uint32_t thread_attr_magic = 0x41545452;

// The object behind a guest thread-attribute handle of either call family (the guest's handle word holds its
// address).
struct guest_thread_attr {
    uint32_t magic;
    uint32_t detach_state;  // 0 joinable, 1 detached
    uint32_t policy;        // 1..3
    uint32_t priority;
    uint32_t inherit;  // 0 or 4
    uint64_t stack_size;
    uint64_t guard_size;
    uint64_t affinity;
    guest_thread_attr* link;  // the process-wide list of live attribute objects
};

struct guest_thread;

// The three words at the guest's thread pointer, followed by 232 zero bytes.
struct guest_tcb {
    guest_tcb* self;
    uint64_t* module_tls_vector;  // a process-wide vector of three zero words that nothing fills
    guest_thread* thread;
    uint8_t zero[232];
};
static_assert(sizeof(guest_tcb) == 256);

struct guest_thread {
    guest_tcb* tcb;
    unsigned char* tls;  // start of the TLS block
    uint64_t pthread;    // the host thread handle
    uint64_t (*entry)(void* argument);
    void* arg;
    uint64_t result;        // entry's return value or the value given to scePthreadExit
    guest_thread_attr attr;  // its link is always null
    char name[32];
    uint32_t detached, has_exited, joined, host_owned;
    zeltor_jmp_buf exit_jump;
    guest_thread* next;  // the process-wide registry, newest first
};

// ---- Host side ----------------------------------------------------------------------------------------------------

// Offset of the thread-pointer slot in the per-thread block: 0x1480 + 8 x slot. The first call takes the slot (and
// registers the counters report).
uint64_t runtime_thread_tcb_offset();

// The main module's TLS image; alignment 0 means 16.
void runtime_set_main_tls(uint64_t template_address, uint64_t init_size, uint64_t total_size, uint64_t alignment);

// The calling thread's record, made on first use: host-owned, named "host", with its TLS block, its slot set and its
// host call stack.
guest_thread* runtime_thread_current();

// Makes sure the calling host thread has a record and names it (null: "host"). Host threads that may run guest code
// call it before the first guest instruction.
void runtime_thread_attach_host(const char* name);

// The same for the main thread, named "main".
void runtime_thread_attach_main();

// Loads the guest's MXCSR (ZELTOR_GUEST_MXCSR, hexadecimal, default 0x9FC0; 0 leaves the state alone) and the x87
// control word 0x37F on the calling thread.
void runtime_set_guest_fpu();

// "Runtime: guest threads created=%zu, exited=%zu, joined=%zu".
void runtime_thread_report();

// Host code that runs guest code from inside a runtime call (thread-key destructors, exit handlers, once routines)
// brackets that call, so that a thread exit from the guest code stops the process instead of jumping over the host
// frames (and the locks they may hold) in between.
void runtime_thread_enter_guest_callback();
void runtime_thread_leave_guest_callback();

// ---- Guest side: console-style calls return 0 or 0x80020000 + errno, POSIX-style ones the errno ----------------

using guest_thread_entry = uint64_t (*)(void* argument);

guest_thread* guest_pthread_self();
int32_t* guest_error();

int guest_pthread_attr_init(guest_thread_attr** attr);
int guest_pthread_attr_destroy(guest_thread_attr** attr);
int guest_pthread_attr_get(guest_thread* thread, guest_thread_attr** attr);
int guest_pthread_attr_getaffinity(guest_thread_attr** attr, uint64_t* mask);
int guest_pthread_attr_setstacksize(guest_thread_attr** attr, uint64_t size);
int guest_pthread_attr_setdetachstate(guest_thread_attr** attr, int state);
int guest_pthread_attr_setschedpolicy(guest_thread_attr** attr, int policy);
int guest_pthread_attr_setschedparam(guest_thread_attr** attr, const int* param);
int guest_pthread_attr_setaffinity(guest_thread_attr** attr, uint64_t mask);
int guest_pthread_attr_setinheritsched(guest_thread_attr** attr, int mode);
int guest_pthread_attr_getdetachstate(guest_thread_attr** attr, int* state);
int guest_pthread_attr_getstacksize(guest_thread_attr** attr, uint64_t* size);
int guest_pthread_attr_getschedparam(guest_thread_attr** attr, int* param);
int guest_pthread_attr_setguardsize(guest_thread_attr** attr, uint64_t size);
int guest_pthread_create(guest_thread** thread, guest_thread_attr** attr, guest_thread_entry entry, void* arg,
                         const char* name);
int guest_pthread_join(guest_thread* thread, uint64_t* value);
int guest_pthread_detach(guest_thread* thread);
[[noreturn]] void guest_pthread_exit(uint64_t value);
int guest_pthread_yield();
int guest_pthread_getprio(guest_thread* thread, int* priority);
int guest_pthread_setprio(guest_thread* thread, int priority);
int guest_pthread_setaffinity(guest_thread* thread, uint64_t mask);
int guest_pthread_getaffinity(guest_thread* thread, uint64_t* mask);
int guest_pthread_rename(guest_thread* thread, const char* name);
int guest_pthread_equal(guest_thread* a, guest_thread* b);
int guest_pthread_getschedparam(guest_thread* thread, int* policy, int* param);
int guest_pthread_setschedparam(guest_thread* thread, int policy, const int* param);

// The POSIX family.
int guest_posix_attr_init(guest_thread_attr** attr);
int guest_posix_attr_destroy(guest_thread_attr** attr);
int guest_posix_attr_setdetachstate(guest_thread_attr** attr, int state);
int guest_posix_attr_setstacksize(guest_thread_attr** attr, uint64_t size);
int guest_posix_attr_setschedparam(guest_thread_attr** attr, const int* param);
int guest_posix_create(guest_thread** thread, guest_thread_attr** attr, guest_thread_entry entry, void* arg);
int guest_posix_create_name(guest_thread** thread, guest_thread_attr** attr, guest_thread_entry entry, void* arg,
                            const char* name);
int guest_posix_join(guest_thread* thread, uint64_t* value);
int guest_posix_setschedparam(guest_thread* thread, int policy, const int* param);
