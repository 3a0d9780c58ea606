/*
 * Translates a shader's register block into PM4 packets that bind it to a pipeline stage. Each
 * entry point checks its arguments before the first write, so a refused call leaves the command
 * buffer untouched; Writer then emits the register packets and pads the slice to its fixed size
 * with one Nop. Set and update forms share a builder and differ in how context registers are
 * carried, while shader registers are written directly in both. The functions keep no state
 * between calls.
 */
#include "core/libraries/gnmdriver/gnm_shader_builders.h"

#include <initializer_list>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_embedded_shaders.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace Libraries::GnmDriver {
namespace {

constexpr const char* kLog = "Lib.GnmDriver";

using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;

// Register blocks that register packets address.
constexpr u32 kShRegBase = 0x2C00;
// Packets carry offsets from the block base, not absolute indices: 0xA207 is sent as 0x207, and
// 0x2C48 in the shader block as 0x48.
constexpr u32 kContextRegBase = 0xA000;
// First payload dword of an update-form context write: 0xC01E0000 + the context-register offset.
constexpr u32 kUpdateContextMarker = 0xC01E0000;

// Absolute register indices.
namespace Reg {
// One packet can fill several registers in a row, so often only the first is named: a pair written
// at 0x2C08 also sets 0x2C09.
constexpr u32 SpiShaderPgmLoPs = 0x2C08, SpiShaderPgmRsrc1Ps = 0x2C0A;
constexpr u32 SpiShaderPgmLoVs = 0x2C48, SpiShaderPgmRsrc1Vs = 0x2C4A;
constexpr u32 SpiShaderPgmLoGs = 0x2C88, SpiShaderPgmRsrc1Gs = 0x2C8A;
constexpr u32 SpiShaderPgmLoEs = 0x2CC8, SpiShaderPgmRsrc1Es = 0x2CCA;
constexpr u32 SpiShaderPgmLoHs = 0x2D08, SpiShaderPgmRsrc1Hs = 0x2D0A;
// The second resource register has its own name here because the LS builder also writes it alone.
constexpr u32 SpiShaderPgmLoLs = 0x2D48, SpiShaderPgmRsrc1Ls = 0x2D4A, SpiShaderPgmRsrc2Ls = 0x2D4B;
constexpr u32 ComputeNumThreadX = 0x2E07, ComputePgmLo = 0x2E0C, ComputePgmRsrc1 = 0x2E12;
constexpr u32 DbShaderControl = 0xA203, CbShaderMask = 0xA08F;
constexpr u32 SpiVsOutConfig = 0xA1B1, SpiPsInputEna = 0xA1B3, SpiPsInControl = 0xA1B6, SpiBarycCntl = 0xA1B8;
constexpr u32 SpiShaderPosFormat = 0xA1C3, SpiShaderZFormat = 0xA1C4, PaClVsOutCntl = 0xA207;
constexpr u32 VgtHosMaxTessLevel = 0xA286, VgtGsOutPrimType = 0xA29B, VgtLsHsConfig = 0xA2D6;
constexpr u32 VgtTfParam = 0xA2DB, VgtGsInstanceCnt = 0xA2E4, VgtStrmoutConfig = 0xA2E5;
}  // namespace Reg

// Bits 6 to 9, 24 and 25. The same mask decides which modifiers are accepted and, for VS and ES,
// which bits of the resource word are cleared.
constexpr u32 kModifierMask = 0x030003C0;    // VS, ES, LS
constexpr u32 kCsModifierMask = 0x000003C0;  // CS; also the field LS clears for a modifier within it

// Writes packets at a cursor. Callers check the slice before the first write.
class Writer {
public:
    explicit Writer(u32* cmdbuf) : start{cmdbuf}, cur{cmdbuf} {}

    // The values go to consecutive registers starting at reg. A packet takes two dwords more than
    // it has values: the header and the offset.
    void ShReg(u32 reg, std::initializer_list<u32> values) {
        Packet(PM4ItOpcode::SetShReg, reg - kShRegBase, values);
    }
    void ContextReg(u32 reg, std::initializer_list<u32> values) {
        Packet(PM4ItOpcode::SetContextReg, reg - kContextRegBase, values);
    }
    // A context write carried in a Nop: the command processor does not act on it.
    void UpdateContextReg(u32 reg, std::initializer_list<u32> values) {
        // For register 0xA207 the first payload dword becomes 0xC01E0207. The packet is as long as
        // the direct form, so both forms fill a slice alike.
        Packet(PM4ItOpcode::Nop, kUpdateContextMarker + (reg - kContextRegBase), values);
    }
    void Context(bool update, u32 reg, std::initializer_list<u32> values) {
        // Lets one builder serve the set and the update entry points.
        update ? UpdateContextReg(reg, values) : ContextReg(reg, values);
    }
    // A Nop covering the rest of `total` dwords; only its header and first payload dword are written.
    void Fill(u32 total) {
        // At least 2 dwords must be left, one for the header and one for the zero; with less, the
        // Nop would run past the slice. Type3 takes the payload length, so the header itself is
        // subtracted.
        const u32 remaining = total - static_cast<u32>(cur - start);
        cur[0] = PM4Header::Type3(PM4ItOpcode::Nop, remaining - 1).raw;
        cur[1] = 0;
        cur = start + total;
    }

private:
    // The offset dword counts as payload, hence the + 1. Nothing here checks for room, so the
    // slice constants have to cover the packets of each builder plus the filler.
    void Packet(PM4ItOpcode op, u32 first, std::initializer_list<u32> values) {
        *cur++ = PM4Header::Type3(op, static_cast<u32>(values.size()) + 1).raw;
        *cur++ = first;
        for (const u32 v : values)
            *cur++ = v;
    }

    u32* start;
    u32* cur;
};

// A larger slice is accepted, but only the needed dwords are covered; what lies behind them keeps
// its contents. A refusal is not logged.
bool SliceOk(const u32* cmdbuf, u32 size, u32 needed) {
    return cmdbuf != nullptr && size >= needed;
}

// Resource word 1 after a shader modifier: the modifier's set bits replace the cleared field.
u32 ApplyModifier(u32 word1, u32 modifier, u32 cleared) {
    // A modifier of 0 means no change, not a cleared field. Otherwise, word 0xFC0 with modifier
    // 0x40 and cleared 0x3C0 becomes 0xC00 | 0x40 = 0xC40.
    return modifier == 0 ? word1 : (word1 & ~cleared) | modifier;
}

// Resource word 1 comes in separately, so a modifier can be applied without touching the caller's
// block. The packets use 17 dwords before the filler. The context words are not taken in block
// order: 6, then 4, then 5.
void WriteVs(u32* cmdbuf, const u32* regs, u32 word1, bool update) {
    Writer w{cmdbuf};
    w.ShReg(Reg::SpiShaderPgmLoVs, {regs[0], regs[1]});
    w.ShReg(Reg::SpiShaderPgmRsrc1Vs, {word1, regs[3]});
    w.Context(update, Reg::PaClVsOutCntl, {regs[6]});
    w.Context(update, Reg::SpiVsOutConfig, {regs[4]});
    w.Context(update, Reg::SpiShaderPosFormat, {regs[5]});
    w.Fill(kVsShaderDwords);
}

// Reads 12 words of the block. Words 4 and 5 and words 6 and 7 each share a packet because their
// registers are neighbours. The packets use 28 dwords before the filler.
void WritePs(u32* cmdbuf, const u32* regs, bool update) {
    Writer w{cmdbuf};
    w.ShReg(Reg::SpiShaderPgmLoPs, {regs[0], regs[1]});
    w.ShReg(Reg::SpiShaderPgmRsrc1Ps, {regs[2], regs[3]});
    w.Context(update, Reg::SpiShaderZFormat, {regs[4], regs[5]});
    w.Context(update, Reg::SpiPsInputEna, {regs[6], regs[7]});
    w.Context(update, Reg::SpiPsInControl, {regs[8]});
    w.Context(update, Reg::SpiBarycCntl, {regs[9]});
    w.Context(update, Reg::DbShaderControl, {regs[10]});
    w.Context(update, Reg::CbShaderMask, {regs[11]});
    w.Fill(kPsShaderDwords);
}

// The checks of the VS, ES and LS builders, which take a modifier; false after logging a rejection.
bool CheckModified(const u32* regs, u32 modifier) {
    // The null test has to stay ahead of the read of regs[1] below.
    if (regs == nullptr) {
        LOG_ERROR(kLog, "Null pointer passed as argument");
        return false;
    }
    if (modifier & ~kModifierMask) {
        LOG_ERROR(kLog, "Invalid modifier mask");
        return false;
    }
    // Word 1 is the upper half of the shader address, and a block is accepted only if it is zero.
    if (regs[1] != 0) {
        LOG_ERROR(kLog, "Invalid shader address");
        return false;
    }
    return true;
}

// The slice is tested first, so a call with both a short slice and a bad block returns -1 without
// a log line.
s32 VsShader(u32* cmdbuf, u32 size, const u32* regs, u32 modifier, bool update) {
    if (!SliceOk(cmdbuf, size, kVsShaderDwords) || !CheckModified(regs, modifier))
        return -1;
    WriteVs(cmdbuf, regs, ApplyModifier(regs[2], modifier, kModifierMask), update);
    return 0;
}

// A null block binds no pixel shader; the 350 forms also clear the colour shader mask to 0xF.
s32 PsShader(u32* cmdbuf, u32 size, const u32* regs, bool update, bool v350) {
    if (!SliceOk(cmdbuf, size, kPsShaderDwords))
        return -1;
    // Null is a valid request here, unlike in the other builders. The short form still fills the
    // whole slice, so the game can advance by the same amount either way.
    if (regs == nullptr) {
        Writer w{cmdbuf};
        w.ShReg(Reg::SpiShaderPgmLoPs, {0, 0});
        w.Context(update, Reg::DbShaderControl, {0});
        // This write takes the direct form even when update is true. With a non-null block v350
        // has no effect, as the mask then comes from word 11.
        if (v350)
            w.ContextReg(Reg::CbShaderMask, {0xF});
        w.Fill(kPsShaderDwords);
        return 0;
    }
    if (regs[1] != 0) {
        LOG_ERROR(kLog, "Invalid shader address.");
        return -1;
    }
    WritePs(cmdbuf, regs, update);
    return 0;
}

s32 CsShader(u32* cmdbuf, u32 size, const u32* regs, u32 modifier, bool with_modifier) {
    if (!SliceOk(cmdbuf, size, kCsShaderDwords))
        return -1;
    if (regs == nullptr) {
        LOG_ERROR(kLog, "Null pointer in shader registers.");
        return -1;
    }
    // Compute accepts only bits 6 to 9, so a modifier with bit 24 or 25, fine for VS, is refused
    // here. The plain entry point passes 0, which leaves resource word 1 as it is.
    if (with_modifier && (modifier & ~kCsModifierMask)) {
        LOG_ERROR(kLog, "Invalid modifier mask.");
        return -1;
    }
    if (regs[1] != 0) {
        LOG_ERROR(kLog, "Invalid shader address.");
        return -1;
    }
    Writer w{cmdbuf};
    w.ShReg(Reg::ComputePgmLo, {regs[0], 0});
    w.ShReg(Reg::ComputePgmRsrc1, {ApplyModifier(regs[2], modifier, kCsModifierMask), regs[3]});
    // Three values for the registers 0x2E07 to 0x2E09, one for each dimension of the thread group.
    w.ShReg(Reg::ComputeNumThreadX, {regs[4], regs[5], regs[6]});
    w.Fill(kCsShaderDwords);
    return 0;
}

// The checks of the GS and HS builders.
bool CheckPlain(const u32* regs) {
    if (regs == nullptr) {
        LOG_ERROR(kLog, "Null pointer passed as argument");
        return false;
    }
    if (regs[1] != 0) {
        LOG_ERROR(kLog, "Invalid shader address");
        return false;
    }
    return true;
}

// Reads words 0 to 6 of the block. CheckPlain has proved word 1 to be zero, so a literal 0 is
// written in its place.
s32 GsShader(u32* cmdbuf, u32 size, const u32* regs, bool update) {
    if (!SliceOk(cmdbuf, size, kGsShaderDwords) || !CheckPlain(regs))
        return -1;
    Writer w{cmdbuf};
    w.ShReg(Reg::SpiShaderPgmLoGs, {regs[0], 0});
    w.ShReg(Reg::SpiShaderPgmRsrc1Gs, {regs[2], regs[3]});
    w.Context(update, Reg::VgtStrmoutConfig, {regs[4]});
    w.Context(update, Reg::VgtGsOutPrimType, {regs[5]});
    w.Context(update, Reg::VgtGsInstanceCnt, {regs[6]});
    w.Fill(kGsShaderDwords);
    return 0;
}

// The last context value comes from the ls_hs_config argument, not from the block, and is written
// unchecked.
s32 HsShader(u32* cmdbuf, u32 size, const u32* regs, u32 ls_hs_config, bool update) {
    if (!SliceOk(cmdbuf, size, kHsShaderDwords) || !CheckPlain(regs))
        return -1;
    Writer w{cmdbuf};
    w.ShReg(Reg::SpiShaderPgmLoHs, {regs[0], 0});
    w.ShReg(Reg::SpiShaderPgmRsrc1Hs, {regs[2], regs[3]});
    // Words 5 and 6 go to the neighbouring registers 0xA286 and 0xA287, and word 4 follows in its
    // own packet.
    w.Context(update, Reg::VgtHosMaxTessLevel, {regs[5], regs[6]});
    w.Context(update, Reg::VgtTfParam, {regs[4]});
    w.Context(update, Reg::VgtLsHsConfig, {ls_hs_config});
    w.Fill(kHsShaderDwords);
    return 0;
}

}  // namespace

s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 shader_modifier) {
    LOG_TRACE(kLog, "called");
    return VsShader(cmdbuf, size, vs_regs, shader_modifier, false);
}

// Only the three context writes change form compared with sceGnmSetVsShader; address and resource
// words take effect directly.
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 shader_modifier) {
    LOG_TRACE(kLog, "called");
    return VsShader(cmdbuf, size, vs_regs, shader_modifier, true);
}

s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, false, false);
}

// Differs from sceGnmSetPsShader only for a null block, where it also writes the colour shader
// mask.
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, false, true);
}

s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, true, false);
}

s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, true, true);
}

s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs) {
    LOG_TRACE(kLog, "called");
    return CsShader(cmdbuf, size, cs_regs, 0, false);
}

s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs, u32 shader_modifier) {
    LOG_TRACE(kLog, "called");
    return CsShader(cmdbuf, size, cs_regs, shader_modifier, true);
}

// Writes no context registers, so there is no update choice to make. The modifier rules are those
// of the VS builder.
s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 shader_modifier) {
    LOG_TRACE(kLog, "called");
    if (!SliceOk(cmdbuf, size, kEsShaderDwords) || !CheckModified(es_regs, shader_modifier))
        return -1;
    Writer w{cmdbuf};
    w.ShReg(Reg::SpiShaderPgmLoEs, {es_regs[0], 0});
    w.ShReg(Reg::SpiShaderPgmRsrc1Es, {ApplyModifier(es_regs[2], shader_modifier, kModifierMask), es_regs[3]});
    w.Fill(kEsShaderDwords);
    return 0;
}

s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    LOG_TRACE(kLog, "called");
    return GsShader(cmdbuf, size, gs_regs, false);
}

s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    LOG_TRACE(kLog, "called");
    return GsShader(cmdbuf, size, gs_regs, true);
}

s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    LOG_TRACE(kLog, "called");
    return HsShader(cmdbuf, size, hs_regs, ls_hs_config, false);
}

s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    LOG_TRACE(kLog, "called");
    return HsShader(cmdbuf, size, hs_regs, ls_hs_config, true);
}

s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 shader_modifier) {
    LOG_TRACE(kLog, "called");
    if (!SliceOk(cmdbuf, size, kLsShaderDwords) || !CheckModified(ls_regs, shader_modifier))
        return -1;
    // A modifier within bits 6 to 9 leaves bits 24 and 25 alone: word 0x03000000 with modifier
    // 0x40 becomes 0x03000040, where VS and ES would give 0x40. A modifier that uses bit 24 or 25
    // replaces both fields, so 0x01000000 on the same word gives 0x01000000.
    const u32 cleared = (shader_modifier & ~kCsModifierMask) == 0 ? kCsModifierMask : kModifierMask;
    Writer w{cmdbuf};
    w.ShReg(Reg::SpiShaderPgmLoLs, {ls_regs[0], 0});
    // Word 3 is sent to 0x2D4B here and again as the second value of the pair starting at 0x2D4A,
    // which brings the packets to 11 dwords before the filler.
    w.ShReg(Reg::SpiShaderPgmRsrc2Ls, {ls_regs[3]});
    w.ShReg(Reg::SpiShaderPgmRsrc1Ls, {ApplyModifier(ls_regs[2], shader_modifier, cleared), ls_regs[3]});
    w.Fill(kLsShaderDwords);
    return 0;
}

s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 shader_modifier) {
    LOG_TRACE(kLog, "called");
    (void)size;
    (void)shader_modifier;
    // Id 0 is the only built-in vertex shader. The error value differs from the -1 of the other
    // builders.
    if (shader_id != 0) {
        LOG_ERROR(kLog, "Unknown shader id {}", shader_id);
        return kShaderIdUnknown;
    }
    const u32* regs = EmbeddedVsRegs();
    // Goes straight to WriteVs with the stored resource word, so the modifier has no effect. The
    // caller must provide a slice of kVsShaderDwords.
    WriteVs(cmdbuf, regs, regs[2], false);
    return 0;
}

s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 unused) {
    LOG_TRACE(kLog, "called");
    (void)size;
    (void)unused;
    // Two built-in pixel shaders exist, 0 and 1. The id is unsigned, so this one comparison
    // rejects everything else before it is used to pick a block.
    if (shader_id > 1) {
        LOG_ERROR(kLog, "Unknown shader id {}", shader_id);
        return kShaderIdUnknown;
    }
    WritePs(cmdbuf, EmbeddedPsRegs(static_cast<int>(shader_id)), false);
    return 0;
}

}  // namespace Libraries::GnmDriver
