// The overlay's input through SDL event records handed to HandleEvent, as the window thread hands them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "overlay/zeltor_overlay_vk.h"
#include "gpu/shim/capture_hooks.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"
#include "tests/overlay/overlay_test_env.h"

namespace overlay_test {
namespace {

using ZeltorOverlay::HandleEvent;
namespace Detail = ZeltorOverlay::Detail;

// Feeds hand-built SDL events to the overlay's event handler and checks the resulting menu state,
// whether each event was consumed, and side effects such as screenshot requests. The small
// builders make the events, and Current folds the overlay's two open flags into one State to
// compare. That state belongs to the process rather than to a test, so the OverlayInput fixture
// closes the menus before and after each of its tests. Where a result depends on ImGui having
// processed the input, the test draws frames through an OverlayTarget and then reads ImGui's data
// under imgui_mutex. Tests tied to an environment variable or a fresh process skip themselves when
// that condition does not hold.
SDL_Event Key(SDL_Keycode key, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.key = key;
    event.key.down = down;
    event.key.repeat = repeat;
    return event;
}

// SDL_Event is a union: the type set here tells the handler which member to read, so it must agree
// with the gbutton fields filled in below.
SDL_Event PadButton(SDL_GamepadButton button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    event.gbutton.button = static_cast<Uint8>(button);
    event.gbutton.down = down;
    return event;
}

// An SDL trigger axis rests at 0 and rises to 32767. The tests use 20000 and above as pulled and 0
// as released.
SDL_Event Trigger(int16_t value) {
    SDL_Event event{};
    event.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    event.gaxis.axis = SDL_GAMEPAD_AXIS_LEFT_TRIGGER;
    event.gaxis.value = value;
    return event;
}

// Failure messages print these as numbers: 0 is Closed, 1 is Quick and 2 is Menu.
enum class State { Closed, Quick, Menu };

// quick_open decides first in effect: when it is set the answer is Quick whatever menu_open holds,
// and menu_open counts only when quick_open is clear.
State Current() {
    if (Detail::menu_open.load())
        return Detail::quick_open.load() ? State::Quick : State::Menu;
    return Detail::quick_open.load() ? State::Quick : State::Closed;
}

class OverlayInput : public testing::Test {
protected:
    void SetUp() override {
        OverlayInstance();
        ZeltorSettings::RestoreDefaults();
        Close();
        // Drops requests left pending by earlier tests, so that a test counting screenshots starts
        // from zero.
        VideoCore::ConsumeScreenshotRequests();
    }
    void TearDown() override { Close(); }
    // Presses Escape only while something is open, at most twice, so a menu that refuses to close
    // cannot hang the run. The release is sent even if nothing was open, which also ends an Escape
    // press that a test left down.
    static void Close() {
        for (int i = 0; i < 2 && Current() != State::Closed; ++i)
            HandleEvent(Key(SDLK_ESCAPE, true));
        HandleEvent(Key(SDLK_ESCAPE, false));
    }
    // Starts from Closed so the route to each state is the same. The menu key gets no release
    // here, so the table's Menu rows also expect a second press with repeat false to toggle
    // without a release in between.
    static void Reach(State state) {
        Close();
        if (state == State::Quick)
            ZeltorOverlay::OpenQuickMenu();
        if (state == State::Menu)
            HandleEvent(Key(SDLK_INSERT, true));
        ASSERT_EQ(Current(), state);
    }
};

// Covers the three states times four actions, twelve rows. The menu key and the chord turn Quick
// into Menu instead of closing it, while OpenQuickMenu leaves an open Menu as it is.
TEST_F(OverlayInput, MenuStatesFollowTheTable) {
    enum class Action { MenuKey, Chord, Escape, OpenQuick };
    struct Case {
        State from;
        Action action;
        State to;
        // The return value for the event that completes the action. OpenQuick sends no event, so
        // its rows expect false.
        bool consumed;
    };
    const Case cases[] = {
        {State::Closed, Action::MenuKey, State::Menu, true},  {State::Closed, Action::Chord, State::Menu, true},
        {State::Closed, Action::OpenQuick, State::Quick, false}, {State::Closed, Action::Escape, State::Closed, false},
        {State::Quick, Action::MenuKey, State::Menu, true},   {State::Quick, Action::Chord, State::Menu, true},
        {State::Quick, Action::Escape, State::Closed, true},  {State::Quick, Action::OpenQuick, State::Quick, false},
        {State::Menu, Action::MenuKey, State::Closed, true},  {State::Menu, Action::Chord, State::Closed, true},
        {State::Menu, Action::Escape, State::Closed, true},   {State::Menu, Action::OpenQuick, State::Menu, false},
    };
    for (const Case& c : cases) {
        Reach(c.from);
        bool consumed = false;
        switch (c.action) {
        case Action::MenuKey:
            consumed = HandleEvent(Key(SDLK_INSERT, true));
            HandleEvent(Key(SDLK_INSERT, false));
            break;
        case Action::Chord:
            HandleEvent(PadButton(SDL_GAMEPAD_BUTTON_RIGHT_STICK, true));
            // The trigger completes the chord, so its return value is the one compared; the stick
            // press before it goes unchecked.
            consumed = HandleEvent(Trigger(30000));
            // Both halves are let go before the next row, because a trigger still held would not
            // count as a new pull.
            HandleEvent(Trigger(0));
            HandleEvent(PadButton(SDL_GAMEPAD_BUTTON_RIGHT_STICK, false));
            break;
        case Action::Escape:
            // The release is left to the Close call in the next Reach or in TearDown.
            consumed = HandleEvent(Key(SDLK_ESCAPE, true));
            break;
        case Action::OpenQuick:
            ZeltorOverlay::OpenQuickMenu();
            break;
        }
        EXPECT_EQ(Current(), c.to) << "from " << int(c.from) << " by " << int(c.action);
        EXPECT_EQ(consumed, c.consumed) << "from " << int(c.from) << " by " << int(c.action);
        if (c.to != State::Quick) {  // the quick menu's cursor comes with its first frame
            EXPECT_EQ(ImGui::GetIO().MouseDrawCursor, c.to == State::Menu) << "the cursor shows with the menu";
        }
    }
}

// One press and five repeats would be six toggles and end Closed if repeats counted. Ending in
// Menu shows that only the first press acts, though the repeats and the release are still
// consumed.
TEST_F(OverlayInput, HeldMenuKeyTogglesOnce) {
    EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT, true)));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT, true, true)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT, false)));
    EXPECT_EQ(Current(), State::Menu);
}

TEST_F(OverlayInput, ChordFiresOncePerTriggerPullInEitherOrder) {
    // The trigger alone does nothing and reaches the game.
    EXPECT_FALSE(HandleEvent(Trigger(30000)));
    EXPECT_FALSE(HandleEvent(Trigger(0)));
    EXPECT_EQ(Current(), State::Closed);

    // Stick first, then the trigger: once per pull while the stick stays down.
    HandleEvent(PadButton(SDL_GAMEPAD_BUTTON_RIGHT_STICK, true));
    EXPECT_TRUE(HandleEvent(Trigger(20000)));
    // Going from 20000 to 32000 without passing through 0 is the same pull, so the menu must stay
    // open and the event is not consumed.
    EXPECT_FALSE(HandleEvent(Trigger(32000))) << "still pulled";
    EXPECT_EQ(Current(), State::Menu);
    // Back at 0 the trigger is armed again, and the next pull with the stick still down closes the
    // menu.
    HandleEvent(Trigger(0));
    EXPECT_TRUE(HandleEvent(Trigger(20000)));
    EXPECT_EQ(Current(), State::Closed);
    HandleEvent(Trigger(0));
    HandleEvent(PadButton(SDL_GAMEPAD_BUTTON_RIGHT_STICK, false));

    // Trigger first, then the stick.
    EXPECT_FALSE(HandleEvent(Trigger(20000)));
    // The stick event carries no trigger value, so this passes only if the handler remembers the
    // earlier pull. The event that completes the pair is the one consumed.
    EXPECT_TRUE(HandleEvent(PadButton(SDL_GAMEPAD_BUTTON_RIGHT_STICK, true)));
    EXPECT_EQ(Current(), State::Menu);
    HandleEvent(PadButton(SDL_GAMEPAD_BUTTON_RIGHT_STICK, false));
    HandleEvent(Trigger(0));
}

TEST_F(OverlayInput, ScreenshotKeyRequestsOnceAndSwallowsItsRelease) {
    // Skips if the variable is set at all, even to F12 or to nothing, since it can change which
    // keys the overlay uses.
    if (std::getenv("ZELTOR_MENU_KEY") != nullptr)
        GTEST_SKIP() << "the default keys only";
    EXPECT_TRUE(HandleEvent(Key(SDLK_F12, true)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_F12, true, true)));
    EXPECT_TRUE(HandleEvent(Key(SDLK_F12, false)));
    // The press counts once; its repeat and release are swallowed without adding a request.
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), 1u);
    EXPECT_FALSE(HandleEvent(Key(SDLK_F11, true))) << "not a key of ours";
    EXPECT_EQ(ZeltorOverlay::MenuKeyName(), "Insert");
}

// Does not use the fixture, so it sets up the overlay, clears pending requests and closes the menu
// by itself.
TEST(OverlayInputF12, ScreenshotKeyMovesToF11) {
    const char* key = std::getenv("ZELTOR_MENU_KEY");
    if (key == nullptr || std::strcmp(key, "F12") != 0)
        GTEST_SKIP() << "runs with ZELTOR_MENU_KEY=F12";
    OverlayInstance();
    VideoCore::ConsumeScreenshotRequests();
    EXPECT_TRUE(HandleEvent(Key(SDLK_F11, true)));
    HandleEvent(Key(SDLK_F11, false));
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), 1u);
    EXPECT_TRUE(HandleEvent(Key(SDLK_F12, true)));
    EXPECT_TRUE(Detail::menu_open.load()) << "F12 is the menu key";
    // Zero here shows two things: the previous call emptied the count, and F12 no longer asks for
    // a screenshot once it is the menu key.
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), 0u);
    HandleEvent(Key(SDLK_ESCAPE, true));
}

// A device whose instance lacks the surface entry points the renderer back end loads: set-up fails, says so, and
// the overlay stays inert. Needs a process where nothing set the overlay up before (ctest runs each test alone).
TEST(OverlayInitFailure, LeavesTheOverlayInert) {
    if (Detail::initialized.load())
        GTEST_SKIP() << "the overlay is already set up in this process";
    Vulkan::Instance headless(-1, false);
    // Capturing starts after the instance is built and ends right after Init, so the exact
    // comparison covers only what Init prints.
    testing::internal::CaptureStdout();
    ZeltorOverlay::Init(headless, vk::Format::eR8G8B8A8Unorm, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Overlay: ImGui Vulkan backend init failed\n");
    // Gives the overlay something to show, so that Visible() being false comes from the failed
    // set-up and not from having nothing to draw.
    ZeltorSettings::Get().show_fps = true;
    EXPECT_FALSE(ZeltorOverlay::Visible());
    EXPECT_FALSE(HandleEvent(Key(SDLK_INSERT, true)));
    ZeltorOverlay::OpenQuickMenu();
    EXPECT_FALSE(ZeltorOverlay::CapturesInput());
    // Has no expectation of its own: with empty arguments, the call only has to return.
    ZeltorOverlay::Render({}, {}, {640, 360});
    ZeltorSettings::RestoreDefaults();
}

// ZELTOR_GLYPHS is read once per process; overlay.Glyphs* run this with each value.
TEST(OverlayGlyphs, PadTextFollowsTheStyle) {
    const char* glyphs = std::getenv("ZELTOR_GLYPHS");
    // Building a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty style. Anything but "xbox" or "nintendo" expects the shapes.
    const std::string style = glyphs != nullptr ? glyphs : "";
    const char* expected = style == "xbox" ? "letters" : style == "nintendo" ? "swapped" : "shapes";
    EXPECT_STREQ(ZeltorOverlay::PadText("shapes", "letters", "swapped"), expected) << "ZELTOR_GLYPHS=" << style;
}

// The last three rows, a letter, a function key and a keypad digit, must give ImGuiKey_None.
TEST(OverlayKeys, KeyFromSdlMapsTheMenuKeysOnly) {
    struct Case {
        SDL_Keycode sdl;
        ImGuiKey key;
    };
    const Case cases[] = {
        {SDLK_BACKSPACE, ImGuiKey_Backspace}, {SDLK_TAB, ImGuiKey_Tab},         {SDLK_RETURN, ImGuiKey_Enter},
        {SDLK_ESCAPE, ImGuiKey_Escape},       {SDLK_SPACE, ImGuiKey_Space},     {SDLK_E, ImGuiKey_E},
        {SDLK_Q, ImGuiKey_Q},                 {SDLK_DELETE, ImGuiKey_Delete},   {SDLK_HOME, ImGuiKey_Home},
        {SDLK_END, ImGuiKey_End},             {SDLK_PAGEUP, ImGuiKey_PageUp},   {SDLK_PAGEDOWN, ImGuiKey_PageDown},
        {SDLK_RIGHT, ImGuiKey_RightArrow},    {SDLK_LEFT, ImGuiKey_LeftArrow},  {SDLK_DOWN, ImGuiKey_DownArrow},
        {SDLK_UP, ImGuiKey_UpArrow},          {SDLK_KP_ENTER, ImGuiKey_KeypadEnter},
        {SDLK_LCTRL, ImGuiKey_LeftCtrl},      {SDLK_LSHIFT, ImGuiKey_LeftShift}, {SDLK_LALT, ImGuiKey_LeftAlt},
        {SDLK_RCTRL, ImGuiKey_RightCtrl},     {SDLK_RSHIFT, ImGuiKey_RightShift}, {SDLK_RALT, ImGuiKey_RightAlt},
        {SDLK_A, ImGuiKey_None},              {SDLK_F1, ImGuiKey_None},         {SDLK_KP_1, ImGuiKey_None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZeltorOverlay::KeyFromSdl(static_cast<int32_t>(c.sdl)), c.key) << SDL_GetKeyName(c.sdl);
}

TEST_F(OverlayInput, QuickMenuClosesWithTheEastButtonOrItsFocusedResume) {
    OverlayTarget target(OverlayInstance(), 640, 360);
    // The east face button; Space on "Resume", which has the keyboard focus when the menu first shows.
    for (const SDL_Event& press : {PadButton(SDL_GAMEPAD_BUTTON_EAST, true), Key(SDLK_SPACE, true)}) {
        ZeltorOverlay::OpenQuickMenu();
        // The window and its focused item exist only once a frame is drawn, so this has to come
        // before the press.
        target.Frame({0, 0, 0, 255});
        {
            // Held for this block only, not across the HandleEvent and Frame calls that follow.
            std::lock_guard lock(Detail::imgui_mutex);
            EXPECT_NE(ImGui::FindWindowByName("##quick_menu"), nullptr);
        }
        EXPECT_TRUE(HandleEvent(press));
        // One frame with the input down and another after the release let ImGui see both edges.
        target.Frame({0, 0, 0, 255});
        // Copying the press keeps the same key or button. Only the type and the down flags change,
        // and both flags are cleared so the same lines serve either kind of event.
        SDL_Event release = press;
        release.type = press.type == SDL_EVENT_KEY_DOWN ? SDL_EVENT_KEY_UP : SDL_EVENT_GAMEPAD_BUTTON_UP;
        release.key.down = false;
        release.gbutton.down = false;
        HandleEvent(release);
        target.Frame({0, 0, 0, 255});
        EXPECT_EQ(Current(), State::Closed) << "event type " << press.type;
        // Draws once with the menu closed, so that in the next round it appears anew and "Resume"
        // takes the focus again.
        target.Frame({0, 0, 0, 255});
    }
}

TEST_F(OverlayInput, MouseReachesImGuiInPixels) {
    // Must come before SDL_Init, because the video driver takes the scale when it starts.
    ASSERT_TRUE(SDL_SetHint(SDL_HINT_VIDEO_X11_SCALING_FACTOR, "2"));
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("overlay", 320, 240, SDL_WINDOW_HIDDEN | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // Measured rather than assumed to be 2, so the checks below hold on any display.
    const float density = SDL_GetWindowPixelDensity(window);
    OverlayTarget target(OverlayInstance(), 640, 480);
    HandleEvent(Key(SDLK_INSERT, true));
    struct Case {
        SDL_WindowID window;
        float scale;
    };
    // With a density of 2, the point (10, 20) in the real window must arrive as (20, 40). Window
    // ID 0 names no window, so its coordinates must pass through unscaled as (10, 20).
    for (const Case& c : {Case{SDL_GetWindowID(window), density}, Case{0, 1.0f}}) {
        SDL_Event motion{};
        motion.type = SDL_EVENT_MOUSE_MOTION;
        motion.motion.windowID = c.window;
        motion.motion.x = 10.0f;
        motion.motion.y = 20.0f;
        EXPECT_TRUE(HandleEvent(motion));
        // ImGui queues input events and updates MousePos when a new frame begins.
        target.Frame({0, 0, 0, 255});
        std::lock_guard lock(Detail::imgui_mutex);
        EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.x, 10.0f * c.scale);
        EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.y, 20.0f * c.scale);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    // Comes after the checks and the clean-up, so both still run. At a density of 1 the two cases
    // would expect the same position and could not show any scaling.
    if (density != 2.0f)
        GTEST_SKIP() << "this display gives a pixel density of " << density << ", not 2";
}

TEST_F(OverlayInput, ChoiceListTakesKeysAndPadWithWrapping) {
    struct Case {
        int items;
        int initial;
        std::vector<SDL_Event> events;
        // What PollChoice gives at the end: the chosen index, or -2 when the list was cancelled or
        // had no items. Before any answer it gives -1.
        int result;
    };
    const auto down = [](SDL_Keycode key) { return Key(key, true); };
    const auto pad = [](SDL_GamepadButton button) { return PadButton(button, true); };
    // A start outside the list falls back to the first item, not the nearest: 5 of 3 gives 0, not
    // 2. Moves wrap: from 1, two presses of S go to 2 and then 0; from 0, two presses of W go to 2
    // and then 1.
    const Case cases[] = {
        {3, 5, {down(SDLK_RETURN)}, 0},
        {3, -1, {down(SDLK_SPACE)}, 0},
        {3, 0, {down(SDLK_UP), down(SDLK_RETURN)}, 2},
        {3, 2, {down(SDLK_DOWN), down(SDLK_RETURN)}, 0},
        {3, 1, {down(SDLK_S), Key(SDLK_S, false), down(SDLK_S), down(SDLK_KP_ENTER)}, 0},
        {3, 0, {down(SDLK_W), down(SDLK_W), down(SDLK_RETURN)}, 1},
        {3, 1, {down(SDLK_ESCAPE)}, -2},
        {3, 1, {down(SDLK_BACKSPACE)}, -2},
        {3, 0, {pad(SDL_GAMEPAD_BUTTON_DPAD_UP), pad(SDL_GAMEPAD_BUTTON_SOUTH)}, 2},
        {3, 2, {pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN), PadButton(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false),
                pad(SDL_GAMEPAD_BUTTON_SOUTH)}, 0},
        {3, 0, {pad(SDL_GAMEPAD_BUTTON_EAST)}, -2},
        {0, 0, {down(SDLK_DOWN), down(SDLK_RETURN)}, -2},
    };
    for (const Case& c : cases) {
        ZeltorOverlay::BeginChoice("Load", std::vector<std::string>(c.items, "slot"), {}, c.initial);
        EXPECT_EQ(ZeltorOverlay::PollChoice(), -1);
        EXPECT_TRUE(ZeltorOverlay::CapturesInput());
        for (const SDL_Event& event : c.events)
            EXPECT_TRUE(HandleEvent(event));
        EXPECT_EQ(ZeltorOverlay::PollChoice(), c.result) << c.items << " items from " << c.initial;
        EXPECT_FALSE(ZeltorOverlay::CapturesInput());
    }

    // While the list is up it has the input to itself: the menu key opens nothing, and what it does not use
    // reaches the game.
    ZeltorOverlay::BeginChoice("Load", {"a", "b"}, {}, 0);
    EXPECT_TRUE(HandleEvent(Key(SDLK_INSERT, true)));
    EXPECT_EQ(Current(), State::Closed);
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    // Mouse motion is something the list does not use, so it must be reported as not consumed.
    EXPECT_FALSE(HandleEvent(motion));
    // Cancels the list and polls its answer, so it does not stay up into the next test.
    HandleEvent(Key(SDLK_ESCAPE, true));
    EXPECT_EQ(ZeltorOverlay::PollChoice(), -2);
}

TEST_F(OverlayInput, ChoicePicturesBecomeTexturesAndAreFreedAfterTheList) {
    OverlayTarget target(OverlayInstance(), 640, 360);
    ZeltorPng::Image picture;
    picture.width = 4;
    picture.height = 2;
    // Four bytes for each of the 4 by 2 pixels, 32 in all, which matches the claimed size.
    picture.pixels.assign(4 * 2 * 4, 200);
    // Two pictures for three items: the third item has none, and the first is made unusable below.
    std::vector<ZeltorPng::Image> pictures(2);
    pictures[1] = picture;
    pictures[0].width = 8;  // more pixels claimed than given: shown without a picture
    pictures[0].height = 8;
    // An 8 by 8 picture would need 256 bytes, so uploading it by its claimed size would read far
    // past these 16.
    pictures[0].pixels.assign(16, 1);
    ZeltorOverlay::BeginChoice("Load", {"one", "two", "three"}, std::move(pictures), 1);
    target.Frame({0, 0, 0, 255});
    target.Frame({0, 0, 0, 255});
    {
        std::lock_guard lock(Detail::imgui_mutex);
        const ImGuiWindow* window = ImGui::FindWindowByName("##choice");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active);
        // 36% of the 640-pixel view is 230.4, with half a pixel allowed for rounding.
        EXPECT_GE(window->Size.x, 0.36f * 640 - 0.5f);
        EXPECT_EQ(ImGui::GetCurrentContext()->UserTextures.Size, 1) << "one usable picture, one texture";
    }
    HandleEvent(Key(SDLK_RETURN, true));
    EXPECT_EQ(ZeltorOverlay::PollChoice(), 1);
    EXPECT_TRUE(ZeltorOverlay::Visible()) << "frames go on while the texture retires";
    // Retiring the texture takes further frames. The limit of ten makes a texture that never
    // retires fail the next check instead of looping forever.
    for (int i = 0; i < 10 && Detail::choice_retiring.load(); ++i)
        target.Frame({0, 0, 0, 255});
    EXPECT_FALSE(Detail::choice_retiring.load());
    // Taken after the last frame is drawn. Being declared after target, the lock is released
    // before target is destroyed.
    std::lock_guard lock(Detail::imgui_mutex);
    EXPECT_EQ(ImGui::GetCurrentContext()->UserTextures.Size, 0);
}

}  // namespace
}  // namespace overlay_test
