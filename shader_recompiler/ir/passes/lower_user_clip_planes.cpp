// User clip planes as clip distances: distance j is the dot product of the final position with plane j, read
// from a plane buffer that the host binds.
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/stage_pass_util.h"
#include "shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::Optimization {
namespace {

using namespace IR;

constexpr uint32_t kNumClipPlanes = 6;

bool ExportsOwnClipDistances(const HwVertexRuntimeInfo& vs_info) {
    const uint32_t first = static_cast<uint32_t>(Output::ClipDist0);
    for (uint32_t e = 0; e < std::min<uint32_t>(vs_info.export_count, 3); ++e)
        for (const Output code : vs_info.export_semantics[e])
            if (static_cast<uint32_t>(code) >= first && static_cast<uint32_t>(code) < first + 8)
                return true;
    return false;
}

void EmitPlaneDistances(IREmitter& ir, uint32_t buffer, uint32_t enable, const std::array<F32, 4>& position) {
    for (uint32_t j = 0; j < kNumClipPlanes; ++j) {
        if ((enable & (1u << j)) == 0)
            continue;
        const Value plane = ir.LoadBufferF32(4, ir.Imm32(buffer), ir.Imm32(4 * j), BufferInstInfo{});
        const auto coefficient = [&](size_t c) { return F32{ir.CompositeExtract(plane, c)}; };
        F32 d = F32{ir.FPMul(position[0], coefficient(0))};
        for (size_t c = 1; c < 4; ++c)
            d = F32{ir.FPFma(position[c], coefficient(c), d)};
        ir.SetAttribute(Attribute::ClipDistance, d, j);
    }
}

}  // namespace

void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    if (info.hw_stage != HwStage::Vertex)
        return;
    const auto buffer = static_cast<uint32_t>(info.buffers.size());
    if (info.buffers.size() == info.buffers.capacity()) {
        // A full list cannot take the plane buffer; the shader goes without user clip planes.
        LOG_WARNING("Render.Vulkan", "Skipping user clip plane lowering: shader {:#x} has no free buffer slot",
                    info.shader_hash);
        return;
    }
    BufferResource planes{};
    planes.word_locations.fill(0);
    planes.used_types = static_cast<uint32_t>(Type::F32);
    planes.buffer_type = BufferType::ClipPlanes;
    info.buffers.push_back(planes);

    const HwVertexRuntimeInfo& vs_info = runtime_info.hw_vs_info;
    const uint32_t enable = vs_info.clip_plane_enable & ((1u << kNumClipPlanes) - 1);
    if (enable == 0)
        return;
    if (ExportsOwnClipDistances(vs_info)) {
        LOG_WARNING("Render.Vulkan", "Skipping user clip plane lowering: shader {:#x} exports its own clip distances",
                    info.shader_hash);
        return;
    }

    // Position writes may sit in different branches, so each component is carried to the shader's end in a
    // virtual register that SSA construction resolves; the distances use the position every path leaves.
    std::array<bool, 4> written{};
    std::array<VirtualReg, 4> regs{};
    for (VirtualReg& reg : regs)
        reg = VirtualReg{program.next_virtual_register++, Type::F32};
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::SetAttribute || inst.Arg(0).Attribute() != Attribute::Position0)
                continue;
            const uint32_t component = inst.Arg(2).U32();
            ASSERT(component < 4);
            written[component] = true;
            IREmitter ir{*block, std::next(Block::InstructionList::s_iterator_to(inst))};
            ir.SetVirtualReg(regs[component], inst.Arg(1));
        }
    }
    if (!std::ranges::all_of(written, [](bool w) { return w; })) {
        // Nothing to measure: take the register writes back out.
        ForEachInstRewriting(program, [&](Inst& inst) {
            if (inst.GetOpcode() == Opcode::SetVirtualRegister &&
                std::ranges::find(regs, inst.Arg(0).VirtualReg()) != regs.end())
                RemoveInst(inst);
        });
        return;
    }
    // The shader ends in the blocks without successors, before their Epilogue once one is there.
    for (Block* block : program.blocks) {
        if (!block->ImmSuccessors().empty())
            continue;
        const auto epilogue = std::ranges::find_if(
            *block, [](const Inst& inst) { return inst.GetOpcode() == Opcode::Epilogue; });
        IREmitter ir{*block, epilogue};
        std::array<F32, 4> position;
        for (size_t c = 0; c < 4; ++c)
            position[c] = F32{ir.GetVirtualReg(regs[c])};
        EmitPlaneDistances(ir, buffer, enable, position);
    }
    RecordAttributeStores(program);
}

}  // namespace Shader::Optimization
