// Vector ALU: the VOP1, VOP2, VOPC, VOP3 and VOP3P instructions.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitVectorAlu(const GcnInst& inst) {
    if (EmitLaneOperation(inst))
        return;
    LogMissingOpcode(inst);
}

}  // namespace Shader::Gcn
