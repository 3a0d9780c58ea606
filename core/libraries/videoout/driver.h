// The host side of the console's video-out service: the one port with its display buffers, the queue of flips that
// wait for a vblank, and the two threads that pace and present them.
//
// Ordinary flips travel as host commands of the GPU command thread, so they stay in order with the game's command
// buffers; end-of-pipe flips come from the flip interrupt on that same thread. Either way the flip is prepared there
// (the presenter's frame pool throttles a game that runs ahead) and queued; the present thread "Halvane:PresentThread"
// takes one per vblank, executes it and announces the vblank. The optional swap thread "zeltor:Present" does the
// actual presenting, so that a slow present does not hold up the vblank clock.
//
// Lock order: flip_mutex, then the port's status lock (port_mutex), then its label lock (vo_mutex), then an event
// queue's own lock. The label lock also guards the port's event-handle lists.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "common/thread.h"
#include "common/unique_function.h"
#include "core/libraries/videoout/frame_stats.h"
#include "core/libraries/videoout/video_out_port.h"

namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
struct Frame;
class Presenter;
// Flips executed since start, read by other parts. Defined here, so that a reader below the video-out driver links
// without it.
inline std::atomic<std::uint64_t> zeltor_flip_count{0};
}  // namespace Vulkan

namespace Libraries::VideoOut {

struct ServiceThreadParams;

// Error codes of the library.
enum : std::int32_t {
    ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE = static_cast<std::int32_t>(0x80290001),
    ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS = static_cast<std::int32_t>(0x80290002),
    ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH = static_cast<std::int32_t>(0x80290004),
    ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE = static_cast<std::int32_t>(0x80290007),
    ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO = static_cast<std::int32_t>(0x80290008),
    ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY = static_cast<std::int32_t>(0x80290009),
    ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX = static_cast<std::int32_t>(0x8029000A),
    ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE = static_cast<std::int32_t>(0x8029000B),
    ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE = static_cast<std::int32_t>(0x8029000C),
    ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT = static_cast<std::int32_t>(0x8029000D),
    ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT = static_cast<std::int32_t>(0x8029000F),
    ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED = static_cast<std::int32_t>(0x80290010),
    ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL = static_cast<std::int32_t>(0x80290012),
};

// Idents of the video-out events in the kernel event queues (filter -13).
inline constexpr std::uint64_t FlipEventIdent = 6;
inline constexpr std::uint64_t VblankEventIdent = 7;

// At most this many non-blank flips wait at once.
inline constexpr std::int32_t MaxPendingFlips = 17;

class VideoOutDriver {
public:
    // One queued flip.
    struct Request {
        Vulkan::Frame* frame = nullptr;
        VideoOutPort* port = nullptr;
        std::int64_t flip_arg = 0;
        std::int32_t index = -1;  // -1: a blank flip
        bool eop = false;         // submitted from the end-of-pipe flip interrupt
    };

    // The port's resolution is width by height. Starts the swap thread (unless ZELTOR_PRESENT_THREAD starts with
    // '0') and the present thread, which keeps time by `clock` (the steady clock when null).
    VideoOutDriver(std::uint32_t width, std::uint32_t height, Vulkan::Presenter& presenter,
                   AmdGpu::Liverpool& liverpool, Common::WaitClock* clock = nullptr);
    // Stops the present thread, then the swap thread, which first runs the jobs still queued (handing their frames
    // back without presenting them).
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    // Handle 1, or 0x80290009 when the port is already open.
    std::int32_t Open(const ServiceThreadParams* params);
    void Close(std::int32_t handle);
    VideoOutPort* GetPort(std::int32_t handle);

    // The attribute group index 0 to 3, or an error code.
    std::int32_t RegisterBuffers(VideoOutPort* port, std::int32_t start_index, void* const* addresses,
                                 std::int32_t buffer_num, const BufferAttribute* attribute);
    std::int32_t UnregisterBuffers(VideoOutPort* port, std::int32_t attribute_index);
    std::int32_t ChangeBufferAttribute(VideoOutPort* port, std::int32_t attribute_index,
                                       const BufferAttribute* attribute);
    // True when the flip was accepted, false when the flip queue is full.
    bool SubmitFlip(VideoOutPort* port, std::int32_t index, std::int64_t flip_arg, bool eop);

    // Presents a black frame on the presentation side, unless the swap thread is busy.
    void DrawBlankFrame();

    // The slot's buffer, read under the status lock: the group's attribute and the address; none when the index is
    // outside 0 to 15 or the slot has no registered buffer.
    std::optional<std::pair<BufferAttributeGroup, std::uint64_t>> RegisteredBuffer(VideoOutPort* port,
                                                                                  std::int32_t index);

    Vulkan::Presenter& GetPresenter() { return presenter; }
    bool UsesSwapThread() const { return use_present_thread; }
    // Flips whose frame the presenter put in the window (none while the window has no size).
    std::uint64_t PresentedFlips() const { return presented_flips.load(); }

private:
    void SubmitFlipInternal(VideoOutPort* port, std::int32_t index, std::int64_t flip_arg, bool eop);
    void Flip(const Request& request);
    void RunPresenter(Common::UniqueFunction<void()> job, bool skip_if_busy);
    std::optional<Request> TakeRequest();
    void VblankStep();
    std::uint32_t CurrentFrameLimit(std::uint32_t vblank_hz) const;
    void PresentThread(std::stop_token stop);
    void SwapThread(std::stop_token stop);

    Vulkan::Presenter& presenter;
    AmdGpu::Liverpool& liverpool;
    Common::WaitClock& clock;
    FrameStats frame_stats;  // present thread only

    std::mutex present_mutex;
    std::condition_variable_any present_cv;
    std::deque<Common::UniqueFunction<void()>> present_jobs;
    bool present_busy = false;
    bool use_present_thread = true;
    std::atomic<bool> stopping{false};  // the driver is going: queued presents are not shown
    std::jthread swap_thread;
    std::mutex flip_mutex;
    std::condition_variable flip_cv;
    VideoOutPort main_port{};
    std::jthread present_thread;
    std::deque<Request> requests;
    std::atomic<std::uint64_t> presented_flips{0};
    // When the present thread last announced a vblank, on the steady clock (whatever clock paces the thread): a flip
    // prepared alone waits for the GPU only until shortly before the next.
    std::atomic<std::int64_t> last_vblank_ns{0};
};

// The one driver, created by the library's registration.
extern std::unique_ptr<VideoOutDriver> driver;

// The end-of-run line: "VideoOut: N flips, M presented" (nothing without a driver).
void ReportFlipsAtExit();

}  // namespace Libraries::VideoOut
