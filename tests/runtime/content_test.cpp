// App content, add-ons and system modules: the reference counts, the guard's stops, ZELTOR_ADDONS and the add-on
// mounts through the file module.
#include "common/switches.h"
#include "tests/support/temp_path.h"
#include "runtime/content.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/files.h"

namespace {

// Five different values, so a query shows which index it read: index 2 gives 30, and 5 is the
// first index out of range.
const uint32_t profile[5] = {10, 20, 30, 40, 50};

// Each EXPECT_EXIT statement runs in a child process, so a profile configured in one does not
// reach the next, and each builds the state it needs from the start. GoogleTest runs suites named
// DeathTest first, which keeps the profile set by the Content test out of these children.
TEST(ContentDeathTest, GuardStops) {
    unsigned char init[32] = {}, boot[40];
    EXPECT_EXIT(guest_sysmodule_load(0xB4), testing::ExitedWithCode(21), "STOP: AppContent needs --content-profile");
    EXPECT_EXIT(guest_content_initialize(init, boot), testing::ExitedWithCode(21),
                "STOP: AppContent needs --content-profile");
    EXPECT_EXIT((runtime_content_configure(profile), guest_content_initialize(init, boot)),
                testing::ExitedWithCode(21), "STOP: AppContent called before module load");
    int32_t value;
    EXPECT_EXIT((runtime_content_configure(profile), guest_sysmodule_load(0xB4), guest_content_param_get_int(0, &value)),
                testing::ExitedWithCode(21), "STOP: AppContent query before initialization");
    // The first two calls succeed; the second configuration is refused because the module is
    // loaded by then. This one ends with code 1 and an ERROR line, unlike the STOP cases with 21.
    EXPECT_EXIT((runtime_content_configure(profile), guest_sysmodule_load(0xB4), runtime_content_configure(profile)),
                testing::ExitedWithCode(1), "ERROR: invalid or late content profile");
}

// One long sequence over process-wide state: profile and switches have to be set before the module
// is loaded, and the module loaded before initialisation, so the blocks can't be reordered freely.
TEST(Content, ModulesAddOnsAndParameters) {
    // Other system modules are counted by the low 16 bits of their id.
    EXPECT_EQ(guest_sysmodule_load(0), int32_t(0x805A1000));
    EXPECT_EQ(guest_sysmodule_is_loaded(0x80), int32_t(0x805A1001));
    // 0x10080 and 0x80 share the low 16 bits, so the load is visible under 0x80. One unload takes
    // the count back to zero, and the next reports the module as not loaded.
    EXPECT_EQ(guest_sysmodule_load(0x10080), 0);
    EXPECT_EQ(guest_sysmodule_is_loaded(0x80), 0);
    EXPECT_EQ(guest_sysmodule_unload(0x80), 0);
    EXPECT_EQ(guest_sysmodule_unload(0x80), int32_t(0x805A1001));

    runtime_content_configure(profile);
    const std::filesystem::path dlc = test_support::process_temp_path("content_dlc1");
    std::filesystem::create_directories(dlc);
    // Three entries: a label with a directory, an 18-character label that is refused, and a label
    // without a directory. The last is counted in the list but can't be mounted.
    const std::string addons = "DLC1=" + dlc.string() + "|TOOLONGLABEL_12345=x|DLC2";
    setenv("ZELTOR_ADDONS", addons.c_str(), 1);
    Common::RereadSwitches();
    ASSERT_EQ(guest_sysmodule_load(0x100B4), 0);
    EXPECT_EQ(guest_sysmodule_is_loaded(0xB4), 0);
    unsigned char init[32] = {}, boot[40];
    // The non-zero fill makes the check of boot[39] meaningful: its zero has to come from the
    // initialise call.
    std::memset(boot, 0x55, sizeof boot);
    EXPECT_EQ(guest_content_initialize(nullptr, boot), int32_t(0x80D90002));
    ASSERT_EQ(guest_content_initialize(init, boot), 0);
    EXPECT_EQ(boot[39], 0);
    EXPECT_EQ(guest_content_initialize(init, boot), int32_t(0x80D90003));

    char mount[17] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(guest_content_addon_mount(0, "DLC1", mount), 0);
    EXPECT_STREQ(mount, "/addcont0");
    // Mounting the same add-on again succeeds with the same mount point. The message is printed
    // only the first time, which the captured output below proves.
    EXPECT_EQ(guest_content_addon_mount(0, "DLC1", mount), 0);
    EXPECT_STREQ(mount, "/addcont0");
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Runtime: AppContent add-on DLC1 mounted at /addcont0\n");
    EXPECT_EQ(guest_content_addon_mount(0, "DLC2", mount), int32_t(0x80D90005));
    EXPECT_EQ(guest_content_addon_mount(0, "TOOLONGLABEL_12345", mount), int32_t(0x80D90005));
    EXPECT_EQ(guest_content_addon_mount(1, "DLC1", mount), int32_t(0x80D90005));
    // 8 is refused as a bad argument, while 1 above is accepted as an argument and merely finds no
    // add-on, hence the two error codes.
    EXPECT_EQ(guest_content_addon_mount(8, "DLC1", mount), int32_t(0x80D90002));
    char host[512];
    // The mount is also known to the file module, so a guest path below it leads into the add-on's
    // host directory.
    EXPECT_EQ(runtime_file_translate("/addcont0/x", host, sizeof host), 0);
    EXPECT_EQ(std::string(host), (dlc / "x").string());

    content_addon_info list[2] = {};
    uint32_t hits = 0;
    // With room for one record, hits counts the records written and list[1] stays zero. With a
    // null list and no room, hits is the total instead, here 2.
    EXPECT_EQ(guest_content_addon_list(0, list, 1, &hits), 0);
    EXPECT_EQ(hits, 1u);
    EXPECT_STREQ(list[0].label, "DLC1");
    EXPECT_EQ(list[0].status, 4u);
    EXPECT_EQ(list[1].status, 0u);
    EXPECT_EQ(guest_content_addon_list(0, nullptr, 0, &hits), 0);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(guest_content_addon_list(3, nullptr, 0, &hits), 0);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(guest_content_addon_list(0, nullptr, 0, nullptr), int32_t(0x80D90002));

    int32_t value = 0;
    EXPECT_EQ(guest_content_param_get_int(2, &value), 0);
    EXPECT_EQ(value, 30);
    EXPECT_EQ(guest_content_param_get_int(5, &value), int32_t(0x80D90002));
    EXPECT_EQ(guest_content_temporary_mount(nullptr, mount), 0);
    EXPECT_STREQ(mount, "/temp0");
    uint64_t kib = 0;
    // 1048576 KiB is 1 GiB.
    EXPECT_EQ(guest_content_temporary_space(mount, &kib), 0);
    EXPECT_EQ(kib, 1048576u);

    // The last reference gone, initialise is allowed again; a reserved byte is refused.
    EXPECT_EQ(guest_sysmodule_unload(0xB4), 0);
    ASSERT_EQ(guest_sysmodule_load(0xB4), 0);
    // The last byte of the 32-byte record is set, so the check has to reach its very end.
    init[31] = 1;
    EXPECT_EQ(guest_content_initialize(init, boot), int32_t(0x80D90002));
    init[31] = 0;
    EXPECT_EQ(guest_content_initialize(init, boot), 0);
    unsetenv("ZELTOR_ADDONS");
    Common::RereadSwitches();
}

}  // namespace
