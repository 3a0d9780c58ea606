// Vector memory: the dispatcher of the MUBUF, MTBUF and MIMG encodings, and the buffer loads, stores and atomics.
// The handlers pass the raw address parts and the instruction's control bits on to the IR; the passes work out
// the real addresses and formats from them and the descriptor.
#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

// What every buffer instruction hands to IR: the (index, offset, soffset) vector, its control bits and the V#.
struct BufferAccess {
    IR::Value address;
    IR::BufferInstInfo info;
    IR::Value resource;
};

BufferAccess BufferPrologue(Translator& t, const GcnInst& inst, bool typed) {
    IR::IREmitter& ir = t.ir();
    const InstControlMUBUF& mubuf = inst.control.buffer;
    const IR::VectorReg vaddr{inst.src[0].code};
    const IR::U32 index = mubuf.idxen ? ir.GetVectorReg(vaddr) : ir.Imm32(0u);
    const IR::U32 offset = mubuf.offen ? ir.GetVectorReg(vaddr + (mubuf.idxen ? 1 : 0)) : ir.Imm32(0u);
    const IR::U32 soffset = t.GetSrc<IR::U32>(inst.src[3]);

    BufferAccess access;
    access.address = ir.CompositeConstruct(index, offset, soffset);
    access.info.idxen = mubuf.idxen;
    access.info.offen = mubuf.offen;
    access.info.imm_offset = mubuf.offset;
    access.info.slc = mubuf.slc;
    access.info.glc = mubuf.glc;
    access.info.typed = typed;
    if (inst.encoding == InstEncoding::MTBUF) {
        access.info.dfmt = inst.control.mtbuf.dfmt;
        access.info.nfmt = inst.control.mtbuf.nfmt;
    }
    access.info.pc = t.pc & 0xFFFF;

    const IR::ScalarReg srsrc = IR::ScalarReg{0} + static_cast<int>(inst.src[2].code * 4);
    access.resource = ir.CompositeConstruct(ir.GetScalarReg(srsrc), ir.GetScalarReg(srsrc + 1),
                                            ir.GetScalarReg(srsrc + 2), ir.GetScalarReg(srsrc + 3));
    return access;
}

}  // namespace

void Translator::EmitVectorMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    // Buffer loads: dwords, instruction typed, buffer typed, width, signed.
    case Opcode::BUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, false, true, inst, 32, false);
    case Opcode::BUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, false, true, inst, 32, false);
    case Opcode::BUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, false, true, inst, 32, false);
    case Opcode::BUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, false, true, inst, 32, false);
    case Opcode::TBUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, true, false, inst, 32, false);
    case Opcode::TBUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, true, false, inst, 32, false);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, true, false, inst, 32, false);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, true, false, inst, 32, false);
    case Opcode::BUFFER_LOAD_DWORD:
        return BUFFER_LOAD(1, false, false, inst, 32, false);
    case Opcode::BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, inst, 32, false);
    case Opcode::BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, inst, 32, false);
    case Opcode::BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, inst, 32, false);
    case Opcode::BUFFER_LOAD_UBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, false);
    case Opcode::BUFFER_LOAD_SBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, true);
    case Opcode::BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, false);
    case Opcode::BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, true);

    // Buffer stores: dwords, instruction typed, buffer typed, width.
    case Opcode::BUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, false, true, inst, 32);
    case Opcode::BUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, false, true, inst, 32);
    case Opcode::BUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, false, true, inst, 32);
    case Opcode::BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, false, true, inst, 32);
    case Opcode::TBUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, true, false, inst, 32);
    case Opcode::TBUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, true, false, inst, 32);
    case Opcode::TBUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, true, false, inst, 32);
    case Opcode::TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, true, false, inst, 32);
    case Opcode::BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, inst, 32);
    case Opcode::BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, inst, 32);
    case Opcode::BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, inst, 32);
    case Opcode::BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, inst, 32);
    case Opcode::BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, inst, 8);
    case Opcode::BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, inst, 16);

    // Buffer atomics.
    case Opcode::BUFFER_ATOMIC_SWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Add, inst);
    case Opcode::BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umax, inst);
    case Opcode::BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::And, inst);
    case Opcode::BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Or, inst);
    case Opcode::BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Xor, inst);
    case Opcode::BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Inc, inst);
    case Opcode::BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Dec, inst);
    case Opcode::BUFFER_ATOMIC_FCMPSWAP:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FCmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmin, inst);
    case Opcode::BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmax, inst);
    case Opcode::BUFFER_ATOMIC_SMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umax, inst);

    // Image loads, stores and queries.
    case Opcode::IMAGE_LOAD:
        return IMAGE_LOAD(false, inst);
    case Opcode::IMAGE_LOAD_MIP:
        return IMAGE_LOAD(true, inst);
    case Opcode::IMAGE_STORE:
        return IMAGE_STORE(false, inst);
    case Opcode::IMAGE_STORE_MIP:
        return IMAGE_STORE(true, inst);
    case Opcode::IMAGE_GET_RESINFO:
        return IMAGE_GET_RESINFO(inst);
    case Opcode::IMAGE_GET_LOD:
        return IMAGE_GET_LOD(inst);

    // Image atomics.
    case Opcode::IMAGE_ATOMIC_SWAP:
        return IMAGE_ATOMIC(AtomicOp::Swap, inst);
    case Opcode::IMAGE_ATOMIC_CMPSWAP:
        return IMAGE_ATOMIC(AtomicOp::CmpSwap, inst);
    case Opcode::IMAGE_ATOMIC_ADD:
        return IMAGE_ATOMIC(AtomicOp::Add, inst);
    case Opcode::IMAGE_ATOMIC_SMIN:
        return IMAGE_ATOMIC(AtomicOp::Smin, inst);
    case Opcode::IMAGE_ATOMIC_UMIN:
        return IMAGE_ATOMIC(AtomicOp::Umin, inst);
    case Opcode::IMAGE_ATOMIC_SMAX:
        return IMAGE_ATOMIC(AtomicOp::Smax, inst);
    case Opcode::IMAGE_ATOMIC_UMAX:
        return IMAGE_ATOMIC(AtomicOp::Umax, inst);
    case Opcode::IMAGE_ATOMIC_AND:
        return IMAGE_ATOMIC(AtomicOp::And, inst);
    case Opcode::IMAGE_ATOMIC_OR:
        return IMAGE_ATOMIC(AtomicOp::Or, inst);
    case Opcode::IMAGE_ATOMIC_XOR:
        return IMAGE_ATOMIC(AtomicOp::Xor, inst);
    case Opcode::IMAGE_ATOMIC_INC:
        return IMAGE_ATOMIC(AtomicOp::Inc, inst);
    case Opcode::IMAGE_ATOMIC_DEC:
        return IMAGE_ATOMIC(AtomicOp::Dec, inst);
    case Opcode::IMAGE_ATOMIC_FMIN:
        return IMAGE_ATOMIC(AtomicOp::Fmin, inst);
    case Opcode::IMAGE_ATOMIC_FMAX:
        return IMAGE_ATOMIC(AtomicOp::Fmax, inst);

    // Samples and gathers.
    case Opcode::IMAGE_SAMPLE:
    case Opcode::IMAGE_SAMPLE_D:
    case Opcode::IMAGE_SAMPLE_L:
    case Opcode::IMAGE_SAMPLE_B:
    case Opcode::IMAGE_SAMPLE_LZ:
    case Opcode::IMAGE_SAMPLE_C:
    case Opcode::IMAGE_SAMPLE_C_LZ:
    case Opcode::IMAGE_SAMPLE_O:
    case Opcode::IMAGE_SAMPLE_D_O:
    case Opcode::IMAGE_SAMPLE_L_O:
    case Opcode::IMAGE_SAMPLE_B_O:
    case Opcode::IMAGE_SAMPLE_LZ_O:
    case Opcode::IMAGE_SAMPLE_C_O:
    case Opcode::IMAGE_SAMPLE_C_LZ_O:
    case Opcode::IMAGE_SAMPLE_CD:
        return IMAGE_SAMPLE(inst);
    case Opcode::IMAGE_GATHER4:
    case Opcode::IMAGE_GATHER4_L:
    case Opcode::IMAGE_GATHER4_LZ:
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_LZ:
    case Opcode::IMAGE_GATHER4_O:
    case Opcode::IMAGE_GATHER4_LZ_O:
    case Opcode::IMAGE_GATHER4_C_O:
    case Opcode::IMAGE_GATHER4_C_LZ_O:
        return IMAGE_GATHER(inst);

    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::BUFFER_LOAD(uint32_t num_dwords, bool is_inst_typed, bool is_buffer_typed, const GcnInst& inst,
                             uint32_t scalar_width, bool is_signed) {
    IR::IREmitter& e = ir();
    const BufferAccess access = BufferPrologue(*this, inst, is_inst_typed || is_buffer_typed);
    const IR::VectorReg vdata{inst.src[1].code};
    const int count = static_cast<int>(num_dwords);

    if (access.info.typed) {
        const IR::Value value = e.LoadBufferFormat(access.resource, access.address, access.info);
        for (int i = 0; i < count; ++i)
            e.SetVectorReg(vdata + i, IR::F32{e.CompositeExtract(value, static_cast<size_t>(i))});
        return;
    }
    switch (scalar_width) {
    case 32: {
        const IR::Value value = e.LoadBufferU32(count, access.resource, access.address, access.info);
        if (count == 1) {
            e.SetVectorReg(vdata, IR::U32{value});
            return;
        }
        for (int i = 0; i < count; ++i)
            e.SetVectorReg(vdata + i, IR::U32{e.CompositeExtract(value, static_cast<size_t>(i))});
        return;
    }
    case 16:
    case 8: {
        const IR::U8U16U32U64 narrow =
            scalar_width == 16 ? IR::U8U16U32U64{e.LoadBufferU16(access.resource, access.address, access.info)}
                               : IR::U8U16U32U64{e.LoadBufferU8(access.resource, access.address, access.info)};
        e.SetVectorReg(vdata, IR::U32{is_signed ? e.SConvert(32, narrow) : e.UConvert(32, narrow)});
        return;
    }
    default:
        UNREACHABLE();
    }
}

void Translator::BUFFER_STORE(uint32_t num_dwords, bool is_inst_typed, bool is_buffer_typed, const GcnInst& inst,
                              uint32_t scalar_width) {
    IR::IREmitter& e = ir();
    const BufferAccess access = BufferPrologue(*this, inst, is_inst_typed || is_buffer_typed);
    const IR::VectorReg vdata{inst.src[1].code};
    const int count = static_cast<int>(num_dwords);

    boost::container::small_vector<IR::Value, 4> data;
    for (int i = 0; i < count; ++i) {
        if (access.info.typed)
            data.push_back(e.GetVectorReg<IR::F32>(vdata + i));
        else
            data.push_back(e.GetVectorReg<IR::U32>(vdata + i));
    }

    if (access.info.typed) {
        while (data.size() < 4)
            data.push_back(e.Imm32(0.0f));
        const IR::Value value = e.CompositeConstruct(data[0], data[1], data[2], data[3]);
        e.StoreBufferFormat(access.resource, access.address, value, access.info);
        return;
    }
    const IR::Value value =
        count == 1 ? data[0] : e.CompositeConstruct(std::span<const IR::Value>(data.data(), data.size()));
    switch (scalar_width) {
    case 32:
        e.StoreBufferU32(count, access.resource, access.address, value, access.info);
        return;
    case 16:
        e.StoreBufferU16(access.resource, access.address, IR::U16{e.UConvert(16, IR::U32{value})}, access.info);
        return;
    case 8:
        e.StoreBufferU8(access.resource, access.address, IR::U8{e.UConvert(8, IR::U32{value})}, access.info);
        return;
    default:
        UNREACHABLE();
    }
}

template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    // Atomics work on raw memory: the typed bit and the instruction formats stay clear.
    const BufferAccess access = BufferPrologue(*this, inst, false);
    const IR::VectorReg vdata{inst.src[1].code};

    IR::Value data;
    if constexpr (std::is_same_v<T, IR::U64>) {
        data = e.PackUint2x32(e.CompositeConstruct(e.GetVectorReg(vdata), e.GetVectorReg(vdata + 1)));
    } else {
        data = e.GetVectorReg<T>(vdata);
    }
    const IR::Value& handle = access.resource;
    const IR::Value& address = access.address;
    const IR::BufferInstInfo flags = access.info;

    const IR::Value original = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return e.BufferAtomicSwap(handle, address, data, flags);
        case AtomicOp::CmpSwap:
            return e.BufferAtomicCmpSwap(handle, address, data, e.GetVectorReg(vdata + 1), flags);
        case AtomicOp::Add:
            return e.BufferAtomicIAdd(handle, address, data, flags);
        case AtomicOp::Smin:
            return e.BufferAtomicIMin(handle, address, data, true, flags);
        case AtomicOp::Umin:
            return e.BufferAtomicIMin(handle, address, data, false, flags);
        case AtomicOp::Smax:
            return e.BufferAtomicIMax(handle, address, data, true, flags);
        case AtomicOp::Umax:
            return e.BufferAtomicIMax(handle, address, data, false, flags);
        case AtomicOp::And:
            return e.BufferAtomicAnd(handle, address, data, flags);
        case AtomicOp::Or:
            return e.BufferAtomicOr(handle, address, data, flags);
        case AtomicOp::Xor:
            return e.BufferAtomicXor(handle, address, data, flags);
        case AtomicOp::Inc:
            return e.BufferAtomicInc(handle, address, flags);
        case AtomicOp::Dec:
            return e.BufferAtomicDec(handle, address, flags);
        case AtomicOp::FCmpSwap:
            // The opcode compares floats, so the comparator is read with the float type of the data.
            return e.BufferAtomicFCmpSwap(handle, address, data, e.GetVectorReg<IR::F32>(vdata + 1), flags);
        case AtomicOp::Fmin:
            return e.BufferAtomicFMin(handle, address, data, flags);
        case AtomicOp::Fmax:
            return e.BufferAtomicFMax(handle, address, data, flags);
        default:
            UNREACHABLE();
        }
    }();

    if (!inst.control.buffer.glc)
        return;
    if constexpr (std::is_same_v<T, IR::U64>) {
        // The previous 64-bit value goes to the register pair, low half first.
        const IR::Value halves = e.UnpackUint2x32(IR::U64{original});
        e.SetVectorReg(vdata, IR::U32{e.CompositeExtract(halves, 0)});
        e.SetVectorReg(vdata + 1, IR::U32{e.CompositeExtract(halves, 1)});
    } else {
        e.SetVectorReg(vdata, T{original});
    }
}

template void Translator::BUFFER_ATOMIC<IR::U32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::F32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::U64>(AtomicOp, const GcnInst&);

}  // namespace Shader::Gcn
