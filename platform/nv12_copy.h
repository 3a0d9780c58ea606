// The NV12 picture copy shared by the video decoder and the video player: a picture of w x h pixels into a buffer
// of `pitch`-byte rows with `rows` luma rows (rows >= h, even) followed by rows / 2 chroma rows. Rows below the
// picture repeat its last row; the bytes from w to the pitch are never written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

inline void copy_nv12_picture(uint8_t* destination, uint64_t pitch, uint64_t rows, const uint8_t* const planes[2],
                              const int line_sizes[2], uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return;
    uint8_t* chroma = destination + pitch * rows;
    // A picture whose rows fill the pitch in both planes, with nothing between them, is one block per plane.
    const bool packed = w == pitch && uint64_t(line_sizes[0]) == pitch && uint64_t(line_sizes[1]) == pitch;
    const uint64_t chroma_rows = std::max<uint64_t>(h / 2, 1);
    if (packed) {
        std::memcpy(destination, planes[0], pitch * h);
        std::memcpy(chroma, planes[1], pitch * chroma_rows);
    }
    for (uint64_t r = packed ? h : 0; r < rows; ++r)
        std::memcpy(destination + r * pitch, planes[0] + std::min(r, h - 1) * uint64_t(line_sizes[0]), w);
    for (uint64_t r = packed ? chroma_rows : 0; r < rows / 2; ++r)
        std::memcpy(chroma + r * pitch, planes[1] + std::min(r, chroma_rows - 1) * uint64_t(line_sizes[1]), w);
}
