// The video decoder library on FFmpeg's H.264 decoder. Each decode call sends one access unit and returns at most
// one picture, written into the game's frame buffer as NV12 with a 64-byte pitch and a height rounded up to 16
// rows; pictures in other pixel formats go through FFmpeg's scaler first.
#include "runtime/videodec.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/nv12_copy.h"
#include "runtime/ffmpeg_packet.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// Wraps an FFmpeg decoder behind six calls that exchange plain byte records, read and written at
// fixed offsets. Create leaves a pointer to a heap-allocated state record in the caller's control
// record, and decode, flush, reset and delete find their state through it, so create has to
// succeed first. Decode and flush run the same output checks and end in the same receive step,
// which converts if needed, copies the pixels and fills in the picture record. No lock guards the
// state, so calls on one control record must not overlap.
constexpr int32_t error_failed = int32_t(0x80C10000);
constexpr int32_t error_bad_size = int32_t(0x80C10002);
constexpr int32_t error_no_decoder = int32_t(0x80C10003);
constexpr int32_t error_bad_au_size = int32_t(0x80C10009);
constexpr int32_t error_bad_au_address = int32_t(0x80C1000A);
constexpr int32_t error_frame_buffer_size = int32_t(0x80C1000B);
constexpr int32_t error_bad_frame_buffer = int32_t(0x80C1000C);
constexpr int32_t error_null = int32_t(0x80C1000F);

// Byte sizes of the callers' records, counting the 8-byte size field at the start of each. The
// clearing code below relies on that by starting at byte 8 and clearing size - 8 bytes.
constexpr uint64_t configuration_size = 40, resource_size = 56, control_size = 24, frame_buffer_size = 24,
                   picture_size = 112;

// Owns everything one decoder needs between calls. The scaler starts as null and is made only when
// a picture arrives in a format other than NV12.
struct decoder_record {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* converted = nullptr;
    SwsContext* scaler = nullptr;
    padded_packet_buffer input;

    // The FFmpeg free functions accept null, so a record that create abandons half built is
    // destroyed correctly too.
    ~decoder_record() {
        sws_freeContext(scaler);
        av_frame_free(&converted);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Goes through memcpy so that a record needs no particular alignment and no matching C++ type. T
// alone decides how many bytes are read, so it must match the field's width.
template <typename T>
T field(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}

// Callers spell T out because it sets the number of bytes written; a deduced wider type would
// spill into the next field.
template <typename T>
void set_field(void* record, size_t offset, T v) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof v);
}

// The caller must store the record's size in its first 8 bytes before the call. The pointer is
// read at once, so null checks come first.
bool sized(const void* record, uint64_t size) { return field<uint64_t>(record, 0) == size; }

// Works for any nonzero step, not just powers of two: align_up(1080, 16) is 1095 / 16 * 16 = 68 *
// 16 = 1088.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

decoder_record* decoder_of(const void* control) { return field<decoder_record*>(control, 8); }

// Receives one picture into the frame buffer: 0 (valid or not), or an error.
int32_t receive_picture(decoder_record* d, void* frame_buffer, void* picture) {
    const int received = avcodec_receive_frame(d->context, d->frame);
    // Needing more input, or being fully drained, is not an error: the call succeeds and the flag
    // that check_output cleared tells the caller there is no picture.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
    if (received < 0) return error_failed;
    const AVFrame* f = d->frame;
    if (f->format != AV_PIX_FMT_NV12) {
        // Reuses the scaler while size and format stay the same, and otherwise frees it and makes
        // a new one. The old pointer may be gone afterwards, so the result must replace it even
        // when it is null.
        d->scaler = sws_getCachedContext(d->scaler, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                         AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!d->scaler) return error_failed;
        // Releases the previous conversion's buffer. This also resets the frame's fields, so
        // format and size have to be set after it and before the new buffer is requested.
        av_frame_unref(d->converted);
        d->converted->format = AV_PIX_FMT_NV12;
        d->converted->width = f->width;
        d->converted->height = f->height;
        if (av_frame_get_buffer(d->converted, 0) < 0) return error_failed;
        if (sws_scale(d->scaler, f->data, f->linesize, 0, f->height, d->converted->data, d->converted->linesize) < 0)
            return error_failed;
        f = d->converted;
    }
    const uint64_t w = uint64_t(f->width), h = uint64_t(f->height);
    const uint64_t pitch = align_up(w, 64), height = align_up(h, 16);
    uint8_t* buffer = field<uint8_t*>(frame_buffer, 8);
    // A 1920x1080 picture has pitch 1920 and height 1088, so it needs 1920 * 1088 * 3 / 2 =
    // 3133440 bytes. The test must precede the copy, which writes by pitch and height.
    if (w == 0 || h == 0 || pitch * height * 3 / 2 > field<uint64_t>(frame_buffer, 16)) return error_frame_buffer_size;
    copy_nv12_picture(buffer, pitch, height, f->data, f->linesize, w, h);

    // Clears everything but the size field, so a reused record keeps nothing from an earlier
    // picture.
    std::memset(static_cast<uint8_t*>(picture) + 8, 0, picture_size - 8);
    set_field<uint32_t>(picture, 8, 1);
    set_field<uint32_t>(picture, 16, uint32_t(align_up(w, 16)));
    set_field<uint32_t>(picture, 20, uint32_t(pitch));
    set_field<uint32_t>(picture, 24, uint32_t(height));
    // Timestamps, attached value and colour primaries come from the decoded frame, not from f:
    // after a conversion f is the scaled copy, which was given only format, size and pixels.
    set_field<uint64_t>(picture, 32, uint64_t(d->frame->pts));
    set_field<uint64_t>(picture, 40, uint64_t(d->frame->reordered_opaque));
    set_field<uint8_t>(picture, 62, uint8_t(d->frame->color_primaries));
    // The padding at the right and bottom: for 1920x1080 these are 0 columns and 1088 - 1080 = 8
    // rows.
    set_field<uint32_t>(picture, 72, uint32_t(pitch - w));
    set_field<uint32_t>(picture, 80, uint32_t(height - h));
    av_frame_unref(d->frame);
    return 0;
}

// The checks that decode and flush share: 0, or the error.
int32_t check_output(void* control, void* frame_buffer, void* picture) {
    if (!control || !frame_buffer || !picture) return error_null;
    if (!sized(control, control_size) || !sized(frame_buffer, frame_buffer_size) || !sized(picture, picture_size))
        return error_bad_size;
    if (!decoder_of(control)) return error_no_decoder;
    if (!field<void*>(frame_buffer, 8)) return error_bad_frame_buffer;
    // Reset only once every check has passed, so a call rejected here leaves the picture record
    // untouched.
    set_field<uint32_t>(picture, 8, 0);
    return 0;
}

}  // namespace

int32_t videodec_query(const void* configuration, void* resource) {
    if (!configuration || !resource) return error_null;
    if (!sized(configuration, configuration_size) || !sized(resource, resource_size)) return error_bad_size;
    int64_t width = field<int32_t>(configuration, 20), height = field<int32_t>(configuration, 24);
    // One non-positive dimension discards both, so a default width is never paired with a given
    // height.
    if (width <= 0 || height <= 0) {
        const bool uhd = field<uint32_t>(configuration, 16) >= 150;
        width = uhd ? 3840 : 1920;
        height = uhd ? 2160 : 1080;
    }
    // For 1920x1080: 2048 * 1088 * 3 / 2 + 16384 = 3358720 bytes. The width is rounded to 256
    // here, coarser than the 64-byte pitch used for output, so the estimate covers the written
    // picture.
    const uint64_t frame_bytes = align_up(uint64_t(width), 256) * align_up(uint64_t(height), 16) * 3 / 2 + 16384;
    const int32_t references = field<int32_t>(configuration, 28);
    // Four references give 6 frames, and zero or a negative count gives 10.
    const uint64_t frames = references > 0 ? uint64_t(references) + 2 : 10;
    std::memset(static_cast<uint8_t*>(resource) + 8, 0, resource_size - 8);
    set_field<uint64_t>(resource, 8, 16777216);
    set_field<uint64_t>(resource, 24, frames * frame_bytes + 8388608);
    set_field<uint64_t>(resource, 40, frame_bytes);
    set_field<uint32_t>(resource, 48, 256);
    return 0;
}

int32_t videodec_create(const void* configuration, const void* resource, void* control) {
    if (!configuration || !resource || !control) return error_null;
    if (!sized(configuration, configuration_size) || !sized(resource, resource_size) || !sized(control, control_size))
        return error_bad_size;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return error_failed;
    // Held by a unique_ptr until the codec is open, so each early return below frees what was
    // allocated and leaves the control record unwritten.
    auto d = std::make_unique<decoder_record>();
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    d->converted = av_frame_alloc();
    if (!d->context || !d->packet || !d->frame || !d->converted) return error_failed;
    if (avcodec_open2(d->context, codec, nullptr) < 0) return error_failed;
    set_field<decoder_record*>(control, 8, d.release());
    set_field<uint64_t>(control, 16, 1);
    return 0;
}

int32_t videodec_decode(void* control, const void* input, void* frame_buffer, void* picture) {
    if (!input) return error_null;
    if (const int32_t r = check_output(control, frame_buffer, picture)) return r;
    decoder_record* d = decoder_of(control);
    const uint8_t* unit = field<const uint8_t*>(input, 8);
    const uint64_t size = field<uint64_t>(input, 16);
    if (!unit) return error_bad_au_address;
    // The upper bound is the largest int, the type of FFmpeg's packet size.
    if (size < 1 || size > 0x7FFFFFFF) return error_bad_au_size;
    if (!d->input.fill(d->packet, unit, size)) return error_bad_au_size;
    d->packet->pts = int64_t(field<uint64_t>(input, 24));
    d->packet->dts = int64_t(field<uint64_t>(input, 32));
    // The attached value travels with the packet to the frames decoded from it.
    d->context->reordered_opaque = int64_t(field<uint64_t>(input, 40));
    int r = avcodec_send_packet(d->context, d->packet);
    // End of file here means an earlier flush put the decoder into draining, where it takes no
    // input. Flushing its buffers ends that state, and the same packet is sent again.
    if (r == AVERROR_EOF) {
        avcodec_flush_buffers(d->context);
        r = avcodec_send_packet(d->context, d->packet);
    }
    // The packet is reused by the next call, so it must not keep pointing at this call's input.
    d->packet->data = nullptr;
    d->packet->size = 0;
    if (r < 0) return error_failed;
    return receive_picture(d, frame_buffer, picture);
}

int32_t videodec_flush(void* control, void* frame_buffer, void* picture) {
    if (const int32_t r = check_output(control, frame_buffer, picture)) return r;
    decoder_record* d = decoder_of(control);
    // A null packet starts draining. Repeating it on later flushes only reports end of file, so
    // the result is ignored; each flush then hands out one more delayed picture until none is
    // left.
    avcodec_send_packet(d->context, nullptr);
    return receive_picture(d, frame_buffer, picture);
}

int32_t videodec_reset(void* control) {
    if (!control) return error_null;
    decoder_record* d = decoder_of(control);
    if (!d) return error_no_decoder;
    // Drops buffered pictures and reference state but keeps the codec open, so decoding can go on
    // with the same control record.
    avcodec_flush_buffers(d->context);
    return 0;
}

int32_t videodec_delete(void* control) {
    if (!control) return error_null;
    decoder_record* d = decoder_of(control);
    if (!d) return error_no_decoder;
    delete d;
    // Clearing the pointer makes later calls on this control record return error_no_decoder
    // instead of using freed memory.
    set_field<decoder_record*>(control, 8, nullptr);
    return 0;
}

namespace {

const export_entry exports[] = {
    {"sceVideodecQueryResourceInfo", host_procedure(videodec_query)},
    {"sceVideodecCreateDecoder", host_procedure(videodec_create)},
    {"sceVideodecDecode", host_procedure(videodec_decode)},
    {"sceVideodecFlush", host_procedure(videodec_flush)},
    {"sceVideodecReset", host_procedure(videodec_reset)},
    {"sceVideodecDeleteDecoder", host_procedure(videodec_delete)},
};

}  // namespace

// The length is taken from the table itself, so a new export needs only a new row.
const void* runtime_videodec_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}
