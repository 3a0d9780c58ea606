// The sample emission that image samples and gathers go through.
#pragma once

#include <cstdint>

#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::Gcn {

// Emits the raw sample or gather of a MIMG instruction: a four-element F32 vector, or a single F32 for a
// depth-compare sample that is not a gather. `pc` is the byte offset of the end of the instruction.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, IR::ScalarReg tsharp_reg, IR::ScalarReg ssharp_reg,
                          IR::VectorReg vaddr, bool gather, uint32_t pc);

}  // namespace Shader::Gcn
