// The processor check over the feature words of real and made-up processors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/switches.h"
#include "runtime/cpu_features.h"

namespace {

// Bit positions as CPUID reports them: these five are in ECX of leaf 1; BMI1 is in EBX of leaf 7
// and LZCNT in ECX of leaf 0x80000001, which is why a processor is described by three words.
constexpr uint32_t sse42 = 1u << 20, popcnt = 1u << 23, avx = 1u << 28, movbe = 1u << 22, f16c = 1u << 29;
constexpr uint32_t bmi1 = 1u << 3, lzcnt = 1u << 5;
constexpr uint32_t all0 = sse42 | popcnt | avx | movbe | f16c;

// One processor and what the check has to say about it. When supported is 0, list names the
// required sets it lacks; when it is 1, the sets whose instructions can be rewritten, and mask has
// a bit for each of those.
struct processor {
    const char* name;
    cpu_feature_words words;
    int supported;
    const char* list;  // printed stop list, or the rewritable list
    unsigned mask;
};

// Lacking MOVBE, F16C, BMI1 or LZCNT is not fatal: all four give mask 15 and the processor still
// passes. A missing required set wins: the last row lacks the rewritable sets as well, yet only
// the required ones are listed and the mask is 0.
const processor processors[] = {
    {"console-class (every set)", {{all0, bmi1, lzcnt}}, 1, "", 0},
    {"Sandy Bridge (no rewritable set)", {{sse42 | popcnt | avx, 0, 0}}, 1, "MOVBE, F16C, BMI1, LZCNT", 15},
    {"Piledriver (no MOVBE)", {{sse42 | popcnt | avx | f16c, bmi1, lzcnt}}, 1, "MOVBE", cpu_set_movbe},
    {"no MOVBE and no LZCNT", {{sse42 | popcnt | avx | f16c, bmi1, 0}}, 1, "MOVBE, LZCNT", 5},
    {"no AVX", {{all0 & ~avx, bmi1, lzcnt}}, 0, "AVX", 0},
    {"Core 2 (none of the required sets)", {{0, 0, 0}}, 0, "SSE4.2, POPCNT, AVX", 0},
};

class CpuFeatures : public ::testing::Test {
protected:
    // The variable is cleared before and after each test, so neither the caller's environment nor
    // an earlier test can switch the check off. It takes effect only once the switches are reread.
    void SetUp() override {
        unsetenv("ZELTOR_CPU_CHECK");
        Common::RereadSwitches();
    }
    void TearDown() override {
        unsetenv("ZELTOR_CPU_CHECK");
        Common::RereadSwitches();
    }
};

TEST_F(CpuFeatures, ProcessorTable) {
    for (const processor& p : processors) {
        SCOPED_TRACE(p.name);
        char list[cpu_list_size];
        // A supported processor has to print nothing, even when sets are missing that get
        // rewritten; the stop line belongs to the fatal case alone.
        testing::internal::CaptureStdout();
        EXPECT_EQ(cpu_check(p.words, list, sizeof list), p.supported);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(list, p.list);
        EXPECT_EQ(cpu_missing_sets, p.mask);
        if (p.supported) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out, std::string("STOP: this CPU lacks instruction sets the game's code uses: ") + p.list +
                               " (Intel Sandy Bridge 2011 or newer, or AMD FX or newer, is needed)\n");
        }
    }
}

TEST_F(CpuFeatures, CheckSwitchedOffLetsAnyProcessorThrough) {
    setenv("ZELTOR_CPU_CHECK", "0", 1);
    Common::RereadSwitches();
    char list[cpu_list_size];
    // Switched off, the check neither lists nor records anything: the mask stays 0, although these
    // words lack every set.
    EXPECT_EQ(cpu_check({{0, 0, 0}}, list, sizeof list), 1);
    EXPECT_STREQ(list, "");
    EXPECT_EQ(cpu_missing_sets, 0u);
    // Only exactly "0" switches it off.
    setenv("ZELTOR_CPU_CHECK", "00", 1);
    Common::RereadSwitches();
    // Captured only to keep the expected stop line out of the test's output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cpu_check({{0, 0, 0}}, list, sizeof list), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(CpuFeatures, ListsNeverOverflowTheBuffer) {
    // Nine bytes, of which the functions are told of eight; the ninth shows a write past the end.
    char small[9];
    std::memset(small, 'x', sizeof small);
    // The full list, "SSE4.2, POPCNT, AVX", has 19 characters and is cut to 7 and a terminator,
    // but the return value still counts all three sets. The rewritable variant below returns a
    // mask instead, 15 for four sets.
    EXPECT_EQ(cpu_missing_fatal({{0, 0, 0}}, small, 8), 3);
    EXPECT_EQ(small[8], 'x');
    EXPECT_EQ(std::strlen(small), 7u);
    EXPECT_EQ(cpu_missing_rewritable({{0, 0, 0}}, small, 8), 15u);
}

// Feature words come from the right leaves, and leaves the processor lacks read as 0.
TEST_F(CpuFeatures, FeatureWordsRespectTheHighestLeaves) {
    // Static, so that the lambda can read them without a capture and still convert to a plain
    // function pointer.
    static uint32_t max_leaf, max_extended;
    auto query = [](uint32_t leaf, uint32_t) -> platform::cpuid_result {
        if (leaf == 0) return {max_leaf, 0, 0, 0};
        if (leaf == 1) return {0, 0, 0x11, 0};
        if (leaf == 7) return {0, 0x77, 0, 0};
        if (leaf == 0x80000000u) return {max_extended, 0, 0, 0};
        if (leaf == 0x80000001u) return {0, 0, 0x81, 0};
        return {};
    };
    // With highest leaf 0 all words are 0, even though the extended leaf is offered. Highest leaf
    // 6 allows leaf 1 but not 7, and 0x80000000 rules out 0x80000001. Only the last row reads all
    // three.
    struct {
        uint32_t max, ext, w0, w1, w2;
    } const cases[] = {
        {0, 0x80000001u, 0, 0, 0},
        {6, 0x80000000u, 0x11, 0, 0},
        {7, 0x80000001u, 0x11, 0x77, 0x81},
    };
    for (const auto& c : cases) {
        max_leaf = c.max;
        max_extended = c.ext;
        const cpu_feature_words w = cpu_read_feature_words(query);
        EXPECT_EQ(w.word[0], c.w0);
        EXPECT_EQ(w.word[1], c.w1);
        EXPECT_EQ(w.word[2], c.w2);
    }
}

// Depends on the machine running the tests: it fails where a required set is missing, and the
// message names the set.
TEST_F(CpuFeatures, ThisMachineCanRunTheGame) {
    char list[cpu_list_size];
    EXPECT_EQ(cpu_supported(list), 1) << list;
}

}  // namespace
