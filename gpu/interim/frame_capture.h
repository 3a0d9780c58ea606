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
