/*
 * Opens libavformat at run time and fills a table of function pointers that Avformat hands out,
 * loading it on the first call.
 */
#include "core/libraries/avplayer/avformat_library.h"

#include <string>

#include "common/assert.h"
#include "platform/library.h"

namespace Libraries::AvPlayer {

namespace {

// T comes from the table member, so the compiler cannot check it against the symbol: member and
// name must be paired by hand.
template <typename T>
void Bind(void* library, T& function, const char* name) {
    function = reinterpret_cast<T>(platform::library_symbol(library, name));
    ASSERT_MSG(function, "libavformat lacks {}", name);
}

AvformatLibrary Load() {
    // The major version comes from the headers compiled against, so struct layouts agree with the
    // loaded library; major 60 gives libavformat.so.60.
    const std::string soname = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    // The handle is never closed, which keeps the pointers valid.
    void* library = platform::open_library(soname.c_str());
    ASSERT_MSG(library, "cannot load {}: {}", soname, platform::library_error());
    AvformatLibrary f{};
    Bind(library, f.alloc_context, "avformat_alloc_context");
    Bind(library, f.free_context, "avformat_free_context");
    Bind(library, f.open_input, "avformat_open_input");
    Bind(library, f.close_input, "avformat_close_input");
    Bind(library, f.find_stream_info, "avformat_find_stream_info");
    Bind(library, f.read_frame, "av_read_frame");
    Bind(library, f.seek_file, "avformat_seek_file");
    Bind(library, f.avio_alloc_context, "avio_alloc_context");
    Bind(library, f.avio_context_free, "avio_context_free");
    Bind(library, f.avio_seek, "avio_seek");
    return f;
}

}  // namespace

const AvformatLibrary& Avformat() {
    static const AvformatLibrary library = Load();
    return library;
}

}  // namespace Libraries::AvPlayer
