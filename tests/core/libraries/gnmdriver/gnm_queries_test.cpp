// Queries, workload calls and stubs of the GPU driver library: their fixed results, their log lines and the one-time
// step of the tessellation-ring query.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_queries.h"

namespace {

using namespace Libraries::GnmDriver;

// Runs `call` with the log at trace level and no repeat cap; returns what it wrote.
std::string Logged(const std::function<void()>& call) {
    // Both settings must be changed before the call, and the capture begins after them so that it
    // covers little more than the call itself.
    Common::Log::SetThreshold(0);
    Common::Log::SetRepeatCap(0);
    testing::internal::CaptureStderr();
    call();
    // Ends the capture. GoogleTest allows one stderr capture at a time, so the call passed in must
    // not start its own.
    std::string out = testing::internal::GetCapturedStderr();
    // Undoes the two overrides, so one use of this helper does not change what later tests log.
    Common::Log::ReloadSettings();
    return out;
}

TEST(GnmQueries, FixedAnswers) {
    // The clock is 800,000,000 in decimal, and the buffer size below is 8 MiB.
    EXPECT_EQ(sceGnmGetGpuCoreClockFrequency(), 0x2FAF0800u);
    EXPECT_EQ(sceGnmGetOffChipTessellationBufferSize(), 0x800000u);
    struct Case {
        std::int64_t unused;
        std::int32_t mask;
    };
    // The mask comes back unchanged whatever the first argument is, including a mask of 0 and a
    // negative one, so no range check or clamping may be added without changing these answers.
    for (const Case& c : {Case{0, 0x3F}, Case{-1, 0x3F}, Case{7, 0}, Case{0, -1}, Case{0, 0x7FFFFFFF}})
        EXPECT_EQ(sceGnmLogicalCuMaskToPhysicalCuMask(c.unused, c.mask), c.mask) << c.mask;
}

// Lives at file scope because the hook is a lambda without captures. It is atomic since the hook
// runs on whichever of the racing threads gets there first.
std::atomic<int> hook_runs{0};

// Process-wide once-only state: every check of it lives in this one test.
TEST(GnmQueries, TessellationRingFirstCallRunsHookOnce) {
    // The hook has to be installed before the first query, as that call is the one that runs it.
    SetEnsureMemoryManagerHook([] { hook_runs.fetch_add(1); });
    // Holds only if nothing earlier in this process asked for the address. Another test that calls
    // the query would make this one depend on the order of the tests.
    EXPECT_FALSE(TessellationFactorRingAddressHandedOut());
    std::vector<std::thread> threads;
    // Collects mismatches from the threads, to be checked once after they have all been joined.
    std::atomic<int> wrong{0};
    // Eight threads race for the first call. Each must get the address, including those that lose
    // the race, yet only one may run the hook.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (sceGnmGetTheTessellationFactorRingBufferBaseAddress() != 0xFBF0000000u)
                wrong.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Read after the joins, so all eight calls have finished and a second run of the hook could
    // not slip in later.
    EXPECT_EQ(hook_runs.load(), 1);
    EXPECT_TRUE(TessellationFactorRingAddressHandedOut());
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0xFBF0000000u);
    // The ninth call returned the same address without running the hook again.
    EXPECT_EQ(hook_runs.load(), 1);
    // Removes the test's hook, so no later call can reach it.
    SetEnsureMemoryManagerHook(nullptr);
}

// Checks results and output slots together, since the calls differ in what they do to the slot
// when they fail.
TEST(GnmQueries, Workloads) {
    struct Case {
        const char* what;
        std::function<std::int32_t(std::uint64_t*)> call;  // gets the out slot, preset to 0xAA
        std::int32_t result;
        // Expected slot contents after the call. 0xAA means that the call must not have written to
        // it.
        std::uint64_t slot;
    };
    // First workload id that is too large: 2^60 - 1 is accepted by the end call, 2^60 is refused.
    const std::uint64_t limit = std::uint64_t{1} << 60;
    // The create call takes a pointer to 32 bits while the shared slot has 64. The preset 0xAA has
    // a zero upper half, so writing 1 to the lower half on a little-endian machine leaves the slot
    // at exactly 1.
    auto as_stream = [](std::uint64_t* s) { return reinterpret_cast<std::uint32_t*>(s); };
    // Create returns 3 for name 0 or a null pointer and leaves the slot alone. Begin accepts
    // streams 0 to 15 and stores 1; from 16 on it returns 1 but still writes, storing 0. A null
    // slot gives 3 even for the valid stream 0. End accepts 1 up to 2^60 - 1 and returns 2 outside
    // that range.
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
        // Preset anew for each case, so a value written by one call cannot satisfy the next.
        std::uint64_t slot = 0xAA;
        std::int32_t result = 0;
        // The call runs inside the capture and hands its result out by reference. The workload
        // calls must log nothing, even at trace level and even when they refuse their arguments.
        EXPECT_EQ(Logged([&] { result = c.call(&slot); }), "") << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(slot, c.slot) << c.what;
    }
}

// The stub families, written out by hand rather than taken from the library's generated table: each entry's log line
// (level and text) and result. The draw, wait and marker entries of these families are defined with the packet
// builders and tested there.
struct Entry {
    // Also the name expected in the log line, so it must match the function's own spelling.
    const char* name;
    std::int32_t (*call)();
};
// Stubs that share one log level, one message and one result. Several families log the same line
// and differ only in the value they return.
struct Family {
    const char* what;
    const char* level;
    const char* text;
    // Unsigned, so that codes such as 0x8EEE00FF can be written in the braces without a narrowing
    // error. The test casts the signed result before comparing.
    std::uint32_t result;
    std::vector<Entry> entries;
};
// Makes the name and the address from one token, so an entry cannot pair a function with another
// one's name.
#define E(name) Entry{#name, &name}
const std::vector<Family> families = {
    {"family 1", "<Trace>", "called", 0x8EEE00FFu, {
        E(sceGnmDebuggerGetAddressWatch), E(sceGnmDebuggerHaltWavefront), E(sceGnmDebuggerReadGds),
        E(sceGnmDebuggerReadSqIndirectRegister), E(sceGnmDebuggerResumeWavefront),
        E(sceGnmDebuggerResumeWavefrontCreation), E(sceGnmDebuggerSetAddressWatch), E(sceGnmDebuggerWriteGds),
        E(sceGnmDebuggerWriteSqIndirectRegister), E(sceGnmDebugModuleReset), E(sceGnmDebugReset),
        E(sceGnmFindResources), E(sceGnmFindResourcesPublic), E(sceGnmGetOwnerName),
        E(sceGnmGetResourceBaseAddressAndSizeInBytes), E(sceGnmGetResourceName), E(sceGnmGetResourceShaderGuid),
        E(sceGnmGetResourceType), E(sceGnmGetResourceUserData), E(sceGnmGetResourceRegistrationBuffers),
        E(sceGnmQueryResourceRegistrationUserMemoryRequirements), E(sceGnmRegisterGdsResource),
        E(sceGnmRegisterOwner), E(sceGnmRegisterOwnerForSystem), E(sceGnmRegisterResource),
        E(sceGnmSetResourceRegistrationUserMemory), E(sceGnmSetResourceUserData),
        E(sceGnmUnregisterAllResourcesForOwner), E(sceGnmUnregisterOwnerAndResources), E(sceGnmUnregisterResource),
        E(sceGnmSdmaClose), E(sceGnmSdmaConstFill), E(sceGnmSdmaCopyLinear), E(sceGnmSdmaCopyTiled),
        E(sceGnmSdmaCopyWindow), E(sceGnmSdmaFlush), E(sceGnmSdmaGetMinCmdSize), E(sceGnmSdmaOpen),
        E(sceGnmSpmEndSpm), E(sceGnmSpmInit), E(sceGnmSpmInit2), E(sceGnmSpmSetDelay), E(sceGnmSpmSetMuxRam),
        E(sceGnmSpmSetMuxRam2), E(sceGnmSpmSetSelectCounter), E(sceGnmSpmSetSpmSelects), E(sceGnmSpmSetSpmSelects2),
        E(sceGnmSpmStartSpm), E(sceGnmGetPhysicalCounterFromVirtualized), E(sceGnmSetSpiEnableSqCounters),
        E(sceGnmSetSpiEnableSqCountersForUnitInstance), E(sceGnmSqttFini), E(sceGnmSqttFinishTrace),
        E(sceGnmSqttGetBcInfo), E(sceGnmSqttGetGpuClocks), E(sceGnmSqttGetHiWater), E(sceGnmSqttGetStatus),
        E(sceGnmSqttGetTraceCounter), E(sceGnmSqttGetTraceWptr), E(sceGnmSqttGetWrapCounts),
        E(sceGnmSqttGetWrapCounts2), E(sceGnmSqttGetWritebackLabels), E(sceGnmSqttInit), E(sceGnmSqttSelectMode),
        E(sceGnmSqttSelectTarget), E(sceGnmSqttSelectTokens), E(sceGnmSqttSetCuPerfMask),
        E(sceGnmSqttSetDceEventWrite), E(sceGnmSqttSetHiWater), E(sceGnmSqttSetTraceBuffer2),
        E(sceGnmSqttSetTraceBuffers), E(sceGnmSqttSetUserData), E(sceGnmSqttSetUserdataTimer),
        E(sceGnmSqttStartTrace), E(sceGnmSqttStopTrace), E(sceGnmSqttSwitchTraceBuffer),
        E(sceGnmSqttSwitchTraceBuffer2), E(sceGnmSqttWaitForEvent)}},
    {"family 2", "<Error>", "(STUBBED) called", 0x00000000u, {
        E(sceGnmDebugHardwareStatus), E(sceGnmDestroyWorkloadStream), E(sceGnmDisableMipStatsReport),
        E(sceGnmGetCoredumpAddress), E(sceGnmGetCoredumpMode), E(sceGnmGetCoredumpProtectionFaultTimestamp),
        E(sceGnmIsCoredumpValid), E(sceGnmGetDebugTimestamp), E(sceGnmGetEqTimeStamp), E(sceGnmGetNumTcaUnits),
        E(sceGnmLogicalTcaUnitToPhysical), E(sceGnmRequestFlipAndSubmitDone),
        E(sceGnmRequestFlipAndSubmitDoneForWorkload), E(sceGnmRequestMipStatsReportAndReset), E(sceGnmSetGsRingSizes),
        E(sceGnmSetupMipStatsReport), E(sceGnmSetWaveLimitMultiplier), E(sceGnmSetWaveLimitMultipliers),
        E(Func_063D065A2D6359C3), E(Func_0CABACAFB258429D), E(Func_150CF336FC2E99A3), E(Func_17CA687F9EE52D49),
        E(Func_1870B89F759C6B45), E(Func_1C43886B16EE5530), E(Func_26F9029EF68A955E), E(Func_301E3DBBAB092DB0),
        E(Func_30BAFE172AF17FEF), E(Func_3E6A3E8203D95317), E(Func_40FEEF0C6534C434), E(Func_416B9079DE4CBACE),
        E(Func_4774D83BB4DDBF9A), E(Func_50678F1CCEEB9A00), E(Func_54A2EC5FA4C62413), E(Func_5A9C52C83138AE6B),
        E(Func_5D22193A31EA1142), E(Func_725A36DEBB60948D), E(Func_8021A502FA61B9BB), E(Func_81037019ECCD0E01),
        E(Func_9D002FE0FA40F0E6), E(Func_9D297F36A7028B71), E(Func_A2D7EC7A7BCF79B3), E(Func_AA12A3CB8990854A),
        E(Func_ADC8DDC005020BC6), E(Func_B0A8688B679CB42D), E(Func_B489020B5157A5FF), E(Func_BADE7B4C199140DD),
        E(Func_BFB41C057478F0BF), E(Func_C4C328B7CF3B4171), E(Func_D1511B9DCFFB3DD9), E(Func_D53446649B02E58E),
        E(Func_D8B6E8E28E1EF0A3), E(Func_D93D733A19DD7454), E(Func_DE995443BC2A8317), E(Func_DF6E9528150C23FF),
        E(Func_E51D44DB8151238C), E(Func_ECB4C6BA41FE3350), E(Func_F916890425496553)}},
    {"family 3", "<Trace>", "called", 0x00000000u, {
        E(sceGnmDriverCaptureInProgress), E(sceGnmDriverTraceInProgress), E(sceGnmDriverInternalVirtualQuery),
        E(sceGnmGetGpuBlockStatus), E(sceGnmGetGpuInfoStatus), E(sceGnmGetLastWaitedAddress),
        E(sceGnmGetProtectionFaultTimeStamp), E(sceGnmGetShaderProgramBaseAddress), E(sceGnmGetShaderStatus),
        E(sceGnmIsUserPaEnabled), E(sceGnmLogicalCuIndexToPhysicalCuIndex), E(sceGnmPaDisableFlipCallbacks),
        E(sceGnmPaEnableFlipCallbacks), E(sceGnmPaHeartbeat), E(sceGnmRaiseUserExceptionEvent),
        E(sceGnmValidateGetVersion), E(sceGnmValidateOnSubmitEnabled), E(sceRazorIsLoaded)}},
    {"family 4", "<Trace>", "called", 0x80D13FFFu, {
        E(sceGnmValidateCommandBuffers), E(sceGnmValidateDisableDiagnostics), E(sceGnmValidateDisableDiagnostics2),
        E(sceGnmValidateDispatchCommandBuffers), E(sceGnmValidateDrawCommandBuffers),
        E(sceGnmValidateGetDiagnosticInfo), E(sceGnmValidateGetDiagnostics), E(sceGnmValidateResetState),
        E(sceGnmValidationRegisterMemoryCheckCallback)}},
    {"family 5", "<Trace>", "called", 0x80000000u, {
        E(sceGnmDriverInternalRetrieveGnmInterface), E(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger),
        E(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException),
        E(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes), E(sceGnmDriverInternalRetrieveGnmInterfaceForReplay),
        E(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration),
        E(sceGnmDriverInternalRetrieveGnmInterfaceForValidation)}},
    {"family 6", "<Trace>", "called", 0x80D1500Fu, {
        E(sceRazorCaptureCommandBuffersOnlyImmediate), E(sceRazorCaptureCommandBuffersOnlySinceLastFlip),
        E(sceRazorCaptureImmediate), E(sceRazorCaptureSinceLastFlip)}},
    {"capture trigger", "<Trace>", "called", 0x80D15001u, {E(sceGnmDriverTriggerCapture)}},
    {"debug handle", "<Trace>", "called", 0xFFFFFFFFu, {E(sceGnmGetDbgGcHandle)}},
};
#undef E

// Kept apart from the families because these functions return nothing. There is no level here, as
// the test expects trace for all of them.
struct VoidEntry {
    const char* name;
    void (*call)();
    const char* text;
};
// The last entry carries the STUBBED text although it logs at trace level, so the level cannot be
// worked out from the message.
const std::vector<VoidEntry> void_stubs = {
    {"sceGnmGpuPaDebugEnter", &sceGnmGpuPaDebugEnter, "called"},
    {"sceGnmGpuPaDebugLeave", &sceGnmGpuPaDebugLeave, "called"},
    {"sceGnmRegisterGnmLiveCallbackConfig", &sceGnmRegisterGnmLiveCallbackConfig, "called"},
    {"sceGnmFlushGarlic", &sceGnmFlushGarlic, "(STUBBED) called"},
};

// One line under the library's class at `level`, ending in "name: text".
void ExpectOneLine(const std::string& out, const std::string& level, const std::string& name,
                   const std::string& text) {
    // Only the start and the end of the line are fixed; whatever the logger puts between the level
    // and the function name is left open.
    const std::string head = "GPU [Lib.GnmDriver] " + level + " ";
    const std::string tail = name + ": " + text + "\n";
    EXPECT_EQ(out.rfind(head, 0), 0u) << name << ": " << out;
    // The length is compared first, because subtracting from a shorter string would wrap around
    // and make compare throw.
    EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
        << name << ": " << out;
    // Together with the tail, which ends in a newline, a count of one means that nothing was
    // logged before or after the expected line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << name << ": " << out;
}

TEST(GnmQueries, StubFamiliesLogAndReturnTheirFixedResults) {
    // Guards the hand-written table against a lost row. The subtractions are the stubs tested with
    // the packet builders: three that log an error come off the 60, and the thread-trace marker
    // comes off the 19.
    const std::map<std::string, std::size_t> sizes = {
        {"family 1", 78}, {"family 2", 60 - 3}, {"family 3", 19 - 1}, {"family 4", 9}, {"family 5", 7},
        {"family 6", 4},  {"capture trigger", 1}, {"debug handle", 1},
    };
    for (const Family& f : families) {
        // The lookup throws for a family without an entry in the map, so a new family needs its
        // size added here too.
        EXPECT_EQ(f.entries.size(), sizes.at(f.what)) << f.what;
        for (const Entry& e : f.entries) {
            std::int32_t result = 0;
            // Captured separately for every stub, so the one-line check applies to a single call.
            const std::string out = Logged([&] { result = e.call(); });
            EXPECT_EQ(static_cast<std::uint32_t>(result), f.result) << e.name;
            ExpectOneLine(out, f.level, e.name, f.text);
        }
    }
    // The function pointers go straight to the helper, as there is no result to keep.
    for (const VoidEntry& e : void_stubs)
        ExpectOneLine(Logged(e.call), "<Trace>", e.name, e.text);
}

// The library defines exactly the listed stubs: none missing (the table above would not build) and none more.
TEST(GnmQueries, NoStubBeyondTheListedFamilies) {
    std::set<std::string> listed;
    // Insert reports false for a name that is already in the set, which reveals a stub listed in
    // two families. The set alone would hide the duplicate.
    for (const Family& f : families)
        for (const Entry& e : f.entries)
            EXPECT_TRUE(listed.insert(e.name).second) << e.name << " is in two families";
    for (const VoidEntry& e : void_stubs)
        listed.insert(e.name);
    // The stub list is included with both macros defined as a quoted name and a comma, which turns
    // its entries into the initializers of this set. The macros are removed right after, so they
    // cannot affect later code.
    const std::set<std::string> defined = {
#define ZELTOR_GNM_STUB(name, level, text, result) #name,
#define ZELTOR_GNM_VOID_STUB(name, level, text) #name,
#include "core/libraries/gnmdriver/gnm_stubs_data.inc"
#undef ZELTOR_GNM_STUB
#undef ZELTOR_GNM_VOID_STUB
    };
    // Comparing whole sets works in both directions: a stub added to the library's list without a
    // row in the tables fails here, and so does a row whose stub is gone from that list.
    EXPECT_EQ(defined, listed);
}

// Samples one call of each kind with its full message, among them ordinary queries that are not
// stubs and so are missing from the tables.
TEST(GnmQueries, LogLines) {
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string line;  // after "GPU [Lib.GnmDriver] <Level> "
        std::string tail;  // function and message
    };
    // The mask row also fixes the number format: 0x3F has to appear as decimal 63, and at info
    // level, where its neighbour, the clock query, logs at trace.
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
        EXPECT_EQ(out.rfind("GPU [Lib.GnmDriver] " + c.line + " ", 0), 0u) << c.what << ": " << out;
        // Stops the test on a short or empty output, for which the position passed to substr below
        // would wrap around and throw.
        ASSERT_GE(out.size(), c.tail.size()) << c.what;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.what;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what;
    }
}

// A stub called every frame writes at most its site's cap of lines (earlier tests may have used some), then one
// notice, then nothing.
TEST(GnmQueries, ErrorStubStopsAtRepeatCap) {
    Common::Log::SetThreshold(0);
    // The cap must be on during the calls, so this test sets it itself instead of using the helper
    // above, which switches it off.
    Common::Log::SetRepeatCap(3);
    testing::internal::CaptureStderr();
    // Ten calls from a fresh count give three lines and the notice. If an earlier call already
    // counted, fewer lines come before the notice, which is why the checks below accept one to
    // three.
    for (int i = 0; i < 10; ++i)
        sceGnmSetWaveLimitMultipliers();
    const std::string out = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // One more call in its own capture, made while the cap still applies, shows that the stub
    // stays silent once the notice is out.
    sceGnmSetWaveLimitMultipliers();
    const std::string after = testing::internal::GetCapturedStderr();
    Common::Log::ReloadSettings();
    auto occurrences = [&](const std::string& what) {
        std::size_t n = 0;
        // Moves on by one character after a match, so the search goes past it and ends when
        // nothing more is found.
        for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    };
    const std::size_t lines = occurrences("sceGnmSetWaveLimitMultipliers: (STUBBED) called\n");
    EXPECT_GE(lines, 1u) << out;
    EXPECT_LE(lines, 3u) << out;
    // The notice names the cap, so its number has to follow the value set at the start of this
    // test.
    EXPECT_EQ(occurrences("logged 3 times, further messages from it are suppressed\n"), 1u) << out;
    // Accounts for all the output: the stub's own lines plus the single notice. With three stub
    // lines, that makes four newlines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), lines + 1) << out;
    EXPECT_EQ(after, "");
}

}  // namespace
