// Keyboard and mouse input injected through the X server's XTEST extension (xdotool) into the window that
// zeltorgpu_init opened in this process: the events must reach the window's event handling, the line entry of the
// system dialogs, and mouse look. Each test runs on a display of its own, so the input goes nowhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/window_support.h"

namespace {

using window_test::WaitFor;
using window_test::Window;

// Runs xdotool with the arguments; true when it succeeded.
bool Xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = window_test::Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0;
}

// Gives the window the keyboard focus and puts the pointer inside it (there is no window manager to do either).
void FocusWindow() {
    Frontend::WindowSDL& window = Window();
    const std::string id = std::to_string(window.GetWindowHandle());
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", id}));
    ASSERT_TRUE(Xdotool({"mousemove", "--window", id, "400", "300"}));
}

// The window's title as the X server holds it.
std::string Title() {
    const auto result =
        window_test::Run({ZELTOR_X11_TOOL, "title", std::to_string(Window().GetWindowHandle())});
    return result.status == 0 ? result.out.substr(0, result.out.size() - 1) : "(no title)";
}

std::string PollText(int* state) {
    char buffer[64];
    *state = zeltorgpu_text_input_poll(buffer, sizeof buffer);
    return buffer;
}

TEST(WindowInput, XtestKeyPressesReachTheEventHandling) {
    Frontend::WindowSDL& window = Window();
    FocusWindow();
    const uint64_t before = window.KeyDownEvents();
    ASSERT_TRUE(Xdotool({"key", "a", "b", "c"}));
    EXPECT_TRUE(WaitFor([&] { return window.KeyDownEvents() >= before + 3; }))
        << "key presses seen: " << window.KeyDownEvents() - before;
}

TEST(WindowInput, TypedLineIsAcceptedWithEnter) {
    Frontend::WindowSDL& window = Window();
    FocusWindow();
    ASSERT_EQ(zeltorgpu_text_input_begin("x", "Name"), 1u);
    ASSERT_TRUE(WaitFor([&] { return window.TextEntryRunning(); }));
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "zeltor"}));
    // The title shows the entry while it runs.
    const std::string entry_title =
        std::string(window_test::kTitle) + " \u2014 Name: xzeltor_  (Enter = OK, Esc = cancel)";
    std::string title;
    EXPECT_TRUE(WaitFor([&] { return (title = Title()) == entry_title; })) << title;
    ASSERT_TRUE(Xdotool({"key", "--delay", "20", "BackSpace", "BackSpace", "Return"}));
    int state = -1;
    EXPECT_TRUE(WaitFor([&] { return PollText(&state), state != 0; }));
    EXPECT_EQ(state, 1) << "accepted";
    EXPECT_EQ(PollText(&state), "xzelt");
    EXPECT_FALSE(window.TextEntryRunning());
    EXPECT_TRUE(WaitFor([&] { return (title = Title()) == window_test::kTitle; })) << title;

    // The entry is over: further typing changes nothing.
    const uint64_t keys = window.KeyDownEvents();
    ASSERT_TRUE(Xdotool({"type", "more"}));
    ASSERT_TRUE(WaitFor([&] { return window.KeyDownEvents() >= keys + 4; }));
    EXPECT_EQ(PollText(&state), "xzelt");
}

TEST(WindowInput, EscapeCancelsTheEntryAndKeypadEnterAccepts) {
    Frontend::WindowSDL& window = Window();
    FocusWindow();
    ASSERT_EQ(zeltorgpu_text_input_begin("", "Search"), 1u);
    ASSERT_TRUE(WaitFor([&] { return window.TextEntryRunning(); }));
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "abc"}));
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    int state = -1;
    EXPECT_TRUE(WaitFor([&] { return PollText(&state), state != 0; }));
    EXPECT_EQ(state, 2) << "cancelled";
    EXPECT_EQ(PollText(&state), "abc");

    ASSERT_EQ(zeltorgpu_text_input_begin("7", "Amount"), 1u);
    ASSERT_TRUE(WaitFor([&] { return window.TextEntryRunning(); }));
    ASSERT_TRUE(Xdotool({"key", "--delay", "20", "BackSpace", "BackSpace", "4", "2", "KP_Enter"}));
    EXPECT_TRUE(WaitFor([&] { return PollText(&state), state != 0; }));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(PollText(&state), "42") << "backspace on an empty entry leaves it empty";
}

TEST(WindowInput, MouseLookCapturesAndGathersMotionAndButtons) {
    Frontend::WindowSDL& window = Window();
    FocusWindow();
    (void)window;
    float dx = 0, dy = 0;
    int32_t buttons = 0, wheel = 0;
    ASSERT_EQ(zeltorgpu_mouse_configure(1), 0);
    ASSERT_TRUE(WaitFor([&] { return zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel) == 1; }));

    // Motion: the sums since the last sample, then nothing.
    zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel);
    ASSERT_TRUE(Xdotool({"mousemove_relative", "--", "30", "20"}));
    float total_x = 0, total_y = 0;
    EXPECT_TRUE(WaitFor([&] {
        zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel);
        total_x += dx;
        total_y += dy;
        return total_x > 0 && total_y > 0;
    })) << total_x << ", " << total_y;

    // Buttons are held bits; the wheel counts steps.
    ASSERT_TRUE(Xdotool({"mousedown", "1"}));
    EXPECT_TRUE(WaitFor([&] { return zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel), (buttons & 1) != 0; }));
    ASSERT_TRUE(Xdotool({"mouseup", "1"}));
    EXPECT_TRUE(WaitFor([&] { return zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel), buttons == 0; }));
    int32_t steps = 0;
    ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "30", "5"}));  // button 5: wheel down
    EXPECT_TRUE(WaitFor([&] {
        zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel);
        steps += wheel;
        return steps <= -2;
    })) << steps;

    // Holding left Alt lets the pointer out; letting go captures it again.
    ASSERT_TRUE(Xdotool({"keydown", "Alt_L"}));
    EXPECT_TRUE(WaitFor([&] { return zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel) == 0; }));
    ASSERT_TRUE(Xdotool({"keyup", "Alt_L"}));
    EXPECT_TRUE(WaitFor([&] { return zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel) == 1; }));

    // Switched off: released at the next poll.
    EXPECT_EQ(zeltorgpu_mouse_configure(0), 1);
    EXPECT_TRUE(WaitFor([&] { return zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel) == 0; }));
}

}  // namespace
