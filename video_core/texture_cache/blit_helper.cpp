/*
 * Draws one screen-covering triangle to fill an image from another when multisampling is involved.
 * The constructor prepares what every pipeline shares: the shader modules and a layout with a
 * single pushed texture. Each of the two public blits forms a key from sample count, format and
 * texel kind, searches its own list for a pipeline and builds one on a miss, then hands it to the
 * common draw. That draw makes temporary views, opens a rendering pass, records the triangle and
 * ends by dropping the scheduler's tracked dynamic state.
 */
#include "video_core/texture_cache/blit_helper.h"

#include <string_view>

#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "video_core/host_shaders/color_to_ms_depth_fallback_frag.h"
#include "video_core/host_shaders/color_to_ms_depth_fallback_sint_frag.h"
#include "video_core/host_shaders/color_to_ms_depth_fallback_uint_frag.h"
#include "video_core/host_shaders/color_to_ms_depth_frag.h"
#include "video_core/host_shaders/color_to_ms_depth_sint_frag.h"
#include "video_core/host_shaders/color_to_ms_depth_uint_frag.h"
#include "video_core/host_shaders/fs_tri_vert.h"
#include "video_core/host_shaders/ms_image_blit_frag.h"
#include "video_core/host_shaders/ms_image_blit_msaa_frag.h"
#include "video_core/host_shaders/ms_image_blit_msaa_sint_frag.h"
#include "video_core/host_shaders/ms_image_blit_msaa_uint_frag.h"
#include "video_core/host_shaders/ms_image_blit_sint_frag.h"
#include "video_core/host_shaders/ms_image_blit_uint_frag.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace VideoCore {

BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    CreateShaders();
    CreatePipelineLayouts();
}

// Shader modules are raw handles and need explicit destruction, while pipelines and layouts are
// unique handles, released here in reverse order of dependence. Nothing in this destructor waits
// for the GPU, so the owner must make sure that no submitted blit still uses the pipelines.
BlitHelper::~BlitHelper() {
    const vk::Device device = instance.GetDevice();
    device.destroyShaderModule(fs_tri_vertex);
    for (const vk::ShaderModule module : color_to_ms_depth_frags)
        device.destroyShaderModule(module);
    for (const auto& by_source : copy_frags)
        for (const vk::ShaderModule module : by_source)
            device.destroyShaderModule(module);
    ms_copy_pipelines.clear();
    color_to_ms_depth_pipelines.clear();
    single_texture_pipeline_layout.reset();
    single_texture_set_layout.reset();
}

void BlitHelper::CreateShaders() {
    const vk::Device device = instance.GetDevice();
    fs_tri_vertex = Vulkan::CompileSPV(HostShaders::FS_TRI_VERT, device);
    // The test flag is read once, at construction, so changing it later has no effect on this
    // object. Either branch must fill the array in the order Float, Uint, Sint, because it is
    // indexed by the numeric value of TexelKind.
    if ((Vulkan::LightingTest::Current() & Vulkan::LightingTest::kMsDepth) != 0)
        color_to_ms_depth_frags = {Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_FALLBACK_FRAG, device),
                                   Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_FALLBACK_UINT_FRAG, device),
                                   Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_FALLBACK_SINT_FRAG, device)};
    else
        color_to_ms_depth_frags = {Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_FRAG, device),
                                   Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_UINT_FRAG, device),
                                   Vulkan::CompileSPV(HostShaders::COLOR_TO_MS_DEPTH_SINT_FRAG, device)};
    // Inside each pair the position is the source's sample class: 0 reads a single-sampled
    // texture, 1 a multisampled one. CreateMsCopyPipeline depends on that order.
    copy_frags[size_t(TexelKind::Float)] = {Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_FRAG, device),
                                            Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_MSAA_FRAG, device)};
    copy_frags[size_t(TexelKind::Uint)] = {Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_UINT_FRAG, device),
                                           Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_MSAA_UINT_FRAG, device)};
    copy_frags[size_t(TexelKind::Sint)] = {Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_SINT_FRAG, device),
                                           Vulkan::CompileSPV(HostShaders::MS_IMAGE_BLIT_MSAA_SINT_FRAG, device)};
}

void BlitHelper::CreatePipelineLayouts() {
    const vk::Device device = instance.GetDevice();
    // One sampled image at binding 0, seen by the fragment stage alone. No sampler is part of the
    // layout, so the shaders can only fetch texels by coordinate, without filtering.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment, nullptr};
    // With the push-descriptor flag the texture is written straight into the command buffer, so no
    // descriptor pool or set has to be kept alive for a blit.
    const vk::DescriptorSetLayoutCreateInfo set_ci{vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    auto set_layout = device.createDescriptorSetLayoutUnique(set_ci);
    ASSERT_MSG(set_layout.result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               vk::to_string(set_layout.result));
    single_texture_set_layout = std::move(set_layout.value);

    const vk::DescriptorSetLayout layouts[] = {*single_texture_set_layout};
    auto layout = device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, layouts});
    ASSERT_MSG(layout.result == vk::Result::eSuccess, "Failed to create graphics pipeline layout: {}",
               vk::to_string(layout.result));
    single_texture_pipeline_layout = std::move(layout.value);
    Vulkan::SetObjectName(device, *single_texture_pipeline_layout,
                          std::string_view("Single texture pipeline layout"));
}

namespace {

// Which shader reads texels of `format`: integer formats need integer textures (and, for copies, outputs).
BlitHelper::TexelKind TexelKindOf(vk::Format format) {
    using Kind = BlitHelper::TexelKind;
    // The first component decides for the whole format. R8G8B8A8Uint gives "UINT" and so Uint;
    // UNORM, SRGB, SFLOAT and the scaled types fall through to Float, as shaders see them as
    // floating point. A combined depth-stencil format counts by its depth component.
    const std::string_view numeric = vk::componentNumericFormat(format, 0);
    return numeric == "UINT" ? Kind::Uint : numeric == "SINT" ? Kind::Sint : Kind::Float;
}

// The pipeline of `key` in a list searched from the front; null when it has none yet.
vk::Pipeline Find(const auto& list, const BlitHelper::MsPipelineKey& key) {
    for (const auto& [entry_key, entry_pipeline] : list)
        if (entry_key == key)
            return *entry_pipeline;
    return {};
}

}  // namespace

// Builds a pipeline, stores it at the back of the list its target type selects and returns the raw
// handle; the list keeps ownership. It does not look for the key first, so callers must search
// before calling or the list would gain a duplicate.
vk::Pipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment, bool depth_target) {
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{{}, vk::PrimitiveTopology::eTriangleList, false};
    // The counts stay zero because the dynamic viewport and scissor commands supply them; Vulkan
    // requires zero here when the WithCount states are dynamic.
    const vk::PipelineViewportStateCreateInfo viewport{};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.setPolygonMode(vk::PolygonMode::eFill)
        .setCullMode(vk::CullModeFlagBits::eNone)
        .setFrontFace(vk::FrontFace::eCounterClockwise)
        .setLineWidth(1.0f);
    vk::PipelineMultisampleStateCreateInfo multisample{};
    multisample.setRasterizationSamples(Vulkan::LiverpoolToVK::RawNumSamples(key.num_samples));
    vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    // Vulkan writes depth only while the depth test is enabled, so the test is on for depth
    // targets and its Always comparison lets every sample through. For colour targets both are
    // off.
    depth_stencil.setDepthTestEnable(depth_target)
        .setDepthWriteEnable(depth_target)
        .setDepthCompareOp(vk::CompareOp::eAlways);
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        false, {}, {}, {}, {}, {}, {},
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
            vk::ColorComponentFlagBits::eA};
    vk::PipelineColorBlendStateCreateInfo color_blend{};
    color_blend.setLogicOp(vk::LogicOp::eCopy);
    if (!depth_target)
        color_blend.setAttachments(blend_attachment);
    // Size is left dynamic, so it is no part of the key and one pipeline serves every width and
    // height.
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount, vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};

    vk::PipelineRenderingCreateInfo rendering{};
    if (depth_target)
        rendering.setDepthAttachmentFormat(key.attachment_format);
    else
        rendering.setColorAttachmentFormats(key.attachment_format);

    vk::GraphicsPipelineCreateInfo ci{};
    // The create info only points at the locals above, and the rendering info points into key for
    // its colour format; all of them have to live until the create call returns.
    ci.setPNext(&rendering)
        .setStages(stages)
        .setPVertexInputState(&vertex_input)
        .setPInputAssemblyState(&input_assembly)
        .setPViewportState(&viewport)
        .setPRasterizationState(&rasterization)
        .setPMultisampleState(&multisample)
        .setPDepthStencilState(&depth_stencil)
        .setPColorBlendState(&color_blend)
        .setPDynamicState(&dynamic)
        .setLayout(*single_texture_pipeline_layout);
    auto pipeline = instance.GetDevice().createGraphicsPipelineUnique({}, ci);
    ASSERT_MSG(pipeline.result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               vk::to_string(pipeline.result));
    PipelineList& list = depth_target ? color_to_ms_depth_pipelines : ms_copy_pipelines;
    list.emplace_back(key, std::move(pipeline.value));
    return *list.back().second;
}

void BlitHelper::CreateMsCopyPipeline(const MsPipelineKey& key) {
    // For a copy of R8G8B8A8Uint from a multisampled source this picks copy_frags[1][1]; from a
    // single-sampled one, copy_frags[1][0].
    const vk::ShaderModule fragment = copy_frags[size_t(key.src_kind)][key.src_msaa ? 1 : 0];
    const vk::Pipeline pipeline = CreatePipeline(key, fragment, false);
    Vulkan::SetObjectName(instance.GetDevice(), pipeline, "Non MS Image to MS Image {}", key.num_samples);
}

void BlitHelper::CreateColorToMSDepthPipeline(const MsPipelineKey& key) {
    const vk::Pipeline pipeline = CreatePipeline(key, color_to_ms_depth_frags[size_t(key.src_kind)], true);
    Vulkan::SetObjectName(instance.GetDevice(), pipeline, "Color to MS Depth {}", key.num_samples);
}

void BlitHelper::CopyBetweenMsImages(uint32_t width, uint32_t height, uint32_t num_samples, vk::Format format,
                                     bool src_msaa, vk::Image source, vk::Image destination) {
    const MsPipelineKey key{num_samples, format, src_msaa, TexelKindOf(format)};
    vk::Pipeline pipeline = Find(ms_copy_pipelines, key);
    if (!pipeline) {
        CreateMsCopyPipeline(key);
        // The new pipeline is at the back because creation appends, and nothing is added in
        // between.
        pipeline = *ms_copy_pipelines.back().second;
    }
    Draw(width, height, source, format, destination, format, false, pipeline);
}

void BlitHelper::ReinterpretColorAsMsDepth(uint32_t width, uint32_t height, uint32_t num_samples,
                                           vk::Format src_format, vk::Format dst_format, vk::Image source,
                                           vk::Image destination) {
    // src_msaa is fixed to false, as the source here is single-sampled and a varying value would
    // only split the cache. An R16G16B16A16Unorm source drawn into a 4-sample D16Unorm image gives
    // the key {4, D16Unorm, false, Float}.
    const MsPipelineKey key{num_samples, dst_format, false, TexelKindOf(src_format)};
    vk::Pipeline pipeline = Find(color_to_ms_depth_pipelines, key);
    if (!pipeline) {
        CreateColorToMSDepthPipeline(key);
        pipeline = *color_to_ms_depth_pipelines.back().second;
    }
    Draw(width, height, source, src_format, destination, dst_format, true, pipeline);
}

void BlitHelper::Draw(uint32_t width, uint32_t height, vk::Image source, vk::Format src_format,
                      vk::Image destination, vk::Format dst_format, bool depth_target, vk::Pipeline pipeline) {
    const vk::Device device = instance.GetDevice();
    const auto make_view = [&](vk::Image image, vk::Format format, vk::ImageUsageFlags usage,
                               vk::ImageAspectFlags aspect) {
        // The view asks for just the one usage it serves. Otherwise it would inherit every usage
        // of the image, and the view's format might not support all of them.
        const vk::ImageViewUsageCreateInfo usage_ci{usage};
        const vk::ImageViewCreateInfo ci{{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1},
                                         &usage_ci};
        auto view = device.createImageView(ci);
        ASSERT_MSG(view.result == vk::Result::eSuccess, "Failed to create image view: {}",
                   vk::to_string(view.result));
        return view.value;
    };
    const vk::ImageView src_view =
        make_view(source, src_format, vk::ImageUsageFlagBits::eSampled, vk::ImageAspectFlagBits::eColor);
    // A depth target is viewed through its depth aspect alone, so stencil data in a combined
    // format is not an attachment of this pass.
    const vk::ImageView dst_view =
        depth_target ? make_view(destination, dst_format, vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                 vk::ImageAspectFlagBits::eDepth)
                     : make_view(destination, dst_format, vk::ImageUsageFlagBits::eColorAttachment,
                                 vk::ImageAspectFlagBits::eColor);
    // The commands recorded below refer to both views until the GPU has run them, so destruction
    // is handed to the scheduler and not done at the end of this function. The handles are
    // captured by value because the locals are gone by then.
    scheduler.DeferOperation([device, src_view, dst_view] {
        device.destroyImageView(src_view);
        device.destroyImageView(dst_view);
    });

    Vulkan::RenderState state = Vulkan::RenderState::Zeroed();
    if (depth_target) {
        state.depth_image_view = dst_view;
        state.depth_layout = kDepthTargetLayout;
        state.has_depth = 1;
        // The triangle covers the whole area, so the earlier contents need not be kept.
        state.clear_depth = 1;
    } else {
        state.color_attachments[0].image_view = dst_view;
        state.color_attachments[0].layout = vk::ImageLayout::eColorAttachmentOptimal;
        state.color_attachments[0].clear = 1;
        state.num_color_attachments = 1;
    }
    // The size is narrowed to 16 bits, so neither dimension may exceed 65535.
    state.width = static_cast<uint16_t>(width);
    state.height = static_cast<uint16_t>(height);
    state.layer_count = 1;
    scheduler.BeginRendering(state);

    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo image_info{{}, src_view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info};
    // Pushing before the pipeline is bound is allowed: the descriptor is tied to the pipeline
    // layout, which every blit pipeline shares.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *single_texture_pipeline_layout, 0, write);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    const vk::Viewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    cmdbuf.draw(3, 1, 0, 0);
    scheduler.EndRendering();
    // Pipeline, viewport and scissor changed behind the rasterizer's shadow.
    scheduler.GetDynamicState().Invalidate();
}

}  // namespace VideoCore
