// The frame generator on the validated lavapipe device: the slot protocol and reset rules, FSR 3.1 over stand-in
// effects on the real bridge (frames against a CPU reference, failures, retirement, the shipped build without
// effects), DLSS through the test plug-in, and its passes read back (depth copy, picture before the UI, UI).
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/frame_generator/readback_comp.h"
#include "tests/support/temp_path.h"
#include "tests/upscalers/fsr316/fake_effects.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "tests/video_core/renderer_vulkan/device/dlss_testing.h"
#include "tests/support/device_fixture.h"
#include "upscalers/fsr316_frame_generation.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

// What the tests look at inside the generator.
struct FrameGeneratorTesting {
    // The tests below meet three values here: 0 for a free slot, 2 for one captured but not yet
    // tagged, and 3 for one tagged with a display buffer.
    static int32_t State(const FrameGenerator& g, int i) { return g.slots[i].state; }
    // The index is not cleared when the capture ends or is tagged, so a test can ask afterwards
    // which slot the last capture took; it is -1 before the first one.
    static int32_t Capturing(const FrameGenerator& g) { return g.capture_slot; }
    // -1 when the last selection found no capture tagged with the address.
    static int32_t Selected(const FrameGenerator& g) { return g.selected_slot; }
    static bool Reset(const FrameGenerator& g) { return g.reset; }
    // Frames handed to FSR 3.1 whose records have not been retired yet, including frames whose
    // prepare failed.
    static size_t Pending(const FrameGenerator& g) { return g.pending.size(); }
    static uint64_t Fsr3Frame(const FrameGenerator& g) { return g.fsr3_frame; }
    static FfxVkFsr3_3_1_6FrameGenerationContext* Context(const FrameGenerator& g) { return g.fsr3_context; }
    static vk::ImageView DepthView(const FrameGenerator& g, int i) { return g.slots[i].depth_view; }
    // Runs the private UI pass alone. The test that uses it makes no capture and generates no
    // frame first, so the pipeline is created here before the pass is recorded.
    static void ComposeUi(FrameGenerator& g, vk::CommandBuffer cmd, vk::ImageView frame, vk::ImageView hudless,
                          const FrameGenerator::Output& output, uint32_t w, uint32_t h) {
        g.CreatePipeline();
        g.ComposeUi(cmd, frame, hudless, output, w, h);
    }
};

}  // namespace Vulkan

namespace {

using Vulkan::FrameGenerator;
using Vulkan::FrameGeneratorTesting;
using T = Vulkan::FrameGeneratorTesting;

// The display size is twice the render size in both directions, so a mix-up of the two shows in
// the logged sizes, 64x32 against 32x16.
constexpr uint32_t kW = 64, kH = 32, kRenderW = 32, kRenderH = 16;
constexpr vk::ImageUsageFlags kFrameUsage = vk::ImageUsageFlagBits::eColorAttachment |
                                            vk::ImageUsageFlagBits::eTransferSrc |
                                            vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled |
                                            vk::ImageUsageFlagBits::eStorage;
// The depth inputs are R32 float colour images rather than depth formats, so this one colour range
// serves for all the images the fixture makes.
constexpr vk::ImageSubresourceRange kRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// The image frees itself, but the view is a bare handle that TearDown destroys by hand.
struct Image {
    VideoCore::UniqueImage image;
    vk::ImageView view;
    uint32_t width = 0, height = 0;
};

// Holds what a frame generator needs around it: settings, a scheduler, test images and a way to
// read them back. Most helpers only record into the scheduler's current command buffer, so work
// runs in the order of the calls; Upload and Read also finish the GPU. A test makes its generator
// with Make, then repeats Capture and Flip with the same address for each frame it wants
// generated.
class FrameGeneratorTest : public VkTest::DeviceTest {
protected:
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        // Settings are shared by the whole process, so values left by an earlier test are cleared
        // before FSR 3.1 is chosen. Tests that want another mode set it before they make the
        // generator, because its constructor already acts on the mode.
        ZeltorSettings::RestoreDefaults();
        ZeltorSettings::Get().frame_gen = 1;
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
    }
    // The order matters. The GPU must be done before the generator and the images go, each view
    // goes before its image, and the scheduler outlives the generator that was built on it. The
    // base class comes last, because all of these need its device.
    void TearDown() override {
        scheduler->Finish();
        generator.reset();
        for (Image& image : images)
            instance->GetDevice().destroyImageView(image.view);
        images.clear();
        // Null unless the test called Read, which makes the pipeline and both layouts together.
        if (readback_pipeline) {
            const vk::Device device = instance->GetDevice();
            device.destroyPipeline(readback_pipeline);
            device.destroyPipelineLayout(readback_layout);
            device.destroyDescriptorSetLayout(readback_set_layout);
        }
        scheduler.reset();
        ZeltorSettings::RestoreDefaults();
        VkTest::DeviceTest::TearDown();
    }

    // The generator under test; it goes after the GPU has finished with what it recorded.
    FrameGenerator* Make(Vulkan::Dlss* dlss = nullptr) {
        // The fixture keeps ownership; the returned pointer is good until TearDown or until the
        // test resets the generator itself.
        generator = std::make_unique<FrameGenerator>(*instance, *scheduler, dlss);
        return generator.get();
    }
    // Asked for afresh at each use, since a Finish in between submits what had been recorded so
    // far.
    vk::CommandBuffer Cmd() { return scheduler->CommandBuffer(); }

    // An image in GENERAL with every usage the tests need.
    Image& Make(vk::Format format, uint32_t w, uint32_t h,
                vk::ImageUsageFlags usage = kFrameUsage & ~vk::ImageUsageFlagBits::eColorAttachment) {
        // A deque keeps references to its elements valid when more are added at the end. The tests
        // hold several of these references while they make further images, which a vector would
        // break by moving them.
        Image& out = images.emplace_back();
        out.image = VideoCore::UniqueImage(instance->GetDevice(), instance->GetAllocator());
        out.image.Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, format, {w, h, 1}, 1, 1,
                                             vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage});
        out.view = instance->GetDevice()
                       .createImageView({{}, out.image, vk::ImageViewType::e2D, format, {}, kRange})
                       .value;
        out.width = w;
        out.height = h;
        // Moves the new image out of the undefined layout, which leaves its contents undefined
        // until something writes them. The wide stages and accesses cover whatever comes next, be
        // it a clear, a copy or a compute pass.
        const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                        vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, out.image, kRange};
        Cmd().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, b});
        return out;
    }
    // Makes `n` real outputs and leaves the remaining entries with null handles. Offering three
    // does not mean three are filled: FSR 3.1 makes one frame, while DLSS at 4x makes three.
    std::array<FrameGenerator::Output, 3> Outputs(uint32_t n, uint32_t w = kW, uint32_t h = kH) {
        std::array<FrameGenerator::Output, 3> outputs{};
        for (uint32_t i = 0; i < n; ++i) {
            Image& image = Make(vk::Format::eR8G8B8A8Unorm, w, h);
            outputs[i] = {image.image, image.view};
        }
        return outputs;
    }
    // Writes `texels` (tightly packed) into an image in GENERAL.
    void Upload(const Image& image, const void* texels, size_t bytes) {
        // The staging buffer must outlive the copy that reads it. The Finish at the end of this
        // function guarantees that, since the buffer is freed on return.
        auto buffer = std::make_unique<VkTest::HostBuffer>(*instance, bytes);
        std::memcpy(buffer->Data(), texels, bytes);
        // A row length and image height of zero mean the rows follow each other without padding.
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                         {image.width, image.height, 1}};
        const vk::CommandBuffer cmd = Cmd();
        cmd.copyBufferToImage(buffer->Handle(), image.image, vk::ImageLayout::eGeneral, region);
        // Makes the copied texels visible to whichever pass reads the image later.
        const vk::MemoryBarrier2 b{vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                   vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, b});
        scheduler->Finish();
    }
    // Records the clear without submitting it, so it runs ahead of passes recorded afterwards. The
    // barrier below makes those passes see the new colour.
    void Fill(const Image& image, std::array<float, 4> colour) {
        const vk::CommandBuffer cmd = Cmd();
        cmd.clearColorImage(image.image, vk::ImageLayout::eGeneral, vk::ClearColorValue{colour}, kRange);
        const vk::MemoryBarrier2 b{vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                   vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, b});
    }
    // Every texel of a sampled view (in `layout`) as four floats, row after row; finishes the GPU's work.
    std::vector<std::array<float, 4>> Read(vk::ImageView view, uint32_t w, uint32_t h,
                                           vk::ImageLayout layout = vk::ImageLayout::eGeneral) {
        const vk::Device device = instance->GetDevice();
        // Made at the first read and kept for the rest of the test, so a loop of a hundred reads
        // builds it once.
        if (!readback_pipeline) {
            const std::array bindings{
                vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                               vk::ShaderStageFlagBits::eCompute},
                vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                               vk::ShaderStageFlagBits::eCompute}};
            // With push descriptors the view and buffer are written straight into the command
            // buffer, so there is no descriptor pool or set to keep alive between reads.
            readback_set_layout =
                device.createDescriptorSetLayout({vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings})
                    .value;
            // Eight bytes hold the width and height pushed below as two 32-bit integers.
            const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 8};
            readback_layout = device.createPipelineLayout({{}, readback_set_layout, range}).value;
            const vk::ShaderModule module = Vulkan::CompileSPV(HostShaders::READBACK_COMP, device);
            readback_pipeline =
                device
                    .createComputePipeline(
                        {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, readback_layout})
                    .value;
            // A pipeline no longer needs its shader module once it has been created.
            device.destroyShaderModule(module);
        }
        // Sixteen bytes are four floats. The width is widened first so that the product is worked
        // out in 64 bits.
        VkTest::StorageBuffer buffer(instance->GetAllocator(), uint64_t{w} * h * 16);
        const vk::CommandBuffer cmd = Cmd();
        // The view may have been written by any earlier pass, so all stages are waited for before
        // the shader reads it.
        const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eComputeShader,
                                        vk::AccessFlagBits2::eShaderRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, before});
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, readback_pipeline);
        const vk::DescriptorImageInfo source{{}, view, layout};
        const vk::DescriptorBufferInfo target{buffer.buffer, 0, VK_WHOLE_SIZE};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &source},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &target}};
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, readback_layout, 0, writes);
        const std::array<int32_t, 2> size{static_cast<int32_t>(w), static_cast<int32_t>(h)};
        cmd.pushConstants(readback_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(size), size.data());
        // Rounds up so that a last, partly filled block is still read: a width of 1366 gives 171
        // groups, enough for 1368 columns.
        cmd.dispatch((w + 7) / 8, (h + 7) / 8, 1);
        // Makes the shader's writes visible to the CPU. The copy into `texels` must still come
        // after Finish, because the barrier alone does not make the CPU wait.
        const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                                       vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, after});
        scheduler->Finish();
        std::vector<std::array<float, 4>> texels(size_t{w} * h);
        buffer.ReadBack(texels.data(), texels.size() * 16);
        return texels;
    }

    // One game frame: capture at render size, then tag it with the display buffer `address`.
    void Capture(FrameGenerator& g, const Image& depth, uint64_t address, bool camera_valid = true) {
        // Begin and end go into the same command buffer. EndCapture is skipped when the capture
        // was refused, for instance with frame generation off, but the tag is still sent.
        const vk::CommandBuffer cmd = Cmd();
        if (g.BeginCapture(cmd, depth.view, depth.width, depth.height))
            g.EndCapture(cmd, 0.25f, -0.25f, camera_valid, {0.1f, 1.0f});
        g.TagDisplay(address);
    }
    uint32_t Flip(FrameGenerator& g, uint64_t address, const Image& frame,
                  const std::array<FrameGenerator::Output, 3>& outputs) {
        // Generate works on the slot chosen here, so the selection has to come first. The result
        // is the number of frames made, which is 0 when no capture carries this address.
        g.Select(address);
        return g.Generate(Cmd(), frame.image, frame.view, kFrameUsage, {}, {}, frame.width, frame.height, outputs);
    }

    // The waits recorded from the generator's own sources so far.
    static uint32_t GeneratorWaits() {
        // The counters are not reset between tests, so one reading means little by itself; compare
        // two of them. The file names keep out the waits that the fixture causes through Finish
        // and Read.
        uint32_t calls = 0;
        for (const auto& entry : Vulkan::WaitDiagnostics::Get().Snapshot())
            if (entry.file.ends_with("vk_frame_generator.cpp") || entry.file.ends_with("vk_frame_generator_passes.cpp"))
                calls += entry.calls;
        return calls;
    }

    // Held by pointer so that TearDown can destroy it while the device still exists.
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<FrameGenerator> generator;
    std::deque<Image> images;
    vk::DescriptorSetLayout readback_set_layout;
    vk::PipelineLayout readback_layout;
    vk::Pipeline readback_pipeline;
};

// ---- Slots and resets ----------------------------------------------------------------------------------------

TEST_F(FrameGeneratorTest, OffCapturesAndGeneratesNothing) {
    // Two kinds of refusal are checked: first the mode is off, then the mode is on but the depth
    // view is null or the width is zero. None of them may take a slot, so the capturing index
    // stays at -1.
    ZeltorSettings::Get().frame_gen = 0;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    EXPECT_FALSE(g->BeginCapture(Cmd(), depth.view, kRenderW, kRenderH));
    EXPECT_EQ(T::Capturing(*g), -1);
    EXPECT_FALSE(g->Wanted());
    EXPECT_EQ(g->GeneratedCount(), 0u);
    ZeltorSettings::Get().frame_gen = 1;
    EXPECT_FALSE(g->BeginCapture(Cmd(), {}, kRenderW, kRenderH));
    EXPECT_FALSE(g->BeginCapture(Cmd(), depth.view, 0, kRenderH));
    EXPECT_EQ(T::Capturing(*g), -1);
    // No capture was accepted, so there is no slot for this address to select.
    EXPECT_EQ(Flip(*g, 0x1000, frame, Outputs(1)), 0u);
}

// Walks the three slots through captures, tags and flips, and checks their states after the steps.
// The steps depend on one another: the age of each capture decides which slot is freed or reused
// later on.
TEST_F(FrameGeneratorTest, SlotsFollowCapturesTagsAndFlips) {
    const FakeEffects::Installed fake;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(1);
    // Reads the generator anew at each call, so one lambda serves for all the comparisons.
    const auto states = [&] { return std::array{T::State(*g, 0), T::State(*g, 1), T::State(*g, 2)}; };
    using S = std::array<int32_t, 3>;

    Capture(*g, depth, 0xA);  // slot 0, tagged A
    Capture(*g, depth, 0xB);  // slot 1, tagged B
    EXPECT_EQ(states(), (S{3, 3, 0}));
    Capture(*g, depth, 0xA);  // slot 2 tagged A frees slot 0, the older capture of A
    EXPECT_EQ(states(), (S{0, 3, 3}));
    g->Select(0xC);
    EXPECT_EQ(T::Selected(*g), -1);
    EXPECT_EQ(Flip(*g, 0xC, frame, outputs), 0u);  // no capture of that buffer

    // A flip of B: slot 1 is selected; a capture while it waits does not take it.
    g->Select(0xB);
    EXPECT_EQ(T::Selected(*g), 1);
    // The capture is written out here instead of through the helper, because the state between
    // EndCapture and TagDisplay is what is being looked at.
    const vk::CommandBuffer cmd = Cmd();
    ASSERT_TRUE(g->BeginCapture(cmd, depth.view, kRenderW, kRenderH));
    // Slot 0 is the free one: slot 1 is waiting for its flip and slot 2 holds the newer capture of
    // A.
    EXPECT_EQ(T::Capturing(*g), 0);
    g->EndCapture(cmd, 0, 0, true, {});
    EXPECT_EQ(states(), (S{2, 3, 3}));  // captured, not yet tagged
    // Uses the selection of B made above; the capture recorded in between must not have changed
    // it.
    EXPECT_EQ(g->Generate(Cmd(), frame.image, frame.view, kFrameUsage, {}, {}, kW, kH, outputs), 1u);
    EXPECT_EQ(states(), (S{2, 0, 3}));  // B consumed; A (newer) stays

    // A capture that is never tagged waits in state 2; the next capture takes the free slot and the tag.
    Capture(*g, depth, 0xD);
    // D takes slot 1, which B has just given up. The tag goes to this latest capture and not to
    // the untagged one in slot 0.
    EXPECT_EQ(T::Capturing(*g), 1);
    EXPECT_EQ(states(), (S{2, 3, 3}));
    // No slot free: the oldest capture is reused (A's in slot 2, then the untagged one in slot 0).
    Capture(*g, depth, 0xE);
    // Counting captures from the start, slot 2 holds the third, slot 0 the fourth and slot 1 the
    // fifth. E therefore takes slot 2, and F then takes slot 0, even though that capture was never
    // tagged.
    EXPECT_EQ(T::Capturing(*g), 2);
    Capture(*g, depth, 0xF);
    EXPECT_EQ(T::Capturing(*g), 0);
    EXPECT_EQ(states(), (S{3, 3, 3}));
    // Flipping F consumes it and frees the older D and E; a second flip of F finds nothing.
    EXPECT_EQ(Flip(*g, 0xF, frame, outputs), 1u);
    EXPECT_EQ(states(), (S{0, 0, 0}));
    EXPECT_EQ(Flip(*g, 0xF, frame, outputs), 0u);
    // E was captured before F, so the flip of F freed it and it can no longer be generated from.
    EXPECT_EQ(Flip(*g, 0xE, frame, outputs), 0u);
}

// Reset reaches the effect on the first frame, after a capture that was never flipped, and for an invalid camera.
TEST_F(FrameGeneratorTest, HistoryResets) {
    const FakeEffects::Installed fake;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(1);
    // One flip together with the captures that lead up to it, and whether the effect should be
    // told to drop its history.
    struct Step {
        int captures;  // captures before the flip; only the last is flipped
        bool camera_valid;
        bool reset;
    };
    // The first step resets because there is no history, the fourth because its first capture is
    // skipped, and the sixth because of the camera. The step after each of these expects no reset,
    // which shows that a reset lasts for one frame.
    const Step steps[] = {{1, true, true},  {1, true, false}, {1, true, false}, {2, true, true},
                          {1, true, false}, {1, false, true}, {1, true, false}};
    // Rises with each capture, so no two share a tag and the flip finds the last one. With two
    // captures, the older is tagged but never flipped.
    uint64_t address = 0x100;
    for (const Step& step : steps) {
        for (int i = 0; i < step.captures; ++i)
            Capture(*g, depth, ++address, step.camera_valid);
        ASSERT_EQ(Flip(*g, address, frame, outputs), 1u);
        scheduler->Finish();
    }
    std::vector<bool> resets;
    for (const auto& call : FakeEffects::Get().calls)
        if (call.what == "dispatch")
            resets.push_back(call.reset);
    std::vector<bool> expected;
    for (const Step& step : steps)
        expected.push_back(step.reset);
    // Comparing the whole lists also checks that there was exactly one dispatch for each step.
    EXPECT_EQ(resets, expected);
    EXPECT_FALSE(T::Reset(*g));

    // A change of mode asks for a reset too.
    ZeltorSettings::Get().frame_gen = 0;
    // With the mode at 0 nothing is captured or generated, yet the flag is left set, so history
    // from before the switch is not carried on.
    Capture(*g, depth, ++address);
    EXPECT_EQ(Flip(*g, address, frame, outputs), 0u);
    EXPECT_TRUE(T::Reset(*g));
}

// ---- FSR 3.1 -------------------------------------------------------------------------------------------------

// A hundred frames as the upscaler and the presenter call: every generated frame equals the CPU reference of the
// stand-in interpolation, finished frames are retired without waiting, and nothing waits after the first frame.
TEST_F(FrameGeneratorTest, HundredFramesMatchTheReferenceWithoutWaiting) {
    const FakeEffects::Installed fake;
    // Capturing starts before the generator is made, because its constructor already prints the
    // line with the mode and multiplier that is looked for at the end.
    testing::internal::CaptureStdout();
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(3);
    // All three channels are even for every `k`, so the mean of two neighbouring frames is a whole
    // number and can be compared exactly. Frames 0 and 1 are (0, 10, 254) and (2, 16, 250), which
    // gives (1, 13, 252).
    const auto colour = [](uint32_t k) {
        return std::array<uint32_t, 3>{(2 * k) % 256, (6 * k + 10) % 256, 254 - (4 * k) % 200};
    };
    uint32_t waits_after_first = 0;
    for (uint32_t k = 0; k < 100; ++k) {
        const auto c = colour(k);
        Fill(frame, {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
        // Alternates between two addresses, as a game with two display buffers does. The flip
        // below frees the slot before its address comes round again.
        Capture(*g, depth, 0x5000 + (k % 2) * 0x1000);
        ASSERT_EQ(Flip(*g, 0x5000 + (k % 2) * 0x1000, frame, outputs), 1u) << k;
        // The first frame has no predecessor, so the expected mean is the frame's own colour.
        const auto p = k == 0 ? c : colour(k - 1);
        // Reading finishes the GPU's work, so this frame can be retired when the next one comes.
        const auto texels = Read(outputs[0].view, kW, kH);
        // Checks 22 of the 2048 texels. A step of 97 is not a multiple of the row length of 64, so
        // the samples fall in different columns.
        for (size_t i = 0; i < texels.size(); i += 97)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(std::lround(texels[i][ch] * 255.0f), (c[ch] + p[ch]) / 2) << k << " " << i << " " << ch;
        // At most the frame just generated may be outstanding. A higher number would mean that
        // finished frames pile up.
        EXPECT_LE(T::Pending(*g), 1u);
        EXPECT_LE(T::Context(*g)->retained.size(), 1u);
        // Waits during the first frame are allowed, since that is where the context is made. The
        // count is kept to show that the other 99 frames add none.
        if (k == 0)
            waits_after_first = GeneratorWaits();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // If waits were not counted, both readings would be equal whatever the generator did, and the
    // next check would prove nothing.
    ASSERT_TRUE(Vulkan::WaitDiagnostics::Enabled());  // waits are being counted
    EXPECT_EQ(GeneratorWaits(), waits_after_first);
    EXPECT_EQ(T::Fsr3Frame(*g), 100u);
    EXPECT_NE(out.find("Frame generation: FSR 3.1, 2x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Frame generation: FSR 3.1 64x32 (depth and motion 32x16), "), std::string::npos) << out;
}

TEST_F(FrameGeneratorTest, ThirtiethConsecutiveFailureSwitchesOff) {
    const FakeEffects::Installed fake;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(1);
    // Each attempt gets a new address, so a flip cannot find the capture of an earlier one.
    uint64_t address = 0;
    // The GPU finishes each frame, so the failed frame is retired before the next one is prepared.
    const auto flip = [&] {
        Capture(*g, depth, ++address);
        const uint32_t made = Flip(*g, address, frame, outputs);
        scheduler->Finish();
        return made;
    };
    testing::internal::CaptureStdout();
    FakeEffects::Get().dispatch = FFX_ERROR_BACKEND_API_ERROR;
    // 29 failures are one short of the limit. The success after them must clear the count,
    // otherwise the first failure of the second run would already switch frame generation off.
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(flip(), 0u) << i;
    FakeEffects::Get().dispatch = FFX_OK;
    EXPECT_EQ(flip(), 1u);  // one success starts the count again
    FakeEffects::Get().dispatch = FFX_ERROR_BACKEND_API_ERROR;
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(flip(), 0u) << i;
    // 58 frames have failed by now, but no more than 29 in a row, so FSR 3.1 is still on. The next
    // failure is the thirtieth in a row.
    EXPECT_EQ(ZeltorSettings::Get().frame_gen.load(), 1);
    EXPECT_EQ(flip(), 0u);
    EXPECT_EQ(ZeltorSettings::Get().frame_gen.load(), 0);
    EXPECT_STREQ(ZeltorSettings::Get().frame_gen_fallback.load(), "FSR 3.1 frame generation (dispatch) failed");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Frame generation: FSR 3.1 dispatch failed (code -3), frame skipped\n"), std::string::npos);
    EXPECT_NE(out.find("Frame generation: FSR 3.1 frame generation (dispatch) failed; off\n"), std::string::npos);
}

// A failed prepare still queues its frame; once the GPU passes it, retirement clears the prepared frame.
TEST_F(FrameGeneratorTest, FailedPrepareIsRetired) {
    const FakeEffects::Installed fake;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(1);
    testing::internal::CaptureStdout();
    // Fails the step before the dispatch, so no frame comes out of this flip although its record
    // has been queued.
    FakeEffects::Get().prepare = FFX_ERROR_BACKEND_API_ERROR;
    Capture(*g, depth, 1);
    EXPECT_EQ(Flip(*g, 1, frame, outputs), 0u);
    EXPECT_EQ(T::Pending(*g), 1u);
    // The context still counts the frame as prepared. This has to be cleared before the next
    // prepare, which is why the GPU is finished first.
    EXPECT_TRUE(T::Context(*g)->prepared);
    scheduler->Finish();
    FakeEffects::Get().prepare = FFX_OK;
    Capture(*g, depth, 2);
    EXPECT_EQ(Flip(*g, 2, frame, outputs), 1u);
    // The count would be 2 if the record of the failed frame were still there.
    EXPECT_EQ(T::Pending(*g), 1u);  // only this frame's
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Frame generation: FSR 3.1 prepare failed (code -3), frame skipped\n"),
              std::string::npos);
}

TEST_F(FrameGeneratorTest, NewSizesRemakeTheContextAndIdsKeepCounting) {
    const FakeEffects::Installed fake;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& small_depth = Make(vk::Format::eR32Sfloat, 16, 8);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(1);
    testing::internal::CaptureStdout();
    Capture(*g, depth, 1);
    // The results are kept and checked after the capture of stdout ends, so that a failed check is
    // printed and not swallowed. There is no Finish between the two flips, so the first context
    // may still be in use when the second is made.
    const uint32_t first = Flip(*g, 1, frame, outputs);
    Capture(*g, small_depth, 2);
    const uint32_t second = Flip(*g, 2, frame, outputs);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 1u);
    EXPECT_NE(out.find("(depth and motion 32x16)"), std::string::npos) << out;
    EXPECT_NE(out.find("(depth and motion 16x8)"), std::string::npos) << out;
    // Frame ids belong to the generator and not to the context, so the second frame is number 2
    // although its context is new.
    EXPECT_EQ(T::Fsr3Frame(*g), 2u);
    EXPECT_EQ(T::Pending(*g), 1u);
    EXPECT_EQ(FakeEffects::Get().calls.back().frame_id, 2u);
    // A new context has no history to interpolate from, so its first dispatch carries a reset.
    EXPECT_TRUE(FakeEffects::Get().calls.back().reset);
    // The first context goes once the GPU has finished the frame that still used it.
    EXPECT_EQ(FakeEffects::Get().live, 4u);
    scheduler->Finish();
    // Finish alone does not drop the old context here; running the scheduler's deferred operations
    // does.
    scheduler->PopPendingOperations();
    EXPECT_EQ(FakeEffects::Get().live, 2u);
}

// The shipped build has no effects: the first FSR 3.1 generation switches frame generation off with its line, and
// choosing FSR 3.1 again tries once more.
TEST_F(FrameGeneratorTest, WithoutEffectsFsr3SwitchesOff) {
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(1);
    // The second pass expects the same line and the same fallback text, which shows that an
    // earlier failure does not block a new attempt once the mode is set back to 1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ZeltorSettings::Get().frame_gen = 1;
        Capture(*g, depth, 1);
        testing::internal::CaptureStdout();
        // Stderr is captured just to keep it out of the test's output, and its text is dropped.
        // Stdout must match in full, so an extra line there would fail the test.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Flip(*g, 1, frame, outputs), 0u);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Frame generation: FSR 3.1 frame generation context creation failed; off\n");
        EXPECT_EQ(ZeltorSettings::Get().frame_gen.load(), 0);
        EXPECT_STREQ(ZeltorSettings::Get().frame_gen_fallback.load(),
                     "FSR 3.1 frame generation context creation failed");
        // A failed creation must leave no half-made context behind for the next attempt to find.
        EXPECT_EQ(T::Context(*g), nullptr);
    }
}

// ---- DLSS ----------------------------------------------------------------------------------------------------

TEST_F(FrameGeneratorTest, DlssUnavailableAtStartUsesFsr3) {
    // Set before the generator is made, because its constructor finds that DLSS is missing and
    // changes the mode to FSR 3.1.
    ZeltorSettings::Get().frame_gen = 2;
    testing::internal::CaptureStdout();
    auto* g = Make(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Frame generation: DLSS Frame Generation unavailable (zeltor_dlss.so and nvngx_dlss.so are not "
              "installed); using FSR 3.1\nFrame generation: FSR 3.1, 2x\n");
    EXPECT_EQ(ZeltorSettings::Get().frame_gen.load(), 1);
    // A limit of 1 leaves no DLSS multiplier to choose; with the plug-in present the next test
    // expects 4.
    EXPECT_EQ(ZeltorSettings::Get().frame_gen_max_multiplier.load(), 1);
    EXPECT_STREQ(ZeltorSettings::Get().frame_gen_fallback.load(),
                 "DLSS Frame Generation needs a GeForce RTX 40 or newer");

    // Chosen later in the menu without the plug-in: no frames are asked for; a frame still holding outputs from
    // before reaches the engine, which falls back.
    ZeltorSettings::Get().frame_gen = 2;
    EXPECT_EQ(g->GeneratedCount(), 0u);
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Capture(*g, depth, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Flip(*g, 1, frame, Outputs(1)), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Frame generation: DLSS Frame Generation is unavailable; using FSR 3.1\n");
    EXPECT_EQ(ZeltorSettings::Get().frame_gen.load(), 1);
}

// Through the test plug-in: the frame count rule, one feature per description, and evaluation failures.
TEST_F(FrameGeneratorTest, DlssEngineThroughThePlugIn) {
    namespace fs = std::filesystem;
    // The path differs from process to process, so test programs running side by side do not share
    // files. It is still emptied first, in case an earlier run stopped before its clean-up.
    const std::string dir = test_support::process_temp_path("fg-dlss");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(DLSS_PLUGIN_V2, dir + "/" + Vulkan::Dlss::BridgeName);
    // This file holds plain text and not a library, and opening is still expected to work, so its
    // presence is enough here. The temporary stream is closed at the end of the statement, before
    // the folder is opened.
    std::ofstream(dir + "/" + Vulkan::Dlss::NgxName) << "stand-in";
    setenv("DLSS_TEST_LOG", (dir + "/calls.log").c_str(), 1);
    // Three generated frames and the real one make four, hence the highest multiplier of 4
    // expected below.
    setenv("DLSS_TEST_FG_MAX", "3", 1);
    unsetenv("DLSS_TEST_FAIL");
    auto dlss = Vulkan::Dlss::Open(dir);
    ASSERT_TRUE(dlss);
    std::vector<const char*> instance_names, device_names;
    dlss->AppendInstanceExtensions(instance_names);
    vk::PhysicalDeviceProperties nvidia = instance->GetPhysicalDevice().getProperties();
    // Only this copy is changed. It lets the DLSS code see the vendor id it looks for, although
    // the tests run on a software device.
    nvidia.vendorID = 0x10DE;
    Vulkan::DlssTesting::AppendDeviceExtensions(*dlss, instance->GetInstance(), instance->GetPhysicalDevice(), nvidia,
                                                device_names);
    dlss->Initialize(instance->GetInstance(), instance->GetPhysicalDevice(), instance->GetDevice());
    ASSERT_TRUE(dlss->Available());

    ZeltorSettings::Get().frame_gen = 2;
    ZeltorSettings::Get().frame_gen_multiplier = 4;
    testing::internal::CaptureStdout();
    auto* g = Make(dlss.get());
    EXPECT_EQ(ZeltorSettings::Get().frame_gen_max_multiplier.load(), 4);
    // The count is the multiplier less one, since the real frame is part of it: 4 gives 3. A
    // multiplier of 1 would give none, but at least one frame is asked for.
    const std::pair<int, uint32_t> counts[] = {{4, 3}, {3, 2}, {2, 1}, {1, 1}};
    for (const auto& [multiplier, count] : counts) {
        ZeltorSettings::Get().frame_gen_multiplier = multiplier;
        EXPECT_EQ(g->GeneratedCount(), count) << multiplier;
    }
    // The loop above ended with a multiplier of 1, so it is put back to 4 before frames are
    // generated.
    ZeltorSettings::Get().frame_gen_multiplier = 4;
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    const Image& frame = Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    const auto outputs = Outputs(3);
    // Two frames of the same sizes go through here, so that the log can show whether the second
    // one reused the feature.
    for (uint64_t address = 1; address <= 2; ++address) {
        Capture(*g, depth, address);
        EXPECT_EQ(Flip(*g, address, frame, outputs), 3u);
    }
    // A failed evaluation returns nothing for the whole call and falls back.
    setenv("DLSS_TEST_FAIL", "EvaluateFrameGen", 1);
    Capture(*g, depth, 3);
    EXPECT_EQ(Flip(*g, 3, frame, outputs), 0u);
    // The variable belongs to the process, so it is removed at once to keep later tests from
    // failing on purpose.
    unsetenv("DLSS_TEST_FAIL");
    EXPECT_EQ(ZeltorSettings::Get().frame_gen.load(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Frame generation: DLSS, 4x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Frame generation: DLSS 64x32 (depth and motion 32x16), 4x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Frame generation: DLSS Frame Generation evaluation failed; using FSR 3.1\n"),
              std::string::npos)
        << out;
    scheduler->Finish();
    // The generator holds a pointer to the DLSS object, so it goes first, and not before the GPU
    // has finished. The log is read after the plug-in has been let go.
    generator.reset();
    dlss.reset();
    std::ifstream log(dir + "/calls.log");
    uint32_t creates = 0;
    for (std::string line; std::getline(log, line);)
        creates += line.rfind("CreateFrameGen ", 0) == 0;
    EXPECT_EQ(creates, 1u);  // the same sizes keep the feature
    fs::remove_all(dir);
}

// ---- Passes --------------------------------------------------------------------------------------------------

// A size that is not a multiple of 8 is copied texel for texel.
TEST_F(FrameGeneratorTest, DepthCopyCoversOddSizes) {
    // 1366 is 170 blocks of 8 and 6 columns more, so a copy that rounds the width down would miss
    // the right edge. The height is a multiple of 8.
    constexpr uint32_t w = 1366, h = 768;
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, w, h);
    std::vector<float> texels(size_t{w} * h);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<float>(i) * 0.5f + 0.25f;
    Upload(depth, texels.data(), texels.size() * 4);
    Capture(*g, depth, 1);
    // The first capture takes slot 0. Its copy has only been recorded so far; Read submits it
    // along with its own pass.
    const auto copied = Read(T::DepthView(*g, 0), w, h);
    for (size_t i = 0; i < texels.size(); ++i)
        ASSERT_EQ(copied[i][0], texels[i]) << i;
}

// The picture before the UI is scaled with nearest filtering and read through views whose alpha is one.
TEST_F(FrameGeneratorTest, PictureBeforeTheUiIsANearestBlit) {
    auto* g = Make();
    const Image& depth = Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    // This small source is scaled down to 4x3 and up to 10x6, so texels are skipped in one case
    // and repeated in the other.
    constexpr uint32_t sw = 7, sh = 5;
    const Image& source = Make(vk::Format::eR8G8B8A8Unorm, sw, sh);
    std::vector<uint8_t> pixels(sw * sh * 4);
    for (uint32_t i = 0; i < sw * sh; ++i) {
        // With 35 texels the products stay inside a byte (34 * 7 is 238), and no two texels share
        // a colour, so reading the wrong one is noticed.
        pixels[i * 4 + 0] = static_cast<uint8_t>(i * 7);
        pixels[i * 4 + 1] = static_cast<uint8_t>(255 - i * 5);
        pixels[i * 4 + 2] = static_cast<uint8_t>(i);
        pixels[i * 4 + 3] = 10;  // reads as one through the views
    }
    Upload(source, pixels.data(), pixels.size());
    const vk::Extent2D sizes[] = {{4, 3}, {10, 6}};
    uint64_t address = 0;
    for (const vk::Extent2D size : sizes) {
        const vk::CommandBuffer cmd = Cmd();
        // Written out by hand because the picture before the UI is captured between the end of the
        // depth capture and the tag.
        ASSERT_TRUE(g->BeginCapture(cmd, depth.view, kRenderW, kRenderH));
        g->EndCapture(cmd, 0, 0, true, {});
        g->CaptureHudless(cmd, source.image, sw, sh, vk::Format::eR8G8B8A8Unorm, size.width, size.height);
        // If this second call were not ignored, the extent checked below would be 1x1.
        g->CaptureHudless(cmd, source.image, sw, sh, vk::Format::eR8G8B8A8Unorm, 1, 1);  // once per capture
        g->TagDisplay(++address);
        g->Select(address);
        vk::Extent2D extent{};
        const vk::ImageView view = g->Hudless(vk::Format::eR8G8B8A8Unorm, extent);
        ASSERT_TRUE(view);
        EXPECT_EQ(extent, size);
        // Asking again for the same format must return the existing view and not make another.
        EXPECT_EQ(g->Hudless(vk::Format::eR8G8B8A8Unorm, extent), view);  // one view per format
        // A second format gives another view of the same picture, so it must differ from the
        // first.
        const vk::ImageView srgb = g->Hudless(vk::Format::eR8G8B8A8Srgb, extent);
        EXPECT_TRUE(srgb && srgb != view);
        // The generator leaves this picture in the layout for sampling, unlike the fixture's own
        // images, which stay in GENERAL.
        const auto texels = Read(view, size.width, size.height, vk::ImageLayout::eShaderReadOnlyOptimal);
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x) {
                // Nearest filtering takes the source texel under the centre of the target texel.
                // Scaling 7 columns to 4 gives 0.875, 2.625, 4.375 and 6.125, so columns 0, 2, 4
                // and 6 are read.
                const uint32_t sx = static_cast<uint32_t>((x + 0.5) * sw / size.width);
                const uint32_t sy = static_cast<uint32_t>((y + 0.5) * sh / size.height);
                const auto& t = texels[y * size.width + x];
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(std::lround(t[ch] * 255.0f), pixels[(sy * sw + sx) * 4 + ch]) << x << "," << y;
                EXPECT_EQ(t[3], 1.0f);
            }
        // A call without a frame or outputs makes nothing but still uses up the selected slot, so
        // the next size starts from a clean state.
        EXPECT_EQ(g->Generate(Cmd(), {}, {}, kFrameUsage, {}, {}, 0, 0, {}), 0u);  // consume the selection
    }
}

// The UI pass copies the frame where it differs from the picture before the UI by more than 1.5/255.
TEST_F(FrameGeneratorTest, UiIsComposedAboveTheThreshold) {
    auto* g = Make();
    constexpr uint32_t w = 4, h = 1;
    // Both inputs are float images, because 8 bits could not hold 1.5/255 and the values on either
    // side of the threshold would be rounded away.
    const Image& colour = Make(vk::Format::eR32G32B32A32Sfloat, w, h);
    const Image& hudless = Make(vk::Format::eR32G32B32A32Sfloat, w, h);
    const Image& output = Make(vk::Format::eR8G8B8A8Unorm, w, h);
    const float threshold = 1.5f / 255.0f;
    // Per pixel: the green of the frame and of the picture before the UI, and whether the UI pass copies it.
    struct Case {
        float frame, hudless;
        bool copied;
    };
    // A difference equal to the threshold is not copied, while the next larger float is, so the
    // comparison is strict. In the last case the frame is darker than the picture before the UI
    // and is still copied, so the sign of the difference does not matter.
    const Case cases[w] = {{threshold, 0.0f, false},
                           {std::nextafter(threshold, 1.0f), 0.0f, true},
                           {0.0f, 0.0f, false},
                           {0.0f, 0.25f, true}};
    std::vector<float> frame_texels, hudless_texels;
    for (const Case& c : cases) {
        // The alpha of 0.3 is there to show that it is not passed on: a copied pixel ends with an
        // alpha of one.
        frame_texels.insert(frame_texels.end(), {0.5f, c.frame, 0.5f, 0.3f});
        hudless_texels.insert(hudless_texels.end(), {0.5f, c.hudless, 0.5f, 0.3f});
    }
    Upload(colour, frame_texels.data(), frame_texels.size() * 4);
    Upload(hudless, hudless_texels.data(), hudless_texels.size() * 4);
    // A background that the frame cannot be mistaken for: full blue with zero alpha. Pixels the
    // pass leaves alone keep it.
    Fill(output, {0.0f, 0.0f, 1.0f, 0.0f});
    T::ComposeUi(*g, Cmd(), colour.view, hudless.view, {output.image, output.view}, w, h);
    const auto texels = Read(output.view, w, h);
    for (uint32_t i = 0; i < w; ++i) {
        const bool copied = cases[i].copied;
        // Alpha tells whether the pixel was written. Blue confirms it: 0.5 from the frame is
        // stored as 128, while an untouched pixel still has 255.
        EXPECT_EQ(texels[i][3], copied ? 1.0f : 0.0f) << i;
        EXPECT_EQ(std::lround(texels[i][2] * 255.0f), copied ? 128 : 255) << i;
    }
}

}  // namespace
