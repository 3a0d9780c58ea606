// The NV12 copy into the console's layout, against a plain reference over frames with packed and padded lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/videodec/video_utils.h"

namespace {

// The layout written byte by byte: rows of pitch bytes, rows below the picture repeating its last row.
std::vector<uint8_t> Reference(const AVFrame& f, uint8_t untouched) {
    const int w = f.width, h = f.height, pitch = (w + 63) / 64 * 64, rows = (h + 15) / 16 * 16;
    std::vector<uint8_t> out(size_t(pitch) * rows * 3 / 2, untouched);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < w; ++x) out[size_t(r) * pitch + x] = f.data[0][std::min(r, h - 1) * f.linesize[0] + x];
    for (int r = 0; r < rows / 2; ++r)
        for (int x = 0; x < w; ++x)
            out[size_t(pitch) * rows + size_t(r) * pitch + x] =
                f.data[1][std::min(r, h / 2 - 1) * f.linesize[1] + x];
    return out;
}

TEST(CopyNV12Data, MatchesTheLayoutForPackedAndPaddedLines) {
    struct Case {
        int width, height, padding;  // padding: bytes added to each line beyond the width
        uint64_t size;
    } cases[] = {
        {1920, 1080, 0, 3133440}, {1280, 720, 0, 1382400}, {720, 480, 0, 552960},
        {1920, 1080, 64, 3133440}, {1280, 720, 32, 1382400}, {720, 480, 48, 552960}, {64, 2, 0, 64 * 16 * 3 / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " +" << c.padding);
        // The frame's planes are ours, so that their line sizes are exactly what the case says.
        const int line = c.width + c.padding;
        std::vector<uint8_t> luma(size_t(line) * c.height), chroma(size_t(line) * (c.height / 2));
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(i * 7 + i / line);
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = uint8_t(i * 13 + 5);
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_NV12;
        f->width = c.width;
        f->height = c.height;
        f->data[0] = luma.data();
        f->data[1] = chroma.data();
        f->linesize[0] = f->linesize[1] = line;

        ASSERT_EQ(Libraries::Videodec::NV12ImageSize(uint32_t(c.width), uint32_t(c.height)), c.size);
        std::vector<uint8_t> out(c.size, 0xAB);
        ASSERT_TRUE(Libraries::Videodec::CopyNV12Data(out.data(), out.size(), f));
        EXPECT_TRUE(out == Reference(*f, 0xAB));
        std::vector<uint8_t> small(c.size - 1, 0xAB);
        EXPECT_FALSE(Libraries::Videodec::CopyNV12Data(small.data(), small.size(), f));
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAB; }));
        f->data[0] = f->data[1] = nullptr;
        av_frame_free(&f);
    }
}

}  // namespace
