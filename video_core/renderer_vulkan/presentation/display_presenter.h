// The presenter as the console libraries above it see it, without Vulkan types: the GPU driver library creates it,
// and the video-out driver notes display buffers, prepares flips into its frames, presents them, and sets the
// output's HDR mode and gamma. The presenter (vk_presenter.h) implements it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace AmdGpu {
class Liverpool;
}
namespace Frontend {
class RenderWindow;
}
namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Vulkan {

struct Frame;

class DisplayPresenter {
public:
    virtual ~DisplayPresenter() = default;

    // A pool frame holding the display buffer at `address`, or null when nothing is shown for this flip (see the
    // presenter for the waits).
    virtual Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address,
                                std::optional<std::chrono::nanoseconds> gpu_wait_limit = std::nullopt) = 0;
    // A pool frame cleared to black, or null, as PrepareFrame.
    virtual Frame* PrepareBlankFrame(bool on_present_scheduler) = 0;
    // Presents the frame (reuse: it stays out of the pool); a null frame presents nothing.
    virtual void Present(Frame* frame, bool reuse, bool count_frame_time) = 0;
    // Returns a prepared frame to the pool without presenting it (nothing for null).
    virtual void ReturnUnpresented(Frame* frame) = 0;
    // Notes a display buffer the game registered.
    virtual void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                         uint64_t address) = 0;
    // Presents that went ahead (none while the window has no size).
    virtual uint64_t PresentedFrames() const = 0;

    // Whether the window's surface offers HDR output.
    virtual bool IsHdrSupported() const = 0;
    // Switches the swapchain and the post-processing pass to HDR output or back; nothing where HDR is unsupported.
    virtual void SetHdrOutput(bool hdr) = 0;
    // The game's gamma, kept where the pass can always encode with it.
    virtual void SetGamma(float gamma) = 0;
};

// The presenter of the window, showing what the command processor renders (which it keeps a pointer to).
std::unique_ptr<DisplayPresenter> CreatePresenter(const Frontend::RenderWindow& window, AmdGpu::Liverpool* liverpool);

}  // namespace Vulkan
