/*
 * Translates the IR's floating-point operations into SPIR-V, mostly one instruction each, with the
 * 32-bit and 64-bit variants differing in result type. Add, subtract, multiply, divide and fused
 * multiply-add pass through NoContraction, while the other operations are emitted undecorated.
 * Three-operand minimum, maximum and median go to the shared trinary helpers. Comparisons are
 * generated by a macro and, like the NaN and infinity tests, yield a boolean whatever the operand
 * width.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_trinary.h"

namespace Shader::Backend::SPIRV {

namespace {

// Keeps the driver from fusing or reassociating: the console rounds each of these operations on its own.
Id NoContraction(EmitContext& ctx, Id result) {
    // The decoration is attached to the result id, which is returned unchanged so that the call
    // can wrap the emitting expression.
    ctx.Decorate(result, spv::Decoration::NoContraction);
    return result;
}

Id F32(EmitContext& ctx) {
    return ctx.f32_types[1];
}
Id F64(EmitContext& ctx) {
    return ctx.f64_types[1];
}
Id Bool(EmitContext& ctx) {
    return ctx.bool_types[1];
}

}  // namespace

Id EmitFPAbs32(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(F32(ctx), value);
}
Id EmitFPAbs64(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(F64(ctx), value);
}
// The unnamed instruction parameter is not used; the decoration is applied whatever the
// instruction's flags say.
Id EmitFPAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFAdd(F32(ctx), a, b));
}
Id EmitFPAdd64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFAdd(F64(ctx), a, b));
}
Id EmitFPSub32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFSub(F32(ctx), a, b));
}
// An explicit fused multiply-add counts as one operation, so it stays fused under the decoration.
// Replacing it with a multiply and an add would round twice.
Id EmitFPFma32(EmitContext& ctx, IR::Inst*, Id a, Id b, Id c) {
    return NoContraction(ctx, ctx.OpFma(F32(ctx), a, b, c));
}
Id EmitFPFma64(EmitContext& ctx, IR::Inst*, Id a, Id b, Id c) {
    return NoContraction(ctx, ctx.OpFma(F64(ctx), a, b, c));
}
// If one operand is NaN, the standard instruction leaves open which operand is returned; the same
// holds for the minimum.
Id EmitFPMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(F32(ctx), a, b);
}
Id EmitFPMax64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(F64(ctx), a, b);
}
Id EmitFPMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(F32(ctx), a, b);
}
Id EmitFPMin64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(F64(ctx), a, b);
}
// Hands Trinary both the AMD three-operand instruction and the ordinary two-operand one, from
// which the same result can be composed as min(a, min(b, c)).
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Trinary(ctx, F32(ctx), &Sirit::Module::OpFMin3AMD, &Sirit::Module::OpFMin, a, b, c);
}
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Trinary(ctx, F32(ctx), &Sirit::Module::OpFMax3AMD, &Sirit::Module::OpFMax, a, b, c);
}
// Median needs both minimum and maximum for a composed form: for 5, 1 and 3, max(min(5, 1),
// min(max(5, 1), 3)) is 3.
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Median(ctx, F32(ctx), &Sirit::Module::OpFMid3AMD, &Sirit::Module::OpFMin, &Sirit::Module::OpFMax, a, b, c);
}
Id EmitFPMul32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFMul(F32(ctx), a, b));
}
Id EmitFPMul64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFMul(F64(ctx), a, b));
}
Id EmitFPDiv32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFDiv(F32(ctx), a, b));
}
Id EmitFPDiv64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return NoContraction(ctx, ctx.OpFDiv(F64(ctx), a, b));
}
Id EmitFPNeg32(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(F32(ctx), value);
}
Id EmitFPNeg64(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(F64(ctx), value);
}
// A plain division of 1.0 by the value, so 4.0 gives 0.25. Unlike EmitFPDiv32, the result carries
// no NoContraction.
Id EmitFPRecip32(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(F32(ctx), ctx.Constant(F32(ctx), 1.0f), value);
}
Id EmitFPRecip64(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(F64(ctx), ctx.Constant(F64(ctx), 1.0), value);
}
// The result is undefined in SPIR-V for zero and negative input.
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(F32(ctx), value);
}
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(F64(ctx), value);
}
Id EmitFPSqrt(EmitContext& ctx, Id value) {
    return ctx.OpSqrt(F32(ctx), value);
}
// The IR's angles are in revolutions.
Id EmitFPSin(EmitContext& ctx, Id value) {
    // An input of 0.25 is scaled to pi/2, which gives a sine of 1.
    return ctx.OpSin(F32(ctx), ctx.OpFMul(F32(ctx), ctx.const_two_pi, value));
}
Id EmitFPCos(EmitContext& ctx, Id value) {
    return ctx.OpCos(F32(ctx), ctx.OpFMul(F32(ctx), ctx.const_two_pi, value));
}
Id EmitFPExp2(EmitContext& ctx, Id value) {
    return ctx.OpExp2(F32(ctx), value);
}
// Undefined in SPIR-V when a is negative, or when a is 0 and b is not positive.
Id EmitFPPow(EmitContext& ctx, Id a, Id b) {
    return ctx.OpPow(F32(ctx), a, b);
}
// Computes value times two to the power of exponent, which is an integer: 1.5 and 3 give 12.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent) {
    return ctx.OpLdexp(F32(ctx), value, exponent);
}
// Undefined for zero and negative input, as with the reciprocal square root.
Id EmitFPLog2(EmitContext& ctx, Id value) {
    return ctx.OpLog2(F32(ctx), value);
}
// Clamps to 0 through 1, so 1.7 becomes 1 and -0.2 becomes 0. The result for NaN is not defined by
// the instruction.
Id EmitFPSaturate32(EmitContext& ctx, Id value) {
    const Id zero = ctx.Constant(F32(ctx), 0.0f);
    const Id one = ctx.Constant(F32(ctx), 1.0f);
    return ctx.OpFClamp(F32(ctx), value, zero, one);
}
Id EmitFPSaturate64(EmitContext& ctx, Id value) {
    const Id zero = ctx.Constant(F64(ctx), 0.0);
    const Id one = ctx.Constant(F64(ctx), 1.0);
    return ctx.OpFClamp(F64(ctx), value, zero, one);
}
// min_value must not exceed max_value, or the result is undefined.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    return ctx.OpFClamp(F32(ctx), value, min_value, max_value);
}
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    return ctx.OpFClamp(F64(ctx), value, min_value, max_value);
}
// Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
Id EmitFPRoundEven32(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(F32(ctx), value);
}
Id EmitFPRoundEven64(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(F64(ctx), value);
}
Id EmitFPFloor32(EmitContext& ctx, Id value) {
    return ctx.OpFloor(F32(ctx), value);
}
Id EmitFPFloor64(EmitContext& ctx, Id value) {
    return ctx.OpFloor(F64(ctx), value);
}
Id EmitFPCeil32(EmitContext& ctx, Id value) {
    return ctx.OpCeil(F32(ctx), value);
}
Id EmitFPCeil64(EmitContext& ctx, Id value) {
    return ctx.OpCeil(F64(ctx), value);
}
// Rounds toward zero, so -1.5 becomes -1, where EmitFPFloor32 gives -2.
Id EmitFPTrunc32(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(F32(ctx), value);
}
Id EmitFPTrunc64(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(F64(ctx), value);
}
// Computes the value minus its floor, so the result is not negative: -0.25 gives 0.75.
Id EmitFPFract32(EmitContext& ctx, Id value) {
    return ctx.OpFract(F32(ctx), value);
}
Id EmitFPFract64(EmitContext& ctx, Id value) {
    return ctx.OpFract(F64(ctx), value);
}
// The struct holds the significand in member 0 and the exponent in member 1. The significand's
// magnitude is at least 0.5 and below 1, or 0 for zero: 8.0 splits into 0.5 and 4.
Id EmitFPFrexpSig32(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(F32(ctx), ctx.OpFrexpStruct(ctx.frexp_result_f32, value), 0u);
}
Id EmitFPFrexpSig64(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(F64(ctx), ctx.OpFrexpStruct(ctx.frexp_result_f64, value), 0u);
}
// The exponent comes out signed and is recast to u32 without changing its bits: 0.25 is 0.5 times
// two to the power of -1, so the result is 0xFFFFFFFF.
Id EmitFPFrexpExp32(EmitContext& ctx, Id value) {
    const Id exponent = ctx.OpCompositeExtract(ctx.s32_types[1], ctx.OpFrexpStruct(ctx.frexp_result_f32, value), 1u);
    return ctx.OpBitcast(ctx.u32_types[1], exponent);
}
// The exponent is a 32-bit integer for f64 input too; only the struct type differs.
Id EmitFPFrexpExp64(EmitContext& ctx, Id value) {
    const Id exponent = ctx.OpCompositeExtract(ctx.s32_types[1], ctx.OpFrexpStruct(ctx.frexp_result_f64, value), 1u);
    return ctx.OpBitcast(ctx.u32_types[1], exponent);
}

// Both widths share one body because the result is a boolean and the operands carry their own
// type.
#define SPIRV_FP_COMPARE(name)                                                                                  \
    Id EmitFP##name##32(EmitContext& ctx, Id lhs, Id rhs) {                                                     \
        return ctx.OpF##name(Bool(ctx), lhs, rhs);                                                              \
    }                                                                                                           \
    Id EmitFP##name##64(EmitContext& ctx, Id lhs, Id rhs) {                                                     \
        return ctx.OpF##name(Bool(ctx), lhs, rhs);                                                              \
    }
// The variants differ only for NaN: ordered comparisons are then false and unordered ones true.
// Comparing NaN with 1.0 gives false for OrdNotEqual and true for UnordNotEqual, so swapping them
// changes how shaders branch.
SPIRV_FP_COMPARE(OrdEqual)
SPIRV_FP_COMPARE(UnordEqual)
SPIRV_FP_COMPARE(OrdNotEqual)
SPIRV_FP_COMPARE(UnordNotEqual)
SPIRV_FP_COMPARE(OrdLessThan)
SPIRV_FP_COMPARE(UnordLessThan)
SPIRV_FP_COMPARE(OrdGreaterThan)
SPIRV_FP_COMPARE(UnordGreaterThan)
SPIRV_FP_COMPARE(OrdLessThanEqual)
SPIRV_FP_COMPARE(UnordLessThanEqual)
SPIRV_FP_COMPARE(OrdGreaterThanEqual)
SPIRV_FP_COMPARE(UnordGreaterThanEqual)
#undef SPIRV_FP_COMPARE

Id EmitFPIsNan32(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(Bool(ctx), value);
}
Id EmitFPIsNan64(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(Bool(ctx), value);
}
// True for both positive and negative infinity; the sign is not distinguished.
Id EmitFPIsInf32(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(Bool(ctx), value);
}
Id EmitFPIsInf64(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(Bool(ctx), value);
}

// The class test is lowered before the back end runs.
void EmitFPCmpClass32(EmitContext&) {
    UNREACHABLE();
}

}  // namespace Shader::Backend::SPIRV
