/*
 * Writes the shared atomic loading state field by field, without a lock.
 */
#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"

namespace ZeltorOverlay {

void SetLoading(bool shown, uint32_t done, uint32_t total) {
    LoadingState& state = Loading();
    state.done = done;
    state.total = total;
    // Stored after the counts, so a reader that sees it set finds them written.
    state.shown = shown;
    if (!shown)
        state.stage = nullptr;
}

void SetLoadingStage(const char* stage) {
    Loading().stage = stage;
}

void SetBackgroundLoading(uint32_t done, uint32_t total) {
    Loading().background_done = done;
    Loading().background_total = total;
}

}  // namespace ZeltorOverlay
