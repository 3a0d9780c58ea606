// How much memory the process holds and the host has, for performance figures.
#pragma once

#include <cstdint>

namespace platform {

// The process's resident set in bytes, or -1 when the host does not say.
int64_t resident_bytes();

// The host's installed physical memory in bytes, or -1 when the host does not say.
int64_t physical_memory_bytes();

}  // namespace platform
