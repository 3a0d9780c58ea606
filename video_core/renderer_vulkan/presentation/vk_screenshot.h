// Screenshots of the presented picture: the read-back's conversion to 8-bit RGBA, the file name, the PNG file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

// 8-bit RGBA with opaque alpha from a tightly packed read-back. R8G8B8A8 and B8G8R8A8 bytes are taken as they are;
// A2B10G10R10 is scaled to 8 bits, or with `hdr` (ST 2084 over BT.2020) decoded to cd/m2, converted to BT.709,
// tone-mapped and encoded as sRGB. False for any other format.
bool ScreenshotToRgba8(vk::Format format, bool hdr, std::span<const uint8_t> data, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& rgba);
// One HDR10 pixel's 10-bit codes to sRGB bytes (the HDR conversion above, per pixel).
std::array<uint8_t, 3> Hdr10ToSrgb8(uint32_t r, uint32_t g, uint32_t b);

// The serial as it goes into a file name: itself when it is 1 to 16 of A-Z, 0-9, '_' and '-', else "zeltor".
std::string SafeSerial(std::string_view serial);
// "<serial>_YYYYMMDD_HHMMSS_mmm.png" in local time.
std::string ScreenshotFileName(std::string_view serial, std::chrono::system_clock::time_point when);
// Writes the PNG (deflate level 6) to a temporary name beside `path`, then renames it. The reason of a failure (the
// host's error of the first step that failed), and then no file of either name is left behind; empty on success.
std::error_code WritePng(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width,
                         uint32_t height);

}  // namespace Vulkan
