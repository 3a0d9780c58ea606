/*
 * Runs IR blocks for a whole wave on the CPU, so that tests can compare registers and outputs with
 * expected values. Run walks a block in order; Execute reads operands through ValueOf, computes a
 * result per lane and stores it under the instruction, so a definition has to run before its uses.
 * Registers, memory and counters live in WaveState, which is filled before the run and inspected
 * after it. Values travel as raw 64-bit words that small helpers reinterpret. Invalid operations
 * are collected as errors, and evaluation goes on.
 */
#include "tests/shader_recompiler/frontend/translate/ir_evaluator.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "shader_recompiler/ir/value.h"

namespace gcn_eval {

using Shader::IR::Inst;
using Shader::IR::Opcode;
using Shader::IR::Type;
using Shader::IR::Value;

namespace {

// Lane values are raw words; a 32-bit float sits in the low half, and the upper half is ignored
// here.
float F(uint64_t bits) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}
double D(uint64_t bits) {
    return std::bit_cast<double>(bits);
}
// The float form goes back zero-extended, so the upper half of a 32-bit result is 0. The overload
// follows the argument's type: passing a double by accident would yield a 64-bit pattern, so
// results computed in double are cast to float first.
uint64_t B(float value) {
    return std::bit_cast<uint32_t>(value);
}
uint64_t B(double value) {
    return std::bit_cast<uint64_t>(value);
}
// Reads the low 32 bits as signed: 0xFFFFFFFF becomes -1. Results go back through U, which drops
// the sign extension again.
int32_t S(uint64_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}
// Cuts to 32 bits, which gives the wrap-around of 32-bit arithmetic after a calculation in 64
// bits.
uint32_t U(uint64_t bits) {
    return static_cast<uint32_t>(bits);
}

// Float to integer as the hardware converts: NaN to 0, out-of-range values saturated.
template <typename Int>
Int Saturate(double value) {
    // NaN must be caught first: it fails both comparisons below, and casting it to an integer is
    // undefined.
    if (std::isnan(value))
        return 0;
    // Double holds the limits of both 32-bit types exactly, so whatever passes the two tests fits
    // after truncation. As int32_t, 3e9 gives 2147483647 and -3.7 gives -3; as uint32_t, -0.5
    // gives 0.
    if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(std::trunc(value));
}

// Counts from bit 0, so 0x10 gives 63 - 59 = 4. A 32-bit argument works as well because it arrives
// zero-extended. Zero has no set bit and gives all ones, which is -1 as a signed value.
uint32_t FindMsb(uint64_t value) {
    return value == 0 ? 0xFFFFFFFFu : 63u - static_cast<uint32_t>(std::countl_zero(value));
}
// The same convention as FindMsb: 0x10 gives 4 and zero gives all ones.
uint32_t FindLsb(uint64_t value) {
    return value == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::countr_zero(value));
}

template <typename T>
T Median(T a, T b, T c) {
    // The smaller of a and b is the floor, and c capped by the larger one is compared with it. For
    // 3, 1, 2 this is max(1, min(3, 2)) = 2.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The class bits of V_CMP_CLASS: signalling NaN, quiet NaN, -inf, -normal, -denormal, -0, +0, +denormal, +normal,
// +inf.
bool InClass(float value, uint32_t mask) {
    // The sign is taken from the bits because -0.0 compares equal to 0.0. The tests go from
    // special to general, so what reaches the end is a normal number: -2.0 gets index 3 and is in
    // the class if bit 3 of the mask is set.
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const bool negative = (bits >> 31) != 0;
    int index;
    if (std::isnan(value))
        index = (bits & 0x00400000u) ? 1 : 0;
    else if (std::isinf(value))
        index = negative ? 2 : 9;
    else if (value == 0.0f)
        index = negative ? 5 : 6;
    else if (std::fpclassify(value) == FP_SUBNORMAL)
        index = negative ? 4 : 7;
    else
        index = negative ? 3 : 8;
    return ((mask >> index) & 1) != 0;
}

}  // namespace

// Rounds to nearest with ties to even. For 1.0 the exponent field 127 becomes 15 and the result is
// 0x3C00.
uint16_t FloatToHalf(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF);
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity has a zero mantissa. For a NaN bit 0x200 is forced on, since a payload held in the
    // low 13 bits would vanish in the shift and turn the NaN into an infinity.
    if (exponent == 0xFF)
        return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    // Moves the exponent from the bias 127 of a float to the bias 15 of a half.
    const int32_t half_exponent = exponent - 127 + 15;
    // 65536.0 has exponent field 143 and lands on 31 here, which is beyond the largest finite half
    // and gives infinity.
    if (half_exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (half_exponent <= 0) {
        // Below -10 the magnitude is less than 2^-25, half of the smallest subnormal half, so it
        // rounds to a signed zero. Float subnormals leave here as well, so the implicit one added
        // next is correct for what remains.
        if (half_exponent < -10)
            return static_cast<uint16_t>(sign);
        mantissa |= 0x800000u;
        // The shift ranges from 14 to 24. For 2^-24 the half exponent is -9, the shift is 23, and
        // 0x800000 >> 23 gives 1, the smallest subnormal.
        const uint32_t shift = static_cast<uint32_t>(14 - half_exponent);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        // A tie moves only an odd result up, to the even neighbour. Rounding 0x3FF up gives 0x400,
        // which is already the right encoding of the smallest normal half.
        if (rest > halfway || (rest == halfway && (half & 1)))
            ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(half_exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    // The carry may run from the mantissa into the exponent, which is the wanted result: 65520.0
    // is a tie at 0x7BFF and becomes 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
        ++half;
    return static_cast<uint16_t>(sign | half);
}

// Each half has an exact float equivalent, so no rounding takes place.
float HalfToFloat(uint16_t bits) {
    const uint32_t sign = (bits & 0x8000u) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1F;
    const uint32_t mantissa = bits & 0x3FFu;
    if (exponent == 0) {
        // Covers zero and the subnormals, whose unit is 2^-24: mantissa 1 gives 2^-24. The sign is
        // applied to the finished magnitude, so 0x8000 becomes -0.0.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    // 112 is the difference of the two biases, 127 - 15. For 0xB800 the exponent 14 becomes 126,
    // which together with the sign makes -0.5.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// A new wave has every lane active; tests of inactive lanes change that with SetExecMask.
WaveState::WaveState() {
    exec.fill(true);
}

// Scalar registers are stored once per lane, so a uniform value has to be written to every copy.
void WaveState::SetSgpr(uint32_t reg, uint32_t value) {
    for (auto& lane : sgpr)
        lane[reg] = value;
}
// The low word goes to reg and the high word to reg + 1, the layout that Sgpr64 reads back:
// 0x100000002 puts 2 in reg and 1 in the next one.
void WaveState::SetSgpr64(uint32_t reg, uint64_t value) {
    SetSgpr(reg, static_cast<uint32_t>(value));
    SetSgpr(reg + 1, static_cast<uint32_t>(value >> 32));
}
void WaveState::SetVgpr(uint32_t reg, uint32_t value) {
    for (auto& lane : vgpr)
        lane[reg] = value;
}
void WaveState::SetScc(bool value) {
    scc.fill(value);
}
// Bit l of the mask controls lane l. Exec is kept as one flag per lane, unlike VCC below.
void WaveState::SetExecMask(uint64_t mask) {
    for (int lane = 0; lane < kLanes; ++lane)
        exec[lane] = ((mask >> lane) & 1) != 0;
}
// Each lane receives a copy of the whole 64-bit mask, split into two words; a lane does not just
// hold its own bit.
void WaveState::SetVcc(uint64_t mask) {
    vcc_lo.fill(static_cast<uint32_t>(mask));
    vcc_hi.fill(static_cast<uint32_t>(mask >> 32));
}
void WaveState::SetM0(uint32_t value) {
    m0.fill(value);
}
uint32_t WaveState::Sgpr(uint32_t reg, int lane) const {
    return sgpr[lane][reg];
}
uint64_t WaveState::Sgpr64(uint32_t reg, int lane) const {
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return sgpr[lane][reg] | (uint64_t{sgpr[lane][reg + 1]} << 32);
}
// The inverse of SetExecMask: collects the flags, lane l into bit l.
uint64_t WaveState::ExecMask() const {
    uint64_t mask = 0;
    for (int lane = 0; lane < kLanes; ++lane)
        mask |= uint64_t{exec[lane]} << lane;
    return mask;
}
// The lane selects whose copy of the mask is returned, not a bit in it.
uint64_t WaveState::Vcc(int lane) const {
    return vcc_lo[lane] | (uint64_t{vcc_hi[lane]} << 32);
}

// One straight pass without following branches. Neither results nor state is cleared, so blocks
// run one after another on the same evaluator continue from each other's registers and values.
void Evaluator::Run(const Shader::IR::Block& block) {
    for (const Inst& inst : block.Instructions())
        Execute(inst);
}

// Gives an operand's value in one lane. Results of instructions are looked up per lane, whereas
// immediates are the same in all lanes.
LaneValue Evaluator::ValueOf(const Value& value, int lane) const {
    LaneValue result;
    if (!value.IsImmediate()) {
        // An operand whose instruction has no entry yields a default LaneValue without an error,
        // so blocks have to be run in the order in which their values flow.
        const auto it = results.find(value.InstRef());
        if (it != results.end())
            result = it->second[lane];
        return result;
    }
    switch (value.RawType()) {
    case Type::U1:
        result.e[0] = value.U1() ? 1 : 0;
        break;
    case Type::U8:
    case Type::U16:
    case Type::U32:
    case Type::F32:
    case Type::ScalarReg:
    case Type::VectorReg:
    case Type::Attribute:
        // Narrow types are cut to their width, so upper payload bits cannot disturb later
        // comparisons on the whole word. Register and attribute payloads pass unchanged because
        // they serve as indices.
        result.e[0] = value.RawPayload() & (value.RawType() == Type::U8    ? 0xFFu
                                            : value.RawType() == Type::U16 ? 0xFFFFu
                                            : value.RawType() == Type::U32 || value.RawType() == Type::F32
                                                ? 0xFFFFFFFFu
                                                : ~uint64_t{0});
        break;
    default:
        result.e[0] = value.RawPayload();
        break;
    }
    return result;
}

// Collects the text under the opcode's name and returns. The caller carries on with the other
// lanes, so one instruction can add an entry per lane.
void Evaluator::Error(const Inst& inst, const std::string& text) {
    state.errors.push_back(fmt::format("{}: {}", Shader::IR::NameOf(inst.GetOpcode()), text));
}

// Computes one instruction for the whole wave. A plain operation fills out; operations with side
// effects change state directly. Adding an opcode means adding a case here or handling it in one
// of the two helpers tried at the end.
void Evaluator::Execute(const Inst& inst) {
    // Value-initialised, so a lane that a case skips after an error keeps that starting value.
    Lanes out{};
    // arg reads element 0, which is enough for scalars; vec returns the whole value for composites
    // and addresses.
    const auto arg = [&](size_t index, int lane) { return ValueOf(inst.Arg(index), lane).e[0]; };
    const auto vec = [&](size_t index, int lane) { return ValueOf(inst.Arg(index), lane); };
    // Per-lane element-0 results of one, two or three arguments.
    const auto map1 = [&](auto f) {
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = f(arg(0, l));
    };
    const auto map2 = [&](auto f) {
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = f(arg(0, l), arg(1, l));
    };
    const auto map3 = [&](auto f) {
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = f(arg(0, l), arg(1, l), arg(2, l));
    };
    // Reports a count that is too large and then wraps it, because the C++ shift would be
    // undefined otherwise. A shift by 33 of a 32-bit value adds an error and continues with 1.
    const auto shift_count = [&](uint64_t count, uint32_t width) {
        if (count >= width)
            Error(inst, fmt::format("shift by {} of a {}-bit value", count, width));
        return count & (width - 1);
    };
    // Only reports, for example 30+4 of 32 bits. The callers mask the offset themselves to keep
    // their shifts defined.
    const auto field = [&](uint64_t offset, uint64_t count, uint32_t width) {
        if (offset + count > width)
            Error(inst, fmt::format("bit field {}+{} outside {} bits", offset, count, width));
    };
    // A count of 64 needs its own branch, as 1 << 64 is undefined. A count of 3 gives 7 and a
    // count of 0 gives 0.
    const auto mask_of = [](uint64_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; };

    switch (inst.GetOpcode()) {
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::Void:
        break;
    // Values are kept as raw bits, so a bit cast is a copy, and these opcodes can share one case.
    case Opcode::ConditionRef:
    case Opcode::GetPcLo:
    case Opcode::BitCastU16F16:
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF16U16:
    case Opcode::BitCastF32U32:
        for (int l = 0; l < kLanes; ++l)
            out[l] = vec(0, l);
        break;
    case Opcode::GetUserData:
        map1([&](uint64_t reg) { return state.user_data.at(reg); });
        break;
    case Opcode::GetScalarRegister:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.sgpr[l][arg(0, l)];
        break;
    // The register index is evaluated per lane and the value is cut to 32 bits, the width of a
    // register.
    case Opcode::SetScalarRegister:
        for (int l = 0; l < kLanes; ++l)
            state.sgpr[l][arg(0, l)] = U(arg(1, l));
        break;
    case Opcode::GetVectorRegister:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.vgpr[l][arg(0, l)];
        break;
    // The write does not look at state.exec. Code that should leave inactive lanes unchanged has
    // to select the old value itself, and a test can see whether it does.
    case Opcode::SetVectorRegister:
        for (int l = 0; l < kLanes; ++l)
            state.vgpr[l][arg(0, l)] = U(arg(1, l));
        break;
    case Opcode::GetScc:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.scc[l];
        break;
    // Any nonzero operand counts as true, so the stored flag is a plain 0 or 1 when GetScc reads
    // it.
    case Opcode::SetScc:
        for (int l = 0; l < kLanes; ++l)
            state.scc[l] = arg(0, l) != 0;
        break;
    case Opcode::GetExec:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.exec[l];
        break;
    case Opcode::SetExec:
        for (int l = 0; l < kLanes; ++l)
            state.exec[l] = arg(0, l) != 0;
        break;
    case Opcode::GetVccLo:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.vcc_lo[l];
        break;
    case Opcode::GetVccHi:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.vcc_hi[l];
        break;
    case Opcode::SetVccLo:
        for (int l = 0; l < kLanes; ++l)
            state.vcc_lo[l] = U(arg(0, l));
        break;
    case Opcode::SetVccHi:
        for (int l = 0; l < kLanes; ++l)
            state.vcc_hi[l] = U(arg(0, l));
        break;
    case Opcode::GetM0:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = state.m0[l];
        break;
    case Opcode::SetM0:
        for (int l = 0; l < kLanes; ++l)
            state.m0[l] = U(arg(0, l));
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU32:
    case Opcode::GetAttributeU1:
        for (int l = 0; l < kLanes; ++l) {
            const auto attribute = inst.Arg(0).Attribute();
            // The callback receives attribute, component and lane; without one, inputs read as 0.
            // A vertex index in the third argument is not passed on, so inputs that differ per
            // vertex need another means of checking.
            const uint32_t bits = state.attribute ? state.attribute(attribute, U(arg(1, l)), l) : 0;
            out[l].e[0] = inst.GetOpcode() == Opcode::GetAttributeU1 ? (bits != 0) : bits;
        }
        break;
    case Opcode::ReadConst:
        for (int l = 0; l < kLanes; ++l) {
            const LaneValue address = vec(0, l);
            // Elements 0 and 1 are the low and high words of the base address, and the index
            // counts dwords: base 0x1000 with index 3 reads 0x100C.
            const uint64_t byte = (address.e[0] | (address.e[1] << 32)) + 4 * arg(1, l);
            const auto it = state.const_memory.find(byte);
            if (it == state.const_memory.end())
                Error(inst, fmt::format("no constant at {:#x}", byte));
            else
                out[l].e[0] = it->second;
        }
        break;
    case Opcode::ReadConstBuffer:
        for (int l = 0; l < kLanes; ++l) {
            // A buffer is identified by the first word of its descriptor alone, so buffers in one
            // test need different first words. The index counts dwords and is checked against the
            // buffer's size.
            const auto it = state.buffers.find(U(vec(0, l).e[0]));
            const uint64_t index = arg(1, l);
            if (it == state.buffers.end() || index >= it->second.size())
                Error(inst, fmt::format("no buffer dword {}", index));
            else
                out[l].e[0] = it->second[index];
        }
        break;
    // Counted once per instruction for the wave, not once per lane; the same holds for the two
    // emit counters below.
    case Opcode::Barrier:
        ++state.barriers;
        break;
    case Opcode::EmitVertex:
        ++state.emitted_vertices;
        break;
    case Opcode::EmitPrimitive:
        ++state.emitted_primitives;
        break;
    // The clock is read but not advanced here, so several reads in a block return the same time
    // unless state.clock is changed.
    case Opcode::Memtime:
        for (auto& lane : out)
            lane.e[0] = state.clock;
        break;
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::SelectU64:
        map3([](uint64_t c, uint64_t a, uint64_t b) { return c ? a : b; });
        break;

    // Composites.
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x2:
    case Opcode::CompositeConstructF32x3:
    case Opcode::CompositeConstructF32x4:
        // Takes as many elements as the instruction has arguments, so one loop serves two, three
        // and four components.
        for (int l = 0; l < kLanes; ++l)
            for (size_t i = 0; i < inst.NumArgs(); ++i)
                out[l].e[i] = arg(i, l);
        break;
    case Opcode::CompositeConstructU32x2x2:
    case Opcode::CompositeConstructF32x2x2:
        // Flattens two pairs in order: (a0, a1) and (b0, b1) become (a0, a1, b0, b1).
        for (int l = 0; l < kLanes; ++l)
            out[l].e = {vec(0, l).e[0], vec(0, l).e[1], vec(1, l).e[0], vec(1, l).e[1]};
        break;
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        // at() throws for an index beyond the array instead of reading past it.
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = vec(0, l).e.at(arg(1, l));
        break;
    case Opcode::CompositeInsertU32x2:
    case Opcode::CompositeInsertU32x3:
    case Opcode::CompositeInsertU32x4:
    case Opcode::CompositeInsertF32x2:
    case Opcode::CompositeInsertF32x3:
    case Opcode::CompositeInsertF32x4:
        // The arguments are composite, new element, index. The copy comes first so that the other
        // elements survive.
        for (int l = 0; l < kLanes; ++l) {
            out[l] = vec(0, l);
            out[l].e.at(arg(2, l)) = arg(1, l);
        }
        break;
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32:
        // Element 0 is the low word. It is masked so that stray upper bits cannot mix with the
        // high word.
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = (vec(0, l).e[0] & 0xFFFFFFFFu) | (vec(0, l).e[1] << 32);
        break;
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32:
        for (int l = 0; l < kLanes; ++l)
            out[l].e = {arg(0, l) & 0xFFFFFFFFu, arg(0, l) >> 32, 0, 0};
        break;
    case Opcode::PackUint2x16:
    case Opcode::PackSint2x16:
        // Masking both elements keeps a sign-extended value from spilling over: the pair (-1, 2)
        // packs to 0x0002FFFF. Signed and unsigned packing are therefore the same operation.
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = (vec(0, l).e[0] & 0xFFFFu) | ((vec(0, l).e[1] & 0xFFFFu) << 16);
        break;
    case Opcode::UnpackUint2x16:
        for (int l = 0; l < kLanes; ++l)
            out[l].e = {arg(0, l) & 0xFFFFu, (arg(0, l) >> 16) & 0xFFFFu, 0, 0};
        break;
    // Each half is sign-extended to 32 bits and then stored zero-extended: 0x8000 becomes
    // 0xFFFF8000.
    case Opcode::UnpackSint2x16:
        for (int l = 0; l < kLanes; ++l)
            out[l].e = {U(static_cast<int16_t>(arg(0, l))), U(static_cast<int16_t>(arg(0, l) >> 16)), 0, 0};
        break;
    // Element 0 goes to the low half, so (1.0, 2.0) packs to 0x40003C00.
    case Opcode::PackHalf2x16:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = FloatToHalf(F(vec(0, l).e[0])) | (uint64_t{FloatToHalf(F(vec(0, l).e[1]))} << 16);
        break;
    case Opcode::UnpackHalf2x16:
        for (int l = 0; l < kLanes; ++l)
            out[l].e = {B(HalfToFloat(static_cast<uint16_t>(arg(0, l)))),
                        B(HalfToFloat(static_cast<uint16_t>(arg(0, l) >> 16))), 0, 0};
        break;
    case Opcode::PackUnorm2x16:
        for (int l = 0; l < kLanes; ++l) {
            // Clamps first so that the result fits 16 bits, then rounds to nearest with ties away
            // from zero: 0.5 * 65535 = 32767.5 gives 32768.
            const auto unorm = [](uint64_t v) {
                return static_cast<uint64_t>(std::lround(std::clamp(F(v), 0.0f, 1.0f) * 65535.0f));
            };
            out[l].e[0] = unorm(vec(0, l).e[0]) | (unorm(vec(0, l).e[1]) << 16);
        }
        break;
    // Divides by 65535 and not 65536, so that 0xFFFF comes back as exactly 1.0.
    case Opcode::UnpackUnorm2x16:
        for (int l = 0; l < kLanes; ++l)
            out[l].e = {B((arg(0, l) & 0xFFFF) / 65535.0f), B(((arg(0, l) >> 16) & 0xFFFF) / 65535.0f), 0, 0};
        break;

    // Floating point.
    case Opcode::FPAbs32:
        map1([](uint64_t a) { return B(std::fabs(F(a))); });
        break;
    case Opcode::FPAbs64:
        map1([](uint64_t a) { return B(std::fabs(D(a))); });
        break;
    case Opcode::FPNeg32:
        map1([](uint64_t a) { return B(-F(a)); });
        break;
    case Opcode::FPNeg64:
        map1([](uint64_t a) { return B(-D(a)); });
        break;
    case Opcode::FPAdd32:
        map2([](uint64_t a, uint64_t b) { return B(F(a) + F(b)); });
        break;
    case Opcode::FPAdd64:
        map2([](uint64_t a, uint64_t b) { return B(D(a) + D(b)); });
        break;
    case Opcode::FPSub32:
        map2([](uint64_t a, uint64_t b) { return B(F(a) - F(b)); });
        break;
    case Opcode::FPMul32:
        map2([](uint64_t a, uint64_t b) { return B(F(a) * F(b)); });
        break;
    case Opcode::FPMul64:
        map2([](uint64_t a, uint64_t b) { return B(D(a) * D(b)); });
        break;
    case Opcode::FPDiv32:
        map2([](uint64_t a, uint64_t b) { return B(F(a) / F(b)); });
        break;
    case Opcode::FPDiv64:
        map2([](uint64_t a, uint64_t b) { return B(D(a) / D(b)); });
        break;
    // std::fma rounds once at the end; a separate product and sum could differ in the last bit and
    // break exact comparisons.
    case Opcode::FPFma32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return B(std::fma(F(a), F(b), F(c))); });
        break;
    case Opcode::FPFma64:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return B(std::fma(D(a), D(b), D(c))); });
        break;
    // fmax and fmin return the other operand when one is NaN, which std::max and std::min do not
    // guarantee.
    case Opcode::FPMax32:
        map2([](uint64_t a, uint64_t b) { return B(std::fmax(F(a), F(b))); });
        break;
    case Opcode::FPMax64:
        map2([](uint64_t a, uint64_t b) { return B(std::fmax(D(a), D(b))); });
        break;
    case Opcode::FPMin32:
        map2([](uint64_t a, uint64_t b) { return B(std::fmin(F(a), F(b))); });
        break;
    case Opcode::FPMin64:
        map2([](uint64_t a, uint64_t b) { return B(std::fmin(D(a), D(b))); });
        break;
    case Opcode::FPMinTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return B(std::fmin(std::fmin(F(a), F(b)), F(c))); });
        break;
    case Opcode::FPMaxTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return B(std::fmax(std::fmax(F(a), F(b)), F(c))); });
        break;
    case Opcode::FPMedTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return B(Median(F(a), F(b), F(c))); });
        break;
    case Opcode::FPRecip32:
        map1([](uint64_t a) { return B(1.0f / F(a)); });
        break;
    case Opcode::FPRecip64:
        map1([](uint64_t a) { return B(1.0 / D(a)); });
        break;
    case Opcode::FPRecipSqrt32:
        map1([](uint64_t a) { return B(1.0f / std::sqrt(F(a))); });
        break;
    case Opcode::FPRecipSqrt64:
        map1([](uint64_t a) { return B(1.0 / std::sqrt(D(a))); });
        break;
    case Opcode::FPSqrt:
        map1([](uint64_t a) { return B(std::sqrt(F(a))); });
        break;
    // The operand counts full turns, so 0.25 means a quarter turn and its sine is 1. The product
    // is formed in double, and the cast back to float selects the 32-bit form of B.
    case Opcode::FPSin:
        map1([](uint64_t a) { return B(static_cast<float>(std::sin(F(a) * 2.0 * M_PI))); });
        break;
    case Opcode::FPCos:
        map1([](uint64_t a) { return B(static_cast<float>(std::cos(F(a) * 2.0 * M_PI))); });
        break;
    case Opcode::FPExp2:
        map1([](uint64_t a) { return B(std::exp2(F(a))); });
        break;
    case Opcode::FPLog2:
        map1([](uint64_t a) { return B(std::log2(F(a))); });
        break;
    case Opcode::FPPow:
        map2([](uint64_t a, uint64_t b) { return B(std::pow(F(a), F(b))); });
        break;
    // The second operand is a signed integer, not a float: 0xFFFFFFFF is -1 and halves the value.
    case Opcode::FPLdexp:
        map2([](uint64_t a, uint64_t b) { return B(std::ldexp(F(a), S(b))); });
        break;
    // The lower bound is applied first: fmax(NaN, 0) is 0, so NaN saturates to 0.
    case Opcode::FPSaturate32:
        map1([](uint64_t a) { return B(std::fmin(std::fmax(F(a), 0.0f), 1.0f)); });
        break;
    case Opcode::FPSaturate64:
        map1([](uint64_t a) { return B(std::fmin(std::fmax(D(a), 0.0), 1.0)); });
        break;
    // The arguments are value, low, high. A NaN value ends at the low bound, and if the bounds are
    // reversed the high one wins because it is applied last.
    case Opcode::FPClamp32:
        map3([](uint64_t a, uint64_t lo, uint64_t hi) { return B(std::fmin(std::fmax(F(a), F(lo)), F(hi))); });
        break;
    // nearbyint follows the current rounding mode, which by default sends ties to even: 2.5 gives
    // 2 and 3.5 gives 4.
    case Opcode::FPRoundEven32:
        map1([](uint64_t a) { return B(std::nearbyint(F(a))); });
        break;
    case Opcode::FPFloor32:
        map1([](uint64_t a) { return B(std::floor(F(a))); });
        break;
    case Opcode::FPCeil32:
        map1([](uint64_t a) { return B(std::ceil(F(a))); });
        break;
    case Opcode::FPTrunc32:
        map1([](uint64_t a) { return B(std::trunc(F(a))); });
        break;
    // Subtracting the floor keeps the result from going negative: -1.25 gives 0.75.
    case Opcode::FPFract32:
        map1([](uint64_t a) { return B(F(a) - std::floor(F(a))); });
        break;
    // For finite nonzero input the significand has a magnitude from 0.5 up to but not including 1:
    // 8.0 splits into 0.5 here and exponent 4 in the next case.
    case Opcode::FPFrexpSig32:
        map1([](uint64_t a) {
            int exponent;
            return B(std::frexp(F(a), &exponent));
        });
        break;
    // The exponent is stored as its 32-bit pattern, so 0.25 = 0.5 * 2^-1 gives 0xFFFFFFFF.
    case Opcode::FPFrexpExp32:
        map1([](uint64_t a) {
            int exponent;
            std::frexp(F(a), &exponent);
            return uint64_t{static_cast<uint32_t>(exponent)};
        });
        break;
    case Opcode::FPIsNan32:
        map1([](uint64_t a) { return uint64_t{std::isnan(F(a))}; });
        break;
    case Opcode::FPIsNan64:
        map1([](uint64_t a) { return uint64_t{std::isnan(D(a))}; });
        break;
    case Opcode::FPIsInf32:
        map1([](uint64_t a) { return uint64_t{std::isinf(F(a))}; });
        break;
    case Opcode::FPIsInf64:
        map1([](uint64_t a) { return uint64_t{std::isinf(D(a))}; });
        break;
    case Opcode::FPCmpClass32:
        map2([](uint64_t a, uint64_t mask) { return uint64_t{InClass(F(a), U(mask))}; });
        break;
// Each use expands to four cases, ordered and unordered in both widths. C++ relations are false
// when an operand is NaN, which is the ordered result; the unordered forms test for NaN explicitly
// and return true.
#define FP_COMPARE(name, op)                                                                                    \
    case Opcode::FPOrd##name##32:                                                                               \
        map2([](uint64_t a, uint64_t b) { return uint64_t{F(a) op F(b)}; });                                    \
        break;                                                                                                  \
    case Opcode::FPOrd##name##64:                                                                               \
        map2([](uint64_t a, uint64_t b) { return uint64_t{D(a) op D(b)}; });                                    \
        break;                                                                                                  \
    case Opcode::FPUnord##name##32:                                                                             \
        map2([](uint64_t a, uint64_t b) {                                                                       \
            return uint64_t{std::isnan(F(a)) || std::isnan(F(b)) || (F(a) op F(b))};                            \
        });                                                                                                     \
        break;                                                                                                  \
    case Opcode::FPUnord##name##64:                                                                             \
        map2([](uint64_t a, uint64_t b) {                                                                       \
            return uint64_t{std::isnan(D(a)) || std::isnan(D(b)) || (D(a) op D(b))};                            \
        });                                                                                                     \
        break;
        FP_COMPARE(Equal, ==)
        FP_COMPARE(LessThan, <)
        FP_COMPARE(GreaterThan, >)
        FP_COMPARE(LessThanEqual, <=)
        FP_COMPARE(GreaterThanEqual, >=)
#undef FP_COMPARE
    // Ordered "not equal" is false for NaN, which the plain != operator is not.
    case Opcode::FPOrdNotEqual32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{F(a) < F(b) || F(a) > F(b)}; });
        break;
    case Opcode::FPOrdNotEqual64:
        map2([](uint64_t a, uint64_t b) { return uint64_t{D(a) < D(b) || D(a) > D(b)}; });
        break;
    // The plain operator is already true for NaN, so the unordered form needs no extra test.
    case Opcode::FPUnordNotEqual32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{F(a) != F(b)}; });
        break;
    case Opcode::FPUnordNotEqual64:
        map2([](uint64_t a, uint64_t b) { return uint64_t{D(a) != D(b)}; });
        break;

    // Integers.
    case Opcode::IAdd32:
        // The sum is formed in 64 bits and cut, so 0xFFFFFFFF + 1 wraps to 0 with the upper half
        // clear.
        map2([](uint64_t a, uint64_t b) { return uint64_t{U(a + b)}; });
        break;
    case Opcode::IAdd64:
        map2([](uint64_t a, uint64_t b) { return a + b; });
        break;
    case Opcode::IAddCarry32:
        for (int l = 0; l < kLanes; ++l) {
            // Element 0 is the sum and element 1 the carry: 0xFFFFFFFF + 2 gives (1, 1). Both
            // operands are cut to 32 bits first, so the carry can be only 0 or 1.
            const uint64_t sum = (arg(0, l) & 0xFFFFFFFFu) + (arg(1, l) & 0xFFFFFFFFu);
            out[l].e = {sum & 0xFFFFFFFFu, sum >> 32, 0, 0};
        }
        break;
    case Opcode::ISub32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{U(a - b)}; });
        break;
    case Opcode::ISub64:
        map2([](uint64_t a, uint64_t b) { return a - b; });
        break;
    case Opcode::IMul32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{U(a * b)}; });
        break;
    case Opcode::IMul64:
        map2([](uint64_t a, uint64_t b) { return a * b; });
        break;
    // Signed and unsigned high words need separate cases: 0xFFFFFFFF times 1 has the high word
    // 0xFFFFFFFF as signed, since the product is -1, and 0 as unsigned.
    case Opcode::SMulHi:
        map2([](uint64_t a, uint64_t b) { return uint64_t{U((int64_t{S(a)} * S(b)) >> 32)}; });
        break;
    case Opcode::UMulHi:
        map2([](uint64_t a, uint64_t b) { return uint64_t{U((uint64_t{U(a)} * U(b)) >> 32)}; });
        break;
    case Opcode::UDiv32:
    case Opcode::UMod32:
    case Opcode::SDiv32:
    case Opcode::SMod32:
        for (int l = 0; l < kLanes; ++l) {
            const uint32_t a = U(arg(0, l));
            const uint32_t b = U(arg(1, l));
            // Integer division by zero would stop the test process, so the lane is reported and
            // skipped while the others are still computed.
            if (b == 0) {
                Error(inst, "division by zero");
                continue;
            }
            switch (inst.GetOpcode()) {
            case Opcode::UDiv32:
                out[l].e[0] = a / b;
                break;
            case Opcode::UMod32:
                out[l].e[0] = a % b;
                break;
            case Opcode::SDiv32:
                // Widening to 64 bits avoids the overflow of the lowest int32_t divided by -1; the
                // cut result is 0x80000000. Division truncates toward zero, so -7 / 2 gives -3
                // with remainder -1.
                out[l].e[0] = U(static_cast<int64_t>(S(a)) / S(b));
                break;
            default:
                out[l].e[0] = U(static_cast<int64_t>(S(a)) % S(b));
                break;
            }
        }
        break;
    // Negating in unsigned arithmetic is defined for each input: 0x80000000 maps to itself. IAbs32
    // uses the same form and returns that value unchanged too.
    case Opcode::INeg32:
        map1([](uint64_t a) { return uint64_t{U(0u - U(a))}; });
        break;
    case Opcode::INeg64:
        map1([](uint64_t a) { return 0 - a; });
        break;
    case Opcode::IAbs32:
        map1([](uint64_t a) { return uint64_t{S(a) < 0 ? U(0u - U(a)) : U(a)}; });
        break;
    case Opcode::ShiftLeftLogical32:
        map2([&](uint64_t a, uint64_t b) { return uint64_t{U(a << shift_count(b, 32))}; });
        break;
    case Opcode::ShiftLeftLogical64:
        map2([&](uint64_t a, uint64_t b) { return a << shift_count(b, 64); });
        break;
    case Opcode::ShiftRightLogical32:
        map2([&](uint64_t a, uint64_t b) { return uint64_t{U(a) >> shift_count(b, 32)}; });
        break;
    case Opcode::ShiftRightLogical64:
        map2([&](uint64_t a, uint64_t b) { return a >> shift_count(b, 64); });
        break;
    case Opcode::ShiftRightArithmetic32:
        // The shift works on the signed value, so the sign fills in from the top: 0x80000000 >> 4
        // gives 0xF8000000.
        map2([&](uint64_t a, uint64_t b) { return uint64_t{U(S(a) >> shift_count(b, 32))}; });
        break;
    case Opcode::ShiftRightArithmetic64:
        map2([&](uint64_t a, uint64_t b) {
            return static_cast<uint64_t>(static_cast<int64_t>(a) >> shift_count(b, 64));
        });
        break;
    // Both widths can share a case because 32-bit operands have a clear upper half and these
    // operations keep it clear. The 32-bit NOT below has to cut its result, since ~ sets those
    // bits.
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
        map2([](uint64_t a, uint64_t b) { return a & b; });
        break;
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
        map2([](uint64_t a, uint64_t b) { return a | b; });
        break;
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
        map2([](uint64_t a, uint64_t b) { return a ^ b; });
        break;
    case Opcode::BitwiseNot32:
        map1([](uint64_t a) { return uint64_t{U(~a)}; });
        break;
    case Opcode::BitwiseNot64:
        map1([](uint64_t a) { return ~a; });
        break;
    case Opcode::BitFieldInsert32:
    case Opcode::BitFieldInsert64:
        // The arguments are base, insert, offset, count. Inserting 0 at offset 8 with count 8 into
        // 0xFFFFFFFF gives 0xFFFF00FF, and a count of 0 makes an empty mask that leaves the base
        // as it is.
        for (int l = 0; l < kLanes; ++l) {
            const uint32_t width = inst.GetOpcode() == Opcode::BitFieldInsert32 ? 32 : 64;
            const uint64_t offset = arg(2, l);
            const uint64_t count = arg(3, l);
            field(offset, count, width);
            // Wrapping the offset keeps the shifts defined after field has reported one that is
            // out of range.
            const uint64_t mask = mask_of(count) << (offset & (width - 1));
            uint64_t value = (arg(0, l) & ~mask) | ((arg(1, l) << (offset & (width - 1))) & mask);
            out[l].e[0] = width == 32 ? U(value) : value;
        }
        break;
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract:
        for (int l = 0; l < kLanes; ++l) {
            const uint64_t offset = arg(1, l);
            const uint64_t count = arg(2, l);
            field(offset, count, 32);
            // An empty field leaves the lane at its starting value, and leaving here also keeps
            // count - 1 below from wrapping.
            if (count == 0)
                continue;
            uint64_t value = (U(arg(0, l)) >> (offset & 31)) & mask_of(count);
            // If the field's top bit is set, the bits above it are filled in. Four bits at offset
            // 4 of 0xF0 give 0xF unsigned and 0xFFFFFFFF signed.
            if (inst.GetOpcode() == Opcode::BitFieldSExtract && count < 64 && ((value >> (count - 1)) & 1))
                value |= ~mask_of(count);
            out[l].e[0] = U(value);
        }
        break;
    case Opcode::BitReverse32:
        map1([](uint64_t a) {
            uint32_t v = U(a), r = 0;
            // Bit i moves to bit 31 - i, so 1 becomes 0x80000000.
            for (int i = 0; i < 32; ++i)
                r |= ((v >> i) & 1u) << (31 - i);
            return uint64_t{r};
        });
        break;
    case Opcode::BitCount32:
        map1([](uint64_t a) { return uint64_t(std::popcount(U(a))); });
        break;
    case Opcode::BitCount64:
        map1([](uint64_t a) { return uint64_t(std::popcount(a)); });
        break;
    case Opcode::FindUMsb32:
        map1([](uint64_t a) { return uint64_t{FindMsb(U(a))}; });
        break;
    case Opcode::FindUMsb64:
        map1([](uint64_t a) { return uint64_t{FindMsb(a)}; });
        break;
    case Opcode::FindSMsb32:
        // Finds the highest bit that differs from the sign, so negative values are inverted first:
        // -2 becomes 1 and gives 0. Both 0 and -1 have no such bit and give all ones.
        map1([](uint64_t a) { return uint64_t{FindMsb(S(a) < 0 ? U(~a) : U(a))}; });
        break;
    case Opcode::FindILsb32:
        map1([](uint64_t a) { return uint64_t{FindLsb(U(a))}; });
        break;
    // Applied to a ballot mask, the lowest set bit is the number of the first lane that voted
    // true; an empty mask gives all ones.
    case Opcode::FindILsb64:
    case Opcode::BallotFindLsb:
        map1([](uint64_t a) { return uint64_t{FindLsb(a)}; });
        break;
    case Opcode::SMin32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{U(std::min(S(a), S(b)))}; });
        break;
    case Opcode::UMin32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{std::min(U(a), U(b))}; });
        break;
    case Opcode::SMax32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{U(std::max(S(a), S(b)))}; });
        break;
    case Opcode::UMax32:
        map2([](uint64_t a, uint64_t b) { return uint64_t{std::max(U(a), U(b))}; });
        break;
    case Opcode::SMinTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return uint64_t{U(std::min({S(a), S(b), S(c)}))}; });
        break;
    case Opcode::UMinTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return uint64_t{std::min({U(a), U(b), U(c)})}; });
        break;
    case Opcode::SMaxTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return uint64_t{U(std::max({S(a), S(b), S(c)}))}; });
        break;
    case Opcode::UMaxTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return uint64_t{std::max({U(a), U(b), U(c)})}; });
        break;
    case Opcode::SMedTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return uint64_t{U(Median(S(a), S(b), S(c)))}; });
        break;
    case Opcode::UMedTri32:
        map3([](uint64_t a, uint64_t b, uint64_t c) { return uint64_t{Median(U(a), U(b), U(c))}; });
        break;
    // With reversed bounds this gives the high one, a defined result that std::clamp would not
    // promise.
    case Opcode::SClamp32:
        map3([](uint64_t a, uint64_t lo, uint64_t hi) { return uint64_t{U(std::min(std::max(S(a), S(lo)), S(hi)))}; });
        break;
    case Opcode::UClamp32:
        map3([](uint64_t a, uint64_t lo, uint64_t hi) { return uint64_t{std::min(std::max(U(a), U(lo)), U(hi))}; });
        break;
// The S forms convert the operands to signed before comparing and the U forms do not: 0xFFFFFFFF
// is less than 0 as signed, but not as unsigned.
#define INT_COMPARE(name, op)                                                                                   \
    case Opcode::S##name##32:                                                                                   \
        map2([](uint64_t a, uint64_t b) { return uint64_t{S(a) op S(b)}; });                                    \
        break;                                                                                                  \
    case Opcode::S##name##64:                                                                                   \
        map2([](uint64_t a, uint64_t b) { return uint64_t{static_cast<int64_t>(a) op static_cast<int64_t>(b)}; });  \
        break;                                                                                                  \
    case Opcode::U##name##32:                                                                                   \
        map2([](uint64_t a, uint64_t b) { return uint64_t{U(a) op U(b)}; });                                    \
        break;                                                                                                  \
    case Opcode::U##name##64:                                                                                   \
        map2([](uint64_t a, uint64_t b) { return uint64_t{a op b}; });                                          \
        break;
        INT_COMPARE(LessThan, <)
        INT_COMPARE(LessThanEqual, <=)
        INT_COMPARE(GreaterThan, >)
        INT_COMPARE(GreaterThanEqual, >=)
#undef INT_COMPARE
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        // Compares the full word even for 32-bit values, so 32-bit results must be stored
        // zero-extended; a leftover sign extension would make equal values differ.
        map2([](uint64_t a, uint64_t b) { return uint64_t{a == b}; });
        break;
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        map2([](uint64_t a, uint64_t b) { return uint64_t{a != b}; });
        break;
    case Opcode::LogicalOr:
        map2([](uint64_t a, uint64_t b) { return uint64_t{a || b}; });
        break;
    case Opcode::LogicalAnd:
        map2([](uint64_t a, uint64_t b) { return uint64_t{a && b}; });
        break;
    case Opcode::LogicalXor:
        // Compares truth values rather than bits: operands 1 and 2 are both true, so the result is
        // 0.
        map2([](uint64_t a, uint64_t b) { return uint64_t{(a != 0) != (b != 0)}; });
        break;
    case Opcode::LogicalNot:
        map1([](uint64_t a) { return uint64_t{a == 0}; });
        break;

    // Conversions.
    case Opcode::ConvertS32F32:
        // Widening a float to double is exact, so Saturate sees the true value: 3e9 gives
        // 0x7FFFFFFF.
        map1([](uint64_t a) { return uint64_t{U(Saturate<int32_t>(F(a)))}; });
        break;
    case Opcode::ConvertS32F64:
        map1([](uint64_t a) { return uint64_t{U(Saturate<int32_t>(D(a)))}; });
        break;
    case Opcode::ConvertU32F32:
        map1([](uint64_t a) { return uint64_t{Saturate<uint32_t>(F(a))}; });
        break;
    // The destination type comes first in these opcode names: this one turns a 32-bit float into a
    // half, and the next one does the reverse.
    case Opcode::ConvertF16F32:
        map1([](uint64_t a) { return uint64_t{FloatToHalf(F(a))}; });
        break;
    case Opcode::ConvertF32F16:
        map1([](uint64_t a) { return B(HalfToFloat(static_cast<uint16_t>(a))); });
        break;
    case Opcode::ConvertF32F64:
        map1([](uint64_t a) { return B(static_cast<float>(D(a))); });
        break;
    case Opcode::ConvertF64F32:
        map1([](uint64_t a) { return B(static_cast<double>(F(a))); });
        break;
    // The same bits give different floats by signedness: 0xFFFFFFFF is -1.0 here, while
    // ConvertF32U32 rounds it to 4294967296.0.
    case Opcode::ConvertF32S32:
        map1([](uint64_t a) { return B(static_cast<float>(S(a))); });
        break;
    case Opcode::ConvertF32U32:
        map1([](uint64_t a) { return B(static_cast<float>(U(a))); });
        break;
    case Opcode::ConvertF64S32:
        map1([](uint64_t a) { return B(static_cast<double>(S(a))); });
        break;
    case Opcode::ConvertF64U32:
        map1([](uint64_t a) { return B(static_cast<double>(U(a))); });
        break;
    case Opcode::ConvertF32U16:
        map1([](uint64_t a) { return B(static_cast<float>(a & 0xFFFF)); });
        break;
    case Opcode::ConvertU16U32:
        map1([](uint64_t a) { return a & 0xFFFF; });
        break;
    case Opcode::ConvertU8U32:
        map1([](uint64_t a) { return a & 0xFF; });
        break;
    // Narrow values are already zero-extended in the lane word, so widening an unsigned value is a
    // copy.
    case Opcode::ConvertU32U16:
    case Opcode::ConvertU32U8:
    case Opcode::ConvertU64U32:
        map1([](uint64_t a) { return a; });
        break;
    // The narrow type supplies the sign: 0x80 becomes 0xFFFFFF80.
    case Opcode::ConvertS32S8:
        map1([](uint64_t a) { return uint64_t{U(static_cast<int8_t>(a))}; });
        break;
    case Opcode::ConvertS32S16:
        map1([](uint64_t a) { return uint64_t{U(static_cast<int16_t>(a))}; });
        break;

    // Lanes.
    case Opcode::MaskedBitCount32:
        for (int l = 0; l < kLanes; ++l) {
            // Marks the lanes below this one. The third argument selects the upper or lower half
            // of that mask, and the second is added to the count, so two steps chain into a full
            // count. With all bits set, lane 34 counts 32 in the low half and 2 more in the high
            // half.
            const uint64_t below = (uint64_t{1} << l) - 1;
            const uint32_t half = arg(2, l) ? static_cast<uint32_t>(below >> 32) : static_cast<uint32_t>(below);
            out[l].e[0] = U(std::popcount(U(arg(0, l)) & half) + arg(1, l));
        }
        break;
    case Opcode::LaneId:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = static_cast<uint64_t>(l);
        break;
    // Every lane gets the same mask, with bit l from lane l: if only lanes 0 and 2 are true, the
    // result is 5. state.exec is not consulted, so inactive lanes count unless the operand
    // excludes them.
    case Opcode::Ballot: {
        uint64_t mask = 0;
        for (int l = 0; l < kLanes; ++l)
            mask |= uint64_t{arg(0, l) != 0} << l;
        for (auto& lane : out)
            lane.e[0] = mask;
        break;
    }
    // The reverse of Ballot: each lane picks its own bit out of the mask.
    case Opcode::InverseBallot:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = (arg(0, l) >> l) & 1;
        break;
    // A lane index outside the wave has no defined result on the host's subgroup operations.
    case Opcode::ReadLane:
        for (int l = 0; l < kLanes; ++l) {
            // The index is reported if it lies outside the wave and then wrapped, so the host
            // access below stays in range: index 64 adds an error and reads lane 0.
            if (arg(1, l) >= kLanes) Error(inst, fmt::format("lane {} outside the wave", arg(1, l)));
            out[l].e[0] = arg(0, static_cast<int>(arg(1, l) & 63));
        }
        break;
    case Opcode::WriteLane:
        for (int l = 0; l < kLanes; ++l) {
            if (arg(2, l) >= kLanes) Error(inst, fmt::format("lane {} outside the wave", arg(2, l)));
            // The arguments are old value, new value, target lane. The other lanes keep the old
            // value, so the result can be written back to the whole register.
            out[l].e[0] = (arg(2, l) & 63) == static_cast<uint64_t>(l) ? arg(1, l) : arg(0, l);
        }
        break;
    // A lane reads from its own number XOR the mask: with mask 1, lanes 6 and 7 exchange values.
    case Opcode::ShuffleXor:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = arg(0, static_cast<int>((static_cast<uint64_t>(l) ^ arg(1, l)) & 63));
        break;
    // Each lane names its own source. The index wraps at 64 without an error, unlike in ReadLane.
    case Opcode::Shuffle:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = arg(0, static_cast<int>(arg(1, l) & 63));
        break;
    // l & ~3 is the first lane of the group of four and the index picks a lane within it: for lane
    // 6 and index 1 the source is lane 5.
    case Opcode::QuadBroadcast:
        for (int l = 0; l < kLanes; ++l)
            out[l].e[0] = arg(0, (l & ~3) | static_cast<int>(arg(1, l) & 3));
        break;

    // Shared memory.
    case Opcode::LoadSharedU32:
    case Opcode::LoadSharedU64:
        for (int l = 0; l < kLanes; ++l) {
            const size_t size = inst.GetOpcode() == Opcode::LoadSharedU32 ? 4 : 8;
            const uint64_t address = arg(0, l);
            // The whole access must fit, not just its first byte: with 4 bytes the last valid
            // address is size - 4. A lane that fails is reported and skipped.
            if (address + size > state.lds.size()) {
                Error(inst, "address outside LDS");
                continue;
            }
            // memcpy puts no alignment demand on the address. A 4-byte load fills the first bytes
            // of the word, which are its low half on a little-endian host.
            std::memcpy(&out[l].e[0], &state.lds[address], size);
        }
        break;
    case Opcode::WriteSharedU32:
    case Opcode::WriteSharedU64:
        // Lanes store in ascending order, so if several write the same address the highest of them
        // wins.
        for (int l = 0; l < kLanes; ++l) {
            const size_t size = inst.GetOpcode() == Opcode::WriteSharedU32 ? 4 : 8;
            const uint64_t address = arg(0, l);
            const uint64_t value = arg(1, l);
            if (address + size > state.lds.size()) {
                Error(inst, "address outside LDS");
                continue;
            }
            // A 4-byte store takes the first bytes of the 64-bit value, its low half on a
            // little-endian host.
            std::memcpy(&state.lds[address], &value, size);
        }
        break;
    default:
        // The helpers are tried in turn, and the second is called only if the first returns false.
        // An opcode that neither accepts becomes an error, so a test cannot pass over an
        // instruction that was not evaluated.
        if (!ExecuteDataShare(*this, inst, state, out) && !ExecuteOutputs(*this, inst, state, out))
            Error(inst, "not modelled by the evaluator");
        break;
    }
    // Stored for each instruction, including those that produce no value; running an instruction
    // again replaces its earlier result.
    results[&inst] = out;
}

}  // namespace gcn_eval
