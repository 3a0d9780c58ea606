// Copy shaders: the hardware vertex shader that reads a geometry stage's output vertices back from the ring and
// exports them. It is never run; its ring loads and exports are followed to learn which ring offset feeds which
// output attribute and component.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "shader_recompiler/ir/attribute.h"

namespace Shader {

struct CopyShaderData {
    // Ring byte offset -> (export target, component 0..3).
    std::map<uint32_t, std::pair<IR::Attribute, uint32_t>> attr_map;
    uint32_t num_attrs = 0;        // highest parameter exported + 1; 0 when only positions are
    uint32_t output_vertices = 0;  // distance of the two smallest ring offsets / 64
    uint32_t num_comps = 0;        // ring loads: dwords per output vertex
};

// Follows the copy shader's code, which must begin with s_mov_b32 vcc_hi and a literal, to its end.
CopyShaderData ParseCopyShader(std::span<const uint32_t> code);

}  // namespace Shader
