// The driver library's registration table: its counts, the NIDs the console gives for the entries known by NID or
// exported by a companion library, agreement with the runtime's console name table, and what registering adds to
// the GPU-side symbol registry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/libraries/gnmdriver/gnm_exports.h"
#include "core/libraries/gnmdriver/gnm_queries.h"
#include "core/loader/symbols_resolver.h"
#include "runtime/import_names.h"

namespace {

using namespace Libraries::GnmDriver;

TEST(GnmExports, RowsNidsAndProceduresCount) {
    const auto rows = ExportRows();
    EXPECT_EQ(rows.size(), 254u);
    std::set<std::string_view> nids;
    std::set<std::uint64_t> procedures;
    // Uniqueness is required of the NID and library pair, not of the NID, since an entry may be
    // exported under more than one library.
    std::set<std::pair<std::string_view, std::string_view>> nid_library;
    std::map<std::string_view, int> per_library;
    for (const ExportRow& row : rows) {
        // A NID is 64 bits written at 6 bits per character, which takes 11 characters.
        EXPECT_EQ(row.nid.size(), 11u) << row.name;
        EXPECT_NE(row.procedure, 0u) << row.name;
        nids.insert(row.nid);
        procedures.insert(row.procedure);
        EXPECT_TRUE(nid_library.insert({row.nid, row.library}).second) << row.name << " twice under " << row.library;
        ++per_library[row.library];
    }
    // Three entries are exported under a second library as well, the clock frequency query and two
    // Func_ entries, so 254 rows hold 251 distinct NIDs.
    EXPECT_EQ(nids.size(), 251u);
    EXPECT_EQ(procedures.size(), 251u);
    // The counts add up to the 254 rows. Comparing whole maps also fails on a library name that is
    // not listed, so a new export needs its count changed here, in the row total and in the
    // resolver test below.
    const std::map<std::string_view, int> want = {
        {"libSceGnmDriver", 238},
        {"libSceGnmDriverResourceRegistration", 8},
        {"libSceGnmDebugReset", 2},
        {"libSceGnmDriverCompat", 2},
        {"libSceGnmWaitFreeSubmit", 2},
        {"libSceGnmDebugModuleReset", 1},
        {"libSceGnmGetGpuCoreClockFrequency", 1},
    };
    EXPECT_EQ(per_library, want);
}

// The console's NIDs of the entries known only by NID and of those that leave "libSceGnmDriver", with every library
// each is exported under.
TEST(GnmExports, ConsoleNidsOfNidOnlyAndCompanionEntries) {
    struct Case {
        const char* name;
        const char* nid;
        std::set<std::string_view> libraries;
    };
    const std::set<std::string_view> gnm = {"libSceGnmDriver"};
    const std::set<std::string_view> rr = {"libSceGnmDriverResourceRegistration"};
    // For a Func_ entry the hex digits are the NID's own 8 bytes, so a row can be checked by hand.
    // The encoding is base64 with '-' in place of '/' and no padding: Func_F916890425496553 starts
    // with bytes F9 16 89, which split into 62, 17, 26 and 9, written "+RaJ".
    const Case cases[] = {
        {"sceGnmGetGpuCoreClockFrequency", "Fwvh++m9IQI", {"libSceGnmDriver", "libSceGnmGetGpuCoreClockFrequency"}},
        {"Func_4774D83BB4DDBF9A", "R3TYO7Tdv5o", {"libSceGnmDriver", "libSceGnmWaitFreeSubmit"}},
        {"Func_BADE7B4C199140DD", "ut57TBmRQN0", {"libSceGnmDriver", "libSceGnmWaitFreeSubmit"}},
        {"sceGnmDebugModuleReset", "dqPBvjFVpTA", {"libSceGnmDebugModuleReset"}},
        {"sceGnmDebugReset", "RNPAItiMLIg", {"libSceGnmDebugReset"}},
        {"Func_C4C328B7CF3B4171", "xMMot887QXE", {"libSceGnmDebugReset"}},
        {"sceGnmDrawInitToDefaultContextStateInternalCommand", "pF1HQjbmQJ0", {"libSceGnmDriverCompat"}},
        {"sceGnmDrawInitToDefaultContextStateInternalSize", "jajhf-Gi3AI", {"libSceGnmDriverCompat"}},
        {"sceGnmFindResources", "vbcR4Ken6AA", rr},
        {"sceGnmGetResourceRegistrationBuffers", "eLQbNsKeTkU", rr},
        {"sceGnmRegisterOwnerForSystem", "j6mSQs3UgaY", rr},
        {"Func_1C43886B16EE5530", "HEOIaxbuVTA", rr},
        {"Func_81037019ECCD0E01", "gQNwGezNDgE", rr},
        {"Func_BFB41C057478F0BF", "v7QcBXR48L8", rr},
        {"Func_E51D44DB8151238C", "5R1E24FRI4w", rr},
        {"Func_F916890425496553", "+RaJBCVJZVM", rr},
        {"Func_063D065A2D6359C3", "Bj0GWi1jWcM", gnm},
        {"Func_0CABACAFB258429D", "DKusr7JYQp0", gnm},
        {"Func_150CF336FC2E99A3", "FQzzNvwumaM", gnm},
        {"Func_17CA687F9EE52D49", "F8pof57lLUk", gnm},
        {"Func_1870B89F759C6B45", "GHC4n3Wca0U", gnm},
        {"Func_26F9029EF68A955E", "JvkCnvaKlV4", gnm},
        {"Func_301E3DBBAB092DB0", "MB49u6sJLbA", gnm},
        {"Func_30BAFE172AF17FEF", "MLr+Fyrxf+8", gnm},
        {"Func_3E6A3E8203D95317", "Pmo+ggPZUxc", gnm},
        {"Func_40FEEF0C6534C434", "QP7vDGU0xDQ", gnm},
        {"Func_416B9079DE4CBACE", "QWuQed5Mus4", gnm},
        {"Func_50678F1CCEEB9A00", "UGePHM7rmgA", gnm},
        {"Func_54A2EC5FA4C62413", "VKLsX6TGJBM", gnm},
        {"Func_5A9C52C83138AE6B", "WpxSyDE4rms", gnm},
        {"Func_5D22193A31EA1142", "XSIZOjHqEUI", gnm},
        {"Func_725A36DEBB60948D", "clo23rtglI0", gnm},
        {"Func_8021A502FA61B9BB", "gCGlAvphubs", gnm},
        {"Func_9D002FE0FA40F0E6", "nQAv4PpA8OY", gnm},
        {"Func_9D297F36A7028B71", "nSl-NqcCi3E", gnm},
        {"Func_A2D7EC7A7BCF79B3", "otfsenvPebM", gnm},
        {"Func_AA12A3CB8990854A", "qhKjy4mQhUo", gnm},
        {"Func_ADC8DDC005020BC6", "rcjdwAUCC8Y", gnm},
        {"Func_B0A8688B679CB42D", "sKhoi2ectC0", gnm},
        {"Func_B489020B5157A5FF", "tIkCC1FXpf8", gnm},
        {"Func_D1511B9DCFFB3DD9", "0VEbnc-7Pdk", gnm},
        {"Func_D53446649B02E58E", "1TRGZJsC5Y4", gnm},
        {"Func_D8B6E8E28E1EF0A3", "2Lbo4o4e8KM", gnm},
        {"Func_D93D733A19DD7454", "2T1zOhnddFQ", gnm},
        {"Func_DE995443BC2A8317", "3plUQ7wqgxc", gnm},
        {"Func_DF6E9528150C23FF", "326VKBUMI-8", gnm},
        {"Func_ECB4C6BA41FE3350", "7LTGukH+M1A", gnm},
    };
    for (const Case& c : cases) {
        std::set<std::string_view> libraries;
        // Goes through the whole table without stopping at the first match, because an entry can
        // have a row per library and each row's NID has to be right.
        for (const ExportRow& row : ExportRows()) {
            if (row.name != c.name)
                continue;
            EXPECT_EQ(row.nid, c.nid) << c.name;
            libraries.insert(row.library);
        }
        // Set equality fails for a missing library and for an extra one. A name that is not in the
        // table leaves the set empty and fails here too.
        EXPECT_EQ(libraries, c.libraries) << c.name;
    }
}

// The runtime names imports through its own table; every driver-library row it holds must name the same entry.
TEST(GnmExports, AgreesWithTheRuntimesConsoleNames) {
    // Keyed as "NID#library", the form the runtime's table uses, so the same NID under two
    // libraries stays two entries.
    std::map<std::string, std::string_view> by_key;
    for (const ExportRow& row : ExportRows())
        by_key[std::string(row.nid) + "#" + std::string(row.library)] = row.name;
    int compared = 0;
    for (std::size_t i = 0; i < import_name_count; ++i) {
        const std::string key = import_names[i].nid;
        // The prefix also selects the companion libraries, whose names all begin with libSceGnm.
        // Rows of other libraries are skipped.
        if (key.find("#libSceGnm") == std::string::npos)
            continue;
        ++compared;
        const auto it = by_key.find(key);
        // Fatal because the iterator is dereferenced next. The check runs one way: an exported row
        // that the runtime's table lacks is not reported.
        ASSERT_NE(it, by_key.end()) << key << " (" << import_names[i].name << ") is not registered";
        EXPECT_EQ(it->second, import_names[i].name) << key;
    }
    // Without a minimum, a change of key format that made the filter match nothing would let the
    // test pass without comparing a row.
    EXPECT_GT(compared, 50);
}

TEST(GnmExports, RegisteredRowsResolveToTheirProcedures) {
    // The symbol registry is global and may already hold entries, so the test measures growth and
    // looks only at symbols from this index on.
    const std::size_t before = Core::Loader::g_symbols.size();
    Core::Loader::SymbolsResolver resolver;
    RegisterExports(&resolver);
    // One symbol is added per row, including the second rows of entries exported under two
    // libraries.
    ASSERT_EQ(Core::Loader::g_symbols.size(), before + 254);

    int clock_rows = 0;
    const auto clock = reinterpret_cast<std::uint64_t>(&sceGnmGetGpuCoreClockFrequency);
    for (std::size_t i = before; i < Core::Loader::g_symbols.size(); ++i) {
        const Core::Loader::Symbol& s = Core::Loader::g_symbols[i];
        // The module is the driver's for companion library rows too. Only the library field tells
        // them apart.
        EXPECT_EQ(s.module, "libSceGnmDriver");
        if (s.nid == "Fwvh++m9IQI") {
            ++clock_rows;
            EXPECT_EQ(s.address, clock) << s.library;
        }
    }
    // One row for libSceGnmDriver and one for libSceGnmGetGpuCoreClockFrequency, both leading to
    // the same function.
    EXPECT_EQ(clock_rows, 2);
    EXPECT_EQ(Core::Loader::FindSymbol("Fwvh++m9IQI#libSceGnmGetGpuCoreClockFrequency"), clock);
    using Clock = std::uint64_t (*)();
    // Looks the NID up without a library and calls the address found, which shows that the stored
    // integer is a working function pointer. The expected result is 800 MHz in hertz.
    EXPECT_EQ(reinterpret_cast<Clock>(Core::Loader::FindSymbol("Fwvh++m9IQI"))(), 800'000'000u);
}

}  // namespace
