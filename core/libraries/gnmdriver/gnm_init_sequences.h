// The GPU driver library's default-state streams and the builders that copy them into the game's command buffers.
//
// Hardware-default streams (InitSequence, InitSequence175, InitSequence200, InitSequence350) set up the register state
// a frame starts from; the submission path sends one of them whole ahead of the first command buffer after each
// submit-done (HardwareInitSequenceFor). Context-default streams (CtxInitSequence, CtxInitSequence400) reset only the
// context registers and end with a Nop covering the rest of a fixed-size slice; only that Nop's header and one zero
// dword are stored. ClearStateSequence is what the hardware-default builders write first.
//
// The builders write into a slice of the caller's buffer (size in dwords) and return the number of dwords the slice
// covers (256 or 32), or 0 when the slice is refused, in which case nothing is written. The trailing Nop of each slice
// is written as its header and one zero dword; the rest of the slice keeps the caller's contents. All streams are
// read-only and the builders touch only the caller's buffer, so any thread may call them at any time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Libraries::GnmDriver {

#include "core/libraries/gnmdriver/gnm_init_sequences_data.inc"

// SDK versions (the console's encoding) from which the newer stream variants are chosen.
inline constexpr std::uint32_t SdkVersion200 = 0x02000000;
inline constexpr std::uint32_t SdkVersion400 = 0x04000000;

// Dwords a hardware-default slice covers.
inline constexpr std::uint32_t HwInitSliceSize = 256;

// The hardware-default stream the submission path sends for a game of this SDK version: InitSequence up to
// 0x01FFFFFF, InitSequence200 up to 0x03FFFFFF, InitSequence350 from 0x04000000 on.
std::span<const std::uint32_t> HardwareInitSequenceFor(std::uint32_t sdk_version);

// Hardware-default builders: ClearStateSequence, then the stream without its leading ClearState, then a Nop covering
// the rest of 256 dwords. Refused when size is below 256.
std::int32_t sceGnmDrawInitDefaultHardwareState(std::uint32_t* cmdbuf, std::uint32_t size);
std::int32_t sceGnmDrawInitDefaultHardwareState175(std::uint32_t* cmdbuf, std::uint32_t size);
std::int32_t sceGnmDrawInitDefaultHardwareState200(std::uint32_t* cmdbuf, std::uint32_t size);
std::int32_t sceGnmDrawInitDefaultHardwareState350(std::uint32_t* cmdbuf, std::uint32_t size);

// Compute default state: DispatchInitSequence in a 256-dword slice. Refused when size is below 256.
std::int32_t sceGnmDispatchInitDefaultHardwareState(std::uint32_t* cmdbuf, std::uint32_t size);

// Context-default builders: CtxInitSequence into a slice of exactly 32 dwords, CtxInitSequence400 into one of exactly
// 256; any other size is refused.
std::int32_t sceGnmDrawInitToDefaultContextState(std::uint32_t* cmdbuf, std::uint32_t size);
std::int32_t sceGnmDrawInitToDefaultContextState400(std::uint32_t* cmdbuf, std::uint32_t size);

// The SDK-selected context-default builder and its slice size: the 400 form from SDK version 0x04000000 on, the
// older one below. The library's entry points of the same names without "ForSdk" pass its SDK version.
std::int32_t DrawInitToDefaultContextStateInternalCommandForSdk(std::uint32_t sdk_version, std::uint32_t* cmdbuf,
                                                                std::uint32_t size);
std::uint32_t DrawInitToDefaultContextStateInternalSizeForSdk(std::uint32_t sdk_version);

}  // namespace Libraries::GnmDriver
