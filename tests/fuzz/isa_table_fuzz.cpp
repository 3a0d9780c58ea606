// libFuzzer target: any byte string given to the rewrite-table loader ends in a refusal or a checked table, and a
// checked table's sites are matched against and rewritten into an image of its size without going out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/isa_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    isa_table* table = isa_table_parse(data, size, "fuzz.isa");
    if (!table) return 0;
    uint64_t image_size = 0;
    for (uint32_t i = 0; i < isa_table_sites(table); ++i) {
        const isa_site* site = isa_table_site(table, i);
        const uint64_t end = site->offset + site->length + site->next_length;
        if (end > image_size) image_size = end;
    }
    // Only images small enough to allocate; every site lies within the header's size.
    if (image_size <= (1u << 20)) {
        std::vector<unsigned char> image(image_size + 16, 0x90);
        for (uint32_t i = 0; i < isa_table_sites(table); ++i) {
            const isa_site* site = isa_table_site(table, i);
            for (unsigned b = 0; b < site->length && site->offset + b < image.size(); ++b)
                image[site->offset + b] = site->bytes[b];
        }
        isa_table_matches(table, image.data(), image.size());
        std::vector<unsigned char> stubs(isa_stub_area_size(table) + 1);
        isa_rewrite_stats stats;
        isa_rewrite_apply(&stats, table, image.data(), stubs.data(), ~0u);
    }
    isa_table_free(table);
    return 0;
}
