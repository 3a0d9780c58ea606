// User-data flattening: indirect resource-table reads become reads of the shader's flat user-data buffer, which a
// generated host walker fills from guest memory.
#pragma once

#include <cstdint>

#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

// Gives every distinct table read a flat-buffer slot, generates the walker, fills the info's srt_info and refreshes
// the flat buffer.
void FlattenExtendedUserdataPass(IR::Program& program);

// The flat slot of a ReadConst (flag bits 0..15) or ReadConstBuffer (flag bits 48..63); 0 means not flattened.
void SetFlatbufOffset(IR::Inst& inst, uint16_t slot);
uint16_t GetFlatbufOffset(const IR::Inst& inst);

}  // namespace Shader::Optimization
