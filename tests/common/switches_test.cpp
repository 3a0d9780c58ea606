#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "test_util.h"

namespace {

using common_test::ScopedEnv;

// The record keeps what the environment held when it was read, told apart from unset, until it is read again.
TEST(Switches, TheRecordHoldsTheEnvironmentAsLastRead) {
    const struct {
        const char* value;  // null: unset
    } cases[] = {{nullptr}, {""}, {"0"}, {"1920x1080"}};
    for (const auto& c : cases) {
        ScopedEnv env("ZELTOR_PAD_FILE", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        const char* read = Common::Switch("ZELTOR_PAD_FILE");
        ASSERT_EQ(read == nullptr, c.value == nullptr) << (c.value ? c.value : "(unset)");
        if (c.value) {
            EXPECT_STREQ(read, c.value);
        }
        EXPECT_EQ(Common::SwitchByName("ZELTOR_PAD_FILE"), read);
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

// A value its rule does not take, for each kind of rule that has one.
std::string BadValue(const Common::SwitchRule& rule) {
    switch (rule.kind) {
    case Common::SwitchRuleKind::Range:
        return std::to_string(static_cast<long long>(std::floor(rule.max)) + 1);
    case Common::SwitchRuleKind::OnOff:
    case Common::SwitchRuleKind::Hex:
    case Common::SwitchRuleKind::Size:
    case Common::SwitchRuleKind::Names:
    case Common::SwitchRuleKind::Settings:
        return "bogus!";
    default:
        return {};
    }
}

// Every switch has a rule, and a value its rule does not take gets exactly one line, at the check that runs at start
// or (for the settings overrides) at the settings reader, naming the switch and what applies; readers then see
// what that line says applies.
TEST(Switches, EachValueNotTakenIsSaidOnceWithWhatApplies) {
    common_test::TempDir dir;
    ASSERT_TRUE(common_test::WriteFile(dir / "zeltor.ini", ""));
    ScopedEnv config("ZELTOR_CONFIG", (dir / "zeltor.ini").string());
    std::size_t checked = 0;
    for (const Common::SwitchInfo& row : Common::kSwitches) {
        const std::string name(row.name);
        if (row.rule.kind == Common::SwitchRuleKind::KeyName) {
            // The overlay checks key names (OverlayKeys.KeySwitchesTakeSdlKeyNames).
            EXPECT_TRUE(name == "ZELTOR_MENU_KEY" || name == "ZELTOR_SCREENSHOT_KEY") << name;
            continue;
        }
        if (row.rule.kind == Common::SwitchRuleKind::Any) {
            ScopedEnv env(name.c_str(), "any text at all");
            testing::internal::CaptureStderr();
            EXPECT_TRUE(Common::CheckSwitch(Common::SwitchIndex(row.name))) << name;
            EXPECT_STREQ(Common::SwitchByName(row.name), "any text at all") << name;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
            continue;
        }
        const std::string bad = BadValue(row.rule);
        ASSERT_FALSE(bad.empty()) << name << ": no rule";
        ScopedEnv env(name.c_str(), bad);
        testing::internal::CaptureStderr();
        if (row.rule.kind == Common::SwitchRuleKind::Settings) {
            testing::internal::CaptureStdout();  // the file it read
            ZeltorSettings::Load();
            ZeltorSettings::RestoreDefaults();
            testing::internal::GetCapturedStdout();
        } else {
            EXPECT_FALSE(Common::CheckSwitch(Common::SwitchIndex(row.name))) << name;
        }
        const char* applied = Common::SwitchByName(row.name);  // a reader after the check: no second line
        const std::string said = testing::internal::GetCapturedStderr();
        ++checked;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << name << ": " << said;
        EXPECT_NE(said.find(name + ": "), std::string::npos) << said;
        EXPECT_NE(said.find("applies"), std::string::npos) << said;
        if (row.rule.kind != Common::SwitchRuleKind::Settings && row.rule.kind != Common::SwitchRuleKind::OnOff &&
            applied != nullptr) {
            EXPECT_NE(said.find(std::string("; ") + applied + " applies"), std::string::npos) << said;
        }
    }
    EXPECT_GT(checked, Common::kSwitches.size() / 2);
}

// What readers see of a value: flags as 1 or 0 by their first character, numbers in their range, names, sizes and hexadecimal as written;
// a value not taken gives what its rule says applies (null: the default), with one line.
TEST(Switches, ReadersSeeTheValueAsTheRuleTakesIt) {
    const struct {
        const char* name;
        const char* value;
        const char* seen;  // null: the default applies
        bool said;
    } cases[] = {
        {"ZELTOR_FULLSCREEN", "1", "1", false},
        {"ZELTOR_FULLSCREEN", "0x", "0", false},  // by its first character
        {"ZELTOR_FULLSCREEN", "true", "0", true},
        {"ZELTOR_FULLSCREEN", "", nullptr, false},
        {"ZELTOR_VK_RECORD_THREAD", "off", "1", true},  // the default applies
        {"ZELTOR_HDR", "true", "1", false},  // words too
        {"ZELTOR_HDR", "no", "0", false},
        {"ZELTOR_HDR", "2", "0", true},
        {"ZELTOR_PIPELINE_CACHE", "on", "0", true},  // off, whatever the default
        {"ZELTOR_NO_MSAA", "maybe", nullptr, true},  // chosen by the driver unless set
        {"ZELTOR_PREP_WORKERS", "4", "4", false},
        {"ZELTOR_PREP_WORKERS", "99", "16", true},
        {"ZELTOR_PREP_WORKERS", "-1", "0", true},
        {"ZELTOR_PREP_WORKERS", "many", nullptr, true},
        {"ZELTOR_PREP_WORKERS", "", nullptr, false},
        {"ZELTOR_READBACK_COPIES", "8", nullptr, true},
        {"ZELTOR_READBACK_COPIES", "65536", "65536", false},
        {"ZELTOR_VBLANK_HZ", "0", "0", false},
        {"ZELTOR_VBLANK_HZ", "abc", "0", true},
        {"ZELTOR_VBLANK_HZ", "100000", "1000", true},
        {"ZELTOR_VBLANK_HZ", "144hz", "144", true},
        {"ZELTOR_HOST_STACK_KB", "0x200", "512", false},
        {"ZELTOR_COMPILE_THREADS", "2.5", nullptr, true},
        {"ZELTOR_MOUSE_CURVE", "0.5", "0.5", false},
        {"ZELTOR_MOUSE_CURVE", "0", nullptr, true},
        {"ZELTOR_GUEST_MXCSR", "0x1f80", "0x1f80", false},
        {"ZELTOR_GUEST_MXCSR", "zz", nullptr, true},
        {"ZELTOR_WINDOW_SIZE", "1280x720", "1280x720", false},
        {"ZELTOR_WINDOW_SIZE", "320x200", nullptr, true},
        {"ZELTOR_WINDOW_SIZE", "1280x-720", nullptr, true},
        {"ZELTOR_STREAM_MEMORY", "host", "host", false},
        {"ZELTOR_STREAM_MEMORY", "Host", nullptr, true},
    };
    for (const auto& c : cases) {
        ScopedEnv env(c.name, c.value);
        testing::internal::CaptureStderr();
        const char* seen = Common::SwitchByName(c.name);
        const char* again = Common::SwitchByName(c.name);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string label = std::string(c.name) + "=" + c.value;
        EXPECT_STREQ(seen, c.seen) << label;
        EXPECT_EQ(again, seen) << label;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said ? 1 : 0) << label << ": " << said;
        if (c.said) {
            EXPECT_NE(said.find(std::string("value \"") + c.value + "\" not taken"), std::string::npos) << said;
        }
    }
}

// The line for a value not taken names what the list's default says applies when the reader's default is not a
// number.
TEST(Switches, TheLineNamesTheDefaultThatApplies) {
    const struct {
        const char* name;
        const char* value;
        const char* line;
    } cases[] = {
        {"ZELTOR_COMPILE_THREADS", "-3",
         "ZELTOR_COMPILE_THREADS: value \"-3\" not taken (1 to 32, else nearest); 1 applies\n"},
        {"ZELTOR_PREP_WORKERS", "x",
         "ZELTOR_PREP_WORKERS: value \"x\" not taken (0 to 16, else nearest); the default (by processors) applies\n"},
        {"ZELTOR_FPS_LIMIT", "-1", "ZELTOR_FPS_LIMIT: value \"-1\" not taken (0 to 1000); the behaviour when unset applies\n"},
        {"ZELTOR_DRIVER_CACHE_SAVE_S", "1",
         "ZELTOR_DRIVER_CACHE_SAVE_S: value \"1\" not taken (10 to 3600, else nearest); 10 applies\n"},
        {"ZELTOR_LANGUAGE", "abc", "ZELTOR_LANGUAGE: value \"abc\" not taken (0 to 30, else leading number); 0 applies\n"},
        {"ZELTOR_GUEST_MXCSR", "zz",
         "ZELTOR_GUEST_MXCSR: value \"zz\" not taken (hexadecimal); the default (console value) applies\n"},
        {"ZELTOR_STREAM_MEMORY", "ram",
         "ZELTOR_STREAM_MEMORY: value \"ram\" not taken (device, host or cached); cached applies\n"},
        {"ZELTOR_VK_RECORD_THREAD", "no",
         "ZELTOR_VK_RECORD_THREAD: value \"no\" not taken (a value starting with 1 for on or 0 for off); on applies\n"},
        {"ZELTOR_FULLSCREEN", "yes",
         "ZELTOR_FULLSCREEN: value \"yes\" not taken (a value starting with 1 for on or 0 for off); off applies\n"},
        {"ZELTOR_PIPELINE_CACHE", "on",
         "ZELTOR_PIPELINE_CACHE: value \"on\" not taken (a value starting with 1, t or y for on or 0, f or n for off); "
         "off applies\n"},
        {"ZELTOR_NO_MSAA", "2",
         "ZELTOR_NO_MSAA: value \"2\" not taken (a value starting with 1 for on or 0 for off); the default (by driver) "
         "applies\n"},
        {"ZELTOR_CPU_CHECK", "0", ""},
        {"ZELTOR_CPU_CHECK", "00", "ZELTOR_CPU_CHECK: value \"00\" not taken (0 or 1); 1 applies\n"},
        {"ZELTOR_ISA_REWRITE", "10",
         "ZELTOR_ISA_REWRITE: value \"10\" not taken (0 or 1); the default (as needed) applies\n"},
    };
    for (const auto& c : cases) {
        ScopedEnv env(c.name, c.value);
        testing::internal::CaptureStderr();
        Common::CheckSwitches();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    }
}

// Reading the environment again says nothing new about a value that stays as it was.
TEST(Switches, AValueThatStaysIsNotSaidAgain) {
    ScopedEnv env("ZELTOR_HDR", "bogus");
    testing::internal::CaptureStderr();
    Common::CheckSwitches();
    Common::RereadSwitches();
    Common::CheckSwitches();
    setenv("ZELTOR_HDR", "other", 1);
    Common::RereadSwitches();
    Common::CheckSwitches();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string rule = "(a value starting with 1, t or y for on or 0, f or n for off); off applies\n";
    EXPECT_EQ(said, "ZELTOR_HDR: value \"bogus\" not taken " + rule + "ZELTOR_HDR: value \"other\" not taken " + rule);
}

}  // namespace
