/*
 * Turns environment values into flags and numbers. Flag and Number look a variable up at each
 * call, while the three named switches keep their first parsed result in a function-local static,
 * so later changes go unseen.
 */
#include "common/env.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/switches.h"

namespace EmulatorSettingsImpl {

bool ParseFlag(const char* value, bool default_value) {
    if (value == nullptr)
        return default_value;
    // Only the first character counts, and case matters: "10" is true, "True" and "on" are false.
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

int ParseNumber(const char* value, int default_value) {
    if (value == nullptr)
        return default_value;
    // strtoll saturates instead of wrapping, so even a 30-digit value reaches the clamp below.
    const long long number = std::strtoll(value, nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

bool Flag(const char* name, bool default_value) {
    return ParseFlag(std::getenv(name), default_value);
}

int Number(const char* name, int default_value) {
    return ParseNumber(std::getenv(name), default_value);
}

bool IsCopyGpuBuffers() {
    static const bool on = ParseFlag(Common::Switch("ZELTOR_COPY_GPU_BUFFERS"), false);
    return on;
}

int GetReadbacksMode() {
    static const int mode = ParseNumber(Common::Switch("ZELTOR_READBACKS"), 1);
    return mode;
}

bool IsDumpShaders() {
    static const bool on = ParseFlag(Common::Switch("ZELTOR_DUMP_SHADERS"), false);
    return on;
}

}  // namespace EmulatorSettingsImpl
