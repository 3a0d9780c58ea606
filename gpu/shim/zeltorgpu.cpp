// The bridge: the runtime layer's only way into the GPU layer.
#include "gpu/shim/zeltorgpu.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL3/SDL_init.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/signal_context.h"
#include "common/switches.h"
#include "common/upcalls.h"
#include "common/zeltor_write_log.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/gnmdriver/gnm_exports.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "overlay/zeltor_overlay.h"
#include "gpu/shim/bridge.h"
#include "common/signal_dispatch.h"
#include "gpu/shim/window.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_start.h"

// Written once by the window thread's callback and read by the text, choice and pointer functions,
// which give their "no window" answer while it is null. Being atomic, it can be read there without
// g_window_mutex.
std::atomic<Frontend::WindowSDL*> g_window{nullptr};

namespace {

std::mutex g_window_mutex;
std::condition_variable g_window_cv;
// Guarded by g_window_mutex. zeltorgpu_init waits on this flag, not on the pointer, so the
// callback ends the wait whatever pointer it hands over.
bool g_window_ready = false;

}  // namespace

namespace Core::Emulator {

// Null texts are replaced here, before anything can build a string from them. The third argument
// is passed empty.
void FillElfInfo(const char* title_id, const char* title, uint32_t sdk_version, uint32_t attributes) {
    Common::ElfInfo::Instance().Fill(title_id ? title_id : "UNKNOWN", title ? title : "", "", sdk_version, attributes);
}

}  // namespace Core::Emulator

extern "C" {

void zeltorgpu_connect_runtime(const ZeltorRuntimeCalls* calls) {
    if (calls) Upcall::ConnectRuntime(*calls);
}

void zeltorgpu_register_kernel() {
    // The GPU layer's view of guest memory and of the switched-off optimisations is the runtime's own.
    Common::GuestMemory::SetRegionQuery(Upcall::MemoryRegion);
    Common::GuestMemory::SetDisabledOptimizationsQuery(Upcall::DisabledOptimizationsMask);
    Libraries::Kernel::StartKernelService();
    // The resolver ends with this call. Later lookups go through Core::Loader::FindSymbol and
    // SymbolCount, which take no resolver.
    Core::Loader::SymbolsResolver resolver;
    // The event queues' posix calls set the game's errno.
    Libraries::Kernel::SetEqueueErrnoSource(&Libraries::Kernel::__Error);
    Libraries::Kernel::RegisterEventQueue(&resolver);
    Libraries::AvPlayer::RegisterLib(&resolver);
}

const char* zeltorgpu_switch(const char* name) {
    return name != nullptr ? Common::SwitchByName(name) : nullptr;
}

void zeltorgpu_reread_switches() {
    Common::RereadSwitches();
}

int zeltorgpu_init(const ZeltorGpuConfig* config) {
    static std::atomic<bool> started{false};
    // The null test comes first, so a null record does not use up the single start. The exchange
    // lets just one of two simultaneous callers see false.
    ASSERT_MSG(config != nullptr && !started.exchange(true), "zeltorgpu_init needs a start record and runs once");

    // Runs before the window thread exists, so that thread finds the loaded values and the start
    // snapshots in place.
    ZeltorSettings::Load();
    g_sdk_version.store(config->sdk_version);
    // Code that reads the variable later (frame capture, the DLSS plug-in loader) sees the runtime's user directory,
    // and so do the user paths (screenshots among them): the tree built at process start knew only the variable.
    if (config->user_dir && !Common::Switch("ZELTOR_GPU_USER_DIR")) {
        // SDL_setenv_unsafe changes the process environment without locking, so it has to come
        // before the window thread is created below.
        SDL_setenv_unsafe("ZELTOR_GPU_USER_DIR", config->user_dir, 1);
        // Common::Switch answers from values read earlier; without a second reading the new
        // variable would stay unseen.
        Common::RereadSwitches();
    }
    Common::CheckSwitches();
    Core::Emulator::FillElfInfo(config->title_id, config->title, config->sdk_version, config->attributes);

    // The title goes in as a std::string, so the thread owns its copy and does not depend on the
    // caller's record after this function returns.
    std::thread window_thread(Frontend::RunWindowThread, static_cast<int32_t>(config->window_width),
                              static_cast<int32_t>(config->window_height),
                              std::string(config->title ? config->title : "Brannikor"),
                              [](Frontend::WindowSDL* window) {
                                  // The flag changes under the mutex the waiter holds while
                                  // testing it, so the notification cannot slip in between that
                                  // test and the sleep and be lost.
                                  std::lock_guard lock(g_window_mutex);
                                  g_window.store(window);
                                  g_window_ready = true;
                                  g_window_cv.notify_all();
                              });
    // Nothing joins this thread. Without the detach, destroying the still joinable std::thread at
    // the end of this function would terminate the process.
    window_thread.detach();
    {
        std::unique_lock lock(g_window_mutex);
        // The predicate covers a callback that ran before the wait began, as well as spurious
        // wake-ups.
        g_window_cv.wait(lock, [] { return g_window_ready; });
    }
    // Made once the window stands: a run that finds no display stops before it leaves a user tree behind.
    if (std::string error; !Common::FS::UseUserBase(Common::FS::DefaultUserBase(), error)) {
        std::fprintf(stderr, "ERROR: cannot create the GPU user directory %s: %s\n",
                     Common::FS::DefaultUserBase().c_str(), error.c_str());
        // On this path the driver and video-out libraries stay unregistered, while the window
        // thread runs on and `started` stays set, so calling again is no retry.
        return 1;
    }

    Core::Loader::SymbolsResolver resolver;
    Libraries::GnmDriver::RegisterLib(&resolver);
    Libraries::VideoOut::RegisterLib(&resolver);
    return 0;
}

void zeltorgpu_register_symbols() {
    Core::Loader::SymbolsResolver resolver;
    Libraries::GnmDriver::RegisterExports(&resolver);
    Libraries::VideoOut::RegisterExports(&resolver);
}

void zeltorgpu_report_pipeline_cache() {
    Vulkan::ReportPipelineCacheAtExit();
}

void zeltorgpu_report_video_out() {
    Libraries::VideoOut::ReportFlipsAtExit();
}

void zeltorgpu_set_guest_image(void* base) {
    ZeltorGuestImage::base.exchange(base);
}

uint32_t zeltorgpu_symbol_count() {
    return Core::Loader::SymbolCount();
}

const void* zeltorgpu_resolve(const char* nid) {
    if (!nid) return nullptr;
    return reinterpret_cast<const void*>(Core::Loader::FindSymbol(nid));
}

int zeltorgpu_handle_fault(void* exception_pointers, void* address) {
    return Core::SignalDispatch::Instance().Dispatch(exception_pointers, address) ? 1 : 0;
}

void zeltorgpu_dump_guest_writes(void* exception_pointers) {
    // The cast is unchecked: a non-null pointer must point to a Common::FaultContext.
    if (exception_pointers) ZeltorWriteLog::Dump(*static_cast<const Common::FaultContext*>(exception_pointers));
}

uint32_t zeltorgpu_vibration_percent() {
    // Clamped while still signed: -5 gives 0 and 130 gives 100, whereas casting -5 first would
    // give a huge percentage.
    return static_cast<uint32_t>(std::clamp(ZeltorSettings::Get().vibration.load(), 0, 100));
}

uint32_t zeltorgpu_pad_speaker_percent() {
    return static_cast<uint32_t>(std::clamp(ZeltorSettings::Get().pad_speaker.load(), 0, 100));
}

// Each field is loaded on its own, so a menu change during the call can give a mix of old and new
// values.
void zeltorgpu_input_settings(ZeltorInputSettings* settings) {
    if (!settings) return;
    const ZeltorSettings::Values& v = ZeltorSettings::Get();
    settings->mouse_sens = v.mouse_sens.load();
    settings->mouse_turn_boost = static_cast<float>(v.mouse_turn_boost.load());
    settings->mouse_invert = v.mouse_invert.load() ? 1 : 0;
    // Percent to fraction: 15 becomes 0.15. There is no clamp here, so the range is that of the
    // stored setting.
    settings->pad_dead_zone = static_cast<float>(v.pad_dead_zone.load()) / 100.0f;
    settings->quick_menu = v.quick_menu.load() ? 1 : 0;
    settings->prompt_style = static_cast<uint32_t>(std::clamp(v.prompt_style.load(), 0, 2));
}

// Reads the start snapshot, not the live switches, so a menu change shows here only after a
// restart. With the second and fourth effects off, bits 1 and 3 are set and the result is 10.
uint32_t zeltorgpu_post_effects_off() {
    const ZeltorSettings::Values& v = ZeltorSettings::Get();
    uint32_t off = 0;
    for (size_t i = 0; i < v.effects_at_start.size(); ++i)
        if (!v.effects_at_start[i].load()) off |= 1u << i;
    return off;
}

void zeltorgpu_quick_menu_open() {
    ZeltorOverlay::OpenQuickMenu();
}

uint8_t zeltorgpu_overlay_captures_input() {
    return ZeltorOverlay::CapturesInput() ? 1 : 0;
}

void zeltorgpu_fov_register(float* cell) {
    ZeltorOverlay::SetFovCell(cell);
}

void zeltorgpu_camera_shake_register(int32_t* cell) {
    ZeltorOverlay::SetShakeCell(cell);
}

uint32_t zeltorgpu_text_input_begin(const char* text, const char* title) {
    Frontend::WindowSDL* window = g_window.load();
    if (!window) return 0;
    window->BeginTextInput(text ? text : "", title ? title : "Text");
    return 1;
}

int zeltorgpu_text_input_poll(char* buffer, size_t capacity) {
    Frontend::WindowSDL* window = g_window.load();
    // The buffer is left untouched on this path, so callers must check the state before reading
    // it.
    if (!window) return Frontend::TextCancelled;
    std::string text;
    const int32_t state = window->PollTextInput(text);
    // A zero capacity must not get past this test, because capacity - 1 would wrap around. With
    // capacity 8 and ten bytes of text, seven are copied and the terminator lands at index 7. The
    // state is returned even without a buffer.
    if (buffer && capacity > 0) {
        const size_t n = std::min(capacity - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return state;
}

uint32_t zeltorgpu_choice_begin(const char* title, const char* const* items, const char* const* pictures, int count,
                                int initial) {
    // The sign is tested before the conversion to size_t, where a negative count would become an
    // enormous vector size.
    if (count <= 0 || !g_window.load()) return 0;
    const size_t n = static_cast<size_t>(count);
    // One image per item: a missing or unreadable picture leaves its slot default-constructed, so
    // pictures and texts keep the same indices.
    std::vector<ZeltorPng::Image> images(n);
    if (pictures) {
        for (size_t i = 0; i < n; ++i) {
            if (pictures[i] && !ZeltorPng::LoadRgba(pictures[i], images[i]))
                LOG_WARNING("Lib.SaveDataDialog", "save list: no picture from {}", pictures[i]);
        }
    }
    // Copies of the caller's strings, so its arrays need not outlive the call. A null item stays
    // as an empty text, which keeps later indices in step with the caller's array.
    std::vector<std::string> texts(n);
    for (size_t i = 0; i < n; ++i)
        if (items && items[i]) texts[i] = items[i];
    ZeltorOverlay::BeginChoice(title ? title : "", std::move(texts), std::move(images), initial);
    return 1;
}

int zeltorgpu_choice_poll() {
    return ZeltorOverlay::PollChoice();
}

uint8_t zeltorgpu_mouse_configure(int enable) {
    // The exchange sets the new switch and fetches the old one in a single step, so a caller can
    // restore what it found.
    return Frontend::Mouse().enabled.exchange(enable != 0) ? 1 : 0;
}

uint8_t zeltorgpu_mouse_sample(float* dx, float* dy, int32_t* buttons, int32_t* wheel) {
    Frontend::MouseLook& mouse = Frontend::Mouse();
    {
        // Reading and clearing share one lock, so motion added under it in between cannot be lost
        // or counted twice. Motion and wheel are cleared even when their outputs are null; the
        // buttons are a held state and stay.
        std::lock_guard lock(mouse.mutex);
        if (dx) *dx = mouse.dx;
        if (dy) *dy = mouse.dy;
        if (buttons) *buttons = mouse.buttons;
        if (wheel) *wheel = mouse.wheel;
        mouse.dx = 0.0f;
        mouse.dy = 0.0f;
        mouse.wheel = 0;
    }
    return mouse.captured.load() ? 1 : 0;
}

const bool* zeltorgpu_keyboard_state() {
    // The array belongs to SDL and must not be freed.
    return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(nullptr) : nullptr;
}

uint8_t zeltorgpu_window_pointer(float* x, float* y, int32_t* width, int32_t* height) {
    Frontend::WindowSDL* window = g_window.load();
    // Without a window the outputs are not written.
    return window && window->PointerInWindow(x, y, width, height) ? 1 : 0;
}

}  // extern "C"
