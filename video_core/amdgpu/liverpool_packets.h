// What the command processor's graphics, compute and constant-engine streams share: the packet walk step, field
// checks, and the fence packets that may run in draw order on the rasterizer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/switches.h"
#include "video_core/amdgpu/pm4_opcodes.h"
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
    case PM4Value(PM4ItOpcode::SetBase): return 3;
    case PM4Value(PM4ItOpcode::IndexBufferSize): return 1;
    case PM4Value(PM4ItOpcode::DispatchDirect): return 4;
    case PM4Value(PM4ItOpcode::DispatchIndirect): return 2;
    case PM4Value(PM4ItOpcode::CondExec): return 3;
    case PM4Value(PM4ItOpcode::DrawIndirect): case PM4Value(PM4ItOpcode::DrawIndexIndirect): return 3;
    case PM4Value(PM4ItOpcode::IndexBase): return 2;
    case PM4Value(PM4ItOpcode::DrawIndex2): return 5;
    case PM4Value(PM4ItOpcode::IndexType): return 1;
    case PM4Value(PM4ItOpcode::DrawIndirectMulti): case PM4Value(PM4ItOpcode::DrawIndexIndirectMulti): return 5;
    case PM4Value(PM4ItOpcode::DrawIndexAuto): return 2;
    case PM4Value(PM4ItOpcode::NumInstances): return 1;
    case PM4Value(PM4ItOpcode::IndirectBufferConst): return 3;
    case PM4Value(PM4ItOpcode::StrmoutBufferUpdate): return 1;
    case PM4Value(PM4ItOpcode::DrawIndexOffset2): return 4;
    case PM4Value(PM4ItOpcode::WriteData): return 3;
    case PM4Value(PM4ItOpcode::MemSemaphore): return 2;
    case PM4Value(PM4ItOpcode::WaitRegMem): return 5;
    case PM4Value(PM4ItOpcode::IndirectBuffer): return 3;
    case PM4Value(PM4ItOpcode::CopyData): return 1;
    case PM4Value(PM4ItOpcode::EventWrite): return 1;
    case PM4Value(PM4ItOpcode::EventWriteEop): return 5;
    case PM4Value(PM4ItOpcode::EventWriteEos): return 4;
    case PM4Value(PM4ItOpcode::ReleaseMem): return 6;
    case PM4Value(PM4ItOpcode::DmaData): return 6;
    case PM4Value(PM4ItOpcode::Rewind): return 1;
    case PM4Value(PM4ItOpcode::SetConfigReg):
    case PM4Value(PM4ItOpcode::SetContextReg):
    case PM4Value(PM4ItOpcode::SetShReg):
    case PM4Value(PM4ItOpcode::SetUconfigReg): return 1;  // register packets: the offset
    case PM4Value(PM4ItOpcode::SetQueueReg): return 1;
    case PM4ExtraOpcode::WriteConstRam: return 1;
    case PM4ExtraOpcode::DumpConstRam: return 4;
    case PM4ExtraOpcode::WaitOnDeCounterDiff: return 1;
    case PM4ExtraOpcode::DrawIndexIndirectCountMulti: return 8;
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
