// Frame generation: the in-between frames the presenter shows between two game frames. The temporal upscaler
// captures each upscaled frame's depth, motion vectors, camera values and picture before the UI into one of three
// slots and tags the capture with the display buffer it draws into; the presenter selects the capture of each
// flipped buffer and has the generated frames recorded. Two engines: DLSS Frame Generation through the DLSS bridge
// and FSR 3.1 frame interpolation through the frame-generation context; every failure falls back, none is fatal.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image.h"

struct FfxVkFsr3_3_1_6FrameGenerationContext;

namespace Vulkan {

class Dlss;
class Instance;
class Scheduler;

class FrameGenerator {
public:
    // One generated picture: an R8G8B8A8_UNORM image of the frame's size, in GENERAL layout after `Generate`.
    struct Output {
        vk::Image image;
        vk::ImageView view;
    };
    struct Camera {
        float near = 0.1f;
        float vertical_fov = 1.0f;  // radians
    };
    static constexpr uint32_t kMaxOutputs = 3;

    FrameGenerator(const Instance& instance, Scheduler& scheduler);
    // The same with the DLSS bridge given (null: none) instead of the process-wide one.
    FrameGenerator(const Instance& instance, Scheduler& scheduler, Dlss* dlss);
    virtual ~FrameGenerator();
    FrameGenerator(const FrameGenerator&) = delete;
    FrameGenerator& operator=(const FrameGenerator&) = delete;

    // Whether frames are generated at all (frame_gen is not 0).
    virtual bool Wanted() const;
    // Generated frames the next `Generate` can make, at most kMaxOutputs.
    virtual uint32_t GeneratedCount() const;

    // Starts capturing a game frame whose scene depth `depth` (sampled, GENERAL) is `width` by `height`; returns
    // the view the caller writes R16G16_SFLOAT motion vectors into (GENERAL), or null when nothing is captured.
    vk::ImageView BeginCapture(vk::CommandBuffer cmd, vk::ImageView depth, uint32_t width, uint32_t height);
    void EndCapture(vk::CommandBuffer cmd, float jitter_x, float jitter_y, bool camera_valid, const Camera& camera);
    // Keeps the upscaled picture before the UI (GENERAL) of the frame being captured, scaled to `width` by `height`.
    void CaptureHudless(vk::CommandBuffer cmd, vk::Image source, uint32_t source_width, uint32_t source_height,
                        vk::Format format, uint32_t width, uint32_t height);
    // Ties the newest capture to the display buffer at guest `address`.
    void TagDisplay(uint64_t address);

    // Picks the capture of the display buffer being prepared.
    virtual void Select(uint64_t address);
    // The selected capture's picture before the UI viewed in `format` (SHADER_READ_ONLY_OPTIMAL, alpha reads one)
    // with its size; null when there is none.
    virtual vk::ImageView Hudless(vk::Format format, vk::Extent2D& extent);
    // Records the generated frames of the selected capture into `outputs` and returns how many it made. `frame` is
    // the prepared frame with its UI (usage `frame_usage`), `hudless` the presenter's picture before the UI at the
    // same size or null; both in GENERAL, as the outputs are afterwards.
    virtual uint32_t Generate(vk::CommandBuffer cmd, vk::Image frame, vk::ImageView frame_view,
                              vk::ImageUsageFlags frame_usage, vk::Image hudless, vk::ImageView hudless_view,
                              uint32_t width, uint32_t height, std::span<const Output> outputs);

protected:
    // For stand-ins that replace every operation.
    FrameGenerator();

private:
    friend struct FrameGeneratorTesting;

    struct Pending {
        uint64_t frame;
        uint64_t tick;
    };
    struct HudlessView {
        vk::Format format;
        vk::ImageView view;
    };
    struct Slot {
        int32_t state = 0;  // 0 free, 1 capturing, 2 captured, 3 tagged with a display address
        uint64_t sequence = 0;
        uint64_t display = 0;
        VideoCore::UniqueImage depth;
        VideoCore::UniqueImage motion;
        vk::ImageView depth_view, motion_view;
        uint32_t width = 0, height = 0;
        std::array<float, 2> jitter{};
        float near = 0.1f;
        float vertical_fov = 1.0f;
        bool camera_valid = false;
        VideoCore::UniqueImage hudless;
        vk::Format hudless_format = vk::Format::eUndefined;
        uint32_t hudless_width = 0, hudless_height = 0;
        std::vector<HudlessView> hudless_views;
        bool hudless_ready = false;
    };
    struct Pass {
        vk::DescriptorSetLayout set_layout;
        vk::PipelineLayout layout;
        vk::Pipeline pipeline;
    };

    uint32_t GenerateDlss(vk::CommandBuffer cmd, const Slot& slot, vk::Image frame, vk::ImageView frame_view,
                          vk::Image hudless, vk::ImageView hudless_view, uint32_t width, uint32_t height,
                          std::span<const Output> outputs, uint32_t count);
    bool GenerateFsr3(vk::CommandBuffer cmd, const Slot& slot, vk::Image colour, vk::ImageUsageFlags usage,
                      uint32_t width, uint32_t height, const Output& output, float frame_time);
    void Fail(int mode, const char* reason);
    void Fsr3Failed(const char* step, int code);
    void DestroyFsr3();
    void RetireFsr3();
    // Releases an image and its views once the GPU has finished the tick being recorded: the command buffer
    // being recorded may still use them.
    void ReleaseLater(VideoCore::UniqueImage& image, std::vector<vk::ImageView> views);

    void CreatePipeline();
    void EnsureInputs(Slot& slot, uint32_t width, uint32_t height);
    void ComposeUi(vk::CommandBuffer cmd, vk::ImageView frame_view, vk::ImageView hudless_view, const Output& output,
                   uint32_t width, uint32_t height);
    void DestroySlot(Slot& slot);

    bool destroying = false;  // in the destructor: the owner has finished the GPU's work

    // The capture calls come from the draw thread, selection and generation from the presenter's recorder thread:
    // every entry takes this lock (recursive: entries call each other).
    mutable std::recursive_mutex mutex;

    const Instance* instance = nullptr;
    Scheduler* scheduler = nullptr;
    Dlss* dlss = nullptr;
    Pass inputs_pass;
    Pass ui_pass;
    std::array<Slot, 3> slots;
    int32_t capture_slot = -1;
    int32_t selected_slot = -1;
    uint64_t capture_counter = 0;
    uint64_t last_generated = 0;
    bool reset = true;
    int32_t last_mode = 0;
    bool last_hudless = false;
    std::chrono::steady_clock::time_point last_generate_time{};
    FfxVkFsr3_3_1_6FrameGenerationContext* fsr3_context = nullptr;
    uint32_t fsr3_width = 0, fsr3_height = 0, fsr3_input_width = 0, fsr3_input_height = 0;
    uint64_t fsr3_frame = 0;
    uint32_t fsr3_failures = 0;
    std::vector<Pending> pending;  // oldest first; a few entries, kept in place so frames allocate nothing
};

}  // namespace Vulkan
