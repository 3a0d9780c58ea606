#include "runtime/single_modes.h"

#include <cstdio>

#include "runtime/cpu_features.h"

// Temporary form until the Vulkan device core is built.
int vulkan_smoke() {
    std::fprintf(stderr, "Vulkan: the smoke test is not built yet\n");
    return 1;
}

// Temporary form until pad input is built.
int runtime_pad_describe() {
    std::printf("Pad: gamepad support is not built yet\n");
    return 0;
}

int cpu_features_mode() {
    char missing[cpu_list_size];
    if (!cpu_supported(missing)) return 20;
    if (cpu_missing_sets)
        std::printf("CPU: missing %s\n", missing);
    else
        std::printf("CPU: complete\n");
    return 0;
}
