/*
 * Implements the libSceVideoOut calls through which a game opens a display port, registers its
 * buffers, submits flips and waits for vblanks. A call checks its arguments, turns the handle into
 * a VideoOutPort through the shared `driver`, and then reads or changes the port or passes the
 * work on to the driver. Flip status is read under port_mutex; buffer labels, event lists and
 * vblank status are used under vo_mutex. RegisterLib creates the driver and then publishes the
 * functions, so it has to run before the game calls them.
 */
#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/pacing.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform/irq_controller.h"
#include "video_core/renderer_vulkan/presentation/display_presenter.h"

namespace Libraries::VideoOut {

namespace {

constexpr const char* LogClass = "Lib.VideoOut";
using Kernel::OrbisKernelEvent;
using Filter = OrbisKernelEvent::Filter;

// Bit 29 of the game's param.sfo attribute word: the game supports HDR output.
constexpr std::uint32_t PsfAttributeHdr = 1u << 29;

// Used twice: the capability query needs it, together with the presenter's support, to report HDR,
// and sceVideoOutConfigureOutputMode_ needs it to switch HDR output on.
bool GameSupportsHdr() {
    return (Common::ElfInfo::Instance().PSFAttributes() & PsfAttributeHdr) != 0;
}

// Finds the port and the queue of an event call and runs `change` on them, and on the port's list of the event's
// queue handles, under the label lock that guards the lists.
template <typename Change>
std::int32_t ChangeEvent(std::int64_t eq, std::int32_t handle, bool flip, Change&& change) {
    // Both lookups come before the lock, so a bad handle or queue returns its error without
    // touching the lists. The handle is checked first and decides the error when both are wrong.
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    auto queue = Kernel::GetEqueue(eq);
    if (!queue)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    // The lock is held for the whole of `change`, so the queue's event and the port's list entry
    // change together for other users of vo_mutex. A callback passed in here must not try to take
    // that mutex again.
    std::lock_guard lock{port->vo_mutex};
    change(*port, *queue, flip ? port->flip_events : port->vblank_events);
    return 0;
}

// Adds the event to the queue and notes the queue handle in the port's list. `ident` and `flip`
// have to belong together, since the first names the event in the queue and the second picks the
// list; the exported wrappers below fix the pairs.
std::int32_t AddEvent(std::int64_t eq, std::int32_t handle, void* udata, std::uint64_t ident, bool flip) {
    LOG_INFO(LogClass, "handle = {}", handle);
    return ChangeEvent(eq, handle, flip, [&](VideoOutPort& port, Kernel::EqueueInternal& queue, auto& handles) {
        Kernel::EqueueEvent event{};
        event.event.ident = ident;
        event.event.filter = Filter::VideoOut;
        event.event.flags = OrbisKernelEvent::EV_ADD;
        event.event.udata = udata;
        // A plain pointer to the port, which does not keep it alive: the port has to outlive the
        // event.
        event.host_data = &port;
        queue.AddEvent(std::move(event));
        handles.push_back(eq);
    });
}

std::int32_t DeleteEvent(std::int64_t eq, std::int32_t handle, std::uint64_t ident, bool flip) {
    return ChangeEvent(eq, handle, flip, [&](VideoOutPort&, Kernel::EqueueInternal& queue, auto& handles) {
        // Ident and filter together select the event to remove, so they must be the values
        // AddEvent stored.
        queue.RemoveEvent(ident, Filter::VideoOut);
        // The search stops at the first match, so one list entry goes per call. A queue that is
        // not in the list is no error: nothing is erased and the call still returns 0.
        if (auto it = std::find(handles.begin(), handles.end(), eq); it != handles.end())
            handles.erase(it);
    });
}

// The port of a status query; an invalid handle is logged.
VideoOutPort* QueriedPort(std::int32_t handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        LOG_ERROR(LogClass, "Invalid port handle = {}", handle);
    return port;
}

// The port for calls that need an open one.
VideoOutPort* OpenPort(std::int32_t handle) {
    VideoOutPort* port = driver->GetPort(handle);
    // A port that was found may still be closed, so is_open is tested as well. Callers get null in
    // both cases and answer with the same invalid handle error.
    return port != nullptr && port->is_open.load() ? port : nullptr;
}

}  // namespace

// The names are string literals, so the returned view stays valid for the life of the process.
std::string_view GetPixelFormatString(std::uint32_t format) {
    switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::A8R8G8B8Srgb:
        return "A8R8G8B8Srgb";
    case PixelFormat::A8B8G8R8Srgb:
        return "A8B8G8R8Srgb";
    case PixelFormat::A2R10G10B10Srgb:
        return "A2R10G10B10Srgb";
    case PixelFormat::A2R10G10B10:
        return "A2R10G10B10";
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return "A2R10G10B10Bt2020Pq";
    case PixelFormat::A16R16G16B16Float:
        return "A16R16G16B16Float";
    }
    // The code comes from the game: a log line must not stop the process.
    return "Unknown";
}

// Accepts just bus type 0 with index 0; the user id and the parameter block are ignored. A
// negative result from the driver is replaced by the resource busy error, so the caller does not
// see the driver's own value.
std::int32_t sceVideoOutOpen(std::int32_t /*user_id*/, std::int32_t bus_type, std::int32_t index,
                             const void* /*param*/) {
    LOG_INFO(LogClass, "called");
    if (bus_type != 0) {
        LOG_ERROR(LogClass, "Unsupported bus type = {}", bus_type);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (index != 0) {
        LOG_ERROR(LogClass, "Index != 0");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    const std::int32_t handle = driver->Open(nullptr);
    if (handle < 0) {
        LOG_ERROR(LogClass, "All available handles are open");
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    }
    return handle;
}

// Returns 0 whatever the handle is; a bad one is left to the driver.
std::int32_t sceVideoOutClose(std::int32_t handle) {
    driver->Close(handle);
    return 0;
}

std::int32_t sceVideoOutGetResolutionStatus(std::int32_t handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(LogClass, "called");
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (status == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    // The length is fixed at 44 bytes and not asked of the caller, so the memory behind `status`
    // must have room for that many.
    std::memcpy(status, &port->resolution, 44);
    return 0;
}

// The handle plays no part, because the answer depends on the presenter and the game's attributes
// and not on a port. Both have to support HDR for the bit to be set; otherwise the capability
// stays 0, which is still a success.
std::int32_t sceVideoOutGetDeviceCapabilityInfo(std::int32_t /*handle*/, SceVideoOutDeviceCapabilityInfo* info) {
    if (info == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    info->capability = 0;
    if (driver->GetPresenter().IsHdrSupported() && GameSupportsHdr())
        info->capability |= CapabilityHdr;
    return 0;
}

// The checks run in the order handle, reserved, mode, so the first wrong argument decides the
// error. The choice is kept in the port's hdr_output; the options and both sizes are not looked
// at.
std::int32_t sceVideoOutConfigureOutputMode_(std::int32_t handle, std::uint32_t reserved, const SceVideoOutMode* mode,
                                             const void* /*options*/, std::uint32_t /*mode_size*/,
                                             std::uint32_t /*options_size*/) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (reserved != 0)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    if (mode == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    switch (mode->colorimetry) {
    case ColorimetryAny:
        port->hdr_output = false;
        return 0;
    case ColorimetryHdr:
        // A game without the HDR attribute gets success all the same, and hdr_output keeps the
        // value it had.
        if (GameSupportsHdr())
            port->hdr_output = true;
        return 0;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
}

void sceVideoOutModeSetAny_(SceVideoOutMode* mode, std::uint32_t size) {
    if (mode == nullptr)
        return;
    // The caller vouches that `size` bytes can be written. With a size of 8, bytes 4 to 7 end up
    // as 0xFF and bytes 0 to 3 hold the number 8.
    std::memset(mode, 0xFF, size);
    // The size goes over the first four bytes and so has to be written after the fill. Below four
    // bytes it is left out, as it would run past the end of the caller's memory.
    if (size >= sizeof(std::uint32_t))
        std::memcpy(mode, &size, sizeof(size));
}

// Margins have no effect: the values are logged and the game is told that the call succeeded.
std::int32_t sceVideoOutSetWindowModeMargins(std::int32_t /*handle*/, std::int32_t top, std::int32_t bottom) {
    LOG_ERROR(LogClass, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, std::uint32_t pixel_format, std::uint32_t tiling_mode,
                                   std::uint32_t aspect_ratio, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t pitch_in_pixel) {
    // Logged before the null check, so a call with a null attribute still shows up in the log. The
    // function returns nothing and has no other way to report it.
    LOG_INFO(LogClass,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, pitchInPixel = {}",
             GetPixelFormatString(pixel_format), tiling_mode, aspect_ratio, width, height, pitch_in_pixel);
    if (attribute == nullptr)
        return;
    *attribute = BufferAttribute{pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, 0, 0, 0};
}

std::int32_t sceVideoOutRegisterBuffers(std::int32_t handle, std::int32_t start_index, void* const* addresses,
                                        std::int32_t buffer_num, const BufferAttribute* attribute) {
    // Pointers are checked before the handle, so a call that has both wrong gets the address
    // error.
    if (addresses == nullptr || attribute == nullptr) {
        LOG_ERROR(LogClass, "Addresses are null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(LogClass, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The index range and the buffer count are passed on unchecked, and the driver's result goes
    // back to the game unchanged.
    return driver->RegisterBuffers(port, start_index, addresses, buffer_num, attribute);
}

std::int32_t sceVideoOutUnregisterBuffers(std::int32_t handle, std::int32_t attribute_index) {
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    // attribute_index goes to the driver unchecked, and its result is the return value.
    return driver->UnregisterBuffers(port, attribute_index);
}

std::int32_t sceVideoOutSubmitChangeBufferAttribute(std::int32_t handle, std::int32_t attribute_index,
                                                    const BufferAttribute* attribute) {
    // Here the handle is checked before the pointer, the reverse of sceVideoOutRegisterBuffers, so
    // with both wrong the handle error wins.
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (attribute == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    return driver->ChangeBufferAttribute(port, attribute_index, attribute);
}

// Hands out the address of the port's own label array, not of a copy, so a write through it
// changes the labels that the handler in sceVideoOutSubmitEopFlip reads. RegisterLib also passes
// this function to GnmDriver for its label queries.
std::int32_t sceVideoOutGetBufferLabelAddress(std::int32_t handle, std::uintptr_t* label_addr) {
    if (label_addr == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    *label_addr = reinterpret_cast<std::uintptr_t>(port->buffer_labels.data());
    // Success is 16 and not 0, so a caller must not take a nonzero result for an error.
    return 16;
}

std::int32_t sceVideoOutSubmitFlip(std::int32_t handle, std::int32_t buffer_index, std::int32_t flip_mode,
                                   std::int64_t flip_arg) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        LOG_ERROR(LogClass, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Modes other than 1 are noted in the log and then handled in the same way.
    if (flip_mode != 1)
        LOG_WARNING(LogClass, "flipmode = {}", flip_mode);
    // -1 is let through as the one index that needs no buffer. The range is checked before
    // RegisteredBuffer is asked, so that call gets indices from 0 to MaxDisplayBuffers - 1 here.
    if (buffer_index < -1 || buffer_index >= MaxDisplayBuffers) {
        LOG_ERROR(LogClass, "Invalid bufferIndex = {}", buffer_index);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    if (buffer_index != -1 && !driver->RegisteredBuffer(port, buffer_index)) {
        LOG_ERROR(LogClass, "Slot in bufferIndex = {} is not registered", buffer_index);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    LOG_DEBUG(LogClass, "bufferIndex = {}, flipMode = {}, flipArg = {}", buffer_index, flip_mode, flip_arg);
    // The last argument separates this path from the end-of-pipe one, which passes true. A refused
    // flip is reported to the game as a full queue; nothing here waits or tries again.
    if (!driver->SubmitFlip(port, buffer_index, flip_arg, false)) {
        LOG_ERROR(LogClass, "Flip queue is full");
        return ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
    }
    return 0;
}

// Returns the number of waiting flips and not a plain yes or no: with two pending the result is 2.
std::int32_t sceVideoOutIsFlipPending(std::int32_t handle) {
    LOG_TRACE(LogClass, "called");
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    std::lock_guard lock{port->port_mutex};
    return port->flip_status.flip_pending_num;
}

std::int32_t sceVideoOutSetFlipRate(std::int32_t handle, std::int32_t rate) {
    LOG_TRACE(LogClass, "called");
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    // Stored without a range check. FlipRateAllows is written for such input: it counts a negative
    // rate as 0 and forms its divisor in 64 bits.
    port->flip_rate = rate;
    return 0;
}

std::int32_t sceVideoOutGetFlipStatus(std::int32_t handle, FlipStatus* status) {
    if (status == nullptr) {
        LOG_ERROR(LogClass, "Flip status is null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = QueriedPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    {
        // The whole struct is copied under the lock, so its fields belong to the same moment. The
        // scope ends before the log line, which reads the caller's copy and does not hold up other
        // users of the port.
        std::lock_guard lock{port->port_mutex};
        *status = port->flip_status;
    }
    LOG_TRACE(LogClass,
              "count = {}, processTime = {}, tsc = {}, submitTsc = {}, flipArg = {}, gcQueueNum = {}, "
              "flipPendingNum = {}, currentBuffer = {}",
              status->count, status->process_time, status->tsc, status->submit_tsc, status->flip_arg,
              status->gc_queue_num, status->flip_pending_num, status->current_buffer);
    return 0;
}

// Queues no flip itself: it registers a handler for the GfxFlip interrupt, and the handler submits
// the flip. A return of 0 therefore means that the handler was registered, not that the flip was
// accepted.
std::int32_t sceVideoOutSubmitEopFlip(std::int32_t handle, std::uint32_t buf_id, std::uint32_t /*mode*/,
                                      std::int64_t flip_arg, void** /*unk*/) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    // An unsigned 0xFFFFFFFF becomes -1 here, the index that sceVideoOutSubmitFlip accepts without
    // a buffer.
    const auto index = static_cast<std::int32_t>(buf_id);
    // The handler captures the port as a plain pointer and the other values by copy, so the port
    // must still exist when the interrupt arrives.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
        Platform::InterruptId::GfxFlip, [port, index, flip_arg](Platform::InterruptId irq) {
            ASSERT_MSG(irq == Platform::InterruptId::GfxFlip, "An unexpected IRQ occured");
            // Only a registered buffer's label is written by the command stream; any other index becomes a blank
            // flip in the driver.
            if (driver->RegisteredBuffer(port, index)) {
                std::uint64_t label = 0;
                {
                    // The lock covers just the read of the label, so vo_mutex is no longer held
                    // when SubmitFlip is called below.
                    std::lock_guard lock{port->vo_mutex};
                    label = port->buffer_labels[index];
                }
                // The label must already be 1 when the interrupt is handled. Another value means
                // that the interrupt and the command stream's label write came in the wrong order,
                // and the flip would show the wrong state of the buffer.
                ASSERT_MSG(label == 1, "Out of order flip IRQ");
            }
            const bool accepted = driver->SubmitFlip(port, index, flip_arg, true);
            // The game's call cannot carry this result, so a refused flip is asserted here instead
            // of being returned as a full queue error.
            ASSERT_MSG(accepted, "EOP flip submission failed");
        });
    return 0;
}

std::int32_t sceVideoOutGetVblankStatus(std::int32_t handle, SceVideoOutVblankStatus* status) {
    if (status == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    VideoOutPort* port = QueriedPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    // Vblank status is under vo_mutex, unlike flip status, which is under port_mutex. The guard is
    // held until after the copy, so the count and the other fields match.
    std::lock_guard lock{port->vo_mutex};
    *status = port->vblank_status;
    return 0;
}

std::int32_t sceVideoOutWaitVblank(std::int32_t handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    std::unique_lock lock{port->vo_mutex};
    // The count is read under the same lock the wait uses, so a vblank counted under that lock
    // cannot slip in between. If it is 100 now, the call returns once it is 101 or later, and a
    // spurious wakeup at 100 goes back to waiting.
    const std::uint64_t count = port->vblank_status.count;
    // The wait releases vo_mutex, which lets the count move on. There is no timeout: the caller is
    // blocked until the count changes.
    port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != count; });
    return 0;
}

// The flag true selects the port's flip_events list; the vblank variant passes false and uses
// vblank_events.
std::int32_t sceVideoOutAddFlipEvent(std::int64_t eq, std::int32_t handle, void* udata) {
    return AddEvent(eq, handle, udata, FlipEventIdent, true);
}

std::int32_t sceVideoOutAddVblankEvent(std::int64_t eq, std::int32_t handle, void* udata) {
    return AddEvent(eq, handle, udata, VblankEventIdent, false);
}

// Ident and flag must be the same as in sceVideoOutAddFlipEvent. With another pair the event or
// the list entry would be left behind.
std::int32_t sceVideoOutDeleteFlipEvent(std::int64_t eq, std::int32_t handle) {
    return DeleteEvent(eq, handle, FlipEventIdent, true);
}

std::int32_t sceVideoOutDeleteVblankEvent(std::int64_t eq, std::int32_t handle) {
    return DeleteEvent(eq, handle, VblankEventIdent, false);
}

std::int32_t sceVideoOutGetEventId(const OrbisKernelEvent* ev) {
    if (ev == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    if (ev->filter != Filter::VideoOut)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    // Only the low 16 bits of the ident decide, so 0x10007 is treated as 0x07 and gives 1. Two
    // idents, 0x07 and 0x63, share the result 1, so the mapping cannot be reversed.
    switch (ev->ident & 0xFFFF) {
    case 0x06:
        return 0;
    case 0x07:
        return 1;
    case 0x51:
        return 8;
    case 0x58:
        return 12;
    case 0x59:
        return 2;
    case 0x63:
        return 1;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
}

// Both pointers are checked before the filter is read, and `data` is left untouched when an error
// is returned.
std::int32_t sceVideoOutGetEventData(const OrbisKernelEvent* ev, std::int64_t* data) {
    if (ev == nullptr || data == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    // The shift below drops the low 16 bits of the event's data: 0x50003 becomes 5.
    if (ev->filter != Filter::VideoOut)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    *data = static_cast<std::int64_t>(ev->data >> 16);
    return 0;
}

std::int32_t sceVideoOutGetEventCount(const OrbisKernelEvent* ev) {
    if (ev == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    return ev->filter == Filter::VideoOut ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
}

std::int32_t sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma) {
    // Both ends, 0.1 and 2.0, are allowed. The range comes before the pointer, so a bad gamma with
    // null settings gives the value error.
    if (gamma < 0.1f || gamma > 2.0f)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    if (settings == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    // Changes just the caller's struct. The picture is affected when the game passes the struct to
    // sceVideoOutAdjustColor, which reads this same element.
    settings->gamma[0] = gamma;
    return 0;
}

std::int32_t sceVideoOutAdjustColor(std::int32_t handle, const SceVideoOutColorSettings* settings) {
    if (settings == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    // The port is looked up to validate the handle and is not used further: the gamma goes to the
    // driver's presenter and so is not kept per port.
    if (driver->GetPort(handle) == nullptr)
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    driver->GetPresenter().SetGamma(settings->gamma[0]);
    return 0;
}

namespace {

// One exported function under its symbol id. The plain pointer lets functions with different
// signatures share a table.
struct Export {
    const char* nid;
    const void* function;
};

// Built on the first call and then shared. The array size has to follow the list: an entry too
// many does not compile, while one too few leaves a null entry that RegisterExports would add as a
// symbol. Three functions are listed twice under different ids: the resolution status, vblank
// status and add vblank event calls.
const std::array<Export, 30>& Exports() {
    static const std::array<Export, 30> exports{{
        {"SbU3dwp80lQ", reinterpret_cast<const void*>(&sceVideoOutGetFlipStatus)},
        {"U46NwOiJpys", reinterpret_cast<const void*>(&sceVideoOutSubmitFlip)},
        {"w3BY+tAEiQY", reinterpret_cast<const void*>(&sceVideoOutRegisterBuffers)},
        {"HXzjK9yI30k", reinterpret_cast<const void*>(&sceVideoOutAddFlipEvent)},
        {"Xru92wHJRmg", reinterpret_cast<const void*>(&sceVideoOutAddVblankEvent)},
        {"CBiu4mCE1DA", reinterpret_cast<const void*>(&sceVideoOutSetFlipRate)},
        {"i6-sR91Wt-4", reinterpret_cast<const void*>(&sceVideoOutSetBufferAttribute)},
        {"6kPnj51T62Y", reinterpret_cast<const void*>(&sceVideoOutGetResolutionStatus)},
        {"8XGijEoThE0", reinterpret_cast<const void*>(&sceVideoOutGetResolutionStatus)},
        {"Ek+VR4lcJQI", reinterpret_cast<const void*>(&sceVideoOutAddVblankEvent)},
        {"Up36PTk687E", reinterpret_cast<const void*>(&sceVideoOutOpen)},
        {"zgXifHT9ErY", reinterpret_cast<const void*>(&sceVideoOutIsFlipPending)},
        {"N5KDtkIjjJ4", reinterpret_cast<const void*>(&sceVideoOutUnregisterBuffers)},
        {"OcQybQejHEY", reinterpret_cast<const void*>(&sceVideoOutGetBufferLabelAddress)},
        {"uquVH4-Du78", reinterpret_cast<const void*>(&sceVideoOutClose)},
        {"1FZBKy8HeNU", reinterpret_cast<const void*>(&sceVideoOutGetVblankStatus)},
        {"d1AjT2uZJn0", reinterpret_cast<const void*>(&sceVideoOutGetVblankStatus)},
        {"kGVLc3htQE8", reinterpret_cast<const void*>(&sceVideoOutGetDeviceCapabilityInfo)},
        {"j6RaAUlaLv0", reinterpret_cast<const void*>(&sceVideoOutWaitVblank)},
        {"U2JJtSqNKZI", reinterpret_cast<const void*>(&sceVideoOutGetEventId)},
        {"rWUTcKdkUzQ", reinterpret_cast<const void*>(&sceVideoOutGetEventData)},
        {"Mt4QHHkxkOc", reinterpret_cast<const void*>(&sceVideoOutGetEventCount)},
        {"DYhhWbJSeRg", reinterpret_cast<const void*>(&sceVideoOutColorSettingsSetGamma)},
        {"pv9CI5VC+R0", reinterpret_cast<const void*>(&sceVideoOutAdjustColor)},
        {"-Ozn0F1AFRg", reinterpret_cast<const void*>(&sceVideoOutDeleteFlipEvent)},
        {"oNOQn3knW6s", reinterpret_cast<const void*>(&sceVideoOutDeleteVblankEvent)},
        {"pjkDsgxli6c", reinterpret_cast<const void*>(&sceVideoOutModeSetAny_)},
        {"N1bEoJ4SRw4", reinterpret_cast<const void*>(&sceVideoOutConfigureOutputMode_)},
        {"MTxxrOCeSig", reinterpret_cast<const void*>(&sceVideoOutSetWindowModeMargins)},
        {"IOdgHlCGU-k", reinterpret_cast<const void*>(&sceVideoOutSubmitChangeBufferAttribute)},
    }};
    return exports;
}

}  // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const std::uint32_t width = EmulatorSettingsImpl::GetInternalScreenWidth();
    const std::uint32_t height = EmulatorSettingsImpl::GetInternalScreenHeight();
    // Destroys an earlier driver before the new one is built. With the assignment alone, the new
    // driver would be constructed while the old one still existed.
    driver.reset();
    // Both GnmDriver pointers are dereferenced here, so they must be set before this function is
    // called.
    driver = std::make_unique<VideoOutDriver>(width, height, *GnmDriver::presenter, *GnmDriver::liverpool);
    // Gives GnmDriver a way to find a port's labels through a function pointer. That function uses
    // `driver`, which is why the driver is created first.
    GnmDriver::SetBufferLabelAddressQuery(&sceVideoOutGetBufferLabelAddress);
    RegisterExports(sym);
}

// Adds the symbols without creating a driver, so it can be called on its own to fill a resolver.
// The functions behind the symbols dereference `driver` and need RegisterLib to have run before
// they are called.
void RegisterExports(Core::Loader::SymbolsResolver* sym) {
    for (const Export& entry : Exports()) {
        sym->AddSymbol(entry.nid, "libSceVideoOut", "libSceVideoOut", Core::Loader::SymbolType::Function,
                       entry.function);
    }
}

}  // namespace Libraries::VideoOut
