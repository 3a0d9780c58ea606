// The rasterizer over the caches of the cache fixture and a command processor's register file: draws set up by
// register packets land in a linear 8_8_8_8 target that is read back into guest memory (non-indexed, 16- and 32-bit
// indices, indirect, and the draws it declines), occlusion queries count the samples drawn, and the DMA and GDS
// operations check their addresses first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"
#include "tests/video_core/renderer_vulkan/upscaler/test_images.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/vk_upscaler_hooks.h"

namespace {

constexpr uint32_t kSize = 64;
constexpr uint32_t kRed = 0xFF0000FFu;      // (1, 0, 0, 1) in 8_8_8_8 unorm
constexpr uint32_t kPattern = 0xFF302010u;  // what the target holds before the draw
// Offsets in the fixture's guest memory.
constexpr uint64_t kTarget = 0x10000;       // 64 x 64 x 4 bytes
constexpr uint64_t kShaders = 0x20000;
constexpr uint64_t kPositions = 0x30000;
constexpr uint64_t kIndices = 0x31000;
constexpr uint64_t kIndirect = 0x32000;
constexpr uint64_t kDma = 0x40000;
constexpr uint64_t kDmaCopy = 0x60000;  // in another arena block than kDma

std::vector<uint32_t> Fixture(const std::string& name) {
    return test_support::ReadWords(std::string(RASTERIZER_FIXTURE_DIR) + "/" + name + ".bin");
}

class RasterizerTest : public CacheTest::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        regs().SetDefaults();
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            std::memcpy(CacheTest::CacheFixture::Guest(kTarget + 4 * i), &kPattern, 4);
        vs = Place(kShaders, Fixture("vs_buffer"), 0x7273'7400'0000'0001ull);
        ps = Place(kShaders + 0x1000, Fixture("ps_user"), 0x7273'7400'0000'0002ull);
        // Three corners: (-1, -1), (1, -1), (-1, 1), then (1, 1) for the index tests' second triangle.
        const float corners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
        std::memcpy(Guest(kPositions), corners, sizeof(corners));
        SetDrawRegisters();
    }

    AmdGpu::Regs& regs() { return liverpool.regs; }
    static uint8_t* Guest(uint64_t offset) { return CacheTest::CacheFixture::Guest(offset); }
    static uint64_t Address(uint64_t offset) { return CacheTest::kGuestBase + offset; }

    static uint64_t Place(uint64_t offset, const std::vector<uint32_t>& code, uint64_t hash) {
        test_support::WriteShaderWithInfo(Guest(offset), code, hash);
        return Address(offset);
    }

    void SetDrawRegisters() {
        RasterizerSetup::TriangleRegisters(regs(), liverpool.state_hash)
            .Set(vs, ps, Address(kPositions), Address(kTarget), kSize);
    }
    void SetIndices(const std::vector<uint32_t>& indices, bool wide) {
        if (wide) {
            std::memcpy(Guest(kIndices), indices.data(), indices.size() * 4);
        } else {
            std::vector<uint16_t> narrow(indices.begin(), indices.end());
            std::memcpy(Guest(kIndices), narrow.data(), narrow.size() * 2);
        }
        regs()[AmdGpu::Reg::IndexBaseLo] = static_cast<uint32_t>(Address(kIndices));
        regs()[AmdGpu::Reg::IndexBaseHi] = static_cast<uint32_t>(Address(kIndices) >> 32);
        regs()[AmdGpu::Reg::IndexType] = wide ? 1 : 0;
        regs()[AmdGpu::Reg::NumIndices] = static_cast<uint32_t>(indices.size());
    }

    // Submits what was recorded, brings the target back into guest memory and counts its red and pattern pixels.
    std::pair<uint32_t, uint32_t> Pixels() {
        rasterizer->OnSubmit();
        rasterizer->Finish();
        EXPECT_TRUE(rasterizer->ReadMemory(Address(kTarget), kSize * kSize * 4, true));
        uint32_t red = 0, pattern = 0;
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, Guest(kTarget + 4 * i), 4);
            red += pixel == kRed;
            pattern += pixel == kPattern;
        }
        return {red, pattern};
    }

    uint64_t vs = 0, ps = 0;
};

// The lower-left triangle covers the 2016 pixels below the diagonal plus the half of the diagonal's 64 that the
// fill rule gives it.
constexpr uint32_t kTriangle = 2016 + 32;

TEST_F(RasterizerTest, DrawsTheTriangleIntoTheTarget) {
    regs()[AmdGpu::Reg::NumIndices] = 3;
    regs()[AmdGpu::Reg::NumInstances] = 0;  // read as one instance
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u);
    const auto [red, pattern] = Pixels();
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + pattern, kSize * kSize);
}

// An upscaler that sends colour target 0 to an image of its own (null view: no redirect).
class RedirectingUpscaler final : public Vulkan::UpscalerHooks {
public:
    bool Available() const override { return true; }
    bool RasterScaling() const override { return false; }
    bool RedirectColor(Common::SlotId, const VideoCore::ImageViewInfo&, Target& target) override {
        if (!view)
            return false;
        target = {view, vk::ImageLayout::eGeneral, {kSize, kSize}, false};
        return true;
    }
    bool RedirectDepth(Common::SlotId, Target&) override { return false; }
    bool RedirectSampled(Common::SlotId, const VideoCore::ImageViewInfo&, vk::ImageView&, vk::ImageLayout&) override {
        return false;
    }
    vk::ImageView view;
};

TEST_F(RasterizerTest, ARedirectedPassDrawsIntoTheUpscalersImage) {
    UpscalerTest::Image image = UpscalerTest::MakeImage(
        Instance(), vk::Format::eR8G8B8A8Unorm, kSize, kSize,
        vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc);
    UpscalerTest::ToGeneral(scheduler->CommandBuffer(), image.image, vk::ImageAspectFlagBits::eColor,
                            vk::ImageLayout::eUndefined);
    RedirectingUpscaler upscaler;
    upscaler.view = image.view;
    rasterizer->GetGpu()->upscaler = &upscaler;
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    // The game's target keeps what it held; the triangle is in the upscaler's image.
    EXPECT_EQ(Pixels(), std::make_pair(0u, kSize * kSize));
    const VkTest::StorageBuffer buffer{Instance().GetAllocator(), kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, image.image);
    cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, buffer.buffer,
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
    scheduler->Finish();
    std::vector<uint32_t> pixels(kSize * kSize);
    buffer.ReadBack(pixels.data(), pixels.size() * 4);
    EXPECT_NEAR(std::count(pixels.begin(), pixels.end(), kRed), kTriangle, 32);

    // Without a redirect the pass draws into the game's target again.
    upscaler.view = vk::ImageView{};
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
    rasterizer->GetGpu()->upscaler = nullptr;
    scheduler->Finish();
    UpscalerTest::DestroyImage(Instance(), image);
}

TEST_F(RasterizerTest, OcclusionCountsTheSamplesDrawn) {
    ASSERT_TRUE(rasterizer->CountsOcclusion());
    const uint64_t before = rasterizer->OcclusionSamples();
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    rasterizer->Draw(false, 0, nullptr);
    const uint64_t samples = rasterizer->OcclusionSamples() - before;
    EXPECT_EQ(samples, 2 * uint64_t{Pixels().first});
}

TEST_F(RasterizerTest, IndexedDrawsOfBothWidths) {
    struct Case {
        bool wide;
        std::vector<uint32_t> indices;
        uint32_t min_red;
    };
    // One triangle, then the quad of both triangles (the whole target).
    const Case cases[] = {{false, {0, 1, 2}, kTriangle - 32}, {true, {0, 1, 2}, kTriangle - 32},
                          {false, {0, 1, 2, 1, 3, 2}, kSize * kSize}, {true, {0, 1, 2, 1, 3, 2}, kSize * kSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << c.wide << ", " << c.indices.size() << " indices");
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            std::memcpy(Guest(kTarget + 4 * i), &kPattern, 4);
        rasterizer->InvalidateMemory(Address(kTarget), kSize * kSize * 4, false);
        SetIndices(c.indices, c.wide);
        rasterizer->Draw(true, 0, nullptr);
        const auto [red, pattern] = Pixels();
        EXPECT_GE(red, c.min_red);
        EXPECT_EQ(red + pattern, kSize * kSize);
    }
}

TEST_F(RasterizerTest, IndirectDrawReadsItsRecord) {
    const uint32_t record[4] = {3, 1, 0, 0};  // vertices, instances, first vertex, first instance
    std::memcpy(Guest(kIndirect), record, sizeof(record));
    rasterizer->DrawIndirect(false, Address(kIndirect), 0, 16, 1, 0, 0, 0);
    const auto [red, pattern] = Pixels();
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + pattern, kSize * kSize);
}

TEST_F(RasterizerTest, DeclinedDrawsAreSkippedAndTheNextDrawWorks) {
    const uint64_t skipped = rasterizer->counters.skipped.load();
    // Primitive restart with an index that is not all ones.
    SetIndices({0, 1, 2}, false);
    regs()[0xA2A5] = 1;
    regs()[0xA103] = 7;
    rasterizer->Draw(true, 0, nullptr);
    regs()[0xA2A5] = 0;
    // An indirect record stride that is not Vulkan's.
    rasterizer->DrawIndirect(false, Address(kIndirect), 0, 12, 1, 0, 0, 0);
    // Indices outside the mapped memory.
    regs()[AmdGpu::Reg::IndexBaseLo] = 0x1000;
    regs()[AmdGpu::Reg::IndexBaseHi] = 0;
    rasterizer->Draw(true, 0, nullptr);
    EXPECT_EQ(rasterizer->counters.skipped.load(), skipped + 3);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 0u);
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
}

TEST_F(RasterizerTest, RegistersWithTheCommandProcessorAndUndoesItsRegistrationsFirst) {
    // The fixture's rasterizer is built in the null-GPU configuration: it registered nothing.
    EXPECT_EQ(liverpool.rasterizer, nullptr);
    EXPECT_NE(rasterizer->Caches(), nullptr);
    EXPECT_TRUE(rasterizer->CountsOcclusion()) << "the pipeline cache and the draw state are built";
    caches = nullptr;
    cache = nullptr;
    rasterizer.reset();
    rasterizer = std::make_unique<Vulkan::Rasterizer>(Instance(), *scheduler, *runtime, &liverpool);
    EXPECT_EQ(liverpool.rasterizer, rasterizer.get());
    Core::MemoryManager::Instance().SetRasterizer(rasterizer.get());  // as the presenter does
    rasterizer.reset();
    EXPECT_EQ(liverpool.rasterizer, nullptr);
    EXPECT_EQ(Core::MemoryManager::Instance().GetRasterizer(), nullptr);
}

TEST_F(RasterizerTest, DmaAndGdsCheckTheirAddresses) {
    constexpr uint32_t kValue = 0xA5A5'0102u;
    const uint64_t unmapped = 0x7000'0000ull;  // below the fixture's memory, never GPU-mapped
    std::vector<uint8_t> before = GuestBytes(kDma, 256);
    // Unmapped destinations and sources, and GDS ranges past 64 KiB, are skipped: nothing changes.
    rasterizer->FillBuffer(unmapped, 64, kValue, false);
    rasterizer->CopyBuffer(Address(kDma), unmapped, 64, false, false);
    rasterizer->CopyBuffer(unmapped, Address(kDma), 64, false, false);
    rasterizer->FillBuffer(65536 - 4, 8, kValue, true);
    rasterizer->CopyBuffer(Address(kDma), 65536, 4, false, true);
    EXPECT_EQ(rasterizer->ReadDataFromGds(65536), 0u);
    EXPECT_TRUE(rasterizer->ReadMemory(Address(kDma), 256, true));
    EXPECT_EQ(GuestBytes(kDma, 256), before);

    // Mapped ranges: a fill, a copy of it, and GDS filled and copied out.
    rasterizer->FillBuffer(Address(kDma), 64, kValue, false);
    rasterizer->CopyBuffer(Address(kDmaCopy), Address(kDma), 64, false, false);
    rasterizer->FillBuffer(16, 4, 0x1234'5678u, true);
    EXPECT_EQ(rasterizer->ReadDataFromGds(16), 0x1234'5678u);
    rasterizer->CopyBuffer(Address(kDma + 64), 16, 4, false, true);
    rasterizer->Finish();
    EXPECT_TRUE(rasterizer->ReadMemory(Address(kDma), 256, true));
    uint32_t words[64];
    std::memcpy(words, Guest(kDma), sizeof(words));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], kValue) << i;
    EXPECT_EQ(words[16], 0x1234'5678u);
    EXPECT_TRUE(rasterizer->ReadMemory(Address(kDmaCopy), 64, true));
    std::memcpy(words, Guest(kDmaCopy), 64);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], kValue) << i;
}

}  // namespace
