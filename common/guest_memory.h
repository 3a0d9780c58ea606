// What the GPU layer's common helpers need to know of guest memory and of the runtime's switches, taken through
// queries that start-up installs (the runtime's region query and its disabled-optimisation mask). Until they are
// installed, no optimisation is switched off and CopySparseMemory is a failed assertion.
#pragma once

#include <cstdint>

namespace ZeltorCopy {
class Pool;
}

namespace Common::GuestMemory {

// The mapping or gap holding `address`: 1 with its bounds [*start, *end) and whether it has memory behind it
// (*backed); 0 when the address lies beyond the last mapping. The runtime's region query has this shape.
using RegionQuery = int (*)(uint64_t address, uint64_t* start, uint64_t* end, int* backed);
// Where the bytes of a backed guest address can be read without regard to page protection (null: nowhere); the
// runtime's backing view has this shape.
using ViewQuery = const void* (*)(uint64_t address);
// The runtime's mask of switched-off optimisations.
using MaskQuery = uint64_t (*)();

void SetRegionQuery(RegionQuery query);
RegionQuery GetRegionQuery();

void SetDisabledOptimizationsQuery(MaskQuery query);
uint64_t DisabledOptimizations();

// Copies `size` bytes from guest address `source` to `destination`, reading the stretches that have memory behind
// them and writing zeros for the rest, so an unmapped stretch never faults. From 2 MiB on, the range is split into
// 512 KiB pieces that run on the copy pool (when it is enabled) as well as on the caller.
void CopySparseMemory(RegionQuery query, uint64_t source, void* destination, uint64_t size);
// The same reading each backed stretch through `view`, so that pages whose protection the GPU layer changed are
// read without faulting.
void CopySparseMemory(RegionQuery query, ViewQuery view, uint64_t source, void* destination, uint64_t size);
// The same with the installed query.
void CopySparseMemory(uint64_t source, void* destination, uint64_t size);
// The same on a pool of the caller's (tests and benchmarks measure several worker counts).
void CopySparseMemory(ZeltorCopy::Pool& pool, RegionQuery query, uint64_t source, void* destination, uint64_t size);

inline constexpr uint64_t kParallelCopyThreshold = 0x200000;
inline constexpr uint64_t kParallelCopyPiece = 0x80000;

}  // namespace Common::GuestMemory
