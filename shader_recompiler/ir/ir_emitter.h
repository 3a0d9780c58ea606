// The builder of IR instructions: bound to a block and a position, each method inserts its instruction(s) before
// that position and returns the result, checked against the method's declared type.
#pragma once

#include <bit>
#include <cstdint>
#include <source_location>
#include <span>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/basic_block.h"
#include "video_core/amdgpu/pixel_format.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

// The access of a buffer instruction, from the MUBUF/MTBUF encoding. Instructions keep its low 32 bits.
struct BufferInstInfo {
    // Field order is the layout. With bit-fields filled from the lowest bit, idxen is bit 0, offen
    // bit 1, imm_offset bits 2 to 13, slc bit 14, glc bit 15 and typed bit 16. Moving a field
    // changes what Raw returns and so how stored flags are decoded.
    uint64_t idxen : 1 = 0;
    uint64_t offen : 1 = 0;
    // Twelve bits hold 0 to 4095; a larger value is cut on assignment, so 4096 becomes 0.
    uint64_t imm_offset : 12 = 0;
    uint64_t slc : 1 = 0;
    uint64_t glc : 1 = 0;
    uint64_t typed : 1 = 0;
    uint64_t dfmt : 4 = 0;
    // Three bits hold 0 to 7, so the NumberFormat values from Srgb (9) upwards do not fit: 9 would
    // be cut to 1.
    uint64_t nfmt : 3 = 0;
    uint64_t sharp_source : 1 = 0;
    // Fills the low half (25 bits used + 7 = 32), so that pc starts at bit 32. It also leaves no
    // unnamed padding, which std::bit_cast to an integer must not meet.
    uint64_t reserved : 7 = 0;
    // This field and the next occupy bits 32 to 63. They are lost as soon as the value is narrowed
    // to an instruction's 32-bit flags, so code that needs them has to read them from the struct.
    uint64_t pc : 16 = 0;
    uint64_t flatbuf_off_dw : 16 = 0;

    // With offen = 1, imm_offset = 16 and glc = 1 the result is 0x2 + (16 << 2) + 0x8000 = 0x8042.
    uint64_t Raw() const noexcept {
        return std::bit_cast<uint64_t>(*this);
    }
};
// Catches a field that was added or widened without taking the same number of bits from reserved.
static_assert(sizeof(BufferInstInfo) == 8);

// The image operation of an image instruction, from the MIMG encoding and the sample variant.
struct TextureInstInfo {
    // The operation's properties sit in the low 16 bits and pc in the high 16. Unlike
    // BufferInstInfo, the whole struct fits an instruction's flags, so pc survives there.
    uint32_t compare : 1 = 0;
    uint32_t bias : 1 = 0;
    uint32_t lod_clamp : 1 = 0;
    uint32_t lod_zero : 1 = 0;
    uint32_t lod : 1 = 0;
    uint32_t offset : 1 = 0;
    // Two bits, at positions 6 and 7, for a component number from 0 to 3.
    uint32_t gather_comp : 2 = 0;
    uint32_t derivatives : 1 = 0;
    uint32_t array : 1 = 0;
    uint32_t unnormalized : 1 = 0;
    uint32_t gather : 1 = 0;
    uint32_t r128 : 1 = 0;
    // Rounds the 13 bits used so far up to 16, which places pc at bit 16. A new one-bit property
    // should be taken from here.
    uint32_t reserved : 3 = 0;
    uint32_t pc : 16 = 0;

    // With compare and lod_zero set and pc = 2 the result is 0x1 + 0x8 + 0x20000 = 0x20009.
    uint32_t Raw() const noexcept {
        return std::bit_cast<uint32_t>(*this);
    }
};
static_assert(sizeof(TextureInstInfo) == 4);

// A light, non-owning cursor into a block: the block must outlive it, and copies move
// independently. Instructions are created through MakeInst or MakeInstFlags, which place them
// before insertion_point and hand back a value referring to the new instruction, ready to be an
// operand of the next call.
class IREmitter {
public:
    // Appends at the beginning of `block` (for an empty block: in call order).
    explicit IREmitter(Block& block_) : block{&block_}, insertion_point{block_.begin()} {}
    // The position must belong to the same block, since the two are stored without being compared.
    // Passing the block's end() appends.
    IREmitter(Block& block_, Block::iterator position) : block{&block_}, insertion_point{position} {}
    // Inserts directly before `inst`.
    explicit IREmitter(Inst& inst)
        : block{inst.GetParent()}, insertion_point{Block::InstructionList::s_iterator_to(inst)} {}

    // Both members are public, so a caller can aim the emitter elsewhere. Change them together,
    // because insertion_point has to stay an iterator into this block.
    Block* block;
    // The iterator stays on its instruction while new ones go in ahead of it, so two calls
    // creating A and then B before X give A, B, X. Unlinking X from the list makes the iterator
    // unusable; Inst::Invalidate only turns X into a Void and leaves it linked.
    Block::iterator insertion_point;

    // Immediates.
    U1 Imm1(bool value) const;
    // The immediate methods are const and so cannot call the non-const MakeInst. An immediate
    // names no instruction, and using one as an argument records no use.
    U8 Imm8(uint8_t value) const;
    U16 Imm16(uint16_t value) const;
    U32 Imm32(uint32_t value) const;
    // The C++ type of the argument picks the overload: 1 and 1u give a U32, 1.0f gives an F32 with
    // the bits 0x3F800000. A double such as 1.0 is ambiguous and does not compile.
    U32 Imm32(int32_t value) const;
    F32 Imm32(float value) const;
    U64 Imm64(uint64_t value) const;
    // A plain int converts equally well to all three Imm64 parameters, so Imm64(5) is ambiguous;
    // cast it to uint64_t or int64_t first.
    U64 Imm64(int64_t value) const;
    F64 Imm64(double value) const;

    // Selection and bit casts.
    Value Select(const U1& condition, const Value& true_value, const Value& false_value);
    // Source is deduced from the argument, but Dest appears only as the return type and must be
    // named, as in BitCast<F32>(value). The header only declares the template, so a new pair of
    // types needs an instantiation beside the definition.
    template <typename Dest, typename Source>
    Dest BitCast(const Source& value);

    // Control and special operations.
    void Prologue();
    void Epilogue();
    void Discard();
    void Discard(const U1& condition);
    void Barrier();
    void WorkgroupMemoryBarrier();
    void DeviceMemoryBarrier();
    void EmitVertex();
    void EmitPrimitive();
    U1 ConditionRef(const U1& value);
    U64 Memtime();
    // The argument list is taken by value and keeps up to five values without a heap allocation;
    // longer lists work but allocate.
    void DebugPrint(const char* format, boost::container::small_vector<Value, 5> format_args);

    // Registers, flags and goto variables.
    U32 GetUserData(IR::ScalarReg reg);
    // T cannot be deduced from a register, so a bare GetScalarReg(reg) yields U32 and a float read
    // has to be written GetScalarReg<F32>(reg). GetVectorReg follows the same rule.
    template <typename T = U32>
    T GetScalarReg(IR::ScalarReg reg);
    template <typename T = U32>
    T GetVectorReg(IR::VectorReg reg);
    // Accepts either 32-bit type, so a float needs no BitCast before it is written.
    void SetScalarReg(IR::ScalarReg reg, const U32F32& value);
    void SetVectorReg(IR::VectorReg reg, const U32F32& value);
    // Returns a plain Value: a caller that needs a typed operand has to convert it, and should
    // expect the type that was stored.
    Value GetVirtualReg(IR::VirtualReg reg);
    void SetVirtualReg(IR::VirtualReg reg, const Value& value);
    U1 GetScc();
    U1 GetExec();
    U32 GetVccLo();
    U32 GetVccHi();
    U32 GetM0();
    void SetScc(const U1& value);
    void SetExec(const U1& value);
    void SetVccLo(const U32& value);
    void SetVccHi(const U32& value);
    void SetM0(const U32& value);
    // The id is a plain number chosen by the caller; a read and a write concern the same variable
    // only when they pass the same id.
    U1 GetGotoVariable(uint32_t id);
    void SetGotoVariable(uint32_t id, const U1& value);
    U1 Condition(IR::Condition condition);

    // Attributes, patches, tessellation data, program counter and constants.
    F32 GetAttribute(IR::Attribute attribute, uint32_t comp, uint32_t index);
    U1 GetAttributeU1(IR::Attribute attribute, uint32_t comp);
    U32 GetAttributeU32(IR::Attribute attribute, uint32_t comp);
    void SetAttribute(IR::Attribute attribute, const F32& value, uint32_t comp);
    F32 GetPatch(IR::Patch patch);
    void SetPatch(IR::Patch patch, const F32& value);
    // The parameter types show when a quantity is known. dword_index is an IR value that may be
    // computed while the shader runs, whereas bound is a C++ integer fixed when the instruction is
    // built.
    void SetPatchDynamic(const U32& dword_index, uint32_t bound, const F32& value);
    void SetTessFactorDynamic(const U32& index, const F32& value);
    // The three indices share one type, so the compiler does not notice a swap: vertex, then
    // attribute, then component. The matching setter takes the value first and has no vertex
    // index.
    F32 GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index, const U32& comp_index);
    void SetTcsGenericAttribute(const F32& value, const U32& attr_index, const U32& comp_index);
    F32 ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index, const U32& comp_index);
    U32 GetPcLo(const U32& pc);
    U32 ReadConst(const Value& base, const U32& offset);

    // Shared memory.
    Value LoadShared(int bit_size, bool is_signed, const U32& address, bool is_gds);
    // The width travels beside an untyped Value, so the caller must keep the two in step, for
    // instance 32 with a U32.
    void WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds);
    U32U64 SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds);
    // The operand types carry no sign, so it is passed separately. For 0xFFFFFFFF and 1 the signed
    // minimum is 0xFFFFFFFF (-1) and the unsigned minimum is 1.
    U32U64 SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed, bool is_gds);
    U32U64 SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed, bool is_gds);
    U32U64 SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds);
    // The new value comes before the comparator. Both have the same type, so exchanging them
    // compiles and changes the meaning; the buffer and image variants use the same order.
    U32U64 SharedAtomicCmpSwap(const U32& address, const U32U64& value, const U32U64& comparator, bool is_gds);
    // Takes no data operand from which a width could be deduced: the default is U32, and a 64-bit
    // counter needs SharedAtomicInc<U64>.
    template <typename T = U32>
    T SharedAtomicInc(const U32& address, bool is_gds);
    template <typename T = U32>
    T SharedAtomicDec(const U32& address, bool is_gds);

    // Constant buffer and buffers.
    U32 ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info);
    U8 LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info);
    U16 LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info);
    // The dword count is a build-time integer, and the result is an untyped Value, unlike the
    // fixed-width loads around it.
    Value LoadBufferU32(int num_dwords, const Value& handle, const Value& address, BufferInstInfo info);
    U64 LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info);
    Value LoadBufferF32(int num_dwords, const Value& handle, const Value& address, BufferInstInfo info);
    Value LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info);
    // The data must already be a U8; a wider integer has to be narrowed first, for instance with
    // UConvert(8, value).
    void StoreBufferU8(const Value& handle, const Value& address, const U8& data, BufferInstInfo info);
    void StoreBufferU16(const Value& handle, const Value& address, const U16& data, BufferInstInfo info);
    void StoreBufferU32(int num_dwords, const Value& handle, const Value& address, const Value& data,
                        BufferInstInfo info);
    void StoreBufferU64(const Value& handle, const Value& address, const U64& data, BufferInstInfo info);
    void StoreBufferF32(int num_dwords, const Value& handle, const Value& address, const Value& data,
                        BufferInstInfo info);
    void StoreBufferFormat(const Value& handle, const Value& address, const Value& data, BufferInstInfo info);
    Value BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicISub(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicIMin(const Value& handle, const Value& address, const Value& value, bool is_signed,
                           BufferInstInfo info);
    Value BufferAtomicIMax(const Value& handle, const Value& address, const Value& value, bool is_signed,
                           BufferInstInfo info);
    Value BufferAtomicFMin(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicFMax(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    // The buffer forms of increment and decrement take no value, whereas ImageAtomicInc and
    // ImageAtomicDec do.
    Value BufferAtomicInc(const Value& handle, const Value& address, BufferInstInfo info);
    Value BufferAtomicDec(const Value& handle, const Value& address, BufferInstInfo info);
    Value BufferAtomicAnd(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicOr(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicXor(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicSwap(const Value& handle, const Value& address, const Value& value, BufferInstInfo info);
    Value BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value, const Value& comparator,
                              BufferInstInfo info);
    Value BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                               const Value& comparator, BufferInstInfo info);

    // Append and consume counters.
    U32 DataAppend(const U32& counter);
    U32 DataConsume(const U32& counter);

    // Images.
    Value ImageHandle(const Value& low_words, const Value& high_words);
    // Takes the sampler as its own operand and the address in four generic pieces, where the
    // sample methods below take a single handle and separate coords, bias, lod or dref.
    Value ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1, const Value& address2,
                         const Value& address3, const F32& address4, TextureInstInfo info);
    Value ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias, const Value& offset,
                                 TextureInstInfo info);
    // lod stands exactly where the implicit variant has bias, and both are F32, so calling the
    // wrong one of the two still compiles.
    Value ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod, const Value& offset,
                                 TextureInstInfo info);
    Value ImageSampleDrefImplicitLod(const Value& handle, const Value& coords, const F32& dref, const F32& bias,
                                     const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefExplicitLod(const Value& handle, const Value& coords, const F32& dref, const F32& lod,
                                     const Value& offset, TextureInstInfo info);
    Value ImageGather(const Value& handle, const Value& coords, const Value& offset, TextureInstInfo info);
    // Here dref follows offset, while the two Dref sample methods place it directly after coords.
    Value ImageGatherDref(const Value& handle, const Value& coords, const Value& offset, const F32& dref,
                          TextureInstInfo info);
    Value ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips, TextureInstInfo info);
    Value ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info);
    Value ImageGradient(const Value& handle, const Value& coords, const Value& derivatives_dx,
                        const Value& derivatives_dy, const Value& offset, const F32& lod_clamp,
                        TextureInstInfo info);
    // lod and sample are both U32 and adjacent; lod comes first, here and in ImageWrite.
    Value ImageRead(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                    TextureInstInfo info);
    void ImageWrite(const Value& handle, const Value& coords, const U32& lod, const U32& sample, const Value& color,
                    TextureInstInfo info);
    Value ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value, bool is_signed,
                          TextureInstInfo info);
    Value ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value, bool is_signed,
                          TextureInstInfo info);
    Value ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicInc(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicDec(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicOr(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicXor(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value, TextureInstInfo info);
    Value ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value, const Value& comparator,
                             TextureInstInfo info);
    F32 CubeFaceIndex(const Value& cube_coords);

    // Lanes and ballots.
    U32 LaneId();
    U32 WarpId();
    U32 QuadBroadcast(const U32& value, const U32& index);
    U32 Shuffle(const U32& value, const U32& lane);
    U32 ShuffleXor(const U32& value, const U32& mask);
    U32 ReadFirstLane(const U32& value);
    U32 ReadLane(const U32& value, const U32& lane);
    // All three operands are U32, in the order old value, new value, lane. The outcome is the
    // returned value; old_value still denotes what it did before.
    U32 WriteLane(const U32& old_value, const U32& value, const U32& lane);
    U64 Ballot(const U1& bit);
    U32 BallotFindLsb(const U64& mask);
    // Takes the same U64 mask type that Ballot returns and BallotFindLsb reads.
    U1 InverseBallot(const U64& mask);
    U1 GroupAny(const U1& bit);

    // Floating point.
    F32F64 FPAdd(const F32F64& a, const F32F64& b);
    // F32F64 admits either width, so the compiler does not reject an F32 paired with an F64.
    // Keeping operand widths equal is up to the caller.
    F32F64 FPSub(const F32F64& a, const F32F64& b);
    F32F64 FPMul(const F32F64& a, const F32F64& b);
    F32F64 FPDiv(const F32F64& a, const F32F64& b);
    F32F64 FPFma(const F32F64& a, const F32F64& b, const F32F64& c);
    F32F64 FPMax(const F32F64& a, const F32F64& b);
    F32F64 FPMin(const F32F64& a, const F32F64& b);
    F32F64 FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value);
    F32F64 FPAbs(const F32F64& value);
    F32F64 FPNeg(const F32F64& value);
    // Two adjacent bools, abs first: FPAbsNeg(x, true, false) asks for the absolute value only.
    F32F64 FPAbsNeg(const F32F64& value, bool abs, bool neg);
    F32F64 FPRecip(const F32F64& value);
    F32F64 FPRecipSqrt(const F32F64& value);
    F32F64 FPSaturate(const F32F64& value);
    F32F64 FPRoundEven(const F32F64& value);
    F32F64 FPFloor(const F32F64& value);
    F32F64 FPCeil(const F32F64& value);
    F32F64 FPTrunc(const F32F64& value);
    F32F64 FPFract(const F32F64& value);
    F32F64 FPFrexpSig(const F32F64& value);
    U32 FPFrexpExp(const F32F64& value);
    // The three-operand float forms take any operands: they always create the 32-bit opcode.
    F32 FPMinTri(const Value& a, const Value& b, const Value& c);
    F32 FPMaxTri(const Value& a, const Value& b, const Value& c);
    F32 FPMedTri(const Value& a, const Value& b, const Value& c);
    F32 FPSin(const F32& value);
    F32 FPCos(const F32& value);
    // This group accepts F32 alone; an F64 has to go through FPConvert first.
    F32 FPExp2(const F32& value);
    F32 FPLog2(const F32& value);
    F32 FPSqrt(const F32& value);
    F32 FPPow(const F32& base, const F32& exponent);
    F32 FPLdexp(const F32& value, const U32& exponent);

    // An ordered comparison is false when either operand is NaN, an unordered one is true. To
    // negate a comparison exactly, flip this flag too: the opposite of an ordered FPLessThan is
    // FPGreaterThanEqual with ordered = false.
    U1 FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    // With the default, NaN compared with anything gives false, unlike the C++ operator !=. Pass
    // false to get the C++ behaviour.
    U1 FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPIsNan(const F32F64& value);
    U1 FPIsInf(const F32F64& value);
    U1 FPCmpClass32(const F32& value, const U32& op);
    U1 FPOrdered(const F32F64& lhs, const F32F64& rhs);
    U1 FPUnordered(const F32F64& lhs, const F32F64& rhs);

    // Integer arithmetic, shifts and bits.
    U32U64 IAdd(const U32U64& a, const U32U64& b);
    U32U64 ISub(const U32U64& a, const U32U64& b);
    U32U64 IMul(const U32U64& a, const U32U64& b);
    Value IAddCarry(const U32& a, const U32& b);
    U32U64 INeg(const U32U64& value);
    U32 IAbs(const U32& value);
    // Unsigned unless stated, so a forgotten flag compiles. The high word of 0xFFFFFFFF times 2 is
    // 1 unsigned, but 0xFFFFFFFF when the first factor is read as -1.
    U32 IMulHi(const U32& a, const U32& b, bool is_signed = false);
    U32 IDiv(const U32& a, const U32& b, bool is_signed = false);
    U32 IMod(const U32& a, const U32& b, bool is_signed = false);
    U32U64 ShiftLeftLogical(const U32U64& base, const U32& shift);
    U32U64 ShiftRightLogical(const U32U64& base, const U32& shift);
    // The shift count stays U32 even for a 64-bit base. Shifting 0x80000000 by 4 gives 0xF8000000
    // here and 0x08000000 with the logical form.
    U32U64 ShiftRightArithmetic(const U32U64& base, const U32& shift);
    U32U64 BitwiseAnd(const U32U64& a, const U32U64& b);
    U32U64 BitwiseOr(const U32U64& a, const U32U64& b);
    U32U64 BitwiseXor(const U32U64& a, const U32U64& b);
    U32U64 BitwiseNot(const U32U64& value);
    // Inserting 0xA into 0xFF00 at offset 4 with count 4 gives 0xFFA0.
    U32U64 BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset, const U32& count);
    // Taking 4 bits at offset 4 from 0xF0 gives 0xF unsigned, and 0xFFFFFFFF when signed, because
    // the field's top bit is extended.
    U32 BitFieldExtract(const U32& base, const U32& offset, const U32& count, bool is_signed = false);
    U32 BitReverse(const U32& value);
    U32 BitCount(const U32U64& value);
    U32 MaskedBitCount(const U32& a, const U32& b, bool hi);
    U32 FindSMsb(const U32& value);
    U32 FindUMsb(const U32U64& value);
    U32 FindILsb(const U32U64& value);

    U32 SMin(const U32& a, const U32& b);
    U32 UMin(const U32& a, const U32& b);
    // Unlike IDiv or BitFieldExtract, is_signed has no default in the min, max and median forms,
    // so callers must decide.
    U32 IMin(const U32& a, const U32& b, bool is_signed);
    U32 SMax(const U32& a, const U32& b);
    U32 UMax(const U32& a, const U32& b);
    U32 IMax(const U32& a, const U32& b, bool is_signed);
    U32 SMinTri(const U32& a, const U32& b, const U32& c);
    U32 UMinTri(const U32& a, const U32& b, const U32& c);
    U32 IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SMaxTri(const U32& a, const U32& b, const U32& c);
    U32 UMaxTri(const U32& a, const U32& b, const U32& c);
    U32 IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SMedTri(const U32& a, const U32& b, const U32& c);
    U32 UMedTri(const U32& a, const U32& b, const U32& c);
    U32 IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SClamp(const U32& value, const U32& min_value, const U32& max_value);
    U32 UClamp(const U32& value, const U32& min_value, const U32& max_value);

    U1 IEqual(const U32U64& lhs, const U32U64& rhs);
    U1 INotEqual(const U32U64& lhs, const U32U64& rhs);
    // Order depends on the sign, so it must be given; IEqual and INotEqual need none, as equal
    // bits are equal either way.
    U1 ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);

    U1 LogicalOr(const U1& a, const U1& b);
    U1 LogicalAnd(const U1& a, const U1& b);
    U1 LogicalXor(const U1& a, const U1& b);
    U1 LogicalNot(const U1& value);

    // Conversions.
    U32U64 ConvertFToS(size_t bitsize, const F32F64& value);
    U32U64 ConvertFToU(size_t bitsize, const F32F64& value);
    U32U64 ConvertFToI(size_t bitsize, bool is_signed, const F32F64& value);
    // The destination width comes first, and both widths are size_t, so a swap goes unnoticed. The
    // source width is passed because value is an untyped Value.
    F32F64 ConvertSToF(size_t dest_bitsize, size_t src_bitsize, const Value& value);
    F32F64 ConvertUToF(size_t dest_bitsize, size_t src_bitsize, const Value& value);
    F32F64 ConvertIToF(size_t dest_bitsize, size_t src_bitsize, bool is_signed, const Value& value);
    U8U16U32U64 UConvert(size_t result_bitsize, const U8U16U32U64& value);
    // Widening the 8-bit 0xFF to 32 bits gives 0xFFFFFFFF here and 0x000000FF with UConvert.
    U8U16U32U64 SConvert(size_t result_bitsize, const U8U16U32U64& value);
    F16F32F64 FPConvert(size_t result_bitsize, const F16F32F64& value);

    // Composites.
    Value CompositeConstruct(const Value& e1, const Value& e2);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3, const Value& e4);
    // For callers that know the number of elements only at run time.
    Value CompositeConstruct(std::span<const Value> elements);
    Value CompositeExtract(const Value& vector, size_t element);
    // The element index is a C++ integer and thus fixed at build time. Use the returned composite;
    // the one passed in is not altered.
    Value CompositeInsert(const Value& vector, const Value& object, size_t element);
    // The number of indices, not the size of the inputs, selects the overload.
    Value CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b, size_t c);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b, size_t c, size_t d);

    // Packing.
    U64 PackUint2x32(const Value& vector);
    Value UnpackUint2x32(const U64& value);
    F64 PackDouble2x32(const Value& vector);
    Value UnpackDouble2x32(const F64& value);
    // The format decides how the same bits are read: an 8-bit component 0xFF is 1.0 as Unorm, 255
    // as Uint and -1 as Sint. Pack and unpack with the same format to get a value back.
    U32 Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value);
    // The component widths add up to 32 (2 + 10 + 10 + 10), as in the other packings that return
    // U32.
    U32 Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value);

private:
    // For opcodes without extra data: the flags are 0.
    template <typename T = Value, typename... Args>
    T MakeInst(Opcode op, Args... args) {
        return MakeInstFlags<T>(op, 0u, args...);
    }
    // Arguments become operands in the order given. Flags are 32 bits wide, so the 64-bit Raw of a
    // BufferInstInfo loses its upper half here.
    template <typename T = Value, typename... Args>
    T MakeInstFlags(Opcode op, uint32_t flags, Args... args) {
        // Converts the mixed typed arguments to one Value array. It must be a named local, because
        // the span passed below only points into it.
        const std::array<Value, sizeof...(Args)> values{Value(args)...};
        const auto it = block->PrependNewInst(insertion_point, op, std::span<const Value>(values), flags);
        // Wraps a pointer to the new instruction; T defaults to Value, which suits methods that
        // ignore the result.
        return T{Value{&*it}};
    }
};

}  // namespace Shader::IR
