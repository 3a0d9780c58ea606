// Resource binding over the cache fixture: the dispatches the copy engine carries out in place of their shaders
// (an image copy through guest memory, a metadata rewrite, an image clear) and the ones it leaves to the shader;
// texture descriptors the game got wrong, and the cached binding of a stage's textures for prepared draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/stats.h"
#include "common/switches.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"

namespace {

using namespace RasterizerTesting;
using RasterizerSetup::TriangleRegisters;

constexpr uint64_t kSecond = 0x48000;  // a second 64 x 64 target
constexpr uint64_t kValue = 0x4C000;   // 16 bytes a dispatch reads
constexpr uint64_t kCmask = 0x4D000;
constexpr uint64_t kTexture = 0x70000;  // a 64 x 64 8_8_8_8 texture
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kElements = kSize * kSize;

class RasterizerBindingTest : public RasterizerTest {
protected:
    void SetUp() override {
        // A large collection budget keeps the texture cache from freeing images between the draws (which would
        // start a new registration generation) when other processes fill the memory.
        setenv("ZELTOR_GC_BUDGET_MB", "65536", 1);
        Common::RereadSwitches();
        RasterizerTest::SetUp();
    }
    TriangleRegisters Registers() { return TriangleRegisters(regs(), liverpool.state_hash); }

    // The triangle into the 64 x 64 target at `target` in the colour (r, g, b, 1).
    void DrawInto(uint64_t target, float r, float g, float b) {
        Registers().Context(0xA318, {static_cast<uint32_t>(Address(target) >> 8)});
        Registers().Sh(0x2C0C, {TriangleRegisters::Bits(r), TriangleRegisters::Bits(g), TriangleRegisters::Bits(b),
                                TriangleRegisters::Bits(1.0f)});
        regs()[AmdGpu::Reg::NumIndices] = 3;
        rasterizer->Draw(false, 0, nullptr);
    }

    // A V# over the 64 x 64 target at `offset` as 4-byte elements of data format `data_format` (number format 0).
    static std::vector<uint32_t> Formatted(uint64_t offset, uint32_t data_format, uint32_t records = kElements) {
        const uint64_t address = Address(offset);
        return {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32 & 0xFF) | 4u << 16, records,
                4u | 5u << 3 | 6u << 6 | 7u << 9 | data_format << 15};
    }

    // A dispatch of `groups` groups of 64 threads of `shader` with user data `a` then `b` (a V# each) and `c`.
    void Dispatch(const char* shader, uint32_t groups, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                  const std::vector<uint32_t>& c = {}) {
        // Each shader at a place and with a hash of its own: the pipeline cache knows programs by their hash.
        const uint64_t hash = std::hash<std::string_view>{}(shader);
        const uint64_t code = Place(kShaders + 0x4000 + (hash & 7) * 0x400, Fixture(shader), hash);
        std::vector<uint32_t> user_data = a;
        user_data.insert(user_data.end(), b.begin(), b.end());
        user_data.insert(user_data.end(), c.begin(), c.end());
        DispatchAt(code, groups, user_data);
    }
    // Colour buffer 0 fast-cleared through a CMASK at kCmask, which a draw registers; its clears are then marked
    // carried out. False when the draw registered none.
    bool RegisterCmask() {
        Registers().Context(0xA31C, {(10u << 2) | (1u << 13)});
        Registers().Context(0xA31F, {static_cast<uint32_t>(Address(kCmask) >> 8)});
        DrawInto(kTarget, 1, 0, 0);
        auto& metas = rasterizer->GetGpu()->texture_cache.surface_metas;
        const auto meta = metas.find(Address(kCmask));
        if (meta == metas.end())
            return false;
        meta.value().clear_mask = 0;
        return true;
    }
    uint64_t RecordedDispatches() const { return rasterizer->counters.recorded_dispatches.load(); }

    static uint32_t Count(const std::vector<uint32_t>& words, uint32_t word) {
        return static_cast<uint32_t>(std::count(words.begin(), words.end(), word));
    }
};

// A formatted copy between two images of one size, pitch and element size is an image copy; a dispatch whose
// groups do not cover the images exactly runs its shader.
TEST_F(RasterizerBindingTest, AFormattedCopyBetweenTwoImagesIsAnImageCopy) {
    struct Case {
        const char* name;
        uint32_t groups;
        bool copied;
    };
    const Case cases[] = {{"one group per 256 bytes", kElements * 4 / 256, true},
                          {"a group short", kElements * 4 / 256 - 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefillPattern();
        FillWords(kSecond, kElements, kPattern);
        DrawInto(kTarget, 1, 0, 0);
        DrawInto(kSecond, 0, 1, 0);
        const uint64_t before = RecordedDispatches();
        Dispatch("cs_format_copy", c.groups, Formatted(kTarget, 4), Formatted(kSecond, 4));
        EXPECT_EQ(RecordedDispatches() - before, c.copied ? 0u : 1u);
        if (c.copied) {
            const std::vector<uint32_t> words = GuestWords(kSecond, kElements);
            EXPECT_NEAR(Count(words, kRed), kTriangle, 32u);
            EXPECT_EQ(Count(words, kGreen), 0u);
            EXPECT_EQ(Count(words, kRed) + Count(words, kPattern), kElements);
        }
        rasterizer->Finish();
    }
}

// A 16-byte value stored over every element of an image is a clear of the image by that value; a value the GPU
// wrote, a store of another size or the wrong element size leave the dispatch to its shader.
TEST_F(RasterizerBindingTest, AValueStoredOverAWholeImageIsAClear) {
    struct Case {
        const char* name;
        uint32_t groups;
        uint32_t data_format;
        bool gpu_value;  // the value was written by the GPU
        bool cleared;
    };
    const Case cases[] = {
        {"8_8_8_8 over the image", kElements / 128, 10, false, true},
        {"a group short", kElements / 128 - 1, 10, false, false},
        {"32_32 elements over the image's bytes", kElements / 256, 11, false, false},
        {"a value on the GPU", kElements / 128, 10, true, false},
    };
    const float green[4] = {0, 1, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefillPattern();
        std::memcpy(Guest(kValue), green, sizeof(green));
        rasterizer->InvalidateMemory(Address(kValue), sizeof(green), false);
        if (c.gpu_value) {
            const auto ref = cache->ObtainBuffer(Address(kValue), 16, true, false);
            GpuFill(ref, 16, 0);
        }
        DrawInto(kTarget, 1, 0, 0);
        const uint64_t before = RecordedDispatches();
        Dispatch("cs_format_fill", c.groups, TriangleRegisters::Sharp(Address(kValue), 16, 1),
                 Formatted(kTarget, c.data_format));
        EXPECT_EQ(RecordedDispatches() - before, c.cleared ? 0u : 1u);
        if (c.cleared) {
            EXPECT_EQ(Count(TargetWords(), kGreen), kElements);
        }
        rasterizer->Finish();
    }
}

// A dispatch that writes a registered metadata surface rewrites it: every slice has its fast clear pending again,
// and the shader does not run. One that reads a metadata surface, or combines bits by exclusive or, runs.
TEST_F(RasterizerBindingTest, AWriteOfAMetadataSurfaceMarksItsClearsPending) {
    struct Case {
        const char* name;
        const char* shader;
        bool read_metadata;  // the value read lies on the metadata surface too
        bool skipped;
    };
    const Case cases[] = {
        {"written", "cs_format_fill", false, true},
        {"read as well", "cs_format_fill", true, false},
        {"exclusive or", "cs_xor_fill", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RegisterCmask());
        auto& metas = rasterizer->GetGpu()->texture_cache.surface_metas;
        const uint64_t before = RecordedDispatches();
        Dispatch(c.shader, 1, TriangleRegisters::Sharp(Address(c.read_metadata ? kCmask : kValue), 16, 1),
                 Formatted(kCmask, 4, 64));
        EXPECT_EQ(RecordedDispatches() - before, c.skipped ? 0u : 1u);
        EXPECT_EQ(metas.find(Address(kCmask))->second.clear_mask, c.skipped ? ~0u : 0u);
        rasterizer->Finish();
    }
}

// A DMA copy out of a rendered target copies what the image holds, not the stale guest bytes under it, whether the
// range is one the stream buffer serves (the image's 16 KiB) or larger; a DMA fill of a metadata surface marks
// every slice's fast clear pending again.
TEST_F(RasterizerBindingTest, DmaCopiesReadImagesAndFillsRewriteMetadata) {
    for (const uint32_t bytes : {kElements * 4, kElements * 4 + 256}) {
        SCOPED_TRACE(bytes);
        RefillPattern();
        FillWords(kSecond, bytes / 4, kGreen);
        DrawInto(kTarget, 1, 0, 0);
        rasterizer->CopyBuffer(Address(kSecond), Address(kTarget), bytes, false, false);
        const std::vector<uint32_t> words = GuestWords(kSecond, kElements);
        EXPECT_NEAR(Count(words, kRed), kTriangle, 32u);
        EXPECT_EQ(Count(words, kRed) + Count(words, kPattern), kElements);
    }

    ASSERT_TRUE(RegisterCmask());
    auto& metas = rasterizer->GetGpu()->texture_cache.surface_metas;
    rasterizer->FillBuffer(Address(kCmask), 256, 0, false);
    EXPECT_EQ(metas.find(Address(kCmask))->second.clear_mask, ~0u);
}

// Vertex buffers side by side are bound from one guest range, each at its own offset, and an attribute read by
// instance over step rate 0 advances once per VGT_INSTANCE_STEP_RATE_0 instances: with a rate of 1 the second
// instance, drawn over the first, takes the second colour.
TEST_F(RasterizerBindingTest, InstancedAttributesFollowTheirStepRate) {
    constexpr uint64_t kVertices = 0x50000, kTable = 0x50100;
    const uint64_t object_vs = Place(kShaders + 0x6000, Fixture("object_vs"), 0x7273'7400'0000'0021ull);
    const uint64_t fetch = Place(kShaders + 0x7000, Fixture("instance_fetch"), 0x7273'7400'0000'0022ull);
    const uint64_t param_ps = Place(kShaders + 0x8000, Fixture("ps_interp4"), 0x7273'7400'0000'0023ull);
    // Three corners, then right after them the two instances' colours: green, then red.
    const float vertices[5][4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}};
    std::memcpy(Guest(kVertices), vertices, sizeof(vertices));
    for (uint32_t k = 0; k < 2; ++k) {
        std::vector<uint32_t> sharp = TriangleRegisters::Sharp(Address(kVertices) + 48 * k, 16, 3 - k);
        sharp[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 | 14u << 15;  // 32_32_32_32 float
        std::memcpy(Guest(kTable + 16 * k), sharp.data(), 16);
    }
    std::memset(Guest(kValue), 0, 16);  // the vertex shader's constant offset
    rasterizer->InvalidateMemory(Address(kVertices), 0x200, false);
    rasterizer->InvalidateMemory(Address(kValue), 16, false);
    TriangleRegisters setup = Registers();
    setup.Sh(0x2C08, {static_cast<uint32_t>(param_ps >> 8), static_cast<uint32_t>(param_ps >> 40), 0, 0});
    setup.Sh(0x2C48, {static_cast<uint32_t>(object_vs >> 8), static_cast<uint32_t>(object_vs >> 40), 3u << 24,
                      12u << 1});
    std::vector<uint32_t> user{0, 0, static_cast<uint32_t>(fetch), static_cast<uint32_t>(fetch >> 32),
                               static_cast<uint32_t>(Address(kTable)), static_cast<uint32_t>(Address(kTable) >> 32),
                               0, 0};
    const std::vector<uint32_t> constants = TriangleRegisters::Sharp(Address(kValue), 16, 1);
    user.insert(user.end(), constants.begin(), constants.end());
    setup.Sh(0x2C4C, user);
    setup.Context(0xA2A8, {1, 1});  // VGT_INSTANCE_STEP_RATE_0, _1
    regs()[AmdGpu::Reg::NumIndices] = 3;
    regs()[AmdGpu::Reg::NumInstances] = 2;
    rasterizer->Draw(false, 0, nullptr);
    ASSERT_EQ(rasterizer->counters.recorded_draws.load(), 1u);
    const std::vector<uint32_t> words = TargetWords();
    EXPECT_NEAR(Count(words, kRed), kTriangle, 32u);
    EXPECT_EQ(Count(words, kGreen), 0u);
}

// A pass spans every layer its attachments all have: a target viewed as four slices renders with four layers.
TEST_F(RasterizerBindingTest, APassSpansTheLayersOfItsTargets) {
    constexpr uint64_t kArray = 0x100000;  // four 64 x 64 slices
    FillWords(kArray, 4 * kElements, kPattern);
    struct Case {
        const char* name;
        uint32_t view;  // CB_COLOR0_VIEW
        uint16_t layers;
    };
    const Case cases[] = {{"one slice", 0, 1}, {"four slices", 3u << 13, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registers().Context(0xA318, {static_cast<uint32_t>(Address(kArray) >> 8), kSize / 8 - 1,
                                     kElements / 64 - 1, c.view});
        regs()[AmdGpu::Reg::NumIndices] = 3;
        rasterizer->Draw(false, 0, nullptr);
        EXPECT_EQ(rasterizer->GetGpu()->render_state.layer_count, c.layers);
        rasterizer->Finish();
    }
}

// Register states the dynamic state cannot follow are logged: a vertex window offset, and a stencil face that both
// tests against its reference and replaces with a different operation value.
TEST_F(RasterizerBindingTest, DynamicStateLogsWhatItCannotFollow) {
    struct Case {
        const char* name;
        uint32_t mode_control_bits, window_offset, stencil_control;
        const char* logged;  // null: nothing of these
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, nullptr},
        {"vertex window offset", 1u << 16, 4 | 4u << 16, 0,
         "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented."},
        {"replace with another value", 0, 0, 4u << 4, "Stencil test requires test_val while ReplaceOp requires op_val"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDepthStencil(1 | 3u << 8, c.stencil_control, 0x05FF'FF01u, 0);  // stencil test, less; ref 1, op value 5
        Registers().Context(0xA205, {c.mode_control_bits});                // PA_SU_SC_MODE_CNTL
        Registers().Context(0xA080, {c.window_offset});                    // PA_SC_WINDOW_OFFSET
        testing::internal::CaptureStderr();
        DrawInto(kTarget, 1, 0, 0);
        const std::string log = testing::internal::GetCapturedStderr();
        for (const char* text : {cases[1].logged, cases[2].logged})
            EXPECT_EQ(log.find(text) != std::string::npos, c.logged == text) << text;
        rasterizer->Finish();
    }
}

// A storage image written at a computed level takes one binding per level, as the layout declares it: the image
// after it is bound after all of them, and both get the stores.
TEST_F(RasterizerBindingTest, APerLevelImageTakesABindingPerLevel) {
    constexpr uint64_t kMips = 0x78000;  // 64 x 64 with three smaller levels
    FillWords(kTexture, kElements, kPattern);
    const auto sharp = [](uint64_t offset, uint32_t last_level) {
        const uint64_t address = Address(offset);
        return std::vector<uint32_t>{static_cast<uint32_t>(address >> 8),
                                     (static_cast<uint32_t>(address >> 40) & 0x3F) | 10u << 20,
                                     (kSize - 1) | (kSize - 1) << 14,
                                     4 | 5 << 3 | 6 << 6 | 7 << 9 | last_level << 16 | 8u << 20 | 9u << 28,
                                     (kSize - 1) << 13, 0, 0, 0};
    };
    const std::vector<uint32_t> mips = sharp(kMips, 3), image = sharp(kTexture, 0);
    std::vector<uint32_t> user(mips);
    user.insert(user.end(), image.begin(), image.end());
    const uint64_t before = RecordedDispatches();
    const uint64_t stats_dispatches = ZeltorStats::dispatches.load();
    Dispatch("cs_mip_store", 1, {user.begin(), user.begin() + 4}, {user.begin() + 4, user.begin() + 8},
             {user.begin() + 8, user.end()});
    ASSERT_EQ(RecordedDispatches(), before + 1);
    EXPECT_EQ(ZeltorStats::dispatches.load(), stats_dispatches + 1) << "the frame statistics count it";
    const Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    ASSERT_EQ(gpu.write_list.size(), 2u);
    EXPECT_EQ(gpu.write_list[0].descriptorCount, 4u);
    EXPECT_EQ(gpu.write_list[1].dstBinding, gpu.write_list[0].dstBinding + 4);
    const std::vector<uint32_t> words = GuestWords(kTexture, kSize);
    EXPECT_EQ(Count(words, kRed), kSize) << "row 0 of the second image";
}

// A pixel shader with a per-level image array numbers the vertex stage after all its levels, also when the draw
// finds both stages compiled: the repeated draw builds nothing new and both draw the triangle.
TEST_F(RasterizerBindingTest, AStageAfterAPerLevelImageKeepsItsBindingsWhenFound) {
    constexpr uint64_t kMips = 0x78000;  // 64 x 64 with three smaller levels
    const uint64_t address = Address(kMips);
    const uint64_t mip_ps = Place(kShaders + 0x2000, Fixture("ps_mip_store"), 0x7273'7400'0000'0031ull);
    Registers().Sh(0x2C08, {static_cast<uint32_t>(mip_ps >> 8), static_cast<uint32_t>(mip_ps >> 40), 0, 12u << 1});
    Registers().Sh(0x2C10, {static_cast<uint32_t>(address >> 8),
                            (static_cast<uint32_t>(address >> 40) & 0x3F) | 10u << 20, (kSize - 1) | (kSize - 1) << 14,
                            4 | 5 << 3 | 6 << 6 | 7 << 9 | 3u << 16 | 8u << 20 | 9u << 28, (kSize - 1) << 13, 0, 0,
                            0});
    regs()[AmdGpu::Reg::NumIndices] = 3;
    const Vulkan::PipelineCache& pipelines = *rasterizer->GetGpu()->pipeline_cache;
    for (int draw = 0; draw < 2; ++draw) {
        SCOPED_TRACE(draw);
        RefillPattern();
        rasterizer->Draw(false, 0, nullptr);
        EXPECT_EQ(pipelines.PipelinesBuilt(), 1u) << "the second draw finds the first one's pipeline";
        EXPECT_NEAR(Pixels().first, kTriangle, 32u);
    }
}

// T#s with an address of 0 or data format 0 bind a null image; those with an address at or above 2^40 or a format
// no image has bind a null image with a warning, and those with a valid format the host has none for with an error.
// None of them is looked up; every other T# is, and bound. The table tries each number format, and each range of
// valid data formats at its ends and beside them. The draw goes on.
TEST_F(RasterizerBindingTest, InvalidTexturesBindNullImages) {
    enum class Verdict { Bound, NoHostFormat, Null, Rejected };
    struct Case {
        const char* name;
        uint32_t data_format, number_format;
        Verdict verdict;
        uint32_t word0_mask = ~0u;  // 0: address 0
        uint32_t word1_bits = 0;    // ORed into word 1: 1 puts the address at 2^40
    };
    using enum Verdict;
    const Case cases[] = {
        {"a texture", 10, 0, Bound},
        {"snorm", 10, 1, Bound},
        {"uscaled", 10, 2, Bound},
        {"sscaled", 10, 3, Bound},
        {"uint", 10, 4, Bound},
        {"sint", 10, 5, Bound},
        {"snorm_nz", 10, 6, Bound},
        {"float", 4, 7, Bound},
        {"number format 8", 10, 8, Rejected},
        {"srgb", 10, 9, Bound},
        {"ubnorm", 10, 10, Bound},
        {"ubnorm_nz", 10, 11, NoHostFormat},
        {"ubint", 10, 12, NoHostFormat},
        {"unscaled", 10, 13, NoHostFormat},
        {"number format 14", 10, 14, Rejected},
        {"number format 15", 10, 15, Rejected},
        {"data format 0", 0, 0, Null},
        {"data format 1", 1, 0, Bound},
        {"data format 14", 14, 4, Bound},
        {"data format 15", 15, 0, Rejected},
        {"data format 16", 16, 0, Bound},
        {"data format 22", 22, 0, NoHostFormat},
        {"data format 23", 23, 0, Rejected},
        {"data format 31", 31, 0, Rejected},
        {"data format 32", 32, 0, NoHostFormat},
        {"data format 41", 41, 0, Bound},
        {"data format 42", 42, 0, Rejected},
        {"data format 43", 43, 0, Rejected},
        {"data format 44", 44, 0, NoHostFormat},
        {"data format 63", 63, 0, NoHostFormat},
        {"address 0", 10, 0, Null, 0},
        {"address at 2^40", 10, 0, Rejected, ~0u, 1u << 0},
    };
    // Signed integer texels through a program of their own: the first one is compiled for unsigned ones.
    const uint64_t texel_ps = Place(kShaders + 0x2000, Fixture("ps_texel"), 0x7273'7400'0000'0003ull);
    const uint64_t signed_ps = Place(kShaders + 0x3000, Fixture("ps_texel"), 0x7273'7400'0000'0005ull);
    regs()[AmdGpu::Reg::NumIndices] = 3;
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t program = c.number_format == 5 ? signed_ps : texel_ps;
        Registers().Sh(0x2C08,
                       {static_cast<uint32_t>(program >> 8), static_cast<uint32_t>(program >> 40), 0, 12u << 1});
        const uint32_t word0 = static_cast<uint32_t>(Address(kTexture) >> 8) & c.word0_mask;
        const uint32_t word1 = (static_cast<uint32_t>(Address(kTexture) >> 40) & 0x3F) | c.data_format << 20 |
                               c.number_format << 26 | c.word1_bits;
        Registers().Sh(0x2C10, {word0, word1, (kSize - 1) | (kSize - 1) << 14,
                                4 | 5 << 3 | 6 << 6 | 7 << 9 | 8u << 20 | 9u << 28, (kSize - 1) << 13, 0, 0, 0});
        const uint64_t draws = rasterizer->counters.recorded_draws.load();
        const uint32_t images = gpu.texture_cache.RegisteredCount();
        testing::internal::CaptureStderr();
        rasterizer->Draw(false, 0, nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rasterizer->counters.recorded_draws.load(), draws + 1);
        EXPECT_EQ(log.find("Rejecting invalid T# address=") != std::string::npos, c.verdict == Rejected) << log;
        // The pixel shader's one image is the first descriptor.
        ASSERT_NE(gpu.write_list.front().pImageInfo, nullptr);
        EXPECT_EQ(static_cast<bool>(gpu.write_list.front().pImageInfo->imageView), c.verdict == Bound);
        if (c.verdict != Bound) {
            EXPECT_EQ(gpu.texture_cache.RegisteredCount(), images) << "nothing is looked up";
        }
        EXPECT_EQ(log.find("Unknown data_format=") != std::string::npos, c.verdict == NoHostFormat) << log;
        rasterizer->Finish();
    }
}

// A stage whose prepared image keys repeat binds from its cached set: the first draw fills it, the next ones hit,
// and after an image is registered elsewhere the set is filled again. Every draw samples the texture.
TEST_F(RasterizerBindingTest, PreparedDrawsBindTheirTexturesFromTheCachedSet) {
    FillWords(kTexture, kElements, kGreen);
    UseTexelShader(kTexture);
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);  // compiles the pipeline and finds the images
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    const Vulkan::GraphicsPipeline* pipeline = gpu.pipeline_cache->GetGraphicsPipeline({}, nullptr);
    ASSERT_NE(pipeline, nullptr);
    // The draw as draw preparation would have prepared it from these registers.
    struct StageArrays {
        std::vector<AmdGpu::Image> images;
        std::vector<uint64_t> keys;
        std::vector<AmdGpu::Sampler> samplers;
        std::vector<AmdGpu::Buffer> buffers;
    };
    std::array<StageArrays, 6> arrays;
    Vulkan::PreparedDraw prepared;
    prepared.status = 1;
    prepared.key = pipeline->GetKey();
    const std::pair<uint32_t, Shader::HwStage> stages[] = {{0, Shader::HwStage::Fragment},
                                                           {3, Shader::HwStage::Vertex}};
    for (const auto& [slot, hw] : stages) {
        const Shader::Info& info = *pipeline->GetStages()[slot];
        StageArrays& a = arrays[prepared.stage_count];
        Vulkan::PreparedStage& stage = prepared.stages[prepared.stage_count++];
        stage.program = const_cast<Vulkan::Program*>(gpu.pipeline_cache->FindProgram(info.shader_hash));
        ASSERT_NE(stage.program, nullptr);
        ASSERT_EQ(&stage.program->info, &info);
        stage.shader_hash = info.shader_hash;
        stage.stage = static_cast<uint32_t>(hw);
        stage.code_address = info.program_base;
        stage.user_data = info.flat_user_data.data();
        stage.user_data_count = static_cast<uint32_t>(info.flat_user_data.size());
        for (const Shader::ImageResource& image : info.images) {
            a.images.push_back(AmdGpu::Image::FromDwords(image.GetSharpWords(info)));
            a.keys.push_back(Vulkan::ImageDescriptorKey(a.images.back(), image.is_depth, image.is_array,
                                                        image.is_written));
        }
        for (const Shader::SamplerResource& sampler : info.samplers)
            a.samplers.push_back(AmdGpu::Sampler{sampler.GetSharpWords(info)});
        for (const Shader::BufferResource& buffer : info.buffers)
            a.buffers.push_back(AmdGpu::Buffer{buffer.GetSharpWords(info)});
        stage.images = a.images.data();
        stage.image_hashes = a.keys.data();
        stage.samplers = a.samplers.data();
        stage.buffers = a.buffers.data();
        stage.num_images = static_cast<uint32_t>(a.images.size());
        stage.num_samplers = static_cast<uint32_t>(a.samplers.size());
        stage.num_buffers = static_cast<uint32_t>(a.buffers.size());
    }
    struct Step {
        const char* name;
        bool register_elsewhere;  // an image of another address is registered first
        uint64_t hits, misses_other_key, misses_generation;
    };
    const Step steps[] = {
        {"first", false, 0, 1, 0},
        {"repeated", false, 1, 1, 0},
        {"again", false, 2, 1, 0},
        {"after a registration", true, 2, 1, 1},
        {"refilled", false, 3, 1, 1},
    };
    gpu.set_counters = {};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.register_elsewhere) {
            VideoCore::TextureCache::ImageDesc desc = gpu.TargetDesc(0);
            desc.info.guest_address = Address(kSecond);
            gpu.texture_cache.FindImage(desc);
        }
        prepared.state_hash = liverpool.state_hash;
        RefillPattern();
        rasterizer->Draw(false, 0, &prepared);
        EXPECT_EQ(gpu.set_counters.hits, step.hits);
        EXPECT_EQ(gpu.set_counters.miss_reasons[0], step.misses_other_key);
        EXPECT_EQ(gpu.set_counters.miss_reasons[1], step.misses_generation);
        EXPECT_EQ(gpu.set_counters.miss_reasons[2] + gpu.set_counters.miss_reasons[3], 0u);
        EXPECT_NEAR(Count(TargetWords(), kGreen), kTriangle, 32u);
    }
}

}  // namespace
