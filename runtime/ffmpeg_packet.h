// Packets for FFmpeg's decoders. A decoder may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's end,
// so a packet never points into the game's memory: its bytes are copied into a reused buffer with zeroed padding.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

class padded_packet_buffer {
public:
    // Points `packet` at a padded copy of the bytes; false when the size does not fit a packet.
    bool fill(AVPacket* packet, const void* data, uint64_t size) {
        if (size > uint64_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
        const size_t needed = size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE;
        if (bytes_.size() < needed) bytes_.resize(needed);
        if (size) std::memcpy(bytes_.data(), data, size_t(size));
        std::memset(bytes_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = bytes_.data();
        packet->size = int(size);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};
