// The DLSS bridge: DLSS super resolution for the upscaler and DLSS Frame Generation for the frame generator,
// through a plug-in library of our own ("zeltor_dlss.so", or the older "brannik_dlss.so") that drives NVIDIA's
// runtime ("nvngx_dlss.so"); both lie beside the executable. The plug-in is opened by full path and never unloaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Dlss {
public:
    static constexpr const char* BridgeName = "zeltor_dlss.so";
    static constexpr const char* OldBridgeName = "brannik_dlss.so";
    static constexpr const char* NgxName = "nvngx_dlss.so";

    struct Resource {
        vk::Image image;
        vk::ImageView view;
        vk::Format format = vk::Format::eUndefined;
        uint32_t aspect = 0;  // 1 colour, 2 depth
        uint32_t width = 0;
        uint32_t height = 0;
    };
    struct FeatureDesc {
        uint32_t render_width = 0, render_height = 0, output_width = 0, output_height = 0;
        uint32_t quality = 0;  // QualityForScale
        bool hdr = false;      // the input is the HDR scene colour, not the tone-mapped frame
        bool operator==(const FeatureDesc&) const = default;
    };
    struct Frame {
        Resource color, depth, motion, output;
        float jitter_x = 0, jitter_y = 0;
        bool reset = false;
        float frame_time_ms = 0;
        float sharpness = 0;  // 0 to 1
    };
    struct FrameGenDesc {
        uint32_t output_width = 0, output_height = 0;
        vk::Format output_format = vk::Format::eUndefined;
        uint32_t depth_width = 0, depth_height = 0;
        bool operator==(const FrameGenDesc&) const = default;
    };
    struct FrameGenFrame {
        Resource hudless, depth, motion, output, ui;  // ui.image null: no UI image
        float jitter_x = 0, jitter_y = 0, camera_near = 0, camera_far = 0, vertical_fov = 0;
        bool extra_flag = false, reset = false;
        uint32_t frame_count = 0, frame_index = 0;
    };

    // The process-wide bridge, made on the first call from the executable's directory; null when ZELTOR_DLSS
    // begins with "0" or the plug-in or the runtime file is missing. It is shut down by the device's owner before
    // the device goes (Shutdown), never from an exit handler.
    static Dlss* Get();
    // The bridge for the plug-in in `directory` as Get makes it (null on the same conditions, without the
    // environment switch); for Get and for tests that place plug-ins of their own.
    static std::unique_ptr<Dlss> Open(const std::string& directory);

    ~Dlss();
    Dlss(const Dlss&) = delete;
    Dlss& operator=(const Dlss&) = delete;

    // Start-up, in this order, each only while no earlier step failed. The names added stay valid for the process.
    void AppendInstanceExtensions(std::vector<const char*>& names);
    void AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                std::vector<const char*>& names);
    void Initialize(vk::Instance instance, vk::PhysicalDevice physical_device, vk::Device device);

    bool Available() const;
    std::string Problem() const;

    bool HasFeature(const FeatureDesc& desc) const;
    bool CreateFeature(vk::CommandBuffer cmdbuf, const FeatureDesc& desc);
    bool Evaluate(vk::CommandBuffer cmdbuf, const Frame& frame);
    void ReleaseFeature();

    int FrameGenMaxCount() const;
    bool HasFrameGen(const FrameGenDesc& desc) const;
    bool CreateFrameGen(vk::CommandBuffer cmdbuf, const FrameGenDesc& desc);
    bool EvaluateFrameGen(vk::CommandBuffer cmdbuf, const FrameGenFrame& frame);
    void ReleaseFrameGen();

    // Ends every feature and the plug-in; the bridge stays loaded but unavailable.
    void Shutdown();

    // Quality level 0 to 4 for output width over render width.
    static int QualityForScale(float scale);

    struct Impl;

private:
    explicit Dlss(std::unique_ptr<Impl> impl);
    friend struct DlssTesting;

    std::unique_ptr<Impl> impl;
};

}  // namespace Vulkan
