// The GPU driver library's registration table: one row per console entry point and library, 254 rows naming 251
// distinct NIDs and host procedures (three entry points are also exported by a companion library). The rows are
// generated from tools/gnm_exports.txt by tools/gen_gnm_exports.py.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::GnmDriver {

// Every row is a function of module "libSceGnmDriver".
inline constexpr std::string_view ExportModule = "libSceGnmDriver";

struct ExportRow {
    std::string_view nid;
    std::string_view library;
    std::string_view name;  // the console's name of the entry point
    std::uint64_t procedure;
};

std::span<const ExportRow> ExportRows();

// Adds every row to the GPU-side symbol registry.
void RegisterExports(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::GnmDriver
