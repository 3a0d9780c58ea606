// The upscaler's redirection of the passes drawn after the upscale, in the scaled-output style: passes onto the
// scene colour and depth targets go to the output-size UI images, and the final pass into a video-out display
// buffer goes to an output-size display image of that buffer, which the presenter shows in place of the buffer.
// Also the cache of reinterpreting views ("mirrors") through which those images are rendered into and sampled.
//
// The three redirect hooks run on the thread that records draws; DisplayOverride runs on the presenter's frame
// preparation. The display images, and the recording of the display pass's barriers, blit and dumps, are guarded
// by one mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class Instance;
class Scheduler;

// One view of an image in a format and swizzle of its own.
struct MirrorView {
    vk::Format format = vk::Format::eUndefined;
    vk::ComponentMapping mapping;
    vk::UniqueImageView view;
};

// The view of mip 0, layer 0 of a colour image in this format and swizzle, usable for sampling and as a colour
// attachment; made once per list and kept until the list is cleared.
vk::ImageView Mirror(vk::Device device, vk::Image image, std::vector<MirrorView>& views, vk::Format format,
                     vk::ComponentMapping mapping);

class DisplayRedirect {
public:
    // What the rasterizer attaches in place of a guest target.
    struct Target {
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eGeneral;
        vk::Extent2D extent;
        // The UI image or UI depth: the game's 1920x1080 viewport maps onto the output size. Clear for a display
        // image, whose viewport scales by the target over the guest image.
        bool native_ui = false;
    };
    // What the presenter shows in place of a flipped display buffer.
    struct Display {
        vk::Image image;
        vk::Format format = vk::Format::eUndefined;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    // The upscaler's per-frame fields that the hooks read and write; the upscaler owns them (draw thread).
    struct FrameState {
        bool ui_active = false;             // UI redirection in force this frame (set by the upscale)
        bool display_armed = false;         // ui_active of the frame before: display passes are redirected
        bool sampled_barrier_done = false;  // the frame's barrier before the UI image is sampled was recorded
        Common::SlotId ui_color_target;
        Common::SlotId ui_depth_target;
        vk::Image ui_image;
        std::vector<MirrorView>* mirror_views = nullptr;  // of ui_image
        vk::ImageView ui_depth_view;
        uint32_t ui_width = 0;
        uint32_t ui_height = 0;
    };
    // What the redirection asks of the rest of the system.
    struct Services {
        // The guest address of a slot's texture-cache image, marking the image used.
        std::function<uint64_t(Common::SlotId)> guest_address;
        // Whether an address is a registered display buffer.
        std::function<bool(uint64_t)> is_display_buffer;
        // Told about every redirected display buffer (the frame generator); may be empty.
        std::function<void(uint64_t)> tag_display;
        // True when the last flipped buffer is the console's A8R8G8B8 sRGB format.
        const std::atomic<bool>* display_bgra = nullptr;
    };
    // Switches read once from the environment: ZELTOR_DISPLAY_BLIT, ZELTOR_PRESENT_DUMP_TRIGGER,
    // ZELTOR_PRESENT_DUMP_COUNT.
    struct Options {
        bool display_blit = true;       // the UI image is blitted into the display image; the pass draws into a sink
        std::string dump_trigger;       // empty: no present dumps
        int dump_count = 1;             // present dumps per trigger
        static Options FromEnvironment();
    };

    // Services over the texture cache and the frame capture's display-buffer list.
    static Services CacheServices(VideoCore::TextureCache& cache, const std::atomic<bool>& display_bgra);

    DisplayRedirect(const Instance& instance, Scheduler& scheduler, Services services, Options options);
    ~DisplayRedirect();
    DisplayRedirect(const DisplayRedirect&) = delete;
    DisplayRedirect& operator=(const DisplayRedirect&) = delete;

    // Colour attachment 0 of a pass: the UI image for the UI colour target while UI redirection is on; the display
    // image (or its sink, with the UI image blitted into the display image) for a display buffer while armed. Any
    // other target disarms the display redirection for the rest of the frame.
    bool RedirectColor(FrameState& frame, Common::SlotId id, const VideoCore::ImageViewInfo& info, Target& target);
    // The depth attachment: the UI depth for the UI depth target while UI redirection is on.
    bool RedirectDepth(const FrameState& frame, Common::SlotId id, Target& target) const;
    // A sampled image: the UI image in place of the scene colour target while the display redirection is armed.
    bool RedirectSampled(FrameState& frame, Common::SlotId id, const VideoCore::ImageViewInfo& info,
                         vk::ImageView& view, vk::ImageLayout& layout);
    // Whether RedirectSampled replaces the image.
    static bool RedirectsSampled(const FrameState& frame, Common::SlotId id);
    // The display image of a flipped buffer, when the last pass that drew it was redirected; dumps it while a
    // present-dump burst runs.
    bool DisplayOverride(uint64_t address, Display& display);

    // Format of the last redirected display image.
    vk::Format DisplayFormat() const { return display_format; }

private:
    struct DisplayImage {
        VideoCore::UniqueImage image;
        std::vector<MirrorView> views;
        vk::Format format = vk::Format::eUndefined;
        uint32_t width = 0;
        uint32_t height = 0;
        bool live = false;
        VideoCore::UniqueImage sink;
        std::vector<MirrorView> sink_views;
        vk::Format sink_format = vk::Format::eUndefined;
        uint32_t sink_width = 0;
        uint32_t sink_height = 0;
    };
    // A new image of the chosen format at the UI size; waits for the GPU first, as the old one may be in use.
    void Remake(VideoCore::UniqueImage& image, std::vector<MirrorView>& views, vk::Format format, uint32_t width,
                uint32_t height, vk::ImageUsageFlags usage);
    void Discard(vk::Image image);
    void RecordBlit(vk::Image ui_image, vk::Image display, uint32_t width, uint32_t height);

    const Instance& instance;
    Scheduler& scheduler;
    Services services;
    Options options;
    std::mutex display_mutex;
    std::unordered_map<uint64_t, DisplayImage> display_images;
    vk::Format display_format = vk::Format::eUndefined;
    int dumps_pending = 0;
    int dump_index = 0;
};

}  // namespace Vulkan
