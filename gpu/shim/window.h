// The one window: an SDL3 window made for Vulkan, created and pumped on its own thread "zeltor:window". The thread
// feeds the in-game menu, tracks the pixel size, applies the display mode of the settings, runs the line entry of the
// system's text dialogs, captures the mouse for mouse look, and ends the process when the window is closed. Other
// threads read the pixel size and the native handles, and go through the text-entry and mouse calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/render_window.h"

struct SDL_Window;
union SDL_Event;

namespace Frontend {

// Text entry states as the bridge reports them.
enum TextEntryState : int32_t { TextEditing = 0, TextAccepted = 1, TextCancelled = 2 };

// The pixel size and the native handles are those of the base, the part the renderer sees.
class WindowSDL : public RenderWindow {
public:
    // Initialises SDL's video and gamepad subsystems and opens the window centred on the primary display. A failure
    // is a GPU-layer assertion (the process ends with exit code 23). Only on the window thread.
    WindowSDL(int32_t width, int32_t height, std::string_view title);
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    // 0 windowed, 1 borderless (desktop-sized), 2 exclusive fullscreen at the desktop mode. Window thread only.
    void ApplyDisplayMode(int32_t requested);

    // Starts a line entry at the next poll (restarting one that runs) with the given text and title. Any thread.
    void BeginTextInput(std::string_view text, std::string_view title);
    // The text typed so far and the entry's state (TextEntryState). Any thread.
    int32_t PollTextInput(std::string& text);
    // An entry has started (at a poll after BeginTextInput) and not ended yet. Any thread.
    bool TextEntryRunning();

    // Handles everything pending; false once quit or close was requested. Window thread only.
    bool PollEvents();

    bool IsOpen() const { return is_open.load(); }
    // The window system destroyed the window (rather than asking to close it). Window thread only.
    bool Destroyed() const { return destroyed; }
    // The display mode last applied (-1 before the first).
    int32_t GetDisplayMode() const { return display_mode.load(); }
    SDL_Window* GetSDLWindow() const { return window; }

    // Key presses that reached the window's event handling, whoever consumed them.
    uint64_t KeyDownEvents() const { return key_down_events.load(); }

    // The pointer relative to the window's top left and the window's size, in window coordinates, as of the last
    // poll; true while the window has the keyboard focus. Any thread.
    bool PointerInWindow(float* x, float* y, int32_t* w, int32_t* h) const;

private:
    // With text_mutex held: the window title and the menu's view of the entry.
    void UpdateTextTitle();
    // With text_mutex held, while an entry runs: true when the entry consumed the event.
    bool HandleTextEntryEvent(const SDL_Event& event);
    void EndTextEntry(int32_t state);
    void UpdateMouseCapture(bool text_entry_active);
    void HandleEvent(const SDL_Event& event);
    void PublishPointer();

    std::atomic<bool> is_open{true};
    bool destroyed = false;
    std::mutex text_mutex;
    bool text_pending = false;
    bool text_active = false;
    std::atomic<int32_t> display_mode{-1};
    int32_t text_state = TextEditing;
    std::string text;
    std::string text_title;
    std::string base_title;
    SDL_Window* window = nullptr;
    std::atomic<uint64_t> key_down_events{0};
    std::atomic<bool> keyboard_focus{false};
    std::atomic<float> pointer_x{0.0f}, pointer_y{0.0f};
    std::atomic<int32_t> window_w{0}, window_h{0};
};

// Mouse-look state, shared by the window thread and the bridge.
struct MouseLook {
    std::atomic<bool> enabled{false};   // the switch set through zeltorgpu_mouse_configure
    std::atomic<bool> captured{false};  // the window is in relative mouse mode for mouse look
    std::atomic<bool> focus_lost{false};
    std::mutex mutex;  // guards the four accumulators
    float dx = 0.0f;
    float dy = 0.0f;
    int32_t buttons = 0;  // 1 left, 2 right, 4 middle, 8 first extra, 16 second extra
    int32_t wheel = 0;    // sum of wheel steps
};
MouseLook& Mouse();

// Removes the last UTF-8 character of the text (all of its bytes); an empty text stays empty.
void RemoveLastCharacter(std::string& text);

// The window thread's life: names the thread, creates the window, hands it to `publish`, then polls every 2 ms.
// When the window closes, or its display goes: EndRun. Never returns.
[[noreturn]] void RunWindowThread(int32_t width, int32_t height, std::string title,
                                  const std::function<void(WindowSDL*)>& publish);

// The one orderly end of a run with a window, for a close request and a lost display or window alike: prints the
// runtime's counters (which save the pipeline caches), flushes the output and ends the process with exit code 0
// through the runtime, so that no exit handler or static destructor runs while the GPU and present threads do. A
// second caller, on any thread, waits for the first to end the process. Never returns.
[[noreturn]] void EndRun();

// A refresh rate rounded to whole hertz (r + 0.5, truncated); 60 when the rate is unknown (0 or below).
uint32_t RoundRefreshRate(float rate);

}  // namespace Frontend

// The refresh rate of the primary display's current mode when the window was made, worked out once per process: it
// prints "GPU: vblank follows the display refresh rate, <n> Hz" and returns at least 60 (60 before the window).
uint32_t ZeltorDisplayRefreshHz();
