// The entry of the SPIR-V back end: one finished IR program in, the words of one SPIR-V module out.
#pragma once

#include <cstdint>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

// Emits the module of `program` and advances `bindings` past this stage's resources and user data.
std::vector<uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info, IR::Program& program,
                                Bindings& bindings);

}  // namespace Shader::Backend::SPIRV
