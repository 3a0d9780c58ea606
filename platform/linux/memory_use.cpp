/*
 * Reads the process's resident size from procfs and the machine's RAM from sysinfo, both in bytes,
 * with -1 for failure.
 */
#include "platform/memory_use.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

namespace platform {

int64_t resident_bytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    int64_t bytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        long long kib = 0;
        if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%lld", &kib) == 1) {
            // The kernel's kB here is 1024 bytes: a value of 2048 gives 2097152.
            bytes = kib * 1024;
            break;
        }
    }
    std::fclose(status);
    return bytes;
}

int64_t physical_memory_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return -1;
    return static_cast<int64_t>(info.totalram) * info.mem_unit;
}

}  // namespace platform
