// Queries, workload calls and stubs of the GPU driver library: their fixed results, their log lines and the one-time
// step of the tessellation-ring query.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_queries.h"

namespace {

using namespace Libraries::GnmDriver;

// One row of a stub table. The result is kept unsigned so that codes such as 0x8EEE00FF can be
// written as they stand; the functions return a signed value, which the tests cast before
// comparing.
struct Stub {
    const char* name;
    std::int32_t (*call)();
    std::uint32_t result;
};

// Every generated stub with a result, as the library defines it.
const std::vector<Stub> generated_stubs = {
#define ZELTOR_GNM_STUB(name, level, text, result) {#name, &name, result},
#define ZELTOR_GNM_VOID_STUB(name, level, text)
#include "core/libraries/gnmdriver/gnm_stubs_data.inc"
#undef ZELTOR_GNM_STUB
#undef ZELTOR_GNM_VOID_STUB
};

// Runs `call` with the log at trace level and no repeat cap; returns what it wrote.
std::string Logged(const std::function<void()>& call) {
    // Both settings are shared by the whole process. With a cap in force, a call site that earlier
    // tests had used up could write nothing, and the checks on its line would depend on test
    // order.
    Common::Log::SetThreshold(0);
    Common::Log::SetRepeatCap(0);
    testing::internal::CaptureStderr();
    call();
    // The capture ends before the settings are reloaded, so the returned text can hold only what
    // was written up to the end of `call`.
    std::string out = testing::internal::GetCapturedStderr();
    Common::Log::ReloadSettings();
    return out;
}

TEST(GnmQueries, FixedAnswers) {
    EXPECT_EQ(sceGnmGetGpuCoreClockFrequency(), 0x2FAF0800u);
    EXPECT_EQ(sceGnmGetOffChipTessellationBufferSize(), 0x800000u);
    struct Case {
        std::int64_t unused;
        std::int32_t mask;
    };
    // The mask must come back bit for bit whatever the first argument is: {-1, 0x3F} gives 0x3F
    // just as {0, 0x3F} does. A mask of -1, with all bits set, is an ordinary value here and not
    // an error.
    for (const Case& c : {Case{0, 0x3F}, Case{-1, 0x3F}, Case{7, 0}, Case{0, -1}, Case{0, 0x7FFFFFFF}})
        EXPECT_EQ(sceGnmLogicalCuMaskToPhysicalCuMask(c.unused, c.mask), c.mask) << c.mask;
}

// Atomic because whichever of the racing threads gets there first may run the hook, and at
// namespace scope because the hook lambda captures nothing.
std::atomic<int> hook_runs{0};

// Process-wide once-only state: every check of it lives in this one test.
TEST(GnmQueries, TessellationRingFirstCallRunsHookOnce) {
    // The hook has to be in place before the first address query. That step happens once per
    // process, so a hook installed later would leave the count at 0.
    SetEnsureMemoryManagerHook([] { hook_runs.fetch_add(1); });
    EXPECT_FALSE(TessellationFactorRingAddressHandedOut());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Eight threads race for the first call. Those that lose the race must get the full address
    // too, so each one counts a wrong answer instead of only the winner being checked.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (sceGnmGetTheTessellationFactorRingBufferBaseAddress() != 0xFBF0000000u)
                wrong.fetch_add(1);
        });
    // Joining comes before the checks, so that the counters are final and no thread still refers
    // to the local `wrong`.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(hook_runs.load(), 1);
    EXPECT_TRUE(TessellationFactorRingAddressHandedOut());
    // A repeat call gives the same address and leaves the hook count at 1.
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0xFBF0000000u);
    EXPECT_EQ(hook_runs.load(), 1);
    // Takes the test's callback out of the library's process-wide state before other tests run.
    SetEnsureMemoryManagerHook(nullptr);
}

TEST(GnmQueries, Workloads) {
    struct Case {
        const char* what;
        std::function<std::int32_t(std::uint64_t*)> call;  // gets the out slot, preset to 0xAA
        std::int32_t result;
        // Expected slot after the call. 0xAA means the call left it alone, which keeps "not
        // written" apart from "written as 0", as in the refused begin cases.
        std::uint64_t slot;
    };
    // First value that end refuses: 1 and 2^60-1 return 0, while 0, 2^60 and the largest 64-bit
    // value return 2.
    const std::uint64_t limit = std::uint64_t{1} << 60;
    // Create writes through a 32-bit pointer. The preset 0xAA has a zero upper half, so on a
    // little-endian host a stream value of 1 makes the whole 64-bit slot read 1.
    auto as_stream = [](std::uint64_t* s) { return reinterpret_cast<std::uint32_t*>(s); };
    // Begin is tried on both sides of its limit: 15 returns 0 and writes 1, 16 returns 1 and
    // writes 0. A null slot gives 3 even for the valid stream 0.
    const std::vector<Case> cases = {
        {"create, name 0", [=](std::uint64_t* s) { return sceGnmCreateWorkloadStream(0, as_stream(s)); }, 3, 0xAA},
        {"create, null stream", [](std::uint64_t*) { return sceGnmCreateWorkloadStream(0x1234, nullptr); }, 3, 0xAA},
        {"create", [=](std::uint64_t* s) { return sceGnmCreateWorkloadStream(0x1234, as_stream(s)); }, 0, 1},
        {"begin 0, null", [](std::uint64_t*) { return sceGnmBeginWorkload(0, nullptr); }, 3, 0xAA},
        {"begin 0", [](std::uint64_t* s) { return sceGnmBeginWorkload(0, s); }, 0, 1},
        {"begin 15", [](std::uint64_t* s) { return sceGnmBeginWorkload(15, s); }, 0, 1},
        {"begin 16", [](std::uint64_t* s) { return sceGnmBeginWorkload(16, s); }, 1, 0},
        {"begin max", [](std::uint64_t* s) { return sceGnmBeginWorkload(0xFFFFFFFF, s); }, 1, 0},
        {"end 0", [](std::uint64_t*) { return sceGnmEndWorkload(0); }, 2, 0xAA},
        {"end 1", [](std::uint64_t*) { return sceGnmEndWorkload(1); }, 0, 0xAA},
        {"end 2^60-1", [=](std::uint64_t*) { return sceGnmEndWorkload(limit - 1); }, 0, 0xAA},
        {"end 2^60", [=](std::uint64_t*) { return sceGnmEndWorkload(limit); }, 2, 0xAA},
        {"end max", [](std::uint64_t*) { return sceGnmEndWorkload(~std::uint64_t{0}); }, 2, 0xAA},
    };
    for (const Case& c : cases) {
        std::uint64_t slot = 0xAA;
        std::int32_t result = 0;
        // These calls must stay silent even at trace level. The result leaves through a captured
        // variable because Logged runs a function that returns nothing.
        EXPECT_EQ(Logged([&] { result = c.call(&slot); }), "") << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(slot, c.slot) << c.what;
    }
}

// A few entries of each family, read off the notes by hand, against the generated definitions.
TEST(GnmQueries, StubResults) {
    // Typed separately from the generated table, which takes both the function and its expected
    // result from one definition and so can't show that the definition itself holds the intended
    // value.
    const std::vector<Stub> cases = {
        {"sceGnmDebuggerHaltWavefront", &sceGnmDebuggerHaltWavefront, 0x8EEE00FF},
        {"sceGnmRegisterResource", &sceGnmRegisterResource, 0x8EEE00FF},
        {"sceGnmSdmaCopyTiled", &sceGnmSdmaCopyTiled, 0x8EEE00FF},
        {"sceGnmSpmInit2", &sceGnmSpmInit2, 0x8EEE00FF},
        {"sceGnmSqttWaitForEvent", &sceGnmSqttWaitForEvent, 0x8EEE00FF},
        {"sceGnmDestroyWorkloadStream", &sceGnmDestroyWorkloadStream, 0},
        {"sceGnmIsCoredumpValid", &sceGnmIsCoredumpValid, 0},
        {"Func_4774D83BB4DDBF9A", &Func_4774D83BB4DDBF9A, 0},
        {"Func_F916890425496553", &Func_F916890425496553, 0},
        {"sceRazorIsLoaded", &sceRazorIsLoaded, 0},
        {"sceGnmValidateGetVersion", &sceGnmValidateGetVersion, 0},
        {"sceGnmValidateCommandBuffers", &sceGnmValidateCommandBuffers, 0x80D13FFF},
        {"sceGnmValidationRegisterMemoryCheckCallback", &sceGnmValidationRegisterMemoryCheckCallback, 0x80D13FFF},
        {"sceGnmDriverInternalRetrieveGnmInterfaceForReplay", &sceGnmDriverInternalRetrieveGnmInterfaceForReplay,
         0x80000000},
        {"sceRazorCaptureImmediate", &sceRazorCaptureImmediate, 0x80D1500F},
        {"sceGnmDriverTriggerCapture", &sceGnmDriverTriggerCapture, 0x80D15001},
        {"sceGnmGetDbgGcHandle", &sceGnmGetDbgGcHandle, 0xFFFFFFFF},
    };
    for (const Stub& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(c.call()), c.result) << c.name;
}

// Each result family has the size the notes give, less the entries defined with the packet builders.
TEST(GnmQueries, GeneratedStubFamilies) {
    // Keyed by result code. Stubs without a result expand to nothing in the table and are not
    // counted.
    std::map<std::uint32_t, int> counts;
    for (const Stub& s : generated_stubs) {
        EXPECT_EQ(static_cast<std::uint32_t>(s.call()), s.result) << s.name;
        ++counts[s.result];
    }
    // The zero family comes to 60 - 3 + 19 - 1 = 75 entries. Comparing whole maps also catches a
    // result code that belongs to no listed family, since it would add a key.
    const std::map<std::uint32_t, int> expected = {
        {0x8EEE00FF, 78}, {0, 60 - 3 + 19 - 1}, {0x80D13FFF, 9}, {0x80000000, 7},
        {0x80D1500F, 4},  {0x80D15001, 1},      {0xFFFFFFFF, 1},
    };
    EXPECT_EQ(counts, expected);
}

TEST(GnmQueries, LogLines) {
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string line;  // after "GPU [Lib.GnmDriver] <Level> "
        std::string tail;  // function and message
    };
    const std::vector<Case> cases = {
        {"trace stub", [] { sceGnmSdmaOpen(); }, "<Trace>", "sceGnmSdmaOpen: called\n"},
        {"error stub", [] { sceGnmGetDebugTimestamp(); }, "<Error>", "sceGnmGetDebugTimestamp: (STUBBED) called\n"},
        {"nid stub", [] { Func_063D065A2D6359C3(); }, "<Error>", "Func_063D065A2D6359C3: (STUBBED) called\n"},
        {"validation", [] { sceGnmValidateResetState(); }, "<Trace>", "sceGnmValidateResetState: called\n"},
        {"void stub", [] { sceGnmGpuPaDebugEnter(); }, "<Trace>", "sceGnmGpuPaDebugEnter: called\n"},
        {"garlic", [] { sceGnmFlushGarlic(); }, "<Trace>", "sceGnmFlushGarlic: (STUBBED) called\n"},
        {"clock", [] { sceGnmGetGpuCoreClockFrequency(); }, "<Trace>", "sceGnmGetGpuCoreClockFrequency: called\n"},
        {"cu mask", [] { sceGnmLogicalCuMaskToPhysicalCuMask(0, 0x3F); }, "<Info>",
         "sceGnmLogicalCuMaskToPhysicalCuMask: called, logical_cu_mask: 63\n"},
    };
    for (const Case& c : cases) {
        const std::string out = Logged(c.call);
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test.
        EXPECT_EQ(out.rfind("GPU [Lib.GnmDriver] " + c.line + " ", 0), 0u) << c.what << ": " << out;
        // Must stop the test when it fails: with output shorter than the tail, the unsigned
        // subtraction below would wrap around and substr would throw.
        ASSERT_GE(out.size(), c.tail.size()) << c.what;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.what;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what;
    }
}

// A stub called every frame writes at most its site's cap of lines (earlier tests may have used some), then one
// notice, then nothing.
TEST(GnmQueries, ErrorStubStopsAtRepeatCap) {
    Common::Log::SetThreshold(0);
    Common::Log::SetRepeatCap(3);
    testing::internal::CaptureStderr();
    // Ten calls exceed the cap of 3 even if the site has not logged before.
    for (int i = 0; i < 10; ++i)
        sceGnmSetWaveLimitMultipliers();
    const std::string out = testing::internal::GetCapturedStderr();
    // A second capture shows on its own that a call made after the notice writes nothing.
    testing::internal::CaptureStderr();
    sceGnmSetWaveLimitMultipliers();
    const std::string after = testing::internal::GetCapturedStderr();
    Common::Log::ReloadSettings();
    auto occurrences = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    };
    // A site not used before gives 3 lines and the notice, so 4 newlines; one that has spent a
    // line already gives 2 and the notice, so 3. The newline total below rules out other output.
    const std::size_t lines = occurrences("sceGnmSetWaveLimitMultipliers: (STUBBED) called\n");
    EXPECT_GE(lines, 1u) << out;
    EXPECT_LE(lines, 3u) << out;
    EXPECT_EQ(occurrences("logged 3 times, further messages from it are suppressed\n"), 1u) << out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), lines + 1) << out;
    EXPECT_EQ(after, "");
}

}  // namespace
