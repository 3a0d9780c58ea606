// Images, samplers and workgroup shared memory of the emit context.
#include <algorithm>
#include <bit>
#include <initializer_list>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {
// Declares the resources a shader reaches through descriptors, and its workgroup memory. For each
// image the descriptor words are decoded, the remapped number format picks the component family,
// the bound type picks the dimensions, and the variable goes into textures in the order of
// info.images. Samplers follow in their own list and go on from the same binding counter, so the
// order of declarations decides the binding numbers. Shared memory is declared separately, as one
// array for each access width in use. The no_msaa flag here makes multisampled images be declared
// as single-sampled ones.
extern bool no_msaa;
}

namespace Shader::Backend::SPIRV {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

// The fields of a T# the declarations read.
struct ImageSharp {
    DataFormat data_format;
    NumberFormat number_format;
    uint32_t base_level;
    uint32_t last_level;
    AmdGpu::ImageType type;

    // Both formats are kept raw, as the descriptor holds them. Code that wants what the shader
    // sees has to pass the number format through EffectiveNumberFormat.
    explicit ImageSharp(const std::array<uint32_t, 8>& words) {
        const AmdGpu::Image image = AmdGpu::Image::FromDwords(words);
        data_format = image.RawDataFormat();
        number_format = image.RawNumberFormat();
        base_level = image.BaseLevel();
        last_level = image.LastLevel();
        type = image.GetType();
    }
};

bool IsAnyOf(NumberFormat format, std::initializer_list<NumberFormat> formats) {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

}  // namespace

// The number format the shader sees for a descriptor; buffer and image data formats share these values.
NumberFormat EffectiveNumberFormat(NumberFormat n, uint32_t data_format) {
    return AmdGpu::RemapNumberFormat(n, static_cast<DataFormat>(data_format));
}

namespace {

// Looks the descriptor up in a table of storage formats and takes the first matching row. A
// combination without a row stops with a message, so a new format needs a row here. Only
// AtomicFormat calls this, which then narrows the result to 32-bit single-component formats.
spv::ImageFormat GetFormat(const ImageSharp& sharp) {
    using D = DataFormat;
    using N = NumberFormat;
    const D d = sharp.data_format;
    const N n = sharp.number_format;
    const N effective = EffectiveNumberFormat(n, static_cast<uint32_t>(d));
    struct Row {
        D data;
        // Chooses which number format the row is compared with: the remapped one when set,
        // otherwise the raw one from the descriptor.
        bool by_effective;
        std::initializer_list<N> formats;
        spv::ImageFormat format;
    };
    const std::initializer_list<Row> rows{
        {D::Format16, false, {N::Float}, spv::ImageFormat::R16f},
        {D::Format16, false, {N::Uscaled, N::Uint}, spv::ImageFormat::R16ui},
        {D::Format8_8, false, {N::Unorm, N::Ubnorm}, spv::ImageFormat::Rg8},
        {D::Format32, false, {N::Unorm, N::Uscaled, N::Uint}, spv::ImageFormat::R32ui},
        {D::Format32, false, {N::Sscaled, N::Sint, N::SnormNz}, spv::ImageFormat::R32i},
        {D::Format32, false, {N::Float}, spv::ImageFormat::R32f},
        {D::Format16_16, false, {N::Snorm}, spv::ImageFormat::Rg16Snorm},
        {D::Format16_16, false, {N::Float}, spv::ImageFormat::Rg16f},
        {D::Format32_32, false, {N::Float}, spv::ImageFormat::Rg32f},
        {D::Format32_32, false, {N::Unorm, N::Uscaled, N::Uint}, spv::ImageFormat::Rg32ui},
        {D::Format16_16_16_16, false, {N::Float}, spv::ImageFormat::Rgba16f},
        {D::Format16_16_16_16, true, {N::Unorm}, spv::ImageFormat::Rgba16},
        {D::Format32_32_32_32, false, {N::Unorm, N::Uscaled, N::Uint}, spv::ImageFormat::Rgba32ui},
        {D::Format8, true, {N::Unorm}, spv::ImageFormat::R8},
        {D::Format8_8_8_8, true, {N::Unorm}, spv::ImageFormat::Rgba8},
        {D::Format8_8_8_8, true, {N::Uint}, spv::ImageFormat::Rgba8ui},
        {D::Format10_11_11, true, {N::Float}, spv::ImageFormat::R11fG11fB10f},
        {D::Format11_11_10, true, {N::Float}, spv::ImageFormat::R11fG11fB10f},
        {D::Format32_32_32_32, true, {N::Float}, spv::ImageFormat::Rgba32f},
    };
    for (const Row& row : rows) {
        if (row.data == d && IsAnyOf(row.by_effective ? effective : n, row.formats)) {
            return row.format;
        }
    }
    // Formats that share a layout are reported under one name.
    const D shown = AmdGpu::RemapDataFormat(d);
    UNREACHABLE_MSG("Unknown storage format data_format={}, num_format={}", shown, effective);
}

// Vulkan's image atomics take texels of one 32-bit component only. A one-component view of a wider texel is no
// way round: it addresses components, not texels, so the shader's coordinates would name other data.
spv::ImageFormat AtomicFormat(const ImageSharp& sharp, size_t index) {
    const spv::ImageFormat format = GetFormat(sharp);
    // For example, Format32 with Uint maps to R32ui and passes, while Format32_32 with Uint maps
    // to Rg32ui and is stopped by the assert.
    const bool one_component_32 = format == spv::ImageFormat::R32ui || format == spv::ImageFormat::R32i ||
                                  format == spv::ImageFormat::R32f;
    ASSERT_MSG(one_component_32,
               "Image atomic on image {} of data_format={}, num_format={}: atomics need one 32-bit component",
               index, AmdGpu::RemapDataFormat(sharp.data_format),
               EffectiveNumberFormat(sharp.number_format, static_cast<uint32_t>(sharp.data_format)));
    return format;
}

// Settles the image type to declare from the descriptor and from whether the shader addresses
// layers. The steps depend on their order: multisampling is dropped first, so that a multisampled
// array can still become a plain 2D image in the last step.
AmdGpu::ImageType BoundType(const ImageSharp& sharp, bool is_array) {
    AmdGpu::ImageType type = sharp.type;
    if (AmdGpu::no_msaa) {
        type = type == AmdGpu::ImageType::Color2DMsaa        ? AmdGpu::ImageType::Color2D
               : type == AmdGpu::ImageType::Color2DMsaaArray ? AmdGpu::ImageType::Color2DArray
                                                             : type;
    }
    // Cubes are declared as 2D arrays with the faces as layers. This returns before the array
    // check, so a cube keeps its layers even when is_array is false.
    if (type == AmdGpu::ImageType::Cube) {
        return AmdGpu::ImageType::Color2DArray;
    }
    // Only the reduction to a single layer is done. A descriptor without layers stays non-arrayed
    // even if is_array is set.
    if (!is_array) {
        switch (type) {
        case AmdGpu::ImageType::Color1DArray:
            return AmdGpu::ImageType::Color1D;
        case AmdGpu::ImageType::Color2DArray:
            return AmdGpu::ImageType::Color2D;
        case AmdGpu::ImageType::Color2DMsaaArray:
            return AmdGpu::ImageType::Color2DMsaa;
        default:
            break;
        }
    }
    return type;
}

}  // namespace

// Turns a bound type into the SPIR-V image type. The type must come from BoundType, which has
// already replaced cubes, as the switch has no case for them.
Id ImageType(EmitContext& ctx, const ImageResource& image, Id sampled_type, AmdGpu::ImageType bound,
             spv::ImageFormat format) {
    // In SPIR-V, 1 means the image is used together with a sampler and 2 means it is read and
    // written as a storage image.
    const uint32_t sampled = image.is_written ? 2 : 1;
    const auto make = [&](spv::Dim dim, bool arrayed, bool multisampled) {
        // Written or atomic multisampled images (the device enables the feature where it has it).
        if (multisampled && sampled == 2)
            ctx.AddCapability(spv::Capability::StorageImageMultisample);
        return ctx.TypeImage(sampled_type, dim, 0, arrayed, multisampled, sampled, format);
    };
    switch (bound) {
    case AmdGpu::ImageType::Color1D:
        return make(spv::Dim::Dim1D, false, false);
    case AmdGpu::ImageType::Color1DArray:
        return make(spv::Dim::Dim1D, true, false);
    case AmdGpu::ImageType::Color2D:
        return make(spv::Dim::Dim2D, false, false);
    case AmdGpu::ImageType::Color2DArray:
        return make(spv::Dim::Dim2D, true, false);
    case AmdGpu::ImageType::Color2DMsaa:
        return make(spv::Dim::Dim2D, false, true);
    case AmdGpu::ImageType::Color3D:
        return make(spv::Dim::Dim3D, false, false);
    default:
        UNREACHABLE_MSG("Invalid texture type {}", static_cast<uint32_t>(bound));
    }
}

// Declares one variable for each image and sampler and records it at the same index as in info, so
// that index is also how the recorded entry is found.
void EmitContext::DefineImagesAndSamplers() {
    const std::string_view stage_name = StageName(stage);
    for (size_t index = 0; index < info.images.size(); ++index) {
        const ImageResource& image = info.images[index];
        const ImageSharp sharp{image.GetSharpWords(info)};
        const NumberFormat format = EffectiveNumberFormat(sharp.number_format, static_cast<uint32_t>(sharp.data_format));
        const bool is_integer = format == NumberFormat::Uint || format == NumberFormat::Sint;
        // The component family has to agree with is_integer, which is stored beside it. Number
        // formats other than Uint and Sint, normalised and scaled ones included, are handled as
        // f32.
        const TypeFamily& data_types = format == NumberFormat::Uint   ? u32_types
                                       : format == NumberFormat::Sint ? s32_types
                                                                      : f32_types;
        const AmdGpu::ImageType bound = BoundType(sharp, image.is_array);
        // Only atomic images name their texel format. The others are declared Unknown and so do
        // not depend on the format table having a row for them.
        const spv::ImageFormat storage_format =
            image.is_atomic ? AtomicFormat(sharp, index) : spv::ImageFormat::Unknown;
        const Id image_type = ImageType(*this, image, data_types[1], bound, storage_format);
        uint32_t count = 1;
        Id variable_type = image_type;
        // With this kind of mip binding, each level is a descriptor of its own. Base level 2 and
        // last level 5 give an array of 4; a last level below the base gives 1 instead of wrapping
        // around.
        if (image.mip_binding == 1) {
            count = sharp.last_level >= sharp.base_level ? sharp.last_level - sharp.base_level + 1 : 1;
            variable_type = TypeArray(image_type, Constant(u32_types[1], count));
        }
        const Id pointer = TypePointer(spv::StorageClass::UniformConstant, variable_type);
        const Id variable = AddGlobalVariable(pointer, spv::StorageClass::UniformConstant);
        Decorate(variable, spv::Decoration::Binding, binding.binding);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        // An array uses up as many binding numbers as it has elements: 4 levels starting at
        // binding 3 leave 7 for the next resource. The descriptor set layout has to count in the
        // same way.
        binding.binding += count;
        Name(variable, fmt::format("{}_img{}", stage_name, index));
        // Storage images are accessed through the image type's component, while read-only ones
        // need the combined type that joins image and sampler at the point of sampling.
        const Id sampled_type = image.is_written ? data_types[1] : TypeSampledImage(image_type);
        textures.push_back({&data_types, variable, sampled_type, image_type, bound, is_integer, image.is_written,
                            image.mip_binding});
        interfaces.push_back(variable);
    }
    const bool any_atomic =
        std::any_of(info.images.begin(), info.images.end(), [](const ImageResource& image) { return image.is_atomic; });
    // Atomics work on a texel pointer, which lives in the Image storage class. These pointer types
    // are needed only when some image is atomic.
    if (any_atomic) {
        image_u32_ptr = TypePointer(spv::StorageClass::Image, u32_types[1]);
        image_f32_ptr = TypePointer(spv::StorageClass::Image, f32_types[1]);
    }
    if (info.samplers.empty()) {
        return;
    }
    sampler_type = TypeSampler();
    sampler_ptr = TypePointer(spv::StorageClass::UniformConstant, sampler_type);
    for (size_t index = 0; index < info.samplers.size(); ++index) {
        const Id variable = AddGlobalVariable(sampler_ptr, spv::StorageClass::UniformConstant);
        // Samplers go on where the images stopped. If the counter starts at 0 and two images take
        // 1 and 4 numbers, the first sampler gets binding 5.
        Decorate(variable, spv::Decoration::Binding, binding.binding++);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        Name(variable, fmt::format("{}_samp{}", stage_name, index));
        samplers.push_back(variable);
        interfaces.push_back(variable);
    }
}

// Declares the workgroup memory once for each integer width the shader uses and stores the ids for
// the load and store code. A shader with no shared access gets no variable.
void EmitContext::DefineSharedMemory() {
    const uint32_t types = info.shared_types;
    if (types == 0) {
        return;
    }
    ASSERT(stage == HwStage::Compute);
    // With two or more widths, the arrays are views of the same bytes and must overlap. A single
    // width needs no explicit layout.
    const bool aliased = std::popcount(types) >= 2;
    const uint32_t size = runtime_info.cs_info.cs_shared_memory_size + info.extra_shared_memory;
    struct Row {
        IR::Type type;
        Id element;
        uint32_t bytes;
        std::string_view name;
        // Points at the context member that receives the finished variable, so one loop can serve
        // the three widths.
        SharedMemory EmitContext::*member;
    };
    const std::array<Row, 3> rows{{
        {IR::Type::U16, u16_type, 2, "shared_mem_u16", &EmitContext::shared_u16},
        {IR::Type::U32, u32_types[1], 4, "shared_mem_u32", &EmitContext::shared_u32},
        {IR::Type::U64, u64_type, 8, "shared_mem_u64", &EmitContext::shared_u64},
    }};
    for (const Row& row : rows) {
        // The IR type values serve as bit flags here, so shared_types is a mask of the widths in
        // use.
        if ((types & static_cast<uint32_t>(row.type)) == 0) {
            continue;
        }
        // A shader may access shared memory with none allocated; its accesses are all out of range and guarded,
        // but the array still needs one element to be a type at all.
        const uint32_t count = std::max(1u, (size + row.bytes - 1) / row.bytes);
        // The byte size is rounded up to whole elements. For 10 bytes that is 5 u16, 3 u32 or 2
        // u64 elements, so the last partial element can still be addressed.
        const Id array = TypeArray(row.element, Constant(u32_types[1], count));
        Id block = array;
        if (aliased) {
            // The block with its member at offset 0 makes the views start at the same byte. It
            // also adds a level to the type, so an access chain in the aliased case needs a
            // leading member index of 0 before the element index.
            block = TypeStruct(array);
            Decorate(block, spv::Decoration::Block);
            MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
        }
        const Id block_pointer = TypePointer(spv::StorageClass::Workgroup, block);
        const Id element_pointer = TypePointer(spv::StorageClass::Workgroup, row.element);
        const Id variable = AddGlobalVariable(block_pointer, spv::StorageClass::Workgroup);
        Name(variable, row.name);
        interfaces.push_back(variable);
        if (aliased) {
            // The stride belongs to the explicit layout and is set only in the aliased case.
            // Aliased tells the driver that writes through one view may be seen through another.
            Decorate(array, spv::Decoration::ArrayStride, row.bytes);
            Decorate(variable, spv::Decoration::Aliased);
        }
        this->*row.member = {variable, element_pointer, block_pointer};
    }
}

}  // namespace Shader::Backend::SPIRV
