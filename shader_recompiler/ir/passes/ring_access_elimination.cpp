// Vertex rings become attributes: export-shader ring stores and local-shader LDS stores become output attributes,
// geometry-shader ring loads per-vertex input attributes, and geometry ring stores the exports that the copy
// shader would have made from them.
#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/export_position.h"
#include "shader_recompiler/ir/passes/resource_passes.h"
#include "shader_recompiler/ir/passes/stage_pass_util.h"
#include "shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::Optimization {
namespace {

using namespace IR;

// Parameters 0 to 31 only: a larger ring slot would name the built-ins that follow the parameters.
Attribute RingParam(uint32_t index) {
    ASSERT_MSG(index < 32, "Ring attribute Param{} out of range", index);
    return ParamAttribute(index);
}

// The flags are read as BufferInstInfo whatever the opcode, so the result means something only
// together with an opcode test, which each caller makes.
bool IsRingAccess(const Inst& inst) {
    const auto info = inst.Flags<BufferInstInfo>();
    return info.slc && info.glc;
}

uint32_t ImmediateOffset(const Inst& inst) {
    return static_cast<uint32_t>(inst.Flags<BufferInstInfo>().imm_offset);
}

// Ring addresses must already be constants when this pass runs, because attribute and vertex are
// chosen at compile time.
uint32_t ImmediateComponent(const Inst& inst, uint32_t component, const char* what) {
    const U32 value = GetBufferAddressComponent(inst, component);
    ASSERT_MSG(value.IsImmediate(), "Geometry ring access with a computed {}", what);
    return value.U32();
}

// Each 16 bytes of a ring vertex form one four-component attribute, with the position first.
// Offset 36 gives 36 / 16 - 1 = Param1 and (36 / 4) % 4 = component 1.
void EliminateExportRing(Program& program, const RuntimeInfo& runtime_info) {
    ForEachInstRewriting(program, [&](Inst& inst) {
        if (inst.GetOpcode() != Opcode::StoreBufferU32 || !IsRingAccess(inst))
            return;
        const uint32_t offset = ImmediateOffset(inst);
        // Bounds the store to one vertex, whose size is given in dwords, hence the factor of 4.
        ASSERT(offset < runtime_info.es_vertex_dwords * 4);
        const Attribute attribute = offset < 16 ? Attribute::Position0 : RingParam(offset / 16 - 1);
        IREmitter ir{inst};
        ir.SetAttribute(attribute, ir.BitCast<F32, U32>(U32{inst.Arg(2)}), (offset / 4) % 4);
        // Removal comes last, since the store supplies both the emitter's position and the data
        // operand.
        RemoveInst(inst);
    });
}

// The constant LDS address selects the parameter directly, with no slot set aside for position:
// byte 20 is component 1 of Param1.
void EliminateLocalLds(Program& program) {
    ForEachInstRewriting(program, [&](Inst& inst) {
        const Opcode op = inst.GetOpcode();
        if (op != Opcode::WriteSharedU32 && op != Opcode::WriteSharedU64)
            return;
        const Value address = inst.Arg(0);
        ASSERT(address.IsImmediate());
        const uint32_t byte = address.U32();
        IREmitter ir{inst};
        const auto store = [&](uint32_t at, const U32& word) {
            ir.SetAttribute(RingParam(at / 16), ir.BitCast<F32, U32>(word), (at / 4) % 4);
        };
        if (op == Opcode::WriteSharedU32) {
            store(byte, U32{inst.Arg(1)});
        } else {
            // A 64-bit write is split into two words, low word first, and each is placed
            // separately. A write at byte 12 thus fills component 3 of Param0 and component 0 of
            // Param1.
            const Value words = ir.UnpackUint2x32(U64{inst.Arg(1)});
            store(byte, U32{ir.CompositeExtract(words, 0)});
            store(byte + 4, U32{ir.CompositeExtract(words, 1)});
        }
        RemoveInst(inst);
    });
}

// The largest input primitive, a triangle with adjacency, has six vertices.
constexpr uint32_t kMaxGeometryInputVertices = 6;

// The copy shader is parsed first, because its map from ring offsets to attributes decides what
// every ring store turns into. The parsed data stays in Info after the pass.
void EliminateGeometryRings(Program& program, const RuntimeInfo& runtime_info) {
    const HwGeometryRuntimeInfo& gs_info = runtime_info.gs_info;
    Info& info = program.info;
    ASSERT_MSG(gs_info.copy_shader_code != nullptr, "Geometry shader without a copy shader");
    info.copy_shader_data = ParseCopyShader({gs_info.copy_shader_code, gs_info.copy_shader_size});
    const CopyShaderData& copy = info.copy_shader_data;

    // Taken as the larger of the register value and the copy shader's component count; too small a
    // size would make the ring wrap below fold distinct offsets together.
    uint32_t vertex_dwords = gs_info.vertex_item_size;
    if (copy.num_comps != 0 && vertex_dwords < copy.num_comps) {
        LOG_WARNING("Render.Vulkan", "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    vertex_dwords, copy.num_comps);
        vertex_dwords = copy.num_comps;
    }

    ForEachInstRewriting(program, [&](Inst& inst) {
        if (!IsRingAccess(inst))
            return;
        if (inst.GetOpcode() == Opcode::LoadBufferU32) {
            const bool indexed = inst.Flags<BufferInstInfo>().idxen;
            // The vertex offset is in address component 0 for indexed accesses and in component 1
            // otherwise. It counts four units per vertex, so 8 means vertex 2.
            const uint32_t vertex_offset = ImmediateComponent(inst, indexed ? 0 : 1, "vertex offset");
            const uint32_t ring_offset = ImmediateComponent(inst, 2, "ring offset");
            const uint32_t vertex = vertex_offset >> 2;
            ASSERT_MSG(vertex < kMaxGeometryInputVertices, "Geometry input vertex {} out of range", vertex);
            // Each dword takes 256 bytes of the ring and each attribute 1024. Offset 2304 gives
            // 2304 / 1024 - 1 = Param1 and (2304 >> 8) & 3 = component 1.
            const Attribute attribute =
                ring_offset < 1024 ? Attribute::Position0 : RingParam(ring_offset / 1024 - 1);
            IREmitter ir{inst};
            const U32 word = ir.BitCast<U32, F32>(ir.GetAttribute(attribute, (ring_offset >> 8) & 3, vertex));
            // Users of the load must be redirected before it is removed.
            inst.ReplaceUsesWith(word);
            RemoveInst(inst);
            return;
        }
        if (inst.GetOpcode() != Opcode::StoreBufferU32)
            return;
        // Output vertex v of a dword lies at offset + v * step: the vertex part is dropped, since the vertex is
        // the one that the next EmitVertex emits.
        const uint32_t offset = ImmediateOffset(inst);
        const uint32_t step = 4 * copy.output_vertices;
        ASSERT_MSG(step != 0, "Geometry ring store with a copy shader of fewer than two ring loads");
        // Rounds down to a multiple of the step. With four output vertices the step is 16, so
        // offset 40 drops 40 % 16 = 8 and becomes 32; an offset below the step becomes 0.
        uint32_t dword_offset = offset - (offset >= step ? offset % step : offset);
        const uint32_t ring_size = gs_info.max_output_vertices * vertex_dwords * 4;
        // Wraps offsets past the end of the ring: with a ring of 128 bytes, 160 becomes 32. The
        // zero test avoids a modulo by zero.
        if (ring_size != 0 && dword_offset >= ring_size)
            dword_offset %= ring_size;
        // The map is keyed by 16 times the offset used here, so 32 is looked up as 512.
        const auto it = copy.attr_map.find(dword_offset * 16);
        ASSERT_MSG(it != copy.attr_map.end(), "Geometry ring offset {:#x} is not read by the copy shader",
                   dword_offset * 16);
        const auto [attribute, component] = it->second;
        IREmitter ir{inst};
        const F32 value = ir.BitCast<F32, U32>(U32{inst.Arg(2)});
        // Positions go through ExportPosition, which also receives the geometry state, while other
        // attributes are stored directly.
        if (attribute >= Attribute::Position0 && attribute <= Attribute::Position3)
            ExportPosition(ir, gs_info, false, attribute, component, value);
        else
            ir.SetAttribute(attribute, value, component);
        RemoveInst(inst);
    });
}

}  // namespace

void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info) {
    switch (program.info.hw_stage) {
    case HwStage::Export:
        EliminateExportRing(program, runtime_info);
        break;
    case HwStage::Local:
        EliminateLocalLds(program);
        break;
    case HwStage::Geometry:
        EliminateGeometryRings(program, runtime_info);
        break;
    default:
        return;
    }
    // Has to follow the rewrite, since the ring and LDS stores become attribute stores only there.
    // Stages without a rewrite return before this point.
    RecordAttributeStores(program);
}

}  // namespace Shader::Optimization
