/*
 * Keeps the symbols in one flat vector, appended at registration and scanned from the front on
 * lookup, so the cost of a lookup grows with its position.
 */
#include "core/loader/symbols_resolver.h"

namespace Core::Loader {

std::vector<Symbol> g_symbols;

void SymbolsResolver::AddSymbol(std::string_view nid, std::string_view library, std::string_view module,
                                SymbolType /*kind*/, uint64_t address) {
    g_symbols.push_back(Symbol{std::string(nid), std::string(library), std::string(module), address});
}

uint64_t FindSymbol(std::string_view name) {
    // Without a '#', find gives npos and substr keeps everything; "SbU3dwp80lQ#A#B" becomes
    // "SbU3dwp80lQ".
    const std::string_view nid = name.substr(0, name.find('#'));
    for (const Symbol& symbol : g_symbols) {
        if (symbol.nid == nid)
            return symbol.address;
    }
    return 0;
}

uint32_t SymbolCount() {
    return static_cast<uint32_t>(g_symbols.size());
}

}  // namespace Core::Loader
