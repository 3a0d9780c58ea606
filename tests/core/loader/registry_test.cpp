/*
 * Checks the symbol table g_symbols, which every SymbolsResolver here fills and FindSymbol and
 * SymbolCount read. A lookup cuts the name at its first '#', compares the rest whole with the
 * registered names, and gives 0 when none matches. The table is shared by all the tests, so the
 * fixture empties it around each one.
 */
#include <gtest/gtest.h>

#include "core/loader/symbols_resolver.h"

using namespace Core::Loader;

namespace {
class Registry : public testing::Test {
protected:
    void SetUp() override { g_symbols.clear(); }
    void TearDown() override { g_symbols.clear(); }
};
}  // namespace

TEST_F(Registry, EmptyRegistryFindsNothing) {
    EXPECT_EQ(SymbolCount(), 0u);
    EXPECT_EQ(FindSymbol("SbU3dwp80lQ#libSceVideoOut"), 0u);
    EXPECT_EQ(FindSymbol(""), 0u);
}

TEST_F(Registry, LookupByTheNidPart) {
    SymbolsResolver resolver;
    resolver.AddSymbol("SbU3dwp80lQ", "libSceVideoOut", "libSceVideoOut", SymbolType::Function, uint64_t{0x1000});
    resolver.AddSymbol("f7uOxY9mM1U", "libkernel", "libkernel", SymbolType::Function, uint64_t{0x2000});
    resolver.AddSymbol("SbU3dwp80lQ", "libScePosix", "libkernel", SymbolType::Function, uint64_t{0x3000});
    // A second, temporary resolver: its entry must outlive it and count with the others.
    SymbolsResolver().AddSymbol("f7uOxY9mM1", "libA", "libA", SymbolType::Function, uint64_t{0x4000});
    // Four, not three: the repeated name is stored too, though lookups still give 0x1000.
    EXPECT_EQ(SymbolCount(), 4u);

    const struct {
        const char* name;
        uint64_t address;
    } cases[] = {
        {"SbU3dwp80lQ#libSceVideoOut", 0x1000},  // first registration wins over the later duplicate
        {"SbU3dwp80lQ#libSomethingElse", 0x1000},  // library and module play no part
        {"SbU3dwp80lQ", 0x1000},                 // no '#': the whole name
        {"f7uOxY9mM1U#libkernel#extra", 0x2000},  // only the first '#' counts
        {"f7uOxY9mM1#libA", 0x4000},              // a prefix of another NID is its own entry
        {"f7uOxY9mM1U2#libkernel", 0},
        {"f7uOxY9mM#libkernel", 0},
        {"#libkernel", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSymbol(c.name), c.address) << c.name;

    // Index 2 is the third registration, so order is kept; its library and module differ, so
    // swapped fields would show.
    EXPECT_EQ(g_symbols[2].library, "libScePosix");
    EXPECT_EQ(g_symbols[2].module, "libkernel");
}

TEST_F(Registry, PointerAddressesAreStoredAsTheyAre) {
    static int target;
    SymbolsResolver().AddSymbol("AAAAAAAAAAA", "l", "m", SymbolType::Object, &target);
    EXPECT_EQ(FindSymbol("AAAAAAAAAAA#l"), reinterpret_cast<uint64_t>(&target));
}
