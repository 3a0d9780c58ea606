// Fibers: a run call saves the thread's return point and enters or resumes the fiber; a switch saves a resume record
// on the current fiber's stack and enters or resumes the next; returning to the thread jumps back to the run call.
//
// The code between a record's save and its resumption may have moved to another thread: a fiber suspended on one
// thread can be run by another. So nothing thread-local is carried across a save: the run context is read afresh
// (through a call the compiler cannot see into) after every resumption.
//
// These calls run on the fiber's own stack, which may be as small as 512 bytes: the ordinary paths use a few
// hundred bytes at most, and the stops print on the thread's host call stack.
#include "runtime/fibers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/host_stack.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

constexpr uint64_t context_marker = 0x5A4C54524642524Bull;  // the context's lowest word while it is intact
constexpr uint64_t context_fill = 0xF1BEF1BEF1BEF1BEull;    // every other word of a measured context
constexpr uint64_t minimum_context = 512;
constexpr uint32_t console_fpu_build = 0x3500000;
constexpr size_t name_size = 32;

// One per host thread while it runs fibers, on the stack of its run call.
struct run_context {
    fiber_jump thread_return;
    guest_fiber* current;
    guest_fiber* pending;  // the fiber just left, idle once its stack is no longer in use
    uint64_t run_argument;
    uint64_t returned_argument;
    uint32_t entry_returned;
};

thread_local run_context* running = nullptr;

std::atomic<uint32_t> context_size_check{0};
std::atomic<uint64_t> fibers_initialized, fiber_runs, fiber_switches;

// The calling thread's run context, read anew at each call (see the top of the file).
[[gnu::noipa]] run_context* current_run() {
    return running;
}

[[gnu::noipa]] void set_current_run(run_context* c) {
    running = c;
}

void report_counters() {
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_fibers, runtime_fiber_report), true);
}

std::atomic_ref<uint32_t> state_of(guest_fiber* f) {
    return std::atomic_ref<uint32_t>(f->state);
}

bool change_state(guest_fiber* f, uint32_t from, uint32_t to) {
    return state_of(f).compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void mark_idle(guest_fiber* f) {
    state_of(f).store(fiber_state_idle, std::memory_order_release);
}

bool aligned(const void* p, uintptr_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

bool magics_intact(const guest_fiber* f) {
    return f->head_magic == fiber_head_magic && f->tail_magic == fiber_tail_magic;
}

void copy_name(char (&out)[name_size], const char* name) {
    size_t n = 0;
    for (; n + 1 < name_size && name[n]; ++n) out[n] = name[n];
    std::memset(out + n, 0, name_size - n);
}

// ---- Stops: printed on the host call stack, since the fiber's may be small or already overrun ----

struct stop_text {
    const char* format;
    const char* name;
    unsigned long long size;
};

uint64_t print_stop(void* argument) {
    const auto* text = static_cast<const stop_text*>(argument);
    std::fprintf(stderr, text->format, text->name, text->size);
    std::fflush(nullptr);
    std::abort();
}

[[noreturn]] void stop(const char* format, const guest_fiber* f) {
    char name[name_size];
    std::memcpy(name, f->name, sizeof name);
    name[name_size - 1] = 0;
    stop_text text{format, name, (unsigned long long)f->context_size};
    runtime_hoststack_run(print_stop, &text);
    std::abort();
}

// ---- Contexts ----

void prepare_context(guest_fiber* f) {
    auto* words = reinterpret_cast<uint64_t*>(f->context);
    words[0] = context_marker;
    if ((f->flags & fiber_flag_size_check) && f->context_size >= 9)
        for (uint64_t i = 1; i < f->context_size / 8; ++i) words[i] = context_fill;
}

void check_marker(const guest_fiber* f) {
    if (*reinterpret_cast<const uint64_t*>(f->context) != context_marker)
        stop("STOP: fiber '%s' overflowed its context (0x%llx bytes)\n", f);
}

int32_t attach(guest_fiber* f, uint64_t context, uint64_t size) {
    if (size >= 1 && size < minimum_context) return fiber_error_range;
    if (!context || !size || size % 16 != 0 || f->context) return fiber_error_invalid;
    f->context = context;
    f->context_size = size;
    f->guard_start = context;
    f->guard_end = context + size;
    prepare_context(f);
    return 0;
}

// Checks that run and switch share: the fiber, the context's alignment, the magics, then the attach.
int32_t check_target(guest_fiber* f, uint64_t context) {
    if (!f) return fiber_error_null;
    if (!aligned(f, 8) || context % 16 != 0) return fiber_error_alignment;
    if (!magics_intact(f)) return fiber_error_invalid;
    return 0;
}

// ---- Switching ----

[[noreturn]] void enter(guest_fiber* f, uint64_t stack_top, guest_fiber* left, uint64_t run_argument) {
    runtime_fiber_entry(stack_top, left ? &left->state : nullptr, (f->flags & fiber_flag_console_fpu) != 0,
                        f->entry, f->initial_argument, run_argument);
}

// The top of the thread's own stack below its run call, where fibers without a context run.
uint64_t thread_stack_top(const run_context* c) {
    return c->thread_return.rsp & ~uint64_t(15);
}

[[noreturn]] void resume_or_enter(run_context* c, guest_fiber* target, uint64_t run_argument) {
    if (const uint64_t record = target->resume_record) {
        target->resume_record = 0;
        c->run_argument = run_argument;
        runtime_fiber_longjmp(reinterpret_cast<const fiber_jump*>(record));
    }
    guest_fiber* left = c->pending;
    c->pending = nullptr;
    enter(target, target->context + target->context_size, left, run_argument);
}

// Hands the thread from its current fiber to `target`.
[[noreturn]] void hand_over(run_context* c, guest_fiber* target, uint64_t run_argument) {
    c->pending = c->current;
    c->current = target;
    if (target->context) resume_or_enter(c, target, run_argument);
    guest_fiber* left = c->pending;
    c->pending = nullptr;
    enter(target, thread_stack_top(c), left, run_argument);
}

// A suspended fiber taken up again: the fiber that handed over to it is idle now, and the caller receives the run
// argument of the call that resumed it.
int32_t resumed(uint64_t* resumed_argument) {
    run_context* c = current_run();
    if (guest_fiber* left = c->pending) {
        c->pending = nullptr;
        mark_idle(left);
    }
    if (resumed_argument) *resumed_argument = c->run_argument;
    return 0;
}

int32_t run_fiber(guest_fiber* f, uint64_t context, uint64_t size, uint64_t run_argument, uint64_t* returned) {
    if (const int32_t e = check_target(f, context)) return e;
    if (current_run()) return fiber_error_permission;
    if (context || size)
        if (const int32_t e = attach(f, context, size)) return e;
    if (!change_state(f, fiber_state_idle, fiber_state_running)) return fiber_error_state;
    fiber_runs.fetch_add(1, std::memory_order_relaxed);

    run_context ctx{};
    ctx.current = f;
    set_current_run(&ctx);
    if (runtime_fiber_setjmp(&ctx.thread_return) == 0) {
        if (f->context) resume_or_enter(&ctx, f, run_argument);
        enter(f, thread_stack_top(&ctx), nullptr, run_argument);
    }

    // Back on the thread: a return to the thread, or an entry that returned.
    run_context* c = current_run();
    guest_fiber* last = c->current;
    c->current = nullptr;
    mark_idle(last);
    if (c->entry_returned) stop("STOP: the entry function of fiber '%s' returned\n", last);
    if (returned) *returned = c->returned_argument;
    set_current_run(nullptr);
    return 0;
}

int32_t switch_fiber(guest_fiber* target, uint64_t context, uint64_t size, uint64_t run_argument,
                     uint64_t* resumed_argument) {
    if (const int32_t e = check_target(target, context)) return e;
    run_context* c = current_run();
    if (!c) return fiber_error_permission;
    if (context || size)
        if (const int32_t e = attach(target, context, size)) return e;
    if (!change_state(target, fiber_state_idle, fiber_state_running)) return fiber_error_state;
    fiber_switches.fetch_add(1, std::memory_order_relaxed);

    // The record is saved here and in the return to the thread, not in a helper: a saving call must stay in the
    // frame that goes on after the resumption.
    guest_fiber* self = c->current;
    fiber_jump record;
    if (self->context) {
        if (runtime_fiber_setjmp(&record) != 0) return resumed(resumed_argument);
        self->resume_record = reinterpret_cast<uint64_t>(&record);
        check_marker(self);
    }
    hand_over(c, target, run_argument);
}

int32_t initialize(guest_fiber* f, const char* name, uint64_t entry, uint64_t initial_argument, uint64_t context,
                   uint64_t size, const uint32_t* options, uint32_t flags, uint32_t build_version) {
    if (!f || !name || !entry) return fiber_error_null;
    if (!aligned(f, 8) || context % 16 != 0 || !aligned(options, 8)) return fiber_error_alignment;
    if (size >= 1 && size < minimum_context) return fiber_error_range;
    if (size % 16 != 0 || (context == 0) != (size == 0)) return fiber_error_invalid;
    if (options && *options != fiber_options_magic) return fiber_error_invalid;
    if (build_version >= console_fpu_build) flags |= fiber_flag_console_fpu;
    if (context_size_check.load(std::memory_order_relaxed)) flags |= fiber_flag_size_check;

    copy_name(f->name, name);
    f->entry = entry;
    f->initial_argument = initial_argument;
    f->context = context;
    f->context_size = size;
    f->resume_record = 0;
    f->flags = flags;
    f->head_magic = fiber_head_magic;
    f->tail_magic = fiber_tail_magic;
    f->guard_start = context;
    f->guard_end = context ? context + size : 0;
    if (context) prepare_context(f);
    state_of(f).store(fiber_state_idle, std::memory_order_release);
    fibers_initialized.fetch_add(1, std::memory_order_relaxed);
    report_counters();
    return 0;
}

}  // namespace

const char* runtime_fiber_current() {
    const run_context* c = current_run();
    return c && c->current ? c->current->name : nullptr;
}

void runtime_fiber_report() {
    std::printf("Runtime: fibers initialized=%llu, runs=%llu, switches=%llu\n",
                (unsigned long long)fibers_initialized.load(), (unsigned long long)fiber_runs.load(),
                (unsigned long long)fiber_switches.load());
}

extern "C" void runtime_fiber_force_quit() {
    run_context* c = current_run();
    c->entry_returned = 1;
    runtime_fiber_longjmp(&c->thread_return);
}

// ---- Guest procedures ----

int32_t guest_fiber_initialize(guest_fiber* fiber, const char* name, uint64_t entry, uint64_t initial_argument,
                               uint64_t context, uint64_t size, const void* options, uint32_t build_version) {
    return initialize(fiber, name, entry, initial_argument, context, size, static_cast<const uint32_t*>(options), 0,
                      build_version);
}

int32_t guest_fiber_initialize_with_option(guest_fiber* fiber, const char* name, uint64_t entry,
                                           uint64_t initial_argument, uint64_t context, uint64_t size,
                                           const void* options, uint32_t flags, uint32_t build_version) {
    return initialize(fiber, name, entry, initial_argument, context, size, static_cast<const uint32_t*>(options),
                      flags, build_version);
}

int32_t guest_fiber_options_initialize(uint32_t* options) {
    if (!options) return fiber_error_null;
    if (!aligned(options, 8)) return fiber_error_alignment;
    *options = fiber_options_magic;
    return 0;
}

int32_t guest_fiber_finalize(guest_fiber* fiber) {
    if (!fiber) return fiber_error_null;
    if (!aligned(fiber, 8)) return fiber_error_alignment;
    if (!magics_intact(fiber)) return fiber_error_invalid;
    return change_state(fiber, fiber_state_idle, fiber_state_finalised) ? 0 : fiber_error_state;
}

int32_t guest_fiber_run(guest_fiber* fiber, uint64_t run_argument, uint64_t* returned_argument) {
    return run_fiber(fiber, 0, 0, run_argument, returned_argument);
}

int32_t guest_fiber_switch(guest_fiber* fiber, uint64_t run_argument, uint64_t* resumed_argument) {
    return switch_fiber(fiber, 0, 0, run_argument, resumed_argument);
}

int32_t guest_fiber_get_self(guest_fiber** fiber) {
    if (!fiber) return fiber_error_null;
    const run_context* c = current_run();
    if (!c || !c->current) return fiber_error_permission;
    *fiber = c->current;
    return 0;
}

int32_t guest_fiber_return_to_thread(uint64_t returned_argument, uint64_t* resumed_argument) {
    run_context* c = current_run();
    if (!c || !c->current) return fiber_error_permission;
    guest_fiber* self = c->current;
    fiber_jump record;
    if (self->context) {
        if (runtime_fiber_setjmp(&record) != 0) return resumed(resumed_argument);
        self->resume_record = reinterpret_cast<uint64_t>(&record);
        check_marker(self);
    }
    c->returned_argument = returned_argument;
    runtime_fiber_longjmp(&c->thread_return);
}

int32_t guest_fiber_attach_and_run(guest_fiber* fiber, uint64_t context, uint64_t size, uint64_t run_argument,
                                   uint64_t* returned_argument) {
    return run_fiber(fiber, context, size, run_argument, returned_argument);
}

int32_t guest_fiber_attach_and_switch(guest_fiber* fiber, uint64_t context, uint64_t size, uint64_t run_argument,
                                      uint64_t* resumed_argument) {
    return switch_fiber(fiber, context, size, run_argument, resumed_argument);
}

int32_t guest_fiber_get_info(guest_fiber* fiber, guest_fiber_info* info) {
    if (!fiber || !info) return fiber_error_null;
    if (!aligned(fiber, 8) || !aligned(info, 8)) return fiber_error_alignment;
    if (info->size != sizeof(guest_fiber_info) || !magics_intact(fiber)) return fiber_error_invalid;
    info->entry = fiber->entry;
    info->initial_argument = fiber->initial_argument;
    info->context = fiber->context;
    info->context_size = fiber->context_size;
    std::memcpy(info->name, fiber->name, sizeof info->name);
    if (!(fiber->flags & fiber_flag_size_check) || !fiber->context) {
        info->context_margin = ~uint64_t(0);
        return 0;
    }
    const auto* words = reinterpret_cast<const uint64_t*>(fiber->context);
    uint64_t untouched = 0;
    if (words[0] == context_marker)
        for (uint64_t i = 1; i < fiber->context_size / 8 && words[i] == context_fill; ++i) untouched += 8;
    info->context_margin = untouched;
    return 0;
}

int32_t guest_fiber_start_context_size_check(uint32_t flags) {
    if (flags != 0) return fiber_error_invalid;
    uint32_t off = 0;
    return context_size_check.compare_exchange_strong(off, 1) ? 0 : fiber_error_state;
}

int32_t guest_fiber_stop_context_size_check() {
    uint32_t on = 1;
    return context_size_check.compare_exchange_strong(on, 0) ? 0 : fiber_error_state;
}

int32_t guest_fiber_rename(guest_fiber* fiber, const char* name) {
    if (!fiber || !name) return fiber_error_null;
    if (!aligned(fiber, 8)) return fiber_error_alignment;
    if (!magics_intact(fiber)) return fiber_error_invalid;
    copy_name(fiber->name, name);
    return 0;
}

int32_t guest_fiber_get_thread_frame_pointer(uint64_t* out) {
    if (!out) return fiber_error_null;
    const run_context* c = current_run();
    if (!c || !c->current) return fiber_error_permission;
    *out = c->thread_return.rbp;
    return 0;
}

namespace {

const export_entry exports[] = {
    {"_sceFiberInitializeImpl", host_procedure(guest_fiber_initialize)},
    {"_sceFiberInitializeWithInternalOptionImpl", host_procedure(guest_fiber_initialize_with_option)},
    {"sceFiberOptParamInitialize", host_procedure(guest_fiber_options_initialize)},
    {"sceFiberFinalize", host_procedure(guest_fiber_finalize)},
    {"sceFiberRun", host_procedure(guest_fiber_run)},
    {"sceFiberSwitch", host_procedure(guest_fiber_switch)},
    {"sceFiberGetSelf", host_procedure(guest_fiber_get_self)},
    {"sceFiberReturnToThread", host_procedure(guest_fiber_return_to_thread)},
    {"_sceFiberAttachContextAndRun", host_procedure(guest_fiber_attach_and_run)},
    {"_sceFiberAttachContextAndSwitch", host_procedure(guest_fiber_attach_and_switch)},
    {"sceFiberGetInfo", host_procedure(guest_fiber_get_info)},
    {"sceFiberStartContextSizeCheck", host_procedure(guest_fiber_start_context_size_check)},
    {"sceFiberStopContextSizeCheck", host_procedure(guest_fiber_stop_context_size_check)},
    {"sceFiberRename", host_procedure(guest_fiber_rename)},
    {"sceFiberGetThreadFramePointerAddress", host_procedure(guest_fiber_get_thread_frame_pointer)},
};

}  // namespace

const void* runtime_fiber_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}
