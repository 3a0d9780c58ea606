// The pad through the real window: keys and mouse injected with XTEST (xdotool) into the window of this process
// (the GPU layer brought up as start-up does), and a booted guest that polls the pad while the test types into the
// zeltor program's window. Each test has an X server of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "common/switches.h"
#include "platform/file.h"
#include "platform/process.h"
#include <SDL3/SDL.h>

#include "runtime/pad.h"
#include "tests/support/window_support.h"

namespace {

using window_test::WaitFor;

void Xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = window_test::Run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
}

// Opens the window and the pad, gives the window the focus and puts the pointer at (400, 300) inside it.
void StartPad() {
    const std::string id = std::to_string(window_test::Window().GetWindowHandle());
    Xdotool({"windowfocus", "--sync", id});
    Xdotool({"mousemove", "--window", id, "400", "300"});
    pad_init();
    ASSERT_EQ(pad_open(1, 0, 0, nullptr), 1);
}

pad_data Read() {
    pad_data record{};
    EXPECT_EQ(pad_read_state(1, &record), 0);
    return record;
}

// Reads every 5 ms until `condition` holds for a record (10 s at most).
bool ReadUntil(const std::function<bool(const pad_data&)>& condition, pad_data* last = nullptr) {
    pad_data record{};
    const bool met = WaitFor([&] { return condition(record = Read()); });
    if (last) *last = record;
    return met;
}

TEST(PadWindow, DefaultKeysWasdAndDeleteTouch) {
    StartPad();
    Xdotool({"keydown", "space", "w", "a"});
    pad_data r{};
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == pad_cross && p.left_x == 0; }, &r))
        << std::hex << r.buttons;
    EXPECT_EQ(r.left_y, 0);
    Xdotool({"keyup", "space", "w", "a"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == 0 && p.left_x == 128; }));

    // Delete held: the pointer at the window's centre is a touch in the middle of the touchpad.
    Xdotool({"keydown", "Delete"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.touch_count == 1; }, &r));
    EXPECT_EQ(r.touches[0].x, 960);
    EXPECT_EQ(r.touches[0].y, 471);
    Xdotool({"keyup", "Delete"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.touch_count == 0; }));
}

TEST(PadWindow, F9RecordsTheKeysPressedAndTheCommandFileReplaysThem) {
    test_support::scratch_directory dir("pad-window-record");
    const std::string path = dir.path() + "/record.txt", command = dir.path() + "/command.txt";
    setenv("ZELTOR_PAD_RECORD", path.c_str(), 1);
    setenv("ZELTOR_PAD_REPLAY", path.c_str(), 1);
    setenv("ZELTOR_PAD_FILE", command.c_str(), 1);
    Common::RereadSwitches();
    StartPad();
    Read();
    // Keys are held across reads: a press and release between two reads would not be seen.
    Xdotool({"keydown", "F9"});
    EXPECT_TRUE(WaitFor([&] { return Read(), !test_support::read_whole_file(path).empty(); }));
    Xdotool({"keyup", "F9"});
    Xdotool({"keydown", "Return"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == pad_options; }));
    Xdotool({"keyup", "Return"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == 0; }));
    Xdotool({"keydown", "F9"});
    EXPECT_TRUE(WaitFor([] { return zeltorgpu_keyboard_state()[SDL_SCANCODE_F9]; }));
    Read();  // stops the recording
    Xdotool({"keyup", "F9"});
    Xdotool({"keydown", "q"});  // after the stop: not recorded
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == pad_triangle; }));
    Xdotool({"keyup", "q"});
    const std::string text = test_support::read_whole_file(path);
    std::vector<unsigned> buttons;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        unsigned time = 0, b = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%u %u", &time, &b), 2) << text;
        buttons.push_back(b);
    }
    EXPECT_EQ(buttons, (std::vector<unsigned>{0, pad_options, 0})) << text;

    // The command file starts the recording's replay: options is pressed again with no key down, and after the
    // last sample the live pad comes back.
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == 0; }));
    std::ofstream(command) << "replay\n";
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == pad_options; }));
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return p.buttons == 0; }));
}

TEST(PadWindow, MouseLookMovesTheRightStickAndTheWheelPressesItsButton) {
    setenv("ZELTOR_MOUSE_LOOK", "1", 1);
    setenv("ZELTOR_KEY_MAP", "l1=Wheel Down", 1);
    Common::RereadSwitches();
    StartPad();
    Read();  // loads the maps, which switches mouse look on
    EXPECT_TRUE(WaitFor([] { return zeltorgpu_mouse_sample(nullptr, nullptr, nullptr, nullptr) == 1; }));
    pad_data r{};
    EXPECT_TRUE(ReadUntil(
        [](const pad_data& p) {
            Xdotool({"mousemove_relative", "--", "40", "0"});
            return p.right_x > 128;
        },
        &r));
    EXPECT_EQ(r.right_y, 128);
    Xdotool({"click", "5"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return (p.buttons & pad_l1) != 0; }));
    Xdotool({"mousedown", "1"});
    EXPECT_TRUE(ReadUntil([](const pad_data& p) { return (p.buttons & pad_r2) != 0 && p.r2 == 255; }));
    Xdotool({"mouseup", "1"});
}

// A booted guest polls the pad while this test types into the zeltor program's window.
TEST(PadWindow, BootedGuestSeesTheKeysTypedIntoTheWindow) {
    test_support::scratch_directory scratch("pad-keys"), helper("pad-keys-helper");
    const std::string out_path = scratch.path() + "/stdout.txt", err_path = scratch.path() + "/stderr.txt";
    const int out = platform::file_open(out_path.c_str(), platform::file_mode::write_truncate);
    const int err = platform::file_open(err_path.c_str(), platform::file_mode::write_truncate);
    platform::spawn_options options;
    options.stdout_fd = out;
    options.stderr_fd = err;
    options.working_directory = scratch.path().c_str();
    const long pid = platform::spawn(
        test_support::with_environment({ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/pad_keys.bin"},
                                       {"ZELTOR_CONFIG", "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER", "ZELTOR_KEY_MAP"},
                                       {"ZELTOR_WINDOW_SIZE=800x600"}),
        options);
    platform::file_close(out);
    platform::file_close(err);
    ASSERT_GT(pid, 0);
    const auto found = test_support::run_process({ZELTOR_X11_TOOL, "find", std::to_string(pid), "30"}, helper.path());
    const bool polling = WaitFor(
        [&] { return test_support::read_whole_file(out_path).find("pad_keys: polling\n") != std::string::npos; }, 30);
    if (found.status != 0 || !polling) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        platform::wait_process(pid);
        FAIL() << "no window or no guest: " << found.err << test_support::read_whole_file(out_path);
    }
    const std::string window = found.out.substr(0, found.out.find(' '));
    Xdotool({"windowfocus", "--sync", window});
    Xdotool({"keydown", "--delay", "100", "space", "d"});
    Xdotool({"keyup", "--delay", "100", "space", "d"});
    Xdotool({"key", "--delay", "100", "Return"});
    // A guest still running after 40 s is killed (the watchdog is told when it has ended).
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(40), [&] { return done; })) ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    const int status = platform::wait_process(pid);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    const std::string text = test_support::read_whole_file(out_path);
    EXPECT_EQ(status, 0) << text << test_support::read_whole_file(err_path);
    EXPECT_NE(text.find("pad: buttons=0x0000000000004000 lx=255 ly=128"), std::string::npos) << text;
    EXPECT_NE(text.find("pad: buttons=0x0000000000000008 lx=128 ly=128"), std::string::npos) << text;
    EXPECT_NE(text.find("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n"), std::string::npos);
}

}  // namespace
