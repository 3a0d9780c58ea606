// The render-target register blocks of the console GPU (colour buffers, the depth buffer, its view and control
// words) and the extent hint recorded with them, as typed views over copies of their register words.
#pragma once

#include <algorithm>
#include <array>
#include <utility>
#include <cstdint>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs.h"

namespace AmdGpu {

namespace Reg {
inline constexpr std::uint32_t DepthView = 0xA002;
inline constexpr std::uint32_t HtileDataBase = 0xA005;
inline constexpr std::uint32_t DepthBufferFirst = 0xA010;  // DB_Z_INFO
inline constexpr std::uint32_t DepthControl = 0xA200;
inline constexpr std::uint32_t ColorBufferFirst = 0xA318;  // CB_COLOR0_BASE
inline constexpr std::uint32_t ColorBufferStride = 15;
inline constexpr std::uint32_t NumColorBuffers = 8;
}  // namespace Reg

namespace Detail {
constexpr std::uint32_t Bits(std::uint32_t word, unsigned first, unsigned count) {
    return static_cast<std::uint32_t>(Field(word, first, count));
}

template <std::size_t N>
std::array<std::uint32_t, N> CopyRegs(const Regs& regs, std::uint32_t first) {
    std::array<std::uint32_t, N> words{};
    std::copy_n(regs.reg_array.begin() + first, N, words.begin());
    return words;
}
}  // namespace Detail

// One colour target's 15 registers: base, pitch, slice, view, info, attributes, DCC control, CMASK and its slice,
// FMASK and its slice, the two clear words and two more.
struct ColorBuffer {
    std::array<std::uint32_t, Reg::ColorBufferStride> words{};

    static ColorBuffer FromRegs(const Regs& regs, std::uint32_t index) {
        return {Detail::CopyRegs<Reg::ColorBufferStride>(regs, Reg::ColorBufferFirst + Reg::ColorBufferStride * index)};
    }

    // Base bits 8 and up; a linear-general surface keeps its low 8 address bits in the view word.
    constexpr std::uint64_t Address() const {
        const std::uint64_t base = std::uint64_t{words[0]} << 8;
        return IsLinearGeneral() ? base | Detail::Bits(words[3], 0, 8) : base;
    }
    constexpr std::uint32_t PitchTileMax() const {
        return Detail::Bits(words[1], 0, 11);
    }
    // Pixels of one row.
    constexpr std::uint32_t Pitch() const {
        return (PitchTileMax() + 1) * 8;
    }
    constexpr std::uint32_t SliceTileMax() const {
        return Detail::Bits(words[2], 0, 22);
    }
    // Pixels of one slice.
    constexpr std::uint32_t SliceSize() const {
        return (SliceTileMax() + 1) * 64;
    }
    constexpr std::uint32_t SliceStart() const {
        return Detail::Bits(words[3], 0, 11);
    }
    constexpr std::uint32_t SliceMax() const {
        return Detail::Bits(words[3], 13, 11);
    }

    constexpr DataFormat RawDataFormat() const {
        return static_cast<DataFormat>(Detail::Bits(words[4], 2, 5));
    }
    constexpr bool IsLinearGeneral() const {
        return Detail::Bits(words[4], 7, 1) != 0;
    }
    // The 3-bit number type; 6 stands for sRGB.
    constexpr std::uint32_t RawNumberType() const {
        return Detail::Bits(words[4], 8, 3);
    }
    constexpr std::uint32_t CompSwap() const {
        return Detail::Bits(words[4], 11, 2);
    }
    constexpr bool FastClear() const {
        return Detail::Bits(words[4], 13, 1) != 0;
    }
    constexpr bool Compression() const {
        return Detail::Bits(words[4], 14, 1) != 0;
    }
    constexpr bool AltTileMode() const {
        return Detail::Bits(words[4], 31, 1) != 0;
    }
    constexpr DataFormat GetDataFmt() const {
        return RemapDataFormat(RawDataFormat());
    }
    constexpr NumberFormat GetNumberFmt() const {
        const std::uint32_t type = RawNumberType();
        const auto number = type == 6 ? NumberFormat::Srgb : static_cast<NumberFormat>(type);
        return RemapNumberFormat(number, GetDataFmt());
    }

    // The component each of the red, green, blue and alpha outputs takes (selector codes 0, 1, 4..7), from the
    // component swap and the format's component count, adjusted for the formats stored in other orders.
    constexpr std::array<std::uint8_t, 4> Swizzle() const {
        constexpr std::uint8_t R = 4, G = 5, B = 6, A = 7;
        constexpr std::uint8_t kSwizzles[4][4][4] = {
            {{R, 0, 0, 0}, {R, G, 0, 0}, {R, G, B, 0}, {R, G, B, A}},
            {{G, 0, 0, 0}, {R, A, 0, 0}, {R, G, A, 0}, {B, G, R, A}},
            {{B, 0, 0, 0}, {G, R, 0, 0}, {B, G, R, 0}, {A, B, G, R}},
            {{A, 0, 0, 0}, {A, R, 0, 0}, {A, G, R, 0}, {A, R, G, B}},
        };
        const std::uint32_t format = static_cast<std::uint32_t>(RawDataFormat());
        const std::uint32_t components = NumComponents(RawDataFormat());
        if (components == 0)
            return {0, 0, 0, 0};
        const auto& base = kSwizzles[CompSwap()][(components > 4 ? 4 : components) - 1];
        return ReorderSelectors({base[0], base[1], base[2], base[3]}, format);
    }

    constexpr std::uint32_t TileModeIndex() const {
        return Detail::Bits(words[5], 0, 5);
    }
    constexpr std::uint32_t NumFragmentsLog2() const {
        return Detail::Bits(words[5], 15, 2);
    }
    constexpr std::uint32_t NumSamples() const {
        return 1u << NumFragmentsLog2();
    }

    constexpr std::uint64_t CmaskAddress() const {
        return std::uint64_t{words[7]} << 8;
    }
    constexpr std::uint64_t FmaskAddress() const {
        return std::uint64_t{words[9]} << 8;
    }
    constexpr std::uint32_t ClearWord0() const {
        return words[11];
    }
    constexpr std::uint32_t ClearWord1() const {
        return words[12];
    }
};

// The depth target's 8 registers from Z info: Z info, stencil info, Z and stencil read bases, Z and stencil write
// bases, depth size and depth slice.
struct DepthBuffer {
    enum class ZFormat : std::uint32_t {
        Invalid = 0,
        Z16 = 1,
        Z32Float = 3,
    };
    enum class StencilFormat : std::uint32_t {
        Invalid = 0,
        Stencil8 = 1,
    };

    std::array<std::uint32_t, 8> words{};

    static DepthBuffer FromRegs(const Regs& regs) {
        return {Detail::CopyRegs<8>(regs, Reg::DepthBufferFirst)};
    }

    constexpr ZFormat GetZFormat() const {
        return static_cast<ZFormat>(Detail::Bits(words[0], 0, 2));
    }
    constexpr std::uint32_t NumSamplesLog2() const {
        return Detail::Bits(words[0], 2, 2);
    }
    constexpr std::uint32_t NumSamples() const {
        return 1u << NumSamplesLog2();
    }
    constexpr std::uint32_t TileModeIndex() const {
        return Detail::Bits(words[0], 20, 3);
    }
    // HTILE metadata is present.
    constexpr bool TileSurfaceEnable() const {
        return Detail::Bits(words[0], 29, 1) != 0;
    }
    constexpr StencilFormat GetStencilFormat() const {
        return static_cast<StencilFormat>(Detail::Bits(words[1], 0, 1));
    }
    constexpr std::uint64_t ZReadAddress() const {
        return std::uint64_t{words[2]} << 8;
    }
    constexpr std::uint64_t StencilReadAddress() const {
        return std::uint64_t{words[3]} << 8;
    }
    constexpr std::uint64_t ZWriteAddress() const {
        return std::uint64_t{words[4]} << 8;
    }
    constexpr std::uint64_t StencilWriteAddress() const {
        return std::uint64_t{words[5]} << 8;
    }
    constexpr std::uint32_t PitchTileMax() const {
        return Detail::Bits(words[6], 0, 11);
    }
    constexpr std::uint32_t HeightTileMax() const {
        return Detail::Bits(words[6], 11, 11);
    }
    constexpr std::uint32_t Pitch() const {
        return (PitchTileMax() + 1) * 8;
    }
    constexpr std::uint32_t Height() const {
        return (HeightTileMax() + 1) * 8;
    }
    constexpr std::uint32_t SliceTileMax() const {
        return Detail::Bits(words[7], 0, 22);
    }

    // Defined with the image descriptions.
    std::uint32_t GetDepthSliceSize() const;
};

// The depth target's view word.
struct DepthView {
    std::uint32_t raw = 0;

    static DepthView FromRegs(const Regs& regs) {
        return {regs[Reg::DepthView]};
    }
    constexpr std::uint32_t SliceStart() const {
        return Detail::Bits(raw, 0, 11);
    }
    constexpr std::uint32_t SliceMax() const {
        return Detail::Bits(raw, 13, 11);
    }
};

// The depth and stencil test control word.
struct DepthControl {
    std::uint32_t raw = 0;

    static DepthControl FromRegs(const Regs& regs) {
        return {regs[Reg::DepthControl]};
    }
    constexpr bool DepthWriteEnable() const {
        return Detail::Bits(raw, 2, 1) != 0;
    }
};

// The extent the game gave with a colour or depth target: width in the low 16 bits, height in the high 16 bits;
// 0 when it gave none.
union CbDbExtent {
    std::uint32_t raw = 0;

    constexpr bool Valid() const {
        return raw != 0;
    }
    constexpr std::uint32_t Width() const {
        return raw & 0xFFFF;
    }
    constexpr std::uint32_t Height() const {
        return raw >> 16;
    }
};

}  // namespace AmdGpu
