// Mutexes and condition variables on host POSIX mutexes and condition variables.
//
// The common path of lock and unlock is one test of the guest word, one magic compare and the host call. The
// registry is searched only when a magic does not match. The hot counters (locks, unlocks, waits, wakeups) are kept
// per thread and summed by the report, so that counting costs no shared cache line.
#include "runtime/mutex.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// Guest word values below this are not objects.
enum : guest_word { word_static_0 = 0, word_static_1 = 1, word_destroyed = 2, first_object = 3 };

struct mutex_object {
    uint32_t magic;
    pthread_mutex_t host;
};

guest_word load_word(const guest_word* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void store_word(guest_word* word, guest_word value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// ---- Counters ----

std::atomic<uint64_t> created_count, conds_count, repairs_count;

struct thread_counts {
    // Written only by the owning thread (a relaxed load and store, no locked instruction), read by the report.
    std::atomic<uint64_t> locks{0}, unlocks{0}, waits{0}, wakeups{0};
    thread_counts* next = nullptr;
    thread_counts* previous = nullptr;
    bool listed = false;
};

// Constant-initialised and trivially destructible, so that reaching it is a plain thread-local access.
thread_local thread_counts my_counts;

std::mutex counts_lock;
thread_counts* counts_list;  // the counts of the live threads that have any
uint64_t retired_locks, retired_unlocks, retired_waits, retired_wakeups;  // of threads that ended
pthread_key_t counts_owner;

void bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// At host thread exit, before the thread's storage goes: fold its counts into the retired totals.
void retire_counts(void* block) {
    auto* c = static_cast<thread_counts*>(block);
    std::lock_guard lock(counts_lock);
    retired_locks += c->locks.exchange(0, std::memory_order_relaxed);
    retired_unlocks += c->unlocks.exchange(0, std::memory_order_relaxed);
    retired_waits += c->waits.exchange(0, std::memory_order_relaxed);
    retired_wakeups += c->wakeups.exchange(0, std::memory_order_relaxed);
    if (c->previous) c->previous->next = c->next;
    else counts_list = c->next;
    if (c->next) c->next->previous = c->previous;
    c->next = c->previous = nullptr;
    c->listed = false;  // counted again should the thread still call in
}

// Lists the calling thread's counts for the report on its first counted call.
[[gnu::noinline]] void list_counts() {
    static const bool owner_ready = pthread_key_create(&counts_owner, retire_counts) == 0;
    thread_counts& c = my_counts;
    c.listed = true;
    if (!owner_ready || pthread_setspecific(counts_owner, &c) != 0) return;  // counted, never reported
    std::lock_guard lock(counts_lock);
    c.next = counts_list;
    if (counts_list) counts_list->previous = &c;
    counts_list = &c;
}

[[gnu::always_inline]] inline thread_counts& counts() {
    if (!my_counts.listed) [[unlikely]]
        list_counts();
    return my_counts;
}

// ---- Registry ----

std::mutex registry_lock;
mutex_object** registry;
size_t registry_count, registry_capacity;

void register_object(mutex_object* m) {
    std::lock_guard lock(registry_lock);
    if (registry_count == registry_capacity) {
        const size_t capacity = registry_capacity ? registry_capacity * 2 : 256;
        auto* grown = static_cast<mutex_object**>(std::realloc(registry, capacity * sizeof *registry));
        if (!grown) return;  // the object is still handed out, only not repairable
        registry = grown;
        registry_capacity = capacity;
    }
    registry[registry_count++] = m;
}

bool registered(const mutex_object* m) {
    std::lock_guard lock(registry_lock);
    for (size_t i = 0; i < registry_count; ++i)
        if (registry[i] == m) return true;
    return false;
}

// ---- Objects ----

std::mutex static_init;

// The module's report joins runtime_report with the first object it creates.
void report_counters() {
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_mutexes, runtime_mutex_report), true);
}

int host_type(int32_t type) {
    switch (type) {
    case mutex_type_recursive: return PTHREAD_MUTEX_RECURSIVE;
    case mutex_type_normal: return PTHREAD_MUTEX_NORMAL;
    default: return PTHREAD_MUTEX_ERRORCHECK;  // error-checking and adaptive
    }
}

int32_t create_mutex(int32_t type, guest_word* out) {
    auto* m = new (std::nothrow) mutex_object;
    if (!m) return kernel_enomem;
    pthread_mutexattr_t attr;
    int r = pthread_mutexattr_init(&attr);
    if (r == 0) {
        r = pthread_mutexattr_settype(&attr, host_type(type));
        if (r == 0) r = pthread_mutex_init(&m->host, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (r != 0) {
        delete m;
        return orbis_error(r);
    }
    __atomic_store_n(&m->magic, mutex_magic, __ATOMIC_RELAXED);
    register_object(m);
    created_count.fetch_add(1, std::memory_order_relaxed);
    report_counters();
    *out = reinterpret_cast<guest_word>(m);
    return 0;
}

int32_t create_cond(guest_word* out) {
    auto* c = new (std::nothrow) pthread_cond_t;
    if (!c) return kernel_enomem;
    if (const int r = pthread_cond_init(c, nullptr)) {
        delete c;
        return orbis_error(r);
    }
    conds_count.fetch_add(1, std::memory_order_relaxed);
    report_counters();
    *out = reinterpret_cast<guest_word>(c);
    return 0;
}

constexpr unsigned printed_repairs = 8;

// A word whose object does not carry our magic: repaired when it is one of ours, else the process ends.
[[gnu::noinline, gnu::cold]] mutex_object* damaged(const guest_word* word, guest_word value, uint32_t magic,
                                                 const void* caller) {
    auto* m = reinterpret_cast<mutex_object*>(value);
    if (registered(m)) {
        if (repairs_count.fetch_add(1, std::memory_order_relaxed) < printed_repairs)
            std::fprintf(stderr, "Runtime: guest mutex %p had its magic overwritten (0x%08x), repaired; caller %p\n",
                         static_cast<void*>(m), magic, caller);
        __atomic_store_n(&m->magic, mutex_magic, __ATOMIC_RELAXED);
        return m;
    }
    std::printf("STOP: guest mutex at %p holds %p, not a mutex of ours (magic 0x%08x); caller %p\n",
                static_cast<const void*>(word), reinterpret_cast<void*>(value), magic, caller);
    std::fflush(nullptr);
    __builtin_trap();  // an illegal instruction in our own code: the fault handler writes its report
}

// The object behind a word that holds an object address.
[[gnu::always_inline]] inline mutex_object* live(const guest_word* word, guest_word value, const void* caller) {
    auto* m = reinterpret_cast<mutex_object*>(value);
    const uint32_t magic = __atomic_load_n(&m->magic, __ATOMIC_RELAXED);
    if (magic == mutex_magic) [[likely]]
        return m;
    return damaged(word, value, magic, caller);
}

struct lockable_result {
    int32_t error;
    mutex_object* object;
};

// lockable for a null word, a static or destroyed one, or an object whose magic does not match.
[[gnu::noinline]] lockable_result lockable_slow(guest_word* word, const void* caller) {
    if (!word) return {kernel_einval, nullptr};
    guest_word value = load_word(word);
    if (value < first_object) {
        if (value == word_destroyed) return {kernel_einval, nullptr};
        std::lock_guard lock(static_init);
        value = load_word(word);
        if (value == word_destroyed) return {kernel_einval, nullptr};  // destroyed meanwhile
        if (value < first_object) {
            if (const int32_t e = create_mutex(mutex_type_error_check, &value)) return {e, nullptr};
            store_word(word, value);
        }
    }
    return {0, live(word, value, caller)};
}

// The object of a word that lock, trylock or timed lock is given: a static word gets its error-checking mutex now.
[[gnu::always_inline]] inline lockable_result lockable(guest_word* word, const void* caller) {
    if (word) [[likely]] {
        const guest_word value = load_word(word);
        auto* m = reinterpret_cast<mutex_object*>(value);
        if (value >= first_object && __atomic_load_n(&m->magic, __ATOMIC_RELAXED) == mutex_magic) [[likely]]
            return {0, m};
    }
    return lockable_slow(word, caller);
}

// The monotonic clock `microseconds` from now, as the host's timed calls take it; false when it cannot be read. A
// relative wait runs on this clock so that a change of the wall clock neither cuts it short nor stretches it.
bool deadline_after(uint32_t microseconds, timespec* deadline) {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    constexpr int64_t ns_per_second = 1000000000;
    const int64_t ns = now.tv_nsec + int64_t(microseconds % 1000000) * 1000;
    deadline->tv_sec = now.tv_sec + time_t(microseconds / 1000000) + time_t(ns / ns_per_second);
    deadline->tv_nsec = long(ns % ns_per_second);
    return true;
}

// The host's timed lock against a deadline of the monotonic clock. ThreadSanitizer's runtime does not hook
// pthread_mutex_clocklock, so its builds announce the lock to it the way its hook of the wall-clock timed lock does.
int host_timedlock(pthread_mutex_t* mutex, const timespec* deadline) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const int r = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
    __tsan_mutex_post_lock(mutex, r ? __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed : __tsan_mutex_try_lock, 0);
    return r;
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
#endif
}

[[gnu::always_inline]] inline int32_t mutex_lock(guest_word* word, const void* caller) {
    const auto [error, m] = lockable(word, caller);
    if (error) [[unlikely]]
        return error;
    if (const int r = pthread_mutex_lock(&m->host)) [[unlikely]]
        return orbis_error(r);
    bump(counts().locks);
    return 0;
}

[[gnu::always_inline]] inline int32_t mutex_trylock(guest_word* word, const void* caller) {
    const auto [error, m] = lockable(word, caller);
    if (error) [[unlikely]]
        return error;
    const int r = pthread_mutex_trylock(&m->host);
    if (r == EBUSY) return kernel_ebusy;
    if (r) return orbis_error(r);
    bump(counts().locks);
    return 0;
}

int32_t mutex_timedlock(guest_word* word, uint32_t microseconds, const void* caller) {
    const auto [error, m] = lockable(word, caller);
    if (error) [[unlikely]]
        return error;
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) return kernel_einval;
    const int r = host_timedlock(&m->host, &deadline);
    if (r == ETIMEDOUT) return kernel_etimedout;
    if (r) return orbis_error(r);
    bump(counts().locks);
    return 0;
}

[[gnu::always_inline]] inline int32_t mutex_unlock(guest_word* word, const void* caller) {
    if (!word) return kernel_einval;
    const guest_word value = load_word(word);
    if (value < first_object) [[unlikely]]
        return value == word_destroyed ? kernel_einval : kernel_eperm;  // a static word was never locked
    mutex_object* m = live(word, value, caller);
    if (const int r = pthread_mutex_unlock(&m->host)) [[unlikely]]
        return orbis_error(r);
    bump(counts().unlocks);
    return 0;
}

int32_t mutex_destroy(guest_word* word, const void* caller) {
    if (!word) return kernel_einval;
    const guest_word value = load_word(word);
    if (value == word_destroyed) return kernel_einval;
    if (value < first_object) return 0;
    live(word, value, caller);
    store_word(word, word_destroyed);  // the object stays: a thread may still be inside it
    return 0;
}

int32_t mutex_init(guest_word* word, const guest_word* attr) {
    if (!word) return kernel_einval;
    int32_t type = mutex_type_error_check;
    if (attr) {
        const auto* type_word = reinterpret_cast<const int32_t*>(*attr);
        if (!type_word || *type_word < mutex_type_error_check || *type_word > mutex_type_adaptive)
            return kernel_einval;
        type = *type_word;
    }
    guest_word value;
    if (const int32_t e = create_mutex(type, &value)) return e;
    store_word(word, value);
    return 0;
}

int32_t mutexattr_init(guest_word* attr) {
    if (!attr) return kernel_einval;
    auto* type = new (std::nothrow) int32_t(mutex_type_error_check);
    if (!type) return kernel_enomem;
    *attr = reinterpret_cast<guest_word>(type);
    return 0;
}

int32_t mutexattr_destroy(guest_word* attr) {
    if (!attr || !*attr) return kernel_einval;
    delete reinterpret_cast<int32_t*>(*attr);
    *attr = 0;
    return 0;
}

int32_t mutexattr_settype(guest_word* attr, int32_t type) {
    if (!attr || !*attr || type < mutex_type_error_check || type > mutex_type_adaptive) return kernel_einval;
    *reinterpret_cast<int32_t*>(*attr) = type;
    return 0;
}

// The condition variable of a word, created on first use.
int32_t ensure_cond(guest_word* word, pthread_cond_t** out) {
    if (!word) return kernel_einval;
    guest_word value = load_word(word);
    if (value < first_object) [[unlikely]] {
        std::lock_guard lock(static_init);
        value = load_word(word);
        if (value < first_object) {
            if (const int32_t e = create_cond(&value)) return e;
            store_word(word, value);
        }
    }
    *out = reinterpret_cast<pthread_cond_t*>(value);
    return 0;
}

struct condattr_object {
    unsigned char bytes[16];
};

int32_t condattr_init(guest_word* attr) {
    if (!attr) return kernel_einval;
    auto* object = new (std::nothrow) condattr_object{};
    if (!object) return kernel_enomem;
    *attr = reinterpret_cast<guest_word>(object);
    return 0;
}

int32_t condattr_destroy(guest_word* attr) {
    if (!attr || !*attr) return kernel_einval;
    delete reinterpret_cast<condattr_object*>(*attr);
    *attr = 0;
    return 0;
}

int32_t cond_init(guest_word* word) {
    if (!word) return kernel_einval;
    guest_word value;
    if (const int32_t e = create_cond(&value)) return e;
    store_word(word, value);
    return 0;
}

int32_t cond_destroy(guest_word* word) {
    if (!word) return kernel_einval;
    if (load_word(word) >= first_object) store_word(word, word_static_0);  // the host object stays allocated
    return 0;
}

// The mutex a wait releases: it must exist; a damaged one is repaired or stops the process, as lock does, so that
// the host never waits on something that is not a mutex.
int32_t wait_mutex(const guest_word* word, const void* caller, mutex_object** out) {
    if (!word) return kernel_einval;
    const guest_word value = load_word(word);
    if (value < first_object) return kernel_einval;  // never created, or destroyed
    *out = live(word, value, caller);
    return 0;
}

// A wait until the deadline on `clock` (or without one); the host's time-out becomes ETIMEDOUT.
int32_t cond_wait(guest_word* cond, guest_word* mutex, const timespec* deadline, clockid_t clock, const void* caller) {
    pthread_cond_t* c;
    if (const int32_t e = ensure_cond(cond, &c)) return e;
    mutex_object* m;
    if (const int32_t e = wait_mutex(mutex, caller, &m)) return e;
    bump(counts().waits);
    const int r = deadline ? pthread_cond_clockwait(c, &m->host, clock, deadline) : pthread_cond_wait(c, &m->host);
    if (r == ETIMEDOUT) return kernel_etimedout;
    return orbis_error(r);
}

int32_t cond_timedwait(guest_word* cond, guest_word* mutex, uint32_t microseconds, const void* caller) {
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) return kernel_einval;
    return cond_wait(cond, mutex, &deadline, CLOCK_MONOTONIC, caller);
}

int32_t cond_wake(guest_word* cond, bool all) {
    pthread_cond_t* c;
    if (const int32_t e = ensure_cond(cond, &c)) return e;
    bump(counts().wakeups);
    return orbis_error(all ? pthread_cond_broadcast(c) : pthread_cond_signal(c));
}

}  // namespace

int32_t orbis_error(int host_error) {
    switch (host_error) {
    case 0: return 0;
    case EPERM: return kernel_eperm;
    case EAGAIN: return kernel_eagain;
    case ENOMEM: return kernel_enomem;
    case EBUSY: return kernel_ebusy;
    case EINVAL: return kernel_einval;
    case EDEADLK: return kernel_edeadlk;
    default:
        std::printf("STOP: unmapped host pthread error %d\n", host_error);
        runtime_terminate(21);
    }
}

mutex_counters runtime_mutex_counters() {
    mutex_counters c{};
    c.created = created_count.load(std::memory_order_relaxed);
    c.conds = conds_count.load(std::memory_order_relaxed);
    c.repairs = repairs_count.load(std::memory_order_relaxed);
    std::lock_guard lock(counts_lock);
    c.locks = retired_locks;
    c.unlocks = retired_unlocks;
    c.waits = retired_waits;
    c.wakeups = retired_wakeups;
    for (const thread_counts* t = counts_list; t; t = t->next) {
        c.locks += t->locks.load(std::memory_order_relaxed);
        c.unlocks += t->unlocks.load(std::memory_order_relaxed);
        c.waits += t->waits.load(std::memory_order_relaxed);
        c.wakeups += t->wakeups.load(std::memory_order_relaxed);
    }
    return c;
}

void runtime_mutex_report() {
    const mutex_counters c = runtime_mutex_counters();
    std::printf("Runtime: mutexes created=%zu, locks=%zu, unlocks=%zu\n", size_t(c.created), size_t(c.locks),
                size_t(c.unlocks));
    std::printf("Runtime: condition variables created=%zu, waits=%zu, wakeups=%zu\n", size_t(c.conds),
                size_t(c.waits), size_t(c.wakeups));
}

// ---- Guest procedures ----
// Each one that may meet a damaged mutex passes its own return address on: the game's caller, for the report.

#define CALLER __builtin_return_address(0)

int32_t guest_mutexattr_init(guest_word* attr) { return mutexattr_init(attr); }
int32_t guest_mutexattr_destroy(guest_word* attr) { return mutexattr_destroy(attr); }
int32_t guest_mutexattr_settype(guest_word* attr, int32_t type) { return mutexattr_settype(attr, type); }
int32_t guest_mutexattr_setprotocol(guest_word* attr, int32_t protocol) {
    // Host mutexes have no protocol: the value is checked and dropped.
    if (!attr || !*attr || uint32_t(protocol) > 2) return kernel_einval;
    return 0;
}
int32_t guest_mutex_init(guest_word* mutex, const guest_word* attr, const char*) { return mutex_init(mutex, attr); }
int32_t guest_mutex_destroy(guest_word* mutex) { return mutex_destroy(mutex, CALLER); }
int32_t guest_mutex_lock(guest_word* mutex) { return mutex_lock(mutex, CALLER); }
int32_t guest_mutex_trylock(guest_word* mutex) { return mutex_trylock(mutex, CALLER); }
int32_t guest_mutex_timedlock(guest_word* mutex, uint32_t microseconds) {
    return mutex_timedlock(mutex, microseconds, CALLER);
}
int32_t guest_mutex_unlock(guest_word* mutex) { return mutex_unlock(mutex, CALLER); }

int32_t guest_condattr_init(guest_word* attr) { return condattr_init(attr); }
int32_t guest_condattr_destroy(guest_word* attr) { return condattr_destroy(attr); }
int32_t guest_cond_init(guest_word* cond, const guest_word*, const char*) { return cond_init(cond); }
int32_t guest_cond_destroy(guest_word* cond) { return cond_destroy(cond); }
int32_t guest_cond_wait(guest_word* cond, guest_word* mutex) {
    return cond_wait(cond, mutex, nullptr, CLOCK_MONOTONIC, CALLER);
}
int32_t guest_cond_timedwait(guest_word* cond, guest_word* mutex, uint32_t microseconds) {
    return cond_timedwait(cond, mutex, microseconds, CALLER);
}
int32_t guest_cond_signal(guest_word* cond) { return cond_wake(cond, false); }
int32_t guest_cond_broadcast(guest_word* cond) { return cond_wake(cond, true); }

int32_t guest_posix_mutexattr_init(guest_word* attr) { return posix_result(mutexattr_init(attr)); }
int32_t guest_posix_mutexattr_destroy(guest_word* attr) { return posix_result(mutexattr_destroy(attr)); }
int32_t guest_posix_mutexattr_settype(guest_word* attr, int32_t type) {
    return posix_result(mutexattr_settype(attr, type));
}
int32_t guest_posix_mutex_init(guest_word* mutex, const guest_word* attr) {
    return posix_result(mutex_init(mutex, attr));
}
int32_t guest_posix_mutex_destroy(guest_word* mutex) { return posix_result(mutex_destroy(mutex, CALLER)); }
int32_t guest_posix_mutex_lock(guest_word* mutex) { return posix_result(mutex_lock(mutex, CALLER)); }
int32_t guest_posix_mutex_trylock(guest_word* mutex) { return posix_result(mutex_trylock(mutex, CALLER)); }
int32_t guest_posix_mutex_unlock(guest_word* mutex) { return posix_result(mutex_unlock(mutex, CALLER)); }
int32_t guest_posix_cond_init(guest_word* cond, const guest_word*) { return posix_result(cond_init(cond)); }
int32_t guest_posix_cond_destroy(guest_word* cond) { return posix_result(cond_destroy(cond)); }
int32_t guest_posix_cond_wait(guest_word* cond, guest_word* mutex) {
    return posix_result(cond_wait(cond, mutex, nullptr, CLOCK_MONOTONIC, CALLER));
}
int32_t guest_posix_cond_timedwait(guest_word* cond, guest_word* mutex, const guest_timespec* deadline) {
    if (!deadline || uint64_t(deadline->nanoseconds) >= 1000000000u) return console_einval;
    timespec host{};  // the guest's deadline is a time of the wall clock
    host.tv_sec = time_t(deadline->seconds);
    host.tv_nsec = long(deadline->nanoseconds);
    return posix_result(cond_wait(cond, mutex, &host, CLOCK_REALTIME, CALLER));
}
int32_t guest_posix_cond_signal(guest_word* cond) { return posix_result(cond_wake(cond, false)); }
int32_t guest_posix_cond_broadcast(guest_word* cond) { return posix_result(cond_wake(cond, true)); }

#undef CALLER

namespace {

// Compared in this order.
const nid_export mutex_exports[] = {
    {"m5-2bsNfv7s#libkernel", host_procedure(guest_condattr_init)},
    {"waPcxYiR3WA#libkernel", host_procedure(guest_condattr_destroy)},
    {"0TyVk4MSLt0#libkernel", host_procedure(guest_posix_cond_init)},
    {"RXXqi4CtF8w#libkernel", host_procedure(guest_posix_cond_destroy)},
    {"Op8TBGY5KHg#libkernel", host_procedure(guest_posix_cond_wait)},
    {"27bAgiJmOh0#libkernel", host_procedure(guest_posix_cond_timedwait)},
    {"2MOy+rUfuhQ#libkernel", host_procedure(guest_posix_cond_signal)},
    {"mkx2fVhNMsg#libkernel", host_procedure(guest_posix_cond_broadcast)},
    {"2Tb92quprl0#libkernel", host_procedure(guest_cond_init)},
    {"g+PZd2hiacg#libkernel", host_procedure(guest_cond_destroy)},
    {"WKAXJ4XBPQ4#libkernel", host_procedure(guest_cond_wait)},
    {"BmMjYxmew1w#libkernel", host_procedure(guest_cond_timedwait)},
    {"kDh-NfxgMtE#libkernel", host_procedure(guest_cond_signal)},
    {"JGgj7Uvrl+A#libkernel", host_procedure(guest_cond_broadcast)},
    {"IafI2PxcPnQ#libkernel", host_procedure(guest_mutex_timedlock)},
    {"dQHWEsJtoE4#libkernel", host_procedure(guest_posix_mutexattr_init)},
    {"mDmgMOGVUqg#libkernel", host_procedure(guest_posix_mutexattr_settype)},
    {"HF7lK46xzjY#libkernel", host_procedure(guest_posix_mutexattr_destroy)},
    {"ttHNfU+qDBU#libkernel", host_procedure(guest_posix_mutex_init)},
    {"ltCfaGr2JGE#libkernel", host_procedure(guest_posix_mutex_destroy)},
    {"7H0iTOciTLo#libkernel", host_procedure(guest_posix_mutex_lock)},
    {"K-jXhbt2gn4#libkernel", host_procedure(guest_posix_mutex_trylock)},
    {"2Z+PpY6CaJg#libkernel", host_procedure(guest_posix_mutex_unlock)},
    {"F8bUHwAG284#libkernel", host_procedure(guest_mutexattr_init)},
    {"iMp8QpE+XO4#libkernel", host_procedure(guest_mutexattr_settype)},
    {"smWEktiyyG0#libkernel", host_procedure(guest_mutexattr_destroy)},
    {"1FGvU0i9saQ#libkernel", host_procedure(guest_mutexattr_setprotocol)},
    {"cmo1RIYva9o#libkernel", host_procedure(guest_mutex_init)},
    {"9UK1vLZQft4#libkernel", host_procedure(guest_mutex_lock)},
    {"upoVrzMHFeE#libkernel", host_procedure(guest_mutex_trylock)},
    {"tn3VlD0hG60#libkernel", host_procedure(guest_mutex_unlock)},
    {"2Of0f+3mhhE#libkernel", host_procedure(guest_mutex_destroy)},
};

}  // namespace

const void* runtime_mutex_resolve(const char* nid) {
    return runtime_match_nid(mutex_exports, std::size(mutex_exports), nid);
}
