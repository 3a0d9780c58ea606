// What the player can change in the in-game menu: one process-wide record of atomic fields, loaded from the
// settings file "zeltor.ini" (path from ZELTOR_CONFIG), overlaid by a fixed set of environment variables, and
// written back by the menu. A few fields are status written by other parts for the menu to show; the "_at_start"
// fields are snapshots taken at the end of Load, for settings that only take effect after a restart.
//
// The file is the player's: a save changes only the lines of keys whose values the player changed since the last
// load, menu opening or save, and keeps every other line (comments, unknown keys, their order) as it stands.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZeltorSettings {

struct Values {
    std::atomic<int32_t> upscaler{1};
    std::atomic<int32_t> preset{0};
    std::atomic<bool> sharpen{true};
    std::atomic<float> sharpness{0.3f};
    std::atomic<bool> jitter{true};
    std::atomic<bool> reactive{false};
    std::atomic<bool> object_motion{true};
    std::atomic<float> reactive_scale{1.0f};
    std::atomic<float> reactive_threshold{0.2f};
    std::atomic<float> reactive_max{0.9f};
    std::atomic<int32_t> debug_view{0};
    std::atomic<bool> show_fps{false};
    std::atomic<int32_t> overlay_items{7};  // bit i: OverlayItemKeys[i]
    std::atomic<int32_t> overlay_scale{100};
    std::atomic<int32_t> overlay_corner{1};
    std::atomic<int32_t> overlay_opacity{50};
    std::atomic<int32_t> overlay_layout{0};
    std::atomic<int32_t> menu_tab{0};
    std::atomic<float> red_orb_multiplier{1.0f};
    std::atomic<bool> orbs_hooked{false};  // status (game hooks)
    std::atomic<float> damage_dealt{1.0f};
    std::atomic<float> damage_taken{1.0f};
    std::atomic<float> green_orb_multiplier{1.0f};
    std::atomic<float> blue_orb_multiplier{1.0f};
    std::atomic<float> gold_orb_multiplier{1.0f};
    std::atomic<bool> damage_hooked{false};  // status (game hooks)
    std::atomic<bool> pickup_hooked{false};  // status (game hooks)
    std::array<std::atomic<bool>, 7> cheats{};  // CheatKeys order
    std::atomic<uint32_t> cheats_hooked{0};     // status (game hooks): bit i when cheat i is installed
    std::atomic<bool> enemy_health_bar{false};
    std::atomic<bool> enemy_health_hooked{false};  // status (game hooks)
    std::atomic<int32_t> display_mode{0};          // 0 windowed, 1 borderless, 2 fullscreen
    std::atomic<bool> vsync{true};
    std::atomic<int32_t> fps_limit{0};
    std::atomic<bool> async_shaders{true};
    std::atomic<bool> fsr1{false};
    std::atomic<bool> rcas{true};
    std::atomic<int32_t> rcas_strength{75};
    std::atomic<bool> sharpening_applied{false};  // status (presenter)
    std::atomic<uint32_t> source_width{0};        // status (presenter)
    std::atomic<uint32_t> source_height{0};
    std::atomic<uint32_t> output_width{0};  // status (presenter)
    std::atomic<uint32_t> output_height{0};
    std::atomic<int32_t> frames_queued{1};
    std::atomic<int32_t> vibration{100};
    std::atomic<float> mip_lod_bias{0.0f};
    std::atomic<float> mouse_sens{1.0f};
    std::atomic<int32_t> mouse_turn_boost{6};
    std::atomic<bool> mouse_invert{false};
    std::atomic<int32_t> fov{100};
    std::atomic<int32_t> pad_dead_zone{0};
    std::atomic<int32_t> pad_speaker{100};
    std::atomic<int32_t> prompt_style{0};
    std::atomic<bool> quick_menu{true};
    std::atomic<bool> quick_menu_hint{false};
    std::atomic<bool> upscaling_from_menu{false};
    std::array<std::atomic<bool>, 4> effects{true, true, true, true};  // EffectKeys order
    std::array<std::atomic<bool>, 4> effects_at_start{true, true, true, true};
    std::atomic<bool> camera_shake{true};
    std::atomic<int32_t> frame_gen_at_start{0};
    std::atomic<int32_t> render_resolution{0};
    std::atomic<int32_t> engine_fps{120};
    // Off unless chosen: with it, and stale_readback, processor reads of GPU output see the previous frame's copy.
    std::atomic<bool> deferred_readback{false};
    std::atomic<bool> stale_readback{true};
    std::atomic<int32_t> anisotropy{0};
    std::atomic<int32_t> anisotropy_at_start{0};
    std::atomic<bool> restart_unconfirmed{false};
    std::atomic<int32_t> render_resolution_at_start{0};
    std::atomic<int32_t> engine_fps_at_start{120};
    std::atomic<int32_t> engine_fps_effective{120};
    std::atomic<bool> deferred_readback_at_start{false};
    std::atomic<bool> stale_readback_at_start{true};
    std::atomic<bool> fsr4_auto_exposure{true};
    std::atomic<bool> fsr4_invert_jitter{true};
    std::atomic<uint32_t> scene_width{1920};  // status (temporal upscaler)
    std::atomic<uint32_t> scene_height{1080};
    std::atomic<int32_t> output_res{1};       // index into OutputWidths / OutputHeights
    std::atomic<int32_t> live_resolution{0};  // -1 auto, 0 off, 1 on
    std::atomic<const char*> upscaler_fallback{nullptr};  // status: why the last upscaler fallback happened
    std::atomic<int32_t> upscaler_running{0};  // status (temporal upscaler): the `upscaler` code that runs, 0 none
    std::atomic<bool> fsr4_supported{false};              // status: device support
    std::atomic<bool> fsr411_supported{false};
    std::atomic<bool> dlss_available{false};
    std::atomic<const char*> dlss_reason{nullptr};  // status: why DLSS is unavailable
    std::atomic<int32_t> frame_gen{0};
    std::atomic<int32_t> frame_gen_multiplier{2};
    std::atomic<int32_t> frame_gen_state{1};                 // status (frame generator)
    std::atomic<const char*> frame_gen_fallback{nullptr};    // status (frame generator)
    std::atomic<int32_t> frame_gen_max_multiplier{0};        // status: the plug-in's generated frames + 1
    std::atomic<int32_t> preset_at_start{0};
    std::atomic<int32_t> upscaler_at_start{1};
    std::atomic<bool> object_motion_at_start{true};
    std::atomic<int32_t> output_res_at_start{1};
    std::atomic<int32_t> live_resolution_at_start{0};
};

// The one record; the same address for the life of the process.
Values& Get();

// Overlays the settings file, then the environment overrides, then takes the start snapshots and the values that
// later saves compare with. A read file is announced with "Settings: <path>"; each unknown key, bad or adjusted
// value and line without "=" gets one warning naming the file and line (or the variable) and what applies instead;
// bytes of the file that are not printable show there as escapes.
// A missing "zeltor.ini" is skipped silently; a file ZELTOR_CONFIG names that cannot be read (missing, a directory)
// is reported with the reason.
void Load();

// The player starts changing settings (the menu opens): what the record holds now is what the next Save compares
// with, so changes made before by the system or the environment stay out of the file.
void StartEditing();

// Writes the keys whose values changed since Load, StartEditing or the last save into the file: each one's last
// line gets the new value, a key the file lacks gets a line at its end, and everything else stays. Without a file,
// a new one gets every key, those the player did not change at their values before the environment. Nothing
// changed: nothing is written. The new text goes to a temporary file beside it, which is flushed to disk and then
// renamed over the old file, so the file is never seen half-written and an interrupted save leaves the previous file
// as it was. "Settings: cannot write <path>" and false when that fails; the record keeps the changes for the run,
// and the next save tries them again.
bool Save();
// As Save, for one key alone.
bool SaveSetting(std::string_view key);

// Applies one "key=value" setting by the file's value rules: a value the key does not take gives it its default.
// False when the key names no setting.
bool Set(std::string_view key, std::string_view value);

// ZELTOR_CONFIG when set and non-empty, else "zeltor.ini" in the current directory.
std::string Path();

// Restores every field's built-in default. Only while no other thread uses the record.
void RestoreDefaults();

// Table lookups with the index clamped to the table.
const char* UpscalerName(int index);   // "off", "fsr3", "fsr4", "fsr411", "taa", "dlss"
const char* FrameGenName(int index);   // "off", "fsr3", "dlss"
const char* PresetName(int index);     // "Native AA" .. "Ultra Performance"
float PresetScale(int index);          // output size over scene size

inline constexpr std::array<int, 5> OutputWidths{1280, 1920, 2560, 3840, 3200};
inline constexpr std::array<int, 5> OutputHeights{720, 1080, 1440, 2160, 1800};

// The file keys of the indexed flag and bit groups.
inline constexpr std::array<const char*, 7> CheatKeys{"cheat_health", "cheat_magic",     "cheat_item",
                                                      "cheat_rage",   "cheat_orbs",      "cheat_very_hard",
                                                      "cheat_double_jumps"};
inline constexpr std::array<const char*, 4> EffectKeys{"motion_blur", "depth_of_field", "bloom", "film_grain"};
inline constexpr std::array<const char*, 7> OverlayItemKeys{"overlay_fps", "overlay_frametime", "overlay_upscaler",
                                                            "overlay_gpu", "overlay_cpu",       "overlay_ram",
                                                            "overlay_vram"};

// Any of the four effects differs from its start snapshot.
bool EffectsNeedRestart();
// The effects, or render resolution, engine rate, the two readback switches or anisotropy differ from start.
bool GraphicsNeedRestart();
// ZELTOR_RENDER_RES is set and non-empty: the scene size is fixed for the whole run.
bool FixedRenderSession();
// The start preset in a fixed render session; else 0 under TAA, else the current preset.
int RenderPreset();
// In a fixed render session: the preset, the output size, or the upscaler's being off or TAA changed since start.
bool ResolutionNeedsRestart();

// The device's FSR 4 support, reported once by the temporal upscaler before its first frame. An upscaler setting of
// FSR 4 or FSR 4.1.1 that the device cannot run moves to FSR 3.1 here, with a line and the fallback notice, so that
// the menu's choice and the upscaler's lines name the one it falls back to.
void ConfigureUpscalerSupport(bool fsr4, bool fsr411);
// Whether DLSS can run and, when not, why (kept as a copy for the life of the process). A DLSS setting without it
// moves to FSR 3.1, with a line naming the reason.
void ConfigureDlssSupport(bool available, std::string_view reason);

namespace Detail {
// Called by Save once the temporary file is complete and flushed, just before it is renamed over the settings file.
// A test point: an interruption here must leave the previous settings file intact. Null in normal runs.
inline void (*before_rename)(const char* temporary_path) = nullptr;
}  // namespace Detail

}  // namespace ZeltorSettings

namespace ZeltorGraphics {

inline constexpr std::array<const char*, 3> DisplayModeKeys{"windowed", "borderless", "fullscreen"};
inline constexpr std::array<const char*, 3> DisplayModeNames{"Windowed", "Borderless", "Fullscreen"};
inline constexpr std::array<const char*, 6> Resolutions{"native", "480p", "720p", "1440p", "1800p", "4K"};
inline constexpr std::array<int, 5> Anisotropies{0, 2, 4, 8, 16};
inline constexpr std::array<int, 6> FpsLimits{30, 60, 120, 144, 240, 0};
inline constexpr std::array<int, 3> FramesQueued{1, 2, 0};
inline constexpr std::array<int, 3> EngineFps{60, 120, 240};

// "borderless" 1, "fullscreen" 2, anything else 0.
int ParseDisplayMode(std::string_view text);
// The index of the first entry equal to the text, else the default.
int IndexOf(const std::array<const char*, 6>& table, std::string_view text, int fallback);

}  // namespace ZeltorGraphics
