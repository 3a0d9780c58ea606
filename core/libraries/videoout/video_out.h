// The console's video-out library (libSceVideoOut) on the GPU side: argument checks and translation into operations
// of the video-out driver and the presenter. Console error codes are in driver.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/libraries/videoout/video_out_port.h"

namespace Core::Loader {
class SymbolsResolver;
}
namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::VideoOut {

// The format's name for log lines; "Unknown" for a code outside the table.
std::string_view GetPixelFormatString(std::uint32_t format);

struct SceVideoOutDeviceCapabilityInfo {
    std::uint64_t capability;  // bit 7: HDR output available
};
inline constexpr std::uint64_t CapabilityHdr = 0x80;

struct SceVideoOutColorSettings {
    float gamma[3];
    std::uint32_t reserved[3];
};

// The output mode record: only the size and the colorimetry code are read.
struct SceVideoOutMode {
    std::uint32_t size;
    std::uint8_t signal_encoding;
    std::uint8_t signal_range;
    std::uint8_t colorimetry;  // 0xFF any, 12 HDR
    std::uint8_t depth;
    std::uint64_t refresh_rate;
    std::uint64_t resolution;
    std::uint8_t reserved[8];
};
inline constexpr std::uint8_t ColorimetryAny = 0xFF;
inline constexpr std::uint8_t ColorimetryHdr = 12;

// Creates the driver (replacing a previous one) and registers the library's 30 entry points.
void RegisterLib(Core::Loader::SymbolsResolver* sym);
// Registers the entry points alone, without a driver: for a run that only lists the imports.
void RegisterExports(Core::Loader::SymbolsResolver* sym);

// Port.
std::int32_t sceVideoOutOpen(std::int32_t user_id, std::int32_t bus_type, std::int32_t index, const void* param);
std::int32_t sceVideoOutClose(std::int32_t handle);
std::int32_t sceVideoOutGetResolutionStatus(std::int32_t handle, SceVideoOutResolutionStatus* status);
std::int32_t sceVideoOutGetDeviceCapabilityInfo(std::int32_t handle, SceVideoOutDeviceCapabilityInfo* info);
std::int32_t sceVideoOutConfigureOutputMode_(std::int32_t handle, std::uint32_t reserved, const SceVideoOutMode* mode,
                                             const void* options, std::uint32_t mode_size,
                                             std::uint32_t options_size);
void sceVideoOutModeSetAny_(SceVideoOutMode* mode, std::uint32_t size);
std::int32_t sceVideoOutSetWindowModeMargins(std::int32_t handle, std::int32_t top, std::int32_t bottom);

// Buffers.
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, std::uint32_t pixel_format, std::uint32_t tiling_mode,
                                   std::uint32_t aspect_ratio, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t pitch_in_pixel);
std::int32_t sceVideoOutRegisterBuffers(std::int32_t handle, std::int32_t start_index, void* const* addresses,
                                        std::int32_t buffer_num, const BufferAttribute* attribute);
std::int32_t sceVideoOutUnregisterBuffers(std::int32_t handle, std::int32_t attribute_index);
std::int32_t sceVideoOutSubmitChangeBufferAttribute(std::int32_t handle, std::int32_t attribute_index,
                                                    const BufferAttribute* attribute);
// Stores the address of the port's 16 buffer labels; 16 on success.
std::int32_t sceVideoOutGetBufferLabelAddress(std::int32_t handle, std::uintptr_t* label_addr);

// Flips.
std::int32_t sceVideoOutSubmitFlip(std::int32_t handle, std::int32_t buffer_index, std::int32_t flip_mode,
                                   std::int64_t flip_arg);
std::int32_t sceVideoOutIsFlipPending(std::int32_t handle);
std::int32_t sceVideoOutSetFlipRate(std::int32_t handle, std::int32_t rate);
std::int32_t sceVideoOutGetFlipStatus(std::int32_t handle, FlipStatus* status);
// Used by the GPU driver library's submit-and-flip, not registered for the game.
// Arms a one-shot handler of the flip interrupt that queues the flip when the command stream's flip marker raises it.
std::int32_t sceVideoOutSubmitEopFlip(std::int32_t handle, std::uint32_t buf_id, std::uint32_t mode, std::int64_t flip_arg,
                                      void** unk);

// Vblank.
std::int32_t sceVideoOutGetVblankStatus(std::int32_t handle, SceVideoOutVblankStatus* status);
std::int32_t sceVideoOutWaitVblank(std::int32_t handle);

// Events.
std::int32_t sceVideoOutAddFlipEvent(std::int64_t eq, std::int32_t handle, void* udata);
std::int32_t sceVideoOutAddVblankEvent(std::int64_t eq, std::int32_t handle, void* udata);
std::int32_t sceVideoOutDeleteFlipEvent(std::int64_t eq, std::int32_t handle);
std::int32_t sceVideoOutDeleteVblankEvent(std::int64_t eq, std::int32_t handle);
std::int32_t sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* ev);
std::int32_t sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* ev, std::int64_t* data);
std::int32_t sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* ev);

// Colour.
std::int32_t sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma);
std::int32_t sceVideoOutAdjustColor(std::int32_t handle, const SceVideoOutColorSettings* settings);

}  // namespace Libraries::VideoOut
