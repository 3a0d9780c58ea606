/*
 * Turns console descriptors and target registers into Vulkan image views in two stages. The
 * ImageViewInfo constructors record what the guest asks for without seeing any image, so their
 * ranges may lie outside it. ChooseViewShape then holds that request against one image and settles
 * format, aspect and usage, or refuses. The ImageView constructor acts on its answer, and a
 * refusal leaves the handle null. The view type and the layer count are worked out separately, in
 * ViewType and NumViewLayers, and must agree on which types are layered.
 */
#include "video_core/texture_cache/image_view.h"

#include <algorithm>
#include <optional>

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
namespace {

// Formats under which a view may ask for the depth plane of a depth image. Combined depth-stencil
// formats are left out on purpose of the test in ChooseViewShape: a view in one of them keeps both
// aspects of its image.
bool IsDepthViewFormat(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eD16Unorm:
    case vk::Format::eD32Sfloat:
        return true;
    default:
        return false;
    }
}

// The stencil counterpart: one-byte formats that select the stencil plane when the image has one.
bool IsStencilViewFormat(vk::Format format) {
    return format == vk::Format::eR8Unorm || format == vk::Format::eR8Uint || format == vk::Format::eS8Uint;
}

// Storage views cannot be sRGB.
vk::Format UnormTwin(vk::Format format) {
    switch (format) {
    case vk::Format::eR8Srgb:
        return vk::Format::eR8Unorm;
    case vk::Format::eR8G8Srgb:
        return vk::Format::eR8G8Unorm;
    case vk::Format::eR8G8B8A8Srgb:
        return vk::Format::eR8G8B8A8Unorm;
    case vk::Format::eB8G8R8A8Srgb:
        return vk::Format::eB8G8R8A8Unorm;
    case vk::Format::eA8B8G8R8SrgbPack32:
        return vk::Format::eA8B8G8R8UnormPack32;
    default:
        return format;
    }
}

// With multisampling off, multisampled descriptors read as their single-sampled types.
AmdGpu::ImageType EffectiveType(const AmdGpu::Image& image) {
    const AmdGpu::ImageType type = image.GetType();
    if (AmdGpu::no_msaa && type == AmdGpu::ImageType::Color2DMsaa)
        return AmdGpu::ImageType::Color2D;
    if (AmdGpu::no_msaa && type == AmdGpu::ImageType::Color2DMsaaArray)
        return AmdGpu::ImageType::Color2DArray;
    return type;
}

// Cubes become 2D arrays with their faces as layers, and ConvertImageViewType relies on this
// because it has no cube case. An array type loses its array form when the shader declares a plain
// image; NumViewLayers gives one layer for the same flag.
AmdGpu::ImageType ViewType(AmdGpu::ImageType type, bool is_array) {
    using enum AmdGpu::ImageType;
    switch (type) {
    case Cube:
        return Color2DArray;
    case Color1DArray:
        return is_array ? Color1DArray : Color1D;
    case Color2DArray:
        return is_array ? Color2DArray : Color2D;
    case Color2DMsaaArray:
        return is_array ? Color2DMsaaArray : Color2DMsaa;
    default:
        return type;
    }
}

// A slice range that runs backwards gives 0 or a huge wrapped count here. Either type will do
// then, since ChooseViewShape refuses the range.
AmdGpu::ImageType TargetViewType(uint32_t layers) {
    return layers >= 2 ? AmdGpu::ImageType::Color2DArray : AmdGpu::ImageType::Color2D;
}

}  // namespace

ImageViewInfo::ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    writable = resource.is_written;
    AmdGpu::NumberFormat number_format = image.GetNumberFmt();
    if (writable && number_format == AmdGpu::NumberFormat::Srgb)
        number_format = AmdGpu::NumberFormat::Unorm;
    format = Vulkan::LiverpoolToVK::SurfaceFormat(image.GetDataFmt(), number_format);
    if (resource.is_depth)
        format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(format);
    // Level counts are taken as signed, so a last level below the base still gives one level: base
    // 5 and last 3 make -1, which is raised to 1.
    base_level = image.BaseLevel();
    // Keeps the base inside the described image. With 6 layers and a base array of 7 this gives
    // layer 5, and NumViewLayers gives a count of 1 for the same descriptor, so the pair stays in
    // range.
    base_layer = std::min(image.BaseArray(), DescriptorLayers(image) - 1);
    const AmdGpu::ImageType type_read = EffectiveType(image);
    type = ViewType(type_read, resource.is_array);
    // The last-level field of a multisampled descriptor holds its sample count, whether or not samples are kept.
    levels = image.IsMsaa() ? 1 : std::max<int32_t>(static_cast<int32_t>(image.LastLevel() + 1 - base_level), 1);
    layers = image.NumViewLayers(resource.is_array);
    min_lod = image.MinLod();
    // Vulkan requires the identity swizzle for storage image descriptors, so a written image keeps
    // the default mapping and the descriptor's selection is not applied.
    if (!writable)
        mapping = Vulkan::LiverpoolToVK::ComponentMapping(image.DstSelect());
}

ImageViewInfo::ImageViewInfo(const AmdGpu::ColorBuffer& buffer) {
    // The count on the next line runs from this base, not from the register: slice start 2 and
    // slice max 4 give 3 layers, but 5 for a linear-general target, which is viewed from layer 0.
    base_layer = buffer.IsLinearGeneral() ? 0 : buffer.SliceStart();
    layers = buffer.SliceMax() - base_layer + 1;
    type = TargetViewType(layers);
    format = Vulkan::LiverpoolToVK::SurfaceFormat(buffer.GetDataFmt(), buffer.GetNumberFmt());
}

ImageViewInfo::ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                             AmdGpu::DepthControl control) {
    format = Vulkan::LiverpoolToVK::DepthFormat(buffer.GetZFormat(), buffer.GetStencilFormat());
    // For a depth target this records the depth-write state only; ChooseViewShape keeps it from
    // being taken for a storage write.
    writable = control.DepthWriteEnable();
    base_layer = view.SliceStart();
    layers = view.SliceMax() - base_layer + 1;
    type = TargetViewType(layers);
}

// Multisampled types map to the plain 2D ones because in Vulkan the sample count belongs to the
// image, not to the view type. Cube must have gone through ViewType first, or it ends in the
// unreachable case.
vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
        return vk::ImageViewType::e1D;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case AmdGpu::ImageType::Color1DArray:
        return vk::ImageViewType::e1DArray;
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaaArray:
        // A multisampled array is a 2D-array view of a multisampled image.
        return vk::ImageViewType::e2DArray;
    default:
        UNREACHABLE();
    }
}

// The image side is matched only against the plain 1D, 2D and 3D types; array and multisampled
// forms are expected on the view side alone. A 2D view of a volume passes here and meets its
// further limits in ChooseViewShape.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type) {
    using enum AmdGpu::ImageType;
    switch (view_type) {
    case Color2D:
    case Color2DArray:
    case Color2DMsaa:
    case Color2DMsaaArray:
        return image_type == Color2D || image_type == Color3D;
    case Color1D:
    case Color1DArray:
        return image_type == Color1D;
    case Color3D:
        return image_type == Color3D;
    default:
        UNREACHABLE();
    }
}

std::optional<ViewShape> ChooseViewShape(const Vulkan::Instance& instance, const ImageViewInfo& info,
                                         const Image& image) {
    // Must come first: the code below reads through `backing`.
    if (!image.HasBacking())
        return std::nullopt;
    const vk::Format image_format = image.backing->image.image_ci.format;
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        LOG_ERROR("Render.Vulkan", "image view type {} is incompatible with image type {}",
                  AmdGpu::ImageTypeName(info.type), AmdGpu::ImageTypeName(image.info.type));
        return std::nullopt;
    }
    // The slices of a volume are addressed as layers by 2D views, so its depth is the bound for
    // them.
    const uint32_t image_layers = image.info.type == AmdGpu::ImageType::Color3D ? image.info.depth : image.info.layers;
    // In 64 bits: a target whose slice range runs backwards asks for a wrapped layer count.
    if (info.levels == 0 || info.layers == 0 || uint64_t{info.base_level} + info.levels > image.info.levels ||
        uint64_t{info.base_layer} + info.layers > image_layers) {
        // Example of the wrapped case: slice start 5 and slice max 3 give 0xFFFFFFFF layers. The
        // 64-bit sum is 0x100000004 and is refused, while a 32-bit sum would be 4 and would pass
        // for an image of 4 layers.
        LOG_ERROR("Render.Vulkan", "image view of levels {}+{}, layers {}+{} lies outside its image ({}, {})",
                  info.base_level, info.levels, info.base_layer, info.layers, image.info.levels, image_layers);
        return std::nullopt;
    }

    vk::Format format = info.format;
    vk::ImageAspectFlags aspect = image.aspect;
    // Vulkan lets a depth or stencil image be viewed only in its own format, so a request such as
    // eR32Sfloat picks the aspect and then takes the image's format. The stencil test below cannot
    // undo this, as a format with a depth part is not in its list.
    if ((image.aspect & vk::ImageAspectFlagBits::eDepth) && IsDepthViewFormat(format)) {
        aspect = vk::ImageAspectFlagBits::eDepth;
        format = image_format;
    }
    if ((image.aspect & vk::ImageAspectFlagBits::eStencil) && IsStencilViewFormat(format)) {
        aspect = vk::ImageAspectFlagBits::eStencil;
        format = image_format;
    }
    // A depth target's writable flag says that depth writes are on: it is written as an attachment, never as a
    // storage image.
    const bool storage_write =
        info.writable && !(image.aspect & (vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil));
    if (storage_write)
        format = UnormTwin(format);
    // The last change of format. The usage below is worked out from this result, so a later
    // substitution would leave usage and format out of step.
    format = instance.GetSupportedFormat(format, image.format_features);

    vk::ImageUsageFlags usage = image.usage;
    // A view that is not written drops storage usage, since keeping it would demand storage
    // support from a format that may only be sampled.
    if (!storage_write)
        usage &= ~vk::ImageUsageFlagBits::eStorage;
    // The view format can support less than the image's own format, and Vulkan requires each usage
    // of a view to be supported by the view's format.
    usage &= UsageOfFeatures(OptimalFeatures(instance, format));
    if (image.info.type == AmdGpu::ImageType::Color3D && ConvertImageViewType(info.type) != vk::ImageViewType::e3D) {
        // Slices of a volume: one level, and shaders may read them only through a 2D view of a 2D-view-compatible
        // image; 2D arrays of slices serve as attachments.
        if (info.levels != 1) {
            LOG_ERROR("Render.Vulkan", "a {} view of {} levels of a volume is refused",
                      AmdGpu::ImageTypeName(info.type), info.levels);
            return std::nullopt;
        }
        // A 2D array of slices, or an image without the flag, loses sampled and storage usage
        // here. This has to precede the two checks below, which judge what is left.
        const bool shader_view = ConvertImageViewType(info.type) == vk::ImageViewType::e2D &&
                                 (image.backing->image.image_ci.flags & vk::ImageCreateFlagBits::e2DViewCompatibleEXT);
        if (!shader_view)
            usage &= ~(vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
    }
    // A written view is refused instead of continuing without storage, because the shader's writes
    // would have no valid descriptor.
    if (storage_write && !(usage & vk::ImageUsageFlagBits::eStorage)) {
        LOG_ERROR("Render.Vulkan", "storage view of format {} is refused: the format is no storage image here",
                  vk::to_string(format));
        return std::nullopt;
    }
    // Vulkan has no view for transfer usage alone, so at least one other usage must remain.
    if (!(usage & ~(vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst))) {
        LOG_ERROR("Render.Vulkan", "image view of format {} has no usage its image allows; a null view is bound",
                  vk::to_string(format));
        return std::nullopt;
    }
    return ViewShape{format, aspect, usage};
}

ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_, const Image& image)
    : info{info_} {
    const std::optional<ViewShape> shape = ChooseViewShape(instance, info, image);
    if (!shape)
        return;
    const auto [format, aspect, usage] = *shape;
    vk::ImageViewUsageCreateInfo usage_ci{usage};
    vk::ImageViewMinLodCreateInfoEXT min_lod_ci{};
    // The value has 8 fraction bits: 384 means 1.5. Vulkan does not allow a minimum above the
    // view's last level, so with base 2 and 2 levels a value of 1024 (4.0) becomes 3.0. Without
    // the extension the minimum is not applied.
    if (info.min_lod != 0 && instance.IsImageViewMinLodSupported()) {
        const float last_level = static_cast<float>(info.base_level + info.levels - 1);
        min_lod_ci.minLod = std::min(last_level, static_cast<float>(info.min_lod) / 256.0f);
        usage_ci.pNext = &min_lod_ci;
    }
    // `usage_ci` and the `min_lod_ci` it may point to are chained by address, so both must live
    // until the create call returns.
    const vk::ImageViewCreateInfo view_ci{
        {},
        image.backing->image.image,
        ConvertImageViewType(info.type),
        format,
        info.mapping,
        {aspect, info.base_level, info.levels, info.base_layer, info.layers},
        &usage_ci,
    };
    const vk::Device device = instance.GetDevice();
    auto [result, view] = device.createImageViewUnique(view_ci);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}", Vulkan::ResultName(result));
    handle = std::move(view);

    const char* kind = (aspect & vk::ImageAspectFlagBits::eDepth)     ? "Depth"
                       : (aspect & vk::ImageAspectFlagBits::eStencil) ? "Stencil"
                                                                      : "Color";
    // Ranges are printed with inclusive ends: base level 2 with 3 levels reads 2:4.
    Vulkan::SetObjectName(device, *handle, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})", image.info.width,
                          image.info.height, image.info.depth, image.info.guest_address, image.info.guest_size,
                          info.base_level, info.base_level + info.levels - 1, info.base_layer,
                          info.base_layer + info.layers - 1, kind);
}

}  // namespace VideoCore

namespace AmdGpu {

std::uint32_t Image::NumViewLayers(bool is_array) const {
    ImageType type = GetType();
    if (no_msaa && type == Color2DMsaaArray)
        type = Color2DArray;
    // A cube is layered whatever the shader declares, matching its 2D-array view type.
    const bool layered = type == Cube || (is_array && (type == Color1DArray || type == Color2DArray ||
                                                       type == Color2DMsaaArray));
    if (!layered)
        return 1;
    // Signed 64-bit arithmetic lets a base beyond the end go negative instead of wrapping. Base 2
    // and last 5 in an 8-layer image give 6 - 2 = 4; base 7 in a 6-layer image gives at most -1,
    // returned as 1.
    const int64_t count = int64_t{std::min(LastArray() + 1, VideoCore::DescriptorLayers(*this))} - BaseArray();
    return count <= 0 ? 1 : static_cast<uint32_t>(count);
}

}  // namespace AmdGpu
