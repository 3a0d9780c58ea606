// The FSR 3.1 wrapper without the SDK: its validators and issue names, the return-code mapping, the checks of
// context creation (which ends in "not supported" here), owned images made from a synthetic resource description,
// and the tag checks; on lavapipe with the validation layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "tests/upscalers/device_info.h"
#include "tests/support/device_fixture.h"
#include "upscalers/fsr3_portable.h"
#include "upscalers/fsr3_portable_internal.h"

namespace {

// The flags are the last parameter but the second field of the record, so callers without flags
// can leave them out. A test that wants a wrong size changes structSize afterwards or builds the
// record by hand.
FfxVkPortableUpscaleCreateInfo CreateInfo(uint32_t rw, uint32_t rh, uint32_t dw, uint32_t dh, uint32_t flags = 0) {
    return {sizeof(FfxVkPortableUpscaleCreateInfo), flags, rw, rh, dw, dh};
}

// Describes an image with one level and one layer in the compute-read state. The default aspect 1
// is colour; the depth image passes 2.
FfxVkPortableImage Image(uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect = 1) {
    FfxVkPortableImage i{};
    i.structSize = sizeof(i);
    // A made-up handle that only has to differ from null. It must not reach a real Vulkan call, so
    // these records suit validators and checks that return before any GPU work.
    i.image = reinterpret_cast<VkImage>(uintptr_t(0x1000));
    i.format = VK_FORMAT_R16G16B16A16_SFLOAT;
    i.width = w;
    i.height = h;
    i.mipLevels = 1;
    i.arrayLayers = 1;
    i.usage = usage;
    i.aspectMask = aspect;
    i.state = FFX_VK_PORTABLE_STATE_COMPUTE_READ;
    return i;
}

// A dispatch that passes every test for a 1280x720 -> 1920x1080 context.
FfxVkPortableUpscaleDispatchInfo GoodDispatch() {
    FfxVkPortableUpscaleDispatchInfo d{};
    d.structSize = sizeof(d);
    d.commandBuffer = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x2000));
    d.color = Image(1280, 720, VK_IMAGE_USAGE_SAMPLED_BIT);
    d.depth = Image(1280, 720, VK_IMAGE_USAGE_SAMPLED_BIT, 2);
    d.motionVectors = Image(1280, 720, VK_IMAGE_USAGE_SAMPLED_BIT);
    // An absent optional image still needs its structSize: a null image with the right size raises
    // no issue, while a size of 0 raises bit 1. Depth is not optional in this way, and its null
    // image raises bit 2.
    d.exposure.structSize = sizeof(FfxVkPortableImage);  // supplied as absent
    d.reactive.structSize = sizeof(FfxVkPortableImage);
    d.transparencyAndComposition.structSize = sizeof(FfxVkPortableImage);
    d.output = Image(1920, 1080, VK_IMAGE_USAGE_STORAGE_BIT);
    d.renderWidth = 1280;
    d.renderHeight = 720;
    d.upscaleWidth = 1920;
    d.upscaleHeight = 1080;
    d.frameTimeDelta = 16.6f;
    d.preExposure = 1.0f;
    d.cameraNear = 0.1f;
    d.cameraFar = 1000.0f;
    d.cameraFovAngleVertical = 1.0f;
    d.viewSpaceToMetersFactor = 1.0f;
    d.sharpness = 0.3f;
    return d;
}

TEST(Fsr3PortableValidation, CreateInfo) {
    // The stated size of 20 is too small for the record while its extents of 1 are valid, so bit 1
    // is the only issue expected.
    const FfxVkPortableUpscaleCreateInfo short_info{20, 0, 1, 1, 1, 1};
    struct Case {
        const FfxVkPortableUpscaleCreateInfo* info;
        uint64_t issues;
    };
    const auto good = CreateInfo(1280, 720, 1920, 1080), narrow = CreateInfo(1280, 720, 1000, 1000),
               zero = CreateInfo(0, 720, 1920, 1080), equal = CreateInfo(1920, 1080, 1920, 1080),
               zero_output = CreateInfo(1280, 720, 0, 1080);
    // Issues are bits that combine. A zero output width gives 4 for the empty extent and 16
    // because 0 is less than the render width 1280, so 20 in all. The narrow output fails on its
    // width alone, as its height of 1000 still covers 720. Equal extents are accepted.
    const Case cases[] = {{&good, 0},       {&equal, 0},      {&narrow, 16},        {&zero, 4},
                          {&zero_output, 20}, {&short_info, 1}, {nullptr, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(c.info), c.issues)
            << (c.info ? c.info->maxRenderWidth : 0) << "x" << (c.info ? c.info->maxUpscaleWidth : 0);
}

// Each row makes its change to a fresh good dispatch and compares the whole issue mask, so a row
// also fails when the validator raises a bit that the change should not cause.
TEST(Fsr3PortableValidation, Dispatch) {
    // Passed to the row functions as arguments, because a lambda that captures locals cannot
    // convert to a plain function pointer.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        void (*change)(FfxVkPortableUpscaleDispatchInfo&, float, float);
        uint32_t flags;
        uint64_t issues;
    };
    // Where a change would trip a second check, a row can adjust that too: raising the upscale
    // width to 2560 also widens the output image, so only 16 is left. The render height of 721 has
    // no such adjustment and gives 8 + 32 = 40. The flags column goes into the create info, not
    // the dispatch.
    const Case cases[] = {
        {"good", [](auto&, float, float) {}, 0, 0},
        {"no command buffer", [](auto& d, float, float) { d.commandBuffer = VK_NULL_HANDLE; }, 0, 2},
        {"zero render width", [](auto& d, float, float) { d.renderWidth = 0; }, 0, 4},
        // The inputs no longer cover the render size either.
        {"render above maximum", [](auto& d, float, float) { d.renderHeight = 721; }, 0, 8 | 32},
        {"upscale above maximum",
         [](auto& d, float, float) { d.upscaleWidth = 2560, d.output.width = 2560; }, 0, 16},
        {"colour short", [](auto& d, float, float) { d.color.structSize = 40; }, 0, 1},
        {"depth null", [](auto& d, float, float) { d.depth.image = VK_NULL_HANDLE; }, 0, 2},
        {"motion format", [](auto& d, float, float) { d.motionVectors.format = VK_FORMAT_UNDEFINED; }, 0, 64},
        {"colour small", [](auto& d, float, float) { d.color.width = 1279; }, 0, 32},
        {"output small", [](auto& d, float, float) { d.output.height = 720; }, 0, 32},
        {"output not storage", [](auto& d, float, float) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, 0, 128},
        {"colour two layers", [](auto& d, float, float) { d.color.arrayLayers = 2; }, 0, 128},
        {"colour no mips", [](auto& d, float, float) { d.color.mipLevels = 0; }, 0, 128},
        {"depth state 9", [](auto& d, float, float) { d.depth.state = 9; }, 0, 128},
        {"depth no aspect", [](auto& d, float, float) { d.depth.aspectMask = 0; }, 0, 128},
        {"exposure slot size 0", [](auto& d, float, float) { d.exposure.structSize = 0; }, 0, 1},
        // An exposure image of any non-zero size is fine; a reactive mask must cover the render size.
        {"exposure 1x1", [](auto& d, float, float) { d.exposure = Image(1, 1, VK_IMAGE_USAGE_SAMPLED_BIT); }, 0, 0},
        {"reactive small",
         [](auto& d, float, float) { d.reactive = Image(640, 360, VK_IMAGE_USAGE_SAMPLED_BIT); }, 0, 32},
        {"transparency not sampled",
         [](auto& d, float, float) { d.transparencyAndComposition = Image(1280, 720, VK_IMAGE_USAGE_STORAGE_BIT); },
         0, 128},
        {"nan jitter", [](auto& d, float n, float) { d.jitterX = n; }, 0, 256},
        {"infinite meters", [](auto& d, float, float i) { d.viewSpaceToMetersFactor = i; }, 0, 256},
        {"frame time 0", [](auto& d, float, float) { d.frameTimeDelta = 0; }, 0, 512},
        {"pre-exposure 0", [](auto& d, float, float) { d.preExposure = 0; }, 0, 1024},
        {"sharpness 1.5", [](auto& d, float, float) { d.sharpness = 1.5f; }, 0, 2048},
        {"sharpness -0.1", [](auto& d, float, float) { d.sharpness = -0.1f; }, 0, 2048},
        {"near beyond far", [](auto& d, float, float) { d.cameraNear = 10, d.cameraFar = 1; }, 0, 4096},
        {"near beyond far, infinite far plane", [](auto& d, float, float) { d.cameraNear = 10, d.cameraFar = 1; },
         FFX_VK_PORTABLE_FLAG_INFINITE_FAR, 0},
        {"fov pi", [](auto& d, float, float) { d.cameraFovAngleVertical = 3.1415927f; }, 0, 4096},
        {"near 0", [](auto& d, float, float) { d.cameraNear = 0; }, 0, 4096},
        {"nan far", [](auto& d, float n, float) { d.cameraFar = n; }, 0, 256},
    };
    for (const Case& c : cases) {
        auto d = GoodDispatch();
        c.change(d, nan, inf);
        const auto info = CreateInfo(1280, 720, 1920, 1080, c.flags);
        EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&info, &d), c.issues) << c.name;
    }
    // A short dispatch record stops the checks; a bad create info adds its own bits.
    auto d = GoodDispatch();
    d.structSize = 431;
    const auto good = CreateInfo(1280, 720, 1920, 1080), narrow = CreateInfo(1280, 720, 1000, 1000);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&good, &d), 1u);
    // A null dispatch counts as a struct size issue, 1, and the narrow create info brings 16,
    // hence 17.
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&narrow, nullptr), 17u);
    // The dispatch still has its size of 431 here. It shares bit 1 with the null create info, so
    // two causes still give 1.
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(nullptr, &d), 1u);
}

// A name belongs to exactly one bit, so a caller has to split a mask before asking: 3, which is 1
// and 2 together, is unknown.
TEST(Fsr3PortableValidation, IssueNames) {
    // The names end at 16384, so 32768 is the first bit without one. Bit 63 checks that the
    // argument keeps its full 64 bits; cut to 32 bits it would become 0 and read as "none".
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "none"},
        {1, "struct size"},
        {2, "null handle"},
        {4, "zero extent"},
        {8, "render size exceeds maximum"},
        {16, "output size exceeds maximum"},
        {32, "resource too small"},
        {64, "resource format undefined"},
        {128, "resource usage"},
        {256, "non-finite value"},
        {512, "frame time"},
        {1024, "pre-exposure"},
        {2048, "sharpness"},
        {4096, "camera"},
        {8192, "interpolation rectangle"},
        {16384, "luminance range"},
        {3, "unknown"},
        {32768, "unknown"},
        {uint64_t{1} << 63, "unknown"},
    };
    for (const auto& [bit, name] : cases)
        EXPECT_STREQ(ffxVkPortableValidationIssueName(bit), name) << bit;
}

TEST(Fsr3PortableCodes, SdkAndVulkanResults) {
    using namespace Fsr3Portable;
    // Many SDK codes fold into a few wrapper codes, so the original cannot be recovered from the
    // result. The value 1 has no high bit set and still maps to -7; of the codes listed, only 0 is
    // a success.
    const std::pair<uint32_t, int> sdk[] = {{0, 0},           {0x80000000u, -1}, {0x8000000Cu, -1},
                                            {0x80000002u, -4}, {0x80000009u, -4}, {0x8000000Au, -4},
                                            {0x8000000Bu, -4}, {0x80000007u, -5}, {0x8000000Eu, -5},
                                            {0x80000008u, -7}, {0x80000001u, -7}, {1u, -7}};
    for (const auto& [code, mapped] : sdk)
        EXPECT_EQ(MapSdkError(code), mapped) << std::hex << code;
    const std::pair<VkResult, int> vk[] = {{VK_SUCCESS, 0},
                                           {VK_ERROR_OUT_OF_HOST_MEMORY, -5},
                                           {VK_ERROR_OUT_OF_DEVICE_MEMORY, -5},
                                           {VK_ERROR_FEATURE_NOT_PRESENT, -6},
                                           {VK_ERROR_FORMAT_NOT_SUPPORTED, -6},
                                           {VK_ERROR_DEVICE_LOST, -3},
                                           {VK_ERROR_INITIALIZATION_FAILED, -3}};
    for (const auto& [result, mapped] : vk)
        EXPECT_EQ(MapVkResult(result), mapped) << result;
}

TEST(Fsr3PortableCodes, StatesAndFlags) {
    using namespace Fsr3Portable;
    const uint32_t states[] = {1, 20, 4, 2, 16, 32, 256, 512, 128};
    for (uint32_t s = 0; s < 9; ++s) {
        EXPECT_EQ(MapImageState(s).state, states[s]) << s;
        // State 0 maps to the same SDK state 1 that the out-of-range number 9 gets below; the
        // undefined flag is what tells the two apart.
        EXPECT_EQ(MapImageState(s).undefined, s == 0) << s;
    }
    // 9 is the first number past the table. The dispatch validator refuses it with 128, yet the
    // mapping still returns a definite state for it.
    EXPECT_EQ(MapImageState(9).state, 1u);
    EXPECT_FALSE(MapImageState(9).undefined);
    EXPECT_EQ(MapCreateFlags(33), 33u);
    EXPECT_EQ(MapCreateFlags(127), 127u);
    // The low seven bits pass through and bit 128 moves to 256. So 255, which is 127 + 128,
    // becomes 127 + 256 = 383.
    EXPECT_EQ(MapCreateFlags(128), 256u);
    EXPECT_EQ(MapCreateFlags(255), 383u);
}

class Fsr3PortableDevice : public VkTest::DeviceTest {
protected:
    FfxVkPortableDeviceInfo DeviceInfo() const { return Fsr3Test::DeviceInfo(*instance, 1); }
};

TEST_F(Fsr3PortableDevice, CapabilitiesOfThisDevice) {
    FfxVkPortableDeviceCapabilities caps{};
    // The structSize is still 0 here, yet the answer is -1 and not -2, so a null argument is
    // reported ahead of a wrong size.
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(VK_NULL_HANDLE, &caps), -1);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(instance->GetPhysicalDevice(), nullptr), -1);
    caps.structSize = 95;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(instance->GetPhysicalDevice(), &caps), -2);
    caps.structSize = 96;
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(instance->GetPhysicalDevice(), &caps), 0);
    const auto props = instance->GetPhysicalDevice().getProperties();
    EXPECT_EQ(caps.structSize, 96u);
    EXPECT_EQ(caps.vendorID, props.vendorID);
    EXPECT_EQ(caps.apiVersion, props.apiVersion);
    // lavapipe can run the upscaler's shaders (and would frame generation); it has no fast 8-bit dot product.
    EXPECT_EQ(caps.computeQueue, 1u);
    EXPECT_EQ(caps.formatsSupported, 1u);
    EXPECT_EQ(caps.upscaleSupported, 1u);
    EXPECT_EQ(caps.frameGenerationSupported, 1u);
    EXPECT_EQ(caps.int8Supported, caps.integerDotProduct8BitSignedAccelerated);
}

TEST_F(Fsr3PortableDevice, CreateChecksThenReportsNotBuiltIn) {
    EXPECT_EQ(ffxVkPortableSdkBuiltIn(), 0);
    const auto info = DeviceInfo();
    const auto create = CreateInfo(1280, 720, 1920, 1080, 33);
    FfxVkPortableUpscaleContext* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(uintptr_t(1));
    struct Case {
        const char* name;
        void (*change)(FfxVkPortableDeviceInfo&, FfxVkPortableUpscaleCreateInfo&);
        int code;
    };
    // In this table -2 is a wrong size, -1 a missing handle or function pointer, -4 a rejected
    // value and -6 not supported. The invalid sizes row makes the output 1000 wide for a render
    // width of 1280, the conflict that the validator reports as 16. A flags value of 256 is the
    // first above the accepted range.
    const Case cases[] = {
        {"short device info", [](auto& d, auto&) { d.structSize = 103; }, -2},
        {"short create info", [](auto&, auto& c) { c.structSize = 23; }, -2},
        {"no physical device", [](auto& d, auto&) { d.physicalDevice = VK_NULL_HANDLE; }, -1},
        {"no device", [](auto& d, auto&) { d.device = VK_NULL_HANDLE; }, -1},
        {"no proc addr", [](auto& d, auto&) { d.getDeviceProcAddr = nullptr; }, -1},
        {"invalid sizes", [](auto&, auto& c) { c.maxUpscaleWidth = 1000; }, -4},
        {"flags above 255", [](auto&, auto& c) { c.flags = 256; }, -4},
        {"mode 0", [](auto& d, auto&) { d.mode = 0; }, -6},
        {"everything valid", [](auto&, auto&) {}, -6},  // the SDK is not in this build
    };
    for (const Case& c : cases) {
        auto d = info;
        auto ci = create;
        c.change(d, ci);
        // Set to a non-null value again before each call. Otherwise the null left by the previous
        // row would satisfy the check below even if the function never wrote to the pointer.
        context = reinterpret_cast<FfxVkPortableUpscaleContext*>(uintptr_t(1));
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&d, &ci, &context), c.code) << c.name;
        EXPECT_EQ(context, nullptr) << c.name;
    }
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, nullptr), -1);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(nullptr, &create, &context), -1);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, nullptr, &context), -1);
}

TEST(Fsr3PortableContext, DestroyAndTagChecks) {
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(nullptr), 0);
    // Something that is not a context: its first eight bytes are not the tag.
    alignas(16) uint8_t not_a_context[256] = {};
    std::memcpy(not_a_context, "TCKV3RSG", 8);
    auto* fake = reinterpret_cast<FfxVkPortableUpscaleContext*>(not_a_context);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(fake), -4);
    FfxVkPortableMemoryUsage usage{24, 0, 0};
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(fake, &usage), -4);
    // With both a short record and a wrong tag the answer is -2, so the size is checked before the
    // tag.
    usage.structSize = 23;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(fake, &usage), -2);
    // The record is still short here, and the null context wins over that with -1. The order is
    // null, then size, then tag; the dispatch calls below follow it too.
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(nullptr, &usage), -1);
    auto d = GoodDispatch();
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(fake, &d), -4);
    d.structSize = 400;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(fake, &d), -2);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(fake, nullptr), -1);
}

TEST_F(Fsr3PortableDevice, OwnedImagesFromResourceDescriptions) {
    using namespace Fsr3Portable;
    const auto info = DeviceInfo();
    // The vk_format is what the image should have been made with. It is not read back from the
    // image but used to create the view below.
    struct Case {
        SdkSurfaceFormat format;
        uint32_t usage;
        int code;
        VkFormat vk_format;
    };
    const Case cases[] = {
        {SdkSurfaceFormat::R32Uint, 0, 0, VK_FORMAT_R32_UINT},
        {SdkSurfaceFormat::R16G16Float, kSdkUsageRenderTarget, 0, VK_FORMAT_R16G16_SFLOAT},
        {SdkSurfaceFormat::R16G16Sint, 0, 0, VK_FORMAT_R16G16_SINT},
        {SdkSurfaceFormat::R32Float, kSdkUsageRenderTarget, 0, VK_FORMAT_R32_SFLOAT},
        {SdkSurfaceFormat::R8G8B8A8Unorm, 0, -6, VK_FORMAT_UNDEFINED},  // not a format the SDK asks us for
    };
    for (const Case& c : cases) {
        const ResourceDescription description{1, uint32_t(c.format), 640, 360, 1, 2, 0, c.usage};
        OwnedImage image;
        // Ends the test on a wrong code, since the steps below would otherwise work on an image
        // that was not made.
        ASSERT_EQ(CreateOwnedImage(info, description, u"portable FSR3 dilated depth", image), c.code)
            << int(c.format);
        if (c.code != 0) {
            EXPECT_EQ(image.image, VK_NULL_HANDLE);
            continue;
        }
        EXPECT_NE(image.image, VK_NULL_HANDLE);
        EXPECT_NE(image.memory, VK_NULL_HANDLE);
        EXPECT_EQ(image.name, u"portable FSR3 dilated depth");
        EXPECT_EQ(image.description.mip_count, 2u);
        // The image is usable as made: a view of its format over both levels.
        const vk::ImageViewCreateInfo view_info{{}, image.image, vk::ImageViewType::e2D,
                                                static_cast<vk::Format>(c.vk_format), {},
                                                {vk::ImageAspectFlagBits::eColor, 0, 2, 0, 1}};
        // A view must have the image's own format unless the image was created mutable, so a wrong
        // format mapping is something the validation layer can report here.
        const auto [result, view] = instance->GetDevice().createImageView(view_info);
        EXPECT_EQ(result, vk::Result::eSuccess);
        instance->GetDevice().destroyImageView(view);
        DestroyOwnedImage(info, image);
        // The handle is cleared as well as destroyed, so it reads the same as that of an image
        // that was never made.
        EXPECT_EQ(image.image, VK_NULL_HANDLE);
    }
}

}  // namespace
