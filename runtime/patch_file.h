// The patch file ("QXPATCH2"): byte replacements for the game image prepared outside the system.
#pragma once

#include <cstdint>

#include "runtime/boot_file.h"

void apply_patches(const char* path, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count);
