// One draw on the validated test device: a graphics pipeline from given SPIR-V stages, host-visible buffers bound
// as storage buffers of set 0, push data, colour targets and an optional depth target, read back after the draw
// with the number of samples that passed. For tests that run generated shaders on lavapipe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace draw_harness {

// A host-visible, coherent buffer of the test device, mapped for its whole life.
class HostBuffer {
public:
    // `device_address` adds the usage and allocation flag that give the buffer a device address.
    HostBuffer(vk::DeviceSize size, vk::BufferUsageFlags usage, bool device_address = false);
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    vk::Buffer Handle() const { return *buffer; }
    vk::DeviceSize Size() const { return size; }
    std::span<uint8_t> Bytes() const { return {mapped, static_cast<size_t>(size)}; }
    // The device address; 0 unless made with `device_address`.
    uint64_t Address() const { return address; }

private:
    vk::DeviceSize size;
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;
    uint8_t* mapped = nullptr;
    uint64_t address = 0;
};

struct Stage {
    vk::ShaderStageFlagBits stage;
    std::vector<uint32_t> spirv;
};

struct VertexInput {
    uint32_t location;
    vk::Format format;
    uint32_t offset;
};

struct DrawSetup {
    std::vector<Stage> stages;
    // One interleaved vertex stream at binding 0; none when `vertices` is empty.
    std::vector<uint8_t> vertices;
    uint32_t vertex_stride = 0;
    std::vector<VertexInput> inputs;
    uint32_t vertex_count = 3;
    uint32_t instance_count = 1;
    uint32_t first_vertex = 0;
    uint32_t first_instance = 0;
    vk::PrimitiveTopology topology = vk::PrimitiveTopology::eTriangleList;
    // Tessellated when not 0: the topology becomes a patch list of this many control points.
    uint32_t patch_control_points = 0;
    // Storage buffers of set 0, binding i for entry i, visible to every stage.
    std::vector<const HostBuffer*> storage_buffers;
    // Pushed at offset 0 to every stage when not empty.
    std::vector<uint8_t> push_data;
    // Colour targets at locations 0, 1, ..., each cleared to `clear_colour`.
    std::vector<vk::Format> colour_formats = {vk::Format::eR32G32B32A32Sfloat};
    std::array<float, 4> clear_colour{};
    // The blending of every colour target (its write mask is always all four components); none when empty.
    std::optional<vk::PipelineColorBlendAttachmentState> blend;
    std::array<float, 4> blend_constants{};
    // A 32-bit float depth target cleared to `clear_depth`, written by every fragment (compare always).
    bool depth = false;
    float clear_depth = 1.0f;
    // A depth-stencil target of `format` whose stencil starts at `clear` and is tested with `front` and `back`;
    // depth is tested only with `depth` set (and then in this format).
    struct Stencil {
        vk::Format format = vk::Format::eD32SfloatS8Uint;
        uint32_t clear = 0;
        vk::StencilOpState front{};
        vk::StencilOpState back{};
    };
    std::optional<Stencil> stencil;
    uint32_t width = 32;
    uint32_t height = 32;
};

struct DrawResult {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> colours;  // per target, tightly packed rows
    std::vector<float> depth;                   // per pixel, when the setup has a depth target
    uint64_t samples = 0;                       // that passed, from an occlusion query around the draw

    // Texel (x, y) of a 32-bit float RGBA target.
    std::array<float, 4> Float4(size_t target, uint32_t x, uint32_t y) const;
    // Texel (x, y) of an 8-bit RGBA target.
    std::array<uint8_t, 4> Byte4(size_t target, uint32_t x, uint32_t y) const;
};

// Records, submits and waits for one draw; failures are test failures (the result is then empty or partial).
DrawResult Draw(const DrawSetup& setup);

// Bytes of a value or an array of values, for vertex streams and push data.
template <typename T>
std::vector<uint8_t> AsBytes(std::span<const T> values) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    return {bytes, bytes + values.size_bytes()};
}

}  // namespace draw_harness
