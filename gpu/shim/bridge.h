// The bridge's process-wide state as the rest of the GPU layer sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace Frontend {
class WindowSDL;
}

// The one window, null until the window thread has created it (see zeltorgpu_init); never replaced afterwards.
extern std::atomic<Frontend::WindowSDL*> g_window;

// The SDK version the game was compiled with, as start-up gave it to zeltorgpu_init.
extern std::atomic<uint32_t> g_sdk_version;

namespace ZeltorGuestImage {
// The loaded game image, for expressing fault sites as offsets into it; null until start-up publishes it.
extern std::atomic<void*> base;
}  // namespace ZeltorGuestImage

namespace Core::Emulator {
// Fills the game-information record (Common::ElfInfo) once: serial (null: "UNKNOWN"), title (null: empty), SDK
// version and param.sfo attribute word.
void FillElfInfo(const char* title_id, const char* title, uint32_t sdk_version, uint32_t attributes);
}  // namespace Core::Emulator
