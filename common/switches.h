// The program's run-time switches: every ZELTOR_* environment variable, listed once in common/switches.def with its
// type, default and purpose. The environment is read into one record when a switch is first asked for; code asks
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

struct SwitchInfo {
    std::string_view name;
    SwitchType type;
    std::string_view default_value;
    std::string_view purpose;
};

#define ZELTOR_OPTIMIZATION_BIT(name, bit, purpose)
inline constexpr std::array kSwitches = {
#define ZELTOR_SWITCH(name, type, default_value, purpose) SwitchInfo{#name, SwitchType::type, default_value, purpose},
#include "common/switches.def"
#undef ZELTOR_SWITCH
};
#undef ZELTOR_OPTIMIZATION_BIT

static_assert(std::ranges::is_sorted(kSwitches, {}, &SwitchInfo::name), "keep common/switches.def sorted by name");

// The row of `name` in kSwitches, or kSwitches.size() when the list lacks it.
constexpr std::size_t SwitchIndex(std::string_view name) {
    const auto row = std::ranges::lower_bound(kSwitches, name, {}, &SwitchInfo::name);
    return row != kSwitches.end() && row->name == name ? std::size_t(row - kSwitches.begin()) : kSwitches.size();
}

// The bits of the disabled-optimisation mask, each the mask with its one bit set.
namespace OptimizationBits {
#define ZELTOR_SWITCH(name, type, default_value, purpose)
#define ZELTOR_OPTIMIZATION_BIT(name, bit, purpose) inline constexpr std::uint64_t name = std::uint64_t{1} << (bit);
#include "common/switches.def"
#undef ZELTOR_OPTIMIZATION_BIT
#undef ZELTOR_SWITCH
}  // namespace OptimizationBits

inline constexpr std::array kOptimizationBitNumbers = {
#define ZELTOR_SWITCH(name, type, default_value, purpose)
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

// The switch's value as the environment held it when the record was read: null when unset. The text stays valid
// for the life of the process.
const char* Switch(SwitchName name);

// The same for a name chosen at run time (null also for a name the list lacks).
const char* SwitchByName(std::string_view name);

// One line on standard error for a switch whose value its reader does not take, naming the switch, its value and
// what applies instead: `NAME: value "text" not taken (<accepted>); <instead>`. The reader calls it where it decides.
void ReportNotTaken(SwitchName name, std::string_view accepted, std::string_view instead);

// Reads the environment into the record again. For code that sets a switch itself (the bridge's user directory at
// start) and for tests that set variables before they build what reads them; readers that kept a value keep it.
void RereadSwitches();

}  // namespace Common
