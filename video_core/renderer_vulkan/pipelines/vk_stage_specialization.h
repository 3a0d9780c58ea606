// The facts of a draw that a compiled shader module bakes in: the stage's runtime info, how its vertex attributes,
// buffers and images are formatted, which samplers force unnormalised coordinates or degamma, and the binding
// numbers the stage starts at. A module is reused for a draw whose specialisation compares equal.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

struct Info;

struct VsAttribSpecialization {
    uint32_t step_rate = 0;
    uint8_t num_class = 0;  // 0 float or normalised, 1 signed integer, 2 unsigned integer
    std::array<uint8_t, 4> dst_select{};
    uint8_t padding[3]{};
    bool operator==(const VsAttribSpecialization&) const = default;
};
static_assert(sizeof(VsAttribSpecialization) == 12);

struct BufferSpecialization {
    // bits 0..13 stride, 14 formatted, 15 swizzle enable, 16..21 data format, 22..25 number format,
    // 26..27 index stride, 28..29 element size
    uint32_t bits = 0;
    std::array<uint8_t, 4> dst_select{};
    uint32_t num_conversion = 0;

    uint32_t Stride() const { return bits & 0x3FFF; }
    bool Formatted() const { return (bits >> 14 & 1) != 0; }
    bool SwizzleEnable() const { return (bits >> 15 & 1) != 0; }
};
static_assert(sizeof(BufferSpecialization) == 12);

// Whether an image's texels read as unsigned or signed integers: the module's sampled type follows it, so a Uint
// and a Sint view of one format need modules of their own. 1 is never made; older builds stored it for both kinds.
enum class ImageIntegerFormat : uint8_t { None = 0, EitherOfOldRecords = 1, Uint = 2, Sint = 3 };

struct ImageSpecialization {
    uint32_t type = 9;
    uint8_t padding[4]{};
    ImageIntegerFormat integer_format = ImageIntegerFormat::None;
    uint8_t is_storage = 0;
    uint8_t is_cube = 0;
    uint8_t is_srgb = 0;
    uint32_t dst_select = 0;
    uint32_t num_conversion = 0;
    uint32_t mip_count = 0;
    bool operator==(const ImageSpecialization&) const = default;
};
static_assert(sizeof(ImageSpecialization) == 24);

struct FMaskSpecialization {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const FMaskSpecialization&) const = default;
};

struct SamplerSpecialization {
    uint8_t bits = 0;  // bit 0 force unnormalised, bit 1 force degamma
};

struct StageSpecialization {
    const Info* info = nullptr;
    RuntimeInfo runtime_info{};
    std::bitset<128> bitset{};
    std::optional<Gcn::FetchShaderData> fetch_shader_data;
    boost::container::small_vector<VsAttribSpecialization, 32> vs_attribs;
    boost::container::small_vector<BufferSpecialization, 16> buffers;
    boost::container::small_vector<ImageSpecialization, 16> images;
    boost::container::small_vector<FMaskSpecialization, 8> fmasks;
    boost::container::small_vector<SamplerSpecialization, 16> samplers;
    Backend::Bindings start{};

    StageSpecialization() = default;
    StageSpecialization(const Info& info, RuntimeInfo runtime_info, const Profile& profile,
                        Backend::Bindings start);

    // Deliberately one-sided: buffers and images are compared only where the other side has them bound, and two
    // stages without bound resources compare equal whatever their samplers and start bindings.
    bool operator==(const StageSpecialization& other) const;
};

}  // namespace Shader
