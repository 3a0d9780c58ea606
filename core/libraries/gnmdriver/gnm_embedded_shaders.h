// The small shaders that the driver library binds itself (sceGnmSetEmbeddedVsShader, sceGnmSetEmbeddedPsShader):
// one vertex shader that covers the screen with a rectangle and two pixel shaders that export constant colour.
//
// Each blob holds GCN machine code, the console's "OrbShdr" shader header and the stage's register values. Each is
// 256-byte aligned, so its host address ÷ 256 is its program address; the shader fetch reads it like guest code.
#pragma once

#include <cstdint>
#include <span>

namespace Libraries::GnmDriver {

// Stage register blocks of the embedded shaders, laid out as the game's blocks for the same stage: [0] and [1] the
// program address ÷ 256 (low, high), then the resource words and the stage's context-register values.
inline constexpr std::size_t kEmbeddedVsRegsWords = 8;
inline constexpr std::size_t kEmbeddedPsRegsWords = 13;

std::span<const std::uint8_t> EmbeddedVsShaderCode();    // shader_code, 128 bytes
std::span<const std::uint8_t> EmbeddedPsShaderCode(int id);  // ps0_code (id 0, 120 bytes), ps1_code (id 1, 108 bytes)

// Built once, at the first call, under a guarded one-time initialisation.
const std::uint32_t* EmbeddedVsRegs();          // vs_regs
const std::uint32_t* EmbeddedPsRegs(int id);    // ps0_regs, ps1_regs; null for other ids

}  // namespace Libraries::GnmDriver
