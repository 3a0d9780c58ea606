// The presenter: the Vulkan device, the draw and present schedulers, the window's swapchain and a pool of
// presentation frames, one per swapchain image. A flip is prepared on the command-processor thread into a free pool
// frame (blocking while none is free) and presented on the video-out driver's presenting thread, which hands the
// frame back to the pool.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/switches.h"
#include "video_core/renderer_vulkan/presentation/display_presenter.h"
#include "video_core/renderer_vulkan/presentation/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/presentation/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"

namespace Frontend {
class RenderWindow;
}
namespace AmdGpu {
class Liverpool;
struct ColorBuffer;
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
    std::array<VmaAllocation, FrameGenerator::kMaxOutputs> generated_allocations{};
    vk::Image image;
    vk::ImageView image_view;
    VmaAllocation allocation = nullptr;
    // Signalled when the last present that read the image has finished; made signalled.
    vk::Fence present_done;
    // The scheduler whose timeline `ready_tick` counts on, and the tick after which the image is complete.
    Scheduler* ready_scheduler = nullptr;
    uint64_t ready_tick = 0;
};

// True when the last flipped buffer's pixel format is A8R8G8B8Srgb, for the upscaler's redirected display passes.
extern std::atomic<bool> g_zeltor_display_bgra;

// The upscaler's side of a flip: an image it rendered for the flipped address (GENERAL layout, written by colour
// attachments on the draw scheduler), shown in place of the display buffer. This base has none; the presenter
// puts the rasterizer's upscaler in its place when there is one.
class DisplayOverrideSource {
public:
    struct Display {
        vk::Image image;
        uint32_t width = 0;
        uint32_t height = 0;
        vk::Format format{};
    };
    virtual ~DisplayOverrideSource() = default;
    virtual bool DisplayOverride(uint64_t /*address*/, Display& /*display*/) { return false; }
};

// The file of a raw dump: "<directory>/<name>_<index, 3 digits>_<width>x<height>.raw".
std::string RawDumpPath(const std::string& directory, const char* name, int32_t index, uint32_t width,
                        uint32_t height);
// Records a copy of the image (in `layout`) on the scheduler and writes its texels, rows top to bottom without a
// header, to RawDumpPath in RawDumpDirectory once the GPU has passed the copy. A dump without memory for its
// read-back is dropped ("Dump: <path> not written: no memory for the read-back"), and a file that cannot be written
// is reported ("Dump: cannot write <path> (<reason>)"); the directory is not created.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::Image image, vk::ImageLayout layout,
             uint32_t width, uint32_t height, uint32_t bytes_per_texel, const char* name, int32_t index);
// ZELTOR_DUMP_DIR, else out/dump, read at each dump.
std::string RawDumpDirectory();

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

// Blit regions from the whole of a (sw, sh) source, colour mip 0 layer 0 on both sides: into (x, y) at (dw, dh),
// over the whole (dw, dh) target, or letterboxed into it by FitRegion.
vk::ImageSubresourceLayers MakeImageSubresourceLayers();
vk::ImageBlit MakeImageBlit(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t x, int32_t y);
vk::ImageBlit MakeImageBlitStretch(int32_t sw, int32_t sh, int32_t dw, int32_t dh);
vk::ImageBlit MakeImageBlitFit(int32_t sw, int32_t sh, int32_t dw, int32_t dh);
// Whether images of the format can be blitted into in optimal tiling.
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format);

// The smoothed frame time after an interval: only intervals above 1 ms and below 100 ms count, each moving the
// average a tenth of the way.
float SmoothFrameTime(float average_ms, float interval_ms);

class Presenter : public DisplayPresenter {
public:
    Presenter(const Frontend::RenderWindow& window, AmdGpu::Liverpool* liverpool);
    ~Presenter() override;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // How long a flip waits for a pool frame, a pool frame's last present, or a swapchain image: three 60 Hz
    // vblanks. When a wait runs out, that flip shows nothing new and the last frame stays on screen, so that a
    // stalled presentation never holds up the flips themselves.
    static constexpr std::chrono::milliseconds kStallLimit{50};
    // Another limit (a test waits for a present on a loaded machine with a limit far above any delay).
    void SetStallLimit(std::chrono::milliseconds limit) { stall_limit_ms.store(limit.count()); }

    // A pool frame holding the display buffer at `address`; blocks while none is free, for at most kStallLimit.
    // Null when none came free in time: nothing is shown for this flip. With `gpu_wait_limit`, the frames-queued
    // limit waits at most that long for the GPU to finish an earlier frame, and the preparation is not made either
    // (null) when that wait runs out, so that a flip is not held behind the host passes of the frames before it.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address,
                        std::optional<std::chrono::nanoseconds> gpu_wait_limit = std::nullopt) override;
    // A pool frame cleared to black, or null, as PrepareFrame.
    Frame* PrepareBlankFrame(bool on_present_scheduler) override;
    // The frame Present last returned to the pool, or null before the first (or when its last present has not
    // finished within kStallLimit).
    Frame* PrepareLastFrame();
    // Presents the frame and, unless it is a reuse, returns it to the pool as the last presented frame.
    // With `count_frame_time` a new frame updates the smoothed frame time. A null frame presents nothing.
    void Present(Frame* frame, bool reuse, bool count_frame_time) override;
    // Returns a prepared frame to the pool without presenting it (nothing for null).
    void ReturnUnpresented(Frame* frame) override;

    // Gets the stored pipelines back in the mode the environment chooses; a blocking warm-up shows the loading
    // screen. The last step of construction, once the rasterizer owns a pipeline cache.
    void StartPipelineWarmUp(PipelineCache& cache);

    // Notes a display buffer the game registered.
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address) override;
    // Whether a colour target's address is that of a registered display buffer.
    bool IsVideoOutSurface(const AmdGpu::ColorBuffer& buffer) const;
    // Presents one black picture (under the loading screen) while the pipeline warm-up blocks start-up; nothing
    // while the window is minimised or no swapchain image can be acquired. Returns once the GPU has finished it.
    void PresentLoadingFrame();

    HostPasses::PostProcessingPass::Settings& GetPPSettingsRef() { return pp_settings; }
    // The game's gamma, kept where the pass can always encode with it.
    void SetGamma(float gamma) override { pp_settings.gamma = HostPasses::PostProcessingPass::ClampGamma(gamma); }
    bool IsHdrSupported() const override;
    void SetHdrOutput(bool hdr) override;
    Swapchain& GetSwapchain() { return *swapchain; }
    AmdGpu::Liverpool* GetLiverpool() const { return liverpool; }
    const Instance& GetInstance() const { return *instance; }
    // Where display images of the upscaler come from (tests put a source of their own in place of the least
    // form), and the frame generator (likewise).
    void SetDisplayOverrideSource(std::unique_ptr<DisplayOverrideSource> source) {
        display_source = std::move(source);
    }
    void SetFrameGenerator(std::unique_ptr<FrameGenerator> generator);
    // Called as each image of a flip starts on its way to the swapchain (true for the frame's own image), on the
    // presenting thread; for measuring the pacing.
    void SetPresentObserver(std::function<void(bool is_main)> observer) { present_observer = std::move(observer); }
    // Points of a present where a hook runs on the presenting thread: before the swapchain image is acquired, and
    // holding the presenter's present lock just before the image goes to the window system. A hook that blocks
    // there stands for a window system or driver that does; flips must go on meanwhile. PoolEmpty: on the preparing
    // thread, as a preparation finds no free frame and starts to wait, holding the pool's lock (so the hook must not
    // call into the presenter).
    enum class PresentStage { BeforeAcquire, HoldingPresentLock, PoolEmpty };
    void SetPresentHook(std::function<void(PresentStage)> hook) { present_hook = std::move(hook); }
    // The frame that receives the picture without UI for frame generation, and its images replaced after a size
    // change that wait for the GPU to pass their last use.
    const Frame& HudlessFrame() const { return hudless_frame; }
    std::size_t RetiredHudlessImages() const { return retired_hudless.size(); }

    // Smoothed time between counted presents, in milliseconds (16.6 until two counted presents lie 1 to 100 ms
    // apart).
    float GetFrameTimeMs() const;
    // Pool frames, one per swapchain image, and those not handed out.
    std::size_t FramePoolSize() const { return frame_pool.size(); }
    std::size_t FreeFrames() const;
    std::vector<uint64_t> VideoOutSurfaces() const;
    uint64_t PresentedFrames() const override;

private:
    Frame* GetRenderFrame();
    void RecreateFrame(Frame* frame, uint32_t width, uint32_t height);
    void DestroyFrameImage(Frame& frame);
    // Images for the frame's generated frames, up to `count`; none when they cannot be made.
    void EnsureGenerated(Frame& frame, uint32_t count);
    void DestroyGenerated(Frame& frame);
    // Frame generation after the frame's picture is recorded: the picture without UI through the host passes into
    // `hudless_frame`, then the generated frames, timed when GPU profiling is on.
    void GenerateFrames(Frame& frame, uint64_t upscaler_address, vk::Format view_format, vk::Extent2D picture,
                        const HostPasses::PostProcessingPass::Settings& settings);
    void RetireHudless();
    void CollectRetiredHudless(bool all);
    // Whether the file named by ZELTOR_FRAME_DUMP_TRIGGER was there, and is now removed.
    bool TakeDumpTrigger();
    static std::string DumpTriggerPath();
    // The wait of the trigger file at `path` (none when null), which only `needs` takes.
    static TriggerWait UpscalerTriggerWait(const char* path, const char* what, const char* needs);
    // Waits up to kStallLimit for the frame's last present to finish: false when it has not. A lost device stops
    // the process.
    bool WaitPresentDone(const Frame& frame) const;
    // The waits that may run out; each is logged the first time it does.
    enum class SlowCall : uint32_t { FramePool = 1, PresentDone = 2, Acquire = 4, GpuBehind = 8 };
    void NoteSlow(SlowCall call) const;
    void RecordBlank(vk::CommandBuffer cmdbuf, Frame& frame, float alpha);
    // Presents `image` of the frame; `is_main` for the frame's own image. False when no swapchain image could be
    // acquired.
    bool PresentImage(Frame& frame, vk::Image image, bool is_main);
    // Presents the acquired swapchain image once the present scheduler's submission `submitted` has finished; false
    // when the swapchain must be re-created.
    bool HandToWindowSystem(uint64_t submitted);
    // The ZELTOR_SCREENSHOT_FILE trigger, looked for every 500 ms at a present: here rather than in the overlay's
    // frame, which runs only while the overlay draws something, so that it also works in plain play.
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

    const Frontend::RenderWindow& window;
    AmdGpu::Liverpool* liverpool;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<Scheduler> draw_scheduler;
    std::unique_ptr<Scheduler> present_scheduler;
    std::unique_ptr<Scheduler> repeat_scheduler;  // re-arms the last frame for a repeat; made on first use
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
    std::unique_ptr<DisplayOverrideSource> display_source = std::make_unique<DisplayOverrideSource>();
    std::function<void(bool)> present_observer;
    std::function<void(PresentStage)> present_hook;
    // Serialises presents of the window's swapchain. Submissions do not take it.
    std::mutex present_mutex;
    mutable std::atomic<uint32_t> slow_logged{0};
    std::atomic<int64_t> stall_limit_ms{kStallLimit.count()};
    std::chrono::milliseconds StallLimit() const { return std::chrono::milliseconds{stall_limit_ms.load()}; }
    uint64_t StallLimitNs() const {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(StallLimit()).count());
    }
    Frame hudless_frame{};
    uint64_t hudless_tick = 0;  // the draw scheduler's tick of the last submission that used it
    struct RetiredImage {
        uint64_t tick;
        vk::Image image;
        vk::ImageView view;
        VmaAllocation allocation;
    };
    std::vector<RetiredImage> retired_hudless;
    bool reported_fast = false;
    const std::string frame_dump_trigger = DumpTriggerPath();  // read as the presenter is made
    // The upscaler's trigger files, which only its frames take: a run without them says so once.
    TriggerWait present_dump_wait = UpscalerTriggerWait(Common::Switch("ZELTOR_PRESENT_DUMP_TRIGGER"), "present dump",
                                                        "a flip of a picture the upscaler drew");
    TriggerWait burst_dump_wait =
        UpscalerTriggerWait(Common::Switch("ZELTOR_DUMP_TRIGGER"), "upscaler dump", "an upscaled frame");
    int32_t frame_dump_index = 0;
    // Ready ticks of prepared frames, for the limit on frames waiting for the GPU.
    std::deque<uint64_t> pending_ticks;

    std::vector<Frame> frame_pool;
    mutable std::mutex free_mutex;
    std::condition_variable free_cv;
    std::vector<Frame*> free_frames;
    // A wait for a pool frame ran out and none has been returned since: flips take a free frame without waiting.
    bool pool_stalled = false;
    Frame* last_frame = nullptr;
    std::vector<uint64_t> vo_surfaces;
    uint64_t presented = 0;

    float aspect = 16.0f / 9.0f;
    int32_t expected_width = 1920;
    int32_t expected_height = 1080;

    // A first flip (measured from the clock's epoch) and pauses leave the average at one 60 Hz frame.
    float frame_time_ms = 16.6f;
    std::chrono::steady_clock::time_point last_counted{};
    bool warned_unmapped = false;
    bool warned_format = false;
    std::chrono::steady_clock::time_point last_trigger_check{};
};

}  // namespace Vulkan
