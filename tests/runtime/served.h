// Finds the host procedure a module's resolver serves for a console name, through the name's NID, so that tests
// call the rows the game would bind.
#pragma once

#include <cstring>
#include <string>

#include "runtime/dynamic_modules.h"

template <typename F>
F* served(const void* (*resolve)(const char*), const char* name, const char* library) {
    char nid[symbol_nid_size];
    symbol_nid(name, std::strlen(name), nid);
    const std::string import = std::string(nid) + "#" + library;
    return reinterpret_cast<F*>(const_cast<void*>(resolve(import.c_str())));
}
