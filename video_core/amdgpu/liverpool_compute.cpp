// The compute command stream: the task that runs a compute ring's submission (or an indirect buffer it calls),
// keeping the ring's read pointer and joining packets that a submission cuts at its end.
#include <algorithm>
#include <cstring>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/amdgpu/guest_access.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"

namespace AmdGpu {

namespace {

// Keeps the two type bits and the opcode byte, ignoring the count and the low flag bits:
// 0xC0031502 masks to 0xC0001500 and so matches.
constexpr std::uint32_t DispatchDirectHeaderMask = 0xC000FF00;
constexpr std::uint32_t DispatchDirectHeader = 0xC0001500;

// Recorded by a DmaData packet and looked up when its dispatch is reached. The list is local to
// one run of ProcessCompute, so a patch is not seen by nested or later buffers.
struct DispatchPatch {
    std::uint64_t header_address;  // the DispatchDirect packet whose dimensions a DMA fills
    std::uint64_t source_address;  // where the DMA reads them from
};

}  // namespace

// Each pass finds a whole packet, executes it, then drops its dwords from acb and moves the ring's
// read pointer. is_indirect marks a called buffer, whose dwords are not in the ring: it leaves the
// read pointer alone and takes its depth from ib_depth. vqid_slot picks the ring directly and the
// register state at one index higher.
template <bool is_indirect>
Liverpool::Task Liverpool::ProcessCompute(std::span<const std::uint32_t> acb, std::uint32_t vqid_slot) {
    // The bounds are kept apart because acb shrinks with every packet, while DmaData needs the
    // limits of the whole buffer.
    const std::uint64_t acb_start = reinterpret_cast<std::uint64_t>(acb.data());
    const std::uint64_t acb_end = acb_start + acb.size_bytes();
    boost::container::small_vector<DispatchPatch, 4> patches;
    const std::uint32_t depth = is_indirect ? ib_depth : 0;
    // A reference into the queue's state, so compute registers set by one submission or nested
    // buffer still hold in the next.
    auto& block = queues[vqid_slot + 1].cs_state;

    while (!acb.empty()) {
        PollCommands();
        if (rasterizer != nullptr) {
            rasterizer->DrainDrawPipe(Vulkan::kDrainCompute);
        }
        AscQueueInfo& ring = asc_queues[Common::SlotId{vqid_slot}];
        // The pointer wraps at the ring size: at 1020 in a 1024-dword ring, 8 more dwords give 4.
        // The size test also keeps the modulo from dividing by zero.
        const auto advance_read = [&](std::uint32_t dwords) {
            if constexpr (!is_indirect) {
                if (ring.read_addr != nullptr && ring.ring_size_dw != 0) {
                    *ring.read_addr = static_cast<std::uint32_t>((std::uint64_t{*ring.read_addr} + dwords) %
                                                                 ring.ring_size_dw);
                }
            }
        };

        // The packet, either in place or joined in the straddle buffer with its start from the last submission.
        const PM4Header* header = reinterpret_cast<const PM4Header*>(acb.data());
        // Counts the dwords taken from acb, which for a joined packet is less than its length: of
        // 6 dwords with 2 saved earlier, 4 are consumed. The saved 2 moved the read pointer when
        // they were stored.
        std::uint32_t consumed = 0;
        if (ring.tmp_dwords != 0) {
            // The header is there whenever tmp_dwords is not 0, because a cut packet leaves at
            // least its first dword. The full length can therefore be worked out again on every
            // submission.
            const PM4Header saved{ring.tmp_packet[0]};
            const std::uint32_t total = saved.NumWords();
            const std::uint32_t missing = total - ring.tmp_dwords;
            if (acb.size() < missing) {
                // Still incomplete: keep gathering across submissions.
                std::copy(acb.begin(), acb.end(), ring.tmp_packet.begin() + ring.tmp_dwords);
                ring.tmp_dwords += static_cast<std::uint32_t>(acb.size());
                advance_read(static_cast<std::uint32_t>(acb.size()));
                co_return;
            }
            std::copy_n(acb.begin(), missing, ring.tmp_packet.begin() + ring.tmp_dwords);
            // Only the count is cleared. The dwords must stay, as header points at them while the
            // packet runs.
            ring.tmp_dwords = 0;
            header = reinterpret_cast<const PM4Header*>(ring.tmp_packet.data());
            consumed = missing;
        } else {
            consumed = header->NumWords();
            if (acb.size() < consumed) {
                // Cut by the end of the submission: the rest arrives at the start of the ring's next one. A packet
                // that could not fit the straddle buffer whole is refused before anything is copied.
                ASSERT_MSG(consumed <= AscQueueInfo::Pm4BufferSize,
                           "compute packet of {} dwords cut by a submission's end exceeds the {}-dword straddle "
                           "buffer",
                           consumed, AscQueueInfo::Pm4BufferSize);
                std::copy(acb.begin(), acb.end(), ring.tmp_packet.begin());
                ring.tmp_dwords = static_cast<std::uint32_t>(acb.size());
                // The kept dwords count as read, so the ring's pointer reaches the end of the
                // submission although the packet has not run yet.
                advance_read(ring.tmp_dwords);
                co_return;
            }
        }

        const std::uint32_t type = header->Type();
        // Type 2 packets are filler without fields, so they are skipped before the opcode and body
        // are looked at.
        if (type == 2) {
            acb = acb.subspan(consumed);
            advance_read(consumed);
            continue;
        }
        if (type != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", type);
        }
        const std::uint32_t op = header->OpcodeValue();
        RequireBodyDwords(header, PacketFields(op));
        const std::uint32_t* body = &header->raw;
        const std::uint32_t count = header->Count();
        // For a packet joined in the straddle buffer this is an address in that buffer, not in the
        // submission.
        const auto packet_address = reinterpret_cast<std::uint64_t>(header);

        switch (op) {
        case PM4Value(PM4ItOpcode::Nop):
        case PM4Value(PM4ItOpcode::EventWrite):
        case PM4Value(PM4ItOpcode::AcquireMem):
            break;
        case PM4Value(PM4ItOpcode::DispatchDirect): {
            // A match means an earlier DMA was held back, so the dimensions in this packet are not
            // the ones to use. The 12 bytes are the three dimensions, read from the DMA's source.
            const auto patch = std::find_if(patches.begin(), patches.end(), [&](const DispatchPatch& p) {
                return p.header_address == packet_address;
            });
            if (patch != patches.end()) {
                if (rasterizer != nullptr) {
                    rasterizer->DispatchIndirect(patch->source_address, 0, 12);
                }
                break;
            }
            // The packet has its initiator last, while the block keeps it first and the dimensions
            // after it. The block is filled before the dispatch because DispatchDirect takes no
            // arguments. It is filled even if bit 0 of the initiator is clear and nothing is
            // dispatched.
            block[0] = body[4];
            block[1] = body[1];
            block[2] = body[2];
            block[3] = body[3];
            if (rasterizer != nullptr && (body[4] & 1)) {
                rasterizer->ScopeMarker([&] { rasterizer->RunCommand([&] { rasterizer->DispatchDirect(); }); },
                                        "asc[{}]:{}:DispatchDirect", vqid_slot, packet_address);
            }
            break;
        }
        case PM4Value(PM4ItOpcode::DispatchIndirect): {
            const std::uint64_t address = (std::uint64_t{body[2] & 0xFFFF} << 32) | body[1];
            // The enable bit comes from the stored block, as left by an earlier DispatchDirect or
            // register write.
            if (rasterizer != nullptr && (block[0] & 1)) {
                rasterizer->ScopeMarker(
                    [&] { rasterizer->RunCommand([&] { rasterizer->DispatchIndirect(address, 0, 12); }); },
                    "asc[{}]:{}:DispatchIndirect", vqid_slot, packet_address);
            }
            break;
        }
        case PM4Value(PM4ItOpcode::WriteData): {
            if (rasterizer != nullptr) {
                // Earlier host copies finish first, so that the data written here does not show up
                // in memory ahead of them.
                WaitHostCopies(*rasterizer);
            }
            const std::uint32_t dst_sel = (body[1] >> 8) & 0xF;
            ASSERT(dst_sel == 2 || dst_sel == 5);
            if ((body[1] >> 16) & 1) {
                UNREACHABLE();
            }
            // Of the count + 1 dwords after the header, three are the control word and the
            // address, which leaves count - 2 of data. A count of 3 writes one dword.
            GuestAccess::Copy((std::uint64_t{body[3]} << 32) | body[2], &body[4], std::uint64_t{count - 2} * 4);
            break;
        }
        case PM4Value(PM4ItOpcode::MemSemaphore):
            // A false result means not yet obtained; the task suspends and tries the same
            // semaphore again.
            while (!MemSemaphore(body)) {
                co_await Suspend{3};
            }
            break;
        case PM4Value(PM4ItOpcode::WaitRegMem): {
            ASSERT(((body[1] >> 8) & 1) == 0);
            const bool memory = (body[1] >> 4) & 1;
            const std::uint64_t address = (std::uint64_t{body[3]} << 32) | (body[2] & ~3u);
            // The value is read anew on every pass, since whatever satisfies the wait happens
            // while this task is suspended. The two low address bits were masked off above to give
            // a dword address.
            for (;;) {
                const std::uint32_t value = WaitRegMemValue(body, memory, address, regs.reg_array);
                if (TestWaitRegMem(body[1] & 7, value, body[4], body[5])) {
                    break;
                }
                co_await Suspend{4};
            }
            break;
        }
        case PM4Value(PM4ItOpcode::IndirectBuffer): {
            const std::span<const std::uint32_t> ib = IndirectBufferSpan(body);
            CheckIndirectDepth(depth + 1);
            ib_depth = depth + 1;
            // The nested task gets the same slot and so shares this ring's register block. While
            // it is unfinished, this task suspends after each of its resumes, which passes the
            // wait up through all levels.
            Task nested = ProcessCompute<true>(ib, vqid_slot);
            nested.Resume();
            ib_depth = 0;
            while (!nested.Done()) {
                co_await Suspend{1};
                nested.Resume();
            }
            break;
        }
        case PM4Value(PM4ItOpcode::ReleaseMem):
            if (rasterizer != nullptr) {
                // Copies and image downloads come before the signal, because the guest may read
                // the results as soon as it sees the fence or the interrupt.
                WaitHostCopies(*rasterizer);
                rasterizer->ProcessDownloadImages();
            }
            SignalReleaseMem(body, ring.pipe_id, rasterizer);
            break;
        case PM4Value(PM4ItOpcode::DmaData): {
            if (body[4] == 0x3022C || rasterizer == nullptr) {
                break;
            }
            ASSERT(((body[6] >> 27) & 1) == 0);
            const std::uint32_t src_sel = (body[1] >> 29) & 3;
            const std::uint32_t dst_sel = (body[1] >> 20) & 3;
            // Selects 0 and 3 are both treated as a memory address.
            const bool src_memory = src_sel == 0 || src_sel == 3;
            const bool dst_memory = dst_sel == 0 || dst_sel == 3;
            if (src_memory && dst_memory) {
                const std::uint64_t src = (std::uint64_t{body[3]} << 32) | body[2];
                const std::uint64_t dst = (std::uint64_t{body[5]} << 32) | body[4];
                const std::uint32_t size = body[6] & 0x1FFFFF;
                // A 12-byte DMA into the dimensions of a later dispatch of this buffer: that dispatch reads them
                // from the DMA's source instead, since GPU work may still be producing them.
                if (size == 12 && dst >= acb_start + 4 && dst + 12 <= acb_end &&
                    (*reinterpret_cast<const std::uint32_t*>(dst - 4) & DispatchDirectHeaderMask) == DispatchDirectHeader) {
                    // The dimensions follow the header directly, so the header is 4 bytes below
                    // the destination: a DMA to 0x1004 patches the dispatch at 0x1000. The lower
                    // bound of acb_start + 4 keeps the read of that header inside the buffer. No
                    // copy is made, and the dwords in the buffer stay as they are.
                    patches.push_back({dst - 4, src});
                    break;
                }
                rasterizer->CopyBuffer(dst, src, size, false, false);
                break;
            }
            RunDmaData(*rasterizer, reinterpret_cast<const std::uint8_t*>(body));
            break;
        }
        case PM4Value(PM4ItOpcode::Rewind):
            if (rasterizer != nullptr) {
                // The packet's own dwords are read again after each resume, so the guest can
                // release the wait by changing them in place.
                while (!RewindReleased(body)) {
                    co_await Suspend{2};
                }
            }
            break;
        case PM4Value(PM4ItOpcode::SetShReg): {
            const std::uint32_t offset = body[1] & 0xFFFF;
            // Compute registers go into this queue's block and not the shared register array, so
            // rings do not overwrite one another's dispatch state.
            if (offset >= ComputeShOffsetFirst && offset <= ComputeShOffsetLast) {
                ASSERT(count <= ComputeBlockDwords);
                WriteComputeBlock(block, offset, &body[2], count);
                break;
            }
            const std::uint32_t first = ShRegBase + offset;
            // Clips the write at the end of the array: with 3 registers left, a count of 5 stores
            // 3. A start beyond the end stores 0 and uses index 0, so no address outside the array
            // is formed.
            const std::uint32_t stored = first < NumRegs ? std::min(count, NumRegs - first) : 0;
            std::memcpy(&regs.reg_array[first < NumRegs ? first : 0], &body[2], std::size_t{stored} * 4);
            // The old hash is mixed into the new one, so it depends on the order of the writes
            // too. The length of count + 2 covers the header, the offset and the values.
            state_hash = HashRegisterPacket(state_hash ^ 0xA5C0A5C0A5C0ull, body, std::size_t{count} + 2);
            break;
        }
        case PM4Value(PM4ItOpcode::SetQueueReg):
            LOG_WARNING("Render", "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                        (body[1] >> 16) & 0x3FF, body[1] & 0xFF);
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", op, count + 1);
        }
        // Reached after the packet has fully run, waits included, so the guest sees the read
        // pointer stay on a packet that is still waiting.
        acb = acb.subspan(consumed);
        advance_read(consumed);
    }
}

// The template's body is in this source file, so both forms are instantiated here for callers
// elsewhere to link against.
template Liverpool::Task Liverpool::ProcessCompute<false>(std::span<const std::uint32_t>, std::uint32_t);
template Liverpool::Task Liverpool::ProcessCompute<true>(std::span<const std::uint32_t>, std::uint32_t);

}  // namespace AmdGpu
