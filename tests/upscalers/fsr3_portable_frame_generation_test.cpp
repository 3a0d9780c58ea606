// The frame-generation half of the FSR 3.1 wrapper: its validators, the checks of the context, and the
// prepare-then-one-dispatch sequence of frame IDs, with a fake SDK installed (the build has none).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tests/upscalers/device_info.h"
#include "tests/support/device_fixture.h"
#include "upscalers/fsr3_portable.h"
#include "upscalers/fsr3_portable_internal.h"

namespace {

// Builds valid records for creation, prepare and dispatch, then breaks them one property at a time
// to pin the validators' issue masks and the context's return codes. The validator and flag tests
// need no device; the context tests run on a device fixture. One of those runs with no SDK
// installed, the other with a table of recording functions whose static log shows which calls got
// past the context's own checks. Image and command buffer handles are made-up numbers, so nothing
// here may be submitted to a real queue.
constexpr VkImageUsageFlags kSource = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

// The handle is just a distinct nonzero number: tests tell images apart by it, and zero would read
// as VK_NULL_HANDLE.
FfxVkPortableImage Image(uintptr_t handle, uint32_t w, uint32_t h, VkFormat format, VkImageUsageFlags usage) {
    FfxVkPortableImage i{};
    i.structSize = sizeof(i);
    i.image = reinterpret_cast<VkImage>(handle);
    i.format = format;
    i.width = w;
    i.height = h;
    i.mipLevels = 1;
    i.arrayLayers = 1;
    i.usage = usage;
    i.aspectMask = 1;
    return i;
}

FfxVkPortableFrameGenerationCreateInfo Create() {
    // The values are positional, so they depend on the member order of the record: maximum render
    // size 1280x720, then display size 1920x1080, then the two formats.
    return {sizeof(FfxVkPortableFrameGenerationCreateInfo), 0, 1280, 720, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM,
            VK_FORMAT_R8G8B8A8_UNORM};
}

FfxVkPortableFrameGenerationPrepareInfo Prepare(uint64_t frame_id) {
    FfxVkPortableFrameGenerationPrepareInfo p{};
    p.structSize = sizeof(p);
    p.commandBuffer = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x10));
    p.depth = Image(0x20, 1280, 720, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT);
    p.motionVectors = Image(0x30, 1280, 720, VK_FORMAT_R16G16_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT);
    // The render size equals the maximum in Create(), so one more pixel is already too large.
    p.renderWidth = 1280;
    p.renderHeight = 720;
    p.frameTimeDelta = 16.6f;
    p.cameraNear = 0.1f;
    p.cameraFar = 1000.0f;
    p.cameraFovAngleVertical = 1.0f;
    p.viewSpaceToMetersFactor = 1.0f;
    p.maxLuminance = 1.0f;
    p.frameID = frame_id;
    return p;
}

FfxVkPortableFrameGenerationDispatchInfo Dispatch(uint64_t frame_id) {
    FfxVkPortableFrameGenerationDispatchInfo d{};
    d.structSize = sizeof(d);
    d.commandBuffer = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x10));
    d.presentColor = Image(0x40, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM, kSource);
    // An optional image that is absent still carries its structSize and leaves the handle null;
    // the "good" dispatch case expects no issue from this.
    d.hudlessColor.structSize = sizeof(FfxVkPortableImage);
    d.distortionField.structSize = sizeof(FfxVkPortableImage);
    d.output = Image(0x50, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM,
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    d.displayWidth = 1920;
    d.displayHeight = 1080;
    d.interpolationRectWidth = 1920;
    d.interpolationRectHeight = 1080;
    d.frameTimeDelta = 16.6f;
    d.cameraNear = 0.1f;
    d.cameraFar = 1000.0f;
    d.cameraFovAngleVertical = 1.0f;
    d.viewSpaceToMetersFactor = 1.0f;
    d.maxLuminance = 1.0f;
    d.frameID = frame_id;
    return d;
}

TEST(Fsr3FrameGenerationValidation, Records) {
    const auto c = Create();
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&c), 0u);
    auto bad = c;
    // Two faults at once show that issues add up in one mask: a display width of 1000 is below the
    // 1280 render maximum (16), and the undefined format adds 64.
    bad.displayWidth = 1000;
    bad.sourceFormat = VK_FORMAT_UNDEFINED;
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&bad), 16u | 64u);
    bad = c;
    bad.maxRenderHeight = 0;
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&bad), 4u);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(nullptr), 1u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct PrepareCase {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, which is why the NaN
        // comes in as an argument.
        void (*change)(FfxVkPortableFrameGenerationPrepareInfo&, float);
        uint64_t issues;
    };
    // Expected masks are exact, so a case must not trip a second check by accident. "render above
    // maximum" therefore widens depth and motion vectors to 1281 as well; left at 1280 they would
    // be smaller than the render size and could add 32, as the 640-wide motion vectors do.
    // "luminance reversed" works because a minimum of 2 exceeds the maximum of 1 set by Prepare().
    const PrepareCase prepares[] = {
        {"good", [](auto&, float) {}, 0},
        {"transfer function 3", [](auto& p, float) { p.transferFunction = 3; }, 16384},
        {"luminance reversed", [](auto& p, float) { p.minLuminance = 2; }, 16384},
        {"nan luminance", [](auto& p, float n) { p.maxLuminance = n; }, 256},
        {"depth null", [](auto& p, float) { p.depth.image = VK_NULL_HANDLE; }, 2},
        {"motion small", [](auto& p, float) { p.motionVectors.width = 640; }, 32},
        {"frame time", [](auto& p, float) { p.frameTimeDelta = -1; }, 512},
        {"render above maximum", [](auto& p, float) { p.renderWidth = 1281, p.depth.width = p.motionVectors.width = 1281; },
         8},
        {"short", [](auto& p, float) { p.structSize = 224; }, 1},
    };
    for (const PrepareCase& pc : prepares) {
        // A fresh record for each case keeps one case's change from leaking into the next.
        auto p = Prepare(1);
        pc.change(p, nan);
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&c, &p), pc.issues) << pc.name;
    }

    struct DispatchCase {
        const char* name;
        void (*change)(FfxVkPortableFrameGenerationDispatchInfo&);
        uint64_t issues;
    };
    // The rectangle must lie inside the display: x = 1 with width 1920 ends at 1921, past 1920,
    // giving 8192. In the last case the rectangle grows to 2560 along with the display and still
    // fits, so the mask holds only 16 for exceeding the context's 1920 and 32 for images that are
    // now too small.
    const DispatchCase dispatches[] = {
        {"good", [](auto&) {}, 0},
        {"rectangle width 0", [](auto& d) { d.interpolationRectWidth = 0; }, 8192},
        {"rectangle past the right edge", [](auto& d) { d.interpolationRectX = 1; }, 8192},
        {"rectangle at negative y", [](auto& d) { d.interpolationRectY = -1; }, 8192},
        {"transfer function 3", [](auto& d) { d.transferFunction = 3; }, 16384},
        {"present not a copy source", [](auto& d) { d.presentColor.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, 128},
        // A HUD-less image replaces the presented one as the source checked.
        {"HUD-less not a copy source",
         [](auto& d) { d.hudlessColor = Image(0x60, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT); },
         128},
        {"output not storage", [](auto& d) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, 128},
        {"distortion field small",
         [](auto& d) { d.distortionField = Image(0x70, 960, 540, VK_FORMAT_R16G16_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT); },
         32},
        {"display above the context's", [](auto& d) { d.displayWidth = 2560, d.interpolationRectWidth = 2560; },
         16 | 32},
    };
    for (const DispatchCase& dc : dispatches) {
        auto d = Dispatch(1);
        dc.change(d);
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(&c, &d), dc.issues) << dc.name;
    }
}

TEST(Fsr3FrameGenerationFlags, InterpolationBits) {
    using Fsr3Portable::MapFrameInterpolationFlags;
    // Bits 1, 2 and 4 move up three places, 8 and 16 move down three, 32 and 64 are dropped and
    // 128 stays. With all bits set that gives 8 + 16 + 32 + 1 + 2 + 128 = 187.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 8}, {2, 16}, {4, 32}, {8, 1}, {16, 2}, {32, 0}, {64, 0},
                                                   {128, 128}, {255, 187}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MapFrameInterpolationFlags(in), out) << in;
}

// A fake SDK that records what the context hands it.
struct FakeSdk {
    // Static because the table holds plain function pointers with no object behind them. The state
    // therefore outlives a test, and a test that compares the log has to clear it first.
    static inline std::vector<std::string> calls;
    static inline VkImage last_hudless = VK_NULL_HANDLE;
    static inline uint32_t prepare_result = 0;
    static uint32_t Create(const FfxVkPortableFrameGenerationCreateInfo&) { return calls.push_back("create"), 0; }
    static uint32_t Prepare(const FfxVkPortableFrameGenerationPrepareInfo& p, VkImage) {
        calls.push_back("prepare " + std::to_string(p.frameID));
        // The call is logged even when a failure is set, so a prepare refused by the SDK still
        // shows up in the log.
        return prepare_result;
    }
    static uint32_t Dispatch(const FfxVkPortableFrameGenerationDispatchInfo& d, VkImage hudless, bool reset) {
        last_hudless = hudless;
        calls.push_back("dispatch " + std::to_string(d.frameID) + (reset ? " reset" : ""));
        return 0;
    }
    static uint32_t Destroy() { return calls.push_back("destroy"), 0; }
    // Static storage keeps the table valid for as long as its address is installed.
    static constexpr Fsr3Portable::FrameGenerationSdk table{&Create, &Prepare, &Dispatch, &Destroy};
};

class Fsr3FrameGenerationContext : public VkTest::DeviceTest {
protected:
    // Mode 0: the frame-generation context does not look at it.
    FfxVkPortableDeviceInfo DeviceInfo() const { return Fsr3Test::DeviceInfo(*instance, 0); }
    // The installed table is not tied to a fixture object, so it is removed after each test;
    // otherwise the test that expects -6 for a missing SDK could find this one still in place.
    void TearDown() override {
        Fsr3Portable::InstallFrameGenerationSdk(nullptr);
        VkTest::DeviceTest::TearDown();
    }
};

TEST_F(Fsr3FrameGenerationContext, WithoutTheSdkNothingIsCreated) {
    const auto device = DeviceInfo();
    auto create = Create();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), -6);
    EXPECT_EQ(context, nullptr);
    // Still no SDK here, yet the result is -4 rather than -6: bad arguments are reported ahead of
    // the missing SDK. The wrong structSize (-2) and the null output pointer (-1) below show the
    // same order.
    create.sourceFormat = VK_FORMAT_R64_UINT;  // no FidelityFX surface format
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), -4);
    create = Create();
    create.structSize = 31;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), -2);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, nullptr), -1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(nullptr), 0);
    alignas(16) uint8_t not_a_context[512] = {};
    std::memcpy(not_a_context, "TCKV3RSF", 8);  // an upscale context's tag
    auto* fake = reinterpret_cast<FfxVkPortableFrameGenerationContext*>(not_a_context);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(fake), -4);
    // The prepare record, source and dispatch record are all valid ones, so the -4 results come
    // from the context's tag and not from the arguments.
    const auto p = Prepare(1);
    const auto source = Image(0x40, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM, kSource);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(fake, &p, &source), -4);
    const auto d = Dispatch(1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(fake, &d), -4);
}

TEST_F(Fsr3FrameGenerationContext, OneDispatchPerPreparedFrame) {
    Fsr3Portable::InstallFrameGenerationSdk(&FakeSdk::table);
    FakeSdk::calls.clear();
    const auto device = DeviceInfo();
    const auto create = Create();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), 0);
    ASSERT_NE(context, nullptr);
    const auto source = Image(0x40, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM, kSource);

    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, nullptr), -1);
    const auto d1 = Dispatch(1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d1), -4);  // nothing prepared
    auto p1 = Prepare(1);
    // Reset is requested on the prepare alone; the log entry "dispatch 1 reset" shows the context
    // carrying it over to the matching dispatch, and the plain "dispatch 2" shows it does not
    // stick.
    p1.reset = 1;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p1, &source), 0);
    const auto d2 = Dispatch(2);
    // The refusal does not use up the prepared frame: the dispatch for frame 1 right after it
    // succeeds.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d2), -4);  // another frame ID
    ASSERT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d1), 0);
    EXPECT_EQ(FakeSdk::last_hudless, source.image);  // no HUD-less image: the presented one stands in
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d1), -4);  // once per prepare

    const auto p2 = Prepare(2);
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p2, &source), 0);
    auto other_source = d2;
    // Handle 0x60 has the right size, format and usage, so it is refused only for not being the
    // 0x40 image given to the prepare. Frame 2 stays pending and the next dispatch takes it.
    other_source.hudlessColor = Image(0x60, 1920, 1080, VK_FORMAT_R8G8B8A8_UNORM, kSource);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &other_source), -4);  // not the prepared one
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d2), 0);

    // A prepare the SDK refuses leaves nothing to dispatch for its frame.
    FakeSdk::prepare_result = 0x80000007;
    const auto p3 = Prepare(3);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p3, &source), -5);
    FakeSdk::prepare_result = 0;
    const auto d3 = Dispatch(3);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d3), -4);
    // A source of another format than the context's is refused before the SDK sees it.
    const auto wrong = Image(0x40, 1920, 1080, VK_FORMAT_B8G8R8A8_UNORM, kSource);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p3, &wrong), -4);

    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), 0);
    // Refused dispatches leave no entry. "prepare 3" appears once although it was tried twice: the
    // first try reached the SDK and failed there, the second was stopped by the format check.
    EXPECT_EQ(FakeSdk::calls, (std::vector<std::string>{"create", "prepare 1", "dispatch 1 reset", "prepare 2",
                                                        "dispatch 2", "prepare 3", "destroy"}));
}

}  // namespace
