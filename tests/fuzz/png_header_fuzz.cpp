// libFuzzer target: any byte string given to the PNG header reader ends in a result code, never in a read outside
// the bytes or a walk that does not end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/png.h"
#include "runtime/resolve.h"

// The module's resolver is not exercised here.
const void* runtime_lookup(const export_entry*, size_t, const char*) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so that the sanitizer sees any read past its end.
    const std::vector<uint8_t> bytes(data, data + size);
    pngdec_image_info info{};
    const pngdec_header_param param{bytes.data(), uint32_t(size)};
    guest_png_parse_header(&param, &info);
    return 0;
}
