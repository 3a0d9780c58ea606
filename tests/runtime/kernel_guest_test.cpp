// The kernel module and the mutexes as a booted game meets them (tests/guests/kernel.c and kernel_debug_stop.c),
// run by the zeltor executable with --cpu-only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "runtime/boot_file.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;
using test_support::find_line;

using test_support::process_result;
using test_support::run_process;

const std::string guest_dir = ZELTOR_GUEST_DIR;

long find_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (starts_with(lines[i], prefix)) return long(i);
    return -1;
}

// The hexadecimal number after `prefix` in the first line that begins with it, or nothing.
bool hex_after(const std::vector<std::string>& lines, const std::string& prefix, uint64_t* value) {
    for (const std::string& line : lines) {
        if (!starts_with(line, prefix)) continue;
        *value = std::strtoull(line.c_str() + prefix.size(), nullptr, 16);
        return true;
    }
    return false;
}

uint64_t image_size_of(const std::string& path) {
    auto meta = std::make_unique<boot_metadata>();
    boot_file_source file;
    const char* error = file.open(path.c_str());
    if (!error) error = boot_read_metadata(file, *meta, platform::page_size());
    EXPECT_EQ(error, nullptr) << path << ": " << error;
    return meta->image_size;
}

class KernelGuest : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"kernel-guest"};

    process_result boot(const std::string& guest) {
        return run_process(test_support::with_environment({ZELTOR_EXECUTABLE, guest_dir + "/" + guest + ".v5.bin",
                                                           "--cpu-only"},
                                                          {"ZELTOR_NATIVE_LIBS"}),
                           scratch.path());
    }
};

TEST_F(KernelGuest, EveryCaseGivesTheConsolesAnswer) {
    const process_result r = boot("kernel");
    const std::vector<std::string> out = split_lines(r.out);
    size_t cases = 0;
    for (const std::string& line : out) {
        if (!starts_with(line, "kernel: ")) continue;
        ++cases;
        EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    }
    EXPECT_GT(cases, 180u);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const long passed = find_line(out, "kernel: all checks passed");
    const long exit_line = find_line(out, "Runtime: guest requested _exit(0)");
    EXPECT_GE(passed, 0);
    EXPECT_GT(exit_line, passed) << "_exit reports after the guest's last line";
    // The counters report includes the module's, after the thread module's.
    const long mutexes = find_prefix(out, "Runtime: mutexes created=");
    EXPECT_GT(mutexes, exit_line);
    EXPECT_GT(mutexes, find_prefix(out, "Runtime: guest threads created="));
    EXPECT_EQ(find_prefix(out, "Runtime: condition variables created="), mutexes + 1);
    EXPECT_EQ(find_line(out, "Runtime: guest signal(15) handler recorded (host signals are not forwarded)"),
              find_line(out, "kernel: signal 15, first handler 0x0000000000000000") - 1);

    // The damaged mutex is reported on standard error with the game's own call site as the caller.
    uint64_t base = 0;
    ASSERT_TRUE(hex_after(out, "Guest image base 0x", &base)) << r.out;
    std::vector<std::string> repairs;
    for (const std::string& line : split_lines(r.err))
        if (starts_with(line, "Runtime: guest mutex ")) repairs.push_back(line);
    ASSERT_EQ(repairs.size(), 1u) << r.err;
    const std::string& repair = repairs[0];
    const std::string middle = " had its magic overwritten (0x12345678), repaired; caller 0x";
    const size_t at = repair.find(middle);
    ASSERT_NE(at, std::string::npos) << repair;
    const uint64_t caller = std::strtoull(repair.c_str() + at + middle.size(), nullptr, 16);
    EXPECT_GE(caller, base);
    EXPECT_LT(caller - base, image_size_of(guest_dir + "/kernel.v5.bin")) << "the caller lies in the image";
}

TEST_F(KernelGuest, ObjectsWorkAcrossGuestThreads) {
    const process_result r = boot("mutex_threads");
    const std::vector<std::string> out = split_lines(r.out);
    for (const std::string& line : out) {
        if (starts_with(line, "mutex_threads: ")) {
            EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(find_line(out, "mutex_threads: all checks passed"), 0) << r.out;
    // Every successful lock of the guest was paired with an unlock, whichever thread counted it.
    const long report = find_prefix(out, "Runtime: mutexes created=");
    ASSERT_GE(report, 0) << r.out;
    unsigned long long created = 0, locks = 0, unlocks = 0;
    ASSERT_EQ(std::sscanf(out[size_t(report)].c_str(), "Runtime: mutexes created=%llu, locks=%llu, unlocks=%llu",
                          &created, &locks, &unlocks),
              3)
        << out[size_t(report)];
    EXPECT_EQ(created, 4u) << "the four static words the guest locks";
    EXPECT_GT(locks, 0u);
    EXPECT_EQ(unlocks, locks);
}

TEST_F(KernelGuest, DebugExceptionReportsTheCallerAndTheReturnAddressesOnTheStack) {
    const process_result r = boot("kernel_debug_stop");
    EXPECT_EQ(r.status, 23) << r.out << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    EXPECT_GE(find_line(out, "kernel_debug_stop: raising"), 0) << r.out;
    for (const std::string& line : out) {
        if (starts_with(line, "kernel_debug_stop: ")) {
            EXPECT_EQ(line, "kernel_debug_stop: raising");
        }
    }
    EXPECT_NE(r.out.find("Runtime: _init_env="), std::string::npos) << "the counters are reported";

    std::vector<std::string> err = split_lines(r.err);
    const long stop = find_line(err, "STOP: guest raised debug exception code=0xc0de argument=0x1122334455667788");
    ASSERT_GE(stop, 0) << r.err;
    err.erase(err.begin(), err.begin() + stop);
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_TRUE(starts_with(err[1], "  caller image+0x")) << err[1];
    uint64_t caller = 0;
    ASSERT_TRUE(hex_after(err, "  caller image+0x", &caller)) << r.err;
    const uint64_t image_size = image_size_of(guest_dir + "/kernel_debug_stop.v5.bin");
    EXPECT_LT(caller, image_size);

    // raise_it, nested and _start each left a return address into the image.
    std::vector<uint64_t> returns;
    uint64_t previous_offset = 0;
    for (size_t i = 2; i < err.size(); ++i) {
        const std::string& line = err[i];
        ASSERT_TRUE(starts_with(line, "  stack +0x")) << line;
        const size_t colon = line.find(": image+0x");
        ASSERT_NE(colon, std::string::npos) << line;
        const uint64_t offset = std::strtoull(line.c_str() + 11, nullptr, 16);
        EXPECT_EQ(offset % 8, 0u);
        if (i > 2) {
            EXPECT_GT(offset, previous_offset) << "the scan goes upward";
        }
        previous_offset = offset;
        returns.push_back(std::strtoull(line.c_str() + colon + 10, nullptr, 16));
        EXPECT_LT(returns.back(), image_size) << line;
    }
    ASSERT_GE(returns.size(), 3u) << r.err;
    EXPECT_LE(returns.size(), 24u);
    EXPECT_EQ(returns[0], caller) << "the nearest return address is the caller's";
}

}  // namespace
