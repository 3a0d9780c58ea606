// The MP3 frame parser: headers against the MPEG audio tables, gapless information in hand-built first frames, and
// frame offsets and sizes of encoded files against ffprobe.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/mp3.h"
#include "tests/runtime/media.h"

namespace {

// ISO/IEC 11172-3 and 13818-3, layer III.
constexpr uint32_t mpeg1_kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Both tables are indexed by the header's four-bit bitrate index. They stop at 14 because index 15
// is invalid, and the 0 in the first entry marks a free bitrate, which the test expects to be
// refused.
constexpr uint32_t mpeg2_kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t mpeg1_hz[3] = {44100, 48000, 32000}, mpeg2_hz[3] = {22050, 24000, 16000},
                   mpeg25_hz[3] = {11025, 12000, 8000};

// Builds the four header bytes from their bit fields. The fixed 1 << 1 selects layer III, and the
// lowest bit of the second byte is set when no CRC follows: version bits 3 without a CRC give 0xE0
// | 0x18 | 0x02 | 0x01 = 0xFB.
std::vector<uint8_t> header(int version_bits, int bitrate_index, int rate_index, int padding, int mode,
                            bool crc = false) {
    return {0xFF, uint8_t(0xE0 | version_bits << 3 | 1 << 1 | (crc ? 0 : 1)),
            uint8_t(bitrate_index << 4 | rate_index << 2 | padding << 1), uint8_t(mode << 6)};
}

TEST(Mp3Parse, HeadersFollowTheStandardTables) {
    // One row per MPEG version, keyed by its header bits: 3 is MPEG-1, 2 is MPEG-2 and 0 is
    // MPEG-2.5. The factor is samples / 8, so 1152 gives 144 and 576 gives 72. For MPEG-2.5 the
    // last accepted index is 8, that is 64 kbit/s.
    struct version {
        int bits;
        const uint32_t* kbps;
        const uint32_t* hz;
        uint32_t samples, factor;
        int last_index;
    } versions[] = {{3, mpeg1_kbps, mpeg1_hz, 1152, 144, 14},
                    {2, mpeg2_kbps, mpeg2_hz, 576, 72, 14},
                    {0, mpeg2_kbps, mpeg25_hz, 576, 72, 8}};
    for (const version& v : versions)
        for (int b = 0; b < 16; ++b)
            for (int r = 0; r < 4; ++r)
                for (int pad = 0; pad < 2; ++pad) {
                    const std::vector<uint8_t> h = header(v.bits, b, r, pad, 1);
                    mp3_frame_info info;
                    const int got = runtime_mp3_parse(h.data(), h.size(), true, true, &info);
                    // Index 15 is above every last_index, so this also keeps v.kbps[b] and v.hz[r]
                    // below from being read past their ends.
                    if (b == 0 || b > v.last_index || r == 3) {
                        EXPECT_EQ(got, -1) << v.bits << " " << b << " " << r;
                        continue;
                    }
                    ASSERT_EQ(got, 0) << v.bits << " " << b << " " << r;
                    EXPECT_EQ(info.bitrate, v.kbps[b] * 1000);
                    EXPECT_EQ(info.sample_rate, v.hz[r]);
                    EXPECT_EQ(info.samples, v.samples);
                    // The division drops the fraction before the padding byte is added: 144 *
                    // 128000 / 44100 is 417.9, so the frame has 417 bytes, or 418 with padding.
                    EXPECT_EQ(info.frame_size, uint64_t(v.factor * v.kbps[b] * 1000 / v.hz[r] + pad));
                    EXPECT_EQ(info.channels, 2u);
                    EXPECT_EQ(info.gapless_kind, 0u);
                }
    mp3_frame_info info;
    // 0x90 holds bitrate index 9 (128 kbit/s) and rate index 0 (44100 Hz) without padding, hence
    // 417 bytes.
    const uint8_t known[4] = {0xFF, 0xFB, 0x90, 0x64};
    ASSERT_EQ(runtime_mp3_parse(known, 4, false, true, &info), 0);
    EXPECT_EQ(info.frame_size, 417u);
    // 0x92 adds the padding bit, hence 418, and the top two bits of 0xC4 select a single channel.
    const uint8_t mono[4] = {0xFF, 0xFB, 0x92, 0xC4};
    ASSERT_EQ(runtime_mp3_parse(mono, 4, false, true, &info), 0);
    EXPECT_EQ(info.frame_size, 418u);
    EXPECT_EQ(info.channels, 1u);
    // Each header differs from the known one in its second byte: 0xFD has the layer bits of layer
    // II, 0xEB has the reserved version bits 01, and 0xDB clears one of the eleven sync bits.
    const uint8_t layer2[4] = {0xFF, 0xFD, 0x90, 0x64}, reserved[4] = {0xFF, 0xEB, 0x90, 0x64},
                  no_sync[4] = {0xFF, 0xDB, 0x90, 0x64};
    // The last flag restricts the parser to layer III: the same layer II header is refused with it
    // and accepted without it.
    EXPECT_EQ(runtime_mp3_parse(layer2, 4, false, true, &info), -1);
    EXPECT_EQ(runtime_mp3_parse(layer2, 4, false, false, &info), 0);
    EXPECT_EQ(runtime_mp3_parse(reserved, 4, false, false, &info), -1);
    EXPECT_EQ(runtime_mp3_parse(no_sync, 4, false, false, &info), -1);
    EXPECT_EQ(runtime_mp3_parse(known, 3, false, false, &info), -1);
    EXPECT_EQ(runtime_mp3_parse(nullptr, 4, false, false, &info), -1);
}

// The tag's check as the format defines it: shift left, XOR 0x45 when the input bit equals the old top bit.
uint8_t tag_check(const uint8_t* p, size_t n) {
    // The register starts with all ones. A first input bit of 1 equals the old top bit, so 0xFF
    // becomes 0xFE ^ 0x45 = 0xBB.
    uint8_t reg = 0xFF;
    for (size_t i = 0; i < n * 8; ++i) {
        const int bit = p[i / 8] >> (7 - i % 8) & 1, top = reg >> 7;
        reg = uint8_t(reg << 1) ^ (bit == top ? 0x45 : 0);
    }
    return reg;
}

// A 417-byte MPEG-1 stereo frame with empty side information: its tag position is byte 36.
std::vector<uint8_t> empty_frame() {
    // The 4 header bytes and 32 bytes of MPEG-1 stereo side information put the tag at byte 36.
    std::vector<uint8_t> f(417, 0);
    const uint8_t h[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(f.data(), h, 4);
    return f;
}

// Writes the low `bytes` bytes of v, highest first: 1105 in two bytes is 04 51.
void put_be(std::vector<uint8_t>& f, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Builds a first frame with an Info or Xing tag. The count is written at byte 44 even when flag 1
// is clear; those bytes then belong to the next field, so a parser that ignores the flags would
// report a false frame count.
std::vector<uint8_t> info_frame(const char* magic, uint32_t flags, uint32_t frames, uint32_t delay, uint32_t padding) {
    std::vector<uint8_t> f = empty_frame();
    std::memcpy(f.data() + 36, magic, 4);
    put_be(f, 40, flags, 4);
    put_be(f, 44, frames, 4);
    // Each flag that is set inserts its field before the LAME part: flags 0xF put it at 44 + 4 + 4
    // + 100 + 4 = 156, flags 0x1 at 48.
    const size_t lame = 44 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    std::memcpy(f.data() + lame, "LAME3.100", 9);
    // Delay and padding share three bytes, 12 bits each: 576 (0x240) and 1000 (0x3E8) become 24 03
    // E8. Values above 4095 do not fit.
    f[lame + 21] = uint8_t(delay >> 4);
    f[lame + 22] = uint8_t((delay & 15) << 4 | padding >> 8);
    f[lame + 23] = uint8_t(padding);
    return f;
}

std::vector<uint8_t> tagged_frame(uint32_t delay, uint32_t total, int check_offset = 0) {
    std::vector<uint8_t> f = empty_frame();
    f[40] = 0xB4;
    put_be(f, 41, delay, 2);
    put_be(f, 43, total, 4);
    // The check covers the nine bytes 40 to 48, so it must be computed after delay and total are
    // in place. A nonzero check_offset spoils it.
    f[49] = uint8_t(tag_check(f.data() + 40, 9) + check_offset);
    return f;
}

TEST(Mp3Parse, GaplessInformationOfTheFirstFrame) {
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool tags;
        uint32_t kind, delay, total, frames;
    };
    std::vector<uint8_t> vbri = empty_frame();
    std::memcpy(vbri.data() + 36, "VBRI", 4);
    put_be(vbri, 42, 1105, 2);
    // The tagged frame follows the VBRI frame at byte 417, and the two delays add up: 1105 + 100 =
    // 1205.
    std::vector<uint8_t> vbri_tagged = vbri;
    const std::vector<uint8_t> tag = tagged_frame(100, 44100);
    vbri_tagged.insert(vbri_tagged.end(), tag.begin(), tag.end());
    // With a LAME part the expected delay is the stored 576 plus 1681, giving 2257. The total is
    // 100 * 1152 - 576 - 1000 = 113624, and it is 0 when there is no frame count to derive it
    // from.
    const row rows[] = {
        {"Info with LAME", info_frame("Info", 0xF, 100, 576, 1000), true, 1, 2257, 113624, 100},
        {"Xing with LAME", info_frame("Xing", 0x1, 100, 576, 1000), true, 1, 2257, 113624, 100},
        {"LAME without frame count", info_frame("Info", 0xE, 100, 576, 1000), true, 1, 2257, 0, 0},
        {"tags off", info_frame("Info", 0xF, 100, 576, 1000), false, 0, 0, 0, 0},
        {"tagged frame", tagged_frame(576, 88200), true, 3, 576, 88200, 0},
        {"tagged frame, check wrong", tagged_frame(576, 88200, 1), true, 0, 0, 0, 0},
        {"VBRI", vbri, true, 2, 1105, 0, 0},
        {"VBRI and a tagged frame", vbri_tagged, true, 4, 1205, 44100, 0},
        {"plain frame", empty_frame(), true, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        // Left uninitialised, so the zeros expected below hold only if the parser writes those
        // fields itself.
        mp3_frame_info info;
        ASSERT_EQ(runtime_mp3_parse(r.bytes.data(), r.bytes.size(), r.tags, true, &info), 0) << r.what;
        EXPECT_EQ(info.frame_size, 417u) << r.what;
        EXPECT_EQ(info.gapless_kind, r.kind) << r.what;
        EXPECT_EQ(info.encoder_delay, r.delay) << r.what;
        EXPECT_EQ(info.total_samples, r.total) << r.what;
        EXPECT_EQ(info.frame_count, r.frames) << r.what;
    }
    // A frame cut short: only the bytes given are examined.
    const std::vector<uint8_t> f = info_frame("Info", 0xF, 100, 576, 1000);
    mp3_frame_info info;
    // The first 100 bytes include the frame count at byte 44 but not the LAME part at 156, so the
    // count is reported and no gapless kind is.
    ASSERT_EQ(runtime_mp3_parse(f.data(), 100, true, true, &info), 0);
    EXPECT_EQ(info.gapless_kind, 0u);
    EXPECT_EQ(info.frame_count, 100u);
}

struct packet {
    uint64_t pos, size;
};

std::vector<packet> ffprobe_packets(const std::string& path) {
    std::istringstream lines(
        test_media::output_of("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 '" + path + "'"));
    std::vector<packet> packets;
    std::string line;
    while (std::getline(lines, line)) {
        packet p;
        // ffprobe prints the size before the position, whatever order the command asks for. Lines
        // that do not hold two numbers are skipped.
        if (std::sscanf(line.c_str(), "%lu,%lu", &p.size, &p.pos) == 2) packets.push_back(p);
    }
    return packets;
}

TEST(Mp3Parse, FrameOffsetsAndSizesMatchFfprobe) {
    struct row {
        const char* name;
        const char* encode;
    } rows[] = {
        {"cbr.mp3", "-ac 2 -ar 44100 -b:a 128k"},
        {"vbr.mp3", "-ac 2 -ar 44100 -q:a 4"},
        {"mono.mp3", "-ac 1 -ar 48000 -b:a 96k"},
        {"low.mp3", "-ac 2 -ar 22050 -b:a 64k"},
        {"eight.mp3", "-ac 1 -ar 8000 -b:a 16k"},
    };
    for (const row& r : rows) {
        // Without a Xing frame and an ID3v2 tag the file consists of audio frames alone, which the
        // check against the file size at the end needs.
        const std::string path = test_media::file(
            r.name, std::string("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=1.5' -c:a libmp3lame ") +
                        r.encode + " -write_xing 0 -id3v2_version 0 -f mp3 \"$OUT\"");
        ASSERT_FALSE(path.empty()) << r.name;
        const std::string bytes = test_support::read_whole_file(path);
        const std::vector<packet> packets = ffprobe_packets(path);
        // Guards packets[0] below, and keeps an empty ffprobe result from passing with nothing
        // compared.
        ASSERT_GT(packets.size(), 10u) << r.name;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // Only the start comes from ffprobe. After that the parser's own frame sizes lead from
        // frame to frame, so a wrong size also shows up as a wrong position at the next packet.
        uint64_t at = packets[0].pos;
        for (const packet& p : packets) {
            mp3_frame_info info;
            ASSERT_EQ(runtime_mp3_parse(data + at, bytes.size() - at, true, true, &info), 0) << r.name << " " << at;
            EXPECT_EQ(at, p.pos) << r.name;
            EXPECT_EQ(info.frame_size, p.size) << r.name << " at " << at;
            at += info.frame_size;
        }
        EXPECT_EQ(at, bytes.size()) << r.name;
    }
}

}  // namespace
