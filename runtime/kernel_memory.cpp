// Memory calls of the kernel library (placeholder until built).
#include "runtime/module_resolvers.h"

const void* runtime_memory_resolve(const char*) {
    return nullptr;
}
