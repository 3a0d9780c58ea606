#include "platform/error.h"

#include <string.h>

namespace platform {

std::string error_text(int error) {
    char buffer[256];
    // The GNU strerror_r returns either the buffer or a static text, never an error.
    return std::string(strerror_r(error, buffer, sizeof(buffer)));
}

}  // namespace platform
