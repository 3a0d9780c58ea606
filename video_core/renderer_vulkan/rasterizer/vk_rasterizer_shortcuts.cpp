// Dispatches the copy engine carries out in place of the shader: a copy between two images through their guest
// memory (a colour surface and its depth alias, either way), a rewrite of a metadata surface, and a clear of an
// image by one value. The shaders that do these on the console only move bytes between surfaces the texture cache
// holds as images, so running them on guest buffers would leave the images stale.
#include <cstring>

#include "common/logging/log.h"
#include "core/memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"

namespace Vulkan {

namespace {

// What the shortcuts read of a V#.
struct BufferRange {
    uint64_t address = 0;
    uint32_t size = 0;
    uint32_t data_format = 0;
};

BufferRange RangeOf(const Shader::Info& info, const Shader::BufferResource& resource) {
    const AmdGpu::Buffer sharp{resource.GetSharpWords(info)};
    const uint32_t stride = (sharp.words[1] >> 16) & 0x3FFF;
    return {sharp.BaseAddress(), std::max(stride, 1u) * sharp.words[2], sharp.DataFormat()};
}

// Bits of one element of an image (a texel's share of its block when block-coded).
uint32_t ElementBits(const VideoCore::ImageInfo& info) {
    return info.IsBlockCoded() ? info.bits_per_block / 16 : info.bits_per_block;
}

}  // namespace

const Shader::Info* Rasterizer::Gpu::ShortcutStage(const Pipeline& pipeline, bool copy_shape) const {
    const Shader::Info* info = pipeline.IsCompute() ? pipeline.GetStages()[5] : nullptr;
    if (info == nullptr || !copy_shape)
        return info;
    // The copy and clear shaders: groups of 64 threads, two buffers and no image.
    const bool shape = (ComputeBlock()[7] & 0xFFFF) == 64 && info->buffers.size() == 2 && info->images.empty();
    return shape ? info : nullptr;
}

bool Rasterizer::Gpu::IsComputeImageCopy(const Pipeline& pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline, true);
    if (info == nullptr)
        return false;
    const auto block = ComputeBlock();
    const Shader::BufferResource& first = info->buffers[0];
    const Shader::BufferResource& second = info->buffers[1];
    if (!first.is_formatted || !second.is_formatted || first.is_written == second.is_written)
        return false;
    const BufferRange a = RangeOf(*info, first);
    const BufferRange b = RangeOf(*info, second);
    if (a.size != b.size || a.size / 256 != block[1])
        return false;
    const Common::SlotId a_id = texture_cache.FindImageFromRange(a.address, a.size, true);
    if (!a_id)
        return false;
    const Common::SlotId b_id = texture_cache.FindImageFromRange(b.address, b.size, false);
    if (!b_id)
        return false;
    const VideoCore::ImageInfo& a_info = texture_cache.GetImage(a_id).info;
    const VideoCore::ImageInfo& b_info = texture_cache.GetImage(b_id).info;
    if (a_info.guest_size != b_info.guest_size || a_info.pitch != b_info.pitch ||
        ElementBits(a_info) != ElementBits(b_info) || a.size != a_info.guest_size)
        return false;
    const Common::SlotId src_id = first.is_written ? b_id : a_id;
    const Common::SlotId dst_id = first.is_written ? a_id : b_id;
    // The copy moves what the images hold: both must be current first.
    texture_cache.UpdateImage(src_id);
    texture_cache.UpdateImage(dst_id);
    VideoCore::Image& src = texture_cache.GetImage(src_id);
    VideoCore::Image& dst = texture_cache.GetImage(dst_id);
    texture_cache.TouchImage(src);
    texture_cache.TouchImage(dst);
    scheduler.EndRendering();
    runtime.CopyColorAndDepth(&src, &dst);
    dst.flags |= VideoCore::GpuWritten;
    return true;
}

bool Rasterizer::Gpu::IsComputeMetaClear(const Pipeline& pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline, false);
    if (info == nullptr)
        return false;
    const auto meta_of = [&](const Shader::BufferResource& resource) {
        return texture_cache.surface_metas.find(RangeOf(*info, resource).address);
    };
    for (const Shader::BufferResource& resource : info->buffers)
        if (resource.buffer_type == Shader::BufferType::Guest && !resource.is_written &&
            meta_of(resource) != texture_cache.surface_metas.end())
            return false;
    if (info->uses_bitwise_xor)
        return false;
    for (const Shader::BufferResource& resource : info->buffers) {
        if (resource.buffer_type != Shader::BufferType::Guest || !resource.is_written)
            continue;
        const auto meta = meta_of(resource);
        if (meta == texture_cache.surface_metas.end())
            continue;
        // The shader rewrites the metadata: every slice of the surface has a fast clear pending again.
        meta.value().clear_mask = ~0u;
        LOG_TRACE("Render.Vulkan", "Metadata update skipped");
        return true;
    }
    return false;
}

bool Rasterizer::Gpu::IsComputeImageClear(const Pipeline& pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline, true);
    if (info == nullptr)
        return false;
    const auto block = ComputeBlock();
    const Shader::BufferResource& value_buffer = info->buffers[0];
    const Shader::BufferResource& image_buffer = info->buffers[1];
    if (value_buffer.is_written || value_buffer.is_formatted || !image_buffer.is_written || !image_buffer.is_formatted)
        return false;
    const BufferRange value = RangeOf(*info, value_buffer);
    const BufferRange target = RangeOf(*info, image_buffer);
    const uint32_t element_bits = AmdGpu::NumBitsPerElement(
        AmdGpu::RemapDataFormat(static_cast<AmdGpu::DataFormat>(target.data_format)));
    if (value.size != 16 || element_bits == 0 || target.size != element_bits / 8 * block[1] * 128)
        return false;
    // The value is read from guest memory: a value an earlier dispatch wrote is only on the GPU, so the shader
    // runs instead.
    if (buffer_cache.IsRegionGpuModified(value.address, 16))
        return false;
    const Common::SlotId id = texture_cache.FindImageFromRange(target.address, target.size, false);
    if (!id)
        return false;
    {
        const VideoCore::ImageInfo& image_info = texture_cache.GetImage(id).info;
        if (image_info.guest_size != target.size || ElementBits(image_info) != element_bits || image_info.IsDepth())
            return false;
    }
    // Unmapped bytes read as zero.
    vk::ClearColorValue colour{};
    Core::MemoryManager::Instance().CopySparseMemory(value.address, colour.uint32.data(), 16);
    // Brought up to date first, as any image the GPU writes, so that no later refresh loads over the clear.
    texture_cache.UpdateImage(id);
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    scheduler.EndRendering();
    runtime.ClearImage(&image, {{0, 0}, {image.info.levels, image.info.layers}}, vk::ClearValue{colour});
    image.flags |= VideoCore::GpuWritten;
    return true;
}

}  // namespace Vulkan
