// The copy engine's transfers between buffers and images.
#include "video_core/renderer_vulkan/vk_runtime.h"

#include <array>

namespace Vulkan {

namespace {

// Runs of consecutive core formats sharing one block, in enumeration order from Undefined (0) to the last ASTC
// format (184).
struct BlockRun {
    uint32_t count;
    FormatBlock block;
};
constexpr BlockRun kBlockRuns[] = {
    {1, {0, 1, 1}},    // Undefined
    {1, {1, 1, 1}},    // R4G4
    {7, {2, 1, 1}},    // 16-bit packed
    {7, {1, 1, 1}},    // R8
    {7, {2, 1, 1}},    // R8G8
    {14, {3, 1, 1}},   // R8G8B8, B8G8R8
    {33, {4, 1, 1}},   // R8G8B8A8, B8G8R8A8, A8B8G8R8, A2R10G10B10, A2B10G10R10
    {7, {2, 1, 1}},    // R16
    {7, {4, 1, 1}},    // R16G16
    {7, {6, 1, 1}},    // R16G16B16
    {7, {8, 1, 1}},    // R16G16B16A16
    {3, {4, 1, 1}},    // R32
    {3, {8, 1, 1}},    // R32G32
    {3, {12, 1, 1}},   // R32G32B32
    {3, {16, 1, 1}},   // R32G32B32A32
    {3, {8, 1, 1}},    // R64
    {3, {16, 1, 1}},   // R64G64
    {3, {24, 1, 1}},   // R64G64B64
    {3, {32, 1, 1}},   // R64G64B64A64
    {2, {4, 1, 1}},    // B10G11R11, E5B9G9R9
    {1, {2, 1, 1}},    // D16
    {1, {4, 1, 1}},    // X8D24
    {1, {4, 1, 1}},    // D32
    {1, {1, 1, 1}},    // S8
    {1, {3, 1, 1}},    // D16S8
    {1, {4, 1, 1}},    // D24S8
    {1, {5, 1, 1}},    // D32S8
    {4, {8, 4, 4}},    // BC1
    {4, {16, 4, 4}},   // BC2, BC3
    {2, {8, 4, 4}},    // BC4
    {6, {16, 4, 4}},   // BC5, BC6H, BC7
    {4, {8, 4, 4}},    // ETC2 RGB, RGB A1
    {2, {16, 4, 4}},   // ETC2 RGBA
    {2, {8, 4, 4}},    // EAC R11
    {2, {16, 4, 4}},   // EAC R11G11
};
// ASTC block extents, each in a unorm and an sRGB format.
constexpr std::array<std::array<uint8_t, 2>, 14> kAstcExtents{{{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5},
                                                                {8, 6}, {8, 8}, {10, 5}, {10, 6}, {10, 8},
                                                                {10, 10}, {12, 10}, {12, 12}}};
constexpr uint32_t kFirstAstc = 157;
constexpr uint32_t RunFormats() {
    uint32_t count = 0;
    for (const BlockRun& run : kBlockRuns)
        count += run.count;
    return count;
}
static_assert(RunFormats() == kFirstAstc);

constexpr std::array<FormatBlock, kFirstAstc + 2 * kAstcExtents.size()> MakeBlockTable() {
    std::array<FormatBlock, kFirstAstc + 2 * kAstcExtents.size()> table{};
    uint32_t index = 0;
    for (const BlockRun& run : kBlockRuns)
        for (uint32_t i = 0; i < run.count; ++i)
            table[index++] = run.block;
    for (const auto& extent : kAstcExtents)
        for (int srgb = 0; srgb < 2; ++srgb)
            table[index++] = {16, extent[0], extent[1]};
    return table;
}
constexpr auto kBlockTable = MakeBlockTable();

}  // namespace

FormatBlock GetFormatBlock(vk::Format format) {
    const auto value = static_cast<uint32_t>(format);
    return value < kBlockTable.size() ? kBlockTable[value] : FormatBlock{0, 1, 1};
}

uint32_t BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const FormatBlock block = GetFormatBlock(format);
    const vk::Extent3D& extent = region.imageExtent;
    const uint32_t row_texels = region.bufferRowLength != 0 ? region.bufferRowLength : extent.width;
    const uint32_t image_rows = region.bufferImageHeight != 0 ? region.bufferImageHeight : extent.height;
    const uint32_t slices = region.imageSubresource.layerCount * extent.depth;
    // Pitches round up to whole blocks, as the device addresses a packed region whose extent ends in a partial
    // block.
    const auto blocks = [](uint32_t texels, uint32_t block_texels) {
        return (texels + block_texels - 1) / block_texels;
    };
    const uint32_t last_row = blocks(extent.height, block.height) + blocks(image_rows, block.height) * (slices - 1) - 1;
    return block.bytes * (blocks(extent.width, block.width) + blocks(row_texels, block.width) * last_row);
}

}  // namespace Vulkan
