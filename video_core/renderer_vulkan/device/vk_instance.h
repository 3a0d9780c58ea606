// The Vulkan device: instance, chosen physical device, logical device with its queues, what the device offers, the
// format table and the memory allocator. Built once by the presenter and read-only afterwards, from every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/render_window.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace AmdGpu {
// Set once while the device is set up: guest multisampled surfaces become single-sampled.
extern bool no_msaa;
}  // namespace AmdGpu

namespace Vulkan {

// Switches that keep AMD-specific device extensions from being requested.
struct AmdPathsOff {
    uint16_t value = 0;  // bit 0: mixed samples; bit 8: shader extensions

    bool MixedSamplesOff() const { return (value & 0x1) != 0; }
    bool ShaderExtOff() const { return (value & 0x100) != 0; }

    // Blank- and comma-separated tokens, case-insensitive: "1"/"all" both, "mixed", "shaderext"; others ignored.
    static AmdPathsOff Parse(const char* text);
    // ZELTOR_AMD_PATHS_OFF, parsed on the first call (which prints the switches that are on).
    static AmdPathsOff Current();
};

using ExtensionList = boost::container::static_vector<const char*, 64>;

// The enabling step: appends `name` when the device offers it exactly, with the "Enabling extension" or
// "Extension {} unavailable." line.
bool EnableExtension(std::span<const std::string> available, ExtensionList& enabled, const char* name);

// One device's facts for the automatic choice.
struct DeviceRankRecord {
    uint64_t index = 0;
    vk::PhysicalDeviceProperties properties;
    vk::PhysicalDeviceMemoryProperties memory_properties;
};

// Strict ordering of the automatic choice: API 1.3 first, discrete first, CPU last, larger device-local heap first.
bool RanksBefore(const DeviceRankRecord& a, const DeviceRankRecord& b);
// The index of the device to use for `requested` (ZELTOR_GPU_ID); ranks when it is negative or out of the list.
uint64_t SelectPhysicalDevice(int32_t requested, std::vector<DeviceRankRecord> records);

// The queue families of the device, or the reason there are none usable.
struct QueueFamilyChoice {
    std::optional<uint32_t> graphics;  // the last family with the graphics bit
    std::optional<uint32_t> sparse;    // graphics itself when it binds sparse memory, else the first that does
};
QueueFamilyChoice ChooseQueueFamilies(std::span<const vk::QueueFamilyProperties> families);

// What the optional extensions depend on besides the device's list.
struct OptionalExtensionInputs {
    bool maintenance5_feature = false;
    bool pipeline_binaries_feature = false;
    bool mixed_float_dot_feature = false;  // half-precision inputs with single-precision accumulation
    bool pipeline_binaries_allowed = true;  // ZELTOR_PIPELINE_BINARIES unset or not beginning with "0"
    bool wave_stats = false;                // ZELTOR_WAVE_STATS beginning with "1"
    AmdPathsOff amd_paths_off{};
};

// One flag per optional extension, true when it was enabled.
struct OptionalExtensions {
    bool custom_border_color = false;
    bool fragment_shader_barycentric = false;
    bool amd_shader_explicit_vertex_parameter = false;
    bool depth_clip_control = false;
    bool depth_clip_enable = false;
    bool extended_dynamic_state3 = false;
    bool depth_range_unrestricted = false;
    bool vertex_input_dynamic_state = false;
    bool primitive_topology_list_restart = false;
    bool provoking_vertex = false;
    bool shader_stencil_export = false;
    bool amd_shader_image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_shader_trinary_minmax = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    bool shader_atomic_float2 = false;
    bool workgroup_memory_explicit_layout = false;
    bool maintenance5 = false;
    bool pipeline_binary = false;
    bool maintenance8 = false;
    bool attachment_feedback_loop = false;
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;
    bool shader_clock = false;
    bool pipeline_executable_properties = false;
    bool amd_shader_info = false;
    bool compute_shader_derivatives = false;
    bool shader_mixed_float_dot_product = false;
    bool memory_budget = false;
};

// Tries the optional extensions in their fixed order, appending the enabled ones.
OptionalExtensions EnableOptionalExtensions(std::span<const std::string> available, ExtensionList& enabled,
                                            const OptionalExtensionInputs& inputs);

// The driver version as text, in the driver's own packing.
std::string DriverVersionName(uint32_t driver_id, uint32_t driver_version);

// AmdGpu::no_msaa from ZELTOR_NO_MSAA (null when unset) and the driver id.
bool ChooseNoMsaa(const char* env_value, uint32_t driver_id);

// The counted heaps and the total budget, from the heaps and (with the memory-budget extension) their budgets.
struct MemoryPlan {
    std::vector<uint64_t> counted_heaps;
    uint64_t total_budget = 0;
};
MemoryPlan PlanDeviceMemory(const vk::PhysicalDeviceMemoryProperties& memory, vk::PhysicalDeviceType type,
                            const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget);

// Device memory in use and allowed over the counted heaps: the driver's budget figures when given, else the
// allocator's usage against the heap sizes (a budget of zero would make the texture cache collect everything).
struct MemoryFigures {
    uint64_t usage = 0;
    uint64_t budget = 0;
};
MemoryFigures CountMemoryFigures(std::span<const uint64_t> counted_heaps,
                                 const vk::PhysicalDeviceMemoryProperties& memory,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget,
                                 std::span<const VmaBudget> allocator_budgets);

using FormatTable = std::unordered_map<vk::Format, vk::FormatProperties3>;

// The format to use in place of `format` for `flags`, by the fallback rules; `format` itself when none fits.
vk::Format ChooseSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags, const FormatTable& table);

// Reads the device's global pipeline-binary key; true only with a usable key.
bool InitializePipelineBinaryCache(vk::Device device, bool supported, vk::PipelineBinaryKeyKHR& key);

std::vector<vk::PhysicalDevice> EnumeratePhysicalDevices(vk::Instance instance);
std::vector<std::string> GetSupportedExtensions(vk::PhysicalDevice physical);
FormatTable GetFormatProperties(vk::PhysicalDevice physical);

class Instance {
public:
    Instance(const Frontend::WindowSystemInfo& info, int32_t physical_device_index, bool enable_validation,
             bool enable_crash_diagnostic);
    Instance(const Frontend::RenderWindow& window, int32_t physical_device_index, bool enable_validation,
             bool enable_crash_diagnostic);
    // Headless: the instance and the physical-device list only.
    Instance(bool enable_validation, bool enable_crash_diagnostic);
    Instance(int32_t physical_device_index, bool enable_validation);
    ~Instance();

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vk::Instance GetInstance() const { return *instance; }
    vk::PhysicalDevice GetPhysicalDevice() const { return physical_device; }
    vk::Device GetDevice() const { return *device; }
    VmaAllocator GetAllocator() const { return allocator; }
    vk::Queue GetPresentQueue() const { return present_queue; }
    vk::Queue GetGraphicsQueue() const { return graphics_queue; }
    vk::Queue GetSparseBindingQueue() const { return sparse_binding_queue; }
    uint32_t GetQueueFamilyIndex() const { return queue_family_index; }
    uint32_t GetSparseQueueFamilyIndex() const { return sparse_queue_family_index; }
    const std::vector<vk::PhysicalDevice>& GetPhysicalDevices() const { return physical_devices; }
    const std::vector<std::string>& GetAvailableExtensions() const { return available_extensions; }
    const ExtensionList& GetEnabledExtensions() const { return enabled_extensions; }
    bool HasDebugMessenger() const { return static_cast<bool>(debug_callback); }

    const vk::PhysicalDeviceProperties& GetProperties() const { return properties; }
    const vk::PhysicalDeviceLimits& GetLimits() const { return properties.limits; }
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const { return memory_properties; }
    const vk::PhysicalDeviceVulkan11Properties& GetVk11Properties() const { return vk11_props; }
    const vk::PhysicalDeviceVulkan12Properties& GetVk12Properties() const { return vk12_props; }
    const vk::PhysicalDeviceVulkan13Properties& GetVk13Properties() const { return vk13_props; }
    const vk::PhysicalDevicePushDescriptorPropertiesKHR& GetPushDescriptorProperties() const {
        return push_descriptor_props;
    }
    uint32_t GetSubgroupSize() const { return vk11_props.subgroupSize; }
    uint32_t GetMaxPushDescriptors() const { return push_descriptor_props.maxPushDescriptors; }
    uint64_t GetNonCoherentAtomSize() const { return properties.limits.nonCoherentAtomSize; }
    uint64_t GetMinStorageBufferOffsetAlignment() const {
        return properties.limits.minStorageBufferOffsetAlignment;
    }
    uint64_t GetMinUniformBufferOffsetAlignment() const {
        return properties.limits.minUniformBufferOffsetAlignment;
    }

    const vk::PhysicalDeviceFeatures& GetFeatures() const { return features; }
    const vk::PhysicalDeviceVulkan12Features& GetVk12Features() const { return vk12_features; }
    const vk::PhysicalDeviceVulkan13Features& GetVk13Features() const { return vk13_features; }
    const vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT& GetDynamicState3Features() const {
        return dynamic_state_3_features;
    }
    const vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT& GetShaderAtomicFloat2Features() const {
        return shader_atomic_float2_features;
    }
    const vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR& GetWorkgroupMemoryExplicitLayoutFeatures()
        const {
        return workgroup_memory_explicit_layout_features;
    }
    const vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT& GetImage2DViewOf3DFeatures() const {
        return image_2d_view_of_3d_features;
    }
    const vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT& GetPrimitiveTopologyListRestartFeatures()
        const {
        return list_restart_features;
    }
    const vk::PhysicalDeviceShaderClockFeaturesKHR& GetShaderClockFeatures() const { return shader_clock_features; }
    const vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR& GetComputeShaderDerivativesFeatures() const {
        return compute_shader_derivatives_features;
    }
    const vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR& GetPipelineExecutablePropertiesFeatures()
        const {
        return pipeline_executable_properties_features;
    }

    uint32_t GetDriverID() const { return driver_id; }
    const std::string& GetDriverName() const { return driver_name; }
    std::string GetDriverVersionName() const;
    const vk::PipelineBinaryKeyKHR& GetPipelineBinaryKey() const { return pipeline_binary_key; }
    uint64_t GetTotalMemoryBudget() const { return total_memory_budget; }
    const std::vector<uint64_t>& GetCountedHeaps() const { return valid_heaps; }

    // Optional-extension flags.
    const OptionalExtensions& GetOptionalExtensions() const { return optional; }
    bool IsCustomBorderColorSupported() const { return optional.custom_border_color; }
    bool IsFragmentShaderBarycentricSupported() const { return optional.fragment_shader_barycentric; }
    bool IsAmdShaderExplicitVertexParameterSupported() const {
        return optional.amd_shader_explicit_vertex_parameter;
    }
    bool IsDepthClipControlSupported() const { return optional.depth_clip_control; }
    bool IsDepthClipEnableSupported() const { return optional.depth_clip_enable; }
    bool IsDynamicState3Supported() const { return optional.extended_dynamic_state3; }
    bool IsDepthRangeUnrestrictedSupported() const { return optional.depth_range_unrestricted; }
    bool IsVertexInputDynamicStateSupported() const { return optional.vertex_input_dynamic_state; }
    bool IsPrimitiveTopologyListRestartSupported() const { return optional.primitive_topology_list_restart; }
    bool IsProvokingVertexSupported() const { return optional.provoking_vertex; }
    bool IsShaderStencilExportSupported() const { return optional.shader_stencil_export; }
    bool IsAmdShaderImageLoadStoreLodSupported() const { return optional.amd_shader_image_load_store_lod; }
    bool IsAmdGcnShaderSupported() const { return optional.amd_gcn_shader; }
    bool IsAmdShaderTrinaryMinMaxSupported() const { return optional.amd_shader_trinary_minmax; }
    bool IsNvFramebufferMixedSamplesSupported() const { return optional.nv_framebuffer_mixed_samples; }
    bool IsAmdMixedAttachmentSamplesSupported() const { return optional.amd_mixed_attachment_samples; }
    bool IsShaderAtomicFloatSupported() const { return optional.shader_atomic_float; }
    bool IsShaderAtomicFloat2Supported() const { return optional.shader_atomic_float2; }
    bool IsWorkgroupMemoryExplicitLayoutSupported() const { return optional.workgroup_memory_explicit_layout; }
    bool IsMaintenance5Supported() const { return optional.maintenance5; }
    bool IsPipelineBinarySupported() const { return optional.pipeline_binary; }
    bool IsMaintenance8Supported() const { return optional.maintenance8; }
    bool IsAttachmentFeedbackLoopSupported() const { return optional.attachment_feedback_loop; }
    bool IsImage2DViewOf3DSupported() const { return optional.image_2d_view_of_3d; }
    bool IsImageViewMinLodSupported() const { return optional.image_view_min_lod; }
    bool IsShaderClockSupported() const { return optional.shader_clock; }
    bool IsPipelineExecutablePropertiesSupported() const { return optional.pipeline_executable_properties; }
    bool IsAmdShaderInfoSupported() const { return optional.amd_shader_info; }
    bool IsComputeShaderDerivativesSupported() const { return optional.compute_shader_derivatives; }
    bool IsShaderMixedFloatDotProductSupported() const { return optional.shader_mixed_float_dot_product; }
    bool IsMemoryBudgetSupported() const { return optional.memory_budget; }
    bool IsBlockTexelViewSupported() const { return block_texel_view; }

    // The optimal-tiling and buffer features of a format of the table; a format never queried stops the process.
    vk::FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const;
    bool IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 flags) const;
    vk::Format GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags) const;
    const FormatTable& GetFormatTable() const { return format_properties; }

    // Device memory in use and allowed now, over the counted heaps; one driver query each.
    uint64_t GetDeviceMemoryUsage() const;
    uint64_t GetDeviceMemoryBudgetNow() const;

private:
    MemoryFigures CurrentMemoryFigures() const;
    bool CreateDevice();
    void CollectDeviceParameters();
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo();
    void CollectToolingInfo() const;
    void CreateAllocator();

    vk::UniqueInstance instance;
    vk::PhysicalDevice physical_device;
    vk::UniqueDevice device;
    vk::PhysicalDeviceProperties properties;
    vk::PhysicalDeviceMemoryProperties memory_properties;
    vk::PhysicalDeviceVulkan11Properties vk11_props;
    vk::PhysicalDeviceVulkan12Properties vk12_props;
    vk::PhysicalDeviceVulkan13Properties vk13_props;
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_props;
    vk::PhysicalDeviceFeatures features;
    vk::PhysicalDeviceVulkan12Features vk12_features;
    vk::PhysicalDeviceVulkan13Features vk13_features;
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3_features;
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2_features;
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_memory_explicit_layout_features;
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d_features;
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart_features;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock_features;
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR compute_shader_derivatives_features;
    vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR pipeline_executable_properties_features;
    uint32_t driver_id = 0;
    vk::UniqueDebugUtilsMessengerEXT debug_callback;
    std::string driver_name;
    VmaAllocator allocator = VK_NULL_HANDLE;
    vk::Queue present_queue;
    vk::Queue graphics_queue;
    vk::Queue sparse_binding_queue;
    std::vector<vk::PhysicalDevice> physical_devices;
    std::vector<std::string> available_extensions;
    FormatTable format_properties;
    uint32_t queue_family_index = 0;
    uint32_t sparse_queue_family_index = 0;
    OptionalExtensions optional;
    vk::PipelineBinaryKeyKHR pipeline_binary_key;
    bool block_texel_view = false;
    uint64_t total_memory_budget = 0;
    std::vector<uint64_t> valid_heaps;
    ExtensionList enabled_extensions;
};

}  // namespace Vulkan
