// The pad, booted: a guest reading the gamepad test host's virtual gamepad through a table of states without the
// window (--cpu-only), and the "--gamepad" mode with and without a gamepad.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/pad_table.h"
#include "tests/support/run_process.h"

namespace {

const std::string guest_dir = ZELTOR_GUEST_DIR;

test_support::process_result RunProgram(const std::vector<std::string>& argv) {
    test_support::scratch_directory scratch("pad-guest");
    return test_support::run_process(argv, scratch.path());
}

TEST(PadGuest, ReadsTheVirtualGamepadsTableOfStates) {
    const auto r = RunProgram({ZELTOR_PAD_HOST, guest_dir + "/pad_table.bin", "--cpu-only"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Runtime: gamepad connected: Zeltor Test Pad, gyro, accelerometer\n"), std::string::npos)
        << r.out;
    // The distinct records in the order the guest saw them: the table's, after the idle reads before the device
    // was first brought up to date.
    std::vector<std::string> seen;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("pad: ", 0) == 0 && (seen.empty() || seen.back() != line)) seen.push_back(line);
    while (!seen.empty() && seen.front() != pad_test::table[0].line) seen.erase(seen.begin());
    ASSERT_EQ(seen.size(), pad_test::table_size) << r.out;
    for (size_t i = 0; i < pad_test::table_size; ++i) EXPECT_EQ(seen[i], pad_test::table[i].line) << i;
    EXPECT_NE(r.out.find("Runtime: pad reads=60, gamepad=Zeltor Test Pad\n"), std::string::npos) << r.out;
}

TEST(PadGuest, GamepadModeDescribesTheFirstGamepadAndSucceedsWithoutOne) {
    auto r = RunProgram({ZELTOR_PAD_HOST, "--gamepad"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Gamepad: type=standard south=a east=b west=x north=y name=Zeltor Test Pad\n");
    r = RunProgram({ZELTOR_EXECUTABLE, "--gamepad"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Gamepad: none\n");
}

}  // namespace
