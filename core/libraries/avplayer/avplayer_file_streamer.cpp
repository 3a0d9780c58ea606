/*
 * Feeds FFmpeg's demuxer with the bytes of one open game file. Init opens the file through the
 * game's callbacks, notes its size and builds an I/O context whose opaque pointer is the streamer
 * itself. FFmpeg then calls ReadPacket and Seek, which share position and file_size. The game's
 * read takes an explicit offset, so a seek only changes position and calls nothing in the game.
 */
#include "core/libraries/avplayer/avplayer_file_streamer.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "core/libraries/avplayer/avformat_library.h"

namespace Libraries::AvPlayer {

namespace {
constexpr int buffer_size = 4096;
}

AvPlayerFileStreamer::AvPlayerFileStreamer(const AvPlayerFileReplacement& replacement)
    : file_replacement(replacement) {}

AvPlayerFileStreamer::~AvPlayerFileStreamer() {
    if (avio_context) {
        // FFmpeg may have replaced the buffer given to it in Init, so the context's current one is
        // freed, and before the context that points to it.
        av_freep(&avio_context->buffer);
        Avformat().avio_context_free(&avio_context);
    }
    if (file_replacement.close && fd >= 0) file_replacement.close(file_replacement.object_ptr);
}

bool AvPlayerFileStreamer::Init(std::string_view path) {
    const std::string text(path);
    fd = file_replacement.open(file_replacement.object_ptr, text.c_str());
    if (fd < 0) return false;
    file_size = file_replacement.size(file_replacement.object_ptr);
    auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_size));
    // fd is already set here, so the destructor still closes the file after this failure.
    if (!buffer) return false;
    avio_context = Avformat().avio_alloc_context(buffer, buffer_size, 0, this, &ReadPacket, nullptr, &Seek);
    if (!avio_context) {
        av_free(buffer);
        return false;
    }
    return true;
}

void AvPlayerFileStreamer::Reset() {
    position = 0;
}

int AvPlayerFileStreamer::ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    if (self->position >= self->file_size) return AVERROR_EOF;
    uint64_t length = uint64_t(std::max(size, 0));
    // With a file of 10000 bytes and position 8192, a request for 4096 is cut to 1808.
    if (self->position + length > self->file_size) length = self->file_size - self->position;
    int32_t result = self->file_replacement.read_offset(self->file_replacement.object_ptr, buffer, self->position,
                                                        uint32_t(length));
    if (result == 0 && length != 0) return AVERROR_EOF;
    // A failed read leaves the position where it was, so that a later read starts at the right byte.
    if (result < 0) return result;
    // A game that claims more bytes than asked for still never moves the position past them.
    result = int32_t(std::min<uint64_t>(uint64_t(result), length));
    self->position += uint64_t(result);
    return result;
}

int64_t AvPlayerFileStreamer::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    // A question about the size, not a move: position stays as it is.
    if (whence & AVSEEK_SIZE) return int64_t(self->file_size);
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = int64_t(self->position) + offset; break;
    case SEEK_END: target = int64_t(self->file_size) + offset; break;
    default: return -1;
    }
    // Keeps the target inside the file: from 9900 of 10000 bytes, SEEK_CUR with 500 lands on
    // 10000, where the next read reports the end.
    target = std::clamp<int64_t>(target, 0, int64_t(self->file_size));
    self->position = uint64_t(target);
    return target;
}

}  // namespace Libraries::AvPlayer
