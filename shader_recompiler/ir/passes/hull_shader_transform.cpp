// Tessellation stages exchange control points and patch constants through LDS on the console. These passes find
// the tessellation-constants buffer that every such address is computed from, fold the constants that Vulkan
// makes meaningless, classify each LDS access by the region it reaches and rewrite it into the IR's per-vertex
// and per-patch attribute instructions. Shapes they do not know stop the process: there is no fallback.
#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/resource_passes.h"
#include "shader_recompiler/ir/passes/stage_pass_util.h"
#include "shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::Optimization {
namespace {

using namespace IR;

// Three passes over one program share state through the flags word of LDS instructions, the shader
// info and the runtime info. TessellationPreprocess must run first: it locates the constants
// buffer, copies its strides into the runtime info, tags LDS addresses with a region bit, replaces
// the region constants by zero and folds what becomes constant. HullShaderTransform or
// DomainShaderTransform then reads those tags and strides to turn LDS loads and writes into
// attribute and patch instructions. With the bases folded to zero, an address counts from the
// start of its region, which the division by the stride and the patch dword index rely on.
constexpr uint32_t kUserDataBase = 104;  // the V# lies in the user-data registers themselves
constexpr uint32_t kNumUserData = 16;
constexpr uint32_t kNumTessConstants = 9;
constexpr uint32_t kNumPatchDwords = 120;  // generic per-patch dwords the back end declares

// The values double as bits in the flags word of an LDS access. 0 means no region constant reached
// the address, 1 and 2 are ORed in by the walker, and 3 is a mixture that GetAttributeRegionKind
// refuses.
enum RegionKind : uint32_t { InputControlPoints = 0, OutputControlPoints = 1, PatchConstants = 2 };

// Two forms share this pair. A table pointer in user data gives its register as base and the
// offset read from the table, while a V# held directly in registers gives kUserDataBase and the
// register number as offset. The marker 104 cannot be confused with a real base, because the
// preprocess accepts only registers below 16.
struct SharpLocation {
    uint32_t base;
    uint32_t offset;
    friend bool operator==(const SharpLocation&, const SharpLocation&) = default;
};

bool IsLdsAccess(Opcode op) {
    return op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64 || op == Opcode::WriteSharedU32 ||
           op == Opcode::WriteSharedU64;
}

// A global-data-share access carries 1 in the flags word where the region kinds of LDS accesses are collected.
// While the tessellation passes run, such an access carries this mark instead, so it is neither taken for a
// region nor rewritten; the transforms give it its flag back.
constexpr uint32_t kGdsMark = 1u << 8;

// Meaningful only between MarkGdsAccesses and the transform that restores the flag. Outside that
// span the mark is not set and a global access looks like any other.
bool IsGdsAccess(const Inst& inst) {
    return IsLdsAccess(inst.GetOpcode()) && (inst.Flags() & kGdsMark) != 0;
}

// This has to run before the walker, which ORs OutputControlPoints, also 1, into the same word;
// afterwards the two meanings could not be told apart. Only a word of exactly 1 is converted, so
// UnmarkGdsAccess can restore it with a plain store.
void MarkGdsAccesses(Program& program) {
    for (Block* block : program.blocks)
        for (Inst& inst : *block)
            if (IsLdsAccess(inst.GetOpcode()) && inst.Flags() == 1)
                inst.SetFlags(kGdsMark);
}

void UnmarkGdsAccess(Inst& inst) {
    inst.SetFlags(1u);
}

bool IsInst(const Value& value, Opcode op) {
    return !value.IsImmediate() && value.InstRef()->GetOpcode() == op;
}

bool IsAttributeRead(const Value& value, Attribute attribute) {
    return IsInst(value, Opcode::GetAttributeU32) && value.InstRef()->Arg(0).Attribute() == attribute;
}

// Traces the first word of the buffer handle back to where it was loaded from. An empty result
// means an unknown shape: the preprocess stops on it while locating the buffer, but merely skips
// such a read while folding, since it may belong to another buffer.
std::optional<SharpLocation> FindTessConstantSharp(const Inst* read) {
    const Value handle = read->Arg(0);
    if (!IsInst(handle, Opcode::CompositeConstructU32x4))
        return std::nullopt;
    const Value word0 = handle.InstRef()->Arg(0);
    if (IsInst(word0, Opcode::GetUserData) && word0.InstRef()->Arg(0).IsImmediate())
        return SharpLocation{kUserDataBase, static_cast<uint32_t>(word0.InstRef()->Arg(0).ScalarReg())};
    if (!IsInst(word0, Opcode::ReadConst))
        return std::nullopt;
    const Value table = word0.InstRef()->Arg(0);
    const Value offset = word0.InstRef()->Arg(1);
    if (!IsInst(table, Opcode::CompositeConstructU32x2) || !offset.IsImmediate())
        return std::nullopt;
    const Value low = table.InstRef()->Arg(0);
    if (!IsInst(low, Opcode::GetUserData))
        return std::nullopt;
    return SharpLocation{static_cast<uint32_t>(low.InstRef()->Arg(0).ScalarReg()), offset.U32()};
}

// The first ReadConstBuffer reachable from `address` through instruction operands, breadth first.
Inst* FindReachableConstantRead(Inst* address) {
    std::deque<Inst*> queue{address};
    // Operands are recorded when they are queued, not when they are taken out, so cycles through
    // phis end and a value used several times is queued once.
    std::unordered_set<Inst*> visited{address};
    while (!queue.empty()) {
        Inst* inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer)
            return inst;
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const Value arg = inst->Arg(i);
            if (!arg.IsImmediate() && visited.insert(arg.InstRef()).second)
                queue.push_back(arg.InstRef());
        }
    }
    return nullptr;
}

// Marks every LDS access that a tessellation constant's value reaches as an address with the constant's region
// kind. The kinds 1 and 2 are distinct bits, so an address built from two constants of one region (an output
// control point from dwords 2 and 3) keeps that region, and one reached from both regions reads 3.
class TessConstantUseWalker {
public:
    void Walk(Inst* read, uint32_t kind) {
        // A new number per walk lets a phi record left by an earlier constant be told from one
        // made during the current walk.
        ++sequence;
        WalkUsersOfTessConstantHelper(read, kind, false);
    }

private:
    void WalkUsersOfTessConstantHelper(Inst* inst, uint32_t kind, bool ambiguous) {
        for (const Use& use : inst->Uses()) {
            Inst* user = use.user;
            if (IsGdsAccess(*user))
                continue;
            // Only operand 0 is the address. A constant that arrives as the data of a write says
            // nothing about the region written, so it leaves no tag.
            if (IsLdsAccess(user->GetOpcode()) && use.operand == 0) {
                ASSERT_MSG(!ambiguous, "LDS instruction {} accesses ambiguous attribute type",
                           user->GetOpcode());
                user->SetFlags(user->Flags() | kind);
                continue;
            }
            bool reached_differently = ambiguous;
            if (user->GetOpcode() == Opcode::Phi) {
                // A phi already seen in this walk ends the recursion, which is what stops loops.
                // One seen in an earlier walk through another operand means the address takes its
                // base from different constants on different paths. If one constant enters at
                // operand 0 and a later one at operand 1, everything behind the phi is ambiguous
                // and an LDS address there stops the process.
                const auto it = phis.find(user);
                if (it != phis.end()) {
                    if (it->second.sequence == sequence)
                        continue;
                    reached_differently |= it->second.operand != use.operand;
                    it->second = {sequence, use.operand};
                } else {
                    phis.emplace(user, PhiVisit{sequence, use.operand});
                }
            }
            WalkUsersOfTessConstantHelper(user, kind, reached_differently);
        }
    }

    struct PhiVisit {
        uint32_t sequence;
        uint32_t operand;
    };
    uint32_t sequence = 0;
    std::unordered_map<Inst*, PhiVisit> phis;
};

// Turns the walker's tag into a region, so it is valid only after TessellationPreprocess. An
// untagged address counts as an input control point, because no output or patch base went into it.
uint32_t GetAttributeRegionKind(const Inst& inst, const Info& info, const RuntimeInfo& runtime_info) {
    const uint64_t flags = inst.Flags();
    if (flags == 0)
        return InputControlPoints;
    // In a pass-through hull shader the tag 1 stands for patch constants instead of output control
    // points, and any other non-zero tag is refused.
    if (info.sw_stage == SwStage::TessellationControl && runtime_info.hs_info.IsPassThrough()) {
        ASSERT(flags == 1);
        return PatchConstants;
    }
    ASSERT(flags <= 2);
    return static_cast<uint32_t>(flags);
}

// A conservative test: false only means that divisibility was not recognised, and the addend then
// stays in the sum. With stride 64 the literal 64 and any product with a factor 64 pass, while the
// literal 128 does not. The extract of the low 24 bits is looked through so that operands masked
// for a 24-bit multiply still match.
bool IsDivisibleByStride(const Value& value, uint32_t stride) {
    if (value.IsImmediate())
        return value.U32() == stride;
    const Inst* inst = value.InstRef();
    switch (inst->GetOpcode()) {
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract:
        return inst->Arg(1).IsImmediate() && inst->Arg(1).U32() == 0 && inst->Arg(2).IsImmediate() &&
               inst->Arg(2).U32() == 24 && IsDivisibleByStride(inst->Arg(0), stride);
    case Opcode::IMul32:
        return IsDivisibleByStride(inst->Arg(0), stride) || IsDivisibleByStride(inst->Arg(1), stride);
    default:
        return false;
    }
}

void SplitAddends(const Value& value, std::vector<Value>& addends) {
    if (IsInst(value, Opcode::IAdd32)) {
        SplitAddends(value.InstRef()->Arg(0), addends);
        SplitAddends(value.InstRef()->Arg(1), addends);
    } else {
        addends.push_back(value);
    }
}

// The address with every addend that is a multiple of the stride dropped; the modulo by the stride is the same.
U32 TryOptimizeAddendInModulo(IREmitter& ir, const U32& address, uint32_t stride) {
    // With stride 64, InvocationId * 64 + 20 splits into two addends and only 20 survives, so the
    // attribute index no longer depends on the invocation. When nothing can be dropped the
    // original address is returned and no instruction is emitted.
    std::vector<Value> addends;
    SplitAddends(address, addends);
    const auto dropped = std::erase_if(addends, [stride](const Value& v) { return IsDivisibleByStride(v, stride); });
    if (dropped == 0)
        return address;
    U32 sum = ir.Imm32(0u);
    for (const Value& addend : addends)
        sum = U32{ir.IAdd(sum, U32{addend})};
    return sum;
}

U32 TryOptimizeAddressModulo(IREmitter& ir, const U32& address, uint32_t stride) {
    return TryOptimizeAddendInModulo(ir, address, stride);
}

// An upper bound for the value the expression can take, computed in 64 bits so that 32-bit sums do
// not wrap. It is empty when an operation is not known here or the expression is nested too
// deeply, and the caller then falls back to the full patch range.
std::optional<uint64_t> MaxAddress(const Value& value, uint32_t invocations, int depth = 0) {
    if (depth > 16)
        return std::nullopt;
    if (value.IsImmediate())
        return value.U32();
    // The invocation index runs from 0 to invocations - 1; the zero case keeps the subtraction
    // from wrapping to a huge bound.
    if (IsAttributeRead(value, Attribute::InvocationId))
        return invocations == 0 ? 0 : invocations - 1;
    const Inst* inst = value.InstRef();
    const auto operands = [&]() -> std::optional<std::pair<uint64_t, uint64_t>> {
        const auto a = MaxAddress(inst->Arg(0), invocations, depth + 1);
        const auto b = MaxAddress(inst->Arg(1), invocations, depth + 1);
        if (!a || !b)
            return std::nullopt;
        return std::pair{*a, *b};
    };
    switch (inst->GetOpcode()) {
    case Opcode::IAdd32:
    // An OR never exceeds the sum of its operands, so both operations can share the sum as their
    // bound.
    case Opcode::BitwiseOr32:
        if (const auto ab = operands())
            return ab->first + ab->second;
        return std::nullopt;
    case Opcode::IMul32:
        if (const auto ab = operands())
            return ab->first * ab->second;
        return std::nullopt;
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32: {
        if (!inst->Arg(1).IsImmediate())
            return std::nullopt;
        const auto bound = MaxAddress(inst->Arg(0), invocations, depth + 1);
        if (!bound)
            return std::nullopt;
        const uint32_t shift = inst->Arg(1).U32();
        if (inst->GetOpcode() == Opcode::ShiftLeftLogical32)
            return shift >= 32 ? ~uint64_t{0} : *bound << shift;
        return shift >= 64 ? 0 : *bound >> shift;
    }
    default:
        return std::nullopt;
    }
}

struct ControlPointAddress {
    U32 control_point;
    U32 attribute;
    U32 component;
};

// Splits a byte address within a control point region into control point, vec4 attribute and
// component. With stride 64, address 100 gives control point 1 and offset 36, hence attribute 2
// and component 1. The second word of a 64-bit access is handled by moving the address on by 4
// first, so it may land in the next attribute.
ControlPointAddress AddressControlPoint(IREmitter& ir, U32 address, uint32_t stride, bool second) {
    ASSERT_MSG(stride != 0, "Tessellation control point stride 0");
    if (second)
        address = U32{ir.IAdd(address, ir.Imm32(4u))};
    const U32 control_point = ir.IDiv(address, ir.Imm32(stride));
    // Only the modulo may use the shortened address. The division above needs the multiples of the
    // stride, since they select the control point.
    const U32 offset = ir.IMod(TryOptimizeAddressModulo(ir, address, stride), ir.Imm32(stride));
    const U32 attribute = U32{ir.ShiftRightLogical(offset, ir.Imm32(4u))};
    const U32 component = U32{ir.ShiftRightLogical(U32{ir.BitwiseAnd(offset, ir.Imm32(15u))}, ir.Imm32(2u))};
    return {control_point, attribute, component};
}

F32 ReadTessControlPointAttribute(IREmitter& ir, const U32& address, uint32_t stride, bool second, bool output) {
    const ControlPointAddress at = AddressControlPoint(ir, address, stride, second);
    return output ? ir.ReadTcsGenericOuputAttribute(at.control_point, at.attribute, at.component)
                  : ir.GetTessGenericAttribute(at.control_point, at.attribute, at.component);
}

// Relies on the patch enumerators following Component0 consecutively. The last accepted dword is
// 119.
Patch GenericPatch(uint32_t dword) {
    ASSERT_MSG(dword < kNumPatchDwords, "Patch constant dword {} out of range", dword);
    return static_cast<Patch>(static_cast<uint64_t>(Patch::Component0) + dword);
}

// The load's value from one or two attribute reads; 64-bit loads pack two words.
void ReplaceLoad(IREmitter& ir, Inst& load, const auto& read_word) {
    Value result;
    if (load.GetOpcode() == Opcode::LoadSharedU32) {
        result = ir.BitCast<U32, F32>(read_word(false));
    } else {
        // The low word lies at the address itself and the high word four bytes further on, in the
        // order that StoredWords uses for writes.
        const U32 low = ir.BitCast<U32, F32>(read_word(false));
        const U32 high = ir.BitCast<U32, F32>(read_word(true));
        result = ir.PackUint2x32(ir.CompositeConstruct(low, high));
    }
    load.ReplaceUsesWith(result);
}

// The stored words of a 32- or 64-bit LDS write, as f32.
std::vector<F32> StoredWords(IREmitter& ir, const Inst& write) {
    if (write.GetOpcode() == Opcode::WriteSharedU32)
        return {ir.BitCast<F32, U32>(U32{write.Arg(1)})};
    const Value words = ir.UnpackUint2x32(U64{write.Arg(1)});
    return {ir.BitCast<F32, U32>(U32{ir.CompositeExtract(words, 0)}),
            ir.BitCast<F32, U32>(U32{ir.CompositeExtract(words, 1)})};
}

// Maps a dword index in the tessellation factor buffer to a patch slot. Quads use the enumerator
// order directly. A triangle has only three edges, so its index 3 is the interior factor and must
// not fall into the slot that index 3 has for a quad.
Patch TessFactorSlot(uint32_t index, uint32_t domain) {
    switch (domain) {
    case 0:  // isoline
        ASSERT(index < 2);
        return static_cast<Patch>(index);
    case 1:  // triangle: three edges, then the interior
        ASSERT(index < 4);
        return index == 3 ? Patch::TessellationLodInteriorU : static_cast<Patch>(index);
    case 2:  // quad
        ASSERT(index < 6);
        return static_cast<Patch>(index);
    default:
        UNREACHABLE_MSG("Unknown tessellation domain {}", domain);
    }
}

// Factors are usually computed as floats and cast to integers just for the store, so the cast is
// peeled off rather than undone by a second one.
F32 AsFloat(IREmitter& ir, const Value& word) {
    if (IsInst(word, Opcode::BitCastU32F32))
        return F32{word.InstRef()->Arg(0)};
    return ir.BitCast<F32, U32>(U32{word});
}

// Recognises a factor store by its address, whose third component is the factor buffer base.
// Returns false with the instruction untouched for anything else, so the caller can go on to treat
// it as an ordinary instruction; on true the store has been removed.
bool RewriteTessFactorStore(Inst& inst, const RuntimeInfo& runtime_info) {
    uint32_t words = 0;
    switch (inst.GetOpcode()) {
    case Opcode::StoreBufferU32:
        words = 1;
        break;
    case Opcode::StoreBufferU32x2:
        words = 2;
        break;
    case Opcode::StoreBufferU32x3:
        words = 3;
        break;
    case Opcode::StoreBufferU32x4:
        words = 4;
        break;
    default:
        return false;
    }
    // The construct is checked first because the address components are taken from it in the lines
    // that follow.
    if (!IsInst(inst.Arg(1), Opcode::CompositeConstructU32x3) ||
        !IsAttributeRead(GetBufferAddressComponent(inst, 2), Attribute::TessFactorsBufferBase))
        return false;
    const U32 first = GetBufferAddressComponent(inst, 0);
    ASSERT_MSG(first.IsImmediate() && first.U32() == 0, "unhandled pattern in tess factor store");
    const U32 second = GetBufferAddressComponent(inst, 1);
    const uint32_t inst_offset = static_cast<uint32_t>(inst.Flags<BufferInstInfo>().imm_offset);
    IREmitter ir{inst};
    const Value data = inst.Arg(2);
    // The words of a vector store: the operands of its construct, or extracts where constant propagation has
    // folded the construct of a loaded vector's components back into that vector.
    static constexpr std::array kConstructs{Opcode::CompositeConstructU32x2, Opcode::CompositeConstructU32x3,
                                            Opcode::CompositeConstructU32x4};
    // The test on the word count comes first, since a single-word store would index the table
    // below its start.
    const bool constructed = words > 1 && IsInst(data, kConstructs[words - 2]);
    const auto word = [&](uint32_t k) -> Value {
        if (words == 1)
            return data;
        return constructed ? data.InstRef()->Arg(k) : ir.CompositeExtract(data, k);
    };
    if (second.IsImmediate()) {
        // Immediate and register offsets are added in bytes before the shift. An immediate offset
        // of 8 plus an offset of 4 gives index 3, the interior factor of a triangle.
        const uint32_t index = (inst_offset + second.U32()) >> 2;
        for (uint32_t k = 0; k < words; ++k)
            ir.SetPatch(TessFactorSlot(index + k, runtime_info.hs_info.tess_domain), AsFloat(ir, word(k)));
    } else {
        // With an offset known only at run time the slot cannot be chosen here, so the dword index
        // itself is handed to the dynamic instruction, one for each word stored.
        const U32 base = U32{ir.ShiftRightLogical(U32{ir.IAdd(second, ir.Imm32(inst_offset))}, ir.Imm32(2u))};
        for (uint32_t k = 0; k < words; ++k) {
            const U32 index = k == 0 ? base : U32{ir.IAdd(base, ir.Imm32(k))};
            ir.SetTessFactorDynamic(index, AsFloat(ir, word(k)));
        }
    }
    RemoveInst(inst);
    return true;
}

// Without the constants every stride and base is 0, which rewrites the accesses into wrong attributes (or, as a
// pass-through, into none); the failed translation stops here as any other does.
void StopIfConstantsUnread(const Info& info) {
    ASSERT_MSG(!info.translation_failed, "Shader translation has failed");
}

// A pass-through hull shader writes no control points of its own, so each invocation copies the
// input control point with its own index. The stride is rounded up to whole vec4 attributes: 40
// bytes copy 3.
void CopyPassThroughControlPoints(Program& program, const RuntimeInfo::TessControl& hs) {
    IREmitter ir{*program.blocks.front(), AfterPrologue(program)};
    const uint32_t attributes = (hs.input_cp_stride + 15) / 16;
    for (uint32_t i = 0; i < attributes; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            const F32 value =
                ir.GetTessGenericAttribute(ir.GetAttributeU32(Attribute::InvocationId, 0), ir.Imm32(i), ir.Imm32(j));
            ir.SetTcsGenericAttribute(value, ir.Imm32(i), ir.Imm32(j));
        }
    }
}

}  // namespace

// Fills the stage's part of the runtime info and leaves tags in the LDS flags, both of which the
// matching transform needs. A shader without a recognisable constants buffer stops here.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    Info& info = program.info;
    const bool control = info.sw_stage == SwStage::TessellationControl;
    TessellationDataConstantBuffer constants{};
    MarkGdsAccesses(program);
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            // An immediate address has no operands to search, so it cannot lead to the constants
            // buffer.
            if (!IsLdsAccess(inst.GetOpcode()) || IsGdsAccess(inst) || inst.Arg(0).IsImmediate())
                continue;
            Inst* read = FindReachableConstantRead(inst.Arg(0).InstRef());
            if (read == nullptr)
                continue;
            const std::optional<SharpLocation> location = FindTessConstantSharp(read);
            if (!location)
                UNREACHABLE_MSG("Failed to match tess constant sharp");
            // The V# (or the table pointer) is read from the 16 user-data registers at compile time.
            const uint32_t reg = location->base == kUserDataBase ? location->offset : location->base;
            ASSERT_MSG(reg + 1 < kNumUserData, "Tess constant V# outside the user data (register {})", reg);
            // A non-negative offset serves as the sign that a buffer was already found. Later
            // blocks must then name the same location, because only one set of strides can be
            // kept.
            if (info.tess_constants_offset >= 0) {
                const SharpLocation stored{info.tess_constants_base_reg,
                                           static_cast<uint32_t>(info.tess_constants_offset)};
                ASSERT_MSG(stored == *location, "TessConstants V# is ambiguous");
            }
            // The location is stored before the read, which is passed nothing but the destination.
            info.tess_constants_base_reg = location->base;
            info.tess_constants_offset = static_cast<int32_t>(location->offset);
            if (!info.ReadTessConstantBuffer(constants)) {
                LOG_ERROR("Render.Recompiler", "Tessellation constants of shader {:#x} are not readable",
                          info.shader_hash);
                // The failure is only recorded here; StopIfConstantsUnread acts on it at the start
                // of the transform.
                info.translation_failed = true;
            }
            if (control) {
                runtime_info.hs_info.output_cp_stride = constants.hs_cp_stride;
                runtime_info.hs_info.input_cp_stride = constants.ls_stride;
                runtime_info.hs_info.output_region_base = constants.hs_output_base;
            } else {
                runtime_info.ds_info.output_cp_stride = constants.hs_cp_stride;
            }
            // One recognised access per block is enough. The loop still visits the other blocks,
            // which is where a conflicting location would be noticed.
            break;
        }
    }
    ASSERT_MSG(info.tess_constants_offset >= 0, "Tessellation shader reads no tessellation constants from user data");

    const SharpLocation stored{info.tess_constants_base_reg, static_cast<uint32_t>(info.tess_constants_offset)};
    // The cast compiles only if the structure is exactly nine dwords long, which keeps the indices
    // used below in step with its layout.
    const auto dwords = std::bit_cast<std::array<uint32_t, kNumTessConstants>>(constants);
    TessConstantUseWalker walker;
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            // An empty result compares unequal to the stored location, so reads of unrelated
            // buffers are passed over as well.
            if (inst.GetOpcode() != Opcode::ReadConstBuffer || FindTessConstantSharp(&inst) != stored)
                continue;
            const Value index = inst.Arg(1);
            ASSERT_MSG(index.IsImmediate(), "Tessellation constant read with dynamic index");
            const uint32_t dword = index.U32();
            ASSERT(dword < kNumTessConstants);
            switch (dword) {
            case 0:
                ASSERT(control);
                inst.ReplaceUsesWith(Value{dwords[0]});
                break;
            case 1:
                inst.ReplaceUsesWith(Value{dwords[1]});
                break;
            case 2:
            case 3:
                // The walk has to come before the replacement, because it follows the uses of this
                // read and afterwards there are none left. The zero then removes the base from the
                // address, leaving it relative to its region.
                walker.Walk(&inst, OutputControlPoints);
                inst.ReplaceUsesWith(Value{0u});
                break;
            case 5:
                walker.Walk(&inst, PatchConstants);
                inst.ReplaceUsesWith(Value{0u});
                break;
            default:
                // The remaining dwords keep their buffer read; they neither tag an address nor get
                // folded.
                break;
            }
        }
    }

    if (control) {
        // Asked only now, after the search above has filled in the hull shader's runtime info.
        const bool pass_through = runtime_info.hs_info.IsPassThrough();
        for (Block* block : program.blocks) {
            for (Inst& inst : *block) {
                if (inst.GetOpcode() != Opcode::BitFieldUExtract ||
                    !IsAttributeRead(inst.Arg(0), Attribute::PackedHullInvocationInfo) ||
                    !inst.Arg(1).IsImmediate() || !inst.Arg(2).IsImmediate())
                    continue;
                const uint32_t offset = inst.Arg(1).U32();
                const uint32_t count = inst.Arg(2).U32();
                // The low 8-bit field becomes zero because a Vulkan control shader addresses only
                // the patch it runs for.
                if (offset == 0 && count == 8) {
                    inst.ReplaceUsesWith(Value{0u});
                } else if (offset == 8 && count == 5) {
                    // The 5-bit field at bit 8 is the control point index, which Vulkan supplies
                    // as the invocation index. A pass-through shader gets 0 here, since its
                    // control points are copied separately with the real index.
                    if (pass_through) {
                        inst.ReplaceUsesWith(Value{0u});
                    } else {
                        IREmitter ir{inst};
                        inst.ReplaceUsesWith(ir.GetAttributeU32(Attribute::InvocationId, 0));
                    }
                }
            }
        }
    }
    // Folds the zeros and strides just put in. The transforms depend on it: many patch addresses
    // become immediates only here, and the domain shader accepts no others.
    ConstantPropagationPass(program.post_order_blocks);
}

// Rewrites factor stores, LDS loads and LDS writes of a control shader. The strides come from the
// preprocess, and a stride of 0 is refused as soon as an address must be divided by it.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    const Info& info = program.info;
    StopIfConstantsUnread(info);
    const RuntimeInfo::TessControl& hs = runtime_info.hs_info;
    const bool pass_through = hs.IsPassThrough();
    ForEachInstRewriting(program, [&](Inst& inst) {
        if (IsGdsAccess(inst)) {
            UnmarkGdsAccess(inst);
            return;
        }
        if (RewriteTessFactorStore(inst, runtime_info))
            return;
        const Opcode op = inst.GetOpcode();
        if (op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64) {
            const uint32_t region = GetAttributeRegionKind(inst, info, runtime_info);
            ASSERT_MSG(region != PatchConstants, "Unhandled read of patchconst attribute in hull shader");
            const bool output = region == OutputControlPoints;
            const uint32_t stride = output ? hs.output_cp_stride : hs.input_cp_stride;
            IREmitter ir{inst};
            const U32 address{inst.Arg(0)};
            ReplaceLoad(ir, inst, [&](bool second) {
                return ReadTessControlPointAttribute(ir, address, stride, second, output);
            });
            return;
        }
        if (op != Opcode::WriteSharedU32 && op != Opcode::WriteSharedU64)
            return;
        const uint32_t region = GetAttributeRegionKind(inst, info, runtime_info);
        ASSERT(region != InputControlPoints);
        IREmitter ir{inst};
        const U32 address{inst.Arg(0)};
        const std::vector<F32> words = StoredWords(ir, inst);
        for (uint32_t second = 0; second < words.size(); ++second) {
            if (region == OutputControlPoints) {
                // The control point index is not passed on. In Vulkan a control shader invocation
                // may write only its own output control point, so attribute and component are
                // sufficient.
                const ControlPointAddress at = AddressControlPoint(ir, address, hs.output_cp_stride, second != 0);
                ir.SetTcsGenericAttribute(words[second], at.attribute, at.component);
            } else if (address.IsImmediate()) {
                ir.SetPatch(GenericPatch(address.U32() / 4 + second), words[second]);
            } else {
                const uint32_t invocations = hs.NumOutputControlPoints();
                // Bounds the dwords this write can reach. With 4 invocations, InvocationId * 16 +
                // 8 is at most 56, so the first word needs a bound of 15 and the second one of 16.
                // An unknown maximum, or one past the end, gives the full 120.
                const std::optional<uint64_t> max = MaxAddress(address, invocations);
                const uint32_t bound =
                    max ? static_cast<uint32_t>(std::min<uint64_t>(*max / 4 + second, kNumPatchDwords - 1)) + 1
                        : kNumPatchDwords;
                U32 dword = U32{ir.ShiftRightLogical(address, ir.Imm32(2u))};
                if (second != 0)
                    dword = U32{ir.IAdd(dword, ir.Imm32(1u))};
                ir.SetPatchDynamic(dword, bound, words[second]);
            }
        }
        RemoveInst(inst);
    });
    if (pass_through)
        CopyPassThroughControlPoints(program, hs);
}

// The evaluation stage only reads: output control points through the stride and patch constants by
// dword. Other instructions, apart from marked global accesses, are left alone.
void DomainShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    const Info& info = program.info;
    StopIfConstantsUnread(info);
    ForEachInstRewriting(program, [&](Inst& inst) {
        if (IsGdsAccess(inst)) {
            UnmarkGdsAccess(inst);
            return;
        }
        const Opcode op = inst.GetOpcode();
        if (op != Opcode::LoadSharedU32 && op != Opcode::LoadSharedU64)
            return;
        const uint32_t region = GetAttributeRegionKind(inst, info, runtime_info);
        // An untagged load would mean the inputs of the hull shader, which a domain shader cannot
        // reach.
        ASSERT(region != InputControlPoints);
        IREmitter ir{inst};
        const U32 address{inst.Arg(0)};
        if (region == OutputControlPoints) {
            ReplaceLoad(ir, inst, [&](bool second) {
                return ReadTessControlPointAttribute(ir, address, runtime_info.ds_info.output_cp_stride, second,
                                                     false);
            });
            return;
        }
        ASSERT_MSG(address.IsImmediate(), "Patch constant read with a computed address in a domain shader");
        ReplaceLoad(ir, inst, [&](bool second) { return ir.GetPatch(GenericPatch(address.U32() / 4 + second)); });
    });
}

}  // namespace Shader::Optimization
