#include "gpu/shim/zeltor_settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/switches.h"
#include "platform/file.h"

namespace ZeltorSettings {

namespace {

constinit Values record;

// ---- Reading values ---------------------------------------------------------------------------------------------

// The decimal integer at the start of the text, as the C library reads it ("12abc" 12, "abc" 0), saturated to int.
int ToInt(std::string_view text) {
    const std::string copy(text);
    const long value = std::strtol(copy.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

float ToFloat(std::string_view text) {
    const std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);
}

// The whole text is one decimal integer (a sign allowed).
bool IsInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text is one finite number.
bool IsFiniteNumber(std::string_view text) {
    if (text.empty()) return false;
    const std::string copy(text);
    char* end = nullptr;
    const float value = std::strtof(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(value);
}

template <typename Table>
bool Contains(const Table& table, int value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

constexpr std::array<const char*, 6> upscaler_names{"off", "fsr3", "fsr4", "fsr411", "taa", "dlss"};
constexpr std::array<const char*, 3> frame_gen_names{"off", "fsr3", "dlss"};
constexpr std::array<const char*, 5> preset_names{"Native AA", "Quality", "Balanced", "Performance",
                                                  "Ultra Performance"};
constexpr std::array<float, 5> preset_scales{1.0f, 1.5f, 1.7f, 2.0f, 3.0f};

template <typename Table>
auto Clamped(const Table& table, int index) {
    return table[static_cast<size_t>(std::clamp<int>(index, 0, static_cast<int>(std::size(table)) - 1))];
}

// ---- The value rules of every key --------------------------------------------------------------------------------

// What a key takes, declared beside the key. A value it does not take gives the key its default; a value it takes
// may still be adjusted (clamped, rounded), and the reader then says what applies instead.
enum class Takes : uint8_t {
    on_off,         // a whole number: 0 off, any other on
    whole,          // a whole number, rounded to the nearest multiple of `step`, then clamped to low..high
    exact,          // a whole number in low..high, or one of `choices` when there are any, kept as it is
    number,         // a finite number, clamped to low..high
    positive,       // a finite number above 0, clamped to low..high
    name,           // one of `names`, exactly (case matters); the field holds its index
    auto_or_whole,  // "auto" (-1), or a whole number: 1 above 0, else 0
};

// Puts the value a rule decided into the key's field.
using Store = void (*)(Values&, double);

struct Rule {
    std::string_view key;
    Takes takes;
    Store store;
    double low = 0, high = 0;
    std::span<const int> choices{};
    std::span<const char* const> names{};
    int step = 1;
    bool empty_is_default = false;  // an empty value means the default rather than a value the key does not take
};

constexpr Rule OnOff(std::string_view key, Store store) {
    return {key, Takes::on_off, store};
}
constexpr Rule Whole(std::string_view key, Store store, int low, int high) {
    return {key, Takes::whole, store, double(low), double(high)};
}
constexpr Rule Exact(std::string_view key, Store store, int low, int high) {
    return {key, Takes::exact, store, double(low), double(high)};
}
constexpr Rule OneOf(std::string_view key, Store store, std::span<const int> choices) {
    return {key, Takes::exact, store, 0, 0, choices};
}
constexpr Rule Number(std::string_view key, Store store, double low, double high) {
    return {key, Takes::number, store, low, high};
}
constexpr Rule Positive(std::string_view key, Store store, double low, double high) {
    return {key, Takes::positive, store, low, high};
}
constexpr Rule Name(std::string_view key, Store store, std::span<const char* const> names) {
    return {key, Takes::name, store, 0, 0, {}, names};
}
constexpr Rule RoundedTo(int step, Rule rule) {
    rule.step = step;
    return rule;
}
constexpr Rule EmptyIsDefault(Rule rule) {
    rule.empty_is_default = true;
    return rule;
}

// Index of the text in a table of names, or -1.
int NameIndex(std::span<const char* const> names, std::string_view text) {
    for (size_t i = 0; i < names.size(); ++i)
        if (text == names[i]) return static_cast<int>(i);
    return -1;
}

// The value the rule gives the text, and whether it is the one the text says; none when the key does not take it.
struct Decided {
    double value;
    bool as_given;
};

std::optional<Decided> Decide(const Rule& rule, std::string_view text) {
    switch (rule.takes) {
    case Takes::on_off:
        if (!IsInteger(text)) return std::nullopt;
        return Decided{ToInt(text) != 0 ? 1.0 : 0.0, true};
    case Takes::whole: {
        if (!IsInteger(text)) return std::nullopt;
        const int64_t n = ToInt(text);
        const int64_t rounded = (n + rule.step / 2) / rule.step * rule.step;
        const int64_t value = std::clamp(rounded, static_cast<int64_t>(rule.low), static_cast<int64_t>(rule.high));
        return Decided{static_cast<double>(value), value == n};
    }
    case Takes::exact: {
        if (!IsInteger(text)) return std::nullopt;
        const int n = ToInt(text);
        const bool taken = rule.choices.empty() ? n >= rule.low && n <= rule.high : Contains(rule.choices, n);
        if (!taken) return std::nullopt;
        return Decided{static_cast<double>(n), true};
    }
    case Takes::number:
    case Takes::positive: {
        if (!IsFiniteNumber(text)) return std::nullopt;
        const float n = ToFloat(text);
        if (rule.takes == Takes::positive && !(n > 0.0f)) return std::nullopt;
        const float value = std::clamp(n, static_cast<float>(rule.low), static_cast<float>(rule.high));
        return Decided{value, value == n};
    }
    case Takes::name: {
        const int index = NameIndex(rule.names, text);
        if (index < 0) return std::nullopt;
        return Decided{static_cast<double>(index), true};
    }
    case Takes::auto_or_whole: {
        if (text == "auto") return Decided{-1.0, true};
        if (!IsInteger(text)) return std::nullopt;
        const int n = ToInt(text), value = n > 0 ? 1 : 0;
        return Decided{static_cast<double>(value), value == n};
    }
    }
    return std::nullopt;
}

// Where each key's value goes.
template <std::atomic<int32_t> Values::*field>
void Int(Values& v, double value) {
    (v.*field).store(static_cast<int32_t>(value));
}

template <std::atomic<float> Values::*field>
void Float(Values& v, double value) {
    (v.*field).store(static_cast<float>(value));
}

template <std::atomic<bool> Values::*field>
void Bool(Values& v, double value) {
    (v.*field).store(value != 0.0);
}

template <size_t index>
void Cheat(Values& v, double value) {
    v.cheats[index].store(value != 0.0);
}

template <size_t index>
void Effect(Values& v, double value) {
    v.effects[index].store(value != 0.0);
}

template <int bit>
void OverlayItem(Values& v, double value) {
    if (value != 0.0)
        v.overlay_items.fetch_or(1 << bit);
    else
        v.overlay_items.fetch_and(~(1 << bit));
}

// The output sizes as the file writes them, "WxH".
const std::array<std::string, OutputWidths.size()> output_size_texts = [] {
    std::array<std::string, OutputWidths.size()> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = fmt::format("{}x{}", OutputWidths[i], OutputHeights[i]);
    return texts;
}();
const std::array<const char*, OutputWidths.size()> output_sizes = [] {
    std::array<const char*, OutputWidths.size()> names;
    for (size_t i = 0; i < names.size(); ++i) names[i] = output_size_texts[i].c_str();
    return names;
}();

using V = Values;
const Rule rules[] = {
    Name("upscaler", Int<&V::upscaler>, upscaler_names),
    Name("frame_gen", Int<&V::frame_gen>, frame_gen_names),
    Whole("preset", Int<&V::preset>, 0, 4),
    OnOff("sharpen", Bool<&V::sharpen>),
    Number("sharpness", Float<&V::sharpness>, 0.0, 2.0),
    OnOff("jitter", Bool<&V::jitter>),
    OnOff("reactive", Bool<&V::reactive>),
    OnOff("object_motion", Bool<&V::object_motion>),
    Number("reactive_scale", Float<&V::reactive_scale>, 0.0, 16.0),
    Number("reactive_threshold", Float<&V::reactive_threshold>, 0.0, 1.0),
    Number("reactive_max", Float<&V::reactive_max>, 0.0, 1.0),
    Whole("debug_view", Int<&V::debug_view>, 0, 2),
    OnOff("show_fps", Bool<&V::show_fps>),
    OnOff("overlay_fps", OverlayItem<0>),
    OnOff("overlay_frametime", OverlayItem<1>),
    OnOff("overlay_upscaler", OverlayItem<2>),
    OnOff("overlay_gpu", OverlayItem<3>),
    OnOff("overlay_cpu", OverlayItem<4>),
    OnOff("overlay_ram", OverlayItem<5>),
    OnOff("overlay_vram", OverlayItem<6>),
    Whole("overlay_scale", Int<&V::overlay_scale>, 50, 300),
    Exact("overlay_corner", Int<&V::overlay_corner>, 0, 3),
    Whole("overlay_opacity", Int<&V::overlay_opacity>, 0, 100),
    Exact("overlay_layout", Int<&V::overlay_layout>, 0, 1),
    Exact("menu_tab", Int<&V::menu_tab>, 0, 3),
    Number("red_orb_multiplier", Float<&V::red_orb_multiplier>, 0.1, 100.0),
    Number("damage_dealt", Float<&V::damage_dealt>, 0.1, 100.0),
    Number("damage_taken", Float<&V::damage_taken>, 0.1, 100.0),
    Number("green_orb_multiplier", Float<&V::green_orb_multiplier>, 0.1, 100.0),
    Number("blue_orb_multiplier", Float<&V::blue_orb_multiplier>, 0.1, 100.0),
    Number("gold_orb_multiplier", Float<&V::gold_orb_multiplier>, 0.1, 100.0),
    OnOff("cheat_health", Cheat<0>),
    OnOff("cheat_magic", Cheat<1>),
    OnOff("cheat_item", Cheat<2>),
    OnOff("cheat_rage", Cheat<3>),
    OnOff("cheat_orbs", Cheat<4>),
    OnOff("cheat_very_hard", Cheat<5>),
    OnOff("cheat_double_jumps", Cheat<6>),
    OnOff("enemy_health_bar", Bool<&V::enemy_health_bar>),
    Name("display_mode", Int<&V::display_mode>, ZeltorGraphics::DisplayModeKeys),
    OnOff("vsync", Bool<&V::vsync>),
    OneOf("fps_limit", Int<&V::fps_limit>, ZeltorGraphics::FpsLimits),
    OnOff("async_shaders", Bool<&V::async_shaders>),
    OnOff("fsr1", Bool<&V::fsr1>),
    OnOff("rcas", Bool<&V::rcas>),
    Exact("rcas_strength", Int<&V::rcas_strength>, 0, 100),
    OneOf("frames_queued", Int<&V::frames_queued>, ZeltorGraphics::FramesQueued),
    Name("render_resolution", Int<&V::render_resolution>, ZeltorGraphics::Resolutions),
    OneOf("engine_fps", Int<&V::engine_fps>, ZeltorGraphics::EngineFps),
    OnOff("deferred_readback", Bool<&V::deferred_readback>),
    OnOff("stale_readback", Bool<&V::stale_readback>),
    OnOff("restart_unconfirmed", Bool<&V::restart_unconfirmed>),
    OneOf("anisotropy", Int<&V::anisotropy>, ZeltorGraphics::Anisotropies),
    EmptyIsDefault(Whole("vibration", Int<&V::vibration>, 0, 100)),
    Number("mip_lod_bias", Float<&V::mip_lod_bias>, -3.0, 3.0),
    Positive("mouse_sens", Float<&V::mouse_sens>, 0.2, 4.0),
    EmptyIsDefault(Whole("mouse_turn_boost", Int<&V::mouse_turn_boost>, 1, 12)),
    OnOff("mouse_invert", Bool<&V::mouse_invert>),
    EmptyIsDefault(RoundedTo(5, Whole("fov", Int<&V::fov>, 80, 150))),
    Whole("pad_dead_zone", Int<&V::pad_dead_zone>, 0, 30),
    EmptyIsDefault(Whole("pad_speaker", Int<&V::pad_speaker>, 0, 100)),
    Whole("prompt_style", Int<&V::prompt_style>, 0, 2),
    OnOff("quick_menu", Bool<&V::quick_menu>),
    OnOff("quick_menu_hint", Bool<&V::quick_menu_hint>),
    OnOff("upscaling_from_menu", Bool<&V::upscaling_from_menu>),
    EmptyIsDefault(OnOff("motion_blur", Effect<0>)),
    EmptyIsDefault(OnOff("depth_of_field", Effect<1>)),
    EmptyIsDefault(OnOff("bloom", Effect<2>)),
    EmptyIsDefault(OnOff("film_grain", Effect<3>)),
    EmptyIsDefault(OnOff("camera_shake", Bool<&V::camera_shake>)),
    Whole("frame_gen_multiplier", Int<&V::frame_gen_multiplier>, 2, 4),
    Name("output_res", Int<&V::output_res>, output_sizes),
    {"live_resolution", Takes::auto_or_whole, Int<&V::live_resolution>},
    OnOff("fsr4_auto_exposure", Bool<&V::fsr4_auto_exposure>),
    OnOff("fsr4_invert_jitter", Bool<&V::fsr4_invert_jitter>),
};

const Rule* RuleOf(std::string_view key) {
    for (const Rule& rule : rules)
        if (rule.key == key) return &rule;
    return nullptr;
}

// The environment variables that override settings, each by the rule of its key, in the order they apply.
struct Override {
    const char* variable;
    std::string_view key;
};
constexpr Override overrides[] = {
    {"ZELTOR_FSR_SHARPNESS", "sharpness"},
    {"ZELTOR_JITTER", "jitter"},
    {"ZELTOR_FRAME_GEN", "frame_gen"},
    {"ZELTOR_FRAME_GEN_MULTIPLIER", "frame_gen_multiplier"},
    {"ZELTOR_REACTIVE", "reactive"},
    {"ZELTOR_REACTIVE_SCALE", "reactive_scale"},
    {"ZELTOR_REACTIVE_THRESHOLD", "reactive_threshold"},
    {"ZELTOR_REACTIVE_MAX", "reactive_max"},
    {"ZELTOR_UPSCALE_PRESET", "preset"},
    {"ZELTOR_OBJECT_MOTION", "object_motion"},
    {"ZELTOR_ASYNC_SHADERS", "async_shaders"},
    {"ZELTOR_DEFERRED_READBACK", "deferred_readback"},
    {"ZELTOR_STALE_READBACK", "stale_readback"},
    {"ZELTOR_FSR1", "fsr1"},
    {"ZELTOR_RCAS", "rcas"},
    {"ZELTOR_FRAMES_AHEAD", "frames_queued"},
    {"ZELTOR_ANISOTROPY", "anisotropy"},
    {"ZELTOR_VIBRATION", "vibration"},
    {"ZELTOR_MIP_LOD_BIAS", "mip_lod_bias"},
    {"ZELTOR_OUTPUT_RES", "output_res"},
    {"ZELTOR_MOUSE_SENS", "mouse_sens"},
    {"ZELTOR_MOUSE_DIRECT_SPEED", "mouse_turn_boost"},
    {"ZELTOR_MOUSE_INVERT_Y", "mouse_invert"},
    {"ZELTOR_FOV", "fov"},
    {"ZELTOR_PAD_SPEAKER_VOLUME", "pad_speaker"},
    {"ZELTOR_QUICK_MENU", "quick_menu"},
    {"ZELTOR_PROMPT_STYLE", "prompt_style"},
    {"ZELTOR_QUICK_MENU_HINT", "quick_menu_hint"},
    {"ZELTOR_MOTION_BLUR", "motion_blur"},
    {"ZELTOR_DEPTH_OF_FIELD", "depth_of_field"},
    {"ZELTOR_BLOOM", "bloom"},
    {"ZELTOR_FILM_GRAIN", "film_grain"},
    {"ZELTOR_CAMERA_SHAKE", "camera_shake"},
};

const char* NonEmptyEnv(const char* name) {
    const char* value = Common::SwitchByName(name);
    return value && *value ? value : nullptr;
}

// ---- Reading and writing the file -------------------------------------------------------------------------------

constexpr std::string_view blanks = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A line that sets a key: the key and the value with the blanks around them cut, and where the value starts.
// Blanks are cut on both sides of the key and of the value, not only at the line's end: "fov = 90" or an indented
// key, as hand editing leaves them, can only mean that key, and taking them beats refusing them. A save keeps those
// blanks as they were (`value_at`).
struct SettingLine {
    std::string_view key;
    std::string_view value;
    size_t value_at;
};

// Empty lines and comment lines (first character "#" after blanks).
bool IsBlankOrComment(std::string_view line) {
    const std::string_view content = Trimmed(line);
    return content.empty() || content.front() == '#';
}

// Blank lines, comments and lines without "=" set nothing.
std::optional<SettingLine> ParseLine(std::string_view line) {
    if (IsBlankOrComment(line)) return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(eq + 1);
    const size_t value_at = eq + 1 + std::min(rest.find_first_not_of(" \t"), rest.size());
    return SettingLine{Trimmed(line.substr(0, eq)), Trimmed(rest), value_at};
}

// The file's lines with their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

// The whole settings file, or nothing with errno set (a directory gives EISDIR).
std::optional<std::string> ReadText(const std::string& path) {
    if (platform::is_directory(path.c_str())) {
        errno = EISDIR;
        return std::nullopt;
    }
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read);
    if (fd < 0) return std::nullopt;
    platform::unique_fd file(fd);
    std::string text;
    char chunk[4096];
    int64_t n;
    while ((n = platform::file_read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    if (n < 0) return std::nullopt;
    return text;
}

// One key and its value as the file writes it.
struct Entry {
    std::string_view key;
    std::string value;
};

constexpr std::string_view header = "# zeltor settings (in-game menu: Insert / R3+L2)\n";

// Every key with its value, in the order of a new file.
std::vector<Entry> Entries(const Values& v) {
    std::vector<Entry> out;
    auto line = [&out](std::string_view key, const auto& value) { out.push_back({key, fmt::format("{}", value)}); };
    auto fixed = [&out](std::string_view key, float value, int digits) {
        out.push_back({key, fmt::format("{:.{}f}", value, digits)});
    };
    auto flag = [&line](std::string_view key, const std::atomic<bool>& value) { line(key, value.load() ? 1 : 0); };

    line("upscaler", Clamped(upscaler_names, v.upscaler.load()));
    line("preset", v.preset.load());
    flag("sharpen", v.sharpen);
    fixed("sharpness", v.sharpness.load(), 2);
    flag("jitter", v.jitter);
    flag("reactive", v.reactive);
    flag("object_motion", v.object_motion);
    fixed("reactive_scale", v.reactive_scale.load(), 2);
    fixed("reactive_threshold", v.reactive_threshold.load(), 2);
    fixed("reactive_max", v.reactive_max.load(), 2);
    line("debug_view", v.debug_view.load());
    flag("show_fps", v.show_fps);
    flag("fsr4_auto_exposure", v.fsr4_auto_exposure);
    flag("fsr4_invert_jitter", v.fsr4_invert_jitter);
    const int res = v.output_res.load();
    line("output_res", Clamped(output_sizes, res));
    fixed("red_orb_multiplier", v.red_orb_multiplier.load(), 3);
    fixed("damage_dealt", v.damage_dealt.load(), 3);
    fixed("damage_taken", v.damage_taken.load(), 3);
    fixed("green_orb_multiplier", v.green_orb_multiplier.load(), 3);
    fixed("blue_orb_multiplier", v.blue_orb_multiplier.load(), 3);
    fixed("gold_orb_multiplier", v.gold_orb_multiplier.load(), 3);
    for (size_t i = 0; i < CheatKeys.size(); ++i) flag(CheatKeys[i], v.cheats[i]);
    flag("enemy_health_bar", v.enemy_health_bar);
    const int items = v.overlay_items.load();
    for (size_t i = 0; i < OverlayItemKeys.size(); ++i) line(OverlayItemKeys[i], (items >> i) & 1);
    line("overlay_scale", v.overlay_scale.load());
    line("overlay_corner", v.overlay_corner.load());
    line("overlay_opacity", v.overlay_opacity.load());
    line("overlay_layout", v.overlay_layout.load());
    line("menu_tab", v.menu_tab.load());
    line("display_mode", Clamped(ZeltorGraphics::DisplayModeKeys, v.display_mode.load()));
    flag("vsync", v.vsync);
    line("fps_limit", v.fps_limit.load());
    flag("async_shaders", v.async_shaders);
    flag("fsr1", v.fsr1);
    flag("rcas", v.rcas);
    line("rcas_strength", v.rcas_strength.load());
    line("frames_queued", v.frames_queued.load());
    line("render_resolution", Clamped(ZeltorGraphics::Resolutions, v.render_resolution.load()));
    line("engine_fps", v.engine_fps.load());
    flag("deferred_readback", v.deferred_readback);
    flag("stale_readback", v.stale_readback);
    flag("restart_unconfirmed", v.restart_unconfirmed);
    line("anisotropy", v.anisotropy.load());
    line("vibration", v.vibration.load());
    fixed("mip_lod_bias", v.mip_lod_bias.load(), 3);
    fixed("mouse_sens", v.mouse_sens.load(), 1);
    line("mouse_turn_boost", v.mouse_turn_boost.load());
    flag("mouse_invert", v.mouse_invert);
    line("fov", v.fov.load());
    line("pad_dead_zone", v.pad_dead_zone.load());
    line("pad_speaker", v.pad_speaker.load());
    line("prompt_style", v.prompt_style.load());
    flag("quick_menu", v.quick_menu);
    flag("quick_menu_hint", v.quick_menu_hint);
    flag("upscaling_from_menu", v.upscaling_from_menu);
    for (size_t i = 0; i < EffectKeys.size(); ++i) flag(EffectKeys[i], v.effects[i]);
    flag("camera_shake", v.camera_shake);
    line("frame_gen", Clamped(frame_gen_names, v.frame_gen.load()));
    line("frame_gen_multiplier", v.frame_gen_multiplier.load());
    const int live = v.live_resolution.load();
    line("live_resolution", live < 0 ? "auto" : live > 0 ? "1" : "0");
    return out;
}

constinit const Values built_in;

std::string_view DefaultText(std::string_view key) {
    static const std::vector<Entry> defaults = Entries(built_in);
    for (const Entry& e : defaults)
        if (e.key == key) return e.value;
    return {};
}

enum class Outcome { applied, adjusted, unknown_key, bad_value };

Outcome ApplySetting(std::string_view key, std::string_view value) {
    const Rule* rule = RuleOf(key);
    if (!rule) return Outcome::unknown_key;
    if (value.empty() && rule->empty_is_default) value = DefaultText(key);
    if (const std::optional<Decided> decided = Decide(*rule, value)) {
        rule->store(record, decided->value);
        return decided->as_given ? Outcome::applied : Outcome::adjusted;
    }
    // A value the key does not take gives the key's default, with a warning naming it, rather than the number its
    // text begins with or whatever an earlier line left: read that way "vsync=yes" would turn vsync off, "fov=90.5"
    // would be 90 and "upscaler=FSR4" would keep the line before it, each silently the opposite of what the text
    // seems to say or dependent on lines elsewhere. The default is one predictable value for every such text.
    if (const std::optional<Decided> fallback = Decide(*rule, DefaultText(key))) rule->store(record, fallback->value);
    return Outcome::bad_value;
}

// The key's value in the record as a file writes it.
std::string CurrentText(std::string_view key) {
    for (Entry& e : Entries(record))
        if (e.key == key) return std::move(e.value);
    return {};
}

// The text as a terminal may show it: bytes outside printable ASCII, and the backslash, as escapes ("\x1b",
// "\\"), so that a file of arbitrary bytes cannot reach the terminal raw through a warning.
std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f)
            out += c;
        else
            out += fmt::format("\\x{:02x}", byte);
    }
    return out;
}

// Applies one setting from `where` (a file and line, or a variable), with one line on standard error when its value
// is not the one that applies.
void ApplyFrom(std::string_view where, std::string_view key, std::string_view value) {
    const auto say = [where](const std::string& what) {
        std::fprintf(stderr, "Settings: %.*s: %s\n", static_cast<int>(where.size()), where.data(), what.c_str());
    };
    switch (ApplySetting(key, value)) {
    case Outcome::applied:
        break;
    case Outcome::adjusted:
        say(fmt::format("value \"{}\" for {} adjusted; {} applies", Printable(value), key, CurrentText(key)));
        break;
    case Outcome::unknown_key:
        say(fmt::format("unknown key \"{}\" ignored", Printable(key)));
        break;
    case Outcome::bad_value:
        say(fmt::format("bad value \"{}\" for {}; the default {} applies", Printable(value), key, DefaultText(key)));
        break;
    }
}

void ApplyFile(const std::string& path, std::string_view text) {
    size_t number = 0;
    for (const std::string_view line : Lines(text)) {
        ++number;
        const std::string where = fmt::format("{}:{}", path, number);
        if (const std::optional<SettingLine> setting = ParseLine(line))
            ApplyFrom(where, setting->key, setting->value);
        else if (!IsBlankOrComment(line))
            std::fprintf(stderr, "Settings: %s: line without \"=\" ignored\n", where.c_str());
    }
}

// What a save compares with: each key's value when the player last had the settings as the file keeps them (at the
// end of Load, when the menu opens, after each save). Only keys whose value differs from it are written, so that a
// value that came from the environment or from a fallback of the system stays out of the file. Without any (no
// Load yet), every key counts as changed.
std::mutex sync_lock;
std::map<std::string, std::string, std::less<>> settled;
// Each key's value after the file and before the environment: what a new file gets for a key the player left.
std::map<std::string, std::string, std::less<>> from_file;

std::map<std::string, std::string, std::less<>> AsMap(const std::vector<Entry>& entries) {
    std::map<std::string, std::string, std::less<>> map;
    for (const Entry& e : entries) map.emplace(e.key, e.value);
    return map;
}

// The existing file with each changed key's last line given the new value (the text before the value kept), and a
// line at the end for each key it did not have.
std::string Edited(std::string_view text, const std::vector<const Entry*>& changed) {
    std::vector<std::string> lines;
    std::vector<std::optional<SettingLine>> parsed;
    for (const std::string_view line : Lines(text)) {
        lines.emplace_back(line);
        parsed.push_back(ParseLine(line));
    }
    std::string appended;
    for (const Entry* e : changed) {
        size_t i = lines.size();
        while (i > 0 && !(parsed[i - 1] && parsed[i - 1]->key == e->key)) --i;
        if (i == 0) {
            appended += fmt::format("{}={}\n", e->key, e->value);
            continue;
        }
        std::string& line = lines[i - 1];
        const size_t end = line.find_last_not_of("\r\n") + 1;
        line = line.substr(0, parsed[i - 1]->value_at) + e->value + line.substr(end);
        parsed[i - 1] = ParseLine(line);
    }
    std::string out;
    for (const std::string& line : lines) out += line;
    if (!appended.empty() && !out.empty() && out.back() != '\n') out += '\n';
    return out + appended;
}

// Writes the text to `temporary` and forces it to disk. False when any step fails.
bool WriteTemporary(const std::string& temporary, const std::string& text) {
    Common::FS::IOFile file(temporary, Common::FS::FileAccessMode::Create, Common::FS::FileType::TextFile);
    if (!file.IsOpen()) return false;
    const bool written = file.WriteString(text) == text.size() && file.Commit();
    file.Close();
    return written;
}

}  // namespace

Values& Get() {
    return record;
}

std::string Path() {
    const char* configured = NonEmptyEnv("ZELTOR_CONFIG");
    return configured ? configured : "zeltor.ini";
}

bool Set(std::string_view key, std::string_view value) {
    return ApplySetting(key, value) != Outcome::unknown_key;
}

void RestoreDefaults() {
    record.~Values();
    new (&record) Values();
    std::lock_guard lock(sync_lock);
    settled.clear();
    from_file.clear();
}

void Load() {
    const std::string path = Path();
    if (const std::optional<std::string> text = ReadText(path)) {
        ApplyFile(path, *text);
        std::printf("Settings: %s\n", path.c_str());
    } else if (errno != ENOENT || NonEmptyEnv("ZELTOR_CONFIG")) {
        // Only the default file may be missing without a word.
        std::fprintf(stderr, "Settings: cannot read %s (%s); the built-in settings apply\n", path.c_str(),
                     std::strerror(errno));
    }
    {
        std::lock_guard lock(sync_lock);
        from_file = AsMap(Entries(record));
    }

    Values& v = record;
    if (const char* upscaler = Common::Switch("ZELTOR_UPSCALER")) {
        // "none" also means off here: the upscaler itself reads it as making none at all.
        const int mode = NameIndex(upscaler_names, upscaler);
        if (mode < 0 && std::string_view(upscaler) != "none")
            std::fprintf(stderr, "Settings: ZELTOR_UPSCALER: bad value \"%s\" (off, fsr3, fsr4, fsr411, taa, dlss or "
                                 "none); off applies\n", upscaler);
        v.upscaler.store(std::max(mode, 0));
    }
    for (const Override& o : overrides)
        if (const char* value = NonEmptyEnv(o.variable)) ApplyFrom(o.variable, o.key, value);

    v.preset_at_start.store(v.preset.load());
    v.upscaler_at_start.store(v.upscaler.load());
    v.frame_gen_at_start.store(v.frame_gen.load());
    v.object_motion_at_start.store(v.object_motion.load());
    v.output_res_at_start.store(v.output_res.load());
    v.live_resolution_at_start.store(v.live_resolution.load());
    v.render_resolution_at_start.store(v.render_resolution.load());
    v.engine_fps_at_start.store(v.engine_fps.load());
    if (const char* engine = NonEmptyEnv("ZELTOR_ENGINE_FPS")) {
        const int n = ToInt(engine);
        if (!IsInteger(engine) || !Contains(ZeltorGraphics::EngineFps, n))
            std::fprintf(stderr, "Settings: ZELTOR_ENGINE_FPS: bad value \"%s\" (60, 120 or 240); 120 applies\n",
                         engine);
        v.engine_fps_effective.store(n == 60 || n == 240 ? n : 120);
    } else {
        v.engine_fps_effective.store(v.engine_fps.load());
    }
    v.deferred_readback_at_start.store(v.deferred_readback.load());
    v.stale_readback_at_start.store(v.stale_readback.load());
    v.anisotropy_at_start.store(v.anisotropy.load());
    for (size_t i = 0; i < v.effects.size(); ++i) v.effects_at_start[i].store(v.effects[i].load());
    StartEditing();
}

void StartEditing() {
    std::lock_guard lock(sync_lock);
    settled = AsMap(Entries(record));
}

namespace {

// Writes the changed keys (of all, or only `only`) into the file. False when that fails; the record keeps them.
bool SaveChanged(std::optional<std::string_view> only) {
    std::lock_guard lock(sync_lock);
    const std::string path = Path();
    const std::vector<Entry> entries = Entries(record);
    std::vector<const Entry*> changed;
    for (const Entry& e : entries) {
        if (only && e.key != *only) continue;
        const auto it = settled.find(e.key);
        if (it == settled.end() || it->second != e.value) changed.push_back(&e);
    }
    if (changed.empty()) return true;  // the file already says all of it

    const std::string temporary = path + ".tmp";
    const auto fail = [&](bool written) {
        std::printf("Settings: cannot write %s\n", path.c_str());
        if (written) std::remove(temporary.c_str());
        return false;
    };
    std::string text;
    if (settled.empty()) {
        // Nothing to tell the player's changes from the rest: the whole record.
        text = std::string(header);
        for (const Entry& e : entries) text += fmt::format("{}={}\n", e.key, e.value);
    } else if (const std::optional<std::string> existing = ReadText(path)) {
        text = Edited(*existing, changed);
    } else if (errno == ENOENT) {
        text = std::string(header);
        for (const Entry& e : entries) {
            const bool mine = std::find(changed.begin(), changed.end(), &e) != changed.end();
            const auto kept = from_file.find(e.key);
            text += fmt::format("{}={}\n", e.key, mine || kept == from_file.end() ? e.value : kept->second);
        }
    } else {
        return fail(false);
    }
    if (!WriteTemporary(temporary, text)) return fail(true);
    if (Detail::before_rename) Detail::before_rename(temporary.c_str());
    if (!platform::rename_replace(temporary.c_str(), path.c_str())) return fail(true);
    for (const Entry* e : changed) settled[std::string(e->key)] = e->value;
    return true;
}

}  // namespace

bool Save() {
    return SaveChanged(std::nullopt);
}

bool SaveSetting(std::string_view key) {
    return SaveChanged(key);
}

const char* UpscalerName(int index) {
    return Clamped(upscaler_names, index);
}

const char* FrameGenName(int index) {
    return Clamped(frame_gen_names, index);
}

const char* PresetName(int index) {
    return Clamped(preset_names, index);
}

float PresetScale(int index) {
    return Clamped(preset_scales, index);
}

bool EffectsNeedRestart() {
    for (size_t i = 0; i < record.effects.size(); ++i)
        if (record.effects[i].load() != record.effects_at_start[i].load()) return true;
    return false;
}

bool GraphicsNeedRestart() {
    const Values& v = record;
    return EffectsNeedRestart() || v.render_resolution.load() != v.render_resolution_at_start.load() ||
           v.engine_fps.load() != v.engine_fps_at_start.load() ||
           v.deferred_readback.load() != v.deferred_readback_at_start.load() ||
           v.stale_readback.load() != v.stale_readback_at_start.load() ||
           v.anisotropy.load() != v.anisotropy_at_start.load();
}

bool FixedRenderSession() {
    return NonEmptyEnv("ZELTOR_RENDER_RES") != nullptr;
}

int RenderPreset() {
    if (FixedRenderSession()) return record.preset_at_start.load();
    return record.upscaler.load() == 4 ? 0 : record.preset.load();
}

bool ResolutionNeedsRestart() {
    if (!FixedRenderSession()) return false;
    const Values& v = record;
    const int now = v.upscaler.load(), then = v.upscaler_at_start.load();
    return v.preset.load() != v.preset_at_start.load() || v.output_res.load() != v.output_res_at_start.load() ||
           (now == 0) != (then == 0) || (now == 4) != (then == 4);
}

void ConfigureUpscalerSupport(bool fsr4, bool fsr411) {
    Values& v = record;
    v.fsr4_supported.store(fsr4);
    v.fsr411_supported.store(fsr4 && fsr411);
    const int mode = v.upscaler.load();
    if ((mode == 2 && !v.fsr4_supported.load()) || (mode == 3 && !v.fsr411_supported.load())) {
        v.upscaler_fallback.store("GPU does not support the selected FSR 4 shaders; using FSR 3.1");
        std::printf("Upscaler: %s unsupported on this GPU; falling back to FSR 3.1 before the first frame\n",
                    UpscalerName(mode));
        std::fflush(stdout);
        v.upscaler.store(1);
    }
}

void ConfigureDlssSupport(bool available, std::string_view reason) {
    // Readers on other threads may hold an earlier reason's pointer, so every distinct reason stays until exit.
    static std::mutex reasons_mutex;
    static std::list<std::string> reasons;
    const char* kept = nullptr;
    if (!reason.empty()) {
        std::lock_guard lock(reasons_mutex);
        const auto found = std::find(reasons.begin(), reasons.end(), reason);
        kept = (found != reasons.end() ? *found : reasons.emplace_back(reason)).c_str();
    }
    Values& v = record;
    v.dlss_available.store(available);
    if (available) {
        v.dlss_reason.store(nullptr);
        return;
    }
    v.dlss_reason.store(kept);
    if (v.upscaler.load() == 5) {
        std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                    kept != nullptr ? kept : "zeltor_dlss.so or nvngx_dlss.so missing");
        std::fflush(stdout);
        v.upscaler.store(1);
    }
}

}  // namespace ZeltorSettings

namespace ZeltorGraphics {

int ParseDisplayMode(std::string_view text) {
    if (text == "borderless") return 1;
    if (text == "fullscreen") return 2;
    return 0;
}

int IndexOf(const std::array<const char*, 6>& table, std::string_view text, int fallback) {
    for (size_t i = 0; i < table.size(); ++i)
        if (text == table[i]) return static_cast<int>(i);
    return fallback;
}

}  // namespace ZeltorGraphics
