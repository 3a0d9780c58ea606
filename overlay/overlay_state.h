// The overlay's process-wide state shared by its source files (the core, input, choice list and menu). Everything
// marked "under imgui_mutex" is touched only while holding it; the atomics are read without locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <SDL3/SDL_events.h>

#include "common/switches.h"
#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"

#include "overlay/zeltor_overlay.h"

struct ImGuiContext;

namespace Vulkan {
class Instance;
}

namespace ZeltorOverlay::Detail {

inline std::mutex imgui_mutex;           // every ImGui call, the choice and text-entry data
inline std::atomic<bool> initialized{false};  // written once, under imgui_mutex
inline Vulkan::Instance* overlay_instance = nullptr;
inline std::atomic<bool> menu_open{false};
inline std::atomic<bool> quick_open{false};
inline bool dirty = false;               // under imgui_mutex
inline int requested_tab = -1;           // under imgui_mutex
inline float base_scale = 1.0f;          // under imgui_mutex
inline std::atomic<float> frame_ms_avg{0.0f};
inline std::atomic<bool> text_entry_active{false};
inline std::atomic<bool> choice_active{false};
inline std::atomic<bool> choice_retiring{false};
inline std::atomic<uint32_t>& background_done = Loading().background_done;
inline std::atomic<uint32_t>& background_total = Loading().background_total;
inline std::atomic<float*> fov_cell{nullptr};
inline std::atomic<int32_t*> shake_cell{nullptr};

// The FOV setting in percent as the game's cell holds it (100 % is 1 degree in radians).
inline float FovCellValue(int fov) {
    return static_cast<float>(fov) * 0.017453292f / 100.0f;
}

// The switch's text as an SDL key name; the default when unset or empty, and, with a line saying so, when SDL does
// not know the name.
SDL_Keycode KeyFromSwitch(Common::SwitchName name, SDL_Keycode fallback);
// Saves the settings file when a row changed one, clearing `dirty`. Under imgui_mutex.
void SaveIfDirty();
// Saves the settings file. When that fails the changes stay for the run, a notice says so, and the menu's footer
// says so (above a row's help, in place of "Settings are saved automatically") until a save succeeds. Under
// imgui_mutex.
void SaveSettings();
// The footer's line about the last failed save; empty while saves succeed. Under imgui_mutex.
const std::string& SaveFailure();
// The text of the notice shown now; empty when none is.
std::string NoticeText();
// Software mouse cursor on or off. Under imgui_mutex.
void SetSoftwareCursor(bool on);
// The menu key and the chord: closes the quick menu on the way to the settings menu, else flips the settings menu.
void ToggleMenu();
// Opens or closes the settings menu; closing saves a changed setting.
void SetOpen(bool open);
// Closes the quick menu, saving a changed setting unless the settings menu is open.
void CloseQuickMenu();
// Pushes SDL's quit event after saving the settings file.
void ExitGame();

// The choice list's input while it is active (under imgui_mutex).
bool HandleChoiceEvent(const SDL_Event& event);
// Turns pending pictures into textures and frees destroyed ones, before each frame (under imgui_mutex).
void UpdateChoiceTextures();
void RetireChoiceTextures();

// Windows drawn inside Render's frame, under imgui_mutex.
void Menu();
void QuickMenu();
void ChoiceWindow();
void TextEntryWindow();
void ImageTab();
void PerformanceTab();
void OverlayTab();

// Stops the performance source, if it has a stop. Under imgui_mutex.
void StopPerfSource();
// The performance line of `figures` and the overlay's own frame rate, frame time and upscaler name.
std::string FormatPerfLine(const PerfFigures& figures, float fps, float frame_ms, const char* upscaler, uint32_t mask,
                           bool one_line);

// Menu rows: a label in the first column of the current section's table, the control in the second. The help text
// shows in the footer while the control is hovered or focused; every change stores at once and sets `dirty`.
void SliderRow(const char* label, std::atomic<int32_t>& setting, int min, int max, const char* format,
               const char* help);
void CheckRow(const char* label, std::atomic<bool>& setting, const char* help);
// Shows the last entry whose value (values[i], or i without values) equals the setting, entry 0 when none does.
// True when the player picked an entry.
bool ChoiceRow(const char* label, std::atomic<int32_t>& setting, const char* const* labels, const int* values,
               int count, const char* help);
void MultiplierRow(const char* label, std::atomic<float>& setting, const char* help);
// A row whose second column is a disabled-colour text.
void TextRow(const char* label, const char* text);
// A separator with `title`, then the two-column table that the rows fill; EndSection closes it.
bool BeginSection(const char* title);
void EndSection();
// The hovered or focused item's help becomes the footer's text.
void NoteHelp(const char* help);
// The help text the footer showed in the last menu frame; null for the general line.
const char* FooterHelp();
// The footer's text lines above the restart line as the last menu frame showed them: the failed save's line while
// a save has failed, then the hovered or focused row's help, else the general line (not shown under a failed
// save's line).
const std::vector<const char*>& FooterLines();
// True when no game hook is available (the second game's menu).
bool SkarvelMenu();

// The FOV slider's value rounded to a multiple of 5 within 80..150 %.
int RoundFov(int value);
// The label of the LOD-bias entry nearest to `bias` (ties keep the lower bias; not a number: the first entry).
const char* BiasLabel(float bias);
// Entries of the frame-generation row: "Off" and "FSR 3.1", and "DLSS" while the plug-in generates frames.
int FrameGenChoices();
// The name of an `upscaler` code as the performance line and the menu show it: "FSR 3.1" .. "DLSS"; "" for 0 (off)
// and anything else.
const char* UpscalerLabel(int code);
// The upscaling section's upscaler rows, from whether the launcher chose upscaling, the `upscaler` choice, the
// `upscaler_running` status and the `upscaler_fallback` reason (null: none). Without launcher upscaling the
// "Upscaler" row is the text `row`: the upscaler that runs, or the launcher hint when none does; with it the row
// chooses (`row` empty). `notes` are the empty-label rows under it: the fallback's reason, and the upscaler in use
// where it differs from the choice.
struct UpscalerRows {
    std::string row;
    std::vector<std::string> notes;
};
UpscalerRows UpscalerRowTexts(bool launcher, int chosen, int running, const char* fallback);
// Settings changed since start that need a restart, and the footer's line for them.
int RestartCount();
std::string RestartLine(int count);

// The overlay's clock in nanoseconds (frame times, notices, the start-up hint, the health bar): the steady clock
// unless a test has set its own (null sets the steady clock back).
using Clock = int64_t (*)();
void SetClock(Clock clock);
int64_t NowNs();

// Info-window flags: no title, no resize, move, scroll, collapse, mouse input, focus or navigation.
int InfoWindowFlags();

}  // namespace ZeltorOverlay::Detail
