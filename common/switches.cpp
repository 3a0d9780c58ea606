#include "common/switches.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Common {
namespace {

struct Record {
    std::array<std::optional<std::string>, kSwitches.size()> values;
};

std::unique_ptr<Record> ReadEnvironment() {
    auto record = std::make_unique<Record>();
    for (std::size_t i = 0; i < kSwitches.size(); ++i)
        if (const char* value = std::getenv(std::string(kSwitches[i].name).c_str()))
            record->values[i] = value;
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

const char* ValueAt(std::size_t index) {
    const std::optional<std::string>& value = Current().values[index];
    return value ? value->c_str() : nullptr;
}

}  // namespace

const char* Switch(SwitchName name) {
    return ValueAt(name.Index());
}

const char* SwitchByName(std::string_view name) {
    const std::size_t index = SwitchIndex(name);
    return index < kSwitches.size() ? ValueAt(index) : nullptr;
}

void ReportNotTaken(SwitchName name, std::string_view accepted, std::string_view instead) {
    const std::string_view switch_name = kSwitches[name.Index()].name;
    const char* value = Switch(name);
    std::fprintf(stderr, "%.*s: value \"%s\" not taken (%.*s); %.*s\n", static_cast<int>(switch_name.size()),
                 switch_name.data(), value != nullptr ? value : "", static_cast<int>(accepted.size()), accepted.data(),
                 static_cast<int>(instead.size()), instead.data());
}

void RereadSwitches() {
    std::lock_guard lock{records_lock};
    records.list.push_back(ReadEnvironment());
    current.store(records.list.back().get(), std::memory_order_release);
}

}  // namespace Common
