// A compute program for the lane pass tests, with its runtime info and profile, and the runs of it through the
// workgroup interpreter. Test programs write their per-invocation results to buffer kOut.
#pragma once

#include <functional>

#include "lane_interpreter.h"
#include "pass_test_util.h"
#include "shader_recompiler/profile.h"

namespace shader_lanes_test {

using namespace shader_passes_test;

inline constexpr uint32_t kOut = 9;

struct Compute : Cfg {
    Shader::RuntimeInfo runtime;
    Shader::Profile profile;

    explicit Compute(size_t blocks = 1, uint32_t shared_size = 1024) : Cfg(blocks) {
        t.info.hw_stage = Shader::HwStage::Compute;
        t.info.sw_stage = Shader::SwStage::Compute;
        runtime.hw_stage = Shader::HwStage::Compute;
        runtime.cs_info.cs_shared_memory_size = shared_size;
        runtime.cs_info.workgroup_size = {64, 1, 1};
        profile.max_shared_memory_size = 32768;
        profile.subgroup_size = 64;
    }
    // Writes `value` as word `slot` of this invocation's row of `columns` words.
    void Out(IREmitter& ir, const Value& value, uint32_t slot = 0, uint32_t columns = 1) {
        const U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
        const U32 at{ir.IAdd(ir.IMul(index, ir.Imm32(columns)), ir.Imm32(slot))};
        ir.StoreBufferU32(1, ir.Imm32(kOut), at, value, {});
    }
    // The words written to kOut by `invocations` invocations in subgroups of `subgroup`.
    std::vector<uint32_t> Run(uint32_t invocations = 64, uint32_t subgroup = 64, uint32_t columns = 1,
                              const std::function<void(LaneInterpreter&)>& setup = {}) {
        LaneInterpreter lanes(invocations, subgroup);
        lanes.workgroup_size = runtime.cs_info.workgroup_size;
        if (setup)
            setup(lanes);
        lanes.Run(program());
        EXPECT_TRUE(lanes.errors.empty()) << fmt::format("{}", fmt::join(lanes.errors, "\n"));
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < invocations * columns; ++i)
            out.push_back(lanes.BufferWord(kOut, i));
        return out;
    }

    // Syntax-list nodes: a block; an If over blocks b[body] .. merging at b[merge], closed by its EndIf.
    void SyntaxBlock(size_t block) {
        program().syntax_list.push_back({.data = {.block = b[block]}, .type = AbstractSyntaxNode::Type::Block});
    }
    void SyntaxIf(const U1& cond, size_t body, size_t merge) {
        AbstractSyntaxNode node{.type = AbstractSyntaxNode::Type::If};
        node.data.if_node = {cond, b[body], b[merge]};
        program().syntax_list.push_back(node);
        SyntaxBlock(body);
        AbstractSyntaxNode end{.type = AbstractSyntaxNode::Type::EndIf};
        end.data.end_if.merge = b[merge];
        program().syntax_list.push_back(end);
    }
};

}  // namespace shader_lanes_test
