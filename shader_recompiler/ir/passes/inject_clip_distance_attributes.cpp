// Clip-distance emulation in the fragment stage: the four clip distances arrive as one more interpolated input,
// and the fragment is discarded when any of them is negative.
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/stage_pass_util.h"
#include "shader_recompiler/ir/passes/stage_passes.h"

namespace Shader {

void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info) {
    HwFragmentRuntimeInfo& fs_info = runtime_info.fs_info;
    if (fs_info.clip_distance_inputs != 1 || program.info.sw_stage != SwStage::Fragment)
        return;
    IR::IREmitter ir{*program.blocks.front(), Optimization::AfterPrologue(program)};
    const IR::Attribute attribute = IR::ParamAttribute(fs_info.num_inputs);
    for (uint32_t component = 0; component < 4; ++component)
        ir.Discard(ir.FPLessThan(ir.GetAttribute(attribute, component, 0), ir.Imm32(0.0f), true));
    ++fs_info.num_inputs;
}

}  // namespace Shader
