// One shader's IR: its structured control flow, blocks and the counter of virtual registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

struct Program {
    explicit Program(Info& info_) : info{info_} {}

    AbstractSyntaxList syntax_list;
    // In the order of the Block nodes of syntax_list.
    BlockList blocks;
    // Post order, the entry block last.
    BlockList post_order_blocks;
    uint32_t next_virtual_register = 0;
    Info& info;
};

// Writes the program and its syntax list as text under the shader dump directory when ZELTOR_DUMP_SHADERS is on.
void DumpProgram(const Program& program, const Info& info, const std::string& type = "");

}  // namespace Shader::IR
