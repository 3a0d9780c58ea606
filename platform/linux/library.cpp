/*
 * Thin wrappers over the dynamic loader that load libraries, look up symbols and find the module
 * containing an address.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* open_library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

std::string library_error() {
    // dlerror clears the message it returns, so asking twice in a row yields the fallback.
    const char* text = dlerror();
    return text ? text : "unknown error";
}

bool module_of(const void* address, module_location* location) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return false;
    location->file = info.dli_fname;
    location->base = info.dli_fbase;
    return true;
}

}  // namespace platform
