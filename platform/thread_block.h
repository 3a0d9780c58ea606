// The per-thread block that stands where code written for Windows expects the thread environment block: a private,
// zero-initialised block whose base is the thread's gs base, so that `mov rax, gs:[offset]` reads its fields.
//
// Only the fields the runtime uses are kept: the stack bounds (rewritten during host-stack switches) and 64
// thread-local slots. Linux user space addresses its own TLS through fs, so gs is ours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr size_t thread_block_size = 0x2000;

inline constexpr size_t thread_block_stack_base = 0x08;   // high end of the thread's stack
inline constexpr size_t thread_block_stack_limit = 0x10;  // low end of the thread's stack
inline constexpr size_t thread_block_self = 0x30;         // the block's own address
inline constexpr size_t thread_block_deallocation_stack = 0x1478;
inline constexpr size_t thread_block_tls_slots = 0x1480;
inline constexpr int thread_block_tls_slot_count = 64;

constexpr size_t thread_block_tls_slot_offset(int slot) {
    return thread_block_tls_slots + 8 * static_cast<size_t>(slot);
}

static_assert(thread_block_tls_slot_offset(thread_block_tls_slot_count) <= thread_block_size);

// Gives the calling thread its block if it has none, with the stack fields filled in, and points gs at it. Returns the
// block's base (the same one on every call), or nullptr with errno set. A thread that exits with a block loses it.
void* thread_block_attach();

// The calling thread's block (its gs base), nullptr when it has none.
void* thread_block_current();

// Frees the calling thread's block and clears its gs base; nothing when it has none.
void thread_block_detach();

// The stack fields of the calling thread's block: what the host-stack switch compares the stack pointer against
// and rewrites while a host call runs on a host stack.
struct thread_stack_bounds {
    uint64_t base = 0;          // high end
    uint64_t limit = 0;         // low end
    uint64_t deallocation = 0;  // low end of the whole reservation
};

// False (errno EINVAL) for a thread without a block.
bool thread_block_get_stack(thread_stack_bounds* bounds);
bool thread_block_set_stack(const thread_stack_bounds& bounds);

// Slot numbers are process-wide, like TlsAlloc's: -1 (errno EAGAIN) when all 64 are taken. A newly allocated slot
// reads 0 on every thread, because freeing a slot clears it in every block.
int tls_slot_alloc();
void tls_slot_free(int slot);

// The calling thread's value in `slot`: 0 without a block or for a slot out of range.
uint64_t tls_slot_get(int slot);

// False (errno EINVAL) for a slot out of range or a thread without a block.
bool tls_slot_set(int slot, uint64_t value);

}  // namespace platform
