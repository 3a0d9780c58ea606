// The upscaler's TAA pass and the camera-motion pass at 1920x1080 on this device, each set against a plain copy
// compute pass of the same image in the same run: the ratios are the regression baseline (lavapipe runs shaders
// on the CPU, so absolute times say little). The scene (instance, images, pipelines) is built, and each pass run
// once, before the first timed iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/plain_copy_comp.h"
#include "bench/timing_reporter.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"

namespace {

// Every image and every dispatch uses this one size, so the passes cover the same pixels and their
// ratios are comparable. The report's text spells the size out again and has to change with it.
constexpr uint32_t kW = 1920, kH = 1080;

// The scene's constructor calls this, so the instance is complete before the scene is.
// Function-local statics are destroyed in reverse order, which keeps the device alive while ~Scene
// destroys its images.
Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

// Plain handles without a destructor: copying one shares the same Vulkan objects, and ~Scene
// releases them.
struct Image {
    vk::Image image;
    vk::ImageView view;
    VmaAllocation allocation{};
};

class Scene {
public:
    Scene() : instance{BenchInstance()}, scheduler{instance, false}, passes{instance.GetDevice()}, motion{instance} {
        using U = vk::ImageUsageFlagBits;
        const auto color_aspect = vk::ImageAspectFlagBits::eColor;
        color = Make(vk::Format::eR16G16B16A16Sfloat, U::eSampled | U::eStorage, color_aspect);
        copy = Make(vk::Format::eR16G16B16A16Sfloat, U::eStorage, color_aspect);
        depth = Make(vk::Format::eD32Sfloat, U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eDepth);
        motion_image = Make(vk::Format::eR16G16Sfloat, U::eSampled | U::eStorage, color_aspect);
        for (Image& h : history)
            h = Make(vk::Format::eR32G32B32A32Sfloat, U::eSampled | U::eStorage, color_aspect);
        output = Make(vk::Format::eR16G16B16A16Sfloat, U::eStorage, color_aspect);
        diagnostic = Make(vk::Format::eR16G16B16A16Sfloat, U::eStorage, color_aspect);
        copy_pass = Vulkan::PassPipeline(instance.GetDevice(),
                                         {vk::DescriptorType::eStorageImage, vk::DescriptorType::eStorageImage}, 0,
                                         HostShaders::PLAIN_COPY_COMP);
        // A camera that moves a little, so that every pixel reprojects.
        std::vector<float> block(216, 0.0f);
        // Indices five apart step down the diagonal of a four-wide matrix: 8, 13 and 18 are the
        // first three diagonal entries of one starting at 8. Entries not set here stay zero.
        block[0] = 3000.0f, block[1] = 1.0f / 3000.0f, block[4] = kW, block[5] = kH;
        block[8] = block[13] = block[18] = 1, block[180] = block[185] = block[190] = 1;
        block[52] = 1.0f, block[57] = 1.7f, block[62] = 1.0001f, block[63] = -0.1f;
        motion.OnConstants(block.data());
        motion.OnDisplayPass({});
        // The two sets of constants differ only in this element, 0 and then 0.05, with a display
        // pass between them. That difference is the camera's movement, so the order of these calls
        // matters.
        block[11] = 0.05f;
        motion.OnConstants(block.data());

        // The images go from undefined to the general layout once and stay there, so the pass
        // methods need no layout changes of their own. Depth takes a separate call because its
        // aspect differs. An image added to the scene needs a transition here and an entry in the
        // destructor's list.
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        for (Image* i : {&color, &copy, &motion_image, &history[0], &history[1], &output, &diagnostic})
            Barrier(cmd, i->image, color_aspect, vk::ImageLayout::eUndefined);
        Barrier(cmd, depth.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eUndefined);
        // A transition from the undefined layout may discard the contents, so the inputs are
        // filled after it, with constant values.
        cmd.clearColorImage(color.image, vk::ImageLayout::eGeneral, vk::ClearColorValue{std::array{0.5f, 0.25f, 0.125f, 1.0f}},
                            vk::ImageSubresourceRange{color_aspect, 0, 1, 0, 1});
        cmd.clearDepthStencilImage(depth.image, vk::ImageLayout::eGeneral, vk::ClearDepthStencilValue{0.7f, 0},
                                   vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
        scheduler.Finish();
        // Each pass once, so that no timed iteration carries a first use.
        Copy();
        Taa();
        CameraMotion();
    }
    // The GPU must be done with the images before they are destroyed, hence the Finish first. Each
    // view goes before the image it refers to.
    ~Scene() {
        scheduler.Finish();
        for (Image* i : {&color, &copy, &depth, &motion_image, &history[0], &history[1], &output, &diagnostic}) {
            instance.GetDevice().destroyImageView(i->view);
            vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(i->image), i->allocation);
        }
    }

    // The baseline. Like the other two passes it records into the scheduler's command buffer and
    // finishes within the call, so a timed iteration includes submission and waiting as well as
    // the shader, on both sides of each ratio.
    void Copy() {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        const Vulkan::ImageWrite a{0, vk::DescriptorType::eStorageImage, color.view};
        const Vulkan::ImageWrite b{1, vk::DescriptorType::eStorageImage, copy.view};
        const std::array writes{a.write, b.write};
        copy_pass.Bind(cmd, writes, nullptr, 0);
        Vulkan::PassPipeline::Dispatch(cmd, kW, kH);
        scheduler.Finish();
    }
    void Taa() {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        Vulkan::UpscalerPasses::TaaParams params;
        params.jitter = {0.25f, -0.125f};
        // Relies on the constants the constructor gave to motion before the first call.
        params.depth = motion.TaaDepthParameters();
        const Vulkan::UpscalerPasses::TaaTargets targets{color.view, depth.view, motion_image.view,
                                                         {history[0].image, history[1].image},
                                                         {history[0].view, history[1].view}, output.view,
                                                         diagnostic.view, kW, kH};
        // The returned index goes into the next call, so successive iterations form one continuing
        // sequence over the two history images, not independent runs.
        history_index = passes.RecordTaa(cmd, targets, history_index, params, 0.0f);
        scheduler.Finish();
    }
    void CameraMotion() {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        motion.RecordMotion(cmd, depth.view, motion_image.view, kW, kH, {});
        scheduler.Finish();
    }

private:
    // Transfer destination is added to each usage so that the constructor can clear any image made
    // here. The new image is still in the undefined layout and needs Barrier before its first use.
    Image Make(vk::Format format, vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect) {
        const vk::ImageCreateInfo info{{}, vk::ImageType::e2D, format, {kW, kH, 1}, 1, 1,
                                       vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                                       usage | vk::ImageUsageFlagBits::eTransferDst};
        const VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
        Image image;
        VkImage raw{};
        // VMA takes the C structure; this reference views the C++ one as such without copying, so
        // info must outlive the call.
        const VkImageCreateInfo& raw_info = info;
        vmaCreateImage(instance.GetAllocator(), &raw_info, &alloc, &raw, &image.allocation, nullptr);
        image.image = raw;
        image.view = instance.GetDevice()
                         .createImageView({{}, image.image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})
                         .value;
        return image;
    }
    // Deliberately broad: all earlier commands and their memory accesses complete before any later
    // ones start. This also orders the clears after the transitions.
    static void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect, vk::ImageLayout from) {
        using S = vk::PipelineStageFlagBits2;
        using A = vk::AccessFlagBits2;
        const vk::ImageMemoryBarrier2 b{S::eAllCommands, A::eMemoryWrite | A::eMemoryRead, S::eAllCommands,
                                        A::eMemoryWrite | A::eMemoryRead, from, vk::ImageLayout::eGeneral,
                                        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, {aspect, 0, 1, 0, 1}};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &b});
    }

    // Members are initialised in this order, whatever the constructor's list says: the instance
    // reference has to come before the scheduler, passes and motion, which are built from it.
    Vulkan::Instance& instance;
    Vulkan::Scheduler scheduler;
    Vulkan::UpscalerPasses passes;
    Vulkan::CameraMotion motion;
    Vulkan::PassPipeline copy_pass;
    Image color, copy, depth, motion_image, output, diagnostic;
    std::array<Image, 2> history;
    uint32_t history_index = 0;
};

// Built by whichever benchmark asks first, before its timing loop, so a filtered run works too.
// Later calls, including the library's repeat runs, share the same scene and its history.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_PlainCopyPass(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.Copy();
}
// Wall-clock time is used because the calling thread waits in Finish, and its own CPU time would
// miss work done elsewhere.
BENCHMARK(BM_PlainCopyPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TaaPass(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.Taa();
}
BENCHMARK(BM_TaaPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraMotionPass(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.CameraMotion();
}
BENCHMARK(BM_CameraMotionPass)->Unit(benchmark::kMillisecond)->UseRealTime();

class Report : public timing_reporter {
public:
    void Finalize() override {
        timing_reporter::Finalize();
        // The strings must match the registered function names. A benchmark left out by a filter
        // gives null, and the summary line is then skipped.
        const double* copy = ns("BM_PlainCopyPass");
        const double* taa = ns("BM_TaaPass");
        const double* motion = ns("BM_CameraMotionPass");
        if (copy && taa && motion)
            std::printf("1920x1080 on this device: copy %.2f ms; TAA %.1fx the copy, camera motion %.1fx\n",
                        *copy / 1e6, *taa / *copy, *motion / *copy);
    }
};

}  // namespace

int main(int argc, char** argv) {
    return run_with_report<Report>(argc, argv);
}
