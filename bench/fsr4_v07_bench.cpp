// Recording one v07 upscale (16 jobs: exposure, pre, twelve model passes, post, sharpening) through the FSR 4
// host, against the same 16 dispatches recorded raw with prebuilt descriptor sets. Target: at most 3 times the raw
// recording. Runs on the synthetic test assets.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/upscalers/fsr4_device.h"
#include "upscalers/fsr4_v07_assets.h"
#include "upscalers/fsr4_vk_context.h"
#include "video_core/renderer_vulkan/vk_fsr4.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using namespace fsr4_test;

struct World {
    Vulkan::Instance instance{Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false};
    Vulkan::Scheduler scheduler{instance, true};
    TestImage color{instance, VK_FORMAT_R16G16B16A16_SFLOAT, 24, 16};
    TestImage depth{instance, VK_FORMAT_R32_SFLOAT, 24, 16};
    TestImage motion{instance, VK_FORMAT_R16G16_SFLOAT, 24, 16};
    TestImage output{instance, VK_FORMAT_R16G16B16A16_SFLOAT, 32, 24};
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
    Vulkan::Fsr4Upscaler::Frame f{};
    f.color = {w.color.Handle(), w.color.view, 24, 16};
    f.depth = {w.depth.Handle(), w.depth.view, 24, 16};
    f.motion = {w.motion.Handle(), w.motion.view, 24, 16};
    f.output = {w.output.Handle(), w.output.view, 32, 24};
    f.renderWidth = 24;
    f.renderHeight = 16;
    f.sharpen = true;
    f.sharpness = 0.5f;
    f.autoExposure = true;
    return f;
}

void BM_HostRecord(benchmark::State& state) {
    World& w = GetWorld();
    Vulkan::Fsr4Upscaler host(w.instance, w.scheduler);
    Vulkan::Fsr4Upscaler::Frame f = MakeFrame(w);
    for (auto _ : state) {
        VkCommandBuffer cmd = w.scheduler.CommandBuffer();
        for (TestImage* image : {&w.color, &w.depth, &w.motion, &w.output})
            Define(cmd, *image);
        f.cmd = cmd;
        const auto start = std::chrono::steady_clock::now();
        const bool recorded = host.Record(f);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!recorded)
            state.SkipWithError(host.Problem() ? host.Problem() : "not recorded");
        w.scheduler.Finish();
    }
}
BENCHMARK(BM_HostRecord)->UseManualTime();

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same dispatches with the back end's own pipelines, sets allocated and written once, recorded into a
// command buffer that is reset and never submitted.
void BM_RawRecord(benchmark::State& state) {
    World& w = GetWorld();
    const auto& vk = VULKAN_HPP_DEFAULT_DISPATCHER;
    const VkDevice device = w.instance.GetDevice();
    Fsr4V07AssetSet set;
    ffxFsr4V07BuildAssetSet(0, 32, 24, &set);
    constexpr uint32_t order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kFsr4AssetPost, kFsr4AssetRcas,
                                    kFsr4AssetSpd};
    std::array<std::vector<uint8_t>, 16> modules;
    std::array<std::string, 16> entries;
    Fsr4VkCreateDesc desc{};
    desc.device = device;
    desc.physical_device = w.instance.GetPhysicalDevice();
    for (uint32_t k = 0; k < 16; ++k) {
        modules[k] = ReadBytes(std::string(FSR4_ASSET_DIR) + "/" + set.names[order[k]]);
        entries[k] = k >= 1 && k <= 12 ? "fsr4_model_v07_i8_pass" + std::to_string(k) : "main";
        desc.modules[k] = {modules[k].data(), modules[k].size(), entries[k].c_str()};
    }
    std::vector<uint8_t> scratch(ffxFsr4VkGetScratchMemorySize());
    desc.scratch = {scratch.data(), scratch.size()};
    Fsr4Interface iface{};
    uint32_t id = 0;
    if (ffxFsr4VkCreateContext(&desc, &iface) != VK_SUCCESS || iface.cbCreateBackendCtx(&iface, 22, nullptr, &id)) {
        state.SkipWithError("back end");
        return;
    }
    auto* c = static_cast<Fsr4Vk::Context*>(iface.context);
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 32},
                                          {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 64}, {VK_DESCRIPTOR_TYPE_SAMPLER, 16},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 64}};
    const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                               .maxSets = 16, .poolSizeCount = 5, .pPoolSizes = sizes};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    vk.vkCreateDescriptorPool(device, &pool_info, nullptr, &pool);
    std::array<VkDescriptorSet, 16> sets{};
    for (uint32_t m = 0; m < 16; ++m) {
        const VkDescriptorSetAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                                .descriptorPool = pool, .descriptorSetCount = 1,
                                                .pSetLayouts = &c->pipelines[m].set_layout};
        vk.vkAllocateDescriptorSets(device, &alloc, &sets[m]);
    }
    const VkCommandPoolCreateInfo cmd_pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                                .queueFamilyIndex = w.instance.GetQueueFamilyIndex()};
    VkCommandPool cmd_pool = VK_NULL_HANDLE;
    vk.vkCreateCommandPool(device, &cmd_pool_info, nullptr, &cmd_pool);
    const VkCommandBufferAllocateInfo cmd_info{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                               .commandPool = cmd_pool, .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                               .commandBufferCount = 1};
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    vk.vkAllocateCommandBuffers(device, &cmd_info, &cmd);
    constexpr uint32_t chain[16] = {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                  .srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT,
                                  .dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    for (auto _ : state) {
        vk.vkResetCommandPool(device, cmd_pool, 0);
        const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                             .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
        vk.vkBeginCommandBuffer(cmd, &begin);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t m : chain) {
            vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c->pipelines[m].pipeline);
            vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c->pipelines[m].layout, 0, 1, &sets[m],
                                       0, nullptr);
            vk.vkCmdDispatch(cmd, 2, 2, 1);
            vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                    0, 1, &barrier, 0, nullptr, 0, nullptr);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        vk.vkEndCommandBuffer(cmd);
    }
    vk.vkDestroyCommandPool(device, cmd_pool, nullptr);
    vk.vkDestroyDescriptorPool(device, pool, nullptr);
    iface.cbDestroyBackendCtx(&iface, id);
    ffxFsr4VkDestroyContext(iface.context);
}
BENCHMARK(BM_RawRecord)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
