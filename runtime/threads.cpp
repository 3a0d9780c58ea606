// The console's thread library on host POSIX threads: records, attributes, TLS blocks and the thread pointer's
// slot, creation, join, detach and exit, and the per-thread floating-point state.
#include "runtime/threads.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "gpu/shim/zeltorgpu.h"
#include "platform/align.h"
#include "platform/thread.h"
#include "platform/thread_block.h"
#include "runtime/faults.h"
#include "runtime/host_stack.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

constexpr int error_esrch = kernel_esrch;
constexpr int error_edeadlk = kernel_edeadlk;
constexpr int error_enomem = kernel_enomem;
constexpr int error_einval = kernel_einval;

// An attribute accepts stacks from 16 KiB, but create() raises what the thread really gets to at
// least 64 KiB.
constexpr uint64_t minimum_attr_stack = 0x4000;
constexpr uint64_t minimum_thread_stack = 0x10000;
constexpr uint64_t host_stack_reserve = 0x40000;  // on top of the guest's stack size, for host calls
constexpr size_t tcb_tail = sizeof(guest_tcb);
constexpr size_t tls_block_alignment = 64;
// Masks all SSE exceptions and turns on flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr uint32_t default_mxcsr = 0x9FC0;
constexpr uint16_t guest_fpu_control = 0x37F;
// Lower numbers are more urgent: a thread at 399 gets a raised host priority, one at the default
// 700 does not.
constexpr int raised_priority_below = 400;

// Used for threads created without an attribute and for host-owned records. It differs from
// attr_defaults only in inherit (0, not 4) and guard size (0, not 4096).
constexpr guest_thread_attr record_defaults = {thread_attr_magic, 0, 1, 700, 0, 0x100000, 0, 0x7F, nullptr};
constexpr guest_thread_attr attr_defaults = {thread_attr_magic, 0, 1, 700, 4, 0x100000, 4096, 0x7F, nullptr};

// Guards the registries, the counters, and the flags that join, detach and exit write.
std::mutex lock;
guest_thread* threads = nullptr;
guest_thread_attr* attributes = nullptr;
size_t created = 0, exited = 0, joined_count = 0;

// The main module's TLS image, under `lock`: host threads may attach while start-up records it.
struct tls_image {
    // Null leaves the static TLS zero-filled.
    const unsigned char* init = nullptr;
    uint64_t init_size = 0;
    uint64_t total_size = 0;
    uint64_t alignment = 16;
} main_tls;

// The module TLS vector every tcb points to.
uint64_t module_tls_vector[3] = {};

// Set by attach() and null before that, which is how runtime_thread_current() knows that a thread
// still needs a record.
thread_local guest_thread* current_thread = nullptr;
// Above zero while the runtime is calling guest code on this thread; guest_pthread_exit refuses to
// jump then.
thread_local int guest_callback_depth = 0;

[[noreturn]] void stop(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void stop(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    runtime_terminate(status);
}

// The static initializer runs once even when threads race, so every caller gets the same slot. It
// has to lie inside the per-thread block's slot array, because patched guest code reads it at a
// fixed offset from gs.
int tcb_slot() {
    static const int slot = [] {
        const int taken = platform::tls_slot_alloc();
        if (taken < 0 || taken >= platform::thread_block_tls_slot_count)
            stop(21, "STOP: no TEB TLS slot below 64 (got %lu)\n", static_cast<unsigned long>(taken));
        runtime_register_report(report_threads, runtime_thread_report);
        return taken;
    }();
    return slot;
}

// The static TLS lies directly below the tcb, which must therefore be aligned as the image asks.
unsigned char* allocate_tls_block(size_t* tcb_offset) {
    // Works on a copy, so that the allocation and the copying of the template happen outside the
    // lock.
    tls_image image;
    {
        std::lock_guard guard(lock);
        image = main_tls;
    }
    const uint64_t alignment = image.alignment;
    // With total_size 0x123 and alignment 16, aligned is 0x130; adding the 0x100-byte tcb gives
    // 0x230, rounded up to a size of 0x240. The tcb then sits at block + 0x130, with the static
    // TLS filling the bytes below it.
    const uint64_t aligned = round_up(image.total_size, alignment);
    const uint64_t size = round_up(aligned + tcb_tail, tls_block_alignment);
    // posix_memalign accepts only powers of two that are multiples of the pointer size. Any other
    // alignment falls back to 64, and the minimum of 64 covers small ones.
    const bool power_of_two = (alignment & (alignment - 1)) == 0;
    const size_t block_alignment =
        power_of_two ? std::max<uint64_t>(alignment, tls_block_alignment) : tls_block_alignment;
    void* block = nullptr;
    if (posix_memalign(&block, block_alignment, size) != 0) return nullptr;
    std::memset(block, 0, size);
    // The part of the image beyond init_size keeps the zeros from the memset. The clamp to aligned
    // stops an oversized template from running into the tcb.
    if (image.init) std::memcpy(block, image.init, std::min(image.init_size, aligned));
    *tcb_offset = aligned;
    return static_cast<unsigned char*>(block);
}

// Binds a record to the calling thread, so it must run on that thread: the slot, current_thread
// and the attach calls at the end all concern the caller. A failure ends the process, since guest
// code cannot run without its thread pointer.
void attach(guest_thread* thread) {
    size_t tcb_offset = 0;
    unsigned char* block = allocate_tls_block(&tcb_offset);
    if (!block) {
        std::fputs("Cannot allocate guest TLS\n", stderr);
        runtime_terminate(1);
    }
    auto* tcb = reinterpret_cast<guest_tcb*>(block + tcb_offset);
    tcb->self = tcb;
    tcb->module_tls_vector = module_tls_vector;
    tcb->thread = thread;
    thread->tls = block;
    thread->tcb = tcb;
    const int slot = tcb_slot();
    // Rewritten guest loads read the tcb's address from this slot, so it must be filled before the
    // thread's first guest instruction.
    if (!platform::thread_block_attach() || !platform::tls_slot_set(slot, reinterpret_cast<uintptr_t>(tcb)))
        stop(21, "STOP: TlsSetValue failed (%lu)\n", static_cast<unsigned long>(errno));
    current_thread = thread;
    runtime_hoststack_attach();
    runtime_fault_thread_attach();
}

// Cuts the name to 31 characters plus the terminator. Passing it through %s keeps percent signs in
// a guest name from being read as format directives.
void copy_name(guest_thread* thread, const char* name) {
    std::snprintf(thread->name, sizeof thread->name, "%s", name);
}

// The caller must hold the lock. The handle is only compared with known records and never
// dereferenced, so an arbitrary value from the game yields false instead of a fault.
bool registered(const guest_thread* thread) {
    for (const guest_thread* t = threads; t; t = t->next)
        if (t == thread) return true;
    return false;
}

// The answer still holds after the lock is released, because records are never taken off the
// registry.
bool is_registered(const guest_thread* thread) {
    if (!thread) return false;
    std::lock_guard guard(lock);
    return registered(thread);
}

// The object behind a guest handle word, or null when the word names no live attribute object.
guest_thread_attr* find_attr(guest_thread_attr* const* handle) {
    // The handle word itself is read, but the address in it is only compared until it matches a
    // list entry. An uninitialised or destroyed handle is therefore rejected without touching the
    // memory it points to.
    if (!handle) return nullptr;
    std::lock_guard guard(lock);
    const guest_thread_attr* wanted = *handle;
    if (!wanted) return nullptr;
    for (guest_thread_attr* a = attributes; a; a = a->link)
        if (a == wanted && a->magic == thread_attr_magic) return a;
    return nullptr;
}

// Read once per process. Only a value starting with 0 turns priorities off; an unset switch or any
// other text leaves them on.
bool priorities_enabled() {
    static const bool enabled = [] {
        const char* value = zeltorgpu_switch("ZELTOR_THREAD_PRIORITIES");
        return !(value && value[0] == '0');
    }();
    return enabled;
}

// Called from host_start on the new thread, because the platform call takes no thread argument. A
// refusal is only logged and the thread runs on at its normal priority.
void set_host_priority(const guest_thread* thread) {
    if (!priorities_enabled() || static_cast<int>(thread->attr.priority) >= raised_priority_below) return;
    if (!platform::set_thread_priority_above_normal())
        std::printf("Runtime: cannot raise the priority of '%s' (%lu)\n", thread->name,
                    static_cast<unsigned long>(errno));
}

// MXCSR bits this processor accepts; loading any other bit faults.
uint32_t supported_mxcsr_bits() {
    // fxsave writes 512 bytes and requires 16-byte alignment. The mask of valid MXCSR bits is the
    // 32-bit word at byte 28 of that area.
    alignas(16) unsigned char area[512] = {};
    asm volatile("fxsave %0" : "=m"(area));
    uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof mask);
    // Older processors store zero here, which by definition means 0xFFBF: everything but bit 6,
    // denormals-are-zero.
    return mask ? mask : 0xFFBF;
}

uint32_t guest_mxcsr() {
    // Computed and printed once, then shared by all threads. On a processor without
    // denormals-are-zero, the default 0x9FC0 masked with 0xFFBF becomes 0x9F80.
    static const uint32_t value = [] {
        uint32_t mxcsr = default_mxcsr;
        // An empty value counts as unset. Text that is not hexadecimal parses as 0, which makes
        // runtime_set_guest_fpu() leave the floating-point state alone.
        if (const char* text = zeltorgpu_switch("ZELTOR_GUEST_MXCSR"); text && *text)
            mxcsr = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
        mxcsr &= supported_mxcsr_bits();
        std::printf("Runtime: guest MXCSR 0x%x\n", mxcsr);
        return mxcsr;
    }();
    return value;
}

// Entry point of each game-created thread. The TLS block and slot come first, because entry may
// use them at once; the floating-point state is loaded last, just before the guest code. A normal
// return and guest_pthread_exit both end up in the same cleanup below.
void* host_start(void* argument) {
    auto* thread = static_cast<guest_thread*>(argument);
    attach(thread);
    compat_set_thread_name(thread->name);
    set_host_priority(thread);
    runtime_set_guest_fpu();

    platform::thread_stack_bounds bounds;
    // Saved before zeltor_setjmp and not changed afterwards, so the values are still dependable
    // after the jump back.
    platform::thread_block_get_stack(&bounds);
    // Returns 0 when the jump point is set and 1 when guest_pthread_exit comes back through it,
    // having already stored the result.
    if (zeltor_setjmp(&thread->exit_jump) == 0) {
        thread->result = thread->entry(thread->arg);
    } else {
        // An exit from a host call made on the host stack leaves the bounds describing that stack.
        platform::thread_block_set_stack(bounds);
    }

    // Key destructors are guest code too. The bracket makes a thread exit from one of them stop
    // the process instead of jumping back to exit_jump and starting this cleanup again.
    runtime_thread_enter_guest_callback();
    runtime_thread_keys_cleanup();
    runtime_thread_leave_guest_callback();
    runtime_hoststack_detach();
    {
        std::lock_guard guard(lock);
        thread->has_exited = 1;
        ++exited;
    }
    // guest_pthread_join ignores this value and reads thread->result from the record.
    return reinterpret_cast<void*>(thread->result);
}

// Shared body of the console-style and POSIX-style create calls. It returns console-style codes,
// which the POSIX wrappers translate. Arguments are checked before anything is allocated, so a
// rejected call leaves no record and does not write to out.
int create(guest_thread** out, guest_thread_attr** attr, guest_thread_entry entry, void* arg, const char* name) {
    if (!out || !entry) return error_einval;
    // A null attr means defaults, while a non-null one must name a live attribute object.
    const guest_thread_attr* object = nullptr;
    if (attr && !(object = find_attr(attr))) return error_einval;
    auto* thread = new (std::nothrow) guest_thread{};
    if (!thread) return error_enomem;
    // The thread keeps its own copy, so the game may change or destroy the attribute object right
    // after this call.
    thread->attr = object ? *object : record_defaults;
    // The copied link points into the list of attribute objects, to which this copy does not
    // belong.
    thread->attr.link = nullptr;
    thread->entry = entry;
    thread->arg = arg;
    thread->detached = object ? object->detach_state : 0;
    copy_name(thread, name ? name : "guest");

    // The default 0x100000 gives a host stack of 0x140000. A request of 0x4000 is first raised to
    // 0x10000 and ends as 0x50000.
    const uint64_t stack = std::max(thread->attr.stack_size, minimum_thread_stack);
    pthread_attr_t host;
    pthread_attr_init(&host);
    pthread_attr_setstacksize(&host, stack + host_stack_reserve);
    // Detached from the start: the thread may end before a separate detach could run.
    if (thread->detached) pthread_attr_setdetachstate(&host, PTHREAD_CREATE_DETACHED);
    int error;
    {
        // Registered, handed to the game and given its host handle in one step, so that no other thread can find
        // the record without its handle.
        std::lock_guard guard(lock);
        thread->next = threads;
        threads = thread;
        *out = thread;
        pthread_t handle;
        // The new thread soon needs the same lock in allocate_tls_block(), so it waits there until
        // the handle below is stored. Guest code on it therefore never sees a record without its
        // handle.
        error = pthread_create(&handle, &host, host_start, thread);
        if (error == 0) thread->pthread = static_cast<uint64_t>(handle);
    }
    pthread_attr_destroy(&host);
    // The record is already registered and handed out by now. Ending the process avoids having to
    // take both back.
    if (error != 0) stop(21, "STOP: host pthread_create failed: %d\n", error);
    {
        std::lock_guard guard(lock);
        ++created;
    }
    std::printf("Runtime: guest thread '%s' created (stack=%llu, prio=%d)\n", thread->name,
                static_cast<unsigned long long>(stack), static_cast<int>(thread->attr.priority));
    return 0;
}

int posix(int code) {
    return posix_result(code);
}

}  // namespace

// ---- Host side ----------------------------------------------------------------------------------------------------

uint64_t runtime_thread_tcb_offset() {
    return platform::thread_block_tls_slot_offset(tcb_slot());
}

// Call this before attaching threads that need the image: each block is built once, from the
// values current at that moment. With nothing recorded the static TLS is empty and the tcb sits at
// the start of its block. The template must stay readable, since later threads copy from it.
void runtime_set_main_tls(uint64_t template_address, uint64_t init_size, uint64_t total_size, uint64_t alignment) {
    std::lock_guard guard(lock);
    main_tls.init = reinterpret_cast<const unsigned char*>(template_address);
    main_tls.init_size = init_size;
    main_tls.total_size = total_size;
    main_tls.alignment = alignment ? alignment : 16;
}

// The first call on a host thread builds the record and later ones return the cached pointer.
// Threads from create() never reach the slow path in guest code, because host_start attaches them
// first.
guest_thread* runtime_thread_current() {
    if (current_thread) return current_thread;
    auto* thread = new (std::nothrow) guest_thread{};
    if (!thread) {
        std::fputs("Cannot allocate guest thread\n", stderr);
        runtime_terminate(1);
    }
    thread->attr = record_defaults;
    thread->pthread = static_cast<uint64_t>(pthread_self());
    thread->host_owned = 1;
    copy_name(thread, "host");
    attach(thread);
    // Taken only after attach(), which locks the same non-recursive mutex in allocate_tls_block();
    // holding it across that call would deadlock. It also means that other threads find the record
    // only once its handle and tcb are set.
    std::lock_guard guard(lock);
    thread->next = threads;
    threads = thread;
    return thread;
}

// On a thread that already has a record this only replaces the name.
void runtime_thread_attach_host(const char* name) {
    copy_name(runtime_thread_current(), name ? name : "host");
}

void runtime_thread_attach_main() {
    runtime_thread_attach_host("main");
}

void runtime_set_guest_fpu() {
    const uint32_t mxcsr = guest_mxcsr();
    // Zero skips both registers, so the x87 control word keeps its host value as well.
    if (mxcsr == 0) return;
    const uint16_t control = guest_fpu_control;
    // Both instructions load from memory only, hence the local copies.
    asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(control));
}

// Host-owned threads appear in none of the three counts: they pass through neither create() nor
// host_start, and joining them is refused.
void runtime_thread_report() {
    std::lock_guard guard(lock);
    std::printf("Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n", created, exited, joined_count);
}

// A depth rather than a flag, so that nested callbacks work: with two open, leaving the inner one
// still blocks a thread exit. Each call needs its matching leave on the same thread.
void runtime_thread_enter_guest_callback() {
    ++guest_callback_depth;
}

void runtime_thread_leave_guest_callback() {
    --guest_callback_depth;
}

// ---- Guest side ---------------------------------------------------------------------------------------------------

guest_thread* guest_pthread_self() {
    return runtime_thread_current();
}

int32_t* guest_error() {
    return runtime_errno();
}

// The object goes on the list before the game receives its address, so the handle is usable as
// soon as it can be seen.
int guest_pthread_attr_init(guest_thread_attr** attr) {
    if (!attr) return error_einval;
    auto* object = new (std::nothrow) guest_thread_attr(attr_defaults);
    if (!object) return error_enomem;
    {
        std::lock_guard guard(lock);
        object->link = attributes;
        attributes = object;
    }
    *attr = object;
    return 0;
}

int guest_pthread_attr_destroy(guest_thread_attr** attr) {
    if (!attr) return error_einval;
    guest_thread_attr* object = nullptr;
    {
        std::lock_guard guard(lock);
        // Walking the links instead of the objects lets the first entry be unlinked just like any
        // later one.
        for (guest_thread_attr** link = &attributes; *link; link = &(*link)->link) {
            if (*link == *attr && (*link)->magic == thread_attr_magic) {
                object = *link;
                *link = object->link;
                break;
            }
        }
    }
    // Unlinking happened under the lock, so of two threads destroying the same handle only one
    // gets the object and the other ends here.
    if (!object) return error_einval;
    object->magic = 0;
    delete object;
    *attr = nullptr;
    return 0;
}

// Overwrites an attribute object that the game has already initialised; it does not create one.
int guest_pthread_attr_get(guest_thread* thread, guest_thread_attr** attr) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || !thread) return error_einval;
    if (!is_registered(thread)) return error_esrch;
    // The record's own link is null. Without putting the old one back, the copy would cut every
    // later object off the list and their handles would stop working.
    guest_thread_attr* const link = object->link;
    *object = thread->attr;
    object->magic = thread_attr_magic;
    object->link = link;
    // The thread may have been detached after its creation, which the copied attribute does not
    // show.
    object->detach_state = thread->detached;
    return 0;
}

int guest_pthread_attr_getaffinity(guest_thread_attr** attr, uint64_t* mask) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || !mask) return error_einval;
    *mask = object->affinity;
    return 0;
}

// Only the object changes. Threads already created from it hold copies and are not affected, which
// goes for the other attribute setters too.
int guest_pthread_attr_setstacksize(guest_thread_attr** attr, uint64_t size) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || size < minimum_attr_stack) return error_einval;
    object->stack_size = size;
    return 0;
}

int guest_pthread_attr_setdetachstate(guest_thread_attr** attr, int state) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || (state != 0 && state != 1)) return error_einval;
    object->detach_state = static_cast<uint32_t>(state);
    return 0;
}

int guest_pthread_attr_setschedpolicy(guest_thread_attr** attr, int policy) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || policy < 1 || policy > 3) return error_einval;
    object->policy = static_cast<uint32_t>(policy);
    return 0;
}

// The parameter block is read as a single int, the priority, and stored without a range check.
int guest_pthread_attr_setschedparam(guest_thread_attr** attr, const int* param) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || !param) return error_einval;
    object->priority = static_cast<uint32_t>(*param);
    return 0;
}

// The mask is kept for later queries; create() copies it into the record but does not pass it to
// the host.
int guest_pthread_attr_setaffinity(guest_thread_attr** attr, uint64_t mask) {
    guest_thread_attr* object = find_attr(attr);
    if (!object) return error_einval;
    object->affinity = mask;
    return 0;
}

int guest_pthread_attr_setinheritsched(guest_thread_attr** attr, int mode) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || (mode != 0 && mode != 4)) return error_einval;
    object->inherit = static_cast<uint32_t>(mode);
    return 0;
}

int guest_pthread_attr_getdetachstate(guest_thread_attr** attr, int* state) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || !state) return error_einval;
    *state = static_cast<int>(object->detach_state);
    return 0;
}

// Reports the size as set, not as used: 0x4000 reads back as 0x4000 although the thread runs on
// the raised minimum.
int guest_pthread_attr_getstacksize(guest_thread_attr** attr, uint64_t* size) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || !size) return error_einval;
    *size = object->stack_size;
    return 0;
}

int guest_pthread_attr_getschedparam(guest_thread_attr** attr, int* param) {
    guest_thread_attr* object = find_attr(attr);
    if (!object || !param) return error_einval;
    *param = static_cast<int>(object->priority);
    return 0;
}

// Recorded only: create() leaves the host thread's guard at its default.
int guest_pthread_attr_setguardsize(guest_thread_attr** attr, uint64_t size) {
    guest_thread_attr* object = find_attr(attr);
    if (!object) return error_einval;
    object->guard_size = size;
    return 0;
}

int guest_pthread_create(guest_thread** thread, guest_thread_attr** attr, guest_thread_entry entry, void* arg,
                         const char* name) {
    return create(thread, attr, entry, arg, name);
}

int guest_pthread_join(guest_thread* thread, uint64_t* value) {
    {
        std::lock_guard guard(lock);
        // The registry test comes before any field is read, so an unknown handle is never
        // dereferenced. The record did not create a host-owned thread, so that counts as not
        // found.
        if (!thread || !registered(thread) || thread->host_owned) return error_esrch;
        // A thread waiting for its own end would never wake.
        if (thread == current_thread) return error_edeadlk;
        if (thread->detached || thread->joined) return error_einval;
        // Claims the thread, so a second join or a detach gets EINVAL. The lock is then released
        // before waiting, because the ending thread needs it in host_start to mark itself exited;
        // waiting with it held would deadlock.
        thread->joined = 1;
    }
    if (const int error = pthread_join(static_cast<pthread_t>(thread->pthread), nullptr); error != 0)
        stop(21, "STOP: host pthread_join failed: %d\n", error);
    // The wait above guarantees that the thread has finished writing its result.
    if (value) *value = thread->result;
    std::lock_guard guard(lock);
    ++joined_count;
    return 0;
}

int guest_pthread_detach(guest_thread* thread) {
    {
        std::lock_guard guard(lock);
        if (!thread || !registered(thread)) return error_esrch;
        // A joined thread's host handle is gone; one being joined must not be detached under its joiner.
        if (thread->detached || thread->joined) return error_einval;
        // Set under the same lock as joined, so a join and a detach racing for one thread cannot
        // both claim it.
        thread->detached = 1;
    }
    // A host-owned thread was started elsewhere and its host handle is left to its owner; only the
    // flag changes.
    if (!thread->host_owned) pthread_detach(static_cast<pthread_t>(thread->pthread));
    return 0;
}

void guest_pthread_exit(uint64_t value) {
    guest_thread* thread = runtime_thread_current();
    // Only host_start sets exit_jump, so a host-owned record has nowhere to jump to.
    if (thread->host_owned) stop(21, "STOP: pthread_exit on host-owned/main thread\n");
    if (guest_callback_depth > 0)
        stop(21, "STOP: pthread_exit from guest code that the runtime called (thread '%s')\n", thread->name);
    // The jump itself carries only the value 1, so the result has to be in the record first.
    thread->result = value;
    zeltor_longjmp(&thread->exit_jump, 1);
}

int guest_pthread_yield() {
    platform::sleep_ns(0);
    return 0;
}

int guest_pthread_getprio(guest_thread* thread, int* priority) {
    if (!is_registered(thread)) return error_esrch;
    if (!priority) return error_einval;
    *priority = static_cast<int>(thread->attr.priority);
    return 0;
}

// Updates what later queries return. The host priority is chosen once, in host_start, and is not
// revisited here.
int guest_pthread_setprio(guest_thread* thread, int priority) {
    if (!is_registered(thread)) return error_esrch;
    thread->attr.priority = static_cast<uint32_t>(priority);
    return 0;
}

int guest_pthread_setaffinity(guest_thread* thread, uint64_t mask) {
    if (!is_registered(thread)) return error_esrch;
    thread->attr.affinity = mask;
    return 0;
}

int guest_pthread_getaffinity(guest_thread* thread, uint64_t* mask) {
    if (!is_registered(thread)) return error_esrch;
    if (!mask) return error_einval;
    *mask = thread->attr.affinity;
    return 0;
}

int guest_pthread_rename(guest_thread* thread, const char* name) {
    if (!is_registered(thread)) return error_esrch;
    if (!name) return error_einval;
    copy_name(thread, name);
    // The host's name can be set only for the calling thread. Renaming another thread changes its
    // record, which the runtime's own messages use.
    if (thread == current_thread) compat_set_thread_name(thread->name);
    return 0;
}

// Compares addresses without a registry check, so ended threads and null handles are accepted too;
// two nulls are equal.
int guest_pthread_equal(guest_thread* a, guest_thread* b) {
    return a == b ? 1 : 0;
}

int guest_pthread_getschedparam(guest_thread* thread, int* policy, int* param) {
    if (!is_registered(thread)) return error_esrch;
    if (!policy || !param) return error_einval;
    *policy = static_cast<int>(thread->attr.policy);
    *param = static_cast<int>(thread->attr.priority);
    return 0;
}

// Stores both values for later queries without range checks and leaves the host thread's
// scheduling as it is.
int guest_pthread_setschedparam(guest_thread* thread, int policy, const int* param) {
    if (!is_registered(thread)) return error_esrch;
    if (!param) return error_einval;
    thread->attr.policy = static_cast<uint32_t>(policy);
    thread->attr.priority = static_cast<uint32_t>(*param);
    return 0;
}

// The POSIX calls reuse the console-style bodies and translate only the result, so handles can be
// passed freely between the two families.
int guest_posix_attr_init(guest_thread_attr** attr) {
    return posix(guest_pthread_attr_init(attr));
}

int guest_posix_attr_destroy(guest_thread_attr** attr) {
    return posix(guest_pthread_attr_destroy(attr));
}

int guest_posix_attr_setdetachstate(guest_thread_attr** attr, int state) {
    return posix(guest_pthread_attr_setdetachstate(attr, state));
}

int guest_posix_attr_setstacksize(guest_thread_attr** attr, uint64_t size) {
    return posix(guest_pthread_attr_setstacksize(attr, size));
}

int guest_posix_attr_setschedparam(guest_thread_attr** attr, const int* param) {
    return posix(guest_pthread_attr_setschedparam(attr, param));
}

// This call has no name parameter, so its threads share a fixed one.
int guest_posix_create(guest_thread** thread, guest_thread_attr** attr, guest_thread_entry entry, void* arg) {
    return posix(create(thread, attr, entry, arg, "posix"));
}

// A null name becomes "guest" in create().
int guest_posix_create_name(guest_thread** thread, guest_thread_attr** attr, guest_thread_entry entry, void* arg,
                            const char* name) {
    return posix(create(thread, attr, entry, arg, name));
}

int guest_posix_join(guest_thread* thread, uint64_t* value) {
    return posix(guest_pthread_join(thread, value));
}

int guest_posix_setschedparam(guest_thread* thread, int policy, const int* param) {
    return posix(guest_pthread_setschedparam(thread, policy, param));
}

// ---- Resolver -----------------------------------------------------------------------------------------------------

namespace {

// Compared in this order against the whole import string.
const nid_export thread_exports[] = {
    {"aI+OeCz8xrQ#libkernel", host_procedure(guest_pthread_self)},                  // scePthreadSelf
    {"EotR8a3ASf4#libkernel", host_procedure(guest_pthread_self)},                  // pthread_self
    {"9BcDykPmo1I#libkernel", host_procedure(guest_error)},                         // __error
    {"nsYoNRywwNg#libkernel", host_procedure(guest_pthread_attr_init)},             // scePthreadAttrInit
    {"62KCwEMmzcM#libkernel", host_procedure(guest_pthread_attr_destroy)},          // scePthreadAttrDestroy
    {"x1X76arYMxU#libkernel", host_procedure(guest_pthread_attr_get)},              // scePthreadAttrGet
    {"8+s5BzZjxSg#libkernel", host_procedure(guest_pthread_attr_getaffinity)},      // scePthreadAttrGetaffinity
    {"UTXzJbWhhTE#libkernel", host_procedure(guest_pthread_attr_setstacksize)},     // scePthreadAttrSetstacksize
    {"-Wreprtu0Qs#libkernel", host_procedure(guest_pthread_attr_setdetachstate)},   // scePthreadAttrSetdetachstate
    {"4+h9EzwKF4I#libkernel", host_procedure(guest_pthread_attr_setschedpolicy)},   // scePthreadAttrSetschedpolicy
    {"DzES9hQF4f4#libkernel", host_procedure(guest_pthread_attr_setschedparam)},    // scePthreadAttrSetschedparam
    {"3qxgM4ezETA#libkernel", host_procedure(guest_pthread_attr_setaffinity)},      // scePthreadAttrSetaffinity
    {"eXbUSpEaTsA#libkernel", host_procedure(guest_pthread_attr_setinheritsched)},  // scePthreadAttrSetinheritsched
    {"JaRMy+QcpeU#libkernel", host_procedure(guest_pthread_attr_getdetachstate)},   // scePthreadAttrGetdetachstate
    {"-fA+7ZlGDQs#libkernel", host_procedure(guest_pthread_attr_getstacksize)},     // scePthreadAttrGetstacksize
    {"FXPWHNk8Of0#libkernel", host_procedure(guest_pthread_attr_getschedparam)},    // scePthreadAttrGetschedparam
    {"El+cQ20DynU#libkernel", host_procedure(guest_pthread_attr_setguardsize)},     // scePthreadAttrSetguardsize
    {"6UgtwV+0zb4#libkernel", host_procedure(guest_pthread_create)},                // scePthreadCreate
    {"onNY9Byn-W8#libkernel", host_procedure(guest_pthread_join)},                  // scePthreadJoin
    {"4qGrR6eoP9Y#libkernel", host_procedure(guest_pthread_detach)},                // scePthreadDetach
    {"3kg7rT0NQIs#libkernel", host_procedure(guest_pthread_exit)},                  // scePthreadExit
    {"T72hz6ffq08#libkernel", host_procedure(guest_pthread_yield)},                 // scePthreadYield
    {"1tKyG7RlMJo#libkernel", host_procedure(guest_pthread_getprio)},               // scePthreadGetprio
    {"W0Hpm2X0uPE#libkernel", host_procedure(guest_pthread_setprio)},               // scePthreadSetprio
    {"bt3CTBKmGyI#libkernel", host_procedure(guest_pthread_setaffinity)},           // scePthreadSetaffinity
    {"rcrVFJsQWRY#libkernel", host_procedure(guest_pthread_getaffinity)},           // scePthreadGetaffinity
    {"GBUY7ywdULE#libkernel", host_procedure(guest_pthread_rename)},                // scePthreadRename
    {"3PtV6p3QNX4#libkernel", host_procedure(guest_pthread_equal)},                 // scePthreadEqual
    {"wtkt-teR1so#libkernel", host_procedure(guest_posix_attr_init)},               // pthread_attr_init
    {"zHchY8ft5pk#libkernel", host_procedure(guest_posix_attr_destroy)},            // pthread_attr_destroy
    {"E+tyo3lp5Lw#libkernel", host_procedure(guest_posix_attr_setdetachstate)},     // pthread_attr_setdetachstate
    {"2Q0z6rnBrTE#libkernel", host_procedure(guest_posix_attr_setstacksize)},       // pthread_attr_setstacksize
    {"euKRgm0Vn2M#libkernel", host_procedure(guest_posix_attr_setschedparam)},      // pthread_attr_setschedparam
    {"OxhIB8LB-PQ#libkernel", host_procedure(guest_posix_create)},                  // pthread_create
    {"Jmi+9w9u0E4#libkernel", host_procedure(guest_posix_create_name)},             // pthread_create_name_np
    {"h9CcP3J0oVM#libkernel", host_procedure(guest_posix_join)},                    // pthread_join
    {"FJrT5LuUBAU#libkernel", host_procedure(guest_pthread_exit)},                  // pthread_exit
    {"P41kTWUS3EI#libkernel", host_procedure(guest_pthread_getschedparam)},         // scePthreadGetschedparam
    {"oIRFTjoILbg#libkernel", host_procedure(guest_pthread_setschedparam)},         // scePthreadSetschedparam
    {"Xs9hdiD7sAA#libkernel", host_procedure(guest_posix_setschedparam)},           // pthread_setschedparam
};
// Fails the build when an entry is added or lost without updating the count.
static_assert(std::size(thread_exports) == 40);

}  // namespace

// Both spellings of the self and exit calls share one function each, because neither returns an
// error code that would need translating.
const void* runtime_thread_resolve(const char* nid) {
    return runtime_match_nid(thread_exports, std::size(thread_exports), nid);
}
