/*
 * Keeps each mapped ring as a slot of liverpool->asc_queues and turns doorbells into SubmitAsc
 * calls on it. The vqid handed to the game is the slot index plus one, and vqid - 1 indexes both
 * the slot table and asc_next_offs_dw. Mapping resets the stored offset, and a doorbell reads it
 * as the start of the new work, then replaces it. Unmapping frees the slot but leaves the offset,
 * which the next mapping of that slot clears.
 */
#include "core/libraries/gnmdriver/gnm_compute_queues.h"

#include <bit>
#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_submission.h"
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

std::array<std::uint32_t, AmdGpu::NumVirtualAscQueues> asc_next_offs_dw{};

namespace {

constexpr std::uint32_t MaxPipeId = 6;
constexpr std::uint32_t MaxQueueId = 7;

}  // namespace

// The arguments are checked in order and the first failure decides the error, before any state
// changes. Success returns the positive vqid, so callers tell it from an error by sign.
std::int32_t sceGnmMapComputeQueue(std::uint32_t pipe_id, std::uint32_t queue_id, std::uint64_t ring_base_addr,
                                   std::uint32_t ring_size_dw, std::uint32_t* read_ptr_addr) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (pipe_id > MaxPipeId)
        return ErrorBadPipeId;
    if (queue_id > MaxQueueId)
        return ErrorBadQueueId;
    if ((ring_base_addr & 0xFF) != 0)
        return ErrorBadRingBase;
    // Exactly one bit must be set, which refuses 0 as well as sizes such as 1000.
    if (!std::has_single_bit(ring_size_dw))
        return ErrorBadRingSize;
    if ((reinterpret_cast<std::uintptr_t>(read_ptr_addr) & 3) != 0)
        return ErrorBadReadPointer;

    auto& queues = liverpool->asc_queues;
    // A new slot is a freed one or, with none freed, the lowest never used, so while fewer than 56 are live the new
    // vqid stays within 1 to 56.
    if (queues.Size() >= AmdGpu::NumVirtualAscQueues) {
        LOG_ERROR("Lib.GnmDriver", "All {} compute queues are mapped; pipe {} queue {} is refused",
                  AmdGpu::NumVirtualAscQueues, pipe_id, queue_id);
        return ErrorBadQueueId;
    }
    AmdGpu::Liverpool::AscQueueInfo info;
    info.map_addr = ring_base_addr;
    info.read_addr = read_ptr_addr;
    info.ring_size_dw = ring_size_dw;
    info.pipe_id = pipe_id;
    const std::uint32_t vqid = queues.Insert(info).index + 1;
    asc_next_offs_dw[vqid - 1] = 0;
    LOG_INFO("Lib.GnmDriver", "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id, vqid);
    *read_ptr_addr = 0;
    return static_cast<std::int32_t>(vqid);
}

// The last argument, the priority, is ignored.
std::int32_t sceGnmMapComputeQueueWithPriority(std::uint32_t pipe_id, std::uint32_t queue_id,
                                               std::uint64_t ring_base_addr, std::uint32_t ring_size_dw,
                                               std::uint32_t* read_ptr_addr, std::uint32_t) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw, read_ptr_addr);
}

std::int32_t sceGnmUnmapComputeQueue(std::uint32_t vqid) {
    auto& queues = liverpool->asc_queues;
    if (queues.IsAllocated(Common::SlotId{vqid - 1}))  // a slot that is not live is left alone
        queues.Free(Common::SlotId{vqid - 1});
    return 0;
}

void sceGnmDingDong(std::uint32_t vqid, std::uint32_t next_offset_dw) {
    LOG_DEBUG("Lib.GnmDriver", "vqid {}, offset_dw {}", vqid, next_offset_dw);
    if (vqid == 0)
        return;
    auto& queues = liverpool->asc_queues;
    // The range test comes first so that IsAllocated sees only indices 0 to 55; vqid 0 has already
    // left, so the subtraction cannot wrap.
    if (vqid > AmdGpu::NumVirtualAscQueues || !queues.IsAllocated(Common::SlotId{vqid - 1})) {
        LOG_ERROR("Lib.GnmDriver", "Doorbell of vqid {}, which is not a mapped compute queue", vqid);
        return;
    }

    // Held from reading the stored offset until it is replaced; otherwise two doorbells on one
    // queue could start from the same offset and submit the same dwords twice.
    std::scoped_lock lock{m_submit_lock};
    WaitSubmissionLock();
    const auto& queue = queues[Common::SlotId{vqid - 1}];
    if (next_offset_dw > queue.ring_size_dw) {
        LOG_ERROR("Lib.GnmDriver", "Doorbell offset {} lies beyond the {}-dword ring of vqid {}", next_offset_dw,
                  queue.ring_size_dw, vqid);
        return;
    }
    const auto* base = reinterpret_cast<const std::uint32_t*>(queue.map_addr);
    // With 1024 dwords, a stored offset of 768 and a new one of 256, this yields {768, 256} and
    // then {0, 256}. An unchanged offset yields no parts, so nothing is submitted.
    const DoorbellRanges parts = RingRangesForDoorbell(asc_next_offs_dw[vqid - 1], next_offset_dw, queue.ring_size_dw);
    for (std::uint32_t i = 0; i < parts.count; ++i)
        liverpool->SubmitAsc(vqid, {base + parts.ranges[i].offset, parts.ranges[i].dwords});
    // Stored as given: after a doorbell of 1024 on a 1024-dword ring, one of 256 counts as
    // wrapped, its first part is empty and only {0, 256} is submitted.
    asc_next_offs_dw[vqid - 1] = next_offset_dw;
}

void sceGnmDingDongForWorkload(std::uint32_t vqid, std::uint32_t next_offset_dw, std::uint64_t) {
    LOG_DEBUG("Lib.GnmDriver", "called, redirecting to sceGnmDingDong");
    sceGnmDingDong(vqid, next_offset_dw);
}

}  // namespace Libraries::GnmDriver
