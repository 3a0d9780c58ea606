// The structured control flow of a program, as the structurizer leaves it and the back end walks it.
#pragma once

#include <cstdint>
#include <vector>

#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

// A tagged union: `type` tells which member of `data` is live, so read it first. Return and
// Unreachable need no data.
struct AbstractSyntaxNode {
    enum class Type : uint32_t {
        Block = 0,
        If = 1,
        EndIf = 2,
        Loop = 3,
        Repeat = 4,
        Break = 5,
        Return = 6,
        Unreachable = 7,
    };
    union Data {
        IR::Block* block;
        struct {
            U1 cond;
            IR::Block* body;
            IR::Block* merge;
        } if_node;
        struct {
            IR::Block* merge;
        } end_if;
        struct {
            IR::Block* body;
            IR::Block* continue_block;
            IR::Block* merge;
        } loop;
        struct {
            U1 cond;
            IR::Block* loop_header;
            IR::Block* merge;
        } repeat;
        struct {
            U1 cond;
            IR::Block* merge;
            IR::Block* skip;
        } break_node;
    };

    // The empty braces initialize the first union member, so a default node is a Block node whose
    // pointer is null.
    Data data{};
    Type type{};
};
// The largest members hold a U1 and two block pointers, which leaves the U1 the room of two
// pointers: 16 + 8 + 8 = 32 bytes on a 64-bit target.
static_assert(sizeof(AbstractSyntaxNode::Data) == 4 * sizeof(void*));

using AbstractSyntaxList = std::vector<AbstractSyntaxNode>;

}  // namespace Shader::IR
