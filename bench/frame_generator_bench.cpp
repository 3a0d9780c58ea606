// Recording one game frame's capture plus one FSR 3.1 `Generate` (stand-in effects on the real bridge), against
// the same barriers and dispatches recorded raw with prebuilt pipelines and descriptor sets. Target: at most 2 times
// the raw recording, and no scheduler wait from the generator over 100 frames after the first.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include "bench/recording_samples.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "tests/support/counted_allocation.h"
#include "tests/upscalers/fsr316/fake_effects.h"
#include "tests/upscalers/fsr316/fake_interpolate_comp.h"
#include "tests/video_core/renderer_vulkan/upscaling/general_image.h"
#include "upscalers/fsr31_bridge.h"
#include "video_core/host_shaders/frame_gen_inputs_comp.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace {
// Heap allocations of the recording thread inside the measured window (the driver's own threads allocate as they
// like, and C allocations of the driver are not seen).
CountedAllocation::Counter allocations;
}  // namespace

// Stands outside the unnamed namespaces to have external linkage, while the counter that it
// forwards to stays private to this file.
void NoteAllocation() {
    allocations.Note();
}

namespace {

// The game renders at two thirds of the display size per axis. Capture works on the render size,
// generation on the display size.
constexpr uint32_t kW = 1920, kH = 1080, kRenderW = 1280, kRenderH = 720;
using FrameGeneratorImages::Image;
using FrameGeneratorImages::kRange;
using FrameGeneratorImages::kUsage;

// The instance and scheduler shared by the benchmarks. The scheduler holds on to the instance, so
// the instance must stay declared first; the constructor's body runs after both are built.
struct World {
    World() {
        setenv("ZELTOR_PERF_DIAG", "1", 1);
        Common::RereadSwitches();
        ZeltorSettings::Get().frame_gen = 1;
    }
    Vulkan::Instance instance{Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false};
    Vulkan::Scheduler scheduler{instance, false};

    // The caller has to destroy the returned image's view, as each benchmark does at its end, once
    // the GPU is done with it.
    Image Make(vk::Format format, uint32_t w, uint32_t h) {
        return FrameGeneratorImages::Make(instance, scheduler, format, w, h);
    }
};

// Per-frame recording times; the median is the figure the targets are set against (the mean would carry the
// first frame's context and pipeline creation and any frame the host preempted). The recording thread's own CPU
// time and the frames in which the kernel preempted it tell host load apart from work of ours: lavapipe's worker
// threads run the previous frames on every core meanwhile. Heap allocations are counted once frames
// retire (the GPU runs two behind), after kWarmUp frames.
struct Samples {
    static constexpr size_t kWarmUp = 8;
    explicit Samples(benchmark::State& state) : wall(state) {}
    recording_samples wall;
    size_t frames = 0;
    std::vector<double> cpu_seconds;
    uint32_t preempted = 0;
    uint64_t steady_allocations = 0;
    std::chrono::steady_clock::time_point start;
    double cpu_start = 0.0;
    long switches_start = 0;

    // Seconds of CPU time used by the calling thread alone, so that work on the driver's threads
    // stays out: 2 s and 500000000 ns give 2.5.
    static double ThreadCpu() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    // A running total for the calling thread; only the difference between two readings says
    // anything about one frame.
    static long InvoluntarySwitches() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nivcsw;
    }
    // Opens the measured window. The wall clock is read last, so that the system calls before it
    // stay out of the wall time. Must be paired with Stop on the same thread, as the CPU time, the
    // switches and the allocation filter are all per thread.
    void Start() {
        allocations.count = 0;
        allocations.only = std::this_thread::get_id();
        // With a warm-up of 8, frames 0 to 7 leave the counter off and add zero; frame 8 is the
        // first one counted.
        allocations.on = frames >= kWarmUp;
        switches_start = InvoluntarySwitches();
        cpu_start = ThreadCpu();
        start = std::chrono::steady_clock::now();
    }
    // Closes the window in the reverse order: the wall clock first, then the allocation counter,
    // which must be off before push_back below, since a growing vector allocates and would be
    // charged to the frame.
    void Stop(benchmark::State& state) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations.on = false;
        steady_allocations += allocations.count;
        cpu_seconds.push_back(ThreadCpu() - cpu_start);
        // Counts frames with at least one involuntary switch, not the switches: three within one
        // frame still add one.
        if (InvoluntarySwitches() != switches_start)
            ++preempted;
        wall.add(state, s);
        ++frames;
    }
    // Turns the samples into counters after the loop. It sorts the CPU times in place, so their
    // frame order is lost.
    void Report(benchmark::State& state) {
        // Without a frame there is no median, and indexing the empty vector would be out of
        // bounds.
        if (frames == 0)
            return;
        wall.report(state);
        std::sort(cpu_seconds.begin(), cpu_seconds.end());
        // Takes the upper middle for an even count: with 100 frames, the element at index 50.
        state.counters["cpu_median_us"] = cpu_seconds[cpu_seconds.size() / 2] * 1e6;
        state.counters["preempted"] = preempted;
        // The unsigned difference would be zero or wrap for runs of 8 frames or fewer, so these
        // get no such counter. A run of 100 frames divides by 92.
        if (frames > kWarmUp)
            state.counters["allocations_per_frame"] =
                static_cast<double>(steady_allocations) / static_cast<double>(frames - kWarmUp);
    }
};

// Made on first use and never destroyed, so the benchmarks share one device and scheduler, and no
// Vulkan teardown runs among the static destructors at exit.
World& GetWorld() {
    static World* world = new World;
    return *world;
}

// Adds up the recorded waits whose calling source file is one of the generator's two. The waits
// that the benchmarks make themselves to pace the GPU are filed under another name and do not
// count. The sum is cumulative, so callers compare two readings.
uint32_t GeneratorWaits() {
    uint32_t calls = 0;
    for (const auto& entry : Vulkan::WaitDiagnostics::Get().Snapshot())
        if (entry.file.ends_with("vk_frame_generator.cpp") || entry.file.ends_with("vk_frame_generator_passes.cpp"))
            calls += entry.calls;
    return calls;
}

void BM_CaptureAndGenerate(benchmark::State& state) {
    World& w = GetWorld();
    const FakeEffects::Installed fake;
    Image depth = w.Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    Image frame = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Image out = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    // Only the first of the three output slots is filled, hence the check below for exactly one
    // generated frame.
    const std::array<Vulkan::FrameGenerator::Output, 3> outputs{{{out.image, out.view}, {}, {}}};
    Samples samples{state};
    std::deque<uint64_t> ticks;
    uint64_t frames = 0, address = 0;
    uint32_t waits_after_first = 0;
    {
        // The inner block ends the generator's life after the scheduler has finished, but before
        // the views it was given are destroyed.
        Vulkan::FrameGenerator generator(w.instance, w.scheduler, nullptr);
        for (auto _ : state) {
            // Fetched before the clock starts, so that getting a command buffer is not charged to
            // the generator.
            const vk::CommandBuffer cmd = w.scheduler.CommandBuffer();
            samples.Start();
            // A capture may be refused; EndCapture belongs only to one that began.
            if (generator.BeginCapture(cmd, depth.view, kRenderW, kRenderH))
                generator.EndCapture(cmd, 0.25f, -0.25f, true, {0.1f, 1.0f});
            // A counter stands in for the display address. Tagging and then selecting the same new
            // value ties this frame's capture to the generation that follows.
            generator.TagDisplay(++address);
            generator.Select(address);
            const uint32_t made = generator.Generate(cmd, frame.image, frame.view, kUsage, {}, {}, kW, kH, outputs);
            samples.Stop(state);
            if (made != 1)
                state.SkipWithError("nothing generated");
            // A frame's work is submitted; the GPU runs at most two frames behind, as under the presenter, whose
            // frames in flight wait for their fences (unbounded, nothing would ever be retired).
            ticks.push_back(w.scheduler.CurrentTick());
            // The tick has to be read before the flush, while it still names the work about to be
            // submitted.
            w.scheduler.Flush();
            // After the third frame the queue holds three ticks: the first is waited for and
            // dropped, which leaves two in flight.
            if (ticks.size() > 2) {
                w.scheduler.Wait(ticks.front());
                ticks.pop_front();
            }
            // Taken after the first frame, so that waits during the creation of contexts and
            // pipelines are left out of the counter below.
            if (++frames == 1)
                waits_after_first = GeneratorWaits();
        }
        state.counters["waits_after_first"] = GeneratorWaits() - waits_after_first;
        // The GPU may still be running the last two frames, which use the generator's objects and
        // the views destroyed below.
        w.scheduler.Finish();
    }
    samples.Report(state);
    state.counters["frames"] = static_cast<double>(frames);
    for (Image* image : {&depth, &frame, &out})
        w.instance.GetDevice().destroyImageView(image->view);
}
// The count is fixed so that each run has the same share of start-up frames: 8 of warm-up and 92
// whose allocations count.
BENCHMARK(BM_CaptureAndGenerate)->UseManualTime()->Iterations(100);

// The same commands with everything made beforehand: capture barriers and the depth copy, the input and output
// barriers, the stand-in flow's clear and the interpolation dispatch with its layout changes, the final barrier.
void BM_RawRecord(benchmark::State& state) {
    // Only image barriers touch the motion image here, and the flow image is only cleared; neither
    // is bound to a shader.
    World& w = GetWorld();
    const vk::Device device = w.instance.GetDevice();
    Image source = w.Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    Image depth = w.Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    Image motion = w.Make(vk::Format::eR16G16Sfloat, kRenderW, kRenderH);
    Image frame = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Image out = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Image history = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Image flow = w.Make(vk::Format::eR16G16Sint, 8, 8);
    // The barriers in the loop take frame and flow as being in the general layout already, so
    // whatever the scheduler still holds from making the images is completed first.
    w.scheduler.Finish();

    // Binding numbers follow the position in the list: the size before each push gives 0, 1, 2 and
    // so on. Reordering the types therefore changes which shader binding each one serves.
    const auto layout_of = [&](std::initializer_list<vk::DescriptorType> types, vk::DescriptorSetLayoutCreateFlags f) {
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        for (const vk::DescriptorType type : types)
            bindings.push_back({static_cast<uint32_t>(bindings.size()), type, 1, vk::ShaderStageFlagBits::eCompute});
        return device.createDescriptorSetLayout({f, bindings}).value;
    };
    // Vulkan lets a shader module go once the pipeline exists, so it is destroyed here and only
    // the pipeline needs cleaning up.
    const auto pipeline_of = [&](std::span<const uint32_t> code, vk::PipelineLayout layout) {
        const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
        const auto pipeline =
            device.createComputePipeline({}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout});
        device.destroyShaderModule(module);
        return pipeline.value;
    };
    // Push descriptors need no pool or set; the images are written straight into the command
    // buffer in each frame.
    const vk::DescriptorSetLayout inputs_set = layout_of(
        {vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage},
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR);
    // Eight bytes hold the two floats of the render size pushed in the loop.
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 8};
    const vk::PipelineLayout inputs_layout = device.createPipelineLayout({{}, inputs_set, range}).value;
    const vk::Pipeline inputs = pipeline_of(HostShaders::FRAME_GEN_INPUTS_COMP, inputs_layout);
    const vk::DescriptorSetLayout fake_set_layout =
        layout_of({vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
                   vk::DescriptorType::eStorageImage, vk::DescriptorType::eUniformBuffer},
                  {});
    const vk::PipelineLayout fake_layout = device.createPipelineLayout({{}, fake_set_layout}).value;
    const vk::Pipeline fake = pipeline_of(HostShaders::FAKE_INTERPOLATE_COMP, fake_layout);
    // Exactly what the single set needs, matching the four bindings of its layout: one sampled
    // image, two storage images and one uniform buffer.
    const std::array sizes{vk::DescriptorPoolSize{vk::DescriptorType::eSampledImage, 1},
                           vk::DescriptorPoolSize{vk::DescriptorType::eStorageImage, 2},
                           vk::DescriptorPoolSize{vk::DescriptorType::eUniformBuffer, 1}};
    const vk::DescriptorPool pool = device.createDescriptorPool({{}, 1, sizes}).value;
    const vk::DescriptorSet set = device.allocateDescriptorSets({pool, fake_set_layout}).value[0];
    VkBuffer ubo_raw{};
    VmaAllocation ubo_allocation{};
    // 16 bytes, the same size as the four 32-bit constants that BM_BridgeSteps stages for this
    // shader.
    const VkBufferCreateInfo ubo_ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 16,
                                    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VmaAllocationCreateInfo ubo_ai{};
    ubo_ai.usage = VMA_MEMORY_USAGE_AUTO;
    vmaCreateBuffer(w.instance.GetAllocator(), &ubo_ci, &ubo_ai, &ubo_raw, &ubo_allocation, nullptr);
    // The layouts named here must hold at the dispatch: the loop moves frame to read-only just
    // before it and back afterwards, while history and out are in the general layout.
    const vk::DescriptorImageInfo current{{}, frame.view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo previous{{}, history.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo target{{}, out.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorBufferInfo constants{ubo_raw, 0, 16};
    // Written once, ahead of the loop. Updating the set later would not be allowed while a
    // submitted frame still uses it.
    device.updateDescriptorSets(
        std::array{vk::WriteDescriptorSet{set, 0, 0, 1, vk::DescriptorType::eSampledImage, &current},
                   vk::WriteDescriptorSet{set, 1, 0, 1, vk::DescriptorType::eStorageImage, &previous},
                   vk::WriteDescriptorSet{set, 2, 0, 1, vk::DescriptorType::eStorageImage, &target},
                   vk::WriteDescriptorSet{set, 3, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr, &constants}},
        {});
    // The pool is created without the flag for resetting single buffers, so the loop resets the
    // pool as a whole.
    const vk::CommandPool cmd_pool = device.createCommandPool({{}, w.instance.GetQueueFamilyIndex()}).value;
    const vk::CommandBuffer cmd = device.allocateCommandBuffers({cmd_pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];

    const auto barrier = [](vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
        return vk::ImageMemoryBarrier2{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                       vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryRead,
                                       from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, kRange};
    };
    // Argument 1: into the scheduler's command buffer, submitted each frame with the GPU at most two frames
    // behind, so that the recording shares the host with the GPU's work as the generator's does.
    const bool submitted = state.range(0) != 0;
    std::deque<uint64_t> ticks;
    // The recording lambda below captures this by reference, so assigning it in the loop redirects
    // the barriers and the direct commands alike.
    vk::CommandBuffer into = cmd;
    const auto record = [&](std::initializer_list<vk::ImageMemoryBarrier2> barriers) {
        into.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
    };
    constexpr auto G = vk::ImageLayout::eGeneral;
    Samples samples{state};
    for (auto _ : state) {
        // The private buffer never reaches a queue, so it can be reset at once in the next
        // iteration; the scheduler's buffer is submitted and needs the pacing at the end of the
        // loop.
        if (submitted) {
            into = w.scheduler.CommandBuffer();
        } else {
            (void)device.resetCommandPool(cmd_pool);
            (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        }
        // Starts after the buffer has been fetched or begun, the same boundary as in
        // BM_CaptureAndGenerate.
        samples.Start();
        // Coming from the undefined layout discards the old contents, which spares tracking the
        // layout between frames.
        record({barrier(depth.image, vk::ImageLayout::eUndefined, G),
                barrier(motion.image, vk::ImageLayout::eUndefined, G)});
        into.bindPipeline(vk::PipelineBindPoint::eCompute, inputs);
        // Plain locals are enough, since the push call copies the descriptors into the command
        // buffer before it returns.
        const vk::DescriptorImageInfo src{{}, source.view, G}, dst{{}, depth.view, G};
        into.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, inputs_layout, 0,
                                 std::array{vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &src},
                                            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &dst}});
        const std::array<float, 2> size{float(kRenderW), float(kRenderH)};
        into.pushConstants(inputs_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(size), size.data());
        // Rounds up so that a partly filled group still runs: 1280 x 720 gives 160 x 90 groups.
        into.dispatch((kRenderW + 7) / 8, (kRenderH + 7) / 8, 1);
        record({barrier(depth.image, G, G), barrier(motion.image, G, G)});
        // One barrier per call from here on, where a single call could carry several: the number
        // of calls is part of the cost being compared.
        record({barrier(frame.image, G, G)});
        record({barrier(out.image, vk::ImageLayout::eUndefined, G)});
        // The clear names the transfer layout, so the image has to be in it for the clear and is
        // put back afterwards for the next frame.
        record({barrier(flow.image, G, vk::ImageLayout::eTransferDstOptimal)});
        const vk::ClearColorValue zero{std::array{0.0f, 0.0f, 0.0f, 0.0f}};
        into.clearColorImage(flow.image, vk::ImageLayout::eTransferDstOptimal, zero, kRange);
        record({barrier(flow.image, vk::ImageLayout::eTransferDstOptimal, G)});
        record({barrier(frame.image, G, vk::ImageLayout::eShaderReadOnlyOptimal)});
        into.bindPipeline(vk::PipelineBindPoint::eCompute, fake);
        into.bindDescriptorSets(vk::PipelineBindPoint::eCompute, fake_layout, 0, set, {});
        // 1920 x 1080 gives 240 x 135 groups; 1080 divides by 8 exactly, so the rounding adds
        // nothing.
        into.dispatch((kW + 7) / 8, (kH + 7) / 8, 1);
        record({barrier(frame.image, vk::ImageLayout::eShaderReadOnlyOptimal, G)});
        record({barrier(out.image, G, G)});
        samples.Stop(state);
        // Ending the private buffer is left out of the time, and the pacing below is skipped
        // because nothing was submitted.
        if (!submitted) {
            (void)cmd.end();
            continue;
        }
        ticks.push_back(w.scheduler.CurrentTick());
        w.scheduler.Flush();
        // The same limit of two frames in flight as in the generator's benchmark, so that host
        // load is comparable.
        if (ticks.size() > 2) {
            w.scheduler.Wait(ticks.front());
            ticks.pop_front();
        }
    }
    // The GPU must be done before anything below is destroyed. Unsubmitted runs gave it nothing to
    // do.
    if (submitted)
        w.scheduler.Finish();
    samples.Report(state);
    // Destroying the two pools also frees the command buffer and the descriptor set allocated from
    // them.
    device.destroyCommandPool(cmd_pool);
    device.destroyDescriptorPool(pool);
    vmaDestroyBuffer(w.instance.GetAllocator(), ubo_raw, ubo_allocation);
    for (vk::Pipeline p : {inputs, fake})
        device.destroyPipeline(p);
    for (vk::PipelineLayout l : {inputs_layout, fake_layout})
        device.destroyPipelineLayout(l);
    for (vk::DescriptorSetLayout l : {inputs_set, fake_set_layout})
        device.destroyDescriptorSetLayout(l);
    for (Image* image : {&source, &depth, &motion, &frame, &out, &history, &flow})
        device.destroyImageView(image->view);
}
// With no fixed count the library picks one and may run the function several times, each with
// samples of its own. A trial of 8 frames or fewer reports no allocation figure.
BENCHMARK(BM_RawRecord)->UseManualTime()->Arg(0);
BENCHMARK(BM_RawRecord)->UseManualTime()->Arg(1)->Iterations(100);

// The bridge's share of a generated frame, each part timed on its own while every frame does both and submits
// (the GPU two frames behind, running the stand-in interpolation as the generator's frames do). Argument 0: the
// frame's four imports, each resolved, after the retirement of the newest finished frame and the release of its
// imports. Argument 1: one dispatch of the stand-in interpolation: three images registered, its constants staged,
// the job scheduled and recorded, the images unregistered.
void BM_BridgeSteps(benchmark::State& state) {
    World& w = GetWorld();
    const auto device = static_cast<VkDevice>(w.instance.GetDevice());
    FfxVkFsr3_3_1_5Bridge* bridge = ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(
        static_cast<VkPhysicalDevice>(w.instance.GetPhysicalDevice()), device, nullptr);
    // Only these two callbacks and the bridge pointer are filled in; the loop calls the other
    // bridge functions by name and passes this interface along.
    FfxInterface iface{};
    iface.fpCreateResource = ffxVkFsr3_3_1_5BridgeCreateResource;
    iface.fpScheduleGpuJob = ffxVkFsr3_3_1_5BridgeScheduleGpuJob;
    iface.scratchBuffer = bridge;
    Image colour = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Image depth = w.Make(vk::Format::eR32Sfloat, kRenderW, kRenderH);
    Image motion = w.Make(vk::Format::eR16G16Sfloat, kRenderW, kRenderH);
    Image out = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    Image history = w.Make(vk::Format::eR8G8B8A8Unorm, kW, kH);
    w.scheduler.Finish();
    const auto pipeline = std::make_unique<FfxPipelineState>();
    const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(HostShaders::FAKE_INTERPOLATE_COMP),
                             static_cast<uint32_t>(sizeof(HostShaders::FAKE_INTERPOLATE_COMP)), "CS"};
    const FfxPipelineDescription description{L"FAKE-INTERPOLATE"};
    // A failure leaves before the loop, as there would be nothing to dispatch.
    if (ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, &blob, &description, 0, pipeline.get()) != FFX_OK) {
        state.SkipWithError("no pipeline");
        return;
    }
    // Ties the bridge's own frame number to the scheduler tick that shows when the GPU is done
    // with it, along with the imports to release then.
    struct Frame {
        uint64_t id, tick;
        std::array<FfxVkFsr3_3_1_5Resource, 4> handles;
    };
    // Imports are declared as being in the general layout. The state tells the bridge how the
    // image starts out: read for inputs, unordered access for images written to.
    const auto import = [bridge](const Image& image, vk::Format format, uint32_t width, uint32_t height,
                                 uint32_t sdk_state) {
        const FfxVkFsr3_3_1_5ImportDescription d{static_cast<VkImage>(vk::Image(image.image)),
                                                 static_cast<VkFormat>(format), width, height, 1, 1,
                                                 VK_IMAGE_LAYOUT_GENERAL, sdk_state,
                                                 static_cast<VkImageUsageFlags>(kUsage)};
        return ffxVkFsr3_3_1_5BridgeImportImage(bridge, &d);
    };
    const auto job = std::make_unique<FfxGpuJobDescription>();
    // The interpolation's history, which the effect would own: imported once.
    const FfxVkFsr3_3_1_5Resource history_handle =
        import(history, vk::Format::eR8G8B8A8Unorm, kW, kH, FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    // Resolved once and reused by each frame's dispatch, so its handle is held until after the
    // loop.
    const FfxResource previous = ffxVkFsr3_3_1_5BridgeResolveResource(bridge, history_handle);
    // Selects only which half is timed. Both halves run in each frame, so the two arguments see
    // the same GPU load.
    const bool imports = state.range(0) == 0;
    std::vector<Frame> in_flight;  // oldest first
    // At most three frames are held at once, so the vector never grows inside a measured window,
    // and the reference taken to its newest element stays valid.
    in_flight.reserve(4);
    uint64_t id = 0, retired = 0;
    Samples samples{state};
    for (auto _ : state) {
        const auto cmd = static_cast<VkCommandBuffer>(w.scheduler.CommandBuffer());
        if (imports)
            samples.Start();
        // Numbers start at 1, which leaves 0 in the retired variable to mean that no frame has
        // finished yet.
        ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, ++id);
        if (retired) {
            ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, retired);
            // Imports are released only after their frame is retired. Frame 4 retires frame 1 and
            // drops it, leaving 2 and 3 before its own entry is added.
            while (!in_flight.empty() && in_flight.front().id <= retired) {
                Fsr31Bridge::ReleaseImportedImages(*bridge, in_flight.front().handles.data(), 4);
                in_flight.erase(in_flight.begin());
            }
        }
        Frame& frame = in_flight.emplace_back(Frame{id, 0, {}});
        // The order matters below: the dispatch reads entry 0, the colour, and writes entry 3, the
        // output. Depth and motion are imported and resolved for their cost alone.
        frame.handles = {import(colour, vk::Format::eR8G8B8A8Unorm, kW, kH, FFX_RESOURCE_STATE_COMPUTE_READ),
                         import(depth, vk::Format::eR32Sfloat, kRenderW, kRenderH, FFX_RESOURCE_STATE_COMPUTE_READ),
                         import(motion, vk::Format::eR16G16Sfloat, kRenderW, kRenderH, FFX_RESOURCE_STATE_COMPUTE_READ),
                         import(out, vk::Format::eR8G8B8A8Unorm, kW, kH, FFX_RESOURCE_STATE_UNORDERED_ACCESS)};
        std::array<FfxResource, 4> resolved{};
        for (size_t i = 0; i < resolved.size(); ++i)
            resolved[i] = ffxVkFsr3_3_1_5BridgeResolveResource(bridge, frame.handles[i]);
        // The boundary between the two measured parts: argument 0 stops its clock here and
        // argument 1 starts it.
        if (imports)
            samples.Stop(state);
        else
            samples.Start();
        const uint32_t constants[4] = {kW, kH, 0, 0};
        auto& compute = job->computeJobDescriptor;
        job->jobType = FFX_GPU_JOB_COMPUTE;
        compute.pipeline = pipeline.get();
        compute.dimensions[0] = (kW + 7) / 8;
        compute.dimensions[1] = (kH + 7) / 8;
        compute.dimensions[2] = 1;
        // The slots mirror the set in BM_RawRecord: the colour is sampled, history and output are
        // the storage images in that order, then come the constants. Results are combined with OR,
        // and as success is zero, one failure is enough to leave the sum nonzero.
        int32_t code = ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &resolved[0], 0, &compute.srvTextures[0].resource);
        code |= ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &previous, 0, &compute.uavTextures[0].resource);
        code |= ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &resolved[3], 0, &compute.uavTextures[1].resource);
        code |= ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, constants, sizeof(constants), &compute.cbs[0]);
        // The job must be complete by now. Scheduling queues it, executing records it into the
        // command buffer, and only then may the images be unregistered.
        code |= ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get());
        code |= ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 0);
        code |= ffxVkFsr3_3_1_5BridgeUnregisterResources(&iface, cmd, 0);
        if (!imports)
            samples.Stop(state);
        // Checked outside the timed part. An image that did not resolve counts as a failure too.
        if (code != FFX_OK || !resolved[0].resource || !previous.resource)
            state.SkipWithError("a bridge call failed");
        // Has to be stored before the flush, as the wait for this frame two iterations later
        // relies on it.
        frame.tick = w.scheduler.CurrentTick();
        w.scheduler.Flush();
        // With three frames held the index is 0: after frame 3 this waits for frame 1, and frame 4
        // then retires it. The wait falls outside both measured parts.
        if (in_flight.size() > 2) {
            // The oldest frame still held is the one that the next frame retires once the GPU has finished it.
            const Frame& oldest = in_flight[in_flight.size() - 3];
            w.scheduler.Wait(oldest.tick);
            retired = oldest.id;
        }
    }
    w.scheduler.Finish();
    samples.Report(state);
    // Frames that no later iteration retired still hold their imports: after 100 iterations these
    // are 98, 99 and 100.
    for (const Frame& frame : in_flight)
        for (FfxVkFsr3_3_1_5Resource handle : frame.handles)
            ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, handle);
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, history_handle);
    ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, pipeline.get());
    // The bridge goes last, because releasing the imports and destroying the pipeline both work
    // through it.
    ffxVkFsr3_3_1_5DestroyBridge(bridge);
    for (Image* image : {&colour, &depth, &motion, &out, &history})
        w.instance.GetDevice().destroyImageView(image->view);
}
// Each argument gets its own run of 100 frames, with a bridge, a pipeline and images made afresh.
BENCHMARK(BM_BridgeSteps)->UseManualTime()->Arg(0)->Arg(1)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
