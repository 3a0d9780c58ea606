// Mutexes and condition variables (placeholder until built).
#include "runtime/module_resolvers.h"

const void* runtime_mutex_resolve(const char*) {
    return nullptr;
}
