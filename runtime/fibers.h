// Fibers of the console's fiber library: cooperative fibers on stack memory the game supplies, switched among on
// one thread by a context switch of our own. A fiber call runs on whatever stack its caller uses (the import binder
// does not move it to a host stack), since it switches stacks itself.
#pragma once

#include <cstddef>
#include <cstdint>

// The fiber object in guest memory, 8-byte aligned; the runtime uses its first 108 bytes and never writes past them.
struct guest_fiber {
    uint32_t head_magic;
    uint32_t state;  // 2 idle, 1 running, 3 finalised; changed atomically
    uint64_t entry;  // guest function (initial argument, run argument)
    uint64_t initial_argument;
    uint64_t context;  // 0 until one is attached
    uint64_t context_size;
    char name[32];
    uint64_t resume_record;  // 0 while the fiber is not suspended on its own context
    uint32_t flags;
    uint32_t reserved;
    uint64_t guard_start;
    uint64_t guard_end;
    uint32_t tail_magic;
};
static_assert(offsetof(guest_fiber, tail_magic) == 104);

inline constexpr uint32_t fiber_head_magic = 0xDEF1649C;
inline constexpr uint32_t fiber_tail_magic = 0xB37592A0;
inline constexpr uint32_t fiber_options_magic = 0xBB40E64D;

enum : uint32_t { fiber_state_running = 1, fiber_state_idle = 2, fiber_state_finalised = 3 };

enum : uint32_t {
    fiber_flag_size_check = 0x10,   // the context was filled so that its untouched depth can be measured
    fiber_flag_console_fpu = 0x100,  // starts with the console's MXCSR and x87 control word
};

// The console's fiber error codes.
enum : int32_t {
    fiber_error_null = int32_t(0x80590001),
    fiber_error_alignment = int32_t(0x80590002),
    fiber_error_range = int32_t(0x80590003),
    fiber_error_invalid = int32_t(0x80590004),
    fiber_error_permission = int32_t(0x80590005),
    fiber_error_state = int32_t(0x80590006),
};

// What sceFiberGetInfo writes; the game sets `size`.
struct guest_fiber_info {
    uint64_t size;  // must be 128
    uint64_t entry;
    uint64_t initial_argument;
    uint64_t context;
    uint64_t context_size;
    char name[32];
    uint64_t context_margin;  // bytes never touched; all ones when not measured
    uint64_t reserved[6];
};
static_assert(sizeof(guest_fiber_info) == 128);

// The saved state of a suspended fiber or of a thread's return point: the System V callee-saved registers (and a
// few others), the resume address, the x87 control word and MXCSR.
struct fiber_jump {
    uint64_t rax, rcx, rip, rbx, rsp, rbp, r8, r9, r10, r11, r12, r13, r14, r15;
    uint16_t fpu_control;
    uint16_t reserved;
    uint32_t mxcsr;
};
static_assert(offsetof(fiber_jump, fpu_control) == 112 && offsetof(fiber_jump, mxcsr) == 116);

// ---- Host side ----------------------------------------------------------------------------------------------------

// The name of the fiber the calling thread runs, or null outside fibers.
const char* runtime_fiber_current();

// "Runtime: fibers initialized=..., runs=..., switches=...".
void runtime_fiber_report();

// The switch primitives (runtime/fibers_switch.S).
extern "C" {
__attribute__((returns_twice)) int runtime_fiber_setjmp(fiber_jump* record);
[[noreturn]] void runtime_fiber_longjmp(const fiber_jump* record);
[[noreturn]] void runtime_fiber_entry(uint64_t stack_top, uint32_t* idle_state, uint32_t console_fpu, uint64_t entry,
                                      uint64_t initial_argument, uint64_t run_argument);
// Where an entry function that returned lands: the thread's run call stops the process.
[[noreturn]] void runtime_fiber_force_quit();
}

// ---- Guest side: 0 or a fiber error code ---------------------------------------------------------------------------

int32_t guest_fiber_initialize(guest_fiber* fiber, const char* name, uint64_t entry, uint64_t initial_argument,
                               uint64_t context, uint64_t size, const void* options, uint32_t build_version);
int32_t guest_fiber_initialize_with_option(guest_fiber* fiber, const char* name, uint64_t entry,
                                           uint64_t initial_argument, uint64_t context, uint64_t size,
                                           const void* options, uint32_t flags, uint32_t build_version);
int32_t guest_fiber_options_initialize(uint32_t* options);
int32_t guest_fiber_finalize(guest_fiber* fiber);
int32_t guest_fiber_run(guest_fiber* fiber, uint64_t run_argument, uint64_t* returned_argument);
int32_t guest_fiber_switch(guest_fiber* fiber, uint64_t run_argument, uint64_t* resumed_argument);
int32_t guest_fiber_get_self(guest_fiber** fiber);
int32_t guest_fiber_return_to_thread(uint64_t returned_argument, uint64_t* resumed_argument);
int32_t guest_fiber_attach_and_run(guest_fiber* fiber, uint64_t context, uint64_t size, uint64_t run_argument,
                                   uint64_t* returned_argument);
int32_t guest_fiber_attach_and_switch(guest_fiber* fiber, uint64_t context, uint64_t size, uint64_t run_argument,
                                      uint64_t* resumed_argument);
int32_t guest_fiber_get_info(guest_fiber* fiber, guest_fiber_info* info);
int32_t guest_fiber_start_context_size_check(uint32_t flags);
int32_t guest_fiber_stop_context_size_check();
int32_t guest_fiber_rename(guest_fiber* fiber, const char* name);
int32_t guest_fiber_get_thread_frame_pointer(uint64_t* out);
