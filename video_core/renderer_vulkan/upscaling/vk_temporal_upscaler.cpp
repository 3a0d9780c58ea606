/*
 * Upscales the game's scene once a frame and keeps its UI apart at output size. OnFrameStart
 * settles sizes, jitter and whether history is still good. In the native-output style OnDispatch
 * leads to Run, which merges the result into the scene colour; in the scaled style the first UI
 * draw in OnScaledDraw leads to RunScaled, or to RunUiOnly as fallback, and fills ui_image. Both
 * upscaling roads share EnsureResources, camera motion and RecordBackend. OnBlendedSceneDraw must
 * come before the reactive mask can be recorded, and reset_history, scene_done and failed tie the
 * steps together.
 */
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/guest_memory.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"

namespace Vulkan {

namespace {

using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

using Common::OptimizationBits::kUpscalerOffBit;
using Common::OptimizationBits::kNoJitterBit;
using Common::OptimizationBits::kJitterSignBit;
using Common::OptimizationBits::kNoReactiveBit;
using Common::OptimizationBits::kReactiveDebugBit;
// The far plane given to both FSR back ends; the near plane and the field of view come from the
// camera.
constexpr float kCameraFar = 3000.0f;
// Profiler keys. The two tags are mixed into a label's hash by MarkKey, while the other values are
// used as keys directly.
constexpr uint64_t kSetupTag = 0xf5a00000, kBackendTag = 0xf5a40000, kUiOnlyKey = 0xf5a10000;
constexpr uint64_t kCaptureKey = 0xf5a30000, kHudlessKey = 0xf5a50000;
// Vertex shader hashes that IsUiDraw accepts besides the configured ui_trigger_vs.
constexpr uint64_t kKnownUiShaders[] = {0x09957251, 0x24042a9b, 0x34e8a281, 0x81d336ce, 0xa400228b};

// Read afresh at each call and not cached here, so OnFrameStart takes one copy for its own
// decisions.
uint64_t Mask() {
    return Common::GuestMemory::DisabledOptimizations();
}

// Looks at the first character alone: "1" and "10" switch on, while "true", an empty value or an
// unset switch leave it off.
bool EnvStartsWith1(Common::SwitchName name) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] == '1';
}

// Leaves out untouched when the switch is unset, empty or does not start with a hex number, so the
// member's default survives. Trailing characters are ignored: "1fz" gives 0x1f.
void ParseHex(Common::SwitchName name, uint64_t& out) {
    const char* value = Common::Switch(name);
    if (value == nullptr || *value == '\0')
        return;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(value, &end, 16);
    if (end != value)
        out = parsed;
}

// The flush gets the line out of the stdio buffer at once, so it is not lost if the process stops
// soon after.
void Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// Covers mip 0 and layer 0, which is the whole of the single-level images made here. Passing the
// same layout twice gives a pure memory barrier.
void Barrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageAspectFlags aspect, L from, L to,
             vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
             vk::AccessFlags2 dst_access) {
    const vk::ImageMemoryBarrier2 b{src_stage, src_access, dst_stage, dst_access, from, to,
                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                    {aspect, 0, 1, 0, 1}};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &b});
}

// An image the upscaler writes in compute shaders, prepared after whatever used it before.
void ToComputeWrite(vk::CommandBuffer cmdbuf, vk::Image image, bool discard) {
    // With discard the old layout is undefined, which lets the driver drop the contents; that is
    // right only for an image about to be rewritten in full. The wide source scope spares the
    // caller from naming the previous use, and reads are allowed because a pass may read back what
    // it wrote.
    Barrier(cmdbuf, image, vk::ImageAspectFlagBits::eColor, discard ? L::eUndefined : L::eGeneral, L::eGeneral,
            S::eAllCommands, A::eMemoryRead | A::eMemoryWrite, S::eComputeShader,
            A::eShaderStorageWrite | A::eShaderSampledRead | A::eShaderStorageRead);
}

// Makes compute results visible to later compute shaders and transfers. The image stays in
// GENERAL, which the merge, the blits and the back ends rely on.
void ComputeWriteToRead(vk::CommandBuffer cmdbuf, vk::Image image) {
    Barrier(cmdbuf, image, vk::ImageAspectFlagBits::eColor, L::eGeneral, L::eGeneral, S::eComputeShader,
            A::eShaderStorageWrite, S::eComputeShader | S::eTransfer,
            A::eShaderSampledRead | A::eShaderStorageRead | A::eTransferRead);
}

bool IsDepthStencil(vk::Format format) {
    return format == vk::Format::eD32SfloatS8Uint || format == vk::Format::eD24UnormS8Uint ||
           format == vk::Format::eD16UnormS8Uint;
}

// A layout change on a combined format has to name both aspects unless separate depth-stencil
// layouts are enabled, so barriers take their mask from here.
vk::ImageAspectFlags DepthAspects(vk::Format format) {
    return IsDepthStencil(format) ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
                                  : vk::ImageAspectFlagBits::eDepth;
}

// Exclusive far corner of a blit box, with the z range 0 to 1 that a 2D image needs.
vk::Offset3D Corner(uint32_t width, uint32_t height) {
    return {static_cast<int32_t>(width), static_cast<int32_t>(height), 1};
}

// Fills the description the portable FSR 3 interface takes, with structSize first. The state is
// passed through as a number: RecordFsr3 gives 1 for the images the dispatch reads and 3 for its
// output.
FfxVkPortableImage PortableImage(vk::Image image, vk::Format format, Upscaling::Size size, vk::ImageUsageFlags usage,
                                 vk::ImageAspectFlags aspect, uint32_t state) {
    return {sizeof(FfxVkPortableImage),
            static_cast<VkImage>(image),
            static_cast<VkFormat>(format),
            size.width,
            size.height,
            1,
            1,
            static_cast<VkImageUsageFlags>(usage),
            static_cast<VkImageAspectFlags>(aspect),
            state};
}

}  // namespace

// Collects what the device can run without creating an upscaler yet. fsr411_device implies
// fsr4_device. The factory holds references, so instance and scheduler must outlive the returned
// Engines.
TemporalUpscaler::Engines TemporalUpscaler::DeviceEngines(const Instance& instance, Scheduler& scheduler) {
    Engines e;
    const Fsr4DeviceFacts facts = ReadFsr4DeviceFacts(instance);
    e.fsr4_device = MeetsFsr4V07(facts);
    e.fsr411_device = e.fsr4_device && facts.mixed_float_dot_product;
    e.make_fsr4 = [&instance, &scheduler] { return std::make_unique<Fsr4Upscaler>(instance, scheduler); };
    e.dlss = Dlss::Get();
    return e;
}

// The order matters: support is configured before the mode is read, the FSR 4 object and the
// switches come next, and Running is published last because it depends on all of them.
TemporalUpscaler::TemporalUpscaler(const Instance& instance_, Scheduler& scheduler_, CameraMotion& camera_,
                                   Engines engines_)
    : resources{instance_, scheduler_}, passes{instance_.GetDevice()}, instance{instance_}, scheduler{scheduler_},
      camera{camera_}, engines{std::move(engines_)} {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    // A choice this device cannot run moves to FSR 3.1 here, before the first frame and the construction line.
    ZeltorSettings::ConfigureUpscalerSupport(engines.fsr4_device, engines.fsr411_device);
    if (engines.make_fsr4)
        fsr4 = engines.make_fsr4();
    ZeltorSettings::ConfigureDlssSupport(engines.dlss != nullptr && engines.dlss->Available(),
                                         engines.dlss != nullptr
                                             ? engines.dlss->Problem()
                                             : std::string("zeltor_dlss.so and nvngx_dlss.so are not installed"));

    const char* upscaler = Common::Switch("ZELTOR_UPSCALER");
    // Unset means available; just the exact word "none" switches the upscaler off.
    available = upscaler == nullptr || std::strcmp(upscaler, "none") != 0;
    ParseHex("ZELTOR_UPSCALE_BEFORE_CS", upscale_before_cs);
    ParseHex("ZELTOR_UI_TRIGGER_VS", ui_trigger_vs);
    ParseHex("ZELTOR_GAME_TAA_PS", game_taa_ps);
    Upscaling::ParseSize(Common::Switch("ZELTOR_OUTPUT_RES"), output);
    const char* render_res = Common::Switch("ZELTOR_RENDER_RES");
    // Any non-empty value makes the session fixed, whether or not it parses as a size. From then
    // on OnFrameStart leaves output, scene and render alone.
    fixed_render_session = render_res != nullptr && *render_res != '\0';
    if (fixed_render_session)
        Upscaling::ParseSize(render_res, render);
    native_aa = EnvStartsWith1("ZELTOR_NATIVE_AA");
    scene_native = EnvStartsWith1("ZELTOR_SCENE_NATIVE");
    const char* velocity = Common::Switch("ZELTOR_SK_VELOCITY");
    // On by default and turned off by a leading '0', the reverse of the switches read through
    // EnvStartsWith1.
    use_velocity = velocity == nullptr || velocity[0] != '0';
    if (const char* file = Common::Switch("ZELTOR_PRESET_FILE"))
        preset_file = file;
    const vk::FormatFeatureFlags blit = vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    // Both blit directions must be supported. PrepareUiDepth uses the answer to choose between
    // copying the game's depth and merely clearing its own.
    depth_blit = (instance.GetPhysicalDevice().getFormatProperties(vk::Format::eD32SfloatS8Uint).optimalTilingFeatures &
                  blit) == blit;
    fsr3_built_in = ffxVkPortableSdkBuiltIn() != 0;
    if (available) {
        // The compute passes write storage images without a declared format. The line is printed
        // before available is narrowed, so a device lacking the feature is still reported.
        const bool storage = instance.GetFeatures().shaderStorageImageWriteWithoutFormat == vk::True;
        Say(Upscaling::AvailabilityLine(storage, settings.upscaler.load(), upscale_before_cs, fsr3_built_in)
                .c_str());
        available = storage;
    }
    settings.upscaler_running = Running();
}

// Finish waits for the GPU before the UI images go, since submitted commands may still use them.
// The members clean up after this body, so their resources are covered by the same wait.
TemporalUpscaler::~TemporalUpscaler() {
    ZeltorSettings::Get().upscaler_running = 0;  // nothing upscales once it is gone
    scheduler.Finish();
    DestroyUiDepth();
    DestroyUiColor();
}

int TemporalUpscaler::Mode() const {
    return ZeltorSettings::Get().upscaler.load();
}

// Caps the setting at 1.0 for the back ends. ExtraSharpen gets the raw setting instead, so values
// above 1.0 still count there.
float TemporalUpscaler::Sharpness() const {
    return std::min(ZeltorSettings::Get().sharpness.load(), 1.0f);
}

// Motion vectors come from comparing two frames' cameras over the depth buffer, so the first frame
// after a start or a camera loss is not ready.
bool TemporalUpscaler::CameraReady() const {
    return camera.current.valid && camera.previous.valid && static_cast<bool>(camera.gbuffer_depth);
}

// Modes 1 to 5 name an upscaler and 0 means none. OnFrameStart repeats this condition on its own
// copies of mode and mask, so a change here has to be made there too.
bool TemporalUpscaler::Active() const {
    const int mode = Mode();
    return available && !failed && mode >= 1 && mode <= 5 && !(Mask() & kUpscalerOffBit);
}

// Mode 2 needs fsr4_device and mode 3 the stricter fsr411_device. When this is false for either
// mode, Choose ends at FSR 3.
bool TemporalUpscaler::UseFsr4() const {
    const int mode = Mode();
    return !fsr4_failed && fsr4 != nullptr &&
           ((mode == 2 && engines.fsr4_device) || (mode == 3 && engines.fsr411_device));
}

bool TemporalUpscaler::UseDlss() const {
    return engines.dlss != nullptr && Mode() == 5 && engines.dlss->Available() && !dlss_failed;
}

// With FSR 4, DLSS and TAA excluded, FSR 3 is the one back end left that gets a reactive mask.
bool TemporalUpscaler::ReactiveOn() const {
    return ZeltorSettings::Get().reactive.load() && !(Mask() & kNoReactiveBit) && !UseFsr4() && !UseDlss() &&
           Mode() != 4;
}

float TemporalUpscaler::SceneMipBias() const {
    return Upscaling::SceneMipBias(Active(), Mode(), ZeltorSettings::Get().scene_width.load(), output.width);
}

// FSR 3 is the fallback: mode 2 on a device without FSR 4, or mode 5 after a DLSS failure, ends up
// here without the setting being changed.
TemporalUpscaler::Backend TemporalUpscaler::Choose() const {
    if (Mode() == 4)
        return Backend::Taa;
    if (UseFsr4())
        return Backend::Fsr4;
    if (UseDlss())
        return Backend::Dlss;
    return Backend::Fsr3;
}

// Reports what really runs, which can differ from the chosen mode. Mode 2 that fell through to FSR
// 3 gives 1, and FSR 3 gives 0 when it is not built in.
int TemporalUpscaler::Running() const {
    if (!Active())
        return 0;
    switch (Choose()) {
    case Backend::Taa:
        return 4;
    case Backend::Fsr4:
        return Mode();
    case Backend::Dlss:
        return 5;
    case Backend::Fsr3:
        break;
    }
    return fsr3_built_in ? 1 : 0;
}

// For FSR 4 the setting and the mask bit cancel each other: equal values keep the sign, different
// ones flip it. With a jitter of (0.25, -0.125), the setting on and the bit off give (-0.25,
// 0.125). The other back ends look at the bit alone.
std::array<float, 2> TemporalUpscaler::SignedJitter(Backend backend) const {
    const bool bit = (Mask() & kJitterSignBit) != 0;
    float sign = 1.0f;
    if (backend == Backend::Fsr4)
        sign = ZeltorSettings::Get().fsr4_invert_jitter.load() == bit ? 1.0f : -1.0f;
    else if (bit)
        sign = -1.0f;
    return {jitter[0] * sign, jitter[1] * sign};
}

float TemporalUpscaler::FrameTime(double milliseconds) {
    // A zero, negative or very long interval is replaced by 16.6 ms, about one frame at 60 Hz. The
    // first run passes 0.0 and lands here, and so does a 250 ms stall.
    return milliseconds > 0.0 && milliseconds <= 200.0 ? static_cast<float>(milliseconds) : 16.6f;
}

// Runs before the frame's draws and dispatches: it compares the settings with last frame's,
// rebuilds what depends on them, publishes the sizes and picks the next jitter. Returns whether
// something changed that makes old history useless.
bool TemporalUpscaler::OnFrameStart() {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    // The preset file is looked at on every 64th frame, to keep file access out of most frames.
    if (!preset_file.empty() && ++preset_poll_count % 64 == 0)
        Upscaling::ApplyPresetFile(preset_file, settings);
    const uint32_t mode = static_cast<uint32_t>(Mode());
    const uint32_t preset = static_cast<uint32_t>(ZeltorSettings::RenderPreset());
    // A failure normally keeps the upscaler off; choosing another preset or mode 0 gives it
    // another try, as does a new output size below.
    if (preset != last_preset || mode == 0)
        failed = false;
    const uint64_t mask = Mask();
    // mode is unsigned here, so a negative setting turns into a huge number and fails the upper
    // bound.
    const bool enabled = available && !failed && mode >= 1 && mode <= 5 && !(mask & kUpscalerOffBit);
    const bool jitter_on = enabled && settings.jitter.load() && !(mask & kNoJitterBit);
    const int size_preset = enabled ? static_cast<int>(preset) : 0;

    // Clamped because the value indexes the output size tables.
    const uint32_t output_index = static_cast<uint32_t>(std::clamp(settings.output_res.load(), 0, 4));
    bool changed;
    // A new output size counts as a change by itself and also lifts both failure flags, since a
    // failure may have belonged to the old size.
    if (!fixed_render_session && output_index != last_output_index) {
        output = {static_cast<uint32_t>(ZeltorSettings::OutputWidths[output_index]),
                  static_cast<uint32_t>(ZeltorSettings::OutputHeights[output_index])};
        std::printf("Output resolution: %ux%u (live)\n", output.width, output.height);
        std::fflush(stdout);
        failed = false;
        fsr4_failed = false;
        changed = true;
    } else {
        changed = preset != last_preset || enabled != last_enabled || jitter_on != last_jitter || mode != last_mode;
    }
    if (mode != last_mode) {
        // The old FSR 4 object may still be used by submitted work, so the GPU is drained before
        // it is destroyed and made anew.
        scheduler.Finish();
        fsr4.reset();
        if (engines.make_fsr4)
            fsr4 = engines.make_fsr4();
        // The text is dropped only on entering mode 2 or 3. When RecordFsr4 gives up it sets mode
        // 1, which brings control here next frame, and the reason must stay readable.
        if (mode == 2 || mode == 3)
            settings.upscaler_fallback = nullptr;
        fsr4_failed = false;
    }
    if (!fixed_render_session) {
        // With scene_native the scene stays at 1920x1080 and render keeps its value; otherwise
        // both follow the preset and the output size.
        if (scene_native) {
            scene = {1920, 1080};
        } else {
            scene = Upscaling::RenderSize(output, size_preset);
            render = scene;
        }
    }
    // These are the sizes other code reads from the settings, SceneMipBias among it, so they are
    // published before the frame draws.
    const Upscaling::Size published = Scaled() ? render : scene;
    settings.scene_width = published.width;
    settings.scene_height = published.height;

    // History is dropped after a change, and also when the previous frame was not upscaled,
    // because it would then be more than one frame old. This must read upscaled_this_frame before
    // it is cleared below.
    if (changed) {
        reset_history = true;
        jitter_phase = 0;
    } else if (!upscaled_this_frame) {
        reset_history = true;
    }
    if (jitter_on != last_jitter) {
        std::printf("Upscaler: jitter %s\n", jitter_on ? "on" : "off");
        std::fflush(stdout);
    }
    last_preset = preset;
    last_output_index = output_index;
    last_mode = mode;
    last_enabled = enabled;
    last_jitter = jitter_on;
    settings.upscaler_running = Running();
    upscaled_this_frame = false;
    // display_armed takes last frame's ui_active before the flag is cleared, so swapping these two
    // lines would lose it.
    display_armed = ui_active;
    ui_active = false;
    // scene_done and the three mask flags belong to a single frame; a stale one would block this
    // frame's upscale or reuse last frame's opaque copy.
    scene_done = false;
    blended_seen = opaque_copied = reactive_recorded = false;

    if (jitter_on) {
        // The number of phases depends on the ratio of render to output size, so it is worked out
        // again each frame before the phase moves on. With jitter off the offset is zero, and the
        // back ends are told so through the same member.
        const uint32_t phases = Upscaling::PhaseCount(Scaled(), scene_native, scene.width, render.width, output.width);
        jitter_phase = Upscaling::NextPhase(jitter_phase, phases);
        const Upscaling::Jitter j = Upscaling::JitterForPhase(jitter_phase);
        jitter = {j.x, j.y};
    } else {
        jitter = {0.0f, 0.0f};
    }
    return changed;
}

// ---- The native-output style ----------------------------------------------------------------------------------

void TemporalUpscaler::OnDispatch(uint64_t hash, const GameImage& color, const GameImage& depth,
                                  const GameImage& color_input, const GameImage& depth_input) {
    // Reacts to the one configured compute shader, once a frame, and leaves the scaled style to
    // OnScaledDraw.
    if (hash != upscale_before_cs || scene_done || failed || Scaled())
        return;
    // Set before the readiness test, so a second dispatch of the same shader does not try again
    // within the frame. If the inputs are not ready, the history is dropped.
    scene_done = true;
    if (color && depth && CameraReady() && Active()) {
        Run(color, depth, color_input, depth_input);
        return;
    }
    reset_history = true;
}

// For callers without reduced proxies: the empty images make Run read the scene colour and depth
// themselves.
void TemporalUpscaler::OnDispatch(uint64_t hash, const GameImage& color, const GameImage& depth) {
    OnDispatch(hash, color, depth, {}, {});
}

// Records the whole native-output path: motion, frame generation capture, reactive mask, back end,
// sharpening and the merge into the scene colour. An early return leaves the scene as the game
// drew it, and upscaled_this_frame stays false, so the next frame start drops the history.
void TemporalUpscaler::Run(const GameImage& color, const GameImage& depth, const GameImage& color_input,
                           const GameImage& depth_input) {
    const char* setup = Mode() == 4 ? "upscaler Run (TAA)" : "upscaler Run (FSR)";
    Mark(MarkKey(setup, kSetupTag), setup);
    // The picture is upscaled onto the game's scene colour at its own size, from the proxies when there are.
    const bool reduced = color_input && depth_input;
    const GameImage& in_color = reduced ? color_input : color;
    const GameImage& in_depth = reduced ? depth_input : depth;
    // The display size here is the scene colour's own and not output, because the result is
    // written back over it.
    const Upscaling::Size display{color.width, color.height};
    const Upscaling::Size rs{in_color.width, in_color.height};
    // Colour must be a half-float storage image since the merge writes to it, and each depth must
    // match its colour in size. For example, a 1280x720 proxy colour needs a 1280x720 proxy depth.
    if (color.format != vk::Format::eR16G16B16A16Sfloat || depth.width != color.width ||
        depth.height != color.height || in_depth.width != rs.width || in_depth.height != rs.height ||
        !(color.usage & vk::ImageUsageFlagBits::eStorage))
        return;
    const Backend backend = Choose();
    if (!EnsureResources(backend, rs, display, true))
        return;
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Motion and output are rewritten in full, so their old contents can be discarded.
    ToComputeWrite(cmdbuf, resources.motion.image, true);
    ToComputeWrite(cmdbuf, resources.output.image, true);
    camera.RecordMotion(cmdbuf, in_depth.view, resources.motion.view, rs.width, rs.height, nullptr);
    ComputeWriteToRead(cmdbuf, resources.motion.image);
    Capture(cmdbuf, in_depth, rs, nullptr);
    // OnSceneComposite may have recorded the mask earlier in the frame; it is made here only if
    // that did not happen.
    if (!reactive_recorded)
        reactive_recorded = RecordReactive(in_color.view);
    const bool reactive = reactive_recorded;
    if (!reactive)
        ToComputeWrite(scheduler.CommandBuffer(), resources.reactive.image, true);  // bound by the merge, unread
    if (!RecordBackend(scheduler.CommandBuffer(), backend, in_color, in_depth, rs, true))
        return;
    reset_history = false;
    upscaled_this_frame = true;
    // TAA is left out because RecordTaa already passes a sharpening strength to its own pass.
    if (backend != Backend::Taa)
        resources.ExtraSharpen(cmdbuf, passes, resources.output.image, resources.output.view, display.width,
                               display.height, ZeltorSettings::Get().sharpen.load(),
                               ZeltorSettings::Get().sharpness.load());
    // The upscaled colour replaces the scene colour in place, for the game's own post-processing.
    ComputeWriteToRead(cmdbuf, resources.output.image);
    CaptureHudless(cmdbuf, resources.output.image, vk::Format::eR16G16B16A16Sfloat, display);
    // The back end read the scene colour (in whatever stage it chose); the merge now writes it.
    Barrier(cmdbuf, color.image, vk::ImageAspectFlagBits::eColor, L::eGeneral, L::eGeneral, S::eAllCommands,
            A::eMemoryRead | A::eMemoryWrite, S::eComputeShader, A::eShaderStorageRead | A::eShaderStorageWrite);
    // Mode 1 shows the reactive mask and therefore needs one to have been recorded; without it
    // debug view 1 falls back to 0, the plain merge. Debug view 2 needs no mask.
    const int debug_view = ZeltorSettings::Get().debug_view.load();
    const uint32_t merge_mode =
        reactive && (debug_view == 1 || (Mask() & kReactiveDebugBit)) ? 1u : (debug_view == 2 ? 2u : 0u);
    // Camera motion fills the slot when there is no object motion, so the binding is never null.
    const vk::ImageView objects = camera.ObjectMotionView();
    passes.RecordMerge(cmdbuf, resources.output.view, color.view, resources.reactive.view, resources.motion.view,
                       objects ? objects : resources.motion.view, display.width, display.height, merge_mode);
}

// The part of the scene colour that holds the picture. In a fixed session that is the camera's
// reported size, or render before a report, capped to the image: a 1928-wide target with a
// 1920-wide render gives 1920. It has to agree with the size Run or RunScaled uses later.
Upscaling::Size TemporalUpscaler::ReactiveRenderSize(const GameImage& scene_color) const {
    if (fixed_render_session) {
        const bool reported = camera.render_width != 0 && camera.render_height != 0;
        return {std::min(scene_color.width, reported ? camera.render_width : render.width),
                std::min(scene_color.height, reported ? camera.render_height : render.height)};
    }
    if (native_aa || output != Upscaling::Size{1920, 1080})
        return render;
    return {scene_color.width, scene_color.height};
}

// Saves the scene just before a blended draw, so that RecordReactive can compare it with the
// finished one to find where transparencies changed the picture.
void TemporalUpscaler::OnBlendedSceneDraw(const GameImage& scene_color) {
    if (!scene_color || !WantsOpaqueCopy())
        return;
    // Set even if the copy is refused below, so it records that a blended draw came by and not
    // that a copy exists.
    blended_seen = true;
    const Upscaling::Size rs = ReactiveRenderSize(scene_color);
    if (scene_color.format != vk::Format::eR16G16B16A16Sfloat ||
        !(scene_color.usage & vk::ImageUsageFlagBits::eTransferSrc))
        return;
    // Size, back end and the HDR flag must give the same key as the later upscale. If the key
    // differed, EnsureResources would rebuild the images there and throw this frame's opaque copy
    // away.
    const Upscaling::Size display = Scaled() ? output : Upscaling::Size{scene_color.width, scene_color.height};
    if (!EnsureResources(Choose(), rs, display, !Scaled()))
        return;
    scheduler.EndRendering();
    // The opaque scene before transparencies: the first input of the mask.
    const vk::Image source = scene_color.image, opaque = resources.opaque.image;
    // Everything is captured by value because the lambda may run after this method has returned.
    scheduler.Record([source, opaque, rs](vk::CommandBuffer cmdbuf) {
        Barrier(cmdbuf, source, vk::ImageAspectFlagBits::eColor, L::eGeneral, L::eGeneral, S::eAllCommands,
                A::eMemoryWrite, S::eTransfer, A::eTransferRead);
        // The old copy is not needed, so it starts from an undefined layout; the source stays in
        // GENERAL and keeps its contents.
        Barrier(cmdbuf, opaque, vk::ImageAspectFlagBits::eColor, L::eUndefined, L::eGeneral, S::eAllCommands,
                A::eMemoryRead | A::eMemoryWrite, S::eTransfer, A::eTransferWrite);
        const vk::ImageSubresourceLayers layer{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        // Copies just the rendered part, from the top left corner, which can be smaller than the
        // game's target.
        cmdbuf.copyImage(source, L::eGeneral, opaque, L::eGeneral,
                         vk::ImageCopy{layer, {}, layer, {}, {rs.width, rs.height, 1}});
        Barrier(cmdbuf, opaque, vk::ImageAspectFlagBits::eColor, L::eGeneral, L::eGeneral, S::eTransfer,
                A::eTransferWrite, S::eComputeShader, A::eShaderStorageRead | A::eShaderSampledRead);
    });
    opaque_copied = true;
}

// Records the mask once the transparencies are in the scene colour. The mask and the opaque copy
// have the size of the current resources, so a scene of another size is refused, as is one that
// cannot be bound as a storage image.
void TemporalUpscaler::OnSceneComposite(const GameImage& scene_color) {
    if (!scene_color || !WantsReactiveMask())
        return;
    const Upscaling::Size rs = ReactiveRenderSize(scene_color);
    const UpscalerResources::Key& key = resources.Context();
    if (rs != Upscaling::Size{key.render_width, key.render_height} ||
        !(scene_color.usage & vk::ImageUsageFlagBits::eStorage))
        return;
    scheduler.EndRendering();
    reactive_recorded = RecordReactive(scene_color.view);
}

// The answer is always yes; the flag only keeps the log line from repeating.
bool TemporalUpscaler::SkipGameTaa() {
    if (!game_taa_line_shown) {
        Say("Upscaler: game temporal AA skipped (the port jitters the scene)\n");
        game_taa_line_shown = true;
    }
    return true;
}

// Returns whether a mask was recorded, which callers keep in reactive_recorded. Without an opaque
// copy there is nothing to compare with, so nothing is recorded.
bool TemporalUpscaler::RecordReactive(vk::ImageView scene_color) {
    if (!opaque_copied || !ReactiveOn())
        return false;
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    const float scale = settings.reactive_scale.load(), max_value = settings.reactive_max.load(),
                threshold = settings.reactive_threshold.load();
    const UpscalerResources::Key& key = resources.Context();
    const vk::Image reactive = resources.reactive.image;
    const vk::ImageView opaque_view = resources.opaque.view, reactive_view = resources.reactive.view;
    // The lambda holds a pointer to the passes member, so the recorded work has to run before this
    // object is gone; the destructor's Finish comes before the members are destroyed.
    const UpscalerPasses* pass = &passes;
    const uint32_t w = key.render_width, h = key.render_height;
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        ToComputeWrite(cmdbuf, reactive, true);
        pass->RecordReactive(cmdbuf, opaque_view, scene_color, reactive_view, w, h, scale, max_value, threshold);
        // The mask's reader depends on the back end, so the barrier opens it to all later stages.
        const vk::MemoryBarrier2 after{S::eComputeShader, A::eShaderStorageWrite, S::eAllCommands,
                                       A::eMemoryRead | A::eMemoryWrite};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &after});
    });
    return true;
}

// Hashes the label's text and XORs the tag in, so one label used under two tags gets two profiler
// keys.
uint64_t TemporalUpscaler::MarkKey(const char* label, uint64_t tag) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char* c = label; *c != '\0'; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
    return h ^ tag;
}

void TemporalUpscaler::Mark(uint64_t key, const char* label) {
    // Does nothing without a profiler. The lambda hands back the bare pointer, so the label should
    // outlive the call; the callers here pass string literals.
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr)
        profiler->Mark(key, [label] { return label; });
}

// Gets the images and contexts that fit this back end and these sizes, and carries a rebuild over
// to reset_history. It must precede any use of resources in a frame, since a rebuild replaces the
// images.
bool TemporalUpscaler::EnsureResources(Backend backend, Upscaling::Size render_size, Upscaling::Size display,
                                       bool hdr) {
    // The last two fields tell the back ends apart: FSR 4 and DLSS share one, TAA has its own, and
    // FSR 3 sets neither. Moving from FSR 3 to TAA thus gives a new key even at equal sizes.
    const UpscalerResources::Key key{render_size.width,
                                     render_size.height,
                                     display.width,
                                     display.height,
                                     hdr,
                                     backend == Backend::Fsr4 || backend == Backend::Dlss,
                                     backend == Backend::Taa};
    if (!resources.Ensure(key)) {
        failed = true;  // not retried until the preset, the output or the mode changes
        return false;
    }
    if (resources.reset_history) {
        // Rebuilt: the new histories and opaque copy hold nothing yet, whatever the frame start decided.
        resources.reset_history = false;
        reset_history = true;
        opaque_copied = false;
    }
    return true;
}

// ---- Back ends ------------------------------------------------------------------------------------------------

bool TemporalUpscaler::RecordBackend(vk::CommandBuffer cmdbuf, Backend backend, const GameImage& color,
                                     const GameImage& depth, Upscaling::Size input, bool hdr) {
    // The time since the last recorded upscale serves as frame time. It is updated before the back
    // end runs, so a failed attempt counts too.
    const auto now = std::chrono::steady_clock::now();
    const float frame_time =
        FrameTime(last_run_time == std::chrono::steady_clock::time_point{}
                      ? 0.0
                      : std::chrono::duration<double, std::milli>(now - last_run_time).count());
    last_run_time = now;
    // Indexed by the Backend value, so the labels have to stay in the order of its enumerators.
    static constexpr const char* kBackendLabels[] = {"upscaler TAA", "upscaler FSR 4", "upscaler DLSS",
                                                     "upscaler FSR 3"};
    const char* label = kBackendLabels[static_cast<int>(backend)];
    Mark(MarkKey(label, kBackendTag), label);
    switch (backend) {
    case Backend::Taa:
        RecordTaa(cmdbuf, color, depth);
        return true;
    case Backend::Fsr4:
        return RecordFsr4(cmdbuf, color, depth, input, frame_time);
    case Backend::Dlss:
        return RecordDlss(cmdbuf, color, depth, input, frame_time, hdr);
    case Backend::Fsr3:
        return RecordFsr3(cmdbuf, color, depth, input, frame_time, hdr);
    }
    return false;
}

// Records the built-in temporal pass, which has no failure path. It works at display size, reads
// one history image and writes the other.
void TemporalUpscaler::RecordTaa(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth) {
    const UpscalerResources::Key& key = resources.Context();
    const uint32_t diagnostic = UpscalerPasses::DiagnosticMode(Common::Switch("ZELTOR_TAA_DIAGNOSTICS"));
    UpscalerPasses::TaaParams params;
    params.jitter = jitter;
    params.reset_history = reset_history ? 1 : 0;
    params.mode = UpscalerPasses::ModeWord(diagnostic, Mask());
    params.depth = camera.TaaDepthParameters();
    // The first diagnostic runs say what the pass was given, for reading its dumps.
    static uint32_t diagnostic_lines = 0;
    if (diagnostic != 0 && diagnostic_lines < 16) {
        ++diagnostic_lines;
        char line[128];
        std::snprintf(line, sizeof(line), "TAA diagnostic: reset=%u jitter=%.6f,%.6f mode=%u\n",
                      params.reset_history, params.jitter[0], params.jitter[1], params.mode);
        Say(line);
    }
    // TAA borrows the opaque image as an extra target and overwrites it. That costs nothing,
    // because ReactiveOn is false in mode 4 and no mask will need the copy.
    ToComputeWrite(cmdbuf, resources.opaque.image, true);
    const UpscalerPasses::TaaTargets targets{color.view,
                                             depth.view,
                                             resources.motion.view,
                                             {resources.history[0].image, resources.history[1].image},
                                             {resources.history[0].view, resources.history[1].view},
                                             resources.output.view,
                                             resources.opaque.view,
                                             key.display_width,
                                             key.display_height};
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    // The pass returns the index to use next frame. Dropping that result would make it read the
    // wrong history image.
    resources.history_index =
        passes.RecordTaa(cmdbuf, targets, resources.history_index, params,
                         UpscalerPasses::TaaSharpenStrength(settings.sharpen.load(), settings.sharpness.load(),
                                                            diagnostic));
}

// Gives the frame generator its own motion image, recorded from the same depth, size and velocity
// as the upscaler's. A null view from BeginCapture means no capture, and then EndCapture must not
// run.
void TemporalUpscaler::Capture(vk::CommandBuffer cmdbuf, const GameImage& depth, Upscaling::Size size,
                               vk::ImageView velocity) {
    if (frame_generator == nullptr)
        return;
    Mark(kCaptureKey, "frame generation capture");
    const vk::ImageView motion = frame_generator->BeginCapture(cmdbuf, depth.view, size.width, size.height);
    if (!motion)
        return;
    camera.RecordMotion(cmdbuf, depth.view, motion, size.width, size.height, velocity);
    // Whether the camera was ready travels with the capture, next to this frame's unsigned jitter.
    frame_generator->EndCapture(cmdbuf, jitter[0], jitter[1], CameraReady(), {camera.Near(), camera.VerticalFov()});
}

// Hands over the picture before the UI is drawn. The image has to be readable by transfers
// already, which both callers see to with a barrier.
void TemporalUpscaler::CaptureHudless(vk::CommandBuffer cmdbuf, vk::Image image, vk::Format format,
                                      Upscaling::Size size) {
    if (frame_generator == nullptr)
        return;
    Mark(kHudlessKey, "frame generation hudless copy");
    frame_generator->CaptureHudless(cmdbuf, image, size.width, size.height, format, size.width, size.height);
}

// Publishes a text for other threads, or clears it when given null. A repeated text is left alone,
// so a problem that persists over many frames does not use up the ring.
void TemporalUpscaler::PublishProblem(const char* problem) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    if (problem == nullptr) {
        last_problem.clear();
        settings.upscaler_fallback = nullptr;
        return;
    }
    if (last_problem == problem)
        return;
    last_problem = problem;
    // Readers on other threads keep the pointer; the ring lets them read a text for eight changes.
    problems[problem_index] = problem;
    settings.upscaler_fallback = problems[problem_index].c_str();
    problem_index = (problem_index + 1) % problems.size();
}

// Colour and depth are described at the size of the game's images, motion at render size and
// output at display size. The render size says how much of the larger inputs holds the picture.
bool TemporalUpscaler::RecordFsr4(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth,
                                  Upscaling::Size input, float frame_time) {
    const UpscalerResources::Key& key = resources.Context();
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    const std::array<float, 2> j = SignedJitter(Backend::Fsr4);
    Fsr4Upscaler::Frame frame{};
    frame.cmd = cmdbuf;
    frame.color = {color.image, color.view, input.width, input.height};
    frame.depth = {depth.image, depth.view, input.width, input.height};
    frame.motion = {resources.motion.image.image, resources.motion.view, key.render_width, key.render_height};
    frame.output = {resources.output.image.image, resources.output.view, key.display_width, key.display_height};
    frame.renderWidth = key.render_width;
    frame.renderHeight = key.render_height;
    // The preset OnFrameStart stored for this frame, so a setting changed in mid-frame has no
    // effect until the next one.
    frame.preset = static_cast<int32_t>(last_preset);
    frame.jitter[0] = j[0];
    frame.jitter[1] = j[1];
    frame.frameTime = frame_time;
    frame.cameraNear = camera.Near();
    frame.cameraFar = kCameraFar;
    frame.verticalFov = camera.VerticalFov();
    frame.sharpness = Sharpness();
    frame.sharpen = settings.sharpen.load();
    frame.reset = reset_history;
    frame.autoExposure = settings.fsr4_auto_exposure.load();
    const bool recorded = fsr4->Record(frame);
    // Published after each attempt, so a null Problem clears an earlier message.
    PublishProblem(fsr4->Problem());
    // A fatal failure moves the setting to mode 1, and fsr4_failed keeps Choose away from FSR 4
    // until OnFrameStart has seen the change. Any other failure just skips this frame and is tried
    // again in the next.
    if (!recorded && fsr4->Fatal()) {
        Say("Upscaler: falling back to FSR 3.1\n");
        ZeltorSettings::Get().upscaler = 1;
        fsr4_failed = true;
        reset_history = true;
    }
    return recorded;
}

// Creates the DLSS feature when sizes, quality or the HDR flag differ from the existing one, then
// evaluates it. Choose picks DLSS only with a non-null engine, which is why the pointer is
// dereferenced without a test.
bool TemporalUpscaler::RecordDlss(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth,
                                  Upscaling::Size input, float frame_time, bool hdr) {
    const UpscalerResources::Key& key = resources.Context();
    Dlss& dlss = *engines.dlss;
    // Returns false so that both failure exits can end the method in one statement while switching
    // the setting to FSR 3.1.
    const auto fail = [this] {
        Say("Upscaler: DLSS failed; falling back to FSR 3.1\n");
        ZeltorSettings::Get().upscaler = 1;
        dlss_failed = true;
        reset_history = true;
        return false;
    };
    // Quality follows from the upscale ratio: a display width of 3840 over a render width of 1920
    // asks for the mode that fits 2.0.
    const Dlss::FeatureDesc desc{key.render_width, key.render_height, key.display_width, key.display_height,
                                 static_cast<uint32_t>(Dlss::QualityForScale(float(key.display_width) /
                                                                             float(key.render_width))),
                                 hdr};
    if (!dlss.HasFeature(desc)) {
        // Submitted frames may still use the old feature, so they have to finish before it is
        // released. A new feature knows no past frames, hence the reset after creation.
        scheduler.WaitSubmitted();
        dlss.ReleaseFeature();
        if (!dlss.CreateFeature(cmdbuf, desc))
            return fail();
        reset_history = true;
    }
    const std::array<float, 2> j = SignedJitter(Backend::Dlss);
    Dlss::Frame frame;
    frame.color = {color.image, color.view, color.format, 1, input.width, input.height};
    frame.depth = {depth.image, depth.view, depth.format, 2, input.width, input.height};
    frame.motion = {resources.motion.image.image, resources.motion.view, vk::Format::eR16G16Sfloat, 1,
                    key.render_width, key.render_height};
    frame.output = {resources.output.image.image, resources.output.view, vk::Format::eR16G16B16A16Sfloat, 1,
                    key.display_width, key.display_height};
    frame.jitter_x = j[0];
    frame.jitter_y = j[1];
    frame.reset = reset_history;
    frame.frame_time_ms = frame_time;
    frame.sharpness = ZeltorSettings::Get().sharpen.load() ? Sharpness() : 0.0f;
    if (!dlss.Evaluate(cmdbuf, frame))
        return fail();
    return true;
}

// Fills the portable dispatch description, validates it and records the dispatch. Either failure
// sets failed, which keeps the upscaler off until OnFrameStart lifts it.
bool TemporalUpscaler::RecordFsr3(vk::CommandBuffer cmdbuf, const GameImage& color, const GameImage& depth,
                                  Upscaling::Size input, float frame_time, bool hdr) {
    const UpscalerResources::Key& key = resources.Context();
    const Upscaling::Size context_render{key.render_width, key.render_height};
    const Upscaling::Size display{key.display_width, key.display_height};
    using U = vk::ImageUsageFlagBits;
    FfxVkPortableUpscaleDispatchInfo info{};
    info.structSize = sizeof(info);
    info.commandBuffer = cmdbuf;
    info.color = PortableImage(color.image, color.format, input, color.usage, vk::ImageAspectFlagBits::eColor, 1);
    info.depth = PortableImage(depth.image, depth.format, input, depth.usage, vk::ImageAspectFlagBits::eDepth, 1);
    info.motionVectors = PortableImage(resources.motion.image, vk::Format::eR16G16Sfloat, context_render,
                                       U::eSampled | U::eStorage, vk::ImageAspectFlagBits::eColor, 1);
    // Images that are not supplied still carry their structSize; the zero handle from the
    // initialiser marks them as absent.
    info.exposure.structSize = sizeof(FfxVkPortableImage);
    // On the native road a recorded mask is enough. The scaled road asks ReactiveOn again, so
    // switching the mask off takes effect even after one was recorded.
    if (reactive_recorded && (hdr || ReactiveOn()))
        info.reactive = PortableImage(resources.reactive.image, vk::Format::eR8Unorm, context_render,
                                      U::eSampled | U::eStorage, vk::ImageAspectFlagBits::eColor, 1);
    else
        info.reactive.structSize = sizeof(FfxVkPortableImage);
    info.transparencyAndComposition.structSize = sizeof(FfxVkPortableImage);
    info.output = PortableImage(resources.output.image, vk::Format::eR16G16B16A16Sfloat, display,
                                U::eTransferSrc | U::eSampled | U::eStorage, vk::ImageAspectFlagBits::eColor, 3);
    const std::array<float, 2> j = SignedJitter(Backend::Fsr3);
    info.jitterX = j[0];
    info.jitterY = j[1];
    info.motionVectorScaleX = info.motionVectorScaleY = 1.0f;
    info.renderWidth = context_render.width;
    info.renderHeight = context_render.height;
    info.upscaleWidth = display.width;
    info.upscaleHeight = display.height;
    info.frameTimeDelta = frame_time;
    info.preExposure = 1.0f;
    info.cameraNear = camera.Near();
    info.cameraFar = kCameraFar;
    info.cameraFovAngleVertical = camera.VerticalFov();
    info.viewSpaceToMetersFactor = 1.0f;
    info.sharpness = Sharpness();
    info.enableSharpening = ZeltorSettings::Get().sharpen.load() ? 1 : 0;
    info.reset = reset_history ? 1 : 0;
    // The index is written by byte offset, into the last 8 of the 432 bytes. The assertion stops
    // the build if the structure's size changes, but it would not notice fields moved within the
    // same size.
    static_assert(sizeof(info) == 432);
    std::memcpy(reinterpret_cast<std::byte*>(&info) + 424, &dispatch_index, sizeof(dispatch_index));
    ++dispatch_index;

    // This only tells the validator what the context looks like, so flags and sizes must agree
    // with how resources created it.
    const FfxVkPortableUpscaleCreateInfo create{sizeof(FfxVkPortableUpscaleCreateInfo), hdr ? 33u : 0u,
                                                context_render.width, context_render.height, display.width, display.height};
    if (const uint64_t issues = ffxVkPortableValidateUpscaleDispatchInfo(&create, &info); issues != 0) {
        // The native road names the issues once per run; the scaled road every time.
        if (!hdr || !dispatch_issue_shown)
            UpscalerResources::PrintIssues(hdr ? "dispatch" : "scaled dispatch", issues);
        dispatch_issue_shown = dispatch_issue_shown || hdr;
        failed = true;
        return false;
    }
    if (ffxVkPortableUpscaleContextRecordDispatch(resources.Fsr3Context(), &info) != 0) {
        Say(hdr ? "Upscaler: FSR 3 dispatch failed\n" : "Upscaler: FSR 3 scaled dispatch failed\n");
        failed = true;
        return false;
    }
    return true;
}

// ---- The scaled-output style and the native UI ----------------------------------------------------------------

bool TemporalUpscaler::IsGBufferColor(vk::Format format, uint32_t width, uint32_t height, uint32_t depth_width,
                                      uint32_t depth_height) {
    // Takes a colour target for part of the G-buffer by its format and by having exactly the depth
    // buffer's size.
    return (format == vk::Format::eB10G11R11UfloatPack32 || format == vk::Format::eR8G8B8A8Unorm) &&
           width == depth_width && height == depth_height;
}

// Decides whether a draw is the first of the UI, which is the moment the scene is complete.
// Shader, format and size must all fit, and draws into the display buffer are excluded.
bool TemporalUpscaler::IsUiDraw(const UiDraw& d) const {
    const bool known = d.vs_hash == ui_trigger_vs ||
                       std::find(std::begin(kKnownUiShaders), std::end(kKnownUiShaders), d.vs_hash) !=
                           std::end(kKnownUiShaders) ||
                       (d.viewport_1080 && fixed_render_session);
    const vk::Format f = d.color.format;
    const bool format = f == vk::Format::eR8G8B8A8Unorm || f == vk::Format::eR8G8B8A8Srgb ||
                        f == vk::Format::eB10G11R11UfloatPack32;
    // A target size of zero means it was not given, and the colour image's size is used.
    const uint32_t w = d.target_width != 0 ? d.target_width : d.color.width;
    const uint32_t h = d.target_height != 0 ? d.target_height : d.color.height;
    // In a fixed session a target may be up to 7 pixels larger than render each way: for 1280x720,
    // widths 1280 to 1287 pass and 1288 does not. Otherwise it must be exactly 1920x1080.
    const bool size = fixed_render_session ? w >= render.width && w < render.width + 8 && h >= render.height &&
                                                 h < render.height + 8
                                           : w == 1920 && h == 1080;
    return known && format && !d.display_buffer && size;
}

// The first UI draw of a frame triggers the upscale; once ui_active is set, later draws only watch
// for a changed depth buffer. If the scaled road cannot run, RunUiOnly still gives the UI an image
// at output size.
void TemporalUpscaler::OnScaledDraw(const UiDraw& d) {
    if (ui_active) {
        // The UI switched to another depth buffer: refill the UI depth from it once.
        if (d.color.image == ui_color_target && d.depth && d.depth.image != ui_depth_target) {
            // Size and colour format are the current ones, so this can rebuild the depth image but
            // leaves the picture in ui_image alone.
            EnsureUiResources(ui_width, ui_height, ui_format, d.depth.format);
            PrepareUiDepth(d.depth);
            ui_depth_target = d.depth.image;
        }
        return;
    }
    if (!IsUiDraw(d))
        return;
    const bool ready = CameraReady() && d.gbuffer_color;
    // The game's velocity target replaces the camera's motion where it has data, when it matches the scene.
    TemporalUpscaler::GameImage velocity;
    // A velocity target of another size is ignored, and the motion then comes from the camera
    // alone.
    if (use_velocity && d.velocity && d.velocity.width == d.color.width && d.velocity.height == d.color.height)
        velocity = d.velocity;
    if (Active() && ready && !failed && RunScaled(d.color, d.scene_depth, velocity)) {
        if (velocity && !velocity_line_shown) {
            Say("Camera motion: Skarvel's velocity target for the motion vectors\n");
            velocity_line_shown = true;
        }
        return;
    }
    RunUiOnly(d.color, d.depth);
}

// Upscales the scene to output size and puts the result into ui_image, ready for the UI to be
// drawn over it. ui_active is set at the very end, so a false return lets OnScaledDraw go on to
// RunUiOnly.
bool TemporalUpscaler::RunScaled(const GameImage& color, const GameImage& depth, const GameImage& velocity) {
    const char* setup =
        Mode() == 4 ? "upscaler RunScaled (TAA) setup + motion" : "upscaler RunScaled (FSR) setup + motion";
    Mark(MarkKey(setup, kSetupTag), setup);
    const Upscaling::Size input{color.width, color.height};
    Upscaling::Size rs = render;
    // The same rule as in ReactiveRenderSize, so the resources made for the opaque copy still fit.
    // The input can be larger than the picture it holds.
    if (fixed_render_session) {
        const bool reported = camera.render_width != 0 && camera.render_height != 0;
        rs = {std::min(input.width, reported ? camera.render_width : render.width),
              std::min(input.height, reported ? camera.render_height : render.height)};
    }
    // Refuses missing or mismatched depth and an output smaller than the scene, since this road
    // only enlarges or keeps the size.
    if (!depth || depth.width != color.width || depth.height != color.height || output.width < rs.width ||
        output.height < rs.height)
        return false;
    const Backend backend = Choose();
    if (!EnsureResources(backend, rs, output, false))
        return false;
    // Comes before the command buffer is fetched, because a rebuild calls Finish and a handle
    // taken earlier could then be out of date.
    EnsureUiResources(output.width, output.height, color.format, depth.format);
    PrepareUiDepth(depth);

    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    ToComputeWrite(cmdbuf, resources.motion.image, true);
    camera.RecordMotion(cmdbuf, depth.view, resources.motion.view, rs.width, rs.height, velocity.view);
    ComputeWriteToRead(cmdbuf, resources.motion.image);
    Capture(cmdbuf, depth, rs, velocity.view);
    ToComputeWrite(cmdbuf, resources.output.image, true);
    if (!RecordBackend(cmdbuf, backend, color, depth, input, false)) {
        // The frame's scene counts as handled even though the back end failed, so it is not
        // upscaled a second time.
        scene_done = true;
        return false;
    }
    if (backend != Backend::Taa)
        resources.ExtraSharpen(cmdbuf, passes, resources.output.image, resources.output.view, output.width,
                               output.height, ZeltorSettings::Get().sharpen.load(),
                               ZeltorSettings::Get().sharpness.load());
    // The upscaled picture becomes the UI image, under the UI drawn at output size.
    ComputeWriteToRead(cmdbuf, resources.output.image);
    Barrier(cmdbuf, ui_image, vk::ImageAspectFlagBits::eColor, L::eUndefined, L::eGeneral, S::eAllCommands,
            A::eMemoryRead | A::eMemoryWrite, S::eTransfer, A::eTransferWrite);
    const vk::ImageSubresourceLayers color_layer{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    // Both boxes have the same size, so nearest filtering copies pixel by pixel. A blit is used
    // because it converts from half float to the UI image's format, which a plain copy would not
    // do.
    const vk::ImageBlit blit{color_layer,
                             {vk::Offset3D{}, Corner(output.width, output.height)},
                             color_layer,
                             {vk::Offset3D{}, Corner(output.width, output.height)}};
    cmdbuf.blitImage(resources.output.image, L::eGeneral, ui_image, L::eGeneral, blit, vk::Filter::eNearest);
    // The UI is drawn over this image and may sample it, so the blit has to be visible to both
    // attachment and fragment shader access.
    Barrier(cmdbuf, ui_image, vk::ImageAspectFlagBits::eColor, L::eGeneral, L::eGeneral, S::eTransfer,
            A::eTransferWrite, S::eColorAttachmentOutput | S::eFragmentShader,
            A::eColorAttachmentRead | A::eColorAttachmentWrite | A::eShaderSampledRead);
    // The picture before the UI, in the display image's format: the presenter's frames view it in that format.
    CaptureHudless(cmdbuf, ui_image, display_format, output);
    reset_history = false;
    upscaled_this_frame = true;

    // Dumps are taken only while a burst is running; Next gives a negative number otherwise.
    if (const int n = DumpBurst::Process().Next(); n >= 0) {
        DumpImages(instance, scheduler, cmdbuf, n,
                   {{color.image, input.width, input.height, 4, "input", "rgba"},
                    {resources.motion.image, rs.width, rs.height, 4, "motion", "rg16f"},
                    {resources.output.image, output.width, output.height, 8, "output", "rgba16f"}});
        DumpImages(instance, scheduler, cmdbuf, n,
                   {{depth.image, input.width, input.height, 4, "depth", "f32", vk::ImageAspectFlagBits::eDepth}});
        if (velocity)
            DumpImages(instance, scheduler, cmdbuf, n,
                       {{velocity.image, velocity.width, velocity.height, 8, "velocity", "rgba16f"}});
        // The history this frame's TAA read (the other entry after the swap) and its diagnostic image.
        if (backend == Backend::Taa && Common::Switch("ZELTOR_TAA_DIAGNOSTICS") != nullptr)
            DumpImages(instance, scheduler, cmdbuf, n,
                       {{resources.history[resources.history_index].image, output.width, output.height, 16,
                         "previous_history", "rgba32f"},
                        {resources.opaque.image, output.width, output.height, 8, "history_sample", "rgba16f"}});
        if (const vk::Image objects = camera.ObjectMotionImage(rs.width, rs.height))
            DumpImages(instance, scheduler, cmdbuf, n, {{objects, rs.width, rs.height, 16, "objects", "rgba32f"}});
    }
    scene_done = true;
    ui_active = true;
    // Remembered so that OnScaledDraw can tell when the UI, still on this colour target, moves to
    // another depth buffer.
    ui_color_target = color.image;
    ui_depth_target = depth.image;
    return true;
}

// Stretches the unfinished scene onto ui_image without a temporal pass, so the UI keeps its full
// size when upscaling is off or not possible. The history is dropped because this frame adds
// nothing to it.
void TemporalUpscaler::RunUiOnly(const GameImage& color, const GameImage& depth) {
    Mark(kUiOnlyKey, "upscaler RunUiOnly");
    // Without a game depth buffer a default format is used, and PrepareUiDepth then only clears.
    EnsureUiResources(output.width, output.height, color.format,
                      depth ? depth.format : vk::Format::eD32SfloatS8Uint);
    PrepareUiDepth(depth);
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    Barrier(cmdbuf, color.image, vk::ImageAspectFlagBits::eColor, L::eGeneral, L::eGeneral, S::eAllCommands,
            A::eMemoryWrite, S::eTransfer, A::eTransferRead);
    Barrier(cmdbuf, ui_image, vk::ImageAspectFlagBits::eColor, L::eUndefined, L::eTransferDstOptimal,
            S::eAllCommands, A::eMemoryRead | A::eMemoryWrite, S::eTransfer, A::eTransferWrite);
    const vk::ImageSubresourceLayers color_layer{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageBlit blit{color_layer,
                             {vk::Offset3D{}, Corner(color.width, color.height)},
                             color_layer,
                             {vk::Offset3D{}, Corner(ui_width, ui_height)}};
    // Linear filtering because the sizes normally differ, as with 1920x1080 stretched to
    // 3840x2160.
    cmdbuf.blitImage(color.image, L::eGeneral, ui_image, L::eTransferDstOptimal, blit, vk::Filter::eLinear);
    Barrier(cmdbuf, ui_image, vk::ImageAspectFlagBits::eColor, L::eTransferDstOptimal, L::eGeneral, S::eTransfer,
            A::eTransferWrite, S::eColorAttachmentOutput | S::eFragmentShader,
            A::eColorAttachmentRead | A::eColorAttachmentWrite | A::eShaderSampledRead);
    reset_history = true;
    ui_active = true;
    scene_done = true;
    ui_color_target = color.image;
    // This is null when the draw had no depth. The first later draw that has one then differs from
    // it and makes OnScaledDraw fill the UI depth.
    ui_depth_target = depth.image;
}

// The views go before the image they refer to. The GPU must be idle, which both callers ensure
// with Finish.
void TemporalUpscaler::DestroyUiColor() {
    mirror_views.clear();
    ui_view = nullptr;  // one of the mirror views
    ui_image.Destroy();
}

// The view goes before its image, and a missing view is skipped, so this also works before the
// first creation.
void TemporalUpscaler::DestroyUiDepth() {
    if (ui_depth_view)
        instance.GetDevice().destroyImageView(ui_depth_view);
    ui_depth_view = nullptr;
    ui_depth_image.Destroy();
}

// Rebuilds only what no longer fits: a new size replaces both images, a new format just its own.
// With nothing to change it returns before the costly Finish, so it can be called each frame.
void TemporalUpscaler::EnsureUiResources(uint32_t width, uint32_t height, vk::Format color_format,
                                         vk::Format depth_format) {
    const bool size_change = width != ui_width || height != ui_height;
    const bool color_change = size_change || color_format != ui_format || !ui_image;
    const bool depth_change = size_change || depth_format != ui_depth_format || !ui_depth_image;
    if (!color_change && !depth_change)
        return;
    scheduler.Finish();
    ui_width = width;
    ui_height = height;
    const vk::Device device = instance.GetDevice();
    using U = vk::ImageUsageFlagBits;
    if (color_change) {
        DestroyUiColor();
        ui_image = VideoCore::UniqueImage(device, instance.GetAllocator());
        // The mutable format lets Mirror make views in other formats, and extended usage allows a
        // usage such as storage that the base format itself may not support.
        ui_image.Create(vk::ImageCreateInfo{vk::ImageCreateFlagBits::eMutableFormat |
                                                vk::ImageCreateFlagBits::eExtendedUsage,
                                            vk::ImageType::e2D, color_format, {width, height, 1}, 1, 1,
                                            vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                                            U::eTransferSrc | U::eTransferDst | U::eSampled | U::eStorage |
                                                U::eColorAttachment});
        ui_format = color_format;
        // The upscaler's own view of the UI image: sampled and drawn into, never stored to in this format.
        ui_view = Mirror(ui_image, mirror_views, color_format, {});
    }
    if (depth_change) {
        DestroyUiDepth();
        ui_depth_image = VideoCore::UniqueImage(device, instance.GetAllocator());
        // This depth image is only cleared, blitted into and tested against, so it asks for no
        // sampled usage.
        ui_depth_image.Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, depth_format, {width, height, 1}, 1, 1,
                                                  vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                                                  U::eTransferDst | U::eDepthStencilAttachment});
        const auto [result, view] = device.createImageView({{}, ui_depth_image, vk::ImageViewType::e2D, depth_format,
                                                            {}, {DepthAspects(depth_format), 0, 1, 0, 1}});
        Check(result);
        ui_depth_view = view;
        ui_depth_format = depth_format;
    }
    std::printf("UI: native composition %ux%u (scene %ux%u), independent of FSR history\n", width, height,
                render.width, render.height);
    std::fflush(stdout);
}

// Gives the UI a depth buffer at its own size: cleared to the far value, then overwritten with the
// game's depth where a copy is possible. EnsureUiResources must have run before.
void TemporalUpscaler::PrepareUiDepth(const GameImage& depth) {
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Vulkan blits depth only between equal formats, so any mismatch leaves the cleared buffer.
    const bool copy = depth && depth_blit && depth.format == ui_depth_format;
    const vk::ImageAspectFlags aspects = DepthAspects(ui_depth_format);
    if (copy)
        Barrier(cmdbuf, depth.image, DepthAspects(depth.format), L::eGeneral, L::eGeneral, S::eAllCommands,
                A::eMemoryWrite, S::eTransfer, A::eTransferRead);
    Barrier(cmdbuf, ui_depth_image, aspects, L::eUndefined, L::eTransferDstOptimal, S::eAllCommands,
            A::eMemoryRead | A::eMemoryWrite, S::eTransfer, A::eTransferWrite);
    const vk::ImageSubresourceRange range{aspects, 0, 1, 0, 1};
    // The clear comes first even when a copy follows, because the blit carries depth alone and
    // stencil has to start from zero.
    cmdbuf.clearDepthStencilImage(ui_depth_image, L::eTransferDstOptimal, vk::ClearDepthStencilValue{1.0f, 0}, range);
    if (copy) {
        // Clear and blit write the same image, so a barrier has to keep them in order although the
        // layout does not change.
        Barrier(cmdbuf, ui_depth_image, aspects, L::eTransferDstOptimal, L::eTransferDstOptimal, S::eTransfer,
                A::eTransferWrite, S::eTransfer, A::eTransferWrite);
        const vk::ImageSubresourceLayers layer{vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
        const vk::ImageBlit blit{layer,
                                 {vk::Offset3D{}, Corner(depth.width, depth.height)},
                                 layer,
                                 {vk::Offset3D{}, Corner(ui_width, ui_height)}};
        // Vulkan allows only nearest filtering for depth blits.
        cmdbuf.blitImage(depth.image, L::eGeneral, ui_depth_image, L::eTransferDstOptimal, blit,
                         vk::Filter::eNearest);
    }
    Barrier(cmdbuf, ui_depth_image, aspects, L::eTransferDstOptimal, L::eGeneral, S::eTransfer, A::eTransferWrite,
            S::eEarlyFragmentTests | S::eLateFragmentTests,
            A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite);
}

vk::ImageView TemporalUpscaler::Mirror(vk::Image image, std::vector<MirrorView>& list, vk::Format format,
                                       vk::ComponentMapping mapping) {
    // Qualified because the member hides the free function of the same name. The list given here
    // holds the image's views, so it must be cleared before that image is destroyed, as
    // DestroyUiColor does.
    return Vulkan::Mirror(instance.GetDevice(), image, list, format, mapping);
}

}  // namespace Vulkan
