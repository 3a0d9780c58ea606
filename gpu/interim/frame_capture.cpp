// TEMPORARY: least form of frame capture; see the header.
#include "gpu/interim/frame_capture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace Vulkan::FrameCapture {

namespace {

// Guards only display_buffers; the flip state below is atomic and is read without the lock.
std::mutex capture_mutex;
std::set<std::uint64_t> display_buffers;
std::atomic<std::uint64_t> last_flipped{0};
std::atomic<std::uint64_t> flip_count{0};
std::atomic<bool> requested{false};
std::atomic<bool> armed{false};

// The trigger file exists; it is removed so that one file arms one capture.
bool ConsumeTriggerFile() {
    // Read once, on the first call; later changes to the variable have no effect.
    static const char* const trigger = std::getenv("ZELTOR_CAPTURE_TRIGGER");
    if (trigger == nullptr || *trigger == '\0')
        return false;
    // With an error code these calls report file system failures here instead of throwing into the
    // flip path.
    std::error_code error;
    if (!std::filesystem::exists(trigger, error))
        return false;
    std::filesystem::remove(trigger, error);
    return true;
}

}  // namespace

void AddDisplayBuffer(std::uint64_t address) {
    std::lock_guard lock{capture_mutex};
    display_buffers.insert(address);
}

void OnFlip(std::uint64_t address) {
    last_flipped.store(address);
    flip_count.fetch_add(1);
    // Nothing here clears armed, so after the first arming flips are still recorded, but requests
    // and the trigger file are no longer consumed.
    if (armed.load())
        return;
    // The exchange takes the request and clears it in one step. When it succeeds, the trigger file
    // is neither checked nor removed.
    if (requested.exchange(false) || ConsumeTriggerFile()) {
        armed.store(true);
        std::printf("Frame capture: armed\n");
        std::fflush(stdout);
    }
}

void RequestCapture() {
    requested.store(true);
}

bool IsDisplayBuffer(std::uint64_t address) {
    std::lock_guard lock{capture_mutex};
    return display_buffers.contains(address);
}

std::uint64_t LastFlipped() {
    return last_flipped.load();
}

std::uint64_t FlipCount() {
    return flip_count.load();
}

bool IsArmed() {
    return armed.load();
}

}  // namespace Vulkan::FrameCapture
