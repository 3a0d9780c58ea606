/*
 * Translates integer and logical operations of the shader IR into SPIR-V instructions and hands
 * back the id of the result. Nothing is calculated here: the arithmetic happens later, when the
 * shader runs. Integer results are typed as unsigned, and the opcode decides whether the bits are
 * read as signed. The context supplies the types and constants and collects the instructions, so
 * the order of calls becomes the order of instructions. Several 64-bit operations are built from
 * two 32-bit words or from masks and shifts, and their partial results are then combined.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_trinary.h"

namespace Shader::Backend::SPIRV {

namespace {

// The index is the number of components: entry 1 is the scalar, entry 2 the two-component vector
// used when a u64 is split.
Id U32(EmitContext& ctx) {
    return ctx.u32_types[1];
}
Id U64(EmitContext& ctx) {
    return ctx.u64_type;
}
Id Bool(EmitContext& ctx) {
    return ctx.bool_types[1];
}

// The low and high words of a u64.
std::pair<Id, Id> Split(EmitContext& ctx, Id value) {
    // A bitcast from a 64-bit scalar to a vector puts the low-order bits in component 0. For
    // 0x0000000100000002 that gives low = 2 and high = 1.
    const Id words = ctx.OpBitcast(ctx.u32_types[2], value);
    const Id low = ctx.OpCompositeExtract(U32(ctx), words, 0u);
    const Id high = ctx.OpCompositeExtract(U32(ctx), words, 1u);
    return {low, high};
}

}  // namespace

// Addition wraps modulo 2^32, so one instruction serves signed and unsigned operands alike.
Id EmitIAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpIAdd(U32(ctx), a, b);
}
Id EmitIAdd64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAdd(U64(ctx), a, b);
}
// The returned id is a two-member struct, not a plain u32: member 0 is the wrapped sum and member
// 1 the carry. 0xFFFFFFFF + 1 gives {0, 1}. The user of the result has to extract the member it
// wants.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAddCarry(ctx.full_result_u32x2, a, b);
}
Id EmitISub32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(U32(ctx), a, b);
}
Id EmitISub64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(U64(ctx), a, b);
}
// Keeps the low 32 bits of the product, which are the same for signed and unsigned operands. Only
// the high half depends on the sign, hence the separate EmitSMulHi and EmitUMulHi.
Id EmitIMul32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(U32(ctx), a, b);
}
Id EmitIMul64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(U64(ctx), a, b);
}
// The operand types have to match the members of the result struct, so both are cast to s32 first
// and the high word is cast back to u32. For a = 0xFFFFFFFF and b = 2 the product is -2, whose
// high word is 0xFFFFFFFF; EmitUMulHi gives 1 for the same bits.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id s32 = ctx.s32_types[1];
    const Id sa = ctx.OpBitcast(s32, a);
    const Id sb = ctx.OpBitcast(s32, b);
    const Id high = ctx.OpCompositeExtract(s32, ctx.OpSMulExtended(ctx.full_result_i32x2, sa, sb), 1u);
    return ctx.OpBitcast(U32(ctx), high);
}
Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    return ctx.OpCompositeExtract(U32(ctx), ctx.OpUMulExtended(ctx.full_result_u32x2, a, b), 1u);
}
// The opcode sets the signedness: 0xFFFFFFF8 / 2 is 0xFFFFFFFC here but 0x7FFFFFFC in EmitUDiv32.
// SPIR-V leaves the result undefined for a zero divisor, so b must be nonzero.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSDiv(U32(ctx), a, b);
}
Id EmitUDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUDiv(U32(ctx), a, b);
}
// With OpSMod a nonzero result takes the sign of the divisor b, unlike the C++ % operator: -7 mod
// 3 is 2, not -1.
Id EmitSMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMod(U32(ctx), a, b);
}
Id EmitUMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMod(U32(ctx), a, b);
}
// This is 0 - value in two's complement, so 1 becomes 0xFFFFFFFF and 0x80000000 maps to itself.
Id EmitINeg32(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(U32(ctx), value);
}
Id EmitINeg64(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(U64(ctx), value);
}
Id EmitIAbs32(EmitContext& ctx, Id value) {
    return ctx.OpSAbs(U32(ctx), value);
}
// The shift amount goes through unmasked. SPIR-V defines the result only for amounts below the
// width of base: 32 here, 64 in the 64-bit forms.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(U32(ctx), base, shift);
}
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(U64(ctx), base, shift);
}
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(U32(ctx), base, shift);
}
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(U64(ctx), base, shift);
}
// Vacated bits are filled with the sign bit even though the type is unsigned: 0x80000000 shifted
// by 4 gives 0xF8000000, where the logical shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(U32(ctx), base, shift);
}
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(U64(ctx), base, shift);
}
Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseAnd(U32(ctx), a, b);
}
Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseAnd(U64(ctx), a, b);
}
Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseOr(U32(ctx), a, b);
}
Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseOr(U64(ctx), a, b);
}
Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseXor(U32(ctx), a, b);
}
Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseXor(U64(ctx), a, b);
}
// Replaces count bits of base, starting at offset, with the low bits of insert. offset + count
// must not exceed 32; a count of 0 yields base.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(U32(ctx), base, insert, offset, count);
}
// Vulkan takes only 32-bit operands for OpBitFieldInsert, so the 64-bit form is masks and shifts:
// field = (count == 0 ? 0 : ~0 >> (64 - count)) << offset; result = (base & ~field) | ((insert << offset) & field).
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    const Id u64 = U64(ctx);
    const Id u32 = U32(ctx);
    const Id all_ones = ctx.Constant(u64, ~uint64_t{0});
    // This is how many high bits to drop from the all-ones word. For count = 8 it is 56, which
    // leaves ones = 0xFF, and offset = 4 moves that to field = 0xFF0.
    const Id spare = ctx.OpISub(u32, ctx.Constant(u32, 64u), count);
    const Id empty = ctx.OpIEqual(Bool(ctx), count, ctx.Constant(u32, 0u));
    // With count = 0 the shift amount is 64, for which SPIR-V defines no result. The select
    // discards that value and takes zero, so field is empty and base comes through unchanged.
    const Id ones = ctx.OpSelect(u64, empty, ctx.const_u64_zero, ctx.OpShiftRightLogical(u64, all_ones, spare));
    const Id field = ctx.OpShiftLeftLogical(u64, ones, offset);
    const Id kept = ctx.OpBitwiseAnd(u64, base, ctx.OpNot(u64, field));
    // The mask cuts off insert bits above count: 0x1FF with offset 4 becomes 0x1FF0, and a count
    // of 8 trims it to 0xFF0.
    const Id placed = ctx.OpBitwiseAnd(u64, ctx.OpShiftLeftLogical(u64, insert, offset), field);
    return ctx.OpBitwiseOr(u64, kept, placed);
}
// The top bit of the field is copied upwards: base 0xF0, offset 4, count 4 gives 0xFFFFFFFF, while
// EmitBitFieldUExtract gives 0xF.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) {
    return ctx.OpBitFieldSExtract(U32(ctx), base, offset, count);
}
Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) {
    return ctx.OpBitFieldUExtract(U32(ctx), base, offset, count);
}
Id EmitBitReverse32(EmitContext& ctx, Id value) {
    return ctx.OpBitReverse(U32(ctx), value);
}
Id EmitBitCount32(EmitContext& ctx, Id value) {
    return ctx.OpBitCount(U32(ctx), value);
}
// Each word is counted on its own and the sums are added, so the result is a u32 from 0 to 64.
Id EmitBitCount64(EmitContext& ctx, Id value) {
    const auto [low, high] = Split(ctx, value);
    const Id low_count = ctx.OpBitCount(U32(ctx), low);
    const Id high_count = ctx.OpBitCount(U32(ctx), high);
    return ctx.OpIAdd(U32(ctx), low_count, high_count);
}
Id EmitBitwiseNot32(EmitContext& ctx, Id value) {
    return ctx.OpNot(U32(ctx), value);
}
Id EmitBitwiseNot64(EmitContext& ctx, Id value) {
    return ctx.OpNot(U64(ctx), value);
}
// Lowered before the back end runs.
Id EmitMaskedBitCount32(EmitContext&, Id, Id, bool) {
    UNREACHABLE_MSG("Unreachable instruction");
}
// Finds the highest 1 bit of a non-negative value, or the highest 0 bit of a negative one:
// 0xFFFFFFF0 gives 3. Both 0 and -1 give ~0u.
Id EmitFindSMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindSMsb(U32(ctx), value);
}
Id EmitFindUMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindUMsb(U32(ctx), value);
}
// The high word wins if it has a bit set, otherwise the low word's answer is used. For 1 << 40 the
// high word yields 8 and the result is 40. For zero both searches give ~0u, and the low one is
// returned as it is.
Id EmitFindUMsb64(EmitContext& ctx, Id value) {
    const Id words = ctx.OpBitcast(ctx.u32_types[2], value);
    const Id high_word = ctx.OpCompositeExtract(U32(ctx), words, 1u);
    const Id low_word = ctx.OpCompositeExtract(U32(ctx), words, 0u);
    const Id high = ctx.OpFindUMsb(U32(ctx), high_word);
    const Id low = ctx.OpFindUMsb(U32(ctx), low_word);
    const Id has_high = ctx.OpINotEqual(Bool(ctx), high, ctx.Constant(U32(ctx), ~0u));
    // This wraps to 31 when the high word is zero, but has_high is false then and the value is not
    // chosen.
    const Id high_index = ctx.OpIAdd(U32(ctx), high, ctx.Constant(U32(ctx), 32u));
    return ctx.OpSelect(U32(ctx), has_high, high_index, low);
}
Id EmitFindILsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindILsb(U32(ctx), value);
}
// Mirrors EmitFindUMsb64 with the low word taking priority. For 1 << 40 the low search finds
// nothing and the high one gives 8, so the result is 40.
Id EmitFindILsb64(EmitContext& ctx, Id value) {
    const auto [low_word, high_word] = Split(ctx, value);
    const Id none = ctx.Constant(U32(ctx), ~0u);
    const Id low = ctx.OpFindILsb(U32(ctx), low_word);
    const Id high = ctx.OpFindILsb(U32(ctx), high_word);
    const Id has_low = ctx.OpINotEqual(Bool(ctx), low, none);
    const Id has_high = ctx.OpINotEqual(Bool(ctx), high, none);
    const Id high_plus_32 = ctx.OpIAdd(U32(ctx), high, ctx.Constant(U32(ctx), 32u));
    // Here the high word is the fallback, so its "nothing found" value must be kept apart from the
    // +32. Without this select a zero input would return 31 and not ~0u.
    const Id high_index = ctx.OpSelect(U32(ctx), has_high, high_plus_32, none);
    return ctx.OpSelect(U32(ctx), has_low, low, high_index);
}
Id EmitSMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMin(U32(ctx), a, b);
}
Id EmitUMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMin(U32(ctx), a, b);
}
Id EmitSMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMax(U32(ctx), a, b);
}
Id EmitUMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMax(U32(ctx), a, b);
}
// Trinary receives both the AMD three-operand instruction and the plain two-operand one. The two
// must agree in signedness and direction, as they do in the three variants below.
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Trinary(ctx, U32(ctx), &Sirit::Module::OpSMin3AMD, &Sirit::Module::OpSMin, a, b, c);
}
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Trinary(ctx, U32(ctx), &Sirit::Module::OpUMin3AMD, &Sirit::Module::OpUMin, a, b, c);
}
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Trinary(ctx, U32(ctx), &Sirit::Module::OpSMax3AMD, &Sirit::Module::OpSMax, a, b, c);
}
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Trinary(ctx, U32(ctx), &Sirit::Module::OpUMax3AMD, &Sirit::Module::OpUMax, a, b, c);
}
// Median needs both min and max besides the AMD instruction, since a middle value can be composed
// from those two.
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Median(ctx, U32(ctx), &Sirit::Module::OpSMid3AMD, &Sirit::Module::OpSMin, &Sirit::Module::OpSMax, a, b, c);
}
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return Median(ctx, U32(ctx), &Sirit::Module::OpUMid3AMD, &Sirit::Module::OpUMin, &Sirit::Module::OpUMax, a, b, c);
}
// min must not be greater than max, or the result of the clamp is undefined.
Id EmitSClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) {
    return ctx.OpSClamp(U32(ctx), value, min, max);
}
Id EmitUClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) {
    return ctx.OpUClamp(U32(ctx), value, min, max);
}

// Defines the 32-bit and 64-bit emitters of one comparison. Their bodies are identical because the
// result is a bool either way and the operand width comes from the ids passed in.
#define SPIRV_INT_COMPARE(name)                                                                                 \
    Id Emit##name##32(EmitContext& ctx, Id lhs, Id rhs) {                                                       \
        return ctx.Op##name(Bool(ctx), lhs, rhs);                                                               \
    }                                                                                                           \
    Id Emit##name##64(EmitContext& ctx, Id lhs, Id rhs) {                                                       \
        return ctx.Op##name(Bool(ctx), lhs, rhs);                                                               \
    }
// The argument is pasted into both the function names and the opcode, so SLessThan yields
// EmitSLessThan32 and EmitSLessThan64, both calling OpSLessThan. It must match the opcode's
// spelling.
SPIRV_INT_COMPARE(SLessThan)
SPIRV_INT_COMPARE(ULessThan)
SPIRV_INT_COMPARE(IEqual)
SPIRV_INT_COMPARE(SLessThanEqual)
SPIRV_INT_COMPARE(ULessThanEqual)
SPIRV_INT_COMPARE(SGreaterThan)
SPIRV_INT_COMPARE(UGreaterThan)
SPIRV_INT_COMPARE(INotEqual)
SPIRV_INT_COMPARE(SGreaterThanEqual)
SPIRV_INT_COMPARE(UGreaterThanEqual)
#undef SPIRV_INT_COMPARE

Id EmitLogicalOr(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalOr(Bool(ctx), a, b);
}
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalAnd(Bool(ctx), a, b);
}
// For two bools "not equal" is exclusive or, and SPIR-V has no separate logical xor.
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalNotEqual(Bool(ctx), a, b);
}
Id EmitLogicalNot(EmitContext& ctx, Id value) {
    return ctx.OpLogicalNot(Bool(ctx), value);
}

}  // namespace Shader::Backend::SPIRV
