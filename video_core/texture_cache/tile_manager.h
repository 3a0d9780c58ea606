// Converts console surfaces between their tiled guest layout and linear data on the GPU: one compute dispatch per
// image, in either direction. Detiling reads the guest data of an image from the GPU buffer that holds it and
// writes a linear staging range for the image upload; tiling writes linear data back into the guest buffer in the
// guest layout. The tile mode's parameters are folded into the pipelines as specialisation constants, one
// pipeline per {tile mode, element size, sample count, direction}, created on first use and kept.
//
// Not thread-safe: used from the thread that records on the scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {
class Instance;
class Scheduler;
class Runtime;
}  // namespace Vulkan

namespace VideoCore {

class Buffer;
struct Image;
class StreamBuffer;

// The per-dispatch parameters the shaders read as a uniform buffer (scalar layout).
struct TilingInfo {
    uint32_t bank_swizzle;
    uint32_t num_slices;  // not read by the shaders, which derive slices from the element index
    uint32_t num_mips;
    std::array<MipInfo, 16> mips;
};
static_assert(sizeof(TilingInfo) == 268);

class TileManager {
public:
    struct TilingKey {
        uint32_t tile_mode;
        uint32_t bits_per_block;
        uint32_t samples;
        bool is_tiler;
        bool operator==(const TilingKey&) const = default;

        struct Hash {
            size_t operator()(const TilingKey& key) const;
        };
    };

    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime,
                StreamBuffer& stream_buffer);
    ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // The pipeline of the image's key, created on first use.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);
    // Records one dispatch of `num_groups` workgroups over the three ranges.
    void RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                              const vk::DescriptorBufferInfo& linear, const vk::DescriptorBufferInfo& params,
                              uint32_t num_groups);

    // The linear data of the image whose guest data lies at `in_offset` of `in_buffer`: a staging range valid for
    // commands recorded afterwards, or the input itself for a linear image.
    std::pair<Buffer*, uint64_t> DetileImage(Buffer* in_buffer, uint64_t in_offset, const ImageInfo& info);

    // Writes the first `num_levels` levels of linear data (laid out as DetileImage returns them) at `out_offset`
    // of `out_buffer` in the image's guest layout. 96-bit surfaces whose layout gives several elements one address
    // are left as the guest wrote them, with a warning.
    void TileLinear(const ImageInfo& info, uint32_t num_levels, Buffer* linear_buffer, uint64_t linear_offset,
                    Buffer* out_buffer, uint64_t out_offset);

    // Writes the image's levels named by `regions` (region i for level i, buffer offsets relative to the image's
    // data) into `out_buffer` at `out_offset` in the guest layout. The regions' buffer offsets are rebased in place.
    void TileImage(Image& image, std::span<vk::BufferImageCopy> regions, Buffer* out_buffer, uint64_t out_offset);

    // Whether tiling back reproduces every element of the surface: false for 96-bit surfaces in the display and
    // thick orders, which give all elements of a micro tile a few addresses, and for macro-tiled 96-bit surfaces,
    // whose elements straddle the 256-byte pipe interleave.
    static bool CanTileBack(const ImageInfo& info);

    size_t PipelineCount() const { return tiling_pipelines.size(); }

private:
    static void WarnNotTiledBack(const ImageInfo& info);
    // Fills the parameter record with the first `num_levels` levels and places it in the stream buffer.
    vk::DescriptorBufferInfo PushParameters(const ImageInfo& info, uint32_t num_levels);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    StreamBuffer& stream_buffer;
    vk::UniqueDescriptorSetLayout desc_layout;
    vk::UniquePipelineLayout pipeline_layout;
    std::unordered_map<TilingKey, vk::UniquePipeline, TilingKey::Hash> tiling_pipelines;
};

}  // namespace VideoCore
