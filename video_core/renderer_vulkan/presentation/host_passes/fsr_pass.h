// FSR 1 on the picture about to be shown: EASU upsampling from the input size to the output size, optionally
// followed by RCAS sharpening, as two compute dispatches. Also the push-constant words of both filters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan::HostPasses {

// The 80-byte push-constant block of both filters: Const0 to Const3 and Sample, four words each.
using FsrConstants = std::array<uint32_t, 20>;

// FSR 1's table-driven float-to-half conversion: truncates the mantissa, gives denormals or zero for small
// magnitudes and 0x7BFF for large ones, infinities and NaN.
uint16_t HalfFromFloatTruncating(float value);

FsrConstants EasuConstants(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height,
                           bool sample);
FsrConstants RcasConstants(float attenuation, bool hdr);

// The arithmetic the filters run in. Both forms read the same push-constant words.
enum class FsrPrecision {
    Half,  // 16-bit floats, for a device that computes in them natively
    Full,  // 32-bit floats
};
// Half precision only on a GPU with 16-bit float and integer arithmetic: a CPU device emulates it at a cost of
// several conversions per operation.
FsrPrecision FsrPrecisionFor(vk::PhysicalDeviceType type, bool shader_float16, bool shader_int16);

class FsrPass {
public:
    struct Settings {
        bool enable = true;
        bool use_rcas = true;
        float rcas_attenuation = 0.25f;
    };

    // The sharpening strength setting (0 to 100; anything else counts as 75) as an attenuation in stops.
    static float RcasAttenuation(int32_t strength);
    // Whether Render records anything for these sizes: sharpening at equal sizes, or upscaling into a frame that is
    // larger in both dimensions.
    static bool Runs(const Settings& settings, vk::Extent2D in, vk::Extent2D out);

    // `is_free` answers whether the submission of a tick given to Render has finished on the GPU; images replaced
    // after a size change are destroyed only then.
    void Create(vk::Device device, VmaAllocator allocator, uint32_t num_frames,
                std::function<bool(uint64_t)> is_free, FsrPrecision precision);
    // The device must be idle.
    void Destroy();

    // The input view must be in SHADER_READ_ONLY_OPTIMAL with its writes visible to compute-shader reads, and no
    // rendering open on the command buffer. Returns the output view, left in SHADER_READ_ONLY_OPTIMAL and visible
    // to shader reads in all later stages, or the input view when nothing runs. `tick` is the submission the
    // command buffer belongs to.
    vk::ImageView Render(vk::CommandBuffer cmdbuf, vk::ImageView input, vk::Extent2D in, vk::Extent2D out,
                         const Settings& settings, bool hdr, uint64_t tick);
    // A tick for work recorded outside the schedulers that `is_free` knows (the start-up warm-up): what it uses is
    // kept until ReleaseAfterIdle.
    static constexpr uint64_t kHeldTick = ~uint64_t{0};
    // After the caller has waited for every use of kHeldTick: frees the images replaced meanwhile and lets the
    // current ones be replaced by later ticks as usual.
    void ReleaseAfterIdle();

    // The image behind the view the last recorded pass returned, for reading it back.
    vk::Image LastOutputImage() const { return last_output; }
    // Images replaced after a size change and waiting for their last submission to finish.
    size_t RetiredCount() const { return retired.size(); }
    FsrPrecision Precision() const { return precision; }

private:
    struct Img {
        uint8_t id = 0;
        bool dirty = true;
        uint64_t last_tick = 0;
        VideoCore::UniqueImage intermediary_image;
        vk::ImageView intermediary_image_view;
        VideoCore::UniqueImage output_image;
        vk::ImageView output_image_view;
    };
    struct Retired {
        uint64_t tick;
        VideoCore::UniqueImage image;
        vk::ImageView view;
    };

    void ResizeAndInvalidate(uint32_t width, uint32_t height);
    void CreateImages(Img& img);
    void CollectRetired();

    vk::Device device;
    uint32_t num_frames = 0;
    FsrPrecision precision = FsrPrecision::Full;
    vk::DescriptorSetLayout descriptor_set_layout;
    vk::Sampler sampler;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline easu_pipeline;
    vk::Pipeline rcas_pipeline;
    vk::Extent2D cur_size{0, 0};
    uint32_t cur_image = 0;
    std::vector<Img> imgs;
    std::vector<Retired> retired;
    vk::Image last_output;
    std::function<bool(uint64_t)> is_free;
};

}  // namespace Vulkan::HostPasses
