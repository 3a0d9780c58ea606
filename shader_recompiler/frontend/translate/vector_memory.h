// What the vector-memory translation shares with other families: the atomic operation selector (also used by the
// data-share atomics) and the sample emission that image samples and gathers go through.
#pragma once

#include <cstdint>

#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::Gcn {

enum class AtomicOp : uint32_t {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    Smin = 4,
    Umin = 5,
    Smax = 6,
    Umax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    Fmin = 14,
    Fmax = 15,
};

// Emits the raw sample or gather of a MIMG instruction: a four-element F32 vector, or a single F32 for a
// depth-compare sample that is not a gather. `pc` is the byte offset of the end of the instruction.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, IR::ScalarReg tsharp_reg, IR::ScalarReg ssharp_reg,
                          IR::VectorReg vaddr, bool gather, uint32_t pc);

}  // namespace Shader::Gcn
