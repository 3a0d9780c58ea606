#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "test_util.h"

namespace {

using common_test::ScopedEnv;

// The record keeps what the environment held when it was read, told apart from unset, until it is read again.
TEST(Switches, TheRecordHoldsTheEnvironmentAsLastRead) {
    const struct {
        const char* value;  // null: unset
    } cases[] = {{nullptr}, {""}, {"0"}, {"1920x1080"}};
    for (const auto& c : cases) {
        ScopedEnv env("ZELTOR_WINDOW_SIZE", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        const char* read = Common::Switch("ZELTOR_WINDOW_SIZE");
        ASSERT_EQ(read == nullptr, c.value == nullptr) << (c.value ? c.value : "(unset)");
        if (c.value) {
            EXPECT_STREQ(read, c.value);
        }
        EXPECT_EQ(Common::SwitchByName("ZELTOR_WINDOW_SIZE"), read);
    }
}

TEST(Switches, ChangesReachTheRecordOnlyWhenItIsReadAgain) {
    ScopedEnv env("ZELTOR_LANGUAGE", "3");
    const char* before = Common::Switch("ZELTOR_LANGUAGE");
    setenv("ZELTOR_LANGUAGE", "7", 1);
    EXPECT_STREQ(Common::Switch("ZELTOR_LANGUAGE"), "3");
    Common::RereadSwitches();
    EXPECT_STREQ(Common::Switch("ZELTOR_LANGUAGE"), "7");
    // Text handed out before stays valid: readers keep the pointer they were given.
    EXPECT_STREQ(before, "3");
}

TEST(Switches, NamesOutsideTheListReadAsUnset) {
    ScopedEnv env("ZELTOR_NOT_A_SWITCH", "1");
    // The listed switches each unknown name sorts just before are set, so a search that stops there is seen.
    ScopedEnv first("ZELTOR_ADDONS", "A=dir");
    ScopedEnv after_hdr("ZELTOR_HOST_STACK_KB", "64");
    ScopedEnv after_not("ZELTOR_NOWAIT_WRITES", "1");
    for (const std::string_view name : {"ZELTOR_NOT_A_SWITCH", "", "ZELTOR_", "zeltor_hdr", "ZELTOR_HDR_"})
        EXPECT_EQ(Common::SwitchByName(name), nullptr) << name;
}

// Every row of the list can be found by its own name, so none shadows another.
TEST(Switches, EveryRowIsFoundByItsName) {
    for (std::size_t i = 0; i < Common::kSwitches.size(); ++i) {
        const Common::SwitchInfo& row = Common::kSwitches[i];
        EXPECT_EQ(Common::SwitchIndex(row.name), i) << row.name;
        EXPECT_TRUE(row.name.starts_with("ZELTOR_")) << row.name;
        EXPECT_FALSE(row.purpose.empty()) << row.name;
    }
}

}  // namespace
