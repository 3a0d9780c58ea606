// Shared libraries opened at run time (optional or heavy dependencies bound on first use), and the loaded module
// that holds an address.
#pragma once

#include <string>

namespace platform {

// Opens a shared library by file name (searched as the host's loader searches), binding every symbol now and keeping
// them out of the global namespace. nullptr when it cannot be opened; library_error() then says why.
void* open_library(const char* name);

// The address of a symbol of an opened library, or nullptr.
void* library_symbol(void* library, const char* name);

// The host loader's text for the last failure.
std::string library_error();

// The loaded module holding an address: its file name and load base. False for code in no module (generated code).
// Takes no allocator lock, so a fault handler may call it.
struct module_location {
    const char* file = nullptr;
    const void* base = nullptr;
};
bool module_of(const void* address, module_location* location);

}  // namespace platform
