// The Vulkan loader, the instance with its layers and extensions, the surface, the messenger and object names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/render_window.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Frontend {

// The window's description from its native handles.
WindowSystemInfo GetWindowSystemInfo(const RenderWindow& window);

}  // namespace Frontend

namespace Vulkan {

inline constexpr const char* VALIDATION_LAYER_NAME = "VK_LAYER_KHRONOS_validation";
inline constexpr const char* CRASH_DIAGNOSTIC_LAYER_NAME = "VK_LAYER_LUNARG_crash_diagnostic";

// The headers' name of a result ("ErrorDeviceLost"), or "invalid ( 0x... )" for a value without one.
std::string ResultName(vk::Result result);

// Stops in an orderly way, naming the library, when the Vulkan loader could not be loaded.
void CheckLoaderLoaded(const vk::detail::DynamicLoader& loader, std::string_view library_name);

// The log level (0 trace .. 5 critical) of a debug-utils message of this severity.
Common::Log::Level DebugMessageLevel(vk::DebugUtilsMessageSeverityFlagBitsEXT severity);

// Surface extensions of the window system, HDR colour spaces, debug utils, less what the loader lacks.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type, bool enable_debug_utils);

// The validation and crash-diagnostic layers asked for, less the ones the loader does not offer.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic);

// Appends "VK_EXT_layer_settings" once when one of the layers offers it.
std::vector<const char*> GetLayerExtensions(std::vector<const char*> extensions,
                                            const std::vector<const char*>& layers);

// Stops the process, naming the result, unless the call succeeded.
inline void Check(vk::Result result) {
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
}

// Loads the loader, checks its instance version (at least 1.3) and creates the instance with the chosen layers,
// extensions and layer settings. The default dispatcher is initialised with the new instance.
vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic);

// The presentation surface of the window (X11 on this host). Not owned: the caller destroys it.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::RenderWindow& window);
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& info);

// The messenger that turns driver and layer messages into GPU log lines.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance);

VKAPI_ATTR vk::Bool32 VKAPI_CALL DebugUtilsCallback(vk::DebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    vk::DebugUtilsMessageTypeFlagsEXT type,
                                                    const vk::DebugUtilsMessengerCallbackDataEXT* callback_data,
                                                    void* user_data);

// Gives a Vulkan object a debug-utils name. Without the debug-utils entry point (a loader without the extension)
// nothing is named; a failed call is logged at debug level only.
void SetObjectNameRaw(vk::Device device, vk::ObjectType type, uint64_t handle, const char* name);

template <typename HandleType>
void SetObjectName(vk::Device device, const HandleType& handle, std::string_view name) {
    const std::string text(name);
    SetObjectNameRaw(device, HandleType::objectType,
                     reinterpret_cast<uint64_t>(static_cast<typename HandleType::CType>(handle)), text.c_str());
}

template <typename HandleType, typename... Args>
void SetObjectName(vk::Device device, const HandleType& handle, fmt::format_string<Args...> format,
                   Args&&... args) {
    SetObjectName(device, handle, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace Vulkan
