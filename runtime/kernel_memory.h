// Memory calls of the kernel library: direct and flexible memory, the POSIX mapping calls, reservations, protection
// changes, queries and batches. Each is a host procedure with the System V convention, called by the game with the
// console's arguments; they return 0 or a console error code (mmap: the address or all ones with the guest errno).
// Each checks its arguments, does its table work under the memory manager's lock and delivers the GPU events after
// releasing it.
#pragma once

#include <cstdint>

namespace kernel_memory {

// One operation of sceKernelBatchMap.
struct batch_entry {
    uint64_t start;  // written back by the map operations
    uint64_t offset;  // direct-memory offset
    uint64_t length;
    uint8_t protection;
    int8_t memory_type;
    uint8_t unused[2];
    uint32_t operation;
};
static_assert(sizeof(batch_entry) == 32);

enum batch_operation : uint32_t {
    batch_map_direct = 0,
    batch_unmap = 1,
    batch_protect = 2,
    batch_map_flexible = 3,
    batch_protect_type = 4,
};

// The record of sceKernelVirtualQuery.
struct virtual_query_info {
    uint64_t start;
    uint64_t end;
    uint64_t offset;  // direct-memory offset of start, 0 unless direct
    int32_t protection;
    int32_t memory_type;
    uint32_t bits;  // query_flexible, query_direct, query_committed
    char name[32];
};
static_assert(sizeof(virtual_query_info) == 72);
inline constexpr uint32_t query_flexible = 1, query_direct = 2, query_committed = 16;

uint64_t direct_size();
int32_t direct_allocate(int64_t search_start, int64_t search_end, uint64_t length, uint64_t alignment,
                        int32_t memory_type, int64_t* offset);
int32_t direct_map(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset, uint64_t alignment);
int32_t direct_map_named(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                         uint64_t alignment, const char* name);
int32_t direct_release(int64_t offset, uint64_t length);
int32_t direct_unmap(void* address, uint64_t length);
int32_t map_flexible(void** address, uint64_t length, int32_t prot, int32_t flags);
int32_t map_flexible_named(void** address, uint64_t length, int32_t prot, int32_t flags, const char* name);
int32_t release_flexible(void* address, uint64_t length);
void* posix_mmap(void* address, uint64_t length, int32_t prot, int32_t flags, int32_t fd, int64_t offset);
int32_t posix_msync(void* address, uint64_t length, int32_t flags);
int32_t reserve_range(void** address, uint64_t length, int32_t flags, uint64_t alignment);
int32_t kernel_mprotect(const void* address, uint64_t length, int32_t prot);
int32_t query_protection(void* address, void** start, void** end, uint32_t* prot);
int32_t virtual_query(const void* address, int32_t flags, void* info, uint64_t info_size);
int32_t direct_memory_type(int64_t offset, int32_t* type, int64_t* start, int64_t* end);
int32_t batch_map(batch_entry* entries, int32_t count, int32_t* done);
int32_t batch_map2(batch_entry* entries, int32_t count, int32_t* done, int32_t flags);

}  // namespace kernel_memory
