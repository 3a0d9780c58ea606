// NID resolution: from the game's import names ("f7uOxY9mM1U#libkernel") to the host addresses that serve them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// One row of a module's table: a console symbol name and the host procedure that implements it.
struct export_entry {
    const char* name;
    const void* procedure;
};

// A row of a module that compares whole import strings rather than console names.
struct nid_export {
    const char* nid;
    const void* procedure;
};

// The procedure of the first row whose import string is `nid`, or nullptr.
inline const void* runtime_match_nid(const nid_export* table, size_t count, const char* nid) {
    if (!nid) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].nid, nid) == 0) return table[i].procedure;
    return nullptr;
}

// A host procedure as a table row holds it.
template <typename F>
const void* host_procedure(F* procedure) {
    return reinterpret_cast<const void*>(procedure);
}

// The host address serving an import, or 0 when nothing in the runtime or the GPU layer does.
uintptr_t runtime_resolve(const char* nid, bool is_data);

// The procedure of the first row whose name is the console name of `nid`; for a NID the name table does not list,
// the first row whose name has that NID by the console's rule; else 0.
const void* runtime_lookup(const export_entry* table, size_t count, const char* nid);

// The console name of an import for reports ("#libScePosix" read as "#libkernel"); a fixed text when unknown.
const char* runtime_import_name(const char* nid);

// The console name of an import, or nullptr.
const char* runtime_symbol(const char* nid);

// The target of every function-import thunk: reports the first call of an unserved import and ends the process.
extern "C" [[noreturn]] void unresolved(uint64_t index, uint64_t first_argument);

// Where the fault handler resumes a thread whose instruction at `instruction` used an unbound data import (its
// no-access page): the same report, naming the import, and exit 20.
extern "C" [[noreturn]] void unresolved_data(uint64_t index, uint64_t instruction);
