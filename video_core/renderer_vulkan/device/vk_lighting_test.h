// The lighting-test switches (ZELTOR_LIGHTING_TEST): the flag word and its parser. Read by the graphics pipeline's
// sample shading, the pipeline keys and the shader records' version (dref), and the blit helper's multisampled-depth
// fallback.
#pragma once

#include <cstdint>

namespace Vulkan::LightingTest {

inline constexpr uint32_t kShading = 1u << 0;
inline constexpr uint32_t kMsDepth = 1u << 8;
inline constexpr uint32_t kDref = 1u << 16;
inline constexpr uint32_t kBias = 1u << 24;

// Tokens separated by blanks or commas, case-insensitive: "1" or "all" set every flag, "shading", "msdepth",
// "dref" and "bias" one each; others are ignored. Null gives 0.
uint32_t Parse(const char* text);
// ZELTOR_LIGHTING_TEST, parsed once per process; prints "GPU: lighting test on:" and the set flags' names when any
// is set.
uint32_t Current();

}  // namespace Vulkan::LightingTest
