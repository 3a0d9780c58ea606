// Camera motion: the game's camera of this frame and the last, taken from the constant blocks its G-buffer draws
// bind, and the compute pass that turns the G-buffer depth into per-pixel motion vectors with them (merged with
// the game's velocity target or the object-motion image where those know better).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_pass.h"

namespace Vulkan {

class Instance;
class ObjectMotion;

class CameraMotion {
public:
    struct Camera {
        std::array<std::array<float, 4>, 3> view{};          // world to view, +z forward, +x right, +y up
        std::array<std::array<float, 4>, 3> inverse_view{};  // view to world
        std::array<float, 4> proj{};  // scale x, scale y, depth A, depth B: NDC (x sx / z, y sy / z), depth A + B / z
        bool valid = false;
    };
    struct Candidate {
        Camera camera;
        uint32_t hits = 0;
    };
    // The 108-byte push constants of the motion pass and its overlay.
    struct Constants {
        std::array<std::array<float, 4>, 3> reproject;
        std::array<float, 4> proj;
        std::array<float, 4> prev_proj;
        std::array<float, 2> size;
        std::array<float, 2> jitter;
        std::array<float, 2> previous_jitter;
        uint32_t mode;  // 0 camera only, 1 merge object motion, 2 the game's velocity target
    };
    static_assert(sizeof(Constants) == 108);

    // ZELTOR_UPSCALER "none" leaves the object inert (no pass); the overlay switch is ZELTOR_DEBUG_MOTION.
    explicit CameraMotion(const Instance& instance);
    ~CameraMotion();
    CameraMotion(const CameraMotion&) = delete;
    CameraMotion& operator=(const CameraMotion&) = delete;

    // The 864-byte camera block of the game: the first accepted one of a frame is the frame's camera.
    void OnConstants(const float* block);
    // The 640-byte camera block of a second game, Skarvel: of up to four cameras bound in a frame, the one most
    // G-buffer draws used so far is the frame's camera.
    void OnSkarvelConstants(const float* block);
    void OnGBufferPass(Common::SlotId depth);
    // A target's format and size, as the caller's texture cache describes it.
    struct TargetShape {
        vk::Format format = vk::Format::eUndefined;
        uint32_t width = 0, height = 0;
    };
    // Whether colour attachment 3 of a G-buffer draw may still become this frame's velocity target: none is
    // taken yet, the slot is set and the frame's G-buffer depth is known. The caller looks the images up only then.
    bool WantsVelocity(Common::SlotId slot) const { return !velocity_target && slot && gbuffer_depth; }
    // Colour attachment 3 of a G-buffer draw, after OnGBufferPass: the game's own velocity target when it is RGBA16F
    // of the G-buffer depth's size.
    void OnGBufferVelocity(Common::SlotId slot, const TargetShape& target, const TargetShape& depth);
    // The end of the scene: a frame that took no camera block invalidates both cameras.
    void OnDisplayPass(Common::SlotId display);

    // Records the pass over width x height: depth (sampled), output (RG16 float storage) and velocity (sampled,
    // may be null) in layout GENERAL, no rendering open. Without a velocity view the object-motion image is merged
    // when `object_motion` wrote it this frame at this size (its barrier recorded here), else camera motion alone.
    void RecordMotion(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView output, uint32_t width,
                      uint32_t height, vk::ImageView velocity) const;

    // The pass itself with a chosen third image and mode (1 merges an object-motion image: motion in x and y,
    // validity in z, device depth in w).
    void RecordPass(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView output, uint32_t width,
                    uint32_t height, vk::ImageView third, uint32_t mode) const;

    // One image the overlay works on, as the texture cache describes it, with a view the caller made.
    struct OverlayImage {
        vk::Format format = vk::Format::eUndefined;
        uint32_t width = 0, height = 0;
        bool storage = false;
        vk::ImageView view;
    };
    // The debug overlay over the display image (RGBA8 with storage usage, GENERAL, readable and writable by compute
    // shaders) from the G-buffer depth (D32, GENERAL), in the mode the mask picks. Unsuitable images, and display
    // images larger than the history buffers (3840 x 2160 pixels), are skipped with one message per process.
    // True when it recorded.
    bool Overlay(vk::CommandBuffer cmdbuf, const OverlayImage& depth, const OverlayImage& display,
                 uint64_t disabled_mask);
    // Bits 20 to 23 of the disabled-optimisation mask, lowest first, as modes 1 to 4; 0 without them.
    static uint32_t OverlayMode(uint64_t disabled_mask);
    static constexpr uint64_t kOverlayHistoryPixels = 3840 * 2160;

    // previous.view x current.inverse_view: a current view point to the previous view.
    std::array<std::array<float, 4>, 3> Reprojection() const;
    Constants MakeConstants(uint32_t width, uint32_t height, uint32_t mode) const;
    float VerticalFov() const;
    float Near() const;
    // current.proj, previous.proj, then the reprojection's z row (a point's distance before the previous camera).
    std::array<float, 12> TaaDepthParameters() const;

    // The object-motion image's view (null without object motion), and the image itself when it was written this
    // frame at exactly this size.
    vk::ImageView ObjectMotionView() const;
    vk::Image ObjectMotionImage(uint32_t width, uint32_t height) const;

    ObjectMotion* object_motion = nullptr;  // set by the owner of both
    bool debug_overlay = false;
    bool enabled = true;
    Camera current;
    Camera previous;
    bool seen_this_frame = false;
    std::array<Candidate, 4> candidates{};
    uint32_t candidate_count = 0;
    std::array<float, 2> jitter{};
    std::array<float, 2> previous_jitter{};
    uint32_t render_width = 0, render_height = 0;
    Common::SlotId gbuffer_depth;
    Common::SlotId last_gbuffer_depth;
    Common::SlotId velocity_target;

private:
    PassPipeline motion_pass;
    PassPipeline debug_pass;
    std::array<std::optional<VideoCore::Buffer>, 2> frame_history;
    uint32_t history_index = 0;
    bool overlay_warned = false;
    uint32_t overlay_frames = 0;
};

}  // namespace Vulkan
