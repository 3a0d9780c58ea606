// When the device cannot give the shader its shared memory (too large, or needed in several widths without
// aliasing views), the workgroup's shared memory becomes its region of a storage buffer.
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_util.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

// Moves a compute shader's shared-memory accesses to a storage buffer in which each workgroup has
// its own slice. A scan collects the widths in use; if there are none, or the device can hold the
// memory as it is, the program stays unchanged. Otherwise one buffer is appended to the shader's
// resources, and its index becomes the handle that the rewritten loads, stores and atomics use.
// The rewrite turns a byte address within the workgroup into an element index within the whole
// buffer.
uint32_t CalculateSharedMemoryTypes(const IR::Program& program) {
    uint32_t types = 0;
    for (const IR::Block* block : program.blocks)
        for (const IR::Inst& inst : *block)
            if (IsSharedMemoryInst(inst.GetOpcode()))
                types |= static_cast<uint32_t>(SharedAccessType(inst.GetOpcode()));
    return types;
}

// log2 of the access width in bytes: the shift from byte address to buffer element index.
uint32_t ElementShift(IR::Type type) {
    switch (type) {
    case IR::Type::U16:
        return 1;
    case IR::Type::U64:
        return 3;
    default:
        return 2;
    }
}

IR::Value LowerAtomic(IR::IREmitter& ir, const IR::Inst& inst, const IR::Value& handle, const IR::Value& index) {
    const IR::BufferInstInfo flags{};
    const IR::Value data = inst.Arg(1);
    switch (inst.GetOpcode()) {
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        return ir.BufferAtomicIAdd(handle, index, data, flags);
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicSMin64:
        // Signed and unsigned minimum share one builder and differ only in the bool; the maximum
        // below works the same way.
        return ir.BufferAtomicIMin(handle, index, data, true, flags);
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64:
        return ir.BufferAtomicIMin(handle, index, data, false, flags);
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicSMax64:
        return ir.BufferAtomicIMax(handle, index, data, true, flags);
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64:
        return ir.BufferAtomicIMax(handle, index, data, false, flags);
    case Opcode::SharedAtomicISub32:
        return ir.BufferAtomicISub(handle, index, data, flags);
    case Opcode::SharedAtomicInc32:
        return ir.BufferAtomicInc(handle, index, flags);
    case Opcode::SharedAtomicDec32:
        return ir.BufferAtomicDec(handle, index, flags);
    case Opcode::SharedAtomicAnd32:
        return ir.BufferAtomicAnd(handle, index, data, flags);
    case Opcode::SharedAtomicOr32:
        return ir.BufferAtomicOr(handle, index, data, flags);
    case Opcode::SharedAtomicXor32:
        return ir.BufferAtomicXor(handle, index, data, flags);
    case Opcode::SharedAtomicCmpSwap32:
        return ir.BufferAtomicCmpSwap(handle, index, data, inst.Arg(2), flags);
    default:
        // The IR has no 64-bit buffer form of increment, decrement, subtraction, the bit operations and
        // compare-swap.
        UNREACHABLE_MSG("{} cannot be moved to a storage buffer", inst.GetOpcode());
    }
}

void LowerInst(IR::Inst& inst, const IR::Value& handle, uint32_t region_size) {
    const Opcode op = inst.GetOpcode();
    const IR::Type type = SharedAccessType(op);
    IR::IREmitter ir{inst};
    // Workgroup n starts at byte n * region_size. With a region of 4096 bytes, address 16 in
    // workgroup 3 becomes byte 12304, which for a 32-bit access is element 12304 >> 2 = 3076.
    const IR::U32 region_base{ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex, 0), ir.Imm32(region_size))};
    const IR::U32 address{ir.IAdd(IR::U32{inst.Arg(0)}, region_base)};
    // The index counts elements of the access's own width: byte 24 is element 12 for 16 bits, 6
    // for 32 bits and 3 for 64 bits.
    const IR::Value index = ir.ShiftRightLogical(address, ir.Imm32(ElementShift(type)));
    const IR::BufferInstInfo flags{};
    switch (op) {
    case Opcode::LoadSharedU16:
        inst.ReplaceUsesWith(ir.LoadBufferU16(handle, index, flags));
        return;
    case Opcode::LoadSharedU32:
        inst.ReplaceUsesWith(ir.LoadBufferU32(1, handle, index, flags));
        return;
    case Opcode::LoadSharedU64:
        inst.ReplaceUsesWith(ir.LoadBufferU64(handle, index, flags));
        return;
    case Opcode::WriteSharedU16:
        ir.StoreBufferU16(handle, index, IR::U16{inst.Arg(1)}, flags);
        // A store has no result to pass on, so the old instruction is invalidated instead of
        // having its uses replaced.
        inst.Invalidate();
        return;
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, index, inst.Arg(1), flags);
        inst.Invalidate();
        return;
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(handle, index, IR::U64{inst.Arg(1)}, flags);
        inst.Invalidate();
        return;
    default:
        inst.ReplaceUsesWith(LowerAtomic(ir, inst, handle, index));
        return;
    }
}

}  // namespace

void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info, const Profile& profile) {
    if (program.info.hw_stage != HwStage::Compute)
        return;
    const uint32_t size = runtime_info.cs_info.cs_shared_memory_size;
    const uint32_t types = CalculateSharedMemoryTypes(program);
    if (types == 0)
        return;
    // The memory stays only if it fits the limit and its widths can either alias or are just one.
    // Without the layout support, U16 and U32 together set two bits in the mask, so even a small
    // memory moves.
    if (size <= profile.max_shared_memory_size &&
        (profile.supports_workgroup_memory_explicit_layout || std::has_single_bit(types)))
        return;

    BufferResource buffer;
    buffer.inline_words = {};
    buffer.word_locations = {0, 0, 0, 0};
    // One buffer serves the accesses of all collected widths, so its entry carries the whole mask.
    buffer.used_types = types;
    buffer.buffer_type = BufferType::SharedMemory;
    buffer.is_written = true;
    // Taken before the push, while the size still equals the index that the new entry will get:
    // with five buffers present the handle is 5.
    const uint32_t handle = static_cast<uint32_t>(program.info.buffers.size());
    program.info.buffers.push_back(buffer);

    for (IR::Block* block : program.blocks)
        for (IR::Inst& inst : *block)
            if (IsSharedMemoryInst(inst.GetOpcode()))
                LowerInst(inst, IR::Value{handle}, size);
}

}  // namespace Shader::Optimization
