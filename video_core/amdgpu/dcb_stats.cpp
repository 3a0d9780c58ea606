/*
 * Walks the PM4 packet headers of a command buffer, without executing anything, and turns the
 * counts into periodic text. Collect gathers one buffer's numbers in locals first and then folds
 * them into the set for its depth, because some of them count only if the buffer turned out to
 * draw. Report divides the sums by the elapsed time, formats both sets and clears them. Neither
 * takes a lock, so calls on one object must not overlap.
 */
#include "video_core/amdgpu/dcb_stats.h"

#include <algorithm>

#include <fmt/format.h>

#include "video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {

namespace {

// Counts the lower limits that draws has reached: 0 gives bucket 0, 9 gives 1, and 100 passes 1,
// 10 and 100 to give 3. From 2000 on it is 5, the last index of the histogram.
std::uint32_t HistogramBucket(std::uint64_t draws) {
    constexpr std::uint64_t limits[] = {1, 10, 100, 500, 2000};
    std::uint32_t bucket = 0;
    while (bucket < std::size(limits) && draws >= limits[bucket]) {
        ++bucket;
    }
    return bucket;
}

}  // namespace

void DcbStats::Collect(std::span<const std::uint32_t> dcb, std::uint32_t depth) {
    Set& set = sets[depth == 0 ? 0 : 1];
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
        // No length is worked out for other packet types, so the next header cannot be found; the
        // scan ends and keeps what it has counted.
        if (header.Type() != 3) {
            break;
        }
        switch (header.OpcodeValue()) {
        case PM4Value(PM4ItOpcode::DrawIndirect): case PM4Value(PM4ItOpcode::DrawIndexIndirect):
        case PM4Value(PM4ItOpcode::DrawIndex2): case PM4Value(PM4ItOpcode::DrawIndirectMulti):
        case PM4Value(PM4ItOpcode::DrawIndexAuto): case PM4Value(PM4ItOpcode::DrawIndexOffset2):
        case PM4Value(PM4ItOpcode::DrawIndexIndirectMulti): case PM4ExtraOpcode::DrawIndexIndirectCountMulti:
            ++draws;
            break;
        case PM4Value(PM4ItOpcode::DispatchDirect): case PM4Value(PM4ItOpcode::DispatchIndirect):
            ++set.dispatches;
            break;
        case PM4Value(PM4ItOpcode::IndirectBuffer):
            ++set.indirect_buffers;
            break;
        case PM4Value(PM4ItOpcode::ClearState):
            clear_state |= draws == 0;
            break;
        case PM4Value(PM4ItOpcode::SetContextReg):
            // One packet can set several registers, so its Count() is added rather than 1.
            ctx_regs += draws == 0 ? header.Count() : 0;
            break;
        case PM4Value(PM4ItOpcode::SetShReg):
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
    // A buffer without draws has no first draw; its register counts are dropped so that they do
    // not skew the averages.
    if (draws != 0) {
        ++set.buffers_with_draws;
        set.clear_state_first += clear_state ? 1 : 0;
        set.ctx_regs_before_draw += ctx_regs;
        set.sh_regs_before_draw += sh_regs;
    }
    ++set.histogram[HistogramBucket(draws)];
}

std::string DcbStats::Report(std::chrono::steady_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - last_report).count();
    if (seconds < 5.0) {
        return {};
    }
    constexpr const char* names[] = {"submitted", "indirect"};
    std::string lines;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const Set& s = sets[i];
        // With no drawing buffers the divisor becomes 1. The sums divided by it are then 0 as
        // well, so the line shows 0 instead of NaN.
        const double b = s.buffers_with_draws != 0 ? static_cast<double>(s.buffers_with_draws) : 1.0;
        lines += fmt::format(
            "DCB stats {}: {:.0f} buffers/s ({:.0f} with draws), {:.0f} draws/s, {:.0f} dispatches/s, max {} draws in "
            "one buffer, {:.0f} IBs/s, {:.0f} kdw/s; draw buffers: {:.0f}% start with ClearState, {:.0f} ctx + {:.0f} "
            "sh reg writes before first draw; draws/buffer hist 0:{} 1-9:{} 10-99:{} 100-499:{} 500-1999:{} 2000+:{}\n",
            names[i], s.buffers / seconds, s.buffers_with_draws / seconds, s.draws / seconds, s.dispatches / seconds,
            s.max_draws, s.indirect_buffers / seconds, s.dwords / seconds / 1000.0, 100.0 * s.clear_state_first / b,
            s.ctx_regs_before_draw / b, s.sh_regs_before_draw / b, s.histogram[0], s.histogram[1], s.histogram[2],
            s.histogram[3], s.histogram[4], s.histogram[5]);
    }
    sets = {};
    last_report = now;
    return lines;
}

}  // namespace AmdGpu
