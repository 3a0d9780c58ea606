// Resource binding over the cache fixture: the dispatches the copy engine carries out in place of their shaders
// (an image copy through guest memory, a metadata rewrite, an image clear) and the ones it leaves to the shader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"

namespace {

using namespace RasterizerTesting;
using RasterizerSetup::TriangleRegisters;

constexpr uint64_t kSecond = 0x48000;  // a second 64 x 64 target
constexpr uint64_t kValue = 0x4C000;   // 16 bytes a dispatch reads
constexpr uint64_t kCmask = 0x4D000;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kElements = kSize * kSize;

class RasterizerBindingTest : public RasterizerTest {
protected:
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

    // A dispatch of `groups` groups of 64 threads of `shader` with user data `a` then `b` (a V# each).
    void Dispatch(const char* shader, uint32_t groups, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        // Each shader at a place and with a hash of its own: the pipeline cache knows programs by their hash.
        const uint64_t hash = std::hash<std::string_view>{}(shader);
        const uint64_t code = Place(kShaders + 0x4000 + (hash & 7) * 0x400, Fixture(shader), hash);
        std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
        block[0x01] = groups;
        block[0x02] = block[0x03] = 1;
        block[0x07] = 64;
        block[0x08] = block[0x09] = 1;
        block[0x0C] = static_cast<uint32_t>(code >> 8);
        block[0x0D] = static_cast<uint32_t>(code >> 40);
        block[0x13] = 8u << 1;  // RSRC2: eight user SGPRs
        std::copy(a.begin(), a.end(), block.begin() + 0x40);
        std::copy(b.begin(), b.end(), block.begin() + 0x44);
        Vulkan::Rasterizer::stage_cs = &block;
        rasterizer->DispatchDirect();
        Vulkan::Rasterizer::stage_cs = nullptr;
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
        // Colour buffer 0 fast-cleared through its CMASK; the draw's pass carries the clear of slice 0 out.
        Registers().Context(0xA31C, {(10u << 2) | (1u << 13)});
        Registers().Context(0xA31F, {static_cast<uint32_t>(Address(kCmask) >> 8)});
        DrawInto(kTarget, 1, 0, 0);
        auto& metas = rasterizer->GetGpu()->texture_cache.surface_metas;
        ASSERT_NE(metas.find(Address(kCmask)), metas.end());
        metas.find(Address(kCmask)).value().clear_mask = 0;
        const uint64_t before = RecordedDispatches();
        Dispatch(c.shader, 1, TriangleRegisters::Sharp(Address(c.read_metadata ? kCmask : kValue), 16, 1),
                 Formatted(kCmask, 4, 64));
        EXPECT_EQ(RecordedDispatches() - before, c.skipped ? 0u : 1u);
        EXPECT_EQ(metas.find(Address(kCmask))->second.clear_mask, c.skipped ? ~0u : 0u);
        rasterizer->Finish();
    }
}

}  // namespace
