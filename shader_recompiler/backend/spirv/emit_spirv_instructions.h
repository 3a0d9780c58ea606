// The per-opcode emitters: Emit followed by the opcode's name. Each takes the context first, then (where the
// adaptor passes it) the instruction, then one parameter per IR argument, and returns the result id.
#pragma once

#include <cstdint>

#include <sirit/sirit.h>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {

using Sirit::Id;
class EmitContext;

// Handled by the module driver.
Id EmitPhi(EmitContext& ctx, IR::Inst* inst);
void EmitVoid(EmitContext& ctx);
// Takes the raw IR::Value instead of an Id, so the emitter sees the IR operand before it is turned
// into SPIR-V. Such a value may be empty, an immediate or an instruction reference, which are the
// cases ImageOperands::AddOffset has to tell apart.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value);
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value);
void EmitFlagRegister(EmitContext& ctx);

// Prologue, epilogue and undefined values.
void EmitPrologue(EmitContext& ctx);
void EmitEpilogue(EmitContext& ctx);
void EmitDiscard(EmitContext& ctx);
void EmitDiscardCond(EmitContext& ctx, Id condition);
// Overloaded with the stream form below. A plain call picks by argument count, but taking the
// address without a target type is ambiguous, so a table or template that names this function must
// state which signature it wants.
void EmitEmitVertex(EmitContext& ctx);
void EmitEmitPrimitive(EmitContext& ctx);
// Geometry streams: no IR opcode carries a stream; these stop.
void EmitEmitVertex(EmitContext& ctx, const IR::Value& stream);
void EmitEndPrimitive(EmitContext& ctx, const IR::Value& stream);
// The signature has exactly four argument slots after the format, and all of them are ids, so a
// caller with fewer values still has to pass something for the rest.
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2, Id arg3);
Id EmitMemtime(EmitContext& ctx);
Id EmitUndefU1(EmitContext& ctx);
Id EmitUndefU8(EmitContext& ctx);
Id EmitUndefU16(EmitContext& ctx);
Id EmitUndefU32(EmitContext& ctx);
Id EmitUndefU32x2(EmitContext& ctx);
Id EmitUndefU32x3(EmitContext& ctx);
Id EmitUndefU32x4(EmitContext& ctx);
Id EmitUndefF32(EmitContext& ctx);
Id EmitUndefU64(EmitContext& ctx);

// Context access.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg);
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset);
// The handle is a plain number and must be known while the module is being built; the index is an
// id and may be computed by the shader at run time. The same split holds for the other emitters
// that take a handle.
Id EmitReadConstBuffer(EmitContext& ctx, uint32_t handle, Id index);
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attribute, uint32_t component);
// Attribute, component and vertex are all C++ values fixed at emission. An access whose indices
// are known only at run time needs the tessellation forms below, which take ids.
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attribute, uint32_t component, uint32_t vertex);
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attribute, uint32_t component);
void EmitSetAttribute(EmitContext& ctx, IR::Attribute attribute, Id value, uint32_t component);
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attribute, Id component);
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attribute, Id component);
// The value comes first here, while EmitSetAttribute puts the attribute first. All three operands
// share the type Id, so swapping them compiles without complaint.
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attribute, Id component);
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch);
void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value);
void EmitRegisterAccess(EmitContext& ctx);

// Barriers and lane operations.
void EmitBarrier(EmitContext& ctx);
void EmitWorkgroupMemoryBarrier(EmitContext& ctx);
void EmitDeviceMemoryBarrier(EmitContext& ctx);
Id EmitLaneId(EmitContext& ctx);
Id EmitWarpId(EmitContext& ctx);
Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index);
Id EmitReadFirstLane(EmitContext& ctx, Id value);
Id EmitShuffle(EmitContext& ctx, Id value, Id lane);
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask);
Id EmitReadLane(EmitContext& ctx, Id value, Id lane);
// SPIR-V ids are single-assignment, so nothing is changed in place: the result is a new id, and
// old_value keeps its meaning for instructions that already use it.
Id EmitWriteLane(EmitContext& ctx, Id old_value, Id value, Id lane);
Id EmitBallot(EmitContext& ctx, Id predicate);
Id EmitBallotFindLsb(EmitContext& ctx, Id mask);
Id EmitInverseBallot(EmitContext& ctx, Id mask);
Id EmitGroupAny(EmitContext& ctx, Id predicate);

// Shared memory and atomics.
Id EmitLoadSharedU16(EmitContext& ctx, Id address);
Id EmitLoadSharedU32(EmitContext& ctx, Id address);
Id EmitLoadSharedU64(EmitContext& ctx, Id address);
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value);
// Declares the 32-bit and 64-bit emitter of one operation by pasting the name: IAdd gives
// EmitSharedAtomicIAdd32 and EmitSharedAtomicIAdd64. The semicolons are part of the macro, so the
// uses below have none.
#define SPIRV_SHARED_ATOMIC(name)                                                                               \
    Id EmitSharedAtomic##name##32(EmitContext& ctx, Id address, Id value);                                      \
    Id EmitSharedAtomic##name##64(EmitContext& ctx, Id address, Id value);
// Each of the nine names in this list yields both widths, with one address and one value. An
// operation with a single width or other operands must be declared by hand, as the increment,
// decrement and compare-swap forms are.
SPIRV_SHARED_ATOMIC(IAdd)
SPIRV_SHARED_ATOMIC(ISub)
SPIRV_SHARED_ATOMIC(SMin)
SPIRV_SHARED_ATOMIC(UMin)
SPIRV_SHARED_ATOMIC(SMax)
SPIRV_SHARED_ATOMIC(UMax)
SPIRV_SHARED_ATOMIC(And)
SPIRV_SHARED_ATOMIC(Or)
SPIRV_SHARED_ATOMIC(Xor)
#undef SPIRV_SHARED_ATOMIC
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address);
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address);
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address);
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address);
// The new value precedes the comparator. Both are ids, so the compiler cannot catch a swapped
// pair; the buffer and image compare-swaps keep the same order.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator);
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator);
// Unlike the shared-memory macro, the width is part of the name passed in, because not every
// operation has both: IAdd, SMin, UMin, SMax and UMax are listed with 32 and 64, the others with
// 32 only.
#define SPIRV_BUFFER_ATOMIC(name)                                                                               \
    Id EmitBufferAtomic##name(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address, Id value);
SPIRV_BUFFER_ATOMIC(IAdd32)
SPIRV_BUFFER_ATOMIC(IAdd64)
SPIRV_BUFFER_ATOMIC(ISub32)
SPIRV_BUFFER_ATOMIC(SMin32)
SPIRV_BUFFER_ATOMIC(SMin64)
SPIRV_BUFFER_ATOMIC(UMin32)
SPIRV_BUFFER_ATOMIC(UMin64)
SPIRV_BUFFER_ATOMIC(SMax32)
SPIRV_BUFFER_ATOMIC(SMax64)
SPIRV_BUFFER_ATOMIC(UMax32)
SPIRV_BUFFER_ATOMIC(UMax64)
SPIRV_BUFFER_ATOMIC(And32)
SPIRV_BUFFER_ATOMIC(Or32)
SPIRV_BUFFER_ATOMIC(Xor32)
SPIRV_BUFFER_ATOMIC(Swap32)
SPIRV_BUFFER_ATOMIC(FMin32)
SPIRV_BUFFER_ATOMIC(FMax32)
#undef SPIRV_BUFFER_ATOMIC
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address);
// Increment and decrement take no value operand, which is why they stand outside the macro.
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address);
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address, Id value, Id comparator);
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address, Id value,
                              Id comparator);

// Raw buffer accesses.
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
Id EmitLoadBufferFormatF32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index);
// Stores mirror the loads with the value added as the last operand. They return nothing, so no
// later instruction can refer to a store by id.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);
void EmitStoreBufferFormatF32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id index, Id value);

// Floating point.
Id EmitFPAbs32(EmitContext& ctx, Id value);
Id EmitFPAbs64(EmitContext& ctx, Id value);
// The instruction is passed along so that the emitter can reach data attached to it, in the way
// EmitImageGather reads Flags<IR::TextureInstInfo>(). Emitters without this parameter, such as the
// min and max ones, can depend only on their operands.
Id EmitFPAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPAdd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPSub32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPFma32(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPFma64(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPMax32(EmitContext& ctx, Id a, Id b);
Id EmitFPMax64(EmitContext& ctx, Id a, Id b);
Id EmitFPMin32(EmitContext& ctx, Id a, Id b);
Id EmitFPMin64(EmitContext& ctx, Id a, Id b);
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMul32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPMul64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPNeg32(EmitContext& ctx, Id value);
Id EmitFPNeg64(EmitContext& ctx, Id value);
Id EmitFPRecip32(EmitContext& ctx, Id value);
Id EmitFPRecip64(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value);
Id EmitFPSqrt(EmitContext& ctx, Id value);
Id EmitFPSin(EmitContext& ctx, Id value);
Id EmitFPExp2(EmitContext& ctx, Id value);
Id EmitFPPow(EmitContext& ctx, Id a, Id b);
// Value and exponent are both plain ids in C++, which carries no SPIR-V type. A mismatch between a
// float and an integer operand would therefore show up only when the module is validated, not at
// compile time.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent);
Id EmitFPCos(EmitContext& ctx, Id value);
Id EmitFPLog2(EmitContext& ctx, Id value);
Id EmitFPSaturate32(EmitContext& ctx, Id value);
Id EmitFPSaturate64(EmitContext& ctx, Id value);
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitFPRoundEven32(EmitContext& ctx, Id value);
Id EmitFPRoundEven64(EmitContext& ctx, Id value);
Id EmitFPFloor32(EmitContext& ctx, Id value);
Id EmitFPFloor64(EmitContext& ctx, Id value);
Id EmitFPCeil32(EmitContext& ctx, Id value);
Id EmitFPCeil64(EmitContext& ctx, Id value);
Id EmitFPTrunc32(EmitContext& ctx, Id value);
Id EmitFPTrunc64(EmitContext& ctx, Id value);
Id EmitFPFract32(EmitContext& ctx, Id value);
Id EmitFPFract64(EmitContext& ctx, Id value);
Id EmitFPFrexpSig32(EmitContext& ctx, Id value);
Id EmitFPFrexpSig64(EmitContext& ctx, Id value);
Id EmitFPFrexpExp32(EmitContext& ctx, Id value);
Id EmitFPFrexpExp64(EmitContext& ctx, Id value);
// OrdEqual expands to EmitFPOrdEqual32 and EmitFPOrdEqual64. The two families differ on NaN: in
// SPIR-V an ordered comparison with a NaN operand is false and an unordered one is true, so NaN <
// 1.0 gives false for OrdLessThan and true for UnordLessThan. Negating an ordered test therefore
// needs the opposite unordered one.
#define SPIRV_FP_COMPARE(name)                                                                                  \
    Id EmitFP##name##32(EmitContext& ctx, Id lhs, Id rhs);                                                      \
    Id EmitFP##name##64(EmitContext& ctx, Id lhs, Id rhs);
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
Id EmitFPIsNan32(EmitContext& ctx, Id value);
Id EmitFPIsNan64(EmitContext& ctx, Id value);
Id EmitFPIsInf32(EmitContext& ctx, Id value);
Id EmitFPIsInf64(EmitContext& ctx, Id value);
void EmitFPCmpClass32(EmitContext& ctx);

// Integer and logical.
Id EmitIAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// The 64-bit add has no instruction parameter although EmitIAdd32 does, so the two are not
// interchangeable for code that calls them directly.
Id EmitIAdd64(EmitContext& ctx, Id a, Id b);
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b);
Id EmitISub32(EmitContext& ctx, Id a, Id b);
Id EmitISub64(EmitContext& ctx, Id a, Id b);
Id EmitIMul32(EmitContext& ctx, Id a, Id b);
Id EmitIMul64(EmitContext& ctx, Id a, Id b);
// The high half depends on signedness, so there are two emitters: for 0xFFFFFFFF times 2 the
// signed high word is 0xFFFFFFFF (-2), the unsigned one 1. The low word is 0xFFFFFFFE either way,
// so EmitIMul32 needs no such split.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b);
Id EmitUMulHi(EmitContext& ctx, Id a, Id b);
// Division needs the signedness too: 0xFFFFFFFE divided by 2 is 0xFFFFFFFF when signed (-2 / 2 =
// -1) and 0x7FFFFFFF when unsigned.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b);
Id EmitUDiv32(EmitContext& ctx, Id a, Id b);
Id EmitSMod32(EmitContext& ctx, Id a, Id b);
Id EmitUMod32(EmitContext& ctx, Id a, Id b);
Id EmitINeg32(EmitContext& ctx, Id value);
Id EmitINeg64(EmitContext& ctx, Id value);
Id EmitIAbs32(EmitContext& ctx, Id value);
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift);
// Arithmetic shifts copy the sign bit where logical ones bring in zeros: 0x80000000 shifted right
// by 4 is 0xF8000000 here and 0x08000000 in the logical form.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift);
Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// Four ids in the operand order of SPIR-V's OpBitFieldInsert. With a base of 0xFFFFFFFF, an insert
// of 0, offset 8 and count 8, that operation gives 0xFFFF00FF.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
// The signed form extends the top bit of the field, the unsigned one fills with zeros: taking 4
// bits at offset 4 from 0xF0 gives -1 here and 15 from EmitBitFieldUExtract.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst* inst, Id base, Id offset, Id count);
Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst* inst, Id base, Id offset, Id count);
Id EmitBitReverse32(EmitContext& ctx, Id value);
Id EmitBitCount32(EmitContext& ctx, Id value);
Id EmitBitCount64(EmitContext& ctx, Id value);
Id EmitBitwiseNot32(EmitContext& ctx, Id value);
Id EmitBitwiseNot64(EmitContext& ctx, Id value);
// The bool is fixed at emission and selects which code is generated, while value and mask are
// run-time ids.
Id EmitMaskedBitCount32(EmitContext& ctx, Id value, Id mask, bool inclusive);
Id EmitFindSMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb64(EmitContext& ctx, Id value);
Id EmitFindILsb32(EmitContext& ctx, Id value);
Id EmitFindILsb64(EmitContext& ctx, Id value);
Id EmitSMin32(EmitContext& ctx, Id a, Id b);
Id EmitUMin32(EmitContext& ctx, Id a, Id b);
Id EmitSMax32(EmitContext& ctx, Id a, Id b);
Id EmitUMax32(EmitContext& ctx, Id a, Id b);
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c);
// Integer clamps receive the instruction, unlike EmitFPClamp32 and EmitFPClamp64. The lower bound
// comes before the upper one in all of them.
Id EmitSClamp32(EmitContext& ctx, IR::Inst* inst, Id value, Id min, Id max);
Id EmitUClamp32(EmitContext& ctx, IR::Inst* inst, Id value, Id min, Id max);
// Pastes the name straight after Emit, so SLessThan gives EmitSLessThan32 and EmitSLessThan64.
// Floating-point comparisons carry an FP prefix, which keeps the two sets apart.
#define SPIRV_INT_COMPARE(name)                                                                                 \
    Id Emit##name##32(EmitContext& ctx, Id lhs, Id rhs);                                                        \
    Id Emit##name##64(EmitContext& ctx, Id lhs, Id rhs);
// Orderings are listed as signed and unsigned pairs because the same bits compare differently:
// 0xFFFFFFFF < 1 is true when signed (-1) and false when unsigned. Equality does not depend on the
// sign, hence the single IEqual and INotEqual.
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
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b);
// SPIR-V logical operations work on booleans only; integer masks go through the EmitBitwise
// functions instead.
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b);
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b);
Id EmitLogicalNot(EmitContext& ctx, Id value);

// Conversions.
Id EmitConvertS32F32(EmitContext& ctx, Id value);
// Conversion names put the destination type first and the source second, so this one goes from a
// 64-bit float to a signed 32-bit integer.
Id EmitConvertS32F64(EmitContext& ctx, Id value);
Id EmitConvertU32F32(EmitContext& ctx, Id value);
Id EmitConvertF16F32(EmitContext& ctx, Id value);
Id EmitConvertF32F16(EmitContext& ctx, Id value);
Id EmitConvertF32F64(EmitContext& ctx, Id value);
Id EmitConvertF64F32(EmitContext& ctx, Id value);
Id EmitConvertF32S32(EmitContext& ctx, Id value);
Id EmitConvertF32U32(EmitContext& ctx, Id value);
Id EmitConvertF64S32(EmitContext& ctx, Id value);
Id EmitConvertF64U32(EmitContext& ctx, Id value);
Id EmitConvertF32U16(EmitContext& ctx, Id value);
Id EmitConvertU16U32(EmitContext& ctx, Id value);
Id EmitConvertU32U16(EmitContext& ctx, Id value);
Id EmitConvertU64U32(EmitContext& ctx, Id value);
Id EmitConvertU8U32(EmitContext& ctx, Id value);
Id EmitConvertU32U8(EmitContext& ctx, Id value);
// Widening a signed value repeats its sign bit, so the byte 0x80 becomes 0xFFFFFF80, where the
// unsigned EmitConvertU32U8 gives 0x00000080.
Id EmitConvertS32S8(EmitContext& ctx, Id value);
Id EmitConvertS32S16(EmitContext& ctx, Id value);

// Composites, selection, bit casts and packing.
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// ImageOperands::AddOffset looks for this opcode and the two-component one. If all arguments are
// immediates it builds a signed constant from them directly, so 1, 0xFFFFFFFF, 0 becomes
// ConstOffset (1, -1, 0). With any run-time argument, gathers use the id of the composite as
// Offset, while samples log a warning and drop the offset.
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The index is a C++ number because OpCompositeExtract takes literal indices; a component chosen
// at run time cannot be expressed through these emitters.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, uint32_t index);
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, uint32_t index);
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, uint32_t index);
// Returns a new composite and leaves the old id valid. The composite comes before the object here,
// the reverse of the operand order of OpCompositeInsert, so take care when passing the two on.
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, uint32_t index);
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, uint32_t index);
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, uint32_t index);
// OpVectorShuffle numbers the components of both inputs in one run. With two-component inputs, 0
// and 1 select from the first and 2 and 3 from the second, so selectors 1 and 2 give the first
// vector's y followed by the second's x.
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0, uint32_t comp1);
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0, uint32_t comp1, uint32_t comp2);
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0, uint32_t comp1, uint32_t comp2,
                             uint32_t comp3);
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, uint32_t index);
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, uint32_t index);
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, uint32_t index);
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, uint32_t index);
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, uint32_t index);
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, uint32_t index);
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0, uint32_t comp1);
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0, uint32_t comp1, uint32_t comp2);
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, uint32_t comp0, uint32_t comp1, uint32_t comp2,
                             uint32_t comp3);
// The condition comes first, then the value for true, then the one for false, as in OpSelect. The
// variants differ only by result type.
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitBitCastU16F16(EmitContext& ctx, Id value);
Id EmitBitCastU32F32(EmitContext& ctx, Id value);
Id EmitBitCastF16U16(EmitContext& ctx, Id value);
Id EmitBitCastF32U32(EmitContext& ctx, Id value);
// Packing and unpacking emitters each take one id and return one id, so the vector side is a
// single composite rather than one parameter per component.
Id EmitPackUint2x32(EmitContext& ctx, Id value);
Id EmitUnpackUint2x32(EmitContext& ctx, Id value);
Id EmitPackDouble2x32(EmitContext& ctx, Id value);
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value);
Id EmitPackUnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value);
Id EmitPackSnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value);
Id EmitPackUint2x16(EmitContext& ctx, Id value);
Id EmitUnpackUint2x16(EmitContext& ctx, Id value);
Id EmitPackSint2x16(EmitContext& ctx, Id value);
Id EmitUnpackSint2x16(EmitContext& ctx, Id value);
Id EmitPackHalf2x16(EmitContext& ctx, Id value);
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value);
Id EmitPackUnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value);
Id EmitPackSnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value);
Id EmitPackUint4x8(EmitContext& ctx, Id value);
Id EmitUnpackUint4x8(EmitContext& ctx, Id value);
Id EmitPackSint4x8(EmitContext& ctx, Id value);
Id EmitUnpackSint4x8(EmitContext& ctx, Id value);
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value);


// Images, float buffer atomics, image atomics and the data-share counters.
// The pointer to the image of the texture in the handle's low half: its variable, or, for an image bound once per
// mip level, the element `mip` of that array (element 0 when `mip` is absent).
Id TexturePointer(EmitContext& ctx, uint32_t handle, Id mip);
// Takes IR values because it stands for a handle not yet reduced to a number. The body does
// nothing but stop at UNREACHABLE_MSG.
Id EmitImageHandle(EmitContext& ctx, const IR::Value& index, const IR::Value& offset);
// The unresolved form of a sample, with its address operands still raw. Reaching it stops
// emission; the sample, gather and gradient emitters below handle the resolved forms.
Id EmitImageSampleRaw(EmitContext& ctx, IR::Inst* inst, const IR::Value& handle, const IR::Value& address1,
                      const IR::Value& address2, const IR::Value& address3, const IR::Value& address4,
                      const IR::Value& inst_info);
// Where ImplicitLodAllowed() is false, it calls SampleAtLevelZero() on the context and continues
// as an explicit sample, with the bias used as the level: a bias of 1.5 becomes Lod 1.5, and no
// bias becomes Lod 0. Otherwise the bias stays a Bias operand. Integer images are sampled in their
// own type and bitcast, so the caller gets a float vector in either case.
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id bias,
                              const IR::Value& offset);
// Adds Lod only if the id is present. SPIR-V requires Lod or Grad on an explicit sample, which is
// why the fallback of the implicit form passes a zero constant rather than an absent id. The
// offset is added after the level to keep the operands in mask-bit order.
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id lod,
                              const IR::Value& offset);
// The comparison yields one scalar, which DepthResult widens to four components: 0.25 becomes
// (0.25, 0.25, 0.25, 0.25) if the profile sets replicate_depth_compare, else (0.25, 0, 0, 0).
// Without implicit lod it falls back to an explicit level just as the colour sample does.
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id dref, Id bias,
                                  const IR::Value& offset);
Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id dref, Id lod,
                                  const IR::Value& offset);
// Needs the instruction because the gathered component is read from its flags and emitted as a
// constant. Gathers are the only image operations here that accept a run-time offset.
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, const IR::Value& offset);
// The offset precedes dref here, the other way round from the depth-compare samples. The result
// already has four components, one per gathered texel, so it bypasses DepthResult.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, const IR::Value& offset, Id dref);
// Always returns (x, y, z, levels), with zero for sizes the view type lacks: a 256x128 2D image
// with 9 levels gives (256, 128, 0, 9), or 0 as the last value when has_mips is false. Storage
// images report one level. Array layers take the slot after the last dimension. Storage and
// multisampled images are queried without a lod, since OpImageQuerySizeLod does not accept them.
// No sampler is needed, but a view type outside the switch stops emission.
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id lod, bool has_mips);
// Builds the sampled image before checking for implicit lod, so a missing sampler trips the
// assertion even where the answer is merely the constant pair (0, 0).
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords);
// Grad is added only when both derivatives are present, and takes two of the four operand slots.
// The offset follows it and must be constant, as for the other samples.
Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, Id lod_clamp);
// Storage images use OpImageRead, others OpImageFetch. For an image bound per mip level, the lod
// first selects the array element and is cleared only afterwards; clearing it earlier would load
// element 0. On a multisampled image the sample index is reduced modulo the sample count, so index
// 5 with 4 samples reads sample 1.
Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id lod, Id ms);
// For integer images the colour is bitcast to the image's own vector type before the write. A lod
// on a device without lod support asserts that the image is bound per mip level; in that binding
// the lod picks the element and no Lod operand is added. Unlike reads, the sample index is passed
// on without wrapping.
void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id lod, Id ms, Id color);
// Depends on an AMD extension, so it stops unless the profile reports supports_gcn_shader. The
// face index comes back as a 32-bit float, not an integer.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst* inst, Id cube_coords);
// Same signature as the one SPIRV_BUFFER_ATOMIC(FMin32) produces, which C++ accepts as a
// redeclaration. Change both together: a differing parameter list would silently declare a second
// overload.
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address, Id value);
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id address, Id value);
// SPIR-V image atomics act on a texel pointer formed from the pointer to the image, which is what
// TexturePointer returns, and not on a loaded image. There is no mip parameter in this group.
Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
// Image increment and decrement do take a value, unlike their shared-memory and buffer
// counterparts.
Id EmitImageAtomicInc32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicDec32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value);
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id value, Id comparator);
Id EmitDataAppend(EmitContext& ctx, Id gds_addr, Id binding);
Id EmitDataConsume(EmitContext& ctx, Id gds_addr, Id binding);

// Patch and tessellation-factor writes at a computed index.
void EmitSetPatchDynamic(EmitContext& ctx, Id index, uint32_t bound, Id value);
// Has no bound parameter, whereas EmitSetPatchDynamic takes one as a plain number fixed at
// emission. In both, the index is a run-time id.
void EmitSetTessFactorDynamic(EmitContext& ctx, Id index, Id value);

}  // namespace Shader::Backend::SPIRV
