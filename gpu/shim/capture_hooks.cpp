/*
 * Tallies screenshot requests in one atomic counter, which a consumer reads and zeroes in a single
 * step.
 */
#include "gpu/shim/capture_hooks.h"

#include <atomic>

namespace VideoCore {

namespace {
std::atomic<uint32_t> screenshot_requests{0};
}  // namespace

void LoadRenderDoc() {}
void StartCapture() {}
void EndCapture() {}
void TriggerCapture() {}
void SetOutputDir(const std::filesystem::path&, const std::string&) {}
bool IsRenderDocLoaded() {
    return false;
}

void RequestScreenshot(int kind) {
    if (kind != 0) screenshot_requests.fetch_add(1);
}

uint32_t ConsumeScreenshotRequests() {
    return screenshot_requests.exchange(0);
}

// Drains the same counter as ConsumeScreenshotRequests, so whichever runs first takes everything:
// after two requests, one returns 2 and the other 0.
uint32_t ConsumeGameOnlyScreenshotRequests() {
    return screenshot_requests.exchange(0);
}

uint32_t ConsumeWithOverlaysScreenshotRequests() {
    return 0;
}

}  // namespace VideoCore
