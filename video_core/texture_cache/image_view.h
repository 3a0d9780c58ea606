// A view of an image as a shader, a render target or a depth target uses it: type, format, level and layer range,
// swizzle. The description is built from a descriptor or the target registers; the view is made on one backing
// image of an image, adjusting console formats that Vulkan cannot view directly.
#pragma once

#include <cstdint>
#include <optional>

#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/vk_common.h"


namespace Shader {
struct ImageResource;
}

namespace Vulkan {
class Instance;
}

namespace VideoCore {

struct Image;

struct ImageViewInfo {
    ImageViewInfo() = default;
    // A texture or storage image read through a descriptor.
    ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource);
    // A colour target.
    explicit ImageViewInfo(const AmdGpu::ColorBuffer& buffer);
    // A depth target.
    ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view, AmdGpu::DepthControl control);

    bool operator==(const ImageViewInfo&) const = default;

    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    uint32_t base_level = 0;
    uint32_t base_layer = 0;
    uint32_t levels = 1;
    uint32_t layers = 1;
    vk::ComponentMapping mapping{};
    uint32_t min_lod = 0;  // 4.8 fixed point; 0 = none
    bool writable = false;
};

// A Vulkan view of the image's active backing image. A view the image cannot give (a type that does not suit the
// image, an image without a Vulkan image, no usage its format allows) has a null handle, which binds as a null
// descriptor.
struct ImageView {
    ImageView() = default;
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);

    ImageViewInfo info;
    vk::UniqueImageView handle;
};

// The format, aspect and usage list of a view of the image's active backing image, or none when the image cannot
// give the view (no Vulkan image, a type that does not suit the image, a range outside it, no usage left).
struct ViewShape {
    vk::Format format;
    vk::ImageAspectFlags aspect;
    vk::ImageUsageFlags usage;
};
std::optional<ViewShape> ChooseViewShape(const Vulkan::Instance& instance, const ImageViewInfo& info,
                                         const Image& image);

vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type);
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

}  // namespace VideoCore
