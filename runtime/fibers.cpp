// Temporary form until fibers are served: no thread ever runs one.
#include "runtime/fibers.h"

const char* runtime_fiber_current() {
    return nullptr;
}
