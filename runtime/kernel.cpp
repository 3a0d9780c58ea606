// The kernel module: errno, signals, sysctl, once, thread keys and process queries (placeholder until built).
#include "runtime/module_resolvers.h"

const void* runtime_kernel_resolve(const char*) {
    return nullptr;
}
