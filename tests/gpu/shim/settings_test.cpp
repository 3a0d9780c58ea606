// The settings record and the settings file: every key's value rule and default, the file's line rules, the
// environment overrides and start snapshots, a save and load round trip, and a save interrupted before its rename.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "gpu/shim/zeltorgpu.h"
#include "platform/file.h"
#include "tests/support/run_process.h"

namespace {

using ZeltorSettings::Values;

// Every file key and how to read its field as a number.
const std::map<std::string, std::function<double(const Values&)>>& Fields() {
    // Built once on the first call and handed out by reference, so the tests can loop over it and
    // look keys up without rebuilding it. Key sets elsewhere in these tests are checked against
    // this table: a new key in the settings needs a line here before those checks cover it.
    static const std::map<std::string, std::function<double(const Values&)>> fields = [] {
        std::map<std::string, std::function<double(const Values&)>> f;
// The macro turns one identifier into both the map key and the member access, so a key listed this
// way must be spelled exactly like its field in Values. Keys whose values live in arrays or in a
// shared bit mask can't go through it and are added by the loops below.
#define FIELD(name) f[#name] = [](const Values& v) { return static_cast<double>(v.name.load()); }
        FIELD(upscaler);
        FIELD(preset);
        FIELD(sharpen);
        FIELD(sharpness);
        FIELD(jitter);
        FIELD(reactive);
        FIELD(object_motion);
        FIELD(reactive_scale);
        FIELD(reactive_threshold);
        FIELD(reactive_max);
        FIELD(debug_view);
        FIELD(show_fps);
        FIELD(overlay_scale);
        FIELD(overlay_corner);
        FIELD(overlay_opacity);
        FIELD(overlay_layout);
        FIELD(menu_tab);
        FIELD(red_orb_multiplier);
        FIELD(damage_dealt);
        FIELD(damage_taken);
        FIELD(green_orb_multiplier);
        FIELD(blue_orb_multiplier);
        FIELD(gold_orb_multiplier);
        FIELD(enemy_health_bar);
        FIELD(display_mode);
        FIELD(vsync);
        FIELD(fps_limit);
        FIELD(async_shaders);
        FIELD(fsr1);
        FIELD(rcas);
        FIELD(rcas_strength);
        FIELD(frames_queued);
        FIELD(vibration);
        FIELD(mip_lod_bias);
        FIELD(mouse_sens);
        FIELD(mouse_turn_boost);
        FIELD(mouse_invert);
        FIELD(fov);
        FIELD(pad_dead_zone);
        FIELD(pad_speaker);
        FIELD(prompt_style);
        FIELD(quick_menu);
        FIELD(quick_menu_hint);
        FIELD(upscaling_from_menu);
        FIELD(camera_shake);
        FIELD(render_resolution);
        FIELD(engine_fps);
        FIELD(deferred_readback);
        FIELD(stale_readback);
        FIELD(anisotropy);
        FIELD(restart_unconfirmed);
        FIELD(fsr4_auto_exposure);
        FIELD(fsr4_invert_jitter);
        FIELD(output_res);
        FIELD(live_resolution);
        FIELD(frame_gen);
        FIELD(frame_gen_multiplier);
#undef FIELD
        // The index is captured by value because the reader outlives the loop. The position of a
        // name in CheatKeys is also the position of its flag in cheats, so the two must keep the
        // same order; the effects below follow the same scheme.
        for (size_t i = 0; i < ZeltorSettings::CheatKeys.size(); ++i)
            f[ZeltorSettings::CheatKeys[i]] = [i](const Values& v) { return double(v.cheats[i].load()); };
        for (size_t i = 0; i < ZeltorSettings::EffectKeys.size(); ++i)
            f[ZeltorSettings::EffectKeys[i]] = [i](const Values& v) { return double(v.effects[i].load()); };
        // The overlay items share one integer, with bit i belonging to OverlayItemKeys[i].
        // Shifting and masking gives 0 or 1: with a mask of 0b0000111, the key at index 2 reads as
        // 1 and the key at index 3 as 0.
        for (size_t i = 0; i < ZeltorSettings::OverlayItemKeys.size(); ++i)
            f[ZeltorSettings::OverlayItemKeys[i]] = [i](const Values& v) {
                return double((v.overlay_items.load() >> i) & 1);
            };
        return f;
    }();
    return fields;
}

// A value off its default for every key.
const std::map<std::string, std::string>& OffDefaultValues() {
    // Two tests rely on these values: the round trip, and the bad-value test that uses them as the
    // earlier line to be displaced. Each one must therefore be taken unchanged, without a clamp or
    // rounding that would print a warning, and must survive the number of decimals the file
    // writes. 2.125 fits the three decimals of red_orb_multiplier and 1.75 the two of sharpness;
    // mouse_sens is the exception, as 1.26 is saved as 1.3.
    static const std::map<std::string, std::string> values = {
        {"upscaler", "fsr411"}, {"preset", "3"}, {"sharpen", "0"}, {"sharpness", "1.75"}, {"jitter", "0"},
        {"reactive", "1"}, {"object_motion", "0"}, {"reactive_scale", "4.5"}, {"reactive_threshold", "0.35"},
        {"reactive_max", "0.65"}, {"debug_view", "2"}, {"show_fps", "1"}, {"overlay_fps", "0"},
        {"overlay_frametime", "0"}, {"overlay_upscaler", "0"}, {"overlay_gpu", "1"}, {"overlay_cpu", "1"},
        {"overlay_ram", "1"}, {"overlay_vram", "1"}, {"overlay_scale", "250"}, {"overlay_corner", "3"},
        {"overlay_opacity", "80"}, {"overlay_layout", "1"}, {"menu_tab", "2"}, {"red_orb_multiplier", "2.125"},
        {"damage_dealt", "0.5"}, {"damage_taken", "3.25"}, {"green_orb_multiplier", "4"},
        {"blue_orb_multiplier", "0.25"}, {"gold_orb_multiplier", "99.5"}, {"cheat_health", "1"},
        {"cheat_magic", "1"}, {"cheat_item", "1"}, {"cheat_rage", "1"}, {"cheat_orbs", "1"},
        {"cheat_very_hard", "1"}, {"cheat_double_jumps", "1"}, {"enemy_health_bar", "1"},
        {"display_mode", "fullscreen"}, {"vsync", "0"}, {"fps_limit", "144"}, {"async_shaders", "0"}, {"fsr1", "1"},
        {"rcas", "0"}, {"rcas_strength", "20"}, {"frames_queued", "0"}, {"vibration", "35"},
        {"mip_lod_bias", "-1.5"}, {"mouse_sens", "1.26"}, {"mouse_turn_boost", "9"}, {"mouse_invert", "1"},
        {"fov", "135"}, {"pad_dead_zone", "15"}, {"pad_speaker", "55"}, {"prompt_style", "2"}, {"quick_menu", "0"},
        {"quick_menu_hint", "1"}, {"upscaling_from_menu", "1"}, {"motion_blur", "0"}, {"depth_of_field", "0"},
        {"bloom", "0"}, {"film_grain", "0"}, {"camera_shake", "0"}, {"render_resolution", "1800p"},
        {"engine_fps", "240"}, {"deferred_readback", "1"}, {"stale_readback", "0"}, {"anisotropy", "4"},
        {"restart_unconfirmed", "1"}, {"fsr4_auto_exposure", "0"}, {"fsr4_invert_jitter", "0"},
        {"output_res", "3200x1800"}, {"live_resolution", "1"}, {"frame_gen", "dlss"}, {"frame_gen_multiplier", "3"},
    };
    return values;
}

// Reads the live record, so it shows the effect of the latest Set or Load. An unknown key makes
// map::at throw, which fails the test instead of yielding a number that might match by chance.
double Field(const std::string& key) {
    return Fields().at(key)(ZeltorSettings::Get());
}

// A null value removes the variable while an empty string leaves it set but empty. The tests need
// both, because Load treats an empty ZELTOR_UPSCALER differently from an absent one.
void SetEnv(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    // Every change of the environment in these tests is followed by this call before the settings
    // are used. A test that calls setenv directly has to make it itself, once after its last
    // change.
    Common::RereadSwitches();
}

// Every environment variable Load reads, so that a test starts from none of them.
const char* const load_variables[] = {
    "ZELTOR_UPSCALER", "ZELTOR_FSR_SHARPNESS", "ZELTOR_JITTER", "ZELTOR_FRAME_GEN", "ZELTOR_FRAME_GEN_MULTIPLIER",
    "ZELTOR_REACTIVE", "ZELTOR_REACTIVE_SCALE", "ZELTOR_REACTIVE_THRESHOLD", "ZELTOR_REACTIVE_MAX",
    "ZELTOR_UPSCALE_PRESET", "ZELTOR_OBJECT_MOTION", "ZELTOR_ASYNC_SHADERS", "ZELTOR_DEFERRED_READBACK",
    "ZELTOR_STALE_READBACK", "ZELTOR_FSR1", "ZELTOR_RCAS", "ZELTOR_FRAMES_AHEAD", "ZELTOR_ANISOTROPY",
    "ZELTOR_VIBRATION", "ZELTOR_MIP_LOD_BIAS", "ZELTOR_OUTPUT_RES", "ZELTOR_MOUSE_SENS", "ZELTOR_MOUSE_DIRECT_SPEED",
    "ZELTOR_MOUSE_INVERT_Y", "ZELTOR_FOV", "ZELTOR_PAD_SPEAKER_VOLUME", "ZELTOR_QUICK_MENU", "ZELTOR_PROMPT_STYLE",
    "ZELTOR_QUICK_MENU_HINT", "ZELTOR_MOTION_BLUR", "ZELTOR_DEPTH_OF_FIELD", "ZELTOR_BLOOM", "ZELTOR_FILM_GRAIN",
    "ZELTOR_CAMERA_SHAKE", "ZELTOR_ENGINE_FPS", "ZELTOR_RENDER_RES",
};

// The settings record, the environment and the rename hook are shared by the whole process, so
// each test has to start from a known state and leave one behind. Every test gets its own scratch
// directory, and ZELTOR_CONFIG points at a file in it that doesn't exist until the test writes or
// saves it.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // These removals don't reread the switches themselves; the SetEnv call after the loop does
        // it once for all of them. Moving the loop below that call would leave the removals
        // unread.
        for (const char* name : load_variables) unsetenv(name);
        SetEnv("ZELTOR_CONFIG", path.c_str());
        ZeltorSettings::RestoreDefaults();
        // The hook runs inside a save, just before the temporary file takes the real name.
        // Clearing it here keeps a function installed by one test from running in the saves of
        // another.
        ZeltorSettings::Detail::before_rename = nullptr;
    }
    // Undoes the same state as SetUp and also drops ZELTOR_CONFIG, so that tests outside this
    // class in the same process don't inherit the path of this test's scratch directory or its
    // settings.
    void TearDown() override {
        for (const char* name : load_variables) unsetenv(name);
        unsetenv("ZELTOR_CONFIG");
        Common::RereadSwitches();
        ZeltorSettings::Detail::before_rename = nullptr;
        ZeltorSettings::RestoreDefaults();
    }

    // Replaces the whole file. The length is passed explicitly, so text with embedded zero bytes
    // arrives complete. The ASSERT needs a function returning void, and when it fails it leaves
    // only this method: the calling test goes on with the failure recorded.
    void WriteFile(const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string ReadFile(const std::string& file) { return test_support::read_whole_file(file); }

    // Must stay declared before path: members are initialised in declaration order, and path is
    // built from this directory's name.
    test_support::scratch_directory scratch{"settings"};
    const std::string path = scratch.path() + "/zeltor.ini";
};

// ---- Defaults ----------------------------------------------------------------------------------------------------

TEST_F(Settings, EveryKeyStartsAtItsDefault) {
    // Values appear as Fields reads them, so a key that the file writes as a name shows up as its
    // index: upscaler 1 is fsr3, display_mode 0 is windowed and output_res 1 is 1920x1080. Flags
    // are 0 or 1.
    const std::map<std::string, double> defaults = {
        {"upscaler", 1}, {"preset", 0}, {"sharpen", 1}, {"sharpness", 0.3}, {"jitter", 1}, {"reactive", 0},
        {"object_motion", 1}, {"reactive_scale", 1.0}, {"reactive_threshold", 0.2}, {"reactive_max", 0.9},
        {"debug_view", 0}, {"show_fps", 0}, {"overlay_fps", 1}, {"overlay_frametime", 1}, {"overlay_upscaler", 1},
        {"overlay_gpu", 0}, {"overlay_cpu", 0}, {"overlay_ram", 0}, {"overlay_vram", 0}, {"overlay_scale", 100},
        {"overlay_corner", 1}, {"overlay_opacity", 50}, {"overlay_layout", 0}, {"menu_tab", 0},
        {"red_orb_multiplier", 1}, {"damage_dealt", 1}, {"damage_taken", 1}, {"green_orb_multiplier", 1},
        {"blue_orb_multiplier", 1}, {"gold_orb_multiplier", 1}, {"cheat_health", 0}, {"cheat_magic", 0},
        {"cheat_item", 0}, {"cheat_rage", 0}, {"cheat_orbs", 0}, {"cheat_very_hard", 0}, {"cheat_double_jumps", 0},
        {"enemy_health_bar", 0}, {"display_mode", 0}, {"vsync", 1}, {"fps_limit", 0}, {"async_shaders", 1},
        {"fsr1", 0}, {"rcas", 1}, {"rcas_strength", 75}, {"frames_queued", 1}, {"vibration", 100},
        {"mip_lod_bias", 0}, {"mouse_sens", 1}, {"mouse_turn_boost", 6}, {"mouse_invert", 0}, {"fov", 100},
        {"pad_dead_zone", 0}, {"pad_speaker", 100}, {"prompt_style", 0}, {"quick_menu", 1}, {"quick_menu_hint", 0},
        {"upscaling_from_menu", 0}, {"motion_blur", 1}, {"depth_of_field", 1}, {"bloom", 1}, {"film_grain", 1},
        {"camera_shake", 1}, {"render_resolution", 0}, {"engine_fps", 120}, {"deferred_readback", 0},
        {"stale_readback", 1}, {"anisotropy", 0}, {"restart_unconfirmed", 0}, {"fsr4_auto_exposure", 1},
        {"fsr4_invert_jitter", 1}, {"output_res", 1}, {"live_resolution", 0}, {"frame_gen", 0},
        {"frame_gen_multiplier", 2},
    };
    // Together with the loop below this proves both key sets equal: map keys are unique, each key
    // here must be found by Field, and the sizes match, so no key of Fields can be left out. It is
    // an ASSERT because a partial table would make the rest misleading.
    ASSERT_EQ(defaults.size(), Fields().size()) << "every key has a default here";
    for (const auto& [key, value] : defaults) EXPECT_FLOAT_EQ(Field(key), value) << key;

    // These fields have no key in the file, so the table above can't reach them. RestoreDefaults
    // has to reset them too, or a snapshot or notice from one test would carry into the next.
    const Values& v = ZeltorSettings::Get();
    EXPECT_EQ(v.scene_width.load(), 1920u);
    EXPECT_EQ(v.scene_height.load(), 1080u);
    EXPECT_EQ(v.frame_gen_state.load(), 1);
    EXPECT_EQ(v.engine_fps_effective.load(), 120);
    EXPECT_FALSE(v.deferred_readback_at_start.load());
    EXPECT_TRUE(v.stale_readback_at_start.load());
    EXPECT_EQ(v.upscaler_fallback.load(), nullptr);
}

// ---- Value rules -------------------------------------------------------------------------------------------------

struct RuleCase {
    // One row is one Set on a fresh record. The key must be in Fields, because the result is read
    // back through it.
    const char* key;
    const char* before;  // applied first when not null, to show what "unchanged" keeps
    const char* value;
    // The field as a number, not as file text: a name gives its index in the name table, a flag 0
    // or 1, and an overlay item its single bit.
    double expected;
};

// A row with a before value tells "went to the default" apart from "was left alone". With upscaler
// at taa (4), the text FSR3 must give 1: leaving the field alone would give 4, and matching
// without regard to case would also give 1, which is why display_mode has a row for that, where
// Fullscreen gives 0 instead of 2. Out-of-range numbers split into two kinds: clamped keys go to
// the nearest end (overlay_scale 1000 gives 300), while keys with a list or a strict range go to
// the default (rcas_strength 101 gives 75).
const RuleCase rule_cases[] = {
    // Names, exact and case-sensitive; other text gives the default.
    {"upscaler", nullptr, "off", 0}, {"upscaler", nullptr, "fsr4", 2}, {"upscaler", nullptr, "fsr411", 3},
    {"upscaler", nullptr, "dlss", 5}, {"upscaler", "taa", "FSR3", 1}, {"upscaler", "taa", "", 1},
    {"frame_gen", nullptr, "fsr3", 1}, {"frame_gen", nullptr, "dlss", 2}, {"frame_gen", "dlss", "on", 0},
    {"display_mode", nullptr, "borderless", 1}, {"display_mode", nullptr, "fullscreen", 2},
    {"display_mode", "fullscreen", "Fullscreen", 0}, {"display_mode", "fullscreen", "windowed", 0},
    {"render_resolution", nullptr, "4K", 5}, {"render_resolution", nullptr, "720p", 2},
    {"render_resolution", "4K", "4k", 0},
    {"output_res", nullptr, "3840x2160", 3}, {"output_res", nullptr, "3200x1800", 4},
    {"output_res", "1280x720", "1920x1200", 1}, {"output_res", "1280x720", "3840", 1},
    {"live_resolution", nullptr, "auto", -1}, {"live_resolution", nullptr, "5", 1},
    {"live_resolution", "auto", "-3", 0}, {"live_resolution", "1", "off", 0},
    // Clamps.
    {"preset", nullptr, "9", 4}, {"preset", nullptr, "-1", 0}, {"preset", nullptr, "3", 3},
    {"sharpness", nullptr, "2.5", 2.0}, {"sharpness", nullptr, "-1", 0.0}, {"sharpness", nullptr, "0.75", 0.75},
    {"sharpness", "1", "nan", 0.3}, {"sharpness", "1", "0.5x", 0.3}, {"preset", "3", "2x", 0},
    {"reactive_scale", nullptr, "20", 16.0}, {"reactive_threshold", nullptr, "1.5", 1.0},
    {"reactive_max", nullptr, "-0.5", 0.0}, {"debug_view", nullptr, "7", 2}, {"prompt_style", nullptr, "-2", 0},
    {"overlay_opacity", nullptr, "101", 100}, {"overlay_scale", nullptr, "10", 50},
    {"overlay_scale", nullptr, "1000", 300}, {"pad_dead_zone", nullptr, "45", 30},
    {"pad_dead_zone", nullptr, "12", 12},
    // Lists of allowed values.
    {"fps_limit", nullptr, "144", 144}, {"fps_limit", nullptr, "75", 0}, {"fps_limit", "60", "0", 0},
    {"engine_fps", nullptr, "240", 240}, {"engine_fps", nullptr, "60", 60}, {"engine_fps", "60", "90", 120},
    {"anisotropy", nullptr, "2", 2}, {"anisotropy", nullptr, "3", 0}, {"anisotropy", nullptr, "16", 16},
    {"frames_queued", nullptr, "0", 0}, {"frames_queued", nullptr, "3", 1}, {"frames_queued", "2", "", 1},
    {"frames_queued", nullptr, "2", 2},
    {"rcas_strength", nullptr, "100", 100}, {"rcas_strength", nullptr, "101", 75}, {"rcas_strength", "10", "", 75},
    {"rcas_strength", nullptr, "0", 0},
    {"overlay_corner", nullptr, "3", 3}, {"overlay_corner", nullptr, "4", 1}, {"overlay_corner", nullptr, "0", 0},
    {"overlay_layout", nullptr, "1", 1}, {"overlay_layout", nullptr, "2", 0}, {"menu_tab", nullptr, "3", 3},
    {"menu_tab", nullptr, "4", 0},
    {"frame_gen_multiplier", nullptr, "3", 3}, {"frame_gen_multiplier", nullptr, "9", 4},
    {"frame_gen_multiplier", "4", "1", 2},
    // Empty values with their own meaning.
    {"vibration", "20", "", 100}, {"vibration", nullptr, "150", 100}, {"vibration", nullptr, "-5", 0},
    {"pad_speaker", "20", "", 100}, {"pad_speaker", nullptr, "40", 40},
    {"mouse_turn_boost", "3", "", 6}, {"mouse_turn_boost", nullptr, "0", 1}, {"mouse_turn_boost", nullptr, "20", 12},
    // Floating-point values that must be finite.
    {"mouse_sens", nullptr, "0", 1.0}, {"mouse_sens", nullptr, "0.1", 0.2}, {"mouse_sens", nullptr, "9", 4.0},
    {"mouse_sens", nullptr, "-2", 1.0}, {"mouse_sens", nullptr, "inf", 1.0}, {"mouse_sens", nullptr, "2.5", 2.5},
    {"mip_lod_bias", nullptr, "-5", -3.0}, {"mip_lod_bias", nullptr, "1.25", 1.25},
    {"mip_lod_bias", nullptr, "nan", 0.0},
    {"red_orb_multiplier", nullptr, "0", 0.1}, {"damage_dealt", nullptr, "1000", 100.0},
    {"damage_taken", nullptr, "inf", 1.0}, {"gold_orb_multiplier", nullptr, "2.5", 2.5},
    // Field of view: nearest multiple of 5 within 80..150.
    {"fov", nullptr, "82", 80}, {"fov", nullptr, "83", 85}, {"fov", nullptr, "500", 150}, {"fov", "120", "", 100},
    {"fov", nullptr, "-40", 80}, {"fov", nullptr, "117", 115}, {"fov", nullptr, "118", 120},
    // Effects: empty means on.
    {"motion_blur", "0", "", 1}, {"motion_blur", nullptr, "0", 0}, {"film_grain", nullptr, "0", 0},
    {"camera_shake", "0", "", 1}, {"camera_shake", nullptr, "0", 0},
    // Flags: any non-zero whole number; any other text gives the default.
    {"vsync", nullptr, "0", 0}, {"fsr1", nullptr, "2", 1}, {"fsr1", "1", "yes", 0}, {"mouse_invert", nullptr, "1", 1},
    {"cheat_double_jumps", nullptr, "1", 1}, {"cheat_health", nullptr, "-1", 1}, {"restart_unconfirmed", "1", "", 0},
    {"vsync", "0", "yes", 1}, {"vsync", "0", "", 1}, {"vsync", "0", "1.0", 1}, {"sharpen", "0", "on", 1},
    {"fov", "120", "90.5", 100},
    // Overlay items set and clear their bit.
    {"overlay_vram", nullptr, "1", 1}, {"overlay_fps", nullptr, "0", 0}, {"overlay_gpu", nullptr, "7", 1},
};

TEST_F(Settings, EachKeyFollowsItsValueRule) {
    for (const RuleCase& c : rule_cases) {
        // Rows share the record, so each one starts over. Without this a value from an earlier row
        // could satisfy a later row that expects the default, or hide that a bad value left the
        // field alone.
        ZeltorSettings::RestoreDefaults();
        if (c.before) {
            ASSERT_TRUE(ZeltorSettings::Set(c.key, c.before)) << c.key;
        }
        // Set returns whether the key is known, not whether the value was taken: rows with bad
        // text such as vsync=yes also expect true here, and the outcome shows only in the field.
        ASSERT_TRUE(ZeltorSettings::Set(c.key, c.value)) << c.key;
        // The small tolerance lets a field held in single precision match its decimal constant;
        // 0.3 as a float is off by roughly 1e-8.
        EXPECT_NEAR(Field(c.key), c.expected, 1e-6) << c.key << "=" << c.value;
    }
}

// The default mask is 0b0000111, for fps, frametime and upscaler. Turning on ram sets bit 5 and
// gives 0b0100111; turning off frametime clears bit 1 and gives 0b0100101. Any loss of the other
// bits, such as a plain store in place of a change to one bit, would show here.
TEST_F(Settings, OverlayItemsChangeOnlyTheirOwnBit) {
    ZeltorSettings::Set("overlay_ram", "1");
    ZeltorSettings::Set("overlay_frametime", "0");
    EXPECT_EQ(ZeltorSettings::Get().overlay_items.load(), 0b0100101);
}

// Set compares the key exactly: it neither folds case nor cuts blanks. Cutting the blanks around a
// key belongs to the file reader, which accepts " vsync = 0" as vsync.
TEST_F(Settings, UnknownKeysAreRefusedAndChangeNothing) {
    ZeltorSettings::Set("fov", "120");
    EXPECT_FALSE(ZeltorSettings::Set("Fov", "90"));
    EXPECT_FALSE(ZeltorSettings::Set(" fov", "90"));
    EXPECT_FALSE(ZeltorSettings::Set("orbs_hooked", "1")) << "status fields have no key";
    EXPECT_FALSE(ZeltorSettings::Set("effects_at_start", "0"));
    // The field was moved to 120 first, so this rules out both a write of 90 and a reset to the
    // default of 100.
    EXPECT_EQ(Field("fov"), 120);
    EXPECT_FALSE(ZeltorSettings::Get().orbs_hooked.load());
}

// ---- The file's line rules ---------------------------------------------------------------------------------------

TEST_F(Settings, FileLinesAreReadByTheirRules) {
    // A comment longer than any buffer stays a comment to its end; a long setting line is one value.
    const std::string long_comment = "# " + std::string(300, '-') + "fov=120\n";
    // 300 zeros followed by 9 must read as decimal 9. A reader that cut the line short would see
    // only zeros, and the rule of this key would lift 0 to 1; one that took leading zeros as octal
    // would refuse the digit 9.
    const std::string long_line = "mouse_turn_boost=" + std::string(300, '0') + "9\n";
    // The concatenated literals form one file, read from top to bottom. Lines without a remark
    // cover values of different kinds side by side: names, flags, a size, and empty values that
    // have a meaning of their own.
    WriteFile(
        "# a comment\n"
        "#fov=90\n"
        "  # fov=120\n"                  // comments may be indented, by spaces or tabs
        "\t# fov=130\n"
        "\n"
        " vsync = 0\n"                    // blanks around the key and the value are cut
        "display_mode=borderless  \t\r\n"  // so are trailing ones
        "pad_dead_zone=5\n"
        "pad_dead_zone=9\n"               // later lines win
        "sharpness= 1.5\n"
        "upscaler=\ttaa\n"
        "motion_blur=0\ncamera_shake=\ncheat_orbs=1\noverlay_gpu=1\noutput_res=2560x1440\nframe_gen=fsr3\n"
        "render_resolution=720p\nlive_resolution=auto\ndeferred_readback=1\nfov=120\nvibration=\n" +
        long_comment + long_line);
    testing::internal::CaptureStderr();
    ZeltorSettings::Load();
    // The empty output carries much of this test. If the long comment were read in pieces, its
    // tail of dashes before fov=120 would be reported as an unknown key, while the field itself
    // would still read 120 from the real fov line. It also shows that repeated keys and the empty
    // camera_shake and vibration pass without a warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Field("vsync"), 0);
    EXPECT_EQ(Field("display_mode"), 1);
    EXPECT_EQ(Field("pad_dead_zone"), 9);
    EXPECT_FLOAT_EQ(Field("sharpness"), 1.5);
    EXPECT_EQ(Field("upscaler"), 4);
    EXPECT_EQ(Field("motion_blur"), 0);
    EXPECT_EQ(Field("cheat_orbs"), 1);
    EXPECT_EQ(Field("output_res"), 2);
    EXPECT_EQ(Field("frame_gen"), 1);
    EXPECT_EQ(Field("live_resolution"), -1);
    EXPECT_EQ(Field("fov"), 120);
    EXPECT_EQ(Field("mouse_turn_boost"), 9);
}

// One warning a line for an unknown key or a bad value, naming the file and the line; the value rules that give the
// empty value a meaning of their own take it without one.
// A value the rule changes (a clamp, a rounding) says what applies instead.
TEST_F(Settings, UnknownKeysAndBadValuesAreReportedWithFileAndLine) {
    WriteFile("# my notes\nmy_unknown_key=hello\nvsync=yes\nfov=\nframes_queued=7\nupscaler=FSR4\nupscaler=4\n"
              "no equals sign here\nred_orb_multiplier=1000\nrcas_strength=150\nfov=83\nmouse_sens=0.1\n"
              "preset=3\nred_orb_multiplier=2.5\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZeltorSettings::Load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Settings: " + path + ":2: unknown key \"my_unknown_key\" ignored\n"
              "Settings: " + path + ":3: bad value \"yes\" for vsync; the default 1 applies\n"
              "Settings: " + path + ":5: bad value \"7\" for frames_queued; the default 1 applies\n"
              "Settings: " + path + ":6: bad value \"FSR4\" for upscaler; the default fsr3 applies\n"
              "Settings: " + path + ":7: bad value \"4\" for upscaler; the default fsr3 applies\n"
              "Settings: " + path + ":8: line without \"=\" ignored\n"
              "Settings: " + path + ":9: value \"1000\" for red_orb_multiplier adjusted; 100.000 applies\n"
              "Settings: " + path + ":10: bad value \"150\" for rcas_strength; the default 75 applies\n"
              "Settings: " + path + ":11: value \"83\" for fov adjusted; 85 applies\n"
              "Settings: " + path + ":12: value \"0.1\" for mouse_sens adjusted; 0.2 applies\n");
    // Warnings go to stderr and the notice naming the file goes to stdout, so a caller can
    // separate them. The notice appears even when many lines were bad, because the file itself
    // could be read.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings: " + path + "\n");
    EXPECT_EQ(Field("vsync"), 1);
    EXPECT_EQ(Field("frames_queued"), 1);
    EXPECT_EQ(Field("upscaler"), 1);
    EXPECT_EQ(Field("rcas_strength"), 75);
    EXPECT_EQ(Field("fov"), 85);
    EXPECT_FLOAT_EQ(Field("mouse_sens"), 0.2);
    EXPECT_EQ(Field("preset"), 3);
    EXPECT_FLOAT_EQ(Field("red_orb_multiplier"), 2.5);
}

// Every key has values it does not take. Each gets one line naming the key and its default, and the default applies
// whatever an earlier line set. On/off keys take any whole number (non-zero is on); other text is not taken.
TEST_F(Settings, EveryKeyReportsAValueItDoesNotTakeAndTakesItsDefault) {
    // A row gives text that the key's rule refuses outright. Text that would be clamped or rounded
    // doesn't belong here, since that is reported with the other wording.
    struct Case {
        const char* key;
        const char* bad;
        const char* applies;  // the default as the file writes it
    };
    // The bad texts probe the number parser from several sides. 1e39 is beyond the largest float
    // (about 3.4e38), 0x1 is not read as hexadecimal, 2,5 has the wrong decimal mark, and a lone +
    // or - has no digits. For on/off keys even 0.0 and 1.0 are refused, because they are not whole
    // numbers. An empty value is bad only for keys that give it no meaning, such as object_motion.
    const Case cases[] = {
        {"upscaler", "FSR3", "fsr3"}, {"frame_gen", "on", "off"}, {"preset", "2.5", "0"}, {"sharpen", "yes", "1"},
        {"sharpness", "nan", "0.30"}, {"jitter", "on", "1"}, {"reactive", "true", "0"}, {"object_motion", "", "1"},
        {"reactive_scale", "inf", "1.00"}, {"reactive_threshold", "0.5x", "0.20"}, {"reactive_max", "", "0.90"},
        {"debug_view", "x", "0"}, {"show_fps", "1.0", "0"}, {"overlay_fps", "0x1", "1"},
        {"overlay_frametime", "off", "1"}, {"overlay_upscaler", "-", "1"}, {"overlay_gpu", "1 1", "0"},
        {"overlay_cpu", "yes", "0"}, {"overlay_ram", "+", "0"}, {"overlay_vram", "on", "0"},
        {"overlay_scale", "big", "100"}, {"overlay_corner", "4", "1"}, {"overlay_opacity", "50%", "50"},
        {"overlay_layout", "2", "0"}, {"menu_tab", "-1", "0"}, {"red_orb_multiplier", "x2", "1.000"},
        {"damage_dealt", "-inf", "1.000"}, {"damage_taken", "", "1.000"}, {"green_orb_multiplier", "1e39", "1.000"},
        {"blue_orb_multiplier", "nan", "1.000"}, {"gold_orb_multiplier", "2,5", "1.000"},
        {"cheat_health", "yes", "0"}, {"cheat_magic", "on", "0"}, {"cheat_item", "1.5", "0"},
        {"cheat_rage", "", "0"}, {"cheat_orbs", "true", "0"}, {"cheat_very_hard", "y", "0"},
        {"cheat_double_jumps", "1x", "0"}, {"enemy_health_bar", "on", "0"}, {"display_mode", "Fullscreen", "windowed"},
        {"vsync", "yes", "1"}, {"fps_limit", "75", "0"}, {"async_shaders", "no", "1"}, {"fsr1", "on", "0"},
        {"rcas", "off", "1"}, {"rcas_strength", "101", "75"}, {"frames_queued", "3", "1"},
        {"render_resolution", "4k", "native"}, {"engine_fps", "90", "120"}, {"deferred_readback", "yes", "0"},
        {"stale_readback", "no", "1"}, {"restart_unconfirmed", "yes", "0"}, {"anisotropy", "3", "0"},
        {"vibration", "loud", "100"}, {"mip_lod_bias", "inf", "0.000"}, {"mouse_sens", "0", "1.0"},
        {"mouse_turn_boost", "6.5", "6"}, {"mouse_invert", "yes", "0"}, {"fov", "90.5", "100"},
        {"pad_dead_zone", "", "0"}, {"pad_speaker", "max", "100"}, {"prompt_style", "pad", "0"},
        {"quick_menu", "off", "1"}, {"quick_menu_hint", "on", "0"}, {"upscaling_from_menu", "yes", "0"},
        {"motion_blur", "off", "1"}, {"depth_of_field", "no", "1"}, {"bloom", "false", "1"},
        {"film_grain", "0.0", "1"}, {"camera_shake", "off", "1"}, {"frame_gen_multiplier", "x3", "2"},
        {"output_res", "1920x1200", "1920x1080"}, {"live_resolution", "Auto", "0"},
        {"fsr4_auto_exposure", "no", "1"}, {"fsr4_invert_jitter", "off", "1"},
    };
    // Comparing sets catches both a key without a case and a case for a key that doesn't exist,
    // and on failure the output shows the two lists. Several cases for one key are allowed, as
    // they collapse into one entry.
    std::set<std::string> keys;
    for (const Case& c : cases) keys.insert(c.key);
    std::set<std::string> every_key;
    for (const auto& [key, read] : Fields()) every_key.insert(key);
    ASSERT_EQ(keys, every_key) << "every key has a case";

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.bad);
        ZeltorSettings::RestoreDefaults();
        // Taken from the fresh record before the load, so the expectation follows the built-in
        // default instead of repeating it as a number.
        const double built_in = Field(c.key);
        // The first line sets an accepted value off the default and the second gives the bad text.
        // For vsync the file is vsync=0, then vsync=yes, and the field must end at 1: ignoring the
        // bad line would leave 0.
        WriteFile(std::string(c.key) + "=" + OffDefaultValues().at(c.key) + "\n" + c.key + "=" + c.bad + "\n");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ZeltorSettings::Load();
        // The captured text is dropped, but the call is still needed: GoogleTest allows one
        // capture per stream at a time, so the next round could not start its own while this one
        // was open.
        testing::internal::GetCapturedStdout();
        // The complete output is compared, so the first line must pass silently and the second
        // must give exactly one warning, numbered 2.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Settings: " + path + ":2: bad value \"" + c.bad +
                                                              "\" for " + c.key + "; the default " + c.applies +
                                                              " applies\n");
        EXPECT_NEAR(Field(c.key), built_in, 1e-6);
    }
}

// Bytes that are not printable reach the terminal as escapes: whatever a file holds, its warnings are plain text.
TEST_F(Settings, WarningsShowBytesThatAreNotPrintableAsEscapes) {
    // The zero byte is appended as a character because a string built from a plain literal would
    // end at it. The tab in fov=9\t0 sits inside the value, so it is not cut like a trailing blank
    // and makes the number bad. In the expected text a backslash from the file is doubled, so it
    // can't be confused with the start of an escape.
    WriteFile(std::string("\x1b[2J\x01k\xff\\=1\nvsync=\x1b]0;x\x07\nfov=9\t0\n") + '\0' + "=0\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Settings: " + path + ":1: unknown key \"\\x1b[2J\\x01k\\xff\\\\\" ignored\n"
              "Settings: " + path + ":2: bad value \"\\x1b]0;x\\x07\" for vsync; the default 1 applies\n"
              "Settings: " + path + ":3: bad value \"9\\x090\" for fov; the default 100 applies\n"
              "Settings: " + path + ":4: unknown key \"\\x00\" ignored\n");

    // A file of arbitrary bytes: every warning is printable text, one per line.
    std::string noise;
    // A linear congruential generator with a fixed seed gives the same bytes on every run, so a
    // failure can be repeated. The unsigned arithmetic wraps at 32 bits as intended, and the top
    // byte is used because the low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (int i = 0; i < 16384; ++i) {
        state = state * 1103515245u + 12345u;
        const char byte = static_cast<char>(state >> 24);
        // An equals sign is forced at positions 7, 68, 129 and so on, 269 times in all. Without it
        // most random lines would end as "line without =", and the path that prints the key's
        // bytes would hardly be reached.
        noise += i % 61 == 7 ? '=' : byte;
    }
    WriteFile(noise);
    ZeltorSettings::RestoreDefaults();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Makes sure there is something to check: with empty output the loop below would pass without
    // testing a byte.
    EXPECT_NE(err.find("unknown key"), std::string::npos);
    // Accepts the line end and the range from space to tilde. Bytes from 0x80 up fail whether char
    // is signed or not: as negative numbers they miss the lower bound, as positive ones the upper.
    for (const char c : err)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(static_cast<unsigned char>(c));
}

// A settings file that cannot be read is said so with the reason; only the default file may be missing silently.
TEST_F(Settings, UnreadableFilesAreReported) {
    const std::string missing = scratch.path() + "/missing.ini";
    struct {
        // The text is only a label; the loop tests whether the pointer is null and takes the real
        // location from path, which hides the fixture's member of the same name inside this
        // struct.
        const char* config;  // null: the default name in the working directory
        std::string path;
        // The system's own wording for the error. An empty reason means that no message is
        // expected at all.
        std::string reason;
    } const cases[] = {
        {"dir", scratch.path(), "Is a directory"},
        {"missing", missing, "No such file or directory"},
        {nullptr, "zeltor.ini", ""},
    };
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The last case uses the bare name zeltor.ini, which is looked up in the working directory.
    // Moving into the empty scratch directory makes sure that no such file is found there.
    std::filesystem::current_path(scratch.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ZeltorSettings::RestoreDefaults();
        SetEnv("ZELTOR_CONFIG", c.config ? c.path.c_str() : nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ZeltorSettings::Load();
        const std::string err = testing::internal::GetCapturedStderr();
        // A file that could not be read is not announced as the source of the settings.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(err, c.reason.empty() ? std::string()
                                         : "Settings: cannot read " + c.path + " (" + c.reason +
                                               "); the built-in settings apply\n");
        EXPECT_EQ(Field("vsync"), 1);
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The loop checks with EXPECT, which carries on after a failure, so this line is still
    // reached.
    std::filesystem::current_path(cwd);
}

// SetUp names a file in the scratch directory and nothing has written it. Because the name was
// given explicitly, a warning is expected on stderr; it is captured and dropped here, as its text
// has its own test above.
TEST_F(Settings, MissingFileLeavesDefaults) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZeltorSettings::Load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Field("upscaler"), 1);
    EXPECT_EQ(Field("fov"), 100);
}

TEST_F(Settings, LoadAnnouncesTheFileItRead) {
    WriteFile("fov=90\n");
    testing::internal::CaptureStdout();
    ZeltorSettings::Load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings: " + path + "\n");
    EXPECT_EQ(Field("fov"), 90);
}

TEST_F(Settings, PathComesFromTheEnvironmentOrTheCurrentDirectory) {
    EXPECT_EQ(ZeltorSettings::Path(), path);
    // A variable that is set but empty counts as not set: the path falls back to the default name
    // instead of becoming an empty one.
    setenv("ZELTOR_CONFIG", "", 1);
    Common::RereadSwitches();
    EXPECT_EQ(ZeltorSettings::Path(), "zeltor.ini");
    unsetenv("ZELTOR_CONFIG");
    Common::RereadSwitches();
    EXPECT_EQ(ZeltorSettings::Path(), "zeltor.ini");
}

// ---- Environment overrides and start snapshots ------------------------------------------------------------------

TEST_F(Settings, UpscalerVariableResetsToOffUnlessItNamesOne) {
    // The variable doesn't follow the rule of the file key. Text that names no upscaler gives 0
    // (off), whereas the same text in the file gives the default, 1 (fsr3). The file asks for fsr4
    // (2), so a result of 2 would mean that the variable had been ignored.
    struct {
        const char* value;
        int expected;
    } const cases[] = {{"", 0}, {"FSR3", 0}, {"taa", 4}, {"fsr411", 3}, {"dlss", 5}};
    for (const auto& c : cases) {
        WriteFile("upscaler=fsr4\n");
        // Load applies the file on top of whatever the record holds, so repeated loads in one test
        // start from the defaults again.
        ZeltorSettings::RestoreDefaults();
        setenv("ZELTOR_UPSCALER", c.value, 1);
        Common::RereadSwitches();
        testing::internal::CaptureStdout();
        ZeltorSettings::Load();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Field("upscaler"), c.expected) << "ZELTOR_UPSCALER=" << c.value;
        // The start snapshot must hold the value after the override, because that is what this run
        // starts with.
        EXPECT_EQ(ZeltorSettings::Get().upscaler_at_start.load(), c.expected);
    }
}

// A variable whose value is not the one that applies says so, naming itself and what applies instead.
TEST_F(Settings, VariablesWithValuesNotTakenAreReported) {
    // With fsr1=1 in the file, the warning for ZELTOR_FSR1=yes still says that 0 applies: a bad
    // variable brings in the key's default and does not fall back to the file's value.
    WriteFile("fsr1=1\n");
    struct {
        const char* variable;
        const char* value;
        const char* warning;  // empty: none
    } const cases[] = {
        {"ZELTOR_UPSCALER", "bogus",
         "Settings: ZELTOR_UPSCALER: bad value \"bogus\" (off, fsr3, fsr4, fsr411, taa, dlss or none); off applies\n"},
        {"ZELTOR_UPSCALER", "none", ""},
        {"ZELTOR_FSR1", "yes", "Settings: ZELTOR_FSR1: bad value \"yes\" for fsr1; the default 0 applies\n"},
        {"ZELTOR_FSR1", "0", ""},
        {"ZELTOR_FOV", "200", "Settings: ZELTOR_FOV: value \"200\" for fov adjusted; 150 applies\n"},
        {"ZELTOR_OUTPUT_RES", "banana",
         "Settings: ZELTOR_OUTPUT_RES: bad value \"banana\" for output_res; the default 1920x1080 applies\n"},
        {"ZELTOR_ENGINE_FPS", "100", "Settings: ZELTOR_ENGINE_FPS: bad value \"100\" (60, 120 or 240); 120 applies\n"},
        {"ZELTOR_ENGINE_FPS", "240", ""},
    };
    // Each row sets one variable and removes it at the end, so the warnings of a round come from
    // that variable alone. The exact comparison with an empty string covers the rows that must
    // stay silent.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ZeltorSettings::RestoreDefaults();
        SetEnv(c.variable, c.value);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ZeltorSettings::Load();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        SetEnv(c.variable, nullptr);
    }
}

TEST_F(Settings, VariablesOverrideTheFileByTheKeysRulesAndAreNotSaved) {
    // The file gives values that differ from both the defaults and the overrides, so the source of
    // each result can be told. fov is 90 here, 85 after rounding the variable's 83, and 100 by
    // default.
    WriteFile("fov=90\nvibration=40\nbloom=1\nmouse_sens=2.0\n");
    struct {
        const char* variable;
        const char* value;
        const char* key;
        double expected;
    } const cases[] = {
        {"ZELTOR_FOV", "83", "fov", 85},
        {"ZELTOR_VIBRATION", "150", "vibration", 100},
        {"ZELTOR_BLOOM", "0", "bloom", 0},
        {"ZELTOR_MOUSE_SENS", "", "mouse_sens", 2.0},  // set but empty: no override
        {"ZELTOR_FRAMES_AHEAD", "2", "frames_queued", 2},
        {"ZELTOR_OUTPUT_RES", "2560x1440", "output_res", 2},
        {"ZELTOR_MOUSE_DIRECT_SPEED", "40", "mouse_turn_boost", 12},
        {"ZELTOR_MOUSE_INVERT_Y", "1", "mouse_invert", 1},
        {"ZELTOR_PAD_SPEAKER_VOLUME", "30", "pad_speaker", 30},
        {"ZELTOR_UPSCALE_PRESET", "7", "preset", 4},
        {"ZELTOR_FRAME_GEN", "fsr3", "frame_gen", 1},
    };
    // All overrides are set together and read in one load, which also shows that they don't
    // disturb one another.
    for (const auto& c : cases) setenv(c.variable, c.value, 1);
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    for (const auto& c : cases) EXPECT_NEAR(Field(c.key), c.expected, 1e-6) << c.variable;

    // An override is for the run: a save keeps the file's values, and writes only what the player changes.
    ZeltorSettings::Save();
    // The record now holds fov 85, vibration 100 and bloom 0, yet the file is unchanged: the save
    // compares with the values in force after the load, overrides included, and not with the text
    // on disk.
    EXPECT_EQ(ReadFile(path), "fov=90\nvibration=40\nbloom=1\nmouse_sens=2.0\n");
    // The step from the overridden 100 to 60 is a change by the player, so the line that said 40
    // becomes 60. The keys whose overrides were not touched keep their lines.
    ZeltorSettings::Set("vibration", "60");
    ZeltorSettings::Save();
    EXPECT_EQ(ReadFile(path), "fov=90\nvibration=60\nbloom=1\nmouse_sens=2.0\n");
}

TEST_F(Settings, StartSnapshotsKeepTheSettingsAsLoaded) {
    WriteFile("motion_blur=0\nfilm_grain=0\nanisotropy=8\nrender_resolution=1440p\nengine_fps=60\npreset=2\n"
              "upscaler=taa\noutput_res=2560x1440\nlive_resolution=auto\ndeferred_readback=1\nstale_readback=0\n");
    testing::internal::CaptureStdout();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    // A reference to the live record, not a copy, so the checks on v further down see the effect
    // of the load.
    Values& v = ZeltorSettings::Get();
    // The mask has a bit for each effect that was off at the start: 0b1001 stands for motion_blur
    // and film_grain, the two the file turned off.
    EXPECT_EQ(zeltorgpu_post_effects_off(), 0b1001u);
    EXPECT_FALSE(ZeltorSettings::EffectsNeedRestart());
    EXPECT_FALSE(ZeltorSettings::GraphicsNeedRestart());
    EXPECT_EQ(v.anisotropy_at_start.load(), 8);
    EXPECT_EQ(v.render_resolution_at_start.load(), 3);
    EXPECT_EQ(v.engine_fps_at_start.load(), 60);
    EXPECT_EQ(v.engine_fps_effective.load(), 60);
    EXPECT_EQ(v.preset_at_start.load(), 2);
    EXPECT_EQ(v.upscaler_at_start.load(), 4);
    EXPECT_EQ(v.output_res_at_start.load(), 2);
    EXPECT_EQ(v.live_resolution_at_start.load(), -1);
    EXPECT_TRUE(v.deferred_readback_at_start.load());
    EXPECT_FALSE(v.stale_readback_at_start.load());

    // The player changes things afterwards: the snapshots, and what the bridge reports from them, stay.
    ZeltorSettings::Set("motion_blur", "1");
    ZeltorSettings::Set("bloom", "0");
    EXPECT_EQ(zeltorgpu_post_effects_off(), 0b1001u);
    EXPECT_TRUE(ZeltorSettings::EffectsNeedRestart());
    // A pending change of an effect counts as a graphics change too, but not the other way round:
    // the anisotropy step at the end raises only this one.
    EXPECT_TRUE(ZeltorSettings::GraphicsNeedRestart());
    ZeltorSettings::Set("motion_blur", "0");
    ZeltorSettings::Set("bloom", "1");
    // Going back to the loaded values withdraws the need for a restart. The check compares current
    // values with the snapshots and doesn't remember that something was touched.
    EXPECT_FALSE(ZeltorSettings::GraphicsNeedRestart());
    ZeltorSettings::Set("anisotropy", "16");
    EXPECT_FALSE(ZeltorSettings::EffectsNeedRestart());
    EXPECT_TRUE(ZeltorSettings::GraphicsNeedRestart());
}

// ZELTOR_ENGINE_FPS is kept apart from the setting: engine_fps holds the file's 60, while
// engine_fps_effective holds the rate in force. A variable outside 60, 120 and 240 gives 120, not
// the file's 60.
TEST_F(Settings, EngineRateVariableSetsOnlyTheEffectiveRate) {
    WriteFile("engine_fps=60\n");
    setenv("ZELTOR_ENGINE_FPS", "240", 1);
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ZeltorSettings::Get().engine_fps.load(), 60);
    EXPECT_EQ(ZeltorSettings::Get().engine_fps_effective.load(), 240);
    setenv("ZELTOR_ENGINE_FPS", "100", 1);
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ZeltorSettings::Get().engine_fps_effective.load(), 120);
}

// ---- Saving ------------------------------------------------------------------------------------------------------

TEST_F(Settings, SaveWritesEveryKeyInItsOrderAndFormat) {
    // No load comes first, so the save writes a complete file. The four changed values show the
    // formats: 1.234 becomes 1.23, 1.26 becomes 1.3, 2.5 becomes 2.500, and live_resolution is
    // written as auto, not as its number -1.
    ZeltorSettings::Set("sharpness", "1.234");
    ZeltorSettings::Set("mouse_sens", "1.26");
    ZeltorSettings::Set("red_orb_multiplier", "2.5");
    ZeltorSettings::Set("live_resolution", "auto");
    ZeltorSettings::Save();
    const std::string text = ReadFile(path);
    // This list fixes the order and the exact text. A key added to the settings has to be added
    // here at the place where it is written, or the comparison fails.
    const std::vector<std::string> expected = {
        "# zeltor settings (in-game menu: Insert / R3+L2)", "upscaler=fsr3", "preset=0", "sharpen=1", "sharpness=1.23",
        "jitter=1", "reactive=0", "object_motion=1", "reactive_scale=1.00", "reactive_threshold=0.20",
        "reactive_max=0.90", "debug_view=0", "show_fps=0", "fsr4_auto_exposure=1", "fsr4_invert_jitter=1",
        "output_res=1920x1080", "red_orb_multiplier=2.500", "damage_dealt=1.000", "damage_taken=1.000",
        "green_orb_multiplier=1.000", "blue_orb_multiplier=1.000", "gold_orb_multiplier=1.000", "cheat_health=0",
        "cheat_magic=0", "cheat_item=0", "cheat_rage=0", "cheat_orbs=0", "cheat_very_hard=0", "cheat_double_jumps=0",
        "enemy_health_bar=0", "overlay_fps=1", "overlay_frametime=1", "overlay_upscaler=1", "overlay_gpu=0",
        "overlay_cpu=0", "overlay_ram=0", "overlay_vram=0", "overlay_scale=100", "overlay_corner=1",
        "overlay_opacity=50", "overlay_layout=0", "menu_tab=0", "display_mode=windowed", "vsync=1", "fps_limit=0",
        "async_shaders=1", "fsr1=0", "rcas=1", "rcas_strength=75", "frames_queued=1", "render_resolution=native",
        "engine_fps=120", "deferred_readback=0", "stale_readback=1", "restart_unconfirmed=0", "anisotropy=0",
        "vibration=100", "mip_lod_bias=0.000", "mouse_sens=1.3", "mouse_turn_boost=6", "mouse_invert=0", "fov=100",
        "pad_dead_zone=0", "pad_speaker=100", "prompt_style=0", "quick_menu=1", "quick_menu_hint=0",
        "upscaling_from_menu=0", "motion_blur=1", "depth_of_field=1", "bloom=1", "film_grain=1", "camera_shake=1",
        "frame_gen=off", "frame_gen_multiplier=2", "live_resolution=auto",
    };
    std::string joined;
    for (const std::string& line : expected) joined += line + "\n";
    EXPECT_EQ(text, joined);
}

TEST_F(Settings, SavedFileLoadsBackToTheSameSettings) {
    const std::map<std::string, std::string>& values = OffDefaultValues();
    ASSERT_EQ(values.size(), Fields().size()) << "every key takes part";
    // ASSERT stops at the first refused key, as a setting that was never made would be compared
    // with its default later on and pass.
    for (const auto& [key, value] : values) ASSERT_TRUE(ZeltorSettings::Set(key, value)) << key;
    std::map<std::string, double> before;
    // The numbers are taken from the record before the save, so the comparison also covers any
    // change the value rules made when the settings were applied.
    for (const auto& [key, read] : Fields()) before[key] = read(ZeltorSettings::Get());

    ZeltorSettings::Save();
    // Wiping the record between the save and the load means that the values checked below can only
    // have come from the file.
    ZeltorSettings::RestoreDefaults();
    testing::internal::CaptureStdout();
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    for (const auto& [key, value] : before) {
        // The only value in the table that loses a digit: 1.26 is rounded to 1.3 when written, so
        // it can't come back unchanged.
        if (key == "mouse_sens")
            EXPECT_FLOAT_EQ(Field(key), 1.3) << "written with one decimal";
        else
            EXPECT_NEAR(Field(key), value, 1e-6) << key;
    }
}

// The file is the player's: a save after a load changes only the lines of the keys the player changed (the text
// before the value kept), adds a line for a key the file lacks, and keeps comments, unknown keys, bad values and the
// order of everything else.
TEST_F(Settings, SaveChangesOnlyWhatThePlayerChanged) {
    // The text mixes everything a save must leave alone: a comment, an unknown key, blanks around
    // a value, a Windows line end, a bad value and a key that appears twice. The second fov line
    // is the one that applies, so a change of fov rewrites that line and leaves the first at 90.
    const std::string own = "# my notes\nrcas=0\nmy_unknown_key=hello\n  fov = 90  \nvsync=yes\r\nfov=95\n";
    struct {
        const char* what;
        // Applied in this order after the load. The saved text does not follow it for new keys:
        // bloom is changed before mouse_sens, but mouse_sens is added first, because that is the
        // order in which a complete file is written.
        std::vector<std::pair<const char*, const char*>> changes;
        // The whole file as expected afterwards, compared byte for byte.
        std::string file;
    } const cases[] = {
        {"nothing", {}, own},
        {"a value changed and back", {{"rcas", "1"}, {"rcas", "0"}}, own},
        {"the last of two lines", {{"fov", "120"}}, "# my notes\nrcas=0\nmy_unknown_key=hello\n  fov = 90  \n"
                                                   "vsync=yes\r\nfov=120\n"},
        {"a line kept with its blanks and line end", {{"vsync", "0"}, {"rcas", "1"}},
         "# my notes\nrcas=1\nmy_unknown_key=hello\n  fov = 90  \nvsync=0\r\nfov=95\n"},
        {"keys the file lacks", {{"bloom", "0"}, {"mouse_sens", "2.5"}},
         own + "mouse_sens=2.5\nbloom=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZeltorSettings::RestoreDefaults();
        WriteFile(own);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Also sets the values that the save compares with. vsync=yes loads as 1, so the bad line
        // stays as long as vsync remains 1 and is rewritten only by the change to 0.
        ZeltorSettings::Load();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        for (const auto& [key, value] : c.changes) ZeltorSettings::Set(key, value);
        ZeltorSettings::Save();
        EXPECT_EQ(ReadFile(path), c.file);
    }
    // A later save compares with what the one before wrote.
    ZeltorSettings::Set("bloom", "1");
    ZeltorSettings::Save();
    EXPECT_EQ(ReadFile(path), own + "mouse_sens=2.5\nbloom=1\n");
}

// What the system or the environment changed is not the player's: an override, a fallback before the menu opened,
// and another key than the one saved alone stay out of the file; a new file gets them at their values before the
// environment.
TEST_F(Settings, ChangesThatAreNotThePlayersStayOutOfTheFile) {
    // Both variables stay set for the two rounds. Neither off nor 85 may turn up in a saved file,
    // as they hold for this run only.
    setenv("ZELTOR_UPSCALER", "off", 1);
    setenv("ZELTOR_FOV", "85", 1);
    Common::RereadSwitches();
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing file" : "new file");
        ZeltorSettings::RestoreDefaults();
        // Removes the file left by the round before, so that the second round really begins
        // without one.
        std::remove(path.c_str());
        if (existing) WriteFile("upscaler=fsr4\n");
        testing::internal::CaptureStdout();
        ZeltorSettings::Load();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Field("upscaler"), 0);
        ZeltorSettings::Set("frame_gen", "fsr3");  // a fallback of the system
        // Marks the point from which changes count as the player's. frame_gen was set before it
        // and is not saved as a change; vibration comes after it and is.
        ZeltorSettings::StartEditing();             // the menu opens
        ZeltorSettings::Set("vibration", "35");
        ZeltorSettings::Set("restart_unconfirmed", "1");
        // Writes this one key although vibration is pending as well. The pending change is not
        // lost: the Save below still finds and writes it.
        ZeltorSettings::SaveSetting("restart_unconfirmed");
        const std::string once = ReadFile(path);
        ZeltorSettings::Save();
        const std::string saved = ReadFile(path);
        if (existing) {
            // Neither key was in the file, so each is added at the end by the save that first
            // writes it.
            EXPECT_EQ(once, "upscaler=fsr4\nrestart_unconfirmed=1\n");
            EXPECT_EQ(saved, "upscaler=fsr4\nrestart_unconfirmed=1\nvibration=35\n");
        } else {
            // Without a file the save of a single key writes all the others too, at their values
            // before the environment and before the player's changes; vibration is therefore still
            // 100. The line ends around the searched text keep a match from being part of a longer
            // line.
            EXPECT_NE(once.find("\nrestart_unconfirmed=1\n"), std::string::npos);
            EXPECT_NE(once.find("\nvibration=100\n"), std::string::npos);
            EXPECT_NE(saved.find("\nvibration=35\n"), std::string::npos);
            // The record holds upscaler off, fov 85 and frame_gen fsr3 at this point. The file
            // gets the defaults instead, since none of the three was changed by the player.
            EXPECT_NE(saved.find("\nupscaler=fsr3\n"), std::string::npos);
            EXPECT_NE(saved.find("\nfov=100\n"), std::string::npos);
            EXPECT_NE(saved.find("\nframe_gen=off\n"), std::string::npos);
        }
    }
}

TEST_F(Settings, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
    WriteFile("fov=90\n");
    // The file was written but not loaded, so the save doesn't edit its line but writes a complete
    // file. The search below relies on that: it wants a line end before fov, which the one-line
    // original didn't have.
    ZeltorSettings::Set("fov", "140");
    ZeltorSettings::Save();
    EXPECT_NE(ReadFile(path).find("\nfov=140\n"), std::string::npos);
    EXPECT_FALSE(platform::file_exists((path + ".tmp").c_str()));
}

TEST_F(Settings, SaveInterruptedBeforeTheRenameKeepsThePreviousFile) {
    // The child changes its own copy of the record and its own hook, so the parent still has the
    // defaults and no hook afterwards. Exit code 7 comes from the hook alone and so proves that
    // the save got as far as the rename. std::_Exit flushes no open streams and runs no
    // destructors: what is found in the temporary file had already been written out, and the
    // scratch directory is left in place.
    const std::string previous = "# written by hand\nfov=90\nvsync=0\n";
    WriteFile(previous);
    // The save runs in a child process that ends at the injection point, as a crash or kill there would.
    EXPECT_EXIT(
        {
            ZeltorSettings::Set("fov", "140");
            ZeltorSettings::Detail::before_rename = [](const char*) { std::_Exit(7); };
            ZeltorSettings::Save();
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(ReadFile(path), previous);
    // What was written so far is whole: the next save starts from scratch and replaces both.
    const std::string partial = ReadFile(path + ".tmp");
    EXPECT_NE(partial.find("\nfov=140\n"), std::string::npos);
    // live_resolution is the last key written, so finding its full line shows that the temporary
    // file is complete to its end.
    EXPECT_NE(partial.find("\nlive_resolution=0\n"), std::string::npos);

    // A temporary file left by an interrupted save must not block the next one.
    ZeltorSettings::Set("fov", "120");
    ZeltorSettings::Save();
    EXPECT_NE(ReadFile(path).find("\nfov=120\n"), std::string::npos);
    EXPECT_FALSE(platform::file_exists((path + ".tmp").c_str()));
}

// A save that cannot write says so and fails; the record keeps the change for the run, and the next save that can
// write writes it.
TEST_F(Settings, SaveThatCannotWriteSaysSoAndKeepsTheChange) {
    // The three targets fail in different ways: a parent directory that doesn't exist, a name
    // already taken by a directory, and a place where no file can be created.
    const std::string missing_dir = scratch.path() + "/no/such/dir/zeltor.ini";
    const std::string a_directory = scratch.path() + "/a_directory";
    ASSERT_TRUE(std::filesystem::create_directory(a_directory));
    // Nothing may create files in /proc, not even the superuser.
    for (const std::string& target : {missing_dir, a_directory, std::string("/proc/zeltor.ini")}) {
        SCOPED_TRACE(target);
        ZeltorSettings::RestoreDefaults();
        SetEnv("ZELTOR_CONFIG", target.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ZeltorSettings::Load();
        ZeltorSettings::Set("fov", "140");
        EXPECT_FALSE(ZeltorSettings::Save());
        // The exact match also shows that Load announced nothing, because none of the targets can
        // be read as a file. The warnings of that load go to stderr and are dropped.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings: cannot write " + target + "\n");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Field("fov"), 140);
        // Matters most for the directory: its temporary file would lie in the writable scratch
        // directory, so a failed save has to clear away what it began.
        EXPECT_FALSE(platform::file_exists((target + ".tmp").c_str()));
    }
    EXPECT_FALSE(platform::file_exists(missing_dir.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(a_directory));

    SetEnv("ZELTOR_CONFIG", path.c_str());
    // Nothing is set again before this save. The 140 comes from the last failed round, which shows
    // that a failure doesn't mark the change as saved.
    EXPECT_TRUE(ZeltorSettings::Save());
    EXPECT_NE(ReadFile(path).find("\nfov=140\n"), std::string::npos);
}

// ---- Lookups and support checks -----------------------------------------------------------------------------------

TEST_F(Settings, NameTablesClampTheirIndex) {
    // Indexes below the table give the first name and those above it the last, so a number out of
    // range can't read past the end. IndexOf works the other way, from name to index, and returns
    // its third argument when the name is absent: 8K gives the 4 passed in.
    EXPECT_STREQ(ZeltorSettings::UpscalerName(-3), "off");
    EXPECT_STREQ(ZeltorSettings::UpscalerName(4), "taa");
    EXPECT_STREQ(ZeltorSettings::UpscalerName(99), "dlss");
    EXPECT_STREQ(ZeltorSettings::FrameGenName(7), "dlss");
    EXPECT_STREQ(ZeltorSettings::PresetName(2), "Balanced");
    EXPECT_STREQ(ZeltorSettings::PresetName(-1), "Native AA");
    EXPECT_FLOAT_EQ(ZeltorSettings::PresetScale(4), 3.0f);
    EXPECT_FLOAT_EQ(ZeltorSettings::PresetScale(10), 3.0f);
    EXPECT_EQ(ZeltorGraphics::ParseDisplayMode("fullscreen"), 2);
    EXPECT_EQ(ZeltorGraphics::ParseDisplayMode("BORDERLESS"), 0);
    EXPECT_EQ(ZeltorGraphics::IndexOf(ZeltorGraphics::Resolutions, "480p", 0), 1);
    EXPECT_EQ(ZeltorGraphics::IndexOf(ZeltorGraphics::Resolutions, "8K", 4), 4);
}

TEST_F(Settings, FixedRenderSessionDecidesPresetAndRestarts) {
    ZeltorSettings::Set("preset", "2");
    ZeltorSettings::Set("upscaler", "taa");
    EXPECT_FALSE(ZeltorSettings::FixedRenderSession());
    // The preset stays stored as 2 and applies again once a different upscaler is chosen, as the
    // next step shows.
    EXPECT_EQ(ZeltorSettings::RenderPreset(), 0) << "TAA renders at output size";
    ZeltorSettings::Set("upscaler", "fsr3");
    EXPECT_EQ(ZeltorSettings::RenderPreset(), 2);
    EXPECT_FALSE(ZeltorSettings::ResolutionNeedsRestart());

    setenv("ZELTOR_RENDER_RES", "1280x720", 1);
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    // There is no file to read, so the record keeps preset 2 and fsr3 from above, and the start
    // snapshots are taken from them. The checks below measure every change against those two.
    ZeltorSettings::Load();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ZeltorSettings::FixedRenderSession());
    // The choice is stored but doesn't apply in this session: the preset in force stays 2, and the
    // difference from the start asks for a restart.
    ZeltorSettings::Set("preset", "4");
    EXPECT_EQ(ZeltorSettings::RenderPreset(), 2) << "the start preset while the size is fixed";
    EXPECT_TRUE(ZeltorSettings::ResolutionNeedsRestart());
    // Puts the preset back, so that the checks below depend on the upscaler alone.
    ZeltorSettings::Set("preset", "2");
    ZeltorSettings::Set("upscaler", "fsr4");
    EXPECT_FALSE(ZeltorSettings::ResolutionNeedsRestart()) << "one temporal upscaler for another";
    ZeltorSettings::Set("upscaler", "off");
    EXPECT_TRUE(ZeltorSettings::ResolutionNeedsRestart());
    // taa also asks for a restart although it is an upscaler like the others: it renders at output
    // size, so it doesn't fit the size fixed at the start.
    ZeltorSettings::Set("upscaler", "taa");
    EXPECT_TRUE(ZeltorSettings::ResolutionNeedsRestart());
}

// ---- Device support of the upscalers ------------------------------------------------------------------------------

// A chosen FSR 4 or FSR 4.1.1 the device cannot run moves to FSR 3.1 before the first frame, says so and leaves the
// notice; a supported choice, or another upscaler, stays as it is and prints nothing.
TEST_F(Settings, UnsupportedFsr4ChoiceMovesToFsr3WithItsLineAndNotice) {
    struct Case {
        const char* choice;
        // What the device reports, passed on as it is. The two flags are independent here, so the
        // table can include 4.1.1 without the FSR 4 set.
        bool fsr4, fsr411;
        int expected;
        const char* line;  // "" for none
    };
    const Case cases[] = {
        {"fsr4", false, false, 1,
         "Upscaler: fsr4 unsupported on this GPU; falling back to FSR 3.1 before the first frame\n"},
        {"fsr411", true, false, 1,
         "Upscaler: fsr411 unsupported on this GPU; falling back to FSR 3.1 before the first frame\n"},
        {"fsr411", false, true, 1,  // 4.1.1 needs the FSR 4 set as well
         "Upscaler: fsr411 unsupported on this GPU; falling back to FSR 3.1 before the first frame\n"},
        {"fsr4", true, false, 2, ""},
        {"fsr411", true, true, 3, ""},
        {"taa", false, false, 4, ""},
        {"off", false, false, 0, ""},
    };
    for (const Case& c : cases) {
        ZeltorSettings::RestoreDefaults();
        ZeltorSettings::Set("upscaler", c.choice);
        testing::internal::CaptureStdout();
        // The choice is made before the support is known, as it would be by a settings file. This
        // call records the support and moves the choice if it can't run.
        ZeltorSettings::ConfigureUpscalerSupport(c.fsr4, c.fsr411);
        const std::string out = testing::internal::GetCapturedStdout();
        const Values& v = ZeltorSettings::Get();
        SCOPED_TRACE(std::string(c.choice) + (c.fsr4 ? " fsr4" : "") + (c.fsr411 ? " fsr411" : ""));
        EXPECT_EQ(v.upscaler.load(), c.expected);
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(v.fsr4_supported.load(), c.fsr4);
        // The stored flag is the combination of both inputs: with fsr4 false and fsr411 true it
        // reads false, so readers of the flag need not check FSR 4 as well.
        EXPECT_EQ(v.fsr411_supported.load(), c.fsr4 && c.fsr411);
        if (*c.line)
            EXPECT_STREQ(v.upscaler_fallback.load(), "GPU does not support the selected FSR 4 shaders; using FSR 3.1");
        else
            EXPECT_EQ(v.upscaler_fallback.load(), nullptr);
    }
}

// DLSS without its runtime: the reason is kept (an empty one shows as none), a DLSS choice moves to FSR 3.1 with a
// line that names the reason; once available the reason is cleared.
TEST_F(Settings, DlssSupportKeepsItsReasonAndMovesADlssChoice) {
    // The rows separate three effects of the call: the stored reason, the line printed, and the
    // move to FSR 3.1. With fsr3 chosen the reason is kept but nothing is printed or moved; with
    // DLSS available even a reason that is passed in is dropped.
    struct Case {
        const char* choice;
        bool available;
        const char* reason;
        int expected;
        const char* kept;  // nullptr: none
        const char* line;
    };
    const Case cases[] = {
        {"dlss", false, "not an NVIDIA GPU", 1, "not an NVIDIA GPU",
         "Upscaler: DLSS unavailable (not an NVIDIA GPU); falling back to FSR 3.1\n"},
        {"dlss", false, "", 1, nullptr,
         "Upscaler: DLSS unavailable (zeltor_dlss.so or nvngx_dlss.so missing); falling back to FSR 3.1\n"},
        {"fsr3", false, "not an NVIDIA GPU", 1, "not an NVIDIA GPU", ""},
        {"dlss", true, "stale text", 5, nullptr, ""},
    };
    for (const Case& c : cases) {
        ZeltorSettings::RestoreDefaults();
        ZeltorSettings::Set("upscaler", c.choice);
        // A string of its own, so that the test can change it after the call.
        std::string reason = c.reason;
        testing::internal::CaptureStdout();
        ZeltorSettings::ConfigureDlssSupport(c.available, reason);
        const std::string out = testing::internal::GetCapturedStdout();
        // The record hands out the reason as a plain pointer. Overwriting the caller's string
        // proves that the pointer leads to text kept by the settings and not into this buffer.
        reason.assign("overwritten by its caller");
        const Values& v = ZeltorSettings::Get();
        SCOPED_TRACE(std::string(c.choice) + " / " + c.reason);
        EXPECT_EQ(v.upscaler.load(), c.expected);
        EXPECT_EQ(v.dlss_available.load(), c.available);
        EXPECT_EQ(out, c.line);
        if (c.kept != nullptr)
            EXPECT_STREQ(v.dlss_reason.load(), c.kept);
        else
            EXPECT_EQ(v.dlss_reason.load(), nullptr);
    }
}

}  // namespace
