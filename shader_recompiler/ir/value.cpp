/*
 * Equality and hashing for Value, plus the failure path of TypedValue's type check. Both
 * operations read only the payload bits that the tag uses, so equal values hash alike; a change to
 * one switch must keep that agreement with the other.
 */
#include "shader_recompiler/ir/value.h"

#include <cstring>

namespace Shader::IR {

namespace {

// Unsigned arithmetic wraps. Void hashes to Mix(0, 0), which is 0x9E3779B9.
constexpr uint64_t Mix(uint64_t x, uint64_t seed) {
    return x ^ ((x << 12) + (x >> 4) + 0x9E3779B9ull + seed);
}

}  // namespace

void IncompatibleTypes(Type expected, Type actual) {
    ASSERT_MSG(false, "Incompatible types {} and {}", expected, actual);
    UNREACHABLE();
}

bool Value::IsPhi() const noexcept {
    return type == IR::Type::Opaque && InstRef()->GetOpcode() == Opcode::Phi;
}

bool Value::operator==(const Value& other) const {
    // Tags are compared, not result types: an instruction yielding U32 never equals a U32
    // immediate.
    if (type != other.type)
        return false;
    switch (type) {
    case IR::Type::Void:
        return true;
    case IR::Type::Opaque:
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        // Two instructions are equal only when they are the same object, however alike their
        // operands.
        return payload == other.payload;
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        // Floats compare by bits, so 0.0 differs from -0.0 and a NaN equals itself.
        return static_cast<uint32_t>(payload) == static_cast<uint32_t>(other.payload);
    case IR::Type::U1:
    case IR::Type::U8:
        return static_cast<uint8_t>(payload) == static_cast<uint8_t>(other.payload);
    case IR::Type::U16:
    case IR::Type::F16:
        return static_cast<uint16_t>(payload) == static_cast<uint16_t>(other.payload);
    case IR::Type::StringLiteral:
        return std::strcmp(StringLiteral(), other.StringLiteral()) == 0;
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

uint64_t Value::Hash() const noexcept {
    const uint64_t h0 = Mix(static_cast<uint64_t>(type), 0);
    switch (type) {
    case IR::Type::Void:
        return h0;
    case IR::Type::Opaque:
        // The address itself is the hash, so it can differ between runs.
        return payload;
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return Mix(static_cast<uint32_t>(payload), h0);
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        return Mix(payload, h0);
    case IR::Type::U1:
    case IR::Type::U8:
        return Mix(static_cast<uint8_t>(payload), h0);
    case IR::Type::U16:
    case IR::Type::F16:
        return Mix(static_cast<uint16_t>(payload), h0);
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

}  // namespace Shader::IR
