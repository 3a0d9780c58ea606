// Host call stacks: bound imports called from guest stacks switch to a per-thread host stack.
#pragma once

#include <cstdint>

// Once, before the imports are bound.
void runtime_hoststack_init();

// The wrapper through which the game calls `procedure`, or the procedure itself when none is made.
uintptr_t runtime_hoststack_wrap(uintptr_t procedure, const char* nid);
