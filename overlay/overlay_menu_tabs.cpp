// The settings menu's "Image", "Performance" and "Overlay" tabs.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <imgui.h>

#include "common/elf_info.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"

namespace ZeltorOverlay {

using namespace Detail;

namespace {

// Draws three settings tabs as immediate-mode rows, rebuilt on each call from the atomics in
// ZeltorSettings::Values. The row helpers store a change at once and set `dirty`, so a tab
// function keeps no edit state of its own. Launcher switches are read once into function statics
// and then decide which rows appear, and whether some are choices or plain text. The tabs are
// drawn inside Render's frame under imgui_mutex, which the overlay preview also relies on. Rows
// belong between a BeginSection that returned true and its EndSection, or inside a table opened by
// hand.
bool Starts(Common::SwitchName name, char c) {
    const char* text = Common::Switch(name);
    // The null test must come first. An empty text compares its terminator, so it matches neither
    // '0' nor '1'.
    return text != nullptr && text[0] == c;
}

// The variable's text when set, non-empty and not the native 1920x1080; else empty.
std::string SizeOverride(Common::SwitchName name) {
    const char* text = Common::Switch(name);
    // The comparison is exact, and any other text goes back unparsed: "1280x720" is returned as it
    // is, for the caller's sscanf to read.
    if (text == nullptr || *text == '\0' || std::strcmp(text, "1920x1080") == 0)
        return {};
    return text;
}

// Needs both switches: an output size, and an upscaler that is neither "none" nor "off". The
// static fixes the answer at the first call, so a later change of either switch has no effect in
// this run.
bool LauncherUpscaling() {
    static const bool on = [] {
        const char* output = Common::Switch("ZELTOR_OUTPUT_RES");
        const char* upscaler = Common::Switch("ZELTOR_UPSCALER");
        return output != nullptr && *output != '\0' && upscaler != nullptr && std::strcmp(upscaler, "none") != 0 &&
               std::strcmp(upscaler, "off") != 0;
    }();
    return on;
}

// On by default: an unset switch makes Starts return false, and only a text beginning with '0'
// turns the patches off.
bool FpsPatches() {
    static const bool on = !Starts("ZELTOR_FPS_PATCHES", '0');
    return on;
}

// Off by default, the reverse of FpsPatches: only a text beginning with '1' turns it on.
bool PatchesOnly() {
    static const bool on = Starts("ZELTOR_PATCHES_ONLY", '1');
    return on;
}

void UpscalingSection() {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    if (!BeginSection("Upscaling and frame generation"))
        return;
    // One snapshot of the three atomics feeds the texts, so the row and its notes agree with each
    // other within a frame.
    const UpscalerRows rows = UpscalerRowTexts(LauncherUpscaling(), v.upscaler.load(), v.upscaler_running.load(),
                                               v.upscaler_fallback.load());
    // An empty row text is the signal that the launcher chose upscaling and the player may pick
    // here; otherwise the text is shown read-only.
    if (rows.row.empty()) {
        static constexpr const char* labels[] = {"FSR 3.1", "DLSS"};
        // These are the codes UpscalerLabel names "FSR 3.1" and "DLSS", in the order of the
        // labels. A setting with another code, such as 4, shows the first entry.
        static constexpr int values[] = {1, 5};
        const bool dlss = v.dlss_available.load();
        // The count hides DLSS rather than greying it: with 1, only the first label and value are
        // offered. The flag is set only when the player picks an entry, not when the row is merely
        // drawn.
        if (ChoiceRow("Upscaler", v.upscaler, labels, values, dlss ? 2 : 1,
                      dlss ? "Switches at once." : "DLSS needs an NVIDIA RTX card and its files."))
            v.upscaling_from_menu = true;
    } else {
        TextRow("Upscaler", rows.row.c_str());
    }
    for (const std::string& note : rows.notes)
        TextRow("", note.c_str());
    static constexpr const char* frame_gen_labels[] = {"Off", "FSR 3.1", "DLSS"};
    const bool fg_live = v.frame_gen_at_start.load() != 0;
    // Without a value array the entry's index is what gets stored: 0 off, 1 FSR 3.1, 2 DLSS. DLSS
    // has to stay last, because FrameGenChoices hides it by shortening the count.
    if (ChoiceRow("Frame generation", v.frame_gen, frame_gen_labels, nullptr, FrameGenChoices(),
                  fg_live ? "Switches at once. Doubles the frames shown; best above 60 FPS."
                          : "Turning it on needs a restart. Doubles the frames shown; best above 60 FPS."))
        v.upscaling_from_menu = true;
    // Loaded once into a local, so the pointer tested is the pointer shown even if another thread
    // changes the field in between.
    if (const char* note = v.frame_gen_fallback.load())
        TextRow("", note);
    EndSection();
}

// Index i here pairs with kBiasLabels[i], and the combo's loop counts to 7, so all three change
// together. The ascending order is what makes a tie in NearestBias fall to the lower bias.
constexpr std::array<float, 7> kBiases{-2.0f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f};
constexpr const char* kBiasLabels[] = {"Sharpest (-2.0)", "Sharper (-1.0)", "Sharp (-0.5)", "Game default (0)",
                                       "Soft (+0.5)",     "Softer (+1.0)",  "Softest (+2.0)"};

// The entry of the bias nearest to `bias`, scanning upwards and moving only to a strictly nearer one.
int NearestBias(float bias) {
    // For 0.3 the scan reaches index 3 (distance 0.3), then index 4 (distance 0.2), giving "Soft
    // (+0.5)". For 0.25 both are 0.25 away, so index 3 stays. Values beyond the ends land on the
    // first or last entry.
    int best = 0;
    for (int i = 1; i < static_cast<int>(kBiases.size()); ++i)
        if (std::fabs(kBiases[i] - bias) < std::fabs(kBiases[best] - bias))
            best = i;
    return best;
}

// Builds its combo row by hand because ChoiceRow takes an integer setting and the LOD bias is a
// float.
void TexturesSection() {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    if (!BeginSection("Textures"))
        return;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Texture sharpness (LOD bias)");
    ImGui::TableSetColumnIndex(1);
    // A tiny negative width makes the combo fill the column up to its right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Only the display is rounded: a stored 0.3 shows as "Soft (+0.5)" but keeps its value until
    // the player picks an entry.
    const int shown = NearestBias(v.mip_lod_bias.load());
    if (ImGui::BeginCombo("##lod_bias", kBiasLabels[shown])) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(kBiasLabels[i], i == shown)) {
                v.mip_lod_bias = kBiases[i];
                // The row helpers set this themselves; a hand-built row must do it, or SaveIfDirty
                // would not write the new bias.
                dirty = true;
            }
        // ImGui wants EndCombo only after a BeginCombo that returned true, so it stays inside the
        // if.
        ImGui::EndCombo();
    }
    // Refers to the hovered or focused item, so it has to follow the combo before another item is
    // drawn.
    NoteHelp("Sharper: crisper textures at a distance, a little more shimmer. Softer: smoother.");
    EndSection();
}

void EffectsSection() {
    // The position in this table is the index into v.effects. Reordering the rows without the
    // settings would tie a label to another effect's switch.
    static constexpr std::array<std::array<const char*, 2>, 4> rows{{
        {"Motion blur", "Blur of fast camera and object motion."},
        {"Depth of field", "Out-of-focus background when aiming and in cutscenes."},
        {"Bloom", "Glow around bright lights."},
        {"Film grain", "The game's grain over the image."},
    }};
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    if (!BeginSection("Effects (applied on restart)"))
        return;
    for (size_t i = 0; i < rows.size(); ++i)
        CheckRow(rows[i][0], v.effects[i], rows[i][1]);
    EndSection();
}

}  // namespace

// Works from its arguments alone and reads no settings. With launcher false and running 0 the row
// is the launcher hint; with launcher true, chosen 5 and running 1 the row stays empty and a note
// says "In use: FSR 3.1".
Detail::UpscalerRows Detail::UpscalerRowTexts(bool launcher, int chosen, int running, const char* fallback) {
    UpscalerRows rows;
    if (!launcher)
        rows.row = running != 0 ? UpscalerLabel(running) : "Off (1080p): choose FSR or DLSS in the launcher";
    // Added with or without launcher upscaling, and before the "In use" note, so the reason comes
    // first.
    if (fallback != nullptr)
        rows.notes.emplace_back(fallback);
    // Without launcher upscaling the row already names what runs, so this note would repeat it.
    // Code 0 needs its own word because UpscalerLabel returns an empty text for it.
    if (launcher && running != chosen)
        rows.notes.push_back(std::string("In use: ") + (running != 0 ? UpscalerLabel(running) : "Native"));
    return rows;
}

// A field of 2 means one generated frame and gives three entries; 1 or 0 means none and gives two.
int Detail::FrameGenChoices() {
    // The field holds the plug-in's most generated frames plus one.
    return ZeltorSettings::Get().frame_gen_max_multiplier.load() > 1 ? 3 : 2;
}

// Uses the same search as the combo, so both name the same entry. The pointer is to a constant
// string and needs no freeing.
const char* Detail::BiasLabel(float bias) {
    return kBiasLabels[NearestBias(bias)];
}

void Detail::ImageTab() {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    if (BeginSection("Display")) {
        ChoiceRow("Display mode", v.display_mode, ZeltorGraphics::DisplayModeNames.data(), nullptr, 3,
                  "Windowed, borderless window or exclusive fullscreen.");
        CheckRow("VSync", v.vsync, "Waits for the monitor: no tearing, a little more input delay.");
        EndSection();
    }
    // Read once per frame, so the size comparison and the "Information" rows below use the same
    // numbers.
    const uint32_t game_w = v.source_width.load(), game_h = v.source_height.load();
    const uint32_t window_w = v.output_width.load(), window_h = v.output_height.load();
    // One larger dimension is enough: a 2560 x 1440 image in a 1920 x 1080 window counts as
    // larger.
    const bool larger = game_w > window_w || game_h > window_h;
    // Blocked means switched on but not reported as applied. With the setting off this is false,
    // so the checkbox stays usable for turning sharpening on.
    const bool rcas_blocked = v.rcas.load() && !v.sharpening_applied.load();
    if (BeginSection("Sharpening")) {
        CheckRow("Upscaling (FSR 1)", v.fsr1,
                 "AMD FSR 1 when the window is larger than the game's 1080p image (1440p, 4K): sharper than plain "
                 "stretching. No effect at 1080p.");
        ImGui::BeginDisabled(rcas_blocked);
        CheckRow("Sharpening (RCAS)", v.rcas,
                 !rcas_blocked ? "Sharpens the final image."
                 : larger      ? "No effect: the game's image is larger than the window."
                               : "No effect: the game's image is smaller than the window.");
        ImGui::EndDisabled();
        // Loads the setting again after its checkbox, so a click frees or greys the slider in the
        // same frame, while rcas_blocked keeps the value from before the row.
        ImGui::BeginDisabled(!v.rcas.load() || rcas_blocked);
        SliderRow("Sharpening strength", v.rcas_strength, 0, 100, "%d%%", "How strong the sharpening is.");
        ImGui::EndDisabled();
        EndSection();
    }
    // The sections below have their own BeginSection and EndSection, so they must be called while
    // no other section is open.
    if (SkarvelMenu()) {
        UpscalingSection();
        TexturesSection();
        EffectsSection();
    }
    if (BeginSection("Textures (applied on restart)")) {
        static constexpr const char* labels[] = {"Game default", "2x", "4x", "8x", "16x"};
        // Labels and Anisotropies pair up by index; the setting stores the value from that array,
        // not the position.
        ChoiceRow("Anisotropic filtering", v.anisotropy, labels, ZeltorGraphics::Anisotropies.data(), 5,
                  "Sharper floors and walls seen at an angle. Little cost on most GPUs.");
        EndSection();
    }
    ImGui::TextDisabled("F12 saves a screenshot to the screenshots folder.");
    if (BeginSection("Information")) {
        // Two ten-digit numbers and " x " take 23 characters and a terminator, so 64 is ample.
        char text[64];
        std::snprintf(text, sizeof(text), "%u x %u", game_w, game_h);
        TextRow("Game image", text);
        std::snprintf(text, sizeof(text), "%u x %u", window_w, window_h);
        TextRow("Window", text);
        TextRow("Sharpening", v.sharpening_applied.load() ? "applied" : "not applied");
        EndSection();
    }
}

void Detail::PerformanceTab() {
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    // The engine's frame rate rows make sense only when both switches allow the patches. Like the
    // switches, the result is fixed at first use.
    static const bool game_patches = PatchesOnly() && FpsPatches();
    char text[128];
    if (BeginSection("Live")) {
        static constexpr const char* fps_labels[] = {"30", "60", "120", "144", "240", "Unlimited"};
        ChoiceRow("Frame rate limit", v.fps_limit, fps_labels, ZeltorGraphics::FpsLimits.data(), 6,
                  "Caps the frame rate. The engine frame rate (below) is the highest it can go.");
        // Read after the row above, so a limit picked in this frame already counts in the lines
        // below.
        const int limit = v.fps_limit.load();
        const int engine = v.engine_fps_effective.load();
        // 0 stands for unlimited, so it must not win as the smaller number. Limit 120 with engine
        // 60 gives 60; limit 30 with engine 60 gives 30; limit 0 with engine 60 gives 60.
        const int effective = limit != 0 && limit < engine ? limit : engine;
        if (game_patches) {
            // Shown only when the engine and not the chosen limit decides: limit 120 with engine
            // 60 prints "60 FPS (engine frame rate)", while limit 30 prints nothing.
            if (limit == 0 || effective < limit) {
                std::snprintf(text, sizeof(text), "%d FPS (engine frame rate)", effective);
                TextRow("Effective limit", text);
            }
            // An effective rate below the one requested at start is taken as the sign that the
            // patch did not apply.
            if (engine < v.engine_fps_at_start.load())
                TextRow("Engine frame rate", "60 FPS: the frame rate patch is not available for this game build");
        }
        static constexpr const char* queued_labels[] = {"1 (lowest latency)", "2", "Unlimited"};
        ChoiceRow("Frames queued", v.frames_queued, queued_labels, ZeltorGraphics::FramesQueued.data(), 3,
                  "More frames queued: steadier FPS, slower response to input.");
        CheckRow("Compile new shaders in the background", v.async_shaders,
                 "Fewer stutters in new areas; an object or effect may appear a moment later.");
        EndSection();
    }
    if (BeginSection("Applied on restart")) {
        if (PatchesOnly()) {
            // Empty means either unset or native size, so both cases leave the row below
            // choosable.
            static const std::string port_output = SizeOverride("ZELTOR_OUTPUT_RES");
            static const std::string scene_size = SizeOverride("ZELTOR_RENDER_RES");
            if (!port_output.empty() || !scene_size.empty()) {
                int ow = 0, oh = 0, sw = 0, sh = 0;
                // An empty output text stands for native size, so 1920x1080 is parsed in its place
                // when only the scene size is overridden.
                std::sscanf(port_output.empty() ? "1920x1080" : port_output.c_str(), "%dx%d", &ow, &oh);
                // An empty scene text converts nothing, so the result is not 2 and the output-only
                // line is used. Scene "1280x720" without an output gives "1280 x 720 scene, 1920 x
                // 1080 output (launcher)".
                if (std::sscanf(scene_size.c_str(), "%dx%d", &sw, &sh) == 2)
                    std::snprintf(text, sizeof(text), "%d x %d scene, %d x %d output (launcher)", sw, sh, ow, oh);
                else
                    std::snprintf(text, sizeof(text), "%d x %d (port; change it in the launcher)", ow, oh);
                TextRow("Render resolution", text);
            } else {
                static constexpr const char* labels[] = {"Native (1080p)", "480p", "720p", "1440p", "1800p", "4K"};
                // No value array, so the setting stores the index: 0 is native and 5 is 4K.
                // Inserting a label in the middle would change what a saved setting means.
                ChoiceRow("Render resolution", v.render_resolution, labels, nullptr, 6,
                          "The resolution the game draws at. Higher is sharper and slower.");
            }
            if (FpsPatches()) {
                static constexpr const char* labels[] = {"60 (original)", "120", "240"};
                ChoiceRow("Engine frame rate", v.engine_fps, labels, ZeltorGraphics::EngineFps.data(), 3,
                          "The highest frame rate the game itself runs at.");
            }
        }
        CheckRow("Game reads GPU data without waiting", v.stale_readback,
                 "Big FPS gain. Switch it off if lighting or objects look wrong.");
        CheckRow("Deferred GPU readbacks", v.deferred_readback,
                 "Fewer waits for the GPU. Switch it off if textures or shadows look wrong.");
        EndSection();
    }
}

void Detail::OverlayTab() {
    // The index is the bit number in overlay_items. OverlayText tests 0x78, bits 3 to 6, to decide
    // whether to sample, so the GPU, CPU, RAM and VRAM entries must keep those places.
    static constexpr const char* item_labels[] = {"FPS",        "Frametime",          "Upscaler",
                                                  "GPU (name and use)", "CPU (game)", "RAM (game / total)",
                                                  "VRAM (used / available)"};
    ZeltorSettings::Values& v = ZeltorSettings::Get();
    // CheckRow fills the current two-column table; this row has no section title, so it gets a
    // table of its own.
    if (ImGui::BeginTable("##show", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
        CheckRow("Show overlay", v.show_fps, "The performance overlay in a corner of the screen.");
        ImGui::EndTable();
    }
    // Greys out everything down to the matching EndDisabled, and follows the "Show overlay" row so
    // that a click there counts at once.
    ImGui::BeginDisabled(!v.show_fps.load());
    ImGui::SeparatorText("What to show");
    if (ImGui::BeginTable("##items", 2)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        for (int bit = 0; bit < 7; ++bit) {
            // Loaded again for each box, so a change made by an earlier box in this loop is not
            // overwritten.
            const int32_t mask = v.overlay_items.load();
            bool on = (mask & (1 << bit)) != 0;
            if (ImGui::Checkbox(item_labels[bit], &on)) {
                // With mask 5 (bits 0 and 2), ticking bit 3 stores 13 and unticking bit 2 stores
                // 1; the other bits stay as they were.
                v.overlay_items = on ? (mask | (1 << bit)) : (mask & ~(1 << bit));
                dirty = true;
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::TextDisabled("Preview");
        if (ImGui::BeginChild("##preview", ImVec2(0, 0),
                              ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeX | ImGuiChildFlags_AutoResizeY)) {
            // Null keeps the current font and changes only its size: a base of 20 at 150% gives
            // 30. PopFont must follow before the child ends.
            ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * static_cast<float>(v.overlay_scale.load()) /
                                         100.0f);
            // The corner window uses the same function, so the preview shows the same text. It
            // needs imgui_mutex, which is already held while the menu draws.
            const std::string preview = OverlayText();
            ImGui::TextUnformatted(preview.empty() ? "(nothing selected)" : preview.c_str());
            ImGui::PopFont();
        }
        // ImGui requires EndChild whatever BeginChild returned, unlike EndTable, which belongs
        // inside its if.
        ImGui::EndChild();
        ImGui::EndTable();
    }
    if (BeginSection("Appearance")) {
        static constexpr const char* corners[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
        static constexpr const char* layouts[] = {"One line", "One item per line"};
        SliderRow("Font size", v.overlay_scale, 50, 300, "%d%%", "Size of the overlay text.");
        ChoiceRow("Corner", v.overlay_corner, corners, nullptr, 4, "Where the overlay sits.");
        SliderRow("Background opacity", v.overlay_opacity, 0, 100, "%d%%", "0% is no background.");
        // Index 0 must stay "One line": OverlayText compares this setting with 0 to choose the
        // single-line form.
        ChoiceRow("Layout", v.overlay_layout, layouts, nullptr, 2, "Items side by side or stacked.");
        EndSection();
    }
    // Stands outside the if so that it always matches BeginDisabled, and before "About" so that
    // section is not greyed.
    ImGui::EndDisabled();
    if (BeginSection("About")) {
        const Common::ElfInfo& info = Common::ElfInfo::Instance();
        char text[160];
        // The fields are read only once the info is filled; until then both views are empty and
        // the row shows just " v".
        const std::string_view serial = info.IsFilled() ? info.GameSerial() : std::string_view{};
        const std::string_view version = info.IsFilled() ? info.AppVer() : std::string_view{};
        // A string_view need not end in a terminator, so each length is passed as the precision,
        // which printf expects as an int.
        std::snprintf(text, sizeof(text), "%.*s v%.*s", static_cast<int>(serial.size()), serial.data(),
                      static_cast<int>(version.size()), version.data());
        TextRow("Game", text);
        // Loaded once, so the value tested against zero is also the divisor.
        const uint32_t total = background_total.load();
        // The count is widened to 64 bits before multiplying, since 100 times a count above
        // 42,949,672 would overflow 32 bits. 250 of 1000 prints "loading 25%".
        if (total != 0)
            std::snprintf(text, sizeof(text), "loading %u%%",
                          static_cast<uint32_t>(uint64_t{background_done.load()} * 100 / total));
        else
            std::snprintf(text, sizeof(text), "ready");
        TextRow("Shader cache", text);
        std::string hooks;
        // Puts the separator before every name but the first, so cheats and damage alone give
        // "cheats, damage" with no stray comma.
        const auto add = [&hooks](bool on, const char* name) {
            if (!on)
                return;
            hooks += hooks.empty() ? "" : ", ";
            hooks += name;
        };
        // This status is a number and not a flag like the others, so any non-zero value counts as
        // hooked.
        add(v.cheats_hooked.load() != 0, "cheats");
        add(v.orbs_hooked.load(), "red orbs");
        add(v.pickup_hooked.load(), "orb pickups");
        add(v.damage_hooked.load(), "damage");
        add(v.enemy_health_hooked.load(), "enemy health");
        TextRow("Game hooks", hooks.empty() ? "none" : hooks.c_str());
        EndSection();
    }
}

}  // namespace ZeltorOverlay
