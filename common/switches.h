// The program's run-time switches: every ZELTOR_* environment variable, listed once in common/switches.def with its
// type, default, value rule and purpose. The environment is read into one record when a switch is first asked for; code asks
// the record instead of the environment, so one place names every switch and a test checks the list against the
// sources and the README.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace Common {

enum class SwitchType { Flag, Set, Number, Size, Hex, Path, Text, List };

// What a switch's value may be, parsed from its rule text in the list:
// - "on/off": a value starting with 1 is on, one starting with 0 off; readers see "1" or "0". Any other value is
//   not taken and the default applies (on, off, or for a switch whose default is neither 0 nor 1 the behaviour
//   when unset).
// - "on by 1, t or y": a value starting with 1, t or y is on, one starting with 0, f or n off; any other value is
//   not taken and gives off, whatever the default.
// - "any": every value is taken as it is.
// - "settings": the settings key's rule; the settings reader reports a value it does not take.
// - "key name": an SDL key name; the overlay reports one it does not know at start.
// - "hex": 1 to 16 hexadecimal digits, with or without 0x.
// - "MIN to MAX": a number in the range, whole unless a bound has a point; a whole one may be written in hexadecimal
//   with 0x (readers see it in decimal). Other values count as unset (the default applies). ", else nearest" gives a
//   number outside the range its nearest bound; ", else at most" gives a number above the range its upper bound
//   (and any other value the default); ", else leading number" takes what the value's leading digits say
//   (0 without any), held to the range.
// - "WxH" or "WxH, AxB to CxD": a size, within the range when one is given; other values count as unset.
// - "a|b|c": one of the names; other values count as unset.
// An empty value counts as unset, except for "any", which takes it, and "settings", whose key says what it does.
enum class SwitchRuleKind { OnOff, Any, Settings, KeyName, Hex, Range, Size, Names, Invalid };
enum class OutOfRange { Default, Nearest, AtMost, LeadingNumber };

struct SwitchRule {
    SwitchRuleKind kind = SwitchRuleKind::Invalid;
    double min = 0;  // Range: the bounds; Size: the smallest width and height in min/min_height
    double max = 0;
    double min_height = 0;
    double max_height = 0;
    bool whole = true;  // Range: only whole numbers
    bool bounded = false;  // Size: a range was given
    bool words = false;  // OnOff: t and y also mean on, f and n off, and a value not taken gives off
    OutOfRange out_of_range = OutOfRange::Default;
    std::string_view names;  // Names: the names separated by |
};

namespace SwitchRules {

// A decimal number filling `text` (a sign, digits, at most one point): true with the number in `out`.
constexpr bool ReadDecimal(std::string_view text, double& out, bool& whole) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    double value = 0, scale = 1;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point)
                value += (c - '0') * (scale /= 10);
            else
                value = value * 10 + (c - '0');
        } else {
            return false;
        }
    }
    out = negative ? -value : value;
    whole = !point;
    return digits;
}

// "WxH" with both parts whole numbers.
constexpr bool ReadSize(std::string_view text, double& width, double& height) {
    const std::size_t x = text.find('x');
    bool whole_w = false, whole_h = false;
    return x != std::string_view::npos && ReadDecimal(text.substr(0, x), width, whole_w) && whole_w &&
           text[0] != '-' && text[0] != '+' && ReadDecimal(text.substr(x + 1), height, whole_h) && whole_h &&
           text[x + 1] != '-' && text[x + 1] != '+';
}

constexpr SwitchRule Parse(std::string_view text) {
    SwitchRule rule;
    if (text == "on/off" || text == "on by 1, t or y") {
        rule.kind = SwitchRuleKind::OnOff;
        rule.words = text != "on/off";
    }
    else if (text == "any")
        rule.kind = SwitchRuleKind::Any;
    else if (text == "settings")
        rule.kind = SwitchRuleKind::Settings;
    else if (text == "key name")
        rule.kind = SwitchRuleKind::KeyName;
    else if (text == "hex")
        rule.kind = SwitchRuleKind::Hex;
    if (rule.kind != SwitchRuleKind::Invalid)
        return rule;
    if (text == "WxH" || text.starts_with("WxH, ")) {
        rule.kind = SwitchRuleKind::Size;
        if (text == "WxH")
            return rule;
        const std::string_view range = text.substr(5);
        const std::size_t to = range.find(" to ");
        rule.bounded = true;
        if (to == std::string_view::npos || !ReadSize(range.substr(0, to), rule.min, rule.min_height) ||
            !ReadSize(range.substr(to + 4), rule.max, rule.max_height))
            rule.kind = SwitchRuleKind::Invalid;
        return rule;
    }
    const std::size_t to = text.find(" to ");
    if (to != std::string_view::npos) {
        std::string_view upper = text.substr(to + 4);
        const std::size_t comma = upper.find(", else ");
        if (comma != std::string_view::npos) {
            const std::string_view otherwise = upper.substr(comma + 7);
            upper = upper.substr(0, comma);
            if (otherwise == "nearest")
                rule.out_of_range = OutOfRange::Nearest;
            else if (otherwise == "at most")
                rule.out_of_range = OutOfRange::AtMost;
            else if (otherwise == "leading number")
                rule.out_of_range = OutOfRange::LeadingNumber;
            else
                return rule;
        }
        bool whole_min = false, whole_max = false;
        if (ReadDecimal(text.substr(0, to), rule.min, whole_min) && ReadDecimal(upper, rule.max, whole_max) &&
            rule.min <= rule.max) {
            rule.kind = SwitchRuleKind::Range;
            rule.whole = whole_min && whole_max;
        }
        return rule;
    }
    if (!text.empty() && text.find_first_of(" ,") == std::string_view::npos) {
        rule.kind = SwitchRuleKind::Names;
        rule.names = text;
    }
    return rule;
}

}  // namespace SwitchRules

struct SwitchInfo {
    std::string_view name;
    SwitchType type;
    std::string_view default_value;
    std::string_view rule_text;
    std::string_view purpose;
    SwitchRule rule;
};

#define ZELTOR_OPTIMIZATION_BIT(name, bit, purpose)
inline constexpr std::array kSwitches = {
#define ZELTOR_SWITCH(name, type, default_value, rule, purpose)                                                     \
    SwitchInfo{#name, SwitchType::type, default_value, rule, purpose, SwitchRules::Parse(rule)},
#include "common/switches.def"
#undef ZELTOR_SWITCH
};
#undef ZELTOR_OPTIMIZATION_BIT

static_assert(std::ranges::none_of(kSwitches, [](const SwitchInfo& row) {
    return row.rule.kind == SwitchRuleKind::Invalid;
}), "every switch of common/switches.def has a rule its reader applies");

static_assert(std::ranges::is_sorted(kSwitches, {}, &SwitchInfo::name), "keep common/switches.def sorted by name");

// The row of `name` in kSwitches, or kSwitches.size() when the list lacks it.
constexpr std::size_t SwitchIndex(std::string_view name) {
    const auto row = std::ranges::lower_bound(kSwitches, name, {}, &SwitchInfo::name);
    return row != kSwitches.end() && row->name == name ? std::size_t(row - kSwitches.begin()) : kSwitches.size();
}

// The bits of the disabled-optimisation mask, each the mask with its one bit set.
namespace OptimizationBits {
#define ZELTOR_SWITCH(name, type, default_value, rule, purpose)
#define ZELTOR_OPTIMIZATION_BIT(name, bit, purpose) inline constexpr std::uint64_t name = std::uint64_t{1} << (bit);
#include "common/switches.def"
#undef ZELTOR_OPTIMIZATION_BIT
#undef ZELTOR_SWITCH
}  // namespace OptimizationBits

inline constexpr std::array kOptimizationBitNumbers = {
#define ZELTOR_SWITCH(name, type, default_value, rule, purpose)
#define ZELTOR_OPTIMIZATION_BIT(name, bit, purpose) bit,
#include "common/switches.def"
#undef ZELTOR_OPTIMIZATION_BIT
#undef ZELTOR_SWITCH
};
static_assert(std::ranges::adjacent_find(kOptimizationBitNumbers, std::greater_equal<>{}) ==
                      kOptimizationBitNumbers.end() &&
                  kOptimizationBitNumbers.back() < 64,
              "one name per bit of the mask, sorted by bit");

// A switch named in the source: a name the list lacks does not compile.
class SwitchName {
public:
    consteval SwitchName(const char* name) : index{SwitchIndex(name)} {
        if (index == kSwitches.size())
            throw "not a switch of common/switches.def";
    }
    std::size_t Index() const { return index; }

private:
    std::size_t index;
};

// The switch's value as its rule takes it (see SwitchRule), from the environment as it was when the record was read:
// null when unset. A value the rule does not take is reported once (ReportNotTaken) and gives what applies in its
// place: null for the default, or the replacing text. The text stays valid for the life of the process.
const char* Switch(SwitchName name);

// The same for a name chosen at run time (null also for a name the list lacks).
const char* SwitchByName(std::string_view name);

// One line on standard error for a switch whose value is not taken, naming the switch, its value and what applies
// instead: `NAME: value "text" not taken (<accepted>); <instead>`. Said once per switch for each reading of the
// environment, whoever asks first (the check at start, a reader of the switch, a reader with rules of its own).
void ReportNotTaken(SwitchName name, std::string_view accepted, std::string_view instead);

// Reports the value of the list's row `index` once when its rule does not take it. False for such a value.
bool CheckSwitch(std::size_t index);

// CheckSwitch for every row: at start, so that each value not taken is said before the run depends on it.
void CheckSwitches();

// Reads the environment into the record again. For code that sets a switch itself (the bridge's user directory at
// start) and for tests that set variables before they build what reads them; readers that kept a value keep it.
void RereadSwitches();

}  // namespace Common
