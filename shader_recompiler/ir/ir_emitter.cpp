/*
 * Builds shader IR by turning typed method calls into instructions: a method checks its operand
 * types, picks the opcode that fits their type, width or signedness, and hands both to MakeInst or
 * MakeInstFlags. Most methods emit a single instruction, while a few, such as Condition, FPOrdered
 * and the F32 register accessors, compose several by calling other methods. Bad operand types,
 * sizes or indices end in UNREACHABLE_MSG or ASSERT while the IR is being built, not when the
 * shader runs. Choices known during translation go into the opcode, an immediate or the
 * instruction flags, whereas values known only when the shader runs are passed as operands. The
 * order of calls is the order of the emitted instructions, so register and flag reads must be
 * requested before the writes that would change them.
 */
#include "shader_recompiler/ir/ir_emitter.h"

#include <array>
#include <optional>

namespace Shader::IR {

namespace {

// A type the method does not handle, named with the emitter method and the line of the call.
[[noreturn]] void ThrowInvalidType(Type type, std::source_location location = std::source_location::current()) {
    // The default argument is evaluated where ThrowInvalidType is called, so the message names the
    // calling emitter method. A helper standing between the two has to pass its own location on,
    // or the message would name the helper instead.
    UNREACHABLE_MSG("Invalid type = {}, functionName = {}, line = {}", type, location.function_name(),
                    location.line());
}

// Needed before an opcode is picked from one operand: the ByFloat and ByInt helpers look at a
// single value, so an F32 first operand paired with an F64 second one would otherwise get the
// 32-bit opcode with a 64-bit operand.
void CheckSameType(const Value& a, const Value& b) {
    if (a.Type() != b.Type())
        UNREACHABLE_MSG("Mismatching types {} and {}", a.Type(), b.Type());
}

// Comparing b and c with a is enough, since equality with a makes them equal to one another. The
// message prints the three types, so the odd one out can be seen.
void CheckSameType(const Value& a, const Value& b, const Value& c) {
    if (a.Type() != b.Type() || a.Type() != c.Type())
        UNREACHABLE_MSG("Mismatching types {}, {}, and {}", a.Type(), b.Type(), c.Type());
}

// Used by the four-element CompositeConstruct, whose opcode is chosen from the first element
// alone.
void CheckSameType(const Value& a, const Value& b, const Value& c, const Value& d) {
    if (a.Type() != b.Type() || a.Type() != c.Type() || a.Type() != d.Type())
        UNREACHABLE_MSG("Mismatching types {}, {}, {}, and {}", a.Type(), b.Type(), c.Type(), d.Type());
}

// The 32-bit or the 64-bit opcode of a pair by the operand type; `first` and `second` are the accepted types.
Opcode ByWidth(Type type, Opcode op32, Opcode op64, Type first, Type second,
               std::source_location location = std::source_location::current()) {
    // The names op32 and op64 fit the scalar callers. CompositeShuffle uses the same helper with
    // U32x2 and F32x2, where the pair differs in element kind and not in width.
    if (type == first)
        return op32;
    if (type == second)
        return op64;
    // Passes on the caller's location, so an unsupported type is reported under the public emitter
    // method and not under ByWidth.
    ThrowInvalidType(type, location);
}

// Takes its own defaulted location and forwards it, which keeps the reported function the emitter
// method that called ByFloat. An F16 value is rejected here: callers have to widen it with
// FPConvert first.
Opcode ByFloat(const Value& value, Opcode op32, Opcode op64,
               std::source_location location = std::source_location::current()) {
    return ByWidth(value.Type(), op32, op64, Type::F32, Type::F64, location);
}

// Accepts U32 and U64 only, so U8 and U16 values must go through UConvert or SConvert before they
// reach integer arithmetic. Signedness is no part of the type; methods that care about it choose
// between two opcode pairs.
Opcode ByInt(const Value& value, Opcode op32, Opcode op64,
             std::source_location location = std::source_location::current()) {
    return ByWidth(value.Type(), op32, op64, Type::U32, Type::U64, location);
}

// The scalar, x2, x3 or x4 opcode for 1 to 4 dwords; the four opcodes are consecutive.
Opcode ByDwords(int num_dwords, Opcode op1) {
    // Keeps the addition below inside its family of four opcodes. A count of 0 or 5 would
    // otherwise give the number of an unrelated neighbouring opcode without any error.
    if (num_dwords < 1 || num_dwords > 4)
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    // The one-dword opcode is the base, so the offset is the count minus one: for LoadBufferU32
    // with 3 dwords the result is the opcode two places after LoadBufferU32. Reordering these
    // enumerators, or putting another between them, would break this sum.
    return static_cast<Opcode>(static_cast<uint32_t>(op1) + static_cast<uint32_t>(num_dwords - 1));
}

}  // namespace

// Immediates

U1 IREmitter::Imm1(bool value) const {
    // Like the other Imm methods, this only wraps a host constant in a Value. No instruction is
    // emitted, which is why these methods can be const and can be called without affecting the
    // order of the IR.
    return U1{Value{value}};
}
U8 IREmitter::Imm8(uint8_t value) const {
    return U8{Value{value}};
}
U16 IREmitter::Imm16(uint16_t value) const {
    return U16{Value{value}};
}
U32 IREmitter::Imm32(uint32_t value) const {
    return U32{Value{value}};
}
// Signed constants are stored by their two's complement bits, because the IR type is U32 for both
// signs: -1 becomes 0xFFFFFFFF. The signed or unsigned reading is decided later by the opcode that
// uses the value.
U32 IREmitter::Imm32(int32_t value) const {
    return U32{Value{static_cast<uint32_t>(value)}};
}
F32 IREmitter::Imm32(float value) const {
    return F32{Value{value}};
}
U64 IREmitter::Imm64(uint64_t value) const {
    return U64{Value{value}};
}
// The 64-bit counterpart of the signed overload above: -1 becomes 0xFFFFFFFFFFFFFFFF.
U64 IREmitter::Imm64(int64_t value) const {
    return U64{Value{static_cast<uint64_t>(value)}};
}
F64 IREmitter::Imm64(double value) const {
    return F64{Value{value}};
}

// Selection and bit casts

Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    // The opcode is taken from true_value, so both arms must have one type. Both are already
    // computed when the selection runs; it picks a result and does not branch around the work of
    // the other arm.
    if (true_value.Type() != false_value.Type())
        UNREACHABLE_MSG("Mismatching types {} and {}", true_value.Type(), false_value.Type());
    switch (true_value.Type()) {
    case Type::U1:
        return MakeInst(Opcode::SelectU1, condition, true_value, false_value);
    case Type::U32:
        return MakeInst(Opcode::SelectU32, condition, true_value, false_value);
    case Type::U64:
        return MakeInst(Opcode::SelectU64, condition, true_value, false_value);
    case Type::F32:
        return MakeInst(Opcode::SelectF32, condition, true_value, false_value);
    // F64, the 8- and 16-bit types and the vectors have no select opcode here. A caller can select
    // their U32, U64 or F32 parts and put the result together again.
    default:
        UNREACHABLE_MSG("Invalid type {}", true_value.Type());
    }
}

// A U1 has no 32-bit pattern to reinterpret, so this cast is built as a selection: true gives 1
// and false gives 0. The other casts below keep the bits as they are.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value) {
    return U32{Select(value, Imm32(1u), Imm32(0u))};
}
// Reinterprets the bits and does not convert the number: 1.0f becomes 0x3F800000, not 1. For a
// numeric conversion use ConvertFToU or ConvertFToS.
template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    return MakeInst<U32>(Opcode::BitCastU32F32, value);
}
template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    return MakeInst<F32>(Opcode::BitCastF32U32, value);
}
// The 16-bit casts stay at 16 bits. To reach a U32 or F32 the result still has to be widened, with
// UConvert or FPConvert.
template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return MakeInst<U16>(Opcode::BitCastU16F16, value);
}
template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return MakeInst<F16>(Opcode::BitCastF16U16, value);
}

// Control and special operations

void IREmitter::Prologue() {
    MakeInst(Opcode::Prologue);
}
void IREmitter::Epilogue() {
    MakeInst(Opcode::Epilogue);
}
void IREmitter::Discard() {
    MakeInst(Opcode::Discard);
}
// The condition is an operand, so whether the discard happens is decided when the shader runs,
// without splitting the block at this point. The overload without arguments discards
// unconditionally.
void IREmitter::Discard(const U1& condition) {
    MakeInst(Opcode::DiscardCond, condition);
}
void IREmitter::Barrier() {
    MakeInst(Opcode::Barrier);
}
void IREmitter::WorkgroupMemoryBarrier() {
    MakeInst(Opcode::WorkgroupMemoryBarrier);
}
void IREmitter::DeviceMemoryBarrier() {
    MakeInst(Opcode::DeviceMemoryBarrier);
}
void IREmitter::EmitVertex() {
    MakeInst(Opcode::EmitVertex);
}
void IREmitter::EmitPrimitive() {
    MakeInst(Opcode::EmitPrimitive);
}
U1 IREmitter::ConditionRef(const U1& value) {
    return MakeInst<U1>(Opcode::ConditionRef, value);
}
U64 IREmitter::Memtime() {
    return MakeInst<U64>(Opcode::Memtime);
}

void IREmitter::DebugPrint(const char* format, boost::container::small_vector<Value, 5> format_args) {
    // The instruction has a fixed number of operands: the format string and four argument slots.
    // This constant sizes the array and bounds the loop, so it has to agree with the operand count
    // of Opcode::DebugPrint.
    constexpr size_t kMaxFormatArgs = 4;
    const size_t num_args = format_args.size();
    // Checked before the loop, which copies at most four arguments and would silently leave out a
    // fifth.
    ASSERT_MSG(num_args <= kMaxFormatArgs, "DebugPrint only supports up to {} format args", kMaxFormatArgs);
    // Slot 0 holds the format, so argument i sits in slot i + 1. The remaining slots start out
    // default-constructed and are filled by the loop.
    std::array<Value, kMaxFormatArgs + 1> args{Value{format}};
    // Unused slots are filled with the result of a Void instruction, so the operand list always
    // has its full length. With two arguments a and b the list is format, a, b, Void, Void. These
    // Void instructions are created before the print itself, so their results exist when it refers
    // to them.
    for (size_t i = 0; i < kMaxFormatArgs; ++i)
        args[i + 1] = i < num_args ? format_args[i] : MakeInst(Opcode::Void);
    // Goes to the block directly, as the operands come as a span and the real argument count is
    // passed along as the flags. That count is how a reader of the instruction tells arguments
    // from Void padding: 2 in the example above.
    block->PrependNewInst(insertion_point, Opcode::DebugPrint, std::span<const Value>(args),
                          static_cast<uint32_t>(num_args));
}

// Registers, flags and goto variables

U32 IREmitter::GetUserData(IR::ScalarReg reg) {
    // The register is an enum value used as an index, so the range check catches a bad register
    // number here, where the faulty translation step is still on the call stack.
    ASSERT(static_cast<uint32_t>(reg) < kNumScalarRegs);
    return MakeInst<U32>(Opcode::GetUserData, reg);
}

// Scalar registers are read as U32, whatever was last written to them. The F32 form below is built
// on this one, which leaves a single register-read opcode for later passes to handle.
template <>
U32 IREmitter::GetScalarReg<U32>(IR::ScalarReg reg) {
    ASSERT(static_cast<uint32_t>(reg) < kNumScalarRegs);
    return MakeInst<U32>(Opcode::GetScalarRegister, reg);
}
// Reads the raw bits and reinterprets them, the reverse of what SetScalarReg does for F32. A float
// written and read back this way keeps its exact bits.
template <>
F32 IREmitter::GetScalarReg<F32>(IR::ScalarReg reg) {
    return BitCast<F32>(GetScalarReg<U32>(reg));
}
// Works like the scalar form, but against the separate limit for vector registers.
template <>
U32 IREmitter::GetVectorReg<U32>(IR::VectorReg reg) {
    ASSERT(static_cast<uint32_t>(reg) < kNumVectorRegs);
    return MakeInst<U32>(Opcode::GetVectorRegister, reg);
}
template <>
F32 IREmitter::GetVectorReg<F32>(IR::VectorReg reg) {
    return BitCast<F32>(GetVectorReg<U32>(reg));
}

// Registers hold untyped 32-bit data, so a float is cast to its bits before the write and the set
// instruction sees U32 operands. Writing 1.0f stores 0x3F800000, which either form of GetScalarReg
// can then read.
void IREmitter::SetScalarReg(IR::ScalarReg reg, const U32F32& value) {
    ASSERT(static_cast<uint32_t>(reg) < kNumScalarRegs);
    // The conditional needs one type for both arms, hence the explicit Value on each side. The
    // cast emits its own instruction, and it has to come before the register write that uses it.
    const Value stored = value.Type() == Type::F32 ? Value{BitCast<U32>(F32{value})} : Value{value};
    MakeInst(Opcode::SetScalarRegister, reg, stored);
}

// Same storage rule as SetScalarReg: an F32 is stored as its bits, so integer and float readers of
// a vector register agree on what they find.
void IREmitter::SetVectorReg(IR::VectorReg reg, const U32F32& value) {
    ASSERT(static_cast<uint32_t>(reg) < kNumVectorRegs);
    const Value stored = value.Type() == Type::F32 ? Value{BitCast<U32>(F32{value})} : Value{value};
    MakeInst(Opcode::SetVectorRegister, reg, stored);
}

// Virtual registers carry a plain Value. Neither the read nor the write below casts anything or
// checks a range, so the code that uses a virtual register has to keep its type consistent by
// itself.
Value IREmitter::GetVirtualReg(IR::VirtualReg reg) {
    return MakeInst(Opcode::GetVirtualRegister, reg);
}
void IREmitter::SetVirtualReg(IR::VirtualReg reg, const Value& value) {
    MakeInst(Opcode::SetVirtualRegister, reg, value);
}
U1 IREmitter::GetScc() {
    return MakeInst<U1>(Opcode::GetScc);
}
// The execution mask is modelled as one U1 for the current lane and not as a 64-bit mask. Code
// that needs the mask across lanes has to build it with Ballot, and a mask read from registers
// comes back through InverseBallot.
U1 IREmitter::GetExec() {
    return MakeInst<U1>(Opcode::GetExec);
}
// VCC, unlike the execution mask, is kept as two U32 halves. A lane's own bit is obtained by
// joining the halves and applying InverseBallot, as Condition does.
U32 IREmitter::GetVccLo() {
    return MakeInst<U32>(Opcode::GetVccLo);
}
U32 IREmitter::GetVccHi() {
    return MakeInst<U32>(Opcode::GetVccHi);
}
U32 IREmitter::GetM0() {
    return MakeInst<U32>(Opcode::GetM0);
}
void IREmitter::SetScc(const U1& value) {
    MakeInst(Opcode::SetScc, value);
}
void IREmitter::SetExec(const U1& value) {
    MakeInst(Opcode::SetExec, value);
}
void IREmitter::SetVccLo(const U32& value) {
    MakeInst(Opcode::SetVccLo, value);
}
void IREmitter::SetVccHi(const U32& value) {
    MakeInst(Opcode::SetVccHi, value);
}
void IREmitter::SetM0(const U32& value) {
    MakeInst(Opcode::SetM0, value);
}
// The id becomes an immediate operand, and a read belongs to the writes that use the same id.
// Whoever hands out ids must therefore keep them distinct for distinct variables.
U1 IREmitter::GetGotoVariable(uint32_t id) {
    return MakeInst<U1>(Opcode::GetGotoVariable, Imm32(id));
}
void IREmitter::SetGotoVariable(uint32_t id, const U1& value) {
    MakeInst(Opcode::SetGotoVariable, Imm32(id), value);
}

// Turns a hardware branch condition into a U1 for the current lane. The flag reads are emitted at
// this point, so it must be called before anything that overwrites SCC, VCC or the execution bit
// and should not affect the branch.
U1 IREmitter::Condition(IR::Condition condition) {
    // VCC as the current lane's bit of the 64-bit mask.
    const auto vcc = [this] {
        // The halves are read into named locals so that the low read is emitted before the high
        // one. As nested arguments, their order would be left to the C++ compiler, and the emitted
        // IR could differ between builds.
        const U32 lo = GetVccLo();
        const U32 hi = GetVccHi();
        return InverseBallot(PackUint2x32(CompositeConstruct(lo, hi)));
    };
    switch (condition) {
    case IR::Condition::False:
        // The constant conditions need no flag read and emit nothing.
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return LogicalNot(GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
        // True when this lane's VCC bit is clear; the bits of other lanes do not enter the result.
        // For lane 3 with VCC = 0x1 the bit is 0, so Vccz gives true even though the whole mask is
        // not zero.
        return LogicalNot(vcc());
    case IR::Condition::Vccnz:
        return vcc();
    case IR::Condition::Execz:
        // Follows the same per-lane reading as VCC. The execution state is already a U1, so no
        // mask has to be unpacked.
        return LogicalNot(GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    }
    // The switch has no default, which lets the compiler warn when a condition is added to the
    // enum but not handled here. Only a value outside the handled cases gets this far.
    UNREACHABLE_MSG("");
}

// Attributes, patches, tessellation data, program counter and constants

F32 IREmitter::GetAttribute(IR::Attribute attribute, uint32_t comp, uint32_t index) {
    // Component and index are host integers stored as immediates, so they are fixed during
    // translation. Tessellation inputs with an index computed in the shader use
    // GetTessGenericAttribute, which takes U32 operands instead.
    return MakeInst<F32>(Opcode::GetAttribute, attribute, Imm32(comp), Imm32(index));
}
U1 IREmitter::GetAttributeU1(IR::Attribute attribute, uint32_t comp) {
    return MakeInst<U1>(Opcode::GetAttributeU1, attribute, Imm32(comp));
}
U32 IREmitter::GetAttributeU32(IR::Attribute attribute, uint32_t comp) {
    return MakeInst<U32>(Opcode::GetAttributeU32, attribute, Imm32(comp));
}
// The value is F32 whatever the attribute is, and it comes before the component in the operand
// list. ExportPosition relies on this form and passes component 0 for outputs that are a single
// value, such as the point size.
void IREmitter::SetAttribute(IR::Attribute attribute, const F32& value, uint32_t comp) {
    MakeInst(Opcode::SetAttribute, attribute, value, Imm32(comp));
}
F32 IREmitter::GetPatch(IR::Patch patch) {
    return MakeInst<F32>(Opcode::GetPatch, patch);
}
void IREmitter::SetPatch(IR::Patch patch, const F32& value) {
    MakeInst(Opcode::SetPatch, patch, value);
}
// The index is a shader value, while the bound is known during translation and stored as an
// immediate next to it. The range therefore travels with the instruction and is not checked here.
void IREmitter::SetPatchDynamic(const U32& dword_index, uint32_t bound, const F32& value) {
    MakeInst(Opcode::SetPatchDynamic, dword_index, Imm32(bound), value);
}
void IREmitter::SetTessFactorDynamic(const U32& index, const F32& value) {
    MakeInst(Opcode::SetTessFactorDynamic, index, value);
}
F32 IREmitter::GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index, const U32& comp_index) {
    return MakeInst<F32>(Opcode::GetTessGenericAttribute, vertex_index, attr_index, comp_index);
}
// The value is the first operand here, ahead of the attribute and component indices. The matching
// read below has a vertex index in that first place.
void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& attr_index, const U32& comp_index) {
    MakeInst(Opcode::SetTcsGenericAttribute, value, attr_index, comp_index);
}
F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                            const U32& comp_index) {
    return MakeInst<F32>(Opcode::ReadTcsGenericOuputAttribute, vertex_index, attr_index, comp_index);
}
U32 IREmitter::GetPcLo(const U32& pc) {
    return MakeInst<U32>(Opcode::GetPcLo, pc);
}
U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    return MakeInst<U32>(Opcode::ReadConst, base, offset);
}

// Shared memory

Value IREmitter::LoadShared(int bit_size, bool /*is_signed*/, const U32& address, bool is_gds) {
    // The choice of GDS is carried in the instruction flags and not in the opcode, so each width
    // needs one opcode for both memories.
    const uint32_t flags = is_gds ? 1u : 0u;
    // The signedness argument has no effect on the load: the result is an unsigned type of the
    // loaded width. A caller that wants a sign-extended 16-bit value widens the U16 with SConvert,
    // which turns 0x8000 into 0xFFFF8000.
    switch (bit_size) {
    case 16:
        return MakeInstFlags<U16>(Opcode::LoadSharedU16, flags, address);
    case 32:
        return MakeInstFlags<U32>(Opcode::LoadSharedU32, flags, address);
    case 64:
        return MakeInstFlags<U64>(Opcode::LoadSharedU64, flags, address);
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// The parameters name the value before the address, but the instruction takes the address first,
// in line with the load and the atomics. The width comes from bit_size and not from the value, so
// the caller has to pass a value of that width.
void IREmitter::WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds) {
    const uint32_t flags = is_gds ? 1u : 0u;
    switch (bit_size) {
    case 16:
        MakeInstFlags(Opcode::WriteSharedU16, flags, address, value);
        break;
    case 32:
        MakeInstFlags(Opcode::WriteSharedU32, flags, address, value);
        break;
    case 64:
        MakeInstFlags(Opcode::WriteSharedU64, flags, address, value);
        break;
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// The atomics take their width from the data operand, so U32 data gives a 32-bit operation and U64
// data a 64-bit one on the same kind of U32 address. Other data types are rejected by ByInt.
U32U64 IREmitter::SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds) {
    return MakeInstFlags<U32U64>(ByInt(data, Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicIAdd64), is_gds,
                                 address, data);
}
U32U64 IREmitter::SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds) {
    return MakeInstFlags<U32U64>(ByInt(data, Opcode::SharedAtomicISub32, Opcode::SharedAtomicISub64), is_gds,
                                 address, data);
}
// Signedness matters to the comparison but is not part of U32 or U64, so it selects the opcode
// pair first and the data type then selects the width. On 0xFFFFFFFF and 1 the signed minimum is
// 0xFFFFFFFF, the unsigned one 1.
U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed, bool is_gds) {
    const Opcode op = is_signed ? ByInt(data, Opcode::SharedAtomicSMin32, Opcode::SharedAtomicSMin64)
                                : ByInt(data, Opcode::SharedAtomicUMin32, Opcode::SharedAtomicUMin64);
    return MakeInstFlags<U32U64>(op, is_gds, address, data);
}
U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed, bool is_gds) {
    const Opcode op = is_signed ? ByInt(data, Opcode::SharedAtomicSMax32, Opcode::SharedAtomicSMax64)
                                : ByInt(data, Opcode::SharedAtomicUMax32, Opcode::SharedAtomicUMax64);
    return MakeInstFlags<U32U64>(op, is_gds, address, data);
}
U32U64 IREmitter::SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds) {
    return MakeInstFlags<U32U64>(ByInt(data, Opcode::SharedAtomicAnd32, Opcode::SharedAtomicAnd64), is_gds,
                                 address, data);
}
U32U64 IREmitter::SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds) {
    return MakeInstFlags<U32U64>(ByInt(data, Opcode::SharedAtomicOr32, Opcode::SharedAtomicOr64), is_gds, address,
                                 data);
}
U32U64 IREmitter::SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds) {
    return MakeInstFlags<U32U64>(ByInt(data, Opcode::SharedAtomicXor32, Opcode::SharedAtomicXor64), is_gds,
                                 address, data);
}
// The new value comes before the comparator, both in the parameters and in the operands. The two
// have the same type, so swapping them would compile and build a different operation. The width is
// read from the new value, and the comparator has to match it.
U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& value, const U32U64& comparator,
                                      bool is_gds) {
    return MakeInstFlags<U32U64>(ByInt(value, Opcode::SharedAtomicCmpSwap32, Opcode::SharedAtomicCmpSwap64),
                                 is_gds, address, value, comparator);
}
// Increment and decrement take no data operand from which the width could be read, so the caller
// names it through the template argument.
template <>
U32 IREmitter::SharedAtomicInc<U32>(const U32& address, bool is_gds) {
    return MakeInstFlags<U32>(Opcode::SharedAtomicInc32, is_gds, address);
}
template <>
U64 IREmitter::SharedAtomicInc<U64>(const U32& address, bool is_gds) {
    return MakeInstFlags<U64>(Opcode::SharedAtomicInc64, is_gds, address);
}
template <>
U32 IREmitter::SharedAtomicDec<U32>(const U32& address, bool is_gds) {
    return MakeInstFlags<U32>(Opcode::SharedAtomicDec32, is_gds, address);
}
template <>
U64 IREmitter::SharedAtomicDec<U64>(const U32& address, bool is_gds) {
    return MakeInstFlags<U64>(Opcode::SharedAtomicDec64, is_gds, address);
}

// Constant buffer and buffers. Instructions keep the low 32 bits of the access record.

namespace {
// The buffer methods below pass their access record through here. The image methods further down
// pass info.Raw() as it is.
uint32_t Low(BufferInstInfo info) {
    return static_cast<uint32_t>(info.Raw());
}
}  // namespace

// The index is a U32 and the result is a single U32, so a wider constant is read with one call per
// dword. The general buffer loads take their address as a plain Value instead.
U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    return MakeInstFlags<U32>(Opcode::ReadConstBuffer, Low(info), handle, index);
}
U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags<U8>(Opcode::LoadBufferU8, Low(info), handle, address);
}
U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags<U16>(Opcode::LoadBufferU16, Low(info), handle, address);
}
// The result is a scalar for one dword and a vector for two to four, so it is returned as a plain
// Value and the caller has to know its shape. Single elements are then taken out with
// CompositeExtract.
Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags(ByDwords(num_dwords, Opcode::LoadBufferU32), Low(info), handle, address);
}
U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags<U64>(Opcode::LoadBufferU64, Low(info), handle, address);
}
// Float loads have their own opcode family, which spares the caller a bit cast for each component.
// The dword count works as in LoadBufferU32.
Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags(ByDwords(num_dwords, Opcode::LoadBufferF32), Low(info), handle, address);
}
// No dword count is passed: the opcode is the same for any buffer format, and the caller gets a
// plain Value to take apart.
Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags(Opcode::LoadBufferFormatF32, Low(info), handle, address);
}
void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data, BufferInstInfo info) {
    MakeInstFlags(Opcode::StoreBufferU8, Low(info), handle, address, data);
}
void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data, BufferInstInfo info) {
    MakeInstFlags(Opcode::StoreBufferU16, Low(info), handle, address, data);
}
// The opcode follows num_dwords alone. The data must already have that shape, a scalar for 1 and a
// vector of the same length for 2 to 4, since its type is not compared with the count here.
void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address, const Value& data,
                               BufferInstInfo info) {
    MakeInstFlags(ByDwords(num_dwords, Opcode::StoreBufferU32), Low(info), handle, address, data);
}
void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data, BufferInstInfo info) {
    MakeInstFlags(Opcode::StoreBufferU64, Low(info), handle, address, data);
}
void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address, const Value& data,
                               BufferInstInfo info) {
    MakeInstFlags(ByDwords(num_dwords, Opcode::StoreBufferF32), Low(info), handle, address, data);
}
void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    MakeInstFlags(Opcode::StoreBufferFormatF32, Low(info), handle, address, data);
}
// The operands are untyped Values, so ByInt both selects the width and rejects data that is not
// U32 or U64.
Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return MakeInstFlags(ByInt(value, Opcode::BufferAtomicIAdd32, Opcode::BufferAtomicIAdd64), Low(info), handle,
                         address, value);
}
// The opcode is fixed at 32 bits and the value's type is not looked at, so the caller must supply
// 32-bit data. The same holds for the float, bitwise, swap and compare-swap forms below; of the
// buffer atomics, the add and the integer minimum and maximum choose a width.
Value IREmitter::BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicISub32, Low(info), handle, address, value);
}
// Two choices in sequence: signedness picks the opcode pair, then the value's type picks the
// width. A signed call with U64 data thus ends at BufferAtomicSMin64.
Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value, bool is_signed,
                                  BufferInstInfo info) {
    const Opcode op = is_signed ? ByInt(value, Opcode::BufferAtomicSMin32, Opcode::BufferAtomicSMin64)
                                : ByInt(value, Opcode::BufferAtomicUMin32, Opcode::BufferAtomicUMin64);
    return MakeInstFlags(op, Low(info), handle, address, value);
}
Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value, bool is_signed,
                                  BufferInstInfo info) {
    const Opcode op = is_signed ? ByInt(value, Opcode::BufferAtomicSMax32, Opcode::BufferAtomicSMax64)
                                : ByInt(value, Opcode::BufferAtomicUMax32, Opcode::BufferAtomicUMax64);
    return MakeInstFlags(op, Low(info), handle, address, value);
}
Value IREmitter::BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicFMin32, Low(info), handle, address, value);
}
Value IREmitter::BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicFMax32, Low(info), handle, address, value);
}
// Takes no value operand, unlike the image increment below, which has one.
Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicInc32, Low(info), handle, address);
}
Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicDec32, Low(info), handle, address);
}
Value IREmitter::BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicAnd32, Low(info), handle, address, value);
}
Value IREmitter::BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                                BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicOr32, Low(info), handle, address, value);
}
Value IREmitter::BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicXor32, Low(info), handle, address, value);
}
Value IREmitter::BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicSwap32, Low(info), handle, address, value);
}
// Operand order is the new value and then the comparator, as in SharedAtomicCmpSwap.
Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                                     const Value& comparator, BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicCmpSwap32, Low(info), handle, address, value, comparator);
}
// Differs from the integer form only in the opcode, which matters because float equality is not
// bit equality: 0.0 and -0.0 compare equal with different bits, and a NaN does not equal itself.
Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                                      const Value& comparator, BufferInstInfo info) {
    return MakeInstFlags(Opcode::BufferAtomicFCmpSwap32, Low(info), handle, address, value, comparator);
}

// Append and consume counters read the execution mask first.

U32 IREmitter::DataAppend(const U32& counter) {
    // The execution bit is made an operand of the counter instruction, so the value used is the
    // one in force at this point, even if SetExec is called afterwards.
    const U1 exec = GetExec();
    return MakeInst<U32>(Opcode::DataAppend, counter, exec);
}
U32 IREmitter::DataConsume(const U32& counter) {
    const U1 exec = GetExec();
    return MakeInst<U32>(Opcode::DataConsume, counter, exec);
}

// Images

Value IREmitter::ImageHandle(const Value& low_words, const Value& high_words) {
    // Joins the two groups of descriptor words into one value, low words first. The image methods
    // below then take that single handle.
    return MakeInst(Opcode::ImageHandle, low_words, high_words);
}
// Keeps the sampler and the address values as separate operands, without sorting them into
// coordinates, bias, level or offset. The more specific sampling methods below take no sampler
// operand and expect that sorting to be done already.
Value IREmitter::ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                                const Value& address2, const Value& address3, const F32& address4,
                                TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageSampleRaw, info.Raw(), handle, sampler, address1, address2, address3,
                         address4);
}
// The level of detail is left to the implicit derivatives, with the bias as an adjustment.
// ImageSampleExplicitLod has the level itself in the same operand position, so the opcode decides
// how that F32 is read.
Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageSampleImplicitLod, info.Raw(), handle, coords, bias, offset);
}
Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageSampleExplicitLod, info.Raw(), handle, coords, lod, offset);
}
// The depth reference comes right after the coordinates and before the bias. Since both are F32, a
// swap would not be caught by the compiler.
Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                            const F32& bias, const Value& offset, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageSampleDrefImplicitLod, info.Raw(), handle, coords, dref, bias, offset);
}
Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                            const F32& lod, const Value& offset, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageSampleDrefExplicitLod, info.Raw(), handle, coords, dref, lod, offset);
}
Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageGather, info.Raw(), handle, coords, offset);
}
// Here the depth reference follows the offset, while the sampling forms have it before their bias
// or level. Code that handles both families cannot assume one position for it.
Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset, const F32& dref,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageGatherDref, info.Raw(), handle, coords, offset, dref);
}
// The opcode name is the plural ImageQueryDimensions. The flag that skips the mip count is a U1
// operand and not a bit of the flags.
Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips,
                                     TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageQueryDimensions, info.Raw(), handle, lod, skip_mips);
}
Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageQueryLod, info.Raw(), handle, coords);
}
// The derivatives are given by the caller, so the level does not depend on neighbouring pixels.
// The x derivatives come first, then the y ones, followed by the offset and the level clamp.
Value IREmitter::ImageGradient(const Value& handle, const Value& coords, const Value& derivatives_dx,
                               const Value& derivatives_dy, const Value& offset, const F32& lod_clamp,
                               TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageGradient, info.Raw(), handle, coords, derivatives_dx, derivatives_dy, offset,
                         lod_clamp);
}
// Level and sample are separate operands in a fixed order, so a later reader of the instruction
// finds them at the same positions in ImageRead and ImageWrite.
Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                           TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageRead, info.Raw(), handle, coords, lod, sample);
}
// The colour is the last operand, after the same four that ImageRead takes. There is no result.
void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                           const Value& color, TextureInstInfo info) {
    MakeInstFlags(Opcode::ImageWrite, info.Raw(), handle, coords, lod, sample, color);
}
// The image atomics use fixed 32-bit opcodes. The coordinates and the value are plain Values and
// are not type-checked here, so the caller has to supply a value the operation can use.
Value IREmitter::ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicIAdd32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicSMin32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicUMin32, info.Raw(), handle, coords, value);
}
// The signedness is known during translation and decides which method is called, so no selection
// ends up in the shader. ImageAtomicIMax works in the same way.
Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value, bool is_signed,
                                 TextureInstInfo info) {
    return is_signed ? ImageAtomicSMin(handle, coords, value, info) : ImageAtomicUMin(handle, coords, value, info);
}
Value IREmitter::ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicSMax32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicUMax32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value, bool is_signed,
                                 TextureInstInfo info) {
    return is_signed ? ImageAtomicSMax(handle, coords, value, info) : ImageAtomicUMax(handle, coords, value, info);
}
Value IREmitter::ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicFMin32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicFMax32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicInc32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicDec32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicAnd32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicOr(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicOr32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicXor32, info.Raw(), handle, coords, value);
}
Value IREmitter::ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                                     TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicExchange32, info.Raw(), handle, coords, value);
}
// The new value precedes the comparator, the order also used for shared memory and buffers.
Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& comparator, TextureInstInfo info) {
    return MakeInstFlags(Opcode::ImageAtomicCmpSwap32, info.Raw(), handle, coords, value, comparator);
}
F32 IREmitter::CubeFaceIndex(const Value& cube_coords) {
    return MakeInst<F32>(Opcode::CubeFaceIndex, cube_coords);
}

// Lanes and ballots

U32 IREmitter::LaneId() {
    return MakeInst<U32>(Opcode::LaneId);
}
U32 IREmitter::WarpId() {
    return MakeInst<U32>(Opcode::WarpId);
}
U32 IREmitter::QuadBroadcast(const U32& value, const U32& index) {
    return MakeInst<U32>(Opcode::QuadBroadcast, value, index);
}
U32 IREmitter::Shuffle(const U32& value, const U32& lane) {
    return MakeInst<U32>(Opcode::Shuffle, value, lane);
}
U32 IREmitter::ShuffleXor(const U32& value, const U32& mask) {
    return MakeInst<U32>(Opcode::ShuffleXor, value, mask);
}
U32 IREmitter::ReadFirstLane(const U32& value) {
    return MakeInst<U32>(Opcode::ReadFirstLane, value);
}
U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return MakeInst<U32>(Opcode::ReadLane, value, lane);
}
// Yields a new value and leaves old_value as it was, so the caller has to write the result back to
// the register it stands for. In the lanes that are not addressed, the result is the old value.
U32 IREmitter::WriteLane(const U32& old_value, const U32& value, const U32& lane) {
    return MakeInst<U32>(Opcode::WriteLane, old_value, value, lane);
}
// Gathers one bit per lane into a 64-bit mask; InverseBallot goes the other way and gives a lane
// its own bit from such a mask. With lanes 0 and 2 true, the mask is 0x5, and lane 1 reads false
// from it.
U64 IREmitter::Ballot(const U1& bit) {
    return MakeInst<U64>(Opcode::Ballot, bit);
}
U32 IREmitter::BallotFindLsb(const U64& mask) {
    return MakeInst<U32>(Opcode::BallotFindLsb, mask);
}
U1 IREmitter::InverseBallot(const U64& mask) {
    return MakeInst<U1>(Opcode::InverseBallot, mask);
}
U1 IREmitter::GroupAny(const U1& bit) {
    return MakeInst<U1>(Opcode::GroupAny, bit);
}

// Floating point

F32F64 IREmitter::FPAdd(const F32F64& a, const F32F64& b) {
    // The type check has to come first, as ByFloat looks at the first operand only. The other two-
    // and three-operand methods that accept either width follow the same order.
    CheckSameType(a, b);
    return MakeInst<F32F64>(ByFloat(a, Opcode::FPAdd32, Opcode::FPAdd64), a, b);
}
F32F64 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    CheckSameType(a, b);
    // Subtraction exists for F32 only. An F64 difference can be built as FPAdd of the first
    // operand and FPNeg of the second, both of which have 64-bit opcodes.
    if (a.Type() != Type::F32)
        ThrowInvalidType(a.Type());
    return MakeInst<F32F64>(Opcode::FPSub32, a, b);
}
F32F64 IREmitter::FPMul(const F32F64& a, const F32F64& b) {
    CheckSameType(a, b);
    return MakeInst<F32F64>(ByFloat(a, Opcode::FPMul32, Opcode::FPMul64), a, b);
}
F32F64 IREmitter::FPDiv(const F32F64& a, const F32F64& b) {
    CheckSameType(a, b);
    return MakeInst<F32F64>(ByFloat(a, Opcode::FPDiv32, Opcode::FPDiv64), a, b);
}
// The multiply and the add form one instruction with a single rounding, so it is not
// interchangeable with FPMul followed by FPAdd, whose product is rounded on its own.
F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    CheckSameType(a, b, c);
    return MakeInst<F32F64>(ByFloat(a, Opcode::FPFma32, Opcode::FPFma64), a, b, c);
}
F32F64 IREmitter::FPMax(const F32F64& a, const F32F64& b) {
    CheckSameType(a, b);
    return MakeInst<F32F64>(ByFloat(a, Opcode::FPMax32, Opcode::FPMax64), a, b);
}
F32F64 IREmitter::FPMin(const F32F64& a, const F32F64& b) {
    CheckSameType(a, b);
    return MakeInst<F32F64>(ByFloat(a, Opcode::FPMin32, Opcode::FPMin64), a, b);
}
F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value) {
    CheckSameType(value, min_value, max_value);
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPClamp32, Opcode::FPClamp64), value, min_value, max_value);
}
F32F64 IREmitter::FPAbs(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPAbs32, Opcode::FPAbs64), value);
}
F32F64 IREmitter::FPNeg(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPNeg32, Opcode::FPNeg64), value);
}
// Applies the source modifiers of an operand. The absolute value has to come before the negation:
// with both set, 3.0 and -3.0 both give -3.0, while the reverse order would lose the sign and give
// 3.0. With neither set, the value is returned and nothing is emitted.
F32F64 IREmitter::FPAbsNeg(const F32F64& value, bool abs, bool neg) {
    F32F64 result = value;
    if (abs)
        result = FPAbs(result);
    if (neg)
        result = FPNeg(result);
    return result;
}
F32F64 IREmitter::FPRecip(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPRecip32, Opcode::FPRecip64), value);
}
F32F64 IREmitter::FPRecipSqrt(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64), value);
}
F32F64 IREmitter::FPSaturate(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPSaturate32, Opcode::FPSaturate64), value);
}
F32F64 IREmitter::FPRoundEven(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPRoundEven32, Opcode::FPRoundEven64), value);
}
F32F64 IREmitter::FPFloor(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPFloor32, Opcode::FPFloor64), value);
}
F32F64 IREmitter::FPCeil(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPCeil32, Opcode::FPCeil64), value);
}
F32F64 IREmitter::FPTrunc(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPTrunc32, Opcode::FPTrunc64), value);
}
F32F64 IREmitter::FPFract(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPFract32, Opcode::FPFract64), value);
}
// Significand and exponent come from two separate instructions on the same input. By the usual
// frexp convention 8.0 splits into 0.5 and 4, since 0.5 times 2 to the 4th is 8.
F32F64 IREmitter::FPFrexpSig(const F32F64& value) {
    return MakeInst<F32F64>(ByFloat(value, Opcode::FPFrexpSig32, Opcode::FPFrexpSig64), value);
}
// The exponent is a U32 for either input width, so a negative one is held as two's complement bits
// and needs signed operations afterwards.
U32 IREmitter::FPFrexpExp(const F32F64& value) {
    return MakeInst<U32>(ByFloat(value, Opcode::FPFrexpExp32, Opcode::FPFrexpExp64), value);
}
// The three-operand forms take plain Values but have 32-bit opcodes only, so the operands must be
// F32. Nothing is checked here, in contrast to FPMin and FPMax.
F32 IREmitter::FPMinTri(const Value& a, const Value& b, const Value& c) {
    return MakeInst<F32>(Opcode::FPMinTri32, a, b, c);
}
F32 IREmitter::FPMaxTri(const Value& a, const Value& b, const Value& c) {
    return MakeInst<F32>(Opcode::FPMaxTri32, a, b, c);
}
// The median is the middle of the three values in whatever order they come: 5, 1 and 3 give 3.
// With the bounds as two of the operands, it acts as a clamp.
F32 IREmitter::FPMedTri(const Value& a, const Value& b, const Value& c) {
    return MakeInst<F32>(Opcode::FPMedTri32, a, b, c);
}
F32 IREmitter::FPSin(const F32& value) {
    return MakeInst<F32>(Opcode::FPSin, value);
}
F32 IREmitter::FPCos(const F32& value) {
    return MakeInst<F32>(Opcode::FPCos, value);
}
F32 IREmitter::FPExp2(const F32& value) {
    return MakeInst<F32>(Opcode::FPExp2, value);
}
F32 IREmitter::FPLog2(const F32& value) {
    return MakeInst<F32>(Opcode::FPLog2, value);
}
F32 IREmitter::FPSqrt(const F32& value) {
    return MakeInst<F32>(Opcode::FPSqrt, value);
}
F32 IREmitter::FPPow(const F32& base, const F32& exponent) {
    return MakeInst<F32>(Opcode::FPPow, base, exponent);
}
// Scales the value by a power of two. The exponent is an integer in U32 form, so a negative scale
// is passed as two's complement bits.
F32 IREmitter::FPLdexp(const F32& value, const U32& exponent) {
    return MakeInst<F32>(Opcode::FPLdexp, value, exponent);
}

// Generates one comparison method per use. The ordered flag matters when an operand is NaN: an
// ordered comparison is then false and an unordered one true. The name is pasted into the opcode,
// so FPLessThan on F32 with ordered set becomes FPOrdLessThan32. The types are compared first
// because the width comes from lhs alone.
#define ZELTOR_FP_COMPARE(method, name)                                                                          \
    U1 IREmitter::method(const F32F64& lhs, const F32F64& rhs, bool ordered) {                                   \
        CheckSameType(lhs, rhs);                                                                                 \
        const Opcode op = ordered ? ByFloat(lhs, Opcode::FPOrd##name##32, Opcode::FPOrd##name##64)               \
                                  : ByFloat(lhs, Opcode::FPUnord##name##32, Opcode::FPUnord##name##64);          \
        return MakeInst<U1>(op, lhs, rhs);                                                                       \
    }
// The second argument must match the opcode spelling between the prefix and the width. An opcode
// missing for one width or ordering makes the line fail to compile.
ZELTOR_FP_COMPARE(FPEqual, Equal)
ZELTOR_FP_COMPARE(FPNotEqual, NotEqual)
ZELTOR_FP_COMPARE(FPLessThan, LessThan)
ZELTOR_FP_COMPARE(FPGreaterThan, GreaterThan)
ZELTOR_FP_COMPARE(FPLessThanEqual, LessThanEqual)
ZELTOR_FP_COMPARE(FPGreaterThanEqual, GreaterThanEqual)
#undef ZELTOR_FP_COMPARE

U1 IREmitter::FPIsNan(const F32F64& value) {
    return MakeInst<U1>(ByFloat(value, Opcode::FPIsNan32, Opcode::FPIsNan64), value);
}
U1 IREmitter::FPIsInf(const F32F64& value) {
    return MakeInst<U1>(ByFloat(value, Opcode::FPIsInf32, Opcode::FPIsInf64), value);
}
U1 IREmitter::FPCmpClass32(const F32& value, const U32& op) {
    return MakeInst<U1>(Opcode::FPCmpClass32, value, op);
}
U1 IREmitter::FPOrdered(const F32F64& lhs, const F32F64& rhs) {
    // Each FPIsNan call below would accept its own width, so a mixed F32 and F64 pair would pass
    // unnoticed without this check.
    CheckSameType(lhs, rhs);
    // Two values are ordered when neither is NaN, so the test is made per operand and joined with
    // an and. For 1.0 and NaN the parts are true and false, and the result is false.
    const U1 lhs_ordered = LogicalNot(FPIsNan(lhs));
    const U1 rhs_ordered = LogicalNot(FPIsNan(rhs));
    return LogicalAnd(lhs_ordered, rhs_ordered);
}
U1 IREmitter::FPUnordered(const F32F64& lhs, const F32F64& rhs) {
    CheckSameType(lhs, rhs);
    // The complement of FPOrdered: one NaN is enough to make a pair unordered. The named locals
    // fix the order in which the two tests are emitted, which nested arguments would leave to the
    // compiler.
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 rhs_nan = FPIsNan(rhs);
    return LogicalOr(lhs_nan, rhs_nan);
}

// Integer arithmetic, shifts and bits

U32U64 IREmitter::IAdd(const U32U64& a, const U32U64& b) {
    // There is no signed variant of add, subtract and low multiply, because in two's complement
    // the result bits are the same for both readings.
    CheckSameType(a, b);
    return MakeInst<U32U64>(ByInt(a, Opcode::IAdd32, Opcode::IAdd64), a, b);
}
U32U64 IREmitter::ISub(const U32U64& a, const U32U64& b) {
    CheckSameType(a, b);
    return MakeInst<U32U64>(ByInt(a, Opcode::ISub32, Opcode::ISub64), a, b);
}
U32U64 IREmitter::IMul(const U32U64& a, const U32U64& b) {
    CheckSameType(a, b);
    return MakeInst<U32U64>(ByInt(a, Opcode::IMul32, Opcode::IMul64), a, b);
}
// Returns a plain Value and not a U32, since the carry comes back along with the sum. For
// 0xFFFFFFFF plus 1 the sum wraps to 0 and the carry is 1. A wide addition can feed that carry
// into the next dword.
Value IREmitter::IAddCarry(const U32& a, const U32& b) {
    CheckSameType(a, b);
    if (a.Type() != Type::U32)
        ThrowInvalidType(a.Type());
    return MakeInst(Opcode::IAddCarry32, a, b);
}
U32U64 IREmitter::INeg(const U32U64& value) {
    return MakeInst<U32U64>(ByInt(value, Opcode::INeg32, Opcode::INeg64), value);
}
U32 IREmitter::IAbs(const U32& value) {
    return MakeInst<U32>(Opcode::IAbs32, value);
}
// The high half does depend on signedness, unlike the low half from IMul. For 0xFFFFFFFF times 2
// the unsigned high word is 1, while the signed product is -2 and its high word is 0xFFFFFFFF.
U32 IREmitter::IMulHi(const U32& a, const U32& b, bool is_signed) {
    return MakeInst<U32>(is_signed ? Opcode::SMulHi : Opcode::UMulHi, a, b);
}
// The bits 0xFFFFFFFE divided by 2 give 0x7FFFFFFF unsigned and 0xFFFFFFFF, that is -1, signed. A
// zero divisor is not tested here or in IMod, so a caller that can meet one has to guard it.
U32 IREmitter::IDiv(const U32& a, const U32& b, bool is_signed) {
    return MakeInst<U32>(is_signed ? Opcode::SDiv32 : Opcode::UDiv32, a, b);
}
U32 IREmitter::IMod(const U32& a, const U32& b, bool is_signed) {
    return MakeInst<U32>(is_signed ? Opcode::SMod32 : Opcode::UMod32, a, b);
}

namespace {
// A shift by the immediate 0 is no shift at all.
bool IsZeroShift(const U32& shift) {
    // The order of the two tests matters: the constant is read only once the value is known to be
    // an immediate. A shift amount computed in the shader is never treated as zero, even if it
    // later turns out to be.
    return shift.IsImmediate() && shift.U32() == 0;
}
}  // namespace

U32U64 IREmitter::ShiftLeftLogical(const U32U64& base, const U32& shift) {
    // Returning the base saves an instruction, and the caller gets back the very value it passed
    // in. As this comes before ByInt, the type of the base is not examined on this path.
    if (IsZeroShift(shift))
        return base;
    return MakeInst<U32U64>(ByInt(base, Opcode::ShiftLeftLogical32, Opcode::ShiftLeftLogical64), base, shift);
}
U32U64 IREmitter::ShiftRightLogical(const U32U64& base, const U32& shift) {
    if (IsZeroShift(shift))
        return base;
    return MakeInst<U32U64>(ByInt(base, Opcode::ShiftRightLogical32, Opcode::ShiftRightLogical64), base, shift);
}
// Copies the sign bit into the vacated positions, where the logical shift fills them with zeros:
// 0x80000000 shifted by 4 gives 0xF8000000 here and 0x08000000 there.
U32U64 IREmitter::ShiftRightArithmetic(const U32U64& base, const U32& shift) {
    if (IsZeroShift(shift))
        return base;
    return MakeInst<U32U64>(ByInt(base, Opcode::ShiftRightArithmetic32, Opcode::ShiftRightArithmetic64), base,
                            shift);
}
U32U64 IREmitter::BitwiseAnd(const U32U64& a, const U32U64& b) {
    CheckSameType(a, b);
    return MakeInst<U32U64>(ByInt(a, Opcode::BitwiseAnd32, Opcode::BitwiseAnd64), a, b);
}
U32U64 IREmitter::BitwiseOr(const U32U64& a, const U32U64& b) {
    CheckSameType(a, b);
    return MakeInst<U32U64>(ByInt(a, Opcode::BitwiseOr32, Opcode::BitwiseOr64), a, b);
}
U32U64 IREmitter::BitwiseXor(const U32U64& a, const U32U64& b) {
    CheckSameType(a, b);
    return MakeInst<U32U64>(ByInt(a, Opcode::BitwiseXor32, Opcode::BitwiseXor64), a, b);
}
U32U64 IREmitter::BitwiseNot(const U32U64& value) {
    return MakeInst<U32U64>(ByInt(value, Opcode::BitwiseNot32, Opcode::BitwiseNot64), value);
}
// Replaces count bits of the base, starting at offset, with the low bits of insert. With base
// 0xFFFF0000, insert 0xAB, offset 8 and count 8 the result is 0xFFFFAB00. Base and insert share a
// width, while offset and count stay U32 even for 64-bit data.
U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset, const U32& count) {
    CheckSameType(base, insert);
    return MakeInst<U32U64>(ByInt(base, Opcode::BitFieldInsert32, Opcode::BitFieldInsert64), base, insert, offset,
                            count);
}
// Signedness decides how the bits above the field are filled. Taking 4 bits at offset 12 from
// 0x0000F000 gives 0xF unsigned and 0xFFFFFFFF signed, because the top bit of the field is set.
U32 IREmitter::BitFieldExtract(const U32& base, const U32& offset, const U32& count, bool is_signed) {
    return MakeInst<U32>(is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract, base, offset, count);
}
U32 IREmitter::BitReverse(const U32& value) {
    return MakeInst<U32>(Opcode::BitReverse32, value);
}
// The count is a U32 for 64-bit input as well, since it cannot exceed 64. A caller adding it to a
// U64 has to widen it with UConvert first.
U32 IREmitter::BitCount(const U32U64& value) {
    return MakeInst<U32>(ByInt(value, Opcode::BitCount32, Opcode::BitCount64), value);
}
// The half is chosen by a host bool, but it is stored as an immediate operand and not as a second
// opcode, so later passes have to look at the third operand to tell the two apart.
U32 IREmitter::MaskedBitCount(const U32& a, const U32& b, bool hi) {
    return MakeInst<U32>(Opcode::MaskedBitCount32, a, b, Imm1(hi));
}
U32 IREmitter::FindSMsb(const U32& value) {
    return MakeInst<U32>(Opcode::FindSMsb32, value);
}
U32 IREmitter::FindUMsb(const U32U64& value) {
    return MakeInst<U32>(ByInt(value, Opcode::FindUMsb32, Opcode::FindUMsb64), value);
}
U32 IREmitter::FindILsb(const U32U64& value) {
    return MakeInst<U32>(ByInt(value, Opcode::FindILsb32, Opcode::FindILsb64), value);
}

// Signed and unsigned minimum are separate methods because U32 does not record a sign. For
// 0xFFFFFFFF and 1, SMin gives 0xFFFFFFFF, read as -1, and UMin gives 1.
U32 IREmitter::SMin(const U32& a, const U32& b) {
    return MakeInst<U32>(Opcode::SMin32, a, b);
}
U32 IREmitter::UMin(const U32& a, const U32& b) {
    return MakeInst<U32>(Opcode::UMin32, a, b);
}
// The dispatch happens while the IR is built, so one instruction is emitted. IMax and the
// three-operand forms below follow the same pattern.
U32 IREmitter::IMin(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMin(a, b) : UMin(a, b);
}
U32 IREmitter::SMax(const U32& a, const U32& b) {
    return MakeInst<U32>(Opcode::SMax32, a, b);
}
U32 IREmitter::UMax(const U32& a, const U32& b) {
    return MakeInst<U32>(Opcode::UMax32, a, b);
}
U32 IREmitter::IMax(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMax(a, b) : UMax(a, b);
}
U32 IREmitter::SMinTri(const U32& a, const U32& b, const U32& c) {
    return MakeInst<U32>(Opcode::SMinTri32, a, b, c);
}
U32 IREmitter::UMinTri(const U32& a, const U32& b, const U32& c) {
    return MakeInst<U32>(Opcode::UMinTri32, a, b, c);
}
U32 IREmitter::IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMinTri(a, b, c) : UMinTri(a, b, c);
}
U32 IREmitter::SMaxTri(const U32& a, const U32& b, const U32& c) {
    return MakeInst<U32>(Opcode::SMaxTri32, a, b, c);
}
U32 IREmitter::UMaxTri(const U32& a, const U32& b, const U32& c) {
    return MakeInst<U32>(Opcode::UMaxTri32, a, b, c);
}
U32 IREmitter::IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMaxTri(a, b, c) : UMaxTri(a, b, c);
}
// The middle of three values under signed order: 0xFFFFFFFF, 0 and 1 give 0, as the first reads as
// -1. UMedTri gives 1 for the same bits, because there 0xFFFFFFFF is the largest.
U32 IREmitter::SMedTri(const U32& a, const U32& b, const U32& c) {
    return MakeInst<U32>(Opcode::SMedTri32, a, b, c);
}
U32 IREmitter::UMedTri(const U32& a, const U32& b, const U32& c) {
    return MakeInst<U32>(Opcode::UMedTri32, a, b, c);
}
U32 IREmitter::IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMedTri(a, b, c) : UMedTri(a, b, c);
}
// Value, lower bound and upper bound, in that order. The bounds are read as signed here and as
// unsigned in UClamp, so the pair has to be meant for the variant used.
U32 IREmitter::SClamp(const U32& value, const U32& min_value, const U32& max_value) {
    return MakeInst<U32>(Opcode::SClamp32, value, min_value, max_value);
}
U32 IREmitter::UClamp(const U32& value, const U32& min_value, const U32& max_value) {
    return MakeInst<U32>(Opcode::UClamp32, value, min_value, max_value);
}

// Equality takes no signedness argument, unlike the ordering comparisons below: equal bits are
// equal under either reading.
U1 IREmitter::IEqual(const U32U64& lhs, const U32U64& rhs) {
    CheckSameType(lhs, rhs);
    return MakeInst<U1>(ByInt(lhs, Opcode::IEqual32, Opcode::IEqual64), lhs, rhs);
}
U1 IREmitter::INotEqual(const U32U64& lhs, const U32U64& rhs) {
    CheckSameType(lhs, rhs);
    return MakeInst<U1>(ByInt(lhs, Opcode::INotEqual32, Opcode::INotEqual64), lhs, rhs);
}

// Generates the ordering comparisons, with signedness choosing the opcode prefix and lhs choosing
// the width. The same bits can give opposite answers: 0xFFFFFFFF less than 1 is true when signed,
// as -1 is below 1, and false when unsigned.
#define ZELTOR_INT_COMPARE(method, name)                                                                         \
    U1 IREmitter::method(const U32U64& lhs, const U32U64& rhs, bool is_signed) {                                 \
        CheckSameType(lhs, rhs);                                                                                 \
        const Opcode op = is_signed ? ByInt(lhs, Opcode::S##name##32, Opcode::S##name##64)                       \
                                    : ByInt(lhs, Opcode::U##name##32, Opcode::U##name##64);                      \
        return MakeInst<U1>(op, lhs, rhs);                                                                       \
    }
ZELTOR_INT_COMPARE(ILessThan, LessThan)
ZELTOR_INT_COMPARE(ILessThanEqual, LessThanEqual)
ZELTOR_INT_COMPARE(IGreaterThan, GreaterThan)
ZELTOR_INT_COMPARE(IGreaterThanEqual, GreaterThanEqual)
#undef ZELTOR_INT_COMPARE

U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    return MakeInst<U1>(Opcode::LogicalOr, a, b);
}
U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return MakeInst<U1>(Opcode::LogicalAnd, a, b);
}
U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    return MakeInst<U1>(Opcode::LogicalXor, a, b);
}
U1 IREmitter::LogicalNot(const U1& value) {
    return MakeInst<U1>(Opcode::LogicalNot, value);
}

// Conversions

U32U64 IREmitter::ConvertFToS(size_t bitsize, const F32F64& value) {
    if (bitsize != 32)
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    return MakeInst<U32U64>(ByFloat(value, Opcode::ConvertS32F32, Opcode::ConvertS32F64), value);
}
U32U64 IREmitter::ConvertFToU(size_t bitsize, const F32F64& value) {
    if (bitsize != 32)
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    // Stricter than the signed version: only an F32 source has an opcode. An F64 can be narrowed
    // with FPConvert first, at the cost of rounding.
    if (value.Type() != Type::F32)
        ThrowInvalidType(value.Type());
    return MakeInst<U32U64>(Opcode::ConvertU32F32, value);
}
// The two branches do not accept the same sources: an F64 value works with is_signed set and is
// rejected without it.
U32U64 IREmitter::ConvertFToI(size_t bitsize, bool is_signed, const F32F64& value) {
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}
// The source size is stated by the caller and not read from the value, and it has to agree with
// the value's real type. The opcode supplies the sign: 0xFFFFFFFF becomes -1.0 here and about
// 4294967296.0 through ConvertUToF.
F32F64 IREmitter::ConvertSToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    if (dest_bitsize == 32 && src_bitsize == 32)
        return MakeInst<F32F64>(Opcode::ConvertF32S32, value);
    if (dest_bitsize == 64 && src_bitsize == 32)
        return MakeInst<F32F64>(Opcode::ConvertF64S32, value);
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}
F32F64 IREmitter::ConvertUToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    if (dest_bitsize == 32 && src_bitsize == 32)
        return MakeInst<F32F64>(Opcode::ConvertF32U32, value);
    // A 16-bit source is accepted only when unsigned. A signed 16-bit value has to be widened with
    // SConvert to 32 bits before ConvertSToF.
    if (dest_bitsize == 32 && src_bitsize == 16)
        return MakeInst<F32F64>(Opcode::ConvertF32U16, value);
    if (dest_bitsize == 64 && src_bitsize == 32)
        return MakeInst<F32F64>(Opcode::ConvertF64U32, value);
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}
F32F64 IREmitter::ConvertIToF(size_t dest_bitsize, size_t src_bitsize, bool is_signed, const Value& value) {
    return is_signed ? ConvertSToF(dest_bitsize, src_bitsize, value)
                     : ConvertUToF(dest_bitsize, src_bitsize, value);
}

namespace {
// One supported width change: the wanted size and the type of the source together form the key to
// the opcode. The size alone would not do, as two different source types can lead to 32 bits.
struct WidthConversion {
    size_t result_bits;
    Type source;
    Opcode op;
};

// The rows change width to or from U32, so U8 to U16 takes two UConvert calls, by way of 32 bits.
// There is no row for an unchanged width, so converting a U32 to 32 bits is rejected and not
// passed through. Nor is there one from U64 to U32, for which UnpackUint2x32 gives the halves.
constexpr std::array kUConversions{
    WidthConversion{8, Type::U32, Opcode::ConvertU8U32},   WidthConversion{16, Type::U32, Opcode::ConvertU16U32},
    WidthConversion{32, Type::U16, Opcode::ConvertU32U16}, WidthConversion{32, Type::U8, Opcode::ConvertU32U8},
    WidthConversion{64, Type::U32, Opcode::ConvertU64U32},
};
// The sources have the same U8 and U16 types as in the unsigned table; the opcode alone makes the
// widening signed. A U8 holding 0xFF becomes 0xFFFFFFFF through this table and 0x000000FF through
// the one above.
constexpr std::array kSConversions{
    WidthConversion{32, Type::U16, Opcode::ConvertS32S16},
    WidthConversion{32, Type::U8, Opcode::ConvertS32S8},
};
// F16 and F64 are linked through F32 only, so going from one to the other takes two FPConvert
// calls. Narrowing can lose precision, widening cannot.
constexpr std::array kFPConversions{
    WidthConversion{16, Type::F32, Opcode::ConvertF16F32},
    WidthConversion{32, Type::F64, Opcode::ConvertF32F64},
    WidthConversion{32, Type::F16, Opcode::ConvertF32F16},
    WidthConversion{64, Type::F32, Opcode::ConvertF64F32},
};

// Templated on the length so that tables of different sizes can share one search. The returned
// pointer refers to a row of the table passed in, which stays valid here because the tables are
// static constants. A null result means an unsupported pair, and the caller has to test for it
// before using the row.
template <size_t N>
const WidthConversion* FindConversion(const std::array<WidthConversion, N>& table, size_t result_bits,
                                      Type source) {
    for (const WidthConversion& row : table) {
        if (row.result_bits == result_bits && row.source == source)
            return &row;
    }
    return nullptr;
}
}  // namespace

// The source width is taken from the value's type, so the caller names only the target. Adding a
// row to the table is enough to support another conversion.
U8U16U32U64 IREmitter::UConvert(size_t result_bitsize, const U8U16U32U64& value) {
    const WidthConversion* row = FindConversion(kUConversions, result_bitsize, value.Type());
    if (row == nullptr)
        UNREACHABLE_MSG("Conversion from {} to {} bits", value.Type(), result_bitsize);
    return MakeInst<U8U16U32U64>(row->op, value);
}
// Sign extension is offered to 32 bits only. A narrowing does not need it, since dropping the high
// bits gives the same result for both signs, so UConvert serves there.
U8U16U32U64 IREmitter::SConvert(size_t result_bitsize, const U8U16U32U64& value) {
    const WidthConversion* row =
        result_bitsize == 32 ? FindConversion(kSConversions, result_bitsize, value.Type()) : nullptr;
    if (row == nullptr)
        UNREACHABLE_MSG("Signed Conversion from {} to {} bits", value.Type(), result_bitsize);
    return MakeInst<U8U16U32U64>(row->op, value);
}
F16F32F64 IREmitter::FPConvert(size_t result_bitsize, const F16F32F64& value) {
    const WidthConversion* row = FindConversion(kFPConversions, result_bitsize, value.Type());
    // Comes before row is dereferenced below; an unchanged width, such as F32 to 32 bits, also
    // ends here.
    if (row == nullptr)
        UNREACHABLE_MSG("Conversion from {} to {} bits", value.Type(), result_bitsize);
    return MakeInst<F16F32F64>(row->op, value);
}

// Composites

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    CheckSameType(e1, e2);
    switch (e1.Type()) {
    case Type::U32:
        return MakeInst(Opcode::CompositeConstructU32x2, e1, e2);
    case Type::F32:
        return MakeInst(Opcode::CompositeConstructF32x2, e1, e2);
    case Type::U32x2:
        return MakeInst(Opcode::CompositeConstructU32x2x2, e1, e2);
    case Type::F32x2:
        return MakeInst(Opcode::CompositeConstructF32x2x2, e1, e2);
    default:
        ThrowInvalidType(e1.Type());
    }
}
// Scalars only: a vector and a scalar cannot be mixed, as the elements must have one type, and x2
// inputs have no opcode here.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    CheckSameType(e1, e2, e3);
    switch (e1.Type()) {
    case Type::U32:
        return MakeInst(Opcode::CompositeConstructU32x3, e1, e2, e3);
    case Type::F32:
        return MakeInst(Opcode::CompositeConstructF32x3, e1, e2, e3);
    default:
        ThrowInvalidType(e1.Type());
    }
}
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3, const Value& e4) {
    CheckSameType(e1, e2, e3, e4);
    switch (e1.Type()) {
    case Type::U32:
        return MakeInst(Opcode::CompositeConstructU32x4, e1, e2, e3, e4);
    case Type::F32:
        return MakeInst(Opcode::CompositeConstructF32x4, e1, e2, e3, e4);
    default:
        ThrowInvalidType(e1.Type());
    }
}
// Picks the overload by the number of elements, which then does the type checks. A single element
// is rejected and not returned as it is, so callers that may hold one scalar have to treat it
// apart.
Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    default:
        UNREACHABLE_MSG("Composite construct with {} elements, only 2-4 are supported", elements.size());
    }
}

namespace {
// The element count and element kind of a vector type. The opcode families list their U32x2, U32x3, U32x4 forms
// together and their F32x2, F32x3, F32x4 forms together, so the count offsets from the x2 opcode.
struct VectorShape {
    size_t elements;
    bool is_float;
};

// Gives an empty result for scalars and for vectors of other element types, and leaves the error
// to the caller, whose name then appears in the message.
std::optional<VectorShape> ShapeOf(Type type) {
    switch (type) {
    case Type::U32x2:
        return VectorShape{2, false};
    case Type::U32x3:
        return VectorShape{3, false};
    case Type::U32x4:
        return VectorShape{4, false};
    case Type::F32x2:
        return VectorShape{2, true};
    case Type::F32x3:
        return VectorShape{3, true};
    case Type::F32x4:
        return VectorShape{4, true};
    default:
        return std::nullopt;
    }
}

// The count is at least 2 for the shapes ShapeOf returns, so the subtraction cannot wrap. An F32x4
// shape yields the F32x2 opcode plus 2.
Opcode ShapedOpcode(VectorShape shape, Opcode u32x2, Opcode f32x2) {
    return static_cast<Opcode>(static_cast<uint32_t>(shape.is_float ? f32x2 : u32x2) +
                               static_cast<uint32_t>(shape.elements - 2));
}
}  // namespace

// Works out the opcode from the vector's own type. Element 2 of an F32x3 passes the bound check,
// since 2 is below 3, and uses the opcode one place after CompositeExtractF32x2. The index is a
// host number, so extraction by an index computed in the shader is not possible with this method.
Value IREmitter::CompositeExtract(const Value& vector, size_t element) {
    const std::optional<VectorShape> shape = ShapeOf(vector.Type());
    if (!shape)
        ThrowInvalidType(vector.Type());
    // Needs the shape, so it follows the test for an empty one. Valid elements run from 0 to the
    // count minus one; element 3 of an x3 vector is refused.
    if (element >= shape->elements)
        UNREACHABLE_MSG("Out of bounds element {}", element);
    return MakeInst(ShapedOpcode(*shape, Opcode::CompositeExtractU32x2, Opcode::CompositeExtractF32x2), vector,
                    Imm32(static_cast<uint32_t>(element)));
}
// Produces a new vector with one element replaced and does not alter the given one, so the caller
// has to go on with the result. The object should have the vector's element type, which is not
// compared here.
Value IREmitter::CompositeInsert(const Value& vector, const Value& object, size_t element) {
    const std::optional<VectorShape> shape = ShapeOf(vector.Type());
    if (!shape)
        ThrowInvalidType(vector.Type());
    if (element >= shape->elements)
        UNREACHABLE_MSG("Out of bounds element {}", element);
    return MakeInst(ShapedOpcode(*shape, Opcode::CompositeInsertU32x2, Opcode::CompositeInsertF32x2), vector,
                    object, Imm32(static_cast<uint32_t>(element)));
}

// The two- and three-index forms take vectors of two and of three elements, as their opcodes declare and as their
// index bounds (below 4 and 6) imply; the four-index form takes four-element vectors.
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b) {
    CheckSameType(vector1, vector2);
    // The indices count through both vectors in a row: 0 and 1 are elements of vector1, 2 and 3
    // those of vector2. So a = 1 and b = 2 give the last element of the first vector and the first
    // element of the second.
    if (a >= 4 || b >= 4)
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}", a, b);
    const Opcode op = ByWidth(vector1.Type(), Opcode::CompositeShuffleU32x2, Opcode::CompositeShuffleF32x2,
                              Type::U32x2, Type::F32x2);
    return MakeInst(op, vector1, vector2, Imm32(static_cast<uint32_t>(a)), Imm32(static_cast<uint32_t>(b)));
}
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b, size_t c) {
    CheckSameType(vector1, vector2);
    // With three elements per vector, indices 0 to 2 refer to vector1 and 3 to 5 to vector2, so
    // the same number can mean another element than in the two-index form.
    if (a >= 6 || b >= 6 || c >= 6)
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}", a, b, c);
    const Opcode op = ByWidth(vector1.Type(), Opcode::CompositeShuffleU32x3, Opcode::CompositeShuffleF32x3,
                              Type::U32x3, Type::F32x3);
    return MakeInst(op, vector1, vector2, Imm32(static_cast<uint32_t>(a)), Imm32(static_cast<uint32_t>(b)),
                    Imm32(static_cast<uint32_t>(c)));
}
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b, size_t c,
                                  size_t d) {
    CheckSameType(vector1, vector2);
    // Indices 0 to 3 select from vector1 and 4 to 7 from vector2. For example 0, 1, 4, 5 joins the
    // first halves of both.
    if (a >= 8 || b >= 8 || c >= 8 || d >= 8)
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}, {}", a, b, c, d);
    const Opcode op = ByWidth(vector1.Type(), Opcode::CompositeShuffleU32x4, Opcode::CompositeShuffleF32x4,
                              Type::U32x4, Type::F32x4);
    return MakeInst(op, vector1, vector2, Imm32(static_cast<uint32_t>(a)), Imm32(static_cast<uint32_t>(b)),
                    Imm32(static_cast<uint32_t>(c)), Imm32(static_cast<uint32_t>(d)));
}

// Packing

U64 IREmitter::PackUint2x32(const Value& vector) {
    return MakeInst<U64>(Opcode::PackUint2x32, vector);
}
Value IREmitter::UnpackUint2x32(const U64& value) {
    return MakeInst(Opcode::UnpackUint2x32, value);
}
// Joins the bits of two dwords into a double and converts no numbers: a low word of 0 and a high
// word of 0x3FF00000 form 1.0. UnpackDouble2x32 reverses it without loss.
F64 IREmitter::PackDouble2x32(const Value& vector) {
    return MakeInst<F64>(Opcode::PackDouble2x32, vector);
}
Value IREmitter::UnpackDouble2x32(const F64& value) {
    return MakeInst(Opcode::UnpackDouble2x32, value);
}

// The number format decides both the opcode and what the vector must contain: floats for Unorm,
// Snorm and Float, integers for Uint and Sint. With Unorm, 1.0 and 0.0 pack to 0x0000FFFF, as the
// first element takes the low half. The vector's type is not checked against the format.
U32 IREmitter::Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return MakeInst<U32>(Opcode::PackUnorm2x16, vector);
    case AmdGpu::NumberFormat::Snorm:
        return MakeInst<U32>(Opcode::PackSnorm2x16, vector);
    case AmdGpu::NumberFormat::Uint:
        return MakeInst<U32>(Opcode::PackUint2x16, vector);
    case AmdGpu::NumberFormat::Sint:
        return MakeInst<U32>(Opcode::PackSint2x16, vector);
    case AmdGpu::NumberFormat::Float:
        return MakeInst<U32>(Opcode::PackHalf2x16, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", number_format);
    }
}
// Handles the same formats as Pack2x16, and the two have to be extended together so that a packed
// value can be read again. The element kind of the result follows from the format.
Value IREmitter::Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return MakeInst(Opcode::UnpackUnorm2x16, value);
    case AmdGpu::NumberFormat::Snorm:
        return MakeInst(Opcode::UnpackSnorm2x16, value);
    case AmdGpu::NumberFormat::Uint:
        return MakeInst(Opcode::UnpackUint2x16, value);
    case AmdGpu::NumberFormat::Sint:
        return MakeInst(Opcode::UnpackSint2x16, value);
    case AmdGpu::NumberFormat::Float:
        return MakeInst(Opcode::UnpackHalf2x16, value);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", number_format);
    }
}
// Four 8-bit fields leave no room for a float format, so Float is rejected here although Pack2x16
// accepts it.
U32 IREmitter::Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return MakeInst<U32>(Opcode::PackUnorm4x8, vector);
    case AmdGpu::NumberFormat::Snorm:
        return MakeInst<U32>(Opcode::PackSnorm4x8, vector);
    case AmdGpu::NumberFormat::Uint:
        return MakeInst<U32>(Opcode::PackUint4x8, vector);
    case AmdGpu::NumberFormat::Sint:
        return MakeInst<U32>(Opcode::PackSint4x8, vector);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", number_format);
    }
}
Value IREmitter::Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return MakeInst(Opcode::UnpackUnorm4x8, value);
    case AmdGpu::NumberFormat::Snorm:
        return MakeInst(Opcode::UnpackSnorm4x8, value);
    case AmdGpu::NumberFormat::Uint:
        return MakeInst(Opcode::UnpackUint4x8, value);
    case AmdGpu::NumberFormat::Sint:
        return MakeInst(Opcode::UnpackSint4x8, value);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", number_format);
    }
}
// Only Float is supported, and its fields are unsigned floats without a sign bit, so negative
// inputs cannot be represented.
U32 IREmitter::Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector) {
    if (number_format != AmdGpu::NumberFormat::Float)
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", number_format);
    return MakeInst<U32>(Opcode::PackUfloat10_11_11, vector);
}
// Accepts the same single format as the packing side; another one is reported here and not read as
// if it were a float.
Value IREmitter::Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value) {
    if (number_format != AmdGpu::NumberFormat::Float)
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", number_format);
    return MakeInst(Opcode::UnpackUfloat10_11_11, value);
}
// Covers the normalized and integer formats, with no float case. The fields differ in width, three
// of 10 bits and one of 2, so a Uint value in the small field can only range from 0 to 3.
U32 IREmitter::Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return MakeInst<U32>(Opcode::PackUnorm2_10_10_10, vector);
    case AmdGpu::NumberFormat::Snorm:
        return MakeInst<U32>(Opcode::PackSnorm2_10_10_10, vector);
    case AmdGpu::NumberFormat::Uint:
        return MakeInst<U32>(Opcode::PackUint2_10_10_10, vector);
    case AmdGpu::NumberFormat::Sint:
        return MakeInst<U32>(Opcode::PackSint2_10_10_10, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}", number_format);
    }
}
// Mirrors the four formats of Pack2_10_10_10. Signedness matters most in the 2-bit field: the bits
// 11 read as 3 with Uint and as -1 with Sint.
Value IREmitter::Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return MakeInst(Opcode::UnpackUnorm2_10_10_10, value);
    case AmdGpu::NumberFormat::Snorm:
        return MakeInst(Opcode::UnpackSnorm2_10_10_10, value);
    case AmdGpu::NumberFormat::Uint:
        return MakeInst(Opcode::UnpackUint2_10_10_10, value);
    case AmdGpu::NumberFormat::Sint:
        return MakeInst(Opcode::UnpackSint2_10_10_10, value);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}", number_format);
    }
}

}  // namespace Shader::IR
