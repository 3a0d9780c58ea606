/*
 * Serves the embedded shader blobs as spans and builds their register blocks on demand. A block
 * cannot be a plain constant table because its first two words hold the blob's host address, so
 * MakeRegs joins that address to the fixed tail from the data include.
 */
#include "core/libraries/gnmdriver/gnm_embedded_shaders.h"

#include <array>
#include <cstdint>

namespace Libraries::GnmDriver {
namespace {

#include "core/libraries/gnmdriver/gnm_embedded_shaders_data.inc"

// The 2 stands for the address words that MakeRegs puts before the tail.
static_assert(vs_regs_tail.size() + 2 == kEmbeddedVsRegsWords);
static_assert(ps0_regs_tail.size() + 2 == kEmbeddedPsRegsWords && ps1_regs_tail.size() + 2 == kEmbeddedPsRegsWords);

template <std::size_t N, std::size_t B>
std::array<std::uint32_t, N> MakeRegs(const std::array<std::uint8_t, B>& code,
                                      const std::array<std::uint32_t, N - 2>& tail) {
    // The shift loses nothing only while the blob is 256-byte aligned. Address 0x123456789A00
    // gives regs[0] = 0x3456789A and regs[1] = 0x12.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(code.data()) >> 8;
    std::array<std::uint32_t, N> regs{};
    regs[0] = static_cast<std::uint32_t>(address);
    regs[1] = static_cast<std::uint32_t>(address >> 32);
    for (std::size_t i = 0; i < tail.size(); ++i)
        regs[i + 2] = tail[i];
    return regs;
}

}  // namespace

std::span<const std::uint8_t> EmbeddedVsShaderCode() {
    return shader_code;
}

std::span<const std::uint8_t> EmbeddedPsShaderCode(int id) {
    if (id == 0)
        return ps0_code;
    if (id == 1)
        return ps1_code;
    return {};
}

const std::uint32_t* EmbeddedVsRegs() {
    // Static storage keeps the returned pointer valid after the call.
    static const auto vs_regs = MakeRegs<kEmbeddedVsRegsWords>(shader_code, vs_regs_tail);
    return vs_regs.data();
}

const std::uint32_t* EmbeddedPsRegs(int id) {
    if (id == 0) {
        static const auto ps0_regs = MakeRegs<kEmbeddedPsRegsWords>(ps0_code, ps0_regs_tail);
        return ps0_regs.data();
    }
    if (id == 1) {
        static const auto ps1_regs = MakeRegs<kEmbeddedPsRegsWords>(ps1_code, ps1_regs_tail);
        return ps1_regs.data();
    }
    return nullptr;
}

}  // namespace Libraries::GnmDriver
