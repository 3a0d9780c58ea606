// Runs the camera-motion pass on lavapipe (validation layer on) for a scene described in a file and writes the
// motion image, for the numpy comparison. Input: u32 width, height, mode; the previous and current 864-byte camera
// blocks; f32 jitter x, y and previous jitter x, y; width x height f32 device depths; with mode 1 or 2 also
// width x height RGBA f32 texels of the third image. Output: width x height RG f16 texels. Exit 1 on any failure.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

using UpscalerTest::Image;

int main(int argc, char** argv) {
    if (argc != 3)
        return 1;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* words = reinterpret_cast<const uint32_t*>(data.data());
    const uint32_t w = words[0], h = words[1], mode = words[2];
    const auto* floats = reinterpret_cast<const float*>(data.data() + 12);
    const float* previous_block = floats;
    const float* current_block = floats + 216;
    const float* jitters = floats + 432;
    const float* depth = floats + 436;
    const float* third = depth + size_t(w) * h;
    if (data.size() != 12 + 4 * (436 + size_t(w) * h * (mode ? 5 : 1)))
        return 1;

    auto instance = VkTest::MakeInstance();
    VkTest::ValidationWatch watch(instance->GetInstance());
    {
        Vulkan::Scheduler scheduler(*instance, false);
        Vulkan::CameraMotion motion(*instance);
        // Two frames: the previous camera, then the current one.
        motion.OnConstants(previous_block);
        motion.OnDisplayPass({});
        motion.OnConstants(current_block);
        motion.jitter = {jitters[0], jitters[1]};
        motion.previous_jitter = {jitters[2], jitters[3]};
        if (!motion.current.valid || !motion.previous.valid)
            return 1;

        const auto depth_aspect = vk::ImageAspectFlagBits::eDepth, color = vk::ImageAspectFlagBits::eColor;
        using Usage = vk::ImageUsageFlagBits;
        Image depth_image = UpscalerTest::MakeImage(*instance, vk::Format::eD32Sfloat, w, h,
                                                    Usage::eSampled | Usage::eTransferDst, depth_aspect);
        Image output = UpscalerTest::MakeImage(*instance, vk::Format::eR16G16Sfloat, w, h,
                                               Usage::eStorage | Usage::eTransferSrc, color);
        Image object = UpscalerTest::MakeImage(*instance, vk::Format::eR32G32B32A32Sfloat, w, h,
                                               Usage::eSampled | Usage::eTransferDst, color);
        VkTest::HostBuffer upload(*instance, uint64_t(w) * h * 20);
        VkTest::HostBuffer readback(*instance, uint64_t(w) * h * 4);
        std::memcpy(upload.Data(), depth, size_t(w) * h * 4);
        if (mode)
            std::memcpy(upload.Data() + size_t(w) * h * 4, third, size_t(w) * h * 16);

        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        using UpscalerTest::ToGeneral;
        ToGeneral(cmd, depth_image.image, depth_aspect, vk::ImageLayout::eUndefined);
        ToGeneral(cmd, object.image, color, vk::ImageLayout::eUndefined);
        ToGeneral(cmd, output.image, color, vk::ImageLayout::eUndefined);
        cmd.copyBufferToImage(upload.Handle(), depth_image.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, {depth_aspect, 0, 0, 1}, {}, {w, h, 1}});
        cmd.copyBufferToImage(upload.Handle(), object.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{uint64_t(w) * h * 4, 0, 0, {color, 0, 0, 1}, {}, {w, h, 1}});
        ToGeneral(cmd, depth_image.image, depth_aspect);
        ToGeneral(cmd, object.image, color);
        if (mode == 0)
            motion.RecordMotion(cmd, depth_image.view, output.view, w, h, {});
        else
            motion.RecordPass(cmd, depth_image.view, output.view, w, h, object.view, mode);
        ToGeneral(cmd, output.image, color);
        cmd.copyImageToBuffer(output.image, vk::ImageLayout::eGeneral, readback.Handle(),
                              vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, {w, h, 1}});
        scheduler.Finish();
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(readback.Data()), std::streamsize(readback.Size()));
        for (Image* image : {&depth_image, &output, &object})
            UpscalerTest::DestroyImage(*instance, *image);
    }
    if (watch.Errors() != 0) {
        std::fprintf(stderr, "validation errors:\n%s", watch.Text().c_str());
        return 1;
    }
    return 0;
}
