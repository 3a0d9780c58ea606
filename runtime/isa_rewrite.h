// The instruction-rewrite table ("QXISA1") for instruction sets the host processor lacks.
#pragma once

#include <cstdint>

struct isa_table;

// The table in `path`, or nullptr (the reason is printed).
isa_table* isa_table_load(const char* path);
// Number of rewrite sites, for the placement's stub area.
uint64_t isa_table_sites(const isa_table* table);
// 0 when the table belongs to this image, 1 otherwise.
int isa_table_matches(const isa_table* table, const unsigned char* image, uint64_t image_size);
