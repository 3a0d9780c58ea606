// Transfers of 16-bit depth surfaces held in 24-bit depth images (the device has no 16-bit depth format with
// stencil). Buffers hold 16-bit texels while the image's depth aspect copies as 32-bit words, so uploads widen the
// texels into staging by compute before the copy, and downloads narrow them from staging after it.
#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/host_shaders/depth16_narrow_comp.h"
#include "video_core/host_shaders/depth16_widen_comp.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBits = vk::AccessFlagBits2;

// The shader's push constants: offsets and pitches in texels of each side's element size.
struct ConversionRegion {
    // The offsets count from the start of the bound range, not of the buffer, as they are filled
    // from first_texel. The struct is pushed as raw bytes, so the order and size of its members
    // must match the block both shaders declare.
    uint32_t src_offset;
    uint32_t src_row;
    uint32_t src_slice;
    uint32_t dst_offset;
    uint32_t dst_row;
    uint32_t dst_slice;
    uint32_t width;
    uint32_t height;
    uint32_t slices;
};

// A buffer side of a conversion: the bound range starts at an aligned offset before the texels.
struct BoundSide {
    vk::DescriptorBufferInfo info;
    // Distance from the start of the range to the first texel, counted in this side's own
    // elements: 2 bytes in the caller's buffer, 4 bytes in staging.
    uint32_t first_texel;
};

// A storage buffer descriptor must start at a multiple of the device's alignment, so the range
// begins at or below the offset and grows by the gap. With offset 4660, alignment 256 and 2-byte
// texels, base is 4608, the gap 52 bytes and first_texel 26.
BoundSide Bind(const VideoCore::Buffer& buffer, uint64_t offset, uint64_t bytes, uint32_t texel_bytes,
               uint64_t alignment) {
    const uint64_t base = offset / alignment * alignment;
    // The gap has to be a whole number of texels, because the division drops any remainder.
    return {{buffer.Handle(), base, offset - base + bytes}, static_cast<uint32_t>((offset - base) / texel_bytes)};
}

}  // namespace

// Compares the format the image is described with against the one its active backing was created
// with, so the image must have a backing when this is called.
bool Runtime::HoldsDepth16InDepth24(const VideoCore::Image& image) const {
    return image.info.format == vk::Format::eD16UnormS8Uint &&
           image.backing->image.image_ci.format == vk::Format::eD24UnormS8Uint;
}

// Builds both pipelines on first use and keeps them. The member is set only once everything has
// been created, so a non-null pointer means a complete set.
Runtime::DepthConversion& Runtime::GetDepthConversion() {
    if (depth_conversion)
        return *depth_conversion;
    const vk::Device device = instance.GetDevice();
    auto conversion = std::make_unique<DepthConversion>();
    // Binding 0 is read and binding 1 written in both directions; StageDepth16 decides which
    // buffer goes to which.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    };
    // With push descriptors the buffers are written straight into the command buffer, so no pool
    // or descriptor set has to outlive the dispatches.
    auto set_layout = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
    ASSERT_MSG(set_layout.result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(set_layout.result));
    conversion->set_layout = std::move(set_layout.value);
    const vk::PushConstantRange constants{vk::ShaderStageFlagBits::eCompute, 0, sizeof(ConversionRegion)};
    const vk::DescriptorSetLayout set_layouts[] = {*conversion->set_layout};
    auto layout = device.createPipelineLayoutUnique({{}, set_layouts, constants});
    ASSERT_MSG(layout.result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(layout.result));
    conversion->layout = std::move(layout.value);
    const auto make = [&](std::span<const uint32_t> code) {
        const vk::ShaderModule module = CompileSPV(code, device);
        const vk::ComputePipelineCreateInfo ci{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *conversion->layout};
        auto pipeline = device.createComputePipelineUnique({}, ci);
        // A shader module is no longer needed once pipeline creation has returned, whether or not
        // it succeeded.
        device.destroyShaderModule(module);
        ASSERT_MSG(pipeline.result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(pipeline.result));
        return std::move(pipeline.value);
    };
    conversion->widen = make(HostShaders::DEPTH16_WIDEN_COMP);
    conversion->narrow = make(HostShaders::DEPTH16_NARROW_COMP);
    depth_conversion = std::move(conversion);
    return *depth_conversion;
}

// Records no commands itself. It sorts the regions and returns the word copies, the buffer ranges
// touched and a closure with the dispatches, which an upload must run before the word copies and a
// download after them.
Runtime::Depth16Staging Runtime::StageDepth16(const VideoCore::Buffer* buffer,
                                              std::span<const vk::BufferImageCopy> regions, bool widen) {
    Depth16Staging staged;
    DepthConversion& conversion = GetDepthConversion();
    const uint64_t alignment = instance.GetMinStorageBufferOffsetAlignment();
    struct Dispatch {
        BoundSide src;
        BoundSide dst;
        ConversionRegion region;
    };
    std::vector<Dispatch> dispatches;
    for (const vk::BufferImageCopy& region : regions) {
        // Regions without the depth aspect, such as stencil, need no change of texel size and are
        // copied straight from or to the caller's buffer.
        if (!(region.imageSubresource.aspectMask & vk::ImageAspectFlagBits::eDepth)) {
            staged.direct.push_back(region);
            continue;
        }
        const vk::Extent3D& extent = region.imageExtent;
        const uint32_t slices = region.imageSubresource.layerCount * extent.depth;
        // Vulkan reads a zero row length or image height as tightly packed, so the image extent
        // stands in for it.
        const uint32_t row = region.bufferRowLength != 0 ? region.bufferRowLength : extent.width;
        const uint32_t slice = row * (region.bufferImageHeight != 0 ? region.bufferImageHeight : extent.height);
        const uint64_t packed_texels = uint64_t{extent.width} * extent.height * slices;
        const StagingBufferRef words = staging.Request(packed_texels * 4, VideoCore::MemoryType::DeviceLocal, 16);
        // Ends at the last texel instead of the full last row, so the range does not claim bytes
        // past the region. Width 100, height 50, row 128 and one slice give 2 * (128 * 49 + 100) =
        // 12744 bytes. Height and slices must be at least 1, or the subtractions wrap.
        const uint64_t guest_bytes = 2 * (uint64_t{slice} * (slices - 1) + uint64_t{row} * (extent.height - 1) +
                                          extent.width);
        const BoundSide guest = Bind(*buffer, region.bufferOffset, guest_bytes, 2, alignment);
        const BoundSide packed = Bind(*words.buffer, words.offset, packed_texels * 4, 4, alignment);
        const uint32_t packed_row = extent.width;
        const uint32_t packed_slice = extent.width * extent.height;
        Dispatch dispatch{};
        if (widen) {
            dispatch = {guest, packed,
                        {guest.first_texel, row, slice, packed.first_texel, packed_row, packed_slice, extent.width,
                         extent.height, slices}};
        } else {
            dispatch = {packed, guest,
                        {packed.first_texel, packed_row, packed_slice, guest.first_texel, row, slice, extent.width,
                         extent.height, slices}};
        }
        dispatches.push_back(dispatch);
        vk::BufferImageCopy word_region = region;
        // Staging is packed without row or slice padding, hence the zero pitches; the image side
        // of the region stays as it was.
        word_region.bufferOffset = words.offset;
        word_region.bufferRowLength = 0;
        word_region.bufferImageHeight = 0;
        staged.words.push_back({words.buffer->Handle(), word_region});
        staged.guest_ranges.push_back({region.bufferOffset, guest_bytes});
    }
    if (dispatches.empty())
        return staged;
    // The closure may run after this function has returned, so it owns the dispatch list. The
    // pipeline and layout are plain handles that rely on depth_conversion staying alive.
    staged.convert = [pipeline = widen ? *conversion.widen : *conversion.narrow, layout = *conversion.layout,
                      dispatches = std::move(dispatches)](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        for (const Dispatch& d : dispatches) {
            const std::array writes{
                vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &d.src.info},
                vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &d.dst.info},
            };
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
            cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(d.region), &d.region);
            // Rounds up to groups of 8 by 8 texels, with one group layer per slice: a 100 by 50
            // region takes 13 by 7 groups. No barrier separates the dispatches, so their
            // destinations must not overlap.
            cmdbuf.dispatch((d.region.width + 7) / 8, (d.region.height + 7) / 8, d.region.slices);
        }
    };
    return staged;
}

}  // namespace Vulkan
