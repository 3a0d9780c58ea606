// Picture helpers of the video decoder library that the video player shares.
#pragma once

#include <cstdint>

struct AVFrame;

namespace Libraries::Videodec {

// Writes an NV12 frame as the console lays it out: rows of align64(width) bytes, align16(height) luma rows then half
// as many chroma rows, the rows below the picture repeating its last row. False, with nothing written, when the
// destination is smaller than that image.
bool CopyNV12Data(uint8_t* destination, uint64_t size, const AVFrame* frame);

// The bytes of that image for a picture of width x height.
uint64_t NV12ImageSize(uint32_t width, uint32_t height);

}  // namespace Libraries::Videodec
