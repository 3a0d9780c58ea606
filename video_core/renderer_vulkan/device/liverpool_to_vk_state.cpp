// Draw-state enumerations of the console GPU's registers to Vulkan values.
#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "common/logging/log.h"
#include "video_core/amdgpu/number_conversions.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

namespace Vulkan::LiverpoolToVK {

// Unknown codes such as 0, 7 or 8 are logged and give nullopt, which leaves the decision to the
// caller. Three codes end as patch lists (9, 17 and 19), so whoever must tell them apart needs the
// code itself and not just the topology.
std::optional<vk::PrimitiveTopology> TryPrimitiveType(uint32_t type) {
    using T = vk::PrimitiveTopology;
    switch (type) {
    case 1:
        return T::ePointList;
    case 2:
        return T::eLineList;
    case 3:
        return T::eLineStrip;
    case 4:
        return T::eTriangleList;
    case 5:
        return T::eTriangleFan;
    case 6:
        return T::eTriangleStrip;
    case 9:
    case 17:  // rectangle list, expanded by generated tessellation stages
    case 19:  // quad list, likewise
        return T::ePatchList;
    case 10:
        return T::eLineListWithAdjacency;
    case 11:
        return T::eLineStripWithAdjacency;
    case 12:
        return T::eTriangleListWithAdjacency;
    case 13:
        return T::eTriangleStripWithAdjacency;
    case 20:
        LOG_WARNING("Render.Vulkan", "Unimplemented primitive type, using TriangleStrip.");
        return T::eTriangleStrip;
    case 21:
        return T::eTriangleFan;
    default:
        LOG_WARNING("Render.Vulkan", "Unimplemented primitive type: {}", type);
        return std::nullopt;
    }
}

// Answers from the register code because the topology does not settle it: 9, 17 and 19 become
// patch lists alike, yet 9 and 19 return true and 17 returns false. Points and lines (1, 2, 3, 10,
// 11) have no faces and return false, as do unknown codes.
bool IsPrimitiveCulled(uint32_t type) {
    switch (type) {
    case 4:
    case 5:
    case 6:
    case 9:
    case 12:
    case 13:
    case 19:
    case 20:
    case 21:
        return true;
    default:
        return false;
    }
}

std::optional<vk::PolygonMode> TryPolygonMode(uint32_t mode) {
    switch (mode) {
    case 0:
        return vk::PolygonMode::ePoint;
    case 1:
        return vk::PolygonMode::eLine;
    case 2:
        return vk::PolygonMode::eFill;
    default:
        return std::nullopt;
    }
}

// The two bits line up with Vulkan's front (1) and back (2) flags, so the value passes through
// unchanged: 0 culls nothing, 3 culls both faces. The bound keeps undefined flag bits out.
std::optional<vk::CullModeFlags> TryCullMode(uint32_t mode) {
    if (mode > 3)
        return std::nullopt;
    return vk::CullModeFlags{mode};
}

std::optional<vk::FrontFace> TryFrontFace(uint32_t face) {
    if (face > 1)
        return std::nullopt;
    return face == 0 ? vk::FrontFace::eCounterClockwise : vk::FrontFace::eClockwise;
}

// Codes 10 to 15 are accepted with a warning and leave the stencil value as it is, while 16 and up
// give nullopt. Codes 3 and 4 share Replace, so the difference between them is lost here.
std::optional<vk::StencilOp> TryStencilOp(uint32_t op) {
    using S = vk::StencilOp;
    switch (op) {
    case 0:
        return S::eKeep;
    case 1:
        return S::eZero;
    case 2:
        LOG_WARNING("Render.Vulkan", "Unsupported stencil op {}, using Replace.", op);
        return S::eReplace;
    case 3:
    case 4:
        return S::eReplace;
    case 5:
        return S::eIncrementAndClamp;
    case 6:
        return S::eDecrementAndClamp;
    case 7:
        return S::eInvert;
    case 8:
        return S::eIncrementAndWrap;
    case 9:
        return S::eDecrementAndWrap;
    default:
        if (op <= 15) {
            LOG_WARNING("Render.Vulkan", "Unsupported bitwise stencil op {}, using Keep.", op);
            return S::eKeep;
        }
        return std::nullopt;
    }
}

std::optional<vk::CompareOp> TryCompareOp(uint32_t func) {
    if (func > 7)
        return std::nullopt;
    return static_cast<vk::CompareOp>(func);
}

std::optional<vk::BlendFactor> TryBlendFactor(uint32_t factor) {
    using B = vk::BlendFactor;
    constexpr B kFactors[21] = {
        B::eZero,          B::eOne,           B::eSrcColor,           B::eOneMinusSrcColor,   B::eSrcAlpha,
        B::eOneMinusSrcAlpha, B::eDstAlpha,   B::eOneMinusDstAlpha,   B::eDstColor,           B::eOneMinusDstColor,
        B::eSrcAlphaSaturate, B::eZero,       B::eZero,               B::eConstantColor,      B::eOneMinusConstantColor,
        B::eSrc1Color,     B::eOneMinusSrc1Color, B::eSrc1Alpha,      B::eOneMinusSrc1Alpha,  B::eConstantAlpha,
        B::eOneMinusConstantAlpha,
    };
    // Codes 11 and 12 have no factor; their eZero entries just keep the later ones at their index,
    // so that 13 still finds eConstantColor. They must be turned away here, or they would pass as
    // a real zero factor.
    if (factor > 20 || factor == 11 || factor == 12) {
        LOG_WARNING("Render.Vulkan", "Unknown blend factor: {}", factor);
        return std::nullopt;
    }
    return kFactors[factor];
}

// The order differs from Vulkan's, where reverse subtract is 2, min 3 and max 4, so a cast would
// pick the wrong operation for those three codes.
std::optional<vk::BlendOp> TryBlendOp(uint32_t func) {
    using B = vk::BlendOp;
    switch (func) {
    case 0:
        return B::eAdd;
    case 1:
        return B::eSubtract;
    case 2:
        return B::eMin;
    case 3:
        return B::eMax;
    case 4:
        return B::eReverseSubtract;
    default:
        LOG_WARNING("Render.Vulkan", "Unknown blend op: {}", func);
        return std::nullopt;
    }
}

// The code is the operation's truth table as a byte, with 0xCC for the source and 0xAA for the
// destination. Applying an operation to those two bytes gives its code: 0xCC & 0xAA is 0x88, And;
// 0xCC ^ 0xAA is 0x66, Xor; ~0xCC | 0xAA is 0xBB, OrInverted. Codes that depend on these two
// operands alone repeat one hex digit; 0x5A does not, so it is approximated.
std::optional<vk::LogicOp> TryLogicOp(uint32_t rop3) {
    using L = vk::LogicOp;
    switch (rop3) {
    case 0x00:
        return L::eClear;
    case 0x11:
        return L::eNor;
    case 0x22:
        return L::eAndInverted;
    case 0x33:
        return L::eCopyInverted;
    case 0x44:
        return L::eAndReverse;
    case 0x55:
        return L::eInvert;
    case 0x5A:
        LOG_WARNING("Render.Vulkan", "Unimplemented logic op {:#x}, using closest equivalent", rop3);
        return L::eXor;
    case 0x66:
        return L::eXor;
    case 0x77:
        return L::eNand;
    case 0x88:
        return L::eAnd;
    case 0x99:
        return L::eEquivalent;
    case 0xAA:
        return L::eNoOp;
    case 0xBB:
        return L::eOrInverted;
    case 0xCC:
        return L::eCopy;
    case 0xDD:
        return L::eOrReverse;
    case 0xEE:
        return L::eOr;
    case 0xFF:
        return L::eSet;
    default:
        LOG_WARNING("Render.Vulkan", "Unknown logic op {}", rop3);
        return std::nullopt;
    }
}

namespace {

float Unorm(uint32_t value, uint32_t bits) {
    return static_cast<float>(value) / static_cast<float>((1u << bits) - 1);
}

// Two's complement of `bits` bits, unclamped.
float Snorm(uint32_t value, uint32_t bits) {
    // The left shift puts the field's sign bit in bit 31 and the arithmetic shift back copies it
    // downward. For 8 bits, 0x81 becomes -127 and gives -1.0, while 0x80 becomes -128 and gives
    // about -1.008.
    const int32_t shift = 32 - static_cast<int32_t>(bits);
    const int32_t v = static_cast<int32_t>(value << shift) >> shift;
    return static_cast<float>(v) / static_cast<float>((1u << (bits - 1)) - 1);
}

// Decodes a 16-bit float. The 25 is the exponent bias of 15 plus the 10 mantissa bits, because the
// mantissa is scaled as a whole number: 0x3C00 has exponent 15 and mantissa 0, so 1024 times 2 to
// the power -10 is 1.0. Exponent 0 has no hidden bit, so 0x0001 is 2 to the power -24.
float Half(uint32_t bits) {
    const uint32_t sign = bits >> 15 & 1, exponent = bits >> 10 & 0x1F, mantissa = bits & 0x3FF;
    float value;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

uint32_t Field(uint32_t word, uint32_t offset, uint32_t count) {
    return count == 32 ? word : word >> offset & ((1u << count) - 1);
}

}  // namespace

// Unpacks the clear words into c, lowest bits first, then routes the components to red, green,
// blue and alpha through the buffer's swizzle. Components the format lacks keep the defaults 0, 0,
// 0, 1. An unsupported format or number type is logged and still yields a value, built from those
// defaults.
vk::ClearValue ColorBufferClearValue(const AmdGpu::ColorBuffer& buffer) {
    using DF = AmdGpu::DataFormat;
    using NF = AmdGpu::NumberFormat;
    const std::array<uint8_t, 4> swizzle = buffer.Swizzle();
    const DF format = buffer.RawDataFormat();
    const uint32_t type = buffer.RawNumberType();
    const NF number = type == 6 ? NF::Srgb : static_cast<NF>(type);
    const uint32_t w0 = buffer.ClearWord0(), w1 = buffer.ClearWord1();
    const bool integer = number == NF::Uint || number == NF::Sint;
    // Components as 32-bit patterns: floats by their bits, integers as they are.
    std::array<uint32_t, 4> c{0, 0, 0, integer ? 1u : std::bit_cast<uint32_t>(1.0f)};
    const auto f = [](float value) { return std::bit_cast<uint32_t>(value); };
    const auto refuse = [&] {
        LOG_ERROR("Render.Vulkan", "Unsupported number type {} for format {}", AmdGpu::NameOf(number),
                  AmdGpu::NameOf(format));
    };
    // Fields of w0 (and w1): {word, offset, bits} per component.
    struct F {
        uint32_t word, offset, bits;
    };
    // The number type is the same for the whole list, so a refusal comes at the first field and
    // leaves c at its defaults. With raw_int an integer component takes the whole word: for w0 =
    // 0x1FF, Format8 gets 0x1FF while the first component of Format8_8 gets 0xFF.
    const auto fields = [&](std::initializer_list<F> list, bool srgb_ok, bool half_ok, bool raw_int) {
        size_t i = 0;
        for (const F& field : list) {
            const uint32_t v = Field(field.word == 0 ? w0 : w1, field.offset, field.bits);
            switch (number) {
            case NF::Unorm:
                c[i] = f(Unorm(v, field.bits));
                break;
            case NF::Srgb:
                if (!srgb_ok)
                    return refuse();
                c[i] = f(Unorm(v, field.bits));
                break;
            case NF::Snorm:
                c[i] = f(Snorm(v, field.bits));
                break;
            case NF::Uint:
            case NF::Sint:
                c[i] = raw_int ? (field.word == 0 ? w0 : w1) : v;
                break;
            case NF::Float:
                if (!half_ok)
                    return refuse();
                c[i] = f(Half(v));
                break;
            default:
                return refuse();
            }
            ++i;
        }
    };
    // Raw 32-bit words for integer and float types; other types refused.
    const auto raw = [&](std::initializer_list<uint32_t> words) {
        if (!integer && number != NF::Float)
            return refuse();
        size_t i = 0;
        for (const uint32_t word : words)
            c[i++] = word;
    };
    switch (format) {
    case DF::Format8:
        fields({{0, 0, 8}}, true, false, true);
        break;
    case DF::Format16:
        fields({{0, 0, 16}}, false, true, true);
        break;
    case DF::Format8_8:
        fields({{0, 0, 8}, {0, 8, 8}}, true, false, false);
        break;
    case DF::Format32:
        raw({w0});
        break;
    case DF::Format16_16:
        fields({{0, 0, 16}, {0, 16, 16}}, false, true, false);
        break;
    case DF::Format10_10_10_2:
        // The format name runs from the highest bits to the lowest and the list from the lowest
        // up, so the 2-bit field is c[0] here but c[3] in Format2_10_10_10.
        fields({{0, 0, 2}, {0, 2, 10}, {0, 12, 10}, {0, 22, 10}}, false, false, false);
        break;
    case DF::Format2_10_10_10:
        fields({{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 2}}, false, false, false);
        break;
    case DF::Format8_8_8_8:
        fields({{0, 0, 8}, {0, 8, 8}, {0, 16, 8}, {0, 24, 8}}, true, false, false);
        break;
    case DF::Format32_32:
        raw({w0, w1});
        break;
    case DF::Format16_16_16_16:
        fields({{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}}, false, true, false);
        break;
    case DF::Format32_32_32_32:
        // Four components share two clear words: the first three take w0 and the last takes w1.
        raw({w0, w0, w0, w1});
        break;
    case DF::Format10_11_11:
        c[0] = f(NumberUtils::Uf11ToF32(static_cast<uint16_t>(Field(w0, 0, 11))));
        c[1] = f(NumberUtils::Uf11ToF32(static_cast<uint16_t>(Field(w0, 11, 11))));
        c[2] = f(NumberUtils::Uf10ToF32(static_cast<uint16_t>(Field(w0, 22, 10))));
        break;
    case DF::Format11_11_10:
        c[0] = f(NumberUtils::Uf10ToF32(static_cast<uint16_t>(Field(w0, 0, 10))));
        c[1] = f(NumberUtils::Uf11ToF32(static_cast<uint16_t>(Field(w0, 10, 11))));
        c[2] = f(NumberUtils::Uf11ToF32(static_cast<uint16_t>(Field(w0, 21, 11))));
        break;
    case DF::Format5_6_5:
        c[0] = f(Unorm(Field(w0, 0, 5), 5));
        c[1] = f(Unorm(Field(w0, 5, 6), 6));
        c[2] = f(Unorm(Field(w0, 11, 5), 5));
        break;
    case DF::Format1_5_5_5:
        for (uint32_t i = 0; i < 3; ++i)
            c[i] = f(Unorm(Field(w0, 5 * i, 5), 5));
        c[3] = f(w0 >= 0x8000 ? 1.0f : 0.0f);
        break;
    case DF::Format5_5_5_1:
        c[0] = f((w0 & 1) != 0 ? 1.0f : 0.0f);
        for (uint32_t i = 0; i < 3; ++i)
            c[i + 1] = f(Unorm(Field(w0, 1 + 5 * i, 5), 5));
        break;
    case DF::Format4_4_4_4:
        for (uint32_t i = 0; i < 4; ++i)
            c[i] = f(Unorm(Field(w0, 4 * i, 4), 4));
        break;
    default:
        LOG_ERROR("Render.Vulkan", "Unsupported color buffer format: {}", AmdGpu::NameOf(format));
        break;
    }
    std::array<uint32_t, 4> out{};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t selector = swizzle[i];
        // Selectors 4 to 7 name c[0] to c[3], 0 and 1 are constants, and other values fall back to
        // zero. With Format8_8_8_8 Unorm, w0 = 0xFF0000FF gives c = {1, 0, 0, 1}, and a swizzle of
        // {6, 5, 4, 7} turns that into {0, 0, 1, 1}.
        out[i] = selector == 0 ? f(0.0f) : selector == 1 ? f(1.0f) : selector >= 4 && selector <= 7 ? c[selector - 4]
                                                                                                     : f(0.0f);
    }
    vk::ClearValue value;
    // The float, signed and unsigned arrays of the clear colour share their storage, so the bit
    // patterns can go in through the unsigned one whatever the number type.
    value.color.uint32 = out;
    return value;
}

}  // namespace Vulkan::LiverpoolToVK
