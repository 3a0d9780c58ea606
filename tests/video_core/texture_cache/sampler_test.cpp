/*
 * Tests the translation of guest sampler descriptors into Vulkan sampler parameters, then the
 * border colour that a real sampler returns. The first tests set single bit fields in a zeroed
 * descriptor and pass it with a set of device facts to a conversion whose result is compared
 * directly, so they need no device. The fixture at the end maps a page of guest memory for a
 * border colour table, and its tests sample outside an image with a compute shader to read the
 * colour back.
 */
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "gpu/shim/zeltor_settings.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "test_shaders/border_sample.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using VideoCore::SamplerCreateInfoFor;
using VideoCore::SamplerFacts;

// An S# with the named fields set, every other bit 0.
struct SamplerBits {
    AmdGpu::Sampler s{};
    // Clears the field before writing it, so a later call replaces an earlier one, as in
    // Trilinear().MaxLod(0). The value is not masked and must fit in `count` bits, and `count`
    // must be below 32. Example: Set(1, 12, 12, 0x400) puts 0x400000 in word 1.
    SamplerBits& Set(unsigned word, unsigned first, unsigned count, uint32_t value) {
        s.words[word] = (s.words[word] & ~(((1u << count) - 1) << first)) | (value << first);
        return *this;
    }
    SamplerBits& Filters(uint32_t mag, uint32_t min, uint32_t mip) {
        return Set(2, 20, 2, mag).Set(2, 22, 2, min).Set(2, 26, 2, mip);
    }
    // Fixed point with 8 fractional bits: 0x400 / 256 = 4.0.
    SamplerBits& MaxLod(uint32_t fixed) { return Set(1, 12, 12, fixed); }
};

// Bilinear minification and magnification, linear mips, max LOD 4.0, ratio field 0.
SamplerBits Trilinear() {
    // The chain returns a reference into the temporary, and returning by value copies it before
    // the temporary ends.
    return SamplerBits{}.Filters(1, 1, 2).MaxLod(0x400);
}

// Base facts for all cases, with every feature present; a case that needs a weaker device or
// another setting changes a copy.
constexpr SamplerFacts kDevice{.anisotropy_feature = true,
                               .max_anisotropy = 16.0f,
                               .max_lod_bias = 15.0f,
                               .custom_border_color = true,
                               .anisotropy_setting = 16};

// Takes the facts by value, so the change never reaches kDevice.
SamplerFacts With(SamplerFacts facts, const std::function<void(SamplerFacts&)>& change) {
    change(facts);
    return facts;
}

// Anisotropy can come from the user setting or from the descriptor. The setting applies only to
// samplers that filter on minification, use the mip chain and do not compare; a filter value of 3
// makes the descriptor itself ask. Ratio field 2 means 4x, and with setting 16 and a device limit
// of 8 the result is min(max(4, 16), 8) = 8. Whenever anisotropy is off, the maximum is expected
// to be 1.0.
TEST(SamplerCreateInfo, Anisotropy) {
    const struct {
        const char* what;
        AmdGpu::Sampler sampler;
        bool compare;
        SamplerFacts facts;
        bool enabled;
        float max;
    } cases[] = {
        {"trilinear, setting 16", Trilinear().s, false, kDevice, true, 16.0f},
        {"trilinear compare sampler", Trilinear().s, true, kDevice, false, 1.0f},
        {"max LOD 0: the mip chain is not used", Trilinear().MaxLod(0).s, false, kDevice, false, 1.0f},
        {"no minification filter", Trilinear().Filters(1, 0, 2).s, false, kDevice, false, 1.0f},
        {"setting 0", Trilinear().s, false, With(kDevice, [](auto& f) { f.anisotropy_setting = 0; }), false, 1.0f},
        {"descriptor 4x, setting 16: the larger wins, within the device limit", Trilinear().Filters(1, 3, 2)
             .Set(0, 9, 3, 2).s, false, With(kDevice, [](auto& f) { f.max_anisotropy = 8.0f; }), true, 8.0f},
        {"descriptor 4x, setting 0", Trilinear().Filters(3, 1, 2).Set(0, 9, 3, 2).s, false,
         With(kDevice, [](auto& f) { f.anisotropy_setting = 0; }), true, 4.0f},
        {"descriptor 4x without the device feature", Trilinear().Filters(3, 3, 2).Set(0, 9, 3, 2).s, false,
         With(kDevice, [](auto& f) { f.anisotropy_feature = false; }), false, 1.0f},
    };
    for (const auto& c : cases) {
        const vk::SamplerCreateInfo ci = SamplerCreateInfoFor(c.sampler, c.compare, 0.0f, c.facts);
        EXPECT_EQ(bool(ci.anisotropyEnable), c.enabled) << c.what;
        EXPECT_EQ(ci.maxAnisotropy, c.max) << c.what;
        EXPECT_EQ(bool(ci.compareEnable), c.compare) << c.what;
    }
}

// The bias is a signed 14-bit field with 8 fractional bits: 0x3FFF is -1, or -1/256, and adding
// 0.5 gives 0.49609375. 0x2000 is -8192, or -32.0, which is clamped to -15. The LOD limits are
// unsigned: 0xFFF / 256 = 15.99609375. These values are exact in binary, so plain equality works.
TEST(SamplerCreateInfo, LodAndModes) {
    const struct {
        const char* what;
        AmdGpu::Sampler sampler;
        float extra_bias;
        float bias, min_lod, max_lod;
    } cases[] = {
        {"bias -1/256 plus 0.5", SamplerBits{}.Set(2, 0, 14, 0x3FFF).s, 0.5f, 0.49609375f, 0.0f, 0.0f},
        {"bias -32 clamped to the device limit", SamplerBits{}.Set(2, 0, 14, 0x2000).s, 0.0f, -15.0f, 0.0f, 0.0f},
        {"LOD range", SamplerBits{}.Set(1, 0, 12, 0x100).MaxLod(0xFFF).s, 0.0f, 0.0f, 1.0f, 15.99609375f},
    };
    for (const auto& c : cases) {
        const vk::SamplerCreateInfo ci = SamplerCreateInfoFor(c.sampler, false, c.extra_bias, kDevice);
        EXPECT_EQ(ci.mipLodBias, c.bias) << c.what;
        EXPECT_EQ(ci.minLod, c.min_lod) << c.what;
        EXPECT_EQ(ci.maxLod, c.max_lod) << c.what;
    }
    // Each field reaches its own parameter.
    const AmdGpu::Sampler s =
        SamplerBits{}.Set(0, 0, 3, 6).Set(0, 3, 3, 1).Set(0, 6, 3, 2).Set(0, 12, 3, 6).Filters(1, 0, 2).s;
    // Neighbouring fields hold different values, so a mix-up between U, V and W or between the two
    // filters would show. Here 6 is clamp to border as an address mode but greater-or-equal as a
    // compare function.
    const vk::SamplerCreateInfo ci = SamplerCreateInfoFor(s, true, 0.0f, kDevice);
    EXPECT_EQ(ci.addressModeU, vk::SamplerAddressMode::eClampToBorder);
    EXPECT_EQ(ci.addressModeV, vk::SamplerAddressMode::eMirroredRepeat);
    EXPECT_EQ(ci.addressModeW, vk::SamplerAddressMode::eClampToEdge);
    EXPECT_EQ(ci.compareOp, vk::CompareOp::eGreaterOrEqual);
    EXPECT_EQ(ci.magFilter, vk::Filter::eLinear);
    EXPECT_EQ(ci.minFilter, vk::Filter::eNearest);
    EXPECT_EQ(ci.mipmapMode, vk::SamplerMipmapMode::eLinear);
    EXPECT_FALSE(ci.unnormalizedCoordinates);
}

TEST(SamplerCreateInfo, CustomBorderColourNeedsTheExtension) {
    // Bits 30 and 31 of word 3 select the border type; 3 asks for the custom colour.
    const AmdGpu::Sampler s = SamplerBits{}.Set(3, 30, 2, 3).s;
    EXPECT_EQ(SamplerCreateInfoFor(s, false, 0.0f, kDevice).borderColor, vk::BorderColor::eFloatCustomEXT);
    // The capture has to start before the conversion runs, since the warning is printed during
    // that call.
    testing::internal::CaptureStderr();
    const vk::SamplerCreateInfo ci =
        SamplerCreateInfoFor(s, false, 0.0f, With(kDevice, [](auto& f) { f.custom_border_color = false; }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Custom border color is not supported, falling back to black"),
              std::string::npos);
    EXPECT_EQ(ci.borderColor, vk::BorderColor::eFloatOpaqueBlack);
}

TEST(SamplerDeathTest, ReservedFieldsStop) {
    // The threadsafe style runs each death test in a freshly started process instead of only
    // forking, which matters when the test program has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A ratio of 5 in a descriptor that asks for anisotropy, and a mip filter of 3.
    EXPECT_EXIT(SamplerCreateInfoFor(Trilinear().Filters(3, 1, 2).Set(0, 9, 3, 5).s, false, 0.0f, kDevice),
                testing::ExitedWithCode(23), "Unreachable code!");
    // The mip filter is rejected although this descriptor does not ask for anisotropy itself, so
    // the check does not depend on the ratio path.
    EXPECT_EXIT(SamplerCreateInfoFor(Trilinear().Filters(1, 1, 3).s, false, 0.0f, kDevice),
                testing::ExitedWithCode(23), "Unreachable code!");
}

// Samples outside a small image with border-clamped samplers on the device; the custom colour comes from a
// border-colour table in the runtime's guest memory.
class BorderColour : public testing::Test {
protected:
    static constexpr uint64_t kPage = 0x4000;

    // Reserves the runtime memory and connects the GPU before mapping one page at the start of
    // user memory. If the mapping fails, the fatal assertion makes GoogleTest skip the test body,
    // so no test runs with `table` still 0.
    void SetUp() override {
        runtime_memory_reserve();
        runtime_connect_gpu();
        guest_memory::clear();
        void* address = reinterpret_cast<void*>(guest_memory::user_start);
        ASSERT_EQ(kernel_memory::map_flexible(&address, kPage, 0x33, guest_memory::map_fixed), 0);
        table = reinterpret_cast<uint64_t>(address);
    }
    void TearDown() override { guest_memory::clear(); }

    // The colour that sampling (-0.5, -0.5) gives through a sampler of `sampler`.
    std::array<float, 4> SampleOutside(const AmdGpu::Sampler& sampler, AmdGpu::BorderColorBuffer base);

    // Guest address of the mapped page, which the tests also use directly as a host pointer. It is
    // passed on shifted right by 8, so its low 8 bits must be zero.
    uint64_t table = 0;
};

// Runs a single compute invocation group that samples one point and stores four floats. The Vulkan
// objects are locals, so they must stay alive until Finish has waited for the GPU, and they are
// released on return.
std::array<float, 4> BorderColour::SampleOutside(const AmdGpu::Sampler& descriptor,
                                                 AmdGpu::BorderColorBuffer base) {
    const Vulkan::Instance& instance = vulkan_test::TestInstance();
    const vk::Device device = instance.GetDevice();
    Vulkan::Scheduler scheduler(instance, false);
    const VideoCore::Sampler sampler(instance, descriptor, base, false, 0.0f);

    VideoCore::UniqueImage image(device, instance.GetAllocator());
    vk::ImageCreateInfo image_ci{};
    // The 2x2 image is never filled. At -0.5 the texel coordinate is -0.5 * 2 = -1, outside 0 to 1
    // on both axes, so a nearest, border-clamped sampler returns only the border colour.
    image_ci.setImageType(vk::ImageType::e2D)
        .setFormat(vk::Format::eR32G32B32A32Sfloat)
        .setExtent({2, 2, 1})
        .setMipLevels(1)
        .setArrayLayers(1)
        .setSamples(vk::SampleCountFlagBits::e1)
        .setUsage(vk::ImageUsageFlagBits::eSampled);
    image.Create(image_ci);
    const vk::UniqueImageView view =
        device
            .createImageViewUnique({{}, image, vk::ImageViewType::e2D, image_ci.format, {},
                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}})
            .value;

    const VkTest::StorageBuffer buffer(instance.GetAllocator(), 16);

    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eSampler, 1, vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    };
    const vk::UniqueDescriptorSetLayout set_layout =
        device.createDescriptorSetLayoutUnique({vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings})
            .value;
    // Eight bytes hold the two floats of the sample position pushed below.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 8};
    const vk::UniquePipelineLayout layout = device.createPipelineLayoutUnique({{}, *set_layout, push}).value;
    const vk::ShaderModule module = Vulkan::CompileSPV(HostShaders::BORDER_SAMPLE, device);
    const vk::UniquePipeline pipeline =
        device
            .createComputePipelineUnique({}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout})
            .value;
    device.destroyShaderModule(module);

    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Nothing has used the image yet, so there is no earlier work to wait for, and its undefined
    // contents may be dropped. The transition is still needed because the descriptor names the
    // shader-read-only layout.
    const vk::ImageMemoryBarrier2 to_read{vk::PipelineStageFlagBits2::eNone,
                                          {},
                                          vk::PipelineStageFlagBits2::eComputeShader,
                                          vk::AccessFlagBits2::eShaderSampledRead,
                                          vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eShaderReadOnlyOptimal,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read});
    const vk::DescriptorImageInfo image_info{{}, *view, vk::ImageLayout::eShaderReadOnlyOptimal};
    // A pure sampler descriptor uses only the sampler handle; the view and layout stay at their
    // defaults.
    const vk::DescriptorImageInfo sampler_info{sampler.Handle()};
    const vk::DescriptorBufferInfo buffer_info{buffer.buffer, 0, 16};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eSampler, &sampler_info},
        vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info},
    };
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *layout, 0, writes);
    const float uv[2] = {-0.5f, -0.5f};
    cmdbuf.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(uv), uv);
    cmdbuf.dispatch(1, 1, 1);
    // Makes the shader's result visible to host reads; without it, finishing the queue would not
    // be enough for ReadBack.
    const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                                     vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});
    scheduler.Finish();

    std::array<float, 4> color{};
    buffer.ReadBack(color.data(), sizeof(color));
    return color;
}

// Nearest filtering, clamp to border on U and V, border type `type`, table entry 5.
AmdGpu::Sampler BorderSampler(uint32_t type) {
    // Address mode 6 clamps to the border, and the filter fields stay 0, which is nearest. The
    // table index takes the low 12 bits of word 3, and the border type its top two bits.
    return SamplerBits{}.Set(0, 0, 3, 6).Set(0, 3, 3, 6).Set(3, 0, 12, 5).Set(3, 30, 2, type).s;
}

TEST_F(BorderColour, CustomColourComesFromTheGuestTable) {
    ASSERT_TRUE(vulkan_test::TestInstance().IsCustomBorderColorSupported());
    const float entry[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // An entry is four floats, 16 bytes, so entry 5 starts 80 bytes into the table.
    std::memcpy(reinterpret_cast<void*>(table + 16 * 5), entry, sizeof(entry));
    // The base register counts in units of 256 bytes, hence the shift by 8. The channels all
    // differ, so a swapped channel or a wrong entry would be noticed.
    EXPECT_EQ(SampleOutside(BorderSampler(3), {table >> 8}), (std::array{0.25f, 0.5f, 0.75f, 1.0f}));
    // The built-in colours need no table.
    EXPECT_EQ(SampleOutside(BorderSampler(2), {0}), (std::array{1.0f, 1.0f, 1.0f, 1.0f}));
}

// The expected alpha of 0 also tells this result from the opaque black fallback, whose alpha is 1.
TEST_F(BorderColour, TableInUnmappedMemoryReadsAsZeros) {
    // Just past the one mapped page: reading it in place would fault.
    EXPECT_EQ(SampleOutside(BorderSampler(3), {(table + kPage) >> 8}), (std::array{0.0f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
