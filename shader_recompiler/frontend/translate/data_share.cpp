// Data share: LDS and GDS loads, stores and atomics, the lane swizzle, the GDS append and consume counters, and the
// cross-lane register moves of the vector ALU.
#include <type_traits>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {

namespace {

// offset1:offset0, the byte offset of the single-address forms.
uint32_t Offset16(const GcnInst& inst) {
    // For example, offset0 = 0x10 and offset1 = 0x02 give 0x210. The two-element reads and writes
    // do not use this: there each byte is an offset of its own, counted in elements.
    return static_cast<uint32_t>(inst.control.ds.offset0 | (inst.control.ds.offset1 << 8));
}

bool IsGds(const GcnInst& inst) {
    return inst.control.ds.gds != 0;
}

// The operand's code is taken as the register number without looking at its field, so callers must
// pass an operand that names a VGPR.
IR::VectorReg Vgpr(const InstOperand& operand) {
    return IR::VectorReg{operand.code};
}

}  // namespace

// Reduces each opcode to one handler call whose arguments carry the variant: the operation and
// whether the old value is returned for atomics; element width, sign, pair and 64-element stride
// for reads and writes. An opcode with no case here is logged and emits nothing.
void Translator::EmitDataShare(const GcnInst& inst) {
    using enum Opcode;
    switch (inst.opcode) {
    case DS_ADD_U32:
        return DS_OP(inst, AtomicOp::Add, false);
    case DS_SUB_U32:
        return DS_OP(inst, AtomicOp::Sub, false);
    case DS_MIN_I32:
        return DS_OP(inst, AtomicOp::Smin, false);
    case DS_MAX_I32:
        return DS_OP(inst, AtomicOp::Smax, false);
    case DS_MIN_U32:
        return DS_OP(inst, AtomicOp::Umin, false);
    case DS_MAX_U32:
        return DS_OP(inst, AtomicOp::Umax, false);
    case DS_AND_B32:
        return DS_OP(inst, AtomicOp::And, false);
    case DS_OR_B32:
        return DS_OP(inst, AtomicOp::Or, false);
    case DS_XOR_B32:
        return DS_OP(inst, AtomicOp::Xor, false);
    case DS_INC_U32:
        return DS_OP(inst, AtomicOp::Inc, false);
    case DS_DEC_U32:
        return DS_OP(inst, AtomicOp::Dec, false);
    case DS_ADD_RTN_U32:
        return DS_OP(inst, AtomicOp::Add, true);
    case DS_SUB_RTN_U32:
        return DS_OP(inst, AtomicOp::Sub, true);
    case DS_MIN_RTN_U32:
        return DS_OP(inst, AtomicOp::Umin, true);
    case DS_MAX_RTN_U32:
        return DS_OP(inst, AtomicOp::Umax, true);
    case DS_AND_RTN_B32:
        return DS_OP(inst, AtomicOp::And, true);
    case DS_OR_RTN_B32:
        return DS_OP(inst, AtomicOp::Or, true);
    case DS_XOR_RTN_B32:
        return DS_OP(inst, AtomicOp::Xor, true);
    case DS_ADD_U64:
        // The explicit IR::U64 argument makes DS_OP fetch a register pair as data; the calls above
        // rely on the default type of the template.
        return DS_OP<IR::U64>(inst, AtomicOp::Add, false);
    case DS_WRITE_B32:
        return DS_WRITE(32, false, false, false, inst);
    case DS_WRITE2_B32:
        return DS_WRITE(32, false, true, false, inst);
    case DS_WRITE2ST64_B32:
        return DS_WRITE(32, false, true, true, inst);
    case DS_WRITE_B64:
        return DS_WRITE(64, false, false, false, inst);
    case DS_WRITE2_B64:
        return DS_WRITE(64, false, true, false, inst);
    case DS_WRITE2ST64_B64:
        return DS_WRITE(64, false, true, true, inst);
    case DS_WRITE_B16:
        return DS_WRITE(16, false, false, false, inst);
    case DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    case DS_READ_U16:
        return DS_READ(16, false, false, false, inst);
    case DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);
    case DS_SWIZZLE_B32:
        // The class qualification is needed: the using enum above brings an enumerator of the same
        // name into this scope, which would hide the member function. The same holds for the
        // consume and append cases below.
        return Translator::DS_SWIZZLE_B32(inst);
    case DS_CONSUME:
        return Translator::DS_CONSUME(inst);
    case DS_APPEND:
        return Translator::DS_APPEND(inst);
    default:
        LogMissingOpcode(inst);
    }
}

// T fixes the operand width at compile time. The address is the address register plus the 16-bit
// byte offset, and the old memory value comes back from the atomic itself, so no separate load is
// emitted.
template <typename T>
void Translator::DS_OP(const GcnInst& inst, AtomicOp op, bool rtn) {
    constexpr bool is_64 = std::is_same_v<T, IR::U64>;
    IR::IREmitter& e = ir();
    const bool gds = IsGds(inst);
    const IR::U32 address{e.IAdd(GetSrc(inst.src[0]), e.Imm32(Offset16(inst)))};
    // A lambda, so that the data operand is fetched inside the case that uses it, and with the
    // getter that matches T.
    const auto data = [&]() -> T {
        if constexpr (is_64)
            return GetSrc64(inst.src[1]);
        else
            return GetSrc(inst.src[1]);
    };
    // The common U32U64 type lets one switch serve both widths; the result is narrowed to the
    // exact type just before it is written back.
    const IR::U32U64 original = [&]() -> IR::U32U64 {
        switch (op) {
        case AtomicOp::Add:
            return e.SharedAtomicIAdd(address, data(), gds);
        case AtomicOp::Sub:
            return e.SharedAtomicISub(address, data(), gds);
        case AtomicOp::Smin:
        case AtomicOp::Umin:
            // Signed and unsigned forms share a call and differ in the flag. It matters once the
            // top bit is set: against 1, the value 0xFFFFFFFF is the minimum when signed (-1) but
            // the maximum when unsigned.
            return e.SharedAtomicIMin(address, data(), op == AtomicOp::Smin, gds);
        case AtomicOp::Smax:
        case AtomicOp::Umax:
            return e.SharedAtomicIMax(address, data(), op == AtomicOp::Smax, gds);
        case AtomicOp::And:
            return e.SharedAtomicAnd(address, data(), gds);
        case AtomicOp::Or:
            return e.SharedAtomicOr(address, data(), gds);
        case AtomicOp::Xor:
            return e.SharedAtomicXor(address, data(), gds);
        case AtomicOp::Inc:
            return e.SharedAtomicInc<T>(address, gds);
        case AtomicOp::Dec:
            return e.SharedAtomicDec<T>(address, gds);
        default:
            UNREACHABLE();
        }
    }();
    // Without a return the destination operand must stay untouched; the atomic has already been
    // emitted for its effect on memory.
    if (!rtn)
        return;
    if constexpr (is_64)
        SetDst64(inst.dst[0], IR::U64{original});
    else
        SetDst(inst.dst[0], IR::U32{original});
}

// The first data operand is the value to compare with and the second is the replacement, while the
// emitter call takes the replacement first. Keep that crossing in mind when editing: swapping the
// two still compiles, since both have the same type.
void Translator::DS_CMPST(int bit_size, bool rtn, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 address{e.IAdd(GetSrc(inst.src[0]), e.Imm32(Offset16(inst)))};
    if (bit_size == 64) {
        const IR::U64 compare = GetSrc64(inst.src[1]);
        const IR::U64 value = GetSrc64(inst.src[2]);
        const IR::U64 original{e.SharedAtomicCmpSwap(address, value, compare, IsGds(inst))};
        if (rtn)
            SetDst64(inst.dst[0], original);
        return;
    }
    const IR::U32 compare = GetSrc(inst.src[1]);
    const IR::U32 value = GetSrc(inst.src[2]);
    const IR::U32 original{e.SharedAtomicCmpSwap(address, value, compare, IsGds(inst))};
    if (rtn)
        SetDst(inst.dst[0], original);
}

// A fragment shader has no shared memory: its single 32-bit accesses at multiples of 256 bytes live in scratch
// vector registers, one per offset. Returns that register, or stops on any other access.
static IR::VectorReg FragmentScratch(Translator& t, int bit_size, bool is_pair, const GcnInst& inst) {
    const uint32_t offset = Offset16(inst);
    // A low offset byte of zero is what makes the combined offset a multiple of 256: offset1 = 3
    // gives 768, and that number is the key for the scratch register.
    ASSERT_MSG(bit_size == 32 && !is_pair && inst.control.ds.offset0 == 0,
               "Unexpected shared memory offset alignment: {}", offset);
    return t.GetScratchVgpr(offset);
}

void Translator::DS_WRITE(int bit_size, bool, bool is_pair, bool stride64, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 base = e.GetVectorReg(Vgpr(inst.src[0]));
    // In a fragment shader the base address takes no part: a write and a later read meet because
    // they carry the same instruction offset and so get the same scratch register.
    if (info.hw_stage == HwStage::Fragment) {
        const IR::VectorReg scratch = FragmentScratch(*this, bit_size, is_pair, inst);
        e.SetVectorReg(scratch, e.GetVectorReg(Vgpr(inst.src[1])));
        return;
    }
    // Stores one element from the register that `data` names. A 16-bit store keeps the low half of
    // the register; a 64-bit one takes the low dword from that register and the high dword from
    // the next.
    const auto write = [&](const InstOperand& data, const IR::U32& address) {
        const IR::VectorReg reg = Vgpr(data);
        const IR::U32 low = e.GetVectorReg(reg);
        switch (bit_size) {
        case 16:
            e.WriteShared(16, e.UConvert(16, low), address, IsGds(inst));
            break;
        case 32:
            e.WriteShared(32, low, address, IsGds(inst));
            break;
        default:
            e.WriteShared(64, e.PackUint2x32(e.CompositeConstruct(low, e.GetVectorReg(reg + 1))), address,
                          IsGds(inst));
            break;
        }
    };
    if (!is_pair) {
        write(inst.src[1], IR::U32{e.IAdd(base, e.Imm32(Offset16(inst)))});
        return;
    }
    // Pair offsets count elements, so they are scaled to bytes: by 4 or 8 for the width, and by a
    // further 64 for the ST64 forms. With 64-bit elements and stride64 the shift is 3 + 6 = 9, so
    // an offset of 2 means byte 1024.
    const uint32_t shift = (bit_size == 32 ? 2u : 3u) + (stride64 ? 6u : 0u);
    write(inst.src[1], IR::U32{e.IAdd(base, e.Imm32(static_cast<uint32_t>(inst.control.ds.offset0) << shift))});
    write(inst.src[2], IR::U32{e.IAdd(base, e.Imm32(static_cast<uint32_t>(inst.control.ds.offset1) << shift))});
}

void Translator::DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    // The base is read once, before any destination is written. A pair read may load its first
    // element over its own address register, and the second address must still use the old base.
    const IR::U32 base = e.GetVectorReg(Vgpr(inst.src[0]));
    const IR::VectorReg dst = Vgpr(inst.dst[0]);
    if (info.hw_stage == HwStage::Fragment) {
        const IR::VectorReg scratch = FragmentScratch(*this, bit_size, is_pair, inst);
        e.SetVectorReg(dst, e.GetVectorReg(scratch));
        return;
    }
    // Loads one element into the registers from `reg` on.
    const auto read = [&](IR::VectorReg reg, const IR::U32& address) {
        const IR::Value value = e.LoadShared(bit_size, is_signed, address, IsGds(inst));
        switch (bit_size) {
        case 16:
            // The 16-bit value is widened with zeros, so the load replaces the whole register and
            // not just its low half.
            e.SetVectorReg(reg, IR::U32{e.UConvert(32, IR::U16{value})});
            break;
        case 32:
            e.SetVectorReg(reg, IR::U32{value});
            break;
        default: {
            const IR::Value halves = e.UnpackUint2x32(IR::U64{value});
            e.SetVectorReg(reg, IR::U32{e.CompositeExtract(halves, 0)});
            e.SetVectorReg(reg + 1, IR::U32{e.CompositeExtract(halves, 1)});
            break;
        }
        }
    };
    if (!is_pair) {
        read(dst, IR::U32{e.IAdd(base, e.Imm32(Offset16(inst)))});
        return;
    }
    const uint32_t shift = (bit_size == 32 ? 2u : 3u) + (stride64 ? 6u : 0u);
    read(dst, IR::U32{e.IAdd(base, e.Imm32(static_cast<uint32_t>(inst.control.ds.offset0) << shift))});
    // The second element follows the first without a gap: with dst v4, 32-bit elements land in v4
    // and v5, 64-bit ones in v4-v5 and v6-v7.
    read(dst + (bit_size == 64 ? 2 : 1),
         IR::U32{e.IAdd(base, e.Imm32(static_cast<uint32_t>(inst.control.ds.offset1) << shift))});
}

void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const uint32_t offset = Offset16(inst);
    const IR::U32 data = GetSrc(inst.src[0]);
    // Bit 15 of the offset chooses the mode: set, the low byte holds four 2-bit lane selects for
    // each quad; clear, the low 15 bits hold three 5-bit masks applied to the lane number.
    if ((offset & 0x8000u) != 0) {
        const uint32_t selects = offset & 0xFFu;
        // These four bytes repeat one select in all four fields, so the whole quad reads the same
        // lane and a broadcast does it. For example, 0xAA is 10 10 10 10 in binary, and its low
        // two bits name lane 2.
        if (selects == 0x00 || selects == 0x55 || selects == 0xAA || selects == 0xFF) {
            SetDst(inst.dst[0], e.QuadBroadcast(data, e.Imm32(selects & 3u)));
            return;
        }
        // Lane l takes lane (l & ~3) + the two select bits at 2 * (l & 3).
        const IR::U32 lane_id = e.LaneId();
        const IR::U32 quad_base{e.BitwiseAnd(lane_id, e.Imm32(~3u))};
        const IR::U32 select_offset{e.ShiftLeftLogical(IR::U32{e.BitwiseAnd(lane_id, e.Imm32(3u))}, e.Imm32(1u))};
        // With selects 0x1B, lane 5 has quad base 4 and select offset 2; bits 2-3 of 0x1B are 2,
        // so it reads lane 6. That byte reverses each quad.
        const IR::U32 select = e.BitFieldExtract(e.Imm32(selects), select_offset, e.Imm32(2u));
        SetDst(inst.dst[0], e.Shuffle(data, IR::U32{e.IAdd(quad_base, select)}));
        return;
    }
    const uint32_t and_mask = offset & 0x1Fu;
    const uint32_t or_mask = (offset >> 5) & 0x1Fu;
    const uint32_t xor_mask = (offset >> 10) & 0x1Fu;
    // With the lane number kept whole and nothing forced on, what remains is a plain XOR. The mask
    // is below 32, so the source stays in the same group of 32 lanes: mask 1 swaps neighbours such
    // as 6 and 7.
    if (and_mask == 0x1F && or_mask == 0) {
        SetDst(inst.dst[0], e.ShuffleXor(data, e.Imm32(xor_mask)));
        return;
    }
    // Within each group of 32 lanes: ((l & and_mask) | or_mask) ^ xor_mask.
    const IR::U32 lane_id = e.LaneId();
    const IR::U32 group{e.BitwiseAnd(lane_id, e.Imm32(~0x1Fu))};
    const IR::U32 masked{e.BitwiseAnd(lane_id, e.Imm32(and_mask))};
    const IR::U32 within{e.BitwiseXor(IR::U32{e.BitwiseOr(masked, e.Imm32(or_mask))}, e.Imm32(xor_mask))};
    // The group has its low five bits clear and the inner part is below 32, so OR joins them as a
    // sum would. With and_mask 0x1C, or_mask 2 and xor_mask 0, lane 37 gives group 32 and inner (5
    // & 0x1C) | 2 = 6, hence lane 38.
    SetDst(inst.dst[0], e.Shuffle(data, IR::U32{e.BitwiseOr(group, within)}));
}

// The dword index of the GDS counter that an append or consume names: the GDS base in M0 bits 16-31 plus the
// instruction offset, in dwords.
static IR::U32 CounterIndex(IR::IREmitter& e, const GcnInst& inst) {
    const IR::U32 base = e.BitFieldExtract(e.GetM0(), e.Imm32(16u), e.Imm32(16u));
    // The sum is in bytes and is shifted down to dwords last: base 0x20 with offset 4 gives 0x24,
    // which is index 9.
    return IR::U32{e.ShiftRightLogical(IR::U32{e.IAdd(base, e.Imm32(Offset16(inst)))}, e.Imm32(2u))};
}

void Translator::DS_APPEND(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    SetDst(inst.dst[0], e.DataAppend(CounterIndex(e, inst)));
}

void Translator::DS_CONSUME(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    SetDst(inst.dst[0], e.DataConsume(CounterIndex(e, inst)));
}

// The lane a V_READLANE or V_WRITELANE selects: the hardware uses the low six bits of the select, so a wider
// value never names a lane outside the wave.
IR::U32 Translator::LaneSelect(const InstOperand& operand) {
    // A select of 69, for example, becomes lane 5.
    return ir().BitwiseAnd(GetSrc(operand), ir().Imm32(63u));
}

// Returns whether the opcode was one of the three lane moves. On false nothing has been emitted,
// so the caller can still handle the instruction another way.
bool Translator::EmitLaneOperation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_READFIRSTLANE_B32:
        V_READFIRSTLANE_B32(inst);
        return true;
    case Opcode::V_READLANE_B32:
        V_READLANE_B32(inst);
        return true;
    case Opcode::V_WRITELANE_B32:
        V_WRITELANE_B32(inst);
        return true;
    default:
        return false;
    }
}

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().ReadFirstLane(GetSrc(inst.src[0])));
}

void Translator::V_READLANE_B32(const GcnInst& inst) {
    ASSERT(inst.src[0].field == OperandField::Vgpr);
    const IR::U32 value = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], ir().ReadLane(value, LaneSelect(inst.src[1])));
}

void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    // The destination is also an input: WriteLane replaces one lane of the old value, and the
    // other lanes have to keep what they held.
    const IR::U32 old_value = GetSrc(inst.dst[0]);
    const IR::U32 value = GetSrc(inst.src[0]);
    ir().SetVectorReg(Vgpr(inst.dst[0]), ir().WriteLane(old_value, value, LaneSelect(inst.src[1])));
}

}  // namespace Shader::Gcn
