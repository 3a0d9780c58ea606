// The console GPU's data and number formats: the codes that surface registers and descriptors carry, their names,
// component counts and element sizes, and the remapping the register and descriptor readers apply before a format
// is translated. Shared by the shader recompiler and the image descriptions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace AmdGpu {

enum class DataFormat : std::uint32_t {
    FormatInvalid = 0,
    Format8 = 1,
    Format16 = 2,
    Format8_8 = 3,
    Format32 = 4,
    Format16_16 = 5,
    Format10_11_11 = 6,
    Format11_11_10 = 7,
    Format10_10_10_2 = 8,
    Format2_10_10_10 = 9,
    Format8_8_8_8 = 10,
    Format32_32 = 11,
    Format16_16_16_16 = 12,
    Format32_32_32 = 13,
    Format32_32_32_32 = 14,
    Format5_6_5 = 16,
    Format1_5_5_5 = 17,
    Format5_5_5_1 = 18,
    Format4_4_4_4 = 19,
    Format8_24 = 20,
    Format24_8 = 21,
    FormatX24_8_32 = 22,
    FormatGB_GR = 32,
    FormatBG_RG = 33,
    Format5_9_9_9 = 34,
    FormatBc1 = 35,
    FormatBc2 = 36,
    FormatBc3 = 37,
    FormatBc4 = 38,
    FormatBc5 = 39,
    FormatBc6 = 40,
    FormatBc7 = 41,
};

enum class NumberFormat : std::uint32_t {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
    Srgb = 9,
    Ubnorm = 10,
    UbnormNz = 11,
    Ubint = 12,
    Unscaled = 13,
};

namespace Detail {

// `count` bits of a register or descriptor word from bit `first` on.
constexpr std::uint64_t Field(std::uint64_t word, unsigned first, unsigned count) {
    return (word >> first) & ((std::uint64_t{1} << count) - 1);
}

struct DataFormatRow {
    std::string_view name;
    std::uint32_t components;
    std::uint32_t bits_per_block;
    std::uint32_t bits_per_element;
};

// Indexed by data-format code; the codes that name no format have an empty name, no components and all-ones sizes.
inline constexpr DataFormatRow kNoFormat{"", 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
inline constexpr std::array<DataFormatRow, 42> kDataFormats{{
    {"FormatInvalid", 0, 0, 0},
    {"Format8", 1, 8, 8},
    {"Format16", 1, 16, 16},
    {"Format8_8", 2, 16, 16},
    {"Format32", 1, 32, 32},
    {"Format16_16", 2, 32, 32},
    {"Format10_11_11", 3, 32, 32},
    {"Format11_11_10", 3, 32, 32},
    {"Format10_10_10_2", 4, 32, 32},
    {"Format2_10_10_10", 4, 32, 32},
    {"Format8_8_8_8", 4, 32, 32},
    {"Format32_32", 2, 64, 64},
    {"Format16_16_16_16", 4, 64, 64},
    {"Format32_32_32", 3, 96, 96},
    {"Format32_32_32_32", 4, 128, 128},
    kNoFormat,
    {"Format5_6_5", 3, 16, 16},
    {"Format1_5_5_5", 4, 16, 16},
    {"Format5_5_5_1", 4, 16, 16},
    {"Format4_4_4_4", 4, 16, 16},
    {"Format8_24", 2, 32, 32},
    {"Format24_8", 2, 32, 32},
    {"FormatX24_8_32", 2, 64, 64},
    kNoFormat, kNoFormat, kNoFormat, kNoFormat, kNoFormat, kNoFormat, kNoFormat, kNoFormat, kNoFormat,
    {"FormatGB_GR", 3, 16, 16},
    {"FormatBG_RG", 3, 16, 16},
    {"Format5_9_9_9", 4, 32, 32},
    // Block formats: bits of one 4x4 block, and bits per texel.
    {"FormatBc1", 4, 64, 4},
    {"FormatBc2", 4, 128, 8},
    {"FormatBc3", 4, 128, 8},
    {"FormatBc4", 1, 64, 4},
    {"FormatBc5", 2, 128, 8},
    {"FormatBc6", 3, 128, 8},
    {"FormatBc7", 4, 128, 8},
}};

// Codes come straight from guest descriptors, so a code past the table reads as a nameless one instead of stopping.
constexpr const DataFormatRow& RowOf(DataFormat format) {
    const auto code = static_cast<std::uint32_t>(format);
    return code < kDataFormats.size() ? kDataFormats[code] : kNoFormat;
}

inline constexpr std::array<std::string_view, 14> kNumberFormatNames{
    "Unorm", "Snorm", "Uscaled", "Sscaled", "Uint", "Sint", "SnormNz",
    "Float", "",      "Srgb",    "Ubnorm",  "UbnormNz", "Ubint", "Unscaled",
};

}  // namespace Detail

// The format's name; empty for a code that names no format.
constexpr std::string_view NameOf(DataFormat format) {
    return Detail::RowOf(format).name;
}
constexpr std::string_view NameOf(NumberFormat format) {
    const auto code = static_cast<std::uint32_t>(format);
    return code < Detail::kNumberFormatNames.size() ? Detail::kNumberFormatNames[code] : std::string_view{};
}

constexpr std::uint32_t NumComponents(DataFormat format) {
    return Detail::RowOf(format).components;
}
// Bits of one element, or of one 4x4 block for the block-compressed formats.
constexpr std::uint32_t NumBitsPerBlock(DataFormat format) {
    return Detail::RowOf(format).bits_per_block;
}
// Bits of one element (a texel's share of its block for the block-compressed formats).
constexpr std::uint32_t NumBitsPerElement(DataFormat format) {
    return Detail::RowOf(format).bits_per_element;
}

constexpr bool IsBlockCompressed(DataFormat format) {
    return format >= DataFormat::FormatBc1 && format <= DataFormat::FormatBc7;
}

// The data format a colour buffer or descriptor is read as: the reversed-order variants of three packed formats
// are taken as their counterpart, which is the one the host format tables carry.
constexpr DataFormat RemapDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    default:
        return format;
    }
}

// The number format a descriptor's data is read with: scaled formats read as integers, 32-bit unorm channels and
// 8-bit floats as raw integers, sRGB only where the block format has colour channels.
constexpr NumberFormat RemapNumberFormat(NumberFormat number, DataFormat data) {
    switch (number) {
    case NumberFormat::Unorm:
        return data == DataFormat::Format32 || data == DataFormat::Format32_32 || data == DataFormat::Format32_32_32 ||
                       data == DataFormat::Format32_32_32_32
                   ? NumberFormat::Uint
                   : NumberFormat::Unorm;
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Float:
        return data == DataFormat::Format8 ? NumberFormat::Uint : NumberFormat::Float;
    case NumberFormat::Srgb:
        return data == DataFormat::FormatBc4 || data == DataFormat::FormatBc5 || data == DataFormat::FormatBc6
                   ? NumberFormat::Unorm
                   : NumberFormat::Srgb;
    case NumberFormat::Ubnorm:
        return NumberFormat::Unorm;
    default:
        return number;
    }
}

// Output selectors (0, 1, 4..7 for red, green, blue, alpha outputs) reordered as data format `format` stores its
// components: one-channel formats read alpha as red, the reversed packed formats swap or reverse the outputs, and
// 4_4_4_4 rotates them. Shared by colour buffers and buffer and image descriptors.
constexpr std::array<std::uint8_t, 4> ReorderSelectors(std::array<std::uint8_t, 4> out, std::uint32_t format) {
    switch (format) {
    case 1:
    case 2:
    case 4:
        for (auto& selector : out)
            selector = selector == 7 ? 4 : selector;
        break;
    case 7:
    case 16:
    case 17:
        std::swap(out[0], out[2]);
        break;
    case 8:
        out = {out[3], out[2], out[1], out[0]};
        break;
    case 19:
        out = {out[1], out[2], out[3], out[0]};
        break;
    default:
        break;
    }
    return out;
}

}  // namespace AmdGpu
