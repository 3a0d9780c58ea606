// The rasterizer's draw path over the cache fixture: the fast-clear elimination, the resolve and the depth copy that
// stand in for a draw and the register states that make a draw one of them, a draw that touches more images than its
// list holds, and the optimisations that the disabled-optimisation mask switches off, each of which must leave every
// pixel as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"

namespace {

using namespace RasterizerTesting;
using RasterizerSetup::TriangleRegisters;

constexpr uint64_t kCmask = 0x38000;
constexpr uint32_t kClearWord = 0xFF00FF00u;

class RasterizerDrawTest : public RasterizerTest {
protected:
    TriangleRegisters Registers() { return TriangleRegisters(regs(), liverpool.state_hash); }
    // Colour buffer 0 fast-cleared to kClearWord through its CMASK.
    void SetFastClear() {
        Registers().Context(0xA31C, {(10u << 2) | (1u << 13)});                        // INFO: fast clear on
        Registers().Context(0xA31F, {static_cast<uint32_t>(Address(kCmask) >> 8)});  // CMASK
        Registers().Context(0xA323, {kClearWord, 0});                                 // CLEAR_WORD0, 1
    }
    void SetColorMode(uint32_t mode) { Registers().Context(0xA202, {mode << 4 | 0xCC << 16}); }
    // A 64 x 64 32-bit float depth buffer read at `read` and written at `write` (offsets; 0 for none), with HTILE at
    // `htile` (0 for none) and the stencil likewise; no override bits.
    void SetDepth(uint64_t read, uint64_t write, uint64_t htile, uint64_t stencil_read = 0,
                  uint64_t stencil_write = 0) {
        const auto base = [](uint64_t offset) { return offset != 0 ? static_cast<uint32_t>(Address(offset) >> 8) : 0; };
        const uint32_t z_info = 3 | (htile != 0 ? 1u << 29 : 0);  // Z32 float, TILE_SURFACE_ENABLE
        Registers().Context(0xA010, {z_info, stencil_read != 0 ? 1u : 0u, base(read), base(stencil_read), base(write),
                                     base(stencil_write), 7 | 7u << 11, 63});
        Registers().Context(0xA005, {base(htile)});
        Registers().Context(0xA002, {0});  // DB_DEPTH_VIEW: slice 0
        Registers().Context(0xA003, {0});  // DB_RENDER_OVERRIDE
    }
    void DrawTriangle() {
        regs()[AmdGpu::Reg::NumIndices] = 3;
        rasterizer->Draw(false, 0, nullptr);
    }
};

TEST_F(RasterizerDrawTest, FastClearEliminationClearsOnlyWhatNoPassCarriedOut) {
    struct Case {
        const char* name;
        bool draw_first;  // a pass attaches the target (and carries out the clear) before the elimination
        uint32_t red;     // red pixels after the elimination
    };
    const Case cases[] = {{"still pending", false, 0}, {"carried out by a pass", true, kTriangle}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFastClear();
        // Every case starts with the CMASK unseen: a new address per case.
        const uint64_t cmask = kCmask + (c.draw_first ? 0x100 : 0);
        Registers().Context(0xA31F, {static_cast<uint32_t>(Address(cmask) >> 8)});
        // A draw, or a first elimination that finds the clear pending on every slice of a CMASK no pass has met;
        // the elimination after it finds nothing left to clear either way.
        SetColorMode(c.draw_first ? 1 : 2);
        DrawTriangle();
        SetColorMode(2);
        DrawTriangle();
        EXPECT_EQ(rasterizer->counters.recorded_draws.load(), c.draw_first ? 1u : 0u);
        uint32_t red = 0, cleared = 0;
        for (const uint32_t pixel : TargetWords()) {
            red += pixel == kRed;
            cleared += pixel == kClearWord;
        }
        EXPECT_NEAR(red, c.red, 32u);
        EXPECT_EQ(red + cleared, kSize * kSize);
        rasterizer->counters.recorded_draws = 0;
        RefillPattern();
    }
}

TEST_F(RasterizerDrawTest, FastClearEliminationOnAnArrayClearsEverySliceOfTheView) {
    constexpr uint64_t kArray = 0x100000;  // four 64 x 64 slices
    constexpr uint32_t kSlice = kSize * kSize;
    FillWords(kArray, 4 * kSlice, kPattern);
    SetFastClear();
    Registers().Context(0xA318, {static_cast<uint32_t>(Address(kArray) >> 8), kSize / 8 - 1, kSlice / 64 - 1,
                                 3u << 13});  // VIEW: slices 0 to 3
    SetColorMode(2);
    DrawTriangle();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 0u);
    const auto meta = rasterizer->GetGpu()->texture_cache.surface_metas.find(Address(kCmask));
    ASSERT_NE(meta, rasterizer->GetGpu()->texture_cache.surface_metas.end());
    EXPECT_EQ(meta->second.clear_mask & 0xF, 0u) << "every slice's clear is consumed";
    const std::vector<uint32_t> words = GuestWords(kArray, 4 * kSlice);
    EXPECT_EQ(std::count(words.begin(), words.end(), kClearWord), 4 * kSlice);
}

TEST_F(RasterizerDrawTest, AResolvePassResolvesTheMultisampledTargetIntoTheSecond) {
    constexpr uint64_t kMultisampled = 0x70000;  // 64 x 64 x 4 samples x 4 bytes
    const uint32_t pitch = kSize / 8 - 1, slice = kSize * kSize / 64 - 1;
    // Target 0 multisampled (four fragments and samples), target 1 the single-sampled pattern target.
    Registers().Context(0xA318, {static_cast<uint32_t>(Address(kMultisampled) >> 8), pitch, slice, 0, 10u << 2,
                                 8 | 2u << 12 | 2u << 15});
    Registers().Context(0xA327, {static_cast<uint32_t>(Address(kTarget) >> 8), pitch, slice, 0, 10u << 2, 8});
    SetColorMode(1);
    DrawTriangle();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u);
    SetColorMode(3);
    DrawTriangle();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u) << "the resolve is not drawn";
    uint32_t red = 0, pattern = 0;
    for (const uint32_t pixel : TargetWords()) {
        red += pixel == kRed;
        pattern += pixel == kPattern;
    }
    // Every pixel fully inside the triangle is red; the diagonal's pixels are partly covered.
    EXPECT_NEAR(red, 2016, 64u);
    EXPECT_EQ(pattern, 0u) << "the resolve writes the whole target";
}

TEST_F(RasterizerDrawTest, WhichRegisterStatesStandForAnotherOperation) {
    constexpr uint32_t kForceZ = 1u << 27 | 1u << 29, kForceStencil = 1u << 28 | 1u << 30;
    constexpr uint64_t kRead = 0x50000, kWrite = 0x54000, kStencilRead = 0x58000, kStencilWrite = 0x59000;
    struct Case {
        const char* name;
        uint32_t mode, primitive, override_bits;
        uint64_t write, stencil_write;
        bool drawn;
    };
    const Case cases[] = {
        {"a depth copy", 0, 4, kForceZ, kWrite, 0, false},
        {"a stencil copy within one depth image", 0, 4, kForceStencil, kRead, kStencilWrite, false},
        {"a depth copy's registers with the normal colour mode", 1, 4, kForceZ, kWrite, 0, true},
        {"colour mode 6", 6, 4, 0, kRead, 0, true},
        {"the multisample decompression mode", 5, 4, 0, kRead, 0, false},
        {"no primitive type", 1, 0, 0, kRead, 0, false},
        // Colour off.
        {"the depth copy's write surface is its read surface", 0, 4, kForceZ, kRead, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDepth(kRead, c.write, 0, kStencilRead, c.stencil_write != 0 ? c.stencil_write : kStencilRead);
        Registers().Context(0xA003, {c.override_bits});
        Registers().Uconfig(0xC242, {c.primitive});
        SetColorMode(c.mode);
        const uint64_t before = rasterizer->counters.recorded_draws.load();
        DrawTriangle();
        EXPECT_EQ(rasterizer->counters.recorded_draws.load() - before, c.drawn ? 1u : 0u);
        EXPECT_EQ(rasterizer->counters.failed.load(), 0u);
    }
    Registers().Uconfig(0xC242, {4});
    SetColorMode(1);
    SetDepth(0, 0, 0);
    DrawTriangle();
    EXPECT_NEAR(Pixels().first, kTriangle, 32u) << "and the next ordinary draw works";
}

TEST_F(RasterizerDrawTest, ADepthCopyCarriesTheDrawnDepthIntoTheWriteSurface) {
    constexpr uint64_t kSource = 0x50000, kCopy = 0x54000, kHtile = 0x5C000;
    constexpr uint32_t kGreen = 0xFF00FF00u;
    constexpr uint32_t kTest = 1u << 1, kWrite = 1u << 2, kLess = 1u << 4;
    // The triangle at depth 0.5 into a source cleared to 1 through its new HTILE.
    Registers().Context(0xA00B, {TriangleRegisters::Bits(1.0f)});  // DB_DEPTH_CLEAR
    SetDepth(kSource, kSource, kHtile);
    Registers().Context(0xA200, {kTest | kWrite | kLess});
    DrawTriangle();
    // The copy: colour mode off, Z forced dirty and valid, written at another surface.
    SetDepth(kSource, kCopy, kHtile);
    Registers().Context(0xA003, {1u << 27 | 1u << 29});
    SetColorMode(0);
    DrawTriangle();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u) << "the copy is not drawn";
    // A green quad at depth 0.5 over the copy, tested less: it shows wherever the copy holds 1.
    SetDepth(kCopy, kCopy, kHtile);
    SetColorMode(1);
    Registers().Context(0xA200, {kTest | kLess});
    Registers().Sh(0x2C0C, {0, TriangleRegisters::Bits(1.0f), 0, TriangleRegisters::Bits(1.0f)});
    SetIndices({0, 1, 2, 1, 3, 2}, false);
    rasterizer->Draw(true, 0, nullptr);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 2u);
    EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
    uint32_t red = 0, green = 0;
    for (const uint32_t pixel : TargetWords()) {
        red += pixel == kRed;
        green += pixel == kGreen;
    }
    EXPECT_NEAR(red, kTriangle, 32u) << "the copied depth of the triangle holds the quad back";
    EXPECT_EQ(red + green, kSize * kSize);
}

TEST_F(RasterizerDrawTest, TheGuestRestoringWhatWasOnceUploadedReplacesWhatTheGpuDrew) {
    // Twice a triangle over the pattern, read back: the second refill is uploaded with the hashes kept.
    for (int round = 0; round < 2; ++round) {
        RefillPattern();
        DrawTriangle();
        EXPECT_NEAR(Pixels().first, kTriangle, 32u);
    }
    // The guest writes the very bytes the target was last filled from; the next pass must load them.
    RefillPattern();
    Registers().Context(0xA081, {0x80000000u | 40 | 40u << 16, 10 | 10u << 16});  // scissor: nothing drawn
    DrawTriangle();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 3u);
    EXPECT_EQ(Pixels().second, kSize * kSize);
}

TEST_F(RasterizerDrawTest, ADrawTouchingMoreImagesThanItsListHoldsIsReportedAndTheNextDrawWorks) {
    DrawTriangle();
    const Common::SlotId target = rasterizer->GetGpu()->color_ids[0];
    ASSERT_TRUE(target);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
    RefillPattern();
    // The draw's textures filled the list: its render target is the 257th image.
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    auto& touched = gpu.touched_images;
    while (touched.size() < touched.capacity())
        touched.push_back(target);
    // Before the overflow the draw had gathered a buffer it writes and one it reads.
    const auto written = gpu.buffer_cache.ObtainBuffer(Address(kDma), 256, true, false);
    const auto read = gpu.buffer_cache.ObtainBuffer(Address(kDmaCopy), 256, true, false);
    gpu.runtime.FlushBarriers();
    ASSERT_FALSE(gpu.runtime.IsBufferAccessed(written.buffer, written.offset, 256, true));
    ASSERT_FALSE(gpu.runtime.IsBufferAccessed(read.buffer, read.offset, 256, true));
    gpu.buffer_accesses.push_back({written.buffer, written.offset, 256, true});
    gpu.buffer_accesses.push_back({read.buffer, read.offset, 256, false});
    // A closed pass: the draw looks its targets up again instead of reusing the open pass's.
    scheduler->EndRendering();
    rasterizer->RunCommand([&] { rasterizer->Draw(false, 0, nullptr); });
    EXPECT_EQ(rasterizer->counters.failed.load(), 1u);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u) << "the failed draw recorded nothing";
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(gpu.texture_cache.GetImage(target).binding_flags, 0u)
        << "left marked as a target, a later dispatch writing it as a storage image would be refused";
    EXPECT_TRUE(gpu.buffer_accesses.empty());
    // The copy engine knows of both accesses, so whatever it does to those ranges next waits for them.
    EXPECT_TRUE(gpu.runtime.IsBufferAccessed(written.buffer, written.offset, 256, false)) << "the write is reported";
    EXPECT_FALSE(gpu.runtime.IsBufferAccessed(read.buffer, read.offset, 256, false)) << "a read is no write";
    EXPECT_TRUE(gpu.runtime.IsBufferAccessed(read.buffer, read.offset, 256, true)) << "the read is reported";
    DrawTriangle();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 2u);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
}

TEST_F(RasterizerDrawTest, SwitchedOffOptimisationsLeaveEveryPixelAsItWas) {
    // Triangles of different colours into one pass, then an indexed quad over the target and a last triangle:
    // through the pass reuse, the binding and lookup memos and the recording paths that the bits switch off.
    const auto colour = [&](float r, float g, float b) {
        Registers().Sh(0x2C0C, {TriangleRegisters::Bits(r), TriangleRegisters::Bits(g), TriangleRegisters::Bits(b),
                            TriangleRegisters::Bits(1.0f)});
    };
    const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(Guest(kIndices), quad, sizeof(quad));
    const auto scene = [&] {
        RefillPattern();
        regs()[AmdGpu::Reg::NumIndices] = 3;
        colour(1, 0, 0);
        rasterizer->Draw(false, 0, nullptr);
        colour(0, 1, 0);
        rasterizer->Draw(false, 0, nullptr);
        regs()[AmdGpu::Reg::IndexBaseLo] = static_cast<uint32_t>(Address(kIndices));
        regs()[AmdGpu::Reg::IndexBaseHi] = static_cast<uint32_t>(Address(kIndices) >> 32);
        regs()[AmdGpu::Reg::IndexType] = 0;
        regs()[AmdGpu::Reg::NumIndices] = 6;
        colour(0, 0, 1);
        rasterizer->Draw(true, 0, nullptr);
        regs()[AmdGpu::Reg::NumIndices] = 3;
        colour(0.5f, 0.25f, 1);
        rasterizer->Draw(false, 0, nullptr);
        return TargetWords();
    };
    const std::vector<uint32_t> reference = scene();
    ASSERT_EQ(std::count(reference.begin(), reference.end(), kPattern), 0) << "the quad covers the target";
    ASSERT_GT(std::count(reference.begin(), reference.end(), 0xFFFF4080u), 2000) << "the last triangle is drawn";
    for (const unsigned bit : {5u, 10u, 12u, 13u, 37u, 42u, 44u, 45u}) {
        SCOPED_TRACE(testing::Message() << "bit " << bit);
        runtime_disabled_optimizations = 1ull << bit;
        EXPECT_EQ(scene(), reference);
        runtime_disabled_optimizations = 0;
        EXPECT_EQ(scene(), reference) << "and back on";
    }
}

// A pixel shader first drawn with colour off (colour mode 0, its exports dropped, so it reads no user data) and then
// with colour on: the colour draw's permutation binds with the Info of its own translation, which pushes the user
// data its colour comes from.
TEST_F(RasterizerDrawTest, AColourDrawAfterAColourOffDrawOfTheSameShaderDrawsItsColour) {
    SetColorMode(0);
    DrawTriangle();
    SetColorMode(1);
    DrawTriangle();
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
}

}  // namespace
