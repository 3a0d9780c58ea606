// The overlay's input: the menu key, the controller chord (right stick with the left trigger), the screenshot and
// capture keys, the open state of the two menus, ImGui's keyboard, text, mouse and pad input, and the quick menu.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_video.h>
#include <imgui.h>

#include "common/elf_info.h"
#include "common/switches.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "gpu/shim/capture_hooks.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"

namespace ZeltorOverlay {

using namespace Detail;

namespace {

// Whether the right stick is held, kept up to date even while no menu is open, so that the chord
// can open one.
bool r3_down = false;  // window thread
bool quick_menu_fresh = true;  // the quick menu's next frame is its first since it opened (under imgui_mutex)
bool l2_down = false;
// SDL reports a trigger as 0 to 32767, so this is a little under half way.
constexpr int16_t kTriggerThreshold = 16000;

}  // namespace

// An unset or empty switch takes the fallback silently; a name SDL does not know is reported first
// and then takes the fallback too.
SDL_Keycode Detail::KeyFromSwitch(Common::SwitchName name, SDL_Keycode fallback) {
    const char* text = Common::Switch(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    const SDL_Keycode key = SDL_GetKeyFromName(text);
    if (key != SDLK_UNKNOWN)
        return key;
    Common::ReportNotTaken(name, "an SDL key name such as Insert or F12",
                           std::string("the default ") + SDL_GetKeyName(fallback) + " applies");
    return fallback;
}

namespace {

// Read once and then fixed for the run, so a later change of the switch has no effect.
SDL_Keycode MenuKey() {
    static const SDL_Keycode key = KeyFromSwitch("ZELTOR_MENU_KEY", SDLK_INSERT);
    return key;
}

SDL_Keycode ScreenshotKey() {
    // The default gives way to the menu key: if that is F12, screenshots move to F11.
    static const SDL_Keycode key = KeyFromSwitch("ZELTOR_SCREENSHOT_KEY", MenuKey() == SDLK_F12 ? SDLK_F11 : SDLK_F12);
    return key;
}

bool CaptureKeyEnabled() {
    static const bool enabled = [] {
        const char* text = Common::Switch("ZELTOR_FRAME_CAPTURE_KEY");
        // Only the first character counts, and it has to be 1.
        return text != nullptr && text[0] == '1';
    }();
    return enabled;
}

// SDL gives mouse positions in window units while ImGui works in pixels here. At a density of 2, x
// = 400 becomes 800. An unknown window or a density of 0 counts as 1, so positions never collapse
// to zero.
float PixelDensity(SDL_WindowID id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    const float density = window != nullptr ? SDL_GetWindowPixelDensity(window) : 0.0f;
    return density > 0.0f ? density : 1.0f;
}

// Buttons are matched by position and not by their printed letter. The stick buttons are not in
// the table, so they give ImGuiKey_None and HandleEvent does not pass them to ImGui.
ImGuiKey GamepadKey(int button) {
    static constexpr std::pair<int, ImGuiKey> table[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, ImGuiKey_GamepadFaceDown},
        {SDL_GAMEPAD_BUTTON_EAST, ImGuiKey_GamepadFaceRight},
        {SDL_GAMEPAD_BUTTON_WEST, ImGuiKey_GamepadFaceLeft},
        {SDL_GAMEPAD_BUTTON_NORTH, ImGuiKey_GamepadFaceUp},
        {SDL_GAMEPAD_BUTTON_BACK, ImGuiKey_GamepadBack},
        {SDL_GAMEPAD_BUTTON_START, ImGuiKey_GamepadStart},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, ImGuiKey_GamepadL1},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, ImGuiKey_GamepadR1},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, ImGuiKey_GamepadDpadUp},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, ImGuiKey_GamepadDpadDown},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, ImGuiKey_GamepadDpadLeft},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, ImGuiKey_GamepadDpadRight},
    };
    for (const auto& [sdl, key] : table)
        if (sdl == button)
            return key;
    return ImGuiKey_None;
}

void OpenMenu() {
    // The exchange lets only the call that really opens the menu go on; a second one would restart
    // the comparison and lose track of changes already made.
    if (menu_open.exchange(true))
        return;
    // What the menu's save compares with: only the player's changes from here on go into the file.
    ZeltorSettings::StartEditing();
    SetSoftwareCursor(true);
    // Menu selects this tab in its next frame and then resets the request.
    requested_tab = ZeltorSettings::Get().menu_tab.load();
}

// True means the key is used up and must not reach the game. The order matters: the screenshot,
// capture and menu keys work with every menu closed, Escape and the rest only while one is active.
bool HandleKey(const SDL_KeyboardEvent& key, bool active) {
    if (key.key == ScreenshotKey()) {
        // Repeats and the release are swallowed without another picture, so holding the key takes
        // one.
        if (key.down && !key.repeat)
            VideoCore::RequestScreenshot(1);
        return true;
    }
    // Only a fresh press can trigger the shortcuts below; repeats and releases go on to the
    // forwarding at the end.
    if (key.down && !key.repeat) {
        if (CaptureKeyEnabled() && key.key == SDLK_F9) {
            Vulkan::FrameCapture::RequestCapture();
            return true;
        }
        if (key.key == MenuKey()) {
            ToggleMenu();
            return true;
        }
        if (!active)
            return false;
        if (key.key == SDLK_ESCAPE) {
            // Escape closes the quick menu if it is open and otherwise the settings menu.
            if (quick_open.load())
                CloseQuickMenu();
            else
                SetOpen(false);
            return true;
        }
    }
    if (!active)
        return false;
    ImGuiIO& io = ImGui::GetIO();
    // The modifiers go in before the key itself, so that ImGui sees a combination such as Ctrl
    // with a key as one.
    io.AddKeyEvent(ImGuiMod_Ctrl, (key.mod & SDL_KMOD_CTRL) != 0);
    io.AddKeyEvent(ImGuiMod_Shift, (key.mod & SDL_KMOD_SHIFT) != 0);
    io.AddKeyEvent(ImGuiMod_Alt, (key.mod & SDL_KMOD_ALT) != 0);
    // A key without a counterpart in ImGui is still used up, so it cannot act in the game behind
    // the menu.
    const ImGuiKey mapped = static_cast<ImGuiKey>(KeyFromSdl(key.key));
    if (mapped != ImGuiKey_None)
        io.AddKeyEvent(mapped, key.down);
    return true;
}

}  // namespace

void Detail::SetSoftwareCursor(bool on) {
    // Until the overlay is initialized there may be no ImGui context for GetIO to use.
    if (initialized)
        ImGui::GetIO().MouseDrawCursor = on;
}

// Can be called at each close, since without a changed setting it writes nothing.
void Detail::SaveIfDirty() {
    if (!dirty)
        return;
    dirty = false;
    SaveSettings();
}

void Detail::ToggleMenu() {
    // From the quick menu the menu key leads on to the settings and does not close everything. The
    // quick menu goes first, so that its changes are saved before OpenMenu starts a new
    // comparison.
    if (quick_open.load()) {
        CloseQuickMenu();
        OpenMenu();
        return;
    }
    if (!menu_open.load()) {
        OpenMenu();
        return;
    }
    SetOpen(false);
}

void Detail::SetOpen(bool open) {
    if (open) {
        OpenMenu();
        return;
    }
    // Only the call that finds the menu open restores the cursor and saves; closing a closed menu
    // does nothing.
    if (!menu_open.exchange(false))
        return;
    SetSoftwareCursor(false);
    SaveIfDirty();
}

void Detail::CloseQuickMenu() {
    quick_menu_fresh = true;
    // While the settings menu is open the save is left to SetOpen, which runs when that one
    // closes.
    if (quick_open.exchange(false) && !menu_open.load())
        SaveIfDirty();
}

// Saves without looking at the dirty flag, then asks for the exit through SDL's event queue, so
// the program ends the way it does for a closed window.
void Detail::ExitGame() {
    SaveSettings();
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
}

// Holds the keys for moving, editing and switching tabs. Letters other than E and Q are left out,
// because typed text arrives as text events. Gives ImGuiKey_None for a key that is not in the
// table.
int KeyFromSdl(int32_t sdl_key) {
    static constexpr std::pair<SDL_Keycode, ImGuiKey> table[] = {
        {SDLK_BACKSPACE, ImGuiKey_Backspace},   {SDLK_TAB, ImGuiKey_Tab},
        {SDLK_RETURN, ImGuiKey_Enter},          {SDLK_ESCAPE, ImGuiKey_Escape},
        {SDLK_SPACE, ImGuiKey_Space},           {SDLK_E, ImGuiKey_E},
        {SDLK_Q, ImGuiKey_Q},                   {SDLK_DELETE, ImGuiKey_Delete},
        {SDLK_HOME, ImGuiKey_Home},             {SDLK_END, ImGuiKey_End},
        {SDLK_PAGEUP, ImGuiKey_PageUp},         {SDLK_PAGEDOWN, ImGuiKey_PageDown},
        {SDLK_RIGHT, ImGuiKey_RightArrow},      {SDLK_LEFT, ImGuiKey_LeftArrow},
        {SDLK_DOWN, ImGuiKey_DownArrow},        {SDLK_UP, ImGuiKey_UpArrow},
        {SDLK_KP_ENTER, ImGuiKey_KeypadEnter},  {SDLK_LCTRL, ImGuiKey_LeftCtrl},
        {SDLK_LSHIFT, ImGuiKey_LeftShift},      {SDLK_LALT, ImGuiKey_LeftAlt},
        {SDLK_RCTRL, ImGuiKey_RightCtrl},       {SDLK_RSHIFT, ImGuiKey_RightShift},
        {SDLK_RALT, ImGuiKey_RightAlt},
    };
    for (const auto& [sdl, key] : table)
        if (static_cast<int32_t>(sdl) == sdl_key)
            return key;
    return ImGuiKey_None;
}

const std::string& MenuKeyName() {
    ScreenshotKey();  // read at start with the menu key, so that an unknown name of either is said then
    // The string is a copy, so the reference given out stays valid whatever SDL does with its own
    // name buffer.
    static const std::string name = SDL_GetKeyName(MenuKey());
    return name;
}

// Picks one of the three texts by ZELTOR_GLYPHS, which is read once. An unset or unknown value
// gives the shapes. The pointer returned is one of the arguments, so it lives only as long as they
// do.
const char* PadText(const char* shapes, const char* letters, const char* swapped_letters) {
    enum class Style { Shapes, Letters, SwappedLetters };
    static const Style style = [] {
        const char* text = Common::Switch("ZELTOR_GLYPHS");
        const std::string_view name = text != nullptr ? text : "";
        return name == "xbox" ? Style::Letters : name == "nintendo" ? Style::SwappedLetters : Style::Shapes;
    }();
    switch (style) {
    case Style::Letters:
        return letters;
    case Style::SwappedLetters:
        return swapped_letters;
    default:
        return shapes;
    }
}

// Returns true when the overlay has used the event up. The mutex is held throughout, so the
// helpers called from here must not lock it again.
bool HandleEvent(const SDL_Event& event) {
    std::lock_guard lock(imgui_mutex);
    if (!initialized)
        return false;
    // An open choice list takes the events before everything else, except while the settings menu
    // is open on top of it.
    if (choice_active.load() && !menu_open.load())
        return HandleChoiceEvent(event);
    const bool active = menu_open.load() || quick_open.load();
    ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
        return HandleKey(event.key, active);
    case SDL_EVENT_TEXT_INPUT:
        if (!active)
            return false;
        io.AddInputCharactersUTF8(event.text.text);
        return true;
    case SDL_EVENT_MOUSE_MOTION: {
        if (!active)
            return false;
        const float density = PixelDensity(event.motion.windowID);
        io.AddMousePosEvent(event.motion.x * density, event.motion.y * density);
        return true;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        if (!active)
            return false;
        static constexpr int buttons[] = {-1, 0, 2, 1};  // SDL left, middle, right to ImGui 0, 2, 1
        // Other mouse buttons are swallowed but not forwarded, which also keeps the index inside
        // the table.
        if (event.button.button >= 1 && event.button.button <= 3)
            io.AddMouseButtonEvent(buttons[event.button.button], event.button.down);
        return true;
    }
    case SDL_EVENT_MOUSE_WHEEL:
        if (!active)
            return false;
        io.AddMouseWheelEvent(event.wheel.x, event.wheel.y);
        return true;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        if (event.gaxis.axis != SDL_GAMEPAD_AXIS_LEFT_TRIGGER)
            return false;
        // Fires only on the way past the threshold with the stick held. Values of 12000, 17000 and
        // 20000 toggle the menu once, at 17000, because l2_down is set from then on.
        if (event.gaxis.value > kTriggerThreshold && !l2_down && r3_down) {
            l2_down = true;
            ToggleMenu();
            return true;
        }
        // Trigger movements outside the chord are noted but still passed on.
        l2_down = event.gaxis.value > kTriggerThreshold;
        return false;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
        const bool down = event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_RIGHT_STICK) {
            // Noted before the check for an open menu, so a release is never missed there.
            // Together with the trigger case this lets the two parts of the chord be pressed in
            // either order.
            r3_down = down;
            if (down && l2_down) {
                ToggleMenu();
                return true;
            }
        }
        if (!active)
            return false;
        const ImGuiKey key = GamepadKey(event.gbutton.button);
        if (key != ImGuiKey_None)
            io.AddKeyEvent(key, down);
        return true;
    }
    default:
        return false;
    }
}

// Reads atomics only, so it can be asked without the mutex. A text entry counts as well, although
// HandleEvent does not deal with it.
bool CapturesInput() {
    return menu_open.load() || quick_open.load() || text_entry_active.load() || choice_active.load();
}

void OpenQuickMenu() {
    // The exchange stands last, so the flag is raised only when the other conditions hold, and
    // editing starts only if the quick menu was really closed before.
    if (initialized && !menu_open.load() && !quick_open.exchange(true))
        ZeltorSettings::StartEditing();
}

// Follows ImGui's wish for text input, so that SDL sends text events only while a field of the
// settings menu is being edited.
void UpdateTextInput(SDL_Window* window) {
    bool wants = false;
    {
        std::lock_guard lock(imgui_mutex);
        if (initialized && menu_open.load())
            wants = ImGui::GetIO().WantTextInput;
    }
    // Acts only on a difference from SDL's state, so calling this often does not start or stop the
    // input again. The mutex is already released here.
    if (window == nullptr || wants == SDL_TextInputActive(window))
        return;
    if (wants)
        SDL_StartTextInput(window);
    else
        SDL_StopTextInput(window);
}

void Detail::QuickMenu() {
    // Reads and clears the flag in one step; CloseQuickMenu sets it again for the next opening.
    const bool first = std::exchange(quick_menu_fresh, false);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    bool resume = false;
    if (ImGui::Begin("##quick_menu", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        const std::string_view title =
            Common::ElfInfo::Instance().IsFilled() ? Common::ElfInfo::Instance().Title() : std::string_view{};
        // The temporary string adds the terminating zero that a string_view does not promise, and
        // it lives until the call returns.
        ImGui::TextUnformatted(title.empty() ? "Game" : std::string(title).c_str());
        ImGui::Separator();
        const ImVec2 size(280.0f * base_scale, 0.0f);
        if (first) {
            // With the cursor shown, Cross (A) or Space picks the focused button straight away.
            ImGui::SetKeyboardFocusHere();
            ImGui::SetNavCursorVisible(true);
        }
        resume = ImGui::Button("Resume", size);
        // Also the item that navigation starts from whenever the window (re)appears.
        ImGui::SetItemDefaultFocus();
        if (ImGui::Button("Settings", size)) {
            // Close before open, as in ToggleMenu, so that the save comes before the new
            // comparison starts.
            CloseQuickMenu();
            OpenMenu();
        }
        if (ImGui::Button("Exit game", size))
            ExitGame();
        ImGui::TextDisabled("%s", PadText("Cross: choose    Circle: back", "A: choose    B: back",
                                          "B: choose    A: back"));
    }
    ImGui::End();
    // Asked after End, so the window is complete before its state changes. If Settings has already
    // closed the menu, the second close finds nothing to do.
    if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) || ImGui::IsKeyPressed(ImGuiKey_Escape, false) ||
        resume)
        CloseQuickMenu();
}

}  // namespace ZeltorOverlay
