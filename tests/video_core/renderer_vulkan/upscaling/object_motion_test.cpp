// Object motion on lavapipe: the switches that keep it off, the per-draw records in their ring of four frames, the
// index-range scan and its cache, and the motion image's life across passes of one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/guest_memory.h"
#include "gpu/shim/zeltor_settings.h"
#include "shader_recompiler/motion_vectors.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::ObjectMotion;
using Vulkan::Motion::Draw;
using Vulkan::Motion::IndexRangeCache;

uint64_t g_mask = 0;
uint64_t Mask() {
    return g_mask;
}

std::vector<std::byte> Indices16(std::initializer_list<uint16_t> values) {
    std::vector<std::byte> bytes(values.size() * 2);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}
std::vector<std::byte> Indices32(std::initializer_list<uint32_t> values) {
    std::vector<std::byte> bytes(values.size() * 4);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

TEST(IndexRange, ScanTable) {
    struct Case {
        const char* name;
        std::vector<std::byte> data;
        uint32_t size;
        int32_t vertex_offset;
        bool restart;
        uint32_t first, span;
    };
    const Case cases[] = {
        {"restart skipped", Indices16({0xFFFF, 5, 9}), 2, 100, true, 105, 5},
        {"restart off keeps 0xFFFF", Indices16({0xFFFF, 5, 9}), 2, 100, false, 105, 0xFFFF - 5 + 1},
        {"32-bit restart", Indices32({0xFFFFFFFFu, 7, 3}), 4, 0, true, 3, 5},
        {"only restart indices", Indices16({0xFFFF, 0xFFFF}), 2, 0, true, 0, 0},
        {"no indices", {}, 2, 0, false, 0, 0},
        {"past 0x7FFFFFFF", Indices32({1, 0x7FFFFFFFu}), 4, 1, false, 0, 0},
        {"negative start", Indices16({5, 9}), 2, -10, false, 0, 0},
        {"negative offset inside", Indices16({5, 9}), 2, -5, false, 0, 5},
    };
    for (const Case& c : cases) {
        const IndexRangeCache::Key key{0x1000, static_cast<uint32_t>(c.data.size() / c.size), c.size,
                                       static_cast<uint32_t>(c.vertex_offset), c.restart};
        const IndexRangeCache::Result r = IndexRangeCache::Scan(c.data, key);
        EXPECT_EQ(r.first_vertex, c.first) << c.name;
        EXPECT_EQ(r.span, c.span) << c.name;
    }
    // The hash follows the index data, not the range.
    const auto a = Indices16({1, 2, 3}), b = Indices16({3, 2, 1});
    EXPECT_NE(IndexRangeCache::Scan(a, {0, 3, 2, 0, false}).index_hash,
              IndexRangeCache::Scan(b, {0, 3, 2, 0, false}).index_hash);
}

TEST(IndexRange, CacheRescansEvery32FramesAndEvictsUnused) {
    IndexRangeCache cache;
    std::vector<std::byte> data = Indices16({4, 6});
    int reads = 0;
    const IndexRangeCache::Reader read = [&] {
        ++reads;
        return std::span<const std::byte>(data);
    };
    const IndexRangeCache::Key key{0x2000, 2, 2, 0, false};
    EXPECT_EQ(cache.Find(key, read, 10).span, 3u);
    data = Indices16({4, 8});  // changes unseen until the rescan
    EXPECT_EQ(cache.Find(key, read, 41).span, 3u);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cache.Find(key, read, 42).span, 5u);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(cache.reused, 1u);
    EXPECT_EQ(cache.scanned, 2u);
    EXPECT_EQ(cache.changed, 1u);
    cache.Evict(642);
    EXPECT_EQ(cache.Size(), 1u);  // 600 frames unused: kept
    cache.Evict(643);
    EXPECT_EQ(cache.Size(), 0u);
}

class ObjectMotionDevice : public VkTest::DeviceTest {
protected:
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        Common::GuestMemory::SetDisabledOptimizationsQuery(&Mask);
        g_mask = 0;
        ZeltorSettings::Get().object_motion = true;
        ZeltorSettings::Get().upscaler = 1;
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
    }
    void TearDown() override {
        motion.reset();
        scheduler.reset();
        VkTest::DeviceTest::TearDown();
    }
    std::string Make(bool vertex_stores = true) {
        motion.reset();
        ::testing::internal::CaptureStdout();
        motion = std::make_unique<ObjectMotion>(*instance, *scheduler, vertex_stores);
        return ::testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<ObjectMotion> motion;
};

TEST_F(ObjectMotionDevice, SwitchesThatKeepItOff) {
    struct Case {
        bool setting;
        int upscaler;
        bool vertex_stores;
        const char* line;
    };
    const Case cases[] = {
        {false, 1, true, "Object motion: off (enable in menu or ZELTOR_OBJECT_MOTION=1)\n"},
        {true, 0, true, "Object motion: off (enable in menu or ZELTOR_OBJECT_MOTION=1)\n"},
        {true, 1, false, "Object motion: vertexPipelineStoresAndAtomics unsupported, off\n"},
    };
    for (const Case& c : cases) {
        ZeltorSettings::Get().object_motion = c.setting;
        ZeltorSettings::Get().upscaler = c.upscaler;
        EXPECT_EQ(Make(c.vertex_stores), c.line);
        EXPECT_FALSE(motion->Enabled());
        EXPECT_EQ(Shader::MotionVectors::params_address, 0u);
        EXPECT_EQ(Shader::MotionVectors::positions_address, 0u);
        motion->OnFrameStart();
        EXPECT_EQ(motion->PrepareDraw({1, 2, 0, 0, 3, 1, 0, 0, 3}), 0u);
    }
    ZeltorSettings::Get().object_motion = true;
    ZeltorSettings::Get().upscaler = 1;
    EXPECT_EQ(Make(), "Object motion: on (4194304 vertices per frame)\n");
    EXPECT_NE(Shader::MotionVectors::params_address, 0u);
    EXPECT_NE(Shader::MotionVectors::positions_address, 0u);
    EXPECT_EQ(motion->RecordAt(0).flags, 0u);  // record 0 means "no motion work"
    motion.reset();
    EXPECT_EQ(Shader::MotionVectors::positions_address, 0u);
}

TEST_F(ObjectMotionDevice, RecordsFollowTheRingAndTheHistory) {
    Make();
    const Draw mesh{0xAB, 0xCD, 0, 0, 30, 2, 1, 10, 30};
    motion->OnFrameStart();  // frame 1: ring slot 1
    const uint32_t first = motion->PrepareDraw(mesh);
    EXPECT_EQ(first, 1u * 8192 + 1);
    const ObjectMotion::Record r1 = motion->RecordAt(first);
    EXPECT_EQ(r1.current_base, 4194304u + 1);  // the first frame start made history frame 1: the odd half
    EXPECT_EQ(r1.previous_base, 0u);
    EXPECT_EQ(r1.flags, 1u);
    EXPECT_EQ(r1.span, 30u);
    EXPECT_EQ(r1.first_vertex, 10u);
    EXPECT_EQ(r1.first_instance, 1u);
    EXPECT_EQ(r1.instances, 2u);
    // A draw too large for what is left this frame still reads its previous positions: flags 2.
    const Draw huge{0xEE, 0, 0, 0, 4194000, 1, 0, 0, 4194000};
    EXPECT_NE(motion->PrepareDraw(huge), 0u);

    motion->OnFrameStart();  // frame 2: the even half, matched with frame 1
    const uint32_t second = motion->PrepareDraw(mesh);
    EXPECT_EQ(second, 2u * 8192 + 1);
    EXPECT_EQ(motion->RecordAt(second).current_base, 1u);
    EXPECT_EQ(motion->RecordAt(second).previous_base, 4194304u + 1);
    EXPECT_EQ(motion->RecordAt(second).flags, 3u);
    EXPECT_NE(motion->PrepareDraw({0x77, 0, 0, 0, 300, 1, 0, 0, 300}), 0u);  // new this frame, leaves too little
    const uint32_t big = motion->PrepareDraw(huge);
    EXPECT_EQ(motion->RecordAt(big).flags, 2u);
    EXPECT_EQ(motion->RecordAt(big).current_base, 0u);

    g_mask = 1ull << 29;
    EXPECT_EQ(motion->PrepareDraw(mesh), 0u);
    g_mask = 0;
    scheduler->Finish();
}

TEST_F(ObjectMotionDevice, AFrameHoldsAtMost8192Records) {
    Make();
    for (int frame = 0; frame < 4; ++frame)
        motion->OnFrameStart();  // frame 4: ring slot 0
    uint32_t last = 0;
    for (uint32_t i = 0; i < 8192; ++i)
        last = motion->PrepareDraw({0x1, i, 0, 0, 3, 1, 0, 0, 3});
    EXPECT_EQ(last, 8192u);
    EXPECT_EQ(motion->PrepareDraw({0x1, 9999, 0, 0, 3, 1, 0, 0, 3}), 0u);
    // The slot is reused four frames on, after its GPU work is done.
    for (int frame = 0; frame < 4; ++frame)
        motion->OnFrameStart();
    EXPECT_EQ(motion->PrepareDraw({0x1, 0, 0, 0, 3, 1, 0, 0, 3}), 1u);
    scheduler->Finish();
}

TEST_F(ObjectMotionDevice, MotionImageAcrossPassesOfAFrame) {
    Make();
    motion->OnFrameStart();
    Vulkan::RenderState state = Vulkan::RenderState::Zeroed();
    state.num_color_attachments = 2;
    motion->Attach(state, 1280, 720);
    EXPECT_EQ(state.num_color_attachments, 8);
    EXPECT_EQ(state.color_attachments[7].clear, 1u);
    EXPECT_EQ(state.color_attachments[7].layout, vk::ImageLayout::eColorAttachmentOptimal);
    const vk::Image small = motion->Image();
    motion->Attach(state, 1280, 720);
    EXPECT_EQ(state.color_attachments[7].clear, 0u);  // a later pass adds to the image
    // A pass of another size re-creates the image and clears it again.
    motion->Attach(state, 1920, 1080);
    EXPECT_EQ(state.color_attachments[7].clear, 1u);
    EXPECT_EQ(motion->ImageWidth(), 1920u);
    (void)small;

    bool valid = false;
    vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
    EXPECT_TRUE(motion->PrepareRead(cmdbuf, 1920, 1080, valid));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(motion->PrepareRead(cmdbuf, 1280, 720, valid));
    EXPECT_FALSE(valid);  // another size: transitioned, but not this frame's motion
    motion->OnFrameStart();
    cmdbuf = scheduler->CommandBuffer();
    motion->PrepareRead(cmdbuf, 1920, 1080, valid);
    EXPECT_FALSE(valid);  // nothing attached it since the frame start
    scheduler->Finish();
}

// The camera-motion pass takes the object-motion texels a pass of this frame wrote (motion in x and y, validity in
// z, the surface's device depth in w) over the camera's motion, and only those of this frame at this size.
TEST_F(ObjectMotionDevice, CameraMotionMergesThisFramesObjects) {
    constexpr uint32_t kW = 16, kH = 8;
    Make();
    Vulkan::CameraMotion camera(*instance);
    camera.object_motion = motion.get();
    for (Vulkan::CameraMotion::Camera* c : {&camera.current, &camera.previous}) {
        c->view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};  // a still camera: its own motion is 0
        c->inverse_view = c->view;
        c->proj = {1.0f, 1.0f, 1.0f, -0.1f};  // depth 0.5 lies at z = 0.2
        c->valid = true;
    }
    using U = vk::ImageUsageFlagBits;
    UpscalerTest::Image depth = UpscalerTest::MakeImage(*instance, vk::Format::eD32Sfloat, kW, kH,
                                                        U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eDepth);
    UpscalerTest::Image out =
        UpscalerTest::MakeImage(*instance, vk::Format::eR16G16Sfloat, kW, kH, U::eStorage | U::eTransferSrc);
    VkTest::HostBuffer readback(*instance, kW * kH * 4);
    vk::CommandBuffer cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, depth.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eUndefined);
    cmd.clearDepthStencilImage(depth.image, vk::ImageLayout::eGeneral, vk::ClearDepthStencilValue{0.5f, 0},
                               vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
    UpscalerTest::ToGeneral(cmd, depth.image, vk::ImageAspectFlagBits::eDepth);
    UpscalerTest::ToGeneral(cmd, out.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);

    // One pass of the frame "draws" a moving object over every pixel: its clear stands in for the object's writes.
    const auto object_pass = [&](uint32_t w, uint32_t h) {
        Vulkan::RenderState state = Vulkan::RenderState::Zeroed();
        state.width = uint16_t(w);
        state.height = uint16_t(h);
        state.layer_count = 1;
        motion->Attach(state, w, h);
        state.color_attachments[7].clear_value = vk::ClearValue{vk::ClearColorValue{3.0f, -2.0f, 1.0f, 0.5f}};
        scheduler->BeginRendering(state);
        scheduler->EndRendering();
    };
    // The largest distance of any pixel's motion vector from (x, y).
    const auto deviation = [&](double x, double y) {
        const vk::CommandBuffer c = scheduler->CommandBuffer();
        camera.RecordMotion(c, depth.view, out.view, kW, kH, nullptr);
        UpscalerTest::ToGeneral(c, out.image);
        c.copyImageToBuffer(out.image, vk::ImageLayout::eGeneral, readback.Handle(),
                            vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kW, kH, 1}});
        scheduler->Finish();
        double worst = 0;
        for (uint32_t i = 0; i < kW * kH; ++i) {
            const uint32_t word = readback.Word(i);
            worst = std::max({worst, std::abs(UpscalerTest::FromHalf(uint16_t(word)) - x),
                              std::abs(UpscalerTest::FromHalf(uint16_t(word >> 16)) - y)});
        }
        return worst;
    };

    motion->OnFrameStart();
    object_pass(kW, kH);
    EXPECT_TRUE(camera.ObjectMotionImage(kW, kH));
    EXPECT_FALSE(camera.ObjectMotionImage(kW, kH / 2));
    EXPECT_LT(deviation(3.0, -2.0), 1e-3);
    motion->OnFrameStart();  // last frame's objects are not this frame's
    EXPECT_FALSE(camera.ObjectMotionImage(kW, kH));
    EXPECT_LT(deviation(0.0, 0.0), 1e-3);
    object_pass(kW, kH / 2);  // written, but at another size
    EXPECT_LT(deviation(0.0, 0.0), 1e-3);
    EXPECT_TRUE(camera.ObjectMotionView());

    UpscalerTest::DestroyImage(*instance, depth);
    UpscalerTest::DestroyImage(*instance, out);
}

}  // namespace
