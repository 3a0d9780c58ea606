// App content and add-ons.
#pragma once

#include <cstdint>

// The five AppContent parameters of the content profile, in file order.
void runtime_content_configure(const uint32_t parameters[5]);
