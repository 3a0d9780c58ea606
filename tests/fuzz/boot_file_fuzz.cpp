// libFuzzer target: any byte string given to the boot-file reader ends in an error text or a checked file,
// never in a crash or an out-of-bounds access.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/boot_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot_memory_source source(data, size);
    auto meta = std::make_unique<boot_metadata>();
    if (boot_read_metadata(source, *meta, 4096) != nullptr) return 0;
    // The image read needs image_size bytes of destination; only give one when the input could hold the image.
    if (meta->image_size <= source.remaining() + 1) {
        std::vector<unsigned char> image(meta->image_size);
        boot_read_image(source, *meta, image.data());
    }
    return 0;
}
