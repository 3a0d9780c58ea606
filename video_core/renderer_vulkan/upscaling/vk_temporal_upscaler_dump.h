// Raw dumps of the upscaler's images for a burst of frames: a trigger file starts a burst, and each image of a
// frame in it is read back and written as "f%03d_<name>_<w>x<h>_<label>.raw" (texels tightly packed, no header)
// once the GPU has finished.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

struct DumpImage {
    vk::Image image;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;
    const char* name = "";
    const char* label = "";
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
};

// Which upscaled frames belong to a dump burst. The trigger file is looked at every 30th call while no burst runs
// and consumed when it is found; a burst is `frames` long (values below 1 give 1) and starts only when the dump
// directory exists (else the reason is printed).
class DumpBurst {
public:
    // An empty trigger path: nothing is ever dumped and the file system is never touched.
    DumpBurst(std::string trigger_path, int frames);
    // ZELTOR_DUMP_TRIGGER and ZELTOR_DUMP_FRAMES (default 8), read once.
    static DumpBurst& Process();

    // This frame's index within the burst, or -1. Called once per upscaled frame.
    int Next();
    // True once any burst has been asked about a frame: this process has upscaled one.
    static bool AnyFrameAsked();

private:
    std::string trigger;
    int length;
    int remaining = 0;
    int next_index = 0;
    int calls = 0;
};

// ZELTOR_DUMP_DIR when set and not empty, else "out/dump"; not created.
std::string DumpDirectory();
// DumpDirectory as it was at the first use: where DumpImages writes.
const std::string& UpscalerDumpDirectory();

// Records the read-back of each image (mip 0, layer 0, in layout GENERAL) into `cmdbuf` and queues the file writes
// after the GPU work; an image without host memory for its copy is skipped with a message.
void DumpImages(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmdbuf, int frame_index,
                std::initializer_list<DumpImage> images);

}  // namespace Vulkan
