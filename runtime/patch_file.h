// The patch file ("QXPATCH2"): byte replacements for the game image prepared outside the system, applied once after
// the image is relocated and bound. Pointers a patch writes over relocated image pointers were computed for the
// image's link-time base and are moved to its run-time base.
#pragma once

#include <cstdint>

#include "runtime/boot_file.h"

struct patch_summary {
    uint64_t writes = 0, bytes = 0, rebased = 0;
};

// Reads a patch file from `source` and applies each entry to the image at `image_base` as it is read. Returns
// nullptr, or the error text; entries before a bad one stay applied.
const char* patch_apply(boot_source& source, unsigned char* image_base, const boot_segment* segments,
                        uint64_t segment_count, const boot_relocation* relocations, uint64_t relocation_count,
                        patch_summary& summary);

// Applies the patch file at `path` to the loaded image and prints the summary; any error ends start-up (exit 1).
void apply_patches(const char* path, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count);
