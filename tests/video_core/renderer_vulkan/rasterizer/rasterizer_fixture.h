// The rasterizer over the caches of the cache fixture and a command processor's register file, with the test
// shaders' triangle set up by register packets over a linear 8_8_8_8 target in guest memory that starts out holding
// a pattern; shared by the rasterizer's test programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/guest_memory.h"
#include "runtime/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

namespace RasterizerTesting {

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

inline std::vector<uint32_t> Fixture(const std::string& name) {
    return test_support::ReadWords(std::string(RASTERIZER_FIXTURE_DIR) + "/" + name + ".bin");
}

class RasterizerTest : public CacheTest::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The GPU layer reads the runtime's disabled-optimisation mask through the query start-up installs.
        Common::GuestMemory::SetDisabledOptimizationsQuery(runtime_disabled_optimizations_mask);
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

    void TearDown() override {
        runtime_disabled_optimizations = 0;
        Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr);
        CacheFixture::TearDown();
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
    // The texel shader as pixel shader: it copies texel (63, 63) of the 64 x 64 8_8_8_8 texture at `texture` (an
    // offset) over the triangle, by a texel load.
    void UseTexelShader(uint64_t texture) {
        const uint64_t texel_ps = Place(kShaders + 0x2000, Fixture("ps_texel"), 0x7273'7400'0000'0003ull);
        UseSamplingShader(texel_ps, Address(texture), kSize, kSize, 10);  // 8_8_8_8 unorm
    }
    // The pixel shader at `shader` with the T# of a linear unorm 2D image of `data_format` at `address` (width x
    // height, its pitch its width) in user data 4 to 11.
    void UseSamplingShader(uint64_t shader, uint64_t address, uint32_t width, uint32_t height, uint32_t data_format) {
        RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Sh(0x2C08, {static_cast<uint32_t>(shader >> 8), static_cast<uint32_t>(shader >> 40), 0, 12u << 1});
        setup.Sh(0x2C10, {static_cast<uint32_t>(address >> 8),
                          static_cast<uint32_t>(address >> 40 & 0x3F) | data_format << 20,
                          (width - 1) | (height - 1) << 14, 4 | 5 << 3 | 6 << 6 | 7 << 9 | 8u << 20 | 9u << 28,
                          (width - 1) << 13, 0, 0, 0});
    }
    // A dispatch of `groups` groups of 64 threads of the compute shader at `code` with `user_data` in its user SGPRs.
    void DispatchAt(uint64_t code, uint32_t groups, const std::vector<uint32_t>& user_data) {
        std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
        block[0x01] = groups;
        block[0x02] = block[0x03] = 1;
        block[0x07] = 64;
        block[0x08] = block[0x09] = 1;
        block[0x0C] = static_cast<uint32_t>(code >> 8);
        block[0x0D] = static_cast<uint32_t>(code >> 40);
        block[0x13] = static_cast<uint32_t>(user_data.size()) << 1;  // RSRC2: the user SGPRs
        std::copy(user_data.begin(), user_data.end(), block.begin() + 0x40);
        Vulkan::Rasterizer::stage_cs = &block;
        rasterizer->DispatchDirect();
        Vulkan::Rasterizer::stage_cs = nullptr;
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

    // Submits what was recorded and brings `count` words at `offset` back into guest memory.
    std::vector<uint32_t> GuestWords(uint64_t offset, uint32_t count) {
        rasterizer->OnSubmit();
        rasterizer->Finish();
        EXPECT_TRUE(rasterizer->ReadMemory(Address(offset), uint64_t{count} * 4, true));
        std::vector<uint32_t> words(count);
        std::memcpy(words.data(), Guest(offset), words.size() * 4);
        return words;
    }
    // The target's pixels in row order, likewise.
    std::vector<uint32_t> TargetWords() { return GuestWords(kTarget, kSize * kSize); }
    // The same, counted: its red and its pattern pixels.
    std::pair<uint32_t, uint32_t> Pixels() {
        uint32_t red = 0, pattern = 0;
        for (const uint32_t pixel : TargetWords()) {
            red += pixel == kRed;
            pattern += pixel == kPattern;
        }
        return {red, pattern};
    }
    // `count` words of guest memory at `offset` set to `word`, and the caches told so.
    void FillWords(uint64_t offset, uint32_t count, uint32_t word) {
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(Guest(offset + 4 * i), &word, 4);
        rasterizer->InvalidateMemory(Address(offset), uint64_t{count} * 4, false);
    }
    // Guest memory of the target back to the pattern (or another word).
    void RefillPattern(uint32_t word = kPattern) { FillWords(kTarget, kSize * kSize, word); }

    // A 64 x 64 target of 32-bit float depth and 8-bit stencil beside the colour target, with these controls.
    // With `htile`, the depth target has HTILE metadata there.
    void SetDepthStencil(uint32_t depth_control, uint32_t stencil_control, uint32_t ref_mask, uint32_t render_control,
                         uint64_t htile = 0) {
        constexpr uint64_t kDepth = 0x50000, kStencil = 0x58000;
        const auto z = static_cast<uint32_t>(Address(kDepth) >> 8), st = static_cast<uint32_t>(Address(kStencil) >> 8);
        RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
        const uint32_t z_info = 3 | (htile != 0 ? 1u << 29 : 0);  // Z32 float, TILE_SURFACE_ENABLE
        setup.Context(0xA010, {z_info, 1, z, st, z, st, 7 | 7u << 11, 63});  // DB_Z_INFO .. DB_DEPTH_SLICE
        setup.Context(0xA005, {static_cast<uint32_t>(htile != 0 ? Address(htile) >> 8 : 0)});  // DB_HTILE_DATA_BASE
        setup.Context(0xA002, {0});                                     // DB_DEPTH_VIEW
        setup.Context(0xA000, {render_control});
        setup.Context(0xA10B, {stencil_control, ref_mask});  // DB_STENCIL_CONTROL, DB_STENCILREFMASK
        setup.Context(0xA200, {depth_control});
    }

    uint64_t vs = 0, ps = 0;
};

// The lower-left triangle covers the 2016 pixels below the diagonal plus the half of the diagonal's 64 that the
// fill rule gives it.
constexpr uint32_t kTriangle = 2016 + 32;

}  // namespace RasterizerTesting
