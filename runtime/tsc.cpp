// Temporary form until the time-stamp counter is built: never calibrated, so nothing is patched.
#include "runtime/tsc.h"

int runtime_tsc_calibrate() {
    return 0;
}
