// What the video player uses of the rest of the process, for its builds without it (the ThreadSanitizer run and
// the fuzz target): no mounts, no guest thread records, no GPU side to tell of written guest memory.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "core/memory.h"
#include "runtime/files.h"
#include "runtime/threads.h"

int runtime_file_translate(const char*, char*, size_t) {
    return ENOENT;
}

void runtime_thread_attach_host(const char*) {}

namespace Core {
MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}
void MemoryManager::InvalidateMemory(uint64_t, uint64_t) {}
}  // namespace Core
