// A shader's resource-table walker (generated code that reads guest memory through the user data) run behind a
// recovery point, for checks that re-read tables the game may have changed or unmapped since.
#pragma once

#include <cstdint>

namespace Vulkan {

// Calls the walker at `walker` with `user_data` and `flat`; false when it faulted. Only the walker runs between
// the recovery point and the fault, and it holds no state that needs destroying, so returning through the
// recovery point skips nothing. `flat` must already have the walker's full size.
bool CheckedFlatWalk(uint64_t walker, const uint32_t* user_data, uint32_t* flat);

}  // namespace Vulkan
