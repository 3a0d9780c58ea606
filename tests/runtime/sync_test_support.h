// What the synchronisation tests share: waiting for another thread to reach a state, and counting texts in output.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace sync_test {

// Polls until `done` holds; false after ten seconds, which only a broken wait takes.
template <typename F>
bool eventually(F&& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How often `part` occurs in `text`.
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace sync_test
