// Read-write locks, each on its own host mutex and condition variable.
//
// Records live in one reservation of address space and are never given back, only reused: a guest word is checked
// to name a constructed record slot there that is in use before anything is read through it, without a shared
// lock, and a thread that raced a destroy reads a dead record rather than freed memory. The process-wide
// `registry_lock` guards only creation, destruction and the walks of the diagnostics; a record's own mutex guards
// its state, its holder entries and its counters. Holder entries are recycled through a per-thread list of spares,
// since an uncontended read lock makes and drops one per acquisition; such a read and its unlock take the record's
// guard once each and nothing else that is shared.
#include "runtime/rwlock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <iterator>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/memory.h"
#include "runtime/compat.h"
#include "runtime/event_flags.h"
#include "runtime/fibers.h"
#include "runtime/kernel.h"
#include "runtime/kernel_time.h"
#include "runtime/loader.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

constexpr uint64_t hang_report_ms = 5000;
constexpr uint32_t default_slice_ms = 1000;
constexpr size_t fiber_name_size = 32;

enum acquire_mode { mode_read, mode_write, mode_try_read, mode_try_write, mode_timed_read, mode_timed_write };

bool is_write(acquire_mode m) { return m == mode_write || m == mode_try_write || m == mode_timed_write; }
bool is_try(acquire_mode m) { return m == mode_try_read || m == mode_try_write; }
bool is_timed(acquire_mode m) { return m == mode_timed_read || m == mode_timed_write; }

// One per host thread that holds or waits for a lock.
struct holder_entry {
    uint64_t thread;
    uint32_t read_holds;
    uint32_t write_held;
    uint32_t waiting;
    uint64_t caller;
    uint64_t taken_ms;
    char fiber[fiber_name_size];
    holder_entry* next;
};

// The guard of one record: a spin lock, since it is held for a few dozen instructions at a time (a wait lets go of
// it), and its release is then a plain store. A thread that fails to take it for a while yields between tries, so
// that a holder the host preempted gets to run.
class record_guard {
public:
    void lock() {
        if (!held_.exchange(1, std::memory_order_acquire)) [[likely]]
            return;
        lock_contended();
    }
    void unlock() { held_.store(0, std::memory_order_release); }

private:
    [[gnu::noinline]] void lock_contended() {
        for (unsigned tries = 0;; ++tries) {
            if (!held_.load(std::memory_order_relaxed) && !held_.exchange(1, std::memory_order_acquire)) return;
            if (tries < 100) __builtin_ia32_pause();
            else std::this_thread::yield();
        }
    }

    std::atomic<uint32_t> held_{0};
};

// What an uncontended acquisition and release touch lies in the first cache line. The guard and `live` have words of
// their own: the compiler may read neighbouring plain fields with one wider load, never into an atomic.
struct alignas(64) lock_record {
    record_guard guard;                // everything below but `live` and `next`
    std::atomic<uint32_t> live{0};     // written under both locks, read without either
    uint32_t readers = 0;
    uint32_t writer = 0;
    uint32_t waiting_writers = 0;
    uint32_t waiters = 0;
    holder_entry* holders = nullptr;  // newest first
    uint64_t reads = 0, writes = 0, unlocks = 0;
    std::condition_variable_any changed;
    lock_record* next = nullptr;  // the registry (newest first) or the spare records; under `registry_lock`
};
static_assert(offsetof(lock_record, unlocks) + sizeof(uint64_t) <= 64);

// Address space for the records: a million and more live locks. Pages are committed as records are first needed.
constexpr size_t arena_bytes = size_t{1} << 28;
constexpr size_t arena_step = 64 * 1024;

std::mutex registry_lock;
lock_record* registry = nullptr;
lock_record* spare_records = nullptr;
unsigned char* arena = nullptr;
size_t arena_committed = 0;                  // bytes, under `registry_lock`
std::atomic<size_t> constructed_records{0};  // slots from the arena's start that hold a record
size_t created_count;                        // under `registry_lock`
uint64_t retired_reads, retired_writes, retired_unlocks;  // of destroyed records, under `registry_lock`
std::atomic<size_t> foreign_unlocks_count{0};

// ---- Spare holder entries ----
// A thread keeps up to `kept_spares` entries it dropped; more, and those of an ended thread, go to the shared list.

constexpr unsigned kept_spares = 16;

std::mutex spares_lock;
holder_entry* shared_spares = nullptr;

struct thread_spares {
    holder_entry* list = nullptr;
    unsigned count = 0;
    bool armed = false;  // an ended thread hands its spares on
};
thread_local thread_spares my_spares;  // constant-initialised: a plain thread-local access

void give_to_shared(holder_entry* first) {
    if (!first) return;
    holder_entry* last = first;
    while (last->next) last = last->next;
    std::lock_guard lock(spares_lock);
    last->next = shared_spares;
    shared_spares = first;
}

struct spares_returner {
    ~spares_returner() {
        give_to_shared(my_spares.list);
        my_spares.list = nullptr;
        my_spares.count = 0;
    }
};

[[gnu::noinline]] void arm_spares() {
    thread_local spares_returner returner;
    (void)returner;
    my_spares.armed = true;
}

holder_entry* take_spare() {
    thread_spares& mine = my_spares;
    if (holder_entry* h = mine.list) [[likely]] {
        mine.list = h->next;
        --mine.count;
        return h;
    }
    {
        std::lock_guard lock(spares_lock);
        if (holder_entry* h = shared_spares) {
            shared_spares = h->next;
            return h;
        }
    }
    return new (std::nothrow) holder_entry;
}

void keep_spare(holder_entry* h) {
    thread_spares& mine = my_spares;
    if (mine.count == kept_spares) [[unlikely]] {
        h->next = nullptr;
        give_to_shared(h);
        return;
    }
    if (!mine.armed) [[unlikely]]
        arm_spares();
    h->next = mine.list;
    mine.list = h;
    ++mine.count;
}

std::atomic<uint64_t (*)()> clock_now{nullptr};
std::atomic<uint32_t> slice_ms{default_slice_ms};

uint64_t now_ms() {
    const auto now = clock_now.load(std::memory_order_relaxed);
    return now ? now() : platform::monotonic_coarse_ms();
}

uint64_t this_thread() {
    // The host id costs a system call; it never changes for a thread. Constant-initialised: a plain thread-local
    // access.
    thread_local uint64_t id = 0;
    if (id == 0) [[unlikely]]
        id = compat_thread_id();
    return id;
}

// The caller as every message writes it: an image offset when it lies in the game's image.
struct caller_text {
    char text[40];
    explicit caller_text(uint64_t caller) {
        if (caller >= runtime_image_start && caller < runtime_image_end)
            std::snprintf(text, sizeof text, "image+0x%llx", (unsigned long long)(caller - runtime_image_start));
        else
            std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(caller));
    }
};

// Copies a fiber name (null: none), cut to fit. Not snprintf: this runs on every acquisition.
void copy_name(char (&out)[fiber_name_size], const char* name) {
    size_t n = 0;
    if (name)
        for (; n + 1 < fiber_name_size && name[n]; ++n) out[n] = name[n];
    out[n] = 0;
}

void report_counters() {
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_rwlocks, runtime_rwlock_report), true);
}

// The record a word names, or null when it names no record slot of ours that is in use. Takes no lock.
[[gnu::always_inline]] inline lock_record* record_of(guest_word value) {
    const size_t constructed = constructed_records.load(std::memory_order_acquire);
    if (constructed == 0) return nullptr;
    const uintptr_t offset = value - reinterpret_cast<uintptr_t>(arena);
    if (offset % sizeof(lock_record) != 0 || offset / sizeof(lock_record) >= constructed) return nullptr;
    auto* r = reinterpret_cast<lock_record*>(value);
    return r->live.load(std::memory_order_acquire) ? r : nullptr;
}

// A record from the spares or the arena, put on the registry. Under `registry_lock`.
int32_t create_record(lock_record** out) {
    lock_record* r = spare_records;
    if (r) {
        spare_records = r->next;
    } else {
        const size_t slot = constructed_records.load(std::memory_order_relaxed);
        const size_t end = (slot + 1) * sizeof(lock_record);
        if (!arena && !(arena = static_cast<unsigned char*>(platform::reserve_anywhere(arena_bytes))))
            return kernel_enomem;
        if (end > arena_bytes) return kernel_enomem;
        if (end > arena_committed) {
            const size_t grown = (end + arena_step - 1) / arena_step * arena_step;
            if (!platform::commit(arena + arena_committed, grown - arena_committed,
                                  platform::prot_read | platform::prot_write))
                return kernel_enomem;
            arena_committed = grown;
        }
        r = new (arena + slot * sizeof(lock_record)) lock_record;
        constructed_records.store(slot + 1, std::memory_order_release);
    }
    {
        std::lock_guard guard(r->guard);
        r->readers = r->writer = r->waiting_writers = r->waiters = 0;
        r->holders = nullptr;
        r->reads = r->writes = r->unlocks = 0;
        r->live.store(1, std::memory_order_release);
    }
    r->next = registry;
    registry = r;
    ++created_count;
    report_counters();
    *out = r;
    return 0;
}

holder_entry* find_holder(const lock_record* r, uint64_t thread) {
    for (holder_entry* h = r->holders; h; h = h->next)
        if (h->thread == thread) return h;
    return nullptr;
}

holder_entry* new_holder(lock_record* r, uint64_t thread) {
    holder_entry* h = take_spare();
    if (!h) return nullptr;
    h->thread = thread;
    h->read_holds = h->write_held = h->waiting = 0;
    h->caller = h->taken_ms = 0;
    h->fiber[0] = 0;
    h->next = r->holders;
    r->holders = h;
    return h;
}

// Takes an entry off the record's holders and keeps it as a spare.
void drop_holder(lock_record* r, holder_entry* h) {
    for (holder_entry** link = &r->holders; *link; link = &(*link)->next) {
        if (*link != h) continue;
        *link = h->next;
        keep_spare(h);
        return;
    }
}

// Gives an entry back once it holds and awaits nothing.
void drop_if_idle(lock_record* r, holder_entry* h) {
    if (h->read_holds || h->write_held || h->waiting) return;
    drop_holder(r, h);
}

void dump_lock_locked(const lock_record* r) {
    std::fprintf(stderr, "  rwlock %p: readers %u, writer %u, waiting writers %u\n", static_cast<const void*>(r),
                 r->readers, r->writer, r->waiting_writers);
    const uint64_t now = now_ms();
    for (const holder_entry* h = r->holders; h; h = h->next) {
        if (!h->read_holds && !h->write_held) {
            std::fprintf(stderr, "    thread %lu: waiting\n", (unsigned long)h->thread);
            continue;
        }
        const bool in_fiber = h->fiber[0] != 0;
        std::fprintf(stderr, "    thread %lu: %u read(s)%s%s, taken %.1f s ago by %s%s%s%s\n", (unsigned long)h->thread,
                     h->read_holds, h->write_held ? ", WRITE" : "", h->waiting ? ", waiting" : "",
                     double(now - h->taken_ms) / 1000.0, caller_text(h->caller).text, in_fiber ? " in fiber '" : "",
                     in_fiber ? h->fiber : "", in_fiber ? "'" : "");
    }
}

// The console code of a host error met while waiting; one the console has no code for ends the process.
int32_t rwlock_error(int host_error) {
    switch (host_error) {
    case 0: return 0;
    case EPERM: return kernel_eperm;
    case EAGAIN: return kernel_eagain;
    case ENOMEM: return kernel_enomem;
    case EBUSY: return kernel_ebusy;
    case EINVAL: return kernel_einval;
    case EDEADLK: return kernel_edeadlk;
    case ETIMEDOUT: return kernel_etimedout;
    default:
        std::printf("STOP: unmapped rwlock error %d\n", host_error);
        runtime_terminate(21);
    }
}

// Waits once: until the guest's deadline in the timed modes, else for one slice of the monotonic clock. 0 after a
// wakeup or the end of a slice, ETIMEDOUT when a guest deadline passed.
int wait_once(std::unique_lock<record_guard>& lock, lock_record* r, const guest_timespec* deadline) {
    if (deadline) return r->changed.wait_until(lock, wall_deadline(*deadline)) == std::cv_status::timeout ? ETIMEDOUT : 0;
    r->changed.wait_for(lock, std::chrono::milliseconds(slice_ms.load(std::memory_order_relaxed)));
    return 0;
}

void print_hang(std::unique_lock<record_guard>& lock, const lock_record* r, bool write, uint64_t caller) {
    const char* fiber = runtime_fiber_current();
    std::fprintf(stderr,
                 "Runtime: thread %lu%s%s%s has waited 5 s for a %s lock (caller %s); the game hangs here unless a "
                 "holder releases it:\n",
                 (unsigned long)this_thread(), fiber ? " (fiber '" : "", fiber ? fiber : "", fiber ? "')" : "",
                 write ? "write" : "read", caller_text(caller).text);
    dump_lock_locked(r);
    std::fflush(stderr);
    // The event-flag module may ask this one for its holds while it holds a flag: never the other way round.
    lock.unlock();
    runtime_eventflag_dump();
    lock.lock();
}

// Locks the record a word names into `lock`; a static word (0) gets its record first when `create`. 0 or a code.
int32_t lock_record_of(guest_word* word, bool create, std::unique_lock<record_guard>& lock, lock_record** out) {
    for (;;) {
        guest_word value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if (value == 0 && create) {
            std::lock_guard registry_guard(registry_lock);
            value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            if (value == 0) {
                lock_record* made;
                if (const int32_t e = create_record(&made)) return e;
                value = reinterpret_cast<guest_word>(made);
                __atomic_store_n(word, value, __ATOMIC_RELEASE);
            }
        }
        lock_record* r = record_of(value);
        if (!r) return kernel_einval;
        lock = std::unique_lock(r->guard);
        if (r->live.load(std::memory_order_relaxed) && __atomic_load_n(word, __ATOMIC_ACQUIRE) == value) [[likely]] {
            *out = r;
            return 0;
        }
        lock.unlock();  // destroyed (and perhaps made again) since the word was read: look again
    }
}

int32_t acquire(guest_word* word, acquire_mode mode, const guest_timespec* deadline, uint64_t caller) {
    if (!word) return kernel_einval;
    std::unique_lock<record_guard> lock;
    lock_record* r = nullptr;
    if (const int32_t e = lock_record_of(word, true, lock, &r)) return e;
    const bool write = is_write(mode);
    const uint64_t thread = this_thread();
    holder_entry* h = find_holder(r, thread);
    if (h && (h->write_held || (h->read_holds && write))) return is_try(mode) ? kernel_ebusy : kernel_edeadlk;
    if (h && !write && h->read_holds == UINT32_MAX) return kernel_eagain;
    if (is_timed(mode) && (!deadline || uint64_t(deadline->nanoseconds) >= 1000000000u)) return kernel_einval;
    if (!h && !(h = new_holder(r, thread))) return kernel_enomem;
    ++r->waiters;
    ++h->waiting;

    int32_t result = 0;
    uint64_t started = 0;
    bool waited = false, reported = false;
    for (;;) {
        const bool available =
            write ? !r->writer && !r->readers : !r->writer && (!r->waiting_writers || h->read_holds);
        if (available) break;
        if (is_try(mode)) {
            result = kernel_ebusy;
            break;
        }
        if (!waited) {
            started = now_ms();
            waited = true;
        }
        if (write) ++r->waiting_writers;
        const int error = wait_once(lock, r, is_timed(mode) ? deadline : nullptr);
        if (write) --r->waiting_writers;
        if (error) {
            result = rwlock_error(error);
            break;
        }
        if (!reported && now_ms() - started >= hang_report_ms) {
            reported = true;
            print_hang(lock, r, write, caller);
        }
    }

    --r->waiters;
    --h->waiting;
    if (result == 0) {
        if (write) {
            r->writer = 1;
            h->write_held = 1;
            ++r->writes;
        } else {
            ++r->readers;
            ++h->read_holds;
            ++r->reads;
        }
        h->caller = caller;
        h->taken_ms = now_ms();
        copy_name(h->fiber, runtime_fiber_current());
        return 0;
    }
    if (write) r->changed.notify_all();  // readers held back by this writer look again
    drop_if_idle(r, h);
    return result;
}

int32_t release(guest_word* word, uint64_t caller) {
    if (!word) return kernel_einval;
    std::unique_lock<record_guard> lock;
    lock_record* r = nullptr;
    if (const int32_t e = lock_record_of(word, false, lock, &r)) return e;
    if (!r->holders) return kernel_eperm;
    const uint64_t thread = this_thread();
    holder_entry* h = find_holder(r, thread);
    if (!h || (!h->read_holds && !h->write_held)) {
        // A thread that holds nothing releases another thread's hold: a writer's first, else the newest reader's.
        h = nullptr;
        for (holder_entry* e = r->holders; e && !h; e = e->next)
            if (e->write_held) h = e;
        for (holder_entry* e = r->holders; e && !h; e = e->next)
            if (e->read_holds) h = e;
        if (!h) return kernel_eperm;
        if (foreign_unlocks_count.fetch_add(1, std::memory_order_relaxed) == 0)
            std::printf("Runtime: rwlock %s hold of thread %lu released by thread %lu (%s)\n",
                        h->write_held ? "write" : "read", (unsigned long)h->thread, (unsigned long)thread,
                        caller_text(caller).text);
    }
    // A thread never holds a lock for reading and writing at once: what the entry still holds is known here, and
    // is not read back from the two fields just written.
    uint32_t still_held = 0;
    if (h->write_held) {
        r->writer = 0;
        h->write_held = 0;
    } else {
        --r->readers;
        still_held = --h->read_holds;
    }
    ++r->unlocks;
    // With nobody inside an acquisition there is nobody to wake.
    if (r->waiters && !r->writer && (r->readers == 0 || r->waiting_writers)) r->changed.notify_all();
    if (still_held == 0 && h->waiting == 0) drop_holder(r, h);
    return 0;
}

// The common case of a read lock, without a word to create, a hold of this thread on the lock, a writer or a queued
// writer: the entry is filled before the guard is taken and linked under it. False: acquire() decides.
[[gnu::always_inline]] inline bool read_uncontended(guest_word* word, uint64_t caller) {
    if (!word) [[unlikely]]
        return false;
    const guest_word value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    lock_record* r = record_of(value);
    holder_entry* h = my_spares.list;
    if (!r || !h) [[unlikely]]
        return false;
    const uint64_t thread = this_thread();
    h->thread = thread;
    h->read_holds = 1;
    h->write_held = h->waiting = 0;
    h->caller = caller;
    h->taken_ms = now_ms();
    copy_name(h->fiber, runtime_fiber_current());
    std::lock_guard guard(r->guard);
    if (!r->live.load(std::memory_order_relaxed) || __atomic_load_n(word, __ATOMIC_ACQUIRE) != value || r->writer ||
        r->waiting_writers || find_holder(r, thread)) [[unlikely]]
        return false;
    my_spares.list = h->next;
    --my_spares.count;
    h->next = r->holders;
    r->holders = h;
    ++r->readers;
    ++r->reads;
    return true;
}

// The common case of an unlock: the thread's single read hold, the newest entry, with nobody inside an acquisition.
// False: release() decides.
[[gnu::always_inline]] inline bool unlock_uncontended(guest_word* word) {
    if (!word) [[unlikely]]
        return false;
    const guest_word value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    lock_record* r = record_of(value);
    if (!r) [[unlikely]]
        return false;
    const uint64_t thread = this_thread();
    holder_entry* h;
    {
        std::lock_guard guard(r->guard);
        h = r->holders;
        if (!r->live.load(std::memory_order_relaxed) || __atomic_load_n(word, __ATOMIC_ACQUIRE) != value || !h ||
            h->thread != thread || h->read_holds != 1 || h->waiting || r->waiters) [[unlikely]]
            return false;
        r->holders = h->next;
        --r->readers;
        ++r->unlocks;
    }
    keep_spare(h);
    return true;
}

int32_t init(guest_word* word, const guest_word* attr) {
    if (!word) return kernel_einval;
    if (attr) {
        if (*attr == 0) return kernel_einval;
        std::printf("STOP: non-default PS4 rwlock attributes are not implemented\n");
        runtime_terminate(21);
    }
    std::lock_guard lock(registry_lock);
    lock_record* r;
    if (const int32_t e = create_record(&r)) return e;
    __atomic_store_n(word, reinterpret_cast<guest_word>(r), __ATOMIC_RELEASE);
    return 0;
}

int32_t destroy(guest_word* word) {
    if (!word) return kernel_einval;
    std::lock_guard lock(registry_lock);
    const guest_word value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (value == 0) return 0;
    lock_record* r = record_of(value);
    if (!r) return kernel_einval;
    {
        std::lock_guard guard(r->guard);
        if (r->waiters || r->holders) return kernel_ebusy;
        r->live.store(0, std::memory_order_release);
        retired_reads += r->reads;
        retired_writes += r->writes;
        retired_unlocks += r->unlocks;
    }
    for (lock_record** link = &registry; *link; link = &(*link)->next) {
        if (*link != r) continue;
        *link = r->next;
        break;
    }
    r->next = spare_records;
    spare_records = r;
    __atomic_store_n(word, rwlock_word_destroyed, __ATOMIC_RELEASE);
    return 0;
}

}  // namespace

void runtime_rwlock_dump() {
    std::lock_guard lock(registry_lock);
    std::fputs("Runtime: rwlocks held now:\n", stderr);
    for (lock_record* r = registry; r; r = r->next) {
        std::lock_guard guard(r->guard);
        if (r->readers || r->writer || r->waiting_writers) dump_lock_locked(r);
    }
    std::fflush(stderr);
}

size_t runtime_rwlock_stale_holds(uint64_t seconds) {
    std::lock_guard lock(registry_lock);
    const uint64_t now = now_ms();
    size_t stale = 0;
    for (lock_record* r = registry; r; r = r->next) {
        std::lock_guard guard(r->guard);
        for (const holder_entry* h = r->holders; h; h = h->next)
            if ((h->read_holds || h->write_held) && (now - h->taken_ms) / 1000 > seconds) ++stale;
    }
    return stale;
}

void runtime_rwlock_report() {
    std::lock_guard lock(registry_lock);
    uint64_t reads = retired_reads, writes = retired_writes, unlocks = retired_unlocks;
    for (lock_record* r = registry; r; r = r->next) {
        std::lock_guard guard(r->guard);
        reads += r->reads;
        writes += r->writes;
        unlocks += r->unlocks;
    }
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu, released by another thread=%zu\n",
                created_count, size_t(reads), size_t(writes), size_t(unlocks),
                foreign_unlocks_count.load(std::memory_order_relaxed));
}

void runtime_rwlock_use_clock(uint64_t (*now)(), uint32_t slice) {
    clock_now.store(now, std::memory_order_relaxed);
    slice_ms.store(now ? slice : default_slice_ms, std::memory_order_relaxed);
}

// ---- Guest procedures: each acquiring call passes its own return address, the game's caller ----

#define CALLER reinterpret_cast<uint64_t>(__builtin_return_address(0))

int32_t guest_rwlock_init(guest_word* lock, const guest_word* attr, const char*) { return init(lock, attr); }
int32_t guest_rwlock_destroy(guest_word* lock) { return destroy(lock); }
int32_t guest_rwlock_rdlock(guest_word* lock) {
    return read_uncontended(lock, CALLER) ? 0 : acquire(lock, mode_read, nullptr, CALLER);
}
int32_t guest_rwlock_wrlock(guest_word* lock) { return acquire(lock, mode_write, nullptr, CALLER); }
int32_t guest_rwlock_tryrdlock(guest_word* lock) { return acquire(lock, mode_try_read, nullptr, CALLER); }
int32_t guest_rwlock_trywrlock(guest_word* lock) { return acquire(lock, mode_try_write, nullptr, CALLER); }
int32_t guest_rwlock_unlock(guest_word* lock) {
    return unlock_uncontended(lock) ? 0 : release(lock, CALLER);
}
int32_t guest_rwlock_timedrdlock(guest_word* lock, const guest_timespec* deadline) {
    return acquire(lock, mode_timed_read, deadline, CALLER);
}
int32_t guest_rwlock_timedwrlock(guest_word* lock, const guest_timespec* deadline) {
    return acquire(lock, mode_timed_write, deadline, CALLER);
}

#undef CALLER

namespace {

// Compared in this order against the whole import string.
const nid_export rwlock_exports[] = {
    {"6ULAa0fq4jA#libkernel", host_procedure(guest_rwlock_init)},
    {"BB+kb08Tl9A#libkernel", host_procedure(guest_rwlock_destroy)},
    {"Ox9i0c7L5w0#libkernel", host_procedure(guest_rwlock_rdlock)},
    {"mqdNorrB+gI#libkernel", host_procedure(guest_rwlock_wrlock)},
    {"XD3mDeybCnk#libkernel", host_procedure(guest_rwlock_tryrdlock)},
    {"bIHoZCTomsI#libkernel", host_procedure(guest_rwlock_trywrlock)},
    {"+L98PIbGttk#libkernel", host_procedure(guest_rwlock_unlock)},
    {"iPtZRWICjrM#libkernel", host_procedure(guest_rwlock_timedrdlock)},
    {"adh--6nIqTk#libkernel", host_procedure(guest_rwlock_timedwrlock)},
};

}  // namespace

const void* runtime_rwlock_resolve(const char* nid) {
    return runtime_match_nid(rwlock_exports, std::size(rwlock_exports), nid);
}
