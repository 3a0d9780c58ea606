// The upscaler's GPU resources for one pair of sizes and one kind of input: the FSR 3.1 context (when FSR 3.1 is
// the back end), the motion, output, opaque-copy and reactive images, and the two TAA histories for TAA. A change
// of any part of the key rebuilds everything after the GPU has finished.
#pragma once

#include <array>
#include <cstdint>

#include "upscalers/fsr3_portable.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

class Instance;
class Scheduler;
class UpscalerPasses;

// The FSR 3.1 wrapper's device record as the upscaler fills it: the graphics queue, shader float16, subgroup size
// control and synchronization2 as the enabled extensions, mode 1, no allocator.
FfxVkPortableDeviceInfo MakeFsr3DeviceInfo(const Instance& instance);

// Views of mip 0 and layer 0 of texture-cache images, six at most: the least recently used is replaced, and its
// view destroyed once the GPU has finished the work recorded before.
class ViewCache {
public:
    ViewCache(vk::Device device, Scheduler& scheduler);
    ~ViewCache();
    ViewCache(const ViewCache&) = delete;
    ViewCache& operator=(const ViewCache&) = delete;

    // `uid` is the texture cache's identity of the image, so a new image at a reused handle gets a new view.
    vk::ImageView Get(vk::Image image, uint64_t uid, vk::Format format, vk::ImageAspectFlags aspect);

private:
    struct Entry {
        vk::Image image;
        uint64_t uid = 0;
        vk::Format format = vk::Format::eUndefined;
        vk::ImageAspectFlags aspect;
        vk::ImageView view;
        uint64_t last_use = 0;
    };
    vk::Device device;
    Scheduler& scheduler;
    std::array<Entry, 6> entries{};
    uint64_t clock = 0;
};

class UpscalerResources {
public:
    struct Key {
        uint32_t render_width = 0, render_height = 0, display_width = 0, display_height = 0;
        bool hdr = true;
        bool external = false;  // FSR 4 or DLSS: no FSR 3.1 context
        bool taa = false;
        bool operator==(const Key&) const = default;
    };
    struct OwnedImage {
        VideoCore::UniqueImage image;
        vk::ImageView view;
    };

    UpscalerResources(const Instance& instance, Scheduler& scheduler);
    ~UpscalerResources();
    UpscalerResources(const UpscalerResources&) = delete;
    UpscalerResources& operator=(const UpscalerResources&) = delete;

    // Makes the context and the images match `key`; true when they are ready. TAA needs the render size to equal
    // the display size; FSR 3.1 needs a valid create info and a context (which this build cannot make).
    bool Ensure(const Key& key);

    bool Ready() const { return context_ready; }
    const Key& Context() const { return context; }
    // The FSR 3.1 context of the current key; null for TAA, FSR 4 and DLSS, and in a build without the SDK.
    FfxVkPortableUpscaleContext* Fsr3Context() const { return fsr3_context; }

    OwnedImage motion, output, opaque, reactive;
    std::array<OwnedImage, 2> history;  // TAA only
    OwnedImage sharpen_scratch;
    uint32_t history_index = 0;
    bool reset_history = true;
    // A test seam: FSR 3.1 keys get their images without the SDK's context (so the reactive mask, which only FSR 3.1
    // reads, can be recorded and read back here); its dispatch then fails as it does without the SDK.
    bool fsr3_images_only = false;

    // Sharpens `image` (RGBA16F, GENERAL, storage) in place through a scratch copy when the sharpness setting is
    // above 1 (strength sharpness - 1, at most 1); false when nothing was recorded. The scratch follows the image's
    // size, re-made after the submitted work has finished.
    bool ExtraSharpen(vk::CommandBuffer cmdbuf, const UpscalerPasses& passes, vk::Image image, vk::ImageView view,
                      uint32_t width, uint32_t height, bool sharpen, float sharpness);

    // "Upscaler: <name> invalid:" and the name of every issue bit, lowest first.
    static void PrintIssues(const char* name, uint64_t issues);

private:
    void Make(OwnedImage& target, vk::Format format, uint32_t width, uint32_t height, vk::ImageUsageFlags usage);
    void Release(OwnedImage& target);

    const Instance& instance;
    Scheduler& scheduler;
    Key context;
    bool context_ready = false;
    FfxVkPortableUpscaleContext* fsr3_context = nullptr;
};

}  // namespace Vulkan
