// The rasterizer's diagnostics, all off (or without effect on rendering) unless switched on: the render-target
// identity of a draw, the pass-boundary signature, the squaring-pass decision, the failed-command report, the GPU
// lag histogram, the render-pass traces and statistics lines, the profiler's pass names, the resolution census and
// the pass description of a frame capture. Everything here works on plain values and register files; the rasterizer
// supplies the Vulkan objects and caches and does what these decide.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/diagnostics/vk_pass_signature.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

// Colour buffer i's guest address (base << 8, with the view's low byte for linear general targets), or 0 when it
// is unbound.
uint64_t ColorTargetAddress(const AmdGpu::Regs& regs, uint32_t index);

// The render target a draw goes to, for the pending-draw policy: the first bound colour buffer, else a bound depth
// buffer, else none.
struct PendingTargetInfo {
    uint64_t address = 0;
    uint32_t width = 0;
    bool is_color = false;
};
PendingTargetInfo PendingTarget(const AmdGpu::Regs& regs);

// The colour-target addresses of buffers 0 to 7: a change starts a new pass for the image dumps.
using PassBoundarySignature = std::array<uint64_t, 8>;
PassBoundarySignature PassBoundary(const AmdGpu::Regs& regs);

// Image dumps at pass boundaries (ZELTOR_DIAG_IMAGES) while a frame capture runs.
class PassBoundaryDumps {
public:
    // Called with the pass name ("p000", ...) and each listed image.
    using Dump = std::function<void(const char* pass, uint32_t image_id)>;

    // Draw recording passes false, dispatch recording true (a dispatch ends any pass). Dumps the listed images when
    // the pass changed and `capturing` is set; the list is emptied either way.
    void Boundary(const AmdGpu::Regs& regs, bool force, bool capturing, const Dump& dump);
    // Render-pass begin lists the colour attachments of the pass (at most 8).
    void List(uint32_t image_id);
    void Clear() { count = 0; }
    size_t Listed() const { return count; }

private:
    PassBoundarySignature signature{};
    std::array<uint32_t, 8> images{};
    size_t count = 0;
    uint32_t pass = 0;
};
// ZELTOR_DIAG_IMAGES starts with "1"; read once.
bool DiagImagesEnabled();

// ZELTOR_SQUARE_PASS: on unless set and starting with "0"; read once.
bool SquarePassEnabled();
bool SquarePassSwitch(const char* value);
// Whether a draw whose pipeline has a squaring pipeline is drawn a second time with it: not when it writes depth
// (test and write on with a depth buffer bound) or uses the stencil test; the first refusal logs a warning.
bool SquarePassAllowed(const AmdGpu::Regs& regs);

// ZELTOR_GS_OUTLINE: adjacency draws are drawn only when it starts with "1"; read once, printing the choice.
bool AdjacencyDrawsEnabled();
bool AdjacencySwitch(const char* value, std::FILE* out);

// The report of a command dropped after a binding list overflowed, printed for failures 1 to 10 and every
// thousandth.
struct CommandFailure {
    enum class Kind { Command, Draw, Dispatch };
    Kind kind = Kind::Command;
    const char* what = "";
    struct Fill {
        size_t used;
        size_t capacity;
    };
    // Image infos, buffer infos, bound images, bound buffers, stage image bindings, descriptor writes.
    std::array<Fill, 6> lists{};
    struct Stage {
        uint32_t stage;
        uint64_t hash;
        size_t images, samplers, buffers;
    };
    std::vector<Stage> stages;  // present stages of the current pipeline
};
bool ShouldReportFailure(uint64_t failures);
// Counts the failure and prints its report when due; returns the failure's number.
uint64_t ReportCommandFailure(const CommandFailure& failure, std::FILE* out = stdout);

// The frame-start lag statistics (ZELTOR_BUFFER_STATS): how many of the last 15 frames the GPU had not finished
// when a frame started, in a histogram printed every 600 frames.
class FrameLag {
public:
    // `frame` is the frame's number F (1 on); `completed` gives the GPU's completed tick, refreshed when asked.
    void NoteFrameStart(uint64_t frame, uint64_t current_tick, const std::function<uint64_t(bool refresh)>& completed,
                        std::FILE* out = stdout);
    const std::array<uint64_t, 17>& Histogram() const { return histogram; }

private:
    std::array<uint64_t, 16> frame_ticks{};
    std::array<uint64_t, 17> histogram{};
};
bool BufferStatsEnabled();


// The render-pass begin's statistics line (ZeltorStats enabled), once every 262,144 begins: printed and zeroed.
struct RenderStateMemoStats {
    uint64_t memo_hits = 0, memo_misses = 0;
    uint64_t set_hits = 0, set_misses = 0;
    std::array<uint64_t, 4> set_miss_reasons{};  // other key, generation, image check, other
    uint64_t proxies_sampled = 0;
    // Prints when the begin count's low 18 bits are all ones; true when it printed.
    bool MaybePrint(std::FILE* out = stdout);
};

// The address traces of render-pass begin (ZELTOR_TRACE_ADDR, ZELTOR_TRACE_DEPTH) and the redirect debug line
// (ZELTOR_UI_DEBUG) with their line limits.
class RenderPassTrace {
public:
    RenderPassTrace(const char* trace_addr, const char* trace_depth, const char* ui_debug);
    // From the environment, read once.
    static RenderPassTrace& Get();

    // A colour slot of the pass: traced when its image is at the colour trace address.
    bool ColorSlot(uint64_t image_address, uint32_t slot, bool clear, uint64_t cmask, bool feedback,
                   const char* layout, bool depth_valid, std::FILE* out = stderr);
    struct DepthState {
        uint32_t width = 0, height = 0;
        bool depth_valid = false, depth_clear = false, stencil_valid = false, stencil_clear = false;
        uint32_t stencil_clear_value = 0;
        bool stencil_test = false, read_only_under_stencil = false;
    };
    // The depth slot: traced with the depth trace address or when a colour slot of the pass was traced.
    bool DepthSlot(uint64_t image_address, bool color_traced, const AmdGpu::Regs& regs, const DepthState& depth,
                   std::FILE* out = stderr);
    struct Redirect {
        uint32_t native_w = 0, native_h = 0, target_w = 0, target_h = 0;
        bool clip_disabled = false, native_ui = false, native_coords = false;
        float scale_x = 1.0f, scale_y = 1.0f;
    };
    void RedirectLine(const AmdGpu::Regs& regs, const Redirect& redirect, std::FILE* out = stdout);

    uint64_t color_address = 0;
    uint64_t depth_address = 0;

private:
    int ui_lines = 0;
    uint32_t color_lines = 0, other_lines = 0, depth_lines = 0;
};
// The one-frame description of a pass's scene-resolution decision (ZELTOR_SCENE_DEBUG's trigger file).
struct SceneDebugPass {
    uint64_t vs_hash = 0, ps_hash = 0;  // ps 0 when the colour mask is empty
    uint32_t color_mask = 0;
    uint32_t samples = 1;
    bool raster_scaling = false;
    struct Slot {
        vk::Format format = vk::Format::eUndefined;
        uint32_t width = 0, height = 0;
        bool eligible = false, bound = false, rebind = false;
        uint32_t level = 0, layer = 0;
    };
    std::vector<Slot> colors;  // the examined colour slots that hold an image
    bool has_depth = false;
    Slot depth;
};
// "Scene pass: reduced <0|1> pass vs ... [..] depth [..]" and a newline.
std::string SceneDebugLine(bool reduced, const SceneDebugPass& pass);
// A scene image that a binding reads at its native size rather than through a scene-size proxy.
struct SceneNativeRead {
    bool compute = false;
    uint64_t shader_hash = 0;
    vk::Format format = vk::Format::eUndefined;
    uint32_t width = 0, height = 0;
    bool needs_native = false, written = false;
    uint32_t bindings = 1;      // descriptors the resource takes (one per level for a per-level array)
    uint32_t mip_fallback = 0;  // the resource's level binding: 0 its own range, 1 per level, 2 one fixed level
};
// "Scene native read: <cs|gfx> <hash> <format> WxH needs_native .. written .. bindings .. mip_fallback .." and a
// newline.
std::string SceneNativeReadLine(const SceneNativeRead& read);

// Debug labels of the game's and the system's own markers in a command buffer.
enum class MarkerKind { Begin, End, Insert };
void RecordMarker(vk::CommandBuffer cmdbuf, MarkerKind kind, std::string_view text,
                  uint32_t argb_color = 0);
// 0xAARRGGBB as {R, G, B, A} in 0..1.
std::array<float, 4> MarkerColor(uint32_t argb);

// Read by the depth-stencil dynamic state to trace the same pass.
extern bool zeltor_trace_pass;

// The resolution census (ZELTOR_RES_CENSUS with a resolution patch named in ZELTOR_PATCHES): 1080p-sized leftovers
// in a game rendering at another size, each printed once.
class ResCensus {
public:
    ResCensus(const char* census, const char* patches, std::FILE* out = stdout);
    // The process's census, from the environment.
    static ResCensus& Get();

    bool Enabled() const { return render_width != 0; }
    void Target(uint64_t address, uint32_t width, uint32_t height, bool is_color, uint64_t vs, uint64_t ps);
    void Extent(const char* kind, uint64_t vs, uint64_t ps, uint64_t target, uint32_t target_w, uint32_t target_h,
                uint32_t extent_w, uint32_t extent_h);
    void Dispatch(uint64_t cs, uint32_t groups_x, uint32_t groups_y, uint32_t threads_x, uint32_t threads_y);
    void Constants(const char* stage, uint64_t hash, const char* buffer, const uint32_t* values, uint64_t count);
    static const char* Value(uint32_t bits);

    // Bytes readable from a guest address, at most the size asked (the memory manager's clamp).
    using Clamp = std::function<uint64_t(uint64_t address, uint64_t size)>;
    // The constants of a pipeline's stages: their flattened user data and their guest constant buffers, each
    // scanned at most eight times per shader; guest reads stay within what `clamp` says is mapped.
    void CensusConstants(std::span<const Shader::Info* const> stages, const Clamp& clamp);

    uint32_t render_width = 0, render_height = 0;
    float ui_scale_x = -1.0f, ui_scale_y = -1.0f;
    uint32_t count = 0;

private:
    bool Report(uint64_t key);

    std::FILE* out;
    std::unordered_set<uint64_t> seen;
    std::unordered_map<uint64_t, uint32_t> scans;
    std::vector<uint32_t> words;
};

// Finding keys: FNV-style folding of 64-bit values.
uint64_t CensusKey(std::initializer_list<uint64_t> values);

// The description of one render pass that a frame capture writes as the pass header.
namespace PassCensus {
struct State {
    std::vector<uint8_t> color_samples;
    uint8_t depth_samples = 0, raster_samples = 0;
    uint8_t sample_mix = 0;  // 0 equal, 1 mixed-amd, 2 mixed-nv, 3 forced-equal
    uint8_t sample_shading = 0;
    uint8_t stencil_test = 0, read_only = 0, stencil_clear = 0;
    uint8_t depth_clear = 0;  // 0 none, 1 register, 2 htile
    std::string depth_layout;
    uint8_t fb = 0;
    uint32_t width = 0, height = 0;
    uint32_t depth_width = 0, depth_height = 0;
};
std::string Format(const State& state);
}  // namespace PassCensus

}  // namespace Vulkan
