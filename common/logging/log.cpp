/*
 * Holds the log's threshold and repeat cap and writes messages to standard error. A log statement
 * compares its level with the threshold, then asks AllowSite with its own counter, and only then
 * formats the text for Write. Both settings load together through one call_once on first use. One
 * mutex keeps message lines and suppression notices from mixing.
 */
#include "common/logging/log.h"
#include "common/switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace Common::Log {

namespace {

constexpr uint32_t kDefaultRepeatCap = 20;
constexpr int kDefaultThreshold = static_cast<int>(Level::Warning);

std::atomic<uint32_t> repeat_cap{kDefaultRepeatCap};
std::once_flag settings_once;
std::mutex write_mutex;

void LoadSettingsFromEnvironment() {
    const char* level = Common::Switch("ZELTOR_GPU_LOG");
    const int threshold = ParseThreshold(level);
    // ParseThreshold gives 3 both for "warning" and for a word it does not know, so the text
    // itself must tell them apart: "verbose" is reported, "warning" is not.
    if (level != nullptr && threshold == kDefaultThreshold && std::strcmp(level, "warning") != 0)
        Common::ReportNotTaken("ZELTOR_GPU_LOG", "trace, debug, info, warning, error or critical",
                               "the default warning applies");
    Detail::threshold.store(threshold, std::memory_order_relaxed);
    repeat_cap.store(ParseRepeatCap(Common::Switch("ZELTOR_GPU_LOG_REPEATS")), std::memory_order_relaxed);
}

void EnsureSettings() {
    std::call_once(settings_once, LoadSettingsFromEnvironment);
}

}  // namespace

const char* LevelName(Level level) {
    switch (level) {
    case Level::Trace:
        return "Trace";
    case Level::Debug:
        return "Debug";
    case Level::Info:
        return "Info";
    case Level::Warning:
        return "Warning";
    case Level::Error:
        return "Error";
    case Level::Critical:
        return "Critical";
    }
    return "Unknown";
}

int ParseThreshold(const char* text) {
    if (text == nullptr)
        return kDefaultThreshold;
    static constexpr const char* words[] = {"trace", "debug", "info", "warning", "error", "critical"};
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(text, words[i]) == 0)
            return i;
    }
    return kDefaultThreshold;
}

uint32_t ParseRepeatCap(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9')
        return kDefaultRepeatCap;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Checked after each digit, so value fits 32 bits before every multiplication and the
        // 64-bit product cannot overflow: 4294967296 yields 4294967295.
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

int Detail::LoadThreshold() {
    EnsureSettings();
    return threshold.load(std::memory_order_relaxed);
}

uint32_t RepeatCap() {
    // The loader stores the threshold before the cap, so another thread may pass ShouldLog in
    // between; call_once makes it wait here until the cap is stored too.
    EnsureSettings();
    return repeat_cap.load(std::memory_order_relaxed);
}

void ReloadSettings() {
    EnsureSettings();
    LoadSettingsFromEnvironment();
}

void SetThreshold(int value) {
    // Spends the once flag first; otherwise a later RepeatCap could run the loader and overwrite
    // the value set here.
    EnsureSettings();
    // A negative threshold means "not loaded yet", so it becomes 0 (Trace); 6 or more silences
    // even Critical.
    Detail::threshold.store(value < 0 ? 0 : value, std::memory_order_relaxed);
}

void SetRepeatCap(uint32_t cap) {
    EnsureSettings();
    repeat_cap.store(cap, std::memory_order_relaxed);
}

std::string_view BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? std::string_view(slash + 1) : std::string_view(path);
}

bool AllowSite(std::atomic<uint32_t>& counter, const char* file, int line) {
    const uint32_t cap = RepeatCap();
    if (cap == 0)
        return true;
    // A site past its cap stops counting, so the counter never wraps round to let messages through again.
    if (counter.load(std::memory_order_relaxed) > cap)
        return false;
    // Racing callers each get a different count, so just one sees the cap: with a cap of 2, counts
    // 0 and 1 are written and 2 prints the notice.
    const uint32_t old = counter.fetch_add(1, std::memory_order_relaxed);
    if (old == cap) {
        const std::string_view name = BaseName(file);
        std::lock_guard lock(write_mutex);
        std::fprintf(stderr, "GPU: %.*s:%d logged %u times, further messages from it are suppressed\n",
                     static_cast<int>(name.size()), name.data(), line, cap);
    }
    return old < cap;
}

void Write(std::string_view log_class, Level level, const char* file, int line, const char* function,
           std::string_view message) {
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), "GPU [{}] <{}> {}:{} {}: {}\n", log_class, LevelName(level),
                   BaseName(file), line, function, message);
    std::lock_guard lock(write_mutex);
    std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace Common::Log
