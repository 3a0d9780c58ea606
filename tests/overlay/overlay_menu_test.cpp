// The settings menu: its window and tabs through ImGui's state, its rows through the settings they change and the
// footer help they show under the mouse, and the settings file written when it closes.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"
#include "overlay/zeltor_overlay.h"
#include "tests/overlay/overlay_test_env.h"

namespace overlay_test {
namespace {

namespace Detail = ZeltorOverlay::Detail;
using ZeltorOverlay::HandleEvent;

constexpr const char* kHeading = "Brannikor  (Insert / R3+L2)";
// Just inside the checkbox at the start of the value column of a 570-pixel menu.
constexpr float kCheckColumn = 0.54f;
constexpr const char* kUnavailable = "Unavailable: game version or code signature mismatch.";

SDL_Event Key(SDL_Keycode key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.key = key;
    event.key.down = down;
    return event;
}

void Press(SDL_Keycode key) {
    HandleEvent(Key(key, true));
    HandleEvent(Key(key, false));
}

void MoveMouse(float x, float y) {
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.x = x;
    motion.motion.y = y;
    HandleEvent(motion);
}

void Click(bool down) {
    SDL_Event button{};
    button.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    button.button.button = SDL_BUTTON_LEFT;
    button.button.down = down;
    HandleEvent(button);
}

std::vector<std::string> Lines(const std::vector<const char*>& lines) {
    return {lines.begin(), lines.end()};
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OverlayMenu : public testing::Test {
protected:
    void SetUp() override {
        OverlayInstance();
        ZeltorSettings::RestoreDefaults();
        std::filesystem::remove(ZeltorSettings::Path());
    }
    void TearDown() override {
        if (Detail::menu_open.load())
            Press(SDLK_ESCAPE);
        ZeltorSettings::RestoreDefaults();
    }
    void Frames(int n = 2) {
        for (int i = 0; i < n; ++i)
            target.Frame({0, 0, 0, 255});
    }
    static ImGuiWindow* MenuWindow() { return ImGui::FindWindowByName(kHeading); }
    static std::string SelectedTab() {
        std::lock_guard lock(Detail::imgui_mutex);
        ImGuiWindow* window = MenuWindow();
        if (window == nullptr)
            return "(no menu)";
        ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByKey(ImHashStr("##tabs", 0, window->ID));
        if (bar == nullptr)
            return "(no tab bar)";
        ImGuiTabItem* tab = ImGui::TabBarFindTabByID(bar, bar->SelectedTabId);
        return tab != nullptr ? ImGui::TabBarGetTabName(bar, tab) : "(none selected)";
    }
    // Every footer help text met while the mouse moves down the menu at `x_fraction` of its width, with the middle
    // of the first stretch of heights that showed it.
    std::map<std::string, float> HelpDown(float x_fraction) {
        std::map<std::string, std::pair<float, float>> stretches;
        ImVec2 pos, size;
        {
            std::lock_guard lock(Detail::imgui_mutex);
            pos = MenuWindow()->Pos;
            size = MenuWindow()->Size;
        }
        {
            // Only the mouse names a row here: no item keeps the keyboard focus that shows its help too.
            std::lock_guard lock(Detail::imgui_mutex);
            ImGui::GetCurrentContext()->NavId = 0;
        }
        const char* previous = nullptr;
        for (float y = pos.y + 40; y < pos.y + size.y; y += 2) {
            MoveMouse(pos.x + x_fraction * size.x, y);
            Frames(1);
            std::lock_guard lock(Detail::imgui_mutex);
            const char* help = Detail::FooterHelp();
            if (help != nullptr) {
                const auto [at, first] = stretches.try_emplace(help, y, y);
                if (!first && previous == help)
                    at->second.second = y;
            }
            previous = help;
        }
        std::map<std::string, float> middles;
        for (const auto& [help, stretch] : stretches)
            middles.emplace(help, (stretch.first + stretch.second) / 2);
        return middles;
    }
    void ClickAt(float x, float y) {
        MoveMouse(x, y);
        Frames(1);
        Click(true);
        Frames(1);
        Click(false);
        Frames(1);
    }

    OverlayTarget target{OverlayInstance(), 1280, 720};
};

TEST(OverlayMenuRows, RoundingChoicesAndRestartLine) {
    struct Fov {
        int input;
        int stored;
    };
    for (const Fov& c : {Fov{93, 95}, Fov{81, 80}, Fov{150, 150}, Fov{152, 150}, Fov{77, 80}, Fov{102, 100}})
        EXPECT_EQ(Detail::RoundFov(c.input), c.stored) << c.input;

    struct Bias {
        float bias;
        const char* label;
    };
    for (const Bias& c : {Bias{0.25f, "Game default (0)"}, Bias{0.3f, "Soft (+0.5)"}, Bias{-0.75f, "Sharper (-1.0)"},
                          Bias{NAN, "Sharpest (-2.0)"}, Bias{-9.0f, "Sharpest (-2.0)"}, Bias{9.0f, "Softest (+2.0)"}})
        EXPECT_STREQ(Detail::BiasLabel(c.bias), c.label) << c.bias;

    // DLSS Frame Generation is offered only while the plug-in generates frames (its most frames plus one).
    for (const auto& [max_multiplier, choices] : {std::pair{0, 2}, std::pair{1, 2}, std::pair{2, 3}, std::pair{4, 3}}) {
        ZeltorSettings::Get().frame_gen_max_multiplier = max_multiplier;
        EXPECT_EQ(Detail::FrameGenChoices(), choices) << max_multiplier;
    }
    ZeltorSettings::Get().frame_gen_max_multiplier = 0;

    EXPECT_EQ(Detail::RestartLine(1), "1 change needs a restart (unsaved progress is lost).");
    EXPECT_EQ(Detail::RestartLine(2), "2 changes need a restart (unsaved progress is lost).");

    ZeltorSettings::RestoreDefaults();
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    // The start snapshots as loading the file takes them.
    v.render_resolution_at_start = v.render_resolution.load();
    v.engine_fps_at_start = v.engine_fps.load();
    v.deferred_readback_at_start = v.deferred_readback.load();
    v.stale_readback_at_start = v.stale_readback.load();
    v.anisotropy_at_start = v.anisotropy.load();
    for (size_t i = 0; i < v.effects.size(); ++i)
        v.effects_at_start[i] = v.effects[i].load();
    v.frame_gen_at_start = 0;
    v.frame_gen = 0;
    EXPECT_EQ(Detail::RestartCount(), 0);
    v.anisotropy = 16;
    v.effects[1] = !v.effects_at_start[1].load();
    EXPECT_EQ(Detail::RestartCount(), 2);
    v.frame_gen = 1;
    EXPECT_EQ(Detail::RestartCount(), 3) << "frame generation off at start";
    v.anisotropy = v.anisotropy_at_start.load();
    v.effects[1] = v.effects_at_start[1].load();
    v.frame_gen = 0;
    EXPECT_EQ(Detail::RestartCount(), 0) << "changed back";
    ZeltorSettings::RestoreDefaults();
}

// The upscaler rows name the upscaler that runs: the launcher hint only while none does, and under a choice that
// cannot run (FSR 3.1 without its SDK) what is in use instead; a fallback's reason shows under the row.
TEST(OverlayMenuRows, UpscalerRowsNameTheUpscalerThatRuns) {
    constexpr const char* kHint = "Off (1080p): choose FSR or DLSS in the launcher";
    constexpr const char* kReason = "GPU does not support the selected FSR 4 shaders; using FSR 3.1";
    struct Case {
        const char* name;
        bool launcher;
        int chosen, running;
        const char* fallback;
        const char* row;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"no upscaler runs", false, 1, 0, nullptr, kHint, {}},
        {"TAA from the settings file", false, 4, 4, nullptr, "TAA", {}},
        {"launcher, FSR 3.1 runs", true, 1, 1, nullptr, "", {}},
        {"launcher, FSR 3.1 not built in", true, 1, 0, nullptr, "", {"In use: Native"}},
        {"launcher, FSR 4 fell back", true, 1, 0, kReason, "", {kReason, "In use: Native"}},
        {"fell back, nothing runs", false, 1, 0, kReason, kHint, {kReason}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Detail::UpscalerRows rows = Detail::UpscalerRowTexts(c.launcher, c.chosen, c.running, c.fallback);
        EXPECT_EQ(rows.row, c.row);
        EXPECT_EQ(rows.notes, c.notes);
    }
}

TEST_F(OverlayMenu, OpensCentredOnTheSavedTabAndSwitchesTabsWithQAndE) {
    ZeltorSettings::Get().menu_tab = 1;
    Press(SDLK_INSERT);
    Frames();
    {
        std::lock_guard lock(Detail::imgui_mutex);
        const ImGuiWindow* window = MenuWindow();
        ASSERT_NE(window, nullptr);
        // (760, 680) at scale 0.75, inside (0.95, 0.9) of the view.
        EXPECT_NEAR(window->Size.x, 570.0f, 0.5f);
        EXPECT_NEAR(window->Size.y, 510.0f, 0.5f);
        EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 640.0f, 0.5f);
        EXPECT_NEAR(window->Pos.y + window->Size.y / 2, 360.0f, 0.5f);
    }
    EXPECT_EQ(SelectedTab(), "Image");
    struct Step {
        SDL_Keycode key;
        int tab;
        const char* name;
    };
    for (const Step& step : {Step{SDLK_E, 2, "Performance"}, Step{SDLK_E, 3, "Overlay"}, Step{SDLK_E, 0, "Controls"},
                             Step{SDLK_Q, 3, "Overlay"}}) {
        Press(step.key);
        Frames();
        EXPECT_EQ(ZeltorSettings::Get().menu_tab.load(), step.tab);
        EXPECT_EQ(SelectedTab(), step.name);
    }

    // Closing saves the file: opening marked the settings changed.
    EXPECT_FALSE(std::filesystem::exists(ZeltorSettings::Path()));
    EXPECT_TRUE(HandleEvent(Key(SDLK_ESCAPE, true)));
    EXPECT_FALSE(Detail::menu_open.load());
    EXPECT_NE(ReadFile(ZeltorSettings::Path()).find("\nmenu_tab=3\n"), std::string::npos);
}

// The player's own file through the menu: opening and closing it changes nothing in the file; a changed row
// changes that key's line alone (here: adds it), and a value from the environment is not written.
TEST_F(OverlayMenu, ClosingKeepsThePlayersFileAndWritesOnlyTheirChange) {
    const std::string own = "# my notes\nrcas=0\nmy_unknown_key=hello\n";
    {
        std::ofstream file(ZeltorSettings::Path());
        file << own;
    }
    setenv("ZELTOR_UPSCALER", "off", 1);
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    unsetenv("ZELTOR_UPSCALER");
    Common::RereadSwitches();
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    const bool before = v.async_shaders.load();
    Press(SDLK_INSERT);
    Frames();
    Press(SDLK_ESCAPE);
    EXPECT_EQ(ReadFile(ZeltorSettings::Path()), own);
    Press(SDLK_INSERT);
    Frames();
    for (SDL_Keycode key : {SDLK_E, SDLK_E, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_SPACE}) {
        Press(key);
        Frames();
    }
    ASSERT_NE(v.async_shaders.load(), before);
    Press(SDLK_ESCAPE);
    EXPECT_EQ(ReadFile(ZeltorSettings::Path()),
              own + "menu_tab=2\n" + (before ? "async_shaders=0\n" : "async_shaders=1\n"));
}

TEST_F(OverlayMenu, KeyboardAloneChangesARow) {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    const bool before = v.async_shaders.load();
    Press(SDLK_INSERT);
    Frames();
    for (SDL_Keycode key : {SDLK_E, SDLK_E, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_SPACE}) {
        Press(key);
        Frames();
    }
    EXPECT_EQ(SelectedTab(), "Performance");
    EXPECT_NE(v.async_shaders.load(), before) << "Frame rate limit, Frames queued, then the shader switch";
    Press(SDLK_ESCAPE);
    EXPECT_NE(ReadFile(ZeltorSettings::Path()).find(before ? "\nasync_shaders=0\n" : "\nasync_shaders=1\n"),
              std::string::npos);
}

// A change the file cannot take (here the settings path is a directory) stays for the run, and the menu says that it
// was not saved, in a notice and in its footer, until a save succeeds.
TEST_F(OverlayMenu, ASaveThatFailsIsShownAndKeepsTheChange) {
    const std::string file = ZeltorSettings::Path();
    const std::string directory = std::filesystem::temp_directory_path() / "zeltor-menu-settings-dir";
    std::filesystem::create_directories(directory);
    setenv("ZELTOR_CONFIG", directory.c_str(), 1);
    Common::RereadSwitches();
    Detail::SetClock([]() -> int64_t { return 1'000'000'000; });  // the notice stays up however slow the run
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    const bool before = v.async_shaders.load();
    const auto change_shader_switch = [this, &v] {
        v.menu_tab = 0;  // the menu opens on the tab it closed on
        Press(SDLK_INSERT);
        Frames();
        for (SDL_Keycode key : {SDLK_E, SDLK_E, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_SPACE}) {
            Press(key);
            Frames();
        }
        testing::internal::CaptureStdout();
        Press(SDLK_ESCAPE);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(change_shader_switch(), "Settings: cannot write " + directory + "\n");
    const std::string failure =
        "Settings could not be saved to " + directory + "; changes last until the game ends.";
    EXPECT_NE(v.async_shaders.load(), before) << "the change stays for the run";
    EXPECT_EQ(Detail::NoticeText(), failure);
    {
        std::lock_guard lock(Detail::imgui_mutex);
        EXPECT_EQ(Detail::SaveFailure(), failure);
    }
    // The reopened menu's footer lines, with the first row in focus and then with none, and the row's help.
    const auto footers = [this, &v] {
        struct {
            std::vector<std::string> focused, unfocused;
            std::string help;
            float scroll;
        } seen;
        v.menu_tab = 0;
        Press(SDLK_INSERT);
        Frames();
        Press(SDLK_DOWN);
        Frames();
        {
            std::lock_guard lock(Detail::imgui_mutex);
            seen.help = Detail::FooterHelp() != nullptr ? Detail::FooterHelp() : "(no row in focus)";
            seen.focused = Lines(Detail::FooterLines());
            seen.scroll = MenuWindow()->ScrollMax.y;
            ImGui::GetCurrentContext()->NavId = 0;  // no row keeps the focus that shows its help
        }
        MoveMouse(0, 0);
        Frames(1);
        {
            std::lock_guard lock(Detail::imgui_mutex);
            seen.unfocused = Lines(Detail::FooterLines());
        }
        Press(SDLK_ESCAPE);
        return seen;
    };
    // Reopened, the menu says it in its footer: above the help of the row in focus, and in place of "Settings are
    // saved automatically" when no row has focus; the menu's body makes room for it, so nothing scrolls.
    const auto failed = footers();
    EXPECT_EQ(failed.focused, (std::vector<std::string>{failure, failed.help}));
    EXPECT_EQ(failed.unfocused, std::vector<std::string>{failure});
    EXPECT_EQ(failed.scroll, 0.0f);
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    Detail::SetClock(nullptr);

    setenv("ZELTOR_CONFIG", file.c_str(), 1);
    Common::RereadSwitches();
    EXPECT_EQ(change_shader_switch(), "");
    EXPECT_EQ(v.async_shaders.load(), before);
    {
        std::lock_guard lock(Detail::imgui_mutex);
        EXPECT_EQ(Detail::SaveFailure(), "");
    }
    EXPECT_NE(ReadFile(file).find(before ? "\nasync_shaders=1\n" : "\nasync_shaders=0\n"), std::string::npos);
    // Saved again, the footer is back to the row's help, or the general line.
    const auto saved = footers();
    EXPECT_EQ(saved.focused, std::vector<std::string>{saved.help});
    ASSERT_EQ(saved.unfocused.size(), 1u);
    EXPECT_TRUE(saved.unfocused[0].ends_with("Settings are saved automatically.")) << saved.unfocused[0];
    std::filesystem::remove(directory);
}

// A key switch names an SDL key; a name SDL does not know gives the default, with a line saying so.
TEST(OverlayKeys, KeySwitchesTakeSdlKeyNames) {
    const struct {
        const char* value;  // null: unset
        SDL_Keycode key;
        const char* warning;
    } cases[] = {
        {nullptr, SDLK_F12, ""},
        {"", SDLK_F12, ""},
        {"F11", SDLK_F11, ""},
        {"Bogus", SDLK_F12,
         "ZELTOR_SCREENSHOT_KEY: value \"Bogus\" not taken (an SDL key name such as Insert or F12); the default F12 "
         "applies\n"},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv("ZELTOR_SCREENSHOT_KEY", c.value, 1);
        else
            unsetenv("ZELTOR_SCREENSHOT_KEY");
        Common::RereadSwitches();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Detail::KeyFromSwitch("ZELTOR_SCREENSHOT_KEY", SDLK_F12), c.key) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    }
    unsetenv("ZELTOR_SCREENSHOT_KEY");
    Common::RereadSwitches();
}

// The screenshot key is read at start with the menu key, so an unknown name is said before any key is pressed.
// Needs a process where the keys were not read before (ctest runs each test alone).
TEST(OverlayKeys, AnUnknownScreenshotKeyIsSaidAtStart) {
    setenv("ZELTOR_SCREENSHOT_KEY", "Bogus", 1);
    Common::RereadSwitches();
    testing::internal::CaptureStderr();
    ZeltorOverlay::MenuKeyName();
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("ZELTOR_SCREENSHOT_KEY");
    Common::RereadSwitches();
    EXPECT_NE(said.find("ZELTOR_SCREENSHOT_KEY: value \"Bogus\" not taken"), std::string::npos) << said;
}

// "Exit game" writes the menu's changes before it asks the game to end.
TEST_F(OverlayMenu, ExitGameSavesTheChangesFirst) {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    const bool before = v.async_shaders.load();
    Press(SDLK_INSERT);
    Frames();
    for (SDL_Keycode key : {SDLK_E, SDLK_E, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_SPACE}) {
        Press(key);
        Frames();
    }
    ASSERT_NE(v.async_shaders.load(), before);
    {
        std::lock_guard lock(Detail::imgui_mutex);
        Detail::ExitGame();
    }
    SDL_FlushEvent(SDL_EVENT_QUIT);
    EXPECT_NE(ReadFile(ZeltorSettings::Path()).find(before ? "\nasync_shaders=0\n" : "\nasync_shaders=1\n"),
              std::string::npos);
}

TEST_F(OverlayMenu, CheatRowsAreGreyedByAvailability) {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    v.cheats_hooked = 1u << 0;  // infinite health only
    v.menu_tab = 0;
    Press(SDLK_INSERT);
    Frames();
    EXPECT_FALSE(Detail::SkarvelMenu()) << "the first tab shows the game's hooks";
    const std::map<std::string, float> seen = HelpDown(kCheckColumn);
    EXPECT_TRUE(seen.count("Health stays full. Only Tavrin is protected. Turning it off does not undo past refills."));
    EXPECT_TRUE(seen.count(kUnavailable)) << "the six other cheats";
    EXPECT_FALSE(seen.count("Magic stays full.")) << "unavailable rows never show their own help";
    EXPECT_FALSE(seen.count("Every multiplier back to 1x (the game's normal values).")) << "no multiplier hook";

    // A click on the available row toggles its cheat; on a greyed one it changes nothing.
    ImVec2 pos;
    {
        std::lock_guard lock(Detail::imgui_mutex);
        pos = MenuWindow()->Pos;
    }
    const float x = pos.x + kCheckColumn * 570.0f;
    ClickAt(x, seen.at("Health stays full. Only Tavrin is protected. Turning it off does not undo past refills."));
    EXPECT_TRUE(v.cheats[0].load());
    ClickAt(x, seen.at(kUnavailable));
    for (size_t i = 1; i < v.cheats.size(); ++i)
        EXPECT_FALSE(v.cheats[i].load()) << "greyed cheat " << i;
}

TEST_F(OverlayMenu, ResetAllPutsEveryMultiplierBackToOne) {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    v.orbs_hooked = true;
    v.pickup_hooked = true;
    v.damage_hooked = true;
    v.menu_tab = 0;
    for (std::atomic<float>* m : {&v.red_orb_multiplier, &v.green_orb_multiplier, &v.blue_orb_multiplier,
                                  &v.gold_orb_multiplier, &v.damage_dealt, &v.damage_taken})
        m->store(5.0f);
    Press(SDLK_INSERT);
    Frames();
    EXPECT_TRUE(HelpDown(0.7f).count("Red orbs gained. Orbs you have and prices stay the same."));
    const std::map<std::string, float> seen = HelpDown(0.1f);
    const auto reset = seen.find("Every multiplier back to 1x (the game's normal values).");
    ASSERT_NE(reset, seen.end());
    ImVec2 pos;
    {
        std::lock_guard lock(Detail::imgui_mutex);
        pos = MenuWindow()->Pos;
    }
    ClickAt(pos.x + 0.1f * 570.0f, reset->second);
    for (const std::atomic<float>* m : {&v.red_orb_multiplier, &v.green_orb_multiplier, &v.blue_orb_multiplier,
                                        &v.gold_orb_multiplier, &v.damage_dealt, &v.damage_taken})
        EXPECT_FLOAT_EQ(m->load(), 1.0f);
}

}  // namespace
}  // namespace overlay_test
