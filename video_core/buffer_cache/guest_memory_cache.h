// The rasterizer's link to the buffer cache: the entries that guest faults and guest memory events reach.
#pragma once

#include <cstdint>

namespace VideoCore {

// The buffer cache's entries that guest faults and memory events reach through the rasterizer.
class GuestMemoryCache {
public:
    virtual ~GuestMemoryCache() = default;
    virtual void InvalidateMemory(uint64_t addr, uint64_t size, bool is_gpu_side_thread) = 0;
    virtual void ReadMemory(uint64_t addr, uint64_t size, bool mark_cpu_modified, bool is_gpu_side_thread) = 0;
    virtual bool IsRegionGpuModified(uint64_t addr, uint64_t size) = 0;
    virtual void ExtendWriteFault(uint64_t fault_addr) = 0;
    virtual bool NoWaitWrite(uint64_t fault_addr) = 0;
};

}  // namespace VideoCore
