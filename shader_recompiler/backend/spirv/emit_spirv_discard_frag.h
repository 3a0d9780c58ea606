// A generated fragment shader that only discards on emulated clip distances, for pipelines whose game supplied
// no fragment shader of its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

// `export_semantics` is the last pre-rasterisation stage's position exports 1 to 3, four components each.
std::vector<uint32_t> EmitDiscardFragmentShader(const std::array<std::array<Output, 4>, 3>& export_semantics);

} // namespace Shader::Backend::SPIRV
