// Exports: the EXP instruction's colours, depth, positions and parameters become output attribute writes, shaped by
// the pipeline's render-target formats and the vertex stage's output map.
#include <optional>
#include <string_view>
#include <tuple>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"
#include "shader_recompiler/ir/export_position.h"

namespace AmdGpu {

// The pixel-shader export format of a colour or depth target.
enum class ShaderExportFormat : uint32_t {
    Zero = 0,
    R_32 = 1,
    GR_32 = 2,
    AR_32 = 3,
    ABGR_FP16 = 4,
    ABGR_UNORM16 = 5,
    ABGR_SNORM16 = 6,
    ABGR_UINT16 = 7,
    ABGR_SINT16 = 8,
    ABGR_32 = 9,
};

}  // namespace AmdGpu

namespace Shader::Gcn {

using AmdGpu::ShaderExportFormat;

// The number format that unpacks a compressed (two 16-bit values per register) export.
AmdGpu::NumberFormat NumberFormatCompressed(ShaderExportFormat format) {
    switch (format) {
    case ShaderExportFormat::ABGR_FP16:
        return AmdGpu::NumberFormat::Float;
    case ShaderExportFormat::ABGR_UNORM16:
        return AmdGpu::NumberFormat::Unorm;
    case ShaderExportFormat::ABGR_SNORM16:
        return AmdGpu::NumberFormat::Snorm;
    case ShaderExportFormat::ABGR_UINT16:
        return AmdGpu::NumberFormat::Uint;
    case ShaderExportFormat::ABGR_SINT16:
        return AmdGpu::NumberFormat::Sint;
    default:
        UNREACHABLE_MSG("Unimplemented compressed export format {}", static_cast<uint32_t>(format));
    }
}

// The components of an uncompressed export that the format keeps.
uint32_t MaskFromExportFormat(uint32_t mask, ShaderExportFormat format) {
    switch (format) {
    case ShaderExportFormat::R_32:
        return mask & 0b0001;
    case ShaderExportFormat::GR_32:
        return mask & 0b0011;
    case ShaderExportFormat::AR_32:
        return mask & 0b1001;
    case ShaderExportFormat::ABGR_32:
        return mask;
    default:
        UNREACHABLE_MSG("Unimplemented uncompressed export format {}", static_cast<uint32_t>(format));
    }
}

namespace {

// Fields of a colour target's format word.
uint32_t DataFormatOf(uint32_t word) {
    return word & 0x3F;
}
uint32_t NumberFormatOf(uint32_t word) {
    return (word >> 6) & 0xF;
}
uint32_t ConversionOf(uint32_t word) {
    return (word >> 10) & 0x7;
}
ShaderExportFormat ExportFormatOf(uint32_t word) {
    return static_cast<ShaderExportFormat>((word >> 13) & 0xF);
}

// The depth word: the depth export format in bits 0-3, the export enable mask (depth, stencil, sample mask, the
// fourth component) in bits 8-11.
ShaderExportFormat DepthExportFormat(uint32_t word) {
    return static_cast<ShaderExportFormat>(word & 0xF);
}
uint32_t DepthExportMask(uint32_t word) {
    return (word >> 8) & 0xF;
}

using Values = std::array<std::optional<IR::F32>, 4>;

// The unpacked halves of the register of `operand`.
std::pair<IR::F32, IR::F32> Unpacked(IR::IREmitter& e, AmdGpu::NumberFormat format, const InstOperand& operand) {
    const IR::Value halves = e.Unpack2x16(format, e.GetVectorReg(IR::VectorReg{operand.code}));
    return {IR::F32{e.CompositeExtract(halves, 0)}, IR::F32{e.CompositeExtract(halves, 1)}};
}

// The values an export hands over. Compressed: the halves of the first register for en bit 0 and of the second for
// en bit 2, the second's high half only with `fourth_from_second`. Uncompressed: the registers of the components
// that `mask` enables and the format keeps.
Values ExportValues(IR::IREmitter& e, const GcnInst& inst, ShaderExportFormat format, uint32_t mask,
                    bool fourth_from_second) {
    Values values;
    const auto& exp = inst.control.exp;
    if (exp.compr) {
        const AmdGpu::NumberFormat unpack = NumberFormatCompressed(format);
        if (exp.en & 0b0001)
            std::tie(values[0], values[1]) = Unpacked(e, unpack, inst.src[0]);
        if (exp.en & 0b0100) {
            std::tie(values[2], values[3]) = Unpacked(e, unpack, inst.src[1]);
            if (!fourth_from_second)
                values[3].reset();
        }
        return values;
    }
    mask = MaskFromExportFormat(mask, format);
    for (uint32_t i = 0; i < 4; ++i)
        if ((mask >> i) & 1)
            values[i] = e.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
    return values;
}

}  // namespace

void Translator::EmitExport(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const auto& exp = inst.control.exp;
    // A compute shader has no outputs for an export to write.
    ASSERT_MSG(info.hw_stage != HwStage::Compute, "Export in a compute shader");
    if (info.hw_stage == HwStage::Fragment && exp.vm)
        e.Discard(e.LogicalNot(e.GetExec()));
    const auto target = static_cast<uint32_t>(exp.target);
    if (target < 8)
        return ExportRenderTarget(inst);
    if (target == 8)
        return ExportDepth(inst);
    ASSERT_MSG(!exp.compr, "Compressed exports only supported for render targets");
    const bool tess_emulation = info.sw_stage == SwStage::Vertex && runtime_info.vs_info.tess_emulated_primitive != 0;
    const auto attribute = static_cast<IR::Attribute>(target);
    const bool is_position = attribute >= IR::Attribute::Position0 && attribute <= IR::Attribute::Position3;
    for (uint32_t i = 0; i < 4; ++i) {
        if (((exp.en >> i) & 1) == 0)
            continue;
        const IR::F32 value = e.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
        if (is_position)
            IR::ExportPosition(e, runtime_info.hw_vs_info, tess_emulation, attribute, i, value);
        else
            e.SetAttribute(attribute, value, i);
    }
}

void Translator::ExportRenderTarget(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const auto& exp = inst.control.exp;
    const auto target = static_cast<uint32_t>(exp.target);
    info.render_target_mask |= static_cast<uint8_t>(1u << target);
    const auto& fs = runtime_info.fs_info;
    // With dual-source blending the second source goes to buffer 0's blend and takes its format.
    const auto& buffer = fs.color_exports[fs.dual_source_blending && target == 1 ? 0 : target];
    const ShaderExportFormat format = ExportFormatOf(buffer.format_word);
    if (format == ShaderExportFormat::Zero || exp.en == 0)
        return;
    const Values values = ExportValues(e, inst, format, exp.en, true);
    const uint32_t number_format = NumberFormatOf(buffer.format_word);
    const uint32_t data_format = DataFormatOf(buffer.format_word);
    const bool unorm8_like = number_format == 0 || number_format == 1 || number_format == 9;
    const bool eight_bit = data_format == 1 || data_format == 3 || data_format == 10;
    const bool bias = profile.unorm8_export_bias && unorm8_like && eight_bit;
    const auto conversion = static_cast<AmdGpu::NumberConversion>(ConversionOf(buffer.format_word));
    const auto output = static_cast<IR::Attribute>(target);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t swizzle = buffer.swizzle[i];
        // Zero and one selects leave the component where it is.
        const uint32_t source = swizzle >= 4 ? swizzle - 4 : i;
        ASSERT_MSG(source < 4, "Invalid colour swizzle {}", swizzle);
        if (!values[source])
            continue;
        IR::F32 value = IR::ApplyWriteNumberConversion(e, *values[source], conversion);
        if (bias)
            value = IR::F32{e.FPSub(value, e.Imm32(7.8431376e-06f))};
        e.SetAttribute(output, value, i);
    }
}

void Translator::ExportDepth(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const auto& exp = inst.control.exp;
    if (exp.en == 0)
        return;
    const uint32_t word = runtime_info.fs_info.depth_export_word;
    const ShaderExportFormat format = DepthExportFormat(word);
    // The enable mask applies to uncompressed depth exports only.
    const Values values = ExportValues(e, inst, format, exp.en & DepthExportMask(word), false);
    constexpr std::array<IR::Attribute, 4> kOutputs{IR::Attribute::Depth, IR::Attribute::StencilRef,
                                                    IR::Attribute::SampleMask, IR::Attribute::Null};
    for (size_t i = 0; i < kOutputs.size(); ++i)
        if (values[i])
            e.SetAttribute(kOutputs[i], *values[i], 0);
}

}  // namespace Shader::Gcn
