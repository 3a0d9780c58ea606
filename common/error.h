// Text for host error numbers, for log messages.
#pragma once

#include <string>

namespace Common {

// The host's message for an errno value.
std::string NativeErrorToString(int error);
// The message for the calling thread's errno.
std::string GetLastErrorMsg();

}  // namespace Common
