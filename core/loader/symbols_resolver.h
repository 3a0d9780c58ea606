// The GPU-side console libraries' symbol registry: host entry points keyed by NID, asked last when the runtime
// resolves a game import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Core::Loader {

// What a registered symbol is; accepted and not stored.
enum class SymbolType : uint32_t { Function = 0, Object = 1, Tls = 2, NoType = 3 };

struct Symbol {
    std::string nid;      // the 11-character NID, "SbU3dwp80lQ"
    std::string library;  // "libSceVideoOut"
    std::string module;   // "libkernel"
    uint64_t address;     // host address of the entry point
};

// Every registered symbol, in registration order. Written during start-up on one thread, only read afterwards.
extern std::vector<Symbol> g_symbols;

// The handle passed to each library's RegisterLib; its entries go into g_symbols.
class SymbolsResolver {
public:
    // Appends an entry with copies of the texts. Duplicates are kept; the first one registered wins lookups.
    void AddSymbol(std::string_view nid, std::string_view library, std::string_view module, SymbolType kind,
                   uint64_t address);
    void AddSymbol(std::string_view nid, std::string_view library, std::string_view module, SymbolType kind,
                   const void* address) {
        AddSymbol(nid, library, module, kind, reinterpret_cast<uint64_t>(address));
    }
};

// The address of the first symbol whose NID equals the part of `name` before its first '#' (all of `name` when
// it has none), or 0.
uint64_t FindSymbol(std::string_view name);

// The number of registered symbols.
uint32_t SymbolCount();

}  // namespace Core::Loader
