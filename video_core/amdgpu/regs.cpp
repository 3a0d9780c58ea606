#include "video_core/amdgpu/regs.h"

#include <algorithm>
#include <bit>

namespace AmdGpu {

// Set once while the Vulkan device is set up: guest multisampled surfaces become single-sampled. Kept with the
// hardware facts, as the recompiler and the caches both follow it.
bool no_msaa = false;

namespace {

constexpr std::uint32_t FloatOne = 0x3F800000;

constexpr std::array<std::uint32_t, RegArrayDefaultSize> BuildRegArrayDefault() {
    std::array<std::uint32_t, RegArrayDefaultSize> values{};
    std::size_t i = 0;
    const auto put = [&](std::uint32_t value) { values[i++] = value; };
    put(0x00000000); // 0xA080
    put(0x80000000);
    put(0x40004000);
    put(0xDEADBEEF);
    for (int pair = 0; pair < 4; ++pair) { // 0xA084 to 0xA08B
        put(0x00000000);
        put(0x40004000);
    }
    put(0xAA99AAAA); // 0xA08C
    put(0x00000000);
    put(0xDEADBEEF); // 0xA08E
    put(0xDEADBEEF);
    put(0x80000000); // 0xA090
    put(0x40004000);
    put(0x00000000); // 0xA092
    put(0x00000000);
    for (int pair = 0; pair < 16; ++pair) { // 0xA094 to 0xA0B3
        put(0x80000000);
        put(0x40004000);
    }
    for (int pair = 0; pair < 16; ++pair) { // 0xA0B4 to 0xA0D3: 0.0 and 1.0
        put(0x00000000);
        put(FloatOne);
    }
    put(0x2A00161A); // 0xA0D4
    return i == RegArrayDefaultSize ? values : throw "REG_ARRAY_DEFAULT has the wrong length";
}

struct SingleDefault {
    std::uint32_t reg;
    std::uint32_t value;
};

constexpr SingleDefault SingleDefaults[] = {
    {0xA00D, 0x40004000}, {0xA1B6, 0x00000002}, {0xA204, 0x00090000}, {0xA205, 0x00000004},
    {0xA295, 0x00000100}, {0xA296, 0x00000080}, {0xA297, 0x00000002}, {0xA2AA, 0x00001000},
    {0xA2F7, 0x00001000}, {0xA2F9, 0x00000005}, {0xA2FA, FloatOne},   {0xA2FB, FloatOne},
    {0xA2FC, FloatOne},   {0xA2FD, FloatOne},   {0xA316, 0x0000000E}, {0xA317, 0x00000010},
};

} // namespace

constinit const std::array<std::uint32_t, RegArrayDefaultSize> REG_ARRAY_DEFAULT = BuildRegArrayDefault();

void Regs::SetDefaults() {
    reg_array.fill(0);
    std::copy(REG_ARRAY_DEFAULT.begin(), REG_ARRAY_DEFAULT.end(), reg_array.begin() + RegArrayDefaultFirst);
    for (const SingleDefault& single : SingleDefaults) {
        reg_array[single.reg] = single.value;
    }
}

std::uint32_t RegDirty::Count() const {
    std::uint32_t count = 0;
    for (const std::uint64_t word : bits) {
        count += static_cast<std::uint32_t>(std::popcount(word));
    }
    return count;
}

} // namespace AmdGpu
