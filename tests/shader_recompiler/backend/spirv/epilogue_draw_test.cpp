// Recompiled vertex and fragment shaders drawn on the validated device: the depth remap, window positions brought
// back to clip space, and object motion through a real position history and draw records at device addresses.
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/motion_vectors.h"
#include "spirv_program.h"
#include "tests/support/draw_harness.h"
#include "tests/support/vulkan_test_env.h"

namespace shader_spirv_test {
namespace {

using draw_harness::DrawResult;
using draw_harness::DrawSetup;
using draw_harness::HostBuffer;

constexpr uint32_t kSize = 32;

// Where the key builder places the object-motion varyings for the test device.
uint8_t DeviceMotionLocation() {
    const vk::PhysicalDeviceLimits& limits = vulkan_test::TestInstance().GetLimits();
    return static_cast<uint8_t>(
        MotionVectors::VaryingLocation(limits.maxVertexOutputComponents, limits.maxFragmentInputComponents));
}

// The triangle a vertex shader writes: vertex n at (x0 + (n & 1) dx, y0 + (n >> 1) dy, z, w).
struct Triangle {
    float x0;
    float y0;
    float dx;
    float dy;
    float z;
    float w;

    std::array<float, 4> Vertex(uint32_t n) const {
        return {x0 + static_cast<float>(n & 1) * dx, y0 + static_cast<float>(n >> 1) * dy, z, w};
    }
};

// Covers the whole target in clip space, depth z / w.
Triangle FullScreen(float z, float w) {
    return {-w, -w, 4 * w, 4 * w, z, w};
}

struct VertexState {
    bool remap_depth = false;
    bool screen_space_position = false;
    bool object_motion = false;
};

std::vector<uint32_t> VertexShader(const Triangle& triangle, const VertexState& state) {
    SpirvProgram p{SwStage::Vertex, HwStage::Vertex};
    p.profile.max_viewport_width = p.profile.max_viewport_height = kSize;
    p.runtime.hw_vs_info.remap_depth = state.remap_depth;
    p.runtime.hw_vs_info.screen_space_position = state.screen_space_position;
    p.runtime.hw_vs_info.object_motion = state.object_motion;
    p.runtime.hw_vs_info.motion_location = state.object_motion ? DeviceMotionLocation() : 0;
    p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::VertexId)] = 1;
    auto ir = p.Ir();
    const IR::U32 id = ir.GetAttributeU32(IR::Attribute::VertexId, 0);
    const IR::F32 step_x = ir.ConvertUToF(32, 32, ir.BitwiseAnd(id, ir.Imm32(1u)));
    const IR::F32 step_y = ir.ConvertUToF(32, 32, ir.ShiftRightLogical(id, ir.Imm32(1u)));
    ir.SetAttribute(IR::Attribute::Position0, ir.FPFma(step_x, ir.Imm32(triangle.dx), ir.Imm32(triangle.x0)), 0);
    ir.SetAttribute(IR::Attribute::Position0, ir.FPFma(step_y, ir.Imm32(triangle.dy), ir.Imm32(triangle.y0)), 1);
    ir.SetAttribute(IR::Attribute::Position0, ir.Imm32(triangle.z), 2);
    ir.SetAttribute(IR::Attribute::Position0, ir.Imm32(triangle.w), 3);
    return p.Emit();
}

// Writes (1, 1, 1, 1) to target 0; with object motion the motion vector goes to target 7.
std::vector<uint32_t> FragmentShader(bool object_motion) {
    SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
    p.runtime.fs_info.object_motion = object_motion;
    p.runtime.fs_info.motion_location = object_motion ? DeviceMotionLocation() : 0;
    p.runtime.fs_info.num_samples = 1;
    p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::RenderTarget0)] = 0xF;
    auto ir = p.Ir();
    for (uint32_t c = 0; c < 4; ++c) {
        ir.SetAttribute(IR::Attribute::RenderTarget0, ir.Imm32(1.0f), c);
    }
    return p.Emit();
}

DrawSetup TwoStageDraw(std::vector<uint32_t> vertex, std::vector<uint32_t> fragment, const PushData& push) {
    DrawSetup setup;
    setup.stages = {{vk::ShaderStageFlagBits::eVertex, std::move(vertex)},
                    {vk::ShaderStageFlagBits::eFragment, std::move(fragment)}};
    setup.push_data = draw_harness::AsBytes(std::span<const PushData>(&push, 1));
    setup.width = setup.height = kSize;
    setup.depth = true;
    return setup;
}

TEST(EpilogueDraw, RemapDepthMovesDepthFromMinusWToW) {
    struct Row {
        bool remap;
        float z;
        float w;
        float depth;
    };
    for (const Row row : {Row{false, 0.5f, 1.0f, 0.5f}, Row{true, 0.5f, 1.0f, 0.75f}, Row{true, -0.5f, 1.0f, 0.25f},
                          Row{true, -1.0f, 2.0f, 0.25f}}) {
        SCOPED_TRACE(testing::Message() << "remap " << row.remap << " z " << row.z << " w " << row.w);
        VertexState state;
        state.remap_depth = row.remap;
        const DrawResult result =
            draw_harness::Draw(TwoStageDraw(VertexShader(FullScreen(row.z, row.w), state), FragmentShader(false), {}));
        ASSERT_EQ(result.depth.size(), size_t{kSize} * kSize);
        EXPECT_EQ(result.samples, uint64_t{kSize} * kSize);
        EXPECT_FLOAT_EQ(result.depth[(kSize / 2) * kSize + kSize / 2], row.depth);
    }
}

// The shader writes window coordinates; the push data's scale and offset place them on the target.
TEST(EpilogueDraw, ScreenSpacePositionLandsOnItsPixel) {
    PushData push;
    push.xscale = 2.0f;
    push.xoffset = 4.0f;
    push.yscale = 0.5f;
    push.yoffset = -5.0f;
    // Window corners (10, 20), (12, 20) and (10, 22): pixel x = 2 x + 4, pixel y = y / 2 - 5.
    struct Row {
        bool remap;
        float z;
        float depth;
    };
    for (const Row row : {Row{false, 0.5f, 0.5f}, Row{true, -0.5f, 0.25f}}) {
        SCOPED_TRACE(row.remap ? "with depth remap" : "alone");
        const Triangle window{3.0f, 50.0f, 1.0f, 4.0f, row.z, 1.0f};
        VertexState state;
        state.screen_space_position = true;
        state.remap_depth = row.remap;
        const DrawResult result =
            draw_harness::Draw(TwoStageDraw(VertexShader(window, state), FragmentShader(false), push));
        ASSERT_FALSE(result.colours.empty());
        EXPECT_EQ(result.Float4(0, 10, 20)[0], 1.0f);
        for (const auto& [x, y] : {std::pair{9u, 20u}, std::pair{10u, 19u}, std::pair{13u, 20u}, std::pair{10u, 23u}}) {
            EXPECT_EQ(result.Float4(0, x, y)[0], 0.0f) << x << ", " << y;
        }
        EXPECT_GE(result.samples, 1u);
        EXPECT_LE(result.samples, 3u);
        // With both, depth was remapped before the conversion and left alone by it.
        EXPECT_FLOAT_EQ(result.depth[20 * kSize + 10], row.depth);
    }
}

// One draw record as the shader reads it.
struct MotionRecord {
    uint32_t write_base;
    uint32_t read_base;
    uint32_t vertex_count;
    uint32_t flags;
    uint32_t first_vertex;
    uint32_t first_instance;
    uint32_t instance_count;
    uint32_t reserved;
};
static_assert(sizeof(MotionRecord) == 32);

class ObjectMotionDraw : public testing::Test {
protected:
    static constexpr uint32_t kSlots = 64;

    ObjectMotionDraw()
        : history{kSlots * 16, vk::BufferUsageFlagBits::eStorageBuffer, true},
          records{8 * sizeof(MotionRecord), vk::BufferUsageFlagBits::eStorageBuffer, true} {
        MotionVectors::positions_address = history.Address();
        MotionVectors::params_address = records.Address();
    }
    ~ObjectMotionDraw() override {
        MotionVectors::positions_address = 0;
        MotionVectors::params_address = 0;
    }

    void SetRecord(uint32_t index, const MotionRecord& record) {
        std::memcpy(records.Bytes().data() + index * sizeof(MotionRecord), &record, sizeof(record));
    }

    std::array<float, 4> Slot(uint32_t slot) const {
        std::array<float, 4> value;
        std::memcpy(value.data(), history.Bytes().data() + slot * 16, 16);
        return value;
    }

    std::vector<uint8_t> HistoryBytes() const {
        return {history.Bytes().begin(), history.Bytes().end()};
    }

    // Draws `triangle` with record `record_index` and returns the result; target 7 holds the motion vector.
    DrawResult Draw(const Triangle& triangle, uint32_t record_index, uint32_t instances = 1) {
        VertexState state;
        state.object_motion = true;
        PushData push;
        push.xscale = 16.0f;
        push.yscale = -16.0f;
        push.motion_param = record_index;
        DrawSetup setup = TwoStageDraw(VertexShader(triangle, state), FragmentShader(true), push);
        setup.colour_formats.assign(8, vk::Format::eR32G32B32A32Sfloat);
        setup.instance_count = instances;
        return draw_harness::Draw(setup);
    }

    HostBuffer history;
    HostBuffer records;
};

constexpr float kDepth = 0.25f;  // z / w of the triangles below

void ExpectMotion(const DrawResult& result, std::array<float, 4> expected) {
    ASSERT_EQ(result.colours.size(), 8u);
    const std::array<float, 4> motion = result.Float4(7, kSize / 2, kSize / 2);
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(motion[c], expected[c], 1e-4f) << "component " << c;
    }
}

TEST_F(ObjectMotionDraw, WriteThenReadGivesTheScreenMotion) {
    const Triangle first = FullScreen(0.5f, 2.0f);
    Triangle moved = first;
    moved.x0 += 0.5f;   // 0.25 in x after the divide by w
    moved.y0 -= 0.25f;  // -0.125 in y
    SetRecord(1, {8, 0, 3, 1, 0, 0, 2, 0});
    SetRecord(2, {40, 8, 3, 2, 0, 0, 1, 0});

    // Flags 1: both instances' vertices are written; the previous position is the current one, marked invalid.
    ExpectMotion(Draw(first, 1, 2), {0.0f, 0.0f, 0.0f, kDepth});
    for (uint32_t instance = 0; instance < 2; ++instance) {
        for (uint32_t vertex = 0; vertex < 3; ++vertex) {
            const std::array<float, 4> slot = Slot(8 + instance * 3 + vertex);
            EXPECT_EQ(slot, first.Vertex(vertex)) << "instance " << instance << " vertex " << vertex;
        }
    }
    const std::vector<uint8_t> written = HistoryBytes();

    // Flags 2: last frame's positions come from the history; nothing is written.
    ExpectMotion(Draw(moved, 2), {-0.25f * 16.0f, 0.125f * -16.0f, 1.0f, kDepth});
    EXPECT_EQ(HistoryBytes(), written);

    // A current w at or below 1e-5 makes the projection invalid, although the history was read.
    const float tiny_w = 4e-6f;
    ExpectMotion(Draw(FullScreen(kDepth * tiny_w, tiny_w), 2), {0.0f, 0.0f, 0.0f, kDepth});
}

// A vertex index below the record's first vertex wraps around and fails the range test.
TEST_F(ObjectMotionDraw, VertexBelowTheFirstVertexNeitherWritesNorReads) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        const std::array<float, 4> marker{-7.0f, -7.0f, -7.0f, -7.0f};
        std::memcpy(history.Bytes().data() + slot * 16, marker.data(), 16);
    }
    const std::vector<uint8_t> before = HistoryBytes();
    SetRecord(3, {0, 0, 3, 3, 3, 0, 1, 0});
    ExpectMotion(Draw(FullScreen(0.5f, 2.0f), 3), {0.0f, 0.0f, 0.0f, kDepth});
    EXPECT_EQ(HistoryBytes(), before);
}

}  // namespace
}  // namespace shader_spirv_test
