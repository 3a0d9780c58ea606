// FFmpeg's container library, loaded on the first use of the video player. Linked at start it would bring some
// forty shared libraries of its own (network, disc and crypto ones among them) into every start of the program, which
// takes a noticeable part of the start-up for a library that few games call.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Libraries::AvPlayer {

struct AvformatLibrary {
    decltype(&::avformat_alloc_context) alloc_context;
    decltype(&::avformat_free_context) free_context;
    decltype(&::avformat_open_input) open_input;
    decltype(&::avformat_close_input) close_input;
    decltype(&::avformat_find_stream_info) find_stream_info;
    decltype(&::av_read_frame) read_frame;
    decltype(&::avformat_seek_file) seek_file;
    decltype(&::avio_alloc_context) avio_alloc_context;
    decltype(&::avio_context_free) avio_context_free;
    decltype(&::avio_seek) avio_seek;
};

// The library's functions, loaded once (thread-safe); a library that cannot be loaded stops the program with a
// report naming it.
const AvformatLibrary& Avformat();

}  // namespace Libraries::AvPlayer
