/*
 * Turns the generated list of entry points into a table of host function addresses and hands it
 * row by row to the loader's symbol registry. The table belongs to ExportRows, and RegisterExports
 * only walks it.
 */
#include "core/libraries/gnmdriver/gnm_exports.h"

#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/libraries/gnmdriver/gnm_compute_queues.h"
#include "core/libraries/gnmdriver/gnm_events.h"
#include "core/libraries/gnmdriver/gnm_init_sequences.h"
#include "core/libraries/gnmdriver/gnm_queries.h"
#include "core/libraries/gnmdriver/gnm_shader_builders.h"
#include "core/libraries/gnmdriver/gnm_submission.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::GnmDriver {

// The array is built on the first call and is static, so the returned span stays valid afterwards.
std::span<const ExportRow> ExportRows() {
    static const ExportRow rows[] = {
#define ZELTOR_GNM_EXPORT(nid, library, name) {nid, library, #name, reinterpret_cast<std::uint64_t>(&name)},
#include "core/libraries/gnmdriver/gnm_exports_data.inc"
#undef ZELTOR_GNM_EXPORT
    };
    return rows;
}

void RegisterExports(Core::Loader::SymbolsResolver* sym) {
    // An entry point exported by two libraries has two rows and is added once under each library.
    for (const ExportRow& row : ExportRows())
        sym->AddSymbol(row.nid, row.library, ExportModule, Core::Loader::SymbolType::Function, row.procedure);
}

}  // namespace Libraries::GnmDriver
