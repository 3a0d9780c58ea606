// Temporary form until the event flags are served: no flag exists, so none has waiters.
#include "runtime/event_flags.h"

#include <cstdio>

void runtime_eventflag_dump() {
    std::fputs("Runtime: event flags with waiting threads:\n", stderr);
    std::fflush(stderr);
}
