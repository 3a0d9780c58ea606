// The zeltor program with its GPU layer up (no --cpu-only): booted guests run to their exit with the window open,
// a guest import served only by a GPU-side library binds to it, and closing the window from outside ends the
// process with exit code 0 after the runtime's counters.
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
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& dir)
        : out_path(dir + "/stdout.txt"), err_path(dir + "/stderr.txt") {
        const int out = platform::file_open(out_path.c_str(), platform::file_mode::write_truncate);
        const int err = platform::file_open(err_path.c_str(), platform::file_mode::write_truncate);
        platform::spawn_options options;
        options.stdout_fd = out;
        options.stderr_fd = err;
        options.working_directory = dir.c_str();
        // env(1) replaces itself with the program, so the pid is the program's own.
        pid = platform::spawn(test_support::with_environment(argv, unset_variables, environment), options);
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
    const size_t guest_line = r.out.find("gpu_wait: waiting for the window to close\n");
    const size_t counters = r.out.find("Runtime: _init_env=0, atexit=0, __cxa_atexit=0");
    const size_t last_counter = r.out.find("Runtime: memory operations=");
    ASSERT_NE(guest_line, std::string::npos) << r.out;
    ASSERT_NE(counters, std::string::npos) << r.out;
    ASSERT_NE(last_counter, std::string::npos) << r.out;
    EXPECT_LT(guest_line, counters);
    EXPECT_LT(counters, last_counter);
    EXPECT_FALSE(Contains(r.out, "guest requested exit")) << r.out;
    EXPECT_TRUE(Contains(r.err, "Window 800x600 on x11")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Window closed by user")) << r.err;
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
