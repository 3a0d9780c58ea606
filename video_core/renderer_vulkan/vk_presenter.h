// The presenter: the Vulkan device, the draw and present schedulers, the window's swapchain and a pool of
// presentation frames, one per swapchain image. A flip is prepared on the command-processor thread into a free pool
// frame (blocking while none is free) and presented on the video-out driver's presenting thread, which hands the
// frame back to the pool.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_frame_generator.h"

namespace Frontend {
class WindowSDL;
}
namespace AmdGpu {
class Liverpool;
}
namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}
namespace VideoCore {
struct Image;
}

namespace Vulkan {

class Instance;
class Scheduler;
class Swapchain;
class Runtime;
class Rasterizer;
class PipelineCache;

// The sampled view format of a display buffer's pixel format and whether its colour is sRGB-encoded; null for a
// pixel format the video-out library does not define.
struct DisplayFormat {
    vk::Format format;
    uint32_t bytes_per_pixel;
    bool srgb;
};
std::optional<DisplayFormat> DisplayFormatOf(uint32_t pixel_format);

// A presentable frame of the presenter's pool.
struct Frame {
    uint32_t id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t address = 0;  // the display buffer it was prepared from; 0 for a blank frame
    bool is_blank = false;
    bool is_hdr = false;
    uint32_t num_generated = 0;  // generated in-between frames, in `generated`
    std::array<FrameGenerator::Output, FrameGenerator::kMaxOutputs> generated{};
    vk::Image image;
    vk::ImageView image_view;
    VmaAllocation allocation = nullptr;
    // Signalled when the last present that read the image has finished; made signalled.
    vk::Fence present_done;
    // The scheduler whose timeline `ready_tick` counts on, and the tick after which the image is complete.
    Scheduler* ready_scheduler = nullptr;
    uint64_t ready_tick = 0;
};

// The expected frame size for a window of (w, h): the largest rectangle of `aspect` inside it, whole pixels. Nothing
// changes for a window without area.
void FitExpectedSize(float aspect, int32_t w, int32_t h, int32_t& expected_width, int32_t& expected_height);

// The letterbox rectangle of a (sw, sh) picture in a (dw, dh) target: offset and size.
struct FitRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
FitRect FitRegion(int32_t sw, int32_t sh, int32_t dw, int32_t dh);

// The smoothed frame time after an interval: only intervals above 1 ms and below 100 ms count, each moving the
// average a tenth of the way.
float SmoothFrameTime(float average_ms, float interval_ms);

class Presenter {
public:
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // A pool frame holding the display buffer at `address`; blocks until one is free. Never null.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address);
    // A pool frame cleared to black; blocks until one is free. Never null.
    Frame* PrepareBlankFrame(bool on_present_scheduler);
    // The frame Present last returned to the pool, or null before the first.
    Frame* PrepareLastFrame();
    // Presents the frame and, unless it is a reuse, returns it to the pool as the last presented frame.
    // With `count_frame_time` a new frame updates the smoothed frame time.
    void Present(Frame* frame, bool reuse, bool count_frame_time);

    // Gets the stored pipelines back in the mode the environment chooses; a blocking warm-up shows the loading
    // screen. The last step of construction, once the rasterizer owns a pipeline cache.
    void StartPipelineWarmUp(PipelineCache& cache);
    // A black frame presented at once: the loading screen, which the overlay's least form leaves empty.
    void PresentLoadingFrame();

    // Notes a display buffer the game registered.
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address);

    HostPasses::PostProcessingPass::Settings& GetPPSettingsRef() { return pp_settings; }
    // The game's gamma, kept where the pass can always encode with it.
    void SetGamma(float gamma) { pp_settings.gamma = HostPasses::PostProcessingPass::ClampGamma(gamma); }
    Swapchain& GetSwapchain() { return *swapchain; }
    AmdGpu::Liverpool* GetLiverpool() const { return liverpool; }
    const Instance& GetInstance() const { return *instance; }
    // Whether the rasterizer shows a display image of its own for the address: never here.
    bool DisplayOverride(uint64_t /*address*/) const { return false; }

    // Smoothed time between counted presents, in milliseconds (0 until two counted presents lie 1 to 100 ms apart).
    float GetFrameTimeMs() const;
    // Pool frames, one per swapchain image, and those not handed out.
    std::size_t FramePoolSize() const { return frame_pool.size(); }
    std::size_t FreeFrames() const;
    std::vector<uint64_t> VideoOutSurfaces() const;
    uint64_t PresentedFrames() const;

private:
    Frame* GetRenderFrame();
    void RecreateFrame(Frame* frame, uint32_t width, uint32_t height);
    void DestroyFrameImage(Frame& frame);
    void RecordBlank(vk::CommandBuffer cmdbuf, Frame& frame);
    // Presents `image` of the frame; `is_main` for the frame's own image. False when no swapchain image could be
    // acquired.
    bool PresentImage(Frame& frame, vk::Image image, bool is_main);
    void PollScreenshotTrigger();
    void ReturnFrame(Frame* frame);
    struct Source {
        VideoCore::Image* image = nullptr;
        vk::ImageView view;
        vk::Format format{};
    };
    // The texture cache's image of the display buffer, brought up to date with its guest bytes and left readable
    // by shaders; none when the buffer cannot be shown.
    Source FindDisplayImage(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address);

    Frontend::WindowSDL& window;
    AmdGpu::Liverpool* liverpool;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<Scheduler> draw_scheduler;
    std::unique_ptr<Scheduler> present_scheduler;
    std::unique_ptr<Swapchain> swapchain;
    // The copy engine and the rasterizer that owns the page manager, the buffer cache and the texture cache; the
    // display buffers' images come from that texture cache.
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Rasterizer> rasterizer;
    vk::Format frame_format{};
    HostPasses::FsrPass fsr_pass;
    HostPasses::FsrPass::Settings fsr_settings{true, true, 0.25f};
    HostPasses::PostProcessingPass pp_pass;
    HostPasses::PostProcessingPass::Settings pp_settings{};
    std::unique_ptr<FrameGenerator> frame_generator;
    // Ready ticks of prepared frames, for the limit on frames waiting for the GPU.
    std::deque<uint64_t> pending_ticks;

    std::vector<Frame> frame_pool;
    mutable std::mutex free_mutex;
    std::condition_variable free_cv;
    std::vector<Frame*> free_frames;
    Frame* last_frame = nullptr;
    std::vector<uint64_t> vo_surfaces;
    uint64_t presented = 0;

    float aspect = 16.0f / 9.0f;
    int32_t expected_width = 1920;
    int32_t expected_height = 1080;

    float frame_time_ms = 0.0f;
    std::chrono::steady_clock::time_point last_counted{};
    bool has_counted = false;
    bool warned_unmapped = false;
    std::chrono::steady_clock::time_point last_trigger_check{};
};

}  // namespace Vulkan
