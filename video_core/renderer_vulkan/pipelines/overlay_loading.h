// The overlay's loading lines: the loading screen of a blocking warm-up (shown, done, total, stage text) and the
// background warm-up's progress line (done, total; 0, 0 hides it). Kept apart from the overlay so that the pipeline
// cache can set them without linking the overlay; the overlay draws from these values.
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

// The start-up loading screen; switching it off clears the stage line.
void SetLoading(bool shown, uint32_t done, uint32_t total);
// The stage line under the loading title; the text is not copied and must outlive its display.
void SetLoadingStage(const char* stage);
// Background shader-cache progress; total 0 hides the line.
void SetBackgroundLoading(uint32_t done, uint32_t total);

}  // namespace ZeltorOverlay
