/*
 * Decodes guest registers and pass descriptions into the log lines, debug labels and on/off
 * answers that the rasterizer's diagnostics use. The small register helpers at the top serve the
 * pass-boundary tracking, the pending-target lookup and the pass trace. Environment switches are
 * read once and kept in function-local statics, so a later change to a variable has no effect. The
 * pass trace and the resolution census are shared objects reached through Get; line budgets and a
 * set of keys already reported bound their output.
 */
#include "video_core/renderer_vulkan/diagnostics/vk_rasterizer_diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "shader_recompiler/info.h"

namespace Vulkan {
namespace {

// Registers read here.
constexpr uint32_t kCbColor0Base = 0xA318;
// Registers from one colour target to the next: target 2 starts at 0xA318 + 30 = 0xA336.
constexpr uint32_t kCbColorStride = 15;
constexpr uint32_t kDbZInfo = 0xA010;
constexpr uint32_t kDbStencilInfo = 0xA011;
constexpr uint32_t kDbZReadBase = 0xA012;
constexpr uint32_t kDbStencilReadBase = 0xA013;
constexpr uint32_t kDbDepthSize = 0xA016;
constexpr uint32_t kDbStencilControl = 0xA10B;
constexpr uint32_t kDbStencilRefMask = 0xA10C;
constexpr uint32_t kDbDepthControl = 0xA200;
constexpr uint32_t kCbColorControl = 0xA202;
constexpr uint32_t kPaClVportXScale = 0xA10F;
constexpr uint32_t kPaClVteCntl = 0xA206;

// `count` has to stay below 32, since a shift by the full width is undefined. Bits(0xABCD, 4, 8)
// gives 0xBC.
constexpr uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
    return (value >> first) & ((1u << count) - 1);
}

// Off unless the value starts with "1"; unset, empty and "true" all count as off.
bool EnvOn(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// A depth buffer counts as bound only with a non-zero read base and a non-zero two-bit format
// field; either may be left over without the other.
bool DepthBound(const AmdGpu::Regs& regs) {
    return regs[kDbZReadBase] != 0 && Bits(regs[kDbZInfo], 0, 2) != 0;
}

float RegFloat(const AmdGpu::Regs& regs, uint32_t reg) {
    float value;
    // Copies the register's bits; a cast would convert the integer's value instead.
    std::memcpy(&value, &regs.reg_array[reg], sizeof(value));
    return value;
}

// 1920x1080 and its four successive halvings, paired by index; the last height, 67.5, is cut to
// 67. The census methods compare sizes with these.
constexpr std::array<uint32_t, 5> kWidths{1920, 960, 480, 240, 120};
constexpr std::array<uint32_t, 5> kHeights{1080, 540, 270, 135, 67};

}  // namespace

bool zeltor_trace_pass = false;

uint64_t ColorTargetAddress(const AmdGpu::Regs& regs, uint32_t index) {
    const uint32_t block = kCbColor0Base + kCbColorStride * index;
    const uint32_t base = regs[block];
    const uint32_t info = regs[block + 4];
    // Zero is the answer for an unbound slot, and the callers test for it.
    if (base == 0 || Bits(info, 2, 5) == 0)
        return 0;
    // The base counts 256-byte units; when bit 7 of the info word is set, the low byte of the
    // fourth register supplies the rest. Base 0x12345 with low byte 0x40 gives 0x1234540.
    return uint64_t{base} << 8 | (Bits(info, 7, 1) ? (regs[block + 3] & 0xFF) : 0);
}

PendingTargetInfo PendingTarget(const AmdGpu::Regs& regs) {
    for (uint32_t i = 0; i < 8; ++i) {
        const uint64_t address = ColorTargetAddress(regs, i);
        // The lowest bound colour slot wins. Its pitch field counts groups of 8 pixels less one,
        // so 239 means (239 + 1) * 8 = 1920.
        if (address != 0)
            return {address, (Bits(regs[kCbColor0Base + kCbColorStride * i + 1], 0, 11) + 1) * 8, true};
    }
    // Depth stands in only when no colour target is bound; the last value, false here, tells the
    // two cases apart.
    if (DepthBound(regs))
        return {uint64_t{regs[kDbZReadBase]} << 8, (Bits(regs[kDbDepthSize], 0, 11) + 1) * 8, false};
    return {};
}

PassBoundarySignature PassBoundary(const AmdGpu::Regs& regs) {
    PassBoundarySignature signature{};
    // Only colour addresses enter the signature, so a change of depth buffer alone is not a
    // boundary.
    for (uint32_t i = 0; i < 8; ++i)
        signature[i] = ColorTargetAddress(regs, i);
    return signature;
}

bool DiagImagesEnabled() {
    static const bool on = EnvOn("ZELTOR_DIAG_IMAGES");
    return on;
}

void PassBoundaryDumps::Boundary(const AmdGpu::Regs& regs, bool force, bool capturing, const Dump& dump) {
    const PassBoundarySignature now = PassBoundary(regs);
    if (!force && now == signature)
        return;
    // The listed images belong to the pass that has just ended, so they are dumped before the list
    // is emptied. The pass number moves only when something is dumped, which leaves no gaps in the
    // names p000, p001 and so on.
    if (capturing && count != 0) {
        const std::string name = fmt::format("p{:03}", pass++);
        for (size_t i = 0; i < count; ++i)
            dump(name.c_str(), images[i]);
    }
    count = 0;
    // After a forced boundary the empty signature makes the next call with a colour target bound a
    // boundary again, even for the same targets.
    signature = force ? PassBoundarySignature{} : now;
}

void PassBoundaryDumps::List(uint32_t image_id) {
    // Once the array is full, further images of the pass are dropped.
    if (count < images.size())
        images[count++] = image_id;
}

// On by default: only a value starting with "0" turns it off, so an empty value leaves it on. This
// is the reverse of EnvOn.
bool SquarePassSwitch(const char* value) {
    return value == nullptr || value[0] != '0';
}

bool SquarePassEnabled() {
    static const bool on = SquarePassSwitch(std::getenv("ZELTOR_SQUARE_PASS"));
    return on;
}

bool SquarePassAllowed(const AmdGpu::Regs& regs) {
    const uint32_t control = regs[kDbDepthControl];
    // A depth write needs the enable bit, the write bit and a bound depth buffer. Stencil is
    // judged by its enable bit alone, so a stencil test that changes nothing is refused as well.
    const bool writes_depth = Bits(control, 1, 1) && Bits(control, 2, 1) && DepthBound(regs);
    if (!writes_depth && !Bits(control, 0, 1))
        return true;
    static std::atomic<bool> warned{false};
    // The exchange lets one caller through, so the warning appears once even when several threads
    // arrive together.
    if (!warned.exchange(true))
        LOG_WARNING("Render.Vulkan", "Scaled MIN/MAX blend not squared: the draw writes depth or stencil");
    return false;
}

bool AdjacencySwitch(const char* value, std::FILE* out) {
    const bool drawn = value != nullptr && value[0] == '1';
    std::fprintf(out, "GPU: geometry-shader outline (adjacency draws) %s\n",
                 drawn ? "drawn (ZELTOR_GS_OUTLINE=1)" : "skipped");
    return drawn;
}

bool AdjacencyDrawsEnabled() {
    // The static's initialiser also prints the status line, so it appears once, at the first
    // query.
    static const bool drawn = AdjacencySwitch(std::getenv("ZELTOR_GS_OUTLINE"), stderr);
    return drawn;
}

// The first ten failures are reported in full, then each thousandth (1000, 2000 and so on), so a
// failure repeated every frame cannot flood the log.
bool ShouldReportFailure(uint64_t failures) {
    return failures < 11 || failures % 1000 == 0;
}

uint64_t ReportCommandFailure(const CommandFailure& failure, std::FILE* out) {
    static std::atomic<uint64_t> failures{0};
    // Numbering starts at 1 and includes failures that are not printed, so gaps in the log show
    // how many were left out.
    const uint64_t number = failures.fetch_add(1) + 1;
    if (!ShouldReportFailure(number))
        return number;
    // Indexed by the failure's kind, so the order of the texts has to follow the enumerators.
    static constexpr const char* kKinds[] = {"command", "draw", "dispatch"};
    // A plain command fails before any shader resources are bound, so the stage lines below are
    // printed for draws and dispatches only.
    const bool bound = failure.kind != CommandFailure::Kind::Command;
    const auto& l = failure.lists;
    std::fprintf(out,
                 "GPU: %s %s skipped (%s), failure %llu; images %zu/%zu buffers %zu/%zu bound images %zu/%zu bound "
                 "buffers %zu/%zu stage image bindings %zu/%zu descriptions %zu/%zu\n",
                 kKinds[static_cast<int>(failure.kind)], bound ? "binding resources" : "before binding",
                 failure.what, static_cast<unsigned long long>(number), l[0].used, l[0].capacity, l[1].used,
                 l[1].capacity, l[2].used, l[2].capacity, l[3].used, l[3].capacity, l[4].used, l[4].capacity,
                 l[5].used, l[5].capacity);
    if (bound) {
        for (const CommandFailure::Stage& stage : failure.stages)
            std::fprintf(out, "GPU:   stage %u shader %016llx: %zu images, %zu samplers, %zu buffers\n", stage.stage,
                         static_cast<unsigned long long>(stage.hash), stage.images, stage.samplers, stage.buffers);
    }
    std::fflush(out);
    return number;
}

bool BufferStatsEnabled() {
    static const bool on = EnvOn("ZELTOR_BUFFER_STATS");
    return on;
}

void FrameLag::NoteFrameStart(uint64_t frame, uint64_t current_tick,
                              const std::function<uint64_t(bool refresh)>& completed, std::FILE* out) {
    uint32_t lag = 0;
    if (frame >= 2) {
        // The ring keeps 16 ticks, of which at most the 15 before this frame are examined, so the
        // lag stays within 0..15.
        const uint64_t frames = std::min<uint64_t>(frame - 1, 15);
        for (uint64_t i = 0; i < frames; ++i) {
            const uint64_t tick = frame_ticks[(frame - 1 - i) % 16];
            // The cached counter is asked first and refreshed only when it falls short, which
            // saves the refresh for finished frames. The oldest unfinished frame decides: at frame
            // 5, if the ticks of frames 4 and 3 are outstanding, the lag is 2.
            if (tick != 0 && completed(false) < tick && completed(true) < tick)
                lag = static_cast<uint32_t>(i + 1);
        }
    }
    ++histogram[lag];
    // Stored after the loop, since the slot may still hold the tick of the frame 16 earlier.
    frame_ticks[frame % 16] = current_tick;
    // A histogram covers 600 frames and is then cleared; frame 0 prints one too, with a single
    // entry.
    if (frame % 600 != 0)
        return;
    std::fprintf(out, "GPU lag at frame start (frames not finished: count):");
    for (uint32_t bucket = 0; bucket < histogram.size(); ++bucket) {
        if (histogram[bucket] != 0)
            std::fprintf(out, " %u:%llu", bucket, static_cast<unsigned long long>(histogram[bucket]));
    }
    std::fprintf(out, "\n");
    histogram.fill(0);
}

bool RenderStateMemoStats::MaybePrint(std::FILE* out) {
    // True when the low 18 bits of the lookup total are all ones, first at 262,143 lookups. The
    // reset below restarts the count, so the next report comes after as many again. The total has
    // to be tested after each single lookup, or it can step over the value.
    if (((memo_hits + memo_misses) & 0x3FFFF) != 0x3FFFF)
        return false;
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(out, "Render state memo: %llu hits, %llu misses; texture sets: %llu hits, %llu misses\n",
                 u(memo_hits), u(memo_misses), u(set_hits), u(set_misses));
    std::fprintf(out, "  texture set misses: other key %llu, generation %llu, image check %llu, other %llu\n",
                 u(set_miss_reasons[0]), u(set_miss_reasons[1]), u(set_miss_reasons[2]), u(set_miss_reasons[3]));
    std::fprintf(out, "  scene proxies sampled directly: %llu bindings\n", u(proxies_sampled));
    *this = {};
    return true;
}

// Both addresses are read as hexadecimal, with or without "0x". Unset or unreadable text gives 0,
// which turns that trace off.
RenderPassTrace::RenderPassTrace(const char* trace_addr, const char* trace_depth, const char* ui_debug)
    : color_address{trace_addr ? std::strtoull(trace_addr, nullptr, 16) : 0},
      depth_address{trace_depth ? std::strtoull(trace_depth, nullptr, 16) : 0},
      ui_lines{ui_debug ? std::atoi(ui_debug) : 0} {}

RenderPassTrace& RenderPassTrace::Get() {
    static RenderPassTrace trace{std::getenv("ZELTOR_TRACE_ADDR"), std::getenv("ZELTOR_TRACE_DEPTH"),
                                 std::getenv("ZELTOR_UI_DEBUG")};
    return trace;
}

bool RenderPassTrace::ColorSlot(uint64_t image_address, uint32_t slot, bool clear, uint64_t cmask, bool feedback,
                                const char* layout, bool depth_valid, std::FILE* out) {
    if (color_address == 0 || image_address != color_address)
        return false;
    // The line budget limits only the printing: the slot still counts as traced once it is used
    // up, so DepthSlot keeps getting the right answer.
    if (color_lines++ < 3000)
        std::fprintf(out, "Addr pass: cb%u clear %d (cmask %#llx) feedback %d layout %s depth %d\n", slot, clear,
                     static_cast<unsigned long long>(cmask), feedback, layout, depth_valid);
    return true;
}

bool RenderPassTrace::DepthSlot(uint64_t image_address, bool color_traced, const AmdGpu::Regs& regs,
                                const DepthState& depth, std::FILE* out) {
    const bool depth_match = depth_address != 0 && image_address == depth_address;
    // The traced depth buffer is in use with some other colour target, so slot 0 is printed to
    // show which. The counter comes last in the test and so moves only for passes that match.
    if (depth_match && !color_traced && other_lines++ < 2000) {
        const uint32_t info = regs[kCbColor0Base + 4];
        const uint64_t color0 = uint64_t{regs[kCbColor0Base]} << 8 |
                                (Bits(info, 7, 1) ? (regs[kCbColor0Base + 3] & 0xFF) : 0);
        std::fprintf(out, "Addr other pass on depth: color mode %u color0 %#llx\n", Bits(regs[kCbColorControl], 4, 3),
                     static_cast<unsigned long long>(color0));
    }
    if (!depth_match && !color_traced)
        return false;
    // One count covers both lines, so their budget is 3000 pairs.
    if (depth_lines++ < 3000) {
        std::fprintf(out,
                     "Addr depth: %ux%u depth valid %d clear %d, stencil valid %d clear %d value %u test %d write "
                     "%d\n",
                     depth.width, depth.height, depth.depth_valid, depth.depth_clear, depth.stencil_valid,
                     depth.stencil_clear, depth.stencil_clear_value, depth.stencil_test,
                     depth.read_only_under_stencil);
        const uint32_t c = regs[kDbDepthControl];
        const uint32_t s = regs[kDbStencilControl];
        const uint32_t r = regs[kDbStencilRefMask];
        std::fprintf(out,
                     "Addr zs: depth en %u write %u func %u | stencil func %u bf %u backface %u | ops front fail %u "
                     "zpass %u zfail %u back %u %u %u | ref %u mask %#x wmask %#x opval %u\n",
                     Bits(c, 1, 1), Bits(c, 2, 1), Bits(c, 4, 3), Bits(c, 8, 3), Bits(c, 20, 3), Bits(c, 7, 1),
                     Bits(s, 0, 4), Bits(s, 4, 4), Bits(s, 8, 4), Bits(s, 12, 4), Bits(s, 16, 4), Bits(s, 20, 4),
                     Bits(r, 0, 8), Bits(r, 8, 8), Bits(r, 16, 8), Bits(r, 24, 8));
    }
    return true;
}

void RenderPassTrace::RedirectLine(const AmdGpu::Regs& regs, const Redirect& r, std::FILE* out) {
    // The number in ZELTOR_UI_DEBUG is a budget of lines that runs down to zero: "20" prints
    // twenty. Zero or a negative number prints none.
    if (ui_lines <= 0)
        return;
    --ui_lines;
    const uint32_t vte = regs[kPaClVteCntl];
    // The viewport registers lie in the order x scale, x offset, y scale, y offset, hence the
    // steps of 2 between the two scales and between the two offsets.
    std::fprintf(out,
                 "UI pass: guest %ux%u -> %ux%u, viewport scale %.1f,%.1f offset %.1f,%.1f, clip disabled %d, vte "
                 "x/y %d/%d, native_ui %d, native coords %d, scale %.3f,%.3f\n",
                 r.native_w, r.native_h, r.target_w, r.target_h, RegFloat(regs, kPaClVportXScale),
                 RegFloat(regs, kPaClVportXScale + 2), RegFloat(regs, kPaClVportXScale + 1),
                 RegFloat(regs, kPaClVportXScale + 3), r.clip_disabled, Bits(vte, 0, 1), Bits(vte, 2, 1),
                 r.native_ui, r.native_coords, r.scale_x, r.scale_y);
}

std::string SceneDebugLine(bool reduced, const SceneDebugPass& pass) {
    std::string text = fmt::format("pass vs {:08x} ps {:08x} mrt {:#x} samples {} raster_scaling {}:", pass.vs_hash,
                                   pass.ps_hash, pass.color_mask, pass.samples, pass.raster_scaling);
    for (const SceneDebugPass::Slot& slot : pass.colors)
        text += fmt::format(" [{} {}x{} eligible {} bound {} rebind {} level {} layer {}]", FormatName(slot.format),
                            slot.width, slot.height, slot.eligible, int{slot.bound}, int{slot.rebind}, slot.level,
                            slot.layer);
    if (pass.has_depth)
        text += fmt::format(" depth [{} {}x{} eligible {}]", FormatName(pass.depth.format), pass.depth.width,
                            pass.depth.height, pass.depth.eligible);
    // The int conversion prints the flag as 1 or 0, where fmt would write true or false.
    return fmt::format("Scene pass: reduced {} {}\n", int{reduced}, text);
}

std::string SceneNativeReadLine(const SceneNativeRead& read) {
    return fmt::format("Scene native read: {} {:016x} {} {}x{} needs_native {} written {} bindings {} mip_fallback {}\n",
                       read.compute ? "cs" : "gfx", read.shader_hash, FormatName(read.format), read.width, read.height,
                       int{read.needs_native}, int{read.written}, read.bindings, read.mip_fallback);
}

// Takes the bytes from ARGB order to the red, green, blue, alpha order of a label: 0xFF800000
// gives about 0.502, 0, 0, 1.
std::array<float, 4> MarkerColor(uint32_t argb) {
    const auto channel = [argb](uint32_t shift) { return static_cast<float>((argb >> shift) & 0xFF) / 255.0f; };
    return {channel(16), channel(8), channel(0), channel(24)};
}

void RecordMarker(vk::CommandBuffer cmdbuf, MarkerKind kind, std::string_view text, uint32_t argb_color) {
    // An end closes the innermost open label, so text and colour are ignored. Vulkan expects each
    // end to have an earlier begin.
    if (kind == MarkerKind::End) {
        cmdbuf.endDebugUtilsLabelEXT();
        return;
    }
    const std::string name{text};  // labels take zero-terminated text
    const vk::DebugUtilsLabelEXT label{name.c_str(), MarkerColor(argb_color)};
    if (kind == MarkerKind::Begin)
        cmdbuf.beginDebugUtilsLabelEXT(label);
    else
        cmdbuf.insertDebugUtilsLabelEXT(label);
}

// Mixes the values one after another, wrapping at 64 bits, so their order matters: {1, 2} and {2,
// 1} give different keys.
uint64_t CensusKey(std::initializer_list<uint64_t> values) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (const uint64_t v : values)
        h = (h ^ v) * 0x100000001b3ull;
    return h;
}

ResCensus::ResCensus(const char* census, const char* patches, std::FILE* out_) : out{out_} {
    // The census needs both its own switch and the patch list, as the list is where the render
    // size comes from.
    if (census == nullptr || census[0] != '1' || patches == nullptr)
        return;
    static constexpr struct {
        const char* name;
        uint32_t width, height;
    } kPatches[] = {{"Resolution Patch - 720p", 1280, 720},
                    {"Resolution Patch - 1440p", 2560, 1440},
                    {"Resolution Patch - 1800p", 3200, 1800},
                    {"Resolution Patch - 4K", 3840, 2160}};
    // The patch named last in the text wins.
    const char* last = nullptr;
    for (const auto& patch : kPatches) {
        // Walks through every occurrence and compares positions in the text, so table order does
        // not matter: a list naming the 4K patch and then the 720p one gives 1280x720.
        for (const char* at = std::strstr(patches, patch.name); at != nullptr; at = std::strstr(at + 1, patch.name)) {
            if (last == nullptr || at > last) {
                last = at;
                render_width = patch.width;
                render_height = patch.height;
            }
        }
    }
    if (!Enabled())
        return;
    std::fprintf(out, "Census: render %ux%u, looking for 1080p leftovers\n", render_width, render_height);
    std::fflush(out);
}

ResCensus& ResCensus::Get() {
    static ResCensus census{std::getenv("ZELTOR_RES_CENSUS"), std::getenv("ZELTOR_PATCHES")};
    return census;
}

// True only the first time a key is seen. After 4000 reports the first test fails before the
// insert, so the set stops growing too.
bool ResCensus::Report(uint64_t key) {
    if (count > 3999 || !seen.insert(key).second)
        return false;
    ++count;
    return true;
}

void ResCensus::Target(uint64_t address, uint32_t width, uint32_t height, bool is_color, uint64_t vs, uint64_t ps) {
    bool sized = false;
    // Up to 15 extra rows are accepted, for targets whose height is rounded up: 1920x1088 counts
    // as 1080p.
    for (size_t i = 0; i < kWidths.size(); ++i)
        sized |= width == kWidths[i] && height >= kHeights[i] && height <= kHeights[i] + 15;
    // The shaders are left out of the key, so a target is reported once, with the first pair seen
    // drawing to it. The letter keeps these keys apart from those of dispatches.
    if (!sized || !Report(CensusKey({address, width, height, 't'})))
        return;
    std::fprintf(out, "Census: 1080p-sized %s target %#llx %ux%u (vs %016llx ps %016llx)\n",
                 is_color ? "color" : "depth", static_cast<unsigned long long>(address), width, height,
                 static_cast<unsigned long long>(vs), static_cast<unsigned long long>(ps));
    std::fflush(out);
}

void ResCensus::Extent(const char* kind, uint64_t vs, uint64_t ps, uint64_t target, uint32_t target_w,
                       uint32_t target_h, uint32_t extent_w, uint32_t extent_h) {
    bool sized = false;
    for (size_t i = 0; i < kWidths.size(); ++i)
        sized |= extent_w == kWidths[i] && extent_h == kHeights[i];
    // An extent has to match a listed size exactly, and one that covers its whole target is passed
    // over.
    if (!sized || (extent_w == target_w && extent_h == target_h))
        return;
    // Only the first letter of the kind enters the key. Going through signed char gives the same
    // key whether or not plain char is signed on the platform.
    const uint64_t kind_char = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(kind[0])));
    if (!Report(CensusKey({vs, ps, extent_w, target_w, kind_char})))
        return;
    std::fprintf(out, "Census: %s %ux%u on target %#llx %ux%u (vs %016llx ps %016llx)\n", kind, extent_w, extent_h,
                 static_cast<unsigned long long>(target), target_w, target_h, static_cast<unsigned long long>(vs),
                 static_cast<unsigned long long>(ps));
    std::fflush(out);
}

void ResCensus::Dispatch(uint64_t cs, uint32_t groups_x, uint32_t groups_y, uint32_t threads_x, uint32_t threads_y) {
    const uint32_t x = groups_x * threads_x;
    const uint32_t y = groups_y * threads_y;
    bool sized = false;
    for (size_t i = 0; i < kWidths.size(); ++i) {
        // Group counts are rounded up, so an overshoot of less than one group still matches: 68
        // groups of 16 give 1088 threads, 8 more than 1080. The first comparison keeps the
        // unsigned subtraction from wrapping. A match on either axis is enough.
        sized |= x >= kWidths[i] && x - kWidths[i] < threads_x;
        sized |= y >= kHeights[i] && y - kHeights[i] < threads_y;
    }
    if (!sized || !Report(CensusKey({cs, groups_x, groups_y, threads_x, 'c'})))
        return;
    std::fprintf(out, "Census: dispatch cs %016llx %ux%u groups of %ux%u = %ux%u threads\n",
                 static_cast<unsigned long long>(cs), groups_x, groups_y, threads_x, threads_y, x, y);
    std::fflush(out);
}

const char* ResCensus::Value(uint32_t bits) {
    static constexpr struct {
        float value;
        const char* name;
    } kExact[] = {{1920.0f, "1920.0"},      {1080.0f, "1080.0"},      {960.0f, "960.0"},
                  {540.0f, "540.0"},        {480.0f, "480.0"},        {270.0f, "270.0"},
                  {1.0f / 1920.0f, "1/1920"}, {1.0f / 1080.0f, "1/1080"}, {1.0f / 960.0f, "1/960"},
                  {1.0f / 540.0f, "1/540"},   {1.0f / 480.0f, "1/480"},   {1.0f / 270.0f, "1/270"}};
    float x;
    std::memcpy(&x, &bits, sizeof(x));
    for (const auto& exact : kExact) {
        uint32_t exact_bits;
        std::memcpy(&exact_bits, &exact.value, sizeof(exact_bits));
        // Bits are compared rather than floats, so only the very same encoding counts as exact.
        if (bits == exact_bits)
            return exact.name;
    }
    // Leaves out zero, infinity, NaN and, through the sign bit, all negative numbers; 0x7f7fffff
    // is the largest finite float.
    if (bits == 0 || bits > 0x7f7fffffu)
        return nullptr;
    static constexpr struct {
        double size;
        const char* name;
    } kNear[] = {{1920.0, "~1/1920"}, {1080.0, "~1/1080"}, {960.0, "~1/960"}, {540.0, "~1/540"}};
    for (const auto& near : kNear) {
        // Catches reciprocals that were rounded differently on the way: 0.000520834 * 1920 is
        // 1.00000128, within the limit, and is named "~1/1920".
        if (std::abs(static_cast<double>(x) * near.size - 1.0) < 2e-6)
            return near.name;
    }
    return nullptr;
}

void ResCensus::Constants(const char* stage, uint64_t hash, const char* buffer, const uint32_t* values,
                          uint64_t n) {
    const size_t length = std::strlen(buffer);
    // The buffer's name enters the key through its length and its first and third characters,
    // which tells "cb0" from "cb1". For the two-letter "ud" index 2 is the terminating zero, still
    // inside the string.
    const uint64_t name_sum = static_cast<uint64_t>(static_cast<unsigned char>(buffer[0])) +
                              static_cast<unsigned char>(length >= 2 ? buffer[2] : 0);
    for (uint64_t i = 0; i < n; ++i) {
        const char* name = Value(values[i]);
        if (name == nullptr)
            continue;
        // The neighbour is shown so that a pair such as 1920.0 and 1080.0 can be recognised on one
        // line. It is still visited in its own turn.
        const char* next = i + 1 < n ? Value(values[i + 1]) : nullptr;
        uint64_t key = (0x14650fb0739d0383ull ^ hash) * 0x100000001b3ull;
        // The value is part of the key, so a constant that changes at the same place to another
        // listed size is reported again.
        for (const uint64_t v : {i, uint64_t{values[i]}, uint64_t{length}, name_sum})
            key = (key ^ v) * 0x100000001b3ull;
        if (!Report(key))
            continue;
        // The offset is in bytes: index 5 prints as +0x14.
        std::fprintf(out, "Census: const %s %016llx %s +%#zx = %s%s%s\n", stage, static_cast<unsigned long long>(hash),
                     buffer, static_cast<size_t>(4 * i), name, next ? ", next " : "", next ? next : "");
        std::fflush(out);
    }
}

void ResCensus::CensusConstants(std::span<const Shader::Info* const> stages, const Clamp& clamp) {
    static constexpr const char* kStageNames[] = {"ps", "hs", "ds", "vs", "gs", "cs"};
    for (const Shader::Info* info : stages) {
        if (info == nullptr)
            continue;
        // Stage values of 5 and above share the last name, which keeps the index inside the table.
        const char* stage = kStageNames[std::min<uint32_t>(static_cast<uint32_t>(info->sw_stage), 5)];
        const uint64_t hash = info->shader_hash;
        // Each source is scanned at most eight times per shader, as the census would otherwise
        // read every buffer on every draw. The 99 gives user data a counter apart from those of
        // the buffers with lower indices.
        if (scans[hash * 31 + 99]++ <= 7)
            Constants(stage, hash, "ud", info->CurrentFlatUserData(), info->flat_user_data.size());
        for (uint32_t j = 0; j < info->buffers.size(); ++j) {
            const Shader::BufferResource& buffer = info->buffers.items[j];
            if (buffer.buffer_type != Shader::BufferType::Guest || scans[hash * 31 + j]++ > 7)
                continue;
            const std::array<uint32_t, 4> sharp = buffer.GetSharpWords(*info);
            // The descriptor gives a 40-bit base, a 14-bit stride and a record count; with stride
            // 0 the count is in bytes. Stride 16 and 64 records make 1024 bytes, or 256 words.
            const uint64_t base = sharp[0] | uint64_t{sharp[1] & 0xFF} << 32;
            const uint32_t stride = (sharp[1] >> 16) & 0x3FFF;
            const uint64_t size = uint64_t{stride == 0 ? 1u : stride} * sharp[2];
            if (base == 0 || size <= 3)
                continue;
            // Only what is mapped is read: a descriptor may name guest memory that has nothing behind it.
            const uint64_t bytes = clamp(base, std::min<uint64_t>(size, 16384));
            if (bytes < 4 || base + bytes >= uint64_t{1} << 40)
                continue;
            // A tail of one to three bytes is dropped. The vector keeps its storage from one
            // buffer to the next, and the guest address is read directly as a host pointer.
            words.resize(bytes / 4);
            std::memcpy(words.data(), reinterpret_cast<const void*>(base), words.size() * 4);
            const std::string name = fmt::format("cb{}", j);
            Constants(stage, hash, name.c_str(), words.data(), words.size());
        }
    }
}

// Colour samples {4, 4}, depth 4, raster 4 and mix 0 start the text with "state samples c4,4 d4 r4
// equal"; no colour targets give "c0".
std::string PassCensus::Format(const State& state) {
    static constexpr const char* kMix[] = {"equal", "mixed-amd", "mixed-nv", "forced-equal"};
    std::string text = "state samples c";
    if (state.color_samples.empty())
        text += "0";
    for (size_t i = 0; i < state.color_samples.size(); ++i)
        text += (i ? "," : "") + std::to_string(state.color_samples[i]);
    // A mix value outside the table prints as "?" and is not used as an index.
    text += fmt::format(" d{} r{} {} shading {}", state.depth_samples, state.raster_samples,
                        state.sample_mix < 4 ? kMix[state.sample_mix] : "?", state.sample_shading);
    text += fmt::format(" | stencil t{} w{} c{}", state.stencil_test, state.read_only, state.stencil_clear);
    text += fmt::format(" | zclear {}", state.depth_clear == 1 ? "register" : state.depth_clear == 2 ? "htile" : "none");
    text += fmt::format(" | ds {}", state.depth_layout.empty() ? "-" : state.depth_layout);
    text += fmt::format(" | fb {} | area {}x{}", state.fb, state.width, state.height);
    // The depth size is added only when there is one and it differs from the pass area.
    if (state.depth_width != 0 && (state.depth_width != state.width || state.depth_height != state.height))
        text += fmt::format(" (depth {}x{})", state.depth_width, state.depth_height);
    return text;
}

}  // namespace Vulkan
