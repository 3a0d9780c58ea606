// The attribute_stores record of the attribute writes that the stage passes add.
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::IR {

void RecordAttributeStores(Program& program) {
    for (Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::SetAttribute || !inst.Arg(2).IsImmediate())
                continue;
            const auto attribute = static_cast<size_t>(inst.Arg(0).Attribute());
            const uint32_t component = inst.Arg(2).U32();
            if (attribute < kNumAttributes && component < 8)
                program.info.attribute_stores[attribute] |= static_cast<uint8_t>(1u << component);
        }
    }
}

}  // namespace Shader::IR
