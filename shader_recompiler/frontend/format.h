// The instruction-format tables: per encoding and raw op, the family, category, operand counts and operand types.
#pragma once

#include <array>
#include <cstdint>

#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

struct InstructionFormatRow {
    std::uint32_t group;
    std::uint32_t category;
    std::uint32_t src_count;
    std::uint32_t dst_count;
    std::uint32_t src_type;
    std::uint32_t dst_type;
};

#include "gcn_format_tables.inc"

// Per encoding: its opcode base, base length in bytes and number of format rows.
struct EncodingInfo {
    std::uint32_t opcode_base;
    std::uint32_t length;
    std::uint32_t rows;
};
// Facts of one of the seventeen encodings; nullopt for anything else.
std::optional<EncodingInfo> GetEncodingInfo(InstEncoding encoding);

// The row at index of the encoding's table; an index past the table's end gives the all-zero row, which decoding
// treats as incomplete. An encoding outside the seventeen stops.
InstructionFormatRow InstructionFormat(InstEncoding encoding, std::uint32_t index);

// The encoding of a first instruction dword, or ILLEGAL.
InstEncoding GetInstructionEncoding(std::uint32_t word);

// Operations that carry a literal dword not announced by a Literal operand.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);

// The three-operand operations whose bits 8..14 hold a scalar destination instead of abs and clamp.
bool IsVop3BEncoding(Opcode opcode);

// Raw op number of a three-operand instruction (bits 17..25, bit 16 as bit 9) to its opcode, and back.
Opcode Vop3Opcode(std::uint32_t raw);
std::uint32_t Vop3RawOp(Opcode opcode);

}  // namespace Shader::Gcn
