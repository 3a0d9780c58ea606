/*
 * Draws the finished picture into a presentation frame with one full-screen triangle. Create
 * builds two pipelines over one layout and vertex shader: one samples the input and writes all
 * channels, the other writes only alpha. Render and MakeOpaque each bind theirs and hand over to
 * Draw, which opens the rendering, draws and moves the frame's image to GENERAL. Draw expects that
 * image in COLOR_ATTACHMENT_OPTIMAL, so a MakeOpaque that follows Render needs a transition back
 * first.
 */
#include "video_core/renderer_vulkan/presentation/host_passes/pp_pass.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/assert.h"
#include "video_core/host_shaders/fs_tri_vert.h"
#include "video_core/host_shaders/opaque_alpha_frag.h"
#include "video_core/host_shaders/post_process_frag.h"
#include "video_core/renderer_vulkan/presentation/host_passes/host_label.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan::HostPasses {

float PostProcessingPass::ClampGamma(float gamma) {
    // NaN compares false everywhere: it becomes the neutral 1.0, never a value on screen.
    if (!(gamma == gamma))
        return 1.0f;
    // Infinities compare normally and end at one of the two limits.
    return std::clamp(gamma, kMinGamma, kMaxGamma);
}

namespace {
template <typename T>
T Take(vk::ResultValue<T> value, const char* action) {
    ASSERT_MSG(value.result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", action,
               vk::to_string(value.result));
    return value.value;
}
}  // namespace

// The colour format is fixed in both pipelines, so the frames drawn to must have it; another
// format needs Destroy and a new Create.
void PostProcessingPass::Create(vk::Device device, vk::Format format) {
    // The sampler is not part of this layout: it is pushed along with the image in Render, so it
    // can be created last.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    descriptor_set_layout = Take(device.createDescriptorSetLayout(
                                     {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, 1, &binding}),
                                 "create pp descriptor set layout");

    const vk::ShaderModule vertex = CompileSPV(HostShaders::FS_TRI_VERT, device);
    const vk::ShaderModule fragment = CompileSPV(HostShaders::POST_PROCESS_FRAG, device);
    const vk::ShaderModule opaque = CompileSPV(HostShaders::OPAQUE_ALPHA_FRAG, device);
    ASSERT(vertex && fragment && opaque);

    // Settings is copied as it is into the fragment shader's push-constant block, so its members
    // must keep the order and offsets the shader declares.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eFragment, 0, sizeof(Settings)};
    pipeline_layout = Take(device.createPipelineLayout({{}, 1, &descriptor_set_layout, 1, &push}),
                           "create pp pipeline layout");

    std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    // No vertex buffers: the vertex shader has to derive the three corners from the vertex index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{{}, vk::PrimitiveTopology::eTriangleList, false};
    // Placeholders for the required counts. Viewport and scissor are dynamic, so Draw sets the
    // real ones and a resized window needs no new pipeline.
    const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, 1, &viewport, 1, &scissor};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.polygonMode = vk::PolygonMode::eFill;
    // Back faces are culled with clockwise as the front, so a triangle wound the other way would
    // draw nothing.
    rasterization.cullMode = vk::CullModeFlagBits::eBack;
    rasterization.frontFace = vk::FrontFace::eClockwise;
    rasterization.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Blending stays off in the zeroed state: the shader's output replaces the channels that the
    // write mask lets through.
    vk::PipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    const vk::PipelineColorBlendStateCreateInfo blend{
        {}, false, vk::LogicOp::eCopy, 1, &attachment, std::array{1.0f, 1.0f, 1.0f, 1.0f}};
    const std::array dynamic{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic_state{{}, dynamic};
    // With dynamic rendering the attachment format is chained into the pipeline in place of a
    // render pass, and must agree with the view Draw attaches.
    const vk::PipelineRenderingCreateInfo rendering{0, 1, &format};
    vk::GraphicsPipelineCreateInfo info{};
    info.pNext = &rendering;
    info.setStages(stages);
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &input_assembly;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic_state;
    info.layout = pipeline_layout;
    pipeline = Take(device.createGraphicsPipeline({}, info), "create post process pipeline");
    // The same triangle writing alpha alone; it reads nothing, so the layout above serves it too.
    stages[1].module = opaque;
    // The blend state points at this attachment, so the narrower mask reaches the second pipeline
    // with nothing rebuilt. It must change only after the first pipeline has been created. With
    // colour masked out, the picture already in the frame survives.
    attachment.colorWriteMask = vk::ColorComponentFlagBits::eA;
    info.setStages(stages);
    opaque_pipeline = Take(device.createGraphicsPipeline({}, info), "create opaque alpha pipeline");
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);
    device.destroyShaderModule(opaque);

    vk::SamplerCreateInfo sampler_info{};
    sampler_info.magFilter = vk::Filter::eLinear;
    sampler_info.minFilter = vk::Filter::eLinear;
    sampler_info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    // Clamping keeps linear filtering at the picture's border from mixing in the opposite edge.
    sampler_info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeW = vk::SamplerAddressMode::eRepeat;
    sampler_info.borderColor = vk::BorderColor::eFloatTransparentBlack;
    sampler = Take(device.createSampler(sampler_info), "create pp sampler");
}

// The GPU must have finished with both pipelines. The handles are cleared because destroying a
// null handle does nothing, which makes a second call harmless and lets Create run again.
void PostProcessingPass::Destroy(vk::Device device) {
    device.destroyPipeline(pipeline);
    device.destroyPipeline(opaque_pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(descriptor_set_layout);
    device.destroySampler(sampler);
    pipeline = nullptr;
    opaque_pipeline = nullptr;
    pipeline_layout = nullptr;
    descriptor_set_layout = nullptr;
    sampler = nullptr;
}

// The input must already be in SHADER_READ_ONLY_OPTIMAL, as no barrier is recorded for it here.
// Its size may differ from the frame's: the draw covers the whole frame and the linear sampler
// does the scaling.
void PostProcessingPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input, const Frame& frame,
                                const Settings& settings) const {
    const HostLabel label{cmdbuf, "Host/Post processing"};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    const vk::DescriptorImageInfo image_info{sampler, input, vk::ImageLayout::eShaderReadOnlyOptimal};
    vk::WriteDescriptorSet write{};
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = vk::DescriptorType::eCombinedImageSampler;
    write.pImageInfo = &image_info;
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0, write);
    cmdbuf.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(Settings), &settings);
    // Nothing of the frame's old contents is needed, so they are cleared, not loaded.
    Draw(cmdbuf, frame, vk::AttachmentLoadOp::eClear);
}

// Loading is essential here: a clear would wipe the picture whose alpha is being set. No
// descriptors or constants are pushed, since the shader reads none.
void PostProcessingPass::MakeOpaque(vk::CommandBuffer cmdbuf, const Frame& frame) const {
    const HostLabel label{cmdbuf, "Host/Opaque alpha"};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, opaque_pipeline);
    Draw(cmdbuf, frame, vk::AttachmentLoadOp::eLoad);
}

// The shared end of both passes; the caller has bound the pipeline and whatever it reads. No other
// rendering may be open on the command buffer.
void PostProcessingPass::Draw(vk::CommandBuffer cmdbuf, const Frame& frame, vk::AttachmentLoadOp load) const {
    const vk::Viewport viewport{0.0f, 0.0f, float(frame.width), float(frame.height), 0.0f, 1.0f};
    const vk::Rect2D area{{0, 0}, {frame.width, frame.height}};
    cmdbuf.setViewport(0, viewport);
    cmdbuf.setScissor(0, area);
    vk::RenderingAttachmentInfo color{};
    color.imageView = frame.image_view;
    color.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
    color.loadOp = load;
    color.storeOp = vk::AttachmentStoreOp::eStore;
    // Used only when the load operation is a clear; with a load it is ignored.
    color.clearValue.color = vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 0.0f}};
    const vk::RenderingInfo rendering{{}, area, 1, 0, 1, &color};
    cmdbuf.beginRendering(rendering);
    cmdbuf.draw(3, 1, 0, 0);
    cmdbuf.endRendering();

    // Makes the finished picture available to fragment shaders that sample it in GENERAL. A reader
    // at another stage, such as a copy, needs a barrier of its own.
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                          vk::AccessFlagBits2::eColorAttachmentWrite,
                                          vk::PipelineStageFlagBits2::eFragmentShader,
                                          vk::AccessFlagBits2::eShaderRead,
                                          vk::ImageLayout::eColorAttachmentOptimal,
                                          vk::ImageLayout::eGeneral,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          frame.image,
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
}

}  // namespace Vulkan::HostPasses
