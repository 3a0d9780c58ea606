/*
 * Classifies the first dword of a GCN instruction by its high bits and looks up the format row for
 * an encoding and an index. It also converts between the raw op numbers of three-operand
 * instructions and the shared opcode numbering, in which each encoding has a block starting at its
 * opcode_base. The functions keep no state and can be called in any order, but ILLEGAL must be
 * caught before a row lookup, which stops on it.
 */
#include "shader_recompiler/frontend/format.h"

#include <array>
#include <span>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

std::span<const InstructionFormatRow> TableOf(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2: return InstructionFormatSOP2;
    case InstEncoding::SOPK: return InstructionFormatSOPK;
    case InstEncoding::SOP1: return InstructionFormatSOP1;
    case InstEncoding::SOPC: return InstructionFormatSOPC;
    case InstEncoding::SOPP: return InstructionFormatSOPP;
    case InstEncoding::VOPC: return InstructionFormatVOPC;
    case InstEncoding::VOP2: return InstructionFormatVOP2;
    case InstEncoding::VOP1: return InstructionFormatVOP1;
    case InstEncoding::VOP3: return InstructionFormatVOP3;
    case InstEncoding::VINTRP: return InstructionFormatVINTRP;
    case InstEncoding::SMRD: return InstructionFormatSMRD;
    case InstEncoding::DS: return InstructionFormatDS;
    case InstEncoding::MUBUF: return InstructionFormatMUBUF;
    case InstEncoding::MTBUF: return InstructionFormatMTBUF;
    case InstEncoding::MIMG: return InstructionFormatMIMG;
    case InstEncoding::EXP: return InstructionFormatEXP;
    case InstEncoding::VOP3P: return InstructionFormatVOP3P;
    default: UNREACHABLE();
    }
}

}  // namespace

InstructionFormatRow InstructionFormat(InstEncoding encoding, std::uint32_t index) {
    const auto table = TableOf(encoding);
    // Guest code can name any op number its field holds; those past the table have no row.
    if (index >= table.size())
        return InstructionFormatRow{};
    return table[index];
}

InstEncoding GetInstructionEncoding(std::uint32_t word) {
    // These three patterns lie inside the SOPK range tested further down, so they must be matched
    // first: 0xBF810000 masks to 0xBF800000 and is SOPP, not SOPK.
    const std::uint32_t high9 = word & 0xFF800000;
    if (high9 == static_cast<std::uint32_t>(InstEncoding::SOP1) ||
        high9 == static_cast<std::uint32_t>(InstEncoding::SOPC) ||
        high9 == static_cast<std::uint32_t>(InstEncoding::SOPP))
        return static_cast<InstEncoding>(high9);
    // Bit 25 is the lowest bit kept by the mask and tells VOPC (clear) from VOP1 (set).
    if (word >= 0x7C000000 && word <= 0x7FFFFFFF)
        return static_cast<InstEncoding>(word & 0xFE000000);
    // A six-bit prefix that no case names, such as 0xD4000000, leaves the switch, matches none of
    // the ranges below and ends as ILLEGAL.
    if (word >= 0xC8000000 && word <= 0xFBFFFFFF) {
        const std::uint32_t high6 = word & 0xFC000000;
        switch (static_cast<InstEncoding>(high6)) {
        case InstEncoding::VINTRP:
        case InstEncoding::VOP3P:
        case InstEncoding::VOP3:
        case InstEncoding::DS:
        case InstEncoding::MUBUF:
        case InstEncoding::MTBUF:
        case InstEncoding::MIMG:
        case InstEncoding::EXP: return static_cast<InstEncoding>(high6);
        default: break;
        }
    }
    if (word >= 0xC0000000 && word <= 0xC7FFFFFF)
        return InstEncoding::SMRD;
    if (word >= 0xB0000000 && word <= 0xBFFFFFFF)
        return InstEncoding::SOPK;
    if (word >= 0x80000000 && word <= 0xAFFFFFFF)
        return InstEncoding::SOP2;
    if (word < 0x7C000000)
        return InstEncoding::VOP2;
    return InstEncoding::ILLEGAL;
}

bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    switch (encoding) {
    case InstEncoding::SOPK: return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2: return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default: return false;
    }
}

// Goes by the opcode alone. V_ADD_I32 and its like also have a two-operand encoding without this
// field, so the answer only matters for an instruction in the VOP3 encoding.
bool IsVop3BEncoding(Opcode opcode) {
    switch (opcode) {
    case Opcode::V_ADD_I32:
    case Opcode::V_SUB_I32:
    case Opcode::V_SUBREV_I32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
    case Opcode::V_MAD_U64_U32:
    case Opcode::V_MAD_I64_I32: return true;
    default: return false;
    }
}

Opcode Vop3Opcode(std::uint32_t raw) {
    // Compares, two-operand and one-operand operations share their opcodes with the short
    // encodings: raw 0 gives 165 (VOPC base), 256 gives 413 (VOP2 base) and 384 gives 473 (VOP1
    // base).
    if (raw <= 247)
        return static_cast<Opcode>(165 + raw);
    if (raw >= 256 && raw <= 315)
        return static_cast<Opcode>(157 + raw);
    if (raw >= 384 && raw <= 469)
        return static_cast<Opcode>(89 + raw);
    // Raw numbers in the gaps land here too. A ten-bit raw reaches at most 559 + 1023 = 1582, just
    // below the VINTRP base.
    return static_cast<Opcode>(559 + raw);
}

// Undoes Vop3Opcode range by range, so the bounds of both must change together: 413 gives 256
// again. Opcodes below 165 have no raw number here, and the last subtraction would wrap for them.
std::uint32_t Vop3RawOp(Opcode opcode) {
    const auto value = static_cast<std::uint32_t>(opcode);
    if (value >= 165 && value <= 412)
        return value - 165;
    if (value >= 413 && value <= 472)
        return value - 157;
    if (value >= 473 && value <= 558)
        return value - 89;
    return value - 559;
}

}  // namespace Shader::Gcn
