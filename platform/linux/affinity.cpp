/*
 * Asks the host for the calling thread's affinity mask, first with a fixed-size set and, only if
 * that call fails, with allocated masks that double from 2048 to 65536 processors until one is
 * accepted.
 */
#include "platform/affinity.h"

#include <sched.h>

#include <cstdlib>

namespace platform {

uint32_t usable_processor_count() {
    cpu_set_t fixed;
    CPU_ZERO(&fixed);
    if (sched_getaffinity(0, sizeof(fixed), &fixed) == 0)
        return static_cast<uint32_t>(CPU_COUNT(&fixed));
    // More processors than a cpu_set_t holds: ask again with a mask large enough.
    for (int cpus = 2048; cpus <= 65536; cpus *= 2) {
        // A size in bytes: 2048 processors need 256.
        const size_t size = CPU_ALLOC_SIZE(cpus);
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            return 0;
        CPU_ZERO_S(size, set);
        const bool ok = sched_getaffinity(0, size, set) == 0;
        const int count = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok)
            return static_cast<uint32_t>(count);
    }
    return 0;
}

}  // namespace platform
