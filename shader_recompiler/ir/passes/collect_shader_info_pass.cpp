// The final sweep over a shader's IR: every fact the back end and the rasterizer need goes into its Info.
#include "common/env.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_util.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

// Walks the instructions of a shader once and records in its Info which features, attributes,
// patches and buffers it uses. CollectShaderInfoPass calls Visit for each instruction; Visit sets
// flags and mask bits, and adds a buffer at the first ReadConst. Direct memory access is settled
// only after the walk, when its marks are either withdrawn or backed by two more buffers. AddType
// relies on the IR types being distinct bits, so that one mask can hold several.
void AddType(uint32_t& mask, IR::Type type) {
    mask |= static_cast<uint32_t>(type);
}

// Builds a record for a buffer that the passes add themselves. It has no descriptor in the
// shader's data, hence the empty inline words and zero word locations.
BufferResource MakeBuffer(BufferType type, IR::Type used, bool written) {
    BufferResource buffer;
    buffer.inline_words = {};
    buffer.word_locations = {0, 0, 0, 0};
    buffer.buffer_type = type;
    buffer.used_types = static_cast<uint32_t>(used);
    buffer.is_written = written;
    return buffer;
}

// The generic patch component of a patch value; the passes emit GetPatch for generic patches only.
uint32_t PatchBit(IR::Patch patch) {
    // Four consecutive enumerators make up one generic patch, so all four components share a bit:
    // Component0 + 5 gives 5 / 4 = bit 1.
    return (static_cast<uint32_t>(patch) - static_cast<uint32_t>(IR::Patch::Component0)) / 4;
}

}  // namespace

// Adds the facts of one instruction to info. Marks are only ever set here, not cleared, so the
// result does not depend on how often an opcode occurs.
void Visit(Info& info, const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    // Shared memory instructions are fully handled here and do not reach the switch below.
    if (IsSharedMemoryInst(op)) {
        AddType(info.shared_types, SharedAccessType(op));
        info.uses_shared_int64_atomics |= IsShared64Atomic(op);
        return;
    }
    switch (op) {
    case Opcode::Discard:
    case Opcode::DiscardCond:
        info.uses_discard = true;
        break;
    case Opcode::ReadConst:
        // The flag doubles as a guard, so that a shader with many ReadConst instructions gets a
        // single Flatbuf buffer.
        if (!info.uses_read_const) {
            info.buffers.push_back(MakeBuffer(BufferType::Flatbuf, IR::Type::U32, false));
            info.uses_read_const = true;
        }
        // A ReadConst with no flags set asks for direct memory access; CollectShaderInfoPass may
        // still withdraw that.
        if (inst.Flags() == 0) {
            info.read_const_kinds |= 0b11;
            info.uses_dma = true;
        }
        break;
    case Opcode::GetUserData:
        // One bit per scalar register, so the register number must be below 32.
        info.ud_mask |= 1u << static_cast<uint32_t>(inst.Arg(0).ScalarReg());
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32:
        // Each attribute has its own mask with one bit per component: loading component 2 sets
        // 0b100.
        info.attribute_loads[static_cast<size_t>(inst.Arg(0).Attribute())] |=
            static_cast<uint8_t>(1u << inst.Arg(1).U32());
        break;
    case Opcode::SetAttribute:
        // A store carries its component in argument 2, where a load has it in argument 1.
        info.attribute_stores[static_cast<size_t>(inst.Arg(0).Attribute())] |=
            static_cast<uint8_t>(1u << inst.Arg(2).U32());
        break;
    case Opcode::GetPatch:
        info.patch_mask |= 1u << PatchBit(inst.Arg(0).Patch());
        break;
    case Opcode::SetPatch: {
        const IR::Patch patch = inst.Arg(0).Patch();
        // These comparisons rely on the enumerator order: outer levels first, then inner levels,
        // then the generic components. PatchBit would wrap below zero for a tessellation level.
        if (patch <= IR::Patch::TessellationLodBottom)
            info.stores_tess_level_outer = true;
        else if (patch <= IR::Patch::TessellationLodInteriorV)
            info.stores_tess_level_inner = true;
        else
            info.patch_mask |= 1u << PatchBit(patch);
        break;
    }
    case Opcode::SetPatchDynamic: {
        // Argument 1 counts components, rounded up to whole patches of four and capped at 30: 10
        // components give (10 + 3) / 4 = 3 patches.
        const uint32_t count = std::min((inst.Arg(1).U32() + 3) / 4, 30u);
        // The target patch is not known here, so the lowest count patches are all marked; 3 gives
        // 0b111. Zero needs its own case because shifting a 32-bit value by 32 is undefined.
        info.patch_mask |= count == 0 ? 0 : (~0u >> (32 - count));
        break;
    }
    // The level is chosen at run time, so both outer and inner count as stored.
    case Opcode::SetTessFactorDynamic:
        info.stores_tess_level_outer = true;
        info.stores_tess_level_inner = true;
        break;
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        info.uses_buffer_int64_atomics = true;
        break;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        info.uses_buffer_float_min_max = true;
        break;
    case Opcode::ImageAtomicFMax32:
    case Opcode::ImageAtomicFMin32:
        info.uses_image_float_min_max = true;
        break;
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
        info.uses_fp16 = true;
        break;
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
        info.uses_fp64 = true;
        break;
    case Opcode::PackUfloat10_11_11:
        info.uses_pack_10_11_11 = true;
        break;
    case Opcode::UnpackUfloat10_11_11:
        info.uses_unpack_10_11_11 = true;
        break;
    case Opcode::BitwiseXor32:
        info.uses_bitwise_xor = true;
        break;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        info.uses_image_gather = true;
        break;
    case Opcode::ImageQueryDimensions:
        info.uses_image_query = true;
        break;
    // Unlike a plain size query, this one also depends on the implicit level of detail.
    case Opcode::ImageQueryLod:
        info.uses_image_query = true;
        info.uses_implicit_lod = true;
        break;
    case Opcode::ImageSampleImplicitLod:
    case Opcode::ImageSampleDrefImplicitLod:
        info.uses_implicit_lod = true;
        break;
    case Opcode::ImageWrite:
        info.writes_images = true;
        break;
    case Opcode::LaneId:
        info.uses_lane_id = true;
        break;
    case Opcode::QuadBroadcast:
        info.uses_quad_broadcast = true;
        break;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        info.uses_shuffle = true;
        break;
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
    case Opcode::WriteLane:
        info.uses_group_ballot = true;
        break;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    // Appending and consuming are marked like the ballots, as needing both group ballots and the
    // lane index.
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        info.uses_group_ballot = true;
        info.uses_lane_id = true;
        break;
    case Opcode::Memtime:
        info.uses_shader_clock = true;
        break;
    default:
        break;
    }
}

// Runs after the other passes have settled the instructions, since a later change to them would
// not be reflected in the Info. The walk covers post_order_blocks, not the blocks list.
void CollectShaderInfoPass(IR::Program& program, const Profile& /*profile*/) {
    Info& info = program.info;
    for (IR::Block* block : program.post_order_blocks)
        for (const IR::Inst& inst : *block)
            Visit(info, inst);

    // Static, so the switch is read on the first run and keeps that value for the rest of the
    // process.
    static const bool direct_memory_access =
        EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_DIRECT_MEMORY_ACCESS"), false);
    // Takes back what Visit marked for ReadConst without flags. The Flatbuf buffer and
    // uses_read_const stay, since they do not depend on this switch.
    if (!direct_memory_access) {
        info.uses_dma = false;
        info.read_const_kinds = 0;
        return;
    }
    if (info.uses_dma) {
        // Added after the walk, at the end of the list, so the indices of buffers already there do
        // not move. Both are marked as written.
        info.buffers.push_back(MakeBuffer(BufferType::BdaPagetable, IR::Type::U64, true));
        info.buffers.push_back(MakeBuffer(BufferType::FaultBuffer, IR::Type::U32, true));
        LOG_ERROR("Render", "Enabling DMA for shader {:#x}", info.shader_hash);
    }
}

}  // namespace Shader::Optimization
