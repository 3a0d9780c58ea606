// Temporary form until the app-content module is built: the parameters are recorded.
#include "runtime/content.h"

#include <cstring>

namespace {
uint32_t content_parameters[5];
}

void runtime_content_configure(const uint32_t parameters[5]) {
    std::memcpy(content_parameters, parameters, sizeof content_parameters);
}
