// The driver library's shader-stage packet builders: each binds one hardware stage (VS, PS, CS, ES, GS, HS, LS) by
// writing the stage's program address, resource words and context registers into the game's command buffer.
//
// Every builder logs "called" at trace level, rejects a null cmdbuf or a slice smaller than its reserved size
// without a log line, returns 0 on success and -1 on a rejected call (writing nothing then), and fills its whole
// reserved size, ending with a filler Nop. The Update variants carry the context-register values inside Nop
// packets, which the command processor ignores, so they change only the program and resource registers.
#pragma once

#include <cstdint>

namespace Libraries::GnmDriver {

using s32 = std::int32_t;
using u32 = std::uint32_t;

// Reserved sizes in dwords.
inline constexpr u32 kVsShaderDwords = 29;
inline constexpr u32 kPsShaderDwords = 40;
inline constexpr u32 kCsShaderDwords = 25;
inline constexpr u32 kEsShaderDwords = 20;
inline constexpr u32 kGsShaderDwords = 29;
inline constexpr u32 kHsShaderDwords = 30;
inline constexpr u32 kLsShaderDwords = 23;

// Result of the embedded-shader builders for an unknown shader id.
inline constexpr s32 kShaderIdUnknown = static_cast<s32>(0x8EEE00FFu);

s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 shader_modifier);
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 shader_modifier);
s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs);
s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs, u32 shader_modifier);
s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 shader_modifier);
s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 shader_modifier);

// Bind the embedded shaders (gnm_embedded_shaders.h). They test neither cmdbuf nor size.
s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 shader_modifier);
s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 unused);

}  // namespace Libraries::GnmDriver
