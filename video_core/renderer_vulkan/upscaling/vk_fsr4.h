// The FSR 4 upscaler host: the one object through which the temporal upscaler runs the machine-learning
// upscaler. It records into the frame's command buffer, never submits, and keeps track of which of its frames the
// GPU has finished. The v07 model and its Vulkan back end are made on the first frame from the asset directory.
#pragma once

#include <cstdint>
#include <memory>

#include <vulkan/vulkan_core.h>

namespace Vulkan {

class Instance;
class Scheduler;

// What the FSR 4 paths need of the device.
struct Fsr4DeviceFacts {
    bool shader_float16 = false;
    bool shader_int8 = false;
    bool shader_int16 = false;
    bool integer_dot_product = false;
    bool compute_derivatives_extension = false;
    bool derivative_group_linear = false;
    bool storage_image_extended_formats = false;
    bool mixed_float_dot_product = false;
};
Fsr4DeviceFacts ReadFsr4DeviceFacts(const Instance& instance);
bool MeetsFsr4V07(const Fsr4DeviceFacts& facts);
bool MeetsFsr4Replay(const Fsr4DeviceFacts& facts);

class Fsr4Upscaler {
public:
    struct Image {
        VkImage image;
        VkImageView view;
        uint32_t width;
        uint32_t height;
    };

    struct Frame {
        VkCommandBuffer cmd;
        Image color;
        Image depth;
        Image motion;
        Image output;
        uint32_t renderWidth, renderHeight;
        int32_t preset;
        float jitter[2];
        float frameTime;
        float cameraNear, cameraFar;
        float verticalFov;
        float sharpness;
        bool sharpen;
        bool reset;
        bool autoExposure;
    };

    Fsr4Upscaler(const Instance& instance, Scheduler& scheduler);
    // With the device facts given instead of read from the instance: for tests of paths this device lacks.
    Fsr4Upscaler(const Instance& instance, Scheduler& scheduler, const Fsr4DeviceFacts& facts);
    ~Fsr4Upscaler();
    Fsr4Upscaler(const Fsr4Upscaler&) = delete;
    Fsr4Upscaler& operator=(const Fsr4Upscaler&) = delete;

    // Records one upscale; true when it was recorded.
    bool Record(const Frame& frame);
    // The problem text, or null; valid until the next Record.
    const char* Problem() const;
    bool Fatal() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Vulkan
