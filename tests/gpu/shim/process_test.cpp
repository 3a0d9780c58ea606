// The zeltor program with its GPU layer up (no --cpu-only): booted guests run to their exit with the window open,
// a guest import served only by a GPU-side library binds to it, and closing the window from outside, losing the
// display or a signal to end ends the process with exit code 0 after the runtime's counters. Without a display the
// window stop says what to do, and listing the imports needs no display.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/run_process.h"

namespace {

using test_support::process_result;

const std::string guest_dir = ZELTOR_GUEST_DIR;

// The variables a child must not inherit from the test's environment.
const std::vector<std::string> unset_variables = {
    "ZELTOR_CONFIG",      "ZELTOR_UPSCALER",    "ZELTOR_GPU_LOG",   "ZELTOR_WINDOW_SIZE",      "ZELTOR_FULLSCREEN",
    "ZELTOR_NATIVE_LIBS", "WAYLAND_DISPLAY",    "SDL_VIDEO_DRIVER", "ZELTOR_GPU_USER_DIR",     "ZELTOR_DRIVER_CACHE",
    "ZELTOR_DRIVER_CACHE_SAVE_S"};

// A child process with its output in files, killed if it outlives `limit`.
class Child {
public:
    // `also_unset`: variables the child loses besides the usual ones.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& dir,
          const std::vector<std::string>& also_unset = {})
        : out_path(dir + "/stdout.txt"), err_path(dir + "/stderr.txt") {
        const int out = platform::file_open(out_path.c_str(), platform::file_mode::write_truncate);
        const int err = platform::file_open(err_path.c_str(), platform::file_mode::write_truncate);
        platform::spawn_options options;
        options.stdout_fd = out;
        options.stderr_fd = err;
        options.working_directory = dir.c_str();
        // env(1) replaces itself with the program, so the pid is the program's own.
        std::vector<std::string> unset = unset_variables;
        unset.insert(unset.end(), also_unset.begin(), also_unset.end());
        pid = platform::spawn(test_support::with_environment(argv, unset, environment), options);
        platform::file_close(out);
        platform::file_close(err);
    }

    // Waits for the exit; a child still running after `limit` is killed (status 128 + 9).
    process_result Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, limit, [&] { return done; })) ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        process_result result;
        result.status = platform::wait_process(pid);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        result.out = Out();
        result.err = test_support::read_whole_file(err_path);
        return result;
    }

    std::string Out() const { return test_support::read_whole_file(out_path); }

    long pid = -1;

private:
    std::string out_path, err_path;
};

process_result RunToExit(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
    test_support::scratch_directory scratch("gpu-process");
    Child child(argv, environment, scratch.path());
    EXPECT_GT(child.pid, 0);
    return child.Wait();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each part is in the text, after the one before it.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "missing, or before the previous part: " << part << "\n" << text;
        from = at + part.size();
    }
}

// Polls `done` every 20 ms until it holds or `limit` passed (a safety net only: verdicts never rest on the time).
template <typename Done>
bool WaitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// An X server of the test's own, which the test can stop while a child uses it. Its number is chosen by the server
// (-displayfd), so that parallel tests never collide.
class XServer {
public:
    explicit XServer(const std::string& dir) {
        const std::string number_path = dir + "/display-number.txt";
        const int out = platform::file_open(number_path.c_str(), platform::file_mode::write_truncate);
        const int err = platform::file_open((dir + "/xvfb.txt").c_str(), platform::file_mode::write_truncate);
        platform::spawn_options options;
        options.stdout_fd = out;
        options.stderr_fd = err;
        pid = platform::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, options);
        platform::file_close(out);
        platform::file_close(err);
        // The number is written once the server takes connections.
        std::string number;
        if (pid > 0 && WaitUntil([&] { return Contains(number = test_support::read_whole_file(number_path), "\n"); }))
            display = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() { Stop(); }

    void Stop() {
        if (pid <= 0) return;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        platform::wait_process(pid);
        pid = -1;
    }

    std::string display;  // empty when the server did not start

private:
    long pid = -1;
};

const char* const gpu_ready = "GPU: window and Vulkan presenter ready; SDK 0x04508101, ";

TEST(BridgeProcess, BootedGuestRunsToItsExitWithTheGpuLayerUp) {
    const process_result r = RunToExit({ZELTOR_EXECUTABLE, guest_dir + "/core.v5.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Window: Windowed\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, gpu_ready)) << r.out;
    EXPECT_TRUE(Contains(r.out, "core: all checks passed\n")) << r.out;
}

TEST(BridgeProcess, ImportServedOnlyByAGpuSideLibraryBindsToIt) {
    for (const bool cpu_only : {false, true}) {
        std::vector<std::string> argv = {ZELTOR_PROBE_HOST, guest_dir + "/gpu_probe.bin"};
        if (cpu_only) argv.push_back("--cpu-only");
        const process_result r = RunToExit(argv);
        EXPECT_EQ(r.status, 0) << (cpu_only ? "--cpu-only\n" : "") << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "gpu_probe: probe 7042\n")) << r.out;
        EXPECT_TRUE(Contains(r.out, "gpu_probe: strlen 6\n")) << "the runtime answers before the registry\n" << r.out;
        EXPECT_EQ(Contains(r.out, gpu_ready), !cpu_only) << r.out;
    }
}

TEST(BridgeProcess, WithoutTheGpuSideLibraryTheImportStaysUnbound) {
    const process_result r = RunToExit({ZELTOR_EXECUTABLE, guest_dir + "/gpu_probe.bin"});
    EXPECT_EQ(r.status, 20) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, std::string("STOP: first unsupported PS4 import: ") + ZELTOR_PROBE_NID +
                                    "#libZeltorGpuTest (index "))
        << r.out;
}

TEST(WindowProcess, AWindowThatCannotBeMadeIsAGpuLayerStop) {
    struct {
        const char* environment;
        const char* message;
    } const cases[] = {
        {"DISPLAY=:65000", "Unreachable code!\nFailed to initialize SDL video: "},
        {"SDL_VIDEO_DRIVER=offscreen", "Unreachable code!\nUnsupported SDL video driver offscreen\n"},
        {"SDL_VIDEO_DRIVER=dummy", "Assertion Failed!\nFailed to create window: "},
    };
    for (const auto& c : cases) {
        const process_result r = RunToExit({ZELTOR_EXECUTABLE, guest_dir + "/core.v5.bin"}, {c.environment});
        EXPECT_EQ(r.status, 23) << c.environment << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, std::string("GPU [Debug] <Critical> window.cpp:"))) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(Contains(r.err, "STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
        EXPECT_FALSE(Contains(r.out, "core: ")) << "the game never started";
    }
}

// A display that is missing or cannot be opened keeps the window stop's lines and adds what to do, and leaves no
// user tree behind; a display that opens gets no such advice when the video still cannot start.
TEST(WindowProcess, WithoutADisplayTheStopSaysWhatToDo) {
    struct {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> also_unset;
        const char* advice;  // null: none of the display advice
    } const cases[] = {
        {"no DISPLAY", {}, {"DISPLAY"},
         "Window: no display found: set DISPLAY (or WAYLAND_DISPLAY), run under xvfb-run, or use --cpu-only\n"},
        {"DISPLAY without a server", {"DISPLAY=:65000"}, {},
         "Window: cannot open display :65000: no X server accepted the connection; run under xvfb-run, or use "
         "--cpu-only\n"},
        {"a display that opens", {"SDL_VIDEO_DRIVER=nonesuch"}, {}, nullptr},
        {"WAYLAND_DISPLAY only", {"WAYLAND_DISPLAY=nonesuch-0"}, {"DISPLAY"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::scratch_directory scratch("gpu-no-display");
        Child child({ZELTOR_EXECUTABLE, guest_dir + "/core.v5.bin"}, c.environment, scratch.path(), c.also_unset);
        ASSERT_GT(child.pid, 0);
        const process_result r = child.Wait();
        EXPECT_EQ(r.status, 23) << r.out << r.err;
        if (c.advice) {
            ExpectInOrder(r.err, {"Unreachable code!\nFailed to initialize SDL video: ", c.advice,
                                  "STOP: GPU library assertion failed (see GPU log above)\n"});
        } else {
            ExpectInOrder(r.err, {"Unreachable code!\nFailed to initialize SDL video: ",
                                  "STOP: GPU library assertion failed (see GPU log above)\n"});
            EXPECT_FALSE(Contains(r.err, "no display found")) << r.err;
            EXPECT_FALSE(Contains(r.err, "cannot open display")) << r.err;
        }
        EXPECT_FALSE(Contains(r.err, "Failed to create window")) << "the stop comes at once\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/user"))
            << "made before the display was known to be missing";
    }
}

// Listing the imports opens no window, so it needs no display; the GPU-side libraries' entry points still count as
// served (the guest uses the video-out and GPU driver libraries), which they do not with --cpu-only.
TEST(WindowProcess, ListingTheImportsNeedsNoDisplay) {
    const struct {
        bool cpu_only;
        int status;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu_only ? "--cpu-only" : "with the GPU layer");
        test_support::scratch_directory scratch("gpu-check-imports");
        std::vector<std::string> argv = {ZELTOR_EXECUTABLE, guest_dir + "/gnm_frame.v5.bin", "--check-imports"};
        if (c.cpu_only) argv.push_back("--cpu-only");
        Child child(argv, {}, scratch.path(), {"DISPLAY"});
        ASSERT_GT(child.pid, 0);
        const process_result r = child.Wait();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, c.cpu_only ? "MISSING: " : "Imports: 0 missing\n")) << r.out;
        EXPECT_EQ(Contains(r.out, "(sceVideoOutOpen)\n"), c.cpu_only) << r.out;
        EXPECT_EQ(Contains(r.out, "(sceGnmSetVgtControl)\n"), c.cpu_only) << r.out;
        EXPECT_FALSE(Contains(r.out, "Window: ")) << r.out;
        EXPECT_FALSE(Contains(r.err, "Failed to initialize SDL video")) << r.err;
    }
}

TEST(WindowProcess, CloseRequestEndsTheProcessWithZeroAfterTheCounters) {
    test_support::scratch_directory scratch("gpu-close"), helper("gpu-close-helper");
    Child child({ZELTOR_EXECUTABLE, guest_dir + "/gpu_wait.bin"}, {"ZELTOR_WINDOW_SIZE=800x600", "ZELTOR_GPU_LOG=info"},
                scratch.path());
    ASSERT_GT(child.pid, 0);

    // The guest runs; the window is mapped at the configured size.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Contains(child.Out(), "gpu_wait: waiting for the window to close\n") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const process_result found =
        test_support::run_process({ZELTOR_X11_TOOL, "find", std::to_string(child.pid), "30"}, helper.path());
    if (found.status != 0) {
        ::kill(static_cast<pid_t>(child.pid), SIGKILL);
        FAIL() << "no window: " << found.err << child.Wait().out;
    }
    const std::string window = found.out.substr(0, found.out.find(' '));
    EXPECT_EQ(found.out.substr(found.out.find(' ') + 1), "800x600\n");

    const process_result closed = test_support::run_process({ZELTOR_X11_TOOL, "close", window}, helper.path());
    EXPECT_EQ(closed.status, 0) << closed.err;
    const process_result r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // The counters come after the guest's own line, and nothing of the guest's exit path ran.
    ExpectInOrder(r.out, {"gpu_wait: waiting for the window to close\n", "Runtime: _init_env=0, atexit=0, __cxa_atexit=0",
                          "Runtime: memory operations="});
    EXPECT_FALSE(Contains(r.out, "guest requested exit")) << r.out;
    EXPECT_TRUE(Contains(r.err, "Window 800x600 on x11")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Window closed by user")) << r.err;
}

// A display or window that goes away ends the run as a close does, never through the host's exit() (whose handlers
// destroyed the presenter under the running GPU threads, a fault report with exit code 3): the X server stopped
// under a guest that flips frames, the window's client connection closed by the window system (as xkill does), and
// the window destroyed by another client; the sampling profiler's thread runs too.
TEST(WindowProcess, ALostDisplayOrWindowEndsTheRunAsACloseDoes) {
    const char* const lost_display = "The display connection was lost: the run ends as at a close";
    struct {
        const char* name;
        const char* guest;
        const char* running;  // the guest's line after which the display or window goes
        const char* tool;     // the X11 tool's command on the window; null: the server is stopped
        const char* reason;
    } const cases[] = {
        {"X server stopped", "sample_endless.bin", "sample: first flip shown\n", nullptr, lost_display},
        {"client killed", "gpu_wait.bin", "gpu_wait: waiting for the window to close\n", "kill", lost_display},
        {"window destroyed", "sample_endless.bin", "sample: first flip shown\n", "destroy",
         "The window was destroyed by the window system: the run ends as at a close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::scratch_directory scratch("gpu-lost-display"), helper("gpu-lost-display-helper");
        XServer server(helper.path());
        ASSERT_FALSE(server.display.empty()) << test_support::read_whole_file(helper.path() + "/xvfb.txt");
        const std::string user = scratch.path() + "/user";
        Child child({ZELTOR_EXECUTABLE, guest_dir + "/" + c.guest, "--user", user},
                    {"DISPLAY=" + server.display, "ZELTOR_PROFILE=" + scratch.path() + "/profile.txt"},
                    scratch.path());
        ASSERT_GT(child.pid, 0);
        if (!WaitUntil([&] { return Contains(child.Out(), c.running); })) {
            ::kill(static_cast<pid_t>(child.pid), SIGKILL);
            FAIL() << "the guest did not get going: " << child.Wait().out;
        }
        if (!c.tool) {
            server.Stop();
        } else {
            const auto tool = [&](const std::vector<std::string>& argv) {
                return test_support::run_process(
                    test_support::with_environment(argv, {}, {"DISPLAY=" + server.display}), helper.path());
            };
            const process_result found = tool({ZELTOR_X11_TOOL, "find", std::to_string(child.pid), "60"});
            ASSERT_EQ(found.status, 0) << found.err;
            const process_result done = tool({ZELTOR_X11_TOOL, c.tool, found.out.substr(0, found.out.find(' '))});
            EXPECT_EQ(done.status, 0) << done.err;
        }
        const process_result r = child.Wait();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out + r.err, "Fault:")) << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
        // The exit counters, the driver pipeline cache's save among them, as at a close.
        EXPECT_TRUE(Contains(r.out, "Runtime: memory operations=")) << r.out;
        EXPECT_TRUE(Contains(r.out, "VideoOut: ")) << r.out;
        bool saved = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(user + "/cache"))
            saved = saved || entry.path().extension() == ".vkc";
        EXPECT_TRUE(saved);
    }
}

// A closed terminal (SIGHUP), Ctrl+C (SIGINT) and a termination request (SIGTERM) end a run with a window as a close
// does: a line names the signal, the exit counters follow and the driver pipeline cache is saved. A hang-up that the
// run was started to ignore (nohup) leaves it running.
TEST(WindowProcess, ASignalToEndEndsTheRunAsACloseDoes) {
    struct {
        int signal;
        const char* line;
        bool ignored_at_start;
    } const cases[] = {
        {SIGHUP, "Window: SIGHUP received: the run ends as at a close\n", false},
        {SIGINT, "Window: SIGINT received: the run ends as at a close\n", false},
        {SIGTERM, "Window: SIGTERM received: the run ends as at a close\n", false},
        {SIGHUP, "Window: SIGTERM received: the run ends as at a close\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test_support::scratch_directory scratch("gpu-signal");
        const std::string user = scratch.path() + "/user";
        std::vector<std::string> argv = {ZELTOR_EXECUTABLE, guest_dir + "/sample_endless.bin", "--user", user};
        if (c.ignored_at_start) argv.insert(argv.begin(), {"env", "--ignore-signal=HUP"});
        Child child(argv, {}, scratch.path());
        ASSERT_GT(child.pid, 0);
        if (!WaitUntil([&] { return Contains(child.Out(), "sample: first flip shown\n"); })) {
            ::kill(static_cast<pid_t>(child.pid), SIGKILL);
            FAIL() << "the guest did not get going: " << child.Wait().out;
        }
        ::kill(static_cast<pid_t>(child.pid), c.signal);
        // An ignored hang-up is dropped as it is sent: the termination request after it is the one that ends.
        if (c.ignored_at_start) ::kill(static_cast<pid_t>(child.pid), SIGTERM);
        const process_result r = child.Wait();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ExpectInOrder(r.out, {"sample: first flip shown\n", c.line, "Runtime: memory operations="});
        EXPECT_TRUE(Contains(r.out, "VideoOut: ")) << r.out;
        bool saved = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(user + "/cache"))
            saved = saved || entry.path().extension() == ".vkc";
        EXPECT_TRUE(saved);
    }
}

// Every orderly end of a run saves the driver pipeline cache, although no destructor runs then: the guest's own
// exit, a window closed from outside and SIGTERM (which SDL turns into a quit). Each leaves one whole file in the
// user directory and no temporary one.
TEST(WindowProcess, EveryEndOfARunSavesTheDriverPipelineCache) {
    enum class Ending { guest_exit, window_close, terminate };
    struct {
        const char* name;
        const char* guest;
        Ending ending;
    } const cases[] = {
        {"guest exit", "core.v5.bin", Ending::guest_exit},
        {"window closed", "gpu_wait.bin", Ending::window_close},
        {"SIGTERM", "gpu_wait.bin", Ending::terminate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::scratch_directory scratch("gpu-driver-cache"), helper("gpu-driver-cache-helper");
        const std::string user = scratch.path() + "/user";
        Child child({ZELTOR_EXECUTABLE, guest_dir + "/" + c.guest, "--user", user}, {}, scratch.path());
        ASSERT_GT(child.pid, 0);
        if (c.ending != Ending::guest_exit) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!Contains(child.Out(), "gpu_wait: waiting for the window to close\n") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.ending == Ending::terminate) {
                ::kill(static_cast<pid_t>(child.pid), SIGTERM);
            } else {
                const process_result found = test_support::run_process(
                    {ZELTOR_X11_TOOL, "find", std::to_string(child.pid), "30"}, helper.path());
                ASSERT_EQ(found.status, 0) << found.err;
                const process_result closed = test_support::run_process(
                    {ZELTOR_X11_TOOL, "close", found.out.substr(0, found.out.find(' '))}, helper.path());
                EXPECT_EQ(closed.status, 0) << closed.err;
            }
        }
        const process_result r = child.Wait();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "GPU: driver pipeline cache: none saved for this GPU/driver\n")) << r.out;
        std::vector<std::filesystem::path> files, temporaries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(user + "/cache")) {
            if (entry.path().extension() == ".vkc")
                files.push_back(entry.path());
            if (entry.path().extension() == ".tmp")
                temporaries.push_back(entry.path());
        }
        ASSERT_EQ(files.size(), 1u) << r.out << r.err;
        EXPECT_TRUE(temporaries.empty());
        EXPECT_EQ(test_support::read_whole_file(files[0].string()).substr(0, 4), "IVCK");
    }
}

}  // namespace
