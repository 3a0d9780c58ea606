// The temporal upscaler: per frame it settles the output and render sizes, the jitter and whether the history must
// restart; at the frame's upscale point it builds the motion vectors and runs one back end (its own TAA, FSR 4,
// DLSS or FSR 3.1, falling back to FSR 3.1 when FSR 4 or DLSS fail for good, and to the native picture when FSR 3.1
// cannot run); in the scaled-output style it then draws the game's UI at the output size into its own UI image,
// which the presenter shows in place of the display buffer.
//
// The caller (the rasterizer) resolves the game's targets to `GameImage`s and brings them to layout GENERAL,
// readable by compute shaders and blits, before handing them over.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_modes.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_resources.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

class CameraMotion;
class Dlss;
class FrameGenerator;
class Fsr4Upscaler;
class Instance;
class Scheduler;

class TemporalUpscaler {
public:
    enum class Backend { Taa, Fsr4, Dlss, Fsr3 };

    // A game image as the caller resolved it: a 2D view of mip 0 and layer 0 (depth aspect for depth targets).
    struct GameImage {
        vk::Image image;
        vk::ImageView view;
        vk::Format format = vk::Format::eUndefined;
        vk::ImageUsageFlags usage;
        uint32_t width = 0, height = 0;
        explicit operator bool() const { return static_cast<bool>(image); }
    };

    // The back ends beside the own TAA. FSR 4 is made through `make_fsr4` at construction and again at every mode
    // change (a host with other inner workings plugs in here); `dlss` is the bridge, null when it is absent.
    struct Engines {
        std::function<std::unique_ptr<Fsr4Upscaler>()> make_fsr4;
        Dlss* dlss = nullptr;
        bool fsr4_device = false;    // the device has what FSR 4 needs
        bool fsr411_device = false;  // ... and what FSR 4.1.1 needs besides
    };
    // The real engines of this device and process.
    static Engines DeviceEngines(const Instance& instance, Scheduler& scheduler);

    TemporalUpscaler(const Instance& instance, Scheduler& scheduler, CameraMotion& camera, Engines engines);
    ~TemporalUpscaler();
    TemporalUpscaler(const TemporalUpscaler&) = delete;
    TemporalUpscaler& operator=(const TemporalUpscaler&) = delete;

    // The frame boundary; true when the history must restart.
    bool OnFrameStart();

    bool Active() const;
    bool UseFsr4() const;
    bool UseDlss() const;
    bool ReactiveOn() const;
    // The scaled-output style: the UI is drawn at the output size into the upscaler's own image. Asked per draw.
    bool Scaled() const { return fixed_render_session || native_aa || output != Upscaling::Size{1920, 1080}; }
    // The upscaler's share of the scene's texture LOD bias: log2(published render width / output width) while a
    // back end other than TAA upscales a narrower render, else 0.
    float SceneMipBias() const;
    // The back end a run would use now; meaningful while Active().
    Backend Choose() const;
    // The `upscaler` code of what upscales now (published as the upscaler_running setting at construction and at
    // every frame start): 0 while inactive, and for FSR 3.1 in a build without it; else the chosen back end's.
    int Running() const;
    // The jitter handed to `backend`: FSR 3.1 and DLSS flip it with bit 26 of the disabled-optimisation mask,
    // FSR 4 unless the fsr4_invert_jitter setting equals that bit.
    std::array<float, 2> SignedJitter(Backend backend) const;
    // Milliseconds since the previous run; outside (0, 200] it is 16.6.
    static float FrameTime(double milliseconds);

    // The native-output upscale point (the game's compute dispatch with hash `upscale_before_cs`): upscales the
    // HDR scene colour (RGBA16F with storage usage) and merges the result back into it.
    // When the scene rendered smaller, `color_input` and `depth_input` are the targets' scene-size proxies, which
    // the back end reads at that render size; otherwise (null images) it reads `color` and `depth`.
    void OnDispatch(uint64_t hash, const GameImage& color, const GameImage& depth, const GameImage& color_input,
                    const GameImage& depth_input);
    void OnDispatch(uint64_t hash, const GameImage& color, const GameImage& depth);

    // The reactive mask of FSR 3.1, from the HDR scene colour (RGBA16F): the first blended draw onto it copies the
    // opaque scene (transfer-source usage needed), the full-screen composite then compares the two (storage usage).
    void OnBlendedSceneDraw(const GameImage& scene_color);
    void OnSceneComposite(const GameImage& scene_color);
    // Whether either step would act now, so that the caller resolves the scene colour only then.
    bool WantsOpaqueCopy() const { return !blended_seen && Active() && ReactiveOn(); }
    bool WantsReactiveMask() const { return opaque_copied && !reactive_recorded && !failed && ReactiveOn(); }

    // The game's own temporal AA (pixel-shader hash `game_taa_ps`, 0: none) is skipped while this frame jitters
    // and its upscale point has not passed: the upscaler's history takes its place. The first skip says so.
    // Asked per draw: the answer is false without a game TAA shader, which the inline check settles at once.
    bool SkipsGameTaa(uint64_t ps_hash) {
        if (game_taa_ps == 0 || ps_hash != game_taa_ps || !last_jitter || scene_done)
            return false;
        return SkipGameTaa();
    }

    // A draw with one colour target. `gbuffer_color` says that the target is the frame's G-buffer colour target
    // (see IsGBufferColor); `display_buffer` that it is a registered display buffer.
    struct UiDraw {
        uint64_t vs_hash = 0;
        GameImage color;
        GameImage depth;  // null image: no depth target
        bool display_buffer = false;
        bool viewport_1080 = false;
        bool gbuffer_color = false;
        GameImage velocity;  // the game's own velocity target of this frame, null image when it has none
        GameImage scene_depth;  // the camera's G-buffer depth of this frame: what the upscale reads
        // The game target's own size when `color` is its scene proxy (0: `color`'s size): the UI rule judges the
        // game's target, the upscale reads the proxy at the scene size.
        uint32_t target_width = 0, target_height = 0;
    };
    // Asked per draw: the native-output style only notes the UI's start, inline; the scaled style's work is not.
    void OnDraw(const UiDraw& draw) {
        if (!Scaled()) {
            if (draw.vs_hash == ui_trigger_vs)
                scene_done = true;  // the UI has started: the native upscale point cannot come this frame
            return;
        }
        if (draw.color)
            OnScaledDraw(draw);
    }
    // Whether the draw starts the UI: a UI vertex shader (or a 1080 viewport in a fixed render session) onto an
    // 8-bit or B10G11R11 target of the scene's full size that is not a display buffer.
    bool IsUiDraw(const UiDraw& draw) const;
    // The colour-target rule of the G-buffer colour: B10G11R11 or RGBA8 of the G-buffer depth's size.
    static bool IsGBufferColor(vk::Format format, uint32_t width, uint32_t height, uint32_t depth_width,
                               uint32_t depth_height);

    // The scaled-output upscale: true when it upscaled into the UI image.
    bool RunScaled(const GameImage& color, const GameImage& depth, const GameImage& velocity);
    // The UI image from the scene without upscale (linear blit), when the upscaler cannot run.
    void RunUiOnly(const GameImage& color, const GameImage& depth);
    void EnsureUiResources(uint32_t width, uint32_t height, vk::Format color_format, vk::Format depth_format);
    // Fills the UI depth from the game's depth (when the formats agree and the device blits depth), else 1.0.
    void PrepareUiDepth(const GameImage& depth);

    // A view of `image` with this format and swizzle, made once per list; the list owns it.
    vk::ImageView Mirror(vk::Image image, std::vector<MirrorView>& list, vk::Format format,
                         vk::ComponentMapping mapping);

    // State the rasterizer and the presenter read.
    bool available = true;
    bool fsr3_built_in = false;
    bool failed = false;
    bool fsr4_failed = false;
    bool dlss_failed = false;
    bool scene_done = false;
    bool ui_active = false;
    bool display_armed = false;
    bool reset_history = true;
    bool upscaled_this_frame = false;
    bool blended_seen = false, opaque_copied = false, reactive_recorded = false;
    bool fixed_render_session = false;
    bool native_aa = false;
    bool depth_blit = false;
    uint64_t upscale_before_cs = 0x9a9cf8a9;
    uint64_t ui_trigger_vs = 0x34e8a281;
    uint64_t game_taa_ps = 0;
    std::array<float, 2> jitter{};
    uint32_t jitter_phase = 0;
    Upscaling::Size output{1920, 1080};
    Upscaling::Size render{1920, 1080};
    Upscaling::Size scene{1920, 1080};  // the size the scene rasterises at in the native-output style
    uint64_t dispatch_index = 0;

    // Captures each upscaled frame's depth, motion vectors, camera and picture before the UI for frame
    // generation; null while there is no generator.
    FrameGenerator* frame_generator = nullptr;
    // Format of the last display image the display redirection drew (undefined before the first): the format in
    // which the picture before the UI is kept for frame generation.
    vk::Format display_format = vk::Format::eUndefined;

    VideoCore::UniqueImage ui_image, ui_depth_image;
    vk::ImageView ui_view, ui_depth_view;
    vk::Format ui_format = vk::Format::eUndefined, ui_depth_format = vk::Format::eUndefined;
    uint32_t ui_width = 0, ui_height = 0;
    // The game targets whose later draws go to the UI images.
    vk::Image ui_color_target, ui_depth_target;
    std::vector<MirrorView> mirror_views;

    UpscalerResources resources;
    UpscalerPasses passes;

private:
    int Mode() const;
    float Sharpness() const;
    bool CameraReady() const;
    void Run(const GameImage& color, const GameImage& depth, const GameImage& color_input,
             const GameImage& depth_input);
    // The resources for this back end and these sizes; a failure marks the configuration failed.
    bool EnsureResources(Backend backend, Upscaling::Size render_size, Upscaling::Size display, bool hdr);
    // Records the chosen back end from `color`/`depth` (at `input` size) to the output image; false on failure.
    bool RecordBackend(vk::CommandBuffer cmdbuf, Backend backend, const GameImage& color, const GameImage& depth,
                       Upscaling::Size input, bool hdr);
    bool RecordFsr4(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth, Upscaling::Size input,
                    float frame_time);
    bool RecordDlss(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth, Upscaling::Size input,
                    float frame_time, bool hdr);
    bool RecordFsr3(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth, Upscaling::Size input,
                    float frame_time, bool hdr);
    void RecordTaa(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth);
    // The frame generator's capture of the frame being upscaled: depth and motion vectors at render size (the
    // motion pass recorded again into the capture) and the camera.
    void Capture(vk::CommandBuffer cmdbuf, const GameImage& depth, Upscaling::Size size, vk::ImageView velocity);
    // The upscaled picture before the UI (`image`, GENERAL, `size`), copied in `format` for frame generation.
    void CaptureHudless(vk::CommandBuffer cmdbuf, vk::Image image, vk::Format format, Upscaling::Size size);
    // The render size of the reactive steps for a scene colour of this size.
    Upscaling::Size ReactiveRenderSize(const GameImage& scene_color) const;
    bool RecordReactive(vk::ImageView scene_color);
    // SkipsGameTaa's answer once the draw is the game's TAA in a jittered frame: true, said the first time.
    bool SkipGameTaa();
    // OnDraw in the scaled-output style, for a draw with a colour image.
    void OnScaledDraw(const UiDraw& draw);
    // A GPU profiler timestamp under `key`, named `label` the first time, when the process has a profiler.
    static void Mark(uint64_t key, const char* label);
    // The key of a label: a hash of its text with `tag` mixed in.
    static uint64_t MarkKey(const char* label, uint64_t tag);
    void PublishProblem(const char* problem);
    void DestroyUiColor();
    void DestroyUiDepth();

    const Instance& instance;
    Scheduler& scheduler;
    CameraMotion& camera;
    Engines engines;
    std::unique_ptr<Fsr4Upscaler> fsr4;

    uint32_t last_preset = UINT32_MAX, last_mode = UINT32_MAX, last_output_index = UINT32_MAX;
    bool last_enabled = false, last_jitter = false;
    uint32_t preset_poll_count = 0;
    std::string preset_file;
    bool scene_native = false;
    bool dispatch_issue_shown = false;
    bool use_velocity = true;  // ZELTOR_SK_VELOCITY not beginning with "0"
    bool velocity_line_shown = false;
    bool game_taa_line_shown = false;
    std::chrono::steady_clock::time_point last_run_time{};
    std::string last_problem;
    std::array<std::string, 8> problems;
    uint32_t problem_index = 0;
};

}  // namespace Vulkan
