// Frame capture: a readable account of a few game frames' GPU work, written to a text file. A capture is asked for
// by the player (RequestCapture) or by a trigger file, armed at the next flip, recorded from the next display-buffer
// boundary (a pass whose only colour target is a registered display buffer) and written at a later one, after
// ZELTOR_CAPTURE_WINDOWS windows. The rasterizer feeds the recording from its one recording thread and calls the
// recording functions only while `state` is not idle. The display-buffer registry serves frame-start detection
// whether or not a capture runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace VideoCore {
struct ImageInfo;
}

namespace Vulkan::FrameCapture {

enum : int {
    kIdle = 0,
    kArmed = 1,
    kCapturing = 2,
};
// kIdle, kArmed or kCapturing. Only OnFlip moves it away from idle, only the recording thread away from armed or
// capturing; callers test it before every recording call.
inline std::atomic<int> state{kIdle};

// ---- Requests and flips (window thread, video-out present thread) -----------------------------------------------

// Asks for a capture at the next flip that finds none armed or running; prints and keeps the status text.
void Request();
inline void RequestCapture() {
    Request();
}
// After each flip (0 for a blank one): keeps the address and, when idle, arms a capture that was requested or whose
// trigger file (ZELTOR_CAPTURE_TRIGGER) exists and could be removed. A capture still armed 60 flips later (no pass
// into a display buffer came) says why in its status text, once.
void OnFlip(uint64_t address);
// The status text of the latest request or capture.
std::string LastResult();
uint64_t LastFlipped();
uint64_t FlipCount();
bool IsArmed();

// ---- Display buffers (game thread, any reader) -----------------------------------------------------------------

void AddDisplayBuffer(uint64_t address);
// Lock-free for the first 16 registered buffers.
bool IsDisplayBuffer(uint64_t address);

// ---- Recording (the rasterizer's recording thread) ------------------------------------------------------------

// A render pass starts: `colors` holds `count` colour-target pointers, any of them null; `depth` may be null.
void BeginPass(const VideoCore::ImageInfo* const* colors, uint32_t count, const VideoCore::ImageInfo* depth,
               std::string description);
// After the draw's or dispatch's Buffer and Sampled calls, which it takes over.
void Draw(uint64_t vs_hash, uint64_t ps_hash, uint32_t index_count, uint32_t instance_count);
void Dispatch(uint64_t cs_hash, uint32_t groups_x, uint32_t groups_y, uint32_t groups_z);
// The first bytes of a bound buffer, kept for the next draw or dispatch; nothing for null data.
void Buffer(uint64_t stage_hash, uint32_t slot, uint64_t address, const void* data, uint64_t size);
// An image bound for the next draw or dispatch; `written` when the shader writes it.
void Sampled(const VideoCore::ImageInfo& image, bool written);
// Appended to the note of the latest entry.
void Note(std::string_view text);
// Called around draws and dispatches; it does nothing.
inline void Poll() {}

// The windows of a capture for a ZELTOR_CAPTURE_WINDOWS value: 3 when unset, else the decimal value within 1..16
// (anything that is not a number counts as 0).
uint32_t WindowsFromText(const char* text);

}  // namespace Vulkan::FrameCapture
