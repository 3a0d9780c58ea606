/*
 * Builds the key that decides whether a compiled shader module can serve a draw, and compares two
 * such keys. The constructor reads the descriptors named by the stage's Info and packs the fields
 * that matter into one entry per resource, keeping list order. Buffers, images and fmasks share
 * one running index into the bitset, where a set bit marks a bound resource; samplers have no bit.
 * The comparison relies on that layout: it finds an image's bit by adding the buffer count to the
 * image's position.
 */
#include "video_core/renderer_vulkan/pipelines/vk_stage_specialization.h"

#include <cstring>

#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace Shader {

namespace {

// The count must stay below 64, because a shift by the full width is undefined. Bits(word3, 15, 4)
// yields bits 15 to 18.
constexpr uint32_t Bits(uint64_t word, unsigned first, unsigned count) {
    return static_cast<uint32_t>((word >> first) & ((uint64_t{1} << count) - 1));
}

// The destination selectors of a buffer descriptor's word 3, reordered as its data format stores them.
std::array<uint8_t, 4> BufferSwizzle(uint32_t word3) {
    std::array<uint8_t, 4> out;
    // Each selector takes three bits, starting at bit 0: low bits 0xFAC unpack to 4, 5, 6, 7
    // before the reordering.
    for (uint32_t i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(Bits(word3, 3 * i, 3));
    return AmdGpu::ReorderSelectors(out, Bits(word3, 15, 4));
}

// Images read unsigned-normalised bytes as unorm and the sRGB block formats without colour as unorm.
uint32_t ImageNumberFormat(uint32_t number, uint32_t data) {
    if (number == 10)
        return 0;
    // Data formats 38 to 40 turn number 9 into 0, so the constructor leaves is_srgb clear for
    // them; with other data formats the 9 survives and sets it on sampled images.
    if (number == 9)
        return (data >= 38 && data <= 40) ? 0 : 9;
    return Vulkan::KeyNumberFormat(number, data);
}

uint32_t Conversion(uint32_t number, uint32_t data) {
    return static_cast<uint32_t>(AmdGpu::MapNumberConversion(static_cast<AmdGpu::NumberFormat>(number), data));
}

}  // namespace

// Keeps a pointer to the Info and no copy, so the Info must outlive any use of that pointer.
StageSpecialization::StageSpecialization(const Info& info_, RuntimeInfo runtime_info_, const Profile&,
                                         Backend::Bindings start_)
    : info{&info_}, runtime_info{runtime_info_}, start{start_} {
    fetch_shader_data = Gcn::ParseFetchShader(info_);
    if (info_.sw_stage == SwStage::Vertex && fetch_shader_data) {
        for (const Gcn::VertexAttribute& attribute : fetch_shader_data->attributes) {
            VsAttribSpecialization& spec = vs_attribs.emplace_back();
            const AmdGpu::Buffer sharp = attribute.GetSharp(info_);
            // The entry was added before this test, so a skipped attribute keeps its defaults and
            // later entries still line up with the fetch shader's attributes.
            if (sharp.words[2] == 0)
                continue;
            const uint32_t selector = attribute.index_vgpr;
            // Selector 0 gives step rate 0, 1 and 2 take the stage's two programmed rates, and
            // anything higher gives 1.
            spec.step_rate = selector == 0   ? 0
                             : selector == 1 ? runtime_info.vs_info.step_rate_0
                             : selector == 2 ? runtime_info.vs_info.step_rate_1
                                             : 1;
            const uint32_t number = Bits(sharp.words[3], 12, 3);
            const uint32_t data = Bits(sharp.words[3], 15, 4);
            const uint32_t keyed = Vulkan::KeyNumberFormat(number, data);
            spec.num_class = keyed == 4 ? 2 : keyed == 5 ? 1 : 0;
            spec.dst_select = BufferSwizzle(sharp.words[3]);
        }
    }
    // Advances for unbound resources too, so a resource's bit depends on its place in the lists
    // and not on what the draw has bound.
    uint32_t bit = 0;
    for (const BufferResource& resource : info_.buffers) {
        BufferSpecialization& spec = buffers.emplace_back();
        const uint32_t index = bit++;
        const auto words = resource.GetSharpWords(info_);
        if (words[2] == 0)
            continue;
        bitset.set(index);
        const uint32_t word3 = words[3];
        const uint32_t stride = Bits(words[1], 16, 14);
        // A formatted buffer with stride 16 and swizzling off gives 16 | 0x4000 = 0x4010.
        spec.bits = stride | (resource.is_formatted ? 1u : 0u) << 14 | (Bits(words[1], 31, 1)) << 15;
        if (resource.is_formatted) {
            const uint32_t raw_data = Bits(word3, 15, 4);
            const uint32_t data = Vulkan::KeyDataFormat(raw_data);
            // The number format is keyed with the raw data format, not with the already keyed one.
            // Keyed data 10 and number 4 add 0xA0000 and 0x1000000 to the bits.
            const uint32_t number = Vulkan::KeyNumberFormat(Bits(word3, 12, 3), raw_data);
            spec.bits |= data << 16 | number << 22;
            spec.dst_select = BufferSwizzle(word3);
            spec.num_conversion = Conversion(Bits(word3, 12, 3), raw_data);
        }
        // Reads bit 15 of the word packed above, so it has to follow that assignment. Without
        // swizzling, index stride and element size stay zero and cannot split otherwise equal
        // keys.
        if (spec.SwizzleEnable())
            spec.bits |= Bits(word3, 21, 2) << 26 | Bits(word3, 19, 2) << 28;
    }
    for (const ImageResource& resource : info_.images) {
        ImageSpecialization& spec = images.emplace_back();
        const uint32_t index = bit++;
        const AmdGpu::Image image = AmdGpu::Image::FromDwords(resource.GetSharpWords(info_));
        if (Bits(image.q[0], 0, 38) == 0)
            continue;
        bitset.set(index);
        const uint32_t type = Bits(image.q[1], 60, 4);
        const bool array = resource.is_array;
        // This case must come first, or the later arms would take type 15. A type 15 image read as
        // non-array becomes 9 with no_msaa and 14 without; read as an array it becomes 13 or stays
        // 15.
        if ((type == 14 || type == 15) && AmdGpu::no_msaa)
            spec.type = (array && type == 15) ? 13 : 9;
        else if (type == 11)
            spec.type = 13;
        else if (type == 12 && !array)
            spec.type = 8;
        else if (type == 13 && !array)
            spec.type = 9;
        else if (type == 15 && !array)
            spec.type = 14;
        else
            spec.type = type;
        const uint32_t number = Bits(image.q[0], 58, 4);
        const uint32_t data = Bits(image.q[0], 52, 6);
        const uint32_t effective = ImageNumberFormat(number, data);
        spec.integer_format = effective == 4   ? ImageIntegerFormat::Uint
                              : effective == 5 ? ImageIntegerFormat::Sint
                                               : ImageIntegerFormat::None;
        spec.is_storage = resource.is_written;
        // Types 11 and 13 can both be stored as 13, and this flag keeps them apart in the
        // comparison.
        spec.is_cube = type == 11;
        // Only sampled images record sRGB and only written ones record the selectors, so two
        // sampled images that differ just in their swizzle compare equal.
        if (!resource.is_written) {
            spec.is_srgb = effective == 9;
        } else {
            const AmdGpu::CompMapping mapping = image.DstSelect();
            std::memcpy(&spec.dst_select, &mapping, sizeof(mapping));
        }
        spec.num_conversion = Conversion(number, data);
        // Base level 2 and last level 5 give 4. Other bindings store 1, so their mip range never
        // forces another module.
        spec.mip_count = resource.mip_binding == 1 ? image.LastLevel() - image.BaseLevel() + 1 : 1;
    }
    const uint32_t* flat = info_.CurrentFlatUserData();
    for (const FMaskResource& resource : info_.fmasks) {
        FMaskSpecialization& spec = fmasks.emplace_back();
        const uint32_t index = bit++;
        // Eight words must lie inside the buffer: location 24 needs a size of at least 32. The
        // size_t sum cannot wrap as a 32-bit one could.
        if (flat == nullptr || size_t{resource.word_location} + 8 > info_.flat_user_data.size())
            continue;
        uint64_t q[2];
        std::memcpy(q, flat + resource.word_location, sizeof(q));
        if (Bits(q[0], 0, 38) == 0)
            continue;
        bitset.set(index);
        spec.width = Bits(q[1], 0, 14);
        spec.height = Bits(q[1], 14, 14);
    }
    for (const SamplerResource& resource : info_.samplers) {
        SamplerSpecialization& spec = samplers.emplace_back();
        const auto words = resource.GetSharpWords(info_);
        // An all-zero sampler keeps bits 0 and so equals a bound one with both flags clear.
        if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0)
            continue;
        spec.bits = static_cast<uint8_t>(Bits(words[0], 15, 1) | Bits(words[0], 20, 1) << 1);
    }
    // The tessellation constants are written into this object's copy of the runtime info, where
    // the comparison sees them. The fixed byte offsets tie this block to the layout of
    // RuntimeInfo, so a change there must be matched here.
    if ((info_.sw_stage == SwStage::TessellationControl || info_.sw_stage == SwStage::TessellationEval) &&
        info_.tess_constants_offset >= 0) {
        TessellationDataConstantBuffer constants{};
        info_.ReadTessConstantBuffer(constants);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&runtime_info);
        std::memcpy(bytes + 0x24, &constants.hs_cp_stride, 4);
        if (info_.sw_stage == SwStage::TessellationControl) {
            std::memcpy(bytes + 0x38, &constants.ls_stride, 4);
            std::memcpy(bytes + 0x3c, &constants.hs_output_base, 4);
        }
    }
}

bool StageSpecialization::operator==(const StageSpecialization& other) const {
    // A default-constructed specialisation equals nothing, not even itself.
    if (info == nullptr)
        return false;
    // The sizes are compared first because std::equal with three iterators would read past a
    // shorter second list.
    if (vs_attribs.size() != other.vs_attribs.size() ||
        !std::equal(vs_attribs.begin(), vs_attribs.end(), other.vs_attribs.begin()))
        return false;
    if (!(runtime_info == other.runtime_info))
        return false;
    if (fetch_shader_data.has_value() != other.fetch_shader_data.has_value())
        return false;
    if (fetch_shader_data) {
        const auto& a = *fetch_shader_data;
        const auto& b = *other.fetch_shader_data;
        if (a.attributes.size() != b.attributes.size() || a.base_vertex_sgpr != b.base_vertex_sgpr ||
            a.base_instance_sgpr != b.base_instance_sgpr)
            return false;
        for (size_t i = 0; i < a.attributes.size(); ++i)
            if (std::memcmp(&a.attributes[i], &b.attributes[i], 6) != 0)
                return false;
    }
    if (fmasks.size() != other.fmasks.size() || !std::equal(fmasks.begin(), fmasks.end(), other.fmasks.begin()))
        return false;
    if (bitset.none() && other.bitset.none())
        return true;
    if (!(start == other.start))
        return false;
    for (size_t i = 0; i < buffers.size(); ++i) {
        // If only the other side has the buffer bound, this side's default entry with bits 0 is
        // compared with it, and a stride of 16 makes them unequal. In the reverse case the buffer
        // is skipped, so swapping the operands can change the result.
        if (i >= other.buffers.size() || !other.bitset.test(i))
            continue;
        const BufferSpecialization& a = buffers[i];
        const BufferSpecialization& b = other.buffers[i];
        // Covers stride, formatted and swizzle flags, so from here on testing the flags of one
        // side speaks for both.
        if ((a.bits & 0xFFFF) != (b.bits & 0xFFFF))
            return false;
        if (a.Formatted() &&
            ((a.bits >> 16 & 0x3FF) != (b.bits >> 16 & 0x3FF) || a.dst_select != b.dst_select ||
             a.num_conversion != b.num_conversion))
            return false;
        if (a.SwizzleEnable() && (a.bits >> 26 & 0xF) != (b.bits >> 26 & 0xF))
            return false;
    }
    for (size_t j = 0; j < images.size(); ++j) {
        const size_t bit = buffers.size() + j;
        // The bound on the bit is checked before test(), which throws for positions past the end
        // of the bitset.
        if (j >= other.images.size() || bit >= other.bitset.size() || !other.bitset.test(bit))
            continue;
        if (!(images[j] == other.images[j]))
            return false;
    }
    if (samplers.empty())
        return true;
    // The other side may have more samplers; the extra ones are ignored.
    if (other.samplers.size() < samplers.size())
        return false;
    for (size_t i = 0; i < samplers.size(); ++i)
        if (samplers[i].bits != other.samplers[i].bits)
            return false;
    return true;
}

}  // namespace Shader
