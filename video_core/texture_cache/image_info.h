// The description of one guest surface as a host image: format, extent, mip chain, layers, samples, the console's
// tiling, and where it lies in guest memory with the bytes of every level. Built from a display buffer, the colour
// and depth target registers, or an image descriptor; the texture cache keys and compares images by it.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Shader {
struct ImageResource;
}

namespace VideoCore {

enum ImagePropBits : uint32_t {
    Volume = 0x01,
    Tiled = 0x02,
    Pow2 = 0x04,  // level extents and array sizes rounded up to powers of two
    BlockCompressed = 0x08,
    Depth = 0x10,
    Stencil = 0x20,
};

struct MipInfo {
    uint32_t size = 0;    // bytes of the whole level, all layers and slices
    uint32_t pitch = 0;   // row pitch in elements
    uint32_t height = 0;  // rows after alignment
    uint32_t offset = 0;  // bytes from the image's guest address
};

struct ImageInfo {
    ImageInfo() = default;
    // A display buffer registered with the video-out library.
    ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t cpu_address);
    // A colour render target; `hint` (0 = none) gives the extent.
    ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint);
    // A depth target; `write_buffer` takes the write bases instead of the read bases.
    ImageInfo(const AmdGpu::DepthBuffer& buffer, uint32_t num_slices, uint64_t htile_address,
              AmdGpu::CbDbExtent hint, bool write_buffer);
    // A texture or storage image read through a descriptor.
    ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource);

    // Recomputes `mips` and `guest_size` from the other fields.
    void UpdateSize();
    // The level of `image` at which this one-level description lies, or -1.
    int MipOf(const ImageInfo& image) const;
    // The array slice of `image`'s level `mip` at which this description lies, or -1.
    int SliceOf(const ImageInfo& image, int mip) const;

    bool IsTiled() const { return (props & Tiled) != 0; }
    bool IsBlockCoded() const { return (props & BlockCompressed) != 0; }
    bool IsDepth() const { return (props & Depth) != 0; }

    uint64_t cmask_address = 0;
    uint64_t fmask_address = 0;
    uint64_t htile_address = 0;
    uint32_t htile_clear_mask = ~0u;
    uint32_t props = 0;
    vk::Format format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Invalid;
    uint32_t levels = 1;
    uint32_t layers = 1;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t bits_per_block = 0;
    uint32_t samples = 1;        // of the host image
    uint32_t guest_samples = 1;  // of the console surface; every guest size uses it
    uint32_t pitch = 0;
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    AmdGpu::ArrayMode array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
    std::array<MipInfo, 16> mips{};
    uint64_t guest_address = 0;
    uint32_t guest_size = 0;
    uint8_t bank_swizzle = 0;
    uint8_t alt_tile = 0;
    uint64_t stencil_address = 0;
    uint32_t stencil_size = 0;
};

struct MacroTiledSize {
    uint32_t pitch;
    uint32_t height;
    uint32_t size;
};

// Array layers of the image a descriptor describes: 1 for a volume, 6 per cube, rounded up to a power of two
// with the padding bit.
uint32_t DescriptorLayers(const AmdGpu::Image& image);

// Pitch, height and bytes of one slice of a macro-tiled level.
MacroTiledSize ImageSizeMacroTiled(uint32_t pitch, uint32_t height, uint32_t thickness, uint32_t bpp,
                                   uint32_t num_samples, AmdGpu::TileMode tile_mode, uint32_t mip_n, bool alt);

// The texels of one macro tile, from the extent tables; {0, 0} for tile modes that are not macro tiled.
MacroTileExtent GetMacroTileExtents(AmdGpu::TileMode tile_mode, uint32_t bpp, uint32_t num_samples, bool alt);

}  // namespace VideoCore
