// TEMPORARY: least form of the presenter; see the header.
#include "gpu/interim/presenter.h"

#include <algorithm>

#include "core/libraries/videoout/video_out_port.h"
#include "gpu/shim/window.h"

namespace Vulkan {

void Swapchain::SetHDR(bool enable) {
    if (enable == hdr)
        return;
    hdr = enable;
}

// An interval outside the range leaves the average as it was. From an average of 16 ms, an
// interval of 26 ms gives 16 + 10 * 0.1 = 17 ms.
float SmoothFrameTime(float average_ms, float interval_ms) {
    if (interval_ms <= 1.0f || interval_ms >= 100.0f)
        return average_ms;
    return average_ms + (interval_ms - average_ms) * 0.1f;
}

Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool_)
    : window(window_), liverpool(liverpool_) {
    free_frames.reserve(frames.size());
    // The list holds pointers into the frames member, which stay valid because the presenter
    // cannot be copied.
    for (Frame& frame : frames)
        free_frames.push_back(&frame);
}

Presenter::~Presenter() = default;

Frame* Presenter::TakeFrame() {
    std::unique_lock lock{pool_mutex};
    // Waiting releases pool_mutex, so Present can take it and return a frame. A caller must
    // therefore not hold that mutex.
    pool_cv.wait(lock, [this] { return !free_frames.empty(); });
    Frame* frame = free_frames.back();
    free_frames.pop_back();
    return frame;
}

Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group, std::uint64_t address) {
    Frame* frame = TakeFrame();
    // Written without the lock: the frame has left the free list, so no other TakeFrame can hand
    // it out.
    frame->width = group.attrib.width;
    frame->height = group.attrib.height;
    frame->address = address;
    frame->is_blank = false;
    frame->num_generated = 0;
    return frame;
}

Frame* Presenter::PrepareBlankFrame(bool /*on_present_scheduler*/) {
    Frame* frame = TakeFrame();
    // Clamped before the cast, since a negative size would wrap to a huge unsigned value.
    frame->width = static_cast<std::uint32_t>(std::max(window.GetWidth(), 0));
    frame->height = static_cast<std::uint32_t>(std::max(window.GetHeight(), 0));
    frame->address = 0;
    frame->is_blank = true;
    frame->num_generated = 0;
    return frame;
}

// The frame stays in the free list, so it must be presented with reuse set; otherwise Present
// would enter it there twice.
Frame* Presenter::PrepareLastFrame() {
    std::lock_guard lock{pool_mutex};
    return last_frame;
}

void Presenter::Present(Frame* frame, bool reuse, bool count_frame_time) {
    const bool has_size = window.GetWidth() > 0 && window.GetHeight() > 0;
    std::lock_guard lock{pool_mutex};
    if (has_size && !reuse && count_frame_time) {
        const auto now = std::chrono::steady_clock::now();
        // The first counted present has no predecessor and only sets the starting time.
        if (has_counted) {
            const float interval_ms = std::chrono::duration<float, std::milli>(now - last_counted).count();
            frame_time_ms = SmoothFrameTime(frame_time_ms, interval_ms);
        }
        // Updated even when the interval was rejected, so after a long pause the next interval
        // starts from this present.
        last_counted = now;
        has_counted = true;
    }
    if (has_size)
        ++presented;
    // Without a window size the present is not counted, but a new frame still goes back below;
    // otherwise TakeFrame would block once the pool ran out.
    if (reuse)
        return;
    last_frame = frame;
    free_frames.push_back(frame);
    pool_cv.notify_one();
}

void Presenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& /*group*/,
                                        std::uint64_t address) {
    std::lock_guard lock{pool_mutex};
    // Repeated registrations are kept, so an address can appear more than once.
    vo_surfaces.push_back(address);
}

float Presenter::GetFrameTimeMs() const {
    std::lock_guard lock{pool_mutex};
    return frame_time_ms;
}

std::size_t Presenter::FreeFrames() const {
    std::lock_guard lock{pool_mutex};
    return free_frames.size();
}

std::vector<std::uint64_t> Presenter::VideoOutSurfaces() const {
    std::lock_guard lock{pool_mutex};
    // Returns a copy made under the lock, so later registrations do not affect the caller's list.
    return vo_surfaces;
}

std::uint64_t Presenter::PresentedFrames() const {
    std::lock_guard lock{pool_mutex};
    return presented;
}

}  // namespace Vulkan
