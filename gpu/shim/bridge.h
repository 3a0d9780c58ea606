// The bridge's process-wide state as the rest of the GPU layer sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

// The SDK version (g_sdk_version) and the loaded game image's base (ZeltorGuestImage::base) that start-up publishes
// live below the bridge, with the kernel helpers and guest memory's face that read them.
#include "core/libraries/kernel/process.h"
#include "core/memory.h"

namespace Frontend {
class WindowSDL;
}

// The one window, null until the window thread has created it (see zeltorgpu_init); never replaced afterwards.
extern std::atomic<Frontend::WindowSDL*> g_window;

namespace Core::Emulator {
// Fills the game-information record (Common::ElfInfo) once: serial (null: "UNKNOWN"), title (null: empty), SDK
// version and param.sfo attribute word.
void FillElfInfo(const char* title_id, const char* title, uint32_t sdk_version, uint32_t attributes);
}  // namespace Core::Emulator
