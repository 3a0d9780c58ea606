#include "gpu/shim/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "common/thread.h"
#include "common/upcalls.h"
#include "overlay/zeltor_overlay.h"
#include "gpu/shim/zeltor_settings.h"
#include "platform/signals.h"

#if defined(__linux__)
// Last: its macros (None, Status, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>
#endif

namespace Frontend {

namespace {

constexpr const char* log_class = "Frontend";

// The primary display's refresh rate as the window thread read it when the window was made (0 unknown). Read
// there because only the window thread calls SDL's video functions.
std::atomic<float> primary_refresh_rate{0.0f};

int32_t MouseButtonBit(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 4;
    case SDL_BUTTON_X1:
        return 8;
    case SDL_BUTTON_X2:
        return 16;
    default:
        return 0;
    }
}

void ClearMouseMotion(MouseLook& mouse) {
    std::lock_guard lock(mouse.mutex);
    mouse.dx = 0.0f;
    mouse.dy = 0.0f;
    mouse.buttons = 0;
}

constexpr const char* no_display_hint =
    "Window: no display found: set DISPLAY (or WAYLAND_DISPLAY), run under xvfb-run, or use --cpu-only\n";

bool NoDisplaySet() {
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    return (!x11 || !x11[0]) && (!wayland || !wayland[0]);
}

#if defined(__linux__)
// The X display that DISPLAY names when no server there takes a connection (a stale variable, a session over ssh);
// empty when it is unset or opens, so that another cause of the failure gets no advice about the display.
std::string UnreachableX11Display() {
    const char* name = SDL_getenv("DISPLAY");
    if (!name || !name[0]) return {};
    Display* display = XOpenDisplay(name);
    if (!display) return name;
    XCloseDisplay(display);
    return {};
}
#endif

// What to do when SDL's video cannot start for want of a display; nothing for other causes.
void AdviseOnMissingDisplay() {
    if (NoDisplaySet()) {
        std::fputs(no_display_hint, stderr);
        return;
    }
#if defined(__linux__)
    const std::string unreachable = UnreachableX11Display();
    if (!unreachable.empty())
        std::fprintf(stderr,
                     "Window: cannot open display %s: no X server accepted the connection; run under xvfb-run, or "
                     "use --cpu-only\n",
                     unreachable.c_str());
#endif
}

#if defined(__linux__)
// Xlib's own handlers call the host's exit(), whose handlers would tear the process's statics down under the GPU and
// present threads. A lost display connection ends the run as a close does, on whichever thread Xlib noticed it.
int EndOnLostDisplay(Display*) {
    LOG_WARNING(log_class, "The display connection was lost: the run ends as at a close");
    EndRun();
}

// The X11 window whose errors mean that the window system destroyed it, and whether one came.
std::atomic<unsigned long> watched_window{0};
std::atomic<bool> watched_window_gone{false};

// A protocol error names one request that failed. One that finds the window itself no longer there means the window
// system destroyed it: the window thread ends the run at its next poll. Any other is logged and the run goes on.
int NoteXError(Display* display, XErrorEvent* error) {
    const bool no_such_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (no_such_window && error->resourceid != 0 && error->resourceid == watched_window.load()) {
        watched_window_gone.store(true);
        Upcall::MarkEnding();
        return 0;
    }
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    LOG_WARNING(log_class, "X error: {} (request {}.{}, resource 0x{:x})", text, error->request_code,
                error->minor_code, error->resourceid);
    return 0;
}
#endif

}  // namespace

MouseLook& Mouse() {
    static MouseLook state;
    return state;
}

void RemoveLastCharacter(std::string& text) {
    // Back from the last byte to the first byte that is not a continuation byte (10xxxxxx), and cut there.
    for (size_t i = text.size(); i-- > 1;) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            text.resize(i);
            return;
        }
    }
    text.clear();
}

WindowSDL::WindowSDL(int32_t width_, int32_t height_, std::string_view title)
    : RenderWindow(width_, height_), base_title(title) {
    // X11 first where both it and Wayland exist: the Vulkan side takes the X11 display and window. The user's
    // SDL_VIDEO_DRIVER still wins over this default.
#if defined(__linux__)
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "x11,wayland", SDL_HINT_DEFAULT);
#endif
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        LOG_CRITICAL("Debug", "Unreachable code!\nFailed to initialize SDL video: {}", SDL_GetError());
        AdviseOnMissingDisplay();
        unreachable_impl();
    }

    const SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, base_title.c_str());
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, SDL_WINDOWPOS_CENTERED);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, SDL_WINDOWPOS_CENTERED);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, width_);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, height_);
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_RESIZABLE_BOOLEAN, true);
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_VULKAN_BOOLEAN, true);
    window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    ASSERT_MSG(window != nullptr, "Failed to create window: {}", SDL_GetError());

    if (const char* icon_path = Common::Switch("ZELTOR_WINDOW_ICON")) {
        if (SDL_Surface* icon = SDL_LoadBMP(icon_path)) {
            SDL_SetWindowIcon(window, icon);
            SDL_DestroySurface(icon);
        }
    }

    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view driver_name = driver ? driver : "(none)";
    const SDL_PropertiesID window_props = SDL_GetWindowProperties(window);
    if (driver_name == "windows") {
        system_kind = WindowSystemType::Windows;
        window_handle = reinterpret_cast<uintptr_t>(
            SDL_GetPointerProperty(window_props, SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr));
    } else if (driver_name == "x11") {
        system_kind = WindowSystemType::X11;
        display_handle = SDL_GetPointerProperty(window_props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
        window_handle =
            static_cast<uintptr_t>(SDL_GetNumberProperty(window_props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
#if defined(__linux__)
        // After SDL's start-up, which installs handlers of its own.
        watched_window.store(static_cast<unsigned long>(window_handle));
        XSetIOErrorHandler(EndOnLostDisplay);
        XSetErrorHandler(NoteXError);
#endif
    } else if (driver_name == "wayland") {
        system_kind = WindowSystemType::Wayland;
        display_handle = SDL_GetPointerProperty(window_props, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr);
        window_handle = reinterpret_cast<uintptr_t>(
            SDL_GetPointerProperty(window_props, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr));
    } else {
        UNREACHABLE_MSG("Unsupported SDL video driver {}", driver_name);
    }

    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    const char* fullscreen = Common::Switch("ZELTOR_FULLSCREEN");
    if (fullscreen && fullscreen[0] == '1' && settings.display_mode.load() == 0) settings.display_mode.store(1);
    ApplyDisplayMode(settings.display_mode.load());

    SDL_HideCursor();

    const SDL_DisplayMode* current = SDL_GetCurrentDisplayMode(SDL_GetPrimaryDisplay());
    primary_refresh_rate.store(current ? current->refresh_rate : 0.0f);

    int pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSizeInPixels(window, &pixel_width, &pixel_height);
    width.store(pixel_width);
    height.store(pixel_height);
    LOG_INFO(log_class, "Window {}x{} on {}", pixel_width, pixel_height, driver_name);
}

void WindowSDL::ApplyDisplayMode(int32_t requested) {
    // The settings only hold 0..2; anything else is applied as windowed (once: the poll compares the stored mode).
    const int32_t mode = requested < 0 || requested > 2 ? 0 : requested;
    if (mode == 0) {
        SDL_SetWindowFullscreen(window, false);
    } else {
        const SDL_DisplayMode* exclusive = nullptr;
        if (mode == 2) exclusive = SDL_GetDesktopDisplayMode(SDL_GetDisplayForWindow(window));
        if ((mode == 2 && exclusive == nullptr) || !SDL_SetWindowFullscreenMode(window, exclusive)) {
            LOG_WARNING(log_class, "Fullscreen mode: {}", SDL_GetError());
        }
        SDL_SetWindowFullscreen(window, true);
    }
    SDL_SyncWindow(window);
    std::printf("Window: %s\n", ZeltorGraphics::DisplayModeNames[mode]);
    // Published once applied, so that a reader of the mode also sees its effects. Only this thread applies modes,
    // so the poll cannot apply it twice meanwhile.
    display_mode.store(requested);
}

void WindowSDL::BeginTextInput(std::string_view initial, std::string_view title) {
    std::lock_guard lock(text_mutex);
    text = initial;
    text_title = title;
    text_state = TextEditing;
    text_pending = true;
}

int32_t WindowSDL::PollTextInput(std::string& out) {
    std::lock_guard lock(text_mutex);
    out = text;
    return text_state;
}

bool WindowSDL::TextEntryRunning() {
    std::lock_guard lock(text_mutex);
    return text_active;
}

void WindowSDL::UpdateTextTitle() {
    if (text_active) {
        const std::string title =
            base_title + " \u2014 " + text_title + ": " + text + "_  (Enter = OK, Esc = cancel)";
        SDL_SetWindowTitle(window, title.c_str());
    } else {
        SDL_SetWindowTitle(window, base_title.c_str());
    }
    ZeltorOverlay::SetTextEntry(text_active, text_title, text);
}

void WindowSDL::EndTextEntry(int32_t state) {
    text_state = state;
    text_active = false;
    SDL_StopTextInput(window);
}

bool WindowSDL::HandleTextEntryEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_EVENT_TEXT_INPUT:
        text += event.text.text;
        break;
    case SDL_EVENT_KEY_DOWN:
        if (event.key.key == SDLK_BACKSPACE) {
            RemoveLastCharacter(text);
        } else if (event.key.key == SDLK_RETURN || event.key.key == SDLK_KP_ENTER) {
            EndTextEntry(TextAccepted);
        } else if (event.key.key == SDLK_ESCAPE) {
            EndTextEntry(TextCancelled);
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH) {
            EndTextEntry(TextAccepted);
        } else if (event.gbutton.button == SDL_GAMEPAD_BUTTON_EAST) {
            EndTextEntry(TextCancelled);
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    UpdateTextTitle();
    return true;
}

void WindowSDL::UpdateMouseCapture(bool text_entry_active) {
    MouseLook& mouse = Mouse();
    const bool wanted = mouse.enabled.load() && !mouse.focus_lost.load() && !text_entry_active &&
                        !ZeltorOverlay::CapturesInput();
    bool release = !wanted;
    if (wanted) {
        // Holding left Alt or Delete lets the pointer out while the key is down.
        const bool* keys = SDL_GetKeyboardState(nullptr);
        if (keys && (keys[SDL_SCANCODE_LALT] || keys[SDL_SCANCODE_DELETE])) {
            release = true;
        } else if (!mouse.captured.load()) {
            SDL_SetWindowRelativeMouseMode(window, true);
            mouse.captured.store(true);
            ClearMouseMotion(mouse);
        }
    }
    if (release && mouse.captured.load()) {
        SDL_SetWindowRelativeMouseMode(window, false);
        SDL_HideCursor();
        mouse.captured.store(false);
        ClearMouseMotion(mouse);
    }
}

void WindowSDL::HandleEvent(const SDL_Event& event) {
    MouseLook& mouse = Mouse();
    switch (event.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        is_open.store(false);
        break;
    case SDL_EVENT_WINDOW_DESTROYED:
        // The window system took the window away: the run ends as at a close.
        destroyed = true;
        is_open.store(false);
        break;
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        width.store(w);
        height.store(h);
        break;
    }
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
        mouse.focus_lost.store(false);
        break;
    case SDL_EVENT_WINDOW_FOCUS_LOST: {
        mouse.focus_lost.store(true);
        std::lock_guard lock(mouse.mutex);
        mouse.buttons = 0;
        break;
    }
    case SDL_EVENT_MOUSE_MOTION:
        if (mouse.captured.load()) {
            std::lock_guard lock(mouse.mutex);
            mouse.dx += event.motion.xrel;
            mouse.dy += event.motion.yrel;
        }
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        const int32_t bit = MouseButtonBit(event.button.button);
        std::lock_guard lock(mouse.mutex);
        if (event.type == SDL_EVENT_MOUSE_BUTTON_DOWN && mouse.captured.load())
            mouse.buttons |= bit;
        else
            mouse.buttons &= ~bit;
        break;
    }
    case SDL_EVENT_MOUSE_WHEEL:
        if (mouse.captured.load()) {
            float amount = event.wheel.y;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
            std::lock_guard lock(mouse.mutex);
            mouse.wheel += (amount > 0.0f) - (amount < 0.0f);
        }
        break;
    default:
        break;
    }
}

void WindowSDL::PublishPointer() {
    float gx = 0.0f, gy = 0.0f;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window, &wx, &wy);
    SDL_GetWindowSize(window, &ww, &wh);
    pointer_x.store(gx - static_cast<float>(wx));
    pointer_y.store(gy - static_cast<float>(wy));
    window_w.store(ww);
    window_h.store(wh);
    keyboard_focus.store(SDL_GetKeyboardFocus() == window);
}

bool WindowSDL::PointerInWindow(float* x, float* y, int32_t* w, int32_t* h) const {
    if (x) *x = pointer_x.load();
    if (y) *y = pointer_y.load();
    if (w) *w = window_w.load();
    if (h) *h = window_h.load();
    return keyboard_focus.load();
}

bool WindowSDL::PollEvents() {
    bool entry_active = false;
    {
        std::lock_guard lock(text_mutex);
        if (text_pending) {
            text_pending = false;
            text_active = true;
            SDL_StartTextInput(window);
            UpdateTextTitle();
        }
        entry_active = text_active;
    }
    if (!entry_active) ZeltorOverlay::UpdateTextInput(window);

    const int32_t wanted_mode = ZeltorSettings::Get().display_mode.load();
    if (wanted_mode != display_mode.load()) ApplyDisplayMode(wanted_mode);

    UpdateMouseCapture(entry_active);

#if defined(__linux__)
    if (watched_window_gone.load()) {
        destroyed = true;
        is_open.store(false);
    }
#endif
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_EVENT_KEY_DOWN) key_down_events.fetch_add(1);
        {
            std::lock_guard lock(text_mutex);
            if (text_active && HandleTextEntryEvent(event)) continue;
        }
        if (ZeltorOverlay::HandleEvent(event)) continue;
        HandleEvent(event);
    }
    PublishPointer();
    return is_open.load();
}

void RunWindowThread(int32_t width, int32_t height, std::string title,
                     const std::function<void(WindowSDL*)>& publish) {
    Common::SetCurrentThreadName("zeltor:window");
    // A closed terminal, Ctrl+C and a termination request end the run as a close does; this thread looks for them
    // at each poll. Before SDL starts, so that it leaves the handlers alone.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!platform::end_requests_install())
        LOG_WARNING(log_class, "Signals end the process at once: {}", std::strerror(errno));
    // Lives as long as the process: other threads keep reading it until the process ends.
    WindowSDL* window = new WindowSDL(width, height, title);
    publish(window);
    while (window->PollEvents() && !platform::end_request_signal()) SDL_Delay(2);
    Upcall::MarkEnding();
    if (const int signal = platform::end_request_signal())
        std::printf("Window: %s received: the run ends as at a close\n", platform::end_request_name(signal));
    else if (window->Destroyed())
        LOG_WARNING(log_class, "The window was destroyed by the window system: the run ends as at a close");
    else
        LOG_INFO(log_class, "Window closed by user");
    EndRun();
}

void EndRun() {
    static std::atomic<bool> ending{false};
    Upcall::MarkEnding();
    // Another thread is ending the process: one report, one save.
    if (ending.exchange(true)) Upcall::AwaitEnd();
    Upcall::Report();
    std::fflush(stdout);
    std::fflush(stderr);
    Upcall::Terminate(0);
}

uint32_t RoundRefreshRate(float rate) {
    return rate > 0.0f ? static_cast<uint32_t>(rate + 0.5f) : 60;
}

}  // namespace Frontend

uint32_t ZeltorDisplayRefreshHz() {
    static const uint32_t hz = [] {
        const uint32_t rounded = Frontend::RoundRefreshRate(Frontend::primary_refresh_rate.load());
        std::printf("GPU: vblank follows the display refresh rate, %u Hz\n", rounded);
        return std::max<uint32_t>(rounded, 60);
    }();
    return hz;
}
