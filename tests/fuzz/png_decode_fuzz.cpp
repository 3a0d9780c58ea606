// libFuzzer target: any byte string given to the overlay's PNG decoder gives a picture of the size it states or an
// empty image, never a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "overlay/zeltor_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so that the sanitizer sees any read past its end.
    const std::vector<uint8_t> bytes(data, data + size);
    ZeltorPng::Image image;
    const bool decoded = ZeltorPng::DecodeRgba(bytes.data(), bytes.size(), image);
    const size_t expected = decoded ? size_t{image.width} * image.height * 4 : 0;
    if (image.pixels.size() != expected || (decoded && (image.width == 0 || image.height == 0)))
        std::abort();
    return 0;
}
