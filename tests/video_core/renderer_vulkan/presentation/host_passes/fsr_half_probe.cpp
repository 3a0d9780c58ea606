// Reads float bit patterns (hexadecimal, one a line) and prints their halves from FSR 1's truncating conversion,
// for a check against numpy.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "video_core/renderer_vulkan/presentation/host_passes/fsr_pass.h"

int main() {
    unsigned int bits = 0;
    while (std::scanf("%x", &bits) == 1) {
        float value;
        static_assert(sizeof(value) == sizeof(bits));
        std::memcpy(&value, &bits, sizeof(value));
        std::printf("%04x\n", Vulkan::HostPasses::HalfFromFloatTruncating(value));
    }
    return 0;
}
