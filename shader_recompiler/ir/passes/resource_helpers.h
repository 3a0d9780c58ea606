// Small facts shared by the resource passes: descriptor bit fields, opcode ranges and the component selects of
// buffer and image descriptors.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/amdgpu/resource.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization::ResourceHelpers {

// The image type field and its names.
using enum AmdGpu::ImageType;
using AmdGpu::ImageTypeName;

constexpr uint32_t Bits(uint32_t word, uint32_t offset, uint32_t count) {
    return (word >> offset) & ((1u << count) - 1u);
}

constexpr bool InRange(IR::Opcode op, IR::Opcode first, IR::Opcode last) {
    return static_cast<uint32_t>(op) >= static_cast<uint32_t>(first) &&
           static_cast<uint32_t>(op) <= static_cast<uint32_t>(last);
}

// The destination select of descriptor word `word` (bits 0..11, three bits a component).
constexpr std::array<uint32_t, 4> DstSelect(uint32_t word) {
    return {Bits(word, 0, 3), Bits(word, 3, 3), Bits(word, 6, 3), Bits(word, 9, 3)};
}

// The order a value is written in through a select: output component c takes value component j of the first
// selector 4 + c, or 0.0 when no selector names it. `component(j)` gives value component j.
template <typename ComponentOf>
std::array<IR::Value, 4> InverseSelect(const std::array<uint32_t, 4>& select, ComponentOf component) {
    std::array<IR::Value, 4> out{IR::Value{0.0f}, IR::Value{0.0f}, IR::Value{0.0f}, IR::Value{0.0f}};
    std::array<bool, 4> set{};
    for (size_t j = 0; j < 4; ++j) {
        const uint32_t sel = select[j];
        if (sel >= 4 && sel <= 7 && !set[sel - 4]) {
            out[sel - 4] = component(j);
            set[sel - 4] = true;
        }
    }
    return out;
}

}  // namespace Shader::Optimization::ResourceHelpers
