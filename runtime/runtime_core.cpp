#include "runtime/runtime_core.h"

#include <cstdio>

#include "platform/process.h"

void fail(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message);
    platform::exit_process(1);
}
