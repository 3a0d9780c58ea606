// Helper functions that the context defines once per module, only when the shader needs them.
#include <bit>
#include <cmath>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// Builds small SPIR-V functions inside the module and keeps their ids in the context, so that
// later code can call them instead of repeating their instructions. The float packers and
// unpackers stand alone and come in 6-bit and 5-bit mantissa forms. Both ReadConst forms call
// get_bda_pointer through its stored id, so that function has to be defined before them. A result
// of 0 from it means an unmapped page, and ReadConst branches on that.
void EmitContext::DefineFunctions() {
    if (info.uses_pack_10_11_11) {
        f32_to_uf11 = DefineFloat32ToUfloatM5(6, "f32_to_uf11");
        f32_to_uf10 = DefineFloat32ToUfloatM5(5, "f32_to_uf10");
    }
    if (info.uses_unpack_10_11_11) {
        uf11_to_f32 = DefineUfloatM5ToFloat32(6, "uf11_to_f32");
        uf10_to_f32 = DefineUfloatM5ToFloat32(5, "uf10_to_f32");
    }
    if (info.uses_dma) {
        get_bda_pointer = DefineGetBdaPointer();
    }
    // Bit 0 asks for the immediate form and bit 1 for the dynamic one. Both may be set, and since
    // their parameter lists differ each gets its own function and id.
    if ((info.read_const_kinds & 1) != 0) {
        LOG_DEBUG("Render.Recompiler", "Shader {:#x} uses immediate ReadConst", info.shader_hash);
        read_const = DefineReadConst(false);
    }
    if ((info.read_const_kinds & 2) != 0) {
        LOG_DEBUG("Render.Recompiler", "Shader {:#x} uses dynamic ReadConst", info.shader_hash);
        read_const_dynamic = DefineReadConst(true);
    }
}

// Guest address to device address through the page table. A page without an entry gives 0 and marks its bit in
// the fault buffer; invocations set bits of one word at once, so the bit is set atomically.
Id EmitContext::DefineGetBdaPointer() {
    // A negative index means the buffer was not declared. Both indices are used below to pick from
    // buffers, so the page table and fault buffer must be set up first.
    ASSERT(bda_pagetable_index >= 0 && fault_buffer_index >= 0);
    const Id u32 = u32_types[1];
    const Id u64 = u64_type;
    const Id boolean = bool_types[1];
    const Id function = OpFunction(u64, spv::FunctionControlMask::MaskNone, TypeFunction(u64, u64));
    const Id address = OpFunctionParameter(u64);
    current_label = AddLabel();

    // The shift splits the address into a page number and an offset. With a shift of 14, address
    // 0x12345 gives page 4 and, through the mask 0x3FFF, offset 0x2345.
    const Id shift = Constant(u64, uint64_t{profile.bda_page_shift});
    const Id mask = Constant(u64, (uint64_t{1} << profile.bda_page_shift) - 1);
    const Id page = OpUConvert(u32, OpShiftRightLogical(u64, address, shift));
    const BufferView& table = buffers[bda_pagetable_index].u64_view;
    const Id entry = OpLoad(u64, OpAccessChain(table.pointer_type, table.id, const_u32_zero, page));
    // The labels are created before their blocks because the merge and branch instructions below
    // already name them. SPIR-V wants the selection merge directly before the conditional branch.
    const Id fault_label = OpLabel();
    const Id mapped_label = OpLabel();
    const Id merge_label = OpLabel();
    const Id unmapped = OpIEqual(boolean, entry, const_u64_zero);
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(unmapped, fault_label, mapped_label);

    current_label = AddLabel(fault_label);
    const BufferView& faults = buffers[fault_buffer_index].u32_view;
    // The fault buffer is a bit array of 32-bit words. Page 70 lands in word 70 >> 5 = 2, at bit
    // 70 & 31 = 6, so the value to set is 0x40.
    const Id word = OpAccessChain(faults.pointer_type, faults.id, const_u32_zero,
                                  OpShiftRightLogical(u32, page, Constant(u32, 5u)));
    const Id bit = OpShiftLeftLogical(u32, const_u32_one, OpBitwiseAnd(u32, page, Constant(u32, 31u)));
    // Device scope covers invocations from different workgroups. The zero semantics operand orders
    // no other memory, since the bit itself is the only data exchanged.
    OpAtomicOr(u32, word, Constant(u32, static_cast<uint32_t>(spv::Scope::Device)), const_u32_zero, bit);
    OpBranch(merge_label);

    current_label = AddLabel(mapped_label);
    // A table entry is the device address where the page starts, so only the offset within the
    // page is added to it.
    const Id mapped = OpIAdd(u64, entry, OpBitwiseAnd(u64, address, mask));
    OpBranch(merge_label);

    current_label = AddLabel(merge_label);
    // Each phi value is paired with the block it comes from, so the labels here must be those of
    // the blocks that branch to the merge. The 0 from the fault side is what callers test for.
    OpReturnValue(OpPhi(u64, mapped, mapped_label, const_u64_zero, fault_label));
    OpFunctionEnd();
    return Name(function, "get_bda_pointer");
}

// A u32 of guest memory at a base address plus a dword offset; unmapped memory gives the flat-buffer copy
// (immediate form) or 0 (dynamic form).
Id EmitContext::DefineReadConst(bool dynamic) {
    const Id u32 = u32_types[1];
    const Id u64 = u64_type;
    const Id boolean = bool_types[1];
    // The immediate form takes a third parameter, the index into the flat buffer, which the
    // dynamic form lacks. Calls must pass three arguments to the first and two to the second.
    const Id function = dynamic ? OpFunction(u32, spv::FunctionControlMask::MaskNone,
                                             TypeFunction(u32, u32_types[2], u32))
                                : OpFunction(u32, spv::FunctionControlMask::MaskNone,
                                             TypeFunction(u32, u32_types[2], u32, u32));
    const Id base = OpFunctionParameter(u32_types[2]);
    const Id offset = OpFunctionParameter(u32);
    // Parameters have to be emitted in the order of the function type and before the first label.
    const Id flat_index = dynamic ? Id{} : OpFunctionParameter(u32);
    current_label = AddLabel();

    const Id low = OpUConvert(u64, OpCompositeExtract(u32, base, 0u));
    const Id high = OpUConvert(u64, OpCompositeExtract(u32, base, 1u));
    // The base arrives as two dwords, low half first. Low 0x1000 and high 0x2 give 0x200001000,
    // and a dword offset of 3 then adds 12 bytes for 0x20000100C.
    const Id base_address = OpBitwiseOr(u64, OpShiftLeftLogical(u64, high, Constant(u32, 32u)), low);
    // The shift happens in 32 bits and the result is zero-extended, so the offset counts forward
    // from the base and stays below 4 GiB.
    const Id byte_offset = OpUConvert(u64, OpShiftLeftLogical(u32, offset, Constant(u32, 2u)));
    // The call marks the page as faulted when it is unmapped, so the fallback block below has
    // nothing to record itself.
    const Id pointer = OpFunctionCall(u64, get_bda_pointer, OpIAdd(u64, base_address, byte_offset));
    const Id mapped_label = OpLabel();
    const Id fallback_label = OpLabel();
    const Id merge_label = OpLabel();
    const Id is_mapped = OpINotEqual(boolean, pointer, const_u64_zero);
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(is_mapped, mapped_label, fallback_label);

    current_label = AddLabel(mapped_label);
    // Loads through a physical pointer must state an alignment. The value 4 is a promise that base
    // plus offset is a multiple of 4; nothing here masks the low bits.
    const Id value = OpLoad(u32, OpConvertUToPtr(physical_u32_ptr, pointer), spv::MemoryAccessMask::Aligned, 4u);
    OpBranch(merge_label);

    current_label = AddLabel(fallback_label);
    // The flat buffer load is emitted inside this block, so it runs only for unmapped addresses.
    // It must not open a block of its own, because the phi below names fallback_label as the
    // predecessor.
    const Id fallback = dynamic ? const_u32_zero : EmitFlatbufferLoad(flat_index);
    OpBranch(merge_label);

    current_label = AddLabel(merge_label);
    OpReturnValue(OpPhi(u32, value, mapped_label, fallback, fallback_label));
    OpFunctionEnd();
    return Name(function, dynamic ? "read_const_dynamic" : "read_const");
}

// f32 to an unsigned float with a 5-bit exponent (bias 15) and an M-bit mantissa.
Id EmitContext::DefineFloat32ToUfloatM5(uint32_t mantissa_bits, std::string_view name) {
    const Id u32 = u32_types[1];
    const Id f32 = f32_types[1];
    const Id boolean = bool_types[1];
    const auto uint = [&](uint32_t value) { return Constant(u32, value); };
    const uint32_t m = mantissa_bits;

    const Id function = OpFunction(u32, spv::FunctionControlMask::MaskNone, TypeFunction(u32, f32));
    const Id value = OpFunctionParameter(f32);
    current_label = AddLabel();

    const Id bits = OpBitcast(u32, value);
    const Id exponent_offset = uint(23);
    const Id exponent_count = uint(8);
    const Id exponent_field = OpBitFieldUExtract(u32, bits, exponent_offset, exponent_count);
    // The unbiased exponent is an unsigned value that wraps: 1.0 gives 0, while 0.5 gives
    // 0xFFFFFFFF, to be read as -1. That is why the range tests further down are signed
    // comparisons.
    const Id exponent = OpISub(u32, exponent_field, uint(127));
    const Id sign = OpShiftRightLogical(u32, bits, uint(31));
    const Id is_zero = OpIEqual(boolean, bits, uint(0));
    const Id is_negative = OpIEqual(boolean, sign, uint(1));
    // The target has no sign bit, so anything with the sign set becomes 0, including -0, negative
    // infinity and a NaN with its sign set.
    const Id to_zero = OpLogicalOr(boolean, is_zero, is_negative);
    const Id is_nan = OpIsNan(boolean, value);
    const Id is_inf = OpIsInf(boolean, value);
    // The smallest normal exponent of the target is 1 - 15 = -14, so -15 and below take the
    // denormal path.
    const Id is_denorm = OpSLessThanEqual(boolean, exponent, uint(static_cast<uint32_t>(-15)));

    // One denormal step is 2^-(m+14), so multiplying by the inverse gives the mantissa directly.
    // With m = 6, 2^-15 times 2^20 is 32, half of the mantissa range.
    const Id denorm_scale = Constant(f32, std::ldexp(1.0f, static_cast<int>(m + 14)));
    const Id denorm_value = OpConvertFToU(u32, OpRoundEven(f32, OpFMul(f32, value, denorm_scale)));
    const Id denorm_high = OpShiftRightLogical(u32, denorm_value, uint(m));
    // A value just under 2^-14 can round to 1 << m. Those bits already read as exponent 1 with
    // mantissa 0, the smallest normal number.
    const Id denorm_carries = OpINotEqual(boolean, denorm_high, uint(0));
    const Id denorm = OpSelect(u32, denorm_carries, uint(1u << m), denorm_value);

    // Scaling puts the value in the range from 2^m up to 2^(m+1), with the implicit one at bit m.
    // For 1.5 and m = 6 this gives 96; masking leaves mantissa 32, the biased exponent is 15, and
    // the result is 0x3E0.
    const Id shift = OpISub(u32, uint(m), exponent);
    const Id scaled = OpConvertFToU(u32, OpRoundEven(f32, OpLdexp(f32, value, shift)));
    // Rounding may reach the next power of two. 1.999 with m = 6 becomes 128, which is halved to
    // 64, and the exponent goes up by one, so the result is 0x400, the code for 2.0.
    const Id rounds_up = OpUGreaterThanEqual(boolean, scaled, uint(2u << m));
    const Id halved = OpShiftRightLogical(u32, scaled, uint(1));
    const Id normalised = OpSelect(u32, rounds_up, halved, scaled);
    const Id mantissa = OpBitwiseAnd(u32, normalised, uint((1u << m) - 1));
    const Id next_exponent = OpIAdd(u32, exponent, uint(1));
    const Id final_exponent = OpSelect(u32, rounds_up, next_exponent, exponent);
    const Id biased = OpIAdd(u32, final_exponent, uint(15));
    const Id exponent_offset_out = uint(m);
    const Id exponent_count_out = uint(5);
    const Id normal = OpBitFieldInsert(u32, mantissa, biased, exponent_offset_out, exponent_count_out);
    // Exponents past the five-bit field encode as infinity rather than wrapping into small values.
    const Id too_large = OpSGreaterThan(boolean, final_exponent, uint(15));
    // Infinity is a full exponent with an empty mantissa, 0x7C0 for m = 6. The test above uses the
    // exponent after rounding, so 65535, which rounds up to 65536 there, also ends here.
    const Id infinity = uint(0x1Fu << m);
    const Id large_or_normal = OpSelect(u32, too_large, infinity, normal);
    // Each path has been computed without branches and the selects pick one, later ones winning.
    // NaN therefore overrides infinity, and the zero for negative input overrides both.
    const Id finite = OpSelect(u32, is_denorm, denorm, large_or_normal);
    const Id infinite_or_finite = OpSelect(u32, is_inf, infinity, finite);
    const Id special = OpSelect(u32, is_nan, uint((0x1Fu << m) | 1), infinite_or_finite);
    OpReturnValue(OpSelect(u32, to_zero, uint(0), special));
    OpFunctionEnd();
    return Name(function, name);
}

// An unsigned float with a 5-bit exponent and an M-bit mantissa to f32.
Id EmitContext::DefineUfloatM5ToFloat32(uint32_t mantissa_bits, std::string_view name) {
    const Id u32 = u32_types[1];
    const Id f32 = f32_types[1];
    const Id boolean = bool_types[1];
    const auto uint = [&](uint32_t value) { return Constant(u32, value); };
    const auto real = [&](float value) { return Constant(f32, value); };
    const uint32_t m = mantissa_bits;

    const Id function = OpFunction(f32, spv::FunctionControlMask::MaskNone, TypeFunction(f32, u32));
    const Id value = OpFunctionParameter(u32);
    current_label = AddLabel();

    const Id exponent_offset = uint(m);
    const Id exponent_count = uint(5);
    const Id exponent = OpBitFieldUExtract(u32, value, exponent_offset, exponent_count);
    const Id mantissa_offset = uint(0);
    const Id mantissa_count = uint(m);
    const Id mantissa = OpBitFieldUExtract(u32, value, mantissa_offset, mantissa_count);
    const Id mantissa_f = OpConvertUToF(f32, mantissa);
    const Id has_mantissa = OpINotEqual(boolean, mantissa, uint(0));
    // The inverse of the encoder's denormal scale: with m = 6, mantissa 32 times 2^-20 gives back
    // 2^-15.
    const Id denorm_scale = real(std::ldexp(1.0f, -static_cast<int>(m + 14)));
    const Id denorm_value = OpFMul(f32, denorm_scale, mantissa_f);
    const Id denorm = OpSelect(f32, has_mantissa, denorm_value, real(0.0f));
    // For exponent 31 the mantissa is placed under a full f32 exponent. A zero mantissa gives
    // infinity and a nonzero one stays a NaN.
    const Id special = OpBitcast(f32, OpBitwiseOr(u32, mantissa, uint(0x7F800000)));
    const Id unbiased = OpISub(u32, exponent, uint(15));
    const Id negative = OpSLessThan(boolean, unbiased, uint(0));
    const Id one = real(1.0f);
    const Id unit = uint(1);
    const Id down_shift = OpSNegate(u32, unbiased);
    // Powers of two come from integer shifts. Exponent 12 unbiases to -3 and gives 1 / (1 << 3) =
    // 0.125, while exponent 17 gives 1 << 2 = 4. The side not selected may shift by 32 or more,
    // which SPIR-V leaves undefined, so its value must stay unused.
    const Id down = OpFDiv(f32, one, OpConvertUToF(f32, OpShiftLeftLogical(u32, unit, down_shift)));
    const Id up = OpConvertUToF(f32, OpShiftLeftLogical(u32, unit, unbiased));
    const Id scale = OpSelect(f32, negative, down, up);
    // The fraction is added to the implicit leading one. For 0x3E0 and m = 6, mantissa 32 gives 1
    // + 32/64 = 1.5 at scale 1.
    const Id fraction = OpFDiv(f32, mantissa_f, real(std::ldexp(1.0f, static_cast<int>(m))));
    const Id normal = OpFMul(f32, scale, OpFAdd(f32, one, fraction));
    const Id is_zero_exponent = OpIEqual(boolean, exponent, uint(0));
    const Id is_max_exponent = OpIEqual(boolean, exponent, uint(31));
    const Id special_or_normal = OpSelect(f32, is_max_exponent, special, normal);
    const Id result = OpSelect(f32, is_zero_exponent, denorm, special_or_normal);
    OpReturnValue(result);
    OpFunctionEnd();
    return Name(function, name);
}

}  // namespace Shader::Backend::SPIRV
