/*
 * Turns errno values into message text through the platform layer's error_text.
 */
#include "common/error.h"

#include <cerrno>

#include "platform/error.h"

namespace Common {

std::string NativeErrorToString(int error) {
    return platform::error_text(error);
}

std::string GetLastErrorMsg() {
    return NativeErrorToString(errno);
}

}  // namespace Common
