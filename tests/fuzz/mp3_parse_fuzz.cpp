// libFuzzer target: any byte string given to the MP3 frame parser, with and without its gapless-tag search, gives
// a result without reading outside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/mp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that AddressSanitizer sees any read past the end.
    const std::vector<uint8_t> bytes(data, data + size);
    mp3_frame_info info;
    for (const bool tags : {false, true})
        for (const bool layer3 : {false, true}) runtime_mp3_parse(bytes.data(), bytes.size(), tags, layer3, &info);
    return 0;
}
