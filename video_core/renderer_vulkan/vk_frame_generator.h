// Frame generation: in-between frames made from two presented pictures. Not built here, so `Wanted` is always
// false and nothing is generated; the presenter still asks it, and tests substitute a generator of their own.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

class FrameGenerator {
public:
    // One generated picture: an image of the frame's size, in GENERAL layout after `Generate`.
    struct Output {
        vk::Image image;
        vk::ImageView view;
    };
    static constexpr uint32_t kMaxOutputs = 3;

    FrameGenerator(const Instance& instance, Scheduler& scheduler);
    virtual ~FrameGenerator() = default;
    FrameGenerator(const FrameGenerator&) = delete;
    FrameGenerator& operator=(const FrameGenerator&) = delete;

    // Whether frames are generated at all.
    virtual bool Wanted() const { return false; }
    // Generated frames per game frame, at most kMaxOutputs.
    virtual uint32_t GeneratedCount() const { return 0; }
    // Picks the capture slot for the flipped address (0 when the picture did not come from the upscaler).
    virtual void Select(uint64_t /*address*/) {}
    // The selected slot's picture without UI as a view in `view_format`, in SHADER_READ_ONLY_OPTIMAL, and its size;
    // null when there is none.
    virtual vk::ImageView Hudless(vk::Format /*view_format*/, vk::Extent2D& /*extent*/) { return {}; }
    // Records the generated frames of the frame's image (GENERAL) into `outputs` (GENERAL), from its picture
    // without UI when there is one (null otherwise, also GENERAL); returns how many were made.
    virtual uint32_t Generate(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageView view, vk::Image hudless,
                              vk::ImageView hudless_view, uint32_t width, uint32_t height,
                              const std::array<Output, kMaxOutputs>& outputs);

protected:
    FrameGenerator() = default;
};

}  // namespace Vulkan
