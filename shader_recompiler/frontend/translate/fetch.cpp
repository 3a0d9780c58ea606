// The vertex shader's call of its fetch shader: the subroutine is not translated; each attribute it would load
// becomes an input read, converted and swizzled as its V# says, written into the registers the load would fill.
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {

void Translator::EmitFetch(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    fetch_data = PrepareFetchShaderCall(info, inst.src[0].code);
    for (const VertexAttribute& attribute : fetch_data->attributes) {
        const IR::Attribute input = IR::Attribute::Param0 + attribute.attribute_index;
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        IR::Value loaded = e.CompositeConstruct(e.GetAttribute(input, 0, 0), e.GetAttribute(input, 1, 0),
                                                e.GetAttribute(input, 2, 0), e.GetAttribute(input, 3, 0));
        const auto conversion = AmdGpu::MapNumberConversion(
            static_cast<AmdGpu::NumberFormat>(sharp.NumberFormat()), sharp.DataFormat());
        loaded = IR::ApplyReadNumberConversionVec4(e, loaded, conversion);
        // Selects 0..3 pick the constants (0, 1, 0, 0), 4..7 the loaded components.
        const IR::Value constants =
            e.CompositeConstruct(e.Imm32(0.0f), e.Imm32(1.0f), e.Imm32(0.0f), e.Imm32(0.0f));
        const std::array<uint32_t, 4> selects = AttributeSelects(sharp);
        const IR::Value swizzled =
            e.CompositeShuffle(constants, loaded, selects[0], selects[1], selects[2], selects[3]);
        const IR::VectorReg first{attribute.first_vgpr};
        for (int i = 0; i < 4; ++i)
            e.SetVectorReg(first + i, IR::F32{e.CompositeExtract(swizzled, static_cast<size_t>(i))});
    }
}

}  // namespace Shader::Gcn
