// Dynamic rendering passes, their repair in recorded command buffers, and the dynamic-state shadow, on a
// validated device. Counting shims in the default dispatcher forward to the driver and count the calls made.
#include <array>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::DynamicState;
using Vulkan::RenderState;
using Vulkan::Scheduler;
using VkTest::DeviceTest;

// Counts the rendering and dynamic-state calls that reach the driver, with the face mask of stencil calls.
struct CallCounter {
    // The shims are plain functions without a context pointer, so all state is static and only one
    // counter may exist at a time: a second would save the shims as the driver's functions and
    // they would call themselves. The containers have no lock, so tests read them after Finish or
    // SyncRecording.
    static inline std::map<std::string, int> calls;
    // One entry per call, in call order, so a test can tell one call for both faces from two
    // single ones.
    static inline std::vector<VkStencilFaceFlags> reference_faces;
    // The entry points that were installed before the counter, called by the shims and put back at
    // the end.
    static inline PFN_vkCmdBeginRendering begin = nullptr;
    static inline PFN_vkCmdEndRendering end = nullptr;
    static inline PFN_vkCmdSetStencilReference reference = nullptr;
    static inline PFN_vkCmdSetStencilOp stencil_op = nullptr;
    static inline PFN_vkCmdSetDepthCompareOp compare_op = nullptr;
    static inline PFN_vkCmdSetColorWriteMaskEXT write_mask = nullptr;

    // Each shim counts first and then forwards its arguments unchanged, so the command buffer gets
    // the same commands as without the counter.
    static VKAPI_ATTR void VKAPI_CALL Begin(VkCommandBuffer cmdbuf, const VkRenderingInfo* info) {
        ++calls["begin"];
        begin(cmdbuf, info);
    }
    static VKAPI_ATTR void VKAPI_CALL End(VkCommandBuffer cmdbuf) {
        ++calls["end"];
        end(cmdbuf);
    }
    static VKAPI_ATTR void VKAPI_CALL Reference(VkCommandBuffer cmdbuf, VkStencilFaceFlags faces, uint32_t value) {
        ++calls["reference"];
        reference_faces.push_back(faces);
        reference(cmdbuf, faces, value);
    }
    static VKAPI_ATTR void VKAPI_CALL StencilOp(VkCommandBuffer cmdbuf, VkStencilFaceFlags faces, VkStencilOp a,
                                                VkStencilOp b, VkStencilOp c, VkCompareOp d) {
        ++calls["stencil_op"];
        stencil_op(cmdbuf, faces, a, b, c, d);
    }
    static VKAPI_ATTR void VKAPI_CALL CompareOp(VkCommandBuffer cmdbuf, VkCompareOp op) {
        ++calls["compare_op"];
        compare_op(cmdbuf, op);
    }
    static VKAPI_ATTR void VKAPI_CALL WriteMask(VkCommandBuffer cmdbuf, uint32_t first, uint32_t count,
                                                const VkColorComponentFlags* masks) {
        ++calls["write_mask"];
        write_mask(cmdbuf, first, count, masks);
    }

    // Each exchange saves the old entry and installs the shim in one step. The tests create the
    // counter before any scheduler, so the pointers do not change while commands are being
    // recorded.
    CallCounter() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        begin = std::exchange(d.vkCmdBeginRendering, &Begin);
        end = std::exchange(d.vkCmdEndRendering, &End);
        reference = std::exchange(d.vkCmdSetStencilReference, &Reference);
        stencil_op = std::exchange(d.vkCmdSetStencilOp, &StencilOp);
        compare_op = std::exchange(d.vkCmdSetDepthCompareOp, &CompareOp);
        write_mask = std::exchange(d.vkCmdSetColorWriteMaskEXT, &WriteMask);
        // The counts are static and would otherwise carry over from an earlier test.
        Reset();
    }
    // Being declared first in each test, the counter is destroyed last, after the scheduler that
    // calls through these pointers.
    ~CallCounter() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdBeginRendering = begin;
        d.vkCmdEndRendering = end;
        d.vkCmdSetStencilReference = reference;
        d.vkCmdSetStencilOp = stencil_op;
        d.vkCmdSetDepthCompareOp = compare_op;
        d.vkCmdSetColorWriteMaskEXT = write_mask;
    }
    // Clears the counts only; the shims stay installed.
    static void Reset() {
        calls.clear();
        reference_faces.clear();
    }
    // The lookup inserts a zero for a name not seen yet, so a call that was never made reads as 0,
    // and so does a misspelt name.
    static int Count(const char* name) { return calls[name]; }
};

// A small image with its view, ready to be an attachment.
class Attachment {
public:
    // Failures are reported with EXPECT because the fatal ASSERT macros return from the function
    // and cannot be used in a constructor.
    Attachment(const Vulkan::Instance& instance, vk::Format format_, vk::ImageUsageFlags usage,
               vk::ImageAspectFlags aspect_)
        : device{instance.GetDevice()}, allocator{instance.GetAllocator()}, format{format_}, aspect{aspect_} {
        // One mip level, one layer and one sample. The image starts in the undefined layout, so
        // Prepare has to be recorded before a pass uses it.
        const VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                   nullptr,
                                   0,
                                   VK_IMAGE_TYPE_2D,
                                   static_cast<VkFormat>(format),
                                   {kSize, kSize, 1},
                                   1,
                                   1,
                                   VK_SAMPLE_COUNT_1_BIT,
                                   VK_IMAGE_TILING_OPTIMAL,
                                   static_cast<VkImageUsageFlags>(usage),
                                   VK_SHARING_MODE_EXCLUSIVE,
                                   0,
                                   nullptr,
                                   VK_IMAGE_LAYOUT_UNDEFINED};
        VmaAllocationCreateInfo ai{};
        ai.usage = VMA_MEMORY_USAGE_AUTO;
        // The allocator has a C interface and fills a plain handle, which is wrapped afterwards.
        VkImage raw{};
        EXPECT_EQ(vmaCreateImage(allocator, &ci, &ai, &raw, &allocation, nullptr), VK_SUCCESS);
        image = raw;
        const vk::ImageViewCreateInfo view_ci{{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}};
        EXPECT_EQ(device.createImageView(&view_ci, nullptr, &view), vk::Result::eSuccess);
    }
    // The view goes before the image it refers to. The GPU must be done with both, which the tests
    // ensure by calling Finish while the attachment is still in scope.
    ~Attachment() {
        device.destroyImageView(view);
        vmaDestroyImage(allocator, static_cast<VkImage>(image), allocation);
    }
    // Records the move from undefined to `layout`.
    void Prepare(vk::CommandBuffer cmdbuf, vk::ImageLayout layout) const {
        // Coming from the undefined layout discards the contents, so this can be recorded again
        // for an image already in use. The source access is empty because no earlier write has to
        // be kept.
        const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                              {},
                                              vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                              vk::ImageLayout::eUndefined,
                                              layout,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              {aspect, 0, 1, 0, 1}};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
    }
    // Records the copy of the colour image (in `layout`) into `buffer`, after the attachment writes.
    void CopyTo(vk::CommandBuffer cmdbuf, vk::ImageLayout layout, vk::Buffer buffer) const {
        // Makes the colour writes visible to the copy and moves the image to the transfer layout.
        // It stays in that layout, so a later pass would need another transition.
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eColorAttachmentWrite,
            vk::PipelineStageFlagBits2::eTransfer,              vk::AccessFlagBits2::eTransferRead,
            layout,                                             vk::ImageLayout::eTransferSrcOptimal,
            VK_QUEUE_FAMILY_IGNORED,                            VK_QUEUE_FAMILY_IGNORED,
            image,                                              {aspect, 0, 1, 0, 1}};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
        // Zero row length and image height mean tightly packed rows: 16 * 16 texels of 4 bytes
        // take 1024 bytes, the size the readback buffer is given.
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {kSize, kSize, 1}};
        cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, 1, &region);
    }
    vk::ImageView View() const { return view; }

    static constexpr uint32_t kSize = 16;

private:
    // The device and the allocator are borrowed from the instance, which has to outlive the
    // attachment; the allocation, image and view are owned.
    vk::Device device;
    VmaAllocator allocator;
    vk::Format format;
    vk::ImageAspectFlags aspect;
    VmaAllocation allocation = nullptr;
    vk::Image image;
    vk::ImageView view;
};

// Starts from a zeroed state, so two calls with the same arguments give equal states and a call
// with another red differs in the clear value alone. The target must already be in the colour
// attachment layout.
RenderState ColorPass(const Attachment& target, float red) {
    RenderState state = RenderState::Zeroed();
    state.color_attachments[0].image_view = target.View();
    state.color_attachments[0].layout = vk::ImageLayout::eColorAttachmentOptimal;
    state.color_attachments[0].clear_value.color = vk::ClearColorValue{red, 0.5f, 1.0f, 1.0f};
    state.color_attachments[0].clear = 1;
    state.width = Attachment::kSize;
    state.height = Attachment::kSize;
    state.layer_count = 1;
    state.num_color_attachments = 1;
    return state;
}

TEST_F(DeviceTest, PassesStayOpenForTheSameAttachmentsAndClearOnLoad) {
    const CallCounter counter;
    // Runs the same sequence with the scheduler's recorder argument off and on; both must make the
    // same calls and leave the same pixels.
    for (const bool recorder : {false, true}) {
        // The counter lives across both rounds, so the second must not see the counts of the
        // first.
        CallCounter::Reset();
        Attachment color(*instance, vk::Format::eR8G8B8A8Unorm,
                         vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc,
                         vk::ImageAspectFlagBits::eColor);
        Attachment depth(*instance, vk::Format::eD32Sfloat, vk::ImageUsageFlagBits::eDepthStencilAttachment,
                         vk::ImageAspectFlagBits::eDepth);
        VkTest::HostBuffer readback(*instance, Attachment::kSize * Attachment::kSize * 4);
        Scheduler scheduler(*instance, recorder);
        // The commands may run later than this line, so what they capture by reference has to live
        // until Finish.
        scheduler.Record([&](vk::CommandBuffer cmdbuf) {
            color.Prepare(cmdbuf, vk::ImageLayout::eColorAttachmentOptimal);
            depth.Prepare(cmdbuf, vk::ImageLayout::eDepthAttachmentOptimal);
        });
        scheduler.EndRendering();  // nothing open: nothing recorded
        scheduler.BeginRendering(ColorPass(color, 0.0f));
        scheduler.BeginRendering(ColorPass(color, 0.0f));  // the same pass: stays open
        scheduler.BeginRendering(ColorPass(color, 1.0f));  // only the clear value differs: restarted
        EXPECT_TRUE(scheduler.IsRendering());
        scheduler.EndRendering();
        // The pass is already closed, so this one must add nothing to the end count.
        scheduler.EndRendering();

        // The number of colour attachments stays zero from the zeroed state, which makes this a
        // pass with depth alone.
        RenderState depth_only = RenderState::Zeroed();
        depth_only.depth_image_view = depth.View();
        depth_only.depth_layout = vk::ImageLayout::eDepthAttachmentOptimal;
        depth_only.depth_clear_value.depthStencil = vk::ClearDepthStencilValue{1.0f, 0};
        depth_only.has_depth = 1;
        depth_only.clear_depth = 1;
        depth_only.width = depth_only.height = Attachment::kSize;
        depth_only.layer_count = 1;
        scheduler.BeginRendering(depth_only);
        scheduler.EndRendering();

        // Copies are not allowed inside a rendering pass, so this comes after the last
        // EndRendering.
        scheduler.Record([&](vk::CommandBuffer cmdbuf) {
            color.CopyTo(cmdbuf, vk::ImageLayout::eColorAttachmentOptimal, readback.Handle());
        });
        // The mismatch count is shared by all schedulers, so only its change is compared.
        const uint32_t mismatches = Scheduler::RenderingMismatches();
        scheduler.Finish();
        EXPECT_EQ(Scheduler::RenderingMismatches(), mismatches);
        // Three begins: the first colour pass, its restart with red 1.0 and the depth pass. The
        // repeated identical begin adds none.
        EXPECT_EQ(CallCounter::Count("begin"), 3) << "recorder " << recorder;
        EXPECT_EQ(CallCounter::Count("end"), 3) << "recorder " << recorder;
        // Read as a little-endian word, the bytes are R=FF, G=80, B=FF, A=FF, where 0.5 * 255 =
        // 127.5 is rounded up to 128. Had the restart not cleared, red would still be 0 and the
        // word 0xFFFF8000.
        EXPECT_EQ(readback.Word(0), 0xFFFF80FFu) << "cleared to (1, 0.5, 1, 1) by the restarted pass";
    }
}

TEST_F(DeviceTest, RecordedCommandBuffersAreRepairedWhenPassesGoUnbalanced) {
    const CallCounter counter;
    Attachment color(*instance, vk::Format::eR8G8B8A8Unorm, vk::ImageUsageFlagBits::eColorAttachment,
                     vk::ImageAspectFlagBits::eColor);
    Scheduler scheduler(*instance, true);
    scheduler.Record([&](vk::CommandBuffer cmdbuf) { color.Prepare(cmdbuf, vk::ImageLayout::eColorAttachmentOptimal); });
    const uint32_t before = Scheduler::RenderingMismatches();

    // A pass begun around the scheduler, then one through it: the first is closed before the second begins.
    const vk::RenderingAttachmentInfo attachment{color.View(), vk::ImageLayout::eColorAttachmentOptimal};
    // One layer, no view mask and one colour attachment over the full 16x16 area, used for both
    // passes begun by hand.
    const vk::RenderingInfo info{{}, {{0, 0}, {Attachment::kSize, Attachment::kSize}}, 1, 0, 1, &attachment};
    // Written straight into the command buffer, so the scheduler's own state does not know that a
    // pass is open.
    Vulkan::RecordBeginRendering(scheduler.CommandBuffer(), info);
    scheduler.BeginRendering(ColorPass(color, 0.0f));
    scheduler.EndRendering();
    // The one repair is for the pass begun by hand; the pass begun and ended through the scheduler
    // adds nothing.
    EXPECT_EQ(Scheduler::RenderingMismatches(), before + 1);

    // A pass left open around the scheduler is closed by the submission.
    Vulkan::RecordBeginRendering(scheduler.CommandBuffer(), info);
    // The scheduler has no pass of its own open here, so the open one has to be found from what
    // was recorded.
    scheduler.Finish();
    EXPECT_EQ(Scheduler::RenderingMismatches(), before + 2);

    // A pass open through the scheduler is ended by the submission itself: no mismatch.
    scheduler.Record([&](vk::CommandBuffer cmdbuf) { color.Prepare(cmdbuf, vk::ImageLayout::eColorAttachmentOptimal); });
    scheduler.BeginRendering(ColorPass(color, 0.0f));
    scheduler.Finish();
    EXPECT_FALSE(scheduler.IsRendering());
    EXPECT_EQ(Scheduler::RenderingMismatches(), before + 2);
    // Four passes were begun, two by hand and two through the scheduler. The ends added by the
    // repairs and by the submission must bring both counts level.
    EXPECT_EQ(CallCounter::Count("begin"), CallCounter::Count("end"));
}

TEST_F(DeviceTest, DynamicStateRecordsOnlyWhatChanged) {
    const CallCounter counter;
    Scheduler scheduler(*instance, true);
    // A reference into the scheduler: the setters below only store values and mark them dirty, and
    // nothing is recorded until a commit.
    DynamicState& state = scheduler.GetDynamicState();
    // Clears the counts, commits and then waits for the recording, so that the counts read
    // afterwards belong to this commit alone. The flag stands for the colour-write-mask
    // capability.
    const auto commit = [&](bool color_write_mask) {
        CallCounter::Reset();
        // The return type is spelled out because the lambda would otherwise return the scheduler
        // by value.
        state.CommitWith(false, color_write_mask, false, [&]() -> Scheduler& { return scheduler; });
        scheduler.SyncRecording();
    };
    const DynamicState::StencilOps ops{vk::StencilOp::eKeep, vk::StencilOp::eReplace, vk::StencilOp::eKeep,
                                       vk::CompareOp::eAlways};

    // The rasterizer always gives a viewport and a scissor before its first draw.
    state.SetViewports({vk::Viewport{0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f}});
    state.SetScissors({vk::Rect2D{{0, 0}, {16, 16}}});
    // A new command buffer has everything dirty; stencil and compare-op values wait for their tests.
    commit(true);
    EXPECT_EQ(CallCounter::Count("reference"), 0);
    EXPECT_EQ(CallCounter::Count("compare_op"), 0);
    EXPECT_EQ(CallCounter::Count("write_mask"), 1);
    // Values held back because their test is off must stay dirty, or they would be missing once
    // the test is enabled.
    EXPECT_TRUE(state.IsDirty(DynamicState::FrontStencilReference));
    EXPECT_TRUE(state.IsDirty(DynamicState::DepthCompareOp));

    commit(true);
    EXPECT_EQ(CallCounter::Count("write_mask"), 0) << "nothing changed";

    // Enabling the tests records every dirty face value; equal faces share one call.
    state.SetStencilTestEnabled(true);
    state.SetDepthTestEnabled(true);
    state.SetFrontStencilOps(ops);
    state.SetBackStencilOps(ops);
    commit(true);
    // The references have not been set since the start. They were still dirty from the new command
    // buffer, and both faces hold the same value.
    EXPECT_EQ(CallCounter::Count("reference"), 1);
    EXPECT_EQ(CallCounter::Count("stencil_op"), 1);
    EXPECT_EQ(CallCounter::Count("compare_op"), 1);
    EXPECT_EQ(CallCounter::reference_faces, std::vector<VkStencilFaceFlags>{VK_STENCIL_FACE_FRONT_AND_BACK});

    struct Case {
        uint32_t front;
        uint32_t back;
        std::vector<VkStencilFaceFlags> faces;
    };
    // The order matters, as each row is compared with the values the row before it left. After
    // 7/7, the row 7/9 touches only the back face; 1/2 then changes both, and unequal values need
    // two calls.
    const Case cases[] = {
        {7, 7, {VK_STENCIL_FACE_FRONT_AND_BACK}},
        {7, 9, {VK_STENCIL_FACE_BACK_BIT}},  // only the back face changed
        {1, 2, {VK_STENCIL_FACE_FRONT_BIT, VK_STENCIL_FACE_BACK_BIT}},
        {1, 2, {}},  // equal to the stored values: nothing
    };
    for (const Case& c : cases) {
        state.SetFrontStencilReference(c.front);
        state.SetBackStencilReference(c.back);
        commit(true);
        // The commit has emptied the list first, so it holds the calls of this row only.
        EXPECT_EQ(CallCounter::reference_faces, c.faces) << c.front << "/" << c.back;
    }

    // Without the colour-write-mask capability a change is dropped, and the next change marks it again.
    std::array<vk::ColorComponentFlags, 8> masks{};
    masks[0] = vk::ColorComponentFlagBits::eR;
    state.SetColorWriteMasks(masks);
    commit(false);
    EXPECT_EQ(CallCounter::Count("write_mask"), 0);
    // The dirty bit is cleared although no call was made, so the change does not wait for a later
    // commit.
    EXPECT_FALSE(state.IsDirty(DynamicState::ColorWriteMasks));
    // It has to be another value: the red mask is already stored, and setting it again would count
    // as no change.
    masks[0] = vk::ColorComponentFlagBits::eG;
    state.SetColorWriteMasks(masks);
    commit(true);
    EXPECT_EQ(CallCounter::Count("write_mask"), 1);

    // A NaN never equals the stored value.
    state.SetBlendConstants({0.0f, 0.0f, 0.0f, 0.0f});
    commit(true);
    // The constants were just committed as zeros, so this first NaN is a real change.
    state.SetBlendConstants({std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(state.IsDirty(DynamicState::BlendConstants));
    commit(true);
    // The same value again is still marked dirty, since the comparison is by float value and NaN
    // is unequal even to itself. Such constants are therefore recorded at each commit that follows
    // a set.
    state.SetBlendConstants({std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(state.IsDirty(DynamicState::BlendConstants));
    commit(true);

    // A new command buffer marks everything dirty again.
    scheduler.Flush();
    // Dynamic state does not carry over from one command buffer to the next, so each value has to
    // be recorded again, including those that did not change.
    EXPECT_EQ(state.Dirty(), DynamicState::kAllDirty);
    commit(true);
    // Waits for the work while the counter's shims are still installed.
    scheduler.Finish();
}

}  // namespace
