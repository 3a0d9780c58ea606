// The file streamer's reads and seeks over the game's file functions, on a 10,000-byte file.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace {

using namespace avplayer_test;

// Drives the streamer's static ReadPacket and Seek directly over a file in memory that logs the
// position and length of every read. Forced results come first and leave the buffer untouched;
// later reads copy real bytes. The tests compare both the returned values and the logged
// positions, which shows where the streamer believed it was.
struct ScriptedFile : MemoryFile {
    std::vector<int32_t> results;  // forced answers of the next reads; beyond them the bytes are read
    std::vector<std::pair<uint64_t, uint32_t>> calls;
    ScriptedFile() : MemoryFile(std::vector<uint8_t>(10000)) {
        // Each byte is the low eight bits of its index, so data read at 8192 begins with 0.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    }
    static int32_t AVPLAYER_ABI Read(void* self, uint8_t* buffer, uint64_t position, uint32_t length) {
        auto* f = static_cast<ScriptedFile*>(self);
        f->calls.push_back({position, length});
        // The call is already logged, so size() is its one-based number: with three results, call
        // 3 returns results[2] and call 4 reads the bytes.
        if (f->calls.size() <= f->results.size()) return f->results[f->calls.size() - 1];
        return MemoryFile::Read(self, buffer, position, length);
    }
    // Hides the base's Record so that &Read names the logging version; the record holds a raw
    // pointer to this object.
    AvPlayerFileReplacement Record() { return {this, &Open, &Close, &Read, &Size}; }
};

TEST(FileStreamer, ReadsInRequestsUpToTheEnd) {
    ScriptedFile file;
    {
        AvPlayerFileStreamer streamer(file.Record());
        ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
        ASSERT_NE(streamer.GetContext(), nullptr);
        uint8_t buffer[4096];
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 4096);
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 4096);
        // 10000 - 8192 leaves 1808 bytes, a short read rather than an error.
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 1808);
        EXPECT_EQ(buffer[0], uint8_t(8192));
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), AVERROR_EOF);
        // Still three: the end was answered without asking the file again.
        EXPECT_EQ(file.calls.size(), 3u);
        streamer.Reset();
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 100), 100);
        EXPECT_EQ(file.calls.back().first, 0u);
    }
    EXPECT_EQ(file.opens, 1);
    EXPECT_EQ(file.closes, 1);
}

TEST(FileStreamer, ReadFailuresKeepThePosition) {
    ScriptedFile file;
    file.results = {-5, 0, 100};
    AvPlayerFileStreamer streamer(file.Record());
    ASSERT_TRUE(streamer.Init("x"));
    uint8_t buffer[4096];
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), -5);
    // A result of 0 becomes end of file, even at position 0.
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), AVERROR_EOF);
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 100);
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 0), 0);  // a zero-length request is passed on
    ASSERT_EQ(file.calls.size(), 4u);
    EXPECT_EQ(file.calls[1].first, 0u);    // the failed read did not move
    EXPECT_EQ(file.calls[3], std::make_pair(uint64_t(100), uint32_t(0)));
}

TEST(FileStreamer, SeeksClampToTheFile) {
    ScriptedFile file;
    AvPlayerFileStreamer streamer(file.Record());
    ASSERT_TRUE(streamer.Init("x"));
    struct Case {
        int64_t offset;
        int whence;
        int64_t result;
    } cases[] = {
        {-100, SEEK_END, 9900}, {20000, SEEK_SET, 10000}, {-20000, SEEK_CUR, 0}, {50, SEEK_CUR, 50},
        {0, AVSEEK_SIZE, 10000}, {7, 3, -1},
    };
    // One streamer runs the cases in order, so relative seeks build on earlier ones: 10000 - 20000
    // clamps to 0, then 0 + 50 gives 50.
    for (const Case& c : cases)
        EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    uint8_t buffer[16];
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 16), 16);
    EXPECT_EQ(file.calls.back().first, 50u);  // neither the size query nor the bad whence moved it
}

TEST(FileStreamer, FailedOpenNeverCloses) {
    struct Refusing : MemoryFile {
        Refusing() : MemoryFile({}) {}
        static int32_t AVPLAYER_ABI Open(void*, const char*) { return -2; }
    } file;
    AvPlayerFileReplacement record = file.Record();
    // Replaced by hand because the inherited Record stores MemoryFile's own Open.
    record.open = &Refusing::Open;
    { AvPlayerFileStreamer streamer(record); EXPECT_FALSE(streamer.Init("x")); }
    EXPECT_EQ(file.closes, 0);
}

}  // namespace
