// The IR opcodes and their constant description: name, result type and argument types, from one list
// (opcodes.inc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// Expands opcodes.inc twice, once into enumerators and once into table rows, so the numeric value
// of an opcode is also the index of its row. A second table, computed from the first at compile
// time, holds the argument counts. The lookup functions index these tables directly, so they can
// run in constant expressions, and they need a real enumerator as input.
enum class Opcode : uint32_t {
#define OPCODE(name, ...) name,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

namespace Detail {

// The list gives six argument types and the table macro appends Void as a seventh.
inline constexpr size_t kMaxArgs = 7;

struct OpcodeMeta {
    std::string_view name;
    Type type;
    std::array<Type, kMaxArgs> arg_types;
};

// Names used by the list for its types.
using enum Type;

inline constexpr std::array META_TABLE{
#define OPCODE(name_token, result, a0, a1, a2, a3, a4, a5)                                                       \
    OpcodeMeta{#name_token, result, {a0, a1, a2, a3, a4, a5, Void}},
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

inline constexpr size_t kNumOpcodes = META_TABLE.size();

// Counts up to the first Void, so a Void between two real types would hide those after it.
constexpr uint8_t CalculateNumArgs(const OpcodeMeta& meta) {
    uint8_t count = 0;
    while (count < kMaxArgs && meta.arg_types[count] != Void)
        ++count;
    return count;
}

inline constexpr std::array<uint8_t, kNumOpcodes> NUM_ARGS = [] {
    std::array<uint8_t, kNumOpcodes> counts{};
    for (size_t i = 0; i < kNumOpcodes; ++i)
        counts[i] = CalculateNumArgs(META_TABLE[i]);
    return counts;
}();

}  // namespace Detail

// Both checks must change together with the list: 417 rows numbered from 0 put the last opcode at
// 416.
static_assert(Detail::kNumOpcodes == 417);
static_assert(static_cast<uint32_t>(Opcode::Memtime) == 416);

constexpr std::string_view NameOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].name;
}

constexpr Type TypeOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].type;
}

constexpr size_t NumArgsOf(Opcode op) {
    return Detail::NUM_ARGS[static_cast<size_t>(op)];
}

// For an index past the opcode's arguments but below kMaxArgs the answer is Void.
constexpr Type ArgTypeOf(Opcode op, size_t arg_index) {
    return Detail::META_TABLE[static_cast<size_t>(op)].arg_types[arg_index];
}

}  // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Opcode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Opcode op, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(op), ctx);
    }
};
