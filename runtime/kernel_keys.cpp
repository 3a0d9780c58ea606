// One-time initialisation and thread-specific data keys.
//
// Keys 1..255 are process-wide entries {in use, destructor}; each host thread keeps its own 256 value slots,
// allocated on its first store. Every creation of a key gives it a new generation, and a slot remembers the
// generation it was stored under: a value stored for a key that was deleted since stays readable (the console
// keeps it), but a key created again in the same place starts out null in every thread, and its destructor never
// sees a value that belonged to the key's previous life.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "runtime/compat.h"
#include "runtime/kernel.h"
#include "runtime/threads.h"

namespace {

// ---- Once ----

enum : int32_t { once_not_run = 0, once_done = 1, once_running = 2 };

int32_t run_once(int32_t* word, guest_once_routine routine, int32_t invalid) {
    if (!word || !routine) return invalid;
    std::atomic_ref<int32_t> state(*word);
    for (;;) {
        int32_t seen = state.load(std::memory_order_acquire);
        if (seen == once_done) return 0;
        if (seen == once_not_run &&
            state.compare_exchange_strong(seen, once_running, std::memory_order_acquire, std::memory_order_acquire)) {
            // Guest code called by the runtime: a thread exit inside it must not jump over this frame.
            runtime_thread_enter_guest_callback();
            routine();
            runtime_thread_leave_guest_callback();
            state.store(once_done, std::memory_order_release);
            return 0;
        }
        compat_sleep_ns(0);  // another thread runs the routine
    }
}

// ---- Keys ----

constexpr int32_t key_count = 256;  // ids 1..255; entry 0 is never used

struct key_entry {
    std::atomic<uint32_t> in_use{0};
    std::atomic<guest_key_destructor> destructor{nullptr};
    std::atomic<uint32_t> generation{0};
};

key_entry keys[key_count];
std::mutex key_lock;

struct key_slot {
    const void* value;
    uint32_t generation;
};

thread_local key_slot* slots;  // key_count entries, or null before the thread's first store

bool valid_id(int32_t key) { return key >= 1 && key < key_count; }

// Frees a thread's slots when its host thread ends.
pthread_key_t slots_owner;

void free_slots(void* block) {
    std::free(block);
    slots = nullptr;
}

key_slot* own_slots() {
    if (key_slot* mine = slots) return mine;
    static const bool owner_ready = pthread_key_create(&slots_owner, free_slots) == 0;
    auto* block = static_cast<key_slot*>(std::calloc(key_count, sizeof(key_slot)));
    if (!block) return nullptr;
    if (owner_ready) pthread_setspecific(slots_owner, block);
    slots = block;
    return block;
}

int32_t create_key(int32_t* key, guest_key_destructor destructor, bool posix) {
    const int32_t einval = posix ? console_einval : kernel_einval;
    if (!key) return einval;
    std::lock_guard lock(key_lock);
    for (int32_t id = 1; id < key_count; ++id) {
        key_entry& entry = keys[id];
        if (entry.in_use.load(std::memory_order_relaxed)) continue;
        entry.destructor.store(destructor, std::memory_order_relaxed);
        entry.generation.store(entry.generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        entry.in_use.store(1, std::memory_order_release);
        *key = id;
        return 0;
    }
    return posix ? console_eagain : kernel_eagain;
}

int32_t delete_key(int32_t key, bool posix) {
    const int32_t einval = posix ? console_einval : kernel_einval;
    if (!valid_id(key)) return einval;
    std::lock_guard lock(key_lock);
    key_entry& entry = keys[key];
    const uint32_t was_in_use = entry.in_use.exchange(0, std::memory_order_relaxed);
    entry.destructor.store(nullptr, std::memory_order_relaxed);
    return was_in_use ? 0 : einval;
}

int32_t set_value(int32_t key, const void* value, bool posix) {
    if (!valid_id(key) || !keys[key].in_use.load(std::memory_order_acquire))
        return posix ? console_einval : kernel_einval;
    key_slot* mine = own_slots();
    if (!mine) return posix ? console_enomem : kernel_enomem;
    mine[key] = {value, keys[key].generation.load(std::memory_order_relaxed)};
    return 0;
}

}  // namespace

int32_t guest_once(int32_t* once, guest_once_routine routine) { return run_once(once, routine, kernel_einval); }
int32_t guest_posix_once(int32_t* once, guest_once_routine routine) {
    return run_once(once, routine, console_einval);
}

int32_t guest_key_create(int32_t* key, guest_key_destructor destructor) { return create_key(key, destructor, false); }
int32_t guest_key_delete(int32_t key) { return delete_key(key, false); }
int32_t guest_setspecific(int32_t key, const void* value) { return set_value(key, value, false); }
int32_t guest_posix_key_create(int32_t* key, guest_key_destructor destructor) {
    return create_key(key, destructor, true);
}
int32_t guest_posix_key_delete(int32_t key) { return delete_key(key, true); }
int32_t guest_posix_setspecific(int32_t key, const void* value) { return set_value(key, value, true); }

void* guest_getspecific(int32_t key) {
    const key_slot* mine = slots;
    if (!valid_id(key) || !mine) return nullptr;
    const key_slot& slot = mine[key];
    if (slot.generation != keys[key].generation.load(std::memory_order_relaxed)) return nullptr;
    return const_cast<void*>(slot.value);
}

void runtime_thread_keys_cleanup() {
    key_slot* mine = slots;
    if (!mine) return;
    constexpr int passes = 4;
    for (int pass = 0; pass < passes; ++pass) {
        bool called = false;
        for (int32_t id = 1; id < key_count; ++id) {
            key_slot& slot = mine[id];
            if (!slot.value) continue;
            guest_key_destructor destructor;
            {
                std::lock_guard lock(key_lock);
                const key_entry& entry = keys[id];
                if (!entry.in_use.load(std::memory_order_relaxed) ||
                    entry.generation.load(std::memory_order_relaxed) != slot.generation)
                    continue;
                destructor = entry.destructor.load(std::memory_order_relaxed);
            }
            if (!destructor) continue;
            void* old = const_cast<void*>(slot.value);
            slot.value = nullptr;
            destructor(old);  // guest code: may store new values, create or delete keys
            called = true;
        }
        if (!called) break;
    }
}
