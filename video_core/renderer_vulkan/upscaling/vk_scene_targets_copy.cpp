// The scene targets' data path: fills (native to proxy) and resolves (proxy to native) of one mip, by one nearest
// blit per aspect, or, for depth formats a blit cannot copy, by a full-screen draw that writes depth (and stencil)
// from texel fetches of the source.
#include <cstdio>

#include "common/assert.h"
#include "video_core/host_shaders/depth_resample_frag.h"
#include "video_core/host_shaders/depth_stencil_bits_frag.h"
#include "video_core/host_shaders/depth_stencil_resample_frag.h"
#include "video_core/host_shaders/fs_tri_vert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using Aspect = vk::ImageAspectFlagBits;

// The two bits of Vulkan's format feature flags that Copy tests. Whichever way the draw goes, the
// source has to be sampled and the destination has to be a depth-stencil attachment, and both
// images are viewed in one format, so that format needs both.
constexpr uint32_t kSampledImage = 0x1;
constexpr uint32_t kDepthStencilAttachment = 0x200;
// Pass 0 has a stencil write mask of zero, so it lays down depth and leaves stencil alone. The
// eight passes after it own one bit apiece: a stencil of 0x05 is put together by passes 1 and 4 on
// top of the cleared zero.
constexpr std::array<uint32_t, 9> kStencilPasses{0, 1, 2, 4, 8, 16, 32, 64, 128};

// Checks the result before the value is touched, then moves the value out, so a unique handle
// hands its ownership to the caller.
template <typename T>
T Checked(vk::ResultValue<T> value) {
    Check(value.result);
    return std::move(value.value);
}

// Vulkan takes the code size in bytes although the code is an array of 32-bit words, hence
// size_bytes() and not size().
vk::UniqueShaderModule Module(vk::Device device, std::span<const uint32_t> code) {
    return Checked(device.createShaderModuleUnique({{}, code.size_bytes(), code.data()}));
}

// The far corner of a blit box is exclusive, and a 2D image needs the z range 0 to 1, so z is
// fixed at 1 and extent.depth is ignored.
vk::Offset3D Corner(vk::Extent3D extent) {
    return {static_cast<int32_t>(extent.width), static_cast<int32_t>(extent.height), 1};
}

}  // namespace

// Has to run before the first Resample, which needs the modules and the layout made here. One of
// the two stencil modules is created and the other stays null; a null stencil_export_module is
// what later tells ResamplePipeline and Resample to rebuild stencil bit by bit.
void SceneTargets::CreateResampleResources() {
    const vk::Device device = instance.GetDevice();
    vertex_module = Module(device, HostShaders::FS_TRI_VERT);
    depth_module = Module(device, HostShaders::DEPTH_RESAMPLE_FRAG);
    // stencil_bits forces the bitwise way even on a device that can export stencil from a fragment
    // shader.
    if (instance.IsShaderStencilExportSupported() && !stencil_bits)
        stencil_export_module = Module(device, HostShaders::DEPTH_STENCIL_RESAMPLE_FRAG);
    else
        stencil_bits_module = Module(device, HostShaders::DEPTH_STENCIL_BITS_FRAG);
    // Binding 0 takes the depth view and binding 1 the stencil view. They are sampled images
    // without samplers because the shaders fetch texels by coordinate.
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eFragment},
        {1, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eFragment},
    }};
    // With push descriptors the views are written straight into the command buffer, so a resample
    // needs no descriptor pool and no set whose lifetime must be tracked.
    set_layout = Checked(
        device.createDescriptorSetLayoutUnique({vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    // Four bytes hold one uint32_t, the stencil bit of the current pass. The single-draw pipelines
    // share this layout and push nothing.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eFragment, 0, 4};
    const vk::DescriptorSetLayout layout = *set_layout;
    pipeline_layout = Checked(device.createPipelineLayoutUnique({{}, 1, &layout, 1, &push}));
}

// Finds a pipeline by format and stencil use, or builds it on first need and keeps it in
// pipelines, which owns it; callers get a plain handle. The bitwise choice is not part of the key
// because it follows from which module CreateResampleResources made.
vk::Pipeline SceneTargets::ResamplePipeline(vk::Format format, bool stencil) {
    for (const Pipeline& item : pipelines)
        if (item.format == format && item.stencil == stencil)
            return *item.pipeline;
    const bool bits = stencil && !stencil_export_module;
    const vk::ShaderModule fragment = !stencil ? *depth_module : bits ? *stencil_bits_module : *stencil_export_module;
    const std::array<vk::PipelineShaderStageCreateInfo, 2> stages{{
        {{}, vk::ShaderStageFlagBits::eVertex, *vertex_module, "main"},
        {{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    }};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, vk::PrimitiveTopology::eTriangleList, false};
    // Both counts stay zero here, as Vulkan requires when viewport and scissor are dynamic
    // together with their counts.
    const vk::PipelineViewportStateCreateInfo viewport{};
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.polygonMode = vk::PolygonMode::eFill;
    raster.cullMode = vk::CullModeFlagBits::eNone;
    raster.frontFace = vk::FrontFace::eCounterClockwise;
    raster.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Replace is set for all three outcomes, so a covered texel takes the reference value however
    // the tests end. With the export shader its output stands in for the reference; in the bitwise
    // pipeline the dynamic mask and reference override the 0xFF and 0 given here.
    const vk::StencilOpState face{vk::StencilOp::eReplace, vk::StencilOp::eReplace, vk::StencilOp::eReplace,
                                  vk::CompareOp::eAlways,  0xFF,                    0xFF,
                                  0};
    // The depth test is on with eAlways, and not simply off, because Vulkan writes depth only
    // while the test is enabled.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, true, true, vk::CompareOp::eAlways, false, stencil, face, face, 0.0f, 1.0f};
    const vk::PipelineColorBlendStateCreateInfo blend{};
    std::vector<vk::DynamicState> dynamic{vk::DynamicState::eViewportWithCount, vk::DynamicState::eScissorWithCount};
    if (bits) {
        dynamic.push_back(vk::DynamicState::eStencilWriteMask);
        dynamic.push_back(vk::DynamicState::eStencilReference);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic_info{{}, dynamic};
    // These formats must agree with the attachments Resample begins rendering with: depth alone,
    // or the same combined format named for both depth and stencil.
    const vk::PipelineRenderingCreateInfo rendering{0, 0, nullptr, format,
                                                    stencil ? format : vk::Format::eUndefined};
    const vk::GraphicsPipelineCreateInfo info{{},           stages,         &vertex_input, &assembly,     nullptr,
                                              &viewport,    &raster,        &multisample,  &depth_stencil, &blend,
                                              &dynamic_info, *pipeline_layout, {},          0,            {},
                                              0,            &rendering};
    auto made = instance.GetDevice().createGraphicsPipelineUnique({}, info);
    Check(made.result);
    pipelines.push_back({format, stencil, std::move(made.value)});
    return *pipelines.back().pipeline;
}

// Moves mip 0 of the proxy to a new layout and remembers it in entry.layout, which is the old
// layout of the next barrier. Layout changes that bypass this method would make that value stale.
// The source scope covers all earlier commands, so callers need not know the last use.
void SceneTargets::Transition(Entry& entry, vk::ImageAspectFlags aspect, vk::ImageLayout layout,
                              vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    recorded = true;
    // An image barrier like this one may not be recorded inside a rendering scope.
    scheduler.EndRendering();
    const vk::ImageMemoryBarrier2 barrier{Stage::eAllCommands,
                                          AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
                                          stages,
                                          access,
                                          entry.layout,
                                          layout,
                                          0,
                                          0,
                                          entry.proxy.image,
                                          {aspect, 0, 1, 0, 1}};
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
    });
    entry.layout = layout;
}

// Copies between the native image and its proxy: to the proxy when resolve is false, back to the
// native image when it is true. Both images are first brought to matching layouts, then Resample
// draws or blits are recorded, and last the entry's flags are updated.
void SceneTargets::Copy(Entry& entry, VideoCore::Image& image, bool resolve) {
    copying = true;
    scheduler.EndRendering();
    const Runtime::TransferMark mark{runtime, resolve ? "scene proxy resolve" : "scene proxy fill", image};
    const vk::Image native = image.backing->image.image;
    const vk::Format format = image.backing->image.image_ci.format;
    if (debug_log)
        std::printf("Scene %s: %s %ux%u level %u\n", resolve ? "resolve" : "fill", vk::to_string(format).c_str(),
                    image.info.width, image.info.height, entry.mip);
    const vk::Extent3D proxy_extent = entry.proxy.image_ci.extent;
    const uint32_t features = Features(format);
    const bool has_stencil = static_cast<bool>(image.aspect & Aspect::eStencil);
    // The draw is taken for depth formats that cannot be blitted, or when the bitwise way is
    // forced. It also needs a format usable as texture and as attachment, and some way to write
    // stencil if the image has any.
    const bool resample = image.info.IsDepth() && (!Blittable(format) || stencil_bits) &&
                          (features & kSampledImage) != 0 && (features & kDepthStencilAttachment) != 0 &&
                          (!has_stencil || instance.IsShaderStencilExportSupported() || stencil_bits);
    if (resample) {
        constexpr vk::PipelineStageFlags2 kTests = Stage::eEarlyFragmentTests | Stage::eLateFragmentTests;
        constexpr vk::AccessFlags2 kDepthAccess =
            AccessBit::eDepthStencilAttachmentRead | AccessBit::eDepthStencilAttachmentWrite;
        if (resolve)
            runtime.Transit(&image, Layout::eDepthStencilAttachmentOptimal, kTests, kDepthAccess);
        else
            runtime.Transit(&image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                            AccessBit::eShaderSampledRead);
        runtime.FlushBarriers();
        if (resolve)
            Transition(entry, image.aspect, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                       AccessBit::eShaderSampledRead);
        else
            Transition(entry, image.aspect, Layout::eDepthStencilAttachmentOptimal, kTests, kDepthAccess);
        // The viewport follows the destination: native size for a resolve, proxy size for a fill.
        if (resolve)
            Resample(entry.proxy.image, native, image, {image.info.width, image.info.height});
        else
            Resample(native, entry.proxy.image, image, {proxy_extent.width, proxy_extent.height});
    } else {
        // The blit touches one level, so the native image's other mips are left out of the
        // transition.
        const VideoCore::SubresourceRange range{{entry.mip, 0}, {1, 1}};
        if (resolve)
            runtime.Transit(&image, Layout::eTransferDstOptimal, Stage::eTransfer, AccessBit::eTransferWrite, range);
        else
            runtime.Transit(&image, Layout::eTransferSrcOptimal, Stage::eTransfer, AccessBit::eTransferRead, range);
        runtime.FlushBarriers();
        if (resolve)
            Transition(entry, image.aspect, Layout::eTransferSrcOptimal, Stage::eTransfer, AccessBit::eTransferRead);
        else
            Transition(entry, image.aspect, Layout::eTransferDstOptimal, Stage::eTransfer, AccessBit::eTransferWrite);
        // The size halves per level and is held at 1 or more: 1920x1080 at mip 2 gives 480x270,
        // while a width of 5 at mip 3 would shift to 0 and becomes 1.
        const vk::Extent3D native_extent{std::max(1u, image.info.width >> entry.mip),
                                         std::max(1u, image.info.height >> entry.mip), 1};
        const uint32_t native_mip = entry.mip;
        const vk::Image proxy = entry.proxy.image;
        // A colour image gets one blit, a combined depth-stencil image two. Nearest filtering is
        // required by Vulkan for depth and stencil and keeps stored values unmixed.
        for (const Aspect aspect : {Aspect::eColor, Aspect::eDepth, Aspect::eStencil}) {
            if (!(image.aspect & aspect))
                continue;
            const vk::ImageSubresourceLayers native_layers{aspect, native_mip, 0, 1};
            // Mip 0 of the proxy stands for native level entry.mip.
            const vk::ImageSubresourceLayers proxy_layers{aspect, 0, 0, 1};
            const std::array<vk::Offset3D, 2> native_box{vk::Offset3D{}, Corner(native_extent)};
            const std::array<vk::Offset3D, 2> proxy_box{vk::Offset3D{}, Corner(proxy_extent)};
            const vk::ImageBlit region = resolve ? vk::ImageBlit{proxy_layers, proxy_box, native_layers, native_box}
                                                 : vk::ImageBlit{native_layers, native_box, proxy_layers, proxy_box};
            const vk::Image source = resolve ? proxy : native;
            const vk::Image destination = resolve ? native : proxy;
            scheduler.Record([source, destination, region](vk::CommandBuffer cmdbuf) {
                cmdbuf.blitImage(source, Layout::eTransferSrcOptimal, destination, Layout::eTransferDstOptimal,
                                 region, vk::Filter::eNearest);
            });
        }
    }
    // Only a fill makes the proxy current. The dirty flag drops in both directions, since the two
    // images hold the same picture after either copy.
    if (!resolve)
        entry.current = true;
    entry.dirty = false;
    copying = false;
}

// Draws a full-screen triangle that writes the source's depth, and stencil if present, into the
// destination. Copy must already have put the source in shader-read layout and the destination in
// attachment layout, because the views and the render state below assume them.
void SceneTargets::Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image,
                            vk::Extent2D extent) {
    const vk::Format format = image.backing->image.image_ci.format;
    const bool stencil = static_cast<bool>(image.aspect & Aspect::eStencil);
    const bool bits = stencil && !stencil_export_module;
    const vk::Device device = instance.GetDevice();
    // Views use the native image's format for either end. The usage is narrowed to what the view
    // is for, and a view for sampling names a single aspect, as Vulkan demands for depth-stencil
    // images in a descriptor.
    const auto make_view = [&](vk::Image target, vk::ImageAspectFlags aspect, vk::ImageUsageFlags usage) {
        const vk::ImageViewUsageCreateInfo usage_ci{usage};
        return Checked(device.createImageView(
            {{}, target, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}, &usage_ci}));
    };
    const vk::ImageView depth_view = make_view(source, Aspect::eDepth, vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView stencil_view =
        stencil ? make_view(source, Aspect::eStencil, vk::ImageUsageFlagBits::eSampled) : vk::ImageView{};
    const vk::ImageView target_view =
        make_view(destination, image.aspect, vk::ImageUsageFlagBits::eDepthStencilAttachment);
    // The views are raw handles that the commands recorded below still refer to, so their
    // destruction is handed to the scheduler and not done on return.
    scheduler.DeferOperation([device, depth_view, stencil_view, target_view] {
        device.destroyImageView(depth_view);
        if (stencil_view)
            device.destroyImageView(stencil_view);
        device.destroyImageView(target_view);
    });
    const vk::Pipeline pipeline = ResamplePipeline(format, stencil);

    RenderState state = RenderState::Zeroed();
    state.depth_image_view = target_view;
    state.depth_layout = Layout::eDepthStencilAttachmentOptimal;
    state.has_depth = 1;
    state.has_stencil = stencil ? 1 : 0;
    // The nine passes rebuild the stencil bit by bit from a cleared one.
    state.clear_stencil = bits ? 1 : 0;
    state.depth_clear_value.depthStencil = vk::ClearDepthStencilValue{0.0f, 0};
    // RenderState keeps 16-bit sizes, so the extent has to stay below 65536.
    state.width = static_cast<uint16_t>(extent.width);
    state.height = static_cast<uint16_t>(extent.height);
    state.layer_count = 1;
    scheduler.BeginRendering(state);
    const vk::PipelineLayout layout = *pipeline_layout;
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        // The writes point into infos, so both arrays are built inside the lambda and live until
        // the push has read them.
        const std::array<vk::DescriptorImageInfo, 2> infos{{
            {{}, depth_view, Layout::eShaderReadOnlyOptimal},
            {{}, stencil_view, Layout::eShaderReadOnlyOptimal},
        }};
        const std::array<vk::WriteDescriptorSet, 2> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &infos[0]},
            {{}, 1, 0, 1, vk::DescriptorType::eSampledImage, &infos[1]},
        }};
        // Without stencil the second view is null, and so just the first write is pushed.
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, stencil ? 2u : 1u, writes.data());
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        const vk::Viewport viewport{0.0f, 0.0f, float(extent.width), float(extent.height), 0.0f, 1.0f};
        const vk::Rect2D scissor{{0, 0}, extent};
        cmdbuf.setViewportWithCount(viewport);
        cmdbuf.setScissorWithCount(scissor);
        if (!bits) {
            cmdbuf.draw(3, 1, 0, 0);
            return;
        }
        // Mask and reference are the same bit, so a surviving fragment sets that bit and leaves
        // the others. A stencil of 0x82 comes from passes 2 and 128. The state lets every fragment
        // through, so picking texels is up to the shader, which gets the bit as push constant.
        for (const uint32_t bit : kStencilPasses) {
            cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eFragment, 0, 4, &bit);
            cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, bit);
            cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, bit);
            cmdbuf.draw(3, 1, 0, 0);
        }
    });
    scheduler.EndRendering();
    // Pipeline, viewport, scissor and stencil state changed behind the rasterizer's shadow.
    scheduler.GetDynamicState().Invalidate();
}

}  // namespace Vulkan
