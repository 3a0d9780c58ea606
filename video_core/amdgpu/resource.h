// The console GPU's image and sampler descriptors (T# and S#) and the border-colour table base, as typed views over
// the descriptor words the game writes. Shared by the shader recompiler and the image and sampler descriptions.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

// The type field of a T#. Unscoped, as the recompiler compares it with raw field values.
enum ImageType : std::uint64_t {
    Invalid = 0,
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

// The name of an image type field for messages.
constexpr const char* ImageTypeName(std::uint64_t type) {
    switch (type) {
    case Invalid:
        return "Invalid";
    case Color1D:
        return "Color1D";
    case Color2D:
        return "Color2D";
    case Color3D:
        return "Color3D";
    case Cube:
        return "Cube";
    case Color1DArray:
        return "Color1DArray";
    case Color2DArray:
        return "Color2DArray";
    case Color2DMsaa:
        return "Color2DMsaa";
    case Color2DMsaaArray:
        return "Color2DMsaaArray";
    default:
        return "Unknown";
    }
}

// A destination component selector: a constant or one of the fetched components.
enum class CompSwizzle : std::uint8_t {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

// What the red, green, blue and alpha outputs take.
struct CompMapping {
    CompSwizzle r = CompSwizzle::Red;
    CompSwizzle g = CompSwizzle::Green;
    CompSwizzle b = CompSwizzle::Blue;
    CompSwizzle a = CompSwizzle::Alpha;

    friend constexpr bool operator==(const CompMapping&, const CompMapping&) = default;
};
static_assert(sizeof(CompMapping) == 4);

// The 32-byte image descriptor, as four little-endian 64-bit words.
struct Image {
    std::array<std::uint64_t, 4> q{};

    static Image FromDwords(const std::array<std::uint32_t, 8>& dwords) {
        return Image{std::bit_cast<std::array<std::uint64_t, 4>>(dwords)};
    }

    // The byte address of level 0.
    constexpr std::uint64_t Address() const {
        return Detail::Field(q[0], 0, 38) << 8;
    }
    // Unsigned 4.8 fixed point.
    constexpr std::uint32_t MinLod() const {
        return static_cast<std::uint32_t>(Detail::Field(q[0], 40, 12));
    }
    constexpr DataFormat RawDataFormat() const {
        return static_cast<DataFormat>(Detail::Field(q[0], 52, 6));
    }
    constexpr NumberFormat RawNumberFormat() const {
        return static_cast<NumberFormat>(Detail::Field(q[0], 58, 4));
    }
    constexpr DataFormat GetDataFmt() const {
        return RemapDataFormat(RawDataFormat());
    }
    constexpr NumberFormat GetNumberFmt() const {
        return RemapNumberFormat(RawNumberFormat(), GetDataFmt());
    }

    constexpr std::uint32_t Width() const {
        return static_cast<std::uint32_t>(Detail::Field(q[1], 0, 14)) + 1;
    }
    constexpr std::uint32_t Height() const {
        return static_cast<std::uint32_t>(Detail::Field(q[1], 14, 14)) + 1;
    }
    // What the red, green, blue and alpha outputs take: the descriptor's selectors, adjusted for the data formats
    // whose host format holds the components in another order. For 4_4_4_4 each selector names the component the
    // host format holds in its place (as a colour buffer's outputs rotate the other way).
    constexpr CompMapping DstSelect() const {
        std::array<std::uint8_t, 4> s{};
        for (unsigned c = 0; c < 4; ++c)
            s[c] = static_cast<std::uint8_t>(Detail::Field(q[1], 32 + 3 * c, 3));
        const auto format = static_cast<std::uint32_t>(RawDataFormat());
        if (format == 19) {
            for (auto& selector : s)
                if (selector >= 4)
                    selector = selector == 4 ? 7 : selector - 1;
        } else {
            s = ReorderSelectors(s, format);
        }
        return {static_cast<CompSwizzle>(s[0]), static_cast<CompSwizzle>(s[1]), static_cast<CompSwizzle>(s[2]),
                static_cast<CompSwizzle>(s[3])};
    }
    constexpr std::uint32_t BaseLevel() const {
        return static_cast<std::uint32_t>(Detail::Field(q[1], 44, 4));
    }
    // The last mip level, or the log2 of the sample count for the multisampled types.
    constexpr std::uint32_t LastLevel() const {
        return static_cast<std::uint32_t>(Detail::Field(q[1], 48, 4));
    }
    constexpr std::uint32_t TileModeIndex() const {
        return static_cast<std::uint32_t>(Detail::Field(q[1], 52, 5));
    }
    constexpr bool Pow2Pad() const {
        return Detail::Field(q[1], 57, 1) != 0;
    }
    constexpr ImageType GetType() const {
        return static_cast<ImageType>(Detail::Field(q[1], 60, 4));
    }
    constexpr bool IsMsaa() const {
        return GetType() == Color2DMsaa || GetType() == Color2DMsaaArray;
    }
    constexpr std::uint32_t NumSamples() const {
        return IsMsaa() ? 1u << LastLevel() : 1u;
    }

    // The depth of a volume; the last array index of arrays and cubes.
    constexpr std::uint32_t Depth() const {
        return static_cast<std::uint32_t>(Detail::Field(q[2], 0, 13)) + 1;
    }
    constexpr std::uint32_t Pitch() const {
        return static_cast<std::uint32_t>(Detail::Field(q[2], 13, 14)) + 1;
    }
    constexpr std::uint32_t BaseArray() const {
        return static_cast<std::uint32_t>(Detail::Field(q[2], 32, 13));
    }
    constexpr std::uint32_t LastArray() const {
        return static_cast<std::uint32_t>(Detail::Field(q[2], 45, 13));
    }

    constexpr bool AltTileMode() const {
        return Detail::Field(q[3], 24, 1) != 0;
    }

    // Defined with the image descriptions.
    std::uint32_t GetBankSwizzle() const;
    std::uint32_t NumViewLayers(bool is_array) const;
};
static_assert(sizeof(Image) == 32);

// The 16-byte sampler descriptor, as four 32-bit words. Fields are returned as the raw codes the translations take.
struct Sampler {
    std::array<std::uint32_t, 4> words{};

    constexpr std::uint32_t ClampX() const {
        return Field(0, 0, 3);
    }
    constexpr std::uint32_t ClampY() const {
        return Field(0, 3, 3);
    }
    constexpr std::uint32_t ClampZ() const {
        return Field(0, 6, 3);
    }
    // The anisotropy ratio code, 0 to 4 for 1x to 16x.
    constexpr std::uint32_t MaxAnisoRatio() const {
        return Field(0, 9, 3);
    }
    constexpr std::uint32_t DepthCompareFunc() const {
        return Field(0, 12, 3);
    }
    // Unsigned, 8 fraction bits.
    constexpr std::uint32_t MinLod() const {
        return Field(1, 0, 12);
    }
    constexpr std::uint32_t MaxLod() const {
        return Field(1, 12, 12);
    }
    // Signed, 8 fraction bits.
    constexpr std::int32_t LodBias() const {
        return static_cast<std::int32_t>(Field(2, 0, 14) << 18) >> 18;
    }
    // 0 point, 1 bilinear, 2 and 3 anisotropic.
    constexpr std::uint32_t MagFilter() const {
        return Field(2, 20, 2);
    }
    constexpr std::uint32_t MinFilter() const {
        return Field(2, 22, 2);
    }
    // 0 none, 1 point, 2 linear.
    constexpr std::uint32_t MipFilter() const {
        return Field(2, 26, 2);
    }
    // The entry of the border-colour table, for the custom border colour type.
    constexpr std::uint32_t BorderColorIndex() const {
        return Field(3, 0, 12);
    }
    constexpr std::uint32_t BorderColorType() const {
        return Field(3, 30, 2);
    }

    // Defined with the samplers.
    float MaxAniso() const;

    friend constexpr bool operator==(const Sampler&, const Sampler&) = default;

private:
    constexpr std::uint32_t Field(unsigned word, unsigned first, unsigned count) const {
        return static_cast<std::uint32_t>(Detail::Field(words[word], first, count));
    }
};
static_assert(sizeof(Sampler) == 16);

// The base of the border-colour table in 256-byte units, as the draw's register state holds it. The table holds
// 16-byte entries of four floats (red, green, blue, alpha).
struct BorderColorBuffer {
    std::uint64_t base = 0;

    constexpr std::uint64_t Address() const {
        return (base << 8) & 0xFFFF'FFFF'FF00ull;
    }
    constexpr std::uint64_t EntryAddress(std::uint32_t index) const {
        return Address() + 16ull * index;
    }
};

}  // namespace AmdGpu
