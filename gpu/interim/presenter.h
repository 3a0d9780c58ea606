// TEMPORARY: least form of the presenter, until the presentation subsystem exists. It has the real presenter's
// interface and keeps its frame pool, which throttles the video-out driver: a flip is prepared only when a pool frame
// is free, and presenting hands the frame back. Frames are prepared and presented into nothing: no Vulkan here.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Frontend {
class WindowSDL;
}
namespace AmdGpu {
class Liverpool;
}
namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Vulkan {

// A presentable frame of the presenter's pool.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t address = 0;  // the display buffer it was prepared from; 0 for a blank frame
    bool is_blank = false;
    std::uint32_t num_generated = 0;  // generated in-between frames
};

namespace HostPasses {
struct PostProcessingPass {
    struct Settings {
        float gamma = 1.0f;
        bool hdr = false;
    };
};
}  // namespace HostPasses

class Swapchain {
public:
    // The surface offers an HDR format; never here, since nothing is presented.
    bool HasHDRSupport() const { return hdr_supported; }
    bool GetHDR() const { return hdr; }
    // Nothing when the value is the current one; otherwise the swapchain switches format.
    void SetHDR(bool enable);

private:
    bool hdr_supported = false;
    bool hdr = false;
};

class Presenter {
public:
    static constexpr std::size_t FramePoolSize = 3;

    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // A pool frame holding the display buffer at `address`; blocks until one is free. Never null.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group, std::uint64_t address);
    // A pool frame cleared to black; blocks until one is free. Never null.
    Frame* PrepareBlankFrame(bool on_present_scheduler);
    // The frame Present last returned to the pool, or null before the first.
    Frame* PrepareLastFrame();
    // Presents the frame and, unless it is a reuse, returns it to the pool as the last presented frame.
    // With `count_frame_time` a new frame updates the smoothed frame time.
    void Present(Frame* frame, bool reuse, bool count_frame_time);

    // Notes a display buffer the game registered.
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group, std::uint64_t address);

    HostPasses::PostProcessingPass::Settings& GetPPSettingsRef() { return pp_settings; }
    Swapchain& GetSwapchain() { return swapchain; }
    AmdGpu::Liverpool* GetLiverpool() const { return liverpool; }

    // Smoothed time between counted presents, in milliseconds (0 until two counted presents lie 1 to 100 ms apart).
    float GetFrameTimeMs() const;
    // Pool frames not handed out.
    std::size_t FreeFrames() const;
    std::vector<std::uint64_t> VideoOutSurfaces() const;
    std::uint64_t PresentedFrames() const;

private:
    Frame* TakeFrame();

    Frontend::WindowSDL& window;
    AmdGpu::Liverpool* liverpool;
    HostPasses::PostProcessingPass::Settings pp_settings{};
    Swapchain swapchain{};

    mutable std::mutex pool_mutex;
    std::condition_variable pool_cv;
    std::array<Frame, FramePoolSize> frames{};
    std::vector<Frame*> free_frames;
    Frame* last_frame = nullptr;
    std::vector<std::uint64_t> vo_surfaces;
    std::uint64_t presented = 0;

    float frame_time_ms = 0.0f;
    std::chrono::steady_clock::time_point last_counted{};
    bool has_counted = false;
};

// The smoothed frame time after an interval: only intervals above 1 ms and below 100 ms count, each moving the
// average a tenth of the way.
float SmoothFrameTime(float average_ms, float interval_ms);

}  // namespace Vulkan
