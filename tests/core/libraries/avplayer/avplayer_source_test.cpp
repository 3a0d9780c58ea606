// The media source against the ffmpeg command line: every picture and sound block of the clips, their timestamps
// and counts, the stream list, the bad files, the buffer pools, end of file, looping and the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "runtime/files.h"
#include "runtime/gpu_calls.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace {

using namespace avplayer_test;
using namespace std::chrono_literals;

// Records what the source reports back. The counters are atomic and the warning list has its own
// lock, so the callbacks may come from another thread than the one running the test.
struct FakeState : AvPlayerStateCallback {
    // Mode 1 hands pictures out as soon as they are pulled, whatever the clock says;
    // TheAudioClockGatesPictures sets 0 to have them held back by the sound.
    std::atomic<int32_t> sync_mode{1};
    std::atomic<int> errors{0}, eofs{0};
    std::mutex mutex;
    std::vector<uint32_t> warnings;
    int32_t GetSyncMode() override { return sync_mode; }
    void OnWarning(uint32_t code) override {
        std::lock_guard lock(mutex);
        warnings.push_back(code);
    }
    void OnError() override { errors++; }
    void OnEOF() override { eofs++; }
    size_t Warnings() {
        std::lock_guard lock(mutex);
        return warnings.size();
    }
};

// Reads a field of a details record by its byte offset. The memcpy makes any offset valid whatever
// the alignment of T, but nothing checks that offset plus size stays inside the record.
template <typename T>
T Get(const uint8_t* record, size_t offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// A pulled picture that outlives its buffer: info.data still points into the source's buffer,
// which a later pull may hand back, so comparisons must use image.
struct Picture {
    AvPlayerFrameInfoEx info;
    std::vector<uint8_t> image;  // the whole NV12 image of the buffer
};

// Entry n of audio_ms and audio_sizes describes the same block, and sound holds the blocks end to
// end: block n starts at the sum of the sizes before it.
struct Decoded {
    std::vector<Picture> pictures;
    std::vector<uint64_t> audio_ms;
    std::vector<uint32_t> audio_sizes;
    std::vector<uint8_t> sound;
};

// Pulls every picture and sound block, copying each before the next pull gives its buffer back.
Decoded PullAll(AvPlayerSource& source, bool video = true, bool audio = true) {
    Decoded out;
    // A source that never becomes inactive fails the test after 30 seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool got = false;
        AvPlayerFrameInfoEx picture{};
        if (video && source.GetVideoData(picture)) {
            // The copy covers the padded image, not just the visible part: 1920x1080 has pitch
            // 1920 and 1088 rows, so 1920 * 1088 * 3 / 2 = 3133440 bytes. The padding is needed by
            // ExpectPicturesMatch.
            const uint32_t pitch = Get<uint32_t>(picture.details, 36), rows = Get<uint32_t>(picture.details, 4);
            out.pictures.push_back({picture, std::vector<uint8_t>(picture.data, picture.data + pitch * rows * 3 / 2)});
            got = true;
        }
        AvPlayerFrameInfo sound{};
        if (audio && source.GetAudioData(sound)) {
            const uint32_t size = Get<uint32_t>(sound.details, 8);
            out.audio_ms.push_back(sound.timestamp);
            out.audio_sizes.push_back(size);
            out.sound.insert(out.sound.end(), sound.data, sound.data + size);
            got = true;
        }
        // Activity is asked about after both pulls have come back empty, so whatever the source
        // still holds at the end of its input is drained before the loop returns.
        if (!got) {
            if (!source.IsActive()) return out;
            std::this_thread::sleep_for(1ms);
        }
    }
    ADD_FAILURE() << "the source never ended";
    return out;
}

// A null file leaves the file record zeroed, which makes the source open the path itself. The
// tests declare the allocator and the file before the source, so that both are still there when
// the source is destroyed.
AvPlayerInitData InitData(HostAllocator& allocator, MemoryFile* file, int32_t buffers = 4) {
    AvPlayerInitData data{};
    data.memory_replacement = allocator.Record();
    if (file) data.file_replacement = file->Record();
    data.num_output_video_framebuffers = buffers;
    return data;
}

// Enables every listed stream of an opened source.
void EnableAll(AvPlayerSource& source) {
    // FindStreams comes first because it fills the list that the count and the indices refer to. A
    // failed ASSERT here returns from this helper alone; the calling test carries on and fails at
    // its later checks.
    ASSERT_TRUE(source.FindStreams());
    for (uint32_t i = 0; i < source.GetStreamCount(); ++i) ASSERT_TRUE(source.EnableStream(i));
}

// Checks the pictures against the command line's NV12 decode: the visible area, the rows below the picture
// repeating its last row, the bytes beyond the width never written; and the timestamps.
void ExpectPicturesMatch(const Decoded& got, const std::string& stem, int w, int h) {
    const std::vector<uint8_t> reference = ReadFile(Media(stem + ".nv12"));
    const ReferenceFrames frames = ReadReference(Media(stem + ".video.txt"));
    // NV12 is a full plane of luma followed by half as many bytes of chroma: 320 * 240 * 3 / 2 =
    // 115200.
    const size_t frame_bytes = size_t(w) * h * 3 / 2;
    // Without this check the division below would silently drop a partial picture at the end of
    // the reference.
    ASSERT_EQ(reference.size() % frame_bytes, 0u);
    ASSERT_EQ(got.pictures.size(), reference.size() / frame_bytes);
    ASSERT_EQ(got.pictures.size(), frames.ms.size());
    // The pitch is rounded up to 64 and the rows to 16: 1920x1080 gives 1920 and 1088, 720x480
    // gives 768 and 480.
    const uint32_t pitch = (uint32_t(w) + 63) / 64 * 64, rows = (uint32_t(h) + 15) / 16 * 16;
    for (size_t n = 0; n < got.pictures.size(); ++n) {
        SCOPED_TRACE(testing::Message() << stem << " picture " << n);
        const Picture& p = got.pictures[n];
        const uint8_t* details = p.info.details;
        EXPECT_EQ(p.info.timestamp, frames.ms[n]);
        // The reported width is rounded to 16, not to the pitch's 64: a 720-wide clip reports 720
        // here and 768 at offset 36.
        EXPECT_EQ(Get<uint32_t>(details, 0), (uint32_t(w) + 15) / 16 * 16);
        EXPECT_EQ(Get<uint32_t>(details, 4), rows);
        // The crop is measured from the pitch, not from the width at offset 0, so 720x480 has 768
        // - 720 = 48. At 1080 lines the bottom crop is 1088 - 1080 = 8.
        EXPECT_EQ(Get<uint32_t>(details, 24), pitch - uint32_t(w));  // crop right
        EXPECT_EQ(Get<uint32_t>(details, 32), rows - uint32_t(h));   // crop bottom
        EXPECT_EQ(Get<uint32_t>(details, 36), pitch);
        EXPECT_EQ(Get<uint8_t>(details, 40), 8);
        const uint8_t* ref = reference.data() + n * frame_bytes;
        // The results are gathered over the whole picture so that a bad one gives one failure per
        // property, not one per row or byte.
        bool rows_match = true, beyond_untouched = true;
        // Luma rows come first and chroma rows follow at the padded height, not the visible one:
        // for 1080 lines, rows 0 to 1087 are luma and 1088 to 1631 chroma.
        for (uint32_t r = 0; r < rows * 3 / 2; ++r) {
            const bool chroma = r >= rows;
            // The clamp gives the repeated last row. At 1080 lines, luma rows 1080 to 1087 must
            // equal row 1079, and chroma rows 540 to 543 must equal chroma row 539.
            const uint32_t source_row = chroma ? std::min(r - rows, uint32_t(h) / 2 - 1) : std::min(r, uint32_t(h) - 1);
            // The reference has no padding: its rows are w bytes apart and its chroma starts at w
            // * h. A chroma row is also w bytes, as it interleaves w / 2 pairs.
            const uint8_t* want = ref + (chroma ? size_t(w) * h : 0) + size_t(source_row) * w;
            const uint8_t* row = p.image.data() + size_t(r) * pitch;
            rows_match = rows_match && std::memcmp(row, want, size_t(w)) == 0;
            // 0xCD is what an unwritten byte still holds. At 720 wide this looks at columns 720 to
            // 767; at 320 and 1920 the pitch equals the width and there is nothing to look at.
            for (uint32_t x = uint32_t(w); x < pitch; ++x) beyond_untouched = beyond_untouched && row[x] == 0xCD;
        }
        EXPECT_TRUE(rows_match);
        EXPECT_TRUE(beyond_untouched);
    }
}

void ExpectSoundMatches(const Decoded& got, const std::string& stem) {
    const ReferenceFrames frames = ReadReference(Media(stem + ".audio.txt"));
    const std::vector<uint8_t> reference = ReadFile(Media(stem + ".s16"));
    // Compared as a bool so that a mismatch prints the two sizes instead of dumping both byte
    // vectors.
    EXPECT_TRUE(got.sound == reference) << got.sound.size() << " " << reference.size();
    ASSERT_EQ(got.audio_ms.size(), frames.ms.size());
    for (size_t n = 0; n < frames.ms.size(); ++n) {
        EXPECT_EQ(got.audio_ms[n], frames.ms[n]) << n;
        // A sample is two 16-bit channels, hence 4 bytes: 1024 samples make a block of 4096.
        EXPECT_EQ(got.audio_sizes[n], frames.samples[n] * 4) << n;
    }
}

TEST(AvPlayerSource, CallbacksAndPathDecodeLikeTheCommandLine) {
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("clip.mp4")));
    FakeState state;
    Decoded by_callbacks, by_path;
    {
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, &file), "/app0/clip.mp4"));
        EnableAll(source);
        ASSERT_TRUE(source.Start());
        by_callbacks = PullAll(source);
    }
    // The inner block has destroyed the source by now, so its close of the file has already been
    // counted.
    EXPECT_EQ(file.opens, 1);
    EXPECT_EQ(file.closes, 1);
    ExpectPicturesMatch(by_callbacks, "clip", 320, 240);
    ExpectSoundMatches(by_callbacks, "clip");

    const std::string user = std::string(ZELTOR_AVPLAYER_MEDIA) + "/../user";
    // The path run resolves /app0 through the runtime's mounts, so they must be set before Init;
    // with no mounts the path would not be found.
    runtime_file_configure(ZELTOR_AVPLAYER_MEDIA, user.c_str());
    runtime_connect_gpu();
    {
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, nullptr), "/app0/clip.mp4"));
        EnableAll(source);
        ASSERT_TRUE(source.Start());
        by_path = PullAll(source);
    }
    // The sizes must agree before the loop indexes both lists with the same n.
    ASSERT_EQ(by_path.pictures.size(), by_callbacks.pictures.size());
    for (size_t n = 0; n < by_path.pictures.size(); ++n)
        EXPECT_TRUE(by_path.pictures[n].image == by_callbacks.pictures[n].image) << n;
    EXPECT_TRUE(by_path.sound == by_callbacks.sound);
    EXPECT_EQ(state.errors, 0);
    // Both sources report to the same state, so this is one end of input for each.
    EXPECT_EQ(state.eofs, 2);
    EXPECT_EQ(allocator.live, 0);
}

TEST(AvPlayerSource, PaddedLayoutsAt1080And480) {
    for (const auto& [stem, w, h] : {std::tuple{"clip1080", 1920, 1080}, std::tuple{"clip480", 720, 480}}) {
        HostAllocator allocator;
        MemoryFile file(ReadFile(Media(std::string(stem) + ".mp4")));
        FakeState state;
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, &file), stem));
        EnableAll(source);
        AvPlayerStreamInfo info{};
        ASSERT_TRUE(source.GetStreamInfo(0, info));
        EXPECT_EQ(Get<uint32_t>(info.details, 0), uint32_t(w));
        // The stream info already gives the padded height, 1088 for 1080 lines, while the width
        // above it is the visible one.
        EXPECT_EQ(Get<uint32_t>(info.details, 4), (uint32_t(h) + 15) / 16 * 16);
        // The aspect ratio comes from the visible size: 1920 / 1080 is about 1.778, where the
        // padded 1088 would give 1.765.
        EXPECT_FLOAT_EQ(Get<float>(info.details, 8), float(w) / float(h));
        ASSERT_TRUE(source.Start());
        ExpectPicturesMatch(PullAll(source), stem, w, h);
    }
}

TEST(AvPlayerSource, ListsOnlyPlayableStreams) {
    struct Case {
        const char* clip;
        std::vector<uint32_t> types;
        std::vector<std::string> languages;
    } cases[] = {
        {"clip.mp4", {0, 1}, {"und", "eng"}},
        {"two_audio.mp4", {0, 1, 1}, {"und", "fre", "eng"}},
        {"mixed.mp4", {0}, {"und"}},
        {"audio_only.mp4", {1}, {"eng"}},
        {"unplayable.mp4", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        HostAllocator allocator;
        MemoryFile file(ReadFile(Media(c.clip)));
        FakeState state;
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, &file), c.clip));
        // A file that opens but has nothing playable still passes Init; it is FindStreams that
        // answers false, with an empty list.
        EXPECT_EQ(source.FindStreams(), !c.types.empty());
        ASSERT_EQ(source.GetStreamCount(), c.types.size());
        for (uint32_t i = 0; i < c.types.size(); ++i) {
            AvPlayerStreamInfo info{};
            ASSERT_TRUE(source.GetStreamInfo(i, info));
            EXPECT_EQ(info.type, c.types[i]);
            // The language is read up to its terminating zero, so this also checks that the tag is
            // terminated.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.details + 12)), c.languages[i]);
            EXPECT_GT(info.duration, 0u);
            if (info.type == 1) {
                EXPECT_EQ(Get<uint16_t>(info.details, 0), 2);
                EXPECT_EQ(Get<uint32_t>(info.details, 4), 48000u);
            }
        }
        AvPlayerStreamInfo info{};
        // An index equal to the count is the first one past the list; for the unplayable file that
        // is index 0.
        EXPECT_FALSE(source.GetStreamInfo(uint32_t(c.types.size()), info));
        EXPECT_FALSE(source.EnableStream(uint32_t(c.types.size())));
    }
    // The H.264 track of the mixed file is list index 0 and container stream 2: its pictures come out.
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("mixed.mp4")));
    FakeState state;
    AvPlayerSource source(state);
    ASSERT_TRUE(source.Init(InitData(allocator, &file), "mixed.mp4"));
    EnableAll(source);
    ASSERT_TRUE(source.Start());
    const Decoded got = PullAll(source, true, false);
    EXPECT_EQ(got.pictures.size(), 15u);
}

TEST(AvPlayerSource, BadFilesFailOrEndCleanly) {
    for (const char* clip : {"cut1000.mp4", "random.mp4", "empty.mp4"}) {
        SCOPED_TRACE(clip);
        HostAllocator allocator;
        MemoryFile file(ReadFile(Media(clip)));
        FakeState state;
        AvPlayerSource source(state);
        // After a failed Init the later calls must refuse as well, and the source must still be
        // destructible.
        EXPECT_FALSE(source.Init(InitData(allocator, &file), clip));
        EXPECT_FALSE(source.FindStreams());
        EXPECT_FALSE(source.Start());
    }
    // Half of a file with its index in front plays a prefix and ends.
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("half.mp4")));
    FakeState state;
    {
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, &file), "half.mp4"));
        EnableAll(source);
        ASSERT_TRUE(source.Start());
        const Decoded got = PullAll(source);
        EXPECT_GT(got.pictures.size(), 0u);
        EXPECT_LT(got.pictures.size(), 60u);
    }
    EXPECT_EQ(state.eofs, 1);  // the cut packet may also fail in its decoder
    EXPECT_EQ(allocator.live, 0);
}

TEST(AvPlayerSource, PicturesThatChangeSize) {
    // Smaller pictures after larger ones are converted at their own size; larger ones than the buffers made at the
    // start are dropped.
    for (const auto& [clip, widths] : {std::pair{"shrink.mp4", std::vector<uint32_t>(10, 320)},
                                       std::pair{"grow.mp4", std::vector<uint32_t>(10, 160)}}) {
        SCOPED_TRACE(clip);
        std::vector<uint32_t> want = widths;
        // shrink.mp4 yields both halves, ten pictures of 320 and ten of 160. grow.mp4 yields its
        // first ten alone, because the larger ones do not fit the buffers.
        if (std::string(clip) == "shrink.mp4") want.insert(want.end(), 10, 160);
        HostAllocator allocator;
        MemoryFile file(ReadFile(Media(clip)));
        FakeState state;
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, &file), clip));
        EnableAll(source);
        ASSERT_TRUE(source.Start());
        const Decoded got = PullAll(source);
        std::vector<uint32_t> seen;
        for (const Picture& p : got.pictures) {
            // Pitch less right crop is the visible width: a 160-wide picture with a pitch of 192
            // has a crop of 32. Using the pitch alone would see 192.
            const uint32_t pitch = Get<uint32_t>(p.info.details, 36);
            seen.push_back(pitch - Get<uint32_t>(p.info.details, 24));
        }
        EXPECT_EQ(seen, want);
        // Dropping a picture that is too large is not reported as an error.
        EXPECT_EQ(state.errors, 0);
    }
}

TEST(AvPlayerSource, BufferPoolsFollowTheInitCount) {
    // The requested count is held between 2 and 16: 0 and 1 become 2, and 17 becomes 16.
    for (const auto& [asked, made] : {std::pair{0, 2}, {1, 2}, {2, 2}, {5, 5}, {16, 16}, {17, 16}}) {
        HostAllocator allocator;
        MemoryFile file(ReadFile(Media("clip.mp4")));
        FakeState state;
        {
            AvPlayerSource source(state);
            ASSERT_TRUE(source.Init(InitData(allocator, &file, asked), "clip.mp4"));
            EnableAll(source);
            ASSERT_TRUE(source.Start());
            EXPECT_EQ(allocator.textures, made) << asked;
            // There are two ordinary allocations for each texture, so a request for 17 ends with
            // 16 textures and 32 ordinary blocks.
            EXPECT_EQ(allocator.ordinary, 2 * made) << asked;
            EXPECT_TRUE(source.Stop());
            EXPECT_FALSE(source.Stop());
            // Checked while the source still exists: Stop itself gives the buffers back, not the
            // destructor.
            EXPECT_EQ(allocator.live, 0);
        }
    }
}

TEST(AvPlayerSource, StopAfterTheEndPlaysAgain) {
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("video_only.mp4")));
    FakeState state;
    AvPlayerSource source(state);
    ASSERT_TRUE(source.Init(InitData(allocator, &file), "video_only.mp4"));
    EnableAll(source);
    ASSERT_TRUE(source.Start());
    const size_t first = PullAll(source).pictures.size();
    EXPECT_EQ(first, 30u);
    EXPECT_FALSE(source.IsActive());
    // Reaching the end leaves the source started, though inactive; this Stop is what resets the
    // clock and lets Start play from the beginning.
    ASSERT_TRUE(source.Stop());
    EXPECT_EQ(source.CurrentTime(), 0u);
    ASSERT_TRUE(source.Start());
    const Decoded again = PullAll(source);
    ASSERT_EQ(again.pictures.size(), first);
    EXPECT_EQ(again.pictures[0].info.timestamp, 0u);
    EXPECT_TRUE(source.Stop());
    // One end for each pass. A Stop that follows an end already reported adds none, unlike a Stop
    // in the middle of playback.
    EXPECT_EQ(state.eofs, 2);
}

// Each worker says how it ended: at the end of the input the video decoder gives up its last pictures and ends
// normally, as the idle sound decoder does; a stop that finds them waiting for a buffer or a packet is a normal end.
TEST(AvPlayerSource, WorkersEndNormallyAtTheEndAndOnStop) {
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("video_only.mp4")));
    FakeState state;
    // The exit lines counted below must reach the log, and identical ones must each be written, so
    // the threshold and the repeat cap are set before any worker starts.
    Common::Log::SetThreshold(int(Common::Log::Level::Info));
    Common::Log::SetRepeatCap(0);
    testing::internal::CaptureStderr();
    {
        AvPlayerSource source(state);
        ASSERT_TRUE(source.Init(InitData(allocator, &file), "video_only.mp4"));
        EnableAll(source);
        ASSERT_TRUE(source.Start());
        EXPECT_EQ(PullAll(source).pictures.size(), 30u);
        EXPECT_TRUE(source.Stop());
        ASSERT_TRUE(source.Start());  // 30 pictures, 4 buffers, no pull: the video decoder waits for a buffer
        EXPECT_TRUE(source.Stop());
    }
    // Read once the source is gone, so that its workers have written their last lines.
    const std::string log = testing::internal::GetCapturedStderr();
    // Undoes the threshold and repeat cap, which would otherwise carry over to later tests in the
    // process.
    Common::Log::ReloadSettings();
    const auto count = [&log](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    // The first run alone reaches the end; the second is stopped with its decoder still waiting.
    // The exit lines below count 2, one for each run.
    EXPECT_EQ(count("EOF reached in video decoder"), 1u);
    EXPECT_EQ(count("Video Decoder Thread exited normally"), 2u);
    EXPECT_EQ(count("Audio Decoder Thread exited normally"), 2u);
    EXPECT_EQ(count("Demuxer Thread exited normally"), 2u);
    EXPECT_EQ(state.errors, 0);
}

TEST(AvPlayerSource, LoopingWarnsOncePerPassAndNeverEnds) {
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("audio_only.mp4")));
    FakeState state;
    AvPlayerSource source(state);
    ASSERT_TRUE(source.Init(InitData(allocator, &file), "audio_only.mp4"));
    EnableAll(source);
    source.SetLooping(true);
    ASSERT_TRUE(source.Start());
    const size_t per_pass = ReadReference(Media("audio_only.audio.txt")).ms.size();
    size_t blocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (blocks < per_pass * 3 && std::chrono::steady_clock::now() < deadline) {
        AvPlayerFrameInfo sound{};
        if (source.GetAudioData(sound))
            ++blocks;
        else
            std::this_thread::sleep_for(1ms);
    }
    // Three full passes pulled mean that the input went back to its start at least twice, which is
    // the lower bound on the warnings below.
    ASSERT_EQ(blocks, per_pass * 3);
    // The demuxer reads ahead of the pulls by at most its pool and queue, less than one pass here.
    EXPECT_GE(state.Warnings(), 2u);
    EXPECT_LE(state.Warnings(), 4u);
    for (uint32_t code : state.warnings) EXPECT_EQ(code, 0x806A00A1u);
    EXPECT_TRUE(source.IsActive());
    EXPECT_TRUE(source.Stop());
    EXPECT_EQ(state.eofs, 1);  // the stop's own end
}

// The source takes its clock as a plain function, so the time it returns lives in a global. It is
// atomic so that other threads can read it while the test moves it on.
std::atomic<int64_t> fake_now_ns{0};
AvPlayerSource::Clock::time_point FakeNow() {
    return AvPlayerSource::Clock::time_point(std::chrono::nanoseconds(fake_now_ns.load()));
}

TEST(AvPlayerSource, ClockOfAVideoOnlySource) {
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("video_only.mp4")));
    FakeState state;
    AvPlayerSource source(state, &FakeNow);
    ASSERT_TRUE(source.Init(InitData(allocator, &file), "video_only.mp4"));
    EnableAll(source);
    fake_now_ns = 1'000'000'000;
    EXPECT_EQ(source.CurrentTime(), 0u);
    ASSERT_TRUE(source.Start());
    // Time is cut down to whole milliseconds: 999999 ns still reads 0, and one more nanosecond
    // makes it 1.
    fake_now_ns += 999'999;
    EXPECT_EQ(source.CurrentTime(), 0u);
    fake_now_ns += 1;
    EXPECT_EQ(source.CurrentTime(), 1u);
    fake_now_ns += 499'000'000;
    EXPECT_EQ(source.CurrentTime(), 500u);
    source.Pause();
    fake_now_ns += 300'000'000;
    EXPECT_EQ(source.CurrentTime(), 500u);
    AvPlayerFrameInfo picture{};
    // A paused source refuses pictures even in sync mode 1, where the clock does not hold them
    // back.
    EXPECT_FALSE(source.GetVideoData(picture));
    source.Resume();
    fake_now_ns += 100'000'000;
    EXPECT_EQ(source.CurrentTime(), 600u);  // the pause is not counted
    // The running time would now be 600 + 5000 = 5600 ms; the clip's 1000 ms caps it.
    fake_now_ns += 5'000'000'000;
    EXPECT_EQ(source.CurrentTime(), 1000u);  // never beyond the duration
    EXPECT_TRUE(source.Stop());
}

TEST(AvPlayerSource, TheAudioClockGatesPictures) {
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("clip.mp4")));
    FakeState state;
    state.sync_mode = 0;
    AvPlayerSource source(state);
    ASSERT_TRUE(source.Init(InitData(allocator, &file), "clip.mp4"));
    EnableAll(source);
    ASSERT_TRUE(source.Start());
    // Without sound pulled the clock stays at 0: only the first picture is due.
    int pictures = 0;
    // The polling lasts at least 300 ms, so later pictures would come out if the clock followed
    // real time instead of the sound.
    for (int i = 0; i < 300; ++i) {
        AvPlayerFrameInfoEx picture{};
        if (source.GetVideoData(picture)) {
            EXPECT_EQ(picture.timestamp, 0u);
            ++pictures;
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pictures, 1);
    // A sound block at 1 s moves the clock there.
    for (int i = 0; i < 20000; ++i) {
        AvPlayerFrameInfo sound{};
        // Sound is not gated itself: pulling it is what moves the clock on, and the pictures wait
        // meanwhile.
        if (source.GetAudioData(sound) && sound.timestamp >= 1000) break;
        std::this_thread::sleep_for(100us);
    }
    AvPlayerFrameInfo picture{};
    ASSERT_TRUE(source.GetVideoData(picture));
    // No sound is pulled between the two calls, so the clock compared here is the one that let the
    // picture out.
    EXPECT_LE(picture.timestamp, source.CurrentTime());
    EXPECT_EQ(Get<uint32_t>(picture.details, 0), 320u);
    EXPECT_EQ(Get<uint32_t>(picture.details, 4), 240u);
    // The plain record, unlike the extended one used above, has reserved fields, and they must
    // come back zero.
    EXPECT_EQ(picture.reserved, 0u);
    EXPECT_EQ(picture.reserved2, 0u);
}

}  // namespace
