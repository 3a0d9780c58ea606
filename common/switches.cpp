#include "common/switches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Common {
namespace {

// A whole number written in hexadecimal with 0x (a sign allowed before it).
bool ReadHexNumber(std::string_view text, double& out) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return false;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return false;
    const double value = static_cast<double>(std::strtoull(std::string(text).c_str(), nullptr, 16));
    out = negative ? -value : value;
    return true;
}

bool IsHex(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    return !text.empty() && text.size() <= 16 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool HasName(std::string_view names, std::string_view text) {
    while (true) {
        const std::size_t bar = names.find('|');
        if (names.substr(0, bar) == text)
            return true;
        if (bar == std::string_view::npos)
            return false;
        names.remove_prefix(bar + 1);
    }
}

// A number as readers and reports see it: whole numbers without a point.
std::string NumberText(double value) {
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e18)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What a rule makes of a set value: taken as written, replaced by `text`, or (no text) counted as unset.
struct Reading {
    bool taken = true;
    std::optional<std::string> text;
};

Reading ReadNumber(const SwitchRule& rule, std::string_view value) {
    double number = 0;
    bool whole = true;
    const bool hex = ReadHexNumber(value, number);
    const bool read = hex || (SwitchRules::ReadDecimal(value, number, whole) && (whole || !rule.whole));
    const bool in_range = number >= rule.min && number <= rule.max;
    if (read && in_range)
        return {true, hex ? std::optional(NumberText(number)) : std::nullopt};
    if (rule.out_of_range == OutOfRange::LeadingNumber) {
        number = static_cast<double>(std::strtoll(std::string(value).c_str(), nullptr, 10));
        return {false, NumberText(std::clamp(number, rule.min, rule.max))};
    }
    if (read && rule.out_of_range == OutOfRange::Nearest)
        return {false, NumberText(number < rule.min ? rule.min : rule.max)};
    if (read && rule.out_of_range == OutOfRange::AtMost && number > rule.max)
        return {false, NumberText(rule.max)};
    return {false, std::nullopt};
}

bool SizeTaken(const SwitchRule& rule, std::string_view value) {
    double width = 0, height = 0;
    return SwitchRules::ReadSize(value, width, height) &&
           (!rule.bounded ||
            (width >= rule.min && width <= rule.max && height >= rule.min_height && height <= rule.max_height));
}

// Whether the switch's default is a plain on or off (which a value not taken gives) rather than a behaviour.
bool DefaultIsOnOff(const SwitchInfo& row) {
    return row.default_value == "0" || row.default_value == "1";
}

Reading Read(const SwitchInfo& row, std::string_view value) {
    const SwitchRule& rule = row.rule;
    switch (rule.kind) {
    case SwitchRuleKind::OnOff:
        if (value.starts_with('1') || value.starts_with('0'))
            return {true, std::string(1, value[0])};
        if (rule.words && !value.empty() && std::string_view("tyfn").find(value[0]) != std::string_view::npos)
            return {true, value[0] == 't' || value[0] == 'y' ? "1" : "0"};
        if (rule.words)
            return {false, "0"};
        return {false, DefaultIsOnOff(row) ? std::optional<std::string>(row.default_value) : std::nullopt};
    case SwitchRuleKind::Hex:
        return {IsHex(value), std::nullopt};
    case SwitchRuleKind::Range:
        return ReadNumber(rule, value);
    case SwitchRuleKind::Size:
        return {SizeTaken(rule, value), std::nullopt};
    case SwitchRuleKind::Names:
        return {HasName(rule.names, value), std::nullopt};
    case SwitchRuleKind::Any:
    case SwitchRuleKind::Settings:
    case SwitchRuleKind::KeyName:
    case SwitchRuleKind::Invalid:
        break;
    }
    return {};
}

struct Record {
    std::array<std::optional<std::string>, kSwitches.size()> values;  // as set
    std::array<bool, kSwitches.size()> taken{};
    std::array<std::optional<std::string>, kSwitches.size()> applied;  // what readers see
    // Each switch whose value was reported as not taken, so that it is said once.
    mutable std::array<std::atomic<bool>, kSwitches.size()> reported{};
};

std::unique_ptr<Record> ReadEnvironment() {
    auto record = std::make_unique<Record>();
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        const char* value = std::getenv(std::string(kSwitches[i].name).c_str());
        record->taken[i] = true;
        if (value == nullptr)
            continue;
        record->values[i] = value;
        // Empty counts as unset, except where any text is taken and for the overrides of settings keys, whose
        // keys' rules say what an empty value does (an empty ZELTOR_UPSCALER, for one, resets the upscaler).
        const SwitchRuleKind kind = kSwitches[i].rule.kind;
        if (*value == '\0' && kind != SwitchRuleKind::Any && kind != SwitchRuleKind::Settings)
            continue;
        Reading reading = Read(kSwitches[i], value);
        record->taken[i] = reading.taken;
        if (reading.text)
            record->applied[i] = std::move(reading.text);
        else if (reading.taken)
            record->applied[i] = value;
    }
    return record;
}

// Every record read stays alive, so text handed out before a reread stays valid; the list is never destroyed, as
// threads that outlive main may still read switches. Constant-initialised, so it is ready for static initialisers.
union RecordList {
    constexpr RecordList() : list{} {}
    ~RecordList() {}
    std::vector<std::unique_ptr<Record>> list;
};
constinit RecordList records;
std::mutex records_lock;
constinit std::atomic<const Record*> current{nullptr};

const Record& Current() {
    if (const Record* record = current.load(std::memory_order_acquire))
        return *record;
    std::lock_guard lock{records_lock};
    if (const Record* record = current.load(std::memory_order_acquire))
        return *record;
    records.list.push_back(ReadEnvironment());
    current.store(records.list.back().get(), std::memory_order_release);
    return *records.list.back();
}

const char* Text(const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
}

// What applies in place of row `index`'s value, as the report names it.
std::string Instead(const Record& record, std::size_t index) {
    const SwitchInfo& row = kSwitches[index];
    if (const std::optional<std::string>& applied = record.applied[index])
        return (row.rule.kind != SwitchRuleKind::OnOff ? *applied : *applied == "1" ? "on" : "off") + " applies";
    if (row.default_value == "unset")
        return "the behaviour when unset applies";
    const bool plain = row.rule.kind != SwitchRuleKind::OnOff && Read(row, row.default_value).taken;
    return (plain ? std::string(row.default_value) : "the default (" + std::string(row.default_value) + ")") +
           " applies";
}

// The values the rule takes, as the report names them.
std::string Accepted(const SwitchInfo& row) {
    const SwitchRule& rule = row.rule;
    switch (rule.kind) {
    case SwitchRuleKind::OnOff:
        return rule.words ? "a value starting with 1, t or y for on or 0, f or n for off"
                          : "a value starting with 1 for on or 0 for off";
    case SwitchRuleKind::Hex:
        return "hexadecimal";
    case SwitchRuleKind::Size:
        return rule.bounded ? "WIDTHxHEIGHT within " + std::string(row.rule_text.substr(5)) : "WIDTHxHEIGHT";
    case SwitchRuleKind::Names: {
        std::string names(rule.names);
        const std::size_t last = names.rfind('|');
        if (last != std::string::npos)
            names.replace(last, 1, " or ");
        for (std::size_t bar; (bar = names.find('|')) != std::string::npos;)
            names.replace(bar, 1, ", ");
        return names;
    }
    default:
        return std::string(row.rule_text);
    }
}

void Report(const Record& record, std::size_t index, std::string_view accepted, std::string_view instead) {
    if (record.reported[index].exchange(true))
        return;
    const std::string_view name = kSwitches[index].name;
    const char* value = Text(record.values[index]);
    std::fprintf(stderr, "%.*s: value \"%s\" not taken (%.*s); %.*s\n", static_cast<int>(name.size()), name.data(),
                 value != nullptr ? value : "", static_cast<int>(accepted.size()), accepted.data(),
                 static_cast<int>(instead.size()), instead.data());
}

const char* AppliedAt(std::size_t index) {
    const Record& record = Current();
    if (!record.taken[index])
        CheckSwitch(index);
    return Text(record.applied[index]);
}

}  // namespace

const char* Switch(SwitchName name) {
    return AppliedAt(name.Index());
}

const char* SwitchByName(std::string_view name) {
    const std::size_t index = SwitchIndex(name);
    return index < kSwitches.size() ? AppliedAt(index) : nullptr;
}

void ReportNotTaken(SwitchName name, std::string_view accepted, std::string_view instead) {
    Report(Current(), name.Index(), accepted, instead);
}

bool CheckSwitch(std::size_t index) {
    const Record& record = Current();
    if (record.taken[index])
        return true;
    Report(record, index, Accepted(kSwitches[index]), Instead(record, index));
    return false;
}

void CheckSwitches() {
    for (std::size_t i = 0; i < kSwitches.size(); ++i)
        CheckSwitch(i);
}

void RereadSwitches() {
    std::unique_ptr<Record> record = ReadEnvironment();
    std::lock_guard lock{records_lock};
    // A value already reported and still the same is not said again.
    if (const Record* previous = current.load(std::memory_order_acquire))
        for (std::size_t i = 0; i < kSwitches.size(); ++i)
            if (previous->values[i] == record->values[i])
                record->reported[i].store(previous->reported[i].load());
    records.list.push_back(std::move(record));
    current.store(records.list.back().get(), std::memory_order_release);
}

}  // namespace Common
