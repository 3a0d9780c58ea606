/*
 * Builds the Vulkan pipeline for one graphics key and its shader modules, plus a second one where
 * a blend can only be done in two passes. The constructor makes the layouts, gathers the fixed
 * state, picks or generates the shader stages, resolves attachment formats and then creates the
 * pipelines. The support record links two ways of running it: a normal build fills in static
 * vertex input, multisample state and generated SPIR-V, while a preloading build reads them back.
 * State that changes per draw is listed by DynamicStates, and Vulkan ignores the values the create
 * structures give for it.
 */
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"

#include <chrono>
#include <filesystem>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "shader_recompiler/info.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_state.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

// count must stay below 32, as a shift by the full width is undefined. Bits(0x24A, 6, 4) is 9 and
// Bits(0x24A, 0, 6) is 10.
constexpr uint32_t Bits(uint32_t word, unsigned first, unsigned count) {
    return (word >> first) & ((1u << count) - 1);
}

constexpr uint32_t kRectList = 0x11;
constexpr uint32_t kQuadList = 0x13;

// Console blend codes.
constexpr uint32_t kZero = 0, kOne = 1, kSrcColor = 2, kSrcAlpha = 4, kDstAlpha = 6, kDstColor = 8;
constexpr uint32_t kAdd = 0, kMin = 2, kMax = 3;

vk::BlendFactor Factor(uint32_t code) {
    return LiverpoolToVK::TryBlendFactor(code).value_or(vk::BlendFactor::eOne);
}
vk::BlendOp Op(uint32_t code) {
    return LiverpoolToVK::TryBlendOp(code).value_or(vk::BlendOp::eAdd);
}

}  // namespace

// Translates each target's blend word into the main state and a matching squaring state. Vulkan
// ignores the factors of MIN and MAX, so a word that pairs these with factors other than one is
// turned into an equivalent ADD, split into two passes, or logged as not expressible. Colour and
// alpha are judged apart, since each can have its own function and factors.
BlendStates BuildBlendStates(const GraphicsPipelineKey& key, bool dynamic_write_mask) {
    BlendStates states;
    for (uint32_t i = 0; i < key.color_count && i < 8; ++i) {
        const uint32_t number = Bits(key.color_targets[i].format_word, 6, 4);
        // The rewrites below hold only for values within 0..1, so scaled MIN or MAX on other
        // number formats ends in the warning.
        const bool unorm = number == 0 || number == 9;
        const uint32_t blend = key.blend[i];
        const uint32_t mask = key.color_write[i];
        const bool enabled = Bits(blend, 30, 1) != 0;
        const bool separate = Bits(blend, 29, 1) != 0;
        uint32_t c_src = Bits(blend, 0, 5), c_func = Bits(blend, 5, 3), c_dst = Bits(blend, 8, 5);
        // Without the separate bit alpha follows colour. The codes are copied here, before the
        // colour half is rewritten, so the alpha half judges the original ones.
        uint32_t a_src = separate ? Bits(blend, 16, 5) : c_src;
        uint32_t a_func = separate ? Bits(blend, 21, 3) : c_func;
        uint32_t a_dst = separate ? Bits(blend, 24, 5) : c_dst;
        bool color_square = false, alpha_square = false, color_scaled = false, alpha_scaled = false;
        if (c_func == kMin || c_func == kMax) {
            if (!(c_src == kOne && c_dst == kOne)) {
                if (unorm && c_src == kSrcColor && c_dst == kDstColor) {
                    // On 0..1 values squaring keeps the order, so MIN(s*s, d*d) equals MIN(s, d)
                    // squared. With s = 0.5 and d = 0.8 the main pass leaves 0.5 and the squaring
                    // pass makes it 0.25, the same as MIN(0.25, 0.64).
                    color_square = true;
                } else if (unorm && (c_src == kZero || c_dst == kZero)) {
                    // One side is zero here. MIN with zero is zero, so both factors become zero.
                    // MAX with zero is the other side, which ADD gives with the factors as they
                    // are: zero and one yield 0*s + 1*d = d.
                    if (c_func == kMin)
                        c_src = c_dst = kZero;
                    c_func = kAdd;
                } else {
                    color_scaled = true;
                }
            }
        }
        if (a_func == kMin || a_func == kMax) {
            if (!(a_src == kOne && a_dst == kOne)) {
                if (unorm && (a_src == kZero || a_dst == kZero)) {
                    if (a_func == kMin)
                        a_src = a_dst = kZero;
                    a_func = kAdd;
                } else if (unorm && (a_src == kSrcAlpha || a_src == kSrcColor) &&
                           (a_dst == kDstAlpha || a_dst == kDstColor)) {
                    // In the alpha channel a colour factor means the alpha value, so both
                    // spellings square alpha.
                    alpha_square = true;
                } else {
                    alpha_scaled = true;
                }
            }
        }
        // Masked-out channels matter neither to the warning nor to the squaring pass.
        const bool rgb_written = (mask & 7) != 0;
        const bool a_written = (mask & 8) != 0;
        if (enabled && ((color_scaled && rgb_written) || (alpha_scaled && a_written)))
            LOG_WARNING("Render.Vulkan",
                        "Scaled MIN/MAX blend on attachment {} has no Vulkan equivalent (format {}, color {}/{}/{}, "
                        "alpha {}/{}/{})",
                        i, number, c_src, c_func, c_dst, a_src, a_func, a_dst);
        const vk::ColorComponentFlags write_mask =
            dynamic_write_mask ? vk::ColorComponentFlags{0xF} : vk::ColorComponentFlags{mask};
        vk::PipelineColorBlendAttachmentState& state = states.main[i];
        state.blendEnable = enabled;
        state.srcColorBlendFactor = Factor(c_src);
        state.dstColorBlendFactor = Factor(c_dst);
        state.colorBlendOp = Op(c_func);
        state.srcAlphaBlendFactor = Factor(a_src);
        state.dstAlphaBlendFactor = Factor(a_dst);
        state.alphaBlendOp = Op(a_func);
        state.colorWriteMask = write_mask;
        // Without a shader alpha output the source alpha reads as one.
        if (Bits(key.shader_mask, 4 * i + 3, 1) == 0) {
            // The usual pair of source alpha and one minus source alpha becomes one and zero: the
            // source replaces the target. The alpha factors are left as they are.
            for (vk::BlendFactor* factor : {&state.srcColorBlendFactor, &state.dstColorBlendFactor}) {
                if (*factor == vk::BlendFactor::eSrcAlpha)
                    *factor = vk::BlendFactor::eOne;
                else if (*factor == vk::BlendFactor::eOneMinusSrcAlpha)
                    *factor = vk::BlendFactor::eZero;
            }
        }
        // A disabled blend writes the plain source value, which must not be squared.
        const bool square_color = enabled && color_square && rgb_written;
        const bool square_alpha = enabled && alpha_square && a_written;
        states.needs_squaring = states.needs_squaring || square_color || square_alpha;
        vk::PipelineColorBlendAttachmentState& square = states.squaring[i];
        // Blending stays on even for targets that need no squaring: zero times source plus one
        // times destination keeps them as they are, where a disabled blend would overwrite them
        // with the shader output. A squared half uses the destination as its own factor, giving
        // d*d.
        square.blendEnable = true;
        square.srcColorBlendFactor = vk::BlendFactor::eZero;
        square.dstColorBlendFactor = square_color ? vk::BlendFactor::eDstColor : vk::BlendFactor::eOne;
        square.colorBlendOp = vk::BlendOp::eAdd;
        square.srcAlphaBlendFactor = vk::BlendFactor::eZero;
        square.dstAlphaBlendFactor = square_alpha ? vk::BlendFactor::eDstAlpha : vk::BlendFactor::eOne;
        square.alphaBlendOp = vk::BlendOp::eAdd;
        square.colorWriteMask = write_mask;
    }
    return states;
}

// The capacity covers what the branches can add: 18 fixed states and at most five optional ones
// make 23. Whatever is listed has to be set on the command buffer before a draw that uses it.
boost::container::static_vector<vk::DynamicState, 24> DynamicStates(const DynamicStateCaps& caps) {
    using D = vk::DynamicState;
    boost::container::static_vector<vk::DynamicState, 24> states{
        D::eViewportWithCount,    D::eScissorWithCount,     D::eBlendConstants,       D::eDepthTestEnable,
        D::eDepthWriteEnable,     D::eDepthCompareOp,       D::eDepthBiasEnable,      D::eDepthBias,
        D::eStencilTestEnable,    D::eStencilReference,     D::eStencilCompareMask,   D::eStencilWriteMask,
        D::eStencilOp,            D::eCullMode,             D::eFrontFace,            D::eRasterizerDiscardEnable,
        D::eLineWidth,            D::ePrimitiveRestartEnable,
    };
    if (caps.depth_bounds) {
        states.push_back(D::eDepthBoundsTestEnable);
        states.push_back(D::eDepthBounds);
    }
    if (caps.color_write_mask)
        states.push_back(D::eColorWriteMaskEXT);
    // Dynamic vertex input already carries the strides, so the stride alone is made dynamic only
    // for pipelines with baked bindings. One without bindings gets neither.
    if (caps.vertex_input)
        states.push_back(D::eVertexInputEXT);
    else if (caps.static_vertex_bindings)
        states.push_back(D::eVertexInputBindingStride);
    // The rasterizer sets the feedback-loop aspects per draw, so the pipeline must leave them dynamic.
    if (caps.feedback_loop)
        states.push_back(D::eAttachmentFeedbackLoopEnableEXT);
    return states;
}

// Gives each attribute of the fetch shader a binding of its own, numbered like its location and
// read at offset 0. Entries are appended, so the vectors must come in empty, and nothing is added
// without a fetch shader or a vertex stage. The two description types differ in where the divisor
// goes: the static one needs the separate divisors list, the dynamic one holds it in the binding.
template <typename Attribute, typename Binding>
void GraphicsPipeline::GetVertexInputs(
    boost::container::static_vector<Attribute, 32>& attributes, boost::container::static_vector<Binding, 32>& bindings,
    boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, 32>* divisors, uint32_t step_rate_0,
    uint32_t step_rate_1) const {
    if (!fetch_shader || stages[3] == nullptr)
        return;
    for (const Shader::Gcn::VertexAttribute& attribute : fetch_shader->attributes) {
        const AmdGpu::Buffer sharp = attribute.GetSharp(*stages[3]);
        const uint32_t raw_data = sharp.DataFormat();
        const auto data = AmdGpu::RemapDataFormat(static_cast<AmdGpu::DataFormat>(raw_data));
        // The number remap depends on the original data format, hence raw_data and not the
        // remapped value.
        const auto number =
            AmdGpu::RemapNumberFormat(static_cast<AmdGpu::NumberFormat>(sharp.NumberFormat()),
                                      static_cast<AmdGpu::DataFormat>(raw_data));
        const uint32_t location = attribute.attribute_index;
        const vk::Format format = LiverpoolToVK::SurfaceFormat(data, number);
        // A 14-bit field, so at most 16383 bytes: a word of 0x00200000 gives 32.
        const uint32_t stride = Bits(sharp.words[1], 16, 14);
        const uint32_t step = attribute.index_vgpr;
        // Step 0 advances per vertex, 1 and 2 by instance at the two programmed rates, and a
        // higher step on each instance. With step 2 and step_rate_1 = 4 the element changes every
        // fourth instance.
        const uint32_t divisor = step == 0 ? 0 : step == 1 ? step_rate_0 : step == 2 ? step_rate_1 : 1;
        const vk::VertexInputRate rate = step == 0 ? vk::VertexInputRate::eVertex : vk::VertexInputRate::eInstance;
        if constexpr (std::is_same_v<Attribute, vk::VertexInputAttributeDescription>) {
            attributes.push_back({location, location, format, 0});
            bindings.push_back({location, stride, rate});
            // A divisor of 1 is what an instance-rate binding has anyway: only other divisors need the divisor
            // state, and with none the pipeline chains no divisor state at all.
            if (divisors != nullptr && rate == vk::VertexInputRate::eInstance && divisor != 1)
                divisors->push_back({location, divisor});
        } else {
            attributes.push_back({location, location, format, 0});
            // A vertex-rate binding gets 1 and not the 0 computed above, because a divisor of 0
            // needs a device feature of its own.
            bindings.push_back({location, stride, rate, rate == vk::VertexInputRate::eInstance ? divisor : 1});
        }
    }
}

// The template body lives in this source file, so callers elsewhere can link only against the two
// forms instantiated here.
template void GraphicsPipeline::GetVertexInputs(
    boost::container::static_vector<vk::VertexInputAttributeDescription, 32>&,
    boost::container::static_vector<vk::VertexInputBindingDescription, 32>&,
    boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, 32>*, uint32_t, uint32_t) const;
template void GraphicsPipeline::GetVertexInputs(
    boost::container::static_vector<vk::VertexInputAttributeDescription2EXT, 32>&,
    boost::container::static_vector<vk::VertexInputBindingDescription2EXT, 32>&,
    boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, 32>*, uint32_t, uint32_t) const;

// infos, runtime_infos and modules share one index: 0 fragment, 1 tessellation control, 2
// tessellation evaluation, 3 vertex, 4 geometry. A null info means the stage is absent, and its
// module is not used. When preloading, support must already hold the record of an earlier build,
// since vertex input and multisample state are taken from it unchanged.
GraphicsPipeline::GraphicsPipeline(const Instance& instance_, Scheduler* scheduler_, DescriptorHeap* desc_heap_,
                                   const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
                                   vk::PipelineCache cache, const std::array<const Shader::Info*, 6>& infos,
                                   const std::array<Shader::RuntimeInfo, 6>& runtime_infos,
                                   const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader_,
                                   const std::array<vk::ShaderModule, 6>& modules, SerializationSupport& support,
                                   bool preloading)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, false}, key{key_}, fetch_shader{fetch_shader_} {
    const auto started = std::chrono::steady_clock::now();
    const vk::Device device = instance.GetDevice();
    stages = infos;
    BuildDescSetLayout("graphics");
    const std::string debug = GetDebugString();
    BuildPipelineLayout("graphics");
    SetObjectName(device, *pipeline_layout, "Graphics PipelineLayout {}", debug);

    const uint32_t primitive = key.PrimitiveType();
    const bool vertex_input_dynamic = instance.IsVertexInputDynamicStateSupported();
    if (!preloading && !vertex_input_dynamic) {
        // Cleared because GetVertexInputs appends to what it finds.
        support.vertex_attributes.clear();
        support.vertex_bindings.clear();
        support.divisors.clear();
        GetVertexInputs(support.vertex_attributes, support.vertex_bindings, &support.divisors,
                        runtime_infos[3].vs_info.step_rate_0, runtime_infos[3].vs_info.step_rate_1);
    }
    const vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state{
        static_cast<uint32_t>(support.divisors.size()), support.divisors.data()};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{
        {}, static_cast<uint32_t>(support.vertex_bindings.size()), support.vertex_bindings.data(),
        static_cast<uint32_t>(support.vertex_attributes.size()), support.vertex_attributes.data(),
        support.divisors.empty() ? nullptr : &divisor_state};

    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, LiverpoolToVK::TryPrimitiveType(primitive).value_or(vk::PrimitiveTopology::eTriangleList), false};
    // Vulkan reads the patch size only when tessellation stages are present, so it can be filled
    // in for other primitives too.
    const vk::PipelineTessellationStateCreateInfo tessellation{
        {}, primitive == kRectList ? 3u : primitive == kQuadList ? 4u : key.patch_points};

    const bool depth_clip_ext = instance.IsDepthClipEnableSupported();
    // In plain Vulkan, depth clamping also switches clipping off. If the key asks for both and the
    // depth-clip extension is missing, clipping wins and the clamp is dropped; with the extension
    // both are set, the clip flag through its own structure. Culling, front face, bias and line
    // width are dynamic and have no effect here.
    vk::PipelineRasterizationStateCreateInfo raster{
        {}, key.DepthClamp() && !(key.DepthClip() && !depth_clip_ext), false,
        LiverpoolToVK::TryPolygonMode(key.PolygonMode()).value_or(vk::PolygonMode::eFill), vk::CullModeFlagBits::eNone,
        vk::FrontFace::eCounterClockwise, false, 0.0f, 0.0f, 0.0f, 1.0f};
    vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking{
        key.ProvokingLast() ? vk::ProvokingVertexModeEXT::eLastVertex : vk::ProvokingVertexModeEXT::eFirstVertex};
    vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{{}, key.DepthClip()};
    // next is the slot the following structure is hooked into, so depth_clip hangs on provoking
    // when that is present and directly on raster when not.
    const void** next = &raster.pNext;
    if (instance.IsProvokingVertexSupported()) {
        *next = &provoking;
        next = const_cast<const void**>(&provoking.pNext);
    }
    if (depth_clip_ext)
        *next = &depth_clip;

    // Only counts that colour, depth and stencil attachments all take survive: 1, 2, 4, 8 for one
    // and 1, 2, 4 for another leave 1, 2, 4.
    const vk::SampleCountFlags framebuffer_samples = instance.GetLimits().framebufferColorSampleCounts &
                                                     instance.GetLimits().framebufferDepthSampleCounts &
                                                     instance.GetLimits().framebufferStencilSampleCounts;
    if (!preloading) {
        const uint32_t input_addr = runtime_infos[0].fs_info.input_addr;
        const bool per_sample = stages[0] != nullptr && (Bits(input_addr, 0, 1) != 0 || Bits(input_addr, 4, 1) != 0) &&
                                (LightingTest::Current() & LightingTest::kShading) == 0;
        support.multisample_state = vk::PipelineMultisampleStateCreateInfo{
            {}, LiverpoolToVK::NumSamples(key.sample_count, framebuffer_samples), per_sample, 0.0f};
    }

    // Viewport and scissor counts stay 0, which Vulkan demands when both are dynamic with their
    // count.
    vk::PipelineViewportStateCreateInfo viewport{};
    // A true flag means a clip-space depth range of -1..1; a key with ClipSpaceDx keeps Vulkan's
    // own 0..1.
    vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control{!key.ClipSpaceDx()};
    if (instance.IsDepthClipControlSupported())
        viewport.pNext = &clip_control;

    const bool dynamic_write_mask =
        instance.IsDynamicState3Supported() && instance.GetDynamicState3Features().extendedDynamicState3ColorWriteMask;
    // Comes after the vertex input has been settled, because an empty vertex_bindings drops the
    // dynamic stride.
    const auto dynamic = DynamicStates({instance.GetFeatures().depthBounds != 0, dynamic_write_mask,
                                        vertex_input_dynamic, !support.vertex_bindings.empty(),
                                        instance.IsAttachmentFeedbackLoopSupported()});
    const vk::PipelineDynamicStateCreateInfo dynamic_info{{}, static_cast<uint32_t>(dynamic.size()), dynamic.data()};

    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, 5> shader_stages;
    // The console runs its shaders in waves of 64: every stage asks for that subgroup size where it can.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup{64};
    const auto add_stage = [&](vk::ShaderStageFlagBits stage, vk::ShaderModule module) {
        shader_stages.push_back(
            {{}, stage, module, "main", nullptr, RequestsSubgroup64(instance, stage) ? &subgroup : nullptr});
    };
    // A preloading build reuses the recorded SPIR-V and generates it only if there is none; a
    // normal build generates it anew and overwrites the record. The module goes into aux_modules,
    // which keeps it alive through the create calls below.
    const auto aux_module = [&](std::vector<uint32_t>& words, auto&& generate) {
        if (!preloading || words.empty())
            words = generate();
        aux_modules.emplace_back(CompileSPV(words, device), device);
        return *aux_modules.back();
    };
    using Shader::Backend::SPIRV::AuxShaderType;
    if (stages[3] != nullptr)
        add_stage(vk::ShaderStageFlagBits::eVertex, modules[3]);
    if (stages[4] != nullptr)
        add_stage(vk::ShaderStageFlagBits::eGeometry, modules[4]);
    const bool rect_or_quad = primitive == kRectList || primitive == kQuadList;
    // A control shader from the game takes precedence. Otherwise rectangle and quad lists, which
    // Vulkan has no topology for, are drawn as patches of 3 or 4 points with a generated one.
    if (stages[1] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, modules[1]);
    } else if (rect_or_quad) {
        const auto type = primitive == kRectList ? AuxShaderType::RectListTCS : AuxShaderType::QuadListTCS;
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, aux_module(support.tcs, [&] {
                      return Shader::Backend::SPIRV::EmitAuxilaryTessShader(type, runtime_infos[0].fs_info);
                  }));
    }
    // Vulkan takes control and evaluation stages only as a pair, so the same condition fills this
    // side, with one pass-through shader for both primitives.
    if (stages[2] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation, modules[2]);
    } else if (rect_or_quad) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation, aux_module(support.tes, [&] {
                      return Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::PassthroughTES,
                                                                            runtime_infos[0].fs_info);
                  }));
    }
    // Without a game fragment shader the pipeline has no fragment stage, unless
    // clip_distance_inputs is set: then a discard shader generated from the vertex stage's export
    // semantics takes the place.
    if (stages[0] != nullptr) {
        add_stage(vk::ShaderStageFlagBits::eFragment, modules[0]);
    } else if (runtime_infos[0].fs_info.clip_distance_inputs != 0) {
        add_stage(vk::ShaderStageFlagBits::eFragment, aux_module(support.fs, [&] {
                      return Shader::Backend::SPIRV::EmitDiscardFragmentShader(
                          runtime_infos[3].hw_vs_info.export_semantics);
                  }));
    }

    vk::Format depth_format = vk::Format::eUndefined;
    // Depth and stencil share one format, so it is resolved if either is used; the rendering info
    // below names it only for the aspects in use. Stencil alone leaves the depth format undefined.
    if (key.ZFormat() != 0 || key.HasStencil()) {
        depth_format = instance.GetSupportedFormat(
            LiverpoolToVK::DepthFormat(static_cast<AmdGpu::DepthBuffer::ZFormat>(key.ZFormat()),
                                       static_cast<AmdGpu::DepthBuffer::StencilFormat>(key.HasStencil() ? 1 : 0)),
            vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
    }
    std::array<vk::Format, 8> color_formats{};
    for (uint32_t i = 0; i < key.color_count && i < 8; ++i) {
        const uint32_t word = key.color_targets[i].format_word;
        const vk::Format format = LiverpoolToVK::SurfaceFormat(static_cast<AmdGpu::DataFormat>(Bits(word, 0, 6)),
                                                               static_cast<AmdGpu::NumberFormat>(Bits(word, 6, 4)));
        // The slot stays undefined and is not closed up, so later targets keep their index.
        if (format == vk::Format::eUndefined)
            continue;
        color_formats[i] = instance.GetSupportedFormat(format, vk::FormatFeatureFlagBits2::eColorAttachment);
        if (!instance.IsFormatSupported(color_formats[i], vk::FormatFeatureFlagBits2::eColorAttachment))
            LOG_WARNING("Render.Vulkan", "color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                        vk::to_string(color_formats[i]));
    }
    const vk::PipelineRenderingCreateInfo rendering{
        0, key.color_count, color_formats.data(), key.ZFormat() != 0 ? depth_format : vk::Format::eUndefined,
        key.HasStencil() ? depth_format : vk::Format::eUndefined};

    const BlendStates blend = BuildBlendStates(key, dynamic_write_mask);
    // Vulkan turns blending off while a logic op is enabled, so it is enabled only for a rop3
    // other than 0xCC, and only with the device feature.
    const bool logic_op = instance.GetFeatures().logicOp != 0 && key.rop3 != 0xCC;
    vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, logic_op, LiverpoolToVK::TryLogicOp(key.rop3).value_or(vk::LogicOp::eCopy), key.color_count,
        blend.main.data(), {1.0f, 1.0f, 1.0f, 1.0f}};
    // Always a zeroed state: a null one is valid only when depth bounds are dynamic too, which needs a feature the
    // device may lack.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};

    // The structures are referenced by pointer, so the locals above, support and blend must
    // outlive both create calls.
    vk::GraphicsPipelineCreateInfo info{{},
                                        static_cast<uint32_t>(shader_stages.size()),
                                        shader_stages.data(),
                                        vertex_input_dynamic ? nullptr : &vertex_input,
                                        &input_assembly,
                                        &tessellation,
                                        &viewport,
                                        &raster,
                                        &support.multisample_state,
                                        &depth_stencil,
                                        &color_blend,
                                        &dynamic_info,
                                        *pipeline_layout};
    // Dynamic rendering: the attachment formats replace a render pass, which is left null.
    info.pNext = &rendering;
    // Driver binaries live beside the game's other stored records.
    const std::filesystem::path binaries = Storage::DataBase::Instance().IsOpen()
                                               ? Storage::DataBase::Instance().Directory() / "pipeline-binaries"
                                               : std::filesystem::path{};
    const auto [result, created] =
        CreateCachedGraphicsPipeline(device, cache, static_cast<const VkGraphicsPipelineCreateInfo&>(info),
                                     instance.GetPipelineBinaryKey(), binaries, DispatcherBinaryDriver());
    ASSERT_MSG(result == VK_SUCCESS, "Failed to create graphics pipeline: {}",
               vk::to_string(static_cast<vk::Result>(result)));
    pipeline = vk::UniquePipeline{created, device};
    SetObjectName(device, *pipeline, "Graphics Pipeline {}", debug);
    RecordWaveSizes();

    if (blend.needs_squaring) {
        // Shares stages, layout and dynamic states with the main pipeline and differs only in its
        // blend state. The logic op is switched off, as it would disable the blending that does
        // the squaring.
        vk::PipelineColorBlendStateCreateInfo squaring_blend = color_blend;
        squaring_blend.logicOpEnable = false;
        squaring_blend.pAttachments = blend.squaring.data();
        vk::GraphicsPipelineCreateInfo squaring_info = info;
        squaring_info.pColorBlendState = &squaring_blend;
        const auto [squaring_result, squaring] = CreateCachedGraphicsPipeline(
            device, cache, static_cast<const VkGraphicsPipelineCreateInfo&>(squaring_info),
            instance.GetPipelineBinaryKey(), binaries, DispatcherBinaryDriver());
        ASSERT_MSG(squaring_result == VK_SUCCESS, "Failed to create the squaring pipeline: {}",
                   vk::to_string(static_cast<vk::Result>(squaring_result)));
        squaring_pipeline = vk::UniquePipeline{squaring, device};
        SetObjectName(device, *squaring_pipeline, "Graphics Pipeline {} squaring pass", debug);
    }
    // The time covers layouts, generated modules and both creations, and an object with a squaring
    // pipeline still counts as one.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    g_zeltor_pipeline_total_ns.fetch_add(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    g_zeltor_pipelines_built.fetch_add(1);
}

GraphicsPipeline::~GraphicsPipeline() {
    squaring_pipeline.reset();
    fetch_shader.reset();
}

}  // namespace Vulkan
