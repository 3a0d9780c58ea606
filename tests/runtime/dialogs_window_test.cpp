// Text entry of the system dialogs through the window: keys typed with xdotool (XTEST) on a display of the test's
// own reach the game's buffer when the player presses Enter, and Escape cancels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/switches.h"
#include "runtime/dialogs.h"
#include "tests/support/window_support.h"

namespace {

using window_test::WaitFor;
using window_test::Window;

bool Xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = window_test::Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0;
}

// Starts an entry of at most eight characters over `buffer`, which holds the initial text.
void begin_entry(char16_t* buffer, const char16_t* title) {
    unsigned char param[80] = {};
    const uint32_t max = 8;
    std::memcpy(param + 36, &max, 4);
    std::memcpy(param + 40, &buffer, 8);
    std::memcpy(param + 72, &title, 8);
    ASSERT_EQ(guest_ime_dialog_init(param, nullptr), 0);
    ASSERT_TRUE(WaitFor([] { return Window().TextEntryRunning(); }));
    EXPECT_EQ(guest_ime_dialog_get_status(), 1);
}

TEST(ImeDialogWindow, TypedTextIsAcceptedOrCancelled) {
    unsetenv("ZELTOR_IME_TEXT");
    Common::RereadSwitches();
    Frontend::WindowSDL& window = Window();
    const std::string id = std::to_string(window.GetWindowHandle());
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", id}));
    ASSERT_TRUE(Xdotool({"mousemove", "--window", id, "400", "300"}));

    char16_t buffer[16] = u"Pl";
    begin_entry(buffer, u"Name");
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "ayer"}));
    ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Return"}));
    EXPECT_TRUE(WaitFor([] { return guest_ime_dialog_get_status() == 2; }));
    int32_t end = -1;
    EXPECT_EQ(guest_ime_dialog_get_result(&end), 0);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(std::u16string(buffer), u"Player");
    EXPECT_EQ(guest_ime_dialog_term(), 0);

    begin_entry(buffer, u"");
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "xyz"}));
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    EXPECT_TRUE(WaitFor([] { return guest_ime_dialog_get_status() == 2; }));
    EXPECT_EQ(guest_ime_dialog_get_result(&end), 0);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(std::u16string(buffer), u"Player");  // a cancelled entry leaves the buffer alone
    EXPECT_EQ(guest_ime_dialog_term(), 0);
}

}  // namespace
