// The GPU layer's face of the runtime's guest memory: map events reach the registered observer (the rasterizer),
// guest ranges are copied and written, and page protection changes for watched memory. The runtime is reached
// through the calls-up table (common/upcalls.h).
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/icl/interval_set.hpp>

namespace ZeltorGuestImage {
// The loaded game image, for expressing fault sites as offsets into it; null until start-up publishes it.
extern std::atomic<void*> base;
}  // namespace ZeltorGuestImage

namespace Core {

// What guest memory's face tells the GPU side: the rasterizer implements it and registers with the memory manager.
class MemoryObserver {
public:
    virtual ~MemoryObserver() = default;
    // A new GPU-visible mapping (first the page manager is told, then the set of mapped ranges).
    virtual void RegisterMemory(uint64_t address, uint64_t size) = 0;
    virtual void MapMemory(uint64_t address, uint64_t size) = 0;
    virtual void UnmapMemory(uint64_t address, uint64_t size) = 0;
    virtual void InvalidateMemory(uint64_t address, uint64_t size, bool from_gpu) = 0;
    // The host wrote more than 8 bytes of guest memory directly.
    virtual void NoteBackingWrite(uint64_t address, uint64_t size) = 0;
};

enum MemoryPermission : uint32_t {
    MemoryPermission_None = 0,
    MemoryPermission_Read = 1,
    MemoryPermission_Write = 2,
    MemoryPermission_ReadWrite = 3,
};

class MemoryManager {
public:
    static MemoryManager& Instance();

    // Stores the observer (the rasterizer, or null) and installs the runtime's map, unmap and invalidate hooks,
    // which then also announce the mappings that already exist.
    void SetRasterizer(MemoryObserver* rasterizer);
    MemoryObserver* GetRasterizer() const { return rasterizer; }

    void InvalidateMemory(uint64_t address, uint64_t size);
    // The size cut to what is mapped from `address` on.
    uint64_t ClampRangeSize(uint64_t address, uint64_t size);
    // Copies a guest range into host memory: mapped stretches are read through the runtime's backing view (so a
    // watched page does not fault), unmapped ones become zeros.
    void CopySparseMemory(uint64_t source, void* destination, uint64_t size);
    // Whether the guest's own protection lets the processor write (or read) the page holding `address`.
    bool GuestAllows(uint64_t address, bool write) const;
    // Writes into guest memory whatever its protection, when the whole range is mapped; logged in the write log.
    bool TryWriteBacking(void* address, const void* source, uint64_t size);

private:
    MemoryObserver* rasterizer = nullptr;
};

class AddressSpace {
public:
    // Changes the protection of guest pages watched by the GPU layer.
    static void Protect(uint64_t address, uint64_t size, MemoryPermission permission);
    // The guest ranges the runtime reserves.
    static boost::icl::interval_set<uint64_t> GetUsableRegions();
};

}  // namespace Core
