// Text for the host's error numbers.
#pragma once

#include <string>

namespace platform {

// The host's message for an errno value ("No such file or directory").
std::string error_text(int error);

}  // namespace platform
