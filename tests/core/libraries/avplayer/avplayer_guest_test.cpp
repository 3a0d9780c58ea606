// The video-player guest (tests/guests/avplayer.c) booted: every picture and sound block it receives, through its
// own file callbacks and by path, against the command line's decode of the same clip; the bad files' answers.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/core/libraries/avplayer/avplayer_test_support.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using namespace avplayer_test;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// The lines the guest prints for one run of clip.mp4, computed from the command line's decode.
std::vector<std::string> ExpectedRun(const std::string& run) {
    const std::vector<uint8_t> nv12 = ReadFile(Media("clip.nv12")), s16 = ReadFile(Media("clip.s16"));
    const ReferenceFrames video = ReadReference(Media("clip.video.txt")), audio = ReadReference(Media("clip.audio.txt"));
    const size_t picture = 320 * 240 * 3 / 2;
    std::vector<std::string> pictures, blocks;
    for (size_t n = 0; n < video.ms.size(); ++n)
        pictures.push_back(run + " v " + std::to_string(video.ms[n]) + " " + Hex(Crc32(nv12.data() + n * picture, picture)));
    size_t offset = 0;
    for (size_t n = 0; n < audio.ms.size(); ++n) {
        const size_t bytes = audio.samples[n] * 4;
        blocks.push_back(run + " a " + std::to_string(audio.ms[n]) + " " + std::to_string(bytes) + " " +
                         Hex(Crc32(s16.data() + offset, bytes)));
        offset += bytes;
    }
    EXPECT_EQ(offset, s16.size());
    std::vector<std::string> lines = pictures;
    lines.insert(lines.end(), blocks.begin(), blocks.end());
    lines.push_back(run + " pictures " + Hex(uint32_t(pictures.size())));
    lines.push_back(run + " blocks " + Hex(uint32_t(blocks.size())));
    lines.push_back(run + " stop " + Hex(0));
    lines.push_back(run + " close " + Hex(0));
    return lines;
}

// The guest's lines of one run, the pictures first and the sound blocks after them, each kind in its own order (the
// guest interleaves the two as they come).
std::vector<std::string> RunLines(const std::vector<std::string>& all, const std::string& run) {
    std::vector<std::string> pictures, blocks, rest;
    for (const std::string& line : all) {
        if (!test_support::starts_with(line, run + " ")) continue;
        if (test_support::starts_with(line, run + " v "))
            pictures.push_back(line);
        else if (test_support::starts_with(line, run + " a "))
            blocks.push_back(line);
        else
            rest.push_back(line);
    }
    pictures.insert(pictures.end(), blocks.begin(), blocks.end());
    pictures.insert(pictures.end(), rest.begin(), rest.end());
    return pictures;
}

TEST(AvPlayerGuest, PlaysTheClipLikeTheCommandLine) {
    test_support::scratch_directory scratch{"avplayer-guest"};
    const test_support::process_result r = test_support::run_process(
        {ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/avplayer.bin", "--cpu-only", "--app0",
         ZELTOR_AVPLAYER_MEDIA, "--user", scratch.path() + "/user"},
        scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = test_support::split_lines(r.out);
    for (const std::string run : {"cb", "path"}) EXPECT_EQ(RunLines(lines, run), ExpectedRun(run)) << run;

    // Half of a file with its index first plays a prefix, then ends.
    const std::vector<std::string> half = RunLines(lines, "half");
    ASSERT_GE(half.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(half.end() - 2, half.end()),
              (std::vector<std::string>{"half stop " + Hex(0), "half close " + Hex(0)}));
    unsigned pictures = 0;
    for (const std::string& line : half) std::sscanf(line.c_str(), "half pictures %x", &pictures);
    EXPECT_GT(pictures, 0u);
    EXPECT_LT(pictures, 60u);

    // The files that do not open end in Error (no longer active); the one without playable streams warns.
    for (const std::string run : {"cut", "random", "empty", "missing"})
        EXPECT_EQ(RunLines(lines, run), (std::vector<std::string>{run + " add 0x806a0002", run + " active 0x00000000"}));
    EXPECT_EQ(RunLines(lines, "unplayable"),
              (std::vector<std::string>{"unplayable warning 0x806a0004", "unplayable start 0x806a0002"}));
    EXPECT_EQ(RunLines(lines, "memory"), (std::vector<std::string>{"memory balanced 0x00000001"}));
    EXPECT_NE(r.err.find("moov atom not found"), std::string::npos);
    EXPECT_NE(r.err.find("missing.mp4: No such file or directory"), std::string::npos);
}

}  // namespace
