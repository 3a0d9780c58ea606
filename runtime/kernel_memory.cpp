/*
 * Serves the guest's memory calls on top of the guest_memory tables. The helpers ending in _locked
 * check arguments and change the tables with the write lock already held, so single calls and
 * batches share the same rules. A changing call takes the lock, runs its helper and, where events
 * may be queued, flushes the hooks once the lock is gone; the queries take a read lock and copy
 * their results out afterwards. The resolver at the end turns a name id into one of these
 * procedures.
 */
#include "runtime/kernel_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/zeltorgpu.h"
#include "platform/align.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"

namespace kernel_memory {
namespace {

namespace gm = guest_memory;

constexpr int32_t guest_enodev = 19;
constexpr int32_t posix_anonymous = 0x1000;

// Zero needs its own test because 0 & (0 - 1) is also 0. For example 0x4000 & 0x3fff is 0 and
// passes, while 0x6000 & 0x5fff leaves 0x4000 and fails.
constexpr bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
uint64_t address_of(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Zero fails here, so callers that let 0 mean "one page" must replace it before calling.
bool valid_alignment(uint64_t alignment) {
    return alignment >= gm::page && alignment <= gm::budget() && power_of_two(alignment);
}

// The switch is read once, on the first call, and the answer is kept for the life of the process;
// an unset or empty value means off.
bool trace_maps() {
    static const bool on = [] {
        const char* value = zeltorgpu_switch("ZELTOR_TRACE_MAP");
        return value && *value;
    }();
    return on;
}

// ---- The calls' table work, with the write lock held (batches run them back to back under one lock) ----

int32_t map_direct_locked(uint64_t* address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                          uint64_t alignment) {
    // The sign is tested before the cast below, which would turn a negative offset into a huge
    // unsigned one.
    if (!address || offset < 0) return gm::error_invalid;
    if (alignment == 0) alignment = gm::page;
    const uint64_t from = uint64_t(offset);
    if (from % gm::page != 0 || length % gm::page != 0 || length == 0 || !valid_alignment(alignment) ||
        !gm::valid_protection(uint32_t(prot)))
        return gm::error_invalid;
    uint32_t memory_type = 0;
    // Only direct memory that is already allocated can be mapped. The lookup also yields the
    // memory type, which is handed on to the new mapping, so the caller cannot choose one here.
    if (!gm::direct_allocated(from, length, &memory_type)) return gm::error_invalid;
    const int32_t result =
        gm::place(address, length, uint32_t(prot), uint32_t(flags), alignment, gm::type_direct, memory_type, from);
    if (result == 0) gm::stats().maps.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// The address must lie on a page, but the length is rounded up, so a length of one byte removes a
// whole page. announce is true only for batches, because unmap_call has already run the hook
// itself.
int32_t unmap_locked(uint64_t address, uint64_t length, bool announce) {
    if (address % gm::page != 0 || length == 0) return gm::error_invalid;
    const uint64_t size = round_up(length, gm::page);
    // Rounding up a length close to 2^64 wraps to a small number, which the first test catches;
    // the second keeps address + size from wrapping.
    if (size < length || size > UINT64_MAX - address) return gm::error_invalid;
    return gm::unmap(address, address + size, announce);
}

// Unlike unmapping, this accepts any address and widens the range to every page it touches: start
// goes down and end goes up to a page boundary. Callers that change only the protection pass -1 as
// memory_type.
int32_t protect_locked(uint64_t address, uint64_t length, uint32_t prot, int memory_type) {
    if (!gm::valid_protection(prot)) return gm::error_invalid;
    // The first test makes the sum safe to compute, and the second leaves a page of headroom so
    // that rounding the end up cannot wrap to 0. The order matters, since the second test uses the
    // sum.
    if (length > UINT64_MAX - address || address + length > UINT64_MAX - gm::page) return gm::error_invalid;
    const uint64_t start = address & ~(gm::page - 1), end = round_up(address + length, gm::page);
    return gm::protect(start, end, prot, memory_type);
}

// The length must already be whole pages; posix_mmap, which takes any length, rounds before it
// gets here.
int32_t map_flexible_locked(uint64_t* address, uint64_t length, int32_t prot, int32_t flags) {
    if (!gm::valid_protection(uint32_t(prot)) || length == 0 || length % gm::page != 0 || !address)
        return gm::error_invalid;
    return gm::map_flexible(address, length, uint32_t(prot), uint32_t(flags));
}

// Common path of both flexible map calls and posix_mmap. A null address is refused by the helper
// before anything reads through it, so the success message can dereference it.
int32_t flexible_call(void** address, uint64_t length, int32_t prot, int32_t flags) {
    int32_t result;
    uint64_t in_use;
    {
        gm::write_lock lock;
        result = map_flexible_locked(reinterpret_cast<uint64_t*>(address), length, prot, flags);
        // Read under the same lock as the attempt, so the failure message shows the usage that the
        // request actually met.
        in_use = gm::flexible_in_use();
    }
    gm::flush_hooks();
    if (result != 0) {
        std::fprintf(stderr, "Runtime: flexible map of %llu bytes failed (0x%x), in use=%llu\n",
                     static_cast<unsigned long long>(length), unsigned(result),
                     static_cast<unsigned long long>(in_use));
    } else {
        std::printf("Runtime: mapped flexible memory %p, size=%llu, prot=0x%x\n", *address,
                    static_cast<unsigned long long>(length), unsigned(prot));
    }
    return result;
}

// The unmap calls tell the GPU layer before they change anything, so their own unmap events are not queued.
int32_t unmap_call(void* address, uint64_t length) {
    const uint64_t start = address_of(address);
    if (const runtime_memory_hook hook = gm::unmap_hook()) {
        // The hook gets the same rounded range that unmap_locked will work out. Requests that will
        // be refused for a misaligned address or a zero length are not announced. The hook runs
        // before the lock is taken.
        if (start % gm::page == 0 && length != 0) hook(start, round_up(length, gm::page));
    }
    gm::write_lock lock;
    return unmap_locked(start, length, false);
}

// Runs one entry through the same helpers as the single calls. The flags reach only the two map
// operations, and those write the chosen address back into the entry through &e.start.
int32_t batch_one(batch_entry& e, int32_t flags) {
    switch (e.operation) {
    case batch_map_direct:
        // Entries carry no alignment, so a page is used. An offset of 2^63 or more turns negative
        // in the cast and is refused.
        return map_direct_locked(&e.start, e.length, e.protection, flags, int64_t(e.offset), gm::page);
    case batch_unmap:
        // No hook call came before this one, so the event has to be announced here and is
        // delivered by the flush after the batch.
        return unmap_locked(e.start, e.length, true);
    case batch_protect:
        return protect_locked(e.start, e.length, e.protection, -1);
    case batch_map_flexible:
        return map_flexible_locked(&e.start, e.length, e.protection, flags);
    case batch_protect_type:
        return protect_locked(e.start, e.length, e.protection, e.memory_type);
    default:
        return gm::error_invalid;
    }
}

}  // namespace

uint64_t direct_size() { return gm::budget(); }

// Searches the window from search_start up to search_end, clipped to the budget, for a free block.
// *offset is written only on success.
int32_t direct_allocate(int64_t search_start, int64_t search_end, uint64_t length, uint64_t alignment,
                        int32_t memory_type, int64_t* offset) {
    if (alignment == 0) alignment = gm::page;
    if (alignment < gm::page || length == 0 || length % gm::page != 0 || search_start < 0 || search_end < 0 ||
        !offset)
        return gm::error_invalid;
    // The unsigned cast turns negative types into large numbers, so one comparison accepts exactly
    // 0 to 10.
    if (alignment > gm::budget() || uint32_t(memory_type) > 10 || !power_of_two(alignment)) return gm::error_invalid;
    const uint64_t start = uint64_t(search_start), end = std::min(uint64_t(search_end), gm::budget());
    // The subtraction is valid only because end > start is tested first. A window that is too
    // small gives the "again" error, not the "invalid" one: a window of 0x10000 to 0x18000 has
    // 0x8000 bytes, so a length of 0x10000 ends here.
    if (end <= start || length > end - start) return gm::error_again;
    uint64_t found = 0;
    int32_t result;
    {
        gm::write_lock lock;
        result = gm::allocate_direct(start, end, length, alignment, uint32_t(memory_type), &found);
    }
    if (result != 0) return result;
    *offset = int64_t(found);
    std::printf("Runtime: direct allocation offset=0x%llx, size=%llu bytes, type=%d\n",
                static_cast<unsigned long long>(found), static_cast<unsigned long long>(length), memory_type);
    return 0;
}

int32_t direct_map(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset, uint64_t alignment) {
    if (trace_maps()) {
        // Printed before any check, so the address pointer may still be null here.
        std::printf("Runtime: map direct request addr=%p size=0x%llx prot=0x%x flags=0x%x phys=0x%llx caller=%p\n",
                    address ? *address : nullptr, static_cast<unsigned long long>(length), unsigned(prot),
                    unsigned(flags), static_cast<unsigned long long>(offset), __builtin_return_address(0));
    }
    int32_t result;
    {
        gm::write_lock lock;
        result = map_direct_locked(reinterpret_cast<uint64_t*>(address), length, prot, flags, offset, alignment);
    }
    gm::flush_hooks();
    if (result == 0) {
        // Success implies that address is not null, since the helper refuses a null one.
        std::printf("Runtime: mapped direct memory %p, size=%llu, prot=0x%x\n", *address,
                    static_cast<unsigned long long>(length), unsigned(prot));
    }
    return result;
}

int32_t direct_map_named(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                         uint64_t alignment, const char*) {
    // The name is accepted but not kept.
    return direct_map(address, length, prot, flags, offset, alignment);
}

// The order of the tests decides the result: a zero length returns 0 before the sign of the offset
// is looked at, but only if the offset is page aligned.
int32_t direct_release(int64_t offset, uint64_t length) {
    if (uint64_t(offset) % gm::page != 0 || length % gm::page != 0) return gm::error_invalid;
    if (length == 0) return 0;
    if (offset < 0) return gm::error_invalid;
    int32_t result;
    {
        gm::write_lock lock;
        result = gm::release_direct(uint64_t(offset), length);
    }
    gm::flush_hooks();
    return result;
}

int32_t direct_unmap(void* address, uint64_t length) { return unmap_call(address, length); }

// Takes the same path as direct_unmap; the range is found by address alone, and its kind is not
// checked here.
int32_t release_flexible(void* address, uint64_t length) { return unmap_call(address, length); }

int32_t map_flexible(void** address, uint64_t length, int32_t prot, int32_t flags) {
    return flexible_call(address, length, prot, flags);
}

int32_t map_flexible_named(void** address, uint64_t length, int32_t prot, int32_t flags, const char*) {
    return flexible_call(address, length, prot, flags);
}

// Serves only anonymous mappings, with fd -1 and offset 0, and backs them with flexible memory. Of
// the caller's flags only the fixed-address bit is passed on.
void* posix_mmap(void* address, uint64_t length, int32_t prot, int32_t flags, int32_t fd, int64_t offset) {
    void* const failed = reinterpret_cast<void*>(~uintptr_t{0});
    if (!(flags & posix_anonymous) || fd != -1 || offset != 0) {
        *runtime_errno() = guest_enodev;
        return failed;
    }
    const uint64_t size = round_up(length, gm::page);
    void* placed = address;
    // size < length means the rounding wrapped. Whatever error flexible_call gives, the guest sees
    // the out-of-memory errno. placed goes in as the wanted address and comes back as the real
    // one.
    if (size < length || flexible_call(&placed, size, prot, flags & int32_t(gm::map_fixed)) != 0) {
        *runtime_errno() = console_enomem;
        return failed;
    }
    return placed;
}

// posix_mmap makes no file mappings, so there is nothing to write back and any arguments succeed.
int32_t posix_msync(void*, uint64_t, int32_t) { return 0; }

int32_t reserve_range(void** address, uint64_t length, int32_t flags, uint64_t alignment) {
    if (alignment == 0) alignment = gm::page;
    if (!address || length == 0 || length % gm::page != 0 || !valid_alignment(alignment)) return gm::error_invalid;
    auto* where = reinterpret_cast<uint64_t*>(address);
    int32_t result = 0;
    {
        gm::write_lock lock;
        if (uint32_t(flags) & gm::map_fixed) {
            gm::mapping m;
            // A fixed reservation must not replace an existing mapping. The mapping found may
            // begin beyond the requested address, and it conflicts only if it starts before the
            // end: reserving 0x8000 bytes at 0x100000 collides with one at 0x104000 but not with
            // one at 0x108000. The first test keeps the sum from wrapping.
            if (*where <= UINT64_MAX - length && gm::find_mapping(*where, true, &m) && m.start < *where + length)
                result = gm::error_no_memory;
        }
        // Protection, memory type and offset are all 0, as a reservation holds address space
        // without memory behind it.
        if (result == 0) result = gm::place(where, length, 0, uint32_t(flags), alignment, gm::type_reserved, 0, 0);
    }
    gm::flush_hooks();
    if (result == 0) {
        std::printf("Runtime: reserved virtual range %p, size=%llu\n", *address,
                    static_cast<unsigned long long>(length));
    }
    return result;
}

int32_t kernel_mprotect(const void* address, uint64_t length, int32_t prot) {
    int32_t result;
    {
        gm::write_lock lock;
        result = protect_locked(address_of(address), length, uint32_t(prot), -1);
    }
    gm::flush_hooks();
    return result;
}

// The results go to locals under the read lock and reach the caller after it is released. Each
// output pointer may be null, and none is written on failure.
int32_t query_protection(void* address, void** start, void** end, uint32_t* prot) {
    uint64_t s = 0, e = 0;
    uint32_t p = 0;
    {
        gm::read_lock lock;
        if (!gm::protection_run(address_of(address), &s, &e, &p)) return gm::error_access;
    }
    if (start) *start = reinterpret_cast<void*>(s);
    if (end) *end = reinterpret_cast<void*>(e);
    if (prot) *prot = p;
    gm::stats().queries.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t virtual_query(const void* address, int32_t flags, void* info, uint64_t info_size) {
    // The size must match the record exactly; larger buffers are refused too.
    if (!info || info_size != sizeof(virtual_query_info)) return gm::error_invalid;
    gm::mapping m;
    {
        gm::read_lock lock;
        if (!gm::find_mapping(address_of(address), (flags & 1) != 0, &m)) return gm::error_access;
    }
    auto* record = static_cast<virtual_query_info*>(info);
    // The first 32 bytes (three 8-byte and two 4-byte fields) are all assigned below. The other 40
    // hold bits, the name and 4 bytes of padding; clearing them leaves bits at 0 for a
    // reservation.
    std::memset(reinterpret_cast<unsigned char*>(record) + 32, 0, sizeof(virtual_query_info) - 32);
    record->start = m.start;
    record->end = m.end;
    record->offset = m.type == gm::type_direct ? m.offset : 0;
    record->protection = int32_t(m.protection);
    record->memory_type = int32_t(m.memory_type);
    const char* name = "reserved";
    if (m.type == gm::type_direct) {
        record->bits = query_direct | query_committed;
        name = "direct";
    } else if (m.type == gm::type_flexible) {
        record->bits = query_flexible | query_committed;
        name = "flexible";
    }
    // Copies no terminator; the clearing above supplies it.
    std::memcpy(record->name, name, std::strlen(name));
    gm::stats().queries.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The reported end is exclusive: a block at 0x20000 of size 0x10000 gives 0x20000 and 0x30000.
int32_t direct_memory_type(int64_t offset, int32_t* type, int64_t* start, int64_t* end) {
    gm::direct_block block;
    {
        gm::read_lock lock;
        if (offset < 0 || !gm::find_block(uint64_t(offset), &block)) return gm::error_access;
    }
    if (type) *type = int32_t(block.memory_type);
    if (start) *start = int64_t(block.offset);
    if (end) *end = int64_t(block.offset + block.size);
    return 0;
}

int32_t batch_map(batch_entry* entries, int32_t count, int32_t* done) {
    // Implies fixed placement, so the map entries go to the addresses they name.
    return batch_map2(entries, count, done, int32_t(gm::map_fixed));
}

// One lock covers the whole batch, so no other thread can change the tables between entries. The
// first failure stops it, and the entries before it are not undone. done receives the number
// completed, which is also the index of the failed entry: if the third of five fails, it is 2.
// Refused arguments leave done untouched.
int32_t batch_map2(batch_entry* entries, int32_t count, int32_t* done, int32_t flags) {
    if (!entries || count < 0) return gm::error_invalid;
    int32_t result = 0, completed = 0;
    {
        gm::write_lock lock;
        for (; completed < count; ++completed) {
            result = batch_one(entries[completed], flags);
            if (result != 0) break;
        }
    }
    gm::flush_hooks();
    if (done) *done = completed;
    return result;
}

}  // namespace kernel_memory

namespace {

// The cast drops the signature, so the compiler no longer checks that a procedure matches what the
// guest passes.
#define KERNEL_MEMORY_ROW(name, procedure) {name, reinterpret_cast<const void*>(&kernel_memory::procedure)}

const export_entry exports[] = {
    KERNEL_MEMORY_ROW("mmap", posix_mmap),
    KERNEL_MEMORY_ROW("msync", posix_msync),
    KERNEL_MEMORY_ROW("sceKernelGetDirectMemorySize", direct_size),
    KERNEL_MEMORY_ROW("sceKernelAllocateDirectMemory", direct_allocate),
    KERNEL_MEMORY_ROW("sceKernelMapDirectMemory", direct_map),
    KERNEL_MEMORY_ROW("sceKernelMapNamedDirectMemory", direct_map_named),
    KERNEL_MEMORY_ROW("sceKernelReleaseDirectMemory", direct_release),
    KERNEL_MEMORY_ROW("sceKernelMunmap", direct_unmap),
    KERNEL_MEMORY_ROW("munmap", direct_unmap),
    KERNEL_MEMORY_ROW("sceKernelMapFlexibleMemory", map_flexible),
    KERNEL_MEMORY_ROW("sceKernelMapNamedFlexibleMemory", map_flexible_named),
    KERNEL_MEMORY_ROW("sceKernelReleaseFlexibleMemory", release_flexible),
    KERNEL_MEMORY_ROW("sceKernelReserveVirtualRange", reserve_range),
    KERNEL_MEMORY_ROW("sceKernelMprotect", kernel_mprotect),
    KERNEL_MEMORY_ROW("sceKernelQueryMemoryProtection", query_protection),
    KERNEL_MEMORY_ROW("sceKernelVirtualQuery", virtual_query),
    KERNEL_MEMORY_ROW("sceKernelGetDirectMemoryType", direct_memory_type),
    KERNEL_MEMORY_ROW("sceKernelBatchMap", batch_map),
    KERNEL_MEMORY_ROW("sceKernelBatchMap2", batch_map2),
};

#undef KERNEL_MEMORY_ROW

// The five calls games make most often are compared first, without the name lookup.
struct inline_row {
    const char* nid;
    const void* procedure;
};
// These rows win over the table above, so a procedure replaced there must be replaced here as
// well.
const inline_row inline_rows[] = {
    {"pO96TwzOm5E#libkernel", reinterpret_cast<const void*>(&kernel_memory::direct_size)},
    {"rTXw65xmLIA#libkernel", reinterpret_cast<const void*>(&kernel_memory::direct_allocate)},
    {"L-Q3LEjIbgA#libkernel", reinterpret_cast<const void*>(&kernel_memory::direct_map)},
    {"MBuItvba6z8#libkernel", reinterpret_cast<const void*>(&kernel_memory::direct_release)},
    {"cQke9UuBQOk#libkernel", reinterpret_cast<const void*>(&kernel_memory::direct_unmap)},
};

}  // namespace

// nid must not be null, because strcmp reads it at once. The comparison covers the whole string,
// including the part after the #.
const void* runtime_memory_resolve(const char* nid) {
    for (const inline_row& row : inline_rows)
        if (std::strcmp(row.nid, nid) == 0) return row.procedure;
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], nid);
}
