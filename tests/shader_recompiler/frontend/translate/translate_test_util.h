// The fixture of the translation tests: assembled GCN code whose instructions carry "// tag" comments, and a
// harness that translates a tagged sequence into one IR block and runs it in the evaluator.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <initializer_list>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/validate.h"
#include "tests/shader_recompiler/frontend/translate/ir_evaluator.h"
#include "tests/support/code_words.h"

namespace translate_test {

// The decoded code of one assembled source and the tag of each instruction (the text after "// " on its line,
// empty without one). Every instruction line of the sources, ".long" lines included, is one instruction.
struct TaggedCode {
    std::vector<Shader::Gcn::GcnInst> insts;
    std::vector<std::string> tags;

    // The consecutive instructions that carry the tag.
    std::span<const Shader::Gcn::GcnInst> Sequence(const std::string& tag) const {
        size_t first = 0;
        while (first < tags.size() && tags[first] != tag)
            ++first;
        size_t last = first;
        while (last < tags.size() && tags[last] == tag)
            ++last;
        EXPECT_LT(first, tags.size()) << "no instruction tagged " << tag;
        return std::span<const Shader::Gcn::GcnInst>(insts).subspan(first, last - first);
    }

    // The byte offset of the first instruction with the tag.
    uint32_t Offset(const std::string& tag) const {
        uint32_t offset = 0;
        for (size_t i = 0; i < tags.size() && tags[i] != tag; ++i)
            offset += insts[i].length;
        return offset;
    }
};

// The little-endian code words of an assembled source.
inline std::vector<uint32_t> LoadFixtureWords(const std::string& name) {
    return test_support::ReadWords(std::string(TRANSLATE_FIXTURE_DIR) + "/" + name + ".bin");
}

inline TaggedCode LoadTaggedCode(const std::string& name) {
    TaggedCode code;
    code.insts = Shader::Gcn::DecodeProgram(LoadFixtureWords(name));

    std::ifstream source(std::string(TRANSLATE_SOURCE_DIR) + "/" + name + ".s");
    for (std::string line; std::getline(source, line);) {
        const size_t start = line.find_first_not_of(" \t");
        // Hand-encoded instructions, which the assembler does not know for this generation, are ".long" lines.
        const bool encoded = line.compare(start == std::string::npos ? 0 : start, 5, ".long") == 0;
        if (start == std::string::npos || (line[start] == '.' && !encoded) || line[start] == '/' || line[start] == ';')
            continue;
        const size_t comment = line.find("// ");
        code.tags.push_back(comment == std::string::npos ? "" : line.substr(comment + 3));
    }
    EXPECT_EQ(code.insts.size(), code.tags.size()) << name << ": one instruction per source line expected";
    return code;
}

// The translated block must be well formed IR: argument types as the opcode table gives them, uses recorded.
inline void ExpectWellFormed(Shader::Info& info, Shader::IR::Block* block) {
    Shader::IR::Program program{info};
    program.blocks.push_back(block);
    const std::vector<std::string> problems = Shader::IR::ValidateProgram(program);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// One translation context over hand-made shader records.
struct Harness {
    Shader::Pools pools;
    std::vector<uint32_t> user_data = std::vector<uint32_t>(16);
    Shader::Info info;
    Shader::RuntimeInfo runtime_info;
    Shader::Profile profile;

    explicit Harness(Shader::HwStage hw = Shader::HwStage::Compute, Shader::SwStage sw = Shader::SwStage::Compute)
        : info{hw, sw, Shader::ShaderParams{user_data, {}, 0x1234}} {
        runtime_info.hw_stage = hw;
        runtime_info.stage = sw;
    }

    Shader::IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    // Translates the instructions into a new block, which it returns after running it on the state.
    Shader::IR::Block* Run(std::span<const Shader::Gcn::GcnInst> insts, gcn_eval::WaveState& state,
                           uint32_t start_pc = 0) {
        Shader::IR::Block* block = NewBlock();
        Shader::Gcn::Translator translator(info, runtime_info, profile);
        translator.Translate(block, start_pc, Shader::IR::Condition::True, insts);
        ExpectWellFormed(info, block);
        gcn_eval::Evaluator(state).Run(*block);
        return block;
    }
};

// Runs one tagged instruction with v0 to v2 as its sources and v3 holding `v3_before`, then checks that it
// translated and ran without an evaluator error and that v3 of each of `lanes` reads `expected`.
inline void ExpectThreeSourceResult(std::span<const Shader::Gcn::GcnInst> insts, uint32_t v0, uint32_t v1,
                                    uint32_t v2, uint32_t v3_before, uint32_t expected,
                                    std::initializer_list<int> lanes) {
    Harness harness;
    gcn_eval::WaveState state;
    state.SetVgpr(0, v0);
    state.SetVgpr(1, v1);
    state.SetVgpr(2, v2);
    state.SetVgpr(3, v3_before);
    harness.Run(insts, state);
    EXPECT_TRUE(state.errors.empty()) << state.errors.front();
    EXPECT_FALSE(harness.info.translation_failed);
    for (int lane : lanes)
        EXPECT_EQ(state.vgpr[lane][3], expected) << std::hex << state.vgpr[lane][3];
}

}  // namespace translate_test
