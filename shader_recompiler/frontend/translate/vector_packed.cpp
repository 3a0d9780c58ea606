// Vector ALU: the packed operations, which treat each register as two independent 16-bit halves, and the
// mixed-precision multiply-adds. Everything computes in 32-bit values: the operand readers widen the halves and
// the writers narrow and pack the results.
#include <array>
#include <utility>

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {
namespace {

using IR::F32;
using IR::U32;

// Reads every source as a pair of halves, applies `op` to the first values for the low result half and to the
// second values for the high one, and writes the pair. `op` takes the three sources of the half (unused ones
// empty).
template <typename T, bool src_signed, bool dst_signed, typename Op>
void EmitPacked(Translator& translator, const GcnInst& inst, Op op) {
    std::array<std::pair<T, T>, 3> sources{};
    for (size_t i = 0; i < inst.src_count && i < sources.size(); ++i)
        sources[i] = translator.GetSrcPk<T, src_signed>(inst.src[i]);
    const T low = op(sources[0].first, sources[1].first, sources[2].first);
    const T high = op(sources[0].second, sources[1].second, sources[2].second);
    translator.SetDstPk<T, dst_signed>(inst.dst[0], {low, high});
}

template <typename Op>
void EmitPackedUnsigned(Translator& translator, const GcnInst& inst, Op op) {
    EmitPacked<U32, false, false>(translator, inst, op);
}

template <typename Op>
void EmitPackedSigned(Translator& translator, const GcnInst& inst, Op op) {
    EmitPacked<U32, true, true>(translator, inst, op);
}

template <typename Op>
void EmitPackedFloat(Translator& translator, const GcnInst& inst, Op op) {
    EmitPacked<F32, false, false>(translator, inst, op);
}

// The shift amount of a 16-bit shift is its low four bits.
U32 ShiftAmount(IR::IREmitter& e, const U32& amount) {
    return U32{e.BitwiseAnd(amount, e.Imm32(15u))};
}

// u * v + w of the three sources, each a 32-bit float or one half-precision half; the product is rounded.
F32 MixedMultiplyAdd(Translator& translator, const GcnInst& inst) {
    IR::IREmitter& e = translator.ir();
    const F32 u = translator.GetSrcMix(inst.src[0]);
    const F32 v = translator.GetSrcMix(inst.src[1]);
    const F32 w = translator.GetSrcMix(inst.src[2]);
    return F32{e.FPAdd(F32{e.FPMul(u, v)}, w)};
}

// The multiply-add rounded to half precision into one half of the destination; the other half keeps its bits.
void MixedMultiplyAddHalf(Translator& translator, const GcnInst& inst, uint32_t offset) {
    IR::IREmitter& e = translator.ir();
    const F32 result = MixedMultiplyAdd(translator, inst);
    const IR::F16 half{e.FPConvert(16, result)};
    const U32 bits{e.UConvert(32, e.BitCast<IR::U16>(half))};
    const U32 old = translator.GetSrc(inst.dst[0]);
    translator.SetDst(inst.dst[0], U32{e.BitFieldInsert(old, bits, e.Imm32(offset), e.Imm32(16u))});
}

}  // namespace

bool Translator::EmitPackedOperation(const GcnInst& inst) {
    switch (inst.opcode) {
#define PACKED(name)     \
    case Opcode::name:   \
        name(inst);      \
        return true;
        PACKED(V_PK_MUL_LO_U16)
        PACKED(V_PK_ADD_I16)
        PACKED(V_PK_SUB_I16)
        PACKED(V_PK_LSHLREV_B16)
        PACKED(V_PK_LSHRREV_B16)
        PACKED(V_PK_MAD_U16)
        PACKED(V_PK_ADD_U16)
        PACKED(V_PK_SUB_U16)
        PACKED(V_PK_MAX_U16)
        PACKED(V_PK_MIN_U16)
        PACKED(V_PK_FMA_F16)
        PACKED(V_PK_ADD_F16)
        PACKED(V_PK_MUL_F16)
        PACKED(V_PK_MIN_F16)
        PACKED(V_PK_MAX_F16)
        PACKED(V_MAD_MIX_F32)
        PACKED(V_MAD_MIXLO_F16)
        PACKED(V_MAD_MIXHI_F16)
#undef PACKED
    default:
        return false;
    }
}

void Translator::V_PK_MUL_LO_U16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) { return U32{ir().IMul(u, v)}; });
}

void Translator::V_PK_ADD_I16(const GcnInst& inst) {
    EmitPackedSigned(*this, inst, [&](const U32& u, const U32& v, const U32&) { return U32{ir().IAdd(u, v)}; });
}

void Translator::V_PK_SUB_I16(const GcnInst& inst) {
    EmitPackedSigned(*this, inst, [&](const U32& u, const U32& v, const U32&) { return U32{ir().ISub(u, v)}; });
}

void Translator::V_PK_LSHLREV_B16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) {
        return U32{ir().ShiftLeftLogical(v, ShiftAmount(ir(), u))};
    });
}

void Translator::V_PK_LSHRREV_B16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) {
        return U32{ir().ShiftRightLogical(v, ShiftAmount(ir(), u))};
    });
}

void Translator::V_PK_MAD_U16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32& w) {
        return U32{ir().IAdd(U32{ir().IMul(u, v)}, w)};
    });
}

void Translator::V_PK_ADD_U16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) { return U32{ir().IAdd(u, v)}; });
}

void Translator::V_PK_SUB_U16(const GcnInst& inst) {
    // A clamped unsigned difference saturates at 0; the wrapped 32-bit difference would clamp to 0xFFFF.
    const bool saturate = inst.dst[0].clamp;
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) {
        const U32 difference{ir().ISub(u, v)};
        if (!saturate)
            return difference;
        return U32{ir().Select(ir().ILessThan(u, v, false), ir().Imm32(0u), difference)};
    });
}

void Translator::V_PK_MAX_U16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) { return ir().UMax(u, v); });
}

void Translator::V_PK_MIN_U16(const GcnInst& inst) {
    EmitPackedUnsigned(*this, inst, [&](const U32& u, const U32& v, const U32&) { return ir().UMin(u, v); });
}

void Translator::V_PK_FMA_F16(const GcnInst& inst) {
    EmitPackedFloat(*this, inst, [&](const F32& u, const F32& v, const F32& w) { return F32{ir().FPFma(u, v, w)}; });
}

void Translator::V_PK_ADD_F16(const GcnInst& inst) {
    EmitPackedFloat(*this, inst, [&](const F32& u, const F32& v, const F32&) { return F32{ir().FPAdd(u, v)}; });
}

void Translator::V_PK_MUL_F16(const GcnInst& inst) {
    EmitPackedFloat(*this, inst, [&](const F32& u, const F32& v, const F32&) { return F32{ir().FPMul(u, v)}; });
}

void Translator::V_PK_MIN_F16(const GcnInst& inst) {
    EmitPackedFloat(*this, inst, [&](const F32& u, const F32& v, const F32&) { return F32{ir().FPMin(u, v)}; });
}

void Translator::V_PK_MAX_F16(const GcnInst& inst) {
    EmitPackedFloat(*this, inst, [&](const F32& u, const F32& v, const F32&) { return F32{ir().FPMax(u, v)}; });
}

void Translator::V_MAD_MIX_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], MixedMultiplyAdd(*this, inst));
}

void Translator::V_MAD_MIXLO_F16(const GcnInst& inst) {
    MixedMultiplyAddHalf(*this, inst, 0);
}

void Translator::V_MAD_MIXHI_F16(const GcnInst& inst) {
    MixedMultiplyAddHalf(*this, inst, 16);
}

}  // namespace Shader::Gcn
