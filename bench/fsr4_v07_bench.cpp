// Recording one v07 upscale (16 jobs: exposure, pre, twelve model passes, post, sharpening) through the FSR 4
// host, against the same 16 dispatches recorded raw with prebuilt descriptor sets. Target: at most 3 times the raw
// recording. Runs on the synthetic test assets.
//
// The host records into the scheduler's command buffer, which is submitted and finished after every frame. The
// raw recording runs twice: into a command buffer of its own that is reset and never submitted, and, like the
// host, into the scheduler's command buffer, submitted and finished each time (lavapipe's command allocations
// cost several times more there). Each benchmark reports the fastest and the median iteration besides the mean;
// run with --benchmark_repetitions=N for several runs. The last lines set the host against both raw recordings.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/recording_samples.h"
#include "bench/timing_reporter.h"
#include "gpu/shim/zeltor_settings.h"
#include "tests/upscalers/fsr4_device.h"
#include "upscalers/fsr4_v07_assets.h"
#include "upscalers/fsr4_v07_effect.h"
#include "upscalers/fsr4_vk_context.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using namespace fsr4_test;

struct World {
    Vulkan::Instance instance{Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false};
    Vulkan::Scheduler scheduler{instance, true};
    UpscaleImages images{instance, 24, 16, 32, 24};
    TestImage& color = images.color;
    TestImage& depth = images.depth;
    TestImage& motion = images.motion;
    TestImage& output = images.output;
};

World& GetWorld() {
    static World* world = [] {
        setenv("ZELTOR_FSR4_DIR", FSR4_ASSET_DIR, 1);
        ZeltorSettings::Get().upscaler.store(2);
        return new World;
    }();
    return *world;
}

Vulkan::Fsr4Upscaler::Frame MakeFrame(World& w) {
    Vulkan::Fsr4Upscaler::Frame f = w.images.HostFrame(VK_NULL_HANDLE);
    f.sharpen = true;
    f.sharpness = 0.5f;
    f.autoExposure = true;
    return f;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HostRecord(benchmark::State& state) {
    World& w = GetWorld();
    Vulkan::Fsr4Upscaler host(w.instance, w.scheduler);
    Vulkan::Fsr4Upscaler::Frame f = MakeFrame(w);
    // The first frame makes the model and its back end; it is not timed.
    f.cmd = w.scheduler.CommandBuffer();
    for (TestImage* image : {&w.color, &w.depth, &w.motion, &w.output})
        Define(f.cmd, *image);
    if (!host.Record(f)) {
        state.SkipWithError(host.Problem() ? host.Problem() : "not recorded");
        return;
    }
    w.scheduler.Finish();
    recording_samples samples(state);
    for (auto _ : state) {
        f.cmd = w.scheduler.CommandBuffer();
        const auto start = std::chrono::steady_clock::now();
        const bool recorded = host.Record(f);
        samples.add(state, Since(start));
        if (!recorded)
            state.SkipWithError(host.Problem() ? host.Problem() : "not recorded");
        w.scheduler.Finish();
    }
    samples.report(state);
}
BENCHMARK(BM_HostRecord)->UseManualTime()->Iterations(4000);

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same dispatches with the back end's own pipelines and the descriptor sets one recorded frame wrote,
// recorded into a command buffer that is reset and never submitted.
void BM_RawRecord(benchmark::State& state) {
    World& w = GetWorld();
    const auto& vk = VULKAN_HPP_DEFAULT_DISPATCHER;
    const VkDevice device = w.instance.GetDevice();
    // The back end and the model made as the host makes them, and one frame recorded through them: it writes
    // slot 0's descriptor sets.
    Fsr4V07AssetSet set;
    ffxFsr4V07BuildAssetSet(0, 32, 24, &set);
    constexpr uint32_t order[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kFsr4AssetPost, kFsr4AssetRcas,
                                    kFsr4AssetSpd, kFsr4AssetInitializers, kFsr4AssetPreWeights};
    static std::array<std::vector<uint8_t>, 18> files;
    static std::array<std::string, 16> entries;
    static std::vector<uint8_t> scratch(ffxFsr4VkGetScratchMemorySize());
    static Fsr4Interface iface{};
    Fsr4VkCreateDesc desc{};
    desc.device = device;
    desc.physical_device = w.instance.GetPhysicalDevice();
    for (uint32_t k = 0; k < 18; ++k)
        files[k] = ReadBytes(std::string(FSR4_ASSET_DIR) + "/" + set.names[order[k]]);
    for (uint32_t k = 0; k < 16; ++k) {
        entries[k] = k >= 1 && k <= 12 ? "fsr4_model_v07_i8_pass" + std::to_string(k) : "main";
        desc.modules[k] = {files[k].data(), files[k].size(), entries[k].c_str()};
    }
    desc.initializers = {files[16].data(), files[16].size()};
    desc.pre_weights = {files[17].data(), files[17].size()};
    desc.scratch = {scratch.data(), scratch.size()};
    Fsr4V07Context* model = nullptr;
    Fsr4UpscaleContextDesc context{};
    context.max_render_width = context.max_upscale_width = 32;
    context.max_render_height = context.max_upscale_height = 24;
    if (ffxFsr4VkCreateContext(&desc, &iface) != VK_SUCCESS) {
        state.SkipWithError("back end");
        return;
    }
    ffxFsr4V07SetBackendInterface(&iface);
    const int32_t made = ffxFsr4V07CreateContext(&model, &context, nullptr);
    ffxFsr4V07SetBackendInterface(nullptr);
    VkCommandBuffer frame_cmd = w.scheduler.CommandBuffer();
    for (TestImage* image : {&w.color, &w.depth, &w.motion, &w.output})
        Define(frame_cmd, *image);
    Fsr4UpscaleDispatchDesc d{};
    d.command_buffer = frame_cmd;
    const auto describe = [](const TestImage& image, uint32_t format, uint32_t bits) {
        Fsr4Resource r{};
        r.handle = reinterpret_cast<uint64_t>(image.view);
        r.type = kFsr4ResourceImage2D;
        r.format = format;
        r.width = image.width;
        r.height = image.height;
        r.state = bits;
        return r;
    };
    d.color = describe(w.color, kFsr4FormatRgba16F, kFsr4StateComputeRead);
    d.depth = describe(w.depth, kFsr4FormatR32F, kFsr4StateComputeRead);
    d.motion = describe(w.motion, kFsr4FormatRg16F, kFsr4StateComputeRead);
    d.output = describe(w.output, kFsr4FormatRgba16F, kFsr4StateUnorderedAccess);
    d.render_size[0] = 24;
    d.render_size[1] = 16;
    d.sharpen = d.auto_exposure = true;
    d.sharpness = 0.5f;
    bool ok = made == kFsr4EffectOk && ffxFsr4VkBeginFrame(&iface, 1) == VK_SUCCESS;
    for (const TestImage* image : {&w.color, &w.depth, &w.motion, &w.output}) {
        const uint32_t access = image == &w.output ? kShaderRW : uint32_t{VK_ACCESS_SHADER_READ_BIT};
        const Fsr4ExternalImageState external{sizeof(Fsr4ExternalImageState), image->Handle(), image->view,
                                              VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, access,
                                              VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, access};
        ok = ok && ffxFsr4VkSetExternalImageState(&iface, &external) == VK_SUCCESS;
    }
    ok = ok && ffxFsr4V07Dispatch(model, &d) == kFsr4EffectOk;
    w.scheduler.Finish();
    ok = ok && ffxFsr4VkRetireFrame(&iface, 1) == VK_SUCCESS;
    if (!ok) {
        state.SkipWithError("frame");
        return;
    }
    const auto* c = static_cast<const Fsr4Vk::Context*>(iface.context);
    const VkCommandPoolCreateInfo cmd_pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                                .queueFamilyIndex = w.instance.GetQueueFamilyIndex()};
    VkCommandPool cmd_pool = VK_NULL_HANDLE;
    vk.vkCreateCommandPool(device, &cmd_pool_info, nullptr, &cmd_pool);
    const VkCommandBufferAllocateInfo cmd_info{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                               .commandPool = cmd_pool,
                                               .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                               .commandBufferCount = 1};
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    vk.vkAllocateCommandBuffers(device, &cmd_info, &cmd);
    constexpr uint32_t chain[16] = {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                  .srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT,
                                  .dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    // Argument 1: into the scheduler's command buffer, submitted and finished after each recording as the host's.
    const bool submitted = state.range(0) != 0;
    recording_samples samples(state);
    for (auto _ : state) {
        VkCommandBuffer into = cmd;
        if (submitted) {
            into = w.scheduler.CommandBuffer();
        } else {
            vk.vkResetCommandPool(device, cmd_pool, 0);
            const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                                 .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
            vk.vkBeginCommandBuffer(cmd, &begin);
        }
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t m : chain) {
            vk.vkCmdBindPipeline(into, VK_PIPELINE_BIND_POINT_COMPUTE, c->pipelines[m].pipeline);
            vk.vkCmdBindDescriptorSets(into, VK_PIPELINE_BIND_POINT_COMPUTE, c->pipelines[m].layout, 0, 1,
                                       &c->sets[0][m][0].set, 0, nullptr);
            vk.vkCmdDispatch(into, 2, 2, 1);
            vk.vkCmdPipelineBarrier(into, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        }
        samples.add(state, Since(start));
        if (submitted)
            w.scheduler.Finish();
        else
            vk.vkEndCommandBuffer(cmd);
    }
    samples.report(state);
    vk.vkDestroyCommandPool(device, cmd_pool, nullptr);
    ffxFsr4V07DestroyContext(&model, nullptr);
    ffxFsr4VkDestroyContext(iface.context);
}
BENCHMARK(BM_RawRecord)->UseManualTime()->Arg(0)->Iterations(40000);
BENCHMARK(BM_RawRecord)->UseManualTime()->Arg(1)->Iterations(4000);

// The host against both raw recordings, by median and by mean (over the repetitions when there are several).
class Report : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name +
                                     (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            for (const char* counter : {"median_us", "mean_us"})
                if (const auto found = run.counters.find(counter); found != run.counters.end())
                    figures_[name + " " + counter] = found->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* raw : {"BM_RawRecord/0", "BM_RawRecord/1"}) {
            const char* what = raw[13] == '0' ? "never submitted" : "submitted like the host's";
            std::printf("host / raw (%s):", what);
            for (const char* counter : {"median_us", "mean_us"}) {
                const auto host = figures_.find(std::string("BM_HostRecord ") + counter);
                const auto base = figures_.find(std::string(raw) + " " + counter);
                if (host != figures_.end() && base != figures_.end())
                    std::printf(" %.2fx by %.*s (%.2f us / %.2f us)", host->second / base->second,
                                static_cast<int>(std::strlen(counter) - 3), counter, host->second, base->second);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> figures_;
};

}  // namespace

int main(int argc, char** argv) {
    return run_with_report<Report>(argc, argv);
}
