// Random bytes from the system source.
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer completely: 0, or -1 with errno.
int random_bytes(void* buffer, size_t size);

}  // namespace platform
