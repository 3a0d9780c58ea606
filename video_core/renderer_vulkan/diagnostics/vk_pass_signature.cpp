/*
 * Condenses a render pass into a 64-bit key for grouping and a line of text for reading, both
 * built from the same signature.
 */
#include "video_core/renderer_vulkan/diagnostics/vk_pass_signature.h"

#include <fmt/format.h>
#include <xxhash.h>

namespace Vulkan {

std::string FormatName(vk::Format format) {
    const std::string name = vk::to_string(format);
    if (name.rfind("invalid", 0) == 0)
        return fmt::format("invalid ( {:x} )", static_cast<uint32_t>(format));
    return name;
}

uint64_t PassKey(const PassSignature& pass) {
    // Zeroed words without padding make equal passes hash equal bytes; the last two stay zero. A
    // 1920x1080 pass has 0x0000043800000780 in the first.
    std::array<uint64_t, 14> words{};
    words[0] = uint64_t{pass.height} << 32 | pass.width;
    words[1] = pass.vs_hash;
    words[2] = pass.ps_hash;
    words[3] = static_cast<uint64_t>(pass.depth);
    for (uint32_t i = 0; i < 8; ++i) {
        // Empty slots stay zero, so trailing empty slots counted in num_colors do not change the
        // key, though PassName shows each as "-".
        if (i < pass.num_colors && pass.colors[i] != vk::Format::eUndefined)
            words[4 + i] = static_cast<uint64_t>(pass.colors[i]) + 1;
    }
    static_assert(sizeof(words) == 112);
    return XXH3_64bits(words.data(), sizeof(words));
}

std::string PassName(const PassSignature& pass) {
    std::string colors;
    for (uint32_t i = 0; i < pass.num_colors; ++i)
        colors += (pass.colors[i] == vk::Format::eUndefined ? std::string("-") : FormatName(pass.colors[i])) + " ";
    return fmt::format("pass {}x{} [{}] depth {} vs {:016x} ps {:016x}", pass.width, pass.height, colors,
                       pass.depth == vk::Format::eUndefined ? std::string("-") : FormatName(pass.depth),
                       pass.vs_hash, pass.ps_hash);
}

}  // namespace Vulkan
