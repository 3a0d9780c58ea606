/*
 * Keeps the state that start-up fills in and the game's code reads later, and sends the fatal
 * paths here to platform::exit_process. The boot capabilities, the process-parameter pointer and
 * the TLS templates are plain variables, so they must be set before guest threads run. Exit
 * handlers gather in one list under handler_lock; runtime_finalize runs them, and guest_libc_exit
 * calls it for the whole list before it prints the counters and ends the process. The counters are
 * relaxed atomics that any thread may bump.
 */
#include "runtime/runtime_core.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "runtime/threads.h"

uint64_t stack_canary = 0;

namespace {

// The line is written as given, so callers supply the newline themselves.
[[noreturn]] void stop(const char* line, int status) {
    std::fputs(line, stderr);
    platform::exit_process(status);
}

uint64_t capabilities = 0;
void* process_param = nullptr;
// Atomic because the game registers it while running: the release store and acquire load let a
// reader of the pointer also see what was written behind it beforehand.
std::atomic<void*> application_heap_api{nullptr};

// ---- Module TLS ----

constexpr uint32_t tls_module_count = 8;
// Ids index the table directly, so slots 0 and 1 exist but are refused on both the setting and the
// reading side.
constexpr uint32_t first_tls_module = 2;
// The templates come without their alignment; a cache line covers what TLS segments ask for in practice.
constexpr size_t tls_block_alignment = 64;

// A block is init_size bytes of template followed by zeros up to total_size. A null init_image
// marks an id without a template.
struct tls_module {
    const void* init_image;
    uint64_t init_size;
    uint64_t total_size;
};

// Written during start-up before any guest code runs, read without a lock afterwards.
tls_module tls_modules[tls_module_count];

// The blocks come from aligned_alloc, so they must go back through free, not delete.
struct free_block {
    void operator()(unsigned char* block) const { std::free(block); }
};
// Null until the thread first touches that module, and freed when the thread ends: an address into
// a block must not outlive its thread.
thread_local std::unique_ptr<unsigned char, free_block> tls_blocks[tls_module_count];

unsigned char* allocate_tls_block(const tls_module& module) {
    // Keeps the rounding below from wrapping round to a small size.
    if (module.total_size > SIZE_MAX - tls_block_alignment) return nullptr;
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes give 163 & ~63
    // = 128, while 64 stays 64.
    const size_t size = (module.total_size + tls_block_alignment - 1) & ~(tls_block_alignment - 1);
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(tls_block_alignment, size));
    if (!block) return nullptr;
    // Must come before the copy: it supplies the zeros that the part after the template starts
    // with.
    std::memset(block, 0, size);
    // A template whose initialised part claims more than the whole block must not write past it.
    const uint64_t init_size = module.init_size < module.total_size ? module.init_size : module.total_size;
    std::memcpy(block, module.init_image, init_size);
    return block;
}

// ---- Exit handlers ----

enum : uint32_t { kind_atexit = 0, kind_cxa_atexit = 1 };

// A record stays in the list after it has run, with `active` at 0, so the report's count of
// registered handlers includes those already run.
struct exit_handler {
    uint64_t function;
    uint64_t argument;
    uint64_t module_handle;
    uint32_t kind;
    uint32_t active;
};

constexpr size_t first_handler_capacity = 64;
// Reached exactly by doubling: 64 * 2^14 = 0x100000. At that size further registrations get -1.
constexpr size_t max_handler_capacity = 0x100000;

std::mutex handler_lock;
std::vector<exit_handler> handlers;  // handler_count is handlers.size()
// Tracked apart from handlers.capacity(), which may be larger than asked for; the limit follows
// this number.
size_t handler_capacity = 0;

int add_exit_handler(exit_function function, uint64_t argument, uint64_t module_handle, uint32_t kind) {
    if (!function) return -1;
    std::lock_guard lock(handler_lock);
    if (handlers.size() == handler_capacity) {
        if (handler_capacity >= max_handler_capacity) return -1;
        const size_t capacity = handler_capacity ? handler_capacity * 2 : first_handler_capacity;
        // Growth happens here and not in push_back, so running out of memory becomes a -1 to the
        // guest instead of an exception. A failed reserve leaves the list and handler_capacity as
        // they were, and a later call can try again.
        try {
            handlers.reserve(capacity);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        handler_capacity = capacity;
    }
    handlers.push_back({reinterpret_cast<uint64_t>(function), argument, module_handle, kind, 1});
    return 0;
}

// ---- Guards and counters ----

std::atomic<uint32_t> next_guard_owner{1};
// 0 means that this thread has no number yet. Numbers start at 1, so a claimed guard word differs
// from an untouched one.
thread_local uint32_t guard_owner = 0;

std::atomic<size_t> calls_init{0};
std::atomic<size_t> calls_atexit{0};
std::atomic<size_t> calls_cxa{0};
std::atomic<size_t> guards_acquired{0};
std::atomic<size_t> guards_released{0};
std::atomic<size_t> memory_calls{0};

void count(std::atomic<size_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
size_t value(const std::atomic<size_t>& counter) { return counter.load(std::memory_order_relaxed); }

// Filled in by the modules during start-up; the report may run on any thread (the window closing, a trap).
std::atomic<runtime_report_function> module_reports[report_slot_count];
std::atomic<runtime_report_function> report_hook{nullptr};

}  // namespace

void fail(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message);
    platform::exit_process(1);
}

void fail_file(const char* message, const char* path, const char* reason) {
    std::fprintf(stderr, "ERROR: %s: %s%s%s\n", message, path, reason ? ": " : "", reason ? reason : "");
    platform::exit_process(1);
}

// ---- Host side ----------------------------------------------------------------------------------------------------

void runtime_start(uint64_t boot_capabilities) {
    capabilities = boot_capabilities;
    if (!(capabilities & 1)) {
        stack_canary = 0;
        return;
    }
    uint32_t low = 0, high = 0;
    if (platform::random_bytes(&low, sizeof low) != 0 || platform::random_bytes(&high, sizeof high) != 0)
        stop("Cannot initialize stack canary\n", 1);
    // A zero low byte: a string overrun that copies the word stops at it instead of reproducing it.
    stack_canary = (uint64_t{high} << 32 | low) & ~uint64_t{0xff};
}

uint64_t runtime_capabilities() { return capabilities; }

void runtime_set_procparam(void* address) { process_param = address; }
void* runtime_procparam() { return process_param; }

void* runtime_application_heap_api() { return application_heap_api.load(std::memory_order_acquire); }

void runtime_set_module_tls(uint32_t module_id, const void* init_image, uint64_t init_size, uint64_t total_size) {
    if (module_id < first_tls_module || module_id >= tls_module_count) stop("STOP: unsupported TLS module id\n", 21);
    tls_modules[module_id] = {init_image, init_size, total_size};
}

void runtime_set_libc_tls(const void* init_image, uint64_t init_size, uint64_t total_size) {
    runtime_set_module_tls(2, init_image, init_size, total_size);
}

void runtime_register_report(runtime_report_slot slot, runtime_report_function report) {
    // A slot outside the enum is ignored without a message.
    if (slot >= 0 && slot < report_slot_count) module_reports[slot].store(report, std::memory_order_release);
}

void runtime_set_report_hook(runtime_report_function hook) { report_hook.store(hook, std::memory_order_release); }

void runtime_report() {
    size_t registered = 0;
    {
        // Held only for the size: the module reports and the hook run without this lock.
        std::lock_guard lock(handler_lock);
        registered = handlers.size();
    }
    std::printf("Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n", value(calls_init),
                value(calls_atexit), value(calls_cxa), registered);
    std::printf("Runtime: static guards acquired=%zu, released=%zu\n", value(guards_acquired), value(guards_released));
    for (const auto& slot : module_reports) {
        if (const runtime_report_function report = slot.load(std::memory_order_acquire)) report();
    }
    std::printf("Runtime: memory operations=%zu\n", value(memory_calls));
    if (const runtime_report_function hook = report_hook.load(std::memory_order_acquire)) hook();
}

void runtime_finalize(void* module_handle) {
    const uint64_t handle = reinterpret_cast<uint64_t>(module_handle);
    std::unique_lock lock(handler_lock);
    // Records never become active again, so after a handler returns the scan only has to start over from the
    // newest end when records were added meanwhile; otherwise it goes on below the one just run. Same order as
    // rescanning every time, without the quadratic cost for long lists.
    size_t seen_count = handlers.size();
    size_t next = seen_count;  // records [0, next) are still to be looked at
    for (;;) {
        // With three records and the newest just run, next is 2. If that handler registered
        // another, the size is 4 and the scan restarts there, so the new record runs before the
        // two older ones.
        if (handlers.size() != seen_count) next = seen_count = handlers.size();
        while (next > 0) {
            const exit_handler& h = handlers[next - 1];
            // Records from guest_atexit carry module handle 0, so only a null handle selects them.
            if (h.active && (handle == 0 || h.module_handle == handle)) break;
            --next;
        }
        if (next == 0) return;
        exit_handler& chosen = handlers[--next];
        // Cleared under the lock and before the call, so a nested or concurrent finalize cannot
        // run the same record twice.
        chosen.active = 0;
        // Copied out while the lock is held: once it is released, a registration may reallocate
        // the vector and leave `chosen` dangling.
        const auto function = reinterpret_cast<exit_function>(chosen.function);
        void* const argument = reinterpret_cast<void*>(chosen.argument);
        // A handler may register more handlers or finalize again, and both take this non-recursive
        // mutex.
        lock.unlock();
        // Guest code called by the runtime: a thread exit inside it must not jump over these frames.
        runtime_thread_enter_guest_callback();
        function(argument);
        runtime_thread_leave_guest_callback();
        lock.lock();
    }
}

void runtime_terminate(int status) { platform::exit_process(status); }

void runtime_restart() {
    std::fflush(nullptr);
    const char* launcher = zeltorgpu_switch("ZELTOR_LAUNCHER_RESTART");
    if (launcher && launcher[0] == '1') {
        std::printf("Runtime: restarting through the launcher\n");
        runtime_terminate(75);
    }
    std::printf("Runtime: restarting through run.py\n");
    std::fflush(nullptr);
    const char* command = zeltorgpu_switch("ZELTOR_RESTART_COMMAND");
    if (!command || !command[0]) stop("runtime_restart: ZELTOR_RESTART_COMMAND is not set\n", 1);
    if (platform::spawn_command_line(command) < 0) {
        std::fprintf(stderr, "runtime_restart: CreateProcess failed (%lu)\n", static_cast<unsigned long>(errno));
        runtime_terminate(1);
    }
    runtime_terminate(0);
}

// ---- Guest side ---------------------------------------------------------------------------------------------------

void init_env() {
    count(calls_init);
    std::printf("Runtime: _init_env returned (verified libc implementation: RET)\n");
}

int guest_atexit(exit_function function) {
    count(calls_atexit);
    return add_exit_handler(function, 0, 0, kind_atexit);
}

int guest_cxa_atexit(exit_function function, void* argument, void* module) {
    count(calls_cxa);
    return add_exit_handler(function, reinterpret_cast<uint64_t>(argument), reinterpret_cast<uint64_t>(module),
                            kind_cxa_atexit);
}

void guest_libc_exit(int status) {
    std::printf("Runtime: guest requested exit(%d)\n", status);
    // Handlers go first, so the report includes what they did.
    runtime_finalize(nullptr);
    runtime_report();
    // Not the host's exit(): other threads may still use what its static destructors would tear down.
    platform::exit_process(status);
}

void guest_finalize(void* module_handle) { runtime_finalize(module_handle); }

// The word is 0 when untouched, the owner number shifted up by 32 while being initialised, and has
// bit 0 set when done. Owner 3 claims it with 0x300000000. A thread that finds another owner
// yields and tries again until the word is done or back to 0.
int guard_acquire(uint64_t* guard) {
    if (guard_owner == 0) guard_owner = next_guard_owner.fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<uint64_t> word(*guard);
    // Pairs with the release store in guard_release: a caller that skips the initialisation sees
    // the finished object.
    if (word.load(std::memory_order_acquire) & 1) return 0;
    const uint64_t mine = uint64_t{guard_owner} << 32;
    for (;;) {
        // Reset on each round, because a failed exchange overwrites it with the value found.
        uint64_t seen = 0;
        if (word.compare_exchange_strong(seen, mine, std::memory_order_acquire, std::memory_order_acquire)) {
            count(guards_acquired);
            return 1;
        }
        if (seen & 1) return 0;
        // This thread is already inside the same initialisation, so waiting for it to finish would
        // never end.
        if ((seen >> 32) == guard_owner)
            stop("STOP: recursive/concurrent static initialization is not supported yet\n", 21);
        platform::sleep_ns(0);
    }
}

void guard_release(uint64_t* guard) {
    // Storing 1 also clears the owner half; waiting threads then return 0.
    std::atomic_ref<uint64_t>(*guard).store(1, std::memory_order_release);
    count(guards_released);
}

void guard_abort(uint64_t* guard) {
    // Drops the owner, which takes a claimed word back to 0, so a waiting thread or a later caller
    // can claim it and initialise afresh.
    std::atomic_ref<uint64_t>(*guard).fetch_and(0xffffffffu, std::memory_order_release);
}

void stack_fail() { stop("STOP: guest stack protector detected corruption\n", 22); }

// A zero size may come with null pointers, which the host's functions do not allow.
void* guest_memset(void* destination, int value, size_t size) {
    count(memory_calls);
    if (size) std::memset(destination, value, size);
    return destination;
}

void* guest_memcpy(void* destination, const void* source, size_t size) {
    count(memory_calls);
    if (size) std::memcpy(destination, source, size);
    return destination;
}

void* guest_memmove(void* destination, const void* source, size_t size) {
    count(memory_calls);
    if (size) std::memmove(destination, source, size);
    return destination;
}

int guest_memcmp(const void* a, const void* b, size_t size) {
    count(memory_calls);
    return size ? std::memcmp(a, b, size) : 0;
}

size_t guest_strlen(const char* text) { return std::strlen(text); }

void* guest_tls_get_addr(const tls_index* index) {
    if (!index || index->module_id < first_tls_module || index->module_id >= tls_module_count)
        stop("STOP: unsupported TLS module/offset\n", 21);
    const tls_module& module = tls_modules[index->module_id];
    // Rejects an id whose template was not set, and an offset at or past the end of the block.
    if (!module.init_image || index->offset >= module.total_size) stop("STOP: unsupported TLS module/offset\n", 21);
    auto& block = tls_blocks[index->module_id];
    if (!block) {
        // Built on first access by this thread, so threads that never use a module's TLS pay
        // nothing for it.
        block.reset(allocate_tls_block(module));
        if (!block) stop("Cannot allocate module TLS\n", 1);
    }
    return block.get() + index->offset;
}

void* guest_procparam() { return process_param; }

void guest_set_heap_api(void* api) {
    application_heap_api.store(api, std::memory_order_release);
    std::printf("Runtime: application heap API registered\n");
}

// Only prints; the exit handlers are run by guest_libc_exit and guest_finalize.
void guest_exit() { std::printf("Runtime: process finalizer callback reached\n"); }
