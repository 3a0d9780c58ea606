#include "common/stats.h"

#include <cstdlib>

namespace ZeltorStats {

namespace {
bool ReadSwitch() {
    const char* value = std::getenv("ZELTOR_FRAME_STATS");
    return value != nullptr && value[0] == '1';
}
}  // namespace

const bool enabled = ReadSwitch();

}  // namespace ZeltorStats
