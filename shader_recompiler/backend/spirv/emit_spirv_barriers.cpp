/*
 * Emits the control and memory barriers of a shader, with scopes and semantics passed as constant
 * ids, as SPIR-V requires. The two memory-only barriers share a helper and differ just in scope.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

constexpr uint32_t kAllMemory = 0xD48;  // AcquireRelease | Uniform | Workgroup | AtomicCounter | Image

Id U32(EmitContext& ctx, uint32_t value) {
    return ctx.Constant(ctx.u32_types[1], value);
}

void MemoryBarrier(EmitContext& ctx, spv::Scope scope) {
    const Id scope_id = U32(ctx, static_cast<uint32_t>(scope));
    const Id semantics = U32(ctx, kAllMemory);
    ctx.OpMemoryBarrier(scope_id, semantics);
}

}  // namespace

// A hull shader's barrier only orders the patch's invocations; elsewhere it also orders workgroup memory.
void EmitBarrier(EmitContext& ctx) {
    const bool hull = ctx.l_stage == SwStage::TessellationControl;
    const spv::Scope memory = hull ? spv::Scope::Invocation : spv::Scope::Workgroup;
    // 0x108 is AcquireRelease (0x8) with WorkgroupMemory (0x100). A hull shader has no workgroup
    // memory to order, so its semantics are empty.
    const uint32_t semantics = hull ? 0u : 0x108u;
    const Id execution_scope = U32(ctx, static_cast<uint32_t>(spv::Scope::Workgroup));
    const Id memory_scope = U32(ctx, static_cast<uint32_t>(memory));
    const Id semantics_id = U32(ctx, semantics);
    ctx.OpControlBarrier(execution_scope, memory_scope, semantics_id);
}

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup);
}

// Device scope makes the ordering reach beyond the workgroup, to other invocations on the same
// device.
void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device);
}

}  // namespace Shader::Backend::SPIRV
