/*
 * Upscales a picture with two compute filters and keeps the images they write. Create builds the
 * pipelines and an empty ring of entries; each Render that runs takes the next entry, creates its
 * images if they are stale, records EASU and optionally RCAS, and returns the view of the entry's
 * output. A size change marks every entry stale, and the replaced images wait in a retired list
 * until the tick that last used them is free. The functions above the class work out the
 * push-constant words, where floats travel as raw bits. Create must come before Render, and the
 * device must be idle for Destroy.
 */
#include "video_core/renderer_vulkan/presentation/host_passes/fsr_pass.h"

#include <bit>
#include <cmath>

#include "common/assert.h"
#include "video_core/host_shaders/fsr_easu_comp.h"
#include "video_core/host_shaders/fsr_easu_f32_comp.h"
#include "video_core/host_shaders/fsr_rcas_comp.h"
#include "video_core/host_shaders/fsr_rcas_f32_comp.h"
#include "video_core/renderer_vulkan/presentation/host_passes/host_label.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan::HostPasses {

namespace {

// FSR 1's conversion tables, indexed by a float's sign and exponent (its top 9 bits): the half's sign and
// exponent bits, and how far the 23-bit mantissa is shifted right to fit under them.
struct HalfTables {
    std::array<uint16_t, 512> base{};
    std::array<uint8_t, 512> shift{};
};

// Fills both tables from the unbiased exponent e of each index; the entries for negative values
// repeat the positive ones with the sign bit added. Conversion is then one lookup, one shift and
// one addition, with no branch on the range.
constexpr HalfTables MakeHalfTables() {
    HalfTables t;
    for (int i = 0; i < 256; ++i) {
        const int e = i - 127;
        uint16_t base;
        uint8_t shift;
        // Below 2^-24, the smallest half denormal, the result is zero. A shift of 24 pushes out
        // the whole 23-bit mantissa, so only the base remains.
        if (e < -24) {
            base = 0x0000;
            shift = 24;
        } else if (e < -14) {
            // Half denormals have no implicit leading one, so the base carries it as an ordinary
            // bit, moved down as the exponent falls. For e = -15 the base is 0x0200 and the shift
            // 14: 2^-15 becomes 512 steps of 2^-24.
            base = static_cast<uint16_t>(0x0400 >> (-e - 14));
            shift = static_cast<uint8_t>(-e - 1);
        } else if (e <= 15) {
            // Normal halves: the exponent is rebiased from 127 to 15 and the mantissa drops from
            // 23 to 10 bits, hence the shift of 13. For e = 0 the base is 0x3C00, which is 1.0.
            base = static_cast<uint16_t>((e + 15) << 10);
            shift = 13;
        } else {
            // 0x7BFF is the largest finite half, 65504. The shift of 24 again removes the
            // mantissa; any bit of it added here would carry into the exponent and give infinity
            // or NaN.
            base = 0x7BFF;
            shift = 24;
        }
        t.base[i] = base;
        t.shift[i] = shift;
        // A set sign bit adds 256 to the index, so the upper half of the table covers the negative
        // values; -0.0 gives 0x8000.
        t.base[i + 256] = static_cast<uint16_t>(base | 0x8000);
        t.shift[i + 256] = shift;
    }
    return t;
}

constexpr HalfTables kHalfTables = MakeHalfTables();

uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// Unwraps the value of a Vulkan call after checking its result; the action completes the message
// "Failed to ...".
template <typename T>
T Take(vk::ResultValue<T> value, const char* action) {
    ASSERT_MSG(value.result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", action,
               vk::to_string(value.result));
    return value.value;
}

// One mip level and one layer, matching the images made in CreateImages. Barriers and views share
// it, so a layout change covers exactly what the views show.
constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                     vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                     vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{src_stage, src_access, dst_stage, dst_access, from, to,
                                   VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, kColorRange};
}

void Barriers(vk::CommandBuffer cmdbuf, std::span<const vk::ImageMemoryBarrier2> barriers) {
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, static_cast<uint32_t>(barriers.size()),
                                               barriers.data()});
}

}  // namespace

// The base leaves the bits under the shifted mantissa clear, so the addition cannot carry. For
// 0.75 the bits are 0x3F400000: index 126 gives base 0x3800 and shift 13, the mantissa adds
// 0x0200, and the result is 0x3A00.
uint16_t HalfFromFloatTruncating(float value) {
    const uint32_t bits = Bits(value);
    const uint32_t index = bits >> 23;
    return static_cast<uint16_t>(kHalfTables.base[index] + ((bits & 0x007FFFFF) >> kHalfTables.shift[index]));
}

// The first four words map an output pixel to an input position: the scale, then an offset that
// lines up pixel centres. From 1280 to 1920 wide the scale is 0.667 and the offset 0.333 - 0.5 =
// -0.167. The next words are sampling offsets in multiples of one input texel, in normalised
// coordinates. All four sizes are divisors and must not be zero.
FsrConstants EasuConstants(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height,
                           bool sample) {
    const float iw = static_cast<float>(in_width);
    const float ih = static_cast<float>(in_height);
    const float rcp_ow = 1.0f / static_cast<float>(out_width);
    const float rcp_oh = 1.0f / static_cast<float>(out_height);
    const float rcp_iw = 1.0f / iw;
    const float rcp_ih = 1.0f / ih;
    return FsrConstants{
        Bits(iw * rcp_ow), Bits(ih * rcp_oh), Bits(0.5f * iw * rcp_ow - 0.5f), Bits(0.5f * ih * rcp_oh - 0.5f),
        Bits(rcp_iw), Bits(rcp_ih), Bits(1.0f * rcp_iw), Bits(-1.0f * rcp_ih),
        Bits(-1.0f * rcp_iw), Bits(2.0f * rcp_ih), Bits(1.0f * rcp_iw), Bits(2.0f * rcp_ih),
        Bits(0.0f), Bits(4.0f * rcp_ih), Bits(0.0f), Bits(0.0f),
        sample ? 1u : 0u, 0u, 0u, 0u,
    };
}

// The attenuation is in stops, so each whole stop halves the sharpness: 0 gives 1.0 and 2 gives
// 0.25.
FsrConstants RcasConstants(float attenuation, bool hdr) {
    const float sharpness = std::exp2(-attenuation);
    const uint32_t half = HalfFromFloatTruncating(sharpness);
    FsrConstants words{};
    words[0] = Bits(sharpness);
    // The same sharpness again as two packed halves, for arithmetic in 16 bits; 1.0 gives
    // 0x3C003C00. Word 0 holds it as a 32-bit float, so one block serves both precisions.
    words[1] = half | (half << 16);
    words[16] = hdr ? 1u : 0u;
    return words;
}

FsrPrecision FsrPrecisionFor(vk::PhysicalDeviceType type, bool shader_float16, bool shader_int16) {
    return type != vk::PhysicalDeviceType::eCpu && shader_float16 && shader_int16 ? FsrPrecision::Half
                                                                                    : FsrPrecision::Full;
}

// Strength runs against attenuation: 100 gives 0 stops, 75 gives 0.5 and 0 gives 2, the weakest
// sharpening. An out-of-range value such as -1 is replaced by 75, not clamped to the nearest end.
float FsrPass::RcasAttenuation(int32_t strength) {
    const int32_t s = strength >= 0 && strength <= 100 ? strength : 75;
    return 2.0f * (1.0f - static_cast<float>(s) / 100.0f);
}

// The two cases exclude each other. Growth in one dimension alone does not count: 1280x720 to
// 1920x720 leaves the input as it is. At equal sizes only the sharpening switch matters, even with
// upscaling disabled.
bool FsrPass::Runs(const Settings& settings, vk::Extent2D in, vk::Extent2D out) {
    const auto iw = static_cast<int32_t>(in.width), ih = static_cast<int32_t>(in.height);
    const auto ow = static_cast<int32_t>(out.width), oh = static_cast<int32_t>(out.height);
    return (settings.use_rcas && iw == ow && ih == oh) || (settings.enable && iw < ow && ih < oh);
}

void FsrPass::Create(vk::Device device_, VmaAllocator allocator, uint32_t num_frames_,
                     std::function<bool(uint64_t)> is_free_, FsrPrecision precision_) {
    device = device_;
    num_frames = num_frames_;
    precision = precision_;
    is_free = std::move(is_free_);

    vk::SamplerCreateInfo sampler_info{};
    sampler_info.magFilter = vk::Filter::eLinear;
    sampler_info.minFilter = vk::Filter::eLinear;
    sampler_info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    sampler_info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.maxAnisotropy = 1.0f;
    sampler_info.minLod = -1000.0f;
    sampler_info.maxLod = 1000.0f;
    sampler_info.borderColor = vk::BorderColor::eFloatTransparentBlack;
    // The sampler has to exist before the descriptor set layout, which takes it as an immutable
    // sampler for binding 2.
    sampler = Take(device.createSampler(sampler_info), "create upscaling sampler");

    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1, vk::ShaderStageFlagBits::eCompute,
                                       &sampler},
    };
    // With push descriptors the bindings are recorded into the command buffer, so there is no pool
    // to size and no set to rewrite while a frame in flight still uses it.
    descriptor_set_layout = Take(device.createDescriptorSetLayout(
                                     {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}),
                                 "create fsr descriptor set layout");

    // The precision only selects the shader binaries; the bindings, push constants and layout
    // below are the same for both forms.
    const bool half = precision == FsrPrecision::Half;
    const vk::ShaderModule easu = CompileSPV(half ? std::span<const uint32_t>{HostShaders::FSR_EASU_COMP}
                                                  : std::span<const uint32_t>{HostShaders::FSR_EASU_F32_COMP},
                                             device);
    const vk::ShaderModule rcas = CompileSPV(half ? std::span<const uint32_t>{HostShaders::FSR_RCAS_COMP}
                                                  : std::span<const uint32_t>{HostShaders::FSR_RCAS_F32_COMP},
                                             device);
    ASSERT(easu && rcas);

    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, sizeof(FsrConstants)};
    pipeline_layout =
        Take(device.createPipelineLayout({{}, 1, &descriptor_set_layout, 1, &push}), "fsp pipeline layout");
    SetObjectName(device, pipeline_layout, std::string_view{"fsr pipeline layout"});

    const auto make_pipeline = [&](vk::ShaderModule module, const char* action) {
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, pipeline_layout};
        return Take(device.createComputePipeline({}, info), action);
    };
    easu_pipeline = make_pipeline(easu, "fsp easu compute pipelines");
    SetObjectName(device, easu_pipeline, std::string_view{"fsr easu pipeline"});
    rcas_pipeline = make_pipeline(rcas, "fsp rcas compute pipelines");
    SetObjectName(device, rcas_pipeline, std::string_view{"fsr rcas pipeline"});
    // Modules are needed only while pipelines are being created, so they can go at once.
    device.destroyShaderModule(easu);
    device.destroyShaderModule(rcas);

    // Entries start dirty and without images, as the output size is not known yet. Render creates
    // each entry's images the first time its turn comes, even when the size equals the one last
    // noted.
    imgs.clear();
    imgs.resize(num_frames);
    for (uint32_t i = 0; i < num_frames; ++i) {
        imgs[i].id = static_cast<uint8_t>(i);
        imgs[i].intermediary_image = VideoCore::UniqueImage{device, allocator};
        imgs[i].output_image = VideoCore::UniqueImage{device, allocator};
    }
}

// A null device means Create has not run or Destroy already has, so a repeated call does nothing.
// Retired views are destroyed without asking is_free, which is why the device must be idle.
void FsrPass::Destroy() {
    if (!device)
        return;
    for (Retired& r : retired)
        device.destroyImageView(r.view);
    retired.clear();
    // Views go before the images they refer to. An entry that never rendered has null views, which
    // Vulkan accepts in a destroy call.
    for (Img& img : imgs) {
        device.destroyImageView(img.intermediary_image_view);
        device.destroyImageView(img.output_image_view);
    }
    imgs.clear();
    device.destroyPipeline(easu_pipeline);
    device.destroyPipeline(rcas_pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroySampler(sampler);
    device.destroyDescriptorSetLayout(descriptor_set_layout);
    device = nullptr;
}

// Only marks the entries; each one is replaced when Render reaches it. The images of frames in
// flight thus stay untouched and nothing waits for the GPU here.
void FsrPass::ResizeAndInvalidate(uint32_t width, uint32_t height) {
    cur_size = vk::Extent2D{width, height};
    for (Img& img : imgs)
        img.dirty = true;
}

// Frees what finished submissions have left behind. Render calls it before deciding whether to
// run, so the list also drains while the pass is switched off.
void FsrPass::CollectRetired() {
    std::erase_if(retired, [this](Retired& r) {
        if (!is_free(r.tick))
            return false;
        device.destroyImageView(r.view);
        return true;
    });
}

// The whole list goes without asking is_free, entries with ordinary ticks included, so their
// submissions must be finished too.
void FsrPass::ReleaseAfterIdle() {
    for (Retired& r : retired)
        device.destroyImageView(r.view);
    retired.clear();
    for (Img& img : imgs)
        if (img.last_tick == kHeldTick)
            img.last_tick = 0;
}

// Replaces both images of an entry at the current size. The old ones are retired under the entry's
// last tick, so the caller must not have stored the new tick yet.
void FsrPass::CreateImages(Img& img) {
    img.dirty = false;
    // A frame still in flight may read the old images: they go when its submission has finished.
    const auto retire = [&](VideoCore::UniqueImage& image, vk::ImageView& view) {
        // On an entry's first use there is nothing to retire.
        if (image || view) {
            // The moved-from handle keeps its device and allocator for the next Create.
            retired.push_back(Retired{img.last_tick, std::move(image), view});
            // The retired entry now owns the view; keeping the handle here would get it destroyed
            // twice.
            view = nullptr;
        }
    };
    retire(img.intermediary_image, img.intermediary_image_view);
    retire(img.output_image, img.output_image_view);

    vk::ImageCreateInfo info{};
    info.imageType = vk::ImageType::e2D;
    info.format = vk::Format::eR16G16B16A16Sfloat;
    info.extent = vk::Extent3D{cur_size.width, cur_size.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = vk::SampleCountFlagBits::e1;
    info.tiling = vk::ImageTiling::eOptimal;
    // EASU writes the intermediary as a storage image and RCAS samples it; nothing else uses it.
    info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
    info.sharingMode = vk::SharingMode::eExclusive;
    info.initialLayout = vk::ImageLayout::eUndefined;
    img.intermediary_image.Create(info);
    SetObjectName(device, img.intermediary_image.image, "FSR Intermediary Image #{}", img.id);
    // The same description is reused with wider usage: the output can also be copied from, for
    // reading it back, or drawn to as an attachment.
    info.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                 vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eColorAttachment;
    img.output_image.Create(info);
    SetObjectName(device, img.output_image.image, "FSR Output Image #{}", img.id);

    const auto make_view = [&](vk::Image image, const char* action) {
        return Take(device.createImageView(
                        {{}, image, vk::ImageViewType::e2D, vk::Format::eR16G16B16A16Sfloat, {}, kColorRange}),
                    action);
    };
    img.intermediary_image_view = make_view(img.intermediary_image.image, "create fsr intermediary image view");
    SetObjectName(device, img.intermediary_image_view, "FSR Intermediary ImageView #{}", img.id);
    img.output_image_view = make_view(img.output_image.image, "create fsr output image view");
    SetObjectName(device, img.output_image_view, "FSR Output ImageView #{}", img.id);
}

vk::ImageView FsrPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input, vk::Extent2D in, vk::Extent2D out,
                              const Settings& settings, bool hdr, uint64_t tick) {
    CollectRetired();
    if (!Runs(settings, in, out))
        return input;
    if (out != cur_size)
        ResizeAndInvalidate(out.width, out.height);
    Img& img = imgs[cur_image];
    // The entries are taken in turn: with three, 0, 1, 2, then 0 again. Skipped calls return
    // earlier and do not advance the ring.
    cur_image = cur_image + 1 == imgs.size() ? 0 : cur_image + 1;
    if (img.dirty)
        CreateImages(img);
    // Stored after CreateImages, which needs the previous tick to know when the old images are
    // free.
    img.last_tick = tick;
    const HostLabel label{cmdbuf, "Host/FSR"};

    // The last filter to run must write the output image, so EASU goes straight there when
    // sharpening is off. The undefined old layout in the barrier drops the previous contents,
    // which are about to be overwritten.
    const vk::Image easu_target = settings.use_rcas ? img.intermediary_image.image : img.output_image.image;
    const vk::ImageView easu_view = settings.use_rcas ? img.intermediary_image_view : img.output_image_view;
    // The entry's previous readers, in earlier submissions, may be any shader stage.
    Barriers(cmdbuf, std::array{ImageBarrier(easu_target, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eShaderRead,
                                             vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderWrite)});

    const auto dispatch = [&](vk::Pipeline pipeline, vk::ImageView src, vk::ImageView dst,
                              const FsrConstants& constants) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const vk::DescriptorImageInfo src_info{nullptr, src, vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo dst_info{nullptr, dst, vk::ImageLayout::eGeneral};
        // Binding 2 has an immutable sampler, so the push still has to name the binding, but
        // Vulkan takes the sampler from the layout.
        const vk::DescriptorImageInfo sampler_info{sampler, nullptr, vk::ImageLayout::eUndefined};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &src_info},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &dst_info},
            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eSampler, &sampler_info},
        };
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, writes);
        cmdbuf.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(FsrConstants),
                             constants.data());
        cmdbuf.dispatch((out.width + 15) >> 4, (out.height + 15) >> 4, 1);
    };

    // The last word group carries the HDR flag only in the filter that runs last: here when
    // sharpening is off, otherwise in RcasConstants.
    dispatch(easu_pipeline, input, easu_view,
             EasuConstants(in.width, in.height, out.width, out.height, hdr && !settings.use_rcas));
    if (settings.use_rcas) {
        // The first barrier makes EASU's writes visible before RCAS samples them and moves the
        // image to the layout the dispatch expects for its source.
        Barriers(cmdbuf,
                 std::array{ImageBarrier(img.intermediary_image.image, vk::ImageLayout::eGeneral,
                                         vk::ImageLayout::eShaderReadOnlyOptimal,
                                         vk::PipelineStageFlagBits2::eComputeShader,
                                         vk::AccessFlagBits2::eShaderStorageWrite,
                                         vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead),
                            // Like the EASU target, the output was read in an earlier submission at any stage.
                            ImageBarrier(img.output_image.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                         vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                                         vk::PipelineStageFlagBits2::eComputeShader,
                                         vk::AccessFlagBits2::eShaderStorageWrite)});
        dispatch(rcas_pipeline, img.intermediary_image_view, img.output_image_view,
                 RcasConstants(settings.rcas_attenuation, hdr));
    }
    // Both routes end with the output in GENERAL after a compute write, so one barrier serves
    // them. It admits shader reads at any later stage, since the caller may sample the view from a
    // graphics or a compute pass.
    Barriers(cmdbuf, std::array{ImageBarrier(img.output_image.image, vk::ImageLayout::eGeneral,
                                             vk::ImageLayout::eShaderReadOnlyOptimal,
                                             vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderStorageWrite,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eShaderRead)});
    // The early return above leaves this alone, so it keeps naming the output of the last pass
    // that was recorded.
    last_output = img.output_image.image;
    return img.output_image_view;
}

}  // namespace Vulkan::HostPasses
