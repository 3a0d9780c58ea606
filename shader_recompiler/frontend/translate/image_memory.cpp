// Image memory: loads, stores, queries, atomics, samples and gathers of the MIMG encoding. The handlers gather the
// raw address VGPRs, the T# and S# registers and the instruction's modifiers; the resource-patching pass later
// splits the address into its parts from the info bits and the descriptors.
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/vector_memory.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

// The T# handle: four SGPRs, and four more for the high half unless the descriptor is 128 bits wide.
IR::Value ImageHandleOf(IR::IREmitter& ir, const InstControlMIMG& mimg, IR::ScalarReg tsharp) {
    const IR::Value low = ir.CompositeConstruct(ir.GetScalarReg(tsharp), ir.GetScalarReg(tsharp + 1),
                                                ir.GetScalarReg(tsharp + 2), ir.GetScalarReg(tsharp + 3));
    const IR::Value high = mimg.r128 ? IR::Value{}
                                     : ir.CompositeConstruct(ir.GetScalarReg(tsharp + 4), ir.GetScalarReg(tsharp + 5),
                                                             ir.GetScalarReg(tsharp + 6), ir.GetScalarReg(tsharp + 7));
    return ir.ImageHandle(low, high);
}

IR::ScalarReg TsharpReg(const GcnInst& inst) {
    return IR::ScalarReg{0} + static_cast<int>(inst.src[2].code * 4);
}

// Address slot `slot` from vaddr. Four slots are read whatever the image dimension, so a short address near the
// top of the register file names registers past v255: those read as 0 instead of stopping the translation.
template <typename T>
T AddressSlot(IR::IREmitter& ir, IR::VectorReg vaddr, int slot) {
    if (static_cast<uint32_t>(vaddr) + static_cast<uint32_t>(slot) >= IR::kNumVectorRegs) {
        if constexpr (std::is_same_v<T, IR::F32>)
            return ir.Imm32(0.0f);
        else
            return ir.Imm32(0u);
    }
    return ir.GetVectorReg<T>(vaddr + slot);
}

template <typename T>
IR::Value FourAddressSlots(IR::IREmitter& ir, IR::VectorReg vaddr) {
    return ir.CompositeConstruct(AddressSlot<T>(ir, vaddr, 0), AddressSlot<T>(ir, vaddr, 1),
                                 AddressSlot<T>(ir, vaddr, 2), AddressSlot<T>(ir, vaddr, 3));
}

// The info bits that every image instruction carries.
IR::TextureInstInfo BaseInfo(const InstControlMIMG& mimg) {
    IR::TextureInstInfo info{};
    info.array = mimg.da;
    info.r128 = mimg.r128;
    return info;
}

// Writes element i of `result` for every set bit i of `mask`, packed into consecutive VGPRs from vdata.
template <typename T>
void WritePacked(IR::IREmitter& ir, IR::VectorReg vdata, uint32_t mask, const IR::Value& result) {
    int next = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (mask & (1u << i))
            ir.SetVectorReg(vdata + next++, T{ir.CompositeExtract(result, i)});
    }
}

}  // namespace

IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, IR::ScalarReg tsharp_reg, IR::ScalarReg ssharp_reg,
                          IR::VectorReg vaddr, bool gather, uint32_t pc) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const uint32_t mod = mimg.mod;
    const IR::Value handle = ImageHandleOf(ir, mimg, tsharp_reg);
    const IR::Value sampler = ir.CompositeConstruct(ir.GetScalarReg(ssharp_reg), ir.GetScalarReg(ssharp_reg + 1),
                                                    ir.GetScalarReg(ssharp_reg + 2), ir.GetScalarReg(ssharp_reg + 3));

    IR::TextureInstInfo info = BaseInfo(mimg);
    info.compare = (mod & MimgModifier::Compare) != 0;
    info.bias = (mod & MimgModifier::Bias) != 0;
    info.lod_clamp = (mod & MimgModifier::LodClamp) != 0;
    info.lod_zero = (mod & MimgModifier::Level0) != 0;
    info.lod = (mod & MimgModifier::Lod) != 0;
    info.offset = (mod & MimgModifier::Offsets) != 0;
    info.unnormalized = mimg.unorm;
    info.pc = pc & 0xFFFF;
    if (gather) {
        info.gather = 1;
        info.gather_comp = mimg.dmask == 0 ? 0 : std::bit_width(static_cast<uint32_t>(mimg.dmask)) - 1;
    } else {
        // A coarse-derivative sample has the same address layout as a sample with derivatives; sampling with
        // explicit gradients does not distinguish coarse from fine.
        info.derivatives = (mod & (MimgModifier::Derivative | MimgModifier::CoarseDerivative)) != 0;
    }

    const int num_slots = 4 + info.offset + info.compare + info.bias + (info.derivatives ? 6 : 0);
    const auto slot = [&](int k) -> IR::F32 {
        return k < num_slots ? AddressSlot<IR::F32>(ir, vaddr, k) : ir.Imm32(0.0f);
    };
    const auto four_slots = [&](int first) {
        return ir.CompositeConstruct(slot(first), slot(first + 1), slot(first + 2), slot(first + 3));
    };
    const IR::Value address1 = four_slots(0);
    const IR::Value address2 = four_slots(4);
    const IR::Value address3 = four_slots(8);
    const IR::F32 address4 = slot(12);

    const IR::Value result = ir.ImageSampleRaw(handle, sampler, address1, address2, address3, address4, info);
    if (info.compare && !gather)
        return ir.CompositeExtract(result, 0);
    return result;
}

void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = ImageHandleOf(e, mimg, TsharpReg(inst));
    const IR::Value address = FourAddressSlots<IR::U32>(e, IR::VectorReg{inst.src[0].code});
    IR::TextureInstInfo flags = BaseInfo(mimg);
    flags.lod = has_mip;
    // LOD and sample index stay inside the address vector for the resource-patching pass.
    const IR::Value texel = e.ImageRead(handle, address, IR::U32{}, IR::U32{}, flags);
    WritePacked<IR::F32>(e, IR::VectorReg{inst.dst[0].code}, mimg.dmask, texel);
}

void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = ImageHandleOf(e, mimg, TsharpReg(inst));
    const IR::Value address = FourAddressSlots<IR::U32>(e, IR::VectorReg{inst.src[0].code});
    IR::TextureInstInfo flags = BaseInfo(mimg);
    flags.lod = has_mip;

    const IR::VectorReg vdata{inst.dst[0].code};
    std::array<IR::F32, 4> components;
    int next = 0;
    for (size_t i = 0; i < 4; ++i)
        components[i] = (mimg.dmask & (1u << i)) ? e.GetVectorReg<IR::F32>(vdata + next++) : e.Imm32(0.0f);
    const IR::Value value = e.CompositeConstruct(components[0], components[1], components[2], components[3]);
    e.ImageWrite(handle, address, IR::U32{}, IR::U32{}, value, flags);
}

void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::U32 lod = e.GetVectorReg(IR::VectorReg{inst.src[0].code});
    const IR::Value handle = ImageHandleOf(e, mimg, TsharpReg(inst));
    // The mip-level count comes back in the fourth element, asked for only when w is wanted.
    const IR::U1 wants_mips = e.Imm1((mimg.dmask & 8) != 0);
    const IR::Value size = e.ImageQueryDimension(handle, lod, wants_mips, BaseInfo(mimg));
    WritePacked<IR::U32>(e, IR::VectorReg{inst.dst[0].code}, mimg.dmask, size);
}

void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = ImageHandleOf(e, mimg, TsharpReg(inst));
    const IR::Value coords = FourAddressSlots<IR::F32>(e, IR::VectorReg{inst.src[0].code});
    const IR::Value lod = e.ImageQueryLod(handle, coords, BaseInfo(mimg));
    // The query has two results: z and w are never written.
    WritePacked<IR::F32>(e, IR::VectorReg{inst.dst[0].code}, mimg.dmask & 3, lod);
}

void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::VectorReg vdata{inst.dst[0].code};
    // The float operations take float data; the bits are the register's either way.
    const bool is_float = op == AtomicOp::Fmin || op == AtomicOp::Fmax;
    const IR::Value value = is_float ? IR::Value{e.GetVectorReg<IR::F32>(vdata)} : IR::Value{e.GetVectorReg(vdata)};
    const IR::Value handle = ImageHandleOf(e, mimg, TsharpReg(inst));
    const IR::Value address = FourAddressSlots<IR::U32>(e, IR::VectorReg{inst.src[0].code});
    const IR::TextureInstInfo flags = BaseInfo(mimg);

    const IR::Value original = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return e.ImageAtomicExchange(handle, address, value, flags);
        case AtomicOp::CmpSwap:
            return e.ImageAtomicCmpSwap(handle, address, value, e.GetVectorReg(vdata + 1), flags);
        case AtomicOp::Add:
            return e.ImageAtomicIAdd(handle, address, value, flags);
        case AtomicOp::Smin:
            return e.ImageAtomicIMin(handle, address, value, true, flags);
        case AtomicOp::Umin:
            return e.ImageAtomicUMin(handle, address, value, flags);
        case AtomicOp::Smax:
            return e.ImageAtomicIMax(handle, address, value, true, flags);
        case AtomicOp::Umax:
            return e.ImageAtomicUMax(handle, address, value, flags);
        case AtomicOp::And:
            return e.ImageAtomicAnd(handle, address, value, flags);
        case AtomicOp::Or:
            return e.ImageAtomicOr(handle, address, value, flags);
        case AtomicOp::Xor:
            return e.ImageAtomicXor(handle, address, value, flags);
        case AtomicOp::Inc:
            return e.ImageAtomicInc(handle, address, value, flags);
        case AtomicOp::Dec:
            return e.ImageAtomicDec(handle, address, value, flags);
        case AtomicOp::Fmin:
            return e.ImageAtomicFMin(handle, address, value, flags);
        case AtomicOp::Fmax:
            return e.ImageAtomicFMax(handle, address, value, flags);
        default:
            UNREACHABLE();
        }
    }();
    if (mimg.glc)
        e.SetVectorReg(vdata, IR::U32F32{original});
}

void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value result =
        EmitImageSample(e, inst, TsharpReg(inst), IR::ScalarReg{0} + static_cast<int>(inst.src[3].code * 4),
                        IR::VectorReg{inst.src[0].code}, false, pc);
    const IR::VectorReg vdata{inst.dst[0].code};
    const bool compare = (mimg.mod & MimgModifier::Compare) != 0;
    int next = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!(mimg.dmask & (1u << i)))
            continue;
        IR::F32 component;
        if (!compare)
            component = IR::F32{e.CompositeExtract(result, i)};
        else
            component = i < 3 ? IR::F32{result} : e.Imm32(1.0f);
        e.SetVectorReg(vdata + next++, component);
    }
}

void Translator::IMAGE_GATHER(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const InstControlMIMG& mimg = inst.control.mimg;
    ASSERT_MSG(std::popcount(static_cast<uint32_t>(mimg.dmask)) == 1, "Unexpected bits in gather dmask");
    if (mimg.mod & MimgModifier::Compare)
        ASSERT(mimg.dmask == 1);
    const IR::Value result =
        EmitImageSample(e, inst, TsharpReg(inst), IR::ScalarReg{0} + static_cast<int>(inst.src[3].code * 4),
                        IR::VectorReg{inst.src[0].code}, true, pc);
    const IR::VectorReg vdata{inst.dst[0].code};
    for (size_t i = 0; i < 4; ++i)
        e.SetVectorReg(vdata + static_cast<int>(i), IR::F32{e.CompositeExtract(result, i)});
}

}  // namespace Shader::Gcn
