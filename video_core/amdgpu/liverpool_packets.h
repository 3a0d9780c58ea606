// What the command processor's graphics, compute and constant-engine streams share: the packet walk step, field
// checks, and the fence packets that may run in draw order on the rasterizer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/switches.h"
#include "video_core/amdgpu/regs.h"

namespace Vulkan {
class Rasterizer;
}

namespace AmdGpu {

// The error line of a packet longer than the rest of its buffer.
void PacketPastEnd(std::uint32_t dwords, std::size_t remaining);

// The span advanced by `dwords`; empty (ending the walk, with an error line) when it holds fewer.
inline std::span<const std::uint32_t> NextPacket(std::span<const std::uint32_t> span, std::uint32_t dwords) {
    if (span.size() < dwords) [[unlikely]] {
        PacketPastEnd(dwords, span.size());
        return {};
    }
    return span.subspan(dwords);
}

// The body dwords of the fixed fields that the handling of `opcode` reads, in any stream (register application
// included); 0 when it reads none past the header.
constexpr std::uint32_t PacketFields(std::uint32_t opcode) {
    switch (opcode) {
    case 0x11: return 3;  // SetBase
    case 0x13: return 1;  // IndexBufferSize
    case 0x15: return 4;  // DispatchDirect
    case 0x16: return 2;  // DispatchIndirect
    case 0x22: return 3;  // CondExec
    case 0x24: case 0x25: return 3;  // DrawIndirect, DrawIndexIndirect
    case 0x26: return 2;  // IndexBase
    case 0x27: return 5;  // DrawIndex2
    case 0x2A: return 1;  // IndexType
    case 0x2C: case 0x38: return 5;  // DrawIndirectMulti, DrawIndexIndirectMulti
    case 0x2D: return 2;  // DrawIndexAuto
    case 0x2F: return 1;  // NumInstances
    case 0x33: return 3;  // IndirectBufferConst
    case 0x34: return 1;  // StrmoutBufferUpdate
    case 0x35: return 4;  // DrawIndexOffset2
    case 0x37: return 3;  // WriteData
    case 0x39: return 2;  // MemSemaphore
    case 0x3C: return 5;  // WaitRegMem
    case 0x3F: return 3;  // IndirectBuffer
    case 0x40: return 1;  // CopyData
    case 0x46: return 1;  // EventWrite
    case 0x47: return 5;  // EventWriteEop
    case 0x48: return 4;  // EventWriteEos
    case 0x49: return 6;  // ReleaseMem
    case 0x50: return 6;  // DmaData
    case 0x59: return 1;  // Rewind
    case 0x68: case 0x69: case 0x76: case 0x79: return 1;  // register packets: the offset
    case 0x78: return 1;  // SetQueueReg
    case 0x81: return 1;  // WriteConstRam
    case 0x83: return 4;  // DumpConstRam
    case 0x88: return 1;  // WaitOnDeCounterDiff
    case 0x9D: return 8;  // DrawIndexIndirectCountMulti
    default: return 0;
    }
}

// Stops when a packet has fewer body dwords than the fixed fields its handler reads, so no handler reads past the
// packet (and so past its buffer).
[[noreturn]] void ShortPacket(const PM4Header* header, std::uint32_t needed);
inline void RequireBodyDwords(const PM4Header* header, std::uint32_t needed) {
    if (header->BodyDwords() < needed) [[unlikely]] {
        ShortPacket(header, needed);
    }
}

// Indirect buffers call indirect buffers at most this deep; a deeper one (a buffer calling itself) stops instead of
// exhausting the host stack.
inline constexpr std::uint32_t MaxIndirectDepth = 16;
void CheckIndirectDepth(std::uint32_t depth);

// Bits of runtime_disabled_optimizations that the streams test.
using Common::OptimizationBits::kNoAsyncFencesBit;
using Common::OptimizationBits::kNoPendingFenceWaitBit;
using Common::OptimizationBits::kNoPipedEventsBit;
using Common::OptimizationBits::kNoStageBEopBit;
using Common::OptimizationBits::kPipeFilteredDraws;
std::uint64_t DisabledOptimizations();
inline bool OptimizationDisabled(std::uint64_t bit) {
    return (DisabledOptimizations() & bit) != 0;
}

// The command buffer an IndirectBuffer or IndirectBufferConst packet calls: (body dword 3 bits 0 to 19) dwords at the
// 48-bit address in body dwords 1 and 2.
std::span<const std::uint32_t> IndirectBufferSpan(const std::uint32_t* packet);

// A Rewind's flag (body dword 1 bit 31), read afresh from the command buffer.
inline bool RewindReleased(const std::uint32_t* packet) {
    return (__atomic_load_n(&packet[1], __ATOMIC_RELAXED) >> 31) & 1;
}

// A MemSemaphore: a signal stores 1 or adds 1; a wait takes one from a non-zero 64-bit semaphore. False when the
// wait must try again later (the semaphore is 0).
bool MemSemaphore(const std::uint32_t* packet);

// The value a WaitRegMem reads: the guest dword at `address`, or (register space) the live register named by the
// low 16 bits of body dword 2; a register past the file stops.
std::uint32_t WaitRegMemValue(const std::uint32_t* packet, bool memory, std::uint64_t address,
                              const std::array<std::uint32_t, NumRegs>& regs);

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
