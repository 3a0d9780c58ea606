// Binding a boot file's imports: 50,000 relocations over 5,000 imports, resolved through the whole chain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/import_names.h"
#include "runtime/loader.h"
#include "runtime/runtime_core.h"

namespace {

constexpr uint64_t imports = 5000, relocations = 50000;

// Import names cycle through the console's table, so most imports are known names that no module serves and some
// are core symbols; a tenth are NIDs nobody knows.
void make_boot_file() {
    boot.import_count = imports;
    boot.relocation_count = relocations;
    boot.segment_count = 1;
    boot.image_size = relocations * 8;
    boot.segments = std::make_unique<boot_segment[]>(1);
    boot.segments[0] = {0, boot.image_size, boot_segment_read | boot_segment_write};
    boot.names = std::make_unique<import_name[]>(imports);
    boot.native_kinds = std::make_unique<uint64_t[]>(imports);
    boot.native_offsets = std::make_unique<uint64_t[]>(imports);
    for (uint64_t i = 0; i < imports; ++i) {
        if (i % 10 == 9)
            std::snprintf(boot.names[i].text, boot_import_name_size, "unknown%04u#libkernel", unsigned(i));
        else
            std::snprintf(boot.names[i].text, boot_import_name_size, "%s", import_names[i % import_name_count].nid);
    }
    boot.relocations = std::make_unique<boot_relocation[]>(relocations);
    for (uint64_t i = 0; i < relocations; ++i)
        boot.relocations[i] = {i * 8, i % 7 == 0 ? boot_relocation_data : boot_relocation_function, i % imports, 0};
}

void BM_BindImports(benchmark::State& state) {
    runtime_start(1);
    make_boot_file();
    loader_place(0, false);
    loader_build_thunks();
    for (auto _ : state) loader_bind(true);
    state.SetItemsProcessed(state.iterations() * relocations);
    state.counters["ns_per_relocation"] =
        benchmark::Counter(double(relocations) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BindImports)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
