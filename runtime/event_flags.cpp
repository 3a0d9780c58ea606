// Event flags on one host mutex per flag and one host condition variable per waiting thread, so that a set wakes
// exactly the waiters it satisfies.
//
// Lock order: `flags_lock`, then a flag's mutex (the handle lookup and the dump); a flag's mutex, then the
// read-write lock module's lock (the stale-hold check of a long wait). Neither dump is printed with the caller's own
// module lock held. Relative timeouts and the 10-second slices run on the monotonic clock. The standard library's
// mutexes and condition variables return no host error to report (a failure would end the process as an exception).
#include "runtime/event_flags.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <iterator>
#include <new>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/compat.h"
#include "runtime/fibers.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"
#include "runtime/rwlock.h"

namespace {

using steady = std::chrono::steady_clock;

// A live record carries this value; guest_eventflag_delete zeroes it before it frees the record,
// and locked_flag refuses a record without it.
constexpr uint32_t flag_magic = 0x45564631;
// The size counts the NUL, so a name of 31 characters fits and one of 32 is refused at creation.
constexpr size_t name_size = 32;
constexpr uint32_t default_slice_ms = 10000;
constexpr uint64_t stale_hold_seconds = 10;
constexpr uint64_t printed_warnings = 2;

// One blocked wait. It lives on the waiting thread's stack inside wait_flag and is linked into the
// flag's list, so the thread must unlink it before it returns. The flag's mutex guards its fields:
// whoever ends the wait sets one of the booleans and notifies `wake`, and the waiter then takes
// itself off the list.
struct flag_waiter {
    std::condition_variable wake;
    uint64_t bits;
    // A set stores the pattern as it was before this waiter's own clear, a cancel stores the new
    // pattern, and a delete leaves the field as it is.
    uint64_t result = 0;
    uint32_t mode;
    bool woken = false, cancelled = false, deleted = false;
    uint64_t thread;
    uint64_t caller;
    const char* fiber;
    flag_waiter* next = nullptr;

    bool ended() const { return woken || cancelled || deleted; }
};

struct flag_record {
    uint32_t magic = flag_magic;
    std::mutex lock;
    std::condition_variable emptied;  // a deleting thread waits here for the waiters to leave
    char name[name_size] = {};
    bool multi = false;
    bool deleted = false;
    uint64_t pattern = 0;
    flag_waiter* waiters = nullptr;  // arrival order
    flag_record* next = nullptr;     // the registry, newest first
};

// Guards `all_flags` and the registry's `next` links; what else a flag holds is under its own
// mutex once it is listed.
std::mutex flags_lock;
flag_record* all_flags = nullptr;

std::atomic<uint64_t> created_count, waits_count, blocked_count, sets_count, reports_count;
std::atomic<uint32_t> slice_ms{default_slice_ms};

// The initialiser of a function-local static runs once even when several threads create flags
// together, so the report is registered a single time, by the first creation.
void report_counters() {
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_eventflags, runtime_eventflag_report), true);
}

// The low four bits must name exactly one test, and bits 4-5 at most one clear. 0x11 and 0x02
// pass; 0x03 (both tests), 0x31 (both clears) and 0x41 (a stray bit) are refused.
bool valid_mode(uint32_t mode) {
    const uint32_t test = mode & 0x0F, clear = mode & 0x30;
    return (mode & ~0x3Fu) == 0 && (test == eventflag_wait_and || test == eventflag_wait_or) && clear != 0x30;
}

// With pattern 0x1 and bits 0x3, "and" fails because only 0x1 is left of 0x3, while "or" succeeds.
bool satisfied(uint64_t pattern, uint64_t bits, uint32_t mode) {
    return (mode & 0x0F) == eventflag_wait_and ? (pattern & bits) == bits : (pattern & bits) != 0;
}

// With pattern 0xF and bits 0x3, clear-all leaves 0, clear-bits leaves 0xC, and a mode without a
// clear leaves 0xF. Callers must save the pattern for the waiter first, since it changes here.
void apply_clear(flag_record* f, uint64_t bits, uint32_t mode) {
    if (mode & eventflag_clear_all) f->pattern = 0;
    if (mode & eventflag_clear_bits) f->pattern &= ~bits;
}

// The live flag a handle names, with its mutex held; an unlocked lock (and *out null) when it names none. Taking the
// flag's mutex before `flags_lock` is let go keeps a concurrent delete from freeing the flag in between. The handle
// is looked up among the live flags, never read through, so a stale or stray handle gives ESRCH instead of a fault
// (also one whose flag is being deleted).
std::unique_lock<std::mutex> locked_flag(guest_eventflag handle, flag_record** out) {
    *out = nullptr;
    if (!handle) return {};
    std::lock_guard registry(flags_lock);
    for (flag_record* f = all_flags; f; f = f->next) {
        if (reinterpret_cast<guest_eventflag>(f) != handle) continue;
        if (f->magic != flag_magic) return {};
        *out = f;
        return std::unique_lock(f->lock);
    }
    return {};
}

// Adds at the tail, because guest_eventflag_set serves waiters in list order and an earlier clear
// can starve a later one. The caller holds the flag's mutex.
void append(flag_record* f, flag_waiter* w) {
    flag_waiter** link = &f->waiters;
    while (*link) link = &(*link)->next;
    *link = w;
}

void unlink(flag_record* f, flag_waiter* w) {
    for (flag_waiter** link = &f->waiters; *link; link = &(*link)->next) {
        if (*link != w) continue;
        *link = w->next;
        break;
    }
    // The last waiter to leave a deleted flag releases the thread blocked in
    // guest_eventflag_delete. That thread frees the record only after it has the mutex back, which
    // the waiter still holds here.
    if (f->deleted && !f->waiters) f->emptied.notify_all();
}

uint64_t this_thread() {
    thread_local const uint64_t id = compat_thread_id();
    return id;
}

// The first slice of an untimed wait ended: a read-write lock held as long hints at a hang, said at most twice.
void warn_if_stale(std::unique_lock<std::mutex>& lock, const flag_record* f) {
    if (reports_count.load(std::memory_order_relaxed) >= printed_warnings) return;
    if (runtime_rwlock_stale_holds(stale_hold_seconds) == 0) return;
    // Several threads can pass the first test together; the value this addition returns decides
    // between them, so 0 and 1 print and later ones leave.
    if (reports_count.fetch_add(1, std::memory_order_relaxed) >= printed_warnings) return;
    char name[name_size];
    std::memcpy(name, f->name, sizeof name);
    // The dump takes `flags_lock` and then each flag's mutex, this one included, so keeping it
    // would deadlock. The record outlives the gap because the caller's waiter is still listed and
    // a delete waits for the list to empty.
    lock.unlock();
    std::fprintf(stderr,
                 "Runtime: thread %lu has waited 10 s on event flag '%s' while an rwlock is held as long; the game "
                 "may hang:\n",
                 (unsigned long)this_thread(), name);
    runtime_rwlock_dump();
    runtime_eventflag_dump();
    lock.lock();
}

// Shared by wait and poll. The handle is tested before the arguments, so a bad handle gives ESRCH
// even with a bad mode. The satisfied test and the append happen under one hold of the flag's
// mutex, so no set can slip in between and be missed.
int32_t wait_flag(guest_eventflag handle, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout,
                  uint64_t caller) {
    flag_record* f;
    std::unique_lock lock = locked_flag(handle, &f);
    if (!f) return kernel_esrch;
    if (bits == 0 || !valid_mode(mode)) return kernel_einval;
    waits_count.fetch_add(1, std::memory_order_relaxed);
    if (f->deleted) return kernel_eacces;
    // A flag created without the multi attribute takes one listed waiter at a time. This is tested
    // before the pattern, so a second thread is refused even if its bits are already set.
    if (!f->multi && f->waiters) return kernel_eperm;
    if (satisfied(f->pattern, bits, mode)) {
        if (result) *result = f->pattern;
        apply_clear(f, bits, mode);
        return 0;
    }
    // A zero timeout gives the current pattern back without joining the list, and does not count
    // as blocked; guest_eventflag_poll relies on this path.
    if (timeout && *timeout == 0) {
        if (result) *result = f->pattern;
        return kernel_etimedout;
    }
    blocked_count.fetch_add(1, std::memory_order_relaxed);
    flag_waiter w;
    w.bits = bits;
    w.mode = mode;
    w.thread = this_thread();
    w.caller = caller;
    w.fiber = runtime_fiber_current();
    append(f, &w);
    // The deadline is fixed once, so a spurious wake goes back to waiting for the remaining time
    // instead of starting the timeout afresh.
    const steady::time_point deadline = timeout ? steady::now() + std::chrono::microseconds(*timeout) : steady::time_point();
    bool first_slice = true;
    while (!w.ended()) {
        if (timeout) {
            // A set, cancel or delete may end the wait after the time ran out but before the mutex
            // is held again. Such a wait counts as ended, not timed out, since a set has already
            // applied its clear for it.
            if (w.wake.wait_until(lock, deadline) == std::cv_status::timeout && !w.ended()) {
                unlink(f, &w);
                if (result) *result = f->pattern;
                *timeout = 0;
                return kernel_etimedout;
            }
            continue;
        }
        const bool slice_ended =
            w.wake.wait_for(lock, std::chrono::milliseconds(slice_ms.load(std::memory_order_relaxed))) ==
            std::cv_status::timeout;
        // The warning drops the mutex for a while, so the wait may end meanwhile; the loop
        // condition looks at the booleans again before the next slice.
        if (slice_ended && first_slice && !w.ended()) warn_if_stale(lock, f);
        first_slice = false;
    }
    unlink(f, &w);
    if (result) *result = w.result;
    return w.cancelled ? kernel_ecanceled : w.deleted ? kernel_eacces : 0;
}

}  // namespace

// Holds `flags_lock` for the whole walk and each flag's mutex in turn, so the caller must hold
// neither.
void runtime_eventflag_dump() {
    std::lock_guard registry(flags_lock);
    std::fputs("Runtime: event flags with waiting threads:\n", stderr);
    for (flag_record* f = all_flags; f; f = f->next) {
        std::lock_guard lock(f->lock);
        if (!f->waiters) continue;
        std::fprintf(stderr, "  '%s' %p: pattern 0x%llx\n", f->name, static_cast<void*>(f),
                     (unsigned long long)f->pattern);
        for (const flag_waiter* w = f->waiters; w; w = w->next) {
            // A caller inside the image is printed as an offset from its start, others as a plain
            // address: with the image at 0x400000, caller 0x401234 prints as image+0x1234.
            const bool in_image = w->caller >= runtime_image_start && w->caller < runtime_image_end;
            std::fprintf(stderr, "    thread %lu waits for 0x%llx (%s%s), caller %s0x%llx%s%s%s\n",
                         (unsigned long)w->thread, (unsigned long long)w->bits,
                         (w->mode & 0x0F) == eventflag_wait_and ? "all" : "any", w->woken ? ", woken" : "",
                         in_image ? "image+" : "",
                         (unsigned long long)(in_image ? w->caller - runtime_image_start : w->caller),
                         w->fiber ? " in fiber '" : "", w->fiber ? w->fiber : "", w->fiber ? "'" : "");
        }
    }
    std::fflush(stderr);
}

void runtime_eventflag_report() {
    std::printf("Runtime: event flags created=%llu, waits=%llu (blocked %llu), sets=%llu\n",
                (unsigned long long)created_count.load(), (unsigned long long)waits_count.load(),
                (unsigned long long)blocked_count.load(), (unsigned long long)sets_count.load());
}

void runtime_eventflag_use_slice(uint32_t slice) {
    slice_ms.store(slice ? slice : default_slice_ms, std::memory_order_relaxed);
}

// ---- Guest procedures ----

int32_t guest_eventflag_create(guest_eventflag* flag, const char* name, uint32_t attribute, uint64_t pattern,
                               const void* options) {
    // The low four bits may be 0 to 2 and the whole value at most 0x22: 0x21 is accepted, while
    // 0x13 fails on its low bits and 0x30 on the upper limit. Options must be null.
    if (!flag || !name || options || attribute >= 0x23 || (attribute & 0x0F) >= 3) return kernel_einval;
    if (std::strlen(name) >= name_size) return kernel_enametoolong;
    auto* f = new (std::nothrow) flag_record;
    if (!f) return kernel_enomem;
    std::memcpy(f->name, name, std::strlen(name) + 1);
    f->multi = (attribute & 0x30) == eventflag_attr_multi;
    f->pattern = pattern;
    {
        // Listing comes last, after name, mode and pattern are set, since from here on other
        // threads can find the record.
        std::lock_guard registry(flags_lock);
        f->next = all_flags;
        all_flags = f;
    }
    *flag = reinterpret_cast<guest_eventflag>(f);
    created_count.fetch_add(1, std::memory_order_relaxed);
    report_counters();
    static const bool trace = zeltorgpu_switch("ZELTOR_TRACE_EVF") != nullptr;
    if (trace)
        std::printf("Runtime: event flag %p '%s' attr=0x%x pattern=0x%llx\n", static_cast<void*>(f), f->name,
                    attribute, (unsigned long long)pattern);
    return 0;
}

// Unlists the flag first, so that new calls get ESRCH, then ends the waits and frees the record
// once the last waiter has left. It blocks until then.
int32_t guest_eventflag_delete(guest_eventflag handle) {
    flag_record* f = nullptr;
    std::unique_lock<std::mutex> lock;
    {
        std::lock_guard registry(flags_lock);
        for (flag_record** link = &all_flags; *link; link = &(*link)->next) {
            if (reinterpret_cast<guest_eventflag>(*link) != handle) continue;
            f = *link;
            *link = f->next;
            break;
        }
        if (!f) return kernel_esrch;
        // Taken while `flags_lock` is still held: a thread that found the flag earlier already has
        // its mutex and must finish first. `flags_lock` is let go before the wait below, as a
        // waiter's stale-hold dump needs it.
        lock = std::unique_lock(f->lock);
    }
    f->deleted = true;
    for (flag_waiter* w = f->waiters; w; w = w->next) {
        w->deleted = true;
        w->wake.notify_one();
    }
    f->emptied.wait(lock, [f] { return f->waiters == nullptr; });
    f->magic = 0;
    lock.unlock();
    delete f;
    return 0;
}

// The return address is taken here, in the procedure the game calls; inside wait_flag it would
// name this host function instead.
int32_t guest_eventflag_wait(guest_eventflag flag, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout) {
    return wait_flag(flag, bits, mode, result, timeout, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

int32_t guest_eventflag_poll(guest_eventflag flag, uint64_t bits, uint32_t mode, uint64_t* result) {
    uint32_t no_time = 0;
    const int32_t r =
        wait_flag(flag, bits, mode, result, &no_time, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
    return r == kernel_etimedout ? kernel_ebusy : r;
}

// Adds the bits and walks the waiters in arrival order. If A and B both wait for 0x1 and A clears
// its bits, setting 0x1 wakes A alone: the pattern is 0 again when B is tested.
int32_t guest_eventflag_set(guest_eventflag handle, uint64_t bits) {
    flag_record* f;
    std::unique_lock lock = locked_flag(handle, &f);
    if (!f) return kernel_esrch;
    sets_count.fetch_add(1, std::memory_order_relaxed);
    f->pattern |= bits;
    // Each waiter's clear applies at once, so later waiters in the same walk see the cleared pattern.
    for (flag_waiter* w = f->waiters; w; w = w->next) {
        // A waiter stays listed until its thread runs again, so one that has already ended is
        // passed over; otherwise it would consume bits a second time.
        if (w->ended() || !satisfied(f->pattern, w->bits, w->mode)) continue;
        w->result = f->pattern;
        apply_clear(f, w->bits, w->mode);
        w->woken = true;
        // Notified under the flag's mutex: the waiter cannot return and destroy its condition
        // variable while this call uses it.
        w->wake.notify_one();
    }
    return 0;
}

// `bits` is a mask of what stays: pattern 0x7 with bits 0x5 leaves 0x5. Bits can only go away
// here, so no waiter needs testing.
int32_t guest_eventflag_clear(guest_eventflag handle, uint64_t bits) {
    flag_record* f;
    std::unique_lock lock = locked_flag(handle, &f);
    if (!f) return kernel_esrch;
    f->pattern &= bits;
    return 0;
}

// Ends the pending waits with ECANCELED, without testing the new pattern against their bits.
// `woken`, if given, receives how many were ended, not counting those that had ended before.
int32_t guest_eventflag_cancel(guest_eventflag handle, uint64_t pattern, int32_t* woken) {
    flag_record* f;
    std::unique_lock lock = locked_flag(handle, &f);
    if (!f) return kernel_esrch;
    f->pattern = pattern;
    int32_t n = 0;
    for (flag_waiter* w = f->waiters; w; w = w->next) {
        if (w->ended()) continue;
        w->result = pattern;
        w->cancelled = true;
        w->wake.notify_one();
        ++n;
    }
    if (woken) *woken = n;
    return 0;
}

namespace {

const export_entry exports[] = {
    {"sceKernelCreateEventFlag", host_procedure(guest_eventflag_create)},
    {"sceKernelDeleteEventFlag", host_procedure(guest_eventflag_delete)},
    {"sceKernelWaitEventFlag", host_procedure(guest_eventflag_wait)},
    {"sceKernelPollEventFlag", host_procedure(guest_eventflag_poll)},
    {"sceKernelSetEventFlag", host_procedure(guest_eventflag_set)},
    {"sceKernelClearEventFlag", host_procedure(guest_eventflag_clear)},
    {"sceKernelCancelEventFlag", host_procedure(guest_eventflag_cancel)},
};

}  // namespace

const void* runtime_eventflag_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}
