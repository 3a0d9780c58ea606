// The frame-generation context on the validated lavapipe device: argument rules, creation with the built-in (absent)
// effects and with stand-ins, the prepare/dispatch/retire state machine and the imports it keeps per frame.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/upscalers/bridge_device.h"
#include "tests/upscalers/fsr316/fake_effects.h"
#include "upscalers/fsr316_frame_generation.h"

namespace {

using bridge_test::Images;
using bridge_test::Submit;
using Context = FfxVkFsr3_3_1_6FrameGenerationContext;
using Prepare = FfxVkFsr3_3_1_6FrameGenerationPrepareDescription;
using Dispatch = FfxVkFsr3_3_1_6FrameGenerationDispatchDescription;

// The render size is half the display size on each axis, and width differs from height, so a check
// against the wrong limit or a swapped axis shows up.
constexpr uint32_t kDisplayW = 64, kDisplayH = 32, kRenderW = 32, kRenderH = 16;
// One usage set for all test images; it includes sampling and storage, so a test can take a needed
// usage away to provoke a refusal.
constexpr VkImageUsageFlags kSampledStorage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                              VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

FfxVkFsr3_3_1_6FrameGenerationContextDescription Description() {
    auto& instance = vulkan_test::TestInstance();
    return {instance.GetPhysicalDevice(), instance.GetDevice(), kRenderW, kRenderH, kDisplayW, kDisplayH,
            VK_FORMAT_R8G8B8A8_UNORM};
}

// Counts the occupied slots of the bridge's resource table. Tests compare counts before and after
// a call to see imports appear or go.
size_t Resources(const Context& c) {
    size_t n = 0;
    for (const auto& r : c.bridge->resources)
        n += r != nullptr;
    return n;
}

// Each entry spoils one field of a valid description, so a refusal can be traced to that field by
// the index printed on failure.
TEST(Fsr316Context, BadDescriptionsAreRefusedAndLeaveOutAlone) {
    const std::function<void(FfxVkFsr3_3_1_6FrameGenerationContextDescription&)> breaks[] = {
        [](auto& d) { d.physical_device = VK_NULL_HANDLE; }, [](auto& d) { d.device = VK_NULL_HANDLE; },
        [](auto& d) { d.max_render_width = 0; },            [](auto& d) { d.max_render_height = 0; },
        [](auto& d) { d.display_width = 0; },                [](auto& d) { d.display_height = 0; },
        [](auto& d) { d.format = VK_FORMAT_B8G8R8A8_UNORM; },
    };
    // A made-up address that is compared but not dereferenced. It also reveals a failed create
    // that writes null to the output.
    auto* const sentinel = reinterpret_cast<Context*>(0x1234);
    for (size_t i = 0; i < std::size(breaks); ++i) {
        auto d = Description();
        breaks[i](d);
        Context* out = sentinel;
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&d, &out), -1) << i;
        EXPECT_EQ(out, sentinel) << i;
    }
    const auto d = Description();
    Context* out = sentinel;
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(nullptr, &out), -1);
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&d, nullptr), -1);
    EXPECT_EQ(out, sentinel);
    // Destroying null has to be accepted: the fixture's TearDown depends on it when SetUp fails.
    ffxVkFsr3_3_1_6FrameGenerationContextDestroy(nullptr);
}

// The shipped program has no effects: creation fails, and the lines name the step that failed.
TEST(Fsr316Context, BuiltInEffectsFailCreationAtTheStepThatFailed) {
    // No Installed object exists yet at this point, so the built-in effects answer this first
    // creation.
    const auto d = Description();
    Context* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&d, &out), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FSR3.1.6 public FI/OF scheduler context create failed (FFX 2147483656)\n"
              "FSR3.1.6 FI/OF public context failed at create optical flow (FFX 2147483656)\n");
    EXPECT_EQ(out, nullptr);

    // Effect codes map onto the context's: bad input -1, memory -2, anything else -3.
    const FakeEffects::Installed fake;
    const std::pair<int32_t, int> codes[] = {{FFX_ERROR_INVALID_ARGUMENT, -1}, {FFX_ERROR_INVALID_POINTER, -1},
                                             {FFX_ERROR_OUT_OF_MEMORY, -2}, {FFX_ERROR_BACKEND_API_ERROR, -3}};
    for (const auto& [code, result] : codes) {
        // Forces the optical-flow create, the first effect step, so the result comes from the
        // mapping of this code alone.
        FakeEffects::Get().create = code;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&d, &out), result) << code;
        // The text is not checked, but the capture must be ended: googletest allows one stderr
        // capture at a time and the next pass starts another.
        testing::internal::GetCapturedStderr();
    }
}

// The device reported as one without device-local memory: every memory type and heap loses that flag, for
// the code that asks through the dispatcher while the object lives.
class HostOnlyMemory {
public:
    // Saves the real function before replacing it, as Report forwards to it. Only one object may
    // live at a time: a second would save Report as the real function, and Report would then call
    // itself without end.
    HostOnlyMemory() {
        real = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties = Report;
    }
    ~HostOnlyMemory() { VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties = real; }

private:
    // Static because the dispatcher holds a plain function pointer with no object behind it; the
    // saved pointer is static for the same reason. Types and heaps keep their number and order, so
    // memory type indices and allowed-type bits still match the device.
    static void VKAPI_CALL Report(VkPhysicalDevice physical, VkPhysicalDeviceMemoryProperties* props) {
        real(physical, props);
        for (uint32_t i = 0; i < props->memoryTypeCount; ++i)
            props->memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        for (uint32_t i = 0; i < props->memoryHeapCount; ++i)
            props->memoryHeaps[i].flags &= ~VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    }
    static inline PFN_vkGetPhysicalDeviceMemoryProperties real = nullptr;
};

// Without device-local memory the bridge refuses default-heap resources as out of memory, and the context's
// first shared image fails with the allocation line naming the allowed types; nothing is left behind.
TEST(Fsr316Context, NoDeviceLocalMemoryFailsTheSharedImages) {
    auto& instance = vulkan_test::TestInstance();
    const FakeEffects::Installed fake;
    FakeEffects::Get().history_heap = FFX_HEAP_TYPE_UPLOAD;  // the stand-in itself needs no device-local memory
    // The vector field's image as the context makes it, for the allowed-type bits the line must show.
    Images probe{instance.GetDevice()};
    VkMemoryRequirements req{};
    // The allowed-type bits come from the image and not from the memory properties, so
    // HostOnlyMemory does not change them.
    bridge_test::Vk().vkGetImageMemoryRequirements(
        instance.GetDevice(), probe.Make(VK_FORMAT_R16G16_SINT, 8, 8, kSampledStorage), &req);
    // Declared before the bridge and the context are made, so both see the altered properties
    // whenever they ask. It is destroyed first at the end of the test, which restores the real
    // function.
    const HostOnlyMemory host_only;

    FfxVkFsr3_3_1_5Bridge* bridge =
        ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(instance.GetPhysicalDevice(), instance.GetDevice(), nullptr);
    ASSERT_NE(bridge, nullptr);
    FfxInterface iface{};
    // The bridge functions are called directly here, so of the interface only the field that leads
    // them to the bridge is filled in.
    iface.scratchBuffer = bridge;
    FfxCreateResourceDescription buffer{};
    buffer.resourceDescription = {FFX_RESOURCE_TYPE_BUFFER, 0, 256, 1, 1, 1, 0, 0};
    buffer.initData.type = FFX_RESOURCE_INIT_DATA_TYPE_UNINITIALIZED;
    FfxResourceInternal index{};
    // heapType is still zero, the default heap, which asks for device-local memory. The same
    // description is then accepted once the upload heap is chosen, so the heap alone causes the
    // refusal.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreateResource(&iface, &buffer, 1, &index), FFX_ERROR_OUT_OF_MEMORY);
    buffer.heapType = FFX_HEAP_TYPE_UPLOAD;
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreateResource(&iface, &buffer, 1, &index), FFX_OK);
    ffxVkFsr3_3_1_5DestroyBridge(bridge);

    const auto d = Description();
    Context* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&d, &out), -2);
    char bits[16];
    // The expected line shows the bits in hexadecimal without a prefix: bits 0 and 1 set print as
    // 3.
    std::snprintf(bits, sizeof(bits), "%x", req.memoryTypeBits);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FSR3.1.6 shared image allocation/bind failed: format=" + std::to_string(VK_FORMAT_R16G16_SINT) +
                  " bits=" + bits +
                  "\nFSR3.1.6 FI/OF public context failed at allocate optical-flow vector field (FFX 2147483655)\n");
    EXPECT_EQ(out, nullptr);
    // The optical flow was already created when the image allocation failed, so a zero count shows
    // that the context destroyed it on the way out.
    EXPECT_EQ(FakeEffects::Get().live, 0u);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

class Fsr316Frames : public testing::Test {
protected:
    void SetUp() override {
        const auto d = Description();
        ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&d, &context), 0);
        colour = images.Make(VK_FORMAT_R8G8B8A8_UNORM, kDisplayW, kDisplayH, kSampledStorage);
        depth = images.Make(VK_FORMAT_R32_SFLOAT, kRenderW, kRenderH, kSampledStorage);
        motion = images.Make(VK_FORMAT_R16G16_SFLOAT, kRenderW, kRenderH, kSampledStorage);
        output = images.Make(VK_FORMAT_R8G8B8A8_UNORM, kDisplayW, kDisplayH, kSampledStorage);
        distortion = images.Make(VK_FORMAT_R16G16_SFLOAT, 8, 8, kSampledStorage);
        // Image() declares every image to be in GENERAL, so they are brought there before a test
        // uses them.
        Submit([&](VkCommandBuffer cmd) { bridge_test::ToGeneral(cmd, {colour, depth, motion, output, distortion}); });
    }
    // Runs before the members are destroyed, so the context goes while its images and the
    // installed effects still exist. The zero count then shows that both effects were destroyed
    // with it.
    void TearDown() override {
        ffxVkFsr3_3_1_6FrameGenerationContextDestroy(context);
        EXPECT_EQ(FakeEffects::Get().live, 0u);
    }

    static FfxVkFsr3_3_1_6FrameGenerationImage Image(VkImage image, VkFormat format, uint32_t w, uint32_t h,
                                                     VkImageUsageFlags usage = kSampledStorage) {
        return {image, format, w, h, VK_IMAGE_LAYOUT_GENERAL, usage};
    }
    // Builds a description the context accepts; tests alter single fields of it. Fields not set
    // here stay zero, such as jitter, transfer function and minimum luminance. Colour has the
    // display size, while depth and motion have the render size.
    Prepare PrepareFor(VkCommandBuffer cmd, uint64_t id) const {
        Prepare p{};
        p.cmd = cmd;
        p.colour = Image(colour, VK_FORMAT_R8G8B8A8_UNORM, kDisplayW, kDisplayH);
        p.depth = Image(depth, VK_FORMAT_R32_SFLOAT, kRenderW, kRenderH);
        p.motion = Image(motion, VK_FORMAT_R16G16_SFLOAT, kRenderW, kRenderH);
        p.render_width = kRenderW;
        p.render_height = kRenderH;
        p.motion_scale_x = p.motion_scale_y = 1.0f;
        p.frame_time = 16.6f;
        p.max_luminance = 1.0f;
        p.near = 0.1f;
        p.far = 10000.0f;
        p.meters = 1.0f;
        p.vertical_fov = 1.0f;
        p.frame_id = id;
        return p;
    }
    // The counterpart of PrepareFor; its id must be that of the prepared frame. The rectangle
    // stays all zero and there is no distortion image, and the context accepts both.
    Dispatch DispatchFor(VkCommandBuffer cmd, uint64_t id) const {
        Dispatch d{};
        d.cmd = cmd;
        d.colour = Image(colour, VK_FORMAT_R8G8B8A8_UNORM, kDisplayW, kDisplayH);
        d.output = Image(output, VK_FORMAT_R8G8B8A8_UNORM, kDisplayW, kDisplayH);
        d.display_width = kDisplayW;
        d.display_height = kDisplayH;
        d.frame_time = 16.6f;
        d.near = 0.1f;
        d.far = 10000.0f;
        d.meters = 1.0f;
        d.vertical_fov = 1.0f;
        d.max_luminance = 1.0f;
        d.frame_id = id;
        return d;
    }

    // Declared first and therefore destroyed last, after the images.
    const FakeEffects::Installed fake;
    Images images{vulkan_test::TestInstance().GetDevice()};
    Context* context = nullptr;
    VkImage colour{}, depth{}, motion{}, output{}, distortion{};
};

TEST_F(Fsr316Frames, SharedImagesAreMadeAndCounted) {
    for (const OwnedSharedImage& shared : context->shared) {
        EXPECT_NE(shared.image, VK_NULL_HANDLE);
        EXPECT_NE(shared.handle, nullptr);
        EXPECT_GT(shared.size, 0u);
    }
    // In the context's order: flow vector field (R16G16_SINT), scene change (R32_UINT), then the interpolation's
    // dilated depth, dilated motion and previous depth, which it lists previous depth first.
    const uint32_t formats[] = {20, 8, 28, 18, 8};
    for (int i = 0; i < Context::kSharedCount; ++i)
        EXPECT_EQ(context->shared[i].resource.description.format, formats[i]) << i;
    FfxEffectMemoryUsage bridge_usage{};
    // The bridge reports what was allocated through it for effect 0. The shared images are not
    // part of that figure, so their sizes are added to reach the context's total.
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeGetEffectGpuMemoryUsage(&context->backend, 0, &bridge_usage), FFX_OK);
    uint64_t shared_bytes = 0;
    for (const OwnedSharedImage& shared : context->shared)
        shared_bytes += shared.size;
    uint64_t usage[2]{};
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(context, usage), 0);
    EXPECT_EQ(usage[0], bridge_usage.totalUsageInBytes + shared_bytes);
    EXPECT_GT(bridge_usage.totalUsageInBytes, 0u);  // the interpolation's own history image
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(nullptr, usage), -1);
}

TEST_F(Fsr316Frames, BadPreparesChangeNothing) {
    // Each entry breaks one rule. Some work against the defaults of PrepareFor: a render width of
    // 33 exceeds the maximum of 32, and a minimum luminance of 2 exceeds the maximum of 1. The
    // infinite and NaN values show that non-finite input is refused.
    const std::function<void(Prepare&)> breaks[] = {
        [](Prepare& p) { p.near = p.far; },
        [](Prepare& p) { p.frame_time = 0.0f; },
        [](Prepare& p) { p.frame_time = -1.0f; },
        [](Prepare& p) { p.transfer_function = 3; },
        [](Prepare& p) { p.depth.format = VK_FORMAT_R16_UNORM; },
        [](Prepare& p) { p.motion.usage = VK_IMAGE_USAGE_STORAGE_BIT; },
        [](Prepare& p) { p.render_width = kRenderW + 1; },
        [](Prepare& p) { p.colour.width = kDisplayW - 1; },
        [](Prepare& p) { p.min_luminance = 2.0f; },
        [](Prepare& p) { p.jitter_x = std::numeric_limits<float>::infinity(); },
        [](Prepare& p) { p.forward[1] = std::numeric_limits<float>::quiet_NaN(); },
        [](Prepare& p) { p.cmd = VK_NULL_HANDLE; },
    };
    const size_t resources = Resources(*context);
    Submit([&](VkCommandBuffer cmd) {
        for (size_t i = 0; i < std::size(breaks); ++i) {
            // Starts from a fresh valid description each time, so one broken field does not hide
            // the next.
            Prepare p = PrepareFor(cmd, 1);
            breaks[i](p);
            EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), -1) << i;
            EXPECT_FALSE(context->prepared) << i;
            // An equal count shows that a refused prepare leaves no import behind, whichever field
            // was bad.
            EXPECT_EQ(Resources(*context), resources) << i;
        }
    });
    // No refused call got as far as laying out the shared images, so that work is still due in the
    // first good prepare.
    EXPECT_FALSE(context->shared_layouts_initialized);
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(nullptr, nullptr), -1);
}

TEST_F(Fsr316Frames, FramesAreRetainedUntilRetired) {
    // The jobs queued while the effects were made wait for the first prepare, which also lays out the shared
    // images; later prepares record neither.
    EXPECT_EQ(context->bridge->jobs.size(), 1u);
    Submit([&](VkCommandBuffer cmd) {
        for (uint64_t id = 1; id <= 3; ++id) {
            const Prepare p = PrepareFor(cmd, id);
            ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), 0) << id;
            EXPECT_TRUE(context->shared_layouts_initialized);
            EXPECT_TRUE(context->bridge->jobs.empty());
            // One frame at a time.
            EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), -1);
            Dispatch d = DispatchFor(cmd, id);
            // Only the middle frame gets a distortion image, so the retained frames hold different
            // numbers of handles.
            if (id == 2)
                d.distortion = Image(distortion, VK_FORMAT_R16G16_SFLOAT, 8, 8);
            // ASSERT leaves just the recording callback, so the checks after Submit still run if
            // this fails.
            ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(context, &d), 0) << id;
            EXPECT_FALSE(context->prepared);
            // Nothing prepared: a second dispatch is refused.
            EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(context, &d), -1);
        }
    });
    ASSERT_EQ(context->retained.size(), 3u);
    EXPECT_EQ(context->retained[0].handles.size(), 4u);  // colour, depth, motion, output
    EXPECT_EQ(context->retained[1].handles.size(), 5u);  // and the distortion image
    const size_t per_frame_constants = context->bridge->constant_buffers.size();
    // The interpolation stages its constants once per dispatch, which makes one buffer for each of
    // the three frames.
    EXPECT_EQ(per_frame_constants, 3u);

    const size_t before = Resources(*context);
    // Retiring an id releases that frame and all earlier ones. Submit has already waited for the
    // queue, so the GPU no longer uses them.
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, 2), 0);
    ASSERT_EQ(context->retained.size(), 1u);
    EXPECT_EQ(context->retained[0].frame_id, 3u);
    // Frame 1 gives back 4 imports and frame 2 gives back 5, so 9 slots are freed.
    EXPECT_EQ(Resources(*context), before - 9);
    // The buffers of frames 1 and 2 go with their frames, and the one of frame 3 stays.
    EXPECT_EQ(context->bridge->constant_buffers.size(), 1u);
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, 3), 0);
    EXPECT_TRUE(context->retained.empty());
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(nullptr, 3), -1);
}

TEST_F(Fsr316Frames, BadDispatchesAreRefused) {
    // The entries cover a frame id other than the prepared 7, images that clash with the frame's
    // inputs or output, a missing storage usage, bad rectangles, a wrong display size, a wrong
    // distortion format and an empty depth range.
    const std::function<void(Dispatch&)> breaks[] = {
        [](Dispatch& d) { d.frame_id = 8; },
        [this](Dispatch& d) { d.colour.image = output; },
        [this](Dispatch& d) { d.output.image = colour; },
        [this](Dispatch& d) { d.output.image = depth; },
        [this](Dispatch& d) { d.output.image = motion; },
        [](Dispatch& d) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; },
        [](Dispatch& d) {
            // Width 0 with height 10: a rectangle with one side set is not taken as an unset one.
            d.rect[2] = 0;
            d.rect[3] = 10;
        },
        [](Dispatch& d) {
            // Starts inside the display but ends at 60 + 8 = 68, past the width of 64.
            d.rect[0] = 60;
            d.rect[2] = 8;
            d.rect[3] = 8;
        },
        [](Dispatch& d) { d.display_width = kDisplayW * 2; },
        [this](Dispatch& d) { d.distortion = Image(distortion, VK_FORMAT_R16G16B16A16_SFLOAT, 8, 8); },
        [](Dispatch& d) { d.far = d.near; },
    };
    Submit([&](VkCommandBuffer cmd) {
        const Prepare p = PrepareFor(cmd, 7);
        // A frame must be prepared first; otherwise each dispatch would be refused for that reason
        // and the broken fields would go untested.
        ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), 0);
        for (size_t i = 0; i < std::size(breaks); ++i) {
            Dispatch d = DispatchFor(cmd, 7);
            breaks[i](d);
            EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(context, &d), -1) << i;
            EXPECT_TRUE(context->prepared) << i;
            // The three are colour, depth and motion from the prepare. A refused dispatch must not
            // add the output to them, and the frame stays ready for another try.
            EXPECT_EQ(context->current_imports.size(), 3u) << i;
        }
        // A rectangle inside the display is taken.
        Dispatch d = DispatchFor(cmd, 7);
        // The rectangle runs from 8 to 8 + 56 = 64 and from 0 to 32, so it touches the right and
        // bottom edges exactly: the limits are inclusive. Its success also shows that the refusals
        // above did not spoil the prepared frame.
        d.rect[0] = 8;
        d.rect[2] = 56;
        d.rect[3] = 32;
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(context, &d), 0);
    });
    ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, 7);
}

// An effect error leaves the frame prepared with its imports until a retire of its id.
TEST_F(Fsr316Frames, EffectErrorsKeepTheFrameUntilRetired) {
    Submit([&](VkCommandBuffer cmd) {
        // The description is valid, so the context has already imported the images when the effect
        // reports its error.
        FakeEffects::Get().prepare = FFX_ERROR_BACKEND_API_ERROR;
        Prepare p = PrepareFor(cmd, 1);
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), -3);
        EXPECT_TRUE(context->prepared);
        FakeEffects::Get().prepare = FFX_OK;
        p.frame_id = 2;
        // The effect would succeed now, so this refusal comes from frame 1 still being prepared.
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), -1);
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, 0), 0);
        EXPECT_TRUE(context->prepared);  // an earlier id does not clear it
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, 1), 0);
        EXPECT_FALSE(context->prepared);
        EXPECT_TRUE(context->current_imports.empty());
        // The description refused a moment ago is accepted unchanged once frame 1 has been
        // retired.
        ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p), 0);

        FakeEffects::Get().dispatch = FFX_ERROR_OUT_OF_MEMORY;
        const Dispatch d = DispatchFor(cmd, 2);
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(context, &d), -2);
        EXPECT_TRUE(context->prepared);
        EXPECT_EQ(context->current_imports.size(), 4u);  // the output stays with the frame
        // A failed dispatch does not finish the frame: its imports stay with the current frame and
        // are not moved to the retained list.
        EXPECT_TRUE(context->retained.empty());
    });
    // Retiring the id clears a frame whose dispatch failed, just as it cleared the one whose
    // prepare failed.
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, 2), 0);
    EXPECT_FALSE(context->prepared);
    EXPECT_TRUE(context->current_imports.empty());
}

}  // namespace
