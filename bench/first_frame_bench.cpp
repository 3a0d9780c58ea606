// Time from the zeltor program's start to the pipelines guest's first flip event, cold against warm, in one run of
// this benchmark: cold on empty user and Mesa shader cache directories; warm on both as the cold run left them;
// warm with an empty Mesa cache (the store alone). Each in the blocking and the background warm-up. Prints the
// median of five starts per case, each case's ratio to its cold median and the shaders each start translated. The
// time includes the program's own start (instance, device, window), which no store shortens.
// Needs a display: run it under scripts/with-display.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

namespace {

constexpr int kStarts = 5;

struct Start {
    double first_flip_ms = -1;  // -1: the line never came
    int translated = -1;
};

std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (int64_t n; (n = platform::file_read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    platform::file_close(fd);
    return text;
}

// One start over `dir` (user directory dir/user, Mesa cache `mesa`), its output polled every millisecond for the
// first flip line.
Start Boot(const std::string& dir, const std::string& mesa, const char* background) {
    const std::string out_path = dir + "/stdout.txt";
    const int out = platform::file_open(out_path.c_str(), platform::file_mode::write_truncate);
    // The program's log on standard error would only bury the figures.
    const int err = platform::file_open("/dev/null", platform::file_mode::write_truncate);
    platform::spawn_options options;
    options.stdout_fd = out;
    options.stderr_fd = err;
    const std::vector<std::string> argv = {"env",
                                           "-u",
                                           "ZELTOR_CONFIG",
                                           "-u",
                                           "ZELTOR_PIPELINE_CACHE",
                                           "-u",
                                           "ZELTOR_PRECOMPILE",
                                           "-u",
                                           "WAYLAND_DISPLAY",
                                           "ZELTOR_GPU_USER_DIR=" + dir + "/user",
                                           "ZELTOR_READBACK_LINEAR=1",
                                           "ZELTOR_READBACKS=2",
                                           std::string("ZELTOR_BACKGROUND_WARMUP=") + background,
                                           "MESA_SHADER_CACHE_DIR=" + mesa,
                                           "HOME=" + dir,
                                           "XDG_CACHE_HOME=" + dir + "/xdg",
                                           ZELTOR_EXECUTABLE,
                                           std::string(ZELTOR_GUEST_DIR) + "/pipelines.v5.bin"};
    const auto begin = std::chrono::steady_clock::now();
    const long pid = platform::spawn(argv, options);
    platform::file_close(out);
    platform::file_close(err);
    Start start;
    if (pid < 0)
        return start;
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        platform::wait_process(pid);
        ended = true;
    });
    while (!ended) {
        if (start.first_flip_ms < 0 && ReadFile(out_path).find("pipelines: first flip\n") != std::string::npos)
            start.first_flip_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    std::smatch match;
    const std::string text = ReadFile(out_path);
    if (std::regex_search(text, match, std::regex{R"(Pipeline cache: (\d+) shaders translated\n)"}))
        start.translated = std::stoi(match[1].str());
    return start;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Case {
    const char* name;
    bool fresh_store;  // the user directory emptied before each start
    bool fresh_mesa;   // the Mesa cache emptied before each start
};

}  // namespace

int main() {
    const std::string root = platform::temp_directory() + "/zeltor-first-frame-bench";
    const Case cases[] = {{"cold", true, true}, {"warm", false, false}, {"warm, empty Mesa cache", false, true}};
    for (const char* background : {"0", "1"}) {
        std::printf("%s warm-up:\n", background[0] == '0' ? "blocking" : "background");
        platform::remove_tree(root.c_str());
        double cold_ms = 0;
        for (const Case& c : cases) {
            std::vector<double> times;
            std::string translated;
            for (int i = 0; i < kStarts; ++i) {
                const std::string mesa = root + "/mesa";
                if (c.fresh_store)
                    platform::remove_tree((root + "/user").c_str());
                if (c.fresh_mesa)
                    platform::remove_tree(mesa.c_str());
                platform::make_directories(mesa.c_str());
                // The warm cases start from what the last cold start left.
                const Start start = Boot(root, mesa, background);
                times.push_back(start.first_flip_ms);
                translated += (translated.empty() ? "" : " ") + std::to_string(start.translated);
            }
            const double median = Median(times);
            if (c.fresh_store)
                cold_ms = median;
            std::printf("  %-24s first flip %8.1f ms (median of %d), %.2fx cold; shaders translated: %s\n", c.name,
                        median, kStarts, cold_ms > 0 ? median / cold_ms : 0.0, translated.c_str());
        }
    }
    platform::remove_tree(root.c_str());
    return 0;
}
