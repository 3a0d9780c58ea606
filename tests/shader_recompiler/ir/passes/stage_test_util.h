// Helpers for the stage-pass tests: programs of one stage, the attribute writes a pass leaves, and the IR check
// run after every pass.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/stage_passes.h"
#include "shader_recompiler/runtime_info.h"

namespace shader_stages_test {

using namespace Shader::IR;
using shader_passes_test::Cfg;

struct Write {
    Attribute attribute;
    uint32_t component;
    friend bool operator==(const Write&, const Write&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << NameOf(w.attribute) << "." << w.component;
}

// Every SetAttribute of the program, in block order.
inline std::vector<Write> Writes(const Program& program) {
    std::vector<Write> writes;
    for (const Block* block : program.blocks)
        for (const Inst& inst : *block)
            if (inst.GetOpcode() == Opcode::SetAttribute)
                writes.push_back({inst.Arg(0).Attribute(), inst.Arg(2).U32()});
    return writes;
}

// The first instruction with this opcode, or null.
inline Inst* Find(const Program& program, Opcode op) {
    for (Block* block : program.blocks)
        for (Inst& inst : *block)
            if (inst.GetOpcode() == op)
                return &inst;
    return nullptr;
}

inline void ExpectValid(const Program& program) {
    const std::vector<std::string> errors = ValidateProgram(program);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
}

inline void SetStage(Program& program, Shader::HwStage hw, Shader::SwStage sw) {
    program.info.hw_stage = hw;
    program.info.sw_stage = sw;
}

}  // namespace shader_stages_test
