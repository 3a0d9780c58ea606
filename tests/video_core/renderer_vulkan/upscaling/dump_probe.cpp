// Dumps three images of known contents on lavapipe (validation layer on) into ZELTOR_DUMP_DIR, for the numpy reader:
// a 7x5 RGBA8 pattern, a 1920x1080 RGBA32F image cleared to (0.25, -2, 1e6, 1) and a 6x4 D32 depth of 0.375.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"

// Records the uploads, clears and dump of three images into one command buffer, has the scheduler
// finish it, and waits for the last file to appear before destroying the images. The inner scope
// ends the scheduler and upload buffer before the validation errors are counted, and that count
// alone decides the exit code.
int main() {
    auto instance = VkTest::MakeInstance();
    VkTest::ValidationWatch watch(instance->GetInstance());
    {
        Vulkan::Scheduler scheduler(*instance, false);
        const auto color = vk::ImageAspectFlagBits::eColor, depth_aspect = vk::ImageAspectFlagBits::eDepth;
        using UpscalerTest::Image;
        using UpscalerTest::ToGeneral;
        // Sampled only because every test image gets a view.
        const auto usage = vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eTransferSrc |
                           vk::ImageUsageFlagBits::eSampled;
        Image pattern = UpscalerTest::MakeImage(*instance, vk::Format::eR8G8B8A8Unorm, 7, 5, usage);
        Image big = UpscalerTest::MakeImage(*instance, vk::Format::eR32G32B32A32Sfloat, 1920, 1080, usage);
        Image depth = UpscalerTest::MakeImage(*instance, vk::Format::eD32Sfloat, 6, 4, usage, depth_aspect);
        VkTest::HostBuffer upload(*instance, 7 * 5 * 4);
        // One texel per word, red in the low byte on a little-endian host: i = 1 gives bytes 1, 3,
        // 200, 254 and the last, i = 34, gives 34, 102, 200, 221. The largest green, 102, fits its
        // byte, so no channel spills into the next.
        for (uint32_t i = 0; i < 35; ++i) {
            const uint32_t word = i | ((i * 3) << 8) | (200u << 16) | (uint32_t(255 - i) << 24);
            std::memcpy(upload.Data() + 4 * i, &word, 4);
        }
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        // Coming from eUndefined discards old contents, which is fine as each image is then
        // written whole. The copy and clears below name eGeneral, so these transitions must be
        // recorded first.
        ToGeneral(cmd, pattern.image, color, vk::ImageLayout::eUndefined);
        ToGeneral(cmd, big.image, color, vk::ImageLayout::eUndefined);
        ToGeneral(cmd, depth.image, depth_aspect, vk::ImageLayout::eUndefined);
        // Row length and image height of 0 mean tightly packed rows, matching the 4 * i offsets of
        // the upload.
        cmd.copyBufferToImage(upload.Handle(), pattern.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, {7, 5, 1}});
        cmd.clearColorImage(big.image, vk::ImageLayout::eGeneral,
                            vk::ClearColorValue{std::array{0.25f, -2.0f, 1e6f, 1.0f}},
                            vk::ImageSubresourceRange{color, 0, 1, 0, 1});
        cmd.clearDepthStencilImage(depth.image, vk::ImageLayout::eGeneral, vk::ClearDepthStencilValue{0.375f, 0},
                                   vk::ImageSubresourceRange{depth_aspect, 0, 1, 0, 1});
        // The 3 shows up as f003 in the file name awaited below. The number after each size is
        // bytes per texel: 16 for four 32-bit floats.
        Vulkan::DumpImages(*instance, scheduler, cmd, 3,
                           {{pattern.image, 7, 5, 4, "input", "rgba"},
                            {big.image, 1920, 1080, 16, "previous_history", "rgba32f"},
                            {depth.image, 6, 4, 4, "depth", "f32", depth_aspect}});
        scheduler.Finish();
        // The files are written on the scheduler's priority thread once the GPU is done.
        const std::string last = Vulkan::DumpDirectory() + "/f003_depth_6x4_f32.raw";
        // Polls for at most 500 x 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && !std::filesystem::exists(last); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (Image* image : {&pattern, &big, &depth})
            UpscalerTest::DestroyImage(*instance, *image);
    }
    // Read after the scope closes, so errors raised during teardown count too.
    if (watch.Errors() != 0) {
        std::fprintf(stderr, "validation errors:\n%s", watch.Text().c_str());
        return 1;
    }
    return 0;
}
