// Placement, binding and final protections over small synthetic boot files, with /proc/self/maps as the
// independent witness of what the host was told.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/switches.h"
#include "runtime/dynamic_modules.h"
#include "runtime/import_names.h"
#include "runtime/loader.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"
#include "tests/support/run_process.h"

namespace {

constexpr uint64_t page = 0x1000;

// The protection letters ("r-x") of the mapping that holds `address`.
std::string protection_at(const void* address) {
    // The file is read anew on each call, because placement and protection change the mappings
    // between calls.
    const std::string maps = test_support::read_whole_file("/proc/self/maps");
    const auto a = reinterpret_cast<uintptr_t>(address);
    size_t line = 0;
    while (line < maps.size()) {
        const size_t end = maps.find('\n', line);
        unsigned long long from, to;
        // Room for the four permission characters and the terminator. The fourth, private or
        // shared, is dropped on return, so "r-xp" becomes "r-x".
        char perms[5] = {};
        // The upper address of a mapping is exclusive, so an address equal to it belongs to the
        // next mapping, if there is one.
        if (std::sscanf(maps.c_str() + line, "%llx-%llx %4s", &from, &to, perms) == 3 && a >= from && a < to)
            return std::string(perms, 3);
        line = end == std::string::npos ? maps.size() : end + 1;
    }
    return "unmapped";
}

// Replaces the global boot description with a fresh one, so nothing carries over from an earlier
// test. It must run before loader_place, which works from this description.
void reset_boot(uint64_t image_size, std::initializer_list<boot_segment> segments, uint64_t import_count = 0) {
    boot = boot_metadata{};
    boot.image_size = image_size;
    boot.segment_count = segments.size();
    boot.segments = std::make_unique<boot_segment[]>(segments.size());
    std::copy(segments.begin(), segments.end(), boot.segments.get());
    boot.import_count = import_count;
    // One element more than the imports, so the arrays are never of length zero. make_unique
    // clears them, so no import has a native binding until a test sets its kind.
    boot.names = std::make_unique<import_name[]>(import_count + 1);
    boot.native_kinds = std::make_unique<uint64_t[]>(import_count + 1);
    boot.native_offsets = std::make_unique<uint64_t[]>(import_count + 1);
    // Fixed room for 64 relocations; Binding::add appends without checking against it, so a test
    // adding more must raise the number.
    boot.relocations = std::make_unique<boot_relocation[]>(64);
}

// Reads eight bytes at an offset into the placed image through memcpy, which asks nothing of the
// alignment. The image must be placed and that page readable.
uint64_t word_at(uint64_t offset) {
    uint64_t v;
    std::memcpy(&v, image + offset, 8);
    return v;
}

constexpr uint64_t rx = boot_segment_read | boot_segment_execute, r = boot_segment_read,
                   rw = boot_segment_read | boot_segment_write;

// A segment's protection reaches the next 16 KiB boundary unless another segment or the image end comes first.
TEST(Loader, SegmentProtectionsExtendToTheConsolePage) {
    // The code segment ends at 0x1000 and is extended to 0x4000. The read-only one would reach
    // 0x14000 but stops at 0x12000, where the writable one begins; that one extends from 0x13000
    // to 0x14000. Beyond it, up to the image end at 0x16000, nothing is accessible.
    reset_boot(0x16000, {{0x0, 0x1000, rx}, {0x10000, 0x1000, r}, {0x12000, 0x1000, rw}});
    // Placement comes first, as the later steps and the checks work on the placed image, and the
    // final protections come last.
    loader_place(0, false);
    loader_build_thunks();
    loader_protect_final();
    struct {
        uint64_t offset;
        const char* protection;
    } const expected[] = {
        {0x0, "r-x"},     {0x3000, "r-x"},   {0x4000, "---"},  {0xF000, "---"},  {0x10000, "r--"},
        {0x11000, "r--"}, {0x12000, "rw-"},  {0x13000, "rw-"}, {0x14000, "---"}, {0x15000, "---"},
    };
    // The offset is printed in hexadecimal on failure, to match the table above.
    for (const auto& e : expected) EXPECT_EQ(protection_at(image + e.offset), e.protection) << std::hex << e.offset;
}

// The entry points at the start of the writable segment, which is mapped but not executable, so
// being inside the image is not enough. All the setup runs in the child, leaving this process's
// boot description alone.
TEST(Loader, EntryOutsideCodeIsRefused) {
    EXPECT_EXIT(
        {
            reset_boot(0x8000, {{0x0, 0x1000, rx}, {0x4000, 0x1000, rw}});
            boot.entry = 0x4000;
            loader_place(0, false);
            loader_build_thunks();
            loader_protect_final();
        },
        ::testing::ExitedWithCode(1), "ERROR: entry is not executable");
}

class Binding : public ::testing::Test {
protected:
    // Imports: 0 memset (served), 1 an unserved function, 2 an unserved data import, 3 __stack_chk_guard.
    void SetUp() override {
        // A single writable segment covers the whole image, so the loader can store into the
        // relocated slots and word_at can read them back.
        reset_boot(0x4000, {{0x0, 0x4000, rw}}, 4);
        std::snprintf(boot.names[0].text, boot_import_name_size, "8zTFvBIAIN8#libc");
        std::snprintf(boot.names[1].text, boot_import_name_size, "XKRegsFpEpk#libc");
        std::snprintf(boot.names[2].text, boot_import_name_size, "unknownDATA#libkernel");
        std::snprintf(boot.names[3].text, boot_import_name_size, "f7uOxY9mM1U#libkernel");
        // For imports the value is the import's index and the addend is added to the target; for
        // the image kind the value is an offset into the image itself. The slots lie 8 bytes
        // apart, and the first two name the same import on purpose.
        add(0x100, boot_relocation_function, 0, 0);
        add(0x108, boot_relocation_function, 0, 0);
        add(0x110, boot_relocation_function, 1, 0);
        add(0x118, boot_relocation_data, 2, 40);
        add(0x120, boot_relocation_data, 3, 8);
        add(0x128, boot_relocation_image, 0x200, 0);
        // Binding is left to each test, because runtime_start and any native bindings have to be
        // set up before it.
        loader_place(0, false);
        loader_build_thunks();
    }
    // Appends a relocation by using and advancing the shared count; entries are kept in the order
    // added.
    void add(uint64_t offset, uint64_t kind, uint64_t value, uint64_t addend) {
        boot.relocations[boot.relocation_count++] = {offset, kind, value, addend};
    }
    // Valid after loader_place, which SetUp has already called. Expected addresses are computed
    // from it because the image's address is not fixed here.
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(image); }
};

TEST_F(Binding, EachImportGoesToItsServerOrItsDefault) {
    // The runtime is started before binding, so that its modules can serve the imports.
    runtime_start(1);
    loader_bind(true);
    EXPECT_EQ(word_at(0x100), reinterpret_cast<uintptr_t>(&guest_memset));
    EXPECT_EQ(word_at(0x108), word_at(0x100)) << "one target per import, however many relocations name it";
    EXPECT_EQ(word_at(0x110), reinterpret_cast<uintptr_t>(import_thunk(1)));
    // An unserved data import gets the address of its own page, and the relocation's addend of 40
    // is still applied on top.
    EXPECT_EQ(word_at(0x118), reinterpret_cast<uintptr_t>(import_data_page(2)) + 40);
    // The page permits no access, so taking the address of missing data does no harm while
    // touching it faults at once.
    EXPECT_EQ(protection_at(import_data_page(2)), "---");
    EXPECT_EQ(word_at(0x120), reinterpret_cast<uintptr_t>(runtime_stack_canary_address()) + 8);
    EXPECT_EQ(word_at(0x128), base() + 0x200);
    // The thunk puts the import index in the first argument and jumps to the trap.
    const unsigned char* t = import_thunk(1);
    // The run 1, 0, 0, 0 is import index 1 as a little-endian 32-bit number, so it changes with
    // the import checked. These ten bytes and bytes 18 and 19 are compared; the eight in between
    // are left out.
    const unsigned char head[] = {0x48, 0x89, 0xFE, 0xBF, 1, 0, 0, 0, 0x48, 0xB8};
    EXPECT_EQ(std::memcmp(t, head, sizeof head), 0);
    EXPECT_EQ(t[18], 0xFF);
    EXPECT_EQ(t[19], 0xE0);
}

// Even import 0, which the runtime serves in the test above, goes to its thunk here, and the data
// import keeps its page with the addend of 8.
TEST_F(Binding, WithoutCapabilitiesEveryImportKeepsItsDefault) {
    runtime_start(0);
    loader_bind(false);
    EXPECT_EQ(word_at(0x100), reinterpret_cast<uintptr_t>(import_thunk(0)));
    EXPECT_EQ(word_at(0x120), reinterpret_cast<uintptr_t>(import_data_page(3)) + 8);
}

TEST_F(Binding, NativeBindingsServeWhatTheRuntimeLacks) {
    runtime_start(1);
    // Native offsets are relative to the image base, so 0x40 becomes base + 0x40. The kind has to
    // agree with the relocation: a function for import 1, data for import 2.
    boot.native_kinds[1] = boot_binding_function, boot.native_offsets[1] = 0x40;
    boot.native_kinds[2] = boot_binding_data, boot.native_offsets[2] = 0x80;
    loader_bind(true);
    EXPECT_EQ(word_at(0x110), base() + 0x40);
    // The binding gives the start of the data, and the relocation's 40 is added as it would be for
    // a default page.
    EXPECT_EQ(word_at(0x118), base() + 0x80 + 40);
    // Outside native mode the bindings are not used.
    loader_bind(false);
    EXPECT_EQ(word_at(0x110), reinterpret_cast<uintptr_t>(import_thunk(1)));
}

TEST_F(Binding, NativeBindingOfTheOtherKindEndsStartUp) {
    runtime_start(1);
    // Import 2 is used by a data relocation, yet the binding declares a function. The mismatch has
    // to end start-up, because the guest would otherwise read code as data.
    boot.native_kinds[2] = boot_binding_function, boot.native_offsets[2] = 0x80;
    EXPECT_EXIT(loader_bind(true), ::testing::ExitedWithCode(1), "ERROR: native export kind/range mismatch");
}

TEST_F(Binding, NativeLibrariesAreLeftToTheirBindings) {
    // ZELTOR_NATIVE_LIBS is read once per process, so this runs in a freshly started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order matters: the variable is set, the switches are read again, and then the runtime
    // starts and binds. Since libc is on the list, import 0 goes to its native address even though
    // the runtime has its own memset for it.
    EXPECT_EXIT(
        {
            setenv("ZELTOR_NATIVE_LIBS", "libSceLibcInternal,libc", 1);
            Common::RereadSwitches();
            runtime_start(1);
            boot.native_kinds[0] = boot_binding_function;
            boot.native_offsets[0] = 0x40;
            loader_bind(true);
            std::fprintf(stderr, word_at(0x100) == base() + 0x40 ? "native\n" : "runtime\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "native");
}

// The import string of a console name under a library, by the NID rule.
std::string import_of(const char* name, const char* library) {
    // Builds the import string as the NID, "#" and the library. The NID is converted as a C
    // string, so symbol_nid has to terminate the buffer.
    char nid[symbol_nid_size];
    symbol_nid(name, std::strlen(name), nid);
    return std::string(nid) + "#" + library;
}

// Calls the modules serve whose names the console name table does not list are bound through their names' NIDs.
TEST(NameTable, CallsItDoesNotListAreServedThroughTheirNids) {
    // Started before any lookup, since runtime_resolve relies on the runtime's modules.
    runtime_start(1);
    struct served_case {
        const char* name;
        const char* library;
    } const cases[] = {
        {"open", "libkernel"},          {"_open", "libkernel"},
        {"read", "libkernel"},          {"pread", "libkernel"},
        {"write", "libkernel"},         {"pwrite", "libkernel"},
        {"lseek", "libkernel"},         {"getdirentries", "libkernel"},
        {"ftruncate", "libkernel"},     {"truncate", "libkernel"},
        {"fsync", "libkernel"},         {"access", "libkernel"},
        {"unlink", "libScePosix"},      {"sceKernelCheckReachability", "libkernel"},
        {"clock_getres", "libkernel"},  {"sceKernelNanosleep", "libkernel"},
        {"sceFiberGetSelf", "libSceFiber"},
        {"scePadSetMotionSensorState", "libScePad"},
        {"sceSaveDataInitialize2", "libSceSaveData"},
        {"sceAudioOutGetLastOutputTime", "libSceAudioOut"},
        {"sceAjmInstanceCodecType", "libSceAjm"},
        {"sceAjmBatchJobInlineBuffer", "libSceAjm"},
        {"sceAjmMemoryRegister", "libSceAjm"},
        {"sceAudio3dObjectSetAttribute", "libSceAudio3d"},
        {"sceAudio3dBedWrite", "libSceAudio3d"},
        {"sceAudio3dBedWrite2", "libSceAudio3d"},
        {"sceAudio3dPortFlush", "libSceAudio3d"},
        {"sceRtcGetCurrentClock", "libSceRtc"},
        {"sceRtcGetTime_t", "libSceRtc"},
    };
    for (const served_case& c : cases) {
        const std::string import = import_of(c.name, c.library);
        // Confirms the premise of each case: if the name were in the table, a successful lookup
        // would say nothing about the path through computed NIDs. A name added to the table later
        // has to leave this list.
        EXPECT_EQ(runtime_symbol(import.c_str()), nullptr) << c.name << " is in the name table";
        EXPECT_NE(runtime_resolve(import.c_str(), false), 0u) << c.name;
    }
    // The libc forms the table lists and those it does not reach the same rows.
    EXPECT_EQ(runtime_resolve(import_of("read", "libkernel").c_str(), false),
              runtime_resolve(import_of("_read", "libkernel").c_str(), false));
    // Equality alone would also hold if both spellings were unserved and gave 0; the loop above
    // rules that out by requiring a nonzero target for write.
    EXPECT_EQ(runtime_resolve(import_of("write", "libkernel").c_str(), false),
              runtime_resolve(import_of("_write", "libkernel").c_str(), false));
    // A name no module serves, and strings that are not NIDs, stay unserved.
    for (const std::string& import : {import_of("sceKernelNoSuchCall", "libkernel"), std::string("open#libkernel"),
                                      std::string("#libkernel"), std::string("")})
        EXPECT_EQ(runtime_resolve(import.c_str(), false), 0u) << import;
}

}  // namespace
