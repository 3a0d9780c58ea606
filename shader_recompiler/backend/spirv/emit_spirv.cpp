/*
 * Turns one IR program into a SPIR-V module. EmitSPIRV drives it: it gives each block a label,
 * walks the syntax list and sends each instruction to its emitter, then adds the entry point,
 * capabilities and float modes, and fills in the phi operands last. Results travel as ids stored
 * as the definition of each instruction or block, and the emit context collects the module and the
 * label at which each block really ended. The later steps depend on the walk having finished,
 * because they read what it left in the context.
 */
#include "shader_recompiler/backend/spirv/emit_spirv.h"

#include <array>
#include <bit>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/info.h"

namespace Shader::Backend::SPIRV {

namespace {

// ---- Adaptors: the parameters of an emitter, filled from the instruction's arguments in order. ----

template <typename>
struct FuncTraits;

// Matches plain function pointers and splits their signature. The primary template stays
// undefined, so passing anything else as an emitter fails to compile.
template <typename Return, typename... Args>
struct FuncTraits<Return (*)(Args...)> {
    using ReturnType = Return;
    using ArgTypes = std::tuple<Args...>;
    // Counts each parameter, the context and a possible instruction pointer included, so callers
    // subtract those before indexing the instruction's arguments.
    static constexpr size_t kNumArgs = sizeof...(Args);
};

// The emitter's parameter type decides how an argument is read. An Id parameter gets the SPIR-V id
// of the value through the context, while the other types read an immediate out of the IR value,
// so for those the argument has to be a constant of that kind. A const reference parameter is
// reduced to its bare type first.
template <typename ArgType>
auto ConvertArg(EmitContext& ctx, const IR::Value& arg) {
    using T = std::remove_cvref_t<ArgType>;
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(arg);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return arg.U32();
    } else if constexpr (std::is_same_v<T, bool>) {
        return arg.U1();
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return arg.Attribute();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return arg.Patch();
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return arg.ScalarReg();
    } else {
        // The condition depends on T, so it fires just for an instantiation with a type that no
        // branch above handles. A new kind of emitter parameter needs a branch of its own here.
        static_assert(std::is_same_v<T, IR::Value>, "Unsupported emitter parameter");
        return arg;
    }
}

// `first` is the position of the first parameter that takes an argument (after the context and maybe the
// instruction). A braced list converts the arguments strictly in order, so immediates are declared in order.
template <auto func, bool pass_inst, size_t first, size_t... I>
void InvokeWith(EmitContext& ctx, IR::Inst* inst, std::index_sequence<I...>) {
    using Traits = FuncTraits<decltype(func)>;
    using Args = typename Traits::ArgTypes;
    std::tuple<decltype(ConvertArg<std::tuple_element_t<first + I, Args>>(ctx, inst->Arg(I)))...> args{
        ConvertArg<std::tuple_element_t<first + I, Args>>(ctx, inst->Arg(I))...};
    // The converted values are handed over as references into the tuple, which lives until
    // InvokeWith returns, so an emitter may take them by const reference.
    const auto call = [&](auto&... values) {
        if constexpr (pass_inst) {
            return func(ctx, inst, values...);
        } else {
            return func(ctx, values...);
        }
    };
    // A result has to be a type with a value member, as Id has, and is stored on the instruction
    // as its definition. For a void emitter nothing is stored, so no later instruction can use it
    // as an operand.
    if constexpr (std::is_same_v<typename Traits::ReturnType, void>) {
        std::apply(call, args);
    } else {
        inst->SetDefinition(std::apply(call, args).value);
    }
}

// Works out from the signature whether the emitter wants the instruction itself. (ctx, Id) has two
// parameters and the second is no instruction pointer, so one argument is converted starting at
// parameter 1. (ctx, inst, Id) has three, so again one argument is converted, but starting at
// parameter 2.
template <auto func>
void Invoke(EmitContext& ctx, IR::Inst* inst) {
    using Traits = FuncTraits<decltype(func)>;
    static_assert(Traits::kNumArgs >= 1, "Emitters take the context first");
    // The type in the second operand is formed even when the first is false, so the index is
    // clamped: an emitter with the context alone asks for element 0 instead of an element 1 that
    // does not exist, which would not compile.
    if constexpr (Traits::kNumArgs >= 2 &&
                  std::is_same_v<std::tuple_element_t<std::min<size_t>(1, Traits::kNumArgs - 1),
                                                      typename Traits::ArgTypes>,
                                 IR::Inst*>) {
        InvokeWith<func, true, 2>(ctx, inst, std::make_index_sequence<Traits::kNumArgs - 2>{});
    } else {
        // With the context as sole parameter the index sequence is empty and the emitter is called
        // without reading any argument.
        InvokeWith<func, false, 1>(ctx, inst, std::make_index_sequence<Traits::kNumArgs - 1>{});
    }
}

// Opcodes whose emitters are reached through an adaptor.
#define SPIRV_ADAPTED_OPCODES(X)                                                                                \
    X(ReadConst) X(ReadConstBuffer) X(GetAttributeU32) X(GetAttribute) X(GetAttributeU1) X(SetAttribute)        \
    X(GetTessGenericAttribute) X(ReadTcsGenericOuputAttribute) X(SetTcsGenericAttribute) X(SetPatch)            \
    X(DiscardCond) X(DebugPrint) X(QuadBroadcast) X(Shuffle) X(ShuffleXor) X(ReadFirstLane) X(ReadLane)         \
    X(WriteLane) X(Ballot) X(BallotFindLsb) X(InverseBallot) X(GroupAny)                                        \
    X(LoadSharedU16) X(LoadSharedU32) X(LoadSharedU64) X(WriteSharedU16) X(WriteSharedU32) X(WriteSharedU64)    \
    X(SharedAtomicIAdd32) X(SharedAtomicIAdd64) X(SharedAtomicISub32) X(SharedAtomicISub64)                     \
    X(SharedAtomicSMin32) X(SharedAtomicSMin64) X(SharedAtomicUMin32) X(SharedAtomicUMin64)                     \
    X(SharedAtomicSMax32) X(SharedAtomicSMax64) X(SharedAtomicUMax32) X(SharedAtomicUMax64)                     \
    X(SharedAtomicInc32) X(SharedAtomicInc64) X(SharedAtomicDec32) X(SharedAtomicDec64) X(SharedAtomicAnd32)    \
    X(SharedAtomicAnd64) X(SharedAtomicOr32) X(SharedAtomicOr64) X(SharedAtomicXor32) X(SharedAtomicXor64)      \
    X(SharedAtomicCmpSwap32) X(SharedAtomicCmpSwap64) X(BufferAtomicIAdd32) X(BufferAtomicIAdd64)               \
    X(BufferAtomicISub32) X(BufferAtomicSMin32) X(BufferAtomicSMin64) X(BufferAtomicUMin32)                     \
    X(BufferAtomicUMin64) X(BufferAtomicSMax32) X(BufferAtomicSMax64) X(BufferAtomicUMax32)                     \
    X(BufferAtomicUMax64) X(BufferAtomicInc32) X(BufferAtomicDec32) X(BufferAtomicAnd32) X(BufferAtomicOr32)    \
    X(BufferAtomicXor32) X(BufferAtomicSwap32) X(BufferAtomicCmpSwap32) X(BufferAtomicFCmpSwap32)               \
    X(LoadBufferU8) X(LoadBufferU16) X(LoadBufferU32) X(LoadBufferU32x2) X(LoadBufferU32x3) X(LoadBufferU32x4)  \
    X(LoadBufferU64) X(LoadBufferF32) X(LoadBufferF32x2) X(LoadBufferF32x3) X(LoadBufferF32x4)                  \
    X(LoadBufferFormatF32) X(StoreBufferU8) X(StoreBufferU16) X(StoreBufferU32) X(StoreBufferU32x2)             \
    X(StoreBufferU32x3) X(StoreBufferU32x4) X(StoreBufferU64) X(StoreBufferF32) X(StoreBufferF32x2)             \
    X(StoreBufferF32x3) X(StoreBufferF32x4) X(StoreBufferFormatF32)                                             \
    X(FPAbs32) X(FPAbs64) X(FPAdd32) X(FPAdd64) X(FPSub32) X(FPFma32) X(FPFma64) X(FPMax32) X(FPMax64)           \
    X(FPMin32) X(FPMin64) X(FPMinTri32) X(FPMaxTri32) X(FPMedTri32) X(FPMul32) X(FPMul64) X(FPDiv32)             \
    X(FPDiv64) X(FPNeg32) X(FPNeg64) X(FPRecip32) X(FPRecip64) X(FPRecipSqrt32) X(FPRecipSqrt64) X(FPSqrt)       \
    X(FPSin) X(FPExp2) X(FPPow) X(FPLdexp) X(FPCos) X(FPLog2) X(FPSaturate32) X(FPSaturate64) X(FPClamp32)       \
    X(FPClamp64) X(FPRoundEven32) X(FPRoundEven64) X(FPFloor32) X(FPFloor64) X(FPCeil32) X(FPCeil64)            \
    X(FPTrunc32) X(FPTrunc64) X(FPFract32) X(FPFract64) X(FPFrexpSig32) X(FPFrexpSig64) X(FPFrexpExp32)         \
    X(FPFrexpExp64) X(FPOrdEqual32) X(FPOrdEqual64) X(FPUnordEqual32) X(FPUnordEqual64) X(FPOrdNotEqual32)      \
    X(FPOrdNotEqual64) X(FPUnordNotEqual32) X(FPUnordNotEqual64) X(FPOrdLessThan32) X(FPOrdLessThan64)          \
    X(FPUnordLessThan32) X(FPUnordLessThan64) X(FPOrdGreaterThan32) X(FPOrdGreaterThan64)                       \
    X(FPUnordGreaterThan32) X(FPUnordGreaterThan64) X(FPOrdLessThanEqual32) X(FPOrdLessThanEqual64)             \
    X(FPUnordLessThanEqual32) X(FPUnordLessThanEqual64) X(FPOrdGreaterThanEqual32) X(FPOrdGreaterThanEqual64)   \
    X(FPUnordGreaterThanEqual32) X(FPUnordGreaterThanEqual64) X(FPIsNan32) X(FPIsNan64) X(FPIsInf32)            \
    X(FPIsInf64)                                                                                                \
    X(IAdd32) X(IAdd64) X(IAddCarry32) X(ISub32) X(ISub64) X(IMul32) X(IMul64) X(SMulHi) X(UMulHi) X(SDiv32)     \
    X(UDiv32) X(SMod32) X(UMod32) X(INeg32) X(INeg64) X(IAbs32) X(ShiftLeftLogical32) X(ShiftLeftLogical64)     \
    X(ShiftRightLogical32) X(ShiftRightLogical64) X(ShiftRightArithmetic32) X(ShiftRightArithmetic64)           \
    X(BitwiseAnd32) X(BitwiseAnd64) X(BitwiseOr32) X(BitwiseOr64) X(BitwiseXor32) X(BitwiseXor64)               \
    X(BitFieldInsert32) X(BitFieldInsert64) X(BitFieldSExtract) X(BitFieldUExtract) X(BitReverse32)             \
    X(BitCount32) X(BitCount64) X(BitwiseNot32) X(BitwiseNot64) X(MaskedBitCount32) X(FindSMsb32)               \
    X(FindUMsb32) X(FindUMsb64) X(FindILsb32) X(FindILsb64) X(SMin32) X(UMin32) X(SMax32) X(UMax32)             \
    X(SMinTri32) X(UMinTri32) X(SMaxTri32) X(UMaxTri32) X(SMedTri32) X(UMedTri32) X(SClamp32) X(UClamp32)       \
    X(SLessThan32) X(SLessThan64) X(ULessThan32) X(ULessThan64) X(IEqual32) X(IEqual64) X(SLessThanEqual32)     \
    X(SLessThanEqual64) X(ULessThanEqual32) X(ULessThanEqual64) X(SGreaterThan32) X(SGreaterThan64)             \
    X(UGreaterThan32) X(UGreaterThan64) X(INotEqual32) X(INotEqual64) X(SGreaterThanEqual32)                    \
    X(SGreaterThanEqual64) X(UGreaterThanEqual32) X(UGreaterThanEqual64) X(LogicalOr) X(LogicalAnd)             \
    X(LogicalXor) X(LogicalNot)                                                                                 \
    X(ConvertS32F32) X(ConvertS32F64) X(ConvertU32F32) X(ConvertF16F32) X(ConvertF32F16) X(ConvertF32F64)       \
    X(ConvertF64F32) X(ConvertF32S32) X(ConvertF32U32) X(ConvertF64S32) X(ConvertF64U32) X(ConvertF32U16)       \
    X(ConvertU16U32) X(ConvertU32U16) X(ConvertU64U32) X(ConvertU8U32) X(ConvertU32U8) X(ConvertS32S8)          \
    X(ConvertS32S16)                                                                                            \
    X(CompositeConstructU32x2) X(CompositeConstructU32x3) X(CompositeConstructU32x4)                            \
    X(CompositeConstructU32x2x2) X(CompositeExtractU32x2) X(CompositeExtractU32x3) X(CompositeExtractU32x4)     \
    X(CompositeInsertU32x2) X(CompositeInsertU32x3) X(CompositeInsertU32x4) X(CompositeShuffleU32x2)            \
    X(CompositeShuffleU32x3) X(CompositeShuffleU32x4) X(CompositeConstructF32x2) X(CompositeConstructF32x3)     \
    X(CompositeConstructF32x4) X(CompositeConstructF32x2x2) X(CompositeExtractF32x2) X(CompositeExtractF32x3)   \
    X(CompositeExtractF32x4) X(CompositeInsertF32x2) X(CompositeInsertF32x3) X(CompositeInsertF32x4)            \
    X(CompositeShuffleF32x2) X(CompositeShuffleF32x3) X(CompositeShuffleF32x4) X(SelectU1) X(SelectU32)         \
    X(SelectF32) X(SelectU64) X(BitCastU16F16) X(BitCastU32F32) X(BitCastF16U16) X(BitCastF32U32)               \
    X(PackUint2x32) X(UnpackUint2x32) X(PackDouble2x32) X(UnpackDouble2x32) X(PackUnorm2x16)                    \
    X(UnpackUnorm2x16) X(PackSnorm2x16) X(UnpackSnorm2x16) X(PackUint2x16) X(UnpackUint2x16) X(PackSint2x16)    \
    X(UnpackSint2x16) X(PackHalf2x16) X(UnpackHalf2x16) X(PackUnorm4x8) X(UnpackUnorm4x8) X(PackSnorm4x8)       \
    X(UnpackSnorm4x8) X(PackUint4x8) X(UnpackUint4x8) X(PackSint4x8) X(UnpackSint4x8)                           \
    X(PackUnorm2_10_10_10) X(UnpackUnorm2_10_10_10) X(PackSnorm2_10_10_10) X(UnpackSnorm2_10_10_10)             \
    X(PackUint2_10_10_10) X(UnpackUint2_10_10_10) X(PackSint2_10_10_10) X(UnpackSint2_10_10_10)     \
    X(PackUfloat10_11_11) X(UnpackUfloat10_11_11)

// Images, float buffer atomics, image atomics and the data-share counters, reached through an adaptor.
#define SPIRV_ADAPTED_OPCODES_MEMORY(X)                                                                         \
    X(ImageHandle) X(ImageSampleRaw) X(ImageSampleImplicitLod) X(ImageSampleExplicitLod)                        \
    X(ImageSampleDrefImplicitLod) X(ImageSampleDrefExplicitLod) X(ImageGather) X(ImageGatherDref)               \
    X(ImageQueryDimensions) X(ImageQueryLod) X(ImageGradient) X(ImageRead) X(ImageWrite) X(CubeFaceIndex)       \
    X(BufferAtomicFMin32) X(BufferAtomicFMax32) X(ImageAtomicIAdd32) X(ImageAtomicSMin32) X(ImageAtomicUMin32)  \
    X(ImageAtomicSMax32) X(ImageAtomicUMax32) X(ImageAtomicFMax32) X(ImageAtomicFMin32) X(ImageAtomicInc32)     \
    X(ImageAtomicDec32) X(ImageAtomicAnd32) X(ImageAtomicOr32) X(ImageAtomicXor32) X(ImageAtomicExchange32)     \
    X(ImageAtomicCmpSwap32) X(DataAppend) X(DataConsume)

// Patch and tessellation-factor writes at a computed index, reached through an adaptor.
#define SPIRV_ADAPTED_OPCODES_DYNAMIC(X) X(SetPatchDynamic) X(SetTessFactorDynamic)

// Opcodes whose emitters take only the context and return the result.
#define SPIRV_RESULT_OPCODES(X)                                                                                 \
    X(UndefU1) X(UndefU8) X(UndefU16) X(UndefU32) X(UndefU32x2) X(UndefU32x3) X(UndefU32x4) X(UndefF32)         \
    X(UndefU64) X(Memtime) X(LaneId) X(WarpId)

// These share one handler, EmitRegisterAccess, and get no definition, not even the reading ones.
// Nothing here turns them into an operand for another instruction.
#define SPIRV_REGISTER_OPCODES(X)                                                                               \
    X(GetScalarRegister) X(SetScalarRegister) X(GetVectorRegister) X(SetVectorRegister) X(GetVirtualRegister)   \
    X(SetVirtualRegister) X(GetGotoVariable) X(SetGotoVariable)

// These end in EmitFlagRegister, which stops, so a flag read or write must have been replaced by
// plain values before emission.
#define SPIRV_FLAG_OPCODES(X)                                                                                   \
    X(GetScc) X(GetExec) X(GetVcc) X(GetVccLo) X(GetVccHi) X(GetM0) X(SetScc) X(SetExec) X(SetVcc) X(SetVccLo)  \
    X(SetVccHi) X(SetM0)

// Each case returns, so control gets past the switch just when no case matched. To add an opcode,
// put its name in the list that fits its emitter's signature, or write a case by hand. A name that
// ends up in two places gives a duplicate case label and does not compile.
void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    using IR::Opcode;
    switch (inst->GetOpcode()) {
#define SPIRV_ADAPTED_CASE(name)                                                                                \
    case Opcode::name:                                                                                          \
        return Invoke<&Emit##name>(ctx, inst);
        // X(IAdd32) becomes case Opcode::IAdd32 followed by return Invoke<&EmitIAdd32>(ctx, inst).
        // Each listed name therefore needs one function called Emit plus that name, and it must
        // not be overloaded, since its address is a template argument.
        SPIRV_ADAPTED_OPCODES(SPIRV_ADAPTED_CASE)
        SPIRV_ADAPTED_OPCODES_MEMORY(SPIRV_ADAPTED_CASE)
        SPIRV_ADAPTED_OPCODES_DYNAMIC(SPIRV_ADAPTED_CASE)
#undef SPIRV_ADAPTED_CASE
#define SPIRV_RESULT_CASE(name)                                                                                 \
    case Opcode::name:                                                                                          \
        return inst->SetDefinition(Emit##name(ctx).value);
        SPIRV_RESULT_OPCODES(SPIRV_RESULT_CASE)
#undef SPIRV_RESULT_CASE
#define SPIRV_STOP_CASE(name) case Opcode::name:
        SPIRV_REGISTER_OPCODES(SPIRV_STOP_CASE)
        return EmitRegisterAccess(ctx);
        // The macro yields bare case labels here, which fall through to the single call after the
        // list.
        SPIRV_FLAG_OPCODES(SPIRV_STOP_CASE)
        return EmitFlagRegister(ctx);
#undef SPIRV_STOP_CASE
    // From here the cases are written out. Where the emitter returns an id, the case itself must
    // store it as the definition, or later uses of the instruction would find none.
    case Opcode::Void:
        return EmitVoid(ctx);
    // Passes the instruction whole, because the emitter reads the incoming blocks and the flags,
    // and must not convert the arguments: one that comes round a loop may have no definition yet.
    case Opcode::Phi:
        return inst->SetDefinition(EmitPhi(ctx, inst).value);
    case Opcode::ConditionRef:
        return inst->SetDefinition(EmitConditionRef(ctx, inst->Arg(0)).value);
    case Opcode::GetPcLo:
        return inst->SetDefinition(EmitGetPcLo(ctx, inst->Arg(0)).value);
    // The argument names a register and is read as an immediate, not turned into an id.
    case Opcode::GetUserData:
        return inst->SetDefinition(EmitGetUserData(ctx, inst->Arg(0).ScalarReg()).value);
    case Opcode::GetPatch:
        return inst->SetDefinition(EmitGetPatch(ctx, inst->Arg(0).Patch()).value);
    case Opcode::Prologue:
        return EmitPrologue(ctx);
    case Opcode::Epilogue:
        return EmitEpilogue(ctx);
    case Opcode::Discard:
        return EmitDiscard(ctx);
    case Opcode::Barrier:
        return EmitBarrier(ctx);
    case Opcode::WorkgroupMemoryBarrier:
        return EmitWorkgroupMemoryBarrier(ctx);
    case Opcode::DeviceMemoryBarrier:
        return EmitDeviceMemoryBarrier(ctx);
    case Opcode::EmitVertex:
        return EmitEmitVertex(ctx);
    case Opcode::EmitPrimitive:
        return EmitEmitPrimitive(ctx);
    case Opcode::FPCmpClass32:
        return EmitFPCmpClass32(ctx);
    default:
        break;
    }
    // Reached by an opcode that is in none of the lists and has no case of its own.
    UNREACHABLE_MSG("Invalid opcode {}", inst->GetOpcode());
}

// ---- Phis ----

Id TypeId(const EmitContext& ctx, IR::Type type) {
    // The arrays are indexed by component count, so u32_types[1] is the scalar and u32_types[3]
    // the vector of three. A phi of a type without a case stops the translation instead of getting
    // a wrong result type.
    switch (type) {
    case IR::Type::U1:
        return ctx.bool_types[1];
    case IR::Type::U32:
        return ctx.u32_types[1];
    case IR::Type::U64:
        return ctx.u64_type;
    case IR::Type::F32:
        return ctx.f32_types[1];
    case IR::Type::U32x2:
        return ctx.u32_types[2];
    case IR::Type::U32x3:
        return ctx.u32_types[3];
    case IR::Type::U32x4:
        return ctx.u32_types[4];
    default:
        UNREACHABLE_MSG("Phi node type {}", type);
    }
}

// Phi operands are filled in creation order once every block is written: the callback walks the blocks in step.
void PatchPhiNodes(IR::Program& program, EmitContext& ctx) {
    // This cursor keeps its place between calls of the lambda below, which captures it by
    // reference. The program must have at least one block, since the first is dereferenced at
    // once.
    auto block_it = program.blocks.begin();
    IR::Block::iterator inst_it = (*block_it)->begin();
    // The callback is asked for operand number index of the current phi, and index 0 announces the
    // next phi. It gets no hint which phi is meant, so the walk over program.blocks must meet the
    // phis in the same order in which Traverse emitted them from the syntax list. If the two
    // orders differed, phis would silently receive each other's operands.
    ctx.PatchDeferredPhi([&](size_t index, Id parent) -> std::pair<Id, Id> {
        if (index == 0) {
            // The next phi: phis lead their blocks, so the first non-phi ends the search in a block.
            if (inst_it != (*block_it)->end()) {
                // Leaves the phi that was just completed. On the very first call it steps over the
                // first instruction of the entry block, which fits because an entry block has no
                // predecessors and so holds no phi.
                ++inst_it;
            }
            // With block A holding no phi and block B holding phi p, phi q and an add, the first
            // search leaves A and stops at p. The next index 0 steps to q, and the one after that
            // meets the add and moves on to the following block.
            while (inst_it == (*block_it)->end() || inst_it->GetOpcode() != IR::Opcode::Phi) {
                ++block_it;
                // Going past the last block would mean that more phis were deferred than the
                // program contains.
                ASSERT(block_it != program.blocks.end());
                inst_it = (*block_it)->begin();
            }
        }
        ASSERT(inst_it != (*block_it)->end());
        // The operand is resolved now and not in EmitPhi, because a value carried round a loop is
        // defined in a block that is emitted after the phi.
        const Id value = ctx.Def(inst_it->Arg(index));
        // SPIR-V wants the block that really branches here. If an emitter opened further labels
        // inside IR block 10 and the code ended in label 14, the phi must name 14, and Traverse
        // has recorded that pair. A missing entry means the parent block was not walked.
        const auto exit = ctx.block_exit_labels.find(parent.value);
        ASSERT(exit != ctx.block_exit_labels.end());
        return {value, Id{exit->second}};
    });
}

// ---- Entry point ----

void DefineEntryPoint(const Info& info, EmitContext& ctx, Id main) {
    // Stage state that the shader code does not contain, such as patch size, primitive types and
    // workgroup size, comes from the runtime info and is fixed into the module as execution modes.
    // A different value of it therefore needs a different module.
    const RuntimeInfo& runtime = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (info.sw_stage) {
    case SwStage::Fragment:
        model = spv::ExecutionModel::Fragment;
        // A fragment entry point must declare one of the two origins. Vulkan itself accepts only
        // the upper left one, so the other depends on the profile.
        ctx.AddExecutionMode(main, ctx.profile.lower_left_origin_mode ? spv::ExecutionMode::OriginLowerLeft
                                                                       : spv::ExecutionMode::OriginUpperLeft);
        if (info.uses_discard) {
            ctx.AddCapability(spv::Capability::DemoteToHelperInvocation);
        }
        // A shader that writes depth has to declare DepthReplacing, or the written value is not
        // guaranteed to be used.
        if (info.attribute_stores[static_cast<size_t>(IR::Attribute::Depth)] != 0) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        break;
    case SwStage::TessellationControl: {
        model = spv::ExecutionModel::TessellationControl;
        ctx.AddCapability(spv::Capability::Tessellation);
        // The size of the output patch is taken from the pipeline state, not worked out from the
        // shader's writes.
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, runtime.hs_info.NumOutputControlPoints());
        break;
    }
    case SwStage::TessellationEval: {
        model = spv::ExecutionModel::TessellationEvaluation;
        const auto& ds = runtime.ds_info;
        // The register value is the index: 0 gives isolines, 1 triangles and 2 quads. Anything
        // from 3 up stops before the table is read.
        static constexpr std::array kPrimitive{spv::ExecutionMode::Isolines, spv::ExecutionMode::Triangles,
                                               spv::ExecutionMode::Quads};
        if (ds.tess_type >= kPrimitive.size()) {
            UNREACHABLE_MSG("Tessellation primitive {}", ds.tess_type);
        }
        ctx.AddExecutionMode(main, kPrimitive[ds.tess_type]);
        // Indexed by the partitioning value. Entries 0 and 1 are both equal spacing, 2 is
        // fractional odd and 3 fractional even.
        static constexpr std::array kSpacing{spv::ExecutionMode::SpacingEqual, spv::ExecutionMode::SpacingEqual,
                                             spv::ExecutionMode::SpacingFractionalOdd,
                                             spv::ExecutionMode::SpacingFractionalEven};
        if (ds.tess_partitioning >= kSpacing.size()) {
            UNREACHABLE_MSG("Tessellation spacing {}", ds.tess_partitioning);
        }
        // Logged for each module that asks for it, unlike the messages that go through WarnOnce.
        if (ds.tess_partitioning == 1) {
            LOG_WARNING("Render.Vulkan",
                        "Tessellation partitioning Pow2 has no Vulkan equivalent, falling back to SpacingEqual");
        }
        ctx.AddExecutionMode(main, kSpacing[ds.tess_partitioning]);
        // Value 3 alone gives counter-clockwise order, and each other topology value is declared
        // clockwise.
        ctx.AddExecutionMode(main, ds.tess_topology == 3 ? spv::ExecutionMode::VertexOrderCcw
                                                         : spv::ExecutionMode::VertexOrderCw);
        break;
    }
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry: {
        model = spv::ExecutionModel::Geometry;
        const auto& gs = runtime.gs_info;
        // The mode names the primitive that one invocation receives, so several input values share
        // one: 2 and 3 both give lines, and 4, 6 and 17 all give triangles. Exactly one input mode
        // may be declared, and a value without a case stops.
        switch (gs.input_primitive) {
        case 1:
            ctx.AddExecutionMode(main, spv::ExecutionMode::InputPoints);
            break;
        case 2:
        case 3:
            ctx.AddExecutionMode(main, spv::ExecutionMode::InputLines);
            break;
        case 4:
        case 6:
        case 17:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Triangles);
            break;
        case 10:
            ctx.AddExecutionMode(main, spv::ExecutionMode::InputLinesAdjacency);
            break;
        case 12:
            ctx.AddExecutionMode(main, spv::ExecutionMode::InputTrianglesAdjacency);
            break;
        default:
            UNREACHABLE_MSG("Unknown input primitive type {}", gs.input_primitive);
        }
        static constexpr std::array kOutput{spv::ExecutionMode::OutputPoints, spv::ExecutionMode::OutputLineStrip,
                                            spv::ExecutionMode::OutputTriangleStrip};
        // The first entry of out_primitive decides for the whole module. The range check keeps a
        // value of 3 or more from reading past the table.
        if (gs.out_primitive[0] >= kOutput.size()) {
            UNREACHABLE_MSG("Unknown output primitive type {}", gs.out_primitive[0]);
        }
        ctx.AddExecutionMode(main, kOutput[gs.out_primitive[0]]);
        // For a geometry shader this is the upper limit of vertices that one invocation may emit,
        // not an exact count.
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, gs.output_vertices);
        ctx.AddExecutionMode(main, spv::ExecutionMode::Invocations, gs.num_invocations);
        break;
    }
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const auto& size = runtime.cs_info.workgroup_size;
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, size[0], size[1], size[2]);
        if (ctx.UsesComputeDerivatives()) {
            // The device's extension is the KHR one; older validators know its capability (the same number)
            // only through the NV extension.
            ctx.AddExtension("SPV_KHR_compute_shader_derivatives");
            ctx.AddExtension("SPV_NV_compute_shader_derivatives");
            ctx.AddCapability(spv::Capability::ComputeDerivativeGroupLinearNV);
            // Linear grouping takes derivatives across runs of four consecutive local invocation
            // indices, so the product of the three workgroup dimensions has to be a multiple of
            // four.
            ctx.AddExecutionMode(main, spv::ExecutionMode::DerivativeGroupLinearNV);
        }
        break;
    }
    default:
        UNREACHABLE_MSG("Stage {}", static_cast<uint32_t>(info.hw_stage));
    }
    // Comes after the walk, so interface variables registered while the body was emitted are
    // listed too.
    ctx.AddEntryPoint(model, main, "main", std::span<const Id>(ctx.interfaces.data(), ctx.interfaces.size()));
}

// ---- Capabilities ----

bool Loaded(const Info& info, IR::Attribute attribute, uint32_t component = 0) {
    // Each attribute has a mask with one bit per component, and the shift binds tighter than the
    // and. With a mask of 4, component 2 gives 4 >> 2 & 1 = 1 and component 0 gives 0.
    return (info.attribute_loads[static_cast<size_t>(attribute)] >> component & 1) != 0;
}
// Any component: the high half of the lanes-below mask or one barycentric weight may be read alone.
bool AnyLoaded(const Info& info, IR::Attribute attribute) {
    return info.attribute_loads[static_cast<size_t>(attribute)] != 0;
}
// True when at least one component is written, whichever it is.
bool Stored(const Info& info, IR::Attribute attribute) {
    return info.attribute_stores[static_cast<size_t>(attribute)] != 0;
}

// Declares what the body needs, judged by the facts gathered in info, the device profile and what
// the context has created. An instruction whose capability is left out makes the module invalid,
// so the conditions here must match the ones under which the emitters choose their instructions.
// Some capabilities are passed in more than once, ImageQuery for example, so repeats have to stay
// harmless.
void SetupCapabilities(const Info& info, const Profile& profile, const RuntimeInfo& runtime, EmitContext& ctx) {
    using spv::Capability;
    // Declared for each module whether it uses them or not, so the device has to offer 8, 16 and
    // 64 bit integers and the small storage accesses even for a trivial shader.
    for (const Capability capability :
         {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery, Capability::Int8, Capability::Int16,
          Capability::Int64, Capability::StorageBuffer8BitAccess, Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    if (info.uses_fp16) {
        ctx.AddCapability(Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(Capability::Float64);
    }
    // The two WithoutFormat capabilities cover storage images declared with an unknown format, for
    // which reads and writes need separate permission.
    if (info.writes_images) {
        ctx.AddCapability(Capability::StorageImageExtendedFormats);
        ctx.AddCapability(Capability::StorageImageReadWithoutFormat);
        ctx.AddCapability(Capability::StorageImageWriteWithoutFormat);
        if (profile.supports_image_load_store_lod) {
            ctx.AddExtension("SPV_AMD_shader_image_load_store_lod");
            ctx.AddCapability(Capability::ImageReadWriteLodAMD);
        }
    }
    if (info.uses_image_gather) {
        ctx.AddCapability(Capability::ImageGatherExtended);
    }
    if (info.uses_image_query) {
        ctx.AddCapability(Capability::ImageQuery);
    }
    // Use and support are paired kind by kind: support for buffers does not help a shader that
    // needs the image form. Without support nothing is declared, so the emitters must then avoid
    // the float min and max atomics.
    if ((info.uses_image_float_min_max && profile.supports_image_fp32_atomic_min_max) ||
        (info.uses_buffer_float_min_max && profile.supports_buffer_fp32_atomic_min_max)) {
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.AddCapability(Capability::AtomicFloat32MinMaxEXT);
    }
    if (info.uses_lane_id) {
        ctx.AddCapability(Capability::GroupNonUniform);
    }
    if (info.uses_quad_broadcast) {
        ctx.AddCapability(Capability::GroupNonUniformQuad);
    }
    if (info.uses_shuffle) {
        ctx.AddCapability(Capability::GroupNonUniformShuffle);
    }
    // The lanes-below mask is a built-in that needs the ballot capability by itself, even when the
    // shader has no ballot instruction.
    if (info.uses_group_ballot || AnyLoaded(info, IR::Attribute::SubgroupLtMask)) {
        ctx.AddCapability(Capability::GroupNonUniformBallot);
    }
    // A missing clock leads to a warning and translation goes on, whereas missing 64 bit atomics
    // further down stop it.
    if (info.uses_shader_clock) {
        if (profile.supports_shader_clock) {
            ctx.AddExtension("SPV_KHR_shader_clock");
            ctx.AddCapability(Capability::ShaderClockKHR);
        } else {
            LOG_WARNING("Render.Recompiler", "Shader requires support for ShaderClockKHR capability that your "
                                             "Vulkan instance does not advertise. Results may vary");
        }
    }
    if (info.sw_stage == SwStage::Geometry) {
        ctx.AddCapability(Capability::Geometry);
    }
    if (info.sw_stage == SwStage::Vertex) {
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(Capability::DrawParameters);
    }
    if (info.hw_stage == HwStage::Fragment) {
        // There are two ways to get barycentric weights, and the AMD one wins when a device has
        // both. With neither, no extension is declared.
        if (profile.supports_explicit_vertex_parameter) {
            ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (profile.supports_fragment_barycentric) {
            ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.AddCapability(Capability::FragmentBarycentricKHR);
            ctx.AddCapability(Capability::InterpolationFunction);
        }
        const uint32_t input_addr = runtime.fs_info.input_addr;
        // The AMD extension has a separate built-in for weights at the sample. On the KHR path the
        // weights have to be taken per sample, and that needs SampleRateShading.
        const bool khr_sample = !profile.supports_explicit_vertex_parameter &&
                                profile.supports_fragment_barycentric &&
                                AnyLoaded(info, IR::Attribute::BaryCoordSmoothSample);
        // The mask 0x11 tests bits 0 and 4 of the input address word, and one of them is enough:
        // 0x10 asks for sample shading, 0x02 does not.
        if (Loaded(info, IR::Attribute::SampleIndex) || (input_addr & 0x11) != 0 || khr_sample) {
            ctx.AddCapability(Capability::SampleRateShading);
        }
        // Reading the layer in a fragment shader is unlocked by the Geometry capability, although
        // this module is no geometry shader.
        if (info.attribute_loads[static_cast<size_t>(IR::Attribute::RenderTargetIndex)] != 0) {
            ctx.AddCapability(Capability::Geometry);
        }
        // Component 0 alone counts here. Without device support the capability is left out and no
        // message is logged.
        if ((info.attribute_stores[static_cast<size_t>(IR::Attribute::StencilRef)] & 1) != 0 &&
            profile.has_stencil_export) {
            ctx.AddExtension("SPV_EXT_shader_stencil_export");
            ctx.AddCapability(Capability::StencilExportEXT);
        }
    }
    const SwStage stage = info.sw_stage;
    if (stage == SwStage::TessellationControl || stage == SwStage::TessellationEval) {
        ctx.AddCapability(Capability::Tessellation);
    }
    // Stages before a geometry shader need special capabilities to write the layer or viewport
    // index. A geometry shader may write the layer with its Geometry capability alone and needs
    // MultiViewport just for the viewport.
    if (stage == SwStage::TessellationControl || stage == SwStage::TessellationEval || stage == SwStage::Vertex) {
        if (Stored(info, IR::Attribute::RenderTargetIndex)) {
            ctx.AddCapability(Capability::ShaderLayer);
        }
        if (Stored(info, IR::Attribute::ViewportIndex)) {
            ctx.AddCapability(Capability::ShaderViewportIndex);
        }
    } else if (stage == SwStage::Geometry && Stored(info, IR::Attribute::ViewportIndex)) {
        ctx.AddCapability(Capability::MultiViewport);
    }
    // The distance built-ins need their capabilities, which the validator does not insist on.
    const bool emulated_clip =
        stage == SwStage::Vertex && info.hw_stage == HwStage::Vertex && profile.emulates_clip_distance;
    // An id of 0 means the context declared no clip distances. The exception holds just for a
    // vertex shader that also runs as the hardware vertex stage, so one that feeds another stage
    // still declares the capability.
    if (ctx.clip_distances.value != 0 && !emulated_clip) {
        ctx.AddCapability(Capability::ClipDistance);
    }
    if (ctx.cull_distances.value != 0) {
        ctx.AddCapability(Capability::CullDistance);
    }
    // The same condition under which the context chose physical addressing.
    if (info.uses_dma || ctx.UsesObjectMotion()) {
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
        ctx.AddCapability(Capability::PhysicalStorageBufferAddresses);
    }
    // Explicit layout lets variables of different types overlap in workgroup memory, which matters
    // from two types up. A shared_types of 0b011 counts 2 and declares it, while 0b100 counts 1
    // and does not.
    if (std::popcount(info.shared_types) > 1 && profile.supports_workgroup_memory_explicit_layout) {
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    // There is no substitute for these atomics, so the translation stops here instead of building
    // a module that the device cannot run.
    if (info.uses_buffer_int64_atomics) {
        ASSERT_MSG(profile.supports_buffer_int64_atomics, "Shader requires support for atomic Int64 buffer "
                                                          "operations that your Vulkan instance does not advertise");
    }
    if (info.uses_shared_int64_atomics) {
        ASSERT_MSG(profile.supports_shared_int64_atomics, "Shader requires support for atomic Int64 shared memory "
                                                          "operations that your Vulkan instance does not advertise");
    }
    // One capability covers both the buffer and the workgroup form, but each was checked against
    // its own device feature first.
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        ctx.AddCapability(Capability::Int64Atomics);
    }
    // Declared without a condition, because the three float setup functions that run next add
    // execution modes which come from this extension.
    ctx.AddExtension("SPV_KHR_float_controls");
}

// ---- Floating-point controls ----

enum class Once : size_t {
    Fp32DenormFlush,
    DenormModesDiffer,
    Fp16DenormPreserve,
    Fp64DenormPreserve,
    Fp16DenormFlush,
    Fp64DenormFlush,
    Fp32RoundToZero,
    RoundModesDiffer,
    Fp16RoundToZero,
    Fp64RoundToZero,
    Fp32InfNan,
    Fp16InfNan,
    Fp64InfNan,
    // Not a warning but the number of them, which sizes both the message table and the flags. It
    // must stay last.
    Count,
};

// Looked up by the enumerator's value, so the order here must follow Once exactly. A surplus
// string does not compile, but a missing one leaves a null pointer at the end without any error.
constexpr std::array<const char*, static_cast<size_t>(Once::Count)> kOnceMessages{
    "Float32 denorm flushing is not supported by the GPU",
    "Float32 and Float16/64 denorm modes are different but the GPU does not support that",
    "Float16 denorm preserving is not supported by the GPU",
    "Float64 denorm preserving is not supported by the GPU",
    "Float16 denorm flushing is not supported by the GPU",
    "Float64 denorm flushing is not supported by the GPU",
    "Float32 rounding to zero is not supported by the GPU",
    "Float32 and Float16/64 rounding modes are different but the GPU does not support that",
    "Float16 rounding to zero is not supported by the GPU",
    "Float64 rounding to zero is not supported by the GPU",
    "Float32 signed zero/inf/nan preserve mode is not supported by the GPU",
    "Float16 signed zero/inf/nan preserve mode is not supported by the GPU",
    "Float64 signed zero/inf/nan preserve mode is not supported by the GPU",
};

// The flags are static, so each message appears once per process and not once per shader. When
// several threads translate at the same time, call_once lets one of them log while the others wait
// for it.
void WarnOnce(Once which) {
    static std::array<std::once_flag, static_cast<size_t>(Once::Count)> flags;
    std::call_once(flags[static_cast<size_t>(which)],
                   [which] { LOG_WARNING("Render.Vulkan", "{}", kOnceMessages[static_cast<size_t>(which)]); });
}

// Adds `mode` for `width` with its capability when the device can, else warns once.
void FloatMode(EmitContext& ctx, Id main, bool supported, spv::Capability capability, spv::ExecutionMode mode,
               uint32_t width, Once warning) {
    // Without support the mode is left out and translation goes on. The shader then runs with
    // whatever the device does by default for that width.
    if (!supported) {
        WarnOnce(warning);
        return;
    }
    // The width is an operand of the mode, so 16, 32 and 64 bits each need their own declaration,
    // while the capability is the same for all of them.
    ctx.AddCapability(capability);
    ctx.AddExecutionMode(main, mode, width);
}

void SetupDenormFlushMode(const Info& info, const Profile& profile, const RuntimeInfo& runtime, EmitContext& ctx,
                          Id main) {
    using spv::Capability;
    using spv::ExecutionMode;
    // For 32 bits, 0 is the one value that adds a mode. Each other value, 3 included, is logged
    // and leaves the 32 bit behaviour undeclared.
    if (runtime.fp_denorm_mode32 == 0) {
        FloatMode(ctx, main, profile.supports_fp32_denorm_flush, Capability::DenormFlushToZero,
                  ExecutionMode::DenormFlushToZero, 32, Once::Fp32DenormFlush);
    } else {
        LOG_WARNING("Render.Vulkan", "Unknown FP denorm mode {}", runtime.fp_denorm_mode32);
    }
    // Without 16 or 64 bit floats the second setting has no effect, and returning here also avoids
    // a pointless warning about differing modes.
    if (!info.uses_fp16 && !info.uses_fp64) {
        return;
    }
    // Where a device cannot keep the modes apart, the 32 bit one wins. With 0 for 32 bits and 3
    // for the others, flushing stays declared and the preserve request is dropped with a single
    // warning.
    if (runtime.fp_denorm_mode16_64 != runtime.fp_denorm_mode32 && !profile.supports_independent_denorm_modes) {
        WarnOnce(Once::DenormModesDiffer);
        return;
    }
    // For these widths 3 asks to preserve denormals and 0 to flush them to zero.
    switch (runtime.fp_denorm_mode16_64) {
    case 3:
        FloatMode(ctx, main, profile.supports_fp16_denorm_preserve, Capability::DenormPreserve,
                  ExecutionMode::DenormPreserve, 16, Once::Fp16DenormPreserve);
        FloatMode(ctx, main, profile.supports_fp64_denorm_preserve, Capability::DenormPreserve,
                  ExecutionMode::DenormPreserve, 64, Once::Fp64DenormPreserve);
        break;
    case 0:
        FloatMode(ctx, main, profile.supports_fp16_denorm_flush, Capability::DenormFlushToZero,
                  ExecutionMode::DenormFlushToZero, 16, Once::Fp16DenormFlush);
        FloatMode(ctx, main, profile.supports_fp64_denorm_flush, Capability::DenormFlushToZero,
                  ExecutionMode::DenormFlushToZero, 64, Once::Fp64DenormFlush);
        break;
    default:
        LOG_WARNING("Render.Vulkan", "Unknown Float16/64 denorm mode {}", runtime.fp_denorm_mode16_64);
        break;
    }
}

void SetupRoundingMode(const Info& info, const Profile& profile, const RuntimeInfo& runtime, EmitContext& ctx,
                       Id main) {
    using spv::Capability;
    using spv::ExecutionMode;
    // Value 3 rounds toward zero. Value 0 declares nothing and keeps the default rounding. Values
    // 1 and 2 round toward an infinity, for which the float controls extension has no mode, so
    // they are just logged.
    switch (runtime.fp_round_mode32) {
    case 3:
        FloatMode(ctx, main, profile.supports_fp32_round_to_zero, Capability::RoundingModeRTZ,
                  ExecutionMode::RoundingModeRTZ, 32, Once::Fp32RoundToZero);
        break;
    case 0:
        break;
    case 1:
    case 2:
        LOG_WARNING("Render.Vulkan", "Unimplemented FP rounding mode {}",
                    runtime.fp_round_mode32 == 1 ? "PlusInf" : "MinInf");
        break;
    default:
        LOG_WARNING("Render.Vulkan", "Unimplemented FP rounding mode {}", runtime.fp_round_mode32);
        break;
    }
    if (!info.uses_fp16 && !info.uses_fp64) {
        return;
    }
    // Same rule as for denormals: the 32 bit mode declared above stays and the other one is
    // dropped. This is checked before the value is looked at, so an unknown value that differs may
    // end here instead of in the default case.
    if (runtime.fp_round_mode16_64 != runtime.fp_round_mode32 && !profile.supports_independent_rounding_modes) {
        WarnOnce(Once::RoundModesDiffer);
        return;
    }
    switch (runtime.fp_round_mode16_64) {
    case 0:
        break;
    case 3:
        // Each width is declared just when the shader uses it, so a shader with 64 bit floats
        // alone causes no message about 16 bits.
        if (info.uses_fp16) {
            FloatMode(ctx, main, profile.supports_fp16_round_to_zero, Capability::RoundingModeRTZ,
                      ExecutionMode::RoundingModeRTZ, 16, Once::Fp16RoundToZero);
        }
        if (info.uses_fp64) {
            FloatMode(ctx, main, profile.supports_fp64_round_to_zero, Capability::RoundingModeRTZ,
                      ExecutionMode::RoundingModeRTZ, 64, Once::Fp64RoundToZero);
        }
        break;
    default:
        LOG_WARNING("Render.Vulkan", "Unknown Float16/64 rounding mode {}", runtime.fp_round_mode16_64);
        break;
    }
}

void SetupInfNanPreserveMode(const Info& info, const Profile& profile, EmitContext& ctx, Id main) {
    using spv::Capability;
    using spv::ExecutionMode;
    if (profile.supports_fp16_inf_nan_preserve || profile.supports_fp32_inf_nan_preserve ||
        profile.supports_fp64_inf_nan_preserve) {
        ctx.AddCapability(Capability::SignedZeroInfNanPreserve);
    }
    // The 32 bit mode is requested for each shader, while the other widths depend on use.
    // Preserving signed zeros, infinities and NaNs keeps the driver from optimising as if they
    // could not occur, which would change the result of NaN tests.
    FloatMode(ctx, main, profile.supports_fp32_inf_nan_preserve, Capability::SignedZeroInfNanPreserve,
              ExecutionMode::SignedZeroInfNanPreserve, 32, Once::Fp32InfNan);
    if (info.uses_fp16) {
        FloatMode(ctx, main, profile.supports_fp16_inf_nan_preserve, Capability::SignedZeroInfNanPreserve,
                  ExecutionMode::SignedZeroInfNanPreserve, 16, Once::Fp16InfNan);
    }
    if (info.uses_fp64) {
        FloatMode(ctx, main, profile.supports_fp64_inf_nan_preserve, Capability::SignedZeroInfNanPreserve,
                  ExecutionMode::SignedZeroInfNanPreserve, 64, Once::Fp64InfNan);
    }
}

// ---- The structured walk ----

Id Label(const IR::Block* block) {
    // Valid once EmitSPIRV has stored the label ids as block definitions. Before that there is no
    // id to return.
    return Id{block->Definition()};
}

// The syntax list is flat, and after_block tells whether the previous node was a block, which
// means that its SPIR-V block is still open. For the nodes Block A, Block B the flag makes B first
// write a branch from A. For Block A, If, Block B the If has already closed A, so B just opens its
// label.
void Traverse(EmitContext& ctx, IR::Program& program) {
    bool after_block = false;
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        using Type = IR::AbstractSyntaxNode::Type;
        const bool is_block = node.type == Type::Block;
        switch (node.type) {
        case Type::Block: {
            IR::Block* const block = node.data.block;
            if (after_block) {
                ctx.OpBranch(Label(block));
            }
            // Emitters that split the block move current_label on, so from here it names the
            // SPIR-V block now being written.
            ctx.current_label = ctx.AddLabel(Label(block));
            for (IR::Inst& inst : block->Instructions()) {
                EmitInst(ctx, &inst);
            }
            // Keyed by the label the IR block began with and holding the one it ended with. The
            // two are equal unless an emitter split the block. PatchPhiNodes looks up its parents
            // here.
            ctx.block_exit_labels[block->Definition()] = ctx.current_label.value;
            break;
        }
        case Type::If:
            // The merge instruction must stand directly before the branch. The condition therefore
            // has to be defined already, since code emitted between the two would make the module
            // invalid.
            ctx.OpSelectionMerge(Label(node.data.if_node.merge), spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(node.data.if_node.cond), Label(node.data.if_node.body),
                                    Label(node.data.if_node.merge));
            break;
        case Type::EndIf:
            // A body that ended in a return or a break is closed already, and a second terminator
            // would be invalid. Just an open block needs the jump to the merge block.
            if (after_block) {
                ctx.OpBranch(Label(node.data.end_if.merge));
            }
            break;
        case Type::Loop:
            // Written into the block that is still open, which thereby becomes the loop header, so
            // a block node has to come right before this one.
            ctx.OpLoopMerge(Label(node.data.loop.merge), Label(node.data.loop.continue_block),
                            spv::LoopControlMask::MaskNone);
            ctx.OpBranch(Label(node.data.loop.body));
            break;
        case Type::Repeat:
            // The back edge of the loop: a true condition goes round to the header again, a false
            // one leaves to the merge block.
            ctx.OpBranchConditional(ctx.Def(node.data.repeat.cond), Label(node.data.repeat.loop_header),
                                    Label(node.data.repeat.merge));
            break;
        case Type::Break:
            // True leaves the loop and false continues at the skip block. There is no merge
            // instruction, because the target is the merge block that the enclosing loop has
            // declared.
            ctx.OpBranchConditional(ctx.Def(node.data.break_node.cond), Label(node.data.break_node.merge),
                                    Label(node.data.break_node.skip));
            break;
        case Type::Return:
            ctx.OpReturn();
            break;
        case Type::Unreachable:
            ctx.OpUnreachable();
            break;
        }
        // Set after the switch, so each case sees the kind of the node before it and not its own.
        after_block = is_block;
    }
}

}  // namespace

// ---- Emitters owned by the driver ----

Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    // Reserves the phi with its result type and incoming labels but without values. PatchPhiNodes
    // supplies those after the walk, when the values that come round loops have ids.
    const size_t count = inst->NumArgs();
    boost::container::small_vector<Id, 32> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Entry i here belongs to argument i of the instruction. The patching relies on that
        // pairing when it is given an operand's index and parent label.
        blocks.push_back(Label(inst->PhiBlock(i)));
    }
    // The result type is read from the instruction's flags, since the operands that could tell it
    // may not be emitted yet.
    const Id type = TypeId(ctx, inst->Flags<IR::Type>());
    return ctx.DeferredOpPhi(type, std::span<const Id>(blocks.data(), blocks.size()));
}

// Produces no code and no definition, but the opcode needs a case, or it would be reported as
// invalid.
void EmitVoid(EmitContext&) {}

// Adds no instruction of its own: the reference gets the same id as the value it points to, so
// both names mean one SPIR-V result. An id of 0 means that the value has not been emitted yet, and
// a branch on it would refer to nothing.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id.value != 0, "Forward identity declaration");
    return id;
}

// Passes its argument's id through in the same way, with the same demand that the value is already
// defined.
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return EmitConditionRef(ctx, value);
}

// The flag registers are gone after SSA construction.
void EmitFlagRegister(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

// Translates one stage of a pipeline. The bindings go in with the counters left by the stages
// before and come back advanced, so the stages have to be translated one after another in the
// order of the descriptor layout.
std::vector<uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info, IR::Program& program,
                                Bindings& bindings) {
    Info& info = program.info;
    EmitContext ctx{profile, runtime_info, info, bindings};
    const Id main = ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone, ctx.TypeFunction(ctx.void_type));
    // All labels are reserved before any code is written, because branches, merge instructions and
    // phis name blocks that come later in the walk.
    for (IR::Block* const block : program.blocks) {
        block->SetDefinition(ctx.OpLabel().value);
    }
    Traverse(ctx, program);
    ctx.OpFunctionEnd();
    // The entry point and the setup steps follow the walk because they read what it may have added
    // to the context. They do not touch the function body, which is closed by now.
    DefineEntryPoint(info, ctx, main);
    SetupCapabilities(info, profile, runtime_info, ctx);
    SetupDenormFlushMode(info, profile, runtime_info, ctx, main);
    SetupRoundingMode(info, profile, runtime_info, ctx, main);
    SetupInfNanPreserveMode(info, profile, ctx, main);
    // Needs the definitions and exit labels of the finished walk, and must come before Assemble,
    // which would otherwise write phis without operands.
    PatchPhiNodes(program, ctx);
    // Moves on by the number of user-data registers this stage uses: a mask of 0b1011 adds 3, so a
    // stage that began at 0 leaves 3 as the start of the next. Done after the walk, so that the
    // base stays fixed while this stage is emitted.
    bindings.user_data_slot += static_cast<uint32_t>(std::popcount(info.ud_mask));
    return ctx.Assemble();
}

}  // namespace Shader::Backend::SPIRV
