/*
 * Settles once, at static initialisation, whether frame statistics are on; an unset switch leaves
 * them off.
 */
#include "common/stats.h"
#include "common/switches.h"

#include <cstdlib>

namespace ZeltorStats {

namespace {
bool ReadSwitch() {
    const char* value = Common::Switch("ZELTOR_FRAME_STATS");
    return value != nullptr && value[0] == '1';
}
}  // namespace

const bool enabled = ReadSwitch();

}  // namespace ZeltorStats
