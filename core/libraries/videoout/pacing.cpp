/*
 * Turns switch and settings values into the vblank rate, the frame limit and the times at which
 * flips may happen. The getters in the first namespace compute their value on the first call and
 * keep it in a function-local static, so a switch changed later has no effect. The rules
 * themselves are in the second namespace and depend on their arguments alone; GetVblankFrequency
 * and GetFrameLimit feed them the raw switches.
 */
#include "core/libraries/videoout/pacing.h"

#include <algorithm>
#include <cstdlib>

#include "common/env.h"
#include "common/switches.h"
#include "gpu/shim/window.h"

namespace EmulatorSettingsImpl {

std::uint32_t GetInternalScreenWidth() {
    static const auto width = static_cast<std::uint32_t>(ParseNumber(Common::Switch("ZELTOR_INTERNAL_WIDTH"), 1920));
    return width;
}

std::uint32_t GetInternalScreenHeight() {
    static const auto height = static_cast<std::uint32_t>(ParseNumber(Common::Switch("ZELTOR_INTERNAL_HEIGHT"), 1080));
    return height;
}

std::uint32_t GetVblankFrequency() {
    static const std::uint32_t hz = Libraries::VideoOut::VblankFrequencyFrom(Common::Switch("ZELTOR_VBLANK_HZ"));
    return hz;
}

std::uint32_t GetFrameLimit() {
    static const std::uint32_t limit = [] {
        const char* fps_limit = Common::Switch("ZELTOR_FPS_LIMIT");
        const char* vblank_hz = Common::Switch("ZELTOR_VBLANK_HZ");
        // The display is only asked when its rate decides.
        const bool needs_display = (fps_limit == nullptr || ParseNumber(fps_limit, 0) < 0) &&
                                   vblank_hz != nullptr && ParseNumber(vblank_hz, 60) <= 0;
        // needs_display repeats the conditions under which FrameLimitFrom reads its third
        // argument. Change both together: if that function came to need the rate in another case,
        // it would get 0 here and apply no limit.
        return Libraries::VideoOut::FrameLimitFrom(fps_limit, vblank_hz, needs_display ? ZeltorDisplayRefreshHz() : 0);
    }();
    return limit;
}

}  // namespace EmulatorSettingsImpl

namespace Libraries::VideoOut {

using EmulatorSettingsImpl::ParseNumber;

std::uint32_t VblankFrequencyFrom(const char* vblank_hz) {
    if (vblank_hz == nullptr)
        return 60;
    const int value = ParseNumber(vblank_hz, 60);
    return value > 0 ? static_cast<std::uint32_t>(value) : 480;
}

std::uint32_t FrameLimitFrom(const char* fps_limit, const char* vblank_hz, std::uint32_t display_hz) {
    if (fps_limit != nullptr) {
        const int value = ParseNumber(fps_limit, 0);
        if (value >= 0)
            return static_cast<std::uint32_t>(value);
    }
    // A 144 Hz display gives 120, a 60 Hz one 60, and a reported rate of 0 leaves the frames
    // unlimited.
    if (vblank_hz != nullptr && ParseNumber(vblank_hz, 60) <= 0)
        return std::min<std::uint32_t>(display_hz, 120);
    return 0;
}

std::uint32_t SettingsFrameLimit(std::int32_t fps_limit, std::int32_t engine_fps) {
    if (fps_limit <= 0)
        return 0;
    // A negative engine rate is raised to 0 before the cast, which would otherwise turn it into a
    // huge limit.
    return static_cast<std::uint32_t>(std::max(std::min(fps_limit, engine_fps), 0));
}

bool FrameLimitIsFixed(const char* fps_limit, std::uint32_t vblank_hz) {
    return fps_limit != nullptr || vblank_hz == 480;
}

bool FlipRateAllows(std::uint64_t vblank_count, std::int32_t flip_rate) {
    // 64-bit divisor: a rate of INT32_MAX must not wrap to a zero or negative one.
    const std::uint64_t divisor = static_cast<std::uint64_t>(std::max(flip_rate, 0)) + 1;
    // With a rate of 1 the divisor is 2, so counts 0, 2 and 4 pass and 1 and 3 do not.
    return vblank_count % divisor == 0;
}

std::chrono::steady_clock::time_point NextFlipAfter(std::chrono::steady_clock::time_point next_flip,
                                                    std::chrono::nanoseconds interval,
                                                    std::chrono::steady_clock::time_point now) {
    // With a 16 ms interval and next_flip at 100 ms, a flip at 105 gives max(116, 89) = 116 and
    // keeps the schedule's phase. After a stall to 200 it gives max(116, 184) = 184, which drops
    // the older missed slots.
    return std::max(next_flip + interval, now - interval);
}

}  // namespace Libraries::VideoOut
