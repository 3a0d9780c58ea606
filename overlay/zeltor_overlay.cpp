// The overlay's set-up, the per-frame skeleton and its status displays: loading screen, start-up hint, performance
// line, notice, enemy health bar and shader-cache line.
#include "overlay/zeltor_overlay_vk.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <SDL3/SDL_gamepad.h>
#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include "common/elf_info.h"
#include "common/font_data.h"
#include "gpu/game_mods/hook_settings.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace ZeltorOverlay {

using namespace Detail;

namespace {

// Guards the text alone. The deadline in notice_until is a separate atomic, so whether a notice is
// up can be asked without this lock.
std::mutex notice_mutex;
std::string notice_text;  // under notice_mutex
// Deadline in milliseconds on the NowMs scale; 0 means that no notice is up.
std::atomic<int64_t> notice_until{0};
// These four names are references into the state that Loading() hands out, so progress stored
// there is seen here without any copying.
std::atomic<bool>& loading = Loading().shown;
std::atomic<uint32_t>& loading_done = Loading().done;
std::atomic<uint32_t>& loading_total = Loading().total;
std::atomic<const char*>& loading_stage = Loading().stage;
// Set once the hint has had its ten seconds; nothing in this file sets it back.
std::atomic<bool> hint_done{false};
// NowNs time of the hint's first drawn frame; 0 until then.
int64_t hint_start = 0;    // under imgui_mutex
int64_t last_present = 0;  // presenter thread
// The setting that Render last wrote to the cell. It starts at -1 so that the first real setting
// counts as a change.
int applied_fov = -1;      // presenter thread
// The slot's write counter as last read; a different value means a new hit.
uint32_t health_seen = 0;  // under imgui_mutex
// NowNs time at which the counter was last seen to change; the bar's time on screen is measured
// from it.
int64_t health_changed = 0;
// Null selects the steady clock in NowNs.
std::atomic<Clock> clock_source{nullptr};

int64_t NowMs() {
    return NowNs() / 1'000'000;
}

// Text drawn at `scale` times the current font size until the end of the scope.
class FontScale {
public:
    // A null font keeps the current face and changes only its size. The size given is the unscaled
    // base, because ImGui applies FontScaleMain on top; passing GetFontSize() would apply the UI
    // scale twice.
    explicit FontScale(float scale) { ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * scale); }
    ~FontScale() { ImGui::PopFont(); }
    FontScale(const FontScale&) = delete;
    FontScale& operator=(const FontScale&) = delete;
};

// A notice is up; an expired one is forgotten, so that later checks need no clock.
bool NoticeShown() {
    int64_t until = notice_until.load(std::memory_order_relaxed);
    if (until == 0)
        return false;
    if (NowMs() < until)
        return true;
    // Clears the deadline only if it is still the expired one read above. If ShowNotice stored a
    // new one in between, the exchange fails and the new notice stays.
    notice_until.compare_exchange_strong(until, 0);
    return false;
}

// The hint waits while the loading screen is up. Its ten seconds begin with its first drawn frame,
// so loading does not use them up.
bool HintPending() {
    return !hint_done.load() && ZeltorSettings::Get().quick_menu_hint.load() && !loading.load();
}

// Says only that the bar may be needed. HealthDisplay can still draw nothing, in which case Render
// finds an empty area and begins no pass.
bool HealthShown() {
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    return settings.enemy_health_hooked.load() && settings.enemy_health_bar.load();
}

void LoadingScreen() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The width is fixed at 40% of the viewport; a height of 0 lets ImGui fit it to the contents.
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.4f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.0f);
    // Automatic resizing is taken out of the shared flags because it would override the width set
    // above, which the progress bar fills.
    if (ImGui::Begin("##loading", nullptr, InfoWindowFlags() & ~ImGuiWindowFlags_AlwaysAutoResize)) {
        // Both counters are read once, so the heading, the percentage and the bar agree within a
        // frame even if another thread moves them on.
        const uint32_t done = loading_done.load();
        const uint32_t total = loading_total.load();
        {
            FontScale big(1.6f);
            ImGui::TextUnformatted(total != 0 ? "Loading shader cache..." : "Preparing graphics...");
        }
        if (const char* stage = loading_stage.load())
            ImGui::TextUnformatted(stage);
        if (total != 0) {
            char text[64];
            // The product is formed in 64 bits: 50,000,000 * 100 would overflow 32. The division
            // rounds down, so 2 of 3 reads 66%.
            std::snprintf(text, sizeof(text), "%u / %u (%u%%)", done, total,
                          static_cast<uint32_t>(uint64_t{done} * 100 / total));
            ImGui::ProgressBar(static_cast<float>(done) / static_cast<float>(total), ImVec2(-1.0f, 0.0f), text);
        }
        ImGui::TextDisabled("The first start after an update takes longer.");
    }
    // ImGui wants End after every Begin, even one that returned false, so this stands outside the
    // condition. The other windows here do the same.
    ImGui::End();
}

void QuickHint() {
    const int64_t now = NowNs();
    if (hint_start == 0)
        hint_start = now;
    const float t = static_cast<float>(now - hint_start) / 1e9f;
    // Past ten seconds the hint is finished for good: HintPending turns false and no longer keeps
    // the overlay visible.
    if (t > 10.0f) {
        hint_done = true;
        return;
    }
    // Built on the first call and kept, which also keeps the c_str() pointer below valid.
    static const std::string menu_hint =
        "VRELL drone: hold Delete and move the mouse   |   " + MenuKeyName() + ": settings";
    const char* lines[2] = {menu_hint.c_str(), nullptr};
    int n = 1;
    // The second line appears only when the quick menu is enabled and a controller is connected; n
    // then becomes 2.
    if (ZeltorSettings::Get().quick_menu.load() && SDL_HasGamepad())
        lines[n++] =
            PadText("Hold Share for the game menu", "Hold View for the game menu", "Hold - for the game menu");
    // Full strength for nine seconds, then a linear fade over the last one. At t = 9.5, f is 0.5,
    // giving the box an alpha of 75 and the text 117.
    const float f = t < 9.0f ? 1.0f : 10.0f - t;
    const float s = base_scale;
    float w = 0.0f;
    // The widest line sets the width of the box; each line is then centred by its own width.
    for (int i = 0; i < n; ++i)
        w = std::max(w, ImGui::CalcTextSize(lines[i]).x);
    const float pad = 10.0f * s;
    const float lh = ImGui::GetTextLineHeightWithSpacing();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float x0 = viewport->Pos.x + (viewport->Size.x - w) / 2.0f;
    const float y0 = viewport->Pos.y + 0.86f * viewport->Size.y;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(x0 - pad, y0 - 0.6f * pad), ImVec2(x0 + w + pad, y0 + n * lh + 0.3f * pad),
                        IM_COL32(0, 0, 0, static_cast<int>(150 * f)), 6.0f * s);
    for (int i = 0; i < n; ++i) {
        const float lw = ImGui::CalcTextSize(lines[i]).x;
        draw->AddText(ImVec2(viewport->Pos.x + (viewport->Size.x - lw) / 2.0f, y0 + i * lh),
                      IM_COL32(255, 255, 255, static_cast<int>(235 * f)), lines[i]);
    }
}

// An info window anchored at `pos` with `pivot`.
bool BeginInfoWindow(const char* name, ImVec2 pos, ImVec2 pivot, float alpha) {
    // The pivot is the point of the window that lands on `pos`: (1, 1) pins its bottom-right
    // corner, so longer text grows inwards and stays on screen. The caller must call ImGui::End
    // whatever this returns.
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
    ImGui::SetNextWindowBgAlpha(alpha);
    return ImGui::Begin(name, nullptr, InfoWindowFlags());
}

void PerformanceLine() {
    const std::string text = OverlayText();
    if (text.empty())
        return;
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    const float m = 12.0f * base_scale;
    const int corner = settings.overlay_corner.load();
    // Corners are numbered 0 top left, 1 top right, 2 bottom left and 3 bottom right; other values
    // fall back to top left.
    const bool right = corner == 1 || corner == 3;
    const bool bottom = corner == 2 || corner == 3;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 pos(right ? viewport->Pos.x + viewport->Size.x - m : viewport->Pos.x + m,
                     bottom ? viewport->Pos.y + viewport->Size.y - m : viewport->Pos.y + m);
    // Opacity and text scale are stored as percentages: 60 becomes an alpha of 0.6.
    const float alpha = static_cast<float>(settings.overlay_opacity.load()) / 100.0f;
    if (BeginInfoWindow("##fps", pos, ImVec2(right ? 1.0f : 0.0f, bottom ? 1.0f : 0.0f), alpha)) {
        FontScale scale(static_cast<float>(settings.overlay_scale.load()) / 100.0f);
        ImGui::TextUnformatted(text.c_str());
    }
    ImGui::End();
}

void Notice() {
    std::string text;
    {
        // The text is copied under the lock and drawn after its release, so ShowNotice on another
        // thread never waits for drawing.
        std::lock_guard lock(notice_mutex);
        text = notice_text;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float m = 12.0f * base_scale;
    const ImVec2 pos(viewport->Pos.x + viewport->Size.x - m, viewport->Pos.y + viewport->Size.y - m);
    if (BeginInfoWindow("##notice", pos, ImVec2(1.0f, 1.0f), 0.6f))
        ImGui::TextUnformatted(text.c_str());
    ImGui::End();
}

void HealthDisplay() {
    // The bar reads element 1 of the slot array, not element 0.
    const zeltor_actor_slot* slot = zeltor_actor_slots_address() + 1;
    const uint32_t hits = __atomic_load_n(&slot->writes, __ATOMIC_RELAXED);
    const int64_t now = NowNs();
    // The counter is followed before the setting is checked below, so a hit noted while the bar is
    // switched off keeps its true time and does not look new when the bar is switched on.
    if (hits != health_seen) {
        health_seen = hits;
        health_changed = now;
    }
    // The game's damage hook writes these while we read: whatever values it left count.
    const float current = *static_cast<const volatile float*>(&slot->health);
    const float maximum = *static_cast<const volatile float*>(&slot->maximum);
    // Rejects values that cannot be a health reading, including a zero maximum, which would break
    // the division below. Current may exceed the maximum by 0.1% for rounding: with a maximum of
    // 1000, 1000.9 passes and 1002 does not.
    const bool plausible = std::isfinite(current) && current >= 0.0f && std::isfinite(maximum) && maximum > 0.0f &&
                           maximum < 10'000'000.0f && current <= 1.001f * maximum;
    // Nothing is drawn before the first counted write, nor once four seconds have passed since the
    // last one.
    if (!ZeltorSettings::Get().enemy_health_bar.load() || health_seen == 0 || now - health_changed > 3'999'999'999 ||
        !plausible)
        return;
    const float s = base_scale;
    const float cx = ImGui::GetIO().DisplaySize.x / 2.0f;
    const float w = 260.0f * s;
    const float top = 36.0f * s;
    const float h = 5.0f * s;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(cx - w / 2 - s, top - s), ImVec2(cx + w / 2 + s, top + h + s), IM_COL32(0, 0, 0, 140),
                        2.0f * s);
    // Half the filled width, so the bar shrinks from both ends towards the centre. At 500 of 1000
    // and scale 1 this is 65, filling 130 of 260 pixels. The clamp takes care of the 0.1% allowed
    // above.
    const float half = w / 2 * std::clamp(current / maximum, 0.0f, 1.0f);
    draw->AddRectFilled(ImVec2(cx - half, top), ImVec2(cx + half, top + h), IM_COL32(70, 190, 80, 220), 2.0f * s);
    char text[64];
    // Rounded up, so an enemy with 0.3 left shows 1 rather than 0.
    std::snprintf(text, sizeof(text), "%.0f / %.0f", std::ceil(current), maximum);
    const float size = ImGui::GetFontSize() * 0.9f;
    const float tw = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
    const ImVec2 at(cx - tw / 2, top + h + 4.0f * s);
    // The dark copy, one scaled pixel down and to the right, goes first so that the light text
    // lies over its own shadow.
    draw->AddText(ImGui::GetFont(), size, ImVec2(at.x + s, at.y + s), IM_COL32(0, 0, 0, 160), text);
    draw->AddText(ImGui::GetFont(), size, at, IM_COL32(225, 235, 220, 220), text);
}

void BackgroundLoadingLine() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float m = 12.0f * base_scale;
    const ImVec2 pos(viewport->Pos.x + m, viewport->Pos.y + viewport->Size.y - m);
    // The total is read again after DrawFrame's test and may have become 0 by then; the lower
    // limit of 1 prevents a division by zero.
    if (BeginInfoWindow("##background_loading", pos, ImVec2(0.0f, 1.0f), 0.35f))
        ImGui::TextDisabled("Loading shader cache %u%%",
                            static_cast<uint32_t>(uint64_t{background_done.load()} * 100 /
                                                  std::max<uint32_t>(background_total.load(), 1)));
    ImGui::End();
}

// The UI scale for a target height: 1080 lines is 1, never below 0.75. Applied only past a change of 0.01.
void UpdateScale(float height) {
    // 2160 lines give 2; 720 lines would give 0.67 and are raised to 0.75.
    const float s = std::max(0.75f, height / 1080.0f);
    if (std::fabs(s - base_scale) <= 0.01f)
        return;
    ImGuiStyle& style = ImGui::GetStyle();
    // ScaleAllSizes multiplies the sizes already in the style, so it needs the ratio to the
    // previous scale: going from 2 to 1.5 passes 0.75. FontScaleMain is absolute and takes the new
    // scale itself.
    style.ScaleAllSizes(s / base_scale);
    style.FontScaleMain = s;
    base_scale = s;
}

void DrawFrame() {
    const bool menu = menu_open.load();
    if (loading.load())
        LoadingScreen();
    ImGui::GetIO().MouseDrawCursor = menu || quick_open.load();
    if (menu)
        Menu();
    else if (quick_open.load())
        QuickMenu();
    // quick_open is read again because the menu code that just ran may have changed it.
    if (!menu && !quick_open.load() && HintPending())
        QuickHint();
    if (ZeltorSettings::Get().show_fps.load() && !menu)
        PerformanceLine();
    if (NoticeShown())
        Notice();
    // Called even with the bar switched off, since HealthDisplay also keeps track of the hit
    // counter and tests that setting itself.
    if (!loading.load() && !menu && ZeltorSettings::Get().enemy_health_hooked.load())
        HealthDisplay();
    if (background_total.load() != 0 && !loading.load() && !menu)
        BackgroundLoadingLine();
    if (text_entry_active.load())
        TextEntryWindow();
    if (choice_active.load() && !menu)
        ChoiceWindow();
}

// The bounding box of every draw command's clip rectangle, whole pixels within the extent: rendering only there
// leaves the rest of the picture untouched without the device loading and storing it (on a CPU device that is most
// of an overlay frame's cost).
vk::Rect2D DrawnArea(const ImDrawData& data, vk::Extent2D extent) {
    // The box starts inside out, left and top at the far edges and right and bottom at 0. With no
    // commands it stays so and ends as an empty area.
    float x0 = static_cast<float>(extent.width), y0 = static_cast<float>(extent.height), x1 = 0.0f, y1 = 0.0f;
    for (const ImDrawList* list : data.CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.ElemCount == 0)
                continue;
            x0 = std::min(x0, cmd.ClipRect.x);
            y0 = std::min(y0, cmd.ClipRect.y);
            x1 = std::max(x1, cmd.ClipRect.z);
            y1 = std::max(y1, cmd.ClipRect.w);
        }
    const auto clamp = [](float v, uint32_t limit) {
        return static_cast<uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
    };
    // Edges are rounded outwards so that partly covered pixels are kept: 10.4 to 20.2 becomes 10
    // to 21, a width of 11. Clip rectangles count as pixels here because Render sets DisplaySize
    // to the extent.
    const uint32_t left = clamp(std::floor(x0), extent.width), top = clamp(std::floor(y0), extent.height);
    const uint32_t right = clamp(std::ceil(x1), extent.width), bottom = clamp(std::ceil(y1), extent.height);
    // Must precede the subtractions below, which are unsigned and would wrap around to huge sizes.
    if (right <= left || bottom <= top)
        return {{0, 0}, {0, 0}};
    return {{static_cast<int32_t>(left), static_cast<int32_t>(top)}, {right - left, bottom - top}};
}

// The overlay stays off for the process; the game runs without menus.
void InitFailed() {
    std::printf("Overlay: ImGui Vulkan backend init failed\n");
    std::fflush(stdout);
}

}  // namespace

// The clock must return nanoseconds; null brings back the steady clock. Frame times, the hint,
// notices and the health bar all follow it through NowNs.
void Detail::SetClock(Clock clock) {
    clock_source = clock;
}

int64_t Detail::NowNs() {
    if (const Clock clock = clock_source.load(std::memory_order_relaxed))
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Detail::InfoWindowFlags() {
    return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
}

void Init(Vulkan::Instance& instance, vk::Format format, uint32_t image_count) {
    std::lock_guard lock(imgui_mutex);
    if (initialized)
        return;
    // The headers we were built with against the library linked in (version and structure layout).
    if (!IMGUI_CHECKVERSION()) {
        // No context exists yet, so there is nothing to free; the failure further down has to
        // destroy one.
        InitFailed();
        return;
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    io.BackendPlatformName = "zeltor";
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.Colors[ImGuiCol_WindowBg].w = 0.92f;
    ImFontConfig font{};
    // The font is a static array, which the atlas must not free.
    font.FontDataOwnedByAtlas = false;
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(zeltor_font_ttf),
                                   static_cast<int>(zeltor_font_ttf_size), 18.0f, &font);

    const vk::Instance handle = instance.GetInstance();
    const uint32_t api_version = instance.GetProperties().apiVersion;
    // ImGui takes a plain function pointer and a user pointer, so the instance handle travels
    // through `user`.
    struct Loader {
        VkInstance instance;
        static PFN_vkVoidFunction Load(const char* name, void* user) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr(static_cast<Loader*>(user)->instance, name);
        }
    } loader{handle};
    const VkFormat color_format = static_cast<VkFormat>(format);
    ImGui_ImplVulkan_InitInfo info{};
    info.ApiVersion = api_version;
    info.Instance = handle;
    info.PhysicalDevice = instance.GetPhysicalDevice();
    info.Device = instance.GetDevice();
    info.QueueFamily = instance.GetQueueFamilyIndex();
    info.Queue = instance.GetGraphicsQueue();
    info.DescriptorPoolSize = 128;
    // ImGui's back end requires at least 2 images: a count of 1 is raised to 2, and 3 or more is
    // passed on unchanged.
    info.MinImageCount = image_count >= 3 ? image_count : 2;
    info.ImageCount = info.MinImageCount;
    info.UseDynamicRendering = true;
    info.PipelineRenderingCreateInfo = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    info.PipelineRenderingCreateInfo.colorAttachmentCount = 1;
    // Points at a local variable, which therefore has to live until ImGui_ImplVulkan_Init has
    // returned.
    info.PipelineRenderingCreateInfo.pColorAttachmentFormats = &color_format;
    if (!ImGui_ImplVulkan_LoadFunctions(api_version, &Loader::Load, &loader) || !ImGui_ImplVulkan_Init(&info)) {
        InitFailed();
        ImGui::DestroyContext();
        return;
    }
    // Set only after everything has succeeded, so `initialized` implies a context, a working back
    // end and an instance.
    overlay_instance = &instance;
    initialized = true;
    std::printf("Overlay: menu ready (%s or R3+L2)\n", MenuKeyName().c_str());
    std::fflush(stdout);
}

void Shutdown() {
    std::lock_guard lock(imgui_mutex);
    // The sampler reads the instance: it ends before the presenter's device does, whether or not Init succeeded.
    StopPerfSource();
    if (!initialized)
        return;
    // The back end keeps its data in the ImGui context, so it has to go first.
    ImGui_ImplVulkan_Shutdown();
    ImGui::DestroyContext();
    initialized = false;
    overlay_instance = nullptr;
    // A later Init creates a style at its original sizes; a leftover scale would make UpdateScale
    // compute the wrong ratio.
    base_scale = 1.0f;
}

bool Visible() {
    if (!initialized)
        return false;
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    // choice_retiring keeps frames coming after a list has closed, so that Render can still carry
    // out the destroy requests for its textures.
    return loading.load() || background_total.load() != 0 || menu_open.load() || quick_open.load() ||
           text_entry_active.load() || choice_active.load() || choice_retiring.load() || settings.show_fps.load() ||
           NoticeShown() || HintPending() || HealthShown();
}

void ConfirmRestart() {
    static uint32_t frames = 0;
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    if (!settings.restart_unconfirmed.load() || loading.load())
        return;
    // Counts only frames with the flag set and loading over; the 600th clears it, about ten
    // seconds at 60 frames per second.
    if (++frames < 600)
        return;
    settings.restart_unconfirmed = false;
    ZeltorSettings::SaveSetting("restart_unconfirmed");
    std::printf("Settings: graphics options confirmed after restart\n");
    std::fflush(stdout);
}

void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent) {
    const int64_t now = NowNs();
    const float e = last_present != 0 ? static_cast<float>(now - last_present) / 1e6f : 0.0f;
    last_present = now;
    // Leaves out the first frame, which has no predecessor, and gaps of a second or more, which
    // would distort the average.
    const bool valid = e > 0.0f && e < 1000.0f;
    if (valid) {
        const float avg = frame_ms_avg.load();
        // A moving average that gives the new frame 5%: from 16 ms, one frame of 36 ms moves it to
        // 17. The first valid frame is taken whole.
        frame_ms_avg = avg == 0.0f ? e : 0.95f * avg + 0.05f * e;
    }
    ConfirmRestart();
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    // The cells are written before the visibility check, so changed settings reach the game even
    // when no overlay is drawn. The field of view is written only when the setting changes, camera
    // shake on every call.
    if (float* cell = fov_cell.load(); cell != nullptr && settings.fov.load() != applied_fov) {
        applied_fov = settings.fov.load();
        *cell = FovCellValue(applied_fov);
    }
    if (int32_t* cell = shake_cell.load())
        *cell = settings.camera_shake.load() ? 1 : 0;
    if (!Visible())
        return;

    std::lock_guard lock(imgui_mutex);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(extent.width), static_cast<float>(extent.height));
    // ImGui needs a time step above zero, so a frame without a usable interval counts as a
    // sixtieth of a second.
    io.DeltaTime = valid ? e / 1000.0f : 1.0f / 60.0f;
    UpdateScale(static_cast<float>(extent.height));
    UpdateChoiceTextures();
    ImGui_ImplVulkan_NewFrame();
    ImGui::NewFrame();
    DrawFrame();
    ImGui::Render();

    // Loading the attachment keeps the game's picture, over which the overlay is blended.
    const vk::RenderingAttachmentInfo attachment{view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 vk::ResolveModeFlagBits::eNone,
                                                 {},
                                                 vk::ImageLayout::eUndefined,
                                                 vk::AttachmentLoadOp::eLoad,
                                                 vk::AttachmentStoreOp::eStore};
    // A frame that draws nothing begins no pass: a pass covers at least one pixel. Textures waiting for upload stay
    // queued in the draw data until a frame draws; destroy requests are carried out all the same, since a retired
    // texture is never drawn again and would otherwise keep its memory and the overlay visible.
    const vk::Rect2D area = DrawnArea(*ImGui::GetDrawData(), extent);
    if (area.extent.width == 0 || area.extent.height == 0) {
        if (const ImVector<ImTextureData*>* textures = ImGui::GetDrawData()->Textures) {
            // Taken while imgui_mutex is held, as in the drawing path below. Code that needs both
            // locks must keep this order or risk a deadlock.
            std::lock_guard submit(Vulkan::Scheduler::submit_mutex);
            for (ImTextureData* texture : *textures)
                if (texture->Status == ImTextureStatus_WantDestroy)
                    ImGui_ImplVulkan_UpdateTexture(texture);
        }
        return;
    }
    cmdbuf.beginRendering(vk::RenderingInfo{{}, area, 1, 0, 1, &attachment});
    {
        // The back end may upload textures on the queue itself.
        std::lock_guard submit(Vulkan::Scheduler::submit_mutex);
        ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), cmdbuf);
    }
    cmdbuf.endRendering();
}

std::string Detail::NoticeText() {
    // An expired notice leaves its text stored, so the deadline decides whether there is anything
    // to return.
    if (!NoticeShown())
        return {};
    std::lock_guard lock(notice_mutex);
    return notice_text;
}

void ShowNotice(std::string text, int duration_ms) {
    {
        // The text is stored before the deadline, so whoever sees the new deadline also finds the
        // new text.
        std::lock_guard lock(notice_mutex);
        notice_text = std::move(text);
    }
    // At 5000 ms a duration of 3000 gives a deadline of 8000. A duration of zero or less takes the
    // notice down at once.
    notice_until = duration_ms > 0 ? NowMs() + duration_ms : 0;
}

void SetFovCell(float* cell) {
    fov_cell = cell;
    // Written here because Render skips a setting it has already applied, and a new cell would
    // then keep its old value.
    if (cell != nullptr)
        *cell = FovCellValue(ZeltorSettings::Get().fov.load());
}

void SetShakeCell(int32_t* cell) {
    // A hook that found no cell passes null; there is nothing to write then.
    if (cell == nullptr)
        return;
    *cell = ZeltorSettings::Get().camera_shake.load() ? 1 : 0;
    // Published only after the value is in place; from then on Render refreshes it on every call.
    shake_cell = cell;
}

}  // namespace ZeltorOverlay
