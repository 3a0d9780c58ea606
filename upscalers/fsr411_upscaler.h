// The FSR 4.1.1 replay upscaler: a fixed chain of 29 compute passes whose SPIR-V modules and initial data are
// read from an asset directory, reflected, and turned into push-descriptor pipelines. It records into the
// caller's command buffer and never submits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace Fsr411 {

struct Frame {
    struct Image {
        VkImage image;
        VkImageView view;
        uint32_t width;
        uint32_t height;
    };
    VkCommandBuffer cmd;
    Image color;
    Image depth;
    Image motion;
    Image output;
    uint32_t renderWidth, renderHeight;
    bool useModel1;
    float jitter[2];
    float motionScale[2];
    float preExposure;
    float sharpness;
    bool sharpen;
    bool reset;
    bool autoExposure;
};

struct Binding {
    uint32_t binding;
    VkDescriptorType type;
    std::string name;
};

struct Reflection {
    std::string entry = "main";
    uint32_t local_size[3] = {1, 1, 1};
    std::vector<Binding> bindings;
};

// A minimal reflection of a pass module: its entry point, local size and named bindings.
bool Reflect(const std::vector<uint32_t>& words, Reflection& out, std::string& error);

// The IEEE half-precision pattern of `x`, rounded to nearest even.
uint16_t HalfNearestEven(float x);

class Upscaler {
public:
    Upscaler(VkPhysicalDevice physical_device, VkDevice device, std::string directory);
    ~Upscaler();
    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    bool Record(const Frame& frame);
    const std::string& Error() const;
    std::string Describe() const;
    // Whether the last Record got as far as taking a constant and query slot (its work may be in the command
    // buffer even when it failed afterwards).
    bool UsedSlot() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Fsr411
