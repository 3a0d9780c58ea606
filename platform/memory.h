// Address-space reservations and page protection.
//
// A reservation holds a range of addresses without memory behind it; commit puts zero-filled pages into part of it,
// decommit takes them out again. This is the shape the guest address space and the low host area are built from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum protection : unsigned {
    prot_none = 0,
    prot_read = 1,
    prot_write = 2,
    prot_execute = 4,
};

// The host page size, read once.
size_t page_size();

// A no-access reservation at exactly `address`. Refuses (nullptr, errno EEXIST) when anything is mapped in the range;
// an existing mapping is never replaced.
void* reserve_fixed(uintptr_t address, size_t size);

// A no-access reservation wherever the host puts it; nullptr on failure.
void* reserve_anywhere(size_t size);

// Puts fresh zero-filled pages with `prot` into [address, address + size), which must lie inside a reservation of
// ours; whatever was in the range before is gone.
bool commit(void* address, size_t size, unsigned prot);

// Returns committed pages to no-access reservation; their contents are dropped.
bool decommit(void* address, size_t size);

bool protect(void* address, size_t size, unsigned prot);

// Unmaps a reservation or part of one.
bool release(void* address, size_t size);

// ---- Shared backing ------------------------------------------------------------------------------------------------
// One zero-filled memory object whose pages can be seen at several addresses at once: every view of the same offset
// shows the same bytes. Its pages take host memory only once written.

// A backing object of `size` bytes: a descriptor, or -1 with errno.
int backing_create(size_t size, const char* name);

// A view of [offset, offset + size) of the backing. With an address it replaces whatever is mapped in
// [address, address + size) (which must be ours); without one the host picks the place. nullptr with errno on
// failure.
void* backing_map(void* address, size_t size, unsigned prot, int backing, uint64_t offset);

// Gives the pages of [offset, offset + size) back to the host: every view reads zeros there afterwards.
bool backing_zero(int backing, uint64_t offset, size_t size);

// Zeroes [address, address + size) of any writable memory, a device driver's mapping included. The whole pages of a
// shared memory mapping are handed back to the host, which reads them as zeros and gives fresh zeroed pages on the
// next write, so that memory nobody touched yet is not touched now; the rest, and memory of any other kind, is
// written.
void zero_memory(void* address, size_t size);

// Call after writing code that will be executed. x86 keeps instruction fetch coherent with stores, so only the
// compiler must be kept from sinking the stores past the call.
void flush_instruction_cache(void* address, size_t size);

// Copies `size` bytes of this process's memory at `address` into `buffer` without faulting: false when any byte of
// the range is unmapped or unreadable, when the range starts below 0x10000, or when it wraps past the end of the
// address space. For pointers taken from data that may be stale.
bool read_own_memory(const void* address, void* buffer, size_t size);

}  // namespace platform
