// The window, opened by zeltorgpu_init in the test's own process on the X display: its size as the X server sees
// it, its native handles, what zeltorgpu_init sets up around it, and the bridge's text-entry and choice calls with a
// window present. Input injected from outside is tested in input_test.cpp.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/elf_info.h"
#include "common/upcalls.h"
#include "gpu/shim/zeltor_settings.h"
#include "platform/thread.h"
#include "tests/support/text_lines.h"
#include "overlay/zeltor_overlay.h"
#include "tests/support/window_support.h"

namespace {

using window_test::Window;

TEST(Window, OpensAtTheConfiguredSizeOnX11) {
    Frontend::WindowSDL& window = Window();
    EXPECT_EQ(window.GetWidth(), int32_t(window_test::kWidth));
    EXPECT_EQ(window.GetHeight(), int32_t(window_test::kHeight));
    EXPECT_TRUE(window.IsOpen());
    EXPECT_EQ(window.GetSystemType(), Frontend::WindowSystemType::X11);
    EXPECT_NE(window.GetDisplayHandle(), nullptr);
    EXPECT_NE(window.GetWindowHandle(), 0u);
    EXPECT_FLOAT_EQ(window.GetScale(), 1.0f);
    EXPECT_NE(window_test::StartOutput().find("Window: Windowed\n"), std::string::npos);

    // The X server's own view: the mapped window of this process, with the same id and size.
    const auto found = window_test::Run({ZELTOR_X11_TOOL, "find", std::to_string(getpid()), "10"});
    ASSERT_EQ(found.status, 0) << found.err;
    char expected[64];
    std::snprintf(expected, sizeof expected, "0x%lx %ux%u\n", static_cast<unsigned long>(window.GetWindowHandle()),
                  window_test::kWidth, window_test::kHeight);
    EXPECT_EQ(found.out, expected);
}

TEST(Window, RunsOnItsOwnNamedThread) {
    Window();
    // The host keeps 15 bytes of a name; "zeltor:window" fits, and the full-name table has it too.
    bool found = false;
    std::string names;
    const auto tasks = window_test::Run({"ls", "/proc/" + std::to_string(getpid()) + "/task"});
    std::istringstream ids(tasks.out);
    for (std::string id; ids >> id;) {
        const std::string comm = test_support::read_whole_file("/proc/self/task/" + id + "/comm");
        names += comm;
        if (comm == "zeltor:window\n") {
            found = true;
            EXPECT_EQ(platform::thread_name(std::stoull(id)), "zeltor:window");
            EXPECT_NE(std::stoull(id), platform::thread_id()) << "not the thread that called zeltorgpu_init";
        }
    }
    EXPECT_TRUE(found) << names;
}

TEST(Window, AppliesTheDisplayModeSettingAtTheNextPoll) {
    Frontend::WindowSDL& window = Window();
    EXPECT_EQ(window.GetDisplayMode(), 0);
    // Borderless and back; exclusive fullscreen needs a window manager to be granted, which Xvfb has not.
    testing::internal::CaptureStdout();
    ZeltorSettings::Get().display_mode.store(1);
    const bool borderless = window_test::WaitFor([&] { return window.GetDisplayMode() == 1; });
    ZeltorSettings::Get().display_mode.store(0);
    const bool windowed = window_test::WaitFor([&] { return window.GetDisplayMode() == 0; });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(borderless);
    EXPECT_TRUE(windowed);
    // Other threads of the GPU layer (the present thread) may print meanwhile; only the window's lines count.
    std::string window_lines;
    for (const std::string& line : test_support::split_lines(printed))
        if (test_support::starts_with(line, "Window: ")) window_lines += line + "\n";
    EXPECT_EQ(window_lines, "Window: Borderless\nWindow: Windowed\n");
}

TEST(Window, ASecondInitIsABrokenInvariant) {
    Window();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZeltorGpuConfig config{};
    config.window_width = 640;
    config.window_height = 480;
    EXPECT_EXIT(zeltorgpu_init(&config), ::testing::ExitedWithCode(23), "STOP: GPU library assertion failed");
}

// A window that the window system takes away ends the run as a close does: the orderly end, exit code 0.
TEST(Window, ADestroyedWindowEndsTheRunAsACloseDoes) {
    Window();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SDL_Event destroyed{};
            destroyed.type = SDL_EVENT_WINDOW_DESTROYED;
            destroyed.window.windowID = SDL_GetWindowID(Window().GetSDLWindow());
            SDL_PushEvent(&destroyed);
            // The window thread ends the process; this bound only keeps a broken end from hanging the test.
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(0), "The window was destroyed by the window system: the run ends as at a close");
}

// The run's exit report as the runtime would print it. The first end's report lets a second end of the run begin
// on another thread, as a lost display may while a close ends the run, and goes on once that end waits; a second
// report ends the process with 2.
std::atomic<int> end_reports{0};
void ReportWhileAnotherEndBegins() {
    if (end_reports.fetch_add(1) != 0) std::_Exit(2);
    std::fputs("report\n", stderr);
    std::thread([] { Frontend::EndRun(); }).detach();
    while (Upcall::ThreadsAwaitingEnd() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Two ends of the run at once report (and save the caches) once: the later one waits for the first to end the
// process.
TEST(Window, TwoEndsAtOnceReportOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ZeltorRuntimeCalls calls{};
            calls.report = ReportWhileAnotherEndBegins;
            calls.terminate = [](int status) { std::_Exit(status); };
            Upcall::ConnectRuntime(calls);
            Frontend::EndRun();
        },
        ::testing::ExitedWithCode(0), "report");
}

TEST(Window, InitFillsTheGameInformationAndExportsTheUserDirectory) {
    Window();
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    ASSERT_TRUE(info.IsFilled());
    EXPECT_EQ(info.Title(), window_test::kTitle);
    EXPECT_EQ(info.GameSerial(), "UNKNOWN") << "no title id given";
    EXPECT_EQ(info.CompiledSdkVer(), 0x04508101u);
    EXPECT_EQ(info.PSFAttributes(), 0x12u);
    EXPECT_EQ(g_sdk_version.load(), 0x04508101u);
    const char* exported = std::getenv("ZELTOR_GPU_USER_DIR");
    ASSERT_NE(exported, nullptr);
    EXPECT_STREQ(exported, "window-test-user");
}

TEST(Window, DisplayRefreshRateIsAtLeastSixtyHertz) {
    Window();
    testing::internal::CaptureStdout();
    const uint32_t hz = ZeltorDisplayRefreshHz();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_GE(hz, 60u);
    EXPECT_EQ(printed.rfind("GPU: vblank follows the display refresh rate, ", 0), 0u) << printed;
    EXPECT_EQ(ZeltorDisplayRefreshHz(), hz) << "worked out once";
}

TEST(Window, TextEntryPollCopiesWhatFitsAndReportsTheState) {
    Window();
    ASSERT_EQ(zeltorgpu_text_input_begin("h\xC3\xA9llo", "Name"), 1u);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(zeltorgpu_text_input_poll(buffer, 0), 0) << "editing";
    EXPECT_EQ(buffer[0], 'x') << "capacity 0 copies nothing";
    EXPECT_EQ(zeltorgpu_text_input_poll(buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0') << "capacity 1 holds only the terminating zero";
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(zeltorgpu_text_input_poll(buffer, 4), 0);
    EXPECT_STREQ(buffer, "h\xC3\xA9");
    EXPECT_EQ(zeltorgpu_text_input_poll(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "h\xC3\xA9llo");
    EXPECT_EQ(zeltorgpu_text_input_poll(nullptr, 8), 0);

    // A new entry replaces the text and title; null ones take the defaults.
    ASSERT_EQ(zeltorgpu_text_input_begin(nullptr, nullptr), 1u);
    EXPECT_EQ(zeltorgpu_text_input_poll(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(Window, ChoiceBeginHandsItemsAndPicturesToTheMenu) {
    Window();
    const char* items[] = {"Slot 1", nullptr, "Slot 3"};
    EXPECT_EQ(zeltorgpu_choice_begin("Load", items, nullptr, 0, 0), 0u) << "no items";
    EXPECT_EQ(zeltorgpu_choice_begin("Load", items, nullptr, -1, 0), 0u);

    testing::internal::CaptureStderr();
    ASSERT_EQ(zeltorgpu_choice_begin("Load", items, nullptr, 3, 2), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a null picture array logs nothing";
    ZeltorOverlay::ChoiceRecord choice = ZeltorOverlay::LastChoice();
    EXPECT_EQ(choice.title, "Load");
    EXPECT_EQ(choice.items, (std::vector<std::string>{"Slot 1", "", "Slot 3"}));
    ASSERT_EQ(choice.images.size(), 3u);
    for (const ZeltorPng::Image& image : choice.images) EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(choice.initial, 2);

    // A picture that cannot be had is a warning and an empty image; null entries are skipped quietly.
    const char* pictures[] = {nullptr, "/nonexistent/icon0.png", nullptr};
    testing::internal::CaptureStderr();
    ASSERT_EQ(zeltorgpu_choice_begin(nullptr, items, pictures, 3, 0), 1u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GPU [Lib.SaveDataDialog] <Warning>"), std::string::npos) << log;
    EXPECT_NE(log.find("save list: no picture from /nonexistent/icon0.png\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("no picture from", log.find("no picture from") + 1), std::string::npos) << "one line only";
    choice = ZeltorOverlay::LastChoice();
    EXPECT_EQ(choice.title, "");
    EXPECT_TRUE(choice.images[1].pixels.empty());
    EXPECT_EQ(zeltorgpu_choice_poll(), -1) << "open until the player answers";
    SDL_Event escape{};
    escape.type = SDL_EVENT_KEY_DOWN;
    escape.key.key = SDLK_ESCAPE;
    escape.key.down = true;
    EXPECT_TRUE(ZeltorOverlay::HandleEvent(escape));
    EXPECT_EQ(zeltorgpu_choice_poll(), -2) << "cancelled";
}

}  // namespace

