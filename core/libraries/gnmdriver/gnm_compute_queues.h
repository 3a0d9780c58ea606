// The GPU driver library's asynchronous compute queues: the game maps a ring in its memory as a queue, writes compute
// packets into it and rings a doorbell with the new write offset; each doorbell submits the newly written part of
// the ring to the command processor.
//
//   const s32 vqid = sceGnmMapComputeQueue(pipe, queue, ring, 1024, &read_ptr);  // 1 to 56, or an error
//   sceGnmDingDong(vqid, 256);   // dwords 0 to 255
//   sceGnmDingDong(vqid, 0);     // dwords 256 to 1023: 0 stands for the end of the ring
//
// Doorbells take the submission mutex, so they never interleave with a graphics submission or submit-done, and they
// wait while submit-done holds submissions back. Mapping and unmapping are not locked: games map at start.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

inline constexpr std::int32_t ErrorBadPipeId = static_cast<std::int32_t>(0x80D17000u);
// Also the answer when all 56 virtual queues are mapped.
inline constexpr std::int32_t ErrorBadQueueId = static_cast<std::int32_t>(0x80D17001u);
inline constexpr std::int32_t ErrorBadRingSize = static_cast<std::int32_t>(0x80D17002u);
inline constexpr std::int32_t ErrorBadRingBase = static_cast<std::int32_t>(0x80D17003u);
inline constexpr std::int32_t ErrorBadReadPointer = static_cast<std::int32_t>(0x80D17004u);

// Per virtual queue (index vqid - 1), the ring offset in dwords up to which work was submitted. A new mapping
// starts its queue from 0, so a reused slot never continues from an offset beyond its new ring.
extern std::array<std::uint32_t, AmdGpu::NumVirtualAscQueues> asc_next_offs_dw;

// The parts of a ring a doorbell submits, in order: {first dword, dword count}; empty parts are left out.
struct RingRange {
    std::uint32_t offset;
    std::uint32_t dwords;
    bool operator==(const RingRange&) const = default;
};
struct DoorbellRanges {
    std::array<RingRange, 2> ranges{};
    std::uint32_t count = 0;
};
// From the previously submitted offset `prev` to `next` in a ring of `size` dwords; `next` 0 stands for the end,
// `next` below `prev` for a write pointer that wrapped. Both offsets are at most `size`.
constexpr DoorbellRanges RingRangesForDoorbell(std::uint32_t prev, std::uint32_t next, std::uint32_t size) {
    DoorbellRanges result;
    const auto add = [&result](std::uint32_t offset, std::uint32_t end) {
        if (end > offset)
            result.ranges[result.count++] = {offset, end - offset};
    };
    if (next == prev)
        return result;
    if (next != 0 && next < prev) {
        add(prev, size);
        add(0, next);
    } else {
        add(prev, next == 0 ? size : next);
    }
    return result;
}

std::int32_t sceGnmMapComputeQueue(std::uint32_t pipe_id, std::uint32_t queue_id, std::uint64_t ring_base_addr,
                                   std::uint32_t ring_size_dw, std::uint32_t* read_ptr_addr);
std::int32_t sceGnmMapComputeQueueWithPriority(std::uint32_t pipe_id, std::uint32_t queue_id,
                                               std::uint64_t ring_base_addr, std::uint32_t ring_size_dw,
                                               std::uint32_t* read_ptr_addr, std::uint32_t priority);
std::int32_t sceGnmUnmapComputeQueue(std::uint32_t vqid);
// A vqid outside 1 to 56, or one that is not mapped, and an offset beyond the ring are refused with an error line.
void sceGnmDingDong(std::uint32_t vqid, std::uint32_t next_offset_dw);
void sceGnmDingDongForWorkload(std::uint32_t vqid, std::uint32_t next_offset_dw, std::uint64_t workload_id);

}  // namespace Libraries::GnmDriver
