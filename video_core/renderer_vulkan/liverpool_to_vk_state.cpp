// Draw-state enumerations of the console GPU's registers to Vulkan values.
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

namespace Vulkan::LiverpoolToVK {

// The numbering has gaps, so each type is listed. Types 9, 17 and 19 all become patch lists, which
// a pipeline can draw only with tessellation stages. Any other unlisted number, 0 included, is
// logged and gives no value, so the caller must handle an empty result.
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
    // Drawn as a fan, the same as type 5, without a warning.
    case 21:
        return T::eTriangleFan;
    default:
        LOG_WARNING("Render.Vulkan", "Unimplemented primitive type: {}", type);
        return std::nullopt;
    }
}

// True for the triangle types and for patch types 9 and 19. Points, lines and unknown numbers give
// false, and so does 17, although TryPrimitiveType maps it to a patch list as well.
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

// A cast would not do here: the guest counts point, line, fill from 0, while Vulkan counts fill,
// line, point. Only 1 means the same in both.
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

std::optional<vk::CullModeFlags> TryCullMode(uint32_t mode) {
    if (mode > 3)
        return std::nullopt;
    // The two bits match Vulkan's: 1 culls front faces, 2 back faces, 3 both and 0 none.
    return vk::CullModeFlags{mode};
}

std::optional<vk::FrontFace> TryFrontFace(uint32_t face) {
    if (face > 1)
        return std::nullopt;
    return face == 0 ? vk::FrontFace::eCounterClockwise : vk::FrontFace::eClockwise;
}

// Values 0 to 15 always give an operation, some only as an approximation with a warning; from 16
// up the result is empty and nothing is logged.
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
        // Reached by 10 to 15 and by values above 15. For example, 12 leaves the stencil value as
        // it is, while 16 falls through to the empty result.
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
    // The cast holds because both sides number the eight functions alike, from 0 for never to 7
    // for always.
    return static_cast<vk::CompareOp>(func);
}

std::optional<vk::BlendFactor> TryBlendFactor(uint32_t factor) {
    using B = vk::BlendFactor;
    // Indexed directly by the guest value, so the order matters. The eZero entries at 11 and 12
    // only fill the gap, keeping 13 on eConstantColor and 20 on the last entry; the check below
    // rejects both before the lookup.
    constexpr B kFactors[21] = {
        B::eZero,          B::eOne,           B::eSrcColor,           B::eOneMinusSrcColor,   B::eSrcAlpha,
        B::eOneMinusSrcAlpha, B::eDstAlpha,   B::eOneMinusDstAlpha,   B::eDstColor,           B::eOneMinusDstColor,
        B::eSrcAlphaSaturate, B::eZero,       B::eZero,               B::eConstantColor,      B::eOneMinusConstantColor,
        B::eSrc1Color,     B::eOneMinusSrc1Color, B::eSrc1Alpha,      B::eOneMinusSrc1Alpha,  B::eConstantAlpha,
        B::eOneMinusConstantAlpha,
    };
    if (factor > 20 || factor == 11 || factor == 12) {
        LOG_WARNING("Render.Vulkan", "Unknown blend factor: {}", factor);
        return std::nullopt;
    }
    return kFactors[factor];
}

// The numbering differs from Vulkan's after 1: guest 2 is min, where Vulkan's 2 is reverse
// subtract, so the value cannot be cast.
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

// The code is a truth table in which the source reads as 0xCC and the destination as 0xAA;
// applying the operation to those two bytes gives the case label. For example, 0xCC & 0xAA is
// 0x88, hence eAnd, and ~0xCC & 0xAA is 0x22, hence eAndInverted.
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
    // The two hex digits differ, so the result also depends on a third operand, which Vulkan logic
    // operations lack.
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

}  // namespace Vulkan::LiverpoolToVK
