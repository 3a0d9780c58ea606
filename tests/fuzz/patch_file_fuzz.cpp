// libFuzzer target: any byte string given to the patch-file reader, over a small image with a relocated pointer,
// both import kinds and an empty segment, ends in an error text or an applied patch, never in a crash or a write
// outside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/patch_file.h"

// What the start-up wrapper in patch_file.cpp refers to; the target calls the reader alone.
unsigned char* image = nullptr;
[[noreturn]] void fail(const char*) { std::abort(); }
[[noreturn]] void fail_file(const char*, const char*, const char*) { std::abort(); }

namespace {

constexpr uint64_t image_size = 0x3000;
const boot_segment segments[] = {{0, 0x1000, 5}, {0x1000, 0x1000, 6}, {0x2000, 0, 4}};
const boot_relocation relocations[] = {
    {0x1100, 0, 0x10, 0}, {0x1200, 1, 0, 0}, {0x1300, 2, 0, 8}, {0x1400, 0, 0x20, 0}, {0x1400, 0, 0x20, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the image: AddressSanitizer reports any write past it.
    std::vector<unsigned char> target(image_size);
    boot_memory_source source(data, size);
    patch_summary summary;
    // Files of odd length run without relocations, so without the pointer checks.
    const bool with_relocations = size % 2 == 0;
    patch_apply(source, target.data(), segments, 3, relocations, with_relocations ? 5 : 0, summary);
    return 0;
}
