/*
 * Keeps the guest's address space: a sorted table of mappings over two reserved address ranges,
 * plus the direct blocks and flexible pages that back them. Both kinds of memory live in one
 * backing object; guest mappings are views of it, and a second view of the whole at backing_base
 * reaches the same bytes whatever the guest protection is. Table changes run under write_lock,
 * whose generation count also invalidates the per-thread region caches, while queries use
 * read_lock or a cache hit. Changes queue GPU events under the lock, and flush_hooks delivers them
 * once the calling thread has released it.
 */
#include "runtime/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "platform/align.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "runtime/runtime_core.h"

// A set bit switches an optimization off, so 0 leaves everything on. The toggle watcher stores new
// values while other threads read, hence the atomic.
std::atomic<uint64_t> runtime_disabled_optimizations{0};

namespace guest_memory {
namespace {

constexpr size_t block_capacity = 4096;
constexpr size_t flexible_pages = flexible_area / page;  // 65,536
constexpr size_t initial_mappings = 256;
constexpr uint64_t low_gap = 0x10000;  // between two low-area pieces
constexpr int stop_status = 21;
constexpr uint64_t toggle_period_ns = 250'000'000;

// ---- State, all guarded by table_lock unless said otherwise ----

std::shared_mutex table_lock;
// Counts nested write locks of this thread. It makes write_lock re-entrant and lets a read_lock
// inside one do nothing.
thread_local unsigned exclusive_depth = 0;
// Odd exactly while a writer holds the lock; region-cache entries are valid only at the even value they were made.
std::atomic<uint64_t> table_generation{0};

bool reserved = false;
// Stays -1 until create_backing succeeds. Direct memory occupies [0, budget()) of the backing and
// flexible memory the flexible_area bytes after it, so direct block offsets are backing offsets as
// they stand.
int backing = -1;
unsigned char* backing_base = nullptr;

std::vector<mapping> vmas;  // sorted by start, non-overlapping
direct_block blocks[block_capacity];
const direct_block* by_offset[block_capacity];  // scratch of allocate_direct
// Bounds the scans of blocks. It does not fall when a block is released, so entries below it may
// be unused and each scan has to test the used field.
size_t block_high = 0;  // one past the highest entry ever used
// A set bit marks a page in use; bit p stands for the page at backing offset budget() + p * page.
uint64_t flex_bitmap[flexible_pages / 64];
uint64_t flexible_bytes = 0;

// Only moves upwards: an address that was tried once, successfully or not, is not offered again.
uintptr_t low_next = low_start;

counters counter_values;
// Counts questions answered from the table instead of the region cache. Several readers raise it
// at the same time under the shared lock, so it is atomic.
std::atomic<uint64_t> lookups{0};

// GPU events: appended under the write lock, popped by flush_hooks without it. Their own mutex keeps delivery from
// taking the table lock, which would invalidate every thread's region cache. The queue grows as needed: one batch or
// release may queue any number of events before the drain.
enum event_kind : uint32_t { event_map = 0, event_unmap = 1, event_invalidate = 2 };
struct gpu_hook_event {
    uint32_t kind;
    uint64_t address, size;
};
std::mutex queue_lock;
std::deque<gpu_hook_event> pending;
// Atomic because flush_hooks reads the hooks without the table lock.
std::atomic<runtime_memory_hook> hook_map{nullptr}, hook_unmap{nullptr}, hook_invalidate{nullptr};
bool watcher_started = false;

// A zero-filled entry has start equal to end and so matches no address, although its generation 0
// is a valid even value.
struct cache_entry {
    uint64_t generation, start, end;
    uint32_t type;
};
struct region_cache {
    cache_entry entries[8];
    unsigned next;
};
thread_local region_cache cache;

// ---- Helpers ----

constexpr bool is_backed(uint32_t type) { return type == type_direct || type == type_flexible; }
void* at(uint64_t address) { return reinterpret_cast<void*>(address); }

[[noreturn]] void stop(const char* what, uint64_t address, uint64_t size) {
    // Saved first, because printing may change errno.
    const int error = errno;
    std::fprintf(stderr, "STOP: %s failed at %p (+0x%llx), error %lu\n", what, at(address),
                 static_cast<unsigned long long>(size), static_cast<unsigned long>(error));
    runtime_terminate(stop_status);
}

// The host refuses a split of its mappings with ENOMEM when the process has reached vm.max_map_count; that ends
// the process with the stop line like any other failure of the address space.
void host_protect(uint64_t address, uint64_t size, unsigned prot) {
    if (!platform::protect(at(address), size, prot)) stop("mprotect (changing guest page protection)", address, size);
}

// First mapping whose end lies after `address`.
size_t first_ending_after(uint64_t address) {
    // Sorted records that do not overlap are also sorted by end, so a binary search on the end
    // works. Ends are exclusive: with [0x4000, 0x8000) and [0x8000, 0xC000), address 0x8000 gives
    // index 1.
    return size_t(std::upper_bound(vmas.begin(), vmas.end(), address,
                                   [](uint64_t a, const mapping& m) { return a < m.end; }) -
                  vmas.begin());
}

// Index of the mapping holding `address`, or vmas.size().
size_t holding(uint64_t address) {
    const size_t i = first_ending_after(address);
    return i < vmas.size() && vmas[i].start <= address ? i : vmas.size();
}

bool inside_reservation(uint64_t start, uint64_t end) {
    // The range must lie wholly within one of the two reservations; one that spans both or sticks
    // out is rejected.
    return (start >= system_start && end <= system_end) || (start >= user_start && end <= user_end);
}

// Room for `extra` more mapping records, so that the table work after it cannot fail half-way.
bool reserve_records(size_t extra) {
    try {
        if (vmas.capacity() < initial_mappings) vmas.reserve(initial_mappings);
        // Growing here, with at least a doubling, means the inserts of split_at and place find
        // room and do not reallocate. Callers ask for the largest number of records their
        // operation can add.
        if (vmas.capacity() - vmas.size() < extra) vmas.reserve(std::max(vmas.capacity() * 2, vmas.size() + extra));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void queue(uint32_t kind, uint64_t address, uint64_t size) {
    const std::atomic<runtime_memory_hook>& hook =
        kind == event_map ? hook_map : kind == event_unmap ? hook_unmap : hook_invalidate;
    // Without a hook the event is dropped, not kept for later. runtime_memory_set_gpu_hooks makes
    // up for this by queuing a map event for each backed mapping that exists when hooks are set.
    if (!hook.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(queue_lock);
    try {
        pending.push_back({kind, address, size});
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "STOP: GPU hook queue overflow\n");
        runtime_terminate(stop_status);
    }
}

void zero_backing(uint64_t offset, uint64_t size) {
    // Tries the platform's way of clearing first and falls back to writing zeros through the whole
    // view. Each guest view of the range sees the zeros, since it maps the same backing.
    if (!platform::backing_zero(backing, offset, size)) std::memset(backing_base + offset, 0, size);
}

void reserve_ranges() {
    // Runs once, under the write lock; later calls return here. Failing to get either range ends
    // the process, because guest addresses are fixed and no other place would do.
    if (reserved) return;
    if (!platform::reserve_fixed(system_start, system_end - system_start))
        stop("reserving the PS4 system-managed range", system_start, system_end - system_start);
    if (!platform::reserve_fixed(user_start, user_end - user_start))
        stop("reserving the PS4 address range", user_start, user_end - user_start);
    reserved = true;
    runtime_register_report(report_memory, runtime_memory_report);
}

// Cuts the mapping holding `address` strictly inside it in two (room must have been reserved).
void split_at(uint64_t address) {
    const size_t i = first_ending_after(address);
    // An address in a gap or exactly at a mapping's start needs no cut.
    if (i == vmas.size() || vmas[i].start >= address) return;
    mapping second = vmas[i];
    second.start = address;
    // The second half has to keep pointing at its own bytes. Cutting [0x4000, 0x10000) with offset
    // 0x100000 at 0x8000 gives the second half offset 0x104000.
    if (is_backed(second.type)) second.offset += address - vmas[i].start;
    vmas[i].end = address;
    vmas.insert(vmas.begin() + std::ptrdiff_t(i + 1), second);
}

void free_flexible_pages(const mapping& m) {
    const uint64_t size = m.end - m.start;
    flexible_bytes -= size;
    // Converts the backing offset to a bitmap index. The record must already be cut to the part
    // being freed, because all its pages are released and cleared.
    const uint64_t first = (m.offset - budget()) / page;
    for (uint64_t p = first; p < first + size / page; ++p) flex_bitmap[p / 64] &= ~(uint64_t{1} << (p % 64));
    zero_backing(m.offset, size);
}

// Removes the records of [start, end), cutting those that reach outside it. Host mappings are not touched.
void drop_range(uint64_t start, uint64_t end) {
    // With both ends cut first, each record the loop meets lies wholly inside the range, so no
    // flexible page outside it is freed. The two cuts can add two records, which the caller must
    // have reserved.
    split_at(start);
    split_at(end);
    const size_t first = first_ending_after(start);
    size_t last = first;
    while (last < vmas.size() && vmas[last].start < end) {
        if (vmas[last].type == type_flexible) free_flexible_pages(vmas[last]);
        ++last;
    }
    vmas.erase(vmas.begin() + std::ptrdiff_t(first), vmas.begin() + std::ptrdiff_t(last));
}

// First fit of `length` at `alignment` in [from, limit).
bool first_fit(uint64_t from, uint64_t limit, uint64_t length, uint64_t alignment, uint64_t* found) {
    if (from >= limit) return false;
    uint64_t candidate = round_up(from, alignment);
    size_t i = first_ending_after(candidate);
    for (;;) {
        // Written as a subtraction so that a huge length cannot wrap past the limit.
        if (candidate >= limit || length > limit - candidate) return false;
        while (i < vmas.size() && vmas[i].end <= candidate) ++i;
        if (i == vmas.size() || vmas[i].start >= candidate + length) {
            *found = candidate;
            return true;
        }
        // Jumps past the blocking mapping and tries again. Looking for 0x8000 bytes from 0x4000
        // with [0x8000, 0x10000) mapped, the first candidate would end at 0xC000 and collide, so
        // the next one is 0x10000.
        candidate = round_up(vmas[i].end, alignment);
    }
}

bool find_free(uint64_t hint, uint64_t length, uint64_t alignment, uint64_t* found) {
    // A hint below the user range tries the system range first and then the user range from
    // user_search_start. A hint inside the user range searches upwards from there and does not
    // return to lower addresses.
    if (hint < user_start) {
        return first_fit(std::max(hint, system_start), system_end, length, alignment, found) ||
               first_fit(user_search_start, user_end, length, alignment, found);
    }
    return first_fit(hint, user_end, length, alignment, found);
}

// ---- Region cache ----

const cache_entry* cached(uint64_t address) {
    if (runtime_disabled_optimizations.load(std::memory_order_relaxed) & disable_region_cache) return nullptr;
    const uint64_t generation = table_generation.load(std::memory_order_acquire);
    // An odd value means a writer is at work, so the caller has to ask the table under the lock.
    if (generation & 1) return nullptr;
    for (const cache_entry& e : cache.entries) {
        // One unsigned comparison checks both bounds: an address below start wraps to a huge value
        // and fails. The returned pointer refers to this thread's own cache, so other threads
        // cannot overwrite it.
        if (e.generation == generation && address - e.start < e.end - e.start) return &e;
    }
    return nullptr;
}

// Called with the lock held for reading: the generation is then stable, and odd only on this thread's own write.
void remember(const mapping& m) {
    const uint64_t generation = table_generation.load(std::memory_order_acquire);
    if (generation & 1) return;
    // Replaces entries in turn. The counter may wrap, since its range is a multiple of 8.
    cache.entries[cache.next++ % 8] = {generation, m.start, m.end, m.type};
}

// Bytes from `address` in contiguous backed mappings, at most `length`; fills the cache with the first mapping.
uint64_t backed_reach(uint64_t address, uint64_t length) {
    lookups.fetch_add(1, std::memory_order_relaxed);
    size_t i = holding(address);
    if (i == vmas.size()) return 0;
    remember(vmas[i]);
    if (!is_backed(vmas[i].type)) return 0;
    // Walks on only while the length is not covered and the next mapping touches the last. With
    // backed [0x4000, 0x8000) and [0x8000, 0xC000), address 0x6000 and length 0x10000 give 0x6000
    // bytes.
    uint64_t reach = vmas[i].end;
    while (reach - address < length && ++i < vmas.size() && vmas[i].start == reach && is_backed(vmas[i].type))
        reach = vmas[i].end;
    return std::min(length, reach - address);
}

// ---- Toggle watcher ----

uint64_t read_toggle(const char* path) {
    const int fd = platform::file_open(path, platform::file_mode::read);
    if (fd < 0) return 0;
    char text[64] = {};
    const int64_t n = platform::file_read(fd, text, sizeof text - 1);
    platform::file_close(fd);
    unsigned long long value = 0;
    // A file that is missing, empty or holds no number counts as 0, which disables nothing. The
    // zero-filled buffer is read one byte short, so the text stays terminated.
    if (n <= 0 || std::sscanf(text, "%llu", &value) != 1) return 0;
    return value;
}

void start_toggle_watcher() {
    const char* path = zeltorgpu_switch("ZELTOR_TOGGLE_FILE");
    if (!path || !*path) return;
    // The thread owns a copy of the path, because it is detached and outlives this function.
    std::thread([file = std::string(path)] {
        platform::set_thread_name("zeltor:toggles");
        bool printed = false;
        uint64_t last = 0;
        for (;;) {
            const uint64_t value = read_toggle(file.c_str());
            // The printed flag makes the first value appear in the log even when it is 0; after
            // that only changes are stored and printed.
            if (!printed || value != last) {
                runtime_disabled_optimizations.store(value, std::memory_order_relaxed);
                std::printf("Runtime: disabled optimizations mask=%llu\n", static_cast<unsigned long long>(value));
                printed = true;
                last = value;
            }
            platform::sleep_ns(toggle_period_ns);
        }
    }).detach();
}

// ---- Touching guest pages before host calls ----

enum class access { host, guest, refused };

// Whether a host call may move data through [address, address + size): memory outside the guest ranges is the
// host's own; inside them it must lie in contiguous backed mappings whose host protection has `needed`.
access classify(uintptr_t address, size_t size, unsigned needed) {
    const uint64_t end = address + size;
    if (end < address) return access::refused;
    // Any overlap with a guest range makes the whole transfer a guest one, so a buffer that starts
    // in host memory and runs into a guest range is refused by the walk below.
    const bool touches_guest = (address < system_end && end > system_start) || (address < user_end && end > user_start);
    if (!touches_guest) return access::host;
    read_lock lock;
    size_t i = holding(address);
    // Each step must start where the previous mapping ended or earlier, so a gap fails the start >
    // pos test.
    for (uint64_t pos = address; pos < end; pos = vmas[i++].end) {
        if (i == vmas.size() || vmas[i].start > pos || !is_backed(vmas[i].type) ||
            !(host_protection(vmas[i].protection) & needed))
            return access::refused;
    }
    return access::guest;
}

void touch_for_write(uintptr_t address, size_t size) {
    // Touching from user mode raises an ordinary page fault that the process can handle, whereas a
    // system call that meets the same page just returns EFAULT. The first touch is at the address
    // itself and the others are at page starts: 0x300 bytes at 0x4F00 with 4 KiB pages touch
    // 0x4F00 and 0x5000.
    const uintptr_t host_page = platform::page_size();
    for (uintptr_t p = address; p < address + size; p = (p & ~(host_page - 1)) + host_page) {
        // An atomic OR with 0 stores without changing the byte, also while another thread writes it.
        asm volatile("lock orb $0, (%0)" : : "r"(p) : "memory");
    }
}

void touch_for_read(uintptr_t address, size_t size) {
    const uintptr_t host_page = platform::page_size();
    for (uintptr_t p = address; p < address + size; p = (p & ~(host_page - 1)) + host_page)
        (void)*reinterpret_cast<const volatile unsigned char*>(p);
}

// Memory from malloc has to go back through free, and unique_ptr has no usable default deleter for
// void.
struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

// ---- Lock ----

write_lock::write_lock() {
    // Only the outermost lock of a thread takes the mutex. The generation turns odd after the
    // mutex is held, so no reader under the shared lock sees it change.
    if (exclusive_depth++ == 0) {
        table_lock.lock();
        table_generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

write_lock::~write_lock() {
    if (--exclusive_depth == 0) {
        // Makes the generation even again before the mutex is released, so the next reader can
        // fill its cache. One write section moves it from 4 to 6, and entries made at 4 stop
        // matching on every thread.
        table_generation.fetch_add(1, std::memory_order_acq_rel);
        table_lock.unlock();
    }
}

// Inside this thread's own write lock nothing is taken, since locking the mutex again would be
// undefined. The reverse order is not allowed: a shared hold is not counted, so a thread must not
// open a write_lock while it holds a read_lock.
read_lock::read_lock() : locked_(exclusive_depth == 0) {
    if (locked_) table_lock.lock_shared();
}

read_lock::~read_lock() {
    if (locked_) table_lock.unlock_shared();
}

// ---- Shared helpers ----

uint64_t budget() {
    // Evaluated once, because flexible memory starts at this offset in the backing and the value
    // must not change afterwards.
    static const uint64_t bytes = [] {
        const char* text = zeltorgpu_switch("ZELTOR_DMEM_MB");
        if (text && *text) {
            char* end = nullptr;
            const unsigned long long mb = std::strtoull(text, &end, 10);
            // The whole text must be a number of MiB in range: "8192" gives 8192 << 20 =
            // 0x200000000 bytes, while "8192M" leaves a character unread and falls back to the
            // default.
            if (*end == '\0' && mb >= 4096 && mb <= 16384) return uint64_t(mb) << 20;
            std::fprintf(stderr, "ZELTOR_DMEM_MB: value \"%s\" not taken (4096 to 16384); %llu applies\n", text,
                         static_cast<unsigned long long>(default_budget >> 20));
        }
        return default_budget;
    }();
    return bytes;
}

unsigned host_protection(uint32_t prot) {
    // GPU rights open the host page just as CPU rights do, and execute or write brings read along.
    unsigned host = platform::prot_none;
    if (prot & prot_cpu_exec) host |= platform::prot_read | platform::prot_execute;
    if (prot & (prot_cpu_read | prot_gpu_read)) host |= platform::prot_read;
    if (prot & (prot_cpu_write | prot_gpu_write)) host |= platform::prot_read | platform::prot_write;
    return host;
}

counters& stats() { return counter_values; }

void flush_hooks() {
    // Inside a write lock the events stay queued, so whoever holds the outermost lock must flush
    // after releasing it.
    if (exclusive_depth != 0) return;
    for (;;) {
        gpu_hook_event event;
        {
            std::lock_guard<std::mutex> guard(queue_lock);
            if (pending.empty()) return;
            event = pending.front();
            pending.pop_front();
        }
        const std::atomic<runtime_memory_hook>& hook =
            event.kind == event_map ? hook_map : event.kind == event_unmap ? hook_unmap : hook_invalidate;
        // The hook runs with neither the queue mutex nor this thread's write lock held, so it may
        // call back into the memory functions or queue more events. The loop picks those up before
        // it returns. An event whose hook has since been cleared is dropped.
        if (const runtime_memory_hook call = hook.load(std::memory_order_acquire)) call(event.address, event.size);
    }
}

runtime_memory_hook unmap_hook() { return hook_unmap.load(std::memory_order_acquire); }

// ---- Table work (write lock held) ----

int32_t create_backing() {
    // The backing is made on first need and then kept. After a failure it is still -1, so a later
    // request tries again.
    if (backing >= 0) return 0;
    reserve_ranges();
    const uint64_t size = budget() + flexible_area;
    const int fd = platform::backing_create(size, "zeltor-guest");
    void* base = fd >= 0 ? platform::backing_map(nullptr, size, platform::prot_read | platform::prot_write, fd, 0)
                         : nullptr;
    if (!base) {
        // Taken before file_close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0) platform::file_close(fd);
        std::fprintf(stderr, "Runtime: cannot create %llu MiB of guest memory (error %lu); is the memory limit large "
                     "enough?\n", static_cast<unsigned long long>(size >> 20), static_cast<unsigned long>(error));
        return error_no_memory;
    }
    backing = fd;
    backing_base = static_cast<unsigned char*>(base);
    return 0;
}

int32_t place(uint64_t* address, uint64_t length, uint32_t prot, uint32_t flags, uint64_t alignment, uint32_t type,
              uint32_t memory_type, uint64_t offset) {
    reserve_ranges();
    if (length == 0 || length % page != 0) return error_invalid;
    // Backed types need create_backing to have succeeded before.
    if (is_backed(type) && backing < 0) return error_no_memory;
    uint64_t start = 0;
    if (flags & map_fixed) {
        // With map_fixed the address is taken exactly; otherwise it is just a hint for find_free.
        // The caller's value is replaced only when the mapping succeeds.
        start = *address;
        if (start == 0 || start % page != 0 || length > UINT64_MAX - start) return error_invalid;
        if (flags & map_no_overwrite) {
            // Reserved records may be mapped over even with map_no_overwrite; any other record in
            // the range refuses the request.
            for (size_t i = first_ending_after(start); i < vmas.size() && vmas[i].start < start + length; ++i)
                if (vmas[i].type != type_reserved) return error_no_memory;
        }
    } else if (!find_free(*address, length, alignment, &start)) {
        return error_no_memory;
    }
    const uint64_t end = start + length;
    if (!inside_reservation(start, end)) stop("guest range outside the reservation", start, length);
    // Three is the most this can add: one for each cut in drop_range and one for the new mapping.
    // From here on a host failure ends the process, so the table and the host mappings cannot
    // drift apart.
    if (!reserve_records(3)) return error_no_memory;

    // A fixed mapping replaces the host pages of whatever was there in one step.
    if (is_backed(type)) {
        if (!platform::backing_map(at(start), length, host_protection(prot), backing, offset))
            stop("mmap (mapping a guest view)", start, length);
    } else if (!platform::decommit(at(start), length)) {
        stop("mmap (reserving a guest range)", start, length);
    }
    // Comes after the host pages were replaced, so flexible pages of an old mapping are cleared
    // and freed when this range no longer shows them.
    drop_range(start, end);
    vmas.insert(vmas.begin() + std::ptrdiff_t(first_ending_after(start)),
                mapping{start, end, type, prot, memory_type, 0, is_backed(type) ? offset : 0});
    if (type == type_flexible) flexible_bytes += length;
    if (is_backed(type)) queue(event_map, start, length);
    *address = start;
    return 0;
}

int32_t unmap(uint64_t start, uint64_t end, bool announce) {
    // A range inside a single mapping cuts it at both ends, which needs up to two new records.
    // Gaps in the range are allowed, and a range with nothing mapped returns 0.
    if (!reserve_records(2)) return error_no_memory;
    // Runs of adjacent mappings go back to reservation in one host call each.
    size_t i = first_ending_after(start);
    while (i < vmas.size() && vmas[i].start < end) {
        const uint64_t run_start = std::max(vmas[i].start, start);
        uint64_t run_end = std::min(vmas[i].end, end);
        for (;;) {
            if (announce && is_backed(vmas[i].type)) {
                const uint64_t from = std::max(vmas[i].start, start);
                queue(event_unmap, from, std::min(vmas[i].end, end) - from);
            }
            ++i;
            // A gap ends the run. Mappings [0x4000, 0x8000), [0x8000, 0xC000) and [0x10000,
            // 0x14000) take two host calls, yet each backed one gets its own event, clipped to the
            // range.
            if (i == vmas.size() || vmas[i].start != run_end || vmas[i].start >= end) break;
            run_end = std::min(vmas[i].end, end);
        }
        if (!platform::decommit(at(run_start), run_end - run_start))
            stop("mmap (returning a guest range to the reservation)", run_start, run_end - run_start);
    }
    drop_range(start, end);
    return 0;
}

int32_t protect(uint64_t start, uint64_t end, uint32_t prot, int memory_type) {
    if (!valid_protection(prot) || end < start) return error_invalid;
    size_t i = holding(start);
    // The whole range is checked before anything changes, so a gap or an unbacked mapping refuses
    // the request and leaves all protections as they were.
    for (uint64_t pos = start; pos < end; pos = vmas[i++].end) {
        if (i == vmas.size() || vmas[i].start > pos || !is_backed(vmas[i].type)) return error_invalid;
    }
    if (start == end) return 0;
    if (!reserve_records(2)) return error_no_memory;
    host_protect(start, end - start, host_protection(prot));
    // Cutting at both ends keeps the new protection from spreading to the parts of the outer
    // mappings that lie outside the range.
    split_at(start);
    split_at(end);
    for (size_t j = first_ending_after(start); j < vmas.size() && vmas[j].start < end; ++j) {
        vmas[j].protection = prot;
        // A negative memory_type leaves the recorded type alone.
        if (memory_type >= 0) vmas[j].memory_type = uint32_t(memory_type);
    }
    queue(event_invalidate, start, end - start);
    counter_values.protects.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t allocate_direct(uint64_t start, uint64_t end, uint64_t length, uint64_t alignment, uint32_t memory_type,
                        uint64_t* offset) {
    if (create_backing() != 0) return error_no_memory;
    size_t entry = block_capacity;
    for (size_t i = 0; i < block_capacity; ++i) {
        if (!blocks[i].used) {
            entry = i;
            break;
        }
    }
    // The table slot is found before the address search, so a full table is reported before any
    // state changes.
    if (entry == block_capacity) return error_again;
    // The lowest aligned place at or above start that no used block overlaps: a block overlapping a candidate
    // overlaps every aligned place up to its end too, so one pass over the blocks in offset order finds it.
    size_t used = 0;
    // Slots are reused in any order, so the used blocks are sorted by offset anew on each call.
    // The shared scratch array is why the write lock is needed here.
    for (size_t i = 0; i < block_high; ++i)
        if (blocks[i].used) by_offset[used++] = &blocks[i];
    std::sort(by_offset, by_offset + used,
              [](const direct_block* a, const direct_block* b) { return a->offset < b->offset; });
    // With blocks [0, 0x4000) and [0x10000, 0x14000), a request for 0x8000 bytes aligned to 0x8000
    // starts at 0, moves to 0x8000 past the first block and fits exactly before the second.
    uint64_t candidate = round_up(start, alignment);
    for (size_t i = 0; i < used; ++i) {
        const direct_block& b = *by_offset[i];
        if (candidate >= end || length > end - candidate) return error_again;
        if (b.offset + b.size <= candidate) continue;
        if (b.offset >= candidate + length) break;
        candidate = round_up(b.offset + b.size, alignment);
    }
    // Repeated because the loop may end just after the last block pushed the candidate up, or may
    // not run at all.
    if (candidate >= end || length > end - candidate) return error_again;
    blocks[entry] = {candidate, length, memory_type, 1};
    block_high = std::max(block_high, entry + 1);
    *offset = candidate;
    counter_values.allocations.fetch_add(1, std::memory_order_relaxed);
    counter_values.live_bytes.fetch_add(length, std::memory_order_relaxed);
    return 0;
}

bool direct_allocated(uint64_t offset, uint64_t length, uint32_t* memory_type) {
    if (length > UINT64_MAX - offset) return false;
    const uint64_t end = offset + length;
    // Walks from block to block, so a range may span several adjacent blocks, but a hole fails it.
    // The reported memory type is that of the first block. An empty range returns true and leaves
    // memory_type unset.
    for (uint64_t pos = offset; pos < end;) {
        direct_block b;
        if (!find_block(pos, &b)) return false;
        if (pos == offset && memory_type) *memory_type = b.memory_type;
        pos = b.offset + b.size;
    }
    return true;
}

int32_t release_direct(uint64_t offset, uint64_t length) {
    if (length == 0) return 0;
    if (!direct_allocated(offset, length, nullptr)) return error_invalid;
    const uint64_t end = offset + length;

    // Only a block that reaches past the range on both sides needs a second entry: find it before changing
    // anything, so that a full table refuses the release instead of losing the block's tail.
    size_t spare = block_capacity;
    for (size_t i = 0; i < block_high; ++i) {
        const direct_block& b = blocks[i];
        if (b.used && b.offset < offset && b.offset + b.size > end) {
            for (size_t j = 0; j < block_capacity && spare == block_capacity; ++j)
                if (!blocks[j].used) spare = j;
            if (spare == block_capacity) return error_no_memory;
        }
    }

    // Collected before any unmapping, because unmap edits vmas and would upset the iteration. One
    // physical range may be mapped at several guest addresses.
    std::vector<std::pair<uint64_t, uint64_t>> views;
    try {
        for (const mapping& m : vmas) {
            if (m.type != type_direct) continue;
            const uint64_t view_end = m.offset + (m.end - m.start);
            if (m.offset < end && offset < view_end) {
                // Translates the overlap from backing offsets to guest addresses. A view with
                // offset 0x100000, when [0x104000, 0x108000) is released, loses the part from its
                // start + 0x4000 to its start + 0x8000.
                views.emplace_back(m.start + (std::max(m.offset, offset) - m.offset),
                                   m.start + (std::min(view_end, end) - m.offset));
            }
        }
    } catch (const std::bad_alloc&) {
        return error_no_memory;
    }
    // Reserves for all the views at once, so none of the unmap calls below can run out of records
    // after others have already been done.
    if (!reserve_records(2 * views.size())) return error_no_memory;
    for (const auto& [view_start, view_end] : views) unmap(view_start, view_end, true);

    for (size_t i = 0; i < block_high; ++i) {
        direct_block& b = blocks[i];
        const uint64_t b_end = b.offset + b.size;
        if (!b.used || b_end <= offset || b.offset >= end) continue;
        const bool before = b.offset < offset, after = b_end > end;
        if (before && after) {
            // Releasing [0x4000, 0x8000) from a block [0, 0x10000) puts the tail [0x8000, 0x10000)
            // in the spare slot and leaves the head with size 0x4000.
            blocks[spare] = {end, b_end - end, b.memory_type, 1};
            block_high = std::max(block_high, spare + 1);
            b.size = offset - b.offset;
        } else if (before) {
            b.size = offset - b.offset;
        } else if (after) {
            b.size = b_end - end;
            b.offset = end;
        } else {
            b = {};
        }
    }
    counter_values.live_bytes.fetch_sub(length, std::memory_order_relaxed);
    // Cleared only after the views are gone, so the next owner of this memory finds zeros.
    zero_backing(offset, length);
    return 0;
}

int32_t map_flexible(uint64_t* address, uint64_t length, uint32_t prot, uint32_t flags) {
    // The inner min keeps the subtraction from wrapping. Flexible memory that a fixed mapping is
    // about to replace still counts as used here, because place drops it later.
    if (length > flexible_budget - std::min(flexible_bytes, flexible_budget)) return error_no_memory;
    if (create_backing() != 0) return error_no_memory;
    const uint64_t count = length / page;
    uint64_t run = 0, first = 0;
    for (uint64_t p = 0; p < flexible_pages && run < count; ++p) {
        // A full word is skipped at once: 63 here and one more from the loop reach the next word.
        if (flex_bitmap[p / 64] == ~uint64_t{0} && p % 64 == 0) {
            run = 0;
            p += 63;
            continue;
        }
        if (flex_bitmap[p / 64] & (uint64_t{1} << (p % 64))) {
            // A used page restarts the count, because a mapping has a single backing offset and
            // needs contiguous pages. With pages 0 and 1 used, a request for two pages takes pages
            // 2 and 3.
            run = 0;
        } else if (run++ == 0) {
            first = p;
        }
    }
    if (run < count) return error_no_memory;
    auto mark = [&](bool used) {
        for (uint64_t p = first; p < first + count; ++p) {
            if (used) flex_bitmap[p / 64] |= uint64_t{1} << (p % 64);
            else flex_bitmap[p / 64] &= ~(uint64_t{1} << (p % 64));
        }
    };
    mark(true);
    const uint64_t offset = budget() + first * page;
    // Place also rejects a length that is zero or not a multiple of the page. On any error the
    // pages marked above are given back.
    if (const int32_t result = place(address, length, prot, flags, page, type_flexible, 0, offset)) {
        mark(false);
        zero_backing(offset, length);
        return result;
    }
    counter_values.flexible_maps.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// ---- Queries (either lock) ----

bool find_block(uint64_t offset, direct_block* block) {
    for (size_t i = 0; i < block_high; ++i) {
        const direct_block& b = blocks[i];
        if (b.used && offset >= b.offset && offset - b.offset < b.size) {
            *block = b;
            return true;
        }
    }
    return false;
}

bool find_mapping(uint64_t address, bool or_next, mapping* found) {
    const size_t i = first_ending_after(address);
    // With or_next an address in a gap yields the next mapping above it; without it the mapping
    // must hold the address.
    if (i == vmas.size() || (!or_next && vmas[i].start > address)) return false;
    *found = vmas[i];
    return true;
}

bool protection_run(uint64_t address, uint64_t* start, uint64_t* end, uint32_t* prot) {
    const size_t i = holding(address);
    if (i == vmas.size() || !is_backed(vmas[i].type)) return false;
    const uint32_t p = vmas[i].protection;
    size_t first = i, last = i;
    // Grows the run both ways over touching backed mappings with equal protection. Direct and
    // flexible mappings, or different memory types, may share one run.
    while (first > 0 && vmas[first - 1].end == vmas[first].start && is_backed(vmas[first - 1].type) &&
           vmas[first - 1].protection == p)
        --first;
    while (last + 1 < vmas.size() && vmas[last + 1].start == vmas[last].end && is_backed(vmas[last + 1].type) &&
           vmas[last + 1].protection == p)
        ++last;
    *start = vmas[first].start;
    *end = vmas[last].end;
    *prot = p;
    return true;
}

uint64_t flexible_in_use() { return flexible_bytes; }

size_t mapping_count() {
    read_lock lock;
    return vmas.size();
}

size_t block_count() {
    read_lock lock;
    size_t n = 0;
    for (size_t i = 0; i < block_high; ++i) n += blocks[i].used;
    return n;
}

void clear() {
    {
        write_lock lock;
        // Hooks go first, so nothing done below can queue an event for them.
        hook_map.store(nullptr);
        hook_unmap.store(nullptr);
        hook_invalidate.store(nullptr);
        if (reserved) {
            // Dropping the records also frees the flexible pages and their byte count. The
            // reserved ranges and the backing stay in place, ready for new mappings.
            unmap(system_start, system_end, false);
            unmap(user_start, user_end, false);
        }
        if (backing >= 0) zero_backing(0, budget() + flexible_area);
        for (direct_block& b : blocks) b = {};
        block_high = 0;
        counter_values.live_bytes.store(0);
    }
    std::lock_guard<std::mutex> guard(queue_lock);
    pending.clear();
}

}  // namespace guest_memory

// ---- Public entry points ----

namespace gm = guest_memory;

void runtime_memory_reserve() {
    gm::write_lock lock;
    gm::reserve_ranges();
}

void* runtime_low_map(size_t size, unsigned flags) {
    const uint64_t length = round_up(size, gm::page);
    // The second test catches a size so large that rounding it up wrapped around.
    if (length == 0 || length < size) return nullptr;
    gm::write_lock lock;
    while (gm::low_next <= gm::low_end && length <= gm::low_end - gm::low_next) {
        const uintptr_t address = gm::low_next;
        // Advanced before the attempt, so an address the host refuses is passed over on the next
        // turn and the gap separates the pieces.
        gm::low_next += length + gm::low_gap;
        void* piece = platform::reserve_fixed(address, length);
        if (!piece) continue;
        if (platform::commit(piece, length, flags & 7)) return piece;
        platform::release(piece, length);
    }
    return nullptr;
}

void runtime_memory_report() {
    gm::counters& c = gm::stats();
    std::printf("Runtime: direct memory allocations=%zu, maps=%zu, live=%llu, budget=%llu\n", c.allocations.load(),
                c.maps.load(), static_cast<unsigned long long>(c.live_bytes.load()),
                static_cast<unsigned long long>(gm::budget()));
    // The atomic counters above need no lock, but flexible_bytes and the table size do.
    gm::read_lock lock;
    std::printf("Runtime: flexible maps=%zu, in use=%llu, protects=%zu, queries=%zu, regions=%zu\n",
                c.flexible_maps.load(), static_cast<unsigned long long>(gm::flexible_bytes), c.protects.load(),
                c.queries.load(), gm::vmas.size());
}

void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap, runtime_memory_hook invalidate) {
    {
        gm::write_lock lock;
        gm::hook_map.store(map, std::memory_order_release);
        gm::hook_unmap.store(unmap, std::memory_order_release);
        gm::hook_invalidate.store(invalidate, std::memory_order_release);
        // Tells the new hooks about mappings made before they were set. The events are queued
        // under the lock and delivered by the flush after it.
        for (const gm::mapping& m : gm::vmas)
            if (gm::is_backed(m.type)) gm::queue(gm::event_map, m.start, m.end - m.start);
        if (!gm::watcher_started) {
            gm::watcher_started = true;
            gm::start_toggle_watcher();
        }
    }
    gm::flush_hooks();
}

uint64_t runtime_memory_clamp(uint64_t address, uint64_t length) {
    if (const gm::cache_entry* e = gm::cached(address)) {
        // The cache answers only when the whole length fits in one entry; a longer range may
        // continue into the next mapping, which only the table knows.
        if (gm::is_backed(e->type) && length <= e->end - address) return length;
    }
    gm::read_lock lock;
    return gm::backed_reach(address, length);
}

int runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    if (const gm::cache_entry* e = gm::cached(address)) {
        *start = e->start;
        *end = e->end;
        *backed = gm::is_backed(e->type);
        return 1;
    }
    gm::read_lock lock;
    gm::lookups.fetch_add(1, std::memory_order_relaxed);
    const size_t i = gm::first_ending_after(address);
    // Nothing ends above this address, so there is no upper bound to report.
    if (i == gm::vmas.size()) return 0;
    const gm::mapping& m = gm::vmas[i];
    if (m.start <= address) {
        gm::remember(m);
        *start = m.start;
        *end = m.end;
        *backed = gm::is_backed(m.type);
    } else {
        *start = i > 0 ? gm::vmas[i - 1].end : 0;
        *end = m.start;
        *backed = 0;
    }
    return 1;
}

bool runtime_memory_is_mapped(uint64_t address, uint64_t length) {
    if (length == 0) return true;
    if (const gm::cache_entry* e = gm::cached(address)) {
        if (gm::is_backed(e->type) && length <= e->end - address) return true;
    }
    gm::read_lock lock;
    return gm::backed_reach(address, length) == length;
}

bool runtime_memory_write_backing(uint64_t address, const void* source, uint64_t length) {
    gm::read_lock lock;
    const auto* from = static_cast<const unsigned char*>(source);
    size_t i = gm::holding(address);
    for (uint64_t pos = address, left = length; left > 0; ++i) {
        if (i == gm::vmas.size() || gm::vmas[i].start > pos || !gm::is_backed(gm::vmas[i].type)) return false;
        const gm::mapping& m = gm::vmas[i];
        const uint64_t n = std::min(left, m.end - pos);
        // Writing through the whole view avoids the guest pages, so their protection neither
        // blocks the copy nor causes a fault. If a later part of the range is unbacked, the bytes
        // before it have already been written when false is returned.
        std::memcpy(gm::backing_base + m.offset + (pos - m.start), from, n);
        from += n;
        pos += n;
        left -= n;
    }
    return true;
}

void runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool readable, bool writable) {
    if (length == 0 || length > UINT64_MAX - address) return;
    const uint64_t host_page = platform::page_size();
    // Host protection works in whole pages, so the range grows outwards to page boundaries.
    const uint64_t first = address & ~(host_page - 1), last = round_up(address + length, host_page);
    // A shared lock is enough, because only host protection changes. The records keep the guest's
    // own protection, so a later call with both flags true restores it.
    gm::read_lock lock;
    // Adjacent parts that end up with the same host protection change in one host call, so that the host keeps
    // them as one mapping where it can.
    uint64_t run_start = 0, run_end = 0;
    unsigned run_prot = 0;
    auto apply = [&] {
        if (run_end > run_start) gm::host_protect(run_start, run_end - run_start, run_prot);
    };
    for (size_t i = gm::first_ending_after(first); i < gm::vmas.size() && gm::vmas[i].start < last; ++i) {
        const gm::mapping& m = gm::vmas[i];
        if (!gm::is_backed(m.type)) continue;
        unsigned prot = gm::host_protection(m.protection);
        // The flags can only take rights away from what the guest protection gives. Neighbours
        // with read-write and read-only protection both become read-only when writable is false,
        // and then change in one host call.
        if (!writable) prot &= ~unsigned(platform::prot_write);
        if (!readable && !writable) prot &= ~unsigned(platform::prot_read);
        const uint64_t s = std::max(m.start, first), e = std::min(m.end, last);
        if (s == run_end && prot == run_prot) {
            run_end = e;
            continue;
        }
        apply();
        run_start = s;
        run_end = e;
        run_prot = prot;
    }
    // The loop applies a run when the next one starts, so the last run is still open here.
    apply();
}

const void* runtime_memory_backing_view(uint64_t address) {
    gm::read_lock lock;
    const size_t i = gm::holding(address);
    if (i == gm::vmas.size() || !gm::is_backed(gm::vmas[i].type)) return nullptr;
    const gm::mapping& m = gm::vmas[i];
    // The pointer is good for reading up to the end of this mapping; the next guest mapping may
    // lie elsewhere in the backing.
    return gm::backing_base + m.offset + (address - m.start);
}

bool runtime_memory_allows(uint64_t address, bool write) {
    gm::read_lock lock;
    const size_t i = gm::holding(address);
    if (i == gm::vmas.size() || !gm::is_backed(gm::vmas[i].type)) return false;
    const unsigned wanted = write ? platform::prot_write : platform::prot_read;
    // Answers from the guest protection in the table, so rights taken away for a time by
    // runtime_memory_gpu_protect still count as allowed.
    return (gm::host_protection(gm::vmas[i].protection) & wanted) != 0;
}

uint64_t runtime_flexible_available() {
    gm::read_lock lock;
    return gm::flexible_bytes >= gm::flexible_budget ? 0 : gm::flexible_budget - gm::flexible_bytes;
}

uint64_t runtime_memory_map_host_pixels(uint64_t length) {
    if (length == 0 || length % gm::page != 0) return 0;
    uint64_t address = 0;
    int32_t result;
    {
        gm::write_lock lock;
        result = gm::map_flexible(&address, length, gm::prot_cpu_read | gm::prot_cpu_write | gm::prot_gpu_read |
                                                        gm::prot_gpu_write, 0);
    }
    // The map event can be delivered only after the block above has released the write lock.
    gm::flush_hooks();
    return result == 0 ? address : 0;
}

uint64_t runtime_disabled_optimizations_mask() { return runtime_disabled_optimizations.load(std::memory_order_relaxed); }

uint64_t runtime_memory_table_lookups() { return gm::lookups.load(std::memory_order_relaxed); }

int64_t runtime_memory_call_into(void* destination, size_t size, runtime_memory_transfer call, void* context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(destination);
    // An empty transfer touches no memory, so it skips the check and goes straight to the call.
    const gm::access kind = size ? gm::classify(address, size, platform::prot_write) : gm::access::host;
    if (kind == gm::access::refused) {
        errno = EFAULT;
        return -1;
    }
    if (kind == gm::access::guest) gm::touch_for_write(address, size);
    const int64_t moved = call(context, destination, size);
    // Only an EFAULT on guest memory is worth a second try: the page may have lost its write right
    // again after the touch. The retry fills host memory, and the copy afterwards writes to the
    // guest from user mode.
    if (moved >= 0 || errno != EFAULT || kind != gm::access::guest) return moved;
    std::unique_ptr<void, gm::free_deleter> bounce(std::malloc(size));
    if (!bounce) {
        errno = ENOMEM;
        return -1;
    }
    const int64_t again = call(context, bounce.get(), size);
    // Copies just the bytes the call reported; an error or a zero result leaves the destination
    // alone.
    if (again > 0) std::memcpy(destination, bounce.get(), size_t(again));
    return again;
}

int64_t runtime_memory_call_from(const void* source, size_t size, runtime_memory_transfer call, void* context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(source);
    const gm::access kind = size ? gm::classify(address, size, platform::prot_read) : gm::access::host;
    if (kind == gm::access::refused) {
        errno = EFAULT;
        return -1;
    }
    if (kind == gm::access::guest) gm::touch_for_read(address, size);
    // The callback type is shared with the other direction, hence the cast; this callback must
    // only read from the buffer.
    const int64_t moved = call(context, const_cast<void*>(source), size);
    if (moved >= 0 || errno != EFAULT || kind != gm::access::guest) return moved;
    std::unique_ptr<void, gm::free_deleter> bounce(std::malloc(size));
    if (!bounce) {
        errno = ENOMEM;
        return -1;
    }
    // The reads happen here in user mode, so the second call sees nothing but host memory.
    std::memcpy(bounce.get(), source, size);
    return call(context, bounce.get(), size);
}
