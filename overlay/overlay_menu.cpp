// The settings menu: its window and tab bar, the row helpers every tab uses, the footer (help line, restart line,
// exit and close) and the first tab in its two forms: "Game" for the game with gameplay hooks, "Controls" for the
// other.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <imgui.h>

#include "common/elf_info.h"
#include "common/switches.h"
#include "common/upcalls.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"

namespace ZeltorOverlay {

using namespace Detail;

namespace {

// Help of the row hovered or focused in this frame. Menu clears it before the rows are drawn,
// NoteHelp sets it and Footer shows it.
const char* footer_help = nullptr;        // under imgui_mutex
// The lines the last Footer drew, held as pointers and not as copies; rebuilt by each Footer.
std::vector<const char*> footer_lines;    // under imgui_mutex
// Empty while the last save succeeded.
std::string save_failure;                 // under imgui_mutex
constexpr const char* kUnavailable = "Unavailable: game version or code signature mismatch.";
constexpr const char* kNoCamera = "Unavailable: the game's camera code was not found in this eboot.bin.";
constexpr ImVec4 kWarningColor(0.85f, 0.72f, 0.45f, 1.0f);

// The label cell, then the control's cell at full width.
void BeginRow(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // Lowers the label so that it lines up with the text inside the taller control beside it.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableSetColumnIndex(1);
    // A tiny negative width means up to the right edge. It applies to the next item only, so the
    // control has to follow at once.
    ImGui::SetNextItemWidth(-FLT_MIN);
}

}  // namespace

// Counts the settings whose value differs from the one the game started with. Each comparison adds
// 0 or 1, and setting a value back takes its change out of the count again.
int Detail::RestartCount() {
    const ZeltorSettings::Values& v = ZeltorSettings::Get();
    int n = (v.render_resolution.load() != v.render_resolution_at_start.load()) +
            (v.engine_fps.load() != v.engine_fps_at_start.load()) +
            (v.deferred_readback.load() != v.deferred_readback_at_start.load()) +
            (v.stale_readback.load() != v.stale_readback_at_start.load()) +
            (v.anisotropy.load() != v.anisotropy_at_start.load());
    for (size_t i = 0; i < v.effects.size(); ++i)
        n += v.effects[i].load() != v.effects_at_start[i].load();
    // Frame generation counts only when it was off at the start and is on now: from 0 to 2 adds
    // one, from 2 to 0 adds nothing.
    return n + (v.frame_gen_at_start.load() == 0 && v.frame_gen.load() != 0);
}

// One change reads "1 change needs a restart", three read "3 changes need a restart"; the verb
// takes its s exactly when the noun does not.
std::string Detail::RestartLine(int count) {
    char text[96];
    std::snprintf(text, sizeof(text), "%d change%s need%s a restart (unsaved progress is lost).", count,
                  count == 1 ? "" : "s", count == 1 ? "s" : "");
    return text;
}

int Detail::RoundFov(int value) {
    // Rounds to the nearest multiple of 5 in integer arithmetic: 97 gives 99 / 5 * 5 = 95, and 98
    // gives 100. The clamp then holds the result between 80 and 150.
    return std::clamp((value + 2) / 5 * 5, 80, 150);
}

namespace {

// The height the footer's failed-save line takes above the help line; 0 while saves succeed.
float FailureHeight() {
    if (save_failure.empty())
        return 0.0f;
    const float width = ImGui::GetContentRegionAvail().x;
    // Measured with the wrap width Footer's text will have, so a message that takes several lines
    // gets its full height.
    return ImGui::CalcTextSize(save_failure.c_str(), nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y;
}

// True when "Close" was clicked.
bool Footer() {
    ImGui::Separator();
    // A failed save stays in view while a row is hovered or focused: the row's help goes below it, and only the
    // general line gives way to it.
    footer_lines.clear();
    // The message goes through "%s" because it contains a path, in which a percent sign would
    // otherwise be read as a format.
    if (!save_failure.empty()) {
        footer_lines.push_back(save_failure.c_str());
        ImGui::PushStyleColor(ImGuiCol_Text, kWarningColor);
        ImGui::TextWrapped("%s", save_failure.c_str());
        ImGui::PopStyleColor();
    }
    const char* help = footer_help;
    if (help == nullptr && save_failure.empty())
        help = PadText("L1 / R1 or Q / E: switch tabs. Settings are saved automatically.",
                       "LB / RB or Q / E: switch tabs. Settings are saved automatically.",
                       "L / R or Q / E: switch tabs. Settings are saved automatically.");
    if (help != nullptr) {
        footer_lines.push_back(help);
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", help);
        ImGui::PopStyleColor();
    }
    const int n = RestartCount();
    if (n > 0) {
        ImGui::TextColored(kWarningColor, "%s", RestartLine(n).c_str());
        ImGui::SameLine();
        const char* command = Common::Switch("ZELTOR_RESTART_COMMAND");
        // Without a restart command the line still tells of the pending changes, but the button
        // cannot be pressed.
        ImGui::BeginDisabled(command == nullptr);
        if (ImGui::Button("Apply and restart")) {
            ZeltorSettings::Get().restart_unconfirmed = true;
            // Saved before the restart is asked for, because the new run has to find the changed
            // settings in the file.
            SaveSettings();
            Upcall::Restart();
        }
        ImGui::EndDisabled();
    } else {
        // Fills the place of the restart line, so that the buttons below stay put when the first
        // change appears.
        ImGui::NewLine();
    }
    if (ImGui::Button("Exit game"))
        ExitGame();
    ImGui::SameLine();
    // The width Button will give itself: the text and the padding on both sides.
    const float close_width = ImGui::CalcTextSize("Close").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    // Moves to the right edge: at x = 100 with 600 left and a button of 50, Close starts at 650.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - close_width);
    return ImGui::Button("Close");
}

struct CheatRow {
    const char* label;
    const char* help;
};
// The place in this table is a contract: entry i belongs to bit i of cheats_hooked and to
// cheats[i]. Max red orbs is entry 4, so its bit is 1 << 4 = 16, and GameTab uses that number
// directly. Moving an entry would make a row switch another cheat.
constexpr std::array<CheatRow, 7> kCheats{{
    {"Infinite health", "Health stays full. Only Tavrin is protected. Turning it off does not undo past refills."},
    {"Infinite magic", "Magic stays full."},
    {"Infinite item meter", "The item meter (bow, Ithren' head, boots) stays full."},
    {"Infinite Rage of Velmora", "Rage of Velmora stays full."},
    {"Max red orbs", "Red orbs stay at the maximum."},
    {"Unlock Very Hard", "Enable before opening New Game. Does not change an existing save difficulty."},
    {"Infinite Double Jumps", "Repeat air jumps without landing. Turn off for normal movement."},
}};

void GameTab() {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    const uint32_t cheats = v.cheats_hooked.load();
    // With no cheat hooked the section is left out altogether; with some hooked, the others stay
    // visible but disabled and say why.
    if (cheats != 0 && BeginSection("Cheats")) {
        for (size_t i = 0; i < kCheats.size(); ++i) {
            const bool available = (cheats & (1u << i)) != 0;
            ImGui::BeginDisabled(!available);
            CheckRow(kCheats[i].label, v.cheats[i], available ? kCheats[i].help : kUnavailable);
            ImGui::EndDisabled();
        }
        EndSection();
    }
    if (BeginSection("Controller")) {
        SliderRow("Vibration", v.vibration, 0, 100, "%d%%", "Strength of the controller's vibration. 0% turns it off.");
        EndSection();
    }
    const bool orbs = v.orbs_hooked.load();
    const bool pickup = v.pickup_hooked.load();
    const bool damage = v.damage_hooked.load();
    const bool health = v.enemy_health_hooked.load();
    // Leaves out the multipliers and the HUD section when none of their hooks is in place, for
    // example when only cheats are available.
    if (!(orbs || pickup || damage || health))
        return;
    ImGui::SeparatorText("Multipliers");
    if (ImGui::Button("Reset all to 1x")) {
        // All six multipliers have to be in this list, or "all" in the button's label would no
        // longer hold.
        for (std::atomic<float>* m : {&v.red_orb_multiplier, &v.green_orb_multiplier, &v.blue_orb_multiplier,
                                      &v.gold_orb_multiplier, &v.damage_dealt, &v.damage_taken})
            m->store(1.0f);
        dirty = true;
    }
    NoteHelp("Every multiplier back to 1x (the game's normal values).");
    // Not made with BeginSection, because the reset button stands between the heading and the
    // table.
    if (ImGui::BeginTable("##multipliers", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
        // The cheat overrides the multiplier only if it is both hooked and switched on.
        const bool max_orbs = (cheats & (1u << 4)) != 0 && v.cheats[4].load();
        ImGui::BeginDisabled(!orbs || max_orbs);
        // The missing hook is named first, since turning the cheat off would not help then.
        MultiplierRow("Red orbs", v.red_orb_multiplier,
                      !orbs      ? kUnavailable
                      : max_orbs ? "Turn off Max red orbs to use the multiplier."
                                 : "Red orbs gained. Orbs you have and prices stay the same.");
        ImGui::EndDisabled();
        // One hook serves the green, blue and gold rows, so they are enabled or disabled together.
        ImGui::BeginDisabled(!pickup);
        MultiplierRow("Green orbs (health)", v.green_orb_multiplier,
                      pickup ? "Health from each green orb. The bar stays within its maximum." : kUnavailable);
        MultiplierRow("Blue orbs (magic)", v.blue_orb_multiplier,
                      pickup ? "Magic from each blue orb. The bar stays within its maximum." : kUnavailable);
        MultiplierRow("Gold orbs (Rage of Velmora)", v.gold_orb_multiplier,
                      pickup ? "Rage of Velmora from each gold orb. The bar stays within its maximum."
                             : kUnavailable);
        ImGui::EndDisabled();
        ImGui::BeginDisabled(!damage);
        MultiplierRow("Damage dealt", v.damage_dealt, damage ? "Damage Tavrin does to enemies." : kUnavailable);
        MultiplierRow("Damage taken", v.damage_taken, damage ? "Damage Tavrin takes." : kUnavailable);
        ImGui::EndDisabled();
        ImGui::EndTable();
    }
    if (BeginSection("HUD")) {
        ImGui::BeginDisabled(!health);
        CheckRow("Enemy health bar", v.enemy_health_bar,
                 health ? "A thin bar at the top for the last enemy hit." : kUnavailable);
        ImGui::EndDisabled();
        EndSection();
    }
}

void ControlsTab() {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    if (BeginSection("Mouse")) {
        BeginRow("Sensitivity");
        float sens = v.mouse_sens.load();
        if (ImGui::SliderFloat("##Sensitivity", &sens, 0.2f, 4.0f, "%.1f", ImGuiSliderFlags_AlwaysClamp)) {
            // Clamped once more before storing, so the setting keeps to its range whatever the
            // widget returns.
            v.mouse_sens = std::clamp(sens, 0.2f, 4.0f);
            dirty = true;
        }
        NoteHelp("How far the camera turns for the mouse's motion (about 1 is recommended).");
        SliderRow("Fast turns", v.mouse_turn_boost, 1, 12, "x%d",
                  "Raises the game's turn speed limit while the mouse moves (x6 by default).");
        CheckRow("Invert Y axis", v.mouse_invert, "Moving the mouse up looks down.");
        EndSection();
    }
    if (BeginSection("Camera")) {
        // Loaded once, so that the check for null, the write and the help text all go by the same
        // pointer. Null means the camera code was not found.
        float* fov = fov_cell.load();
        BeginRow("Field of view (FOV)");
        ImGui::BeginDisabled(fov == nullptr);
        int value = v.fov.load();
        if (ImGui::SliderInt("##Field of view (FOV)", &value, 80, 150, "%d%%", ImGuiSliderFlags_AlwaysClamp)) {
            // The slider moves in single percents and the setting in steps of five: dragging to
            // 103 stores 105. Movement within one step therefore changes nothing and does not mark
            // the settings as dirty.
            const int rounded = RoundFov(value);
            if (rounded != v.fov.load()) {
                v.fov = rounded;
                dirty = true;
            }
            if (fov != nullptr)
                *fov = FovCellValue(v.fov.load());
        }
        NoteHelp(fov != nullptr ? "Percent of the game's horizontal field of view (100% = as on PS4); aiming zoom "
                                  "widens in the same proportion."
                                : kNoCamera);
        ImGui::EndDisabled();
        // Tested apart from the field of view, so one of the two rows can work without the other.
        const bool shake = shake_cell.load() != nullptr;
        ImGui::BeginDisabled(!shake);
        CheckRow("Camera shake", v.camera_shake,
                 shake ? "Shaking from explosions, hits and the like. Weapon recoil stays." : kNoCamera);
        ImGui::EndDisabled();
        EndSection();
    }
    if (BeginSection("Controller")) {
        SliderRow("Vibration", v.vibration, 0, 100, "%d%%", "0% turns vibration off.");
        SliderRow("Stick dead zone", v.pad_dead_zone, 0, 30, "%d%%",
                  "Raise it if the camera or character moves on its own (worn stick).");
        SliderRow("Controller speaker", v.pad_speaker, 0, 100, "%d%%",
                  "Sounds the PS4 sends to the controller's speaker; here they play on your speakers.");
        CheckRow(PadText("Hold Share for the quick menu", "Hold View for the quick menu", "Hold - for the quick menu"),
                 v.quick_menu,
                 "Holding it about a second opens Resume / Settings / Exit game; a short press still clicks the "
                 "touchpad.");
        CheckRow("Tips at startup", v.quick_menu_hint,
                 "A short note when the game starts: the VRELL (hold Delete and move the mouse) and the quick menu.");
        EndSection();
    }
    if (BeginSection("Keyboard and mouse")) {
        static constexpr const char* prompts[] = {"Last device used", "Keyboard and mouse", "PS4"};
        // With no list of values the stored number is the place in prompts: 0, 1 or 2. Reordering
        // the labels would change what saved settings mean.
        ChoiceRow("Button prompts", v.prompt_style, prompts, nullptr, 3,
                  "Gameplay button icons: the keys bound to them (Controls in the launcher) or the PS4 buttons. "
                  "Sticks and the touchpad keep their PS4 icons.");
        EndSection();
    }
    ImGui::TextDisabled("VRELL drone: hold Delete and move the mouse (a finger on the touchpad).");
    ImGui::TextDisabled("Keys can be changed in the launcher (Controls).");
}

// The numbers are those of the tabs array in Menu and of the stored menu_tab, so all three have to
// keep the same order.
void TabBody(int tab) {
    switch (tab) {
    case 0:
        SkarvelMenu() ? ControlsTab() : GameTab();
        break;
    case 1:
        ImageTab();
        break;
    case 2:
        PerformanceTab();
        break;
    default:
        OverlayTab();
        break;
    }
}

}  // namespace

// Keeps the outcome for the footer: a success clears an earlier failure, while a failure stays
// there until a save works and is shown as a notice as well, because the menu may already be
// closed.
void Detail::SaveSettings() {
    if (ZeltorSettings::Save()) {
        save_failure.clear();
        return;
    }
    save_failure = "Settings could not be saved to " + ZeltorSettings::Path() + "; changes last until the game ends.";
    ShowNotice(save_failure, 6000);
}

const std::string& Detail::SaveFailure() {
    return save_failure;
}

// True when no gameplay hook of any kind is in place. Menu names the first tab by this once, while
// TabBody asks again in each frame, so the hooks have to be settled before the menu is first
// drawn.
bool Detail::SkarvelMenu() {
    const ZeltorSettings::Values& v = ZeltorSettings::Get();
    return v.cheats_hooked.load() == 0 && !v.orbs_hooked.load() && !v.pickup_hooked.load() &&
           !v.damage_hooked.load() && !v.enemy_health_hooked.load();
}

// Null while no row is hovered or focused.
const char* Detail::FooterHelp() {
    return footer_help;
}

const std::vector<const char*>& Detail::FooterLines() {
    return footer_lines;
}

// Looks at ImGui's last item, so it has to come right after the widget it explains. Disabled
// widgets count for hovering, which is how an unavailable row can give its reason.
void Detail::NoteHelp(const char* help) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ImGui::IsItemFocused())
        footer_help = help;
}

// The title is also the table's ID, so two sections of one tab need different titles. EndSection
// may be called only if this returned true.
bool Detail::BeginSection(const char* title) {
    ImGui::SeparatorText(title);
    if (!ImGui::BeginTable(title, 2, ImGuiTableFlags_SizingStretchProp))
        return false;
    // The weights split the width: of 500 pixels, about 260 go to the labels and 240 to the
    // controls.
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
    return true;
}

void Detail::EndSection() {
    ImGui::EndTable();
}

void Detail::SliderRow(const char* label, std::atomic<int32_t>& setting, int min, int max, const char* format,
                       const char* help) {
    BeginRow(label);
    // Each slider has the same "##slider" name, so the label on the ID stack is what tells the
    // rows apart.
    ImGui::PushID(label);
    // Limits only what is shown; a stored value outside the range stays as it is until the player
    // moves the slider.
    int value = std::clamp(setting.load(), min, max);
    if (ImGui::SliderInt("##slider", &value, min, max, format, ImGuiSliderFlags_AlwaysClamp)) {
        setting = std::clamp(value, min, max);
        dirty = true;
    }
    NoteHelp(help);
    ImGui::PopID();
}

void Detail::CheckRow(const char* label, std::atomic<bool>& setting, const char* help) {
    BeginRow(label);
    ImGui::PushID(label);
    // ImGui needs a plain bool to write to, so the atomic is copied out and stored back only on a
    // click.
    bool value = setting.load();
    if (ImGui::Checkbox("##check", &value)) {
        setting = value;
        dirty = true;
    }
    NoteHelp(help);
    ImGui::PopID();
}

// Returns true in the frame in which an entry is picked, even if it was the current one. There
// must be at least one label, since labels[0] serves as the default.
bool Detail::ChoiceRow(const char* label, std::atomic<int32_t>& setting, const char* const* labels,
                       const int* values, int count, const char* help) {
    BeginRow(label);
    ImGui::PushID(label);
    // Without a values array an entry stands for its own index.
    const auto value_of = [values](int i) { return values != nullptr ? values[i] : i; };
    // A stored value that matches no entry shows the first one. With values 1, 2 and 4, a setting
    // of 4 shows entry 2, and a setting of 3 shows entry 0. The setting itself is not changed by
    // this.
    int shown = 0;
    for (int i = 0; i < count; ++i)
        if (value_of(i) == setting.load())
            shown = i;
    bool picked = false;
    if (ImGui::BeginCombo("##choice", labels[shown])) {
        for (int i = 0; i < count; ++i)
            if (ImGui::Selectable(labels[i], i == shown)) {
                setting = value_of(i);
                dirty = true;
                picked = true;
            }
        ImGui::EndCombo();
    }
    NoteHelp(help);
    ImGui::PopID();
    return picked;
}

void Detail::MultiplierRow(const char* label, std::atomic<float>& setting, const char* help) {
    BeginRow(label);
    ImGui::PushID(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The width of the "1x" button, taken off the slider so that both fit in the cell; this
    // replaces the full width set by BeginRow.
    const float button = ImGui::CalcTextSize("1x").x + 2.0f * style.FramePadding.x;
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - button - style.ItemInnerSpacing.x));
    float value = setting.load();
    // On the logarithmic scale from 0.1 to 100, the normal 1x lies one third of the way along, so
    // small factors are as easy to set as large ones.
    if (ImGui::SliderFloat("##multiplier", &value, 0.1f, 100.0f, "%.2fx",
                           ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp)) {
        // A value that is not a number would pass through clamp unchanged, so it is caught first
        // and becomes 1x.
        setting = std::isfinite(value) ? std::clamp(value, 0.1f, 100.0f) : 1.0f;
        dirty = true;
    }
    NoteHelp(help);
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    if (ImGui::SmallButton("1x")) {
        setting = 1.0f;
        dirty = true;
    }
    // Called a second time because the button is an item of its own; otherwise the help would
    // vanish when the pointer moves onto it.
    NoteHelp(help);
    ImGui::PopID();
}

void Detail::TextRow(const char* label, const char* text) {
    BeginRow(label);
    ImGui::TextDisabled("%s", text);
}

void Detail::Menu() {
    // Built once. ImGui derives the window's identity from its title, so a heading that changed
    // would count as a new window. A game without a title shows the fallback name.
    static const std::string heading = [] {
        const Common::ElfInfo& info = Common::ElfInfo::Instance();
        std::string title = info.IsFilled() ? std::string(info.Title()) : std::string();
        return (title.empty() ? std::string("Brannikor") : title) + "  (" + MenuKeyName() +
               PadText(" / R3+L2)", " / RS+LT)", " / RS+ZL)");
    }();
    static const std::array<const char*, 4> tabs{SkarvelMenu() ? "Controls" : "Game", "Image", "Performance",
                                                 "Overlay"};
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Applies only when the window appears, so the player can move and resize it until it is
    // closed.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // At scale 1 a 1920 x 1080 viewport gives 760 x 680, while at 800 x 600 the height is held to
    // 540.
    ImGui::SetNextWindowSize(ImVec2(std::min(0.95f * viewport->Size.x, 760.0f * base_scale),
                                    std::min(0.9f * viewport->Size.y, 680.0f * base_scale)),
                             ImGuiCond_Appearing);
    // Cleared by the title bar's close button or by Footer; both are acted on at the end.
    bool open = true;
    if (ImGui::Begin(heading.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        // Has to come before the rows, whose NoteHelp calls fill it again for this frame.
        footer_help = nullptr;
        // While a text field is active, Q and E are letters and must not switch tabs.
        if (!ImGui::GetIO().WantTextInput) {
            // Adding 3 modulo 4 is one step back without going negative: from tab 0 it gives 3,
            // and adding 1 to tab 3 gives 0.
            if (ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false) || ImGui::IsKeyPressed(ImGuiKey_E, false))
                requested_tab = (v.menu_tab.load() + 1) % 4;
            else if (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false) || ImGui::IsKeyPressed(ImGuiKey_Q, false))
                requested_tab = (v.menu_tab.load() + 3) % 4;
        }
        if (ImGui::BeginTabBar("##tabs")) {
            for (int i = 0; i < 4; ++i) {
                if (!ImGui::BeginTabItem(tabs[i], nullptr, i == requested_tab ? ImGuiTabItemFlags_SetSelected : 0))
                    continue;
                // While a request is pending, ImGui may still show the old tab, which must not be
                // stored over the requested one. Without a request, a difference means that the
                // player clicked a tab.
                if (i != v.menu_tab.load() && requested_tab < 0) {
                    v.menu_tab = i;
                    dirty = true;
                }
                // Room for two rows of buttons, two lines of text and the wrapped failure message.
                // Whatever Footer gains in height has to be added here, or it will not fit below
                // the body.
                const float footer = 2.0f * ImGui::GetFrameHeightWithSpacing() +
                                     2.0f * ImGui::GetTextLineHeightWithSpacing() + FailureHeight();
                // One navigation space with the tab bar and the footer, so keys and pad move straight into rows.
                if (ImGui::BeginChild("##body", ImVec2(0.0f, -footer), ImGuiChildFlags_NavFlattened))
                    TabBody(i);
                // EndChild is needed even when BeginChild returned false, unlike EndTabItem, which
                // belongs only to a tab that is shown.
                ImGui::EndChild();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        // Dropped after one pass over the tabs; a request left standing would force its tab in
        // each frame and undo the player's clicks.
        if (requested_tab >= 0) {
            v.menu_tab = requested_tab;
            dirty = true;
            requested_tab = -1;
        }
        if (Footer())
            open = false;
    }
    ImGui::End();
    // Closing waits until the window is finished, because SetOpen changes the cursor and may save.
    if (!open)
        SetOpen(false);
}

}  // namespace ZeltorOverlay
