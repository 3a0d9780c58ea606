// The image half of resource patching: coordinates, mip levels and sample indices of image accesses by the
// resolved view type, and the decomposition of a raw sampling address into the host sampling instruction.
#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/ir/passes/resource_helpers.h"
#include "shader_recompiler/ir/passes/resource_passes.h"

namespace AmdGpu {
// Rewrites image instructions from the guest's operand layout to the one the host expects, using
// the descriptor words known at compile time. PatchImageArgs is the entry: it resolves the view
// type, splits the packed coordinates and adjusts the texel for reads and writes, and it passes
// raw sampling instructions on to PatchImageSampleArgs. That function consumes the sampling
// address item by item in a fixed order, so its statements cannot be rearranged. Both finish
// loaded texels with the number conversion of the descriptor's format.
extern bool no_msaa;
}  // namespace AmdGpu

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Value;
using namespace ResourceHelpers;

namespace {

uint32_t TSharpType(const std::array<uint32_t, 8>& tsharp) {
    return static_cast<uint32_t>(AmdGpu::Image::FromDwords(tsharp).GetType());
}

// The view type an access addresses, by the no-MSAA switch and whether the instruction addresses layers. A cube
// is bound as a 2D array whatever the array flag, so a storage access to it always addresses the face.
uint32_t ResolveViewType(uint32_t type, bool is_array, bool sampling) {
    // The multisample replacement comes first so that its result still passes through the array
    // rule below. With the switch on, a multisampled array accessed without layers ends as
    // Color2D.
    if (AmdGpu::no_msaa && type == Color2DMsaa)
        type = Color2D;
    if (AmdGpu::no_msaa && type == Color2DMsaaArray)
        type = sampling && !is_array ? Color2D : Color2DArray;
    if (!sampling && type == Cube)
        return Color2DArray;
    if (!is_array) {
        if (type == Color1DArray)
            type = Color1D;
        else if (type == Color2DArray)
            type = Color2D;
        else if (type == Color2DMsaaArray)
            type = Color2DMsaa;
    }
    return type;
}

// Component `index` of a composite, read from its construction where there is one.
Value Component(IR::IREmitter& ir, const Value& composite, size_t index) {
    const IR::Type type = composite.Type();
    if (type == IR::Type::U32 || type == IR::Type::F32) {
        // A one-component coordinate is the value itself.
        ASSERT_MSG(index == 0, "Component {} of a scalar coordinate", index);
        return composite;
    }
    if (!composite.IsImmediate()) {
        const Inst* inst = composite.InstRef();
        switch (inst->GetOpcode()) {
        case Opcode::CompositeConstructU32x2:
        case Opcode::CompositeConstructU32x3:
        case Opcode::CompositeConstructU32x4:
        case Opcode::CompositeConstructF32x2:
        case Opcode::CompositeConstructF32x3:
        case Opcode::CompositeConstructF32x4:
            // Taking the operand directly avoids an extract and keeps immediates visible, which
            // the checks on mip level and sampling offset depend on.
            return inst->Arg(index);
        default:
            break;
        }
    }
    return ir.CompositeExtract(composite, index);
}

AmdGpu::NumberConversion ReadConversion(const std::array<uint32_t, 8>& tsharp) {
    const AmdGpu::Image image = AmdGpu::Image::FromDwords(tsharp);
    return AmdGpu::MapNumberConversion(image.RawNumberFormat(), static_cast<uint32_t>(image.RawDataFormat()));
}

// The value's components in the order the descriptor's destination select gives (0 and 1 are constants).
Value ApplySwizzle(IR::IREmitter& ir, const Value& value, const std::array<uint32_t, 4>& select) {
    std::array<Value, 4> out;
    for (size_t c = 0; c < 4; ++c) {
        const uint32_t sel = select[c];
        // Selectors 4 to 7 name the components x to w. A select of 6, 5, 4, 1 therefore yields z,
        // y, x and the constant 1.0.
        out[c] = sel >= 4 && sel <= 7 ? Component(ir, value, sel - 4) : Value{sel == 1 ? 1.0f : 0.0f};
    }
    return ir.CompositeConstruct(out[0], out[1], out[2], out[3]);
}

// The counterpart of ApplySwizzle for stored values: it rearranges what the shader writes so that
// a later read through the select finds the components in place.
Value ApplyInverseSwizzle(IR::IREmitter& ir, const Value& value, const std::array<uint32_t, 4>& select) {
    const std::array<Value, 4> out = InverseSelect(select, [&](size_t j) { return Component(ir, value, j); });
    return ir.CompositeConstruct(out[0], out[1], out[2], out[3]);
}

}  // namespace

// Leaves the coordinates of anything but a cube unchanged, so array images can use it too. Cube
// coordinates arrive shifted by one, so 1.5 becomes the centre 0.5.
Value FixCubeCoords(IR::IREmitter& ir, const std::array<uint32_t, 8>& tsharp, const Value& x, const Value& y,
                    const Value& face) {
    if (TSharpType(tsharp) != Cube)
        return ir.CompositeConstruct(x, y, face);
    const IR::F32 fx = ir.FPSub(IR::F32{x}, ir.Imm32(1.0f));
    const IR::F32 fy = ir.FPSub(IR::F32{y}, ir.Imm32(1.0f));
    // The guest packs eight face slots per cube, the host layer index six.
    const IR::F32 cube = ir.FPFloor(ir.FPMul(IR::F32{face}, ir.Imm32(0.125f)));
    // Removing two slots per cube closes the gap between the layouts. Slot 11 is face 3 of cube 1:
    // floor(11 / 8) is 1, and 11 - 2 gives layer 9, which is 6 + 3.
    const IR::F32 layer = ir.FPSub(IR::F32{face}, ir.FPMul(cube, ir.Imm32(2.0f)));
    return ir.CompositeConstruct(fx, fy, layer);
}

// Handles everything but sampling itself. A read is replaced by a new instruction, while other
// accesses are patched in place; a dimension query has no coordinates and returns at once.
void PatchImageArgs(IR::Inst& inst, Info& info) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::ImageQueryDimensions)
        return;
    const uint32_t handle = inst.Arg(0).U32();
    // The low 16 bits of the handle index the image list. The high 16 bits matter only for
    // sampling, where they index the samplers.
    const ImageResource& image = info.images[handle & 0xFFFF];
    const std::array<uint32_t, 8> tsharp = image.GetSharpWords(info);
    if (op == Opcode::ImageSampleRaw) {
        PatchImageSampleArgs(inst, info, image, tsharp);
        return;
    }
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const uint32_t type = ResolveViewType(TSharpType(tsharp), image.is_array, false);
    IR::IREmitter ir{inst};
    const Value coords_in = inst.Arg(1);
    const auto c = [&](size_t i) { return Component(ir, coords_in, i); };
    Value coords;
    Value mip;
    Value sample;
    // The mip level, when there is one, follows directly after the coordinates, so its position
    // depends on the view type: component 1 for Color1D, 2 for Color2D and 3 for Color2DArray.
    switch (type) {
    case Color1D:
        coords = c(0);
        mip = flags.lod ? c(1) : Value{};
        break;
    case Color2D:
    case Color1DArray:
        coords = ir.CompositeConstruct(c(0), c(1));
        mip = flags.lod ? c(2) : Value{};
        break;
    case Color3D:
    case Color2DArray:
        coords = ir.CompositeConstruct(c(0), c(1), c(2));
        mip = flags.lod ? c(3) : Value{};
        break;
    case Color2DMsaaArray:
        ASSERT_MSG(!flags.lod, "Explicit mip level on a multisampled array image");
        coords = ir.CompositeConstruct(c(0), c(1), c(2));
        sample = c(3);
        break;
    case Color2DMsaa:
        coords = ir.CompositeConstruct(c(0), c(1));
        if (flags.lod) {
            // With an explicit level the sample index moves from component 2 to 3. A multisampled
            // image has a single level, so only a constant 0 can be dropped; any other level stops
            // the process.
            const Value level = c(2);
            if (!level.IsImmediate() || level.U32() != 0)
                UNREACHABLE_MSG("Encountered a _mip instruction with MSAA image, and mipid is non-zero");
            LOG_WARNING("Render.Recompiler", "Encountered a _mip instruction with MSAA image, and mipid is 0, skipping LoD");
            sample = c(3);
            flags.lod = 0;
            // The changed flags are written back because accesses patched in place take them from
            // the instruction, not from the local copy.
            inst.SetFlags(flags);
        } else {
            sample = c(2);
        }
        break;
    default:
        UNREACHABLE_MSG("Unknown image type {}", ImageTypeName(type));
    }
    // The operand is emptied here once for all view types, so the cases above need not look at the
    // mip binding.
    if (!flags.lod || image.mip_binding == 2)
        mip = Value{};
    // Absent operands stay empty: the back end adds an image operand only for a present one.
    const IR::U32 mip_operand = mip.IsEmpty() ? IR::U32{} : IR::U32{mip};
    const IR::U32 sample_operand = sample.IsEmpty() ? IR::U32{} : IR::U32{sample};

    if (op == Opcode::ImageRead) {
        Value result = ir.ImageRead(inst.Arg(0), coords, mip_operand, sample_operand, flags);
        // Vulkan requires the identity swizzle on a storage image view, so for a written image the
        // descriptor's select has to be applied in the shader.
        if (image.is_written)
            result = ApplySwizzle(ir, result, DstSelect(tsharp[3]));
        result = IR::ApplyReadNumberConversionVec4(ir, result, ReadConversion(tsharp));
        inst.ReplaceUsesWith(result);
        return;
    }
    // Besides reads and writes, other accesses that get here receive only the new coordinates.
    inst.SetArg(1, coords);
    if (op == Opcode::ImageWrite) {
        inst.SetArg(2, mip_operand);
        inst.SetArg(3, sample_operand);
        Value value = inst.Arg(4);
        if (image.is_written)
            value = ApplyInverseSwizzle(ir, value, DstSelect(tsharp[3]));
        inst.SetArg(4, IR::ApplyWriteNumberConversionVec4(ir, value, ReadConversion(tsharp)));
    }
}

// Unpacks the sampling address in the order offset, bias, reference, derivatives, coordinates, LOD
// and clamp. An item is present only if its flag or the view type calls for it, so a wrong flag
// would shift all items after it.
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& image,
                          const std::array<uint32_t, 8>& tsharp) {
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const uint32_t handle_bits = inst.Arg(0).U32();
    const std::array<uint32_t, 4> ssharp = info.samplers[handle_bits >> 16].GetSharpWords(info);
    const uint32_t type = ResolveViewType(TSharpType(tsharp), image.is_array, true);
    IR::IREmitter ir{inst};
    // Only the sampling instructions name the sampler in their handle.
    const Value image_handle{handle_bits & 0xFFFF};

    // Items 0..11 are the components of operands 2..4, item 12 the LOD clamp of operand 5.
    size_t next = 0;
    // Each call takes the next item, so the order of calls is the layout of the address. Item 5,
    // for example, is component 1 of operand 3.
    const auto item = [&]() -> Value {
        const size_t n = next++;
        ASSERT_MSG(n <= 12, "Sampling address runs past its items");
        if (n == 12)
            return inst.Arg(5);
        return Component(ir, inst.Arg(2 + n / 4), n % 4);
    };
    const bool is_1d = type == Color1D || type == Color1DArray;
    const bool is_3d = type == Color3D;
    const bool is_2d_like = type == Color2D || type == Color2DArray || type == Cube || type == Color2DMsaa;
    const bool is_msaa = type == Color2DMsaa;

    Value offset{};
    if (flags.offset) {
        ASSERT_MSG(is_1d || is_2d_like || is_3d, "Offsets on image type {}", ImageTypeName(type));
        Value raw = item();
        if (!raw.IsImmediate()) {
            // The address items are floats, while the offset is a packed integer. The cast is
            // removed to get at the integer bits.
            ASSERT_MSG(raw.InstRef()->GetOpcode() == Opcode::BitCastF32U32, "Sampling offset is not a bit cast");
            raw = raw.InstRef()->Arg(0);
        }
        const size_t fields = is_3d ? 3 : is_1d ? 1 : 2;
        std::array<Value, 3> parts;
        for (size_t i = 0; i < fields; ++i) {
            const uint32_t shift = static_cast<uint32_t>(8 * i);
            if (raw.IsImmediate()) {
                // Each axis has a signed 6-bit field at the start of its byte. Shifting up and
                // back by 26 extends the sign: in 0x13E the first field is 62 and becomes -2, the
                // second is 1.
                const int32_t field = static_cast<int32_t>(Bits(raw.U32(), shift, 6) << 26) >> 26;
                parts[i] = ir.Imm32(field);
            } else {
                parts[i] = ir.BitFieldExtract(IR::U32{raw}, ir.Imm32(shift), ir.Imm32(6u), true);
            }
        }
        offset = fields == 1 ? parts[0]
                 : fields == 2 ? ir.CompositeConstruct(parts[0], parts[1])
                               : ir.CompositeConstruct(parts[0], parts[1], parts[2]);
    }
    // Absent operands stay empty: the back end adds an image operand only for a present one.
    const IR::F32 bias = flags.bias ? IR::F32{item()} : IR::F32{};
    const IR::F32 dref = flags.compare ? IR::F32{item()} : IR::F32{};
    Value dx{};
    Value dy{};
    if (flags.derivatives) {
        ASSERT_MSG(is_1d || is_2d_like || is_3d, "Derivatives on image type {}", ImageTypeName(type));
        // Layers have no derivative, so array images count only their one or two real axes. All x
        // derivatives precede all y derivatives: for two axes, items 0 and 1 form dx and items 2
        // and 3 form dy.
        const size_t count = is_3d ? 3 : is_1d ? 1 : 2;
        std::array<Value, 6> d;
        for (size_t i = 0; i < 2 * count; ++i)
            d[i] = item();
        if (count == 1) {
            dx = d[0];
            dy = d[1];
        } else if (count == 2) {
            dx = ir.CompositeConstruct(d[0], d[1]);
            dy = ir.CompositeConstruct(d[2], d[3]);
        } else {
            dx = ir.CompositeConstruct(d[0], d[1], d[2]);
            dy = ir.CompositeConstruct(d[3], d[4], d[5]);
        }
    }

    const bool unnormalized = Bits(ssharp[0], 15, 1) != 0 || flags.unnormalized;
    std::array<IR::F32, 3> size{};
    // The size is needed in just two cases: texel coordinates for a normalized sample, and
    // normalized coordinates for a multisample fetch. In the other two the coordinates already
    // have the right scale and the query is saved.
    if (unnormalized != is_msaa) {
        const Value dims = ir.ImageQueryDimension(image_handle, ir.Imm32(0u), ir.Imm1(false), flags);
        for (size_t i = 0; i < 3; ++i)
            size[i] = IR::F32{ir.ConvertUToF(32, 32, ir.CompositeExtract(dims, i))};
    }
    // Sampling wants normalized floats, a multisample fetch whole texels. With a width of 640, an
    // unnormalized 320 becomes 0.5 for sampling, and a normalized 0.5 becomes texel 320 for the
    // fetch.
    const auto convert = [&](const Value& coordinate, size_t i) -> Value {
        const IR::F32 value{coordinate};
        if (is_msaa)
            return ir.ConvertFToU(32, unnormalized ? value : IR::F32{ir.FPMul(value, size[i])});
        return unnormalized ? Value{ir.FPDiv(value, size[i])} : Value{value};
    };
    Value coords;
    switch (type) {
    case Color1D:
        coords = convert(item(), 0);
        break;
    case Color3D: {
        // The items are taken in separate statements because C++ leaves the evaluation order of
        // function arguments open. Two calls of item in one argument list could swap the axes.
        const Value x = convert(item(), 0);
        const Value y = convert(item(), 1);
        coords = ir.CompositeConstruct(x, y, convert(item(), 2));
        break;
    }
    case Color2DArray:
    case Cube: {
        const Value x = convert(item(), 0);
        const Value y = convert(item(), 1);
        // The third item is a layer or face number and is not scaled by the image size.
        coords = FixCubeCoords(ir, tsharp, x, y, item());
        break;
    }
    case Color1DArray: {
        // The second item is the layer, not a coordinate.
        const Value x = convert(item(), 0);
        coords = ir.CompositeConstruct(x, item());
        break;
    }
    case Color2D:
    case Color2DMsaa: {
        const Value x = convert(item(), 0);
        coords = ir.CompositeConstruct(x, convert(item(), 1));
        break;
    }
    default:
        UNREACHABLE_MSG("Sampling image type {}", ImageTypeName(type));
    }

    Value lod{};
    if (flags.lod) {
        ASSERT_MSG(!flags.lod_clamp, "Explicit LOD together with a LOD clamp");
        // The LOD follows the coordinates, so it can be taken only after they have been consumed.
        lod = item();
    } else if (flags.lod_zero) {
        lod = ir.Imm32(0.0f);
    }
    const IR::F32 lod_clamp = flags.lod_clamp ? IR::F32{item()} : IR::F32{};

    const Value handle = inst.Arg(0);
    Value result;
    // SPIR-V has no sampling of multisampled images, so this becomes a fetch of sample 0 without a
    // sampler, hence the image-only handle. The LOD flag is cleared since no level is passed.
    if (is_msaa) {
        flags.lod = 0;
        result = ir.ImageRead(image_handle, coords, IR::U32{}, ir.Imm32(0u), flags);
    } else if (flags.gather) {
        result = flags.compare ? ir.ImageGatherDref(handle, coords, offset, dref, flags)
                               : ir.ImageGather(handle, coords, offset, flags);
    } else if (flags.derivatives) {
        result = ir.ImageGradient(handle, coords, dx, dy, offset, lod_clamp, flags);
    } else if (flags.compare) {
        result = lod.IsEmpty() ? ir.ImageSampleDrefImplicitLod(handle, coords, dref, bias, offset, flags)
                               : ir.ImageSampleDrefExplicitLod(handle, coords, dref, IR::F32{lod}, offset, flags);
    } else if (!lod.IsEmpty()) {
        result = ir.ImageSampleExplicitLod(handle, coords, IR::F32{lod}, offset, flags);
    } else {
        // The implicit-LOD form carries its coordinates as four components.
        std::array<Value, 4> padded{Value{0.0f}, Value{0.0f}, Value{0.0f}, Value{0.0f}};
        // Array layers count as components here: Color1DArray takes two and Color2DArray three. A
        // lone coordinate is a scalar, so it is used as it is, and the unused places stay 0.0.
        const size_t count = type == Color1D ? 1 : (type == Color3D || type == Color2DArray || type == Cube) ? 3 : 2;
        for (size_t i = 0; i < count; ++i)
            padded[i] = count == 1 ? coords : Component(ir, coords, i);
        result = ir.ImageSampleImplicitLod(handle, ir.CompositeConstruct(padded[0], padded[1], padded[2], padded[3]),
                                           bias, offset, flags);
    }
    result = IR::ApplyReadNumberConversionVec4(ir, result, ReadConversion(tsharp));
    // The sampler's force-degamma bit, unless the format is read as sRGB already.
    if (Bits(ssharp[0], 20, 1) != 0 && AmdGpu::Image::FromDwords(tsharp).GetNumberFmt() != AmdGpu::NumberFormat::Srgb)
        result = IR::ApplyForceDegamma(ir, result);
    inst.ReplaceUsesWith(result);
}

}  // namespace Shader::Optimization
