// GCN operations: one value space for every encoding, value = the encoding's opcode base + the raw op number
// (promoted three-operand forms keep the value of their short form).
#pragma once

#include <cstdint>
#include <string_view>

namespace Shader::Gcn {

enum class Opcode : std::uint32_t {
#define GCN_OPCODE(name, value) name = value,
#include "gcn_opcodes.inc"
#undef GCN_OPCODE
};

// One past the highest named opcode value.
inline constexpr std::uint32_t OpcodeLimit = 2144;

// The operation's name, or an empty string for a value without one.
std::string_view NameOf(Opcode opcode);

}  // namespace Shader::Gcn
