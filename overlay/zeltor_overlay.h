// The in-game menu and overlay: everything drawn over the game's picture (loading screen, start-up hint, quick menu,
// settings menu, performance line, notices, enemy health bar, shader-cache line, text entry and choice list). A
// namespace with process-wide state; each function does its own locking and may be called from any thread named
// beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"
#include "overlay/zeltor_png.h"

struct SDL_Window;
union SDL_Event;

namespace Vulkan {
class Instance;
}

namespace ZeltorOverlay {

// Init and Render, which take Vulkan types, are in zeltor_overlay_vk.h.

// Stops the performance source and frees ImGui and its Vulkan back end: the presenter calls it before it destroys
// its device. Init may run again afterwards.
void Shutdown();
// Whether Render would draw anything now. Takes no lock.
bool Visible();

// Any thread. Shows `text` in the bottom-right corner for `duration_ms`, replacing the previous notice.
void ShowNotice(std::string text, int duration_ms);

// The game hooks' field-of-view and camera-shake cells (null is ignored for the shake cell).
void SetFovCell(float* cell);
void SetShakeCell(int32_t* cell);
// Clears the restart flag after 600 frames since start (Render does this step itself).
void ConfirmRestart();

// Window thread. Feeds the menu keys, the chord and ImGui's input; true when the event is consumed.
bool HandleEvent(const SDL_Event& event);
// A menu, the text entry or a choice list takes the input.
bool CapturesInput();
// Opens the quick menu unless the settings menu is open.
void OpenQuickMenu();
// Starts or stops SDL text input on `window` as the settings menu needs it.
void UpdateTextInput(SDL_Window* window);

// Opens the modal choice list; the pictures are taken over, one per item (missing ones are empty). Without a working
// overlay nobody could answer it, so the list is cancelled at once.
void BeginChoice(std::string title, std::vector<std::string> items, std::vector<ZeltorPng::Image> images,
                 int initial);
// -1 while a list is open (and before any), the picked index, or -2 when cancelled.
int PollChoice();
// What the last BeginChoice received; `begun` counts the calls.
struct ChoiceRecord {
    uint64_t begun = 0;
    std::string title;
    std::vector<std::string> items;
    std::vector<ZeltorPng::Image> images;
    int initial = 0;
};
ChoiceRecord LastChoice();
// Window thread: mirrors the window's own text entry, drawn as a prompt and the text with a cursor.
void SetTextEntry(bool active, std::string_view prompt, std::string_view text);

// The performance figures that the line shows besides frame rate, frame time and upscaler; a negative value
// prints "n/a". A sampler thread fills them in through SetPerfSource.
struct PerfFigures {
    std::string gpu_name;
    float gpu_percent = -1.0f;
    float cpu_percent = -1.0f;
    double ram_used_gb = -1.0;
    double ram_total_gb = -1.0;
    double vram_used_gb = -1.0;
    double vram_budget_gb = -1.0;
};
// `start` is called (from Render, under the overlay's lock) when the line first needs a measured figure; `latest`
// returns the newest figures; `stop` is called by Shutdown, before the instance may go. Any may be null.
struct PerfSource {
    void (*start)(Vulkan::Instance& instance) = nullptr;
    PerfFigures (*latest)() = nullptr;
    void (*stop)() = nullptr;
};
void SetPerfSource(PerfSource source);
// The statistics sampler's thread as the source (the presenter sets it beside Init).
PerfSource SamplerSource();
// The performance line as the corner window shows it.
std::string OverlayText();

// One of three wordings of a controller hint by the glyph style that ZELTOR_GLYPHS names: button shapes (unset or
// any other value), letters ("xbox"), or letters with confirm and back swapped ("nintendo").
const char* PadText(const char* shapes, const char* letters, const char* swapped_letters);
// SDL key code to ImGui key (ImGuiKey_None for keys the menu does not use).
int KeyFromSdl(int32_t sdl_key);
// The SDL display name of the menu key (ZELTOR_MENU_KEY, default Insert).
const std::string& MenuKeyName();

}  // namespace ZeltorOverlay
