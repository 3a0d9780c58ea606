// Guest address space and memory manager.
//
// The game sees the console's address space: system-managed mappings between 8 and 32 GiB, the rest from 64 GiB up.
// Both guest ranges are reserved at start as no-access host address space. All guest memory lives in one backing
// object of the direct-memory budget plus 1 GiB: direct memory offset x is backing offset x, flexible memory is the
// last 1 GiB. Every guest mapping is a view of the backing at its offset placed into the reservation, so several
// mappings of one direct-memory range share their bytes.
//
// The manager keeps the sorted list of guest mappings, the direct-memory allocations and the flexible-memory
// bitmap, and tells the GPU layer about every map, unmap and protection change through a queue that is drained
// after its lock is released. The low area between the two guest ranges serves host allocations that must lie below
// 64 GiB (the image placement, host call stacks).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// ---- Start-up and host-side allocation ------------------------------------------------------------------------------

// Reserves the console's guest address ranges; a second call does nothing. A failure stops the process (exit 21).
// Also registers the module's counters report.
void runtime_memory_reserve();

// Committed host memory in the low guest area (flags: 1 read, 2 write, 4 execute), or nullptr once the area is used
// up. Sizes are rounded up to 16 KiB; successive pieces are 64 KiB apart.
void* runtime_low_map(size_t size, unsigned flags);

// "Runtime: direct memory allocations=..." and "Runtime: flexible maps=..." lines.
void runtime_memory_report();

// ---- The seam for the GPU layer and other host code ----------------------------------------------------------------

// Process-wide mask of switched-off optimisations, read without locking by every part that tests its bits. Bit 0
// switches off this module's per-thread region cache.
extern std::atomic<uint64_t> runtime_disabled_optimizations;
inline constexpr uint64_t disable_region_cache = 1;
// The mask's current value, for parts that take it through a function pointer.
uint64_t runtime_disabled_optimizations_mask();

using runtime_memory_hook = void (*)(uint64_t address, uint64_t size);

// Installs the GPU layer's callbacks, announces every backed mapping that exists already as a map event, and
// delivers the events. The first call also starts the toggle watcher when ZELTOR_TOGGLE_FILE is set: every 250 ms
// the decimal number in that file (0 when missing) becomes runtime_disabled_optimizations.
void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap, runtime_memory_hook invalidate);

// How many bytes from `address` lie in contiguous backed mappings, at most `length`; 0 outside them.
uint64_t runtime_memory_clamp(uint64_t address, uint64_t length);

// 1 with the bounds of the mapping holding `address` and whether it is backed; in a gap, 1 with the gap's bounds
// (from the end of the previous mapping or 0 to the start of the next) and backed 0; 0 beyond the last mapping.
int runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, int* backed);

// Whether [address, address + length) lies in contiguous backed mappings (length 0: true).
bool runtime_memory_is_mapped(uint64_t address, uint64_t length);

// Copies into guest memory whatever its page protection. True when the whole range lay in contiguous backed
// mappings; at a gap or a reservation it stops and answers false (the bytes before it are written).
bool runtime_memory_write_backing(uint64_t address, const void* source, uint64_t length);

// Where the bytes of guest `address` can be read whatever its page protection: its place in the backing, which is
// always readable and writable; null outside backed mappings. Host code reads guest memory through this, so that
// a page the GPU layer watches never faults on a host thread (whose fault would wait for the GPU side).
const void* runtime_memory_backing_view(uint64_t address);

// The GPU layer's read and write tracking: each backed part of the range gets its mapping's own host protection
// when writable, without write when only readable, and without read and write otherwise (execute is kept).
void runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool readable, bool writable);

// Whether the guest's own protection of the backed mapping holding `address` lets the processor write it (or, with
// `write` false, read it); false outside backed mappings. The GPU layer's fault handler tells its own faults from
// the guest's by this.
bool runtime_memory_allows(uint64_t address, bool write);

// The flexible memory still free: 448 MiB minus what is mapped.
uint64_t runtime_flexible_available();

// New flexible memory readable and writable by CPU and GPU, for pixels the host draws; 0 when there is none or the
// length is not a non-zero multiple of 16 KiB.
uint64_t runtime_memory_map_host_pixels(uint64_t length);

// How many seam queries were answered from the tables rather than from the calling thread's region cache.
uint64_t runtime_memory_table_lookups();

// ---- Host calls that move data into or out of guest memory ---------------------------------------------------------
//
// Linux does not fault when a system call writes into a page the GPU layer has protected: the call fails with
// EFAULT (or stops short). Every host call with a guest destination goes through runtime_memory_call_into: it
// first touches the destination's writable pages with an atomic no-op store, so that the GPU layer's fault
// handler opens them, then makes the call; when the call still meets EFAULT (the page was protected again in
// between) it is made once more into a buffer of ours whose bytes are then copied with ordinary stores. A
// destination that the guest may not write at all gets EFAULT, as on the console. runtime_memory_call_from is the
// same for calls that read guest memory.

// The call: bytes moved through `buffer` (at most `size`), or -1 with errno set.
using runtime_memory_transfer = int64_t (*)(void* context, void* buffer, size_t size);

int64_t runtime_memory_call_into(void* destination, size_t size, runtime_memory_transfer call, void* context);
int64_t runtime_memory_call_from(const void* source, size_t size, runtime_memory_transfer call, void* context);

template <typename function>
int64_t runtime_memory_call_into(void* destination, size_t size, function&& call) {
    return runtime_memory_call_into(
        destination, size,
        [](void* context, void* buffer, size_t n) -> int64_t {
            return (*static_cast<std::remove_reference_t<function>*>(context))(buffer, n);
        },
        &call);
}

template <typename function>
int64_t runtime_memory_call_from(const void* source, size_t size, function&& call) {
    return runtime_memory_call_from(
        source, size,
        [](void* context, void* buffer, size_t n) -> int64_t {
            return (*static_cast<std::remove_reference_t<function>*>(context))(static_cast<const void*>(buffer), n);
        },
        &call);
}

// ---- The manager's internals, for the kernel library's memory calls ------------------------------------------------

namespace guest_memory {

inline constexpr uint64_t page = 0x4000;
inline constexpr uint64_t system_start = 0x2'0000'0000, system_end = 0x8'0000'0000;
inline constexpr uint64_t user_start = 0x10'0000'0000, user_end = 0xFC'0000'0000;
inline constexpr uint64_t user_search_start = 0x20'0000'0000;
inline constexpr uint64_t low_start = 0x8'0000'0000, low_end = 0x10'0000'0000;
inline constexpr uint64_t flexible_budget = 0x1C00'0000;  // 448 MiB
inline constexpr uint64_t flexible_area = 0x4000'0000;    // the last 1 GiB of the backing
inline constexpr uint64_t default_budget = 0x1'2000'0000;  // 4608 MiB

// Console error codes of the kernel-style calls.
inline constexpr int32_t error_invalid = int32_t(0x80020016u);
inline constexpr int32_t error_no_memory = int32_t(0x8002000Cu);
inline constexpr int32_t error_again = int32_t(0x80020023u);
inline constexpr int32_t error_access = int32_t(0x8002000Du);

// Console protection bits; anything outside 0x37 is refused.
inline constexpr uint32_t prot_cpu_read = 0x01, prot_cpu_write = 0x02, prot_cpu_exec = 0x04;
inline constexpr uint32_t prot_gpu_read = 0x10, prot_gpu_write = 0x20;
inline constexpr uint32_t prot_mask = 0x37;

// Placement flags.
inline constexpr uint32_t map_fixed = 0x10, map_no_overwrite = 0x80;

enum mapping_type : uint32_t { type_reserved = 1, type_direct = 2, type_flexible = 3 };

struct mapping {
    uint64_t start, end;
    uint32_t type, protection, memory_type, zero;
    uint64_t offset;  // backing offset of start (backed types)
};

struct direct_block {
    uint64_t offset, size;
    uint32_t memory_type, used;
};

// The direct-memory budget: ZELTOR_DMEM_MB MiB when that lies in 4096..16384, else 4608 MiB; read once.
uint64_t budget();

constexpr bool valid_protection(uint32_t prot) { return (prot & ~prot_mask) == 0; }
// Host protection (1 read, 2 write, 4 execute) of a console protection.
unsigned host_protection(uint32_t prot);

// The manager's lock. Writers re-enter: a thread holding it for writing may take either side again. Guest memory
// calls hold it for writing; the seam's queries take it for reading unless answered from the region cache.
class write_lock {
public:
    write_lock();
    ~write_lock();
    write_lock(const write_lock&) = delete;
    write_lock& operator=(const write_lock&) = delete;
};
class read_lock {
public:
    read_lock();
    ~read_lock();
    read_lock(const read_lock&) = delete;
    read_lock& operator=(const read_lock&) = delete;

private:
    bool locked_;
};

// Delivers the queued GPU events, oldest first, each with the lock released. Call without the lock held (it does
// nothing while the calling thread holds it).
void flush_hooks();
// The GPU layer's unmap callback, or null.
runtime_memory_hook unmap_hook();

// ---- With the write lock held --------------------------------------------------------------------------------------

// Creates the backing on first need: 0 or error_no_memory.
int32_t create_backing();

// Places a mapping: fixed at *address (flags map_fixed), else first fit from the hint *address. Replaces what lies
// in the range (with map_no_overwrite only reservations may be replaced). Stores the start in *address. 0 or an
// error code; a range outside the reservation stops the process.
int32_t place(uint64_t* address, uint64_t length, uint32_t prot, uint32_t flags, uint64_t alignment, uint32_t type,
              uint32_t memory_type, uint64_t offset);

// Unmaps every mapping in [start, end) (reservations too): backed parts return to no-access reservation and, with
// `announce`, queue unmap events. 0 or error_no_memory.
int32_t unmap(uint64_t start, uint64_t end, bool announce);

// Changes the protection (and with memory_type >= 0 the memory type) of [start, end), which must be covered by
// contiguous backed mappings; queues an invalidate event. 0 or an error code.
int32_t protect(uint64_t start, uint64_t end, uint32_t prot, int memory_type);

// Direct memory: the first fit of `length` at `alignment` in [start, end). 0 or error_again / error_no_memory.
int32_t allocate_direct(uint64_t start, uint64_t end, uint64_t length, uint64_t alignment, uint32_t memory_type,
                        uint64_t* offset);
// Whether every 16 KiB of [offset, offset + length) lies in allocated blocks; the type of the block at `offset`.
bool direct_allocated(uint64_t offset, uint64_t length, uint32_t* memory_type);
// Frees [offset, offset + length), which must be allocated, unmapping every view of it. 0 or an error code; when
// a block would need splitting and the table has no free entry, error_no_memory and nothing changes.
int32_t release_direct(uint64_t offset, uint64_t length);

// Maps `length` bytes of free flexible memory. 0 or an error code.
int32_t map_flexible(uint64_t* address, uint64_t length, uint32_t prot, uint32_t flags);

// ---- With either lock held -----------------------------------------------------------------------------------------

// The used block holding `offset`.
bool find_block(uint64_t offset, direct_block* block);
// The mapping holding `address`; with `or_next`, the first mapping ending after it.
bool find_mapping(uint64_t address, bool or_next, mapping* found);
// The backed mapping holding `address`, widened over adjacent backed mappings of the same protection.
bool protection_run(uint64_t address, uint64_t* start, uint64_t* end, uint32_t* prot);
uint64_t flexible_in_use();

// Counters for the report (atomic: queries count under the read lock).
struct counters {
    std::atomic<size_t> allocations{0}, maps{0}, flexible_maps{0}, protects{0}, queries{0};
    std::atomic<uint64_t> live_bytes{0};
};
counters& stats();

// Guest mappings and direct blocks as they stand, for tests and reports.
size_t mapping_count();
size_t block_count();

// Unmaps every guest mapping, frees all direct memory, drops queued events and the GPU callbacks: a fresh address
// space for tests that run one after another in one process. Counters are kept.
void clear();

}  // namespace guest_memory
