// The frame generator's GPU side: the depth-copy and UI passes, the slot images, the copy of the picture before the
// UI and its views. Everything records into the caller's command buffer; nothing here submits.
#include <cstdio>

#include "gpu/shim/zeltor_settings.h"
#include "video_core/host_shaders/frame_gen_inputs_comp.h"
#include "video_core/host_shaders/frame_gen_ui_comp.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace Vulkan {

namespace {

// Hands the result code to Check before the value is returned, so the create helpers below can
// stay single expressions.
template <typename T>
T Checked(vk::ResultValue<T> result) {
    Check(result.result);
    return result.value;
}

// One mip level and one array layer of the colour aspect. The views and barriers here share it,
// which also covers the depth copy, since that is kept in an R32 float colour image and not in a
// depth format.
constexpr vk::ImageSubresourceRange kColour{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// The position of a type in the list becomes its binding number, so the list order has to agree
// with the shader and with the descriptor writes. With push descriptors the bindings are written
// straight into the command buffer, and no pool or descriptor set has to be kept alive for them.
vk::DescriptorSetLayout MakeSetLayout(vk::Device device, std::initializer_list<vk::DescriptorType> types) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // The size is read before the push, so the first type gets binding 0, the second 1 and the
    // third 2.
    for (const vk::DescriptorType type : types)
        bindings.push_back({static_cast<uint32_t>(bindings.size()), type, 1, vk::ShaderStageFlagBits::eCompute});
    return Checked(device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
}

vk::PipelineLayout MakeLayout(vk::Device device, vk::DescriptorSetLayout set_layout) {
    // Eight bytes hold two 32-bit values, the width and height that ComposeUi pushes. A pass that
    // pushes more has to enlarge this range.
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 8};
    return Checked(device.createPipelineLayout({{}, set_layout, range}));
}

vk::Pipeline MakePipeline(vk::Device device, std::span<const uint32_t> code, vk::PipelineLayout layout) {
    const vk::ShaderModule module = CompileSPV(code, device);
    const vk::ComputePipelineCreateInfo info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
    const auto pipeline = device.createComputePipeline({}, info);
    // A pipeline does not need its module once creation has returned. Destroying it before the
    // result is checked releases it on the failing path too.
    device.destroyShaderModule(module);
    return Checked(pipeline);
}

vk::ImageView MakeView(vk::Device device, vk::Image image, vk::Format format,
                       vk::ComponentMapping swizzle = {}) {
    return Checked(device.createImageView({{}, image, vk::ImageViewType::e2D, format, swizzle, kColour}));
}

// Describes a single-sample 2D image with one mip and one layer. It starts in the undefined
// layout, so its first use must transition it and cannot count on any contents.
vk::ImageCreateInfo ImageInfo(vk::Format format, uint32_t width, uint32_t height, vk::ImageUsageFlags usage,
                              vk::ImageCreateFlags flags = {}) {
    return {flags,
            vk::ImageType::e2D,
            format,
            {width, height, 1},
            1,
            1,
            vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            usage,
            vk::SharingMode::eExclusive,
            {},
            vk::ImageLayout::eUndefined};
}

// Layout change and memory dependency for one colour image. Both queue families are ignored, so
// ownership never moves between queues. Passing the same layout twice gives a plain memory
// dependency.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return {src_stage, src_access, dst_stage, dst_access, from, to, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, image, kColour};
}

}  // namespace

// Builds both compute passes at once and may be called repeatedly. The inputs pipeline stands as
// the mark that everything exists, so the UI pass has to be created in the same call.
void FrameGenerator::CreatePipeline() {
    if (inputs_pass.pipeline)
        return;
    const vk::Device device = instance->GetDevice();
    inputs_pass.set_layout =
        MakeSetLayout(device, {vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage});
    inputs_pass.layout = MakeLayout(device, inputs_pass.set_layout);
    inputs_pass.pipeline = MakePipeline(device, HostShaders::FRAME_GEN_INPUTS_COMP, inputs_pass.layout);
    // The bindings are 0 for the storage image that receives the result, then 1 and 2 for the
    // sampled pictures. ComposeUi writes its descriptors in this same order.
    ui_pass.set_layout = MakeSetLayout(device, {vk::DescriptorType::eStorageImage, vk::DescriptorType::eSampledImage,
                                                vk::DescriptorType::eSampledImage});
    ui_pass.layout = MakeLayout(device, ui_pass.set_layout);
    ui_pass.pipeline = MakePipeline(device, HostShaders::FRAME_GEN_UI_COMP, ui_pass.layout);
}

// Gives the slot a depth and a motion image of the wanted size. Images that already match are
// kept. Otherwise the old pair goes to ReleaseLater, because recorded work may still refer to it,
// and a new pair takes its place.
void FrameGenerator::EnsureInputs(Slot& slot, uint32_t width, uint32_t height) {
    if (slot.depth && slot.width == width && slot.height == height)
        return;
    scheduler->WaitSubmitted();
    const vk::Device device = instance->GetDevice();
    constexpr auto kUsage = vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eSampled;
    // The two arrays run in parallel: index 0 is depth with one 32-bit float, index 1 is motion
    // with two 16-bit floats. An image added to one needs its format at the same index of the
    // other.
    const std::pair<VideoCore::UniqueImage*, vk::ImageView*> images[] = {{&slot.depth, &slot.depth_view},
                                                                        {&slot.motion, &slot.motion_view}};
    const vk::Format formats[] = {vk::Format::eR32Sfloat, vk::Format::eR16G16Sfloat};
    for (int i = 0; i < 2; ++i) {
        auto [image, view] = images[i];
        // On a slot's first use the image and view are still empty. Destroying a null view is a
        // no-op in Vulkan, so that case needs no branch.
        ReleaseLater(*image, {*view});
        *image = VideoCore::UniqueImage(device, instance->GetAllocator());
        image->Create(ImageInfo(formats[i], width, height, kUsage));
        *view = MakeView(device, *image, formats[i]);
    }
    slot.width = width;
    slot.height = height;
    // The new images hold none of the earlier contents, so the change of size is flagged here as a
    // reset.
    reset = true;
}

// Copies the source into the hudless image of the capture slot, scaling it to width by height. The
// source must be in the general layout and is left in it. The mutex is held throughout, since
// Hudless reads the same slot fields under it.
void FrameGenerator::CaptureHudless(vk::CommandBuffer cmd, vk::Image source, uint32_t source_width,
                                    uint32_t source_height, vk::Format format, uint32_t width, uint32_t height) {
    const std::scoped_lock lock{mutex};
    if (ZeltorSettings::Get().frame_gen.load() == 0 || format == vk::Format::eUndefined || !width || !height || capture_slot < 0)
        return;
    Slot& slot = slots[capture_slot];
    // Once a copy is recorded, hudless_ready turns further calls for the slot away, so the first
    // picture is kept until that flag is cleared.
    if (slot.state != 2 || slot.hudless_ready)
        return;
    // A change of format or of either dimension calls for a new image. The cached views belong to
    // the old image, so they are gathered and retired along with it, and the list is emptied
    // before new views can be added.
    if (!slot.hudless || slot.hudless_format != format || slot.hudless_width != width ||
        slot.hudless_height != height) {
        scheduler->WaitSubmitted();
        std::vector<vk::ImageView> views;
        for (const HudlessView& view : slot.hudless_views)
            views.push_back(view.view);
        slot.hudless_views.clear();
        ReleaseLater(slot.hudless, std::move(views));
        slot.hudless = VideoCore::UniqueImage(instance->GetDevice(), instance->GetAllocator());
        // The mutable-format flag is what lets Hudless create views in a format other than the
        // image's own.
        slot.hudless.Create(ImageInfo(format, width, height,
                                      vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled,
                                      vk::ImageCreateFlagBits::eMutableFormat));
        slot.hudless_format = format;
        slot.hudless_width = width;
        slot.hudless_height = height;
    }
    // The source's earlier writes must be visible to the blit. The copy starts from the undefined
    // layout, which drops its old contents; that is fine because the blit covers the whole image.
    // Its source scope also makes the new write wait for earlier shader reads.
    const std::array before{
        Barrier(source, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eAllCommands,
                vk::AccessFlagBits2::eMemoryWrite, vk::PipelineStageFlagBits2::eTransfer,
                vk::AccessFlagBits2::eTransferRead),
        Barrier(slot.hudless, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite)};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, before});
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageBlit region{
        layers,
        {vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<int32_t>(source_width), static_cast<int32_t>(source_height), 1}},
        layers,
        {vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<int32_t>(width), static_cast<int32_t>(height), 1}}};
    // A blit and not a plain copy, because the sizes may differ. Nearest filtering takes existing
    // texels without blending: going from 3840 to 1920 wide, one texel of each pair is kept.
    cmd.blitImage(source, vk::ImageLayout::eGeneral, slot.hudless, vk::ImageLayout::eTransferDstOptimal, region,
                  vk::Filter::eNearest);
    // Later work may write the source again, so it must wait for the blit's read. The copy moves
    // to the shader-read layout with the blit's write made visible to shaders.
    const std::array after{
        Barrier(source, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eTransfer,
                vk::AccessFlagBits2::eTransferRead, vk::PipelineStageFlagBits2::eAllCommands,
                vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite),
        Barrier(slot.hudless, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal,
                vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead)};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, after});
    // Set when the commands are recorded, not when the GPU has run them. Users of the picture must
    // therefore come later in submission order.
    slot.hudless_ready = true;
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::printf("Frame generation: the picture before the UI, %ux%u %s\n", width, height,
                    vk::to_string(format).c_str());
        std::fflush(stdout);
    }
}

// Returns a view of the selected slot's picture in the frame's format, or a null view when there
// is none to use. The extent is written only on success. The slot owns the view, so the caller
// must not destroy it.
vk::ImageView FrameGenerator::Hudless(vk::Format format, vk::Extent2D& extent) {
    const std::scoped_lock lock{mutex};
    if (selected_slot < 0)
        return {};
    Slot& slot = slots[selected_slot];
    if (!slot.hudless_ready || !slot.hudless)
        return {};
    // A view in another format needs the same compatibility class (an 8-bit frame cannot view a float picture):
    // without one the frames are generated without the picture before the UI.
    if (format != slot.hudless_format) {
        const auto wanted = VideoCore::FormatClass(format), kept = VideoCore::FormatClass(slot.hudless_format);
        // A format without a known class is refused as well. Equal formats never get here, so they
        // work even when the class is unknown.
        if (!wanted || !kept || *wanted != *kept) {
            static bool reported = false;
            if (!reported) {
                reported = true;
                std::printf("Frame generation: the picture before the UI is %s, which a %s frame cannot view; "
                            "generating without it\n",
                            vk::to_string(slot.hudless_format).c_str(), vk::to_string(format).c_str());
                std::fflush(stdout);
            }
            return {};
        }
    }
    extent = vk::Extent2D{slot.hudless_width, slot.hudless_height};
    // Views are made once per format and reused. They stay valid until the image is replaced in
    // CaptureHudless or the slot is destroyed.
    for (const HudlessView& view : slot.hudless_views)
        if (view.format == format)
            return view.view;
    // Alpha reads as one whatever the picture holds there.
    const vk::ComponentMapping swizzle{vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eIdentity,
                                       vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eOne};
    const vk::ImageView view = MakeView(instance->GetDevice(), slot.hudless, format, swizzle);
    slot.hudless_views.push_back({format, view});
    return view;
}

// Records the UI pass over one generated frame. CreatePipeline must have run, and the output image
// has to be in the general layout. The barrier makes earlier shader writes to the output visible,
// since this pass may both read and write it.
void FrameGenerator::ComposeUi(vk::CommandBuffer cmd, vk::ImageView frame_view, vk::ImageView hudless_view,
                               const Output& output, uint32_t width, uint32_t height) {
    const std::array barrier{Barrier(output.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderWrite,
                                     vk::PipelineStageFlagBits2::eComputeShader,
                                     vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite)};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, ui_pass.pipeline);
    const vk::DescriptorImageInfo generated{{}, output.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo colour{{}, frame_view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo hudless{{}, hudless_view, vk::ImageLayout::eGeneral};
    const std::array writes{vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageImage, &generated},
                            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eSampledImage, &colour},
                            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eSampledImage, &hudless}};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, ui_pass.layout, 0, writes);
    const std::array<uint32_t, 2> size{width, height};
    cmd.pushConstants(ui_pass.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(size), size.data());
    // Rounds up so that a partial block at the edge is still covered: a width of 1366 gives 1373 /
    // 8 = 171 groups, where plain division would give 170.
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

// Takes over the image and its views and destroys them when the scheduler lets go of the deferred
// operation. Callers can then refill the same members at once.
void FrameGenerator::ReleaseLater(VideoCore::UniqueImage& image, std::vector<vk::ImageView> views) {
    struct Retired {
        vk::Device device;
        VideoCore::UniqueImage image;
        std::vector<vk::ImageView> views;
        // The body runs before the members are destroyed, so the views go before the image they
        // were made from.
        ~Retired() {
            for (const vk::ImageView view : views)
                device.destroyImageView(view);
        }
    };
    auto retired = std::make_unique<Retired>(instance->GetDevice(), std::move(image), std::move(views));
    // The lambda does nothing when called; its capture's destructor does the work. The unique_ptr
    // keeps a single owner, so moving the lambda around cannot destroy the views twice.
    scheduler->DeferOperation([retired = std::move(retired)] {});
}

// Destroys at once, without ReleaseLater and without waiting, so the caller must make sure the GPU
// has finished with the slot. Views go before their images.
void FrameGenerator::DestroySlot(Slot& slot) {
    const vk::Device device = instance->GetDevice();
    for (const HudlessView& view : slot.hudless_views)
        device.destroyImageView(view.view);
    slot.hudless_views.clear();
    slot.hudless.Destroy();
    device.destroyImageView(slot.motion_view);
    device.destroyImageView(slot.depth_view);
    slot.motion_view = slot.depth_view = nullptr;
    slot.motion.Destroy();
    slot.depth.Destroy();
}

}  // namespace Vulkan
