// The kernel library's memory calls as a booted game meets them (tests/guests/memory.c), run by the zeltor
// executable with --cpu-only: the answers the guest checks, the runtime's lines about what it mapped, and the
// module's counters at exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;
using test_support::find_line;

using test_support::process_result;

// The image is found through a directory fixed when the test is built, so the tests do not depend
// on where they are started from.
const std::string guest = std::string(ZELTOR_GUEST_DIR) + "/memory.v5.bin";

class MemoryGuest : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"memory-guest"};

    // Each element of `environment` is one NAME=value string, such as ZELTOR_DMEM_MB=8192.
    // Standard output, standard error and exit status come back separately, and the tests rely on
    // that split because warnings and failures are looked up in `err`.
    process_result boot(const std::vector<std::string>& environment) {
        return test_support::run_process(
            test_support::with_environment({ZELTOR_EXECUTABLE, guest, "--cpu-only"},
                                           {"ZELTOR_NATIVE_LIBS", "ZELTOR_DMEM_MB", "ZELTOR_TRACE_MAP"}, environment),
            scratch.path());
    }
};

TEST_F(MemoryGuest, EveryCaseGivesTheConsolesAnswer) {
    const process_result r = boot({});
    const std::vector<std::string> out = split_lines(r.out);
    // Runtime lines share this output, so a line counts as a case only when it has the guest's own
    // prefix.
    size_t cases = 0;
    for (const std::string& line : out) {
        if (!starts_with(line, "memory: ")) continue;
        ++cases;
        EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    }
    // A guest that printed nothing would pass the loop above without one failed check, so a lower
    // bound on the count is needed as well.
    EXPECT_GT(cases, 80u);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(find_line(out, "memory: all cases passed"), 0);

    // What the runtime says about the calls, in the order the guest made them.
    const char* const in_order[] = {
        "Runtime: direct allocation offset=0x0, size=65536 bytes, type=3",
        "Runtime: direct allocation offset=0x10000, size=32768 bytes, type=1",
        "Runtime: direct allocation offset=0x100000, size=16384 bytes, type=0",
        "Runtime: mapped direct memory 0x200000000, size=65536, prot=0x33",
        "Runtime: reserved virtual range 0x1000000000, size=65536",
        "Runtime: mapped direct memory 0x1000004000, size=16384, prot=0x33",
        "Runtime: guest requested exit(0)",
        "Runtime: direct memory allocations=5, maps=4, live=147456, budget=4831838208",
        "Runtime: flexible maps=4, in use=49152, protects=2, queries=8, regions=6",
    };
    // Starting at -1 lets the first expected line sit at index 0. Each later line must have a
    // higher index than the one before it, which checks order without forbidding other lines in
    // between.
    long previous = -1;
    for (const char* line : in_order) {
        const long at = find_line(out, line);
        EXPECT_GT(at, previous) << line << "\n" << r.out;
        previous = at;
    }
    // This message goes to standard error, so its place among the lines above cannot be checked.
    // The 32768 bytes in use are two 16 KiB pages.
    EXPECT_NE(r.err.find("Runtime: flexible map of 536870912 bytes failed (0x8002000c), in use=32768\n"),
              std::string::npos)
        << r.err;
}

TEST_F(MemoryGuest, TheDirectMemoryBudgetComesFromTheEnvironment) {
    struct budget_case {
        const char* value;
        int status;
        const char* report;
        const char* warning;  // the value not taken: said once, with the size that applies
    };
    // The variable counts MiB and the report counts bytes: 4608 * 1048576 = 4831838208 and 8192 *
    // 1048576 = 8589934592. A refused value falls back to 4608 and is not clamped to the nearer
    // bound, so 99999 does not become 16384.
    const budget_case cases[] = {
        {"ZELTOR_DMEM_MB=99999", 0, "budget=4831838208",  // out of range: the default
         "ZELTOR_DMEM_MB: value \"99999\" not taken (4096 to 16384); 4608 applies\n"},
        {"ZELTOR_DMEM_MB=1", 0, "budget=4831838208",
         "ZELTOR_DMEM_MB: value \"1\" not taken (4096 to 16384); 4608 applies\n"},
        {"ZELTOR_DMEM_MB=12x", 0, "budget=4831838208",  // not a number
         "ZELTOR_DMEM_MB: value \"12x\" not taken (4096 to 16384); 4608 applies\n"},
        {"ZELTOR_DMEM_MB=8192", 1, "budget=8589934592", nullptr},  // the guest expects the default: one case fails
    };
    for (const budget_case& c : cases) {
        const process_result r = boot({c.value});
        EXPECT_EQ(r.status, c.status) << c.value << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << c.value << "\n" << r.out;
        const size_t warned = r.err.find("ZELTOR_DMEM_MB: ");
        // A null warning marks a value that is accepted, for which the variable must not be
        // mentioned on standard error at all.
        if (c.warning == nullptr) {
            EXPECT_EQ(warned, std::string::npos) << r.err;
        } else {
            EXPECT_EQ(warned, r.err.find(c.warning)) << r.err;
            EXPECT_EQ(r.err.find("ZELTOR_DMEM_MB: ", warned + 1), std::string::npos) << "once: " << r.err;
        }
        // Status 1 must come from the one expected mismatch and not from some other failure:
        // 0x200000000 is 8192 MiB, and the guest wants 0x120000000, which is 4608 MiB.
        if (c.status == 1) {
            EXPECT_NE(r.out.find("memory: direct memory size 0x0000000200000000 FAILED, want 0x0000000120000000"),
                      std::string::npos)
                << r.out;
        }
    }
}

TEST_F(MemoryGuest, TracedMapsNameTheirCaller) {
    const process_result r = boot({"ZELTOR_TRACE_MAP=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The text stops after "caller=0x" because the address that follows is not fixed by the test.
    // "(nil)" is how the C library prints a null pointer, here a request without a placement hint.
    const std::string request =
        "Runtime: map direct request addr=(nil) size=0x10000 prot=0x33 flags=0x0 phys=0x0 caller=0x";
    EXPECT_NE(r.out.find(request), std::string::npos) << r.out;
}

}  // namespace
