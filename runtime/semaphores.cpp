// Semaphores. The console family keeps all its state under one module lock; each blocked waiter sleeps on a
// condition variable of its own, so that a signal wakes exactly the waiters it served. Relative timeouts run on the
// monotonic clock, so a change of the wall clock neither cuts a wait short nor stretches it. The POSIX family gives
// each object its own mutex and condition variable, with the guest's absolute deadlines on the wall clock. Those
// waits return no host error to report (a failure would end the process as an exception), and the monotonic clock
// is read without a failure path.
#include "runtime/semaphores.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/kernel.h"
#include "runtime/kernel_time.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

using steady = std::chrono::steady_clock;

// ---- Console family ----

struct sema_waiter {
    // Between 1 and the record's max, checked before the waiter is queued, so that some count can
    // always satisfy it.
    int32_t need;
    int32_t result = 0;
    // Tells a real wake from a spurious one. Whoever sets it has already taken the waiter off the
    // queue and written its result, all under the module lock.
    bool done = false;
    std::condition_variable wake;
    sema_waiter* next = nullptr;
};

// A record is reached through the registry until it is deleted, and after that only by the waiters
// counted in users. Its count stays between 0 and max.
struct sema_record {
    uint32_t id;
    uint32_t attribute;
    int32_t count;
    int32_t initial;
    int32_t max;
    // Can exceed the length of the queue: a served waiter leaves the queue at once but is counted
    // here until it has the lock again.
    uint32_t users = 0;     // threads waiting inside the record
    bool deleted = false;
    sema_waiter* waiters = nullptr;  // arrival order
    sema_record* next = nullptr;
};

std::mutex lock;
sema_record* registry = nullptr;  // newest first
uint32_t next_id = 1;
size_t created_count, deleted_count, acquired_count, signaled_count, timed_out_count;

bool trace_waits() {
    static const bool trace = zeltorgpu_switch("ZELTOR_TRACE_SEMA") != nullptr;
    return trace;
}

void report_counters() {
    // The static's initializer runs once, so the report is registered on the first call and later
    // calls do nothing.
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_semaphores, runtime_sema_report), true);
}

// The caller holds the module lock; without it a delete could free the record while the pointer is
// in use.
sema_record* find(uint32_t id) {
    for (sema_record* r = registry; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

void append(sema_record* r, sema_waiter* w) {
    // Walks the links rather than the nodes, so an empty queue needs no case of its own: the link
    // written is then the record's own head.
    sema_waiter** link = &r->waiters;
    while (*link) link = &(*link)->next;
    *link = w;
}

void unlink(sema_record* r, sema_waiter* w) {
    for (sema_waiter** link = &r->waiters; *link; link = &(*link)->next) {
        if (*link != w) continue;
        *link = w->next;
        w->next = nullptr;
        return;
    }
}

// Ends every queued wait with `result`; returns how many there were.
int32_t wake_all(sema_record* r, int32_t result) {
    int32_t woken = 0;
    // Each waiter is off the queue before it is notified. It lives on the stack of its waiting
    // thread, which cannot leave while the caller holds the lock.
    while (sema_waiter* w = r->waiters) {
        r->waiters = w->next;
        w->next = nullptr;
        w->result = result;
        w->done = true;
        w->wake.notify_one();
        ++woken;
    }
    return woken;
}

int32_t wait_count(uint32_t id, int32_t need, uint32_t* timeout) {
    std::unique_lock guard(lock);
    sema_record* r = find(id);
    if (!r) return kernel_esrch;
    if (need < 1 || need > r->max) return kernel_einval;
    // A newcomer does not line up behind queued waiters: with count 1 and a queued need of 3, a
    // wait for 1 succeeds at once. The timeout word is left as it was.
    if (r->count >= need) {
        r->count -= need;
        ++acquired_count;
        return 0;
    }
    // A zero timeout fails here without queuing, but only after the count was tried.
    if (timeout && *timeout == 0) {
        ++timed_out_count;
        return kernel_etimedout;
    }
    if (trace_waits())
        std::fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", id, need, r->count);
    // Declared after the guard and so destroyed before it unlocks, which means no signaller can
    // still be touching the condition variable.
    sema_waiter w;
    w.need = need;
    append(r, &w);
    ++r->users;
    // Fixed once before the loop, so that spurious wakes do not lengthen the wait.
    const steady::time_point deadline = timeout ? steady::now() + std::chrono::microseconds(*timeout) : steady::time_point();
    while (!w.done) {
        if (!timeout) {
            w.wake.wait(guard);
        } else if (w.wake.wait_until(guard, deadline) == std::cv_status::timeout && !w.done) {
            unlink(r, &w);
            w.result = kernel_etimedout;
            ++timed_out_count;
            break;
        }
    }
    if (w.result == 0) ++acquired_count;
    if (timeout) {
        // Gives back the time left: a wait of 5000 microseconds served after 2000 leaves about
        // 3000. A wait that timed out, was cancelled or lost its semaphore leaves 0.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady::now()).count();
        *timeout = w.result == 0 && left > 0 ? uint32_t(left) : 0;
    }
    // After a delete the record is out of the registry, so the last waiter to leave is the only
    // one that can free it.
    if (--r->users == 0 && r->deleted) delete r;
    return w.result;
}

// ---- POSIX family ----

struct posix_sema {
    std::mutex lock;
    std::condition_variable posted;
    int32_t count;
    uint32_t waiters = 0;
};

// The POSIX calls return -1 with the code in errno, where the console calls return the code
// itself.
int32_t libc_failure(int32_t console_errno) {
    *runtime_errno() = console_errno;
    return -1;
}

// The guest's word holds the host pointer itself; a zero word gives null, which callers treat as
// invalid.
posix_sema* object_of(const guest_word* sem) {
    return sem ? reinterpret_cast<posix_sema*>(*sem) : nullptr;
}

int32_t psem_take(guest_word* sem, const guest_timespec* deadline) {
    posix_sema* s = object_of(sem);
    if (!s) return libc_failure(console_einval);
    // The unsigned cast turns a negative value into a huge one, so a single comparison rejects
    // both ends. This comes before the count is looked at, so a bad deadline fails even when a
    // unit is free.
    if (deadline && uint64_t(deadline->nanoseconds) > 999999999u) return libc_failure(console_einval);
    std::unique_lock guard(s->lock);
    ++s->waiters;
    // A wake promises nothing: another thread may have taken the unit first. At the deadline the
    // count is tested once more, so a post that came just in time is still taken.
    while (s->count == 0) {
        if (!deadline) {
            s->posted.wait(guard);
        } else if (s->posted.wait_until(guard, wall_deadline(*deadline)) == std::cv_status::timeout &&
                   s->count == 0) {
            --s->waiters;
            return libc_failure(console_etimedout);
        }
    }
    --s->waiters;
    --s->count;
    return 0;
}

}  // namespace

// Counts only waiters still queued, not those served that have yet to resume; an unknown id gives
// 0.
uint32_t runtime_sema_waiters(uint32_t id) {
    std::lock_guard guard(lock);
    const sema_record* r = find(id);
    uint32_t n = 0;
    if (r)
        for (const sema_waiter* w = r->waiters; w; w = w->next) ++n;
    return n;
}

void runtime_sema_report() {
    std::lock_guard guard(lock);
    std::printf("Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n",
                created_count, deleted_count, acquired_count, signaled_count, timed_out_count);
}

// ---- Guest procedures ----

int32_t guest_sema_create(uint32_t* id, const char* name, uint32_t attribute, int32_t initial, int32_t max,
                          const void* options) {
    // Together these checks establish 0 <= initial <= max and max >= 1.
    if (initial > max || !id || !name || attribute > 2 || initial < 0 || max < 1) return kernel_einval;
    if (options) {
        std::printf("STOP: semaphore options are not implemented\n");
        runtime_terminate(21);
    }
    auto* r = new (std::nothrow) sema_record;
    if (!r) return kernel_enomem;
    std::lock_guard guard(lock);
    // Ids start at 1 and are not reused, so a stale id cannot reach a newer semaphore; when they
    // run out, creation fails.
    if (next_id == 0xFFFFFFFFu) {
        delete r;
        return kernel_enospc;
    }
    r->id = next_id++;
    r->attribute = attribute;
    r->count = r->initial = initial;
    r->max = max;
    r->next = registry;
    registry = r;
    *id = r->id;
    ++created_count;
    report_counters();
    std::printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", r->id, attribute, initial, max);
    return 0;
}

int32_t guest_sema_wait(uint32_t id, int32_t need, uint32_t* timeout) {
    return wait_count(id, need, timeout);
}

int32_t guest_sema_signal(uint32_t id, int32_t units) {
    std::lock_guard guard(lock);
    sema_record* r = find(id);
    if (!r) return kernel_esrch;
    // Subtracting from max avoids the overflow that count + units could cause. With max 5 and
    // count 3, 2 units pass and 3 are refused with nothing changed.
    if (units < 1 || units > r->max - r->count) return kernel_einval;
    r->count += units;
    ++signaled_count;
    // Every waiter whose need is covered takes its units, in arrival order; one that needs more than is left stays
    // queued without holding back those behind it.
    for (sema_waiter** link = &r->waiters; *link;) {
        // With needs 3, 1, 1 queued and count raised to 2, the first is passed over, both others
        // are served, and the 3 stays at the head with count 0.
        sema_waiter* w = *link;
        if (w->need > r->count) {
            link = &w->next;
            continue;
        }
        r->count -= w->need;
        *link = w->next;
        w->next = nullptr;
        w->result = 0;
        w->done = true;
        w->wake.notify_one();
    }
    return 0;
}

int32_t guest_sema_poll(uint32_t id, int32_t need) {
    std::lock_guard guard(lock);
    sema_record* r = find(id);
    if (!r) return kernel_esrch;
    if (need < 1 || need > r->max) return kernel_einval;
    if (r->count < need) return kernel_ebusy;
    r->count -= need;
    ++acquired_count;
    return 0;
}

int32_t guest_sema_cancel(uint32_t id, int32_t new_count, int32_t* woken) {
    std::lock_guard guard(lock);
    sema_record* r = find(id);
    if (!r) return kernel_esrch;
    // Checked before anyone is woken, so a refused cancel leaves the waiters queued.
    if (new_count > r->max) return kernel_einval;
    const int32_t n = wake_all(r, kernel_ecanceled);
    if (woken) *woken = n;
    // Any negative value restores the initial count: with initial 2, passing -1 gives 2, while 0
    // gives 0.
    r->count = new_count < 0 ? r->initial : new_count;
    return 0;
}

int32_t guest_sema_delete(uint32_t id) {
    std::lock_guard guard(lock);
    sema_record* r = find(id);
    if (!r) return kernel_esrch;
    // Leaving the registry first makes later calls with this id fail, while threads already
    // waiting keep their pointer to the record.
    for (sema_record** link = &registry; *link; link = &(*link)->next) {
        if (*link != r) continue;
        *link = r->next;
        break;
    }
    r->deleted = true;
    ++deleted_count;
    wake_all(r, kernel_eacces);
    if (r->users == 0) delete r;  // otherwise the last waiter to leave frees it
    return 0;
}

int32_t guest_sem_init(guest_word* sem, int32_t, int32_t value) {
    if (!sem || value < 0) return libc_failure(console_einval);
    auto* s = new (std::nothrow) posix_sema;
    if (!s) return libc_failure(console_enospc);
    s->count = value;
    *sem = reinterpret_cast<guest_word>(s);
    return 0;
}

int32_t guest_sem_destroy(guest_word* sem) {
    posix_sema* s = object_of(sem);
    if (!s) return libc_failure(console_einval);
    {
        // A semaphore that threads still wait on stays: freeing it would pull their objects out from under them.
        std::lock_guard guard(s->lock);
        if (s->waiters) return libc_failure(console_ebusy);
    }
    // Freed only after the guard's scope has closed, since the guard unlocks a mutex inside the
    // object.
    delete s;
    *sem = 0;
    return 0;
}

int32_t guest_sem_wait(guest_word* sem) {
    return psem_take(sem, nullptr);
}

int32_t guest_sem_timedwait(guest_word* sem, const guest_timespec* deadline) {
    // Refused here because psem_take reads a null deadline as a wait without limit.
    if (!deadline) return libc_failure(console_einval);
    return psem_take(sem, deadline);
}

int32_t guest_sem_post(guest_word* sem) {
    posix_sema* s = object_of(sem);
    if (!s) return libc_failure(console_einval);
    std::lock_guard guard(s->lock);
    // Adding one to a full count would be signed overflow.
    if (s->count == INT32_MAX) return libc_failure(console_eoverflow);
    ++s->count;
    // One unit can satisfy one waiter, so waking one is enough.
    s->posted.notify_one();
    return 0;
}

namespace {

// Compared in this order against the whole import string.
const nid_export sema_exports[] = {
    {"188x57JYp0g#libkernel", host_procedure(guest_sema_create)},
    {"Zxa0VhQVTsk#libkernel", host_procedure(guest_sema_wait)},
    {"4czppHBiriw#libkernel", host_procedure(guest_sema_signal)},
    {"12wOHk8ywb0#libkernel", host_procedure(guest_sema_poll)},
    {"4DM06U2BNEY#libkernel", host_procedure(guest_sema_cancel)},
    {"R1Jvn8bSCW8#libkernel", host_procedure(guest_sema_delete)},
    {"pDuPEf3m4fI#libkernel", host_procedure(guest_sem_init)},
    {"cDW233RAwWo#libkernel", host_procedure(guest_sem_destroy)},
    {"YCV5dGGBcCo#libkernel", host_procedure(guest_sem_wait)},
    {"w5IHyvahg-o#libkernel", host_procedure(guest_sem_timedwait)},
    {"IKP8typ0QUk#libkernel", host_procedure(guest_sem_post)},
};

}  // namespace

const void* runtime_sema_resolve(const char* nid) {
    return runtime_match_nid(sema_exports, std::size(sema_exports), nid);
}
