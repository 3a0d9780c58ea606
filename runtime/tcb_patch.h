// Redirects the game's thread-pointer loads to the per-thread block's slot that holds the thread's control block.
#pragma once

#include <cstdint>

#include "runtime/boot_file.h"

// Rewrites every `mov rax, gs:[0]` in the executable segments of `image`; returns how many.
uint64_t patch_tcb_loads(unsigned char* image, const boot_segment* segments, uint64_t segment_count);
