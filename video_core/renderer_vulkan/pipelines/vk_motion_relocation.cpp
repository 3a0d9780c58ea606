#include "video_core/renderer_vulkan/pipelines/vk_motion_relocation.h"

#include <array>
#include <unordered_set>

#include "shader_recompiler/motion_vectors.h"

namespace Vulkan {

namespace {

constexpr uint32_t kHeaderWords = 5;
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpConstant = 43;

struct Mapping {
    uint64_t from;
    uint64_t to;
};

// Rewrites every 64-bit integer constant within the window after one of the `from` values to the same offset
// after its `to` value (only counts them without `write`); the number found. Types precede the constants that use
// them, so one pass finds both.
uint32_t Rewrite(std::span<uint32_t> words, const std::array<Mapping, 2>& mappings, bool write = true) {
    std::unordered_set<uint32_t> wide_types;
    uint32_t rewritten = 0;
    for (size_t at = kHeaderWords; at < words.size();) {
        const uint32_t count = words[at] >> 16;
        const uint32_t opcode = words[at] & 0xFFFF;
        if (count == 0 || at + count > words.size())
            break;
        if (opcode == kOpTypeInt && count == 4 && words[at + 2] == 64)
            wide_types.insert(words[at + 1]);
        if (opcode == kOpConstant && count == 5 && wide_types.contains(words[at + 1])) {
            const uint64_t value = uint64_t{words[at + 4]} << 32 | words[at + 3];
            for (const Mapping& mapping : mappings) {
                if (mapping.from == 0 || value < mapping.from || value - mapping.from >= kMotionAddressWindow)
                    continue;
                const uint64_t moved = mapping.to + (value - mapping.from);
                if (write) {
                    words[at + 3] = static_cast<uint32_t>(moved);
                    words[at + 4] = static_cast<uint32_t>(moved >> 32);
                }
                ++rewritten;
                break;
            }
        }
        at += count;
    }
    return rewritten;
}

}  // namespace

MotionAddresses LiveMotionAddresses() {
    return {Shader::MotionVectors::params_address, Shader::MotionVectors::positions_address};
}

uint32_t UnbindMotionAddresses(std::span<uint32_t> words, const MotionAddresses& live) {
    if (live.params == 0 && live.positions == 0)
        return 0;
    return Rewrite(words, {{{live.params, kMotionParamsPlaceholder}, {live.positions, kMotionPositionsPlaceholder}}});
}

std::optional<uint32_t> BindMotionAddresses(std::span<uint32_t> words, const MotionAddresses& live) {
    if (live.params != 0 && live.positions != 0)
        return Rewrite(words,
                       {{{kMotionParamsPlaceholder, live.params}, {kMotionPositionsPlaceholder, live.positions}}});
    // No buffers to point at: a module that needs them cannot be used, one that does not is left as it is.
    if (Rewrite(words, {{{kMotionParamsPlaceholder, 0}, {kMotionPositionsPlaceholder, 0}}}, false) != 0)
        return std::nullopt;
    return 0;
}

}  // namespace Vulkan
