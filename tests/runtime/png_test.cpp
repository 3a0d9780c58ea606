// The PNG decoder library over PNG files written by png_cases.py, whose chunks and pixels are known.
#include "tests/support/temp_path.h"
#include "runtime/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Returns the whole file unformatted, so newline and whitespace bytes survive. A file that cannot
// be opened gives an empty vector and no error, so callers notice it only through their own size
// or result checks.
bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// One line of cases.txt together with the two files it names. rgba holds the expected pixels, four
// bytes each in R, G, B, A order, rows packed. When has_alpha is false the picture carries no
// alpha of its own, and the alpha given to the decoder is expected in the output instead.
struct png_case {
    std::string name;
    uint32_t width, height, colour_space, depth, flags;
    bool has_alpha;
    bytes png, rgba;
};

// The generator's output directory, made once per process.
const std::string& case_directory() {
    // The static local runs the generator on the first call and keeps the path for later ones. The
    // lambda returns a value, which rules out an ASSERT here, so a generator failure is recorded
    // against whichever test called first and that test goes on.
    static const std::string dir = [] {
        const std::string path = test_support::process_temp_path("png_cases");
        const std::string command = "mkdir -p " + path + " && " + ZELTOR_PYTHON + " " + ZELTOR_SOURCE_DIR +
                                    "/tests/runtime/png_cases.py " + path;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }();
    return dir;
}

// Loads the listing once and shares it between tests. Reading stops at the first line that does
// not parse, and a missing listing gives an empty vector, which is why the first test checks the
// count. The refusal tests index into this list by position, so the generator's order matters to
// them.
const std::vector<png_case>& cases() {
    static const std::vector<png_case> all = [] {
        const std::string& dir = case_directory();
        std::vector<png_case> list;
        std::ifstream listing(dir + "/cases.txt");
        png_case c;
        int alpha = 0;
        // c is reused for each line. That works because every field is assigned again before the
        // copy goes into the list.
        while (listing >> c.name >> c.width >> c.height >> c.colour_space >> c.depth >> c.flags >> alpha) {
            c.has_alpha = alpha != 0;
            c.png = read_file(dir + "/" + c.name + ".png");
            c.rgba = read_file(dir + "/" + c.name + ".rgba");
            list.push_back(c);
        }
        return list;
    }();
    return all;
}

// CRC-32 as PNG uses it, one bit at a time, starting from all ones and inverted at the end.
uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit. The shift binds tighter than the exclusive or.
        for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// PNG stores its integers most significant byte first: 4300 is 0x10CC and becomes 00 00 10 CC.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Rewrites the header's width and height and its check value.
bytes with_size(bytes png, uint32_t width, uint32_t height) {
    // The signature takes bytes 0 to 7, the IHDR length 8 to 11 and its type 12 to 15, so width is
    // at 16 and height at 20. The check value at 29 covers the type and the 13 data bytes, 17 in
    // all, and must be computed after both sizes are written.
    put_be32(&png[16], width);
    put_be32(&png[20], height);
    put_be32(&png[29], crc32_of(&png[12], 17));
    return png;
}

// A decoder instance living in its own memory array. The handle points at that array, so a copied
// or moved decoder would still refer to the first object's bytes.
struct decoder {
    uint8_t memory[8];
    void* handle = nullptr;
    explicit decoder(uint32_t max_width = 1000001) {
        const pngdec_create_param p{12, 0, max_width};
        EXPECT_EQ(guest_png_create(&p, memory, sizeof memory, &handle), 0);
    }
    // An output_size of 0 stands for the real size of out; another value lets a test claim a
    // smaller buffer. A claimed size of zero therefore cannot be passed through here. Pitch 0 asks
    // for packed rows, and format is 0 for RGBA or 1 for BGRA.
    int32_t decode(const bytes& png, bytes& out, uint32_t pitch = 0, uint16_t format = 0, uint16_t alpha = 255,
                   pngdec_image_info* info = nullptr, uint32_t output_size = 0) {
        const pngdec_decode_param p{png.data(), out.data(), uint32_t(png.size()),
                                    output_size ? output_size : uint32_t(out.size()), format, alpha, pitch};
        return guest_png_decode(handle, &p, info);
    }
};

// Every picture gives exactly the samples its file stores: a gAMA chunk changes nothing, 16-bit samples give their
// high byte, and interlaced pictures (16-bit ones too) have every pixel in its place.
TEST(PngDec, EveryColourTypeAndDepthDecodesToTheStoredSamples) {
    // Without this count an empty listing would skip the loop and the test would pass having
    // decoded nothing.
    ASSERT_GE(cases().size(), 35u);
    decoder d;
    for (const png_case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The pixel loop below indexes c.rgba without checks, so its size is settled first.
        ASSERT_EQ(c.rgba.size(), size_t(c.width) * c.height * 4);
        pngdec_image_info header{};
        const pngdec_header_param hp{c.png.data(), uint32_t(c.png.size())};
        ASSERT_EQ(guest_png_parse_header(&hp, &header), 0);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.colour_space, c.colour_space);
        EXPECT_EQ(header.bit_depth, c.depth);
        EXPECT_EQ(header.flags, c.flags);

        // RGBA with the default pitch, and BGRA with padded rows whose padding must stay as it was.
        for (const bool bgra : {false, true}) {
            const uint32_t pitch = bgra ? c.width * 4 + 12 : 0;
            const uint32_t row = pitch ? pitch : c.width * 4;
            // The filler makes bytes the decoder never wrote recognisable, in the row padding as
            // well as in the pixels.
            bytes out(size_t(row) * c.height, 0xA5);
            pngdec_image_info info{};
            // 300 does not fit in a byte and is expected to be limited to 255, while 128 must
            // arrive unchanged.
            const uint16_t alpha = bgra ? 300 : 128;
            // Success returns the width in the upper 16 bits and the height in the lower: 32 x 16
            // gives 2097168.
            ASSERT_EQ(d.decode(c.png, out, pitch, bgra ? 1 : 0, alpha, &info),
                      int32_t(c.width * 65536 + c.height));
            EXPECT_EQ(std::memcmp(&info, &header, sizeof info), 0);
            int differing = 0;
            for (uint32_t y = 0; y < c.height; ++y) {
                for (uint32_t x = 0; x < c.width; ++x) {
                    const uint8_t* want = &c.rgba[(size_t(y) * c.width + x) * 4];
                    const uint8_t* got = &out[size_t(y) * row + x * 4];
                    // order[k] is the output byte that holds expected channel k. In BGRA, red is
                    // at byte 2 and blue at byte 0; green and alpha do not move.
                    const int order[4] = {bgra ? 2 : 0, 1, bgra ? 0 : 2, 3};
                    const int alpha_want = c.has_alpha ? want[3] : std::min<int>(alpha, 255);
                    bool same = got[3] == alpha_want;
                    for (int k = 0; k < 3; ++k) same = same && got[order[k]] == want[k];
                    // Every wrong pixel is counted, but only the first three are printed, so a
                    // badly decoded picture does not flood the log.
                    if (!same && differing++ < 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[order[0]]) << " "
                                      << int(got[1]) << " " << int(got[order[2]]) << " " << int(got[3]) << ", want "
                                      << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " "
                                      << alpha_want;
                    }
                }
                for (uint32_t k = c.width * 4; k < row; ++k) ASSERT_EQ(out[size_t(y) * row + k], 0xA5);
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// What follows the image data is not needed: without the end chunk, the data's last byte is the last byte given,
// and every picture still gives the same pixels.
TEST(PngDec, PicturesWithoutTheEndChunkGiveTheSamePixels) {
    decoder d;
    for (const png_case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.png.size(), 12u);
        // An end chunk has no data: four bytes of length, four of type and four of check value.
        // Its type therefore starts 8 bytes before the end, and the whole chunk is the 12 bytes
        // cut off below.
        ASSERT_EQ(std::memcmp(&c.png[c.png.size() - 8], "IEND", 4), 0);
        const bytes cut(c.png.begin(), c.png.end() - 12);
        // The two buffers start with different fillers, so a pixel that neither decode writes
        // shows up as a difference.
        bytes whole_out(size_t(c.width) * c.height * 4, 0), cut_out(whole_out.size(), 0xA5);
        ASSERT_EQ(d.decode(c.png, whole_out), int32_t(c.width * 65536 + c.height));
        ASSERT_EQ(d.decode(cut, cut_out), int32_t(c.width * 65536 + c.height));
        EXPECT_TRUE(cut_out == whole_out);
    }
}

TEST(PngDec, HeaderRefusals) {
    const bytes& good = cases().front().png;
    // Patches one byte of a good file and leaves the header's check value as it was. Offset 1 is
    // in the signature, 12 is the first letter of the chunk type and 25 is the colour type.
    auto changed = [&](size_t at, uint8_t value) {
        bytes b = good;
        b[at] = value;
        return b;
    };
    bytes trns_late = good;
    // The length 0xFFFFFFF4 plus the 12 bytes of length, type and check value is exactly 2^32, so
    // a 32-bit step over this chunk would be zero.
    const uint8_t huge_chunk[12] = {0xFF, 0xFF, 0xFF, 0xF4, 't', 'E', 'X', 't', 0, 0, 0, 0};
    // Byte 33 is the first after the header chunk: 8 of signature and 25 of IHDR. The huge chunk
    // goes there, and tRNS directly after it at 45.
    trns_late.insert(trns_late.begin() + 33, std::begin(huge_chunk), std::end(huge_chunk));
    const uint8_t trns[12] = {0, 0, 0, 0, 't', 'R', 'N', 'S', 0, 0, 0, 0};
    trns_late.insert(trns_late.begin() + 45, std::begin(trns), std::end(trns));
    bytes trns_early = trns_late;
    // Dropping the 12 bytes of the huge chunk leaves tRNS right behind the header, where the walk
    // is expected to reach it and set flag 2.
    trns_early.erase(trns_early.begin() + 33, trns_early.begin() + 45);
    struct header_case {
        const char* what;
        bytes png;
        int32_t result;
        uint32_t flags;
    };
    const header_case table[] = {
        {"32 bytes with a valid header", bytes(good.begin(), good.begin() + 32), int32_t(0x80690010), 0},
        {"33 bytes", bytes(good.begin(), good.begin() + 33), 0, 0},
        {"colour type 5", changed(25, 5), int32_t(0x80690010), 0},
        {"colour type 1", changed(25, 1), int32_t(0x80690010), 0},
        {"colour type 7", changed(25, 7), int32_t(0x80690010), 0},
        {"bad signature", changed(1, 'p'), int32_t(0x80690010), 0},
        {"first chunk not IHDR", changed(12, 'i'), int32_t(0x80690010), 0},
        // A chunk length that wraps a 32-bit position back to itself ends the walk instead.
        {"huge chunk before tRNS", trns_late, 0, 0},
        {"tRNS before IDAT", trns_early, 0, 2},
    };
    for (const header_case& c : table) {
        SCOPED_TRACE(c.what);
        pngdec_image_info info{};
        const pngdec_header_param p{c.png.data(), uint32_t(c.png.size())};
        EXPECT_EQ(guest_png_parse_header(&p, &info), c.result);
        if (c.result == 0) {
            EXPECT_EQ(info.flags, c.flags);
        }
    }
    pngdec_image_info info{};
    const pngdec_header_param no_data{nullptr, 100};
    EXPECT_EQ(guest_png_parse_header(&no_data, &info), int32_t(0x80690001));
    EXPECT_EQ(guest_png_parse_header(nullptr, &info), int32_t(0x80690003));
}

TEST(PngDec, DecodeRefusals) {
    // Depends on the order of the listing: the sixth picture must stay an RGB one for these
    // checks.
    const png_case& c = cases()[5];  // RGB, 8-bit
    const uint32_t row = c.width * 4;
    bytes out(size_t(row) * c.height);
    decoder d;
    // One byte too little each time: first in the pitch, then in the claimed output size, then one
    // pixel in the decoder's width limit.
    EXPECT_EQ(d.decode(c.png, out, row - 1), int32_t(0x80690002));
    EXPECT_EQ(d.decode(c.png, out, 0, 0, 255, nullptr, uint32_t(out.size() - 1)), int32_t(0x80690002));
    decoder narrow(c.width - 1);
    EXPECT_EQ(narrow.decode(c.png, out), int32_t(0x80690002));
    // Beyond the 12 bytes of the end chunk this removes 8 more, the image data's check value and
    // the last four bytes of the data itself, so the compressed stream is incomplete.
    bytes cut(c.png.begin(), c.png.end() - 20);
    EXPECT_EQ(d.decode(cut, out), int32_t(0x80690012));
    bytes bad_crc = c.png;
    bad_crc[29] ^= 1;
    EXPECT_EQ(d.decode(bad_crc, out), int32_t(0x80690012));
    // pitch × height counted in 64 bits: 17200 × 1000000 would wrap to about 20 MB, below this 32 MiB output.
    bytes tall = with_size(c.png, 4300, 1000000);
    bytes big(32u << 20);
    EXPECT_EQ(d.decode(tall, big), int32_t(0x80690002));

    const pngdec_decode_param p{c.png.data(), out.data(), uint32_t(c.png.size()), uint32_t(out.size()), 0, 255, 0};
    EXPECT_EQ(guest_png_decode(d.handle, nullptr, nullptr), int32_t(0x80690003));
    // The output is null and its size is 0 as well; the expected code is the one for a bad
    // pointer, not the one for a small buffer.
    const pngdec_decode_param no_output{c.png.data(), nullptr, uint32_t(c.png.size()), 0, 0, 255, 0};
    EXPECT_EQ(guest_png_decode(d.handle, &no_output, nullptr), int32_t(0x80690001));
    // Deletion comes last because it ends the handle: its memory still exists, yet both decoding
    // and a second deletion must now refuse it.
    EXPECT_EQ(guest_png_delete(d.handle), 0);
    EXPECT_EQ(guest_png_decode(d.handle, &p, nullptr), int32_t(0x80690004));
    EXPECT_EQ(guest_png_delete(d.handle), int32_t(0x80690004));
    EXPECT_EQ(guest_png_delete(nullptr), int32_t(0x80690004));
}

// Broken pictures behind a header this module accepts: libpng's failure, with its message, for every one.
TEST(PngDec, DamagedPicturesAreRefused) {
    std::ifstream listing(case_directory() + "/damaged.txt");
    std::string name;
    int count = 0;
    decoder d;
    while (listing >> name) {
        SCOPED_TRACE(name);
        ++count;
        const bytes png = read_file(case_directory() + "/" + name + ".png");
        pngdec_image_info header{};
        // The header has to be accepted first, so that the failure below comes from decoding the
        // picture.
        ASSERT_EQ(pngdec_read_info(png.data(), png.size(), &header), 0);
        // At least one byte, so that out.data() is a real pointer even if the header gives an
        // empty picture.
        bytes out(std::max<size_t>(size_t(header.width) * header.height * 4, 1));
        testing::internal::CaptureStderr();
        EXPECT_EQ(d.decode(png, out), int32_t(0x80690012));
        // rfind from position 0 matches only at the very start, so nothing may be printed before
        // the message. Fetching the text also ends the capture, which must happen before the next
        // round starts another.
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Runtime: PngDec: ", 0), 0u);
    }
    EXPECT_GE(count, 15);
}

TEST(PngDec, CreationLimits) {
    // The query has no memory size to judge, so a row with 7 bytes still gets 8 from it while
    // creation fails. An attribute of 2 is refused by both calls, with different codes.
    struct create_case {
        uint32_t attribute, max_width, memory_size;
        int32_t query, create;
    };
    const create_case table[] = {
        {0, 1, 8, 8, 0},
        {1, 1000001, 8, 8, 0},
        {2, 64, 8, int32_t(0x80690001), int32_t(0x80690003)},
        {0, 0, 8, int32_t(0x80690002), int32_t(0x80690002)},
        {0, 1000002, 8, int32_t(0x80690002), int32_t(0x80690002)},
        {0, 64, 7, 8, int32_t(0x80690002)},
    };
    for (const create_case& c : table) {
        SCOPED_TRACE(c.max_width);
        const pngdec_create_param p{12, c.attribute, c.max_width};
        uint32_t memory[4] = {};
        void* handle = nullptr;
        EXPECT_EQ(guest_png_query_memory_size(&p), c.query);
        EXPECT_EQ(guest_png_create(&p, memory, c.memory_size, &handle), c.create);
        if (c.create == 0) {
            // The handle is the caller's own memory: the first word holds the tag and the second
            // the width limit.
            EXPECT_EQ(handle, memory);
            EXPECT_EQ(memory[0], pngdec_handle_tag);
            EXPECT_EQ(memory[1], c.max_width);
        }
    }
    const pngdec_create_param p{12, 0, 64};
    uint8_t memory[8];
    void* handle;
    EXPECT_EQ(guest_png_query_memory_size(nullptr), int32_t(0x80690003));
    EXPECT_EQ(guest_png_create(nullptr, memory, 8, &handle), int32_t(0x80690003));
    EXPECT_EQ(guest_png_create(&p, nullptr, 8, &handle), int32_t(0x80690001));
    EXPECT_EQ(guest_png_create(&p, memory, 8, nullptr), int32_t(0x80690001));
}

}  // namespace
