/*
 * Moves raw texel bits between host vectors and image samples with compute shaders. Write fills a
 * mapped buffer and dispatches a shader that stores it into the image; Read dispatches the
 * opposite shader and copies the buffer out. Both record layout transitions around the dispatch on
 * the scheduler's command buffer and then finish it, so their temporary buffers can be released on
 * return. The pipelines are built once in the constructor and chosen by direction, format and
 * sample count.
 */
#include "tests/video_core/texture_cache/sample_access.h"

#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "test_shaders/samples_read_float.h"
#include "test_shaders/samples_read_float_ms.h"
#include "test_shaders/samples_read_uint.h"
#include "test_shaders/samples_read_uint_ms.h"
#include "test_shaders/samples_write_float.h"
#include "test_shaders/samples_write_float_ms.h"
#include "test_shaders/samples_write_uint.h"
#include "test_shaders/samples_write_uint_ms.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace VkTest {
namespace {

// The read and write layouts differ only in the type of binding 0; binding 1 is the texel buffer
// in both. Push descriptors are recorded straight into the command buffer, so no descriptor pool
// or set has to be kept alive until the GPU is done.
vk::UniqueDescriptorSetLayout MakeSetLayout(vk::Device device, vk::DescriptorType image_type) {
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, image_type, 1, vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    };
    return device
        .createDescriptorSetLayoutUnique({vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings})
        .value;
}

}  // namespace

// Keeps the bit patterns instead of converting the values: 1.0f becomes 0x3F800000, not 1.
Texel FloatTexel(float r, float g, float b, float a) {
    return {std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(g), std::bit_cast<uint32_t>(b),
            std::bit_cast<uint32_t>(a)};
}

vk::ImageAspectFlags ImageRef::Aspect() const {
    return format == vk::Format::eD32Sfloat ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
}

// Keeps references to the instance and the scheduler, so both must outlive this object.
SampleAccess::SampleAccess(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    const vk::Device device = instance.GetDevice();
    read_layout = MakeSetLayout(device, vk::DescriptorType::eSampledImage);
    write_layout = MakeSetLayout(device, vk::DescriptorType::eStorageImage);
    read_pipeline_layout = device.createPipelineLayoutUnique({{}, *read_layout}).value;
    write_pipeline_layout = device.createPipelineLayoutUnique({{}, *write_layout}).value;
    // Index order is [read][uint][ms], the same as in `pipelines`, so the write shaders come
    // first. PipelineFor relies on this order.
    const std::span<const uint32_t> code[2][2][2] = {
        {{HostShaders::SAMPLES_WRITE_FLOAT, HostShaders::SAMPLES_WRITE_FLOAT_MS},
         {HostShaders::SAMPLES_WRITE_UINT, HostShaders::SAMPLES_WRITE_UINT_MS}},
        {{HostShaders::SAMPLES_READ_FLOAT, HostShaders::SAMPLES_READ_FLOAT_MS},
         {HostShaders::SAMPLES_READ_UINT, HostShaders::SAMPLES_READ_UINT_MS}},
    };
    for (int read = 0; read < 2; ++read) {
        for (int uint = 0; uint < 2; ++uint) {
            for (int ms = 0; ms < 2; ++ms) {
                const vk::ShaderModule module = Vulkan::CompileSPV(code[read][uint][ms], device);
                const vk::ComputePipelineCreateInfo ci{
                    {},
                    {{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
                    read ? *read_pipeline_layout : *write_pipeline_layout};
                pipelines[read][uint][ms] = device.createComputePipelineUnique({}, ci).value;
                // A pipeline no longer needs its shader module once it has been created.
                device.destroyShaderModule(module);
            }
        }
    }
}

SampleAccess::~SampleAccess() = default;

// Creates a single-level, single-layer image that is still in the undefined layout, so a Write or
// a Transition has to come before the first Read.
TestImage SampleAccess::MakeImage(vk::Format format, uint32_t width, uint32_t height, uint32_t samples) const {
    const bool depth = format == vk::Format::eD32Sfloat;
    const vk::ImageUsageFlags usage =
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferSrc |
        vk::ImageUsageFlagBits::eTransferDst |
        (depth ? vk::ImageUsageFlagBits::eDepthStencilAttachment
               : vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eStorage);
    vk::ImageCreateInfo ci{};
    // The cast of the sample count works because each Vulkan sample count bit equals its number: 4
    // samples is the bit with value 4. Only powers of two are valid.
    ci.setImageType(vk::ImageType::e2D)
        .setFormat(format)
        .setExtent({width, height, 1})
        .setMipLevels(1)
        .setArrayLayers(1)
        .setSamples(static_cast<vk::SampleCountFlagBits>(samples))
        .setUsage(usage);
    TestImage image{VideoCore::UniqueImage(instance.GetDevice(), instance.GetAllocator()), {}};
    image.image.Create(ci);
    // The reference holds a plain handle, so it is filled in after Create and is valid only as
    // long as the owning image lives.
    image.ref = {image.image, format, width, height, samples};
    return image;
}

// Only records the barrier; nothing runs until the scheduler submits. The wide stage and access
// masks let callers use it after any earlier work without naming that work.
void SampleAccess::Transition(const ImageRef& image, vk::ImageLayout from, vk::ImageLayout to) const {
    const vk::AccessFlags2 all = vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          all,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          all,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image.image,
                                          {image.Aspect(), 0, 1, 0, 1}};
    scheduler.CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Any format other than R32Uint takes the float shaders, which includes depth. Reading an R32Uint
// image with 4 samples picks pipelines[1][1][1].
vk::Pipeline SampleAccess::PipelineFor(bool read, const ImageRef& image) const {
    const bool uint = image.format == vk::Format::eR32Uint;
    return *pipelines[read][uint][image.samples > 1];
}

// Records one dispatch without submitting it. The caller must already have moved the image to the
// layout named here: shader-read-only for reads, general for writes.
void SampleAccess::Dispatch(bool read, const ImageRef& image, vk::Buffer buffer) const {
    const vk::Device device = instance.GetDevice();
    const vk::ImageViewCreateInfo view_ci{
        {}, image.image, vk::ImageViewType::e2D, image.format, {}, {image.Aspect(), 0, 1, 0, 1}};
    const vk::ImageView view = device.createImageView(view_ci).value;
    // The recorded commands still use the view after this method returns, so its destruction is
    // handed to the scheduler. The lambda copies the handles, because the locals are gone by then.
    scheduler.DeferOperation([device, view] { device.destroyImageView(view); });
    const vk::DescriptorImageInfo image_info{
        {}, view, read ? vk::ImageLayout::eShaderReadOnlyOptimal : vk::ImageLayout::eGeneral};
    const vk::DescriptorBufferInfo buffer_info{buffer, 0, VK_WHOLE_SIZE};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1,
                               read ? vk::DescriptorType::eSampledImage : vk::DescriptorType::eStorageImage,
                               &image_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info},
    };
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, PipelineFor(read, image));
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute,
                                read ? *read_pipeline_layout : *write_pipeline_layout, 0, writes);
    // The group count covers width by height only; the sample count is not a dispatch dimension.
    cmdbuf.dispatch(image.width, image.height, 1);
}

// Expects width * height * samples texels: a 2x2 image with 4 samples takes 16 texels, or 256
// bytes at 16 bytes each.
void SampleAccess::Write(const ImageRef& image, const std::vector<Texel>& texels, vk::ImageLayout layout) const {
    EXPECT_EQ(texels.size(), size_t(image.width) * image.height * image.samples);
    const uint64_t size = texels.size() * sizeof(Texel);
    StorageBuffer buffer(instance.GetAllocator(), size);
    std::memcpy(buffer.mapped, texels.data(), size);
    // Starting from the undefined layout lets the driver discard the old contents, so what the
    // image held before is not preserved.
    Transition(image, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
    Dispatch(false, image, buffer.buffer);
    Transition(image, vk::ImageLayout::eGeneral, layout);
    // Waits here because `buffer` is destroyed on return while the dispatch would still be reading
    // it.
    scheduler.Finish();
}

std::vector<Texel> SampleAccess::Read(const ImageRef& image, vk::ImageLayout layout) const {
    std::vector<Texel> texels(size_t(image.width) * image.height * image.samples);
    const uint64_t size = texels.size() * sizeof(Texel);
    StorageBuffer buffer(instance.GetAllocator(), size);
    Transition(image, layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    Dispatch(true, image, buffer.buffer);
    Transition(image, vk::ImageLayout::eShaderReadOnlyOptimal, layout);
    // Waiting for the GPU does not by itself make shader writes visible to the host; this barrier
    // does. It must be recorded before Finish, and the copy must come after it.
    const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eComputeShader,
                                     vk::AccessFlagBits2::eShaderWrite, vk::PipelineStageFlagBits2::eHost,
                                     vk::AccessFlagBits2::eHostRead};
    scheduler.CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, to_host});
    scheduler.Finish();
    buffer.ReadBack(texels.data(), size);
    return texels;
}

}  // namespace VkTest
