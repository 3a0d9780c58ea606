/*
 * Sizes and writes NV12 pictures in the console's padded layout, refusing empty frames and too
 * small destinations before a byte is written.
 */
#include "core/libraries/videodec/video_utils.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/align.h"
#include "platform/nv12_copy.h"

namespace Libraries::Videodec {

uint64_t NV12ImageSize(uint32_t width, uint32_t height) {
    // 1920x1080 pads to 1920 by 1088: 2,088,960 luma bytes, 3,133,440 with chroma.
    return round_up(width, 64) * round_up(height, 16) * 3 / 2;
}

bool CopyNV12Data(uint8_t* destination, uint64_t size, const AVFrame* frame) {
    if (frame->width <= 0 || frame->height <= 0) return false;
    const uint32_t w = uint32_t(frame->width), h = uint32_t(frame->height);
    if (NV12ImageSize(w, h) > size) return false;
    copy_nv12_picture(destination, round_up(w, 64), round_up(h, 16), frame->data, frame->linesize, w, h);
    return true;
}

}  // namespace Libraries::Videodec
