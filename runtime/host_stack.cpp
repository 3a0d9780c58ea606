#include "runtime/host_stack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "gpu/shim/zeltorgpu.h"
#include "platform/memory.h"
#include "platform/thread_block.h"
#include "runtime/memory.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

uint64_t runtime_hoststack_slot = 0;

namespace {

constexpr size_t default_kib = 1024, minimum_kib = 64;
constexpr size_t wrapper_size = 64;
constexpr size_t wrapper_page_size = 64 * 1024;
// Below each stack from the host allocator: no-access, so that an overflow faults instead of running into
// whatever lies below.
constexpr size_t guard_size = 64 * 1024;

// The layout runtime/host_stack_switch.S reads.
struct stack_record {
    uint64_t top;
    uint64_t base;
    stack_record* next;
};
static_assert(offsetof(stack_record, top) == 0 && offsetof(stack_record, base) == 8);

std::once_flag init_once;
size_t stack_size = 0;
int slot = -1;

std::mutex lock;
stack_record* free_stacks = nullptr;
unsigned stacks_made = 0;
unsigned stubs_made = 0;
unsigned char* stub_page = nullptr;
size_t stub_used = 0, stub_capacity = 0;

// Memory in the low area when the memory manager has it, else from the host with a guard below.
void* map_low(size_t size, unsigned prot, bool guarded) {
    if (void* low = runtime_low_map(size, prot)) return low;
    const size_t guard = guarded ? guard_size : 0;
    void* reservation = platform::reserve_anywhere(size + guard);
    if (!reservation) return nullptr;
    void* usable = static_cast<unsigned char*>(reservation) + guard;
    if (!platform::commit(usable, size, prot)) {
        platform::release(reservation, size + guard);
        return nullptr;
    }
    return usable;
}

stack_record* take_stack() {
    {
        std::lock_guard guard(lock);
        if (stack_record* record = free_stacks) {
            free_stacks = record->next;
            record->next = nullptr;
            return record;
        }
    }
    auto* record = new (std::nothrow) stack_record{};
    if (!record) return nullptr;
    void* memory = map_low(stack_size, platform::prot_read | platform::prot_write, true);
    if (!memory) {
        delete record;
        return nullptr;
    }
    record->base = reinterpret_cast<uintptr_t>(memory);
    record->top = record->base + stack_size;
    std::lock_guard guard(lock);
    ++stacks_made;
    return record;
}

void give_back(stack_record* record) {
    std::lock_guard guard(lock);
    record->next = free_stacks;
    free_stacks = record;
}

// A thread that exits hands its stack on. C++ thread-local destructors run before the host frees the per-thread
// block, so the slot can still be read.
struct exit_detacher {
    bool armed = false;
    ~exit_detacher() {
        if (armed) runtime_hoststack_detach();
    }
};
thread_local exit_detacher detacher;

bool unwrapped_name(const char* name) {
    return std::strncmp(name, "sceFiber", 8) == 0 || std::strncmp(name, "_sceFiber", 9) == 0 ||
           std::strcmp(name, "scePthreadExit") == 0 || std::strcmp(name, "pthread_exit") == 0;
}

void initialise() {
    stack_size = runtime_hoststack_size_for(zeltorgpu_switch("ZELTOR_HOST_STACK_KB"));
    if (stack_size == 0) {
        std::printf("Runtime: host calls run on the caller's stack (ZELTOR_HOST_STACK_KB=0)\n");
        return;
    }
    // The wrappers read the per-thread block of every thread that calls them, the main thread's included.
    if (!platform::thread_block_attach()) {
        std::fprintf(stderr, "Runtime: no per-thread block (%d): host calls stay on guest stacks\n", errno);
        stack_size = 0;
        return;
    }
    slot = platform::tls_slot_alloc();
    if (slot < 0) {
        std::fprintf(stderr, "Runtime: no TLS slot: host calls stay on guest stacks\n");
        stack_size = 0;
        return;
    }
    runtime_hoststack_slot = platform::thread_block_tls_slot_offset(slot);
    runtime_register_report(report_hoststack, runtime_hoststack_report);
    std::printf("Runtime: host calls from guest stacks run on %llu KiB host stacks (TLS slot %lu)\n",
                static_cast<unsigned long long>(stack_size / 1024), static_cast<unsigned long>(slot));
}

}  // namespace

size_t runtime_hoststack_size_for(const char* value) {
    if (!value) return default_kib * 1024;
    const unsigned long long kib = std::strtoull(value, nullptr, 0);
    if (kib == 0) return 0;
    // A value too large for the address space is held at a size the host can still map.
    const unsigned long long capped = kib > (1ull << 30) ? (1ull << 30) : kib;
    return static_cast<size_t>(capped < minimum_kib ? minimum_kib : capped) * 1024;
}

void runtime_hoststack_init() {
    std::call_once(init_once, initialise);
}

size_t runtime_hoststack_stack_size() {
    return runtime_hoststack_slot ? stack_size : 0;
}

void runtime_hoststack_attach() {
    if (runtime_hoststack_slot == 0 || platform::tls_slot_get(slot) != 0) return;
    if (!platform::thread_block_attach()) return;
    stack_record* record = take_stack();
    if (!record) {
        std::fprintf(stderr, "Runtime: no memory for a host call stack\n");
        return;
    }
    platform::tls_slot_set(slot, reinterpret_cast<uintptr_t>(record));
    detacher.armed = true;
}

void runtime_hoststack_detach() {
    if (runtime_hoststack_slot == 0) return;
    auto* record = reinterpret_cast<stack_record*>(platform::tls_slot_get(slot));
    if (!record) return;
    platform::tls_slot_set(slot, 0);
    give_back(record);
}

uintptr_t runtime_hoststack_wrap(uintptr_t procedure, const char* nid) {
    if (procedure == 0 || runtime_hoststack_slot == 0) return procedure;
    if (nid && unwrapped_name(runtime_import_name(nid))) return procedure;

    std::lock_guard guard(lock);
    if (!stub_page || stub_capacity - stub_used < wrapper_size) {
        auto* page = static_cast<unsigned char*>(map_low(
            wrapper_page_size, platform::prot_read | platform::prot_write | platform::prot_execute, false));
        if (!page) return procedure;
        stub_page = page;
        stub_used = 0;
        stub_capacity = wrapper_page_size;
    }
    unsigned char* wrapper = stub_page + stub_used;
    stub_used += wrapper_size;
    // A call on the thread's recorded stack jumps from the wrapper to the procedure: game code and wrappers lie in
    // the low area and host code far above it, and a second far jump (into the switch and out again) costs more
    // than the test itself. Any other call goes to the switch with the procedure in r11.
    //   00 cmp rsp, gs:[deallocation stack]   09 jb 1c
    //   0b cmp rsp, gs:[stack base]           14 jae 1c
    //   16 jmp [rip + 14]                     (the procedure, at 30)
    //   1c mov r11, procedure                 26 jmp [rip + 0c] (the switch, at 38)
    static constexpr unsigned char code[wrapper_size] = {
        0x65, 0x48, 0x3B, 0x24, 0x25, 0x78, 0x14, 0x00, 0x00, 0x72, 0x11,              //
        0x65, 0x48, 0x3B, 0x24, 0x25, 0x08, 0x00, 0x00, 0x00, 0x73, 0x06,              //
        0xFF, 0x25, 0x14, 0x00, 0x00, 0x00,                                            //
        0x49, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x25, 0x0C, 0x00, 0x00, 0x00,        //
        0xCC, 0xCC, 0xCC, 0xCC,                                                        //
    };
    // The 32-byte copy of the argument slots where the processor and the system keep AVX-512 state.
    static const bool evex = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    const uint64_t common =
        reinterpret_cast<uintptr_t>(evex ? &runtime_hoststack_switch_evex : &runtime_hoststack_switch);
    std::memcpy(wrapper, code, wrapper_size);
    std::memcpy(wrapper + 0x1E, &procedure, 8);
    std::memcpy(wrapper + 0x30, &procedure, 8);
    std::memcpy(wrapper + 0x38, &common, 8);
    platform::flush_instruction_cache(wrapper, wrapper_size);
    ++stubs_made;
    return reinterpret_cast<uintptr_t>(wrapper);
}

void runtime_hoststack_report() {
    if (runtime_hoststack_slot == 0) return;
    unsigned made = 0, wrapped = 0;
    {
        std::lock_guard guard(lock);
        made = stacks_made;
        wrapped = stubs_made;
    }
    std::printf("Runtime: host call stacks=%u (%zu KiB each), wrapped imports=%u\n", made, stack_size / 1024, wrapped);
}
