// The overlay's loading lines in least form: the values are kept for the presenter and tests to read; nothing is
// drawn. The loading screen of a blocking warm-up (shown, done, total, stage text) and the background warm-up's
// progress line (done, total; 0, 0 hides it).
#pragma once

#include <atomic>
#include <cstdint>

namespace ZeltorOverlay {

struct LoadingState {
    std::atomic<bool> shown{false};
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> total{0};
    std::atomic<const char*> stage{nullptr};  // kept as given: the text must outlive the phase
    std::atomic<uint32_t> background_done{0};
    std::atomic<uint32_t> background_total{0};
};

inline LoadingState& Loading() {
    static LoadingState state;
    return state;
}

inline void SetLoading(bool shown, uint32_t done, uint32_t total) {
    Loading().shown = shown;
    Loading().done = done;
    Loading().total = total;
}

inline void SetLoadingStage(const char* stage) {
    Loading().stage = stage;
}

inline void SetBackgroundLoading(uint32_t done, uint32_t total) {
    Loading().background_done = done;
    Loading().background_total = total;
}

}  // namespace ZeltorOverlay
