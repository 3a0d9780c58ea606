// Temporary form until host call stacks are built: imports run on the caller's stack, unwrapped.
#include "runtime/host_stack.h"

void runtime_hoststack_init() {}

uintptr_t runtime_hoststack_wrap(uintptr_t procedure, const char*) {
    return procedure;
}
