// Passes that turn the console's stage plumbing (tessellation memory, vertex rings, user clip planes) into the
// interface variables and built-ins that Vulkan stages exchange.
#pragma once

#include <cstdint>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

// Finds the tessellation-constants V#, reads the constants and folds those that Vulkan makes meaningless; marks
// every LDS access with the regions its address reaches.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);
// Hull shaders: LDS control points, patch constants and tess-factor stores become tessellation attributes.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);
// Domain shaders: LDS reads of output control points and patch constants become tessellation attribute reads.
void DomainShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);

// Export, geometry and local shaders: ring and LDS vertex traffic becomes attribute reads and writes.
void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info);

// Hardware vertex shaders: one clip distance per enabled user clip plane, from a host-bound plane buffer.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info);

}  // namespace Shader::Optimization

namespace Shader {

// Fragment shaders of pipelines that emulate clip distances: discard by an extra interpolated input.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info);

}  // namespace Shader

namespace Shader::IR {

// Sets the attribute_stores bits of every SetAttribute in the program, so that the back end declares the
// built-ins (ClipDistance, CullDistance, ...) that the stage passes write.
void RecordAttributeStores(Program& program);

}  // namespace Shader::IR
