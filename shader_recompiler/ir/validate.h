// Checks of the IR's invariants for tests and debugging: every reference is recorded in its instruction's use list
// and every use record matches a reference, arguments have the types the opcode table gives, parents agree, phis
// come first in their block and have one operand per predecessor, and block edges are mirrored.
#pragma once

#include <string>
#include <vector>

#include "shader_recompiler/ir/program.h"

namespace Shader::IR {

// The broken invariants found, one line each; empty when the program is well formed.
std::vector<std::string> ValidateProgram(const Program& program);

// Stops the process naming `pass` and dumping the program when ValidateProgram finds anything.
void ValidateProgramOrStop(const Program& program, const char* pass);

}  // namespace Shader::IR
