// Object motion through the rasterizer on the validated device: a G-buffer pass (five colour targets over a depth
// target) draws a triangle whose vertex shader, fed by a fetch shader, moves it by the offset in its 96-byte constant
// buffer. Frames start at a draw into a registered display buffer. The object-motion image is read back after each
// frame's G-buffer draw: only a draw whose constants changed since last frame, and which stored its positions last
// frame, carries motion, and that motion is its offset's change in pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace {

using namespace RasterizerTesting;
using Registers = RasterizerSetup::TriangleRegisters;

constexpr uint64_t kGBuffer = 0x70000;   // five 64 x 64 x 4-byte targets, 0x4000 apart
constexpr uint64_t kVertices = 0x33000;  // three vertices: clip position, then parameter 0
constexpr uint64_t kTable = 0x33100;     // the fetch shader's two V#s
constexpr uint64_t kConstants = 0x33200; // 96 bytes: the NDC offset in the first two floats
constexpr uint64_t kObjectShaders = 0x22000;
constexpr float kHalf = kSize / 2.0f;   // the viewport's half extent: pixels per NDC unit
constexpr float kDepth = 0.75f;         // clip z 0.5 through the viewport's z scale and offset of 0.5

class ObjectMotionTest : public RasterizerTest {
protected:
    void SetUp() override {
        RasterizerTest::SetUp();
        if (HasFatalFailure())
            return;
        gpu = rasterizer->GetGpu();
        ASSERT_NE(gpu->upscaler_set, nullptr);
        ASSERT_TRUE(gpu->upscaler_set->objects.Enabled());
        object_vs = Place(kObjectShaders, Fixture("object_vs"), 0x7273'7400'0000'0011ull);
        fetch = Place(kObjectShaders + 0x1000, Fixture("object_fetch"), 0x7273'7400'0000'0012ull);
        gbuffer_ps = Place(kObjectShaders + 0x2000, Fixture("flat_ps"), 0x7273'7400'0000'0013ull);
        // The lower-left half of the target.
        const float corners[3][2] = {{-1, -1}, {1, -1}, {-1, 1}};
        for (uint32_t v = 0; v < 3; ++v) {
            const float vertex[8] = {corners[v][0], corners[v][1], 0.5f, 1.0f, 0.2f, 0.4f, 0.6f, 1.0f};
            std::memcpy(Guest(kVertices + 32 * v), vertex, sizeof(vertex));
        }
        for (uint32_t k = 0; k < 2; ++k) {
            std::vector<uint32_t> sharp = Registers::Sharp(Address(kVertices) + 16 * k, 32, 3);
            sharp[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 | 14u << 15;  // 32_32_32_32 float
            std::memcpy(Guest(kTable + 16 * k), sharp.data(), 16);
        }
        Vulkan::FrameCapture::AddDisplayBuffer(Address(kDma));
    }

    // Frame boundary: a draw of the plain triangle into the display buffer.
    void StartFrame() {
        SetDrawRegisters();
        Registers setup(regs(), liverpool.state_hash);
        setup.Context(0xA318, {static_cast<uint32_t>(Address(kDma) >> 8)});
        regs()[AmdGpu::Reg::NumIndices] = 3;
        rasterizer->Draw(false, 0, nullptr);
    }

    // The G-buffer draw of the object moved by `offset` (NDC), its constants written where the last frame's were.
    void DrawObject(std::array<float, 2> offset) {
        float constants[24] = {offset[0], offset[1]};
        std::memcpy(Guest(kConstants), constants, sizeof(constants));
        rasterizer->InvalidateMemory(Address(kConstants), sizeof(constants), false);
        SetDrawRegisters();
        Registers setup(regs(), liverpool.state_hash);
        setup.Sh(0x2C08, {static_cast<uint32_t>(gbuffer_ps >> 8), static_cast<uint32_t>(gbuffer_ps >> 40), 0, 0});
        setup.Sh(0x2C48, {static_cast<uint32_t>(object_vs >> 8), static_cast<uint32_t>(object_vs >> 40), 0, 12u << 1});
        std::vector<uint32_t> user{0, 0, static_cast<uint32_t>(fetch), static_cast<uint32_t>(fetch >> 32),
                                   static_cast<uint32_t>(Address(kTable)),
                                   static_cast<uint32_t>(Address(kTable) >> 32), 0, 0};
        const std::vector<uint32_t> sharp = Registers::Sharp(Address(kConstants), 16, 6);
        user.insert(user.end(), sharp.begin(), sharp.end());
        setup.Sh(0x2C4C, user);
        for (uint32_t slot = 0; slot < 5; ++slot)
            setup.Context(0xA318 + 15 * slot, {static_cast<uint32_t>(Address(kGBuffer + 0x4000 * slot) >> 8),
                                               kSize / 8 - 1, kSize * kSize / 64 - 1, 0, 10u << 2, 8});
        setup.Context(0xA08E, {0xFFFFF, 0xFFFFF});  // CB_TARGET_MASK, CB_SHADER_MASK: five targets
        setup.Context(0xA1C5, {0x99999});           // SPI_SHADER_COL_FORMAT: 32_ABGR each
        SetDepthStencil(1u << 1 | 1u << 2 | 7u << 4, 0, 0, 0);  // depth test always, written
        regs()[AmdGpu::Reg::NumIndices] = 3;
        rasterizer->Draw(false, 0, nullptr);
    }

    // The object-motion image as the camera-motion pass reads it, and whether it was written this frame.
    std::vector<std::array<float, 4>> MotionImage(bool& written) {
        Vulkan::ObjectMotion& objects = gpu->upscaler_set->objects;
        const VkTest::StorageBuffer buffer{Instance().GetAllocator(), kSize * kSize * 16,
                                           VK_BUFFER_USAGE_TRANSFER_DST_BIT};
        Vulkan::Scheduler& draw_scheduler = *scheduler;
        draw_scheduler.EndRendering();
        const vk::CommandBuffer cmd = draw_scheduler.CommandBuffer();
        objects.PrepareRead(cmd, kSize, kSize, written);
        const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead,
                                         vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, 1, &barrier});
        cmd.copyImageToBuffer(objects.Image(), vk::ImageLayout::eGeneral, buffer.buffer,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                                  {kSize, kSize, 1}});
        draw_scheduler.Finish();
        std::vector<std::array<float, 4>> texels(kSize * kSize);
        buffer.ReadBack(texels.data(), texels.size() * 16);
        return texels;
    }

    Vulkan::Rasterizer::Gpu* gpu = nullptr;
    uint64_t object_vs = 0, fetch = 0, gbuffer_ps = 0;
};

TEST_F(ObjectMotionTest, OnlyADrawMovedSinceItsStoredTwinCarriesItsMotion) {
    const struct Frame {
        std::array<float, 2> offset;
        bool moves;
        const char* why;
    } kFrames[] = {
        {{0.0f, 0.0f}, false, "first seen: no constants of last frame to compare"},
        {{0.25f, -0.125f}, false, "moved, but last frame stored no positions"},
        {{0.375f, 0.0f}, true, "moved, and last frame stored its positions"},
        {{0.375f, 0.0f}, false, "static: its constants did not change"},
        {{0.125f, 0.25f}, false, "moved after a static frame, which stored nothing"},
        {{0.0f, 0.125f}, true, "moved again"},
    };
    std::array<float, 2> before{};
    for (const Frame& frame : kFrames) {
        SCOPED_TRACE(frame.why);
        StartFrame();
        DrawObject(frame.offset);
        bool written = false;
        const std::vector<std::array<float, 4>> texels = MotionImage(written);
        ASSERT_TRUE(written) << "the G-buffer pass attached the motion image at the pass's size";
        // The object moved from where it was last frame to where it is: its texels point back there, in pixels.
        const float dx = (before[0] - frame.offset[0]) * kHalf;
        const float dy = (before[1] - frame.offset[1]) * kHalf;
        uint32_t marked = 0, drawn = 0, wrong = 0;
        for (const std::array<float, 4>& t : texels) {
            drawn += t[3] != 0.0f ? 1 : 0;  // the first pass of a frame clears the image
            if (t[2] <= 0.99f)
                continue;
            ++marked;
            wrong += std::abs(t[0] - dx) > 1e-4f || std::abs(t[1] - dy) > 1e-4f || t[3] != kDepth ? 1 : 0;
        }
        EXPECT_GT(drawn, kTriangle / 2) << "the object's fragments wrote the image";
        EXPECT_EQ(marked, frame.moves ? drawn : 0u);
        EXPECT_EQ(wrong, 0u);
        before = frame.offset;
    }
}

}  // namespace
