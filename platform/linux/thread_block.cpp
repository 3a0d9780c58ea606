/*
 * Gives each attached thread a mapped block, reached through the gs base, that holds the block's
 * own address, the thread's stack bounds and 64-bit slots. thread_block_attach fills the block,
 * points gs at it, links it into a registry and sets a pthread key whose destructor frees it at
 * thread exit; thread_block_detach frees it earlier. Slot numbers are process-wide bits in one
 * atomic mask while the values live in the blocks, so freeing a slot walks the registry. The stack
 * and slot accessors work on the calling thread's block and fail or return 0 before an attach.
 */
#include "platform/thread_block.h"

#include <asm/prctl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifndef HWCAP2_FSGSBASE
#define HWCAP2_FSGSBASE (1 << 1)
#endif

namespace platform {
namespace {

// The block of the calling thread. gs is the truth the guest sees; this copy saves a system call on the slot paths.
thread_local unsigned char* current_block = nullptr;

// Blocks of all live threads, so that freeing a slot can clear it everywhere. The list is threaded through the blocks
// themselves (two links past the slots, in space no caller reads) so that it owns nothing and still works while
// threads exit during static destruction.
constexpr size_t link_next = thread_block_size - 16;
constexpr size_t link_prev = thread_block_size - 8;
// If the links overlapped the last slot, setting that slot would corrupt the list.
static_assert(link_next >= thread_block_tls_slot_offset(thread_block_tls_slot_count));

// Guards the head and the links inside the blocks. A block is unlinked under this lock before it
// is unmapped, so a walk that holds the lock never meets unmapped memory.
std::mutex registry_lock;
unsigned char* registry_head = nullptr;

// Bit n is set while slot n is allocated.
std::atomic<uint64_t> slots_in_use{0};

pthread_key_t exit_key;
void free_block_at_exit(void* block);
void make_exit_key() {
    pthread_key_create(&exit_key, free_block_at_exit);
}
pthread_once_t exit_key_once = PTHREAD_ONCE_INIT;

bool set_gs_base(uintptr_t base) {
    return syscall(SYS_arch_prctl, ARCH_SET_GS, base) == 0;
}

// rdgsbase is a plain instruction when the kernel enables it (Linux 5.9 and later); otherwise we ask the kernel.
// Decided at load time, so that the first call may come from a signal handler.
const bool has_rdgsbase = (getauxval(AT_HWCAP2) & HWCAP2_FSGSBASE) != 0;

uintptr_t gs_base() {
    uintptr_t base = 0;
    if (has_rdgsbase) {
        asm volatile("rdgsbase %0" : "=r"(base));
    } else if (syscall(SYS_arch_prctl, ARCH_GET_GS, &base) != 0) {
        base = 0;
    }
    return base;
}

// memcpy lets fields of differing types be stored in raw bytes without breaking aliasing rules.
template <typename T>
void store_field(unsigned char* block, size_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof value);
}

template <typename T>
T load_field(const unsigned char* block, size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

void registry_add(unsigned char* block) {
    std::lock_guard lock(registry_lock);
    store_field(block, link_next, registry_head);
    store_field<unsigned char*>(block, link_prev, nullptr);
    if (registry_head) store_field(registry_head, link_prev, block);
    registry_head = block;
}

void registry_remove(unsigned char* block) {
    std::lock_guard lock(registry_lock);
    auto* next = load_field<unsigned char*>(block, link_next);
    auto* prev = load_field<unsigned char*>(block, link_prev);
    if (next) store_field(next, link_prev, prev);
    // A block without a predecessor is the head, so the head itself has to move on.
    if (prev) {
        store_field(prev, link_next, next);
    } else {
        registry_head = next;
    }
}

bool fill_stack_fields(unsigned char* block) {
    pthread_attr_t attr;
    if (int error = pthread_getattr_np(pthread_self(), &attr); error != 0) {
        errno = error;
        return false;
    }
    void* low = nullptr;
    size_t size = 0;
    int error = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        errno = error;
        return false;
    }
    // The stack grows downwards, so its base is the high end: low 0x10000 with size 0x4000 gives
    // base 0x14000 and limit 0x10000.
    const uintptr_t limit = reinterpret_cast<uintptr_t>(low);
    store_field<uint64_t>(block, thread_block_stack_base, limit + size);
    store_field<uint64_t>(block, thread_block_stack_limit, limit);
    store_field<uint64_t>(block, thread_block_deallocation_stack, limit);
    return true;
}

void free_block(unsigned char* block) {
    registry_remove(block);
    // gs and current_block belong to the calling thread, so they are reset only when they refer to
    // this block, and before the memory goes away.
    if (current_block == block) {
        set_gs_base(0);
        current_block = nullptr;
    }
    munmap(block, thread_block_size);
}

void free_block_at_exit(void* block) {
    free_block(static_cast<unsigned char*>(block));
}

}  // namespace

void* thread_block_attach() {
    // Attaching again returns the same block, with its slots and bounds untouched.
    if (current_block) return current_block;
    pthread_once(&exit_key_once, make_exit_key);

    // Anonymous memory starts zeroed, so a slot reads 0 until this thread sets it.
    void* memory = mmap(nullptr, thread_block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* block = static_cast<unsigned char*>(memory);
    store_field<uint64_t>(block, thread_block_self, reinterpret_cast<uintptr_t>(block));
    if (!fill_stack_fields(block) || !set_gs_base(reinterpret_cast<uintptr_t>(block))) {
        // munmap may change errno, and the caller needs the first failure.
        int error = errno;
        munmap(block, thread_block_size);
        errno = error;
        return nullptr;
    }
    registry_add(block);
    current_block = block;
    // The destructor runs only for threads whose key value is not null.
    pthread_setspecific(exit_key, block);
    return block;
}

// Reads the real gs base instead of the cached pointer, so it gives null for a thread whose base
// is zero.
void* thread_block_current() {
    return reinterpret_cast<void*>(gs_base());
}

void thread_block_detach() {
    if (!current_block) return;
    // Clearing the key first keeps the exit destructor from freeing the block a second time.
    pthread_setspecific(exit_key, nullptr);
    free_block(current_block);
}

bool thread_block_get_stack(thread_stack_bounds* bounds) {
    if (!current_block || !bounds) {
        errno = EINVAL;
        return false;
    }
    bounds->base = load_field<uint64_t>(current_block, thread_block_stack_base);
    bounds->limit = load_field<uint64_t>(current_block, thread_block_stack_limit);
    bounds->deallocation = load_field<uint64_t>(current_block, thread_block_deallocation_stack);
    return true;
}

// Changes only the recorded bounds; the stack pointer does not move.
bool thread_block_set_stack(const thread_stack_bounds& bounds) {
    if (!current_block) {
        errno = EINVAL;
        return false;
    }
    store_field(current_block, thread_block_stack_base, bounds.base);
    store_field(current_block, thread_block_stack_limit, bounds.limit);
    store_field(current_block, thread_block_deallocation_stack, bounds.deallocation);
    return true;
}

int tls_slot_alloc() {
    uint64_t used = slots_in_use.load(std::memory_order_relaxed);
    for (;;) {
        if (used == ~uint64_t{0}) {
            errno = EAGAIN;
            return -1;
        }
        // Takes the lowest clear bit: a mask of 0b1011 has two trailing ones, so slot 2 is chosen
        // and the mask becomes 0b1111. A failed exchange reloads the mask, and the full check runs
        // again.
        const int slot = std::countr_one(used);
        if (slots_in_use.compare_exchange_weak(used, used | (uint64_t{1} << slot), std::memory_order_acq_rel)) {
            return slot;
        }
    }
}

// Values are cleared in all registered blocks before the bit is released. In the other order, a
// thread could allocate the slot again and have its new value wiped by this loop.
void tls_slot_free(int slot) {
    if (slot < 0 || slot >= thread_block_tls_slot_count) return;
    {
        std::lock_guard lock(registry_lock);
        for (unsigned char* block = registry_head; block; block = load_field<unsigned char*>(block, link_next)) {
            store_field<uint64_t>(block, thread_block_tls_slot_offset(slot), 0);
        }
    }
    slots_in_use.fetch_and(~(uint64_t{1} << slot), std::memory_order_acq_rel);
}

uint64_t tls_slot_get(int slot) {
    // A result of 0 can mean an unset slot, a bad slot number or no block; errno does not tell
    // them apart.
    if (!current_block || slot < 0 || slot >= thread_block_tls_slot_count) return 0;
    return load_field<uint64_t>(current_block, thread_block_tls_slot_offset(slot));
}

bool tls_slot_set(int slot, uint64_t value) {
    if (!current_block || slot < 0 || slot >= thread_block_tls_slot_count) {
        errno = EINVAL;
        return false;
    }
    store_field(current_block, thread_block_tls_slot_offset(slot), value);
    return true;
}

}  // namespace platform
