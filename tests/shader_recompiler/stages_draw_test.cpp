// Hull and domain shaders recompiled from GCN drawn through a tessellation pipeline on the validated device, fed by
// a recompiled local shader and shaded by a recompiled pixel shader. The domain shaders export (u, v, patch
// constant, 1) as their parameter, so every covered pixel shows where it lies in the patch.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "stage_recompile.h"
#include "tests/support/draw_harness.h"

namespace {

using namespace gcn_stages_test;

constexpr uint32_t kSize = 32;

void Local(RuntimeInfo& rt) {
    rt.ls_output_stride = 32;
}

struct DrawCase {
    const char* name;
    const char* hull;
    const char* domain;
    uint32_t control_points;
    std::function<void(RuntimeInfo&)> hull_setup;
    std::function<void(RuntimeInfo&)> domain_setup;
    TessConstants constants;
    // The expected colour at a pixel centre (x, y) in normalised device coordinates; false where not covered.
    std::function<bool(float x, float y, std::array<float, 4>& colour)> expected;
};

bool LowerTriangle(float x, float y, std::array<float, 4>& colour) {
    const float v = (x + 1) / 2;
    const float w = (y + 1) / 2;
    colour = {1 - v - w, v, 0.5f, 1};
    return x + y < 0;
}

// The control points of the local shader lie at (-1, -1), (1, -1), (-1, 1) and (1, 1). A triangle patch covers the
// half below the diagonal x + y = 0, with u, v the weights of its first two points; a quad patch covers the whole
// target with u along x and v along y.
const DrawCase kCases[] = {
    {"triangle patch, odd fractional spacing", "hs_tri", "ds_tri", 3, Hull(3, 3, 1), Domain(1, 3, 2),
     TessConstants::OutputControlPoints, LowerTriangle},
    {"pass-through triangle patch", "hs_pass", "ds_tri", 3, Hull(3, 1, 1), Domain(1, 3, 0),
     TessConstants::PassThrough, LowerTriangle},
    {"quad patch, equal spacing, factors at a computed index", "hs_quad", "ds_quad", 4, Hull(4, 4, 2, true),
     Domain(2, 2, 0), TessConstants::OutputControlPoints,
     [](float x, float y, std::array<float, 4>& colour) {
         colour = {(x + 1) / 2, (y + 1) / 2, 0.25f, 1};
         return true;
     }},
};

TEST(TessellationDraw, PatchesCoverTheirAreaWithTheDomainCoordinates) {
    ASSERT_NE(TessConstantsAddress(), 0u) << "no page below 2^40 could be mapped";
    for (const DrawCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every domain shader (a hardware vertex stage) has the user clip-plane buffer at binding 0.
        draw_harness::HostBuffer clip_planes(96, vk::BufferUsageFlagBits::eStorageBuffer);
        draw_harness::DrawSetup setup;
        setup.stages = {
            {vk::ShaderStageFlagBits::eVertex,
             Recompile({"local", "ls_cp", HwStage::Local, SwStage::Vertex, 1, Local})},
            {vk::ShaderStageFlagBits::eTessellationControl,
             Recompile({"hull", c.hull, HwStage::Hull, SwStage::TessellationControl, 2, c.hull_setup,
                        spv::ExecutionModel::TessellationControl, spv::Op::OpNop, c.constants})},
            {vk::ShaderStageFlagBits::eTessellationEvaluation,
             Recompile({"domain", c.domain, HwStage::Vertex, SwStage::TessellationEval, 4, c.domain_setup,
                        spv::ExecutionModel::TessellationEvaluation, spv::Op::OpNop, c.constants})},
            {vk::ShaderStageFlagBits::eFragment,
             Recompile({"pixel", "ps_interp4", HwStage::Fragment, SwStage::Fragment, 2, Fragment})},
        };
        setup.vertex_count = c.control_points;
        setup.patch_control_points = c.control_points;
        setup.storage_buffers = {&clip_planes};
        setup.push_data.assign(128, 0);
        setup.width = setup.height = kSize;
        const draw_harness::DrawResult result = draw_harness::Draw(setup);
        ASSERT_EQ(result.colours.size(), 1u);
        EXPECT_GT(result.samples, 0u);
        uint32_t mismatches = 0;
        for (uint32_t py = 0; py < kSize; ++py) {
            for (uint32_t px = 0; px < kSize; ++px) {
                const float x = (px + 0.5f) * 2 / kSize - 1;
                const float y = (py + 0.5f) * 2 / kSize - 1;
                if (std::fabs(x + y) < 1e-3f)
                    continue;  // on the triangle's diagonal edge coverage follows the rasteriser's tie rule
                std::array<float, 4> expected{};
                if (!c.expected(x, y, expected))
                    expected = {0, 0, 0, 0};
                const std::array<float, 4> got = result.Float4(0, px, py);
                for (int i = 0; i < 4; ++i) {
                    if (std::fabs(got[i] - expected[i]) > 2e-3f && mismatches++ < 8) {
                        ADD_FAILURE() << "pixel (" << px << ", " << py << ") component " << i << ": " << got[i]
                                      << ", expected " << expected[i];
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace
