// Local constant folding in one sweep: immediates are folded, inverse pairs cancelled, commutative operations
// put immediates on the right, and selects, composites, discards and inverse ballots simplified.
#include <bit>
#include <cstdint>
#include <optional>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;

// Simplifies one instruction at a time by looking at its arguments and, where useful, at the
// instructions that produced them. ConstantPropagationPass walks the blocks and calls
// ConstantPropagation, which picks a fold by opcode. A fold either redirects the uses of the
// instruction to a simpler value, rewrites its arguments in place, or leaves it alone.
// Instructions emptied in this way are erased by the pass during the same walk. The producer
// lookup here gives null for an immediate, which callers must test before following it.
Inst* ProducerOf(const Value& value) {
    return value.IsImmediate() ? nullptr : value.InstRef();
}

// False for an immediate, so callers may follow InstRef without a further test once this returns
// true.
bool ProducedBy(const Value& value, Opcode op) {
    const Inst* const producer = ProducerOf(value);
    return producer != nullptr && producer->GetOpcode() == op;
}

// Replaces `inst` by the result of `fold` over its immediates, unless `fold` declines (no defined result).
template <typename Fold>
void FoldWhenAllImmediates(Inst& inst, Fold&& fold) {
    // One argument computed at run time is enough to leave the instruction alone.
    if (!inst.AreAllArgsImmediates())
        return;
    const std::optional<Value> result = fold(inst);
    if (result)
        inst.ReplaceUsesWith(*result);
}

using Fold32 = std::optional<Value> (*)(uint32_t, uint32_t);

// Folds of two 32-bit immediates; division and remainder by 0 have no defined result and are left alone.
std::optional<Value> Fold2x32(Opcode op, uint32_t a, uint32_t b) {
    // Views the same bits as signed: 0xFFFFFFFF is below 1 in a signed comparison, but not in an
    // unsigned one.
    const auto s = [](uint32_t x) { return static_cast<int32_t>(x); };
    switch (op) {
    case Opcode::ISub32:
        // Unsigned arithmetic wraps as the 32-bit operation does: 0 - 1 gives 0xFFFFFFFF.
        return Value{a - b};
    case Opcode::UDiv32:
        return b == 0 ? std::nullopt : std::optional{Value{a / b}};
    case Opcode::UMod32:
        return b == 0 ? std::nullopt : std::optional{Value{a % b}};
    case Opcode::ShiftLeftLogical32:
        // The amount is taken modulo 32, so 33 shifts by 1. In C++ a shift by 32 or more would be
        // undefined.
        return Value{a << (b % 32)};
    case Opcode::ShiftRightLogical32:
        return Value{a >> (b % 32)};
    case Opcode::ShiftRightArithmetic32:
        // The signed view copies the sign bit downwards: 0x80000000 shifted by 4 gives 0xF8000000.
        return Value{static_cast<uint32_t>(s(a) >> (b % 32))};
    case Opcode::UMin32:
        return Value{std::min(a, b)};
    case Opcode::UMax32:
        return Value{std::max(a, b)};
    case Opcode::SLessThan32:
        return Value{s(a) < s(b)};
    case Opcode::ULessThan32:
        return Value{a < b};
    case Opcode::SLessThanEqual32:
        return Value{s(a) <= s(b)};
    case Opcode::ULessThanEqual32:
        return Value{a <= b};
    case Opcode::SGreaterThan32:
        return Value{s(a) > s(b)};
    case Opcode::UGreaterThan32:
        return Value{a > b};
    case Opcode::SGreaterThanEqual32:
        return Value{s(a) >= s(b)};
    case Opcode::UGreaterThanEqual32:
        return Value{a >= b};
    case Opcode::IEqual32:
        return Value{a == b};
    case Opcode::INotEqual32:
        return Value{a != b};
    case Opcode::BitwiseAnd32:
        return Value{a & b};
    case Opcode::BitwiseOr32:
        return Value{a | b};
    case Opcode::BitwiseXor32:
        return Value{a ^ b};
    default:
        UNREACHABLE_MSG("No 32-bit fold for {}", op);
    }
}

// The 64-bit counterpart of Fold2x32. Comparisons give a boolean, the two bitwise operations a
// 64-bit value.
std::optional<Value> Fold2x64(Opcode op, uint64_t a, uint64_t b) {
    const auto s = [](uint64_t x) { return static_cast<int64_t>(x); };
    switch (op) {
    case Opcode::SLessThan64:
        return Value{s(a) < s(b)};
    case Opcode::ULessThan64:
        return Value{a < b};
    case Opcode::SLessThanEqual64:
        return Value{s(a) <= s(b)};
    case Opcode::ULessThanEqual64:
        return Value{a <= b};
    case Opcode::SGreaterThan64:
        return Value{s(a) > s(b)};
    case Opcode::UGreaterThan64:
        return Value{a > b};
    case Opcode::SGreaterThanEqual64:
        return Value{s(a) >= s(b)};
    case Opcode::UGreaterThanEqual64:
        return Value{a >= b};
    case Opcode::IEqual64:
        return Value{a == b};
    case Opcode::INotEqual64:
        return Value{a != b};
    case Opcode::BitwiseAnd64:
        return Value{a & b};
    case Opcode::BitwiseOr64:
        return Value{a | b};
    default:
        UNREACHABLE_MSG("No 64-bit fold for {}", op);
    }
}

// The folds of one or several immediates that are not plain two-operand rules.
std::optional<Value> FoldOther(const Inst& inst) {
    // Reads argument i as 32 bits; the cases with 64-bit operands call U64 themselves.
    const auto u = [&](size_t i) { return inst.Arg(i).U32(); };
    switch (inst.GetOpcode()) {
    case Opcode::BitwiseNot32:
        return Value{~u(0)};
    case Opcode::BitReverse32: {
        // Moves bits from the low end of x into r, which is shifted up each time, so the first bit
        // read ends at the top: 1 becomes 0x80000000.
        uint32_t x = u(0);
        uint32_t r = 0;
        for (int i = 0; i < 32; ++i, x >>= 1)
            r = (r << 1) | (x & 1);
        return Value{r};
    }
    case Opcode::BitCount32:
        return Value{static_cast<uint32_t>(std::popcount(u(0)))};
    case Opcode::BitCount64:
        // The operand is 64 bits wide but the count is returned as a 32-bit value.
        return Value{static_cast<uint32_t>(std::popcount(inst.Arg(0).U64()))};
    case Opcode::BitFieldUExtract: {
        // Held in 64 bits so that the sum below cannot wrap. In 32 bits an offset of 0xFFFFFFFF
        // plus a count of 2 would come to 1 and pass the test.
        const uint64_t offset = u(1), count = u(2);
        if (offset + count > 32)
            return std::nullopt;
        // An offset of 32 gets this far only with a count of 0. The modulo then keeps the shift
        // defined, and the empty mask makes the result 0.
        const uint32_t shifted = static_cast<uint32_t>(u(0) >> offset % 32);
        // A full-width field needs no mask, and 1u << 32 would be undefined. Otherwise, 0xABCD
        // with offset 4 and count 8 gives 0xABC & 0xFF = 0xBC.
        if (count == 32)
            return Value{shifted};
        return Value{shifted & ((1u << count) - 1)};
    }
    case Opcode::BitFieldSExtract: {
        const uint64_t offset = u(1), count = u(2);
        // A count of 0 is declined here, unlike in the unsigned case, because the shift by 32 -
        // count below would then be 32.
        if (count == 0 || offset + count > 32)
            return std::nullopt;
        // Moves the field to the top of the word so that the signed shift back extends its highest
        // bit. For 0xF0 with offset 4 and count 4, the shift left by 24 gives 0xF0000000, and the
        // shift right by 28 gives 0xFFFFFFFF.
        const uint32_t left = u(0) << (32 - offset - count);
        return Value{static_cast<uint32_t>(static_cast<int32_t>(left) >> (32 - count))};
    }
    case Opcode::BitFieldInsert32: {
        const uint32_t offset = u(2), count = u(3);
        // A count of 32 is left unfolded, since the mask below cannot be built with a shift of
        // that size.
        if (offset >= 32 || count >= 32)
            return std::nullopt;
        // Clears the field in argument 0 and puts the low bits of argument 1 there. Inserting 0x5
        // into 0xFFFF at offset 4 with count 4 gives 0xFF0F | 0x50 = 0xFF5F.
        const uint32_t mask = (1u << count) - 1;
        return Value{(u(0) & ~(mask << offset)) | ((u(1) & mask) << offset)};
    }
    case Opcode::BitFieldInsert64: {
        const uint32_t offset = u(2), count = u(3);
        if (offset >= 64 || count >= 64)
            return std::nullopt;
        // The one must be 64 bits wide, or counts from 32 up would shift it out of range.
        const uint64_t mask = (uint64_t{1} << count) - 1;
        return Value{(inst.Arg(0).U64() & ~(mask << offset)) | ((inst.Arg(1).U64() & mask) << offset)};
    }
    case Opcode::FPNeg32:
        // Flips only the sign bit, which also holds for zero: 0.0 becomes -0.0.
        return Value{std::bit_cast<float>(u(0) ^ 0x80000000u)};
    case Opcode::ConvertF32U32:
        // Integers above 2^24 may not be exact in a float: 16777217 becomes 16777216.0.
        return Value{static_cast<float>(u(0))};
    default:
        UNREACHABLE_MSG("No fold for {}", inst.GetOpcode());
    }
}

// IAdd32, IMul32, LogicalAnd and LogicalOr: fold, combine with an inner operation of the same kind whose
// second argument is immediate, and keep immediates on the right. Returns false when the instruction is gone.
template <typename Combine>
bool FoldCommutative(Inst& inst, Combine&& combine) {
    const Value lhs = inst.Arg(0);
    const Value rhs = inst.Arg(1);
    // Requires the same opcode in the inner operation, as an addition inside a multiplication
    // cannot be merged. Looking at argument 1 alone is enough for inner operations already
    // visited, because their immediates have been moved there.
    const auto inner_imm = [&](const Value& v) {
        const Inst* const producer = ProducerOf(v);
        return producer != nullptr && producer->GetOpcode() == inst.GetOpcode() && producer->Arg(1).IsImmediate();
    };
    // Both values are known, so the whole instruction becomes one immediate and the caller must
    // not touch it again.
    if (lhs.IsImmediate() && rhs.IsImmediate()) {
        inst.ReplaceUsesWith(combine(lhs, rhs));
        return false;
    }
    if (lhs.IsImmediate()) {
        // Merges both immediates into one: 5 + (x + 3) becomes x + 8. The inner instruction is not
        // changed, as others may still use it.
        if (inner_imm(rhs)) {
            const Inst* const inner = rhs.InstRef();
            // Taken out first, since the next line overwrites the argument that refers to the
            // inner instruction.
            const Value inner_first = inner->Arg(0);
            inst.SetArg(1, combine(lhs, inner->Arg(1)));
            inst.SetArg(0, inner_first);
        } else {
            // Nothing to merge, so the two arguments only trade places. Later folds then need to
            // look for an immediate on the right alone.
            inst.SetArg(0, rhs);
            inst.SetArg(1, lhs);
        }
    } else if (rhs.IsImmediate() && inner_imm(lhs)) {
        const Inst* const inner = lhs.InstRef();
        const Value inner_first = inner->Arg(0);
        inst.SetArg(1, combine(inner->Arg(1), rhs));
        inst.SetArg(0, inner_first);
    }
    return true;
}

// Merges first and tests for zero afterwards, so that immediates that cancel also vanish: (x + 3)
// + 0xFFFFFFFD becomes x + 0, then x.
void FoldAdd(Inst& inst) {
    if (!FoldCommutative(inst, [](const Value& a, const Value& b) { return Value{a.U32() + b.U32()}; }))
        return;
    if (inst.Arg(1).IsImmediate() && inst.Arg(1).U32() == 0)
        inst.ReplaceUsesWith(inst.Arg(0));
}

// Products wrap at 32 bits. In (x * 65536) * 65536 the merged factor is 0, so the result is 0
// whatever x is.
void FoldMul(Inst& inst) {
    if (!FoldCommutative(inst, [](const Value& a, const Value& b) { return Value{a.U32() * b.U32()}; }))
        return;
    const Value rhs = inst.Arg(1);
    if (!rhs.IsImmediate())
        return;
    if (rhs.U32() == 1)
        inst.ReplaceUsesWith(inst.Arg(0));
    else if (rhs.U32() == 0)
        inst.ReplaceUsesWith(Value{0u});
}

// With an immediate on the right, true leaves the other operand as the result and false decides
// the result alone.
void FoldLogicalAnd(Inst& inst) {
    if (!FoldCommutative(inst, [](const Value& a, const Value& b) { return Value{a.U1() && b.U1()}; }))
        return;
    const Value rhs = inst.Arg(1);
    if (rhs.IsImmediate())
        inst.ReplaceUsesWith(rhs.U1() ? inst.Arg(0) : Value{false});
}

// The reverse of the conjunction: true decides the result and false leaves the other operand.
void FoldLogicalOr(Inst& inst) {
    if (!FoldCommutative(inst, [](const Value& a, const Value& b) { return Value{a.U1() || b.U1()}; }))
        return;
    const Value rhs = inst.Arg(1);
    if (rhs.IsImmediate())
        inst.ReplaceUsesWith(rhs.U1() ? Value{true} : inst.Arg(0));
}

// Negates an immediate, or removes a double negation by going back to the operand of the inner
// one.
void FoldLogicalNot(Inst& inst) {
    const IR::U1 value{inst.Arg(0)};
    if (value.IsImmediate()) {
        inst.ReplaceUsesWith(Value{!value.U1()});
    } else if (ProducedBy(value, Opcode::LogicalNot)) {
        inst.ReplaceUsesWith(value.InstRef()->Arg(0));
    }
}

// A known condition picks one arm for all three select opcodes, even when that arm is computed at
// run time.
void FoldSelect(Inst& inst) {
    const Value cond = inst.Arg(0);
    if (cond.IsImmediate()) {
        inst.ReplaceUsesWith(cond.U1() ? inst.Arg(1) : inst.Arg(2));
        return;
    }
    // Only a boolean select can be replaced by its own condition, because the types must match.
    if (inst.GetOpcode() != Opcode::SelectU1)
        return;
    const Value t = inst.Arg(1);
    const Value f = inst.Arg(2);
    // Selecting true or false by a condition gives the condition itself. The opposite order would
    // need a negation and is left as it is.
    if (t.IsImmediate() && f.IsImmediate() && t.U1() && !f.U1())
        inst.ReplaceUsesWith(cond);
}

// Both directions may be cancelled, because a bit cast changes only the type and loses no bits.
// The caller passes the opcode of the opposite cast as reverse.
void FoldBitCast(Inst& inst, Opcode reverse) {
    const Value arg = inst.Arg(0);
    if (arg.IsImmediate()) {
        const uint32_t bits = arg.U32();
        inst.ReplaceUsesWith(inst.GetOpcode() == Opcode::BitCastU32F32 ? Value{bits}
                                                                       : Value{std::bit_cast<float>(bits)});
    } else if (ProducedBy(arg, reverse)) {
        inst.ReplaceUsesWith(arg.InstRef()->Arg(0));
    }
}

// Only the directions that give back exactly the original bits are cancelled: packing what an unpack produced
// and narrowing what a widening produced. The other direction would drop the quantisation or clamping that the
// shader asked for (a value through half precision, or a normalised format, comes back changed).
void FoldInverseFunc(Inst& inst, Opcode reverse) {
    const Value arg = inst.Arg(0);
    if (ProducedBy(arg, reverse))
        inst.ReplaceUsesWith(arg.InstRef()->Arg(0));
}

// Undoes a pack by returning its vector, or splits a 64-bit immediate into two words. Cancelling
// in this direction is exact too, since two 32-bit halves fill the 64 bits without loss.
void FoldUnpack32x2(IR::Block& block, Inst& inst, Opcode reverse) {
    const Value arg = inst.Arg(0);
    if (ProducedBy(arg, reverse)) {
        inst.ReplaceUsesWith(arg.InstRef()->Arg(0));
        return;
    }
    if (!arg.IsImmediate())
        return;
    const uint64_t bits = arg.U64();
    // The vector has to be built by a new instruction, placed at the position of the old one so
    // that it is defined before the uses it takes over. The low word comes first:
    // 0x0000000100000002 becomes (2, 1).
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    const Value vector = ir.CompositeConstruct(ir.Imm32(static_cast<uint32_t>(bits)),
                                               ir.Imm32(static_cast<uint32_t>(bits >> 32)));
    inst.ReplaceUsesWith(vector);
}

// The construct and insert opcodes that belong to one extract opcode, and the component count of
// that vector type.
struct CompositeOps {
    Opcode construct;
    Opcode insert;
    size_t width;
};

// Accepts just the six extract opcodes that ConstantPropagation routes to FoldCompositeExtract; a
// further one needs an entry here as well.
CompositeOps CompositeOpsOfExtract(Opcode extract) {
    switch (extract) {
    case Opcode::CompositeExtractU32x2:
        return {Opcode::CompositeConstructU32x2, Opcode::CompositeInsertU32x2, 2};
    case Opcode::CompositeExtractU32x3:
        return {Opcode::CompositeConstructU32x3, Opcode::CompositeInsertU32x3, 3};
    case Opcode::CompositeExtractU32x4:
        return {Opcode::CompositeConstructU32x4, Opcode::CompositeInsertU32x4, 4};
    case Opcode::CompositeExtractF32x2:
        return {Opcode::CompositeConstructF32x2, Opcode::CompositeInsertF32x2, 2};
    case Opcode::CompositeExtractF32x3:
        return {Opcode::CompositeConstructF32x3, Opcode::CompositeInsertF32x3, 3};
    case Opcode::CompositeExtractF32x4:
        return {Opcode::CompositeConstructF32x4, Opcode::CompositeInsertF32x4, 4};
    default:
        UNREACHABLE();
    }
}

// The value an extract of component `index` reads, following inserts at other components; empty when unknown.
Value FoldCompositeExtractImpl(Value composite, const CompositeOps& ops, uint32_t index) {
    // Goes back through a chain of inserts. Component 1 of insert(insert(v, a, 1), b, 0) skips the
    // insert of b and finds a.
    while (!composite.IsImmediate()) {
        const Inst* const producer = composite.InstRef();
        if (producer->GetOpcode() == ops.construct) {
            // An index past the construct's components has no value to give.
            return index < ops.width ? producer->Arg(index) : Value{};
        }
        // An insert at an index computed at run time might have written the wanted component, so
        // the search has to stop there.
        if (producer->GetOpcode() != ops.insert || !producer->Arg(2).IsImmediate())
            return Value{};
        // The latest insert at this index is met first, which makes it the one that counts.
        if (producer->Arg(2).U32() == index)
            return producer->Arg(1);
        // This insert wrote another component, so the wanted one is the same in the vector it
        // started from.
        composite = producer->Arg(0);
    }
    return Value{};
}

// Replaces an extract by the value that was put into the vector, so the vector itself may become
// unused. The index must be an immediate, as the search compares it with those of the inserts.
void FoldCompositeExtract(Inst& inst) {
    const Value composite = inst.Arg(0);
    const Value index = inst.Arg(1);
    if (composite.IsImmediate() || !index.IsImmediate())
        return;
    const Value result = FoldCompositeExtractImpl(composite, CompositeOpsOfExtract(inst.GetOpcode()), index.U32());
    if (!result.IsEmpty())
        inst.ReplaceUsesWith(result);
}

// Recognises a vector taken apart and put together unchanged, and uses the source instead. The
// extract opcode has the width of the construct, so a two-component vector made from part of a
// four-component one does not match.
void FoldCompositeConstruct(Inst& inst, Opcode extract) {
    Value source;
    for (size_t k = 0; k < inst.NumArgs(); ++k) {
        const Value arg = inst.Arg(k);
        if (!ProducedBy(arg, extract))
            return;
        const Inst* const ex = arg.InstRef();
        const Value index = ex->Arg(1);
        // Component k must come from position k; a swapped order is a real swizzle and has to
        // stay.
        if (!index.IsImmediate() || index.U32() != k)
            return;
        // On the first component there is no source yet to compare with.
        if (k > 0 && ex->Arg(0) != source)
            return;
        source = ex->Arg(0);
    }
    inst.ReplaceUsesWith(source);
}

// A discard that is certain becomes unconditional, and one that cannot happen is removed.
void FoldDiscardCond(Inst& inst) {
    const IR::U1 cond{inst.Arg(0)};
    if (!cond.IsImmediate())
        return;
    if (cond.U1()) {
        // The arguments go first, because the unconditional opcode does not take the condition.
        inst.ClearArgs();
        inst.ReplaceOpcode(Opcode::Discard);
    } else {
        inst.Invalidate();
    }
}

// Each lane reads its own bit of the mask. From a ballot that bit is the condition the lane itself
// supplied, so the condition is used directly. A constant mask folds only when all 64 bits agree,
// since otherwise the answer differs between lanes.
void FoldInverseBallot(Inst& inst) {
    const Value arg = inst.Arg(0);
    if (ProducedBy(arg, Opcode::Ballot)) {
        inst.ReplaceUsesWith(arg.InstRef()->Arg(0));
    } else if (arg.IsImmediate() && arg.U64() == ~uint64_t{0}) {
        inst.ReplaceUsesWith(Value{true});
    } else if (arg.IsImmediate() && arg.U64() == 0) {
        inst.ReplaceUsesWith(Value{false});
    }
}

}  // namespace

// Chooses the fold for one instruction; opcodes not listed are left alone. The groups must stay in
// step with Fold2x32, Fold2x64 and FoldOther, which treat an opcode they do not know as
// unreachable. The block is needed only by the unpack folds, which insert an instruction.
void ConstantPropagation(IR::Block& block, IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::ISub32:
    case Opcode::UDiv32:
    case Opcode::UMod32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::ShiftRightArithmetic32:
    case Opcode::UMin32:
    case Opcode::UMax32:
    case Opcode::SLessThan32:
    case Opcode::ULessThan32:
    case Opcode::SLessThanEqual32:
    case Opcode::ULessThanEqual32:
    case Opcode::SGreaterThan32:
    case Opcode::UGreaterThan32:
    case Opcode::SGreaterThanEqual32:
    case Opcode::UGreaterThanEqual32:
    case Opcode::IEqual32:
    case Opcode::INotEqual32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
        return FoldWhenAllImmediates(inst, [op](const Inst& i) { return Fold2x32(op, i.Arg(0).U32(), i.Arg(1).U32()); });
    case Opcode::SLessThan64:
    case Opcode::ULessThan64:
    case Opcode::SLessThanEqual64:
    case Opcode::ULessThanEqual64:
    case Opcode::SGreaterThan64:
    case Opcode::UGreaterThan64:
    case Opcode::SGreaterThanEqual64:
    case Opcode::UGreaterThanEqual64:
    case Opcode::IEqual64:
    case Opcode::INotEqual64:
    case Opcode::BitwiseAnd64:
    case Opcode::BitwiseOr64:
        return FoldWhenAllImmediates(inst, [op](const Inst& i) { return Fold2x64(op, i.Arg(0).U64(), i.Arg(1).U64()); });
    case Opcode::BitwiseNot32:
    case Opcode::BitReverse32:
    case Opcode::BitCount32:
    case Opcode::BitCount64:
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract:
    case Opcode::BitFieldInsert32:
    case Opcode::BitFieldInsert64:
    case Opcode::FPNeg32:
    case Opcode::ConvertF32U32:
        return FoldWhenAllImmediates(inst, FoldOther);
    case Opcode::IAdd32:
        return FoldAdd(inst);
    case Opcode::IMul32:
        return FoldMul(inst);
    case Opcode::LogicalAnd:
        return FoldLogicalAnd(inst);
    case Opcode::LogicalOr:
        return FoldLogicalOr(inst);
    case Opcode::LogicalNot:
        return FoldLogicalNot(inst);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        return FoldSelect(inst);
    case Opcode::BitCastU32F32:
        return FoldBitCast(inst, Opcode::BitCastF32U32);
    case Opcode::BitCastF32U32:
        return FoldBitCast(inst, Opcode::BitCastU32F32);
    case Opcode::PackUint2x32:
        return FoldInverseFunc(inst, Opcode::UnpackUint2x32);
    case Opcode::PackDouble2x32:
        return FoldInverseFunc(inst, Opcode::UnpackDouble2x32);
    case Opcode::PackUnorm2x16:
        return FoldInverseFunc(inst, Opcode::UnpackUnorm2x16);
    case Opcode::PackUint2x16:
        return FoldInverseFunc(inst, Opcode::UnpackUint2x16);
    case Opcode::PackSint2x16:
        return FoldInverseFunc(inst, Opcode::UnpackSint2x16);
    case Opcode::PackHalf2x16:
        return FoldInverseFunc(inst, Opcode::UnpackHalf2x16);
    case Opcode::PackUnorm4x8:
        return FoldInverseFunc(inst, Opcode::UnpackUnorm4x8);
    case Opcode::PackUint4x8:
        return FoldInverseFunc(inst, Opcode::UnpackUint4x8);
    case Opcode::PackSint4x8:
        return FoldInverseFunc(inst, Opcode::UnpackSint4x8);
    case Opcode::PackUfloat10_11_11:
        return FoldInverseFunc(inst, Opcode::UnpackUfloat10_11_11);
    case Opcode::PackUnorm2_10_10_10:
        return FoldInverseFunc(inst, Opcode::UnpackUnorm2_10_10_10);
    case Opcode::PackUint2_10_10_10:
        return FoldInverseFunc(inst, Opcode::UnpackUint2_10_10_10);
    case Opcode::PackSint2_10_10_10:
        return FoldInverseFunc(inst, Opcode::UnpackSint2_10_10_10);
    case Opcode::ConvertF16F32:
        return FoldInverseFunc(inst, Opcode::ConvertF32F16);
    // The signed normalised packs are not cancelled: the most negative code unpacks to -1.0, which packs back
    // to the next code up.
    case Opcode::UnpackUint2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackUint2x32);
    case Opcode::UnpackDouble2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackDouble2x32);
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        return FoldCompositeExtract(inst);
    case Opcode::CompositeConstructU32x2:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x2);
    case Opcode::CompositeConstructU32x3:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x3);
    case Opcode::CompositeConstructU32x4:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x4);
    case Opcode::DiscardCond:
        return FoldDiscardCond(inst);
    case Opcode::InverseBallot:
        return FoldInverseBallot(inst);
    default:
        return;
    }
}

// Walks the list from its back. Given blocks in post-order, this visits a dominating block before
// those it dominates, so operands from there have already been folded when their uses are reached.
void ConstantPropagationPass(IR::BlockList& blocks) {
    for (auto block_it = blocks.rbegin(); block_it != blocks.rend(); ++block_it) {
        IR::Block& block = **block_it;
        // No increment here: the body either takes the position that erase returns or steps on
        // itself.
        for (auto it = block.begin(); it != block.end();) {
            IR::Inst& inst = *it;
            ConstantPropagation(block, inst);
            // A folded instruction has handed its uses on and is left empty: it goes now, so that the passes after
            // this one do not walk over it.
            if (inst.GetOpcode() == IR::Opcode::Void && !inst.HasUses())
                it = block.Instructions().erase(it);
            else
                ++it;
        }
    }
}

}  // namespace Shader::Optimization
