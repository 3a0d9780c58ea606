// The PM4 packet header, the first dword of every packet in a console GPU command buffer.
//
//   bits 30-31  packet type (0 to 3)
//   bits 16-29  count (type 3): body dwords minus one
//   bits  8-15  opcode (type 3), a PM4ItOpcode
//
// A type-3 packet occupies count + 2 dwords; body dword 1 is the dword after the header. A type-2 packet is one dword
// of filler. Types 0 and 1 are refused by the command processor.
#pragma once

#include <cstdint>

#include "video_core/amdgpu/pm4_opcodes.h"

namespace AmdGpu {

struct PM4Header {
    std::uint32_t raw;

    constexpr std::uint32_t Type() const {
        return raw >> 30;
    }
    constexpr std::uint32_t Count() const {
        return (raw >> 16) & 0x3FFF;
    }
    constexpr std::uint32_t OpcodeValue() const {
        return (raw >> 8) & 0xFF;
    }
    constexpr PM4ItOpcode Opcode() const {
        return static_cast<PM4ItOpcode>(OpcodeValue());
    }
    // Body dwords of a type-3 packet.
    constexpr std::uint32_t BodyDwords() const {
        return Count() + 1;
    }
    // Dwords the packet occupies: one for type 2, header plus body for type 3.
    constexpr std::uint32_t NumWords() const {
        return Type() == 3 ? Count() + 2 : 1;
    }
    // Body dword k (from 1) of the packet this header starts.
    const std::uint32_t& Body(std::uint32_t k) const {
        return (&raw)[k];
    }

    // A type-3 header for `body_dwords` (at least one) body dwords.
    static constexpr PM4Header Type3(PM4ItOpcode opcode, std::uint32_t body_dwords) {
        return PM4Header{(3u << 30) | (((body_dwords - 1) & 0x3FFF) << 16) |
                         ((static_cast<std::uint32_t>(opcode) & 0xFF) << 8)};
    }
    static constexpr PM4Header Type2() {
        return PM4Header{2u << 30};
    }
};
static_assert(sizeof(PM4Header) == 4);

// Event types of EventWrite (body dword 1 bits 0 to 5) that this system names.
namespace PM4EventType {
inline constexpr std::uint32_t SoVgtStreamoutFlush = 0x1F;
inline constexpr std::uint32_t BottomOfPipeTs = 0x28;
} // namespace PM4EventType

// The rate of the GPU clock counter, which an end-of-pipe write of data select 4 stores; the driver library's clock
// query reports it as well.
inline constexpr std::uint64_t GpuCoreClockFrequency = 800'000'000;

} // namespace AmdGpu
