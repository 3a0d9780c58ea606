// Host protection of guest pages on behalf of the GPU caches. A write watcher makes the processor's next write to a
// page fault, a read watcher its next read or write. The page manager counts both kinds per 4 KiB page of the 40-bit
// guest space, derives each page's protection from the counts, and re-protects only the pages whose changed count
// crosses zero, merging neighbours into as few protection calls as it can. The faults the protection produces come
// back through its fault handler, which sends them to the rasterizer.
#pragma once

#include <cstdint>
#include <memory>

#include "common/bit_array.h"

namespace Vulkan {
class Rasterizer;
}

namespace VideoCore {

class PageManager {
public:
    class Impl;

    explicit PageManager(Vulkan::Rasterizer* rasterizer);
    // With an implementation of the caller's (one that observes the protection calls).
    PageManager(Vulkan::Rasterizer* rasterizer, std::unique_ptr<Impl> impl);
    ~PageManager();

    PageManager(const PageManager&) = delete;
    PageManager& operator=(const PageManager&) = delete;

    // New and removed GPU-visible guest mappings; no effect.
    void OnGpuMap(uint64_t addr, uint64_t size);
    void OnGpuUnmap(uint64_t addr, uint64_t size);

    // Adds (track) or removes one watcher, of reads (is_read) or writes, on every page [addr, addr + size) touches.
    template <bool track, bool is_read>
    void UpdatePageWatchers(uint64_t addr, uint64_t size) const;

    // The same on the pages of the 4 MiB region at region_addr whose bit is set in mask.
    template <bool track, bool is_read>
    void UpdatePageWatchersForRegion(uint64_t region_addr, const Common::BitArray& mask) const;

    Impl& GetImpl() const { return *impl; }

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace VideoCore
