// GCN operations without a direct host form: the masked lane count of mbcnt, the float class test, and field
// extracts of the fragment shader's packed ancillary input.
#include <array>
#include <vector>

#include "shader_recompiler/ir/passes/lane_passes.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

// Rewrites three kinds of guest instruction in one sweep over the program, either by emitting new
// instructions at the old one and redirecting its uses, or by swapping its opcode in place. An
// extract from the packed ancillary value turns into a read of the single input it covers. The
// packed reads behind those extracts are remembered and rebuilt only after the sweep, so that
// later extracts still recognise them. The class test compares the float's bits as integers,
// except for three masks.
void LowerMaskedBitCount(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    // Component 0 covers lanes 0 to 31 and component 1 lanes 32 to 63; anything but an immediate
    // true selects the low word. Arg(1) lets the two halves chain: on lane 37 with a full mask the
    // low half counts 32 and the high half adds 5.
    const uint32_t component = inst.Arg(2).IsImmediate() && inst.Arg(2).U1() ? 1 : 0;
    const IR::U32 below{
        ir.BitwiseAnd(IR::U32{inst.Arg(0)}, ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, component))};
    inst.ReplaceUsesWith(ir.IAdd(ir.BitCount(below), IR::U32{inst.Arg(1)}));
}

// The GCN class bits: signalling NaN, quiet NaN, -inf, -normal, -denormal, -0, +0, +denormal, +normal, +inf.
constexpr uint32_t kNanClasses = 0x003;
constexpr uint32_t kInfClasses = 0x204;
// Bits 3 to 8, both signs of normal, denormal and zero. The three masks split the ten classes
// without overlap: 0x003 + 0x204 + 0x1F8 = 0x3FF.
constexpr uint32_t kFiniteClasses = 0x1F8;
constexpr uint32_t kNumClasses = 10;

IR::U1 IsClass(IR::IREmitter& ir, const IR::U32& bits, uint32_t class_index) {
    // With the sign bit gone, unsigned order follows the classes: zero, denormals below
    // 0x00800000, normals below 0x7F800000, infinity at exactly that value, NaN above it. For
    // example, -1.5 is 0xBFC00000; its magnitude 0x3FC00000 is normal and its sign is set, so it
    // is class 3.
    const IR::U32 magnitude{ir.BitwiseAnd(bits, ir.Imm32(0x7FFFFFFFu))};
    const IR::U1 negative = ir.INotEqual(ir.ShiftRightLogical(bits, ir.Imm32(31u)), ir.Imm32(0u));
    const auto with_sign = [&](bool want_negative, const IR::U1& test) {
        return ir.LogicalAnd(want_negative ? negative : ir.LogicalNot(negative), test);
    };
    const IR::U1 is_zero = ir.IEqual(magnitude, ir.Imm32(0u));
    const IR::U1 is_denormal =
        ir.LogicalAnd(ir.ILessThan(magnitude, ir.Imm32(0x00800000u), false), ir.LogicalNot(is_zero));
    const IR::U1 is_normal = ir.LogicalAnd(ir.IGreaterThanEqual(magnitude, ir.Imm32(0x00800000u), false),
                                           ir.ILessThan(magnitude, ir.Imm32(0x7F800000u), false));
    const IR::U1 is_inf = ir.IEqual(magnitude, ir.Imm32(0x7F800000u));
    switch (class_index) {
    // The two NaN classes ignore the sign; mantissa bit 0x00400000 separates quiet from
    // signalling.
    case 0:
        return ir.LogicalAnd(ir.IGreaterThan(magnitude, ir.Imm32(0x7F800000u), false),
                             ir.ILessThan(magnitude, ir.Imm32(0x7FC00000u), false));
    case 1:
        return ir.IGreaterThanEqual(magnitude, ir.Imm32(0x7FC00000u), false);
    case 2:
        return with_sign(true, is_inf);
    case 3:
        return with_sign(true, is_normal);
    case 4:
        return with_sign(true, is_denormal);
    case 5:
        return with_sign(true, is_zero);
    case 6:
        return with_sign(false, is_zero);
    case 7:
        return with_sign(false, is_denormal);
    case 8:
        return with_sign(false, is_normal);
    default:
        return with_sign(false, is_inf);
    }
}

// The exact NaN, infinity and finite masks have direct host tests; any other mask is the union of its classes,
// each class counted only when its bit is set.
void LowerClassTest(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::F32 value{inst.Arg(0)};
    const IR::Value mask = inst.Arg(1);
    if (mask.IsImmediate()) {
        // Bits above the ten classes are dropped so that they cannot spoil an exact match.
        switch (mask.U32() & 0x3FF) {
        case kNanClasses:
            // The host test takes the value alone, so the mask operand is cleared before the
            // opcode changes.
            inst.SetArg(1, IR::Value{});
            inst.ReplaceOpcode(Opcode::FPIsNan32);
            return;
        case kInfClasses:
            inst.SetArg(1, IR::Value{});
            inst.ReplaceOpcode(Opcode::FPIsInf32);
            return;
        case kFiniteClasses:
            inst.ReplaceUsesWith(ir.LogicalNot(ir.LogicalOr(ir.FPIsNan(value), ir.FPIsInf(value))));
            return;
        default:
            break;
        }
    }
    const IR::U32 bits = ir.BitCast<IR::U32>(value);
    // Starting from false gives an empty mask the result false.
    IR::U1 result = ir.Imm1(false);
    for (uint32_t k = 0; k < kNumClasses; ++k) {
        // A known mask is resolved here, and only its set bits add to the result: 0x060 yields -0
        // or +0. A mask known only at run time needs all ten tests, each gated by its own bit.
        if (mask.IsImmediate()) {
            if ((mask.U32() >> k & 1) != 0)
                result = ir.LogicalOr(result, IsClass(ir, bits, k));
            continue;
        }
        const IR::U1 selected = ir.INotEqual(ir.BitwiseAnd(IR::U32{mask}, ir.Imm32(1u << k)), ir.Imm32(0u));
        result = ir.LogicalOr(result, ir.LogicalAnd(selected, IsClass(ir, bits, k)));
    }
    inst.ReplaceUsesWith(result);
}

struct AncillaryField {
    uint32_t first_bit;
    uint32_t bits;
    IR::Attribute source;
};
// RebuildAncillary shifts by the same 8 and 16, so a moved field must be changed in both places.
constexpr std::array kAncillaryFields{
    AncillaryField{8, 4, IR::Attribute::SampleIndex},
    AncillaryField{16, 11, IR::Attribute::RenderTargetIndex},
};

bool IsAncillaryRead(const IR::Value& value) {
    return !value.IsImmediate() && value.InstRef()->GetOpcode() == Opcode::GetAttributeU32 &&
           value.InstRef()->Arg(0).Attribute() == IR::Attribute::PackedAncillary;
}

// Returns whether the extract read a field of the ancillary value.
bool LowerAncillaryExtract(IR::Inst& inst) {
    if (!IsAncillaryRead(inst.Arg(0)) || !inst.Arg(1).IsImmediate() || !inst.Arg(2).IsImmediate())
        return false;
    const uint32_t offset = inst.Arg(1).U32();
    const uint32_t count = inst.Arg(2).U32();
    // The requested range must lie wholly inside one field. Offset 18 with count 3 falls in bits
    // 16 to 26 and becomes bits 2 to 4 of the render target index; offset 8 with count 4 takes the
    // sample index unmasked.
    for (const AncillaryField& field : kAncillaryFields) {
        if (offset < field.first_bit || offset + count > field.first_bit + field.bits)
            continue;
        IR::IREmitter ir{inst};
        const IR::U32 source = ir.GetAttributeU32(field.source, 0);
        inst.ReplaceUsesWith(offset == field.first_bit && count == field.bits
                                 ? source
                                 : ir.BitFieldExtract(source, ir.Imm32(offset - field.first_bit), ir.Imm32(count)));
        return true;
    }
    return false;
}

// The packed value itself has no host source; its other readers get it reassembled from the fields.
void RebuildAncillary(IR::Inst& read) {
    if (!read.HasUses())
        return;
    // Emitting at the read itself makes the new value available to its former users. Bits outside
    // the two fields become zero: sample 2 and layer 3 give 0x00030200.
    IR::IREmitter ir{read};
    const IR::U32 sample{ir.ShiftLeftLogical(ir.GetAttributeU32(IR::Attribute::SampleIndex, 0), ir.Imm32(8u))};
    const IR::U32 layer{ir.ShiftLeftLogical(ir.GetAttributeU32(IR::Attribute::RenderTargetIndex, 0), ir.Imm32(16u))};
    read.ReplaceUsesWith(ir.BitwiseOr(layer, sample));
}

}  // namespace

void LowerHardwareIntrinsics(IR::Program& program) {
    std::vector<IR::Inst*> ancillary_reads;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32:
                LowerMaskedBitCount(inst);
                break;
            case Opcode::FPCmpClass32:
                LowerClassTest(inst);
                break;
            case Opcode::BitFieldUExtract: {
                // Fetched before the extract is rewritten, so that nothing depends on inst keeping
                // its operands afterwards.
                IR::Inst* read = inst.Arg(0).IsImmediate() ? nullptr : inst.Arg(0).InstRef();
                if (LowerAncillaryExtract(inst))
                    ancillary_reads.push_back(read);
                break;
            }
            default:
                break;
            }
        }
    }
    // A read is listed once per lowered extract; on a repeat it has no uses left and is passed
    // over.
    for (IR::Inst* read : ancillary_reads)
        if (read->GetOpcode() == Opcode::GetAttributeU32)
            RebuildAncillary(*read);
}

}  // namespace Shader::Optimization
