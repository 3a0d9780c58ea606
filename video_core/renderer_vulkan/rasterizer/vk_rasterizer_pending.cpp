// The pending-draw policy: which draws whose pipeline is still compiling may be dropped, and the wait statistics.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/switches.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"

namespace Vulkan {

namespace {

// A decimal environment value, or `fallback` when unset or empty.
uint32_t EnvNumber(Common::SwitchName name, uint32_t fallback) {
    const char* value = Common::Switch(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// The steady clock is unaffected by wall clock changes; only differences between two readings mean
// anything.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Text that is not a number parses as 0, so it turns a switch off rather than selecting the
// default.
PendingDrawPolicy::PendingDrawPolicy()
    : enabled{EnvNumber("ZELTOR_SMART_PENDING", 1) != 0}, streak_needed{EnvNumber("ZELTOR_PENDING_STREAK", 12)},
      min_width{EnvNumber("ZELTOR_PENDING_MIN_WIDTH", 640)},
      drop_depth{EnvNumber("ZELTOR_PENDING_DROP_DEPTH", 0) != 0} {}

void PendingDrawPolicy::Note(uint64_t address, uint32_t width, bool is_colour, uint64_t frame) {
    if (address == 0)
        return;
    // The main width grows at once but shrinks only after 601 frames without a colour target at
    // least as wide. After 1920, a 1280 target takes over only then.
    if (is_colour && (width >= main_width || frame - main_width_frame >= 601)) {
        main_width = width;
        main_width_frame = frame;
    }
    Seen& entry = seen[address];
    // Further draws into the target in the same frame leave the streak alone, so it counts frames
    // and not draws.
    if (entry.streak != 0 && entry.frame == frame)
        return;
    // One missed frame is forgiven: last seen in frame 10, a draw in frame 12 extends the streak,
    // while one in frame 13 restarts it at 1.
    entry.streak = entry.frame < frame && frame - entry.frame < 3 && entry.streak != 0 ? entry.streak + 1 : 1;
    entry.frame = frame;
    // Pruning starts above 4096 targets and removes those unseen for over 600 frames, so the map
    // can stay larger while its targets are in use.
    if (seen.size() > 4096)
        std::erase_if(seen, [frame](const auto& item) { return frame - item.second.frame > 600; });
}

// The target must be at least nine tenths of the main width, tested in integers: with a main width
// of 1920, 1728 passes and 1727 does not. An address never noted has no streak and is not found.
bool PendingDrawPolicy::MayDrop(uint64_t address, uint32_t width, bool is_colour) const {
    if (address == 0 || !enabled || width < min_width || !(is_colour || drop_depth) ||
        uint64_t{width} * 10 < uint64_t{main_width} * 9)
        return false;
    const auto it = seen.find(address);
    return it != seen.end() && it->second.streak >= streak_needed;
}

uint32_t PendingDrawPolicy::Streak(uint64_t address) const {
    const auto it = seen.find(address);
    return it != seen.end() ? it->second.streak : 0;
}

void PendingDrawPolicy::CountDrop(uint64_t address, uint32_t width) {
    ++dropped;
    Drops& entry = drops[address];
    ++entry.count;
    entry.width = width;
}

void PendingDrawPolicy::CountWait(double ms, uint64_t address, uint32_t width) {
    ++waits;
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    // Every wait enters the totals, but only those of 100 ms or more print a line, up to 200
    // lines; Report does not reset that limit.
    if (ms >= 100 && wait_lines < 200) {
        ++wait_lines;
        std::printf("Shaders: waited %.0f ms for a compile: target %#llx, %u px wide, drawn %u frames in a row\n", ms,
                    static_cast<unsigned long long>(address), width, Streak(address));
        std::fflush(stdout);
    }
}

void PendingDrawPolicy::Report() {
    Report(NowNs());
}

void PendingDrawPolicy::Report(int64_t now) {
    // A quiet period leaves last_report unchanged, so the first drop or wait after it can be
    // reported without another five seconds' delay.
    if (now - last_report < 5'000'000'000ll || (dropped == 0 && waits == 0))
        return;
    last_report = now;
    std::string suffix;
    // Each round takes the target with the most drops and erases it, so the next round finds the
    // runner-up.
    for (int i = 0; i < 3 && !drops.empty() && suffix.size() < 160; ++i) {
        auto top = drops.begin();
        for (auto it = drops.begin(); it != drops.end(); ++it)
            if (it->second.count > top->second.count)
                top = it;
        char part[96];
        std::snprintf(part, sizeof(part), "%s%#llx %upx x%u", i == 0 ? "; top: " : ", ",
                      static_cast<unsigned long long>(top->first), top->second.width, top->second.count);
        suffix += part;
        drops.erase(top);
    }
    std::printf("Shaders: %u draws skipped while compiling (live targets), %u waits for a compile (%.0f ms in all, "
                "worst %.0f ms)%s\n",
                dropped, waits, total_ms, worst_ms, suffix.substr(0, 160).c_str());
    std::fflush(stdout);
    drops.clear();
    dropped = 0;
    waits = 0;
    total_ms = 0;
    worst_ms = 0;
}

}  // namespace Vulkan
