// Temporary form until instruction rewriting is built: no table is ever loaded, so a processor lacking a
// rewritable set stops at start-up.
#include "runtime/isa_rewrite.h"

#include <cstdio>

isa_table* isa_table_load(const char* path) {
    std::fprintf(stderr, "ISA: rewrite tables are not read yet: %s\n", path);
    return nullptr;
}

uint64_t isa_table_sites(const isa_table*) {
    return 0;
}

int isa_table_matches(const isa_table*, const unsigned char*, uint64_t) {
    return 1;
}
