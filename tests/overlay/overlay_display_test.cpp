// The status displays drawn into an offscreen image and probed where their placement and colours are fixed.
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "gpu/shim/zeltor_settings.h"
#include "gpu/shim/zeltorgpu.h"
#include "overlay/overlay_state.h"
#include "overlay/zeltor_perf_stats.h"
#include "tests/overlay/overlay_test_env.h"

namespace overlay_test {
namespace {

// Probes compare against this with tolerance 0 to prove that nothing was drawn at a point. Its
// channels all differ and none is 0 or 255, so even a faint tint over it shifts the result.
constexpr Rgba kClear{40, 60, 100, 255};
constexpr Rgba kWindowBg{15, 15, 15, 255};  // the dark theme's window background

// Settings, the loading state, the notice and the actor slots outlive a test, so the fixture
// resets the first three on both sides of it. Whatever a failed assertion leaves behind does not
// reach the next test.
class OverlayDisplay : public testing::Test {
protected:
    void SetUp() override {
        OverlayInstance();
        ZeltorSettings::RestoreDefaults();
        ZeltorOverlay::SetLoading(false, 0, 0);
        ZeltorOverlay::ShowNotice("", 0);
    }
    void TearDown() override {
        ZeltorSettings::RestoreDefaults();
        ZeltorOverlay::SetLoading(false, 0, 0);
        ZeltorOverlay::ShowNotice("", 0);
        // The health-bar tests write slot 1 directly. Zeroing it takes health, maximum and the
        // write counter back to 0 together.
        zeltor_actor_slots_address()[1] = {};
    }
};

// Each channel within `tolerance`.
bool Close(Rgba actual, Rgba expected, int tolerance) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    return true;
}

// Probes within `tolerance` per channel.
testing::AssertionResult Near(Rgba actual, Rgba expected, int tolerance = 3) {
    // The default tolerance of 3 absorbs rounding in blended colours. Pass 0 where the clear
    // colour must be untouched. The failure text carries both colours, which a plain bool would
    // lose.
    if (Close(actual, expected, tolerance))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << actual[0] << "," << actual[1] << "," << actual[2] << "," << actual[3]
                                       << ") is not near (" << expected[0] << "," << expected[1] << ","
                                       << expected[2] << "," << expected[3] << ")";
}

ImGuiWindow* Window(const char* name) {
    // The lock covers the lookup only. Callers read the window's fields between their own Frame
    // calls. The result is null for a window that has never been begun, hence the ASSERT_NE in
    // each caller.
    std::lock_guard lock(ZeltorOverlay::Detail::imgui_mutex);
    return ImGui::FindWindowByName(name);
}

TEST_F(OverlayDisplay, NothingVisibleDrawsNothing) {
    EXPECT_FALSE(ZeltorOverlay::Visible());
    OverlayTarget target(OverlayInstance(), 64, 64);
    target.Frame(kClear);
    EXPECT_TRUE(Near(target.At(32, 32), kClear, 0));
}

TEST_F(OverlayDisplay, EnemyHealthBarSitsAtTheTopCentreAndShrinksTowardsIt) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.enemy_health_hooked = true;
    settings.enemy_health_bar = true;
    zeltor_actor_slot& enemy = zeltor_actor_slots_address()[1];
    // The full fill spans 640 ± 97.5, so 542.5 to 737.5, and rows 27 to 30.75. Columns 543 and 736
    // on row 28 are just inside its two ends.
    OverlayTarget target(OverlayInstance(), 1280, 720);  // scale 0.75: cx 640, W 195, T 27, H 3.75

    enemy.maximum = 100.0f;
    enemy.health = 100.0f;
    // The counter, not the health value, tells the overlay that the game has written the slot, so
    // each change made here goes with an increment.
    ++enemy.writes;
    ASSERT_TRUE(ZeltorOverlay::Visible());
    target.Frame(kClear);
    // Both layers are translucent, so the order matters: the plate blends over the clear colour,
    // and the fill over that plate. A fill blended straight over kClear would come out lighter
    // than what is drawn.
    const Rgba plate = Over({0, 0, 0, 140}, kClear);
    const Rgba fill = Over({70, 190, 80, 220}, plate);
    EXPECT_TRUE(Near(target.At(543, 28), fill)) << "full: the fill reaches cx - W/2";
    EXPECT_TRUE(Near(target.At(736, 28), fill)) << "full: the fill reaches cx + W/2";
    EXPECT_TRUE(Near(target.At(640, 24), kClear, 0)) << "above T - s";
    EXPECT_TRUE(Near(target.At(745, 28), kClear, 0)) << "right of the plate";

    // At half health the fill is 97.5 wide and centred, about 591 to 689. Columns 565 and 715 then
    // show bare plate on both sides, which rules out a bar that drains towards one end.
    enemy.health = 50.0f;
    ++enemy.writes;
    target.Frame(kClear);
    EXPECT_TRUE(Near(target.At(640, 28), fill)) << "half: the centre is filled";
    EXPECT_TRUE(Near(target.At(565, 28), plate)) << "half: the left quarter shows the plate";
    EXPECT_TRUE(Near(target.At(715, 28), plate)) << "half: the right quarter shows the plate";

    // Garbage from a hook that hit the wrong actor hides the bar.
    for (const auto& [health, maximum] : {std::pair{50.0f, 0.0f}, std::pair{102.0f, 100.0f},
                                          std::pair{-1.0f, 100.0f}, std::pair{50.0f, 2e7f}}) {
        enemy.health = health;
        enemy.maximum = maximum;
        // Counting a fresh write rules out age as the reason for a hidden bar. Only the values can
        // hide it: a zero maximum, health above the maximum, negative health, or a maximum that is
        // far too large.
        ++enemy.writes;
        target.Frame(kClear);
        EXPECT_TRUE(Near(target.At(640, 28), kClear, 0)) << health << " of " << maximum;
    }
}

TEST_F(OverlayDisplay, LoadingScreenShowsTheWarmUpProgress) {
    constexpr Rgba kBarFill{230, 179, 0, 255};  // the dark theme's histogram colour
    OverlayTarget target(OverlayInstance(), 1280, 720);
    // Returns the width from the leftmost to the rightmost matching pixel, both included, or 0
    // when none matches. Every second row is enough for a bar more than one pixel high. The target
    // is captured by reference, so each call probes the latest frame.
    const auto fill_span = [&target] {
        int first = -1, last = -1;
        for (int y = 0; y < 720; y += 2)
            for (int x = 0; x < 1280; ++x)
                if (Close(target.At(x, y), kBarFill, 2)) {
                    first = first < 0 || x < first ? x : first;
                    last = std::max(last, x);
                }
        return first < 0 ? 0 : last - first + 1;
    };

    ZeltorOverlay::SetLoading(true, 0, 0);
    // Two frames are drawn because ImGui sizes an automatically sized window from its contents in
    // the frame before; the second one has the settled layout.
    target.Frame(kClear);
    target.Frame(kClear);
    EXPECT_EQ(fill_span(), 0) << "no counts: no bar";

    ZeltorOverlay::SetLoading(true, 3, 12);
    target.Frame(kClear);
    target.Frame(kClear);
    const ImGuiWindow* window = Window("##loading");
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 640.0f, 1.0f);
    EXPECT_NEAR(window->Size.x, 0.4f * 1280, 1.0f);
    // The bar fills the window's content width, which is the window less its padding on the left
    // and on the right.
    const float bar_width = window->Size.x - 2 * ImGui::GetStyle().WindowPadding.x;
    EXPECT_NEAR(fill_span(), 0.25f * bar_width, 3.0f) << "3 of 12 fills a quarter of the bar";

    ZeltorOverlay::SetLoading(false, 0, 0);
    EXPECT_FALSE(ZeltorOverlay::Visible());
}

TEST_F(OverlayDisplay, NoticeSitsInTheBottomRightCorner) {
    OverlayTarget target(OverlayInstance(), 1280, 720);
    ZeltorOverlay::ShowNotice("Screenshot saved: test.png", 3000);
    target.Frame(kClear);
    target.Frame(kClear);
    const ImGuiWindow* window = Window("##notice");
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(window->Pos.x + window->Size.x, 1280 - 9, 0.5f);
    EXPECT_NEAR(window->Pos.y + window->Size.y, 720 - 9, 0.5f);
    const int mid_x = static_cast<int>(window->Pos.x + window->Size.x / 2);
    // The probe lies 3 pixels above the window's lower edge, in the padding under the text. An
    // alpha of 153 of 255 is 0.6, which over kClear gives about (25, 33, 49).
    EXPECT_TRUE(Near(target.At(mid_x, 720 - 9 - 3), Over({15, 15, 15, 153}, kClear))) << "background alpha 0.6";
    EXPECT_TRUE(Near(target.At(1280 - 4, 720 - 4), kClear, 0)) << "the margin stays clear";
}

TEST_F(OverlayDisplay, PerformanceLineFollowsTheCorner) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.show_fps = true;
    settings.overlay_items = 1;
    // Full opacity lets the probe below compare with kWindowBg directly, with no blending against
    // the clear colour.
    settings.overlay_opacity = 100;
    OverlayTarget target(OverlayInstance(), 1280, 720);
    constexpr float m = 9.0f;  // 12 at scale 0.75
    for (int corner = 0; corner < 4; ++corner) {
        settings.overlay_corner = corner;
        // The line's text follows the measured frame rate, and a window is sized by what it held the frame before:
        // draw until a frame shows the same text as the one before it (a slow machine may change it between).
        target.Frame(kClear);
        std::string shown = ZeltorOverlay::OverlayText();
        for (int frame = 0; frame < 200; ++frame) {
            target.Frame(kClear);
            const std::string text = ZeltorOverlay::OverlayText();
            // The frame > 0 condition forces at least two more frames after a corner change, even
            // when the text is steady from the start. The loop gives up after 200 frames and the
            // checks then run on the last one.
            if (text == shown && frame > 0) break;
            shown = text;
        }
        const ImGuiWindow* window = Window("##fps");
        ASSERT_NE(window, nullptr);
        // Bit 0 selects the right side and bit 1 the bottom: 0 is top left, 1 top right, 2 bottom
        // left and 3 bottom right.
        const bool right = corner & 1;
        const bool bottom = corner & 2;
        const float x_edge = right ? window->Pos.x + window->Size.x : window->Pos.x;
        const float y_edge = bottom ? window->Pos.y + window->Size.y : window->Pos.y;
        EXPECT_NEAR(x_edge, right ? 1280 - m : m, 0.5f) << "corner " << corner;
        EXPECT_NEAR(y_edge, bottom ? 720 - m : m, 0.5f) << "corner " << corner;
        // The right edge is exclusive, so -3 and +2 both land on the third pixel inside the
        // window, within its padding and clear of the text.
        const int inside_x = static_cast<int>(right ? x_edge - 3 : x_edge + 2);
        const int mid_y = static_cast<int>(window->Pos.y + window->Size.y / 2);
        EXPECT_TRUE(Near(target.At(inside_x, mid_y), kWindowBg)) << "corner " << corner;
        EXPECT_TRUE(Near(target.At(right ? 20 : 1260, bottom ? 20 : 700), kClear, 0)) << "opposite corner clear";
    }
    settings.overlay_items = 0;
    target.Frame(kClear);
    EXPECT_TRUE(Near(target.At(14, 14), kClear, 0)) << "nothing selected: no window";
}

TEST_F(OverlayDisplay, StartUpHintIsCentredLowOnTheScreen) {
    ZeltorSettings::Get().quick_menu_hint = true;
    ZeltorSettings::Get().quick_menu = false;
    OverlayTarget target(OverlayInstance(), 1280, 720);
    ASSERT_TRUE(ZeltorOverlay::Visible());
    target.Frame(kClear);
    // The plate starts 0.6 pad (pad 7.5) above y0 = 0.86 x 720 = 619.2; its top band holds no text.
    const Rgba plate = Over({0, 0, 0, 150}, kClear);
    // The plate's top edge is at 619.2 - 4.5 = 614.7, so row 616 crosses the plate above the text
    // and its full width shows as one unbroken colour.
    int first = -1, last = -1;
    for (int x = 0; x < 1280; ++x)
        if (Close(target.At(x, 616), plate, 2)) {
            first = first < 0 ? x : first;
            last = x;
        }
    // Fatal, because the width and centre below mean nothing while first and last are still -1.
    ASSERT_GE(first, 0) << "no plate";
    EXPECT_GT(last - first, 300) << "one line of hint text";
    // last is inclusive, so the 1 makes this the true middle: columns 400 to 879 give 640.0.
    EXPECT_NEAR((first + last + 1) / 2.0, 640.0, 2.0) << "centred";
    EXPECT_TRUE(Near(target.At(640, 605), kClear, 0)) << "above the plate";
    EXPECT_TRUE(Near(target.At(20, 616), kClear, 0)) << "left of the plate";
}

TEST_F(OverlayDisplay, TextEntryShowsAboveTheMiddle) {
    OverlayTarget target(OverlayInstance(), 1280, 720);
    ZeltorOverlay::SetTextEntry(true, "Name", "Tavrin");
    EXPECT_TRUE(ZeltorOverlay::CapturesInput());
    target.Frame(kClear);
    target.Frame(kClear);
    {
        const ImGuiWindow* window = Window("##text_entry");
        ASSERT_NE(window, nullptr);
        // ImGui still finds a window by name after it has stopped being drawn, so finding it is
        // not enough.
        EXPECT_TRUE(window->Active);
        EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 640.0f, 1.0f);
        EXPECT_NEAR(window->Pos.y + window->Size.y / 2, 0.42f * 720, 1.0f);
        // 0.32 x 1280 is 409.6. A window cut to whole pixels may be 409 wide, which the allowance
        // of 1 accepts.
        EXPECT_GE(window->Size.x, 0.32f * 1280 - 1.0f) << "whole pixels";
    }
    ZeltorOverlay::SetTextEntry(false, "", "");
    EXPECT_FALSE(ZeltorOverlay::Visible());
    EXPECT_FALSE(ZeltorOverlay::CapturesInput());
}

TEST_F(OverlayDisplay, ScaleFollowsTheTargetHeight) {
    ZeltorOverlay::ShowNotice("x", 3000);
    struct Case {
        uint32_t height;
        float scale;
    };
    // The cases agree with height / 1080 taken to the nearest quarter, with a floor of 0.75: 720
    // gives 0.667 and so 0.75, 540 gives 0.5 and is raised to 0.75, and 1085 gives 1.005 and so
    // 1.0.
    for (const Case& c : {Case{720, 0.75f}, Case{540, 0.75f}, Case{1080, 1.0f}, Case{1085, 1.0f}, Case{2160, 2.0f}}) {
        OverlayTarget target(OverlayInstance(), 64, c.height);
        target.Frame(kClear);
        std::lock_guard lock(ZeltorOverlay::Detail::imgui_mutex);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, c.scale) << c.height << " lines";
    }
}

// The overlay on a clock the test moves: far past any steady-clock reading, so that whatever an earlier test left
// (a hint already started, a hit already seen) lies long before it.
class OverlayClock : public OverlayDisplay {
protected:
    // 2^60 ns is about 36.5 years, and adding the few seconds the tests use stays far from the
    // int64_t limit.
    static constexpr int64_t kStart = int64_t{1} << 60;
    static inline std::atomic<int64_t> now{kStart};
    static int64_t Now() { return now.load(); }
    void SetUp() override {
        OverlayDisplay::SetUp();
        // The time is set before the clock is installed, so the overlay's first reading is kStart
        // and not what the previous test left.
        now = kStart;
        ZeltorOverlay::Detail::SetClock(Now);
    }
    void TearDown() override {
        ZeltorOverlay::Detail::SetClock(nullptr);
        OverlayDisplay::TearDown();
    }
    // Only the offset passes through double. At 2^60 neighbouring doubles are 256 ns apart, so the
    // sum is made in integers.
    static void At(double seconds) { now = kStart + static_cast<int64_t>(seconds * 1e9); }
};

TEST_F(OverlayClock, HealthBarHidesFourSecondsAfterTheLastHit) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.enemy_health_hooked = true;
    settings.enemy_health_bar = true;
    zeltor_actor_slot& enemy = zeltor_actor_slots_address()[1];
    enemy.maximum = 100.0f;
    enemy.health = 60.0f;
    OverlayTarget target(OverlayInstance(), 1280, 720);
    const Rgba fill = Over({70, 190, 80, 220}, Over({0, 0, 0, 140}, kClear));
    // The bar shows while less than 4 s have passed since the last hit; at exactly 4 s it is gone.
    // The hit at 4,000,000,001 ns restarts the span: at 7 s it is 2.999999999 s old, and at
    // 8,000,000,002 ns it is just past 4 s.
    const struct {
        int64_t ns;  // since the start
        bool hit;    // the game writes the slot just before this frame
        bool shown;
    } kFrames[] = {
        {0, true, true},
        {3'999'999'999, false, true},
        {4'000'000'000, false, false},  // 4 s after the hit
        {4'000'000'001, true, true},    // a new hit shows it again
        {7'000'000'000, false, true},
        {8'000'000'002, false, false},
    };
    for (const auto& f : kFrames) {
        now = kStart + f.ns;
        // Health stays at 60 throughout, so a hit counts even when the value does not change.
        if (f.hit)
            ++enemy.writes;
        target.Frame(kClear);
        EXPECT_TRUE(Near(target.At(640, 28), f.shown ? fill : kClear, f.shown ? 3 : 0)) << f.ns << " ns";
    }
}

TEST_F(OverlayClock, StartUpHintFadesInItsLastSecondAndEndsAfterTen) {
    ZeltorSettings::Get().quick_menu_hint = true;
    ZeltorSettings::Get().quick_menu = false;
    OverlayTarget target(OverlayInstance(), 1280, 720);
    // The plate's top band, 0.6 pad above y0 = 619.2, holds no text.
    const auto plate_at = [&target](double seconds) {
        At(seconds);
        target.Frame(kClear);
        return target.At(640, 616);
    };
    const Rgba first = plate_at(0);
    // The hint runs once per process. If an earlier test started it on the real clock, this clock
    // is already far past its ten seconds and the first frame is clear, so the timeline can only
    // be checked when this test is the first to show it.
    if (Near(first, kClear, 0))
        GTEST_SKIP() << "the hint ran earlier in this process";
    // The alpha holds at 150 until 9 s, then falls as 150 x (10 - s): 75 at 9.5 s, 15 at 9.9 s.
    // Even 15 darkens the blue channel by about 6, more than the tolerance of 2.
    const struct {
        double seconds;
        int alpha;  // of the black plate
    } kFrames[] = {{0.5, 150}, {8.9, 150}, {9.5, 75}, {9.9, 15}, {10.0, 0}};
    for (const auto& f : kFrames)
        EXPECT_TRUE(Near(plate_at(f.seconds), Over({0, 0, 0, static_cast<uint8_t>(f.alpha)}, kClear), 2))
            << f.seconds << " s";
    EXPECT_TRUE(Near(plate_at(10.001), kClear, 0)) << "past 10 s";
    EXPECT_FALSE(ZeltorOverlay::Visible());
    // Once ended, it stays away for the process, whatever the clock says.
    EXPECT_TRUE(Near(plate_at(0.5), kClear, 0));
    EXPECT_FALSE(ZeltorOverlay::Visible());
}

// The sampler as the performance line's source: its figures reach the line, and Shutdown ends it, leaving them n/a.
TEST_F(OverlayDisplay, PerformanceLineShowsTheSamplersFiguresUntilShutdown) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.show_fps = true;
    settings.overlay_items = ZeltorPerfStats::kCpu | ZeltorPerfStats::kRam;
    settings.overlay_layout = 0;
    ZeltorOverlay::SetPerfSource(ZeltorOverlay::SamplerSource());
    OverlayTarget target(OverlayInstance(), 640, 360);
    const auto line = [] {
        std::lock_guard lock(ZeltorOverlay::Detail::imgui_mutex);
        return ZeltorOverlay::OverlayText();
    };
    // The first line starts the sampler; the CPU share cannot be known yet, while the memory figures may already be.
    EXPECT_TRUE(line().starts_with("CPU n/a   RAM ")) << "the first line, as the sampler starts";
    // The CPU share needs two of the sampler's 500 ms cycles.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string text;
    // Two cycles take about a second; the 5 s limit leaves room for a slow machine. On a timeout
    // the loop ends with "n/a" still in the text, and the match below fails and prints it.
    do {
        target.Frame(kClear);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = line();
    } while (text.find("n/a") != std::string::npos && std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(std::regex_match(text, std::regex{R"(CPU \d+%   RAM \d+\.\d / \d+\.\d GB)"})) << text;

    ZeltorOverlay::Shutdown();
    EXPECT_EQ(line(), "CPU n/a   RAM n/a");
    // Longer than one 500 ms cycle, so a sampler still running would have put figures back by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(line(), "CPU n/a   RAM n/a") << "no sampler cycle after Shutdown";
    // The source and the overlay are shared by the whole process, so the source is cleared and
    // OverlayInstance() is called again after the Shutdown, for the tests that follow.
    ZeltorOverlay::SetPerfSource({});
    OverlayInstance();
}

// The line's upscaler is the one that runs, not the choice: FSR 3.1 chosen in a build without it reads "Native".
TEST(OverlayPerfLine, NamesTheUpscalerThatRuns) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.overlay_items = ZeltorPerfStats::kUpscaler;
    settings.overlay_layout = 0;
    struct Case {
        int chosen, running;
        const char* text;
    };
    for (const Case& c : {Case{1, 0, "Native"}, Case{1, 1, "FSR 3.1"}, Case{4, 4, "TAA"}, Case{0, 0, "Native"}}) {
        settings.upscaler = c.chosen;
        settings.upscaler_running = c.running;
        std::lock_guard lock(ZeltorOverlay::Detail::imgui_mutex);
        EXPECT_EQ(ZeltorOverlay::OverlayText(), c.text) << c.chosen << " " << c.running;
    }
    // These tests do not use the OverlayDisplay fixture, so the settings are restored by hand. The
    // EXPECT checks above never return early, so this line is reached even after a mismatch.
    ZeltorSettings::RestoreDefaults();
}

TEST(OverlayPerfLine, FormatsTheChosenItems) {
    ZeltorOverlay::PerfFigures none;
    ZeltorOverlay::PerfFigures all{"Lavapipe", 12.4f, 7.6f, 1.5, 31.9, 0.25, 4.0};
    // A negative total leaves out the "/ total" part, and an empty adapter name falls back to
    // "GPU".
    ZeltorOverlay::PerfFigures no_totals{"", 30.0f, 0.0f, 1.5, -1.0, 0.5, -1.0};
    struct Case {
        const ZeltorOverlay::PerfFigures* figures;
        const char* upscaler;
        uint32_t mask;
        bool one_line;
        const char* text;
    };
    // Mask 0x3 selects the frame rate and frame time, 0x4 the upscaler, and 0x78 the four load
    // figures; 0x68 is the same without the CPU. Percentages round to whole numbers, 7.6 to 8, and
    // the exact tie 0.25 prints as 0.2.
    const Case cases[] = {
        {&none, "", 0, true, ""},
        {&none, "", 0x3, true, "50 FPS   20.0 ms"},
        {&none, "", 0x3, false, "50 FPS\n20.0 ms"},
        {&none, "", 0x4, true, "Native"},
        {&none, "FSR 3.1", 0x4, true, "FSR 3.1"},
        {&none, "", 0x78, true, "GPU n/a   CPU n/a   RAM n/a   VRAM n/a"},
        {&all, "", 0x78, true, "Lavapipe 12%   CPU 8%   RAM 1.5 / 31.9 GB   VRAM 0.2 / 4.0 GB"},
        {&no_totals, "", 0x68, true, "GPU 30%   RAM 1.5 GB   VRAM 0.5 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZeltorOverlay::Detail::FormatPerfLine(*c.figures, 50.0f, 20.0f, c.upscaler, c.mask, c.one_line),
                  c.text)
            << "mask " << c.mask;
}

}  // namespace
}  // namespace overlay_test
