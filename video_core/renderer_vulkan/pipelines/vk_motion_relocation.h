// The vertex stage of an object-motion draw embeds the device addresses of the motion buffers as 64-bit integer
// constants, and those addresses change from run to run. The stored SPIR-V of a permutation holds fixed placeholder
// values in their place; a restore writes the addresses of the running process back in, as a loader applies
// relocations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Vulkan {

struct MotionAddresses {
    uint64_t params = 0;     // the per-draw records
    uint64_t positions = 0;  // the position history
};

// Constants at most this many bytes past a buffer's address are taken for addresses into that buffer.
inline constexpr uint64_t kMotionAddressWindow = 32;
// What the stored SPIR-V holds for a buffer's address (plus the same offset); never a device address.
inline constexpr uint64_t kMotionParamsPlaceholder = 0x7E57'0000'0000'0000ull;
inline constexpr uint64_t kMotionPositionsPlaceholder = 0x7E57'0000'0001'0000ull;

// The addresses the shader compiler embeds in this process (both 0 while object motion is off).
MotionAddresses LiveMotionAddresses();

// Replaces the address constants of `live` by their placeholders; the number replaced. Nothing when `live` is 0.
uint32_t UnbindMotionAddresses(std::span<uint32_t> words, const MotionAddresses& live);
// Replaces the placeholders by the addresses of `live`; the number replaced, or none when the words hold
// placeholders and `live` has no buffers (object motion is off in this process).
std::optional<uint32_t> BindMotionAddresses(std::span<uint32_t> words, const MotionAddresses& live);

}  // namespace Vulkan
