// Which processors the process may run on.
#pragma once

#include <cstdint>

namespace platform {

// The number of processors in the calling thread's affinity mask, 0 when the host cannot tell.
uint32_t usable_processor_count();

}  // namespace platform
