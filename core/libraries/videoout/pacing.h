// The vblank clock's rates and the rules of the present thread's flip schedule, as values and pure functions so
// that the thread and its tests share them.
#pragma once

#include <chrono>
#include <cstdint>

namespace EmulatorSettingsImpl {

// ZELTOR_INTERNAL_WIDTH and ZELTOR_INTERNAL_HEIGHT (1920 by 1080 unset), each read once.
std::uint32_t GetInternalScreenWidth();
std::uint32_t GetInternalScreenHeight();
// The vblank rate in Hz, from ZELTOR_VBLANK_HZ, read once.
std::uint32_t GetVblankFrequency();
// The fixed frame limit in FPS (0 = none), from ZELTOR_FPS_LIMIT, ZELTOR_VBLANK_HZ and the display, read once.
std::uint32_t GetFrameLimit();

}  // namespace EmulatorSettingsImpl

namespace Libraries::VideoOut {

// The vblank rate a ZELTOR_VBLANK_HZ value selects (null = unset): 60 unset, the value when above 0, else 480.
std::uint32_t VblankFrequencyFrom(const char* vblank_hz);
// The fixed frame limit: ZELTOR_FPS_LIMIT when set and 0 or more; else, with ZELTOR_VBLANK_HZ at or below 0, the
// display refresh rate capped at 120; else 0.
std::uint32_t FrameLimitFrom(const char* fps_limit, const char* vblank_hz, std::uint32_t display_hz);
// The limit the settings ask for: 0 when `fps_limit` is 0 (or below), else the smaller of it and the engine rate.
std::uint32_t SettingsFrameLimit(std::int32_t fps_limit, std::int32_t engine_fps);
// The limit is fixed at start (ZELTOR_FPS_LIMIT set, or the 480 Hz vblank) rather than following the settings.
bool FrameLimitIsFixed(const char* fps_limit, std::uint32_t vblank_hz);

// A tick with this vblank count may flip: the count is a multiple of flip_rate + 1. A negative rate counts as 0.
bool FlipRateAllows(std::uint64_t vblank_count, std::int32_t flip_rate);

// The earliest next flip after a flip at `now`: one interval on, but never more than one interval behind `now`, so
// a stall lets at most one extra flip through.
std::chrono::steady_clock::time_point NextFlipAfter(std::chrono::steady_clock::time_point next_flip,
                                                    std::chrono::nanoseconds interval,
                                                    std::chrono::steady_clock::time_point now);

}  // namespace Libraries::VideoOut
