// PNG files as RGBA pictures, for the overlay's choice-list pictures (save icons). Decoding runs on the caller's
// thread and keeps no state, so any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZeltorPng {

// Rows top to bottom, 4 bytes a pixel in the order red, green, blue, alpha, width * 4 bytes a row, no gaps. An
// empty image is 0 x 0 with no pixels.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The largest file taken, and the largest side of a picture: they bound what one picture can cost (a 4096 x 4096
// picture is 64 MiB of pixels).
inline constexpr size_t kMaxFileBytes = size_t{64} << 20;
inline constexpr uint32_t kMaxSide = 4096;

// Decodes PNG bytes. False, with an empty image, for no data, more than kMaxFileBytes, bytes that are not a whole
// PNG picture, or a side of 0 or above kMaxSide.
bool DecodeRgba(const uint8_t* data, size_t size, Image& image);

// Reads and decodes a PNG file. False, with an empty image, for a null path, a file that cannot be read, or what
// DecodeRgba refuses.
bool LoadRgba(const char* path, Image& image);
inline bool LoadRgba(const std::string& path, Image& image) {
    return LoadRgba(path.c_str(), image);
}

}  // namespace ZeltorPng
