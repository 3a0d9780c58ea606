/*
 * Carries a flip through three stages. SubmitFlip counts it as pending, SubmitFlipInternal
 * prepares its frame and queues a request, and PresentThread takes the request at a vblank and
 * gives it to Flip, which hands the frame to the presenter and then updates the status, events and
 * buffer labels the game sees. The pending counts rise in the first stage and fall in the last, so
 * an accepted flip has to reach the queue even when it has no frame. Buffer registration works on
 * the same port under its status lock, and a slot belongs to a group through its group_index.
 */
#include "core/libraries/videoout/driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "common/thread.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/videoout/pacing.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/presentation/display_presenter.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::VideoOut {

std::unique_ptr<VideoOutDriver> driver;

namespace {

constexpr const char* LogClass = "Lib.VideoOut";
using Filter = Kernel::OrbisKernelEvent::Filter;
using Clock = std::chrono::steady_clock;

// The vblank stamp and the flip that measures its age both read this clock, so their difference is
// real elapsed time even when another clock paces the present thread.
std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The ident fills the low 16 bits and the value sits above it: value 5 with ident 6 gives 0x50006.
// The top 16 bits of the value are shifted out, so a flip argument of -1 arrives as
// 0xFFFFFFFFFFFF0006.
void* EventData(std::uint64_t value, std::uint64_t ident) {
    return reinterpret_cast<void*>((value << 16) | ident);
}

// Buffer 0 is a real slot, so "nothing shown yet" has to be -1. A completed blank flip leaves the
// same value in current_buffer.
void ResetFlipStatus(FlipStatus& status) {
    status = FlipStatus{};
    status.flip_arg = -1;
    status.current_buffer = -1;
}

// Checks shared by registration and attribute changes; 0 when the attribute is acceptable.
std::int32_t ValidateAttribute(const BufferAttribute& attribute) {
    // The first failing check picks the error code: an attribute with both a wrong aspect ratio
    // and a wrong tiling mode reports the aspect ratio.
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(LogClass, "Invalid reserved members");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (attribute.aspect_ratio != 0) {
        LOG_ERROR(LogClass, "Invalid aspect ratio = {}", attribute.aspect_ratio);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO;
    }
    if (attribute.width > attribute.pitch_in_pixel) {
        LOG_ERROR(LogClass, "Buffer width {} is larger than pitch {}", attribute.width, attribute.pitch_in_pixel);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH;
    }
    if (attribute.tiling_mode >= 2) {
        LOG_ERROR(LogClass, "Invalid tilingMode = {}", attribute.tiling_mode);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE;
    }
    return 0;
}

// The index names an occupied attribute group; otherwise the refusal is logged. Under the status lock.
bool IsOccupiedGroup(const VideoOutPort& port, std::int32_t attribute_index) {
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so the one upper
    // bound refuses both ends before the array is read.
    const auto index = static_cast<std::uint32_t>(attribute_index);
    if (index < MaxDisplayBufferGroups && port.groups[index].is_occupied)
        return true;
    LOG_ERROR(LogClass, "Invalid attribute index {}", attribute_index);
    return false;
}

// Removes the event of every queue in the list that still exists, then empties the list.
void RemoveEvents(std::vector<std::int64_t>& handles, std::uint64_t ident) {
    for (const std::int64_t handle : handles) {
        if (auto queue = Kernel::GetEqueue(handle))
            queue->RemoveEvent(ident, Filter::VideoOut);
    }
    handles.clear();
}

// Call it with the label lock held, which guards the handle lists. A handle whose queue is gone is
// skipped and stays in the list.
void TriggerEvents(const std::vector<std::int64_t>& handles, std::uint64_t ident, std::uint64_t value) {
    for (const std::int64_t handle : handles) {
        if (auto queue = Kernel::GetEqueue(handle))
            queue->TriggerEvent(ident, Filter::VideoOut, EventData(value, ident));
    }
}

}  // namespace

// The threads start in the body rather than the initialiser list, so members declared after them,
// such as the request queue, already exist when they run. The port is filled in first because the
// present thread reads it at once.
VideoOutDriver::VideoOutDriver(std::uint32_t width, std::uint32_t height, Vulkan::DisplayPresenter& presenter_,
                               AmdGpu::Liverpool& liverpool_, Common::WaitClock* clock_)
    : presenter(presenter_), liverpool(liverpool_), clock(clock_ ? *clock_ : Common::SteadyWaitClock()) {
    auto& resolution = main_port.resolution;
    resolution.width = static_cast<std::int32_t>(width);
    resolution.height = static_cast<std::int32_t>(height);
    resolution.pane_width = static_cast<std::int32_t>(width);
    resolution.pane_height = static_cast<std::int32_t>(height);
    resolution.refresh_rate = 3;
    resolution.screen_size_in_inch = 50.0f;
    ResetFlipStatus(main_port.flip_status);

    const char* present_thread_env = Common::Switch("ZELTOR_PRESENT_THREAD");
    // Settled before a thread starts, because RunPresenter reads it without a lock.
    use_present_thread = present_thread_env == nullptr || present_thread_env[0] != '0';
    if (use_present_thread)
        swap_thread = std::jthread([this](std::stop_token stop) { SwapThread(stop); });
    present_thread = std::jthread([this](std::stop_token stop) { PresentThread(stop); });
}

VideoOutDriver::~VideoOutDriver() {
    // Flips posted to the command thread call into the driver and the presenter: let every one run first, while the
    // present thread still frees the pool frames they may wait for.
    liverpool.SendCommand<true>([] {});
    // The present thread walks the request queue and queues jobs: it ends next.
    present_thread.request_stop();
    // The present thread looks at the stop request only between its waits, so this join can last
    // about a vblank period plus a flip in progress.
    if (present_thread.joinable())
        present_thread.join();
    // Flips still queued for the swap thread hand their frames back unshown: nobody waits for them any more, and a
    // slow window system would hold the teardown for each.
    stopping.store(true);
    // The swap thread waits with the stop token, so the request wakes it without a notify. When no
    // swap thread was started, it is not joinable and the join is skipped.
    swap_thread.request_stop();
    if (swap_thread.joinable())
        swap_thread.join();
}

std::int32_t VideoOutDriver::Open(const ServiceThreadParams* /*params*/) {
    bool expected = false;
    // The compare-exchange lets one of several simultaneous callers win without a lock; the others
    // see the port already open. The GPU side gets the port only after it has been claimed.
    if (!main_port.is_open.compare_exchange_strong(expected, true))
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    liverpool.vo_port.store(&main_port);
    return 1;
}

void VideoOutDriver::Close(std::int32_t /*handle*/) {
    // Taken together without deadlock. The label lock follows further down, last in the lock
    // order.
    std::scoped_lock lock{flip_mutex, main_port.port_mutex};
    main_port.is_open = false;
    main_port.flip_rate = 0;
    ResetFlipStatus(main_port.flip_status);
    for (auto& group : main_port.groups)
        group.is_occupied = false;
    for (auto& slot : main_port.buffer_slots)
        slot = DisplayBufferSlot{};
    std::lock_guard label_lock{main_port.vo_mutex};
    // With no previous buffer, the first flip after a reopen clears no label.
    main_port.prev_index = -1;
    main_port.vblank_status = SceVideoOutVblankStatus{};
    main_port.buffer_labels.fill(0);
    RemoveEvents(main_port.flip_events, FlipEventIdent);
    RemoveEvents(main_port.vblank_events, VblankEventIdent);
}

VideoOutPort* VideoOutDriver::GetPort(std::int32_t handle) {
    return handle == 1 ? &main_port : nullptr;
}

// Everything that can be refused is checked before the port changes, so an error leaves groups and
// slots as they were. The order of the checks decides which error a call with several mistakes
// gets: a full group table comes first, the attribute last.
std::int32_t VideoOutDriver::RegisterBuffers(VideoOutPort* port, std::int32_t start_index, void* const* addresses,
                                             std::int32_t buffer_num, const BufferAttribute* attribute) {
    std::lock_guard lock{port->port_mutex};
    std::int32_t group_index = -1;
    for (std::int32_t i = 0; i < MaxDisplayBufferGroups; ++i) {
        if (!port->groups[i].is_occupied) {
            group_index = i;
            break;
        }
    }
    if (group_index < 0)
        return ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT;

    const auto start = static_cast<std::uint32_t>(start_index);
    const auto count = static_cast<std::uint32_t>(buffer_num);
    // Negative arguments have become huge values and fail the first two tests. Those tests also
    // bound both terms before they are added, since the sum could wrap: 0xFFFFFFFF plus 2 is 1.
    // With 16 slots, start 14 and count 2 fit, start 15 and count 2 do not.
    if (start > MaxDisplayBuffers || count > MaxDisplayBuffers || start + count > MaxDisplayBuffers) {
        LOG_ERROR(LogClass, "Attempted to register too many buffers startIndex = {}, bufferNum = {}", start_index,
                  buffer_num);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    for (std::uint32_t i = start; i < start + count; ++i) {
        // A group index of 0 or more means the slot is taken, and one taken slot refuses the whole
        // range.
        if (port->buffer_slots[i].group_index >= 0)
            return ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED;
    }
    if (const std::int32_t error = ValidateAttribute(*attribute); error != 0)
        return error;

    LOG_INFO(LogClass,
             "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = {}, "
             "height = {}, pitchInPixel = {}, option = {:#x}",
             start_index, buffer_num, GetPixelFormatString(attribute->pixel_format), attribute->aspect_ratio,
             attribute->tiling_mode, attribute->width, attribute->height, attribute->pitch_in_pixel,
             attribute->option);

    // The group is complete before the loop, because the presenter is given it along with each
    // address.
    auto& group = port->groups[group_index];
    group.attrib = *attribute;
    group.is_occupied = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t index = start + i;
        const auto address = reinterpret_cast<std::uint64_t>(addresses[i]);
        auto& slot = port->buffer_slots[index];
        slot.group_index = group_index;
        slot.address = address;
        slot.second_address = 0;
        Vulkan::FrameCapture::AddDisplayBuffer(address);
        {
            // Label 0 marks the buffer as free, which a thread waiting on label_cv may be waiting
            // for. The label lock nests inside the status lock and is released before the
            // presenter is called.
            std::lock_guard label_lock{port->vo_mutex};
            port->buffer_labels[index] = 0;
            port->label_cv.notify_one();
        }
        presenter.RegisterVideoOutSurface(group, address);
        LOG_INFO(LogClass, "buffers[{}] = {:#x}", index, address);
    }
    return group_index;
}

// Detaches the slots by group index but leaves their addresses in place, so a flip already queued
// can still look its address up. A flip prepared later finds no registered buffer and shows a
// blank frame.
std::int32_t VideoOutDriver::UnregisterBuffers(VideoOutPort* port, std::int32_t attribute_index) {
    std::lock_guard lock{port->port_mutex};
    if (!IsOccupiedGroup(*port, attribute_index))
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    const auto index = static_cast<std::uint32_t>(attribute_index);
    port->groups[index].is_occupied = false;
    for (auto& slot : port->buffer_slots) {
        if (slot.group_index == attribute_index)
            slot.group_index = -1;
    }
    return 0;
}

// Replaces the stored attribute only; slots and addresses stay. Flips prepared from now on pick
// the new attribute up through RegisteredBuffer, while frames already prepared keep the old one.
std::int32_t VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, std::int32_t attribute_index,
                                                   const BufferAttribute* attribute) {
    std::lock_guard lock{port->port_mutex};
    if (!IsOccupiedGroup(*port, attribute_index))
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    const auto index = static_cast<std::uint32_t>(attribute_index);
    if (const std::int32_t error = ValidateAttribute(*attribute); error != 0)
        return error;
    LOG_INFO(LogClass,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = {}, height = {}, "
             "pitchInPixel = {}, option = {:#x}",
             attribute_index, GetPixelFormatString(attribute->pixel_format), attribute->aspect_ratio,
             attribute->tiling_mode, attribute->width, attribute->height, attribute->pitch_in_pixel,
             attribute->option);
    port->groups[index].attrib = *attribute;
    return 0;
}

std::optional<std::pair<BufferAttributeGroup, std::uint64_t>> VideoOutDriver::RegisteredBuffer(VideoOutPort* port,
                                                                                              std::int32_t index) {
    // End-of-pipe flips bring the game's index unchecked, so this test is what guards the array
    // access below.
    if (index < 0 || index >= MaxDisplayBuffers)
        return std::nullopt;
    std::lock_guard lock{port->port_mutex};
    const DisplayBufferSlot& slot = port->buffer_slots[index];
    if (slot.group_index < 0)
        return std::nullopt;
    return std::make_pair(port->groups[slot.group_index], slot.address);
}

// The counters go up before the request can exist, so Flip, which lowers them, cannot run ahead of
// the increase. True means accepted, not shown: the picture follows at a later vblank.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, std::int32_t index, std::int64_t flip_arg, bool eop) {
    {
        std::lock_guard lock{port->port_mutex};
        auto& status = port->flip_status;
        // With 17 flips pending, the next one is refused. A blank flip skips this test but still
        // raises the count, so the count can pass 17.
        if (index != -1 && status.flip_pending_num >= MaxPendingFlips) {
            LOG_ERROR(LogClass, "Flip queue is full");
            return false;
        }
        // Counts end-of-pipe flips only; Flip lowers it by the same flag, which travels in the
        // request.
        if (eop)
            ++status.gc_queue_num;
        ++status.flip_pending_num;
        status.submit_tsc = Kernel::sceKernelReadTsc();
    }
    // An end-of-pipe flip is already on the command thread and is prepared in place. Others have
    // to be sent there first.
    if (eop) {
        SubmitFlipInternal(port, index, flip_arg, eop);
    } else {
        liverpool.SendCommand<false>(
            [this, port, index, flip_arg] { SubmitFlipInternal(port, index, flip_arg, false); });
    }
    return true;
}

// Runs on the GPU command thread and queues exactly one request per call, whichever branch chose
// the frame. The presenter may give back no frame at all; the request is queued regardless,
// because the counters raised in SubmitFlip have to come down again.
void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, std::int32_t index, std::int64_t flip_arg, bool eop) {
    Vulkan::Frame* frame = nullptr;
    std::int32_t queued_index = index;
    if (index == -1) {
        frame = presenter.PrepareBlankFrame(false);
    } else if (auto buffer = RegisteredBuffer(port, index)) {
        // A copy of the group: the presenter may block for a pool frame, and no port lock is held meanwhile.
        // Behind flips still queued, waiting for the GPU to finish an earlier frame delays no flip and holds back a
        // game that runs ahead. A flip that the next vblank would take waits only until shortly before that vblank:
        // when the GPU is further behind, the flip completes on time with the last picture on screen, and the game
        // keeps its own pace.
        bool flips_ahead = false;
        {
            // The lock covers only this look at the queue, because the preparation below may block
            // and the present thread needs the lock to take requests. The answer may be outdated
            // when it is used, which changes only how long the GPU wait may last.
            std::lock_guard lock{flip_mutex};
            flips_ahead = !requests.empty();
        }
        std::optional<std::chrono::nanoseconds> gpu_wait_limit;
        if (!flips_ahead) {
            constexpr std::chrono::nanoseconds kMargin = std::chrono::milliseconds{2};
            const std::chrono::nanoseconds period{1'000'000'000 / EmulatorSettingsImpl::GetVblankFrequency()};
            const std::chrono::nanoseconds since_vblank{SteadyNs() - last_vblank_ns.load()};
            // At 60 Hz the period is about 16.67 ms: a flip prepared 5 ms after the vblank may
            // wait 16.67 - 2 - 5 = 9.67 ms. From about 14.67 ms on the difference is no longer
            // positive, and the clamp makes the limit 0.
            gpu_wait_limit = std::max(period - kMargin - since_vblank, std::chrono::nanoseconds{0});
        }
        frame = presenter.PrepareFrame(buffer->first, buffer->second, gpu_wait_limit);
    } else {
        // End-of-pipe flips carry the game's index unchecked; the flip still completes, showing black.
        LOG_ERROR(LogClass, "Flip of buffer index {} that has no registered buffer; a blank frame is shown", index);
        // The request carries -1 instead of the game's index, because Flip uses the index on the
        // slot and label arrays without a range check.
        frame = presenter.PrepareBlankFrame(false);
        queued_index = -1;
    }
    // Signalled under the lock: once the present thread can take the request, this thread no longer touches the
    // driver, which may then go away.
    std::lock_guard lock{flip_mutex};
    requests.push_back(Request{frame, port, flip_arg, queued_index, eop});
    flip_cv.notify_one();
}

std::optional<VideoOutDriver::Request> VideoOutDriver::TakeRequest() {
    std::lock_guard lock{flip_mutex};
    if (requests.empty())
        return std::nullopt;
    // Copied out first, since pop_front destroys the element that front refers to. Taking from the
    // front completes flips in the order they were queued.
    Request request = requests.front();
    requests.pop_front();
    return request;
}

// Runs on the present thread. With a swap thread the present is only queued here, so the game may
// be told of the flip before its picture is in the window. The status is written before the events
// go out, so a game woken by one reads the new count and argument.
void VideoOutDriver::Flip(const Request& request) {
    VideoOutPort* port = request.port;
    const bool hdr = port->hdr_output.load();
    // A flip without a frame (none came free in time) completes all the same, with the last frame on screen.
    if (request.frame != nullptr) {
        // Not skippable: the job owns a prepared frame, which has to be either presented or handed
        // back. The HDR state is captured by value, so a later change does not reach a frame
        // already queued.
        RunPresenter(
            [this, frame = request.frame, hdr] {
                if (stopping.load()) {
                    presenter.ReturnUnpresented(frame);
                    return;
                }
                presenter.SetHdrOutput(hdr);
                // Presents run one at a time on this thread, so a change of the count is this frame's.
                const std::uint64_t before = presenter.PresentedFrames();
                presenter.Present(frame, false, true);
                if (presenter.PresentedFrames() != before)
                    presented_flips.fetch_add(1);
            },
            false);
    }

    Vulkan::zeltor_flip_count.fetch_add(1);
    std::uint64_t address = 0;
    // A blank flip has no slot to read, so address 0 is reported for it.
    if (request.index != -1) {
        std::lock_guard lock{port->port_mutex};
        address = port->buffer_slots[request.index].address;
    }
    Vulkan::FrameCapture::OnFlip(address);

    if (FrameStatsEnabled())
        frame_stats.OnFlip(Clock::now(), EmulatorSettingsImpl::GetVblankFrequency());

    std::int64_t flip_arg = 0;
    {
        std::lock_guard lock{port->port_mutex};
        auto& status = port->flip_status;
        ++status.count;
        status.process_time = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flip_arg = request.flip_arg;
        status.current_buffer = request.index;
        // Undoes exactly what SubmitFlip counted for this flip.
        if (request.eop)
            --status.gc_queue_num;
        --status.flip_pending_num;
        flip_arg = status.flip_arg;
    }

    std::lock_guard lock{port->vo_mutex};
    TriggerEvents(port->flip_events, FlipEventIdent, static_cast<std::uint64_t>(flip_arg));
    // Showing buffer 0, buffer 1, then a blank: the flip to 1 clears label 0, the blank clears
    // label 1, and the flip after that finds -1 and clears nothing.
    if (port->prev_index != -1) {
        // The buffer shown before this one is free again.
        port->buffer_labels[port->prev_index] = 0;
        port->label_cv.notify_one();
    }
    port->prev_index = request.index;
}

// Runs the job on the caller's thread when there is no swap thread, otherwise queues it. With
// skip_if_busy the job may be dropped without ever running, so only a job that holds no frame yet
// may ask for that.
void VideoOutDriver::RunPresenter(Common::UniqueFunction<void()> job, bool skip_if_busy) {
    if (!use_present_thread) {
        job();
        return;
    }
    {
        std::lock_guard lock{present_mutex};
        // A job being run has already left the queue, so an empty queue alone does not mean the
        // swap thread is idle.
        if (skip_if_busy && (present_busy || !present_jobs.empty()))
            return;
        present_jobs.push_back(std::move(job));
    }
    present_cv.notify_one();
}

void VideoOutDriver::DrawBlankFrame() {
    RunPresenter(
        [this] {
            // Prepared inside the job, so that a dropped job has taken no frame from the pool.
            Vulkan::Frame* frame = presenter.PrepareBlankFrame(true);
            if (stopping.load())
                presenter.ReturnUnpresented(frame);
            else
                presenter.Present(frame, false, false);
        },
        true);
}

void VideoOutDriver::VblankStep() {
    // Stamped before the label lock is taken, so a wait for that lock does not shift the time
    // flips measure from.
    last_vblank_ns.store(SteadyNs());
    VideoOutPort& port = main_port;
    std::lock_guard lock{port.vo_mutex};
    auto& status = port.vblank_status;
    // The event carries the count before the increase: the first vblank announces 0, and the
    // status reads 1 once the lock is free.
    TriggerEvents(port.vblank_events, VblankEventIdent, status.count);
    ++status.count;
    status.process_time = Kernel::sceKernelGetProcessTime();
    status.tsc = Kernel::sceKernelReadTsc();
    port.vblank_cv.notify_all();
}

std::uint32_t VideoOutDriver::CurrentFrameLimit(std::uint32_t vblank_hz) const {
    // Evaluated once, with the rate of the first call; the present thread passes the same rate for
    // its whole life. When the limit is not fixed, the settings are read anew on each call, so a
    // change takes effect while the game runs.
    static const bool fixed = FrameLimitIsFixed(Common::Switch("ZELTOR_FPS_LIMIT"), vblank_hz);
    if (fixed)
        return EmulatorSettingsImpl::GetFrameLimit();
    const auto& settings = ZeltorSettings::Get();
    return SettingsFrameLimit(settings.fps_limit.load(), settings.engine_fps_effective.load());
}

// Each pass of the outer loop is one vblank: at most one flip, then the announcement, then the
// rest of the period. The flip goes first, so a game woken by the vblank event already finds it
// completed.
void VideoOutDriver::PresentThread(std::stop_token stop) {
    const std::uint32_t vblank_hz = EmulatorSettingsImpl::GetVblankFrequency();
    const std::chrono::nanoseconds period{1'000'000'000 / vblank_hz};
    Common::SetCurrentThreadName("Halvane:PresentThread");
    Common::SetCurrentThreadRealtime(period);
    Common::AccurateTimer timer{period, clock};

    // A limit of 0 means unlimited and must not reach the division. A limit of 30 gives 33,333,333
    // ns.
    const auto interval_of = [](std::uint32_t limit) {
        return std::chrono::nanoseconds{limit == 0 ? 0 : 1'000'000'000 / limit};
    };
    std::uint32_t limit = CurrentFrameLimit(vblank_hz);
    std::chrono::nanoseconds interval = interval_of(limit);
    Clock::time_point next_flip = clock.Now();
    std::printf("VideoOut: vblank %u Hz, frame limit %u FPS\n", vblank_hz, limit);
    std::fflush(stdout);

    while (!stop.stop_requested()) {
        // The old due time was built on the old interval, so the schedule restarts from now.
        if (const std::uint32_t wanted = CurrentFrameLimit(vblank_hz); wanted != limit) {
            limit = wanted;
            interval = interval_of(limit);
            next_flip = clock.Now();
            std::printf("VideoOut: frame limit %u FPS\n", limit);
            std::fflush(stdout);
        }
        const bool limited = limit != 0;

        timer.Start();
        // The inner loop below ends the period by sleeping until this point itself, without
        // timer.End().
        const Clock::time_point vblank_deadline = clock.Now() + period;
        Clock::time_point now = clock.Now();

        const std::int32_t flip_rate = main_port.flip_rate.load();
        std::uint64_t vblank_count = 0;
        {
            std::lock_guard lock{main_port.vo_mutex};
            vblank_count = main_port.vblank_status.count;
        }
        // Both the frame limit and the game's flip rate have to agree. Otherwise the request stays
        // queued for a later pass, and the vblank is announced all the same.
        if ((!limited || now >= next_flip) && FlipRateAllows(vblank_count, flip_rate)) {
            if (auto request = TakeRequest()) {
                if (limited)
                    next_flip = NextFlipAfter(next_flip, interval, now);
                Flip(*request);
            } else if (timer.Owed().count() < 0 && !main_port.is_open.load()) {
                // Reached only with nothing queued and the port closed, so it does not cover a
                // picture of an open port.
                DrawBlankFrame();
            }
        }
        VblankStep();

        // Without a limit, or with a flip rate set, a vblank serves one flip at most and the timer
        // waits out the period.
        if (!limited || flip_rate != 0) {
            timer.End();
            continue;
        }
        // A limit above the vblank rate: serve further flips until the vblank period ends.
        for (;;) {
            if (stop.stop_requested()) {
                clock.SleepUntil(vblank_deadline);
                break;
            }
            {
                std::unique_lock lock{flip_mutex};
                // False means the deadline came with no request. The lock is released before the
                // sleep, so flips can still be queued meanwhile.
                if (!clock.WaitUntil(flip_cv, lock, vblank_deadline, [this] { return !requests.empty(); })) {
                    lock.unlock();
                    clock.SleepUntil(vblank_deadline);
                    break;
                }
            }
            // A request is waiting, but its time has not come. At 60 Hz, a limit of 120 puts the
            // next flip about 8.33 ms on, inside the 16.67 ms period, so it is slept for and
            // served here; a due time past the deadline leaves the request for the next pass.
            if (clock.Now() < next_flip) {
                if (next_flip >= vblank_deadline) {
                    clock.SleepUntil(vblank_deadline);
                    break;
                }
                clock.SleepUntil(next_flip);
            }
            // Read again after the sleep, because the next due time is computed from it.
            now = clock.Now();
            auto request = TakeRequest();
            if (!request)
                continue;
            next_flip = NextFlipAfter(next_flip, interval, now);
            Flip(*request);
        }
    }
}

// The first number includes blank flips and flips without a frame, so the second can be lower.
// Blank frames the driver draws by itself count in neither.
void ReportFlipsAtExit() {
    if (!driver)
        return;
    std::printf("VideoOut: %llu flips, %llu presented\n",
                static_cast<unsigned long long>(Vulkan::zeltor_flip_count.load()),
                static_cast<unsigned long long>(driver->PresentedFlips()));
    std::fflush(stdout);
}

// Runs jobs one at a time and outside the lock, so flips can be queued during a slow present.
void VideoOutDriver::SwapThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zeltor:Present");
    for (;;) {
        // Declared inside the loop, so a finished job and its captures are destroyed before the
        // thread waits again.
        Common::UniqueFunction<void()> job;
        {
            std::unique_lock lock{present_mutex};
            // Cleared under the lock once the previous job has returned; RunPresenter reads it
            // under the same lock.
            present_busy = false;
            // Returns with no job only when a stop was requested: queued jobs are all run before the thread ends.
            if (!present_cv.wait(lock, stop, [this] { return !present_jobs.empty(); }))
                return;
            job = std::move(present_jobs.front());
            present_jobs.pop_front();
            present_busy = true;
        }
        job();
    }
}

}  // namespace Libraries::VideoOut
