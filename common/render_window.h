// The window as the renderer sees it: its window system and native handles, which the Vulkan device makes its
// surface from, and its pixel size, which the window thread keeps current. The bridge's SDL window (gpu/shim/window.h)
// is one; the renderer needs nothing else of it.
#pragma once

#include <atomic>
#include <cstdint>

namespace Frontend {

enum class WindowSystemType : uint8_t { None = 0, Windows = 1, X11 = 2, Wayland = 3 };

// A window's native display connection, surface handle, scale and window system (type None: headless, null handles).
struct WindowSystemInfo {
    void* display_connection = nullptr;
    void* render_surface = nullptr;  // the X11 window number, HWND or Wayland surface, as a pointer-sized value
    float render_surface_scale = 1.0f;
    WindowSystemType type = WindowSystemType::None;
};

class RenderWindow {
public:
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    // The pixel size. Any thread.
    int32_t GetWidth() const { return width.load(); }
    int32_t GetHeight() const { return height.load(); }
    // The X11 or Wayland display (null on Windows) and the window (X11 window number, HWND or Wayland surface).
    void* GetDisplayHandle() const { return display_handle; }
    uintptr_t GetWindowHandle() const { return window_handle; }
    WindowSystemType GetSystemType() const { return system_kind; }
    float GetScale() const { return scale; }

protected:
    // The window that derives from this sets the handles once it is open, before any other thread sees it.
    RenderWindow(int32_t width_, int32_t height_) : width(width_), height(height_) {}
    ~RenderWindow() = default;

    std::atomic<int32_t> width;
    std::atomic<int32_t> height;
    void* display_handle = nullptr;
    uintptr_t window_handle = 0;
    float scale = 1.0f;
    WindowSystemType system_kind = WindowSystemType::None;
};

}  // namespace Frontend
