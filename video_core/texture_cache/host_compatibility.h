// Which Vulkan formats may stand for one another over the same memory: the compatibility class of each format the
// GPU layer uses, the directional test the texture cache asks before it serves a request from an image of another
// format, and the extent over which one image may be copied into another that describes the same guest memory.
#pragma once

#include <cstdint>
#include <optional>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace VideoCore {

struct ImageInfo;

// Uncompressed colour formats carry one size bit; a block-compressed family its own bit plus the size bit of its
// block; each depth or stencil format a bit of its own. Undefined has no bits.
enum class CompatibilityClass : uint32_t {
    None = 0,
    Bit128 = 0x1,
    Bit16 = 0x2,
    Bit192 = 0x4,
    Bit24 = 0x8,
    Bit256 = 0x10,
    Bit32 = 0x20,
    Bit48 = 0x40,
    Bit64 = 0x80,
    Bit8 = 0x100,
    Bit96 = 0x200,
    Bc1Rgb = 0x400,
    Bc1Rgba = 0x800,
    Bc2 = 0x1000,
    Bc3 = 0x2000,
    Bc4 = 0x4000,
    Bc5 = 0x8000,
    Bc6h = 0x10000,
    Bc7 = 0x20000,
    D16 = 0x40000,
    D16S8 = 0x80000,
    X8D24 = 0x100000,
    D24S8 = 0x200000,
    D32 = 0x400000,
    D32S8 = 0x800000,
    S8 = 0x1000000,
};

constexpr CompatibilityClass operator|(CompatibilityClass a, CompatibilityClass b) {
    return static_cast<CompatibilityClass>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// The class of a format of the table; nothing for a format outside it.
std::optional<CompatibilityClass> FormatClass(vk::Format format);

// Whether an image of format `a` may serve a request in format `b`: equal formats, or every class bit of `b` set in
// `a`. So a block format accepts the uncompressed formats of its block size but not the reverse. Unequal formats
// of which one is outside the table are not compatible.
bool IsVulkanFormatCompatible(vk::Format a, vk::Format b);

// The extent over which `src` may be copied into `dst` when both describe the same guest memory with the same
// layout; nothing when they do not, or when either is a depth surface.
std::optional<vk::Extent3D> GetAliasCopyExtent(const ImageInfo& src, const ImageInfo& dst);

}  // namespace VideoCore
