// The bridge functions that need no window: fault dispatch, the symbol registry as the runtime's resolution sees
// it, settings-backed queries, mouse-look sampling, screenshot requests, and the "no window yet" answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/loader/symbols_resolver.h"
#include "overlay/zeltor_overlay.h"
#include "gpu/shim/bridge.h"
#include "gpu/shim/capture_hooks.h"
#include "common/signal_dispatch.h"
#include "gpu/shim/window.h"
#include "gpu/shim/zeltor_settings.h"
#include "gpu/shim/zeltorgpu.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// ---- Fault dispatch ----------------------------------------------------------------------------------------------

std::vector<int> calls;
// Shared body of the numbered handlers. The handler signature has room only for the context and
// the address, so each wrapper fixes its own id and verdict, and `calls` shows who ran and in what
// order.
bool Takes(void*, void*, int id, bool result) {
    calls.push_back(id);
    return result;
}
bool Declines0(void* c, void* a) { return Takes(c, a, 0, false); }
bool Takes1(void* c, void* a) { return Takes(c, a, 1, true); }
bool Declines2(void* c, void* a) { return Takes(c, a, 2, false); }
bool Takes3(void* c, void* a) { return Takes(c, a, 3, true); }

void* last_context = nullptr;
void* last_address = nullptr;
// Takes only the address 0x1000, so one registered handler can show both the handled and the
// unhandled answer.
bool Records(void* context, void* address) {
    last_context = context;
    last_address = address;
    return address == reinterpret_cast<void*>(0x1000);
}

TEST(BridgeFaults, HandlersRunInPriorityOrderUntilOneTakesTheFault) {
    Core::SignalDispatch dispatch;
    EXPECT_FALSE(dispatch.Dispatch(nullptr, nullptr)) << "no handler: not handled";
    // Added as 3, 0, 1, so that the order seen later can come only from the priorities and not
    // from the order of registration.
    EXPECT_TRUE(dispatch.AddHandler(Takes3, 3));
    EXPECT_TRUE(dispatch.AddHandler(Declines0, 0));
    EXPECT_TRUE(dispatch.AddHandler(Takes1, 1));
    // Priority 1 keeps its first handler. The walk below confirms it by recording id 1; a
    // replacement would have recorded 3.
    EXPECT_FALSE(dispatch.AddHandler(Takes3, 1)) << "a priority already present is not added again";
    EXPECT_EQ(dispatch.HandlerCount(), 3u);

    calls.clear();
    EXPECT_TRUE(dispatch.Dispatch(nullptr, nullptr));
    // Handler 0 declines, handler 1 takes the fault, and the one at priority 3 is not reached.
    EXPECT_EQ(calls, (std::vector<int>{0, 1})) << "the walk ends at the first handler that takes the fault";

    // A second object has its own set of handlers. Both decline here, so the walk visits both and
    // reports the fault as not handled.
    Core::SignalDispatch declining;
    declining.AddHandler(Declines2, 2);
    declining.AddHandler(Declines0, 0);
    calls.clear();
    EXPECT_FALSE(declining.Dispatch(nullptr, nullptr));
    EXPECT_EQ(calls, (std::vector<int>{0, 2}));
}

// Uses the instance behind the C entry point, while the other fault tests build a local
// SignalDispatch. The handler added here is not removed, so it stays in the shared set after the
// test, and the first check needs that set to hold nothing that takes the fault.
TEST(BridgeFaults, HandleFaultPassesContextAndAddressToTheProcessWideSet) {
    int context = 0;
    EXPECT_EQ(zeltorgpu_handle_fault(&context, reinterpret_cast<void*>(0x1000)), 0) << "nothing registered yet";
    ASSERT_TRUE(Core::SignalDispatch::Instance().AddHandler(Records, 0));
    EXPECT_EQ(zeltorgpu_handle_fault(&context, reinterpret_cast<void*>(0x1000)), 1);
    EXPECT_EQ(last_context, &context);
    EXPECT_EQ(last_address, reinterpret_cast<void*>(0x1000));
    // The same handler declines this address, and the bridge turns its false into 0.
    EXPECT_EQ(zeltorgpu_handle_fault(&context, reinterpret_cast<void*>(0x2000)), 0);
}

// Handlers registered while faults are being dispatched: every walk sees a consistent, ordered set.
thread_local std::vector<uint32_t> seen;
// The priority is a template argument, so each number gets a function of its own. Declining makes
// a walk go through the whole set, and the thread-local list lets threads record without a lock.
template <uint32_t P>
bool Note(void*, void*) {
    seen.push_back(P);
    return false;
}

TEST(BridgeFaults, AddingHandlersWhileFaultsAreDispatchedIsSafe) {
    Core::SignalDispatch dispatch;
    std::atomic<bool> done{false};
    std::atomic<int> disordered{0};
    std::vector<std::thread> faulting;
    for (int t = 0; t < 3; ++t) {
        faulting.emplace_back([&] {
            while (!done.load()) {
                seen.clear();
                dispatch.Dispatch(nullptr, nullptr);
                // Each walk must be strictly rising: {0, 3, 7} passes, while {3, 0, 7} and {3, 3,
                // 7} are counted, so a handler seen twice shows up as well as a wrong order.
                // Handlers missing from a walk are allowed, as they may not have been added yet.
                for (size_t i = 1; i < seen.size(); ++i)
                    if (seen[i - 1] >= seen[i]) disordered.fetch_add(1);
            }
        });
    }
    // Paired by index with the priorities below, and each Note number must equal its priority, or
    // the order checks would prove nothing. The sequence inserts at the front (3 before 7), in the
    // middle (5 between them) and at the front again (0).
    const Core::SignalHandler handlers[] = {Note<7>, Note<3>, Note<5>, Note<0>, Note<6>, Note<1>, Note<4>, Note<2>};
    const uint32_t priorities[] = {7, 3, 5, 0, 6, 1, 4, 2};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(dispatch.AddHandler(handlers[i], priorities[i]));
        // Gives the dispatching threads time to walk each intermediate set; without the pause all
        // eight could be in place before a walk had run.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Has to come before the joins, as the threads loop until they see it.
    done.store(true);
    for (std::thread& t : faulting) t.join();
    EXPECT_EQ(disordered.load(), 0);
    // This thread has its own list, separate from those of the joined threads. The last walk shows
    // that no addition was lost.
    seen.clear();
    dispatch.Dispatch(nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// ---- The symbol registry, asked last by the runtime -------------------------------------------------------------

uint64_t Served() { return 1; }
// Only the addresses of these functions matter to the test. Their different return values also
// keep a linker that folds identical functions from giving them one address.
uint64_t ServedLater() { return 2; }
uint64_t Decoy() { return 3; }

TEST(BridgeRegistry, GpuSideSymbolsResolveByNidAfterEveryRuntimeModule) {
    // Native mode, so that the runtime resolves at all.
    runtime_start(1);
    // The registry is shared by the process: the bridge later finds the symbols although it is
    // never handed the resolver. The empty answers must therefore be checked before anything is
    // added.
    EXPECT_EQ(zeltorgpu_symbol_count(), 0u);
    EXPECT_EQ(zeltorgpu_resolve("abcdefghijk#libSceGpuProbe"), nullptr) << "empty registry";
    EXPECT_EQ(runtime_resolve("abcdefghijk#libSceGpuProbe", false), 0u);

    Core::Loader::SymbolsResolver resolver;
    resolver.AddSymbol("abcdefghijk", "libSceGpuProbe", "libSceGpuProbe", Core::Loader::SymbolType::Function,
                       reinterpret_cast<const void*>(&Served));
    // Same NID as the entry above under another library, so the order of adding decides which one
    // is found.
    resolver.AddSymbol("abcdefghijk", "libSceOther", "libSceOther", Core::Loader::SymbolType::Function,
                       reinterpret_cast<const void*>(&ServedLater));
    // strlen's NID: the runtime core serves it before any module, so the registry's entry must never win.
    resolver.AddSymbol("j4ViWNHEgww", "libc", "libc", Core::Loader::SymbolType::Function,
                       reinterpret_cast<const void*>(&Decoy));
    // The repeated NID is counted too; it is kept and not merged with the first entry.
    EXPECT_EQ(zeltorgpu_symbol_count(), 3u);

    const void* served = reinterpret_cast<const void*>(&Served);
    EXPECT_EQ(zeltorgpu_resolve("abcdefghijk#libSceGpuProbe"), served);
    EXPECT_EQ(zeltorgpu_resolve("abcdefghijk#libSceOther"), served) << "the library plays no part; first one wins";
    EXPECT_EQ(zeltorgpu_resolve("abcdefghijk"), served) << "a name without '#' is matched whole";
    // Ten characters against a stored eleven: a matching beginning is not enough.
    EXPECT_EQ(zeltorgpu_resolve("abcdefghij#libSceGpuProbe"), nullptr) << "lengths must match";
    EXPECT_EQ(zeltorgpu_resolve(nullptr), nullptr);

    EXPECT_EQ(runtime_resolve("abcdefghijk#libSceGpuProbe", false), reinterpret_cast<uintptr_t>(served));
    // No entry was added under this library, yet the NID alone finds the function through the
    // runtime as well.
    EXPECT_EQ(runtime_resolve("abcdefghijk#libScePosix", false), reinterpret_cast<uintptr_t>(served));
    EXPECT_EQ(runtime_resolve("j4ViWNHEgww#libc", false), reinterpret_cast<uintptr_t>(&guest_strlen));
}

// ---- Settings seen through the bridge ---------------------------------------------------------------------------

TEST(BridgeSettings, QueriesReportTheLiveSettings) {
    // Starts from the defaults so that values left by another test can't show through, and
    // restores them below because the settings are shared by the process.
    ZeltorSettings::RestoreDefaults();
    ZeltorSettings::Set("vibration", "35");
    ZeltorSettings::Set("pad_speaker", "0");
    ZeltorSettings::Set("mouse_sens", "2.5");
    ZeltorSettings::Set("mouse_turn_boost", "9");
    ZeltorSettings::Set("mouse_invert", "1");
    ZeltorSettings::Set("pad_dead_zone", "15");
    ZeltorSettings::Set("quick_menu", "0");
    ZeltorSettings::Set("prompt_style", "2");
    EXPECT_EQ(zeltorgpu_vibration_percent(), 35u);
    EXPECT_EQ(zeltorgpu_pad_speaker_percent(), 0u);
    ZeltorInputSettings input{};
    zeltorgpu_input_settings(&input);
    EXPECT_FLOAT_EQ(input.mouse_sens, 2.5f);
    EXPECT_FLOAT_EQ(input.mouse_turn_boost, 9.0f);
    EXPECT_EQ(input.mouse_invert, 1u);
    // The setting is a percentage and the bridge reports a fraction: 15 becomes 0.15.
    EXPECT_FLOAT_EQ(input.pad_dead_zone, 0.15f);
    EXPECT_EQ(input.quick_menu, 0u);
    EXPECT_EQ(input.prompt_style, 2u);
    // A null destination must be accepted and simply ignored.
    zeltorgpu_input_settings(nullptr);
    // Pins the struct's size, so an added field or padding stops the build until both sides of the
    // interface are looked at.
    static_assert(sizeof(ZeltorInputSettings) == 24, "six 4-byte fields");

    ZeltorSettings::RestoreDefaults();
    EXPECT_EQ(zeltorgpu_post_effects_off(), 0u) << "all effects on at start by default";
}

// ---- Without a window -------------------------------------------------------------------------------------------

TEST(BridgeNoWindow, TextEntryAndChoicesAnswerNoWindow) {
    // Everything below depends on there being no window, so the test stops here if one exists.
    ASSERT_EQ(g_window.load(), nullptr);
    EXPECT_EQ(zeltorgpu_text_input_begin("abc", "Name"), 0u);
    char buffer[8] = "keep";
    // The answer 2 comes with the buffer untouched, so a caller's text survives a poll when no
    // entry was begun.
    EXPECT_EQ(zeltorgpu_text_input_poll(buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "keep");

    const char* items[] = {"one", "two"};
    // Compared with its own earlier value instead of with 0, so the check holds even if a list was
    // begun before this test.
    const uint64_t begun = ZeltorOverlay::LastChoice().begun;
    EXPECT_EQ(zeltorgpu_choice_begin("Save", items, nullptr, 2, 0), 0u);
    EXPECT_EQ(ZeltorOverlay::LastChoice().begun, begun) << "nothing opened";
    EXPECT_EQ(zeltorgpu_choice_poll(), -1) << "no list begun: the value it starts with";
}

TEST(BridgeMouse, ConfigureReturnsThePreviousSwitch) {
    EXPECT_EQ(zeltorgpu_mouse_configure(5), 0) << "off at first";
    EXPECT_TRUE(Frontend::Mouse().enabled.load());
    // Any non-zero argument switches mouse look on, and the previous state comes back as 0 or 1:
    // after configuring with 5 the answer is 1, not 5.
    EXPECT_EQ(zeltorgpu_mouse_configure(1), 1);
    EXPECT_EQ(zeltorgpu_mouse_configure(0), 1);
    EXPECT_EQ(zeltorgpu_mouse_configure(0), 0);
}

TEST(BridgeMouse, SampleTakesMotionAndWheelButKeepsButtons) {
    Frontend::MouseLook& mouse = Frontend::Mouse();
    {
        // Held in a scope of its own, so the lock is released before the bridge is called on the
        // same thread.
        std::lock_guard lock(mouse.mutex);
        mouse.dx = 3.5f;
        mouse.dy = -2.0f;
        mouse.buttons = 1 | 4;
        mouse.wheel = -2;
    }
    float dx = 0, dy = 0;
    int32_t buttons = 0, wheel = 0;
    EXPECT_EQ(zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel), 0) << "not captured without a window";
    EXPECT_FLOAT_EQ(dx, 3.5f);
    EXPECT_FLOAT_EQ(dy, -2.0f);
    EXPECT_EQ(buttons, 5);
    EXPECT_EQ(wheel, -2);
    // Motion and wheel are amounts since the last sample, so a second read finds 0. Buttons are a
    // state, so the mask 1 | 4 = 5 is reported again.
    EXPECT_EQ(zeltorgpu_mouse_sample(&dx, &dy, &buttons, &wheel), 0);
    EXPECT_FLOAT_EQ(dx, 0.0f);
    EXPECT_FLOAT_EQ(dy, 0.0f);
    EXPECT_EQ(buttons, 5) << "buttons stay until released";
    EXPECT_EQ(wheel, 0);
    // Each output is optional; all four may be null at once.
    EXPECT_EQ(zeltorgpu_mouse_sample(nullptr, nullptr, nullptr, nullptr), 0);
}

// ---- Small bridge state -----------------------------------------------------------------------------------------

TEST(BridgeState, GuestImageAndScreenshotRequests) {
    int image = 0;
    zeltorgpu_set_guest_image(&image);
    EXPECT_EQ(ZeltorGuestImage::base.load(), &image);

    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), 0u);
    VideoCore::RequestScreenshot(0);
    VideoCore::RequestScreenshot(1);
    VideoCore::RequestScreenshot(2);
    // Three requests leave two pending. This count is 0 and the game-only count is 2, so kinds 1
    // and 2 both land there. Reading takes the requests away, which the last read of 0 confirms.
    EXPECT_EQ(VideoCore::ConsumeWithOverlaysScreenshotRequests(), 0u);
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 2u) << "kind 0 asks for nothing";
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), 0u);
    EXPECT_FALSE(VideoCore::IsRenderDocLoaded());
}

TEST(BridgeState, OverlayQueriesAndCameraCells) {
    EXPECT_EQ(zeltorgpu_overlay_captures_input(), 0);
    // Without an overlay the request must be dropped, not remembered, so input is still not
    // captured afterwards.
    zeltorgpu_quick_menu_open();
    EXPECT_EQ(zeltorgpu_overlay_captures_input(), 0) << "no overlay set up: no quick menu";

    // The cells get the settings at once: the FOV percentage as radians per degree, the shake switch as 0 or 1.
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    struct Case {
        int fov;
        bool shake;
        float fov_cell;
        int32_t shake_cell;
    };
    // 100 percent is pi / 180 = 0.017453292, and 80 percent is 0.8 times that, 0.0139626336.
    for (const Case& c : {Case{100, true, 0.017453292f, 1}, Case{80, false, 0.0139626336f, 0}}) {
        // Changed through the reference to the live settings and before the cells are registered,
        // because registering is what writes the current values.
        settings.fov = c.fov;
        settings.camera_shake = c.shake;
        // Start values that match no expected result, so a cell that was not written can't pass.
        float fov = 1.25f;
        int32_t shake = 7;
        zeltorgpu_fov_register(&fov);
        zeltorgpu_camera_shake_register(&shake);
        EXPECT_FLOAT_EQ(fov, c.fov_cell) << c.fov;
        EXPECT_EQ(shake, c.shake_cell);
    }
    // A hook that found no cell registers null, which is ignored.
    zeltorgpu_camera_shake_register(nullptr);
    zeltorgpu_fov_register(nullptr);
    ZeltorSettings::RestoreDefaults();
}

// ---- Window helpers that need no display ------------------------------------------------------------------------

TEST(WindowText, BackspaceRemovesWholeCharacters) {
    // Text is UTF-8, where a character is a lead byte followed by continuation bytes. For
    // "x\xE2\x80\x94" the bytes 94, 80 and E2 must all go, leaving "x"; removing only one would
    // leave a broken sequence. Empty text stays empty.
    struct {
        const char* before;
        const char* after;
    } const cases[] = {
        {"", ""},
        {"a", ""},
        {"ab", "a"},
        {"a\xC3\xA9", "a"},              // é, two bytes
        {"\xC3\xA9", ""},                // only a two-byte character
        {"x\xE2\x80\x94", "x"},          // em dash, three bytes
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80"},  // the last character only
        {"\xF0\x9F\x98\x80", ""},        // four bytes
    };
    for (const auto& c : cases) {
        std::string text = c.before;
        Frontend::RemoveLastCharacter(text);
        EXPECT_EQ(text, c.after) << "from \"" << c.before << "\"";
    }
}

TEST(WindowRefresh, RatesRoundToWholeHertz) {
    EXPECT_EQ(Frontend::RoundRefreshRate(59.94f), 60u);
    EXPECT_EQ(Frontend::RoundRefreshRate(144.0f), 144u);
    EXPECT_EQ(Frontend::RoundRefreshRate(50.0f), 50u);
    // An exact half goes up: 74.5 gives 75, where rounding halves to even would give 74.
    EXPECT_EQ(Frontend::RoundRefreshRate(74.5f), 75u);
    // Zero and negative rates are no usable refresh rate and fall back to 60.
    EXPECT_EQ(Frontend::RoundRefreshRate(0.0f), 60u);
    EXPECT_EQ(Frontend::RoundRefreshRate(-1.0f), 60u);
}

}  // namespace
