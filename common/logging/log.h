// The GPU layer's log: one line per message on standard error, a level threshold and a per-call-site repeat cap.
//
//   LOG_WARNING("Render.Vulkan", "image {} has no view", id);
//
// A message below the threshold costs one load and compare: it is neither formatted nor counted. Each log statement
// owns a static counter (`zeltor_log_site_count`); once a site has written its cap of messages it prints one notice and
// goes quiet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/logging/formatter.h"

namespace Common::Log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Critical = 5 };

// "Trace" .. "Critical"; "Unknown" for anything else.
const char* LevelName(Level level);

// The threshold a ZELTOR_GPU_LOG value selects: the six lower-case level words, anything else (or null) Warning.
int ParseThreshold(const char* text);
// The repeat cap a ZELTOR_GPU_LOG_REPEATS value selects: null or text without leading digits 20, 0 no cap.
uint32_t ParseRepeatCap(const char* text);

namespace Detail {
inline std::atomic<int> threshold{-1};  // -1 until first use
int LoadThreshold();
}  // namespace Detail

// level >= threshold. The threshold is read from the environment once, on first use.
inline bool ShouldLog(Level level) {
    int t = Detail::threshold.load(std::memory_order_relaxed);
    if (t < 0) [[unlikely]]
        t = Detail::LoadThreshold();
    return static_cast<int>(level) >= t;
}

// Counts one message of a call site; false once the site has used up its cap (the message that finds the count
// equal to the cap writes the suppression notice instead).
bool AllowSite(std::atomic<uint32_t>& counter, const char* file, int line);

// Writes "GPU [class] <Level> file:line function: message" as one line.
void Write(std::string_view log_class, Level level, const char* file, int line, const char* function,
           std::string_view message);

// The file name after its last '/'.
std::string_view BaseName(const char* path);

// Re-reads both settings from the environment, or sets them directly. For tests and tools; not for use while
// other threads log.
void ReloadSettings();
void SetThreshold(int threshold);
void SetRepeatCap(uint32_t cap);
uint32_t RepeatCap();

template <typename... Args>
void FormatAndWrite(std::string_view log_class, Level level, const char* file, int line, const char* function,
                    fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::vformat_to(std::back_inserter(text), format, fmt::make_format_args(args...));
    Write(log_class, level, file, line, function, std::string_view(text.data(), text.size()));
}

}  // namespace Common::Log

// A log statement naming its own file, line and function (the assertion macros pass the caller's function).
#define ZELTOR_LOG_AT(level, log_class, file, line, function, ...)                                             \
    do {                                                                                                        \
        if (::Common::Log::ShouldLog(level)) {                                                                  \
            static constinit std::atomic<std::uint32_t> zeltor_log_site_count{0};                               \
            if (::Common::Log::AllowSite(zeltor_log_site_count, file, line))                                    \
                ::Common::Log::FormatAndWrite(log_class, level, file, line, function, __VA_ARGS__);             \
        }                                                                                                       \
    } while (0)

#define ZELTOR_LOG(level, log_class, ...) ZELTOR_LOG_AT(level, log_class, __FILE__, __LINE__, __func__, __VA_ARGS__)

#define LOG_TRACE(log_class, ...) ZELTOR_LOG(::Common::Log::Level::Trace, log_class, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) ZELTOR_LOG(::Common::Log::Level::Debug, log_class, __VA_ARGS__)
#define LOG_INFO(log_class, ...) ZELTOR_LOG(::Common::Log::Level::Info, log_class, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) ZELTOR_LOG(::Common::Log::Level::Warning, log_class, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) ZELTOR_LOG(::Common::Log::Level::Error, log_class, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) ZELTOR_LOG(::Common::Log::Level::Critical, log_class, __VA_ARGS__)
