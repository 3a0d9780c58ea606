// The pad read on one thread while the game hooks' mouse-look adjusters and the prompt questions run on another,
// without the module's mutex, as the game's threads call them. Built with ThreadSanitizer, which fails the test on
// any data race between them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "runtime/pad.h"

namespace {

std::atomic<uint64_t> now{1000000000};
std::atomic<int> reads{0};
bool keys[512];

TEST(PadThreads, HooksAndPromptsReadWhileThePadIsRead) {
    setenv("ZELTOR_MOUSE_LOOK", "1", 1);
    pad_host& host = runtime_pad_host();
    host.now_us = [] { return now.load(); };
    host.overlay_captures_input = []() -> uint8_t { return 0; };
    host.quick_menu_open = [] {};
    host.input_settings = [](ZeltorInputSettings* s) {
        const int n = reads.load();
        *s = {1.0f + (n & 1), 2.0f, 0, 0.0f, 1, static_cast<uint32_t>(n % 3 == 0 ? 0 : 1)};
    };
    host.keyboard_state = []() -> const bool* { return keys; };
    host.window_pointer = [](float*, float*, int32_t*, int32_t*) -> uint8_t { return 0; };
    host.mouse_configure = [](int) -> uint8_t { return 0; };
    host.mouse_sample = [](float* dx, float* dy, int32_t* b, int32_t* w) -> uint8_t {
        *dx = static_cast<float>(reads.load() % 7);
        *dy = 3.0f;
        *b = 0;
        *w = 0;
        return 1;
    };
    zeltor_mouse_direct_status(1);
    pad_init();
    ASSERT_EQ(pad_open(1, 0, 0, nullptr), 1);

    std::atomic<bool> stop{false};
    std::thread game([&] {
        float x = 0, y = 0, limits[9] = {};
        char label[16];
        uint64_t answers = 0;
        while (!stop.load()) {
            zeltor_mouse_look_adjust(&x, &y);
            zeltor_mouse_look_limits(limits);
            answers += runtime_pad_prompts_pc();
            answers += runtime_pad_prompt_binding(2, label, sizeof label);
        }
        EXPECT_GT(answers, 0u);
    });
    for (int i = 0; i < 2000; ++i) {
        pad_data record;
        now += 5000;
        ASSERT_EQ(pad_read_state(1, &record), 0);
        reads.fetch_add(1);
    }
    stop.store(true);
    game.join();
}

}  // namespace
