// Typed buffer accesses become raw 8-, 16- and 32-bit accesses with packing and number conversions, so the back
// end needs no formatted buffer views. Also the write-side number conversions and the forced degamma of samples.
#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/passes/resource_helpers.h"
#include "shader_recompiler/ir/passes/resource_passes.h"

namespace Shader::IR {

// Replaces formatted buffer loads and stores with raw accesses of the same memory plus explicit
// pack, unpack, swizzle and number conversion instructions. LowerBufferFormatToRaw walks the
// program and asks AccessFormat for the format of each such access, then hands both to LowerStore
// or LowerLoad. The two mirror each other: a store reorders, converts and packs, while a load
// unpacks, converts and reorders. The two functions at the top apply conversions to whole
// four-component values. This one converts every component, the fourth included.
Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value, AmdGpu::NumberConversion conversion) {
    if (conversion == AmdGpu::NumberConversion::NoConversion)
        return value;
    std::array<Value, 4> out;
    for (size_t i = 0; i < 4; ++i)
        out[i] = ApplyWriteNumberConversion(ir, F32{ir.CompositeExtract(value, i)}, conversion);
    return ir.CompositeConstruct(out[0], out[1], out[2], out[3]);
}

// Linearises the first three components only; the fourth is passed through as it is.
Value ApplyForceDegamma(IREmitter& ir, const Value& value) {
    std::array<Value, 4> out;
    for (size_t i = 0; i < 3; ++i)
        out[i] = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, i)});
    out[3] = ir.CompositeExtract(value, 3);
    return ir.CompositeConstruct(out[0], out[1], out[2], out[3]);
}

}  // namespace Shader::IR

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Value;
using namespace ResourceHelpers;

namespace {

// The resolved format of one access, after remapping, in the form LowerStore and LowerLoad switch
// on.
struct FormatInfo {
    uint32_t data_format = 0;  // the packing data format
    AmdGpu::NumberFormat raw_number_format = AmdGpu::NumberFormat::Unorm;
    // Selectors 4 to 7 name components 0 to 3, so this default keeps the order.
    std::array<uint32_t, 4> swizzle{4, 5, 6, 7};
    AmdGpu::NumberConversion conversion = AmdGpu::NumberConversion::NoConversion;
    uint32_t num_components = 0;
};

// Resolves the format of one access. Argument 0 must be an immediate index into info.buffers. A
// nonzero dfmt in the instruction's flags takes precedence over the formats in the V#, and then
// the component order comes from the fixed cases below instead of the V#.
FormatInfo AccessFormat(const Inst& inst, const Info& info) {
    const BufferResource& record = info.buffers[inst.Arg(0).U32()];
    const std::array<uint32_t, 4> vsharp = record.GetSharpWords(info);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    uint32_t data_format = 0;
    uint32_t number_format = 0;
    std::array<uint32_t, 4> swizzle{};
    if (flags.dfmt != 0) {
        data_format = static_cast<uint32_t>(flags.dfmt);
        number_format = static_cast<uint32_t>(flags.nfmt);
        // The cases test the data format before it is remapped, so they must stay ahead of
        // RemapDataFormat.
        switch (data_format) {
        case 1: case 2: case 4:
            // The last selector repeats component 0: a one-component load of x gives (x, 0, 0, x),
            // since LowerLoad fills absent components with 0.0.
            swizzle = {4, 5, 6, 4};
            break;
        case 7:
            // Components 0 and 2 trade places and the fourth stays.
            swizzle = {6, 5, 4, 7};
            break;
        case 8:
            // All four components are reversed.
            swizzle = {7, 6, 5, 4};
            break;
        default:
            swizzle = {4, 5, 6, 7};
            break;
        }
    } else {
        // The V#'s own formats, with the component order the vertex fetch also uses.
        const AmdGpu::Buffer sharp{vsharp};
        data_format = sharp.DataFormat();
        number_format = sharp.NumberFormat();
        swizzle = Gcn::AttributeSelects(sharp);
    }
    FormatInfo format;
    const auto data = static_cast<AmdGpu::DataFormat>(data_format);
    format.data_format = static_cast<uint32_t>(AmdGpu::RemapDataFormat(data));
    // The remapped number format tells the pack and unpack operations how to treat the bits. The
    // conversion below is derived from the number format before remapping and is applied to each
    // component as separate arithmetic.
    format.raw_number_format = AmdGpu::RemapNumberFormat(static_cast<AmdGpu::NumberFormat>(number_format), data);
    format.swizzle = swizzle;
    format.conversion = AmdGpu::MapNumberConversion(static_cast<AmdGpu::NumberFormat>(number_format), data_format);
    // Counted on the remapped data format, because that is the one the lowering loads or stores.
    format.num_components = AmdGpu::NumComponents(static_cast<AmdGpu::DataFormat>(format.data_format));
    return format;
}

// The 32-bit formats are moved as F32 values with no pack or unpack step, so a number format that
// needs scaling would have nowhere to be applied.
void CheckRaw32(AmdGpu::NumberFormat raw) {
    ASSERT_MSG(raw == AmdGpu::NumberFormat::Uint || raw == AmdGpu::NumberFormat::Sint ||
                   raw == AmdGpu::NumberFormat::Float,
               "Raw number format {} for 32-bit channels", static_cast<uint32_t>(raw));
}

Value Extract(IR::IREmitter& ir, const Value& vector, size_t index) {
    return ir.CompositeExtract(vector, index);
}

// Emits the raw store that replaces a formatted one. The cases must agree with those in LowerLoad
// on width and packing, or data written by one would be misread by the other.
void LowerStore(Inst& inst, const FormatInfo& format) {
    IR::IREmitter ir{inst};
    const Value handle = inst.Arg(0);
    const Value address = inst.Arg(1);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const Value value = inst.Arg(2);
    // The swizzle describes reading, so a store has to undo it first; from here on c is in memory
    // order.
    std::array<Value, 4> c = InverseSelect(format.swizzle, [&](size_t j) { return Extract(ir, value, j); });
    // Only components present in the format are converted; the packing cases below use no others.
    for (size_t i = 0; i < format.num_components; ++i)
        c[i] = IR::ApplyWriteNumberConversion(ir, IR::F32{c[i]}, format.conversion);
    const Value zero{0.0f};
    const AmdGpu::NumberFormat raw = format.raw_number_format;
    switch (format.data_format) {
    case 1:
        // Pack4x8 wants four components, so zeros fill the rest. The packed word is then cut to
        // its low byte, which holds c[0].
        ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, ir.Pack4x8(raw, ir.CompositeConstruct(c[0], zero, zero, zero)))},
                         flags);
        break;
    case 2:
        // The same with two halves: only the low 16 bits, holding c[0], are kept.
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, ir.Pack2x16(raw, ir.CompositeConstruct(c[0], zero)))},
                          flags);
        break;
    case 3:
        // Two 8-bit components fill the low half of the packed word, and the zero upper half is
        // cut off.
        ir.StoreBufferU16(handle, address,
                          IR::U16{ir.UConvert(16, ir.Pack4x8(raw, ir.CompositeConstruct(c[0], c[1], zero, zero)))}, flags);
        break;
    case 5:
        ir.StoreBufferU32(1, handle, address, ir.Pack2x16(raw, ir.CompositeConstruct(c[0], c[1])), flags);
        break;
    case 6:
        ir.StoreBufferU32(1, handle, address, ir.Pack10_11_11(raw, ir.CompositeConstruct(c[0], c[1], c[2])), flags);
        break;
    case 9:
        ir.StoreBufferU32(1, handle, address, ir.Pack2_10_10_10(raw, ir.CompositeConstruct(c[0], c[1], c[2], c[3])),
                          flags);
        break;
    case 10:
        ir.StoreBufferU32(1, handle, address, ir.Pack4x8(raw, ir.CompositeConstruct(c[0], c[1], c[2], c[3])), flags);
        break;
    // Four 16-bit components need two words: c[0] and c[1] go in the first, c[2] and c[3] in the
    // second.
    case 12: {
        const IR::U32 low = ir.Pack2x16(raw, ir.CompositeConstruct(c[0], c[1]));
        const IR::U32 high = ir.Pack2x16(raw, ir.CompositeConstruct(c[2], c[3]));
        ir.StoreBufferU32(2, handle, address, ir.CompositeConstruct(low, high), flags);
        break;
    }
    case 4:
    case 11:
    case 13:
    case 14: {
        CheckRaw32(raw);
        const std::span<const Value> parts{c.data(), format.num_components};
        // A single component is stored as a plain scalar; two to four are first joined into a
        // vector.
        ir.StoreBufferF32(static_cast<int>(format.num_components), handle, address,
                          format.num_components == 1 ? c[0] : ir.CompositeConstruct(parts), flags);
        break;
    }
    default:
        UNREACHABLE_MSG("Unsupported buffer data format: {}", format.data_format);
    }
    // A store has no result to hand on, so the instruction is simply dropped once its replacement
    // exists.
    inst.Invalidate();
}

// Emits the raw load and the steps that turn it into the four-component result, then points the
// uses of the old instruction at that result.
void LowerLoad(Inst& inst, const FormatInfo& format) {
    IR::IREmitter ir{inst};
    const Value handle = inst.Arg(0);
    const Value address = inst.Arg(1);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const AmdGpu::NumberFormat raw = format.raw_number_format;
    Value unpacked;
    switch (format.data_format) {
    case 1:
        unpacked = ir.Unpack4x8(raw, IR::U32{ir.UConvert(32, ir.LoadBufferU8(handle, address, flags))});
        break;
    case 2:
    case 3: {
        // The unpack operations take a 32-bit word, so the loaded half is widened first; the
        // components lie in its low bits.
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))};
        unpacked = format.data_format == 2 ? ir.Unpack2x16(raw, word) : ir.Unpack4x8(raw, word);
        break;
    }
    case 5:
        unpacked = ir.Unpack2x16(raw, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case 6:
        unpacked = ir.Unpack10_11_11(raw, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case 9:
        unpacked = ir.Unpack2_10_10_10(raw, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case 10:
        unpacked = ir.Unpack4x8(raw, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    // Each word yields two components. The halves are joined in the order in which LowerStore
    // splits them.
    case 12: {
        const Value words = ir.LoadBufferU32(2, handle, address, flags);
        const Value low = ir.Unpack2x16(raw, IR::U32{Extract(ir, words, 0)});
        const Value high = ir.Unpack2x16(raw, IR::U32{Extract(ir, words, 1)});
        unpacked = ir.CompositeConstruct(Extract(ir, low, 0), Extract(ir, low, 1), Extract(ir, high, 0),
                                         Extract(ir, high, 1));
        break;
    }
    case 4:
    case 11:
    case 13:
    case 14:
        CheckRaw32(raw);
        unpacked = ir.LoadBufferF32(static_cast<int>(format.num_components), handle, address, flags);
        break;
    default:
        UNREACHABLE_MSG("Unsupported buffer data format: {}", format.data_format);
    }
    // Components the format lacks stay 0.0. A 1.0 in the result comes from selector 1, not from
    // here.
    std::array<Value, 4> c{Value{0.0f}, Value{0.0f}, Value{0.0f}, Value{0.0f}};
    for (size_t i = 0; i < format.num_components; ++i) {
        // A one-component LoadBufferF32 yields a scalar, which has no component to extract. A
        // one-component unpack still yields a vector, so the component count alone does not decide
        // this and the type is tested too.
        const Value component = format.num_components == 1 && unpacked.Type() == IR::Type::F32
                                    ? unpacked
                                    : Extract(ir, unpacked, i);
        c[i] = IR::ApplyReadNumberConversion(ir, IR::F32{component}, format.conversion);
    }
    const Value converted = ir.CompositeConstruct(c[0], c[1], c[2], c[3]);
    const Value constants = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
    // Selectors 0..3 pick from the constants (0 gives 0.0, 1 gives 1.0), 4..7 from the converted components.
    const auto& s = format.swizzle;
    inst.ReplaceUsesWith(ir.CompositeShuffle(constants, converted, s[0], s[1], s[2], s[3]));
}

}  // namespace

// Lowers the two F32 format opcodes and leaves every other instruction as it is.
void LowerBufferFormatToRaw(IR::Program& program) {
    const Info& info = program.info;
    for (IR::Block* block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            Inst& inst = *it;
            // Step on before lowering, since the current instruction is invalidated or replaced
            // below.
            ++it;
            const Opcode op = inst.GetOpcode();
            if (op != Opcode::LoadBufferFormatF32 && op != Opcode::StoreBufferFormatF32)
                continue;
            const FormatInfo format = AccessFormat(inst, info);
            // With data format 0 there is nothing to access: a load yields four zeros, the fourth
            // included, and a store disappears.
            if (format.data_format == 0) {
                LOG_WARNING("Render.Recompiler", "Skipping lowering for null buffer sharp");
                if (op == Opcode::LoadBufferFormatF32) {
                    IR::IREmitter ir{inst};
                    inst.ReplaceUsesWith(
                        ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f)));
                } else {
                    inst.Invalidate();
                }
                continue;
            }
            if (op == Opcode::StoreBufferFormatF32)
                LowerStore(inst, format);
            else
                LowerLoad(inst, format);
        }
    }
}

}  // namespace Shader::Optimization
