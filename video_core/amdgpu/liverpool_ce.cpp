// The constant engine: the task that runs a constant command buffer beside its draw command buffer, filling the
// constant RAM and dumping it to memory; and the optional statistics over every graphics command buffer started.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "gpu/interim/rasterizer.h"
#include "video_core/amdgpu/guest_access.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"

namespace AmdGpu {

namespace {

// Body dwords of the fixed fields that a constant-engine packet's handling reads.
constexpr std::uint32_t ConstantFields(std::uint32_t op) {
    switch (op) {
    case 0x33: return 3;  // IndirectBufferConst
    case 0x81: return 1;  // WriteConstRam
    case 0x83: return 4;  // DumpConstRam
    case 0x88: return 1;  // WaitOnDeCounterDiff
    default: return 0;
    }
}

// A constant-RAM range must lie inside the 48 KiB heap.
void CheckConstRam(const char* what, std::uint32_t offset, std::uint64_t bytes) {
    ASSERT_MSG(offset + bytes <= Liverpool::ConstantEngine::HeapBytes,
               "{} of {} bytes at constant RAM offset {:#x} runs past its {:#x} bytes", what, bytes, offset,
               Liverpool::ConstantEngine::HeapBytes);
}

struct DcbStatSet {
    std::uint64_t buffers = 0;
    std::uint64_t buffers_with_draws = 0;
    std::uint64_t draws = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t max_draws = 0;
    std::uint64_t clear_state_first = 0;
    std::uint64_t ctx_regs_before_draw = 0;
    std::uint64_t sh_regs_before_draw = 0;
    std::uint64_t indirect_buffers = 0;
    std::uint64_t dwords = 0;
    std::array<std::uint64_t, 6> histogram{};
};

struct DcbStats {
    std::array<DcbStatSet, 2> sets{};  // submitted, indirect
    std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
};

DcbStats g_dcb_stats;

std::uint32_t HistogramBucket(std::uint64_t draws) {
    constexpr std::uint64_t limits[] = {1, 10, 100, 500, 2000};
    std::uint32_t bucket = 0;
    while (bucket < std::size(limits) && draws >= limits[bucket]) {
        ++bucket;
    }
    return bucket;
}

void ReportDcbStats(DcbStats& stats) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - stats.last_report).count();
    if (seconds < 5.0) {
        return;
    }
    constexpr const char* names[] = {"submitted", "indirect"};
    for (std::size_t i = 0; i < stats.sets.size(); ++i) {
        const DcbStatSet& s = stats.sets[i];
        const double b = s.buffers_with_draws != 0 ? static_cast<double>(s.buffers_with_draws) : 1.0;
        std::printf("DCB stats %s: %.0f buffers/s (%.0f with draws), %.0f draws/s, %.0f dispatches/s, max %llu draws "
                    "in one buffer, %.0f IBs/s, %.0f kdw/s; draw buffers: %.0f%% start with ClearState, %.0f ctx + "
                    "%.0f sh reg writes before first draw; draws/buffer hist 0:%llu 1-9:%llu 10-99:%llu 100-499:%llu "
                    "500-1999:%llu 2000+:%llu\n",
                    names[i], s.buffers / seconds, s.buffers_with_draws / seconds, s.draws / seconds,
                    s.dispatches / seconds, static_cast<unsigned long long>(s.max_draws),
                    s.indirect_buffers / seconds, s.dwords / seconds / 1000.0, 100.0 * s.clear_state_first / b,
                    s.ctx_regs_before_draw / b, s.sh_regs_before_draw / b,
                    static_cast<unsigned long long>(s.histogram[0]), static_cast<unsigned long long>(s.histogram[1]),
                    static_cast<unsigned long long>(s.histogram[2]), static_cast<unsigned long long>(s.histogram[3]),
                    static_cast<unsigned long long>(s.histogram[4]), static_cast<unsigned long long>(s.histogram[5]));
    }
    std::fflush(stdout);
    stats.sets = {};
    stats.last_report = now;
}

}  // namespace

Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const std::uint32_t> ccb) {
    while (!ccb.empty()) {
        ProcessCommands();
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
        RequireBodyDwords(header, ConstantFields(op));
        const std::uint32_t* body = &header->raw;
        const std::uint32_t count = header->Count();
        switch (op) {
        case 0x10:  // Nop
            break;
        case 0x33: {  // IndirectBufferConst
            const std::uint32_t dwords = body[3] & 0xFFFFF;
            const std::uint64_t address = (std::uint64_t{body[2] & 0xFFFF} << 32) | body[1];
            const auto* ib =
                static_cast<const std::uint32_t*>(GuestAccess::Pointer(address, std::uint64_t{dwords} * 4));
            Task nested = ProcessCeUpdate({ib, dwords});
            nested.Resume();
            while (!nested.Done()) {
                co_await Suspend{2};
                nested.Resume();
            }
            break;
        }
        case 0x81: {  // WriteConstRam
            const std::uint32_t offset = body[1] & 0xFFFF;
            CheckConstRam("WriteConstRam", offset, std::uint64_t{count} * 4);
            std::memcpy(ConstantEngine::constants_heap.data() + offset, &body[2], std::size_t{count} * 4);
            break;
        }
        case 0x83: {  // DumpConstRam
            if (rasterizer != nullptr) {
                rasterizer->DrainDrawPipe(256, 443, "ProcessCeUpdate");
            }
            const std::uint32_t offset = body[1] & 0xFFFF;
            const std::uint64_t bytes = std::uint64_t{body[2] & 0x7FFF} * 4;
            CheckConstRam("DumpConstRam", offset, bytes);
            const std::uint64_t address = (std::uint64_t{body[4]} << 32) | body[3];
            GuestAccess::Copy(address, ConstantEngine::constants_heap.data() + offset, bytes);
            break;
        }
        case 0x84:  // IncrementCeCounter
            ++ce_counter;
            break;
        case 0x88: {  // WaitOnDeCounterDiff
            const std::uint32_t diff = body[1];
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

void Liverpool::CollectDcbStats(std::span<const std::uint32_t> dcb, std::uint32_t depth) {
    DcbStatSet& set = g_dcb_stats.sets[depth == 0 ? 0 : 1];
    set.dwords += dcb.size();
    std::uint64_t draws = 0;
    std::uint64_t ctx_regs = 0;
    std::uint64_t sh_regs = 0;
    bool clear_state = false;
    for (std::size_t at = 0; at < dcb.size();) {
        const PM4Header header{dcb[at]};
        if (header.Type() == 2) {
            ++at;
            continue;
        }
        if (header.Type() != 3) {
            break;
        }
        switch (header.OpcodeValue()) {
        case 0x24: case 0x25: case 0x27: case 0x2C: case 0x2D: case 0x35: case 0x38: case 0x9D:
            ++draws;
            break;
        case 0x15: case 0x16:
            ++set.dispatches;
            break;
        case 0x3F:
            ++set.indirect_buffers;
            break;
        case 0x12:
            clear_state |= draws == 0;
            break;
        case 0x69:
            ctx_regs += draws == 0 ? header.Count() : 0;
            break;
        case 0x76:
            sh_regs += draws == 0 ? header.Count() : 0;
            break;
        default:
            break;
        }
        at += header.NumWords();
    }
    ++set.buffers;
    set.draws += draws;
    set.max_draws = std::max(set.max_draws, draws);
    if (draws != 0) {
        ++set.buffers_with_draws;
        set.clear_state_first += clear_state ? 1 : 0;
        set.ctx_regs_before_draw += ctx_regs;
        set.sh_regs_before_draw += sh_regs;
    }
    ++set.histogram[HistogramBucket(draws)];
    if (depth == 0) {
        ReportDcbStats(g_dcb_stats);
    }
}

}  // namespace AmdGpu
