// The constant engine: the task that runs a constant command buffer beside its draw command buffer, filling the
// constant RAM and dumping it to memory; and the hook of the optional command-buffer statistics.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/amdgpu/dcb_stats.h"
#include "video_core/amdgpu/guest_access.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"

namespace AmdGpu {

namespace {

// A constant-RAM range must lie inside the 48 KiB heap.
void CheckConstRam(const char* what, std::uint32_t offset, std::uint64_t bytes) {
    // bytes is 64-bit, so the sum is too and cannot wrap back below the limit. With a heap of
    // 0xC000 bytes, offset 0xBFFC takes 4 bytes but not 8.
    ASSERT_MSG(offset + bytes <= Liverpool::ConstantEngine::HeapBytes,
               "{} of {} bytes at constant RAM offset {:#x} runs past its {:#x} bytes", what, bytes, offset,
               Liverpool::ConstantEngine::HeapBytes);
}

}  // namespace

// Runs one packet per pass and suspends where a packet has to wait, so the draw task can go on
// between resumes. The task holds a span and not a copy, so the command memory must stay in place
// until the task is done. The depth is copied into a local at once because the caller sets
// ib_depth back to 0 after the first resume.
Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const std::uint32_t> ccb) {
    const std::uint32_t depth = ib_depth;
    while (!ccb.empty()) {
        PollCommands();
        const auto* header = reinterpret_cast<const PM4Header*>(ccb.data());
        if (header->Type() != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", header->Type());
        }
        const std::uint32_t words = header->NumWords();
        if (words > ccb.size()) {
            ccb = NextPacket(ccb, words);
            break;
        }
        const std::uint32_t op = header->OpcodeValue();
        RequireBodyDwords(header, PacketFields(op));
        // body[0] is the header itself, so the packet's own fields start at body[1].
        const std::uint32_t* body = &header->raw;
        const std::uint32_t count = header->Count();
        switch (op) {
        case PM4Value(PM4ItOpcode::Nop):
            break;
        case PM4Value(PM4ItOpcode::IndirectBufferConst): {
            const std::span<const std::uint32_t> ib = IndirectBufferSpan(body);
            CheckIndirectDepth(depth + 1);
            ib_depth = depth + 1;
            Task nested = ProcessCeUpdate(ib);
            nested.Resume();
            // The nested task has taken its depth by now; the member goes back to 0 so that the
            // next top-level task starts from there.
            ib_depth = 0;
            while (!nested.Done()) {
                co_await Suspend{2};
                nested.Resume();
            }
            break;
        }
        case PM4ExtraOpcode::WriteConstRam: {
            // count is one less than the dwords after the header, and the first of those is the
            // offset, so count is exactly the number of data dwords. A count of 4 copies 16 bytes.
            const std::uint32_t offset = body[1] & 0xFFFF;
            CheckConstRam("WriteConstRam", offset, std::uint64_t{count} * 4);
            std::memcpy(ConstantEngine::constants_heap.data() + offset, &body[2], std::size_t{count} * 4);
            break;
        }
        case PM4ExtraOpcode::DumpConstRam: {
            if (rasterizer != nullptr) {
                rasterizer->DrainDrawPipe(Vulkan::kDrainConstRam);
            }
            const std::uint32_t offset = body[1] & 0xFFFF;
            // The length is in dwords: 0x10 dumps 64 bytes. The 15-bit field can name up to 131068
            // bytes, more than the heap holds, hence the check before the copy.
            const std::uint64_t bytes = std::uint64_t{body[2] & 0x7FFF} * 4;
            CheckConstRam("DumpConstRam", offset, bytes);
            const std::uint64_t address = (std::uint64_t{body[4]} << 32) | body[3];
            GuestAccess::Copy(address, ConstantEngine::constants_heap.data() + offset, bytes);
            break;
        }
        case PM4ExtraOpcode::IncrementCeCounter:
            ++ce_counter;
            break;
        case PM4ExtraOpcode::WaitOnDeCounterDiff: {
            const std::uint32_t diff = body[1];
            // Tested again after each resume, since the counters move while this task is
            // suspended. With a diff of 1, equal counters pass (0 >= 1 is false). ce_released ends
            // the wait whatever the counters say.
            while (!ce_released && de_counter - ce_counter >= diff) {
                co_await Suspend{1};
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", op, count + 1);
        }
        ccb = NextPacket(ccb, words);
    }
}

// Nested buffers add to the same static totals, and the report is made at depth 0 alone. An empty
// report prints nothing.
void Liverpool::CollectDcbStats(std::span<const std::uint32_t> dcb, std::uint32_t depth) {
    static DcbStats g_dcb_stats;
    g_dcb_stats.Collect(dcb, depth);
    if (depth == 0) {
        const std::string lines = g_dcb_stats.Report(std::chrono::steady_clock::now());
        if (!lines.empty()) {
            std::fputs(lines.c_str(), stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace AmdGpu
