// Runs the camera-motion pass on lavapipe (validation layer on) for a scene described in a file and writes the
// motion image, for the numpy comparison. Input: u32 width, height, mode; the previous and current 864-byte camera
// blocks; f32 jitter x, y and previous jitter x, y; width x height f32 device depths; with mode 1 or 2 also
// width x height RGBA f32 texels of the third image. Output: width x height RG f16 texels. Exit 1 on any failure.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/vulkan_scheduler/device_fixture.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

// Turns one input file into one GPU pass and one output file. The parsed floats feed the camera
// state and a single upload buffer, which is copied into a depth image and a four-channel image;
// the pass writes a third image that is copied to a readback buffer. All of this goes into one
// command buffer, with a layout barrier between steps, and the results are read after the
// scheduler finishes. Images are plain handles that main destroys itself, and validation errors
// are counted last.
struct Image {
    vk::Image image;
    vk::ImageView view;
    VmaAllocation allocation{};
};

// Makes a 2D image with one level and one layer, plus a view of the whole of it. A failed image
// creation ends the process with status 1, so callers get no error to check.
Image MakeImage(const Vulkan::Instance& instance, vk::Format format, uint32_t w, uint32_t h, vk::ImageUsageFlags usage,
                vk::ImageAspectFlags aspect) {
    const vk::ImageCreateInfo info{{}, vk::ImageType::e2D, format, {w, h, 1}, 1, 1, vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal, usage};
    const VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    Image image;
    VkImage raw{};
    // The C allocator call needs the plain Vulkan struct, and this reference views the C++ wrapper
    // as one without copying it.
    const VkImageCreateInfo& raw_info = info;
    if (vmaCreateImage(instance.GetAllocator(), &raw_info, &alloc, &raw, &image.allocation, nullptr) != VK_SUCCESS)
        std::exit(1);
    image.image = raw;
    image.view = instance.GetDevice()
                     .createImageView({{}, image.image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})
                     .value;
    return image;
}

// Waits for all earlier commands and makes their writes visible to all later ones, so one helper
// fits both the copies and the pass. Passing eUndefined as the old layout drops the contents,
// which suits images about to be fully written.
void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect, vk::ImageLayout from,
             vk::ImageLayout to) {
    const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                    vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                    from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                    {aspect, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &b});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 1;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* words = reinterpret_cast<const uint32_t*>(data.data());
    const uint32_t w = words[0], h = words[1], mode = words[2];
    const auto* floats = reinterpret_cast<const float*>(data.data() + 12);
    const float* previous_block = floats;
    // A camera block is 864 bytes, or 216 floats, so the current one starts at float 216, the four
    // jitter values at 432 and the depths at 436.
    const float* current_block = floats + 216;
    const float* jitters = floats + 432;
    const float* depth = floats + 436;
    // Points just past the depths, where the RGBA texels begin; they are read only when mode is
    // not 0.
    const float* third = depth + size_t(w) * h;
    // The size must match exactly, so both a short file and trailing bytes are refused. Each texel
    // takes one float in mode 0 and five otherwise: a 2x2 input is 1772 bytes in mode 0 and 1836
    // in mode 1.
    if (data.size() != 12 + 4 * (436 + size_t(w) * h * (mode ? 5 : 1)))
        return 1;

    auto instance = VkTest::MakeInstance();
    VkTest::ValidationWatch watch(instance->GetInstance());
    {
        Vulkan::Scheduler scheduler(*instance, false);
        Vulkan::CameraMotion motion(*instance);
        // Two frames: the previous camera, then the current one.
        motion.OnConstants(previous_block);
        // Ends the first frame, so that the block given next becomes the current camera and the
        // first one the previous.
        motion.OnDisplayPass({});
        motion.OnConstants(current_block);
        motion.jitter = {jitters[0], jitters[1]};
        motion.previous_jitter = {jitters[2], jitters[3]};
        // Both cameras must have been accepted, since the pass relates one frame to the other.
        if (!motion.current.valid || !motion.previous.valid)
            return 1;

        const auto depth_aspect = vk::ImageAspectFlagBits::eDepth, color = vk::ImageAspectFlagBits::eColor;
        using Usage = vk::ImageUsageFlagBits;
        Image depth_image = MakeImage(*instance, vk::Format::eD32Sfloat, w, h, Usage::eSampled | Usage::eTransferDst,
                                      depth_aspect);
        Image output = MakeImage(*instance, vk::Format::eR16G16Sfloat, w, h, Usage::eStorage | Usage::eTransferSrc,
                                 color);
        Image object = MakeImage(*instance, vk::Format::eR32G32B32A32Sfloat, w, h,
                                 Usage::eSampled | Usage::eTransferDst, color);
        // Holds 20 bytes per texel: 4 for the depth and 16 for the four floats of the third image.
        // The readback needs 4, for two 16-bit floats.
        VkTest::HostBuffer upload(*instance, uint64_t(w) * h * 20);
        VkTest::HostBuffer readback(*instance, uint64_t(w) * h * 4);
        std::memcpy(upload.Data(), depth, size_t(w) * h * 4);
        if (mode)
            std::memcpy(upload.Data() + size_t(w) * h * 4, third, size_t(w) * h * 16);

        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        Barrier(cmd, depth_image.image, depth_aspect, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        Barrier(cmd, object.image, color, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmd.copyBufferToImage(upload.Handle(), depth_image.image, vk::ImageLayout::eTransferDstOptimal,
                              vk::BufferImageCopy{0, 0, 0, {depth_aspect, 0, 0, 1}, {}, {w, h, 1}});
        // The offset skips the depth plane and must match where the third image's texels were
        // placed in the upload buffer. The copy runs in mode 0 too, but that pass is not given
        // this view.
        cmd.copyBufferToImage(upload.Handle(), object.image, vk::ImageLayout::eTransferDstOptimal,
                              vk::BufferImageCopy{uint64_t(w) * h * 4, 0, 0, {color, 0, 0, 1}, {}, {w, h, 1}});
        Barrier(cmd, depth_image.image, depth_aspect, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral);
        Barrier(cmd, object.image, color, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral);
        // The output has no upload, so it goes straight from undefined to the layout the pass
        // writes in.
        Barrier(cmd, output.image, color, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
        if (mode == 0)
            motion.RecordMotion(cmd, depth_image.view, output.view, w, h, {});
        else
            motion.RecordPass(cmd, depth_image.view, output.view, w, h, object.view, mode);
        // Makes the copy below wait for the pass's writes, besides changing the layout.
        Barrier(cmd, output.image, color, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
        cmd.copyImageToBuffer(output.image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(),
                              vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, {w, h, 1}});
        // The readback and the destruction of the images must come after this, because the
        // recorded commands use them.
        scheduler.Finish();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before cleanup starts.
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(readback.Data()), std::streamsize(readback.Size()));
        for (Image* image : {&depth_image, &output, &object}) {
            instance->GetDevice().destroyImageView(image->view);
            vmaDestroyImage(instance->GetAllocator(), static_cast<VkImage>(image->image), image->allocation);
        }
    }
    // Checked after the inner scope has closed, so errors raised while the images, buffers, pass
    // and scheduler are torn down count as well. The output file exists by then, so the exit
    // status is what tells a failed run.
    if (watch.Errors() != 0) {
        std::fprintf(stderr, "validation errors:\n%s", watch.Text().c_str());
        return 1;
    }
    return 0;
}
