// Temporary form until the memory manager is built: nothing is reserved and the low area gives nothing, so the
// image placement takes host memory anywhere.
#include "runtime/memory.h"

void runtime_memory_reserve() {}

void* runtime_low_map(size_t, unsigned) {
    return nullptr;
}
