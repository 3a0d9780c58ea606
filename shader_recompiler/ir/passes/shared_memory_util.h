// Facts about the shared-memory opcodes that several passes share.
#pragma once

#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::Optimization {

inline bool IsSharedMemoryInst(IR::Opcode op) {
    return op >= IR::Opcode::LoadSharedU16 && op <= IR::Opcode::SharedAtomicCmpSwap64;
}

inline bool IsSharedAtomic(IR::Opcode op) {
    return op >= IR::Opcode::SharedAtomicIAdd32 && op <= IR::Opcode::SharedAtomicCmpSwap64;
}

// The atomics alternate 32-bit and 64-bit rows in the opcode table.
inline bool IsShared64Atomic(IR::Opcode op) {
    return IsSharedAtomic(op) &&
           (static_cast<uint32_t>(op) - static_cast<uint32_t>(IR::Opcode::SharedAtomicIAdd32)) % 2 == 1;
}

// The access width of a shared-memory instruction as a type bit.
inline IR::Type SharedAccessType(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::LoadSharedU16:
    case IR::Opcode::WriteSharedU16:
        return IR::Type::U16;
    case IR::Opcode::LoadSharedU64:
    case IR::Opcode::WriteSharedU64:
        return IR::Type::U64;
    default:
        return IsShared64Atomic(op) ? IR::Type::U64 : IR::Type::U32;
    }
}

}  // namespace Shader::Optimization
