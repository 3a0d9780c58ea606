// A program under construction for the IR tests: its pools, its shader record and blocks made on demand.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/dump.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"

namespace shader_ir_test {

// Failed IR checks end the process with this code.
inline constexpr int kStopCode = 23;

struct TestProgram {
    std::array<uint32_t, 16> user_data{};
    Shader::Pools pools;
    Shader::Info info{Shader::HwStage::Vertex, Shader::SwStage::Vertex,
                      Shader::ShaderParams{user_data, {}, 0x1234}};
    Shader::IR::Program program{info};

    // A new block, appended to the program's block list.
    Shader::IR::Block& NewBlock() {
        Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        return *block;
    }
};

// The opcodes of a block, in order.
inline std::vector<Shader::IR::Opcode> Opcodes(const Shader::IR::Block& block) {
    std::vector<Shader::IR::Opcode> ops;
    for (const Shader::IR::Inst& inst : block)
        ops.push_back(inst.GetOpcode());
    return ops;
}

// The block's dump text with the instruction addresses cut off, one string per line.
inline std::vector<std::string> DumpLines(const Shader::IR::Program& program, size_t block_index) {
    const Shader::IR::BlockNumbers numbers = Shader::IR::NumberBlocks(program.blocks);
    Shader::IR::InstNumbers inst_numbers;
    size_t next = 0;
    std::string text;
    for (size_t i = 0; i <= block_index; ++i)
        text = Shader::IR::DumpBlock(*program.blocks[i], numbers, inst_numbers, next);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.size() > 19 && line[0] == '[' && line[17] == ']')
            line = line.substr(19);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace shader_ir_test
