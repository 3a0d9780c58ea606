/*
 * Maps each IR conversion to a single SPIR-V convert instruction, choosing the result type from
 * the emit context. The function names give the destination first and the source second, so
 * EmitConvertF32U16 turns a u16 into an f32. The source width is not stated anywhere in the
 * emitted call; it follows from the type of the operand.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

// Every integer is of the unsigned type of its width; the instruction carries the signedness.
namespace Shader::Backend::SPIRV {

// Rounds toward zero: -2.7 becomes -2, held as 0xFFFFFFFE. A result that does not fit the integer
// is undefined in SPIR-V.
Id EmitConvertS32F32(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToS(ctx.u32_types[1], value);
}
Id EmitConvertS32F64(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToS(ctx.u32_types[1], value);
}
Id EmitConvertU32F32(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToU(ctx.u32_types[1], value);
}
Id EmitConvertF16F32(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f16_types[1], value);
}
Id EmitConvertF32F16(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f32_types[1], value);
}
Id EmitConvertF32F64(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f32_types[1], value);
}
Id EmitConvertF64F32(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f64_types[1], value);
}
// Reads the bits as signed, so 0xFFFFFFFF becomes -1.0, where EmitConvertF32U32 gives about
// 4.29e9.
Id EmitConvertF32S32(EmitContext& ctx, Id value) {
    return ctx.OpConvertSToF(ctx.f32_types[1], value);
}
Id EmitConvertF32U32(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.f32_types[1], value);
}
Id EmitConvertF64S32(EmitContext& ctx, Id value) {
    return ctx.OpConvertSToF(ctx.f64_types[1], value);
}
Id EmitConvertF64U32(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.f64_types[1], value);
}
Id EmitConvertF32U16(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.f32_types[1], value);
}
// Narrowing keeps the low bits: 0x12345 becomes 0x2345.
Id EmitConvertU16U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u16_type, value);
}
Id EmitConvertU32U16(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u32_types[1], value);
}
Id EmitConvertU64U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u64_type, value);
}
Id EmitConvertU8U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u8_type, value);
}
Id EmitConvertU32U8(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u32_types[1], value);
}
// Sign-extends, so 0x80 becomes 0xFFFFFF80; EmitConvertU32U8 zero-extends it to 0x80.
Id EmitConvertS32S8(EmitContext& ctx, Id value) {
    return ctx.OpSConvert(ctx.u32_types[1], value);
}
Id EmitConvertS32S16(EmitContext& ctx, Id value) {
    return ctx.OpSConvert(ctx.u32_types[1], value);
}

}  // namespace Shader::Backend::SPIRV
