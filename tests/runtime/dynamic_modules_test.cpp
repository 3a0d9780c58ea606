// Modules linked into the image and loaded by name: the NID rule against the packer's own (tools/nid.py), and the
// dynamic_modules guest (tests/guests) booted with --cpu-only, with and without ZELTOR_STATIC_MODULES.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "runtime/boot_file.h"
#include "runtime/dynamic_modules.h"
#include "runtime/import_names.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::find_line;
using test_support::find_prefix;
using test_support::process_result;
using test_support::run_process;
using test_support::split_lines;
using test_support::starts_with;

const std::string guest_dir = ZELTOR_GUEST_DIR;
const std::string packer = ZELTOR_PACKER_PATH;
const std::string nid_tool = packer.substr(0, packer.rfind('/')) + "/nid.py";


std::string nid_of(const std::string& name) {
    char nid[symbol_nid_size];
    symbol_nid(name.data(), name.size(), nid);
    return nid;
}

// Names of every length around the hash's block boundaries (the suffix adds 16 bytes), in printable ASCII and
// UTF-8, against the packer's NIDs.
TEST(SymbolNid, MatchesThePackersNids) {
    test_support::scratch_directory scratch("symbol-nid");
    std::mt19937 random(20);
    std::vector<std::string> names = {"", "sceKernelLoadStartModule", "\xc3\xa9t\xc3\xa9"};
    for (size_t length = 1; length <= 140; ++length) {
        std::string name;
        for (size_t i = 0; i < length; ++i) name += char(' ' + random() % 95);
        names.push_back(name);
    }
    std::vector<std::string> argv = {ZELTOR_PYTHON, "-B", nid_tool};
    argv.insert(argv.end(), names.begin(), names.end());
    const process_result r = run_process(argv, scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), names.size()) << r.out;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(nid_of(names[i]) + " " + names[i], lines[i]);
}

// Every row of the console's name table holds the NID of its name.
TEST(SymbolNid, NamesTheRowsOfTheNameTable) {
    for (size_t i = 0; i < import_name_count; ++i) {
        const std::string nid = import_names[i].nid;
        EXPECT_EQ(nid_of(import_names[i].name), nid.substr(0, nid.find('#'))) << import_names[i].name;
    }
}

TEST(DynamicModules, ANinthModuleStops) {
    static dynamic_module record{};
    std::strcpy(record.path, "libextra.prx");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 9; ++i) runtime_module_register(record, nullptr);
        },
        ::testing::ExitedWithCode(21), "STOP: too many dynamic modules\n");
}

class DynamicModulesGuest : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"dynamic-modules"};

    process_result boot(const std::vector<std::string>& environment) {
        return run_process(test_support::with_environment({ZELTOR_EXECUTABLE, guest_dir + "/dynamic_modules.bin",
                                                           "--cpu-only"},
                                                          {"ZELTOR_NATIVE_LIBS", "ZELTOR_STATIC_MODULES"},
                                                          environment),
                           scratch.path());
    }

    // The guest's own checks pass, and the flags it may not pass end the process.
    static void expect_checks_pass(const process_result& r) {
        const std::vector<std::string> out = split_lines(r.out);
        size_t cases = 0;
        for (const std::string& line : out) {
            if (!starts_with(line, "modules: ")) continue;
            ++cases;
            EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
        }
        EXPECT_GT(cases, 50u);
        EXPECT_GE(find_line(out, "modules: failed 0"), 0) << r.out;
        EXPECT_EQ(find_line(out, "modules: load with flags returned"), -1);
        EXPECT_EQ(r.status, 21) << r.out << r.err;
        EXPECT_NE(r.err.find("STOP: sceKernelLoadStartModule flags 0x1\n"), std::string::npos) << r.err;
    }
};

TEST_F(DynamicModulesGuest, ServesTheModulesOfTheBootFile) {
    const process_result r = boot({});
    expect_checks_pass(r);
    const std::vector<std::string> out = split_lines(r.out);
    // Both modules are registered before the game runs, in file order, with their places in the image.
    auto meta = std::make_unique<boot_metadata>();
    boot_file_source file;
    const char* error = file.open((guest_dir + "/dynamic_modules.bin").c_str());
    if (!error) error = boot_read_metadata(file, *meta, platform::page_size());
    ASSERT_EQ(error, nullptr) << error;
    ASSERT_EQ(meta->dynamic_count, 2u);
    long registered[2];
    for (size_t i = 0; i < 2; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "Runtime: dynamic module %s at image offset 0x%llx (2 exports)",
                      meta->dynamic[i].path, (unsigned long long)meta->dynamic[i].base);
        registered[i] = find_line(out, line);
        EXPECT_GE(registered[i], 0) << line << "\n" << r.out;
    }
    EXPECT_EQ(registered[1], registered[0] + 1);
    const long entry = find_prefix(out, "Entering original x86-64 code at guest offset 0x");
    EXPECT_LT(registered[1], entry) << "registered before the entry";
    for (const char* line : {
             "Runtime: sceKernelLoadStartModule(/app0/sce_module/libalpha.prx) -> handle 0x100",
             "Runtime: sceKernelLoadStartModule(/app0/libbeta.prx) -> handle 0x101",
             "Runtime: sceKernelLoadStartModule(/app0/other/libalpha.prx): not linked into the image "
             "(link_modules.py --dynamic)",
             "Runtime: sceKernelDlsym(/app0/sce_module/libalpha.prx, square): not exported",
             "Runtime: sceKernelStopUnloadModule(256): no such module",
             "Runtime: sceKernelStopUnloadModule(-1): no such module",
             // Without the list, a module linked and started at boot is not known by its name.
             "modules: static /app0/sce_module/libc.prx 0x0000000080020002",
             "modules: static without result 0x0000000080020002",
         })
        EXPECT_GE(find_line(out, line), 0) << line << "\n" << r.out;
}

TEST_F(DynamicModulesGuest, NamesModulesStartedAtBootFromTheList) {
    const process_result r =
        boot({"ZELTOR_STATIC_MODULES=/system/common/lib/libSceFios2.sprx;/app0/sce_module/libc.prx;libbeta.prx"});
    expect_checks_pass(r);
    const std::vector<std::string> out = split_lines(r.out);
    for (const char* line : {
             "modules: static /system/common/lib/libSceFios2.sprx 0x0000000000001000",
             "modules: static /app0/sce_module/libc.prx 0x0000000000001001",
             "modules: static without result 0x0000000000001001",
             // Only the whole name is compared.
             "modules: static libc.prx 0x0000000080020002",
             "Runtime: sceKernelLoadStartModule(/app0/sce_module/libc.prx) -> handle 0x1001 (linked and started at "
             "boot)",
             // A module of the boot file is found before the list is read.
             "Runtime: sceKernelLoadStartModule(libbeta.prx) -> handle 0x101",
         })
        EXPECT_GE(find_line(out, line), 0) << line << "\n" << r.out;
}

}  // namespace
