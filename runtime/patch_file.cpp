// Temporary form until patch files are read: the file is named and left unapplied.
#include "runtime/patch_file.h"

#include <cstdio>

void apply_patches(const char* path, const boot_segment*, uint64_t, const boot_relocation*, uint64_t) {
    std::printf("Patches: patch files are not applied yet; %s is ignored\n", path);
}
