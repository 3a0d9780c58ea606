// The console symbol name table: the one place that turns a NID string as the game imports it
// ("f7uOxY9mM1U#libkernel") into the console symbol name it stands for ("__stack_chk_guard"). Module tables and
// reports name imports through it.
//
// runtime/import_names.cpp is generated from tools/import_names.txt by tools/gen_import_names.py.
#pragma once

#include <cstddef>

struct import_name_entry {
    const char* nid;   // eleven NID characters, "#", the library name
    const char* name;  // the console symbol name
};

// Rows grouped by library; each NID string occurs once. Searched in order, the first equal NID string wins.
extern const import_name_entry import_names[];
extern const size_t import_name_count;
