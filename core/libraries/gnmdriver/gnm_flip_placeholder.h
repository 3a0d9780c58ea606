// The flip placeholder: 64 dwords that the game reserves at the end of the last command buffer of a submit-and-flip
// call, and the packets the driver library turns them into once the flip is queued: the display buffer's label set
// to 1, the flip marker that makes the command processor raise the flip interrupt, and the game's own label write or
// end-of-pipe interrupt when the placeholder's kind asks for them. Pure functions over the dwords.
#pragma once

#include <cstdint>
#include <span>

namespace Libraries::GnmDriver {

inline constexpr std::uint32_t FlipPlaceholderDwords = 64;
inline constexpr std::uint32_t FlipPlaceholderHeader = 0xC03E1000;  // a Nop of 63 payload dwords
inline constexpr std::uint32_t FlipKindPlain = 0x68750777;
inline constexpr std::uint32_t FlipKindLabel = 0x68750778;
inline constexpr std::uint32_t FlipKindEopInterrupt = 0x68750780;
inline constexpr std::uint32_t FlipKindEopLabelInterrupt = 0x68750781;
inline constexpr std::uint32_t FlipMarker = 0x68750776;  // the Nop payload that raises the flip interrupt

// Whether a placeholder can be patched: its header and, for the label kind, a dword-aligned label address.
enum class FlipPlaceholderError { None, NoPlaceholder, MisalignedLabel };
FlipPlaceholderError CheckFlipPlaceholder(std::span<const std::uint32_t, FlipPlaceholderDwords> placeholder);
// Rewrites a checked placeholder into the label write of display buffer `index` (its label at `label_array` +
// 8 x index), the flip marker and the packets its kind asks for. Returns false, leaving every dword as it was, for a
// kind it does not know: writing the label packet over such a placeholder would leave the rest unparseable.
bool PatchFlipPlaceholder(std::span<std::uint32_t, FlipPlaceholderDwords> placeholder, std::uintptr_t label_array,
                          std::uint32_t index);

}  // namespace Libraries::GnmDriver
