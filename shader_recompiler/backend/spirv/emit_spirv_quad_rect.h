// Generated tessellation shaders for the primitive types the console rasterises but Vulkan does not: rectangle
// lists and quad lists become one quad patch per primitive, tessellated into two triangles.
#pragma once

#include <cstdint>
#include <vector>

#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

enum class AuxShaderType : uint32_t {
    RectListTCS = 0,
    QuadListTCS = 1,
    PassthroughTES = 2,
};

// The varyings passed through are the ones `fs_info` says the fragment shader reads.
std::vector<uint32_t> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info);

} // namespace Shader::Backend::SPIRV
