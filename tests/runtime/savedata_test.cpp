// Save data over a real user tree: mounts, parameter records, icons, searches, deletes and save-data memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "runtime/files.h"
#include "runtime/import_names.h"
#include "runtime/module_resolvers.h"
#include "runtime/savedata.h"
#include "tests/support/run_process.h"

namespace {

// The calls return signed 32-bit results, so each code is converted from its unsigned spelling and
// comes out negative, because bit 31 is set. None of them equals the -1 that call() gives for an
// unresolved name, so a missing import cannot pass for an expected refusal.
constexpr int32_t bad_parameter = int32_t(0x809F0000), not_initialized = int32_t(0x809F0001),
                  not_mounted = int32_t(0x809F0004), exists = int32_t(0x809F0007), not_found = int32_t(0x809F0008),
                  io_failed = int32_t(0x809F000B), no_slot = int32_t(0x809F000C), busy = int32_t(0x809F000D),
                  user_error = int32_t(0x809F0011);

// Calls a guest import by name: the name is looked up in the import table, its nid is resolved to
// a host address, and that address is called with the argument types deduced here. Nothing checks
// those types against the real function, so call sites must spell the width and pointer type
// themselves: a plain 64 would be passed as an int where uint64_t(64) passes eight bytes.
template <typename... A>
int32_t call(const char* name, A... args) {
    for (size_t i = 0; i < import_name_count; ++i) {
        if (std::strcmp(import_names[i].name, name) != 0) continue;
        const void* p = runtime_savedata_resolve(import_names[i].nid);
        // A null address moves on to the next entry, so a name that is in the table more than once
        // still works if a later nid resolves.
        if (p) return reinterpret_cast<int32_t (*)(A...)>(const_cast<void*>(p))(args...);
    }
    ADD_FAILURE() << name << " does not resolve";
    return -1;
}

// Handed over as raw memory through a void pointer, so the layout is the interface. The pads are
// spelled out to keep the pointers on 8-byte boundaries: title at 8, name at 16, fingerprint at
// 24, blocks at 32, mode at 40. A null title selects the configured one.
struct mount_request {
    int32_t user;
    int32_t pad0;
    const char* title;
    const char* name;
    const void* fingerprint;
    uint64_t blocks;
    uint32_t mode;
    uint32_t pad1;
    uint64_t reserved[4];
};
static_assert(offsetof(mount_request, name) == 16 && offsetof(mount_request, mode) == 40);

// Filled in by the mount call: 16 + 8 + 4 + 4 + 32 = 64 bytes. In the tests below status is 1 when
// the mount made the save and 0 when it opened one that was there.
struct mount_result {
    char mount_point[16];
    uint64_t blocks;
    uint32_t reserved;
    uint32_t status;
    unsigned char rest[32];
};
static_assert(sizeof(mount_result) == 64 && offsetof(mount_result, status) == 28);

// Input of a search, again matched by offset: pattern at 16, key at 24, order at 28. Key 0 sorts
// by name and key 1 by the user parameter; order 0 is ascending and 1 descending.
struct search_condition {
    int32_t user;
    int32_t pad0;
    const char* title;
    const char* pattern;
    uint32_t key, order;
    unsigned char rest[32];
};
static_assert(offsetof(search_condition, key) == 24);

// Both input and output of a search. The caller supplies the arrays and capacity, the number of
// records they have room for; the call writes hits, the number of saves that matched, and set, the
// number of records filled in. With three matches and a capacity of 1, hits is 3 and set is 1.
struct search_result {
    uint32_t hits;
    uint32_t pad0;
    char (*names)[32];
    uint32_t capacity, set;
    unsigned char* params;
    unsigned char* infos;
    unsigned char rest[32];
};
static_assert(offsetof(search_result, set) == 20 && offsetof(search_result, infos) == 32);

struct icon_request {
    const void* data;
    uint64_t reserved;
    uint64_t size;
};

// A missing file reads as an empty string, just like an empty one, so a comparison with non-empty
// contents also proves that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so that a symbolic link counts as itself: a link whose target is gone is still
// present, which stat would report as missing.
bool present(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Gives each test its own user tree and a started module. The module's state belongs to the
// process and not to the fixture, so SetUp sets the paths and title afresh, even after a test that
// configured another title, and TearDown gives back the mounts.
class SaveData : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"savedata"};
    // Built from scratch and then from user, so the declaration order matters: members are
    // initialised in the order they are declared.
    std::string user = scratch.path() + "/user", title_dir = user + "/savedata/1/TEST00001";

    void SetUp() override {
        platform::make_directories((scratch.path() + "/app").c_str());
        runtime_file_configure((scratch.path() + "/app").c_str(), user.c_str());
        runtime_savedata_configure("TEST00001");
        call("sceSaveDataInitialize3");
    }
    void TearDown() override {
        // Tries all sixteen mount points and ignores the results, since most are usually not
        // mounted. A save left mounted would hold its slot in the next test, which expects to
        // start from /savedata0.
        for (int i = 0; i < 16; ++i) call("sceSaveDataUmount", ("/savedata" + std::to_string(i)).c_str());
    }

    // Mounts through the guest call with everything not named here zero, including the block
    // count. A null title means the configured one.
    int32_t mount(const char* name, uint32_t mode, mount_result* result, const char* title = nullptr, int user_id = 1) {
        mount_request request{};
        request.user = user_id;
        request.title = title;
        request.name = name;
        request.mode = mode;
        // Fills the result with a pattern first, so a field the call fails to write shows up as
        // 0x55 bytes and cannot pass for a 0 status or an empty mount point.
        std::memset(result, 0x55, sizeof *result);
        return call("sceSaveDataMount", (const void*)&request, (void*)result);
    }

    // Runs one search for user 1 and unpacks the records it filled. Names and user parameters are
    // appended, so callers clear their vectors between searches. Only the counts in the returned
    // result may be used: its pointers refer to local arrays that end with this call.
    search_result search(const char* pattern, uint32_t key, uint32_t order, uint32_t capacity,
                         std::vector<std::string>* names, std::vector<uint32_t>* user_params = nullptr) {
        search_condition condition{};
        condition.user = 1;
        condition.pattern = pattern;
        condition.key = key;
        condition.order = order;
        std::vector<char[32]> name_records(capacity);
        std::vector<unsigned char> params(capacity * savedata_param_size), infos(capacity * 48);
        search_result result{};
        result.names = name_records.data();
        result.capacity = capacity;
        result.params = params.data();
        result.infos = infos.data();
        EXPECT_EQ(call("sceSaveDataDirNameSearch", (const void*)&condition, (void*)&result), 0);
        // Stops at set and not at hits, because hits may be larger than the arrays.
        for (uint32_t i = 0; i < result.set; ++i) {
            names->push_back(name_records[i]);
            uint32_t value;
            // The user parameter is the 32-bit value at offset 1280 of each 1328-byte record, so
            // for the third record it is read at 2 * 1328 + 1280 = 3936. It is copied out because
            // a byte array promises no alignment.
            std::memcpy(&value, params.data() + i * savedata_param_size + 1280, 4);
            if (user_params) user_params->push_back(value);
            uint64_t blocks;
            std::memcpy(&blocks, infos.data() + i * 48, 8);
            // Every save found reports 0x8000 blocks, although mount() asks for 0.
            EXPECT_EQ(blocks, 0x8000u);
        }
        return result;
    }
};

TEST_F(SaveData, MountsCreateAndRefuseAsTheConsoleDoes) {
    mount_result result;
    ASSERT_EQ(mount("SAVE0001", 0x20, &result), 0);
    EXPECT_STREQ(result.mount_point, "/savedata0");
    EXPECT_EQ(result.status, 1u);
    const std::string param = read_file(title_dir + "/SAVE0001.sce_sys/param.bin");
    ASSERT_EQ(param.size(), savedata_param_size);
    int64_t time;
    std::memcpy(&time, param.data() + 1288, 8);
    EXPECT_LE(std::abs(time - int64_t(std::time(nullptr))), 5);
    // A new record is zero apart from the 8-byte time at 1288: 1288 + 8 + 32 = 1328 bytes. The
    // time itself is checked above with five seconds of leeway.
    EXPECT_EQ(param.substr(0, 1288), std::string(1288, '\0'));
    EXPECT_EQ(param.substr(1296), std::string(32, '\0'));
    EXPECT_EQ(mount("SAVE0001", 0x20, &result), busy);
    EXPECT_EQ(call("sceSaveDataUmount", "/savedata0"), 0);
    EXPECT_EQ(call("sceSaveDataUmount", "/savedata0"), not_found);
    // Mode 0x4 insists on a new save and refuses one that exists, while mode 0 opens an existing
    // save and does not create a missing one.
    EXPECT_EQ(mount("SAVE0001", 0x4, &result), exists);
    EXPECT_EQ(mount("MISSING", 0, &result), not_found);
    // This mount stays in slot 0 during the loop below, which is why the loop counts from 1.
    ASSERT_EQ(mount("SAVE0001", 0, &result), 0);
    EXPECT_EQ(result.status, 0u);

    // Lowest free slot first, until the slots or the mount table (which also holds the five start-up mounts) run out.
    int mounted = 1;
    // S1 to S10 take slots 1 to 10. The eleventh attempt fails, and the increment still runs after
    // it, leaving mounted at 12; 12 - 2 gives the 10 successes. With SAVE0001 and the five
    // start-up mounts that makes 16 entries. The bound of 16 ends the loop if no refusal ever
    // comes.
    for (int32_t code = 0; code == 0 && mounted <= 16; ++mounted) {
        code = mount(("S" + std::to_string(mounted)).c_str(), 0x20, &result);
        if (code == 0) EXPECT_EQ(std::string(result.mount_point), "/savedata" + std::to_string(mounted));
        else EXPECT_EQ(code, no_slot);
    }
    EXPECT_EQ(mounted - 2, 10) << "saves mounted besides the first";
    // Opens a gap below the highest slot in use: the next mount must fill slot 5 and not go on
    // after slot 10.
    EXPECT_EQ(call("sceSaveDataUmount", "/savedata5"), 0);
    ASSERT_EQ(mount("S16", 0x20, &result), 0);
    EXPECT_STREQ(result.mount_point, "/savedata5");
    char path[1024];
    ASSERT_EQ(runtime_file_translate("/savedata5/x", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), title_dir + "/S16/x");
    EXPECT_EQ(call("sceSaveDataUmount", "/savedata16"), not_found);
    // Slot 5 is mounted at this point, so a parser that took the leading digits and ignored the
    // rest would unmount it and return 0.
    EXPECT_EQ(call("sceSaveDataUmount", "/savedata05x"), not_found);
}

TEST_F(SaveData, NamesAndTitlesAreChecked) {
    mount_result result;
    // The last name is 32 characters long, which leaves no room for the terminator in a 32-byte
    // name record. A single dot inside a name is fine, as the a.b mount below shows, but a leading
    // dot or a double one is refused.
    for (const char* name : {"", "a/b", "a\\b", "a..b", ".x", "/x", "\\x", "0123456789012345678901234567890X"})
        EXPECT_EQ(mount(name, 0x20, &result), bad_parameter) << name;
    EXPECT_EQ(mount(nullptr, 0x20, &result), bad_parameter);
    EXPECT_EQ(mount("a.b", 0x20, &result), 0);
    // Titles become directory names too, under stricter rules: a space is refused, and so are 16
    // characters. Mounting and savedata_valid_title must agree on every one of them.
    for (const char* title : {"../../x", "..", "a/b", "ABCDEFGHIJKLMNOP", "a b", "x\\y"}) {
        EXPECT_EQ(mount("SAVE", 0x20, &result, title), bad_parameter) << title;
        EXPECT_FALSE(savedata_valid_title(title)) << "start-up refuses it as ZELTOR_SAVEDATA_ID: " << title;
    }
    EXPECT_TRUE(savedata_valid_title("Other_Title-1"));
    EXPECT_EQ(mount("SAVE", 0x20, &result, "Other_Title-1"), 0);
    EXPECT_TRUE(present(user + "/savedata/1/Other_Title-1/SAVE"));
    EXPECT_EQ(mount("SAVE", 0x20, &result, nullptr, -1), user_error);

    // A configured title from the game's files is checked the same way, and nothing is made for it.
    runtime_savedata_configure("../../x");
    EXPECT_EQ(mount("SAVE2", 0x20, &result), bad_parameter);
    EXPECT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(64), (const void*)nullptr), bad_parameter);
    unsigned char record[savedata_param_size];
    EXPECT_EQ(runtime_savedata_param(1, "SAVE2", record), -1);
    EXPECT_FALSE(present(scratch.path() + "/x"));
    // Seen from user/savedata/1, the title ../../x leads to user/x, so a directory made for it
    // would appear here.
    EXPECT_FALSE(present(user + "/x"));
    EXPECT_FALSE(present(scratch.path() + "/x.memory"));
}

TEST_F(SaveData, DeleteStaysInsideItsTitleDirectory) {
    mount_result result;
    ASSERT_EQ(mount("SAVE", 0x20, &result), 0);
    call("sceSaveDataUmount", "/savedata0");
    // A link in the title directory that points outside must go as a link, leaving its target.
    platform::make_directories((scratch.path() + "/keep").c_str());
    std::ofstream(scratch.path() + "/keep/file") << "kept";
    ASSERT_EQ(symlink((scratch.path() + "/keep").c_str(), (title_dir + "/SAVE/link").c_str()), 0);
    // This link stands where a save would, so deleting LINKED meets a link at the top of the tree,
    // while the one inside SAVE is met on the way down.
    ASSERT_EQ(symlink((scratch.path() + "/keep").c_str(), (title_dir + "/LINKED").c_str()), 0);
    // The delete call's own request: title at 8 and name at 16, as in the mount request, followed
    // by 32 reserved bytes.
    struct {
        int32_t user, pad;
        const char* title;
        const char* name;
        uint64_t rest[4];
    } request{1, 0, nullptr, "SAVE", {}};
    EXPECT_EQ(call("sceSaveDataDelete", (const void*)&request), 0);
    EXPECT_FALSE(present(title_dir + "/SAVE"));
    EXPECT_FALSE(present(title_dir + "/SAVE.sce_sys"));
    EXPECT_EQ(call("sceSaveDataDelete", (const void*)&request), not_found);
    request.name = "LINKED";
    call("sceSaveDataDelete", (const void*)&request);
    // From user/savedata/1 three steps up is the scratch directory, so this title with the name
    // keep would point at the directory whose file must survive.
    request.title = "../../..";
    request.name = "keep";
    EXPECT_EQ(call("sceSaveDataDelete", (const void*)&request), bad_parameter);
    EXPECT_EQ(read_file(scratch.path() + "/keep/file"), "kept");
}

TEST_F(SaveData, ParametersAndIcons) {
    mount_result result;
    ASSERT_EQ(mount("SAVE", 0x20, &result), 0);
    const std::string title(200, 'T');
    // The title field holds 128 bytes with its terminator, so 200 characters are cut to 127. The
    // check further down reads the record as a C string, which proves both the cut and the
    // terminator.
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 1u, (const void*)title.c_str(), uint64_t(200)), 0);
    // The size counts and not the terminator: three bytes of "detail" are stored as "det", at
    // offset 256.
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 3u, (const void*)"detail", uint64_t(3)), 0);
    const uint32_t value = 0xA1B2C3D4;
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 4u, (const void*)&value, uint64_t(4)), 0);
    // The user parameter must be exactly four bytes. The refused calls must also leave the stored
    // value alone, which the read of the record below confirms.
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 4u, (const void*)&value, uint64_t(3)), bad_parameter);
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 0u, (const void*)title.c_str(), uint64_t(200)), bad_parameter);
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 5u, (const void*)&value, uint64_t(4)), bad_parameter);
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata9", 1u, (const void*)"x", uint64_t(1)), not_mounted);
    unsigned char record[savedata_param_size];
    ASSERT_EQ(runtime_savedata_param(1, "SAVE", record), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), std::string(127, 'T'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 256)), "det");
    uint32_t stored;
    std::memcpy(&stored, record + 1280, 4);
    EXPECT_EQ(stored, value);

    // Only the first four bytes match a PNG signature, and runtime_savedata_icon still accepts the
    // file, so no real image is needed here.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const icon_request icon{png, 0, sizeof png};
    EXPECT_EQ(call("sceSaveDataSaveIcon", "/savedata0", (const void*)&icon), 0);
    char path[512];
    ASSERT_EQ(runtime_savedata_icon(1, "SAVE", path, sizeof path), 0);
    EXPECT_EQ(read_file(path), std::string(reinterpret_cast<const char*>(png), sizeof png));
    EXPECT_EQ(call("sceSaveDataSaveIcon", (const char*)nullptr, (const void*)&icon), not_mounted);

    // A parameter record that cannot be written is a failure, and no temporary is left behind.
    const std::string system = title_dir + "/SAVE.sce_sys";
    platform::remove_tree((system + "/param.bin").c_str());
    // A directory with something in it now stands where the record belongs. That makes the write
    // fail even when the tests run as root, which file permissions would not.
    platform::make_directories((system + "/param.bin/x").c_str());
    EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 1u, (const void*)"x", uint64_t(1)), io_failed);
    EXPECT_FALSE(present(system + "/.param.bin.tmp"));
}

TEST_F(SaveData, LeftoverTemporariesGoAtMountAndAreNeverListed) {
    mount_result result;
    ASSERT_EQ(mount("SAVE1", 0x20, &result), 0);
    call("sceSaveDataUmount", "/savedata0");
    const std::string system = title_dir + "/SAVE1.sce_sys";
    // Planted while the save is unmounted, because it is the next mount that clears them. The one
    // in the title directory is only expected to stay out of the search.
    std::ofstream(system + "/.param.bin.tmp") << "half";
    std::ofstream(system + "/.icon0.png.tmp") << "half";
    std::ofstream(title_dir + "/.SAVE1.tmp") << "";
    ASSERT_EQ(mount("SAVE1", 0, &result), 0);
    EXPECT_FALSE(present(system + "/.param.bin.tmp"));
    EXPECT_FALSE(present(system + "/.icon0.png.tmp"));
    std::vector<std::string> names;
    search("", 0, 0, 8, &names);
    EXPECT_EQ(names, std::vector<std::string>{"SAVE1"});
}

// A writer killed in the middle leaves its hidden temporary; the next start of the module removes every one of
// them, in saves that are not mounted, of other users and titles and in memory directories, and nothing else.
TEST_F(SaveData, LeftoverTemporariesOfEverySaveGoAtTheNextStart) {
    const std::string other = user + "/savedata/2/OTHER0001";
    const std::string gone[] = {
        title_dir + "/SAVE1.sce_sys/.param.bin.tmp", title_dir + "/SAVE1.sce_sys/.icon0.png.tmp",
        other + "/SAVE2.sce_sys/.param.bin.tmp",     title_dir + ".memory/.memory.dat.tmp",
        title_dir + ".memory/.param.bin.tmp",
    };
    const std::string kept[] = {
        title_dir + "/SAVE1/.param.bin.tmp",            // the game's own file in its save
        title_dir + "/SAVE1.sce_sys/.other.tmp",        // not a name the module writes through
        title_dir + "/SAVE1.sce_sys/param.bin",         // the record itself
        title_dir + "/.SAVE1.tmp",                      // beside the saves
        other + "/NOTSYS/.param.bin.tmp",               // not a system directory
    };
    for (const std::string& path : gone) {
        platform::make_directories(path.substr(0, path.rfind('/')).c_str());
        std::ofstream(path) << "half";
    }
    for (const std::string& path : kept) {
        platform::make_directories(path.substr(0, path.rfind('/')).c_str());
        std::ofstream(path) << "kept";
    }
    // SetUp has already started the module, so it is stopped first: the removal belongs to the
    // start.
    ASSERT_EQ(call("sceSaveDataTerminate"), 0);
    ASSERT_EQ(call("sceSaveDataInitialize"), 0);
    for (const std::string& path : gone) EXPECT_FALSE(present(path)) << path;
    for (const std::string& path : kept) EXPECT_EQ(read_file(path), "kept") << path;
}

TEST_F(SaveData, SearchesFilterAndSortByTheirOwnKey) {
    mount_result result;
    // Made in an order that matches neither sort. By name they are OTHER, SAVE1, SAVE2, SAVE3; by
    // user parameter OTHER (1), SAVE2 (7), SAVE3 (8), SAVE1 (9). A search that sorted by the wrong
    // key could not pass.
    const struct {
        const char* name;
        uint32_t user_param;
    } saves[] = {{"SAVE2", 7}, {"SAVE1", 9}, {"OTHER", 1}, {"SAVE3", 8}};
    for (const auto& s : saves) {
        ASSERT_EQ(mount(s.name, 0x20, &result), 0);
        call("sceSaveDataSetParam", result.mount_point, 4u, (const void*)&s.user_param, uint64_t(4));
        call("sceSaveDataUmount", result.mount_point);
    }
    runtime_savedata_configure("TEST00001");
    call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(16), (const void*)nullptr);
    // A plain file with a system directory's name. The search with a null pattern below, which
    // matches every save, must not list it.
    std::ofstream(title_dir + "/x.sce_sys") << "";

    std::vector<std::string> names;
    std::vector<uint32_t> params;
    // In a pattern % stands for a run of characters and _ for a single one.
    search_result r = search("SAVE%", 0, 0, 8, &names);
    EXPECT_EQ(r.hits, 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"SAVE1", "SAVE2", "SAVE3"}));
    names.clear();
    r = search("SAVE%", 0, 0, 1, &names);
    EXPECT_EQ(r.hits, 3u);
    EXPECT_EQ(r.set, 1u);
    names.clear();
    search("SAVE_", 0, 1, 8, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"SAVE3", "SAVE2", "SAVE1"}));
    names.clear();
    search(nullptr, 1, 0, 8, &names, &params);
    EXPECT_EQ(names, (std::vector<std::string>{"OTHER", "SAVE2", "SAVE3", "SAVE1"}));
    EXPECT_EQ(params, (std::vector<uint32_t>{1, 7, 8, 9}));
    names.clear();
    search("S%1", 0, 0, 8, &names);
    EXPECT_EQ(names, std::vector<std::string>{"SAVE1"});
}

TEST_F(SaveData, MemoryKeepsALongerFileButOnlyServesItsSize) {
    const std::string directory = title_dir + ".memory";
    platform::make_directories(directory.c_str());
    std::ofstream(directory + "/memory.dat", std::ios::binary) << std::string(8192, 'm');
    char buffer[16] = {};
    unsigned char param[savedata_param_size] = {'P'};
    ASSERT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(4096), (const void*)param), 0);
    EXPECT_EQ(read_file(directory + "/memory.dat").size(), 8192u);
    EXPECT_EQ(read_file(directory + "/param.bin")[0], 'P');
    // The limit is the 4096 bytes set up, not the 8192 in the file: offset 4096 is already
    // outside, while four bytes at 4092 end exactly at the limit.
    EXPECT_EQ(call("sceSaveDataSetSaveDataMemory", 1, (const void*)"abcd", uint64_t(4), int64_t(4096)), bad_parameter);
    EXPECT_EQ(call("sceSaveDataSetSaveDataMemory", 1, (const void*)"abcd", uint64_t(4), int64_t(-1)), bad_parameter);
    EXPECT_EQ(call("sceSaveDataSetSaveDataMemory", 1, (const void*)"abcd", uint64_t(4), int64_t(4092)), 0);
    // Starts two bytes before the write, so the old bytes 4090 and 4091 come first and the four
    // new ones follow.
    EXPECT_EQ(call("sceSaveDataGetSaveDataMemory", 1, (void*)buffer, uint64_t(6), int64_t(4090)), 0);
    EXPECT_EQ(std::string(buffer, 6), "mmabcd");
    const std::string file = read_file(directory + "/memory.dat");
    EXPECT_EQ(file.size(), 8192u);
    EXPECT_EQ(file.substr(4096), std::string(4096, 'm'));
    EXPECT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(0), (const void*)nullptr), bad_parameter);

    // A new memory file is made at its size, zero-filled.
    runtime_savedata_configure("FRESH");
    ASSERT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(100), (const void*)nullptr), 0);
    EXPECT_EQ(read_file(user + "/savedata/1/FRESH.memory/memory.dat"), std::string(100, '\0'));
}

// A damaged file of a save is named with what became of it: once while it is only read, and again when the game's
// call rewrites it whole.
TEST_F(SaveData, DamagedFilesAreNamedWithWhatWasDone) {
    mount_result result;
    ASSERT_EQ(mount("SAVE", 0x20, &result), 0);
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const icon_request icon{png, 0, sizeof png};
    ASSERT_EQ(call("sceSaveDataSaveIcon", "/savedata0", (const void*)&icon), 0);
    ASSERT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(64), (const void*)nullptr), 0);
    const std::string system = title_dir + "/SAVE.sce_sys", memory = title_dir + ".memory/memory.dat";
    char path[512];
    // One kind of damage: the file, the contents it is overwritten with, the calls then made, the
    // message endings expected in order, and the file's size afterwards.
    struct Case {
        const char* name;
        std::string file, damage;
        std::function<void()> use;
        std::vector<std::string> lines;
        size_t size_after;
    };
    // The cases share the save mounted above and the memory set up above. Each one mends its file
    // before it ends, so the next starts from whole files.
    const Case cases[] = {
        {"an empty param.bin", system + "/param.bin", "",
         [&] {
             std::vector<std::string> names;
             search("", 0, 0, 8, &names);
             // The second search must list the save again but print nothing more, since only one
             // line is expected for the reads.
             search("", 0, 0, 8, &names);
             EXPECT_EQ(names, (std::vector<std::string>{"SAVE", "SAVE"}));
             unsigned char record[savedata_param_size];
             // Reading the single record fails although the search still lists the save. It works
             // again once the parameter call has rewritten the record.
             EXPECT_EQ(runtime_savedata_param(1, "SAVE", record), -1);
             EXPECT_EQ(call("sceSaveDataSetParam", "/savedata0", 1u, (const void*)"t", uint64_t(1)), 0);
             EXPECT_EQ(runtime_savedata_param(1, "SAVE", record), 0);
         },
         {" is damaged (0 of 1328 bytes): listed with the fields it lacks zero",
          " is damaged (0 of 1328 bytes): rewritten with the game's change, the fields it lacked zero"},
         savedata_param_size},
        {"a garbage icon0.png", system + "/icon0.png", "<html>not an icon</html>",
         [&] {
             EXPECT_EQ(runtime_savedata_icon(1, "SAVE", path, sizeof path), -1);
             EXPECT_EQ(runtime_savedata_icon(1, "SAVE", path, sizeof path), -1);
             EXPECT_EQ(call("sceSaveDataSaveIcon", "/savedata0", (const void*)&icon), 0);
             EXPECT_EQ(runtime_savedata_icon(1, "SAVE", path, sizeof path), 0);
             // Damaged again after the mend: said again.
             std::ofstream(system + "/icon0.png", std::ios::binary | std::ios::trunc) << "";
             EXPECT_EQ(runtime_savedata_icon(1, "SAVE", path, sizeof path), -1);
             EXPECT_EQ(call("sceSaveDataSaveIcon", "/savedata0", (const void*)&icon), 0);
         },
         {" is damaged (not a PNG image): the save is listed without its icon",
          " is damaged (not a PNG image): the save is listed without its icon"},
         sizeof png},
        {"a memory.dat cut short", memory, std::string(10, 'm'),
         [&] {
             EXPECT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(64), (const void*)nullptr), 0);
             char bytes[64];
             EXPECT_EQ(call("sceSaveDataGetSaveDataMemory", 1, (void*)bytes, uint64_t(64), int64_t(0)), 0);
             EXPECT_EQ(std::string(bytes, 64), std::string(10, 'm') + std::string(54, '\0'));
             std::ofstream(memory, std::ios::binary | std::ios::trunc) << "mm";  // cut while set up
             // The file now holds 2 bytes, so bytes 8 to 11 lie past its end although they are
             // within the 64 set up. The second try fails alike without a second message.
             EXPECT_EQ(call("sceSaveDataGetSaveDataMemory", 1, (void*)bytes, uint64_t(4), int64_t(8)), io_failed);
             EXPECT_EQ(call("sceSaveDataGetSaveDataMemory", 1, (void*)bytes, uint64_t(4), int64_t(8)), io_failed);
             // Two bytes at 62 end exactly at 64. The write restores the whole file, so the setup
             // after it finds nothing to report.
             EXPECT_EQ(call("sceSaveDataSetSaveDataMemory", 1, (const void*)"ab", uint64_t(2), int64_t(62)), 0);
             EXPECT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(64), (const void*)nullptr), 0);  // whole
         },
         {" holds 10 of the save-data memory's 64 bytes: extended with zeros",
          " holds 2 of the save-data memory's 64 bytes: reads past its end fail",
          " holds 2 of the save-data memory's 64 bytes: rewritten whole, the bytes it lacked zero"},
         64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage is done before the capture starts, so what is captured comes from the calls
        // in use().
        std::ofstream(c.file, std::ios::binary | std::ios::trunc) << c.damage;
        testing::internal::CaptureStdout();
        c.use();
        std::vector<std::string> said;
        std::istringstream out(testing::internal::GetCapturedStdout());
        for (std::string line; std::getline(out, line);)
            if (line.starts_with("Runtime: save data file ")) said.push_back(line);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back("Runtime: save data file " + c.file + line);
        // Compares whole lists, so a message that is missing, repeated or out of order fails the
        // case.
        EXPECT_EQ(said, expected);
        EXPECT_EQ(read_file(c.file).size(), c.size_after);
    }
}

TEST_F(SaveData, CallsNeedTheModuleInitialised) {
    ASSERT_EQ(call("sceSaveDataTerminate"), 0);
    EXPECT_EQ(call("sceSaveDataTerminate"), not_initialized);
    mount_result result;
    EXPECT_EQ(mount("SAVE", 0x20, &result), not_initialized);
    EXPECT_EQ(call("sceSaveDataUmount", "/savedata0"), not_initialized);
    EXPECT_EQ(call("sceSaveDataSetupSaveDataMemory", 1, uint64_t(64), (const void*)nullptr), not_initialized);
    // Starts the module again so that TearDown's unmounts are not refused as not_initialized.
    EXPECT_EQ(call("sceSaveDataInitialize"), 0);
}

TEST(SaveDataParam, ReadsNeedTheWholeRecord) {
    unsigned char record[savedata_param_size];
    std::vector<unsigned char> bytes(savedata_param_size, 0x11);
    EXPECT_TRUE(savedata_param_from_bytes(bytes.data(), bytes.size(), record));
    // The first call left the record full of 0x11. A short read returns false but still copies its
    // 100 bytes and clears the rest, so byte 99 is 0x11 and byte 100 is 0.
    EXPECT_FALSE(savedata_param_from_bytes(bytes.data(), 100, record));
    EXPECT_EQ(record[99], 0x11);
    EXPECT_EQ(record[100], 0);
}

}  // namespace
