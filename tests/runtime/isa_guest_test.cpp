// Instruction rewriting end to end: the rewrite table of the isa_sets guest, written by zeltor-isa-table, rewrites
// its MOVBE, LZCNT, TZCNT and BMI1 instructions into jump, relocated and breakpoint sites, and the guest prints what
// its native build prints (tests/guests/isa_sets.expected).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/isa_rewrite.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;

const std::string guest = std::string(ZELTOR_GUEST_DIR) + "/isa_sets.bin";

std::vector<std::string> with_prefix(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(text))
        if (starts_with(line, prefix)) lines.push_back(line);
    return lines;
}

class IsaGuest : public testing::Test {
protected:
    test_support::scratch_directory scratch{"isa-guest"};
    std::string table = scratch.path() + "/isa_sets.isa";
    std::vector<std::string> expected =
        split_lines(test_support::read_whole_file(std::string(ZELTOR_SOURCE_DIR) + "/tests/guests/isa_sets.expected"));

    // `rewrite` empty: ZELTOR_ISA_REWRITE unset.
    test_support::process_result boot(const std::vector<std::string>& extra, const std::string& rewrite) {
        std::vector<std::string> argv = {ZELTOR_EXECUTABLE, guest, "--cpu-only"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> set;
        if (!rewrite.empty()) set.push_back("ZELTOR_ISA_REWRITE=" + rewrite);
        return test_support::run_process(
            test_support::with_environment(argv, {"ZELTOR_NATIVE_LIBS", "ZELTOR_ISA_REWRITE"}, set), scratch.path());
    }

    // Rewrites one record of the table file in place.
    void change_first(uint8_t form, void (*change)(isa_site&)) {
        std::string bytes = test_support::read_whole_file(table);
        for (size_t at = 64; at + 64 <= bytes.size(); at += 64) {
            isa_site site;
            std::memcpy(&site, bytes.data() + at, 64);
            if (site.form != form) continue;
            change(site);
            std::memcpy(bytes.data() + at, &site, 64);
            break;
        }
        FILE* out = std::fopen(table.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }

    void SetUp() override {
        const auto made = test_support::run_process({ZELTOR_ISA_TABLE_TOOL, guest, table, "--int3-every", "2"},
                                                    scratch.path());
        ASSERT_EQ(made.status, 0) << made.err;
        unsigned total = 0, jump = 0, relocated = 0, breakpoint = 0, none = 0;
        ASSERT_EQ(std::sscanf(made.out.c_str(), "sites: %u (jump %u, relocated %u, breakpoint %u, none %u)", &total,
                              &jump, &relocated, &breakpoint, &none),
                  5)
            << made.out;
        EXPECT_GT(jump, 0u);
        EXPECT_GT(relocated, 0u);
        EXPECT_GT(breakpoint, 0u);
        EXPECT_EQ(none, 0u);
        ASSERT_EQ(expected.size(), 3u);
    }
};

TEST_F(IsaGuest, RewrittenRunPrintsWhatTheNativeAndPlainRunsPrint) {
    const auto plain = boot({}, "0");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(with_prefix(plain.out, "isa: "), expected);

    const auto rewritten = boot({"--isa-rewrite", table}, "1");
    EXPECT_EQ(rewritten.status, 0) << rewritten.err;
    EXPECT_EQ(with_prefix(rewritten.out, "isa: "), expected);
    const auto summary = with_prefix(rewritten.out, "ISA: forced rewrite of all ");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("(ZELTOR_ISA_REWRITE=1), 0 skipped"), std::string::npos) << summary[0];
    // The exit report names the hottest sites: every one runs once per loop round.
    const auto lines = split_lines(rewritten.out);
    const auto report = std::find(lines.begin(), lines.end(), "ISA: most executed sites:");
    ASSERT_NE(report, lines.end());
    ASSERT_GE(lines.end() - report, 11);
    for (auto line = report + 1; line != report + 11; ++line) {
        EXPECT_TRUE(starts_with(*line, "  0x")) << *line;
        EXPECT_NE(line->find(" 2000"), std::string::npos) << *line;
    }
}

// A matching table with the rewrite disabled, or on a processor that lacks nothing, rewrites no site: the run
// prints no rewrite summary and no site report.
TEST_F(IsaGuest, AMatchingTableIsUnusedWhenNoRewriteIsWanted) {
    for (const std::string mode : {"0", ""}) {
        SCOPED_TRACE("ZELTOR_ISA_REWRITE=" + (mode.empty() ? std::string("(unset)") : mode));
        const auto run = boot({"--isa-rewrite", table}, mode);
        if (run.out.find("CPU: missing ") != std::string::npos) GTEST_SKIP() << "this processor lacks a set";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(with_prefix(run.out, "isa: "), expected);
        EXPECT_TRUE(with_prefix(run.out, "ISA: ").empty()) << run.out;
    }
}

TEST_F(IsaGuest, ChangedBytesSkipASite) {
    change_first(isa_form_jump, [](isa_site& s) { s.bytes[0] ^= 1; });
    const auto run = boot({"--isa-rewrite", table}, "1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(with_prefix(run.out, "isa: "), expected);
    EXPECT_EQ(with_prefix(run.err, "ISA: site 0x").size(), 1u) << run.err;
    EXPECT_NE(run.err.find(" skipped: bytes changed\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("(ZELTOR_ISA_REWRITE=1), 1 skipped"), std::string::npos);
}

// A site the rewrite cannot emulate stops the run before the game's code starts: left in place it would fault as an
// illegal instruction where the processor lacks its set.
TEST_F(IsaGuest, ASiteTheRewriteCannotEmulateStopsTheRun) {
    change_first(isa_form_jump, [](isa_site& s) { s.form = isa_form_none; });
    const auto run = boot({"--isa-rewrite", table}, "1");
    EXPECT_EQ(run.status, 20) << run.out << run.err;
    const auto stop = with_prefix(run.out, "STOP: ");
    ASSERT_EQ(stop.size(), 1u) << run.out;
    EXPECT_NE(stop[0].find(" and 1 sites use encodings the rewrite cannot emulate"), std::string::npos) << stop[0];
    EXPECT_TRUE(with_prefix(run.out, "isa: ").empty()) << run.out;
    EXPECT_TRUE(with_prefix(run.out, "ISA: forced").empty()) << run.out;
}

TEST_F(IsaGuest, ChangedNextInstructionFallsBackToABreakpoint) {
    // The ModRM byte: still a valid instruction of the same length, just not the one the image holds.
    change_first(isa_form_relocated, [](isa_site& s) { s.next_bytes[s.next_length - 1] ^= 1; });
    const auto run = boot({"--isa-rewrite", table}, "1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(with_prefix(run.out, "isa: "), expected);
    EXPECT_NE(run.err.find(": next instruction changed, int3 fallback\n"), std::string::npos) << run.err;
}

TEST_F(IsaGuest, TableOfAnotherImageIsIgnoredWhenNothingIsMissing) {
    std::string bytes = test_support::read_whole_file(table);
    bytes[16] ^= 1;  // the digest
    FILE* out = std::fopen(table.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    const auto run = boot({"--isa-rewrite", table}, "1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(with_prefix(run.out, "isa: "), expected);
    EXPECT_TRUE(with_prefix(run.out, "ISA: forced").empty());
}

}  // namespace
