// TEMPORARY: least form of frame capture, until the diagnostics subsystem exists. It keeps the set of display-buffer
// addresses, the last flipped buffer and the flip count, and arms a capture on request or when the trigger file
// named by ZELTOR_CAPTURE_TRIGGER appears; nothing records an armed capture yet.
#pragma once

#include <cstdint>

namespace Vulkan::FrameCapture {

// Adds a display buffer's guest address to the set (no duplicates).
void AddDisplayBuffer(std::uint64_t address);
// Records the flipped buffer (0 for a blank flip) and counts the flip; arms a capture when one was requested or the
// trigger file exists (the file is then removed), printing "Frame capture: armed".
void OnFlip(std::uint64_t address);
// Asks for a capture at the next flip.
void RequestCapture();

bool IsDisplayBuffer(std::uint64_t address);
std::uint64_t LastFlipped();
std::uint64_t FlipCount();
bool IsArmed();

}  // namespace Vulkan::FrameCapture

namespace VideoCore {
struct ImageInfo;
}

namespace Vulkan::FrameCapture {

// The draw path's recording hooks. Nothing records an armed capture yet: `state` stays 0 (off; 1 armed, 2
// recording) and every hook does nothing.
inline int state = 0;
inline void BeginPass(const VideoCore::ImageInfo* const* /*colors*/, std::uint32_t /*color_count*/,
                      const VideoCore::ImageInfo* /*depth*/, const char* /*pass_text*/) {}
inline void Draw(std::uint64_t /*vs_hash*/, std::uint64_t /*ps_hash*/, std::uint32_t /*count*/,
                 std::uint32_t /*instances*/) {}
inline void Dispatch(std::uint64_t /*hash*/, std::uint32_t /*x*/, std::uint32_t /*y*/, std::uint32_t /*z*/) {}
inline void Note(const char* /*text*/) {}
inline void Buffer(std::uint64_t /*shader_hash*/, std::uint32_t /*slot*/, std::uint64_t /*address*/,
                   const void* /*data*/, std::uint64_t /*size*/) {}
inline void Sampled(const VideoCore::ImageInfo& /*info*/, bool /*storage*/) {}
// Called before every draw and dispatch.
inline void Poll() {}

}  // namespace Vulkan::FrameCapture
