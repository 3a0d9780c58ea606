/*
 * Picks the upscaled frames to dump and reads their images back into raw files. A DumpBurst polls
 * for its trigger file and numbers the frames of a burst; DumpImages then records copies into
 * host-visible buffers and leaves the file writes to operations the scheduler runs later. The
 * output directory is settled at its first use, so the check that starts a burst and the later
 * writes go by the same path.
 */
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/switches.h"
#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

namespace {
std::atomic<bool> any_frame_asked{false};
}  // namespace

DumpBurst::DumpBurst(std::string trigger_path, int frames) : trigger{std::move(trigger_path)}, length{std::max(frames, 1)} {}

DumpBurst& DumpBurst::Process() {
    static DumpBurst burst = [] {
        const char* path = Common::Switch("ZELTOR_DUMP_TRIGGER");
        const char* frames = Common::Switch("ZELTOR_DUMP_FRAMES");
        return DumpBurst(path ? path : "", frames ? std::atoi(frames) : 8);
    }();
    return burst;
}

bool DumpBurst::AnyFrameAsked() {
    return any_frame_asked.load(std::memory_order_relaxed);
}

// Both the polling and the index advance by calls, so an extra call in a frame would skip a
// number. With a length of 3, the call that finds the trigger returns 0 and leaves `remaining` at
// 2 and `next_index` at 1; the next two calls return 1 and 2, and then polling resumes.
int DumpBurst::Next() {
    // Set ahead of the empty-trigger return, so AnyFrameAsked also answers true in a process that
    // has no dumping configured.
    any_frame_asked.store(true, std::memory_order_relaxed);
    if (trigger.empty())
        return -1;
    int result;
    if (remaining > 0) {
        result = next_index;
    } else {
        // Only calls outside a burst are counted, so the file system is touched on the 30th, 60th
        // and so on of those rather than every frame.
        if (++calls % 30 != 0)
            return -1;
        std::error_code error;
        // The trigger is taken either way; without a directory to go to, no burst starts.
        if (!std::filesystem::remove(trigger, error) || !DumpDirectoryReady(UpscalerDumpDirectory(), "burst"))
            return -1;
        result = 0;
        remaining = length;
    }
    --remaining;
    next_index = result + 1;
    return result;
}

std::string DumpDirectory() {
    const char* dir = Common::Switch("ZELTOR_DUMP_DIR");
    return dir && *dir ? dir : "out/dump";
}

const std::string& UpscalerDumpDirectory() {
    static const std::string dir = DumpDirectory();
    return dir;
}

void DumpImages(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmdbuf, int frame_index,
                std::initializer_list<DumpImage> images) {
    const std::string& dir = UpscalerDumpDirectory();
    // The images stay in layout GENERAL, so one global memory barrier is enough to make earlier
    // writes visible to all the copies below.
    const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                    vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &before});
    const VmaAllocator allocator = instance.GetAllocator();
    for (const DumpImage& image : images) {
        const uint64_t size = uint64_t(image.width) * image.height * image.bytes_per_pixel;
        const VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        VmaAllocationCreateInfo ai{};
        ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
        ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
        VkBuffer buffer{};
        VmaAllocation allocation{};
        VmaAllocationInfo info{};
        // Vulkan does not allow a buffer of size 0, hence the test before the call. A failure
        // skips this image alone and the others are still dumped.
        if (size == 0 || vmaCreateBuffer(allocator, &ci, &ai, &buffer, &allocation, &info) != VK_SUCCESS) {
            std::printf("Dump: no host memory for %s\n", image.name);
            continue;
        }
        // A row length and image height of 0 mean tightly packed texels, which is what `size` was
        // computed for.
        const vk::BufferImageCopy copy{0, 0, 0, {image.aspect, 0, 0, 1}, {}, {image.width, image.height, 1}};
        cmdbuf.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, vk::Buffer(buffer), copy);
        char path[512];
        std::snprintf(path, sizeof(path), "%s/f%03d_%s_%ux%u_%s.raw", dir.c_str(), frame_index, image.name,
                      image.width, image.height, image.label);
        // Runs after this function has returned, so everything is captured by value and the path
        // is copied out of the loop's local array. The buffer has to outlive the GPU's copy, which
        // is why it is destroyed in here.
        scheduler.DeferPriorityOperation([allocator, buffer, allocation, info, size, file = std::string(path)] {
            // Needed before the CPU reads, in case the allocation landed in memory that is not
            // host-coherent.
            vmaInvalidateAllocation(allocator, allocation, 0, VK_WHOLE_SIZE);
            WriteDumpFile(file, info.pMappedData, size);
            vmaDestroyBuffer(allocator, buffer, allocation);
        });
    }
    // The copies only read the images, so later writers have to wait for them but need no access
    // masks.
    const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eAllTransfer, {},
                                   vk::PipelineStageFlagBits2::eAllCommands, {}};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &after});
    std::printf("Dump: frame %d -> %s\n", frame_index, dir.c_str());
    std::fflush(stdout);
}

}  // namespace Vulkan
