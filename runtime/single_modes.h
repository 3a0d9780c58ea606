// The diagnostic modes selected by a single command-line argument.
#pragma once

// "--vulkan-only": fills and reads back a small buffer on the Vulkan device; the process's exit code.
int vulkan_smoke();
// "--gamepad": opens the first gamepad and prints its description; 1 when one was found, 0 when none.
int runtime_pad_describe();
// "--cpu-features": the processor check's verdict.
int cpu_features_mode();
