// What the command processor's graphics, compute and constant-engine streams share: the packet walk step, field
// checks, and the fence packets that may run in draw order on the rasterizer.
#pragma once

#include <cstdint>
#include <span>

#include "video_core/amdgpu/pm4_cmds.h"

namespace Vulkan {
class Rasterizer;
}

namespace AmdGpu {

// The span advanced by `dwords`; empty (ending the walk, with an error line) when it holds fewer.
std::span<const std::uint32_t> NextPacket(std::span<const std::uint32_t> span, std::uint32_t dwords);

// Stops when a packet has fewer body dwords than the fixed fields its handler reads, so no handler reads past the
// packet (and so past its buffer).
void RequireBodyDwords(const PM4Header* header, std::uint32_t needed);

// Bits of runtime_disabled_optimizations that the streams test.
std::uint64_t DisabledOptimizations();
inline bool OptimizationDisabled(unsigned bit) {
    return (DisabledOptimizations() >> bit) & 1;
}

// The value `function` (WaitRegMem bits 0 to 2) compares: (value & mask) against `reference`.
bool TestWaitRegMem(std::uint32_t function, std::uint32_t value, std::uint32_t reference, std::uint32_t mask);

// EventWriteEop performed now: the value of its data select written, its interrupt raised.
void SignalEop(const std::uint32_t* packet);
// The value an EventWriteEop or ReleaseMem data select 1 to 4 produces now, and its byte count.
std::uint64_t FenceValue(std::uint32_t data_select, std::uint32_t low, std::uint32_t high, std::uint32_t& bytes);

// In-order actions on packet copies (Vulkan::Rasterizer::InOrderCallback).
void RunEventWriteEop(Vulkan::Rasterizer& rasterizer, const std::uint8_t* packet);
void RunEventWriteEos(Vulkan::Rasterizer& rasterizer, const std::uint8_t* packet);
void RunWriteData(Vulkan::Rasterizer& rasterizer, const std::uint8_t* packet);
void RunDmaData(Vulkan::Rasterizer& rasterizer, const std::uint8_t* packet);
void SignalFlip(Vulkan::Rasterizer& rasterizer, const std::uint8_t* packet);

// Compute ReleaseMem: the value written directly, the queue's interrupt raised.
void SignalReleaseMem(const std::uint32_t* packet, std::uint32_t irq, Vulkan::Rasterizer* rasterizer);

// Drains the draw pipe and waits for host copies and deferred signals: the ordering point of memory-visible packets.
void WaitHostCopies(Vulkan::Rasterizer& rasterizer);

}  // namespace AmdGpu
