// Control and memory barriers.
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

Id U32Constant(EmitContext& ctx, uint32_t value) {
    return ctx.Constant(ctx.u32_types[1], value);
}

// AcquireRelease | UniformMemory | WorkgroupMemory | AtomicCounterMemory | ImageMemory.
constexpr uint32_t kAllMemory = 0xD48;

void MemoryBarrier(EmitContext& ctx, spv::Scope scope) {
    ctx.OpMemoryBarrier(U32Constant(ctx, static_cast<uint32_t>(scope)), U32Constant(ctx, kAllMemory));
}

}  // namespace

void EmitBarrier(EmitContext& ctx) {
    const Id execution = U32Constant(ctx, static_cast<uint32_t>(spv::Scope::Workgroup));
    if (ctx.l_stage == SwStage::TessellationControl) {
        // A pure execution barrier among the patch's invocations.
        ctx.OpControlBarrier(execution, U32Constant(ctx, static_cast<uint32_t>(spv::Scope::Invocation)),
                             ctx.const_u32_zero);
        return;
    }
    const uint32_t semantics = static_cast<uint32_t>(spv::MemorySemanticsMask::AcquireRelease) |
                               static_cast<uint32_t>(spv::MemorySemanticsMask::WorkgroupMemory);
    ctx.OpControlBarrier(execution, execution, U32Constant(ctx, semantics));
}

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup);
}

void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device);
}

}  // namespace Shader::Backend::SPIRV
