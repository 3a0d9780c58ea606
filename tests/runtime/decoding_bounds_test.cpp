// The decoders against the edges of the game's buffers: input that ends right before an inaccessible page (FFmpeg
// reads some bytes past a packet's end, so packets are copied), sizes in the game's records that would wrap in 32
// bits, and sideband outputs too small for the records asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "runtime/ajm.h"
#include "runtime/videodec.h"
#include "tests/runtime/media.h"

namespace {

// Bytes placed so that they end where an inaccessible page begins.
class before_guard_page {
public:
    explicit before_guard_page(const void* data, size_t size) {
        const size_t page = platform::page_size();
        pages_ = (size + page - 1) / page + 1;
        base_ = static_cast<uint8_t*>(platform::reserve_anywhere(pages_ * page));
        platform::commit(base_, (pages_ - 1) * page, platform::prot_read | platform::prot_write);
        bytes_ = base_ + (pages_ - 1) * page - size;
        std::memcpy(bytes_, data, size);
    }
    ~before_guard_page() { platform::release(base_, pages_ * platform::page_size()); }
    uint8_t* bytes() const { return bytes_; }

private:
    size_t pages_;
    uint8_t* base_;
    uint8_t* bytes_;
};

std::string cbr_file() {
    return test_media::file("cbr.mp3", "ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=1.5' -c:a libmp3lame "
                                       "-ac 2 -ar 44100 -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 \"$OUT\"");
}

TEST(DecodingBounds, PacketsEndingAtAnInaccessiblePageDecode) {
    const std::string mp3 = test_support::read_whole_file(cbr_file());
    mp3_frame_info info;
    ASSERT_EQ(runtime_mp3_parse(reinterpret_cast<const uint8_t*>(mp3.data()), mp3.size(), false, true, &info), 0);
    const before_guard_page frame(mp3.data(), size_t(info.frame_size));
    mp3_decoder* decoder = runtime_mp3_open();
    std::vector<float> out(1152 * 2);
    int channels = 0;
    EXPECT_EQ(runtime_mp3_decode(decoder, frame.bytes(), info.frame_size, out.data(), 1152, &channels), 1152);
    runtime_mp3_close(decoder);

    const std::string h264 = test_support::read_whole_file(test_media::file(
        "guard.h264", "ffmpeg -v error -f lavfi -i testsrc2=size=64x32 -frames:v 1 -c:v libx264 -preset ultrafast "
                      "-f h264 \"$OUT\""));
    ASSERT_FALSE(h264.empty());
    const before_guard_page unit(h264.data(), h264.size());
    uint8_t configuration[40] = {40}, resource[56] = {56}, control[24] = {24}, input[48] = {}, fb[24] = {24},
            picture[112] = {112};
    ASSERT_EQ(videodec_query(configuration, resource), 0);
    ASSERT_EQ(videodec_create(configuration, resource, control), 0);
    std::vector<uint8_t> buffer(64 * 32 * 3 / 2);
    const uint8_t* address = unit.bytes();
    const uint64_t size = h264.size(), buffer_size = buffer.size();
    uint8_t* buffer_address = buffer.data();
    std::memcpy(input + 8, &address, 8);
    std::memcpy(input + 16, &size, 8);
    std::memcpy(fb + 8, &buffer_address, 8);
    std::memcpy(fb + 16, &buffer_size, 8);
    EXPECT_EQ(videodec_decode(control, input, fb, picture), 0);
    uint32_t valid = 0;
    if (picture[8] == 0) videodec_flush(control, fb, picture);
    std::memcpy(&valid, picture + 8, 4);
    EXPECT_EQ(valid, 1u);
    videodec_delete(control);
}

struct context {
    uint32_t id = 0;
    context() {
        ajm_initialize(0, &id);
        ajm_module_register(id, ajm_codec_mp3, 0);
        ajm_module_register(id, ajm_codec_atrac9, 0);
    }
    ~context() { ajm_finalize(id); }
    int32_t run(std::vector<uint8_t>& batch, void* end, void* error = nullptr) {
        uint32_t batch_id = 0;
        const int32_t r = ajm_batch_start(id, batch.data(), uint32_t(static_cast<uint8_t*>(end) - batch.data()), 0,
                                          error, &batch_id);
        if (r == 0) ajm_batch_wait(id, batch_id, 0, nullptr);
        return r;
    }
};

TEST(DecodingBounds, RecordSizesThatWouldWrapStayInside) {
    context c;
    uint32_t instance = 0;
    ASSERT_EQ(ajm_instance_create(c.id, ajm_codec_atrac9, 1 | uint64_t(1) << 32, &instance), 0);
    // A RIFF header whose first chunk claims nearly 4 GiB: the next chunk would start far past the input.
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k',
                                 0xF8, 0xFF, 0xFF, 0xFF, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::vector<uint8_t> batch(256);
    uint8_t sideband[24] = {};
    int16_t out[16];
    void* end = job_run(batch.data(), instance, ajm_flag_stream, riff.data(), riff.size(), out, sizeof out, sideband,
                        sizeof sideband, nullptr);
    ASSERT_EQ(c.run(batch, end), 0);
    EXPECT_EQ(ajm_read<uint32_t>(sideband), ajm_result_not_initialized);
    EXPECT_EQ(ajm_read<uint32_t>(sideband + 8), riff.size());  // consumed all of it, never more

    // A job record whose body size runs past the batch in 32 bits wraps to a small end.
    end = job_run(batch.data(), instance, 0, riff.data(), riff.size(), out, sizeof out, sideband, 8, nullptr);
    const uint32_t huge = 0xFFFFFFF8;
    std::memcpy(batch.data() + 4, &huge, 4);
    uint8_t error[32] = {};
    EXPECT_EQ(c.run(batch, end, error), int32_t(0x80930011));
    EXPECT_EQ(ajm_read<uint64_t>(error + 8), reinterpret_cast<uint64_t>(batch.data()));
}

TEST(DecodingBounds, SidebandRecordsThatDoNotFitAreLeftOut) {
    context c;
    uint32_t instance = 0;
    ASSERT_EQ(ajm_instance_create(c.id, ajm_codec_mp3, 1, &instance), 0);
    std::vector<uint8_t> batch(256);
    uint8_t sideband[64];
    std::memset(sideband, 0xAA, sizeof sideband);
    // 20 bytes: the result (8), then no room for the stream record (16), but room for the gapless one (8).
    void* end = job_control(batch.data(), instance, ajm_flag_stream | ajm_flag_gapless | ajm_flag_reset, nullptr, 0,
                            sideband, 20, nullptr);
    ASSERT_EQ(c.run(batch, end), 0);
    EXPECT_EQ(ajm_read<uint32_t>(sideband), 0u);
    EXPECT_EQ(ajm_read<uint64_t>(sideband + 8), 0u);  // the gapless record, all zero
    for (int i = 16; i < 64; ++i) EXPECT_EQ(sideband[i], 0xAA) << i;
    // A sideband of 6 bytes has no result record; the reserved instance clears it and writes nothing more.
    std::memset(sideband, 0xAA, sizeof sideband);
    end = job_control(batch.data(), ajm_reserved_instance, 0, nullptr, 0, sideband, 6, nullptr);
    ASSERT_EQ(c.run(batch, end), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sideband[i], 0) << i;
    EXPECT_EQ(sideband[6], 0xAA);
}

}  // namespace
