// After warm-up a draw through the rasterizer allocates nothing on the heap: every global allocation the thread
// that records the draws makes is counted while a run of draws is recorded.
#include <gtest/gtest.h>

#include "tests/support/counted_allocation.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"

namespace {
CountedAllocation::Counter allocations;
}  // namespace

void NoteAllocation() {
    allocations.Note();
}

namespace {

using namespace RasterizerTesting;

TEST_F(RasterizerTest, AWarmDrawMakesNoHeapAllocation) {
    regs()[AmdGpu::Reg::NumIndices] = 3;
    // Warm-up: the pipeline, the target, the recorder's chunks, the first pass of a command buffer, and lists that
    // grow with the draws between two submissions (the barrier tracker's nodes) at more draws than are counted.
    for (int round = 0; round < 3; ++round) {
        for (int draw = 0; draw < 128; ++draw)
            rasterizer->Draw(false, 0, nullptr);
        scheduler->SyncRecording();
        rasterizer->OnSubmit();
        rasterizer->Finish();
    }
    for (int draw = 0; draw < 4; ++draw)
        rasterizer->Draw(false, 0, nullptr);
    scheduler->SyncRecording();
    // The draw path's thread; the recorder thread runs the driver, which allocates as it likes.
    allocations.only = std::this_thread::get_id();
    allocations.on = true;
    for (int draw = 0; draw < 64; ++draw)
        rasterizer->Draw(false, 0, nullptr);
    scheduler->SyncRecording();
    allocations.on = false;
    EXPECT_EQ(allocations.count.load(), 0u);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
}

}  // namespace
