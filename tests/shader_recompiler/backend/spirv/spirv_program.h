// A one-block program for the back-end tests: compute stage by default, a device profile close to lavapipe's,
// the IR built through the emitter, and the module emitted by the back end.
#pragma once

#include <cstdint>
#include <vector>

#include "ir_test_util.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace shader_spirv_test {

using namespace Shader;

struct SpirvProgram {
    explicit SpirvProgram(SwStage sw_stage = SwStage::Compute, HwStage hw_stage = HwStage::Compute) {
        t.info.sw_stage = sw_stage;
        t.info.hw_stage = hw_stage;
        runtime.stage = sw_stage;
        runtime.hw_stage = hw_stage;
        if (sw_stage == SwStage::Compute) {
            runtime.cs_info.workgroup_size = {1, 1, 1};
        }
        profile.supports_fp32_inf_nan_preserve = true;
        profile.supports_fp16_inf_nan_preserve = true;
        profile.supports_fp64_inf_nan_preserve = true;
        block = &t.NewBlock();
        Ir().Prologue();
    }

    IR::IREmitter Ir() {
        return IR::IREmitter{*block, block->end()};
    }

    // A guest buffer with views of the given IR type bits; returns its index.
    uint32_t AddBuffer(IR::Type used_types, bool written = true, BufferType type = BufferType::Guest) {
        BufferResource buffer;
        buffer.used_types = static_cast<uint32_t>(used_types);
        buffer.is_written = written;
        buffer.buffer_type = type;
        t.info.buffers.push_back(buffer);
        return static_cast<uint32_t>(t.info.buffers.size() - 1);
    }

    // Closes the block with the epilogue and a return, then emits the module.
    std::vector<uint32_t> Emit() {
        Ir().Epilogue();
        IR::AbstractSyntaxNode node;
        node.type = IR::AbstractSyntaxNode::Type::Block;
        node.data.block = block;
        t.program.syntax_list.push_back(node);
        IR::AbstractSyntaxNode ret;
        ret.type = IR::AbstractSyntaxNode::Type::Return;
        t.program.syntax_list.push_back(ret);
        return Backend::SPIRV::EmitSPIRV(profile, runtime, t.program, bindings);
    }

    shader_ir_test::TestProgram t;
    Profile profile;
    RuntimeInfo runtime;
    Backend::Bindings bindings;
    IR::Block* block = nullptr;
};

}  // namespace shader_spirv_test
