/*
 * Brings Vulkan up to a usable instance and supplies what hangs on it: the surface, the message
 * callback and object names. CreateInstance drives the first half, feeding the layer list into the
 * extension list and both into instance creation. Vulkan calls go through the default dispatcher,
 * which CreateInstance fills in two stages, so surfaces, the messenger and object names must come
 * after it. Missing optional layers and extensions are dropped with a log line, while a missing
 * loader, too old a version or a failed creation stops the process.
 */
#include "video_core/renderer_vulkan/device/vk_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/ranges.h>

#include "common/upcalls.h"
#include "common/env.h"
#include "common/path_util.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"
#include "video_core/renderer_vulkan/device/vk_settings.h"

// After every other header: Xlib's macros (None, Bool, Status) clash with ordinary names.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always

// Defines the storage of the default dispatcher, which must exist exactly once in the program.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace Frontend {

WindowSystemInfo GetWindowSystemInfo(const RenderWindow& window) {
    // The native window handle travels as a pointer-sized value; CreateSurface casts it back to an
    // X11 window id.
    return WindowSystemInfo{
        .display_connection = window.GetDisplayHandle(),
        .render_surface = reinterpret_cast<void*>(window.GetWindowHandle()),
        .render_surface_scale = window.GetScale(),
        .type = window.GetSystemType(),
    };
}

}  // namespace Frontend

namespace Vulkan {
namespace {

// Packed with the major number above the minor and the minor above the patch, so a plain integer
// comparison orders versions.
constexpr uint32_t kRequiredApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);

bool HasExtension(const std::vector<vk::ExtensionProperties>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [name](const vk::ExtensionProperties& p) { return std::string_view(p.extensionName) == name; });
}

vk::detail::DynamicLoader& Loader() {
    // Loaded on first use and kept for the life of the process: every entry point is reached through it.
    static vk::detail::DynamicLoader dl;
    // The library is opened once, but this check runs on each call.
    CheckLoaderLoaded(dl, "libvulkan.so.1");
    return dl;
}

std::string JoinNames(const std::vector<const char*>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

void CheckLoaderLoaded(const vk::detail::DynamicLoader& loader, std::string_view library_name) {
    ASSERT_MSG(loader.success(), "Could not load the Vulkan loader library {}; Vulkan is not available",
               library_name);
}

// Sorts messages into the three levels that DebugUtilsCallback tells apart. Verbose and info
// messages both land on Debug, and warnings on Info together with any unknown severity, so only
// real errors are logged as errors.
Common::Log::Level DebugMessageLevel(vk::DebugUtilsMessageSeverityFlagBitsEXT severity) {
    switch (severity) {
    case vk::DebugUtilsMessageSeverityFlagBitsEXT::eVerbose:
    case vk::DebugUtilsMessageSeverityFlagBitsEXT::eInfo:
        return Common::Log::Level::Debug;
    case vk::DebugUtilsMessageSeverityFlagBitsEXT::eError:
        return Common::Log::Level::Error;
    case vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning:
    default:
        return Common::Log::Level::Info;
    }
}

// Collects candidates first and prunes them against the loader's list at the end. The returned
// pointers refer to string literals, so nobody has to own or free them. A failed query gives an
// empty list, without even the surface extensions.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type, bool enable_debug_utils) {
    const auto [result, properties] = vk::enumerateInstanceExtensionProperties();
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR("Render.Vulkan", "Failed to query extension properties: {}", ResultName(result));
        return {};
    }

    std::vector<const char*> extensions;
    if (window_type != Frontend::WindowSystemType::None) {
        switch (window_type) {
        case Frontend::WindowSystemType::Windows:
            extensions.push_back("VK_KHR_win32_surface");
            break;
        case Frontend::WindowSystemType::X11:
            extensions.push_back(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
            break;
        // Another window type is only logged here; CreateSurface is where it stops the process.
        default:
            LOG_ERROR("Render.Vulkan", "Presentation not supported on this platform");
            break;
        }
        // The window system's own surface extension depends on this one, so both are asked for
        // together. Without a window neither is.
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    }
    if (EmulatorSettingsImpl::IsHdrAllowed())
        extensions.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
    if (enable_debug_utils)
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    // Instance creation fails as a whole when one requested extension is unknown, so missing ones
    // are taken out beforehand.
    std::erase_if(extensions, [&properties](const char* name) {
        if (HasExtension(properties, name))
            return false;
        LOG_INFO("Render.Vulkan", "Candidate instance extension {} is not available", name);
        return true;
    });
    return extensions;
}

std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    const auto [result, properties] = vk::enumerateInstanceLayerProperties();
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR("Render.Vulkan", "Failed to query layer properties: {}", ResultName(result));
        return {};
    }

    std::vector<const char*> layers;
    if (enable_validation)
        layers.push_back(VALIDATION_LAYER_NAME);
    if (enable_crash_diagnostic)
        layers.push_back(CRASH_DIAGNOSTIC_LAYER_NAME);

    // An unknown layer would make instance creation fail too. Its absence is logged as an error
    // because somebody switched it on, whereas a missing extension candidate is only worth an info
    // line.
    std::erase_if(layers, [&properties](const char* name) {
        const bool found = std::any_of(properties.begin(), properties.end(), [name](const vk::LayerProperties& p) {
            return std::string_view(p.layerName) == name;
        });
        if (!found)
            LOG_ERROR("Render.Vulkan", "Requested layer {} is not available", name);
        return !found;
    });
    return layers;
}

std::vector<const char*> GetLayerExtensions(std::vector<const char*> extensions,
                                            const std::vector<const char*>& layers) {
    // Remembered as a flag and not appended inside the loop, so two layers offering the extension
    // still add its name only once.
    bool any_settings = false;
    for (const char* layer : layers) {
        // The enhanced call repeats the two-call enumeration while the loader answers "incomplete".
        const auto [result, properties] = vk::enumerateInstanceExtensionProperties(std::string(layer));
        if (result != vk::Result::eSuccess)
            LOG_ERROR("Render.Vulkan", "Failed to query extension properties of {}: {}", layer, ResultName(result));
        if (HasExtension(properties, VK_EXT_LAYER_SETTINGS_EXTENSION_NAME))
            any_settings = true;
        else
            LOG_ERROR("Render.Vulkan", "Settings for layer {} not available.", layer);
    }
    if (any_settings)
        extensions.push_back(VK_EXT_LAYER_SETTINGS_EXTENSION_NAME);
    return extensions;
}

vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic) {
    LOG_INFO("Render.Vulkan", "Creating vulkan instance");

    auto& dl = Loader();
    // First stage: without an instance only the global functions can be resolved, those that
    // enumerate and create. The version, layer and extension queries below already need them.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(dl.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr"));

    uint32_t available_version = VK_MAKE_API_VERSION(0, 1, 0, 0);
    // A Vulkan 1.0 loader has no such entry point, so a null pointer leaves the 1.0 assumed above,
    // which then fails the version check.
    if (VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion) {
        const auto [result, version] = vk::enumerateInstanceVersion();
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}", ResultName(result));
        available_version = version;
    }
    // The message unpacks the version by hand: 1.3.0 is 4206592, which shifted right by 22 gives
    // 1, and shifted right by 12 gives 1027, whose low ten bits are 3.
    ASSERT_MSG(available_version >= kRequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3, available_version >> 22,
               (available_version >> 12) & 0x3ff);

    // Layers are settled first because GetLayerExtensions may only ask those that survived the
    // pruning. Debug utils are requested whether or not validation is on, so messages and object
    // names do not depend on it.
    const std::vector<const char*> layers = GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true);
    extensions = GetLayerExtensions(std::move(extensions), layers);
    // These names are added after the pruning and are not compared with the loader's list here.
    if (Dlss* dlss = Dlss::Get())
        dlss->AppendInstanceExtensions(extensions);

    LOG_INFO("Render.Vulkan", "Enabled instance extensions: {}", JoinNames(extensions));
    LOG_INFO("Render.Vulkan", "Enabled instance layers: {}", JoinNames(layers));

    static const std::string crash_diagnostic_path =
        Common::FS::GetUserPathString(Common::FS::PathType::LogDir);
    // Settings are passed by address and read as 32-bit Vulkan booleans, so these are not C++
    // bools, and they must stay alive until the instance has been created.
    const vk::Bool32 enable_sync = EmulatorSettingsImpl::IsVkValidationSyncEnabled() ? VK_TRUE : VK_FALSE;
    const vk::Bool32 enable_true = VK_TRUE;
    const vk::Bool32 enable_false = VK_FALSE;
    // A string setting points to an array of C strings, here of length one; hence the address of
    // this pointer is passed below, not the pointer itself.
    const char* output_path = crash_diagnostic_path.c_str();
    using Type = vk::LayerSettingTypeEXT;
    const auto setting = [](const char* layer, const char* name, Type type, const void* value) {
        return vk::LayerSettingEXT(layer, name, type, 1, value);
    };
    // The whole table is handed over whichever layers are enabled. The two synchronisation entries
    // follow the user's setting, and the GPU-assisted checks are all switched off.
    const std::array<vk::LayerSettingEXT, 12> layer_settings{
        setting(VALIDATION_LAYER_NAME, "validate_core", Type::eBool32, &enable_true),
        setting(VALIDATION_LAYER_NAME, "validate_sync", Type::eBool32, &enable_sync),
        setting(VALIDATION_LAYER_NAME, "syncval_submit_time_validation", Type::eBool32, &enable_sync),
        setting(VALIDATION_LAYER_NAME, "gpuav_enable", Type::eBool32, &enable_false),
        setting(VALIDATION_LAYER_NAME, "gpuav_descriptor_checks", Type::eBool32, &enable_false),
        setting(VALIDATION_LAYER_NAME, "gpuav_buffers_validation", Type::eBool32, &enable_false),
        setting(VALIDATION_LAYER_NAME, "gpuav_indirect_draws_buffers", Type::eBool32, &enable_false),
        setting(VALIDATION_LAYER_NAME, "gpuav_indirect_dispatches_buffers", Type::eBool32, &enable_false),
        setting(VALIDATION_LAYER_NAME, "gpuav_indirect_trace_rays_buffers", Type::eBool32, &enable_false),
        setting(VALIDATION_LAYER_NAME, "gpuav_buffer_copies", Type::eBool32, &enable_false),
        setting("lunarg_crash_diagnostic", "output_path", Type::eString, &output_path),
        setting("lunarg_crash_diagnostic", "sync_after_commands", Type::eBool32, &enable_true),
    };

    // The API version passed on is the one the loader reported, which may be above the required
    // 1.3.
    const vk::ApplicationInfo application_info("Halvane", VK_MAKE_VERSION(1, 0, 0), "Halvane Vulkan",
                                               VK_MAKE_VERSION(1, 0, 0), available_version);
    // The chain links the settings into the instance info's `pNext`, where the layers look for
    // them.
    const vk::StructureChain<vk::InstanceCreateInfo, vk::LayerSettingsCreateInfoEXT> create_info{
        vk::InstanceCreateInfo({}, &application_info, layers, extensions),
        vk::LayerSettingsCreateInfoEXT(layer_settings),
    };
    auto [result, instance] = vk::createInstanceUnique(create_info.get<vk::InstanceCreateInfo>());
    const auto settings_extension = std::find_if(extensions.begin(), extensions.end(), [](const char* name) {
        return std::strcmp(name, VK_EXT_LAYER_SETTINGS_EXTENSION_NAME) == 0;
    });
    // Retried only when the settings extension was really among those requested; any other
    // failure, or a second one, ends in the assertion below.
    if (result == vk::Result::eErrorExtensionNotPresent && settings_extension != extensions.end()) {
        // A loader older than the layers filters the layer's settings extension out of instance creation: the
        // layers then run with their own defaults.
        LOG_WARNING("Render.Vulkan",
                    "The Vulkan loader refused {}: the layers run with their default settings "
                    "(VK_LOADER_DISABLE_INST_EXT_FILTER=1 lets it pass)",
                    VK_EXT_LAYER_SETTINGS_EXTENSION_NAME);
        extensions.erase(settings_extension);
        // A fresh structure is needed: the first one still holds the old extension count and has
        // the settings chained to it.
        const vk::InstanceCreateInfo plain({}, &application_info, layers, extensions);
        auto retried = vk::createInstanceUnique(plain);
        result = retried.result;
        instance = std::move(retried.value);
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}", ResultName(result));

    // Second stage: with the instance known, the instance and device functions can be resolved.
    // Until this has run, the surface, messenger and naming entry points are not available.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance);
    // A structured binding is not moved implicitly on return, and the unique handle cannot be
    // copied.
    return std::move(instance);
}

vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::RenderWindow& window) {
    return CreateSurface(instance, Frontend::GetWindowSystemInfo(window));
}

vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& info) {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // Looked up by hand through the instance. The result is null when the Xlib surface extension
    // was not enabled, and control then falls through to the stop below.
    const auto create_xlib = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (info.type == Frontend::WindowSystemType::X11 && create_xlib != nullptr) {
        VkXlibSurfaceCreateInfoKHR create_info{};
        create_info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
        create_info.dpy = static_cast<Display*>(info.display_connection);
        // An X11 window is an integer id, so the pointer is turned back into a number and never
        // dereferenced.
        create_info.window = static_cast<::Window>(reinterpret_cast<uintptr_t>(info.render_surface));
        if (create_xlib(instance, &create_info, nullptr, &surface) != VK_SUCCESS) {
            // A window that went away while the run ends in order is no failure of its own.
            Upcall::AwaitEndIfEnding();
            LOG_CRITICAL("Render.Vulkan", "Failed to initialize X11 surface");
            UNREACHABLE();
        }
    }
    // Reached with a null surface when the window is not an X11 one or the entry point is missing;
    // a failed creation has already stopped above.
    if (surface == VK_NULL_HANDLE) {
        LOG_CRITICAL("Render.Vulkan", "Presentation not supported on this platform");
        UNREACHABLE();
    }
    return vk::SurfaceKHR(surface);
}

vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance) {
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
    // Subscribes to all severities and leaves the filtering to the log, which sees each message at
    // the level DebugMessageLevel picks.
    const vk::DebugUtilsMessengerCreateInfoEXT create_info(
        {}, Severity::eVerbose | Severity::eInfo | Severity::eWarning | Severity::eError,
        Type::eGeneral | Type::eValidation | Type::ePerformance, &DebugUtilsCallback);
    auto [result, messenger] = instance.createDebugUtilsMessengerEXTUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}", ResultName(result));
    return std::move(messenger);
}

VKAPI_ATTR vk::Bool32 VKAPI_CALL DebugUtilsCallback(vk::DebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    vk::DebugUtilsMessageTypeFlagsEXT /*type*/,
                                                    const vk::DebugUtilsMessengerCallbackDataEXT* callback_data,
                                                    void* /*user_data*/) {
    // The message id name is optional in Vulkan, so a placeholder stands in for it, as for a
    // missing message or missing data.
    const char* id_name = callback_data && callback_data->pMessageIdName ? callback_data->pMessageIdName : "<null>";
    const char* message = callback_data && callback_data->pMessage ? callback_data->pMessage : "<null>";
    switch (DebugMessageLevel(severity)) {
    case Common::Log::Level::Debug:
        LOG_DEBUG("Render.Vulkan", "{}: {}", id_name, message);
        break;
    case Common::Log::Level::Error:
        LOG_ERROR("Render.Vulkan", "{}: {}", id_name, message);
        break;
    default:
        LOG_INFO("Render.Vulkan", "{}: {}", id_name, message);
        break;
    }
    // False lets the Vulkan call that raised the message carry on; true would ask the layer to
    // abort it.
    return VK_FALSE;
}

void SetObjectNameRaw(vk::Device device, vk::ObjectType type, uint64_t handle, const char* name) {
    // A loader without debug utils leaves the entry point null: calling it would crash for the sake of a name.
    if (!VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT)
        return;
    // The handle goes in as a plain 64-bit number, so `type` must match the object it came from;
    // SetObjectName takes both from the handle's class.
    const vk::DebugUtilsObjectNameInfoEXT name_info(type, handle, name);
    const vk::Result result = device.setDebugUtilsObjectNameEXT(name_info);
    if (result != vk::Result::eSuccess)
        LOG_DEBUG("Render.Vulkan", "Could not set object debug name: {}", ResultName(result));
}

}  // namespace Vulkan
