// Statistics over the graphics command buffers the command processor starts (ZELTOR_DCB_STATS): per set (submitted
// buffers, and indirect ones), counts of buffers, draws, dispatches and indirect buffers, the register writes before
// each buffer's first draw, and a histogram of draws per buffer; reported every five seconds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace AmdGpu {

class DcbStats {
public:
    struct Set {
        std::uint64_t buffers = 0;
        std::uint64_t buffers_with_draws = 0;
        std::uint64_t draws = 0;
        std::uint64_t dispatches = 0;
        std::uint64_t max_draws = 0;
        std::uint64_t clear_state_first = 0;  // buffers with draws that had a ClearState before the first
        std::uint64_t ctx_regs_before_draw = 0;
        std::uint64_t sh_regs_before_draw = 0;
        std::uint64_t indirect_buffers = 0;
        std::uint64_t dwords = 0;
        std::array<std::uint64_t, 6> histogram{};  // draws per buffer: 0, 1-9, 10-99, 100-499, 500-1999, 2000+
    };

    explicit DcbStats(std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
        : last_report(start) {}

    // Scans one buffer's headers into set 0 (depth 0) or set 1 (nested).
    void Collect(std::span<const std::uint32_t> dcb, std::uint32_t depth);
    // Five seconds or more after the last report: the two report lines, and every counter reset. Otherwise empty.
    std::string Report(std::chrono::steady_clock::time_point now);

    const Set& Submitted() const { return sets[0]; }
    const Set& Indirect() const { return sets[1]; }

private:
    std::array<Set, 2> sets{};
    std::chrono::steady_clock::time_point last_report;
};

}  // namespace AmdGpu
