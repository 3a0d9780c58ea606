// The structuring benchmark's programs, shared with the test that keeps their structured output: n blocks of three
// instructions (an exec scope of v_cmpx and v_add, then s_cbranch_scc0 to a pseudo-random block at most `reach`
// blocks before or after it) and an s_endpgm.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gcn_test {

inline std::vector<std::uint32_t> BranchyProgramWords(std::uint32_t blocks, std::uint32_t reach) {
    std::vector<std::uint32_t> words;
    std::uint32_t seed = 12345;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::int64_t near = static_cast<std::int64_t>(i) +
                                  static_cast<std::int64_t>((seed >> 8) % (2 * reach + 1)) - reach;
        const auto target = static_cast<std::uint32_t>(std::clamp<std::int64_t>(near, 0, blocks - 1));
        const std::int32_t pc = static_cast<std::int32_t>(i * 12 + 8);
        const std::int32_t simm = (static_cast<std::int32_t>(target * 12) - (pc + 4)) / 4;
        words.push_back(0x7C280501);                                      // v_cmpx_gt_f32 vcc, v1, v2
        words.push_back(0x06020702);                                      // v_add_f32 v1, v2, v3
        words.push_back(0xBF840000 | static_cast<std::uint16_t>(simm));  // s_cbranch_scc0
    }
    words.push_back(0xBF810000);  // s_endpgm
    return words;
}

}  // namespace gcn_test
