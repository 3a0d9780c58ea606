// The GPU driver library's packet builders for draws, dispatches, waits, debug markers and the VGT control register.
//
// Each builder writes PM4 packets into a slice of the game's command buffer that the game reserved with a fixed size
// (in dwords) and covers what its packets leave of the slice with a trailing Nop. A builder returns 0 on success and
// -1 on a rejected call, in which case it writes nothing. Builders never allocate or lock and log only "called" at
// trace level on their success path, so any number of guest threads may call them at once.
//
// The library's registration binds these procedures to the console's entry points of the same names; they follow the
// System V AMD64 convention that guest code calls with.
#pragma once

#include <cstdint>
#include <optional>

namespace Libraries::GnmDriver {

// User-SGPR register base (relative to the persistent register block 0x2C00) of each shader stage, for the
// vertex- and instance-offset registers of indirect draws.
inline constexpr std::uint32_t indirect_sgpr_offsets[7] = {0, 0, 0x4C, 0, 0xCC, 0, 0x14C};

// Marker kinds, the first payload dword of a marker Nop.
inline constexpr std::uint32_t MarkerPush = 0x68750001;
inline constexpr std::uint32_t MarkerPop = 0x68750002;
inline constexpr std::uint32_t MarkerSet = 0x68750003;
inline constexpr std::uint32_t MarkerPushColor = 0x6875000E;

// Draws.
std::int32_t sceGnmDrawIndex(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t index_count,
                             std::uint64_t index_addr, std::uint32_t flags, std::uint32_t unused);
std::int32_t sceGnmDrawIndexAuto(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t index_count,
                                 std::uint32_t flags);
std::int32_t sceGnmDrawIndexOffset(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t index_offset,
                                   std::uint32_t index_count, std::uint32_t flags);
std::int32_t sceGnmDrawIndirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                std::uint32_t stage, std::uint32_t vertex_sgpr, std::uint32_t instance_sgpr,
                                std::uint32_t flags);
std::int32_t sceGnmDrawIndexIndirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                     std::uint32_t stage, std::uint32_t vertex_sgpr, std::uint32_t instance_sgpr,
                                     std::uint32_t flags);
std::int32_t sceGnmDrawIndirectMulti(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                     std::uint32_t count, std::uint32_t stage, std::uint32_t vertex_sgpr,
                                     std::uint32_t instance_sgpr, std::uint32_t flags);
std::int32_t sceGnmDrawIndexIndirectMulti(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                          std::uint32_t count, std::uint32_t stage, std::uint32_t vertex_sgpr,
                                          std::uint32_t instance_sgpr, std::uint32_t flags);
std::int32_t sceGnmDrawIndexIndirectCountMulti(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                               std::uint32_t max_count, std::uint64_t count_addr,
                                               std::uint32_t stage, std::uint32_t vertex_sgpr,
                                               std::uint32_t instance_sgpr, std::uint32_t flags);
// Not built: returns 0 without writing.
std::int32_t sceGnmDrawOpaqueAuto();
// Not built: stop the process as unreachable code.
[[noreturn]] std::int32_t sceGnmDrawIndexMultiInstanced();
[[noreturn]] std::int32_t sceGnmDrawIndirectCountMulti();

// Dispatches.
std::int32_t sceGnmDispatchDirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t threads_x,
                                  std::uint32_t threads_y, std::uint32_t threads_z, std::uint32_t flags);
std::int32_t sceGnmDispatchIndirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                    std::uint32_t flags);
std::int32_t sceGnmDispatchIndirectOnMec(std::uint32_t* cmdbuf, std::uint32_t size, std::uint64_t args_addr,
                                         std::uint32_t flags);

// Waits.
std::int32_t sceGnmComputeWaitOnAddress(std::uint32_t* cmdbuf, std::uint32_t size, std::uint64_t gpu_addr,
                                        std::uint32_t mask, std::uint32_t compare_func, std::uint32_t reference);
std::int32_t sceGnmComputeWaitSemaphore();
std::int32_t sceGnmInsertWaitFlipDone(std::uint32_t* cmdbuf, std::uint32_t size, std::int32_t video_out_handle,
                                      std::uint32_t display_buffer_index);

// The video-out query that hands out a port's label array: stores the array's address and returns 16 on success.
// sceGnmInsertWaitFlipDone calls the query installed here (the video-out library installs
// sceVideoOutGetBufferLabelAddress); with none installed, or on any other result, it stops the process.
using BufferLabelAddressQuery = std::int32_t (*)(std::int32_t handle, std::uintptr_t* label_addr);
void SetBufferLabelAddressQuery(BufferLabelAddressQuery query);

// Markers.
std::int32_t sceGnmInsertPushMarker(std::uint32_t* cmdbuf, std::uint32_t size, const char* text);
std::int32_t sceGnmInsertSetMarker(std::uint32_t* cmdbuf, std::uint32_t size, const char* text);
std::int32_t sceGnmInsertPushColorMarker(std::uint32_t* cmdbuf, std::uint32_t size, const char* text,
                                         std::uint32_t color);
std::int32_t sceGnmInsertPopMarker(std::uint32_t* cmdbuf, std::uint32_t size);
std::int32_t sceGnmInsertDingDongMarker(std::uint32_t* cmdbuf, std::uint32_t size);
std::int32_t sceGnmInsertSetColorMarker();
std::int32_t sceGnmInsertThreadTraceMarker();

// Dwords a push or set marker, and a push-colour marker, with a text of `text_length` bytes occupies.
constexpr std::uint32_t MarkerSize(std::uint32_t text_length) {
    return (text_length + 8) / 4 + 2 * (((text_length + 12) / 4) / 2) + 2;
}
constexpr std::uint32_t ColorMarkerSize(std::uint32_t text_length) {
    return (text_length + 12) / 4 + 2 * (((text_length + 16) / 4) / 2) + 2;
}

// The colour of a push-colour marker packet as sceGnmInsertPushColorMarker lays it out: the text from byte 8, its
// terminating zero, eight bytes left alone, then the colour at byte L + 17 (L the text length). Readers of the packet
// must take the colour from there. `packet_dwords` bounds the read; nullopt when the packet is not a push-colour
// marker or is too short to hold its text and colour.
std::optional<std::uint32_t> PushColorMarkerColor(const std::uint32_t* packet, std::uint32_t packet_dwords);

// VGT control.
std::int32_t sceGnmSetVgtControl(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t prim_group_size_minus_one,
                                 std::uint32_t partial_vs_wave_mode, std::uint32_t wd_switch_only_on_eop_mode);
std::int32_t sceGnmResetVgtControl(std::uint32_t* cmdbuf, std::uint32_t size);

}  // namespace Libraries::GnmDriver
