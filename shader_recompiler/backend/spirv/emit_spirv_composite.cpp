/*
 * Emits SPIR-V that builds, splits, reinterprets and packs vectors, recording instructions in ctx
 * and returning the result's id. Vector construction and access come from one macro expanded per
 * component type, while packing relies on extended instructions, bit-field tables or conversion
 * functions held by ctx. Integer fields travel as raw bits inside float vectors, so the field
 * routines bitcast instead of converting numerically. The normalized 10:10:10:2 packers scale and
 * round, then hand over to the integer packer; their unpackers extract integers and divide.
 */
#include <array>
#include <bit>
#include <initializer_list>
#include <span>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {

namespace {

// A vector of immediates becomes a module-level constant.
template <typename... Ids>
Id Construct(EmitContext& ctx, IR::Inst* inst, Id type, Ids... elements) {
    // A constant composite may only refer to other constants, so a single non-immediate argument
    // forces the instruction form inside the function body.
    if (inst->AreAllArgsImmediates()) {
        return ctx.ConstantComposite(type, elements...);
    }
    return ctx.OpCompositeConstruct(type, elements...);
}

// Position and width of one packed component, in bits counted from the least significant end.
struct Field {
    uint32_t offset;
    uint32_t count;
};
// The fields of a layout must start at bit 0, follow each other without gaps and fill all 32 bits.
// InsertBitFields depends on this to overwrite stray high bits of the first component.
constexpr std::array<Field, 2> kLayout2x16{{{0, 16}, {16, 16}}};
constexpr std::array<Field, 4> kLayout4x8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
// The 2-bit field is the last component and takes the top bits, 30 and 31.
constexpr std::array<Field, 4> kLayout2_10_10_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};

// Packs the integer bit patterns held in a float vector into one u32, field by field.
template <size_t N>
Id InsertBitFields(EmitContext& ctx, Id value, const std::array<Field, N>& layout) {
    const Id u32 = ctx.u32_types[1];
    // The layout's length also selects the vector type, so a layout of N fields needs an input of
    // N components.
    const Id words = ctx.OpBitcast(ctx.u32_types[N], value);
    std::array<Id, N> components;
    for (uint32_t i = 0; i < N; ++i) {
        components[i] = ctx.OpCompositeExtract(u32, words, i);
    }
    // The first component is used whole, without masking. If it is -1 (0xFFFFFFFF) and the second
    // is 2, inserting 2 at bit 16 replaces the upper half and leaves 0x0002FFFF.
    Id result = components[0];
    for (uint32_t i = 1; i < N; ++i) {
        const Id offset = ctx.Constant(u32, layout[i].offset);
        const Id count = ctx.Constant(u32, layout[i].count);
        // Only the low count bits of the component are inserted, so a value too wide for its field
        // is truncated and never spills into a neighbour.
        result = ctx.OpBitFieldInsert(u32, result, components[i], offset, count);
    }
    return result;
}

// The fields of a u32 as a u32 vector, zero- or sign-extended.
template <bool is_signed, size_t N>
Id ExtractBitFields(EmitContext& ctx, Id value, const std::array<Field, N>& layout) {
    const Id u32 = ctx.u32_types[1];
    std::array<Id, N> fields;
    for (uint32_t i = 0; i < N; ++i) {
        const Id offset = ctx.Constant(u32, layout[i].offset);
        const Id count = ctx.Constant(u32, layout[i].count);
        // The signed form copies the field's top bit upwards: a 10-bit field of 0x3FF becomes
        // 0xFFFFFFFF, or -1, where the unsigned form gives 1023. Both are kept in u32 types, so
        // the reader of the bits decides on the sign.
        fields[i] = is_signed ? ctx.OpBitFieldSExtract(u32, value, offset, count)
                              : ctx.OpBitFieldUExtract(u32, value, offset, count);
    }
    return ctx.OpCompositeConstruct(ctx.u32_types[N], fields);
}

// Returns the integers as float-typed bits, the form InsertBitFields accepts. Callers that need
// numeric values must use ExtractBitFields, since converting these floats would misread the bits.
template <bool is_signed, size_t N>
Id UnpackFields(EmitContext& ctx, Id value, const std::array<Field, N>& layout) {
    return ctx.OpBitcast(ctx.f32_types[N], ExtractBitFields<is_signed>(ctx, value, layout));
}

// Builds module-level constants, so the clamp limits and scales below cost no instructions in the
// function body.
Id F32x4Constant(EmitContext& ctx, std::array<float, 4> values) {
    const Id f32 = ctx.f32_types[1];
    std::array<Id, 4> components;
    for (size_t i = 0; i < components.size(); ++i) {
        components[i] = ctx.Constant(f32, values[i]);
    }
    return ctx.ConstantComposite(ctx.f32_types[4], std::span<const Id>(components));
}

}  // namespace

// The U32 and F32 vector families differ only in their component type.
#define SPIRV_COMPOSITE_FAMILY(T, types)                                                                        \
    Id EmitCompositeConstruct##T##x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {                          \
        return Construct(ctx, inst, ctx.types[2], e1, e2);                                                      \
    }                                                                                                           \
    Id EmitCompositeConstruct##T##x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {                   \
        return Construct(ctx, inst, ctx.types[3], e1, e2, e3);                                                  \
    }                                                                                                           \
    Id EmitCompositeConstruct##T##x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {            \
        return Construct(ctx, inst, ctx.types[4], e1, e2, e3, e4);                                              \
    }                                                                                                           \
    Id EmitCompositeConstruct##T##x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {                        \
        return Construct(ctx, inst, ctx.types[4], e1, e2);                                                      \
    }                                                                                                           \
    Id EmitCompositeExtract##T##x2(EmitContext& ctx, Id composite, uint32_t index) {                            \
        return ctx.OpCompositeExtract(ctx.types[1], composite, index);                                          \
    }                                                                                                           \
    Id EmitCompositeExtract##T##x3(EmitContext& ctx, Id composite, uint32_t index) {                            \
        return ctx.OpCompositeExtract(ctx.types[1], composite, index);                                          \
    }                                                                                                           \
    Id EmitCompositeExtract##T##x4(EmitContext& ctx, Id composite, uint32_t index) {                            \
        return ctx.OpCompositeExtract(ctx.types[1], composite, index);                                          \
    }                                                                                                           \
    Id EmitCompositeInsert##T##x2(EmitContext& ctx, Id composite, Id object, uint32_t index) {                  \
        return ctx.OpCompositeInsert(ctx.types[2], object, composite, index);                                   \
    }                                                                                                           \
    Id EmitCompositeInsert##T##x3(EmitContext& ctx, Id composite, Id object, uint32_t index) {                  \
        return ctx.OpCompositeInsert(ctx.types[3], object, composite, index);                                   \
    }                                                                                                           \
    Id EmitCompositeInsert##T##x4(EmitContext& ctx, Id composite, Id object, uint32_t index) {                  \
        return ctx.OpCompositeInsert(ctx.types[4], object, composite, index);                                   \
    }                                                                                                           \
    Id EmitCompositeShuffle##T##x2(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0,              \
                                   uint32_t comp1) {                                                            \
        return ctx.OpVectorShuffle(ctx.types[2], composite1, composite2, comp0, comp1);                         \
    }                                                                                                           \
    Id EmitCompositeShuffle##T##x3(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0,              \
                                   uint32_t comp1, uint32_t comp2) {                                            \
        return ctx.OpVectorShuffle(ctx.types[3], composite1, composite2, comp0, comp1, comp2);                  \
    }                                                                                                           \
    Id EmitCompositeShuffle##T##x4(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0,              \
                                   uint32_t comp1, uint32_t comp2, uint32_t comp3) {                            \
        return ctx.OpVectorShuffle(ctx.types[4], composite1, composite2, comp0, comp1, comp2, comp3);           \
    }
// The x2x2 constructors join two 2-component vectors into one of four. In the inserts the operands
// swap places, because OpCompositeInsert takes the object before the composite. Shuffle indices
// count across both inputs: with two 2-component vectors, 0 and 1 pick from the first, 2 and 3
// from the second.
SPIRV_COMPOSITE_FAMILY(U32, u32_types)
SPIRV_COMPOSITE_FAMILY(F32, f32_types)
#undef SPIRV_COMPOSITE_FAMILY

Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    // OpSelect chooses between two ids that are already computed, so no branch is emitted and both
    // values are evaluated whatever the condition.
    return ctx.OpSelect(ctx.bool_types[1], cond, true_value, false_value);
}
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.u32_types[1], cond, true_value, false_value);
}
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.f32_types[1], cond, true_value, false_value);
}
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.u64_type, cond, true_value, false_value);
}

// These casts keep the bits and change only the type, so source and result must have the same
// width: the float 1.0 becomes 0x3F800000, not 1.
Id EmitBitCastU16F16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u16_type, value);
}
Id EmitBitCastU32F32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u32_types[1], value);
}
Id EmitBitCastF16U16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.f16_types[1], value);
}
Id EmitBitCastF32U32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.f32_types[1], value);
}
// OpBitcast maps component 0 to the low-order bits, so {1, 2} becomes 0x0000000200000001. The
// unpacking casts split the value in the same order.
Id EmitPackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u64_type, value);
}
Id EmitUnpackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u32_types[2], value);
}
Id EmitPackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.f64_types[1], value);
}
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u32_types[2], value);
}

// The normalized and half-float forms map to GLSL.std.450 instructions, which put component 0 in
// the lowest bits. The normalized packers clamp and round on their own, so out-of-range input
// needs no preparation here.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm2x16(ctx.u32_types[1], value);
}
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm2x16(ctx.f32_types[2], value);
}
Id EmitPackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm2x16(ctx.u32_types[1], value);
}
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm2x16(ctx.f32_types[2], value);
}
// Converts each float to a 16-bit float before packing: {1.0, 0.0} gives 0x00003C00.
Id EmitPackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackHalf2x16(ctx.u32_types[1], value);
}
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackHalf2x16(ctx.f32_types[2], value);
}
Id EmitPackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm4x8(ctx.u32_types[1], value);
}
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm4x8(ctx.f32_types[4], value);
}
Id EmitPackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm4x8(ctx.u32_types[1], value);
}
// The instruction clamps its result to -1, so bytes 0x80 and 0x81 both unpack to -1.0.
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm4x8(ctx.f32_types[4], value);
}

Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    return InsertBitFields(ctx, value, kLayout2x16);
}
// Signed and unsigned packing are identical because only the low bits of a field are kept: -1 and
// 65535 both store 0xFFFF. The sign matters only when unpacking.
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    return EmitPackUint2x16(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    return UnpackFields<false>(ctx, value, kLayout2x16);
}
// A low half of 0xFFFF unpacks to -1 here and to 65535 in the unsigned version.
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    return UnpackFields<true>(ctx, value, kLayout2x16);
}
Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    return InsertBitFields(ctx, value, kLayout4x8);
}
Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    return EmitPackUint4x8(ctx, value);
}
Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    return UnpackFields<false>(ctx, value, kLayout4x8);
}
Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return UnpackFields<true>(ctx, value, kLayout4x8);
}
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return InsertBitFields(ctx, value, kLayout2_10_10_10);
}
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    return EmitPackUint2_10_10_10(ctx, value);
}
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackFields<false>(ctx, value, kLayout2_10_10_10);
}
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackFields<true>(ctx, value, kLayout2_10_10_10);
}

// GLSL.std.450 has no instruction for this layout, so clamping, scaling and rounding are spelled
// out. For 0.5 a 10-bit field gets 511.5, rounded to the even 512, and the 2-bit field gets 1.5,
// rounded to 2.
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id f32x4 = ctx.f32_types[4];
    const Id low = F32x4Constant(ctx, {0.0f, 0.0f, 0.0f, 0.0f});
    const Id high = F32x4Constant(ctx, {1.0f, 1.0f, 1.0f, 1.0f});
    // Clamping has to precede the scale. Otherwise 1.5 would reach 1534, whose low 10 bits are
    // 510, and an overbright input would come out at about half intensity.
    const Id clamped = ctx.OpFClamp(f32x4, value, low, high);
    const Id scaled = ctx.OpFMul(f32x4, clamped, F32x4Constant(ctx, {1023.0f, 1023.0f, 1023.0f, 3.0f}));
    const Id fields = ctx.OpConvertFToU(ctx.u32_types[4], ctx.OpRoundEven(f32x4, scaled));
    // The integer packer expects a float-typed vector, so the fields are bitcast to satisfy its
    // signature; it casts them straight back.
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(f32x4, fields));
}
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id f32x4 = ctx.f32_types[4];
    const Id low = F32x4Constant(ctx, {-1.0f, -1.0f, -1.0f, -1.0f});
    const Id high = F32x4Constant(ctx, {1.0f, 1.0f, 1.0f, 1.0f});
    const Id clamped = ctx.OpFClamp(f32x4, value, low, high);
    // The largest positive value of a signed 10-bit field is 511 and that of a signed 2-bit field
    // is 1, so the last component can only become -1, 0 or 1.
    const Id scaled = ctx.OpFMul(f32x4, clamped, F32x4Constant(ctx, {511.0f, 511.0f, 511.0f, 1.0f}));
    // The signed conversion yields two's complement bits although the result type is unsigned. An
    // input of -1.0 becomes -511, or 0xFFFFFE01, and the packer keeps 0x201.
    const Id fields = ctx.OpConvertFToS(ctx.u32_types[4], ctx.OpRoundEven(f32x4, scaled));
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(f32x4, fields));
}
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    // Takes the integer fields directly instead of going through EmitUnpackUint2_10_10_10, because
    // OpConvertUToF needs integer operands.
    const Id fields = ExtractBitFields<false>(ctx, value, kLayout2_10_10_10);
    const Id f32x4 = ctx.f32_types[4];
    const Id converted = ctx.OpConvertUToF(f32x4, fields);
    // Dividing by each field's maximum maps full scale to exactly 1.0: 1023 / 1023 for the first
    // three components and 3 / 3 for the last.
    return ctx.OpFDiv(f32x4, converted, F32x4Constant(ctx, {1023.0f, 1023.0f, 1023.0f, 3.0f}));
}
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    // Sign extension must happen before the conversion: 0x201 becomes -511 and then -1.0, whereas
    // a zero-extended 513 would end up just above 1.0.
    const Id fields = ExtractBitFields<true>(ctx, value, kLayout2_10_10_10);
    const Id f32x4 = ctx.f32_types[4];
    const Id converted = ctx.OpConvertSToF(f32x4, fields);
    return ctx.OpFDiv(f32x4, converted, F32x4Constant(ctx, {511.0f, 511.0f, 511.0f, 1.0f}));
}

// Packs three floats with no sign bits: x in bits 0 to 10, y in 11 to 21 and z in 22 to 31. The
// conversions are calls to functions in the module, whose ids ctx must already hold.
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[1];
    const Id f32 = ctx.f32_types[1];
    std::array<Id, 3> components;
    for (uint32_t i = 0; i < 3; ++i) {
        components[i] = ctx.OpCompositeExtract(f32, value, i);
    }
    const Id x = ctx.OpFunctionCall(u32, ctx.f32_to_uf11, components[0]);
    const Id y = ctx.OpFunctionCall(u32, ctx.f32_to_uf11, components[1]);
    const Id z = ctx.OpFunctionCall(u32, ctx.f32_to_uf10, components[2]);
    const Id eleven = ctx.Constant(u32, 11u);
    // The constant 11 serves as both offset and width, since y starts where the 11 bits of x end.
    // As x is the base value, the inserts of y and z overwrite whatever lies above its field.
    const Id xy = ctx.OpBitFieldInsert(u32, x, y, eleven, eleven);
    const Id offset_z = ctx.Constant(u32, 22u);
    const Id count_z = ctx.Constant(u32, 10u);
    return ctx.OpBitFieldInsert(u32, xy, z, offset_z, count_z);
}
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[1];
    const Id f32 = ctx.f32_types[1];
    // The extraction is unsigned, leaving zeros above the field, so the conversion functions
    // receive the bare 10- or 11-bit pattern.
    const auto field = [&](uint32_t offset, uint32_t count) {
        const Id offset_id = ctx.Constant(u32, offset);
        const Id count_id = ctx.Constant(u32, count);
        return ctx.OpBitFieldUExtract(u32, value, offset_id, count_id);
    };
    const Id x = field(0, 11);
    const Id y = field(11, 11);
    const Id z = field(22, 10);
    const Id fx = ctx.OpFunctionCall(f32, ctx.uf11_to_f32, x);
    const Id fy = ctx.OpFunctionCall(f32, ctx.uf11_to_f32, y);
    // The last component is one bit narrower, so it needs the uf10 function; the uf11 one would
    // read its exponent and mantissa at the wrong split.
    const Id fz = ctx.OpFunctionCall(f32, ctx.uf10_to_f32, z);
    return ctx.OpCompositeConstruct(ctx.f32_types[3], fx, fy, fz);
}

}  // namespace Shader::Backend::SPIRV
