// Prints decoded GCN instructions in the LLVM assembler's syntax for this generation, so that llvm-mc reassembles
// each line to the instruction's own bytes. What LLVM cannot express becomes a .long line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// One line for the instruction whose code words are given (its length), ending in a comment with its name.
std::string PrintInstruction(const GcnInst& inst, std::span<const std::uint32_t> words);

// A .long line of the given words, with the comment given.
std::string PrintWords(std::span<const std::uint32_t> words, std::string_view comment);

}  // namespace Shader::Gcn
