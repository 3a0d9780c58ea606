// The instruction-format tables: per encoding and raw op, the family, category, operand counts and operand types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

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

namespace Detail {

struct EncodingEntry {
    InstEncoding encoding;
    EncodingInfo info;
};

inline constexpr EncodingEntry kEncodingEntries[] = {
    {InstEncoding::SOP2, {0, 4, 45}},      {InstEncoding::SOPK, {45, 4, 22}},     {InstEncoding::SOP1, {67, 4, 54}},
    {InstEncoding::SOPC, {121, 4, 17}},    {InstEncoding::SOPP, {138, 4, 27}},    {InstEncoding::VOPC, {165, 4, 248}},
    {InstEncoding::VOP2, {413, 4, 59}},    {InstEncoding::VOP1, {473, 4, 86}},    {InstEncoding::VOP3, {559, 8, 883}},
    {InstEncoding::VINTRP, {1583, 4, 3}},  {InstEncoding::SMRD, {1586, 4, 32}},   {InstEncoding::DS, {1618, 8, 256}},
    {InstEncoding::MUBUF, {1874, 8, 114}}, {InstEncoding::MTBUF, {1988, 8, 8}},   {InstEncoding::MIMG, {1996, 8, 112}},
    {InstEncoding::EXP, {2108, 8, 1}},     {InstEncoding::VOP3P, {2109, 8, 35}},
};

// The encodings differ in their top nine bits, which index this table (length 0 marks no encoding).
inline constexpr std::array<EncodingInfo, 512> kEncodingIndex = [] {
    std::array<EncodingInfo, 512> index{};
    for (const EncodingEntry& entry : kEncodingEntries)
        index[static_cast<std::uint32_t>(entry.encoding) >> 23] = entry.info;
    return index;
}();

}  // namespace Detail

// Facts of one of the seventeen encodings; nullopt for anything else. Inline: decoding asks several times per
// instruction.
inline std::optional<EncodingInfo> GetEncodingInfo(InstEncoding encoding) {
    const auto value = static_cast<std::uint32_t>(encoding);
    const EncodingInfo& info = Detail::kEncodingIndex[value >> 23];
    if ((value & 0x7FFFFF) != 0 || info.length == 0)
        return std::nullopt;
    return info;
}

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
