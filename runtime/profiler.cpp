// Temporary form until the profiler is built: a request for it is answered with a line and nothing is sampled.
#include "runtime/profiler.h"

#include <cstdio>
#include <cstdlib>

void profiler_start(describe_function) {
    const char* path = std::getenv("ZELTOR_PROFILE");
    if (!path || !*path) return;
    std::fprintf(stderr, "Profiler: sampling is not built yet; %s is not written\n", path);
}
