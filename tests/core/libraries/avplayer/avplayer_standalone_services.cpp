// What the video player uses of the rest of the process, for its builds without it (the ThreadSanitizer run and
// the fuzz target): no GPU side to tell of written guest memory. The runtime is not connected, so the calls up take
// their defaults: no mounts (every path ENOENT) and no guest thread records.
#include <cstdint>

#include "core/memory.h"

namespace Core {
MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}
void MemoryManager::InvalidateMemory(uint64_t, uint64_t) {}
}  // namespace Core
