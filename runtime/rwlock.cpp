// Read-write locks on one process-wide host mutex and one host condition variable per lock.
//
// Every record, holder entry and counter is guarded by `registry_lock`. Guest words are looked up in a hash index of
// the live records before use, so a word that never held a lock of ours, or held one that was destroyed, is refused
// without being read through. Holder entries are recycled through a free list rather than the allocator, since an
// uncontended read lock makes and drops one per acquisition.
#include "runtime/rwlock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <iterator>
#include <new>
#include <vector>

#include "platform/clock.h"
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

struct lock_record {
    std::condition_variable changed;
    uint32_t readers = 0;
    uint32_t writer = 0;
    uint32_t waiting_writers = 0;
    holder_entry* holders = nullptr;  // newest first
    uint32_t waiters = 0;
    lock_record* next = nullptr;      // the registry, newest first
};

// Open addressing over record addresses, linear probing, tombstones for removed records.
class record_index {
public:
    bool contains(const void* p) const {
        if (slots_.empty() || p == empty || p == tombstone) return false;
        for (size_t i = home(p);; i = (i + 1) & mask()) {
            if (slots_[i] == p) return true;
            if (slots_[i] == empty) return false;
        }
    }

    // False when the table cannot grow.
    bool insert(lock_record* p) {
        if ((used_ + 1) * 4 > slots_.size() * 3 && !rehash(live_ + 1 > slots_.size() / 2 ? slots_.size() * 2 : 0))
            return false;
        size_t i = home(p);
        while (slots_[i] != empty && slots_[i] != tombstone) i = (i + 1) & mask();
        if (slots_[i] == empty) ++used_;
        slots_[i] = p;
        ++live_;
        return true;
    }

    void erase(const void* p) {
        if (slots_.empty()) return;
        for (size_t i = home(p); slots_[i] != empty; i = (i + 1) & mask()) {
            if (slots_[i] != p) continue;
            slots_[i] = tombstone;
            --live_;
            return;
        }
    }

private:
    static inline lock_record* const empty = nullptr;
    static inline lock_record* const tombstone = reinterpret_cast<lock_record*>(1);

    size_t mask() const { return slots_.size() - 1; }
    size_t home(const void* p) const {
        // Records are at least 16-byte aligned; a multiplicative hash spreads the remaining bits.
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(p)) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask();
    }

    // Rebuilds the table at `capacity` slots (0: the same size, dropping tombstones).
    bool rehash(size_t capacity) {
        if (capacity == 0) capacity = slots_.empty() ? 64 : slots_.size();
        std::vector<lock_record*> old;
        try {
            old.assign(capacity, empty);
        } catch (const std::bad_alloc&) {
            return false;
        }
        old.swap(slots_);
        used_ = live_ = 0;
        for (lock_record* p : old)
            if (p != empty && p != tombstone) insert(p);
        return true;
    }

    std::vector<lock_record*> slots_;
    size_t used_ = 0;  // live records and tombstones
    size_t live_ = 0;
};

std::mutex registry_lock;
lock_record* registry = nullptr;
record_index index;
holder_entry* free_entries = nullptr;
size_t created_count, reads_count, writes_count, unlocks_count, foreign_unlocks_count;

std::atomic<uint64_t (*)()> clock_now{nullptr};
std::atomic<uint32_t> slice_ms{default_slice_ms};

uint64_t now_ms() {
    const auto now = clock_now.load(std::memory_order_relaxed);
    return now ? now() : platform::monotonic_coarse_ms();
}

uint64_t this_thread() {
    // The host id costs a system call; it never changes for a thread.
    thread_local const uint64_t id = compat_thread_id();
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

// The record a word names, or null when it names none of ours. Under `registry_lock`.
lock_record* record_of(guest_word value) {
    auto* r = reinterpret_cast<lock_record*>(value);
    return index.contains(r) ? r : nullptr;
}

// A new record on the registry. Under `registry_lock`.
int32_t create_record(lock_record** out) {
    auto* r = new (std::nothrow) lock_record;
    if (!r) return kernel_enomem;
    if (!index.insert(r)) {
        delete r;
        return kernel_enomem;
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
    holder_entry* h = free_entries;
    if (h) free_entries = h->next;
    else if (!(h = new (std::nothrow) holder_entry)) return nullptr;
    *h = {};
    h->thread = thread;
    h->next = r->holders;
    r->holders = h;
    return h;
}

// Gives an entry back once it holds and awaits nothing.
void drop_if_idle(lock_record* r, holder_entry* h) {
    if (h->read_holds || h->write_held || h->waiting) return;
    for (holder_entry** link = &r->holders; *link; link = &(*link)->next) {
        if (*link != h) continue;
        *link = h->next;
        h->next = free_entries;
        free_entries = h;
        return;
    }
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
int wait_once(std::unique_lock<std::mutex>& lock, lock_record* r, const guest_timespec* deadline) {
    if (deadline) return r->changed.wait_until(lock, wall_deadline(*deadline)) == std::cv_status::timeout ? ETIMEDOUT : 0;
    r->changed.wait_for(lock, std::chrono::milliseconds(slice_ms.load(std::memory_order_relaxed)));
    return 0;
}

void print_hang(std::unique_lock<std::mutex>& lock, const lock_record* r, bool write, uint64_t caller) {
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

int32_t acquire(guest_word* word, acquire_mode mode, const guest_timespec* deadline, uint64_t caller) {
    if (!word) return kernel_einval;
    std::unique_lock lock(registry_lock);
    const guest_word value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    lock_record* r = nullptr;
    if (value == 0) {
        if (const int32_t e = create_record(&r)) return e;
        __atomic_store_n(word, reinterpret_cast<guest_word>(r), __ATOMIC_RELEASE);
    } else if (!(r = record_of(value))) {
        return kernel_einval;
    }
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
            ++writes_count;
        } else {
            ++r->readers;
            ++h->read_holds;
            ++reads_count;
        }
        h->caller = caller;
        h->taken_ms = now_ms();
        copy_name(h->fiber, runtime_fiber_current());
    } else if (write) {
        r->changed.notify_all();  // readers held back by this writer look again
    }
    drop_if_idle(r, h);
    return result;
}

int32_t release(guest_word* word, uint64_t caller) {
    if (!word) return kernel_einval;
    std::lock_guard lock(registry_lock);
    lock_record* r = record_of(__atomic_load_n(word, __ATOMIC_ACQUIRE));
    if (!r) return kernel_einval;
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
        if (foreign_unlocks_count++ == 0)
            std::printf("Runtime: rwlock %s hold of thread %lu released by thread %lu (%s)\n",
                        h->write_held ? "write" : "read", (unsigned long)h->thread, (unsigned long)thread,
                        caller_text(caller).text);
    }
    if (h->write_held) {
        r->writer = 0;
        h->write_held = 0;
    } else {
        --r->readers;
        --h->read_holds;
    }
    ++unlocks_count;
    // With nobody inside an acquisition there is nobody to wake.
    if (r->waiters && !r->writer && (r->readers == 0 || r->waiting_writers)) r->changed.notify_all();
    drop_if_idle(r, h);
    return 0;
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
    if (r->waiters || r->holders) return kernel_ebusy;
    index.erase(r);
    for (lock_record** link = &registry; *link; link = &(*link)->next) {
        if (*link != r) continue;
        *link = r->next;
        break;
    }
    delete r;
    __atomic_store_n(word, rwlock_word_destroyed, __ATOMIC_RELEASE);
    return 0;
}

}  // namespace

void runtime_rwlock_dump() {
    std::lock_guard lock(registry_lock);
    std::fputs("Runtime: rwlocks held now:\n", stderr);
    for (const lock_record* r = registry; r; r = r->next)
        if (r->readers || r->writer || r->waiting_writers) dump_lock_locked(r);
    std::fflush(stderr);
}

size_t runtime_rwlock_stale_holds(uint64_t seconds) {
    std::lock_guard lock(registry_lock);
    const uint64_t now = now_ms();
    size_t stale = 0;
    for (const lock_record* r = registry; r; r = r->next)
        for (const holder_entry* h = r->holders; h; h = h->next)
            if ((h->read_holds || h->write_held) && (now - h->taken_ms) / 1000 > seconds) ++stale;
    return stale;
}

void runtime_rwlock_report() {
    std::lock_guard lock(registry_lock);
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu, released by another thread=%zu\n",
                created_count, reads_count, writes_count, unlocks_count, foreign_unlocks_count);
}

void runtime_rwlock_use_clock(uint64_t (*now)(), uint32_t slice) {
    clock_now.store(now, std::memory_order_relaxed);
    slice_ms.store(now ? slice : default_slice_ms, std::memory_order_relaxed);
}

// ---- Guest procedures: each acquiring call passes its own return address, the game's caller ----

#define CALLER reinterpret_cast<uint64_t>(__builtin_return_address(0))

int32_t guest_rwlock_init(guest_word* lock, const guest_word* attr, const char*) { return init(lock, attr); }
int32_t guest_rwlock_destroy(guest_word* lock) { return destroy(lock); }
int32_t guest_rwlock_rdlock(guest_word* lock) { return acquire(lock, mode_read, nullptr, CALLER); }
int32_t guest_rwlock_wrlock(guest_word* lock) { return acquire(lock, mode_write, nullptr, CALLER); }
int32_t guest_rwlock_tryrdlock(guest_word* lock) { return acquire(lock, mode_try_read, nullptr, CALLER); }
int32_t guest_rwlock_trywrlock(guest_word* lock) { return acquire(lock, mode_try_write, nullptr, CALLER); }
int32_t guest_rwlock_unlock(guest_word* lock) { return release(lock, CALLER); }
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
