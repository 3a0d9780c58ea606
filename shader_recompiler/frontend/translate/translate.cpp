/*
 * Turns decoded GCN instructions into IR, one block at a time, and sets up the registers a shader
 * expects to find at entry. EmitPrologue copies user data into the first scalar registers and then
 * lets the stage's own prologue place system values in the registers after them. Translate walks a
 * block's instructions and hands each to the emitter for its category, with fetch shader calls
 * taken out beforehand. Both point the shared emitter at their block before they emit anything,
 * and pc, which the instruction emitters read, is kept up to date by Translate alone.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <algorithm>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

using IR::Attribute;

// The barycentric inputs in the order the hardware lays them into the first vector registers, one per
// SPI_PS_INPUT_ADDR bit from bit 0.
struct BarycentricInput {
    Attribute attribute;
    // Consecutive vector registers the input takes up, whether or not the prologue writes them.
    uint32_t registers;
};
// The position in the table is the bit number, so entries cannot be reordered. The constructor and
// EmitFragmentPrologue both walk it and must agree on the layout; with every bit set the inputs
// fill v0 to v14.
constexpr std::array<BarycentricInput, 7> kBarycentricInputs{{
    {Attribute::BaryCoordSmoothSample, 2},
    {Attribute::BaryCoordSmooth, 2},
    {Attribute::BaryCoordSmoothCentroid, 2},
    {Attribute::BaryCoordPullModel, 3},
    {Attribute::BaryCoordNoPerspSample, 2},
    {Attribute::BaryCoordNoPersp, 2},
    {Attribute::BaryCoordNoPerspCentroid, 2},
}};

constexpr uint32_t kLineStippleBit = 7;
constexpr uint32_t kPosXBit = 8;
constexpr uint32_t kFrontFaceBit = 12;
constexpr uint32_t kAncillaryBit = 13;
constexpr uint32_t kSampleCoverageBit = 14;

// SH offsets of the first user-data register, per hardware stage.
constexpr std::array<uint16_t, 7> indirect_sgpr_offsets{0, 0x4C, 0, 0xCC, 0, 0x14C, 0};

// Indexed by the numeric value of InstCategory in LogMissingOpcode, so the order has to follow
// that enum.
constexpr std::array<std::string_view, 10> kCategoryNames{
    "Undefined",    "ScalarALU", "ScalarMemory",        "VectorALU", "VectorMemory",
    "FlowControl", "DataShare", "VectorInterpolation", "Export",    "DebugProfile",
};

bool IsSet(uint32_t flags, uint32_t bit) {
    return ((flags >> bit) & 1) != 0;
}

}  // namespace

uint8_t UdRegFromShOffset(uint16_t sh_offset, HwStage stage) {
    // Zero means that the draw supplies no such register; callers test for 0xFF before using the
    // result.
    if (sh_offset == 0)
        return 0xFF;
    const auto index = static_cast<size_t>(stage);
    ASSERT(index < indirect_sgpr_offsets.size());
    // The subtraction is unsigned, so an offset below the stage's base wraps to a huge number and
    // fails the range check too. With a base of 0x4C, offset 0x4E gives register 2.
    const uint32_t reg = static_cast<uint32_t>(sh_offset) - indirect_sgpr_offsets[index];
    ASSERT_MSG(reg < 16, "Out of bounds indirect SGPR copy");
    return static_cast<uint8_t>(reg);
}

// Scratch registers are numbered from the end of the shader's own allocation, so they cannot
// collide with registers the program uses. For the fragment stage it also records which
// barycentric input each leading vector register holds.
Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_}, runtime_info{runtime_info_}, profile{profile_},
      next_scratch_vgpr{runtime_info_.num_allocated_vgprs} {
    scratch_vgprs.max_load_factor(1.0f);
    if (runtime_info.hw_stage != HwStage::Fragment)
        return;
    size_t next = 0;
    for (uint32_t bit = 0; bit < kBarycentricInputs.size(); ++bit) {
        if (!IsSet(runtime_info.fs_info.input_addr, bit))
            continue;
        // One entry per register, not per input: with only bits 1 and 3 set, entries 0 and 1 are
        // BaryCoordSmooth and entries 2 to 4 are BaryCoordPullModel.
        for (uint32_t i = 0; i < kBarycentricInputs[bit].registers; ++i)
            interp_by_vgpr[next++] = kBarycentricInputs[bit].attribute;
    }
}

void Translator::EmitPrologue(IR::Block* first_block) {
    // Inserting at the start of the block puts the prologue ahead of anything the block already
    // holds. The emitter has to exist before ir() is used below.
    emitter.emplace(*first_block, first_block->begin());
    IR::IREmitter& e = ir();
    e.Prologue();
    e.SetExec(e.Imm1(true));
    IR::ScalarReg sgpr{0};
    for (uint32_t i = 0; i < runtime_info.num_user_data; ++i) {
        const IR::ScalarReg reg{i};
        e.SetScalarReg(reg, e.GetUserData(reg));
    }
    // First scalar register after the user data. Stage prologues that place system values there
    // advance it once per value, so a disabled value leaves no gap.
    sgpr = IR::ScalarReg{runtime_info.num_user_data};

    switch (info.sw_stage) {
    case SwStage::Fragment:
        EmitFragmentPrologue(sgpr);
        break;
    case SwStage::TessellationControl:
        e.SetVectorReg(IR::VectorReg{0}, e.GetAttributeU32(Attribute::PrimitiveId, 0));
        e.SetVectorReg(IR::VectorReg{1}, e.GetAttributeU32(Attribute::PackedHullInvocationInfo, 0));
        // With 8 user-data registers and this flag set, OffChipLdsBase lands in s8 and
        // TessFactorsBufferBase in s9; without it, TessFactorsBufferBase moves down to s8.
        if (runtime_info.hs_info.offchip_lds_enable == 1) {
            e.SetScalarReg(sgpr, e.GetAttributeU32(Attribute::OffChipLdsBase, 0));
            sgpr = sgpr + 1;
        }
        e.SetScalarReg(sgpr, e.GetAttributeU32(Attribute::TessFactorsBufferBase, 0));
        sgpr = sgpr + 1;
        break;
    case SwStage::TessellationEval:
        e.SetVectorReg(IR::VectorReg{0}, e.GetAttribute(Attribute::TessellationEvaluationPointU, 0, 0));
        e.SetVectorReg(IR::VectorReg{1}, e.GetAttribute(Attribute::TessellationEvaluationPointV, 0, 0));
        e.SetVectorReg(IR::VectorReg{2}, e.Imm32(0u));
        e.SetVectorReg(IR::VectorReg{3}, e.GetAttributeU32(Attribute::PrimitiveId, 0));
        break;
    case SwStage::Vertex:
        EmitVertexPrologue();
        break;
    case SwStage::Geometry:
        EmitGeometryPrologue();
        break;
    case SwStage::Compute:
        EmitComputePrologue(sgpr);
        break;
    default:
        UNREACHABLE_MSG("Unknown shader stage");
    }
}

// Vector registers are packed in bit order of input_addr, so each set bit has to advance vgpr by
// the right count or all later inputs shift. en_flags does not affect the layout: from the
// position inputs on, it only decides whether a reserved register gets the real value or a
// constant.
void Translator::EmitFragmentPrologue(IR::ScalarReg&) {
    IR::IREmitter& e = ir();
    const auto& fs = runtime_info.fs_info;
    const uint32_t addr = fs.input_addr;
    const uint32_t enable = fs.en_flags;
    IR::VectorReg vgpr{0};
    if (runtime_info.hw_stage == HwStage::Fragment) {
        const bool has_barycentrics =
            profile.supports_explicit_vertex_parameter || profile.supports_fragment_barycentric;
        for (uint32_t bit = 0; bit < kBarycentricInputs.size(); ++bit) {
            if (!IsSet(addr, bit))
                continue;
            const BarycentricInput& input = kBarycentricInputs[bit];
            for (uint32_t comp = 0; comp < input.registers; ++comp) {
                if (has_barycentrics)
                    e.SetVectorReg(vgpr, e.GetAttribute(input.attribute, comp, 0));
                // Advances even when the profile cannot supply barycentrics, which keeps the later
                // inputs in place and in step with interp_by_vgpr.
                vgpr = vgpr + 1;
            }
        }
    }
    // The register is reserved but never written; only its place in the layout matters here.
    if (IsSet(addr, kLineStippleBit))
        vgpr = vgpr + 1;
    for (uint32_t comp = 0; comp < 4; ++comp) {
        const uint32_t bit = kPosXBit + comp;
        if (!IsSet(addr, bit))
            continue;
        if (!IsSet(enable, bit)) {
            e.SetVectorReg(vgpr, e.Imm32(0.0f));
        } else {
            const IR::F32 coord = e.GetAttribute(Attribute::FragCoord, comp, 0);
            // The fourth component is stored as its reciprocal, so 0.25 becomes 4.0; the other
            // three go in unchanged.
            e.SetVectorReg(vgpr, comp == 3 ? IR::F32{e.FPRecip(coord)} : coord);
        }
        vgpr = vgpr + 1;
    }
    if (IsSet(addr, kFrontFaceBit)) {
        if (!IsSet(enable, kFrontFaceBit)) {
            e.SetVectorReg(vgpr, e.Imm32(0u));
        } else {
            const IR::U1 front = e.GetAttributeU1(Attribute::IsFrontFace, 0);
            // The flag picks the encoding the shader will test: integer 1 or 0, or else float 1.0
            // or -1.0.
            if (fs.front_face_all_bits == 1)
                e.SetVectorReg(vgpr, IR::U32{e.Select(front, e.Imm32(1u), e.Imm32(0u))});
            else
                e.SetVectorReg(vgpr, IR::F32{e.Select(front, e.Imm32(1.0f), e.Imm32(-1.0f))});
        }
        vgpr = vgpr + 1;
    }
    if (IsSet(addr, kAncillaryBit)) {
        e.SetVectorReg(vgpr, IsSet(enable, kAncillaryBit) ? e.GetAttributeU32(Attribute::PackedAncillary, 0)
                                                          : e.Imm32(0u));
        vgpr = vgpr + 1;
    }
    if (IsSet(addr, kSampleCoverageBit)) {
        if (!IsSet(enable, kSampleCoverageBit)) {
            e.SetVectorReg(vgpr, e.Imm32(0u));
        } else {
            IR::U32 mask = e.Imm32(1u);
            if (fs.num_samples >= 2) {
                // Four samples keep the low bits 0xF. The cap of 16 limits the mask to 0xFFFF and
                // keeps the shift within 32 bits. Below two samples the mask is simply 1 and
                // SampleMask is not read.
                const uint32_t samples = std::min<uint32_t>(fs.num_samples, 16);
                mask = IR::U32{e.BitwiseAnd(e.GetAttributeU32(Attribute::SampleMask, 0),
                                            e.Imm32(static_cast<uint32_t>((1u << samples) - 1)))};
            }
            // Helper invocations report no coverage, whatever the mask says.
            const IR::U1 helper = e.GetAttributeU1(Attribute::IsHelperInvocation, 0);
            e.SetVectorReg(vgpr, IR::U32{e.Select(helper, e.Imm32(0u), mask)});
        }
        vgpr = vgpr + 1;
    }
}

void Translator::EmitVertexPrologue() {
    IR::IREmitter& e = ir();
    const auto& vs = runtime_info.vs_info;
    const uint8_t bv = UdRegFromShOffset(vs.base_vertex_sh_offset, info.hw_stage);
    const uint8_t bi = UdRegFromShOffset(vs.base_instance_sh_offset, info.hw_stage);
    // Runs after EmitPrologue has copied the user data, so the draw's base value replaces whatever
    // was loaded into that register.
    if (bv != 0xFF)
        e.SetScalarReg(IR::ScalarReg{bv}, e.GetAttributeU32(Attribute::BaseVertex, 0));
    if (bi != 0xFF)
        e.SetScalarReg(IR::ScalarReg{bi}, e.GetAttributeU32(Attribute::BaseInstance, 0));

    // The index minus the draw's base, unless the fetch shader adds the base itself.
    const auto based_index = [&](Attribute index, Attribute base, uint8_t base_reg, int8_t fetch_reg,
                                 const char* message) {
        const IR::U32 value = e.GetAttributeU32(index, 0);
        if (base_reg == 0xFF)
            return value;
        if (fetch_data && fetch_reg != -1) {
            // Both sources name a register for the same base, so they have to agree; a mismatch
            // would leave the fetch shader reading some other user data.
            ASSERT_MSG(static_cast<uint8_t>(fetch_reg) == base_reg, "{}", message);
            return value;
        }
        // A VertexId of 105 with a BaseVertex of 100 gives 5.
        return IR::U32{e.ISub(value, e.GetAttributeU32(base, 0))};
    };
    // -1 stands for no register. fetch_data has to be filled in before the prologue is emitted, or
    // the fetch shader's registers are ignored here.
    const int8_t fetch_bv = fetch_data ? fetch_data->base_vertex_sgpr : int8_t{-1};
    const int8_t fetch_bi = fetch_data ? fetch_data->base_instance_sgpr : int8_t{-1};
    e.SetVectorReg(IR::VectorReg{0}, based_index(Attribute::VertexId, Attribute::BaseVertex, bv, fetch_bv,
                                                 "Fetch shader in indirect draw uses wrong base vertex"));

    const uint32_t count = runtime_info.num_input_vgprs;
    // The local stage gets zero in v1 and no step rates, while v3 below is set up the same way for
    // both paths.
    if (info.hw_stage == HwStage::Local) {
        if (count >= 1)
            e.SetVectorReg(IR::VectorReg{1}, e.Imm32(0u));
    } else {
        const auto stepped = [&](uint32_t rate) {
            // A rate of zero yields a constant and so never reaches the division. With a rate of
            // 2, instance 7 gives 3.
            if (rate == 0)
                return e.Imm32(0u);
            return e.IDiv(e.GetAttributeU32(Attribute::InstanceId, 0), e.Imm32(rate));
        };
        if (count >= 1)
            e.SetVectorReg(IR::VectorReg{1}, stepped(vs.step_rate_0));
        if (count >= 2)
            e.SetVectorReg(IR::VectorReg{2}, stepped(vs.step_rate_1));
    }
    if (count >= 3)
        e.SetVectorReg(IR::VectorReg{3}, based_index(Attribute::InstanceId, Attribute::BaseInstance, bi, fetch_bi,
                                                     "Fetch shader in indirect draw uses wrong base instance"));
}

void Translator::EmitGeometryPrologue() {
    IR::IREmitter& e = ir();
    // Vertex offsets of the ES-GS ring, cumulative from the richest primitive down.
    constexpr std::array<uint32_t, 5> kOffsetRegs{6, 5, 4, 3, 1};
    // Starting at the array's size means that a primitive type not listed below writes no offsets
    // at all.
    uint32_t first = kOffsetRegs.size();
    switch (runtime_info.gs_info.input_primitive) {
    case 12:
    case 13:
        first = 0;
        break;
    case 10:
    case 11:
        first = 2;
        break;
    case 4:
    case 6:
    case 17:
        first = 3;
        break;
    case 2:
    case 3:
        first = 4;
        break;
    default:
        break;
    }
    // Each register gets its vertex's offset, counted up from the end of the list: with first at
    // 3, v3 gets 2 and v1 gets 1, and v0 gets 0 below. With first at 0, v6 gets 5.
    for (uint32_t i = first; i < kOffsetRegs.size(); ++i)
        e.SetVectorReg(IR::VectorReg{kOffsetRegs[i]}, e.Imm32(static_cast<uint32_t>(kOffsetRegs.size() - i)));
    e.SetVectorReg(IR::VectorReg{0}, e.Imm32(0u));
    e.SetVectorReg(IR::VectorReg{2}, e.GetAttributeU32(Attribute::PrimitiveId, 0));
}

void Translator::EmitComputePrologue(IR::ScalarReg& sgpr) {
    IR::IREmitter& e = ir();
    for (uint32_t comp = 0; comp < 3; ++comp)
        e.SetVectorReg(IR::VectorReg{comp}, e.GetAttributeU32(Attribute::LocalInvocationId, comp));
    for (uint32_t comp = 0; comp < 3; ++comp) {
        // Disabled components take no register: with x and z enabled and sgpr at s4, x goes to s4
        // and z to s5.
        if (runtime_info.cs_info.tgid_enable[comp] != 1)
            continue;
        e.SetScalarReg(sgpr, e.GetAttributeU32(Attribute::WorkgroupId, comp));
        sgpr = sgpr + 1;
    }
}

void Translator::Translate(IR::Block* block, uint32_t start_pc, IR::Condition condition,
                           std::span<const GcnInst> insts) {
    // An empty range leaves the block untouched, without even a branch condition.
    if (insts.empty())
        return;
    emitter.emplace(*block, block->begin());
    pc = start_pc;
    for (const GcnInst& inst : insts) {
        // Advanced before the instruction is translated, so emitters see the position of the next
        // instruction; S_GETPC_B64 depends on this.
        pc += inst.length;
        // In these stages the call is taken as the jump into the fetch shader and is replaced by
        // what EmitFetch emits. Any other stage trips the assertion.
        if (inst.opcode == Opcode::S_SWAPPC_B64) {
            ASSERT(info.hw_stage == HwStage::Vertex || info.hw_stage == HwStage::Export ||
                   info.hw_stage == HwStage::Local);
            EmitFetch(inst);
            continue;
        }
        TranslateInstruction(inst);
    }
    // Emitted last, so the condition sees the state left by the block's final instruction. The
    // constant conditions need no reference.
    if (condition != IR::Condition::False && condition != IR::Condition::True)
        block->SetBranchCondition(ir().ConditionRef(ir().Condition(condition)));
}

void Translator::TranslateInstruction(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
        EmitScalarAlu(inst);
        break;
    case InstCategory::ScalarMemory:
        EmitScalarMemory(inst);
        break;
    case InstCategory::VectorALU:
        EmitVectorAlu(inst);
        break;
    case InstCategory::VectorMemory:
        EmitVectorMemory(inst);
        break;
    case InstCategory::FlowControl:
        EmitFlowControl(inst);
        break;
    case InstCategory::DataShare:
        EmitDataShare(inst);
        break;
    case InstCategory::VectorInterpolation:
        EmitVectorInterpolation(inst);
        break;
    case InstCategory::Export:
        EmitExport(inst);
        break;
    // Accepted and dropped, as these instructions add nothing to the IR.
    case InstCategory::DebugProfile:
        break;
    default:
        UNREACHABLE();
    }
}

void Translator::LogMissingOpcode(const GcnInst& inst) {
    const auto category = static_cast<uint32_t>(inst.category);
    // A category outside the table is logged with an empty name instead of reading past the end.
    const std::string_view category_name = category < kCategoryNames.size() ? kCategoryNames[category] : "";
    LOG_ERROR("Render.Recompiler", "Unknown opcode {} ({}, category = {})", NameOf(inst.opcode),
              static_cast<uint32_t>(inst.opcode), category_name);
    info.translation_failed = true;
}

IR::VectorReg Translator::GetScratchVgpr(uint32_t id) {
    // The same id keeps returning the same register, and a new id takes the next free one. With 24
    // allocated registers, the first id gets v24 and the second v25.
    const auto [it, inserted] = scratch_vgprs.try_emplace(id);
    if (inserted) {
        ASSERT_MSG(next_scratch_vgpr < IR::kNumVectorRegs, "Out of VGPRs");
        it->second = IR::VectorReg{next_scratch_vgpr++};
    }
    return it->second;
}

}  // namespace Shader::Gcn
