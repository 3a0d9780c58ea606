// The camera constant blocks: the 864-byte block's signature and its first-block-of-the-frame rule, the alternate
// 640-byte block's tests, its conversion to the +z-forward view space and the per-frame table of up to four cameras
// in which the most used one wins; and the frame closing of the display pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"

namespace {

using Vulkan::CameraMotion;

std::array<float, 216> Block864(float tag = 1.0f) {
    std::array<float, 216> f{};
    f[0] = 3000.0f;
    f[1] = 1.0f / 3000.0f;
    f[4] = 1280;
    f[5] = 720;
    for (int i = 8; i < 20; ++i)
        f[i] = tag * float(i);
    for (int i = 180; i < 192; ++i)
        f[i] = -float(i);
    f[52] = 1.5f;
    f[57] = 2.0f;
    f[62] = 1.0001f;
    f[63] = -0.1f;
    return f;
}

// A valid alternate block whose projection scale is `scale` (a different camera per scale).
std::array<float, 160> Block640(float scale, float width = 1920, float height = 1080) {
    std::array<float, 160> f{};
    for (int i = 0; i < 16; ++i)
        f[i] = float(i) * 0.5f;
    f[15] = 1;
    f[16] = scale;
    f[21] = scale * 1.5f;
    f[26] = -1.0001f;
    f[27] = -1;
    f[30] = -0.2f;
    f[31] = 0;
    for (int i = 32; i < 48; ++i)
        f[i] = float(i);
    f[47] = 1;
    f[114] = width;
    f[115] = height;
    f[121] = -2.0f / height;
    f[124] = 1.0f / width;
    f[125] = 1.0f / height;
    return f;
}

class CameraBlocks : public VkTest::DeviceTest {
protected:
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        motion = std::make_unique<CameraMotion>(*instance);
    }
    void TearDown() override {
        motion.reset();
        VkTest::DeviceTest::TearDown();
    }
    std::unique_ptr<CameraMotion> motion;
};

TEST_F(CameraBlocks, GameBlockSignature) {
    struct Case {
        const char* name;
        int index;
        float value;
        bool accepted;
    };
    const Case cases[] = {
        {"as made", 0, 3000.0f, true},
        {"f1 off by 0.0002", 1, 0.0003334f, true},
        {"f1 off by 0.1", 1, 0.0003f, false},
        {"f0 not exact", 0, 3000.001f, false},
        {"width below 64", 4, 63.9f, false},
        {"height below 64", 5, 10.0f, false},
        {"NaN width", 4, NAN, false},
    };
    for (const Case& c : cases) {
        CameraMotion m(*instance);
        auto block = Block864();
        block[c.index] = c.value;
        ::testing::internal::CaptureStdout();
        m.OnConstants(block.data());
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.seen_this_frame, c.accepted) << c.name;
        EXPECT_EQ(m.current.valid, c.accepted) << c.name;
        EXPECT_EQ(out, c.accepted ? "Camera motion: scene render size 1280x720\n" : "") << c.name;
    }
}

TEST_F(CameraBlocks, GameBlockFirstOfTheFrameWins) {
    const auto a = Block864(1.0f), b = Block864(2.0f);
    ::testing::internal::CaptureStdout();
    motion->OnConstants(a.data());
    motion->OnDisplayPass({});
    motion->OnConstants(b.data());
    motion->OnConstants(a.data());  // a second accepted block in the frame changes nothing
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Camera motion: scene render size 1280x720\n");  // printed on change only
    EXPECT_EQ(motion->current.view[0][0], 16.0f);  // block b, floats 8.. doubled
    EXPECT_EQ(motion->previous.view[0][0], 8.0f);  // the previous frame's camera
    EXPECT_EQ(motion->current.inverse_view[2][3], -191.0f);
    EXPECT_EQ(motion->current.proj, (std::array<float, 4>{1.5f, 2.0f, 1.0001f, -0.1f}));
    EXPECT_TRUE(motion->previous.valid);
    EXPECT_NEAR(motion->Near(), 0.1f / 1.0001f, 1e-7f);
    EXPECT_NEAR(motion->VerticalFov(), 2 * std::atan(0.5f), 1e-6f);

    // A camera without a projection scale is taken but not usable.
    auto flat = Block864();
    flat[57] = 0;
    motion->OnDisplayPass({});
    motion->OnConstants(flat.data());
    EXPECT_TRUE(motion->seen_this_frame);
    EXPECT_FALSE(motion->current.valid);
    // A frame without a camera block invalidates both cameras; the next valid block has no valid previous one.
    motion->OnDisplayPass({});
    motion->OnDisplayPass({});
    EXPECT_FALSE(motion->current.valid);
    EXPECT_FALSE(motion->previous.valid);
    motion->OnConstants(a.data());
    EXPECT_TRUE(motion->current.valid);
    EXPECT_FALSE(motion->previous.valid);
}

TEST_F(CameraBlocks, AlternateBlockTests) {
    struct Case {
        int index;
        float value;
    };
    // Each breaks one test, in the order they are made.
    const Case cases[] = {{15, 0.9f}, {47, 1.001f}, {27, -0.99f}, {31, 0.001f}, {114, 63}, {115, 63},
                          {124, 0.001f}, {125, 0.002f}, {121, 0.5f}, {16, 0.0f}, {21, -1.0f}};
    for (const Case& c : cases) {
        CameraMotion m(*instance);
        auto block = Block640(2.0f);
        block[c.index] = c.value;
        m.OnSkarvelConstants(block.data());
        EXPECT_FALSE(m.seen_this_frame) << "float " << c.index;
        EXPECT_EQ(m.candidate_count, 0u) << "float " << c.index;
    }
    // The accepted block's conversion: the z row of the view and the z column of its inverse negated.
    CameraMotion m(*instance);
    const auto block = Block640(2.0f);
    ::testing::internal::CaptureStdout();
    m.OnSkarvelConstants(block.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Camera motion: Skarvel camera, render size 1920x1080, projection 2.0000 3.0000, "
                       "depth 1.0001 -0.2000 / z\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(m.current.view[0], (std::array<float, 4>{0.0f, 2.0f, 4.0f, 6.0f}));
    EXPECT_EQ(m.current.view[2], (std::array<float, 4>{-1.0f, -3.0f, -5.0f, -7.0f}));
    EXPECT_EQ(m.current.inverse_view[0], (std::array<float, 4>{32.0f, 36.0f, -40.0f, 44.0f}));
    EXPECT_EQ(m.current.proj, (std::array<float, 4>{2.0f, 3.0f, 1.0001f, -0.2f}));
    EXPECT_EQ(m.render_width, 1920u);
}

TEST_F(CameraBlocks, MostUsedAlternateCameraWins) {
    const auto a = Block640(1.0f), b = Block640(2.0f), c = Block640(3.0f), d = Block640(4.0f), e = Block640(5.0f);
    struct Case {
        std::vector<const std::array<float, 160>*> blocks;
        float current_scale;
        std::vector<uint32_t> hits;
    };
    const Case cases[] = {
        {{&a, &a, &b}, 1.0f, {2, 1}},
        {{&a, &b}, 1.0f, {1, 1}},  // a tie keeps the lower index
        {{&a, &b, &b}, 2.0f, {1, 2}},
        {{&a, &b, &c, &d, &e, &e}, 1.0f, {1, 1, 1, 1}},  // a fifth camera is dropped
    };
    for (const Case& cs : cases) {
        CameraMotion m(*instance);
        ::testing::internal::CaptureStdout();
        for (const auto* block : cs.blocks)
            m.OnSkarvelConstants(block->data());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.current.proj[0], cs.current_scale) << cs.blocks.size();
        ASSERT_EQ(m.candidate_count, cs.hits.size());
        for (size_t i = 0; i < cs.hits.size(); ++i)
            EXPECT_EQ(m.candidates[i].hits, cs.hits[i]) << cs.blocks.size() << " entry " << i;
        EXPECT_TRUE(m.seen_this_frame);
    }
    // Another render size later in the frame is ignored; the next frame empties the table.
    CameraMotion m(*instance);
    ::testing::internal::CaptureStdout();
    m.OnSkarvelConstants(a.data());
    const auto small = Block640(2.0f, 1280, 720);
    m.OnSkarvelConstants(small.data());
    EXPECT_EQ(m.candidate_count, 1u);
    m.OnDisplayPass({});
    m.OnSkarvelConstants(b.data());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.candidate_count, 1u);
    EXPECT_EQ(m.previous.proj[0], 1.0f);
    EXPECT_EQ(m.current.proj[0], 2.0f);
}

TEST_F(CameraBlocks, GBufferDepthPerFrame) {
    motion->OnGBufferPass(Common::SlotId{7});
    motion->OnGBufferPass(Common::SlotId{9});
    EXPECT_EQ(motion->gbuffer_depth, Common::SlotId{7});
    motion->OnDisplayPass({});
    EXPECT_FALSE(motion->gbuffer_depth);
    EXPECT_EQ(motion->last_gbuffer_depth, Common::SlotId{7});
    motion->OnDisplayPass({});  // no G-buffer draw in between
    EXPECT_EQ(motion->last_gbuffer_depth, Common::SlotId{7});
}

// The game's velocity target: colour attachment 3 of a G-buffer draw, taken only when it is RGBA16F of the G-buffer
// depth's size, only after the frame's depth is known, only once a frame; the display pass forgets it.
TEST_F(CameraBlocks, VelocityTargetPerFrame) {
    using Shape = CameraMotion::TargetShape;
    const Shape depth{vk::Format::eD32SfloatS8Uint, 1920, 1080};
    const Shape velocity{vk::Format::eR16G16B16A16Sfloat, 1920, 1080};
    struct Case {
        const char* what;
        bool depth_first;
        Common::SlotId slot;
        Shape target;
        bool taken;
    };
    const Case cases[] = {
        {"the velocity target", true, Common::SlotId{4}, velocity, true},
        {"before the G-buffer depth is known", false, Common::SlotId{4}, velocity, false},
        {"no attachment 3", true, Common::SlotId{}, velocity, false},
        {"an 8-bit target", true, Common::SlotId{4}, {vk::Format::eR8G8B8A8Unorm, 1920, 1080}, false},
        {"a two-channel float target", true, Common::SlotId{4}, {vk::Format::eR16G16Sfloat, 1920, 1080}, false},
        {"another width", true, Common::SlotId{4}, {vk::Format::eR16G16B16A16Sfloat, 1280, 1080}, false},
        {"another height", true, Common::SlotId{4}, {vk::Format::eR16G16B16A16Sfloat, 1920, 720}, false},
    };
    for (const Case& c : cases) {
        if (c.depth_first)
            motion->OnGBufferPass(Common::SlotId{2});
        motion->OnGBufferVelocity(c.slot, c.target, depth);
        EXPECT_EQ(motion->velocity_target, c.taken ? c.slot : Common::SlotId{}) << c.what;
        motion->OnDisplayPass({});
        EXPECT_FALSE(motion->velocity_target) << c.what << ": the frame's end forgets it";
    }
    // A later G-buffer draw of the frame does not replace it.
    motion->OnGBufferPass(Common::SlotId{2});
    motion->OnGBufferVelocity(Common::SlotId{4}, velocity, depth);
    motion->OnGBufferVelocity(Common::SlotId{5}, velocity, depth);
    EXPECT_EQ(motion->velocity_target, Common::SlotId{4});
}

TEST_F(CameraBlocks, ReprojectionRowsAndTaaParameters) {
    // Previous camera 2 units behind the current one (+z forward): a current view point is 2 farther before it.
    auto cur = Block864(), prev = Block864();
    for (auto* f : {&cur, &prev}) {
        for (int i = 8; i < 20; ++i)
            (*f)[i] = 0;
        for (int i = 180; i < 192; ++i)
            (*f)[i] = 0;
        (*f)[8] = (*f)[13] = (*f)[18] = 1;
        (*f)[180] = (*f)[185] = (*f)[190] = 1;
    }
    prev[19] = 2.0f;  // view = (x, y, z + 2)
    ::testing::internal::CaptureStdout();
    motion->OnConstants(prev.data());
    motion->OnDisplayPass({});
    motion->OnConstants(cur.data());
    ::testing::internal::GetCapturedStdout();
    const auto r = motion->Reprojection();
    EXPECT_EQ(r[0], (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(r[2], (std::array<float, 4>{0, 0, 1, 2}));
    const auto taa = motion->TaaDepthParameters();
    EXPECT_EQ(taa[0], 1.5f);
    EXPECT_EQ(taa[6], 1.0001f);
    EXPECT_EQ(taa[10], 1.0f);
    EXPECT_EQ(taa[11], 2.0f);
    const auto k = motion->MakeConstants(160, 90, 1);
    EXPECT_EQ(k.size, (std::array<float, 2>{160, 90}));
    EXPECT_EQ(k.mode, 1u);
}

}  // namespace
