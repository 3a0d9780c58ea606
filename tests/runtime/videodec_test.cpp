// The video decoder library over H.264 streams that libx264 makes at test time: each picture's NV12 rows against
// ffmpeg's own rawvideo decode, the padding rows and pitch, the query figures and the calls' error answers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/videodec.h"
#include "tests/runtime/media.h"

namespace {

// A caller's record as raw bytes, so fields are reached by byte offset rather than by a declared
// layout. The constructor zeroes it and writes its own size N into the first eight bytes; the
// library checks that size, as the tests with 41 and 111 show. Offsets are not bounds-checked, so
// at + sizeof(T) must stay within N.
template <size_t N>
struct record {
    uint8_t bytes[N] = {};
    record() { set<uint64_t>(0, N); }
    template <typename T>
    void set(size_t at, T v) {
        // Copying with memcpy lets any offset hold any trivially copyable type, whatever the
        // array's alignment.
        std::memcpy(bytes + at, &v, sizeof v);
    }
    template <typename T>
    T get(size_t at) const {
        T v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
};

using configuration = record<40>;
using resource = record<56>;
using control = record<24>;
using input_record = record<48>;
using frame_buffer_record = record<24>;
using picture = record<112>;

struct access_unit {
    uint64_t pos, size;
};

// Byte range of each packet in the stream file, in file order. ffprobe prints the fields in its
// own order, size before pos, whatever order the option names them in, hence the scan order. Lines
// that do not give two numbers are skipped.
std::vector<access_unit> access_units(const std::string& path) {
    std::istringstream lines(
        test_media::output_of("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 '" + path + "'"));
    std::vector<access_unit> units;
    std::string line;
    while (std::getline(lines, line)) {
        access_unit u;
        if (std::sscanf(line.c_str(), "%lu,%lu", &u.size, &u.pos) == 2) units.push_back(u);
    }
    return units;
}

// Expected figures: a frame is width (rounded up to 256) times height (rounded up to 16) times
// 3/2, plus 16384. The shared figure is (references + 2) frames plus 8388608, or ten frames when
// references is 0. For 100x50 with 2 references: 256 * 64 * 3/2 + 16384 = 40960, and 4 * 40960 +
// 8388608 = 8552448. Without both a positive width and height, as with 1280 and -1, the level
// decides the size.
TEST(Videodec, QueryFigures) {
    struct row {
        uint32_t level;
        int32_t width, height, references;
        uint64_t frame_bytes, shared;
    } rows[] = {
        {150, 0, 0, 0, 12457984, 10ull * 12457984 + 8388608},
        {42, 0, 0, 0, 2048ull * 1088 * 3 / 2 + 16384, 10ull * (2048ull * 1088 * 3 / 2 + 16384) + 8388608},
        {42, 100, 50, 2, 256ull * 64 * 3 / 2 + 16384, 4ull * (256 * 64 * 3 / 2 + 16384) + 8388608},
        {150, 1280, -1, 3, 3840ull * 2160 * 3 / 2 + 16384, 5ull * 12457984 + 8388608},
    };
    for (const row& r : rows) {
        configuration c;
        c.set<uint32_t>(16, r.level);
        c.set<int32_t>(20, r.width);
        c.set<int32_t>(24, r.height);
        c.set<int32_t>(28, r.references);
        resource out;
        ASSERT_EQ(videodec_query(c.bytes, out.bytes), 0);
        EXPECT_EQ(out.get<uint64_t>(8), 16777216u);
        EXPECT_EQ(out.get<uint64_t>(24), r.shared) << r.width;
        EXPECT_EQ(out.get<uint64_t>(40), r.frame_bytes) << r.width;
        EXPECT_EQ(out.get<uint32_t>(48), 256u);
    }
    configuration c;
    resource out;
    EXPECT_EQ(videodec_query(nullptr, out.bytes), int32_t(0x80C1000F));
    // One more than the record's real size of 40 is refused.
    c.set<uint64_t>(0, 41);
    EXPECT_EQ(videodec_query(c.bytes, out.bytes), int32_t(0x80C10002));
}

class videodec_stream : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(videodec_stream, PicturesEqualFfmpegsNv12RowByRow) {
    const auto [w, h] = GetParam();
    // Fewer frames at the larger sizes keep the encode and the raw reference small.
    const int frames = w > 1000 ? 2 : 8;
    const std::string name = "testsrc2_" + std::to_string(w) + "x" + std::to_string(h);
    // With -bf 0 there are no B-frames, so pictures come out in the order of their access units
    // and a running count can index both the reference and the attached values.
    const std::string stream = test_media::file(
        name + ".h264", "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                            ":rate=25 -frames:v " + std::to_string(frames) +
                            " -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -f h264 \"$OUT\"");
    ASSERT_FALSE(stream.empty());
    const std::string reference = test_media::file(
        name + ".nv12", "ffmpeg -v error -i '" + stream + "' -pix_fmt nv12 -f rawvideo \"$OUT\"");
    const std::string bytes = test_support::read_whole_file(stream);
    const std::string nv12 = test_support::read_whole_file(reference);
    const std::vector<access_unit> units = access_units(stream);
    ASSERT_EQ(units.size(), size_t(frames));
    const size_t picture_bytes = size_t(w) * h * 3 / 2;
    // Guards the reference indexing in check_picture, which reads a whole picture at each multiple
    // of picture_bytes.
    ASSERT_EQ(nv12.size(), picture_bytes * frames);

    configuration c;
    c.set<int32_t>(20, w);
    c.set<int32_t>(24, h);
    resource res;
    ASSERT_EQ(videodec_query(c.bytes, res.bytes), 0);
    control ctl;
    ASSERT_EQ(videodec_create(c.bytes, res.bytes, ctl.bytes), 0);
    EXPECT_EQ(ctl.get<uint64_t>(16), 1u);

    // Pitch rounds up to 64 and height to 16: 100x50 gives 128 and 64, so 28 padding bytes a row
    // and 14 padding rows.
    const size_t pitch = (w + 63) / 64 * 64, height = (h + 15) / 16 * 16;
    // The 0xCD fill shows whether the decoder writes into the padding columns.
    std::vector<uint8_t> buffer(pitch * height * 3 / 2, 0xCD);
    frame_buffer_record fb;
    fb.set<uint8_t*>(8, buffer.data());
    fb.set<uint64_t>(16, buffer.size() - 1);
    int pictures = 0;
    // Checks the picture now in `buffer`, so it must run before the next call that may output one.
    // An ASSERT here leaves only the lambda, before `pictures` advances.
    auto check_picture = [&](const picture& p) {
        ASSERT_EQ(p.get<uint32_t>(8), 1u);
        EXPECT_EQ(p.get<uint32_t>(16), uint32_t((w + 15) / 16 * 16));
        EXPECT_EQ(p.get<uint32_t>(20), pitch);
        EXPECT_EQ(p.get<uint32_t>(24), height);
        EXPECT_EQ(p.get<uint64_t>(40), uint64_t(1000 + pictures));  // the attached value of its access unit
        EXPECT_EQ(p.get<uint32_t>(72), pitch - w);
        EXPECT_EQ(p.get<uint32_t>(80), height - h);
        const uint8_t* ref = reinterpret_cast<const uint8_t*>(nv12.data()) + picture_bytes * pictures;
        for (size_t r = 0; r < height; ++r) {
            const uint8_t* row = buffer.data() + r * pitch;
            // Rows below the picture repeat its last row: at 100x50, rows 50 to 63 equal row 49.
            ASSERT_EQ(std::memcmp(row, ref + std::min<size_t>(r, h - 1) * w, w), 0) << "luma row " << r;
            for (size_t x = w; x < pitch; ++x) ASSERT_EQ(row[x], 0xCD) << "luma row " << r;
        }
        const uint8_t* ref_chroma = ref + size_t(w) * h;
        for (size_t r = 0; r < height / 2; ++r) {
            // Interleaved chroma starts after all the padded luma rows and has the same pitch; its
            // w bytes a row are w / 2 pairs.
            const uint8_t* row = buffer.data() + pitch * height + r * pitch;
            ASSERT_EQ(std::memcmp(row, ref_chroma + std::min<size_t>(r, h / 2 - 1) * w, w), 0) << "chroma row " << r;
        }
        ++pictures;
    };
    for (size_t i = 0; i < units.size(); ++i) {
        input_record in;
        in.set<const char*>(8, bytes.data() + units[i].pos);
        in.set<uint64_t>(16, units[i].size);
        in.set<uint64_t>(24, i);
        in.set<uint64_t>(40, 1000 + i);
        picture p;
        if (i == 0) {
            // One byte short of the frame buffer the picture needs.
            ASSERT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, p.bytes), int32_t(0x80C1000B));
            // The refused call was given the first access unit, so the decoder is reset before
            // that unit is sent again.
            ASSERT_EQ(videodec_reset(ctl.bytes), 0);
            fb.set<uint64_t>(16, buffer.size());
            in.set<uint64_t>(16, 0);
            EXPECT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, p.bytes), int32_t(0x80C10009));
            EXPECT_EQ(p.get<uint32_t>(8), 0u);
            in.set<uint64_t>(16, units[i].size);
        }
        ASSERT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, p.bytes), 0);
        if (p.get<uint32_t>(8)) check_picture(p);
    }
    // Each flush hands over at most one held picture; a zero at offset 8 says none is left.
    for (;;) {
        picture p;
        ASSERT_EQ(videodec_flush(ctl.bytes, fb.bytes, p.bytes), 0);
        if (!p.get<uint32_t>(8)) break;
        check_picture(p);
    }
    EXPECT_EQ(pictures, frames);

    // After a flush the decoder takes a stream again.
    input_record in;
    in.set<const char*>(8, bytes.data() + units[0].pos);
    in.set<uint64_t>(16, units[0].size);
    in.set<uint64_t>(40, 1000);
    picture p;
    // check_picture compares against reference picture 0 and attached value 1000 again.
    pictures = 0;
    ASSERT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, p.bytes), 0);
    // The decoder may hold the only picture back until it is flushed.
    if (!p.get<uint32_t>(8)) {
        ASSERT_EQ(videodec_flush(ctl.bytes, fb.bytes, p.bytes), 0);
    }
    check_picture(p);

    frame_buffer_record no_buffer;
    EXPECT_EQ(videodec_decode(ctl.bytes, in.bytes, no_buffer.bytes, p.bytes), int32_t(0x80C1000C));
    in.set<const char*>(8, nullptr);
    EXPECT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, p.bytes), int32_t(0x80C1000A));
    picture wrong;
    wrong.set<uint64_t>(0, 111);
    // `in` still has its null data pointer, so this answer also shows that the picture record's
    // size is checked before the data.
    EXPECT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, wrong.bytes), int32_t(0x80C10002));
    EXPECT_EQ(videodec_decode(ctl.bytes, nullptr, fb.bytes, p.bytes), int32_t(0x80C1000F));
    EXPECT_EQ(videodec_delete(ctl.bytes), 0);
    EXPECT_EQ(videodec_delete(ctl.bytes), int32_t(0x80C10003));
    // The deleted decoder is reported ahead of the null data pointer still in `in`.
    EXPECT_EQ(videodec_decode(ctl.bytes, in.bytes, fb.bytes, p.bytes), int32_t(0x80C10003));
}

// 100x50 pads both columns and rows, 1280x720 neither, and 1920x1080 only rows (1080 to 1088).
INSTANTIATE_TEST_SUITE_P(Sizes, videodec_stream,
                         testing::Values(std::make_pair(100, 50), std::make_pair(1280, 720), std::make_pair(1920, 1080)));

}  // namespace
