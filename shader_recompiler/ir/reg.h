// Register operands of the IR and the tags that name one register variable of a program.
#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// GCN scalar register 0..103; 104 marks "no register" in other records.
enum class ScalarReg : uint32_t {};
// GCN vector register 0..255.
enum class VectorReg : uint32_t {};

inline constexpr uint32_t kNumScalarRegs = 104;
inline constexpr uint32_t kNumVectorRegs = 256;
inline constexpr ScalarReg kNoScalarReg{kNumScalarRegs};

// A register the recompiler invents, identified by its number together with its value type.
struct VirtualReg {
    uint32_t index = 0;
    Type type = Type::Void;

    VirtualReg() = default;
    VirtualReg(uint32_t index_, Type type_) : index(index_), type(type_) {
        ASSERT(type != Type::Opaque);
    }
    friend bool operator==(const VirtualReg&, const VirtualReg&) = default;
};

// The kind of a register variable; for registers and flags also the first slot of a block's definition table.
enum class RegType : uint32_t {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    Goto = 366,
    Virtual = 367,
    None = 368,
};

// Definition-table slots of a block: scalar and vector registers, then the five flags.
inline constexpr uint32_t kNumRegDefSlots = 365;

// One register variable: its kind, its number (register, goto variable or virtual register; 0 for the flags) and,
// for a virtual register, its value type.
struct RegTag {
    RegType reg_type = RegType::None;
    uint32_t index = 0;
    uint32_t value_type = 0;

    friend bool operator==(const RegTag&, const RegTag&) = default;
};

}  // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::ScalarReg> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::ScalarReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "SGPR{}", static_cast<uint32_t>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VectorReg> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::VectorReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "VGPR{}", static_cast<uint32_t>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VirtualReg> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const Shader::IR::VirtualReg& reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "REG{}_{}", reg.index, Shader::IR::NameOf(reg.type));
    }
};
