/*
 * Chooses a physical device, creates the logical device with its queues and memory allocator, and
 * records the limits, formats and optional features that the rest of the renderer asks about. The
 * decisions sit in free functions that work on plain records, while the Instance methods query the
 * driver, pass the results to those functions and store the answers. The main constructor fixes
 * the order: enumerate and select, read extensions, formats and properties, create the device,
 * then collect memory, format and tool information. The flags in `optional` tie the steps
 * together, since they must agree with the enabled extension names, they decide which feature
 * records reach device creation, and they later choose how memory use is measured. Failures inside
 * CreateDevice are either asserted on the spot or returned as false, which the constructor asserts
 * on.
 */
#include "video_core/renderer_vulkan/device/vk_instance.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/ranges.h>

#include "common/assert.h"
#include "common/switches.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"

namespace Vulkan {
namespace {

// Used twice with different force: RanksBefore merely moves older devices down the order, while
// the constructor stops if the device finally chosen is below it.
constexpr uint32_t kRequiredApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
// One entry is enough because each queue create info asks for a single queue. The infos keep a
// pointer to this array, so it has to outlive the device creation call.
constexpr float queue_priorities[] = {1.0f};

// Formats queried on top of those in the LiverpoolToVK tables. GetFormatFeatureFlags asserts on a
// format that was not queried, so a format used elsewhere must appear here or in one of those
// tables.
constexpr std::array misc_formats{
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

// Gives the size of the single biggest device-local heap, not their sum, and 0 when there is none.
// With local heaps of 8 GiB and 256 MiB and a 16 GiB host heap the result is 8 GiB.
uint64_t LargestDeviceLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory) {
    uint64_t largest = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal)
            largest = std::max<uint64_t>(largest, memory.memoryHeaps[i].size);
    }
    return largest;
}

// Compares just the first character, so "0" and "0ff" both match '0'. An unset switch gives false,
// and an empty one holds the terminator in that place and so matches neither '0' nor '1'.
bool EnvBeginsWith(Common::SwitchName name, char c) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] == c;
}

// A record with only the named members copied from `from`, every other member as default-constructed.
template <typename T, typename... Members>
T CopyFeatures(const T& from, Members T::*... members) {
    // Starting from a fresh record, not a copy, keeps the source's pNext out of the result. The
    // fold below then assigns the named members one by one, so a feature left out of the argument
    // list stays off even if the device has it.
    T to{};
    ((to.*members = from.*members), ...);
    return to;
}

}  // namespace

// Splits the text at spaces and commas, ignores case and skips unknown words. The result packs two
// flags, 0x100 for the shader extensions and 1 for mixed samples: "Mixed, shaderext" gives 0x101,
// "mixed" gives 1, and null or empty text gives 0.
AmdPathsOff AmdPathsOff::Parse(const char* text) {
    bool mixed = false;
    bool shader_ext = false;
    if (text != nullptr) {
        std::string_view rest(text);
        while (true) {
            // The last token has no separator after it; `cut` is then npos and substr takes the
            // whole rest.
            const size_t cut = rest.find_first_of(" ,");
            std::string token(rest.substr(0, cut));
            // The lambda takes unsigned char because tolower is undefined for negative values,
            // which a plain char outside ASCII can hold.
            std::transform(token.begin(), token.end(), token.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (token == "1" || token == "all") {
                mixed = true;
                shader_ext = true;
            } else if (token == "mixed") {
                mixed = true;
            } else if (token == "shaderext") {
                shader_ext = true;
            }
            // Tested after the token has been matched, so the final word still counts before the
            // loop ends.
            if (cut == std::string_view::npos)
                break;
            // Drops the token and one separator. Two separators in a row, as in "mixed,
            // shaderext", produce an empty token, which matches nothing and does no harm.
            rest.remove_prefix(cut + 1);
        }
    }
    return AmdPathsOff{static_cast<uint16_t>((shader_ext ? 0x100 : 0) | (mixed ? 1 : 0))};
}

// The switch is parsed on the first call and kept for the life of the process, so a later change
// to it has no effect. The static initializer also makes the message below appear at most once,
// even if several threads call this together.
AmdPathsOff AmdPathsOff::Current() {
    static const AmdPathsOff flags = [] {
        const AmdPathsOff parsed = Parse(Common::Switch("ZELTOR_AMD_PATHS_OFF"));
        if (parsed.value != 0) {
            std::printf("GPU: amd paths off:%s%s\n", parsed.MixedSamplesOff() ? " mixed" : "",
                        parsed.ShaderExtOff() ? " shaderext" : "");
            std::fflush(stdout);
        }
        return parsed;
    }();
    return flags;
}

// Adds the name if the device offers it and tells the caller whether it did. A missing extension
// leaves the list untouched, and whether that is fatal is up to the caller. The list holds the
// pointer rather than a copy of the text, so the name must stay valid until the device has been
// created.
bool EnableExtension(std::span<const std::string> available, ExtensionList& enabled, const char* name) {
    if (std::find(available.begin(), available.end(), name) == available.end()) {
        LOG_WARNING("Render.Vulkan", "Extension {} unavailable.", name);
        return false;
    }
    LOG_INFO("Render.Vulkan", "Enabling extension: {}", name);
    enabled.push_back(name);
    return true;
}

// Ordering for std::sort, best device first. The tests run from strongest to weakest and the first
// difference decides: Vulkan 1.3 support, discrete type, not being a CPU device, then the larger
// local heap. An integrated GPU with 1.3 therefore comes before a discrete one without it.
bool RanksBefore(const DeviceRankRecord& a, const DeviceRankRecord& b) {
    const bool a13 = a.properties.apiVersion >= kRequiredApiVersion;
    const bool b13 = b.properties.apiVersion >= kRequiredApiVersion;
    if (a13 != b13)
        return a13;
    const bool a_discrete = a.properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
    const bool b_discrete = b.properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
    if (a_discrete != b_discrete)
        return a_discrete;
    const bool a_cpu = a.properties.deviceType == vk::PhysicalDeviceType::eCpu;
    const bool b_cpu = b.properties.deviceType == vk::PhysicalDeviceType::eCpu;
    // `a` goes first exactly when `b` is the CPU device, hence the swapped name in the return.
    if (a_cpu != b_cpu)
        return b_cpu;
    // The comparison must stay strict: std::sort needs false for two equal devices, and `>=` would
    // break that rule.
    return LargestDeviceLocalHeap(a.memory_properties) > LargestDeviceLocalHeap(b.memory_properties);
}

// Returns a position in the original enumeration, not in the sorted records. With two devices, a
// request of 1 gives 1, a request of 2 prints a notice and falls back to ranking, and -1 goes to
// ranking silently. `records` must not be empty, which the constructor asserts before calling.
uint64_t SelectPhysicalDevice(int32_t requested, std::vector<DeviceRankRecord> records) {
    // Signed, so that comparing it with a negative request works; an unsigned count would turn -1
    // into a huge number.
    const auto count = static_cast<int64_t>(records.size());
    // An explicit choice skips the ranking entirely, so it can name a device below the required
    // version; the constructor's version assert catches that case.
    if (requested >= 0 && requested < count)
        return static_cast<uint64_t>(requested);
    if (requested >= count)
        std::printf("GPU: selected GPU %d is not in the device list; choosing automatically\n", requested);
    // The vector was taken by value and may be reordered freely. The `index` stored in each record
    // is what leads back to the device afterwards.
    std::sort(records.begin(), records.end(), RanksBefore);
    return records.front().index;
}

// Picks a graphics family and a family for sparse binding, leaving a field empty when nothing
// fits. With family 0 graphics only, family 1 sparse but without queues and family 2 sparse with
// one queue, the result is graphics 0 and sparse 2.
QueueFamilyChoice ChooseQueueFamilies(std::span<const vk::QueueFamilyProperties> families) {
    QueueFamilyChoice choice;
    // The loop runs to the end, so when several families have graphics the last of them is kept.
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (families[i].queueFlags & vk::QueueFlagBits::eGraphics)
            choice.graphics = i;
    }
    // The code below dereferences choice.graphics, so it must have a value from here on.
    if (!choice.graphics)
        return choice;
    // Sharing the graphics family is preferred; CreateDevice then requests one queue instead of
    // two.
    if (families[*choice.graphics].queueFlags & vk::QueueFlagBits::eSparseBinding) {
        choice.sparse = choice.graphics;
        return choice;
    }
    // Here the first match wins, unlike in the graphics search, and families that report zero
    // queues are passed over because no queue could be created from them.
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (families[i].queueCount > 0 && (families[i].queueFlags & vk::QueueFlagBits::eSparseBinding)) {
            choice.sparse = i;
            break;
        }
    }
    return choice;
}

// Enables what the device offers and the inputs allow, and returns a flag for each result. The
// flags and the list must stay in step: CreateDevice uses the flags to decide which feature
// records to pass, and a record whose extension is not enabled does not belong in the chain.
OptionalExtensions EnableOptionalExtensions(std::span<const std::string> available, ExtensionList& enabled,
                                            const OptionalExtensionInputs& inputs) {
    OptionalExtensions o;
    const auto enable = [&](const char* name) { return EnableExtension(available, enabled, name); };

    o.maintenance5 = enable(VK_KHR_MAINTENANCE_5_EXTENSION_NAME);
    // The pipeline binary extension depends on maintenance5, so it is tried after it. The feature
    // bits are checked here too, because CreateDevice later requests both features as true without
    // consulting the device again.
    if (o.maintenance5 && inputs.pipeline_binaries_allowed && inputs.maintenance5_feature &&
        inputs.pipeline_binaries_feature)
        o.pipeline_binary = enable(VK_KHR_PIPELINE_BINARY_EXTENSION_NAME);
    o.maintenance8 = enable(VK_KHR_MAINTENANCE_8_EXTENSION_NAME);
    if (enable(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME)) {
        // If this fails nothing was appended, so the last entry in the list is still the layout
        // extension and pop_back removes exactly that one. Enabling something else between the two
        // calls would break this.
        o.attachment_feedback_loop = enable(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_EXTENSION_NAME);
        // Both or neither: the layout without the dynamic state is of no use to the rasterizer.
        if (!o.attachment_feedback_loop)
            enabled.pop_back();
    }
    o.depth_range_unrestricted = enable(VK_EXT_DEPTH_RANGE_UNRESTRICTED_EXTENSION_NAME);
    o.extended_dynamic_state3 = enable(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
    o.custom_border_color = enable(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    o.depth_clip_control = enable(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    o.depth_clip_enable = enable(VK_EXT_DEPTH_CLIP_ENABLE_EXTENSION_NAME);
    o.vertex_input_dynamic_state = enable(VK_EXT_VERTEX_INPUT_DYNAMIC_STATE_EXTENSION_NAME);
    o.primitive_topology_list_restart = enable(VK_EXT_PRIMITIVE_TOPOLOGY_LIST_RESTART_EXTENSION_NAME);
    // With the switch set, the AMD flag stays false, which sends the code on to the KHR
    // barycentric extension just as on a device that lacks the AMD one. The two are alternatives
    // and are not enabled together.
    const bool shader_ext_off = inputs.amd_paths_off.ShaderExtOff();
    if (!shader_ext_off)
        o.amd_shader_explicit_vertex_parameter = enable(VK_AMD_SHADER_EXPLICIT_VERTEX_PARAMETER_EXTENSION_NAME);
    if (!o.amd_shader_explicit_vertex_parameter) {
        o.fragment_shader_barycentric = enable(VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME);
        // Reported just when the switch forced this path, so that someone testing it can see which
        // extension took over, if one did.
        if (shader_ext_off)
            std::printf("GPU: fragment barycentrics: %s\n",
                        o.fragment_shader_barycentric ? VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME : "none");
    }
    o.provoking_vertex = enable(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME);
    o.shader_stencil_export = enable(VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME);
    o.amd_shader_image_load_store_lod = enable(VK_AMD_SHADER_IMAGE_LOAD_STORE_LOD_EXTENSION_NAME);
    if (!shader_ext_off) {
        o.amd_gcn_shader = enable(VK_AMD_GCN_SHADER_EXTENSION_NAME);
        o.amd_shader_trinary_minmax = enable(VK_AMD_SHADER_TRINARY_MINMAX_EXTENSION_NAME);
    }
    o.nv_framebuffer_mixed_samples = enable(VK_NV_FRAMEBUFFER_MIXED_SAMPLES_EXTENSION_NAME);
    // The switch governs the AMD extension alone; the NV one above is tried regardless.
    if (!inputs.amd_paths_off.MixedSamplesOff())
        o.amd_mixed_attachment_samples = enable(VK_AMD_MIXED_ATTACHMENT_SAMPLES_EXTENSION_NAME);
    o.shader_atomic_float = enable(VK_EXT_SHADER_ATOMIC_FLOAT_EXTENSION_NAME);
    o.shader_atomic_float2 = enable(VK_EXT_SHADER_ATOMIC_FLOAT_2_EXTENSION_NAME);
    o.workgroup_memory_explicit_layout = enable(VK_KHR_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_EXTENSION_NAME);
    o.image_2d_view_of_3d = enable(VK_EXT_IMAGE_2D_VIEW_OF_3D_EXTENSION_NAME);
    o.image_view_min_lod = enable(VK_EXT_IMAGE_VIEW_MIN_LOD_EXTENSION_NAME);
    o.memory_budget = enable(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    o.compute_shader_derivatives = enable(VK_KHR_COMPUTE_SHADER_DERIVATIVES_EXTENSION_NAME);
    // The headers of this host may not know the extension; it is then absent.
#ifdef VK_VALVE_SHADER_MIXED_FLOAT_DOT_PRODUCT_EXTENSION_NAME
    if (inputs.mixed_float_dot_feature)
        o.shader_mixed_float_dot_product = enable(VK_VALVE_SHADER_MIXED_FLOAT_DOT_PRODUCT_EXTENSION_NAME);
#endif
    o.shader_clock = enable(VK_KHR_SHADER_CLOCK_EXTENSION_NAME);
    // Both extensions here serve statistics and are left out of normal runs. The AMD one is tried
    // only after the general one has been enabled.
    if (inputs.wave_stats) {
        o.pipeline_executable_properties = enable(VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME);
        if (o.pipeline_executable_properties)
            o.amd_shader_info = enable(VK_AMD_SHADER_INFO_EXTENSION_NAME);
    }
    return o;
}

std::string DriverVersionName(uint32_t driver_id, uint32_t v) {
    switch (static_cast<vk::DriverId>(driver_id)) {
    case vk::DriverId::eNvidiaProprietary:
        return fmt::format("{}.{}.{}.{}", v >> 22, (v >> 14) & 0xff, (v >> 6) & 0xff, v & 0x3f);
    case vk::DriverId::eIntelProprietaryWindows:
        return fmt::format("{}.{}", v >> 14, v & 0x3fff);
    default:
        return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3ff, v & 0xfff);
    }
}

// True means guest images are made single-sampled. A non-empty setting overrides the driver
// default in both directions: a leading '1' gives true, and another first character gives false.
// Unset and empty are treated alike and leave the choice to the driver.
bool ChooseNoMsaa(const char* env_value, uint32_t driver_id) {
    if (env_value != nullptr && env_value[0] != '\0')
        return env_value[0] == '1';
    const auto id = static_cast<vk::DriverId>(driver_id);
    return id == vk::DriverId::eAmdProprietary || id == vk::DriverId::eIntelProprietaryWindows;
}

// Decides which heaps count as GPU memory and how much of them the program should plan to use. An
// integrated GPU counts every heap, since it shares system memory; other types count the
// device-local ones. A null `budget` means the driver gave no figures, and full heap sizes with
// zero usage stand in.
MemoryPlan PlanDeviceMemory(const vk::PhysicalDeviceMemoryProperties& memory, vk::PhysicalDeviceType type,
                            const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget) {
    MemoryPlan plan;
    const bool integrated = type == vk::PhysicalDeviceType::eIntegratedGpu;
    uint64_t device_local = 0;
    uint64_t usage = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        const vk::MemoryHeap& heap = memory.memoryHeaps[i];
        const bool is_local = static_cast<bool>(heap.flags & vk::MemoryHeapFlagBits::eDeviceLocal);
        if (!integrated && !is_local)
            continue;
        // The indices are kept because CountMemoryFigures later sums over the same heaps, so the
        // plan and the live figures describe the same memory.
        plan.counted_heaps.push_back(i);
        if (is_local)
            device_local += heap.size;
        if (budget != nullptr) {
            usage += budget->heapUsage[i];
            total += budget->heapBudget[i];
        } else {
            total += heap.size;
        }
    }
    constexpr uint64_t kGiB = 1ULL << 30;
    if (integrated) {
        // Leaves 8 GiB of shared memory to the rest of the system. The arithmetic is signed
        // because it can fall below zero: a budget of 8 GiB with 2 GiB in use gives -2 GiB, which
        // unsigned arithmetic would wrap to an enormous budget.
        const int64_t reserve =
            static_cast<int64_t>(total) - static_cast<int64_t>(usage) - static_cast<int64_t>(8 * kGiB);
        // The device-local size is the floor. With 512 MiB local, a budget of 16 GiB and 2 GiB in
        // use the plan is 6 GiB; when the reserve comes out negative the plan is 512 MiB.
        plan.total_budget = static_cast<uint64_t>(std::max(static_cast<int64_t>(device_local), reserve));
    } else {
        // Holds back an eighth of the memory but at most 1 GiB: 4 GiB gives 3.5 GiB, 8 GiB gives 7
        // GiB and 24 GiB gives 23 GiB. Current usage is not subtracted on this path.
        plan.total_budget = total - std::min(total / 8, kGiB);
    }
    return plan;
}

// Sums usage and budget over the heaps chosen by PlanDeviceMemory. Nothing is held back here, so
// the budget can be larger than the planned one. The indices must come from the same device as
// `memory`, because they are used on its heap array without a check.
MemoryFigures CountMemoryFigures(std::span<const uint64_t> counted_heaps,
                                 const vk::PhysicalDeviceMemoryProperties& memory,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget,
                                 std::span<const VmaBudget> allocator_budgets) {
    MemoryFigures figures;
    for (const uint64_t heap : counted_heaps) {
        // The driver's figures are preferred and the allocator's are then ignored, which lets the
        // caller pass zeroed ones. In the other branch a heap beyond the allocator's span adds no
        // usage, while its size still counts towards the budget.
        if (budget != nullptr) {
            figures.usage += budget->heapUsage[heap];
            figures.budget += budget->heapBudget[heap];
        } else {
            // Without the driver's figures: what the allocator holds, out of the whole heap.
            figures.usage += heap < allocator_budgets.size() ? allocator_budgets[heap].usage : 0;
            figures.budget += memory.memoryHeaps[heap].size;
        }
    }
    return figures;
}

// Returns the format itself if it has all the requested features, else a known substitute that has
// them. When no substitute fits, the original comes back unchanged, so the result alone does not
// prove support.
vk::Format ChooseSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags, const FormatTable& table) {
    // An undefined format passes, since it asks nothing of the device. A format missing from the
    // table counts as unsupported here, without the assert that GetFormatFeatureFlags would raise.
    const auto has = [&](vk::Format f) {
        if (f == vk::Format::eUndefined)
            return true;
        const auto it = table.find(f);
        if (it == table.end())
            return false;
        // Optimal-tiling and buffer features are merged before the test, so one part of the
        // request may be met by the first set and the rest by the second.
        return (flags & (it->second.optimalTilingFeatures | it->second.bufferFeatures)) == flags;
    };
    if (has(format))
        return format;
    switch (format) {
    case vk::Format::eR8Srgb:
        return has(vk::Format::eR8Unorm) ? vk::Format::eR8Unorm : format;
    case vk::Format::eR8G8Srgb:
        return has(vk::Format::eR8G8Unorm) ? vk::Format::eR8G8Unorm : format;
    // Both substitutes keep the stencil part. D24 is tried before D32, and either one changes the
    // size of the depth data compared with D16.
    case vk::Format::eD16UnormS8Uint:
        if (has(vk::Format::eD24UnormS8Uint))
            return vk::Format::eD24UnormS8Uint;
        if (has(vk::Format::eD32SfloatS8Uint))
            return vk::Format::eD32SfloatS8Uint;
        return format;
    default:
        return format;
    }
}

// Returns whether pipeline binaries can be used and, if so, fills in the key. CreateDevice must
// have loaded the device's functions into the dispatcher first, because the checks below read its
// pointers.
bool InitializePipelineBinaryCache(vk::Device device, bool supported, vk::PipelineBinaryKeyKHR& key) {
    // Cleared before the first early return, so a false result leaves an empty key and not one
    // from an earlier call.
    key = vk::PipelineBinaryKeyKHR{};
    // The same switch already kept the extension from being enabled, so `supported` is false too
    // in that case. Testing it first gives a log line that names the setting and not the driver.
    if (EnvBeginsWith("ZELTOR_PIPELINE_BINARIES", '0')) {
        LOG_INFO("Render.Vulkan", "Pipeline binary cache disabled by settings; using normal compilation");
        return false;
    }
    if (!supported) {
        LOG_INFO("Render.Vulkan", "Pipeline binary cache unsupported; using normal compilation");
        return false;
    }
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    // An extension can be enabled and still have an entry point that did not load. Calling through
    // a null pointer would crash, so the whole set must be present before the first of them is
    // used.
    if (!d.vkCreatePipelineBinariesKHR || !d.vkDestroyPipelineBinaryKHR || !d.vkGetPipelineKeyKHR ||
        !d.vkGetPipelineBinaryDataKHR || !d.vkReleaseCapturedPipelineDataKHR) {
        LOG_WARNING("Render.Vulkan", "Pipeline binary cache functions unavailable; using normal compilation");
        return false;
    }
    // A null create info asks for the implementation's global key instead of the key of one
    // pipeline.
    const vk::Result result = device.getPipelineKeyKHR(nullptr, &key);
    // A successful call is not enough: the size must also be from 1 to the maximum, because the
    // key bytes live in a fixed array of that maximum length.
    if (result == vk::Result::eSuccess && key.keySize >= 1 && key.keySize <= VK_MAX_PIPELINE_BINARY_KEY_SIZE_KHR) {
        LOG_INFO("Render.Vulkan", "Pipeline binary disk cache enabled");
        return true;
    }
    // Saved before the key is cleared, so the warning can report the size the driver returned.
    const uint32_t size = key.keySize;
    key = vk::PipelineBinaryKeyKHR{};
    LOG_WARNING("Render.Vulkan", "Pipeline binary cache key unavailable (result {}, size {}); using normal compilation",
                ResultName(result), size);
    return false;
}

std::vector<vk::PhysicalDevice> EnumeratePhysicalDevices(vk::Instance instance) {
    auto [result, devices] = instance.enumeratePhysicalDevices();
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}", ResultName(result));
    // The explicit move is needed because `devices` is a structured binding, which a return
    // statement does not move from by itself; without it the vector would be copied.
    return std::move(devices);
}

// A failed query is logged and gives an empty list. CreateDevice treats an empty list as fatal, so
// the error surfaces there.
std::vector<std::string> GetSupportedExtensions(vk::PhysicalDevice physical) {
    const auto [result, properties] = physical.enumerateDeviceExtensionProperties();
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render.Vulkan", "Could not query supported extensions: {}", ResultName(result));
        return {};
    }
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const vk::ExtensionProperties& p : properties)
        names.emplace_back(p.extensionName.data());
    return names;
}

// Builds the table that answers later format questions, so the driver is asked once at startup. It
// covers the formats of both LiverpoolToVK tables plus misc_formats.
FormatTable GetFormatProperties(vk::PhysicalDevice physical) {
    FormatTable table;
    const auto add = [&](vk::Format format) {
        // Several table rows can map to the same Vulkan format; the repeat queries are skipped.
        if (table.contains(format))
            return;
        // The chain links the second record behind the first, so one call fills both. The second
        // carries the 64-bit feature flags that the rest of this code compares against.
        vk::StructureChain<vk::FormatProperties2, vk::FormatProperties3> chain;
        physical.getFormatProperties2(format, &chain.get<vk::FormatProperties2>());
        table.emplace(format, chain.get<vk::FormatProperties3>());
    };
    for (const auto& row : LiverpoolToVK::SurfaceFormats())
        add(static_cast<vk::Format>(row.vk_format));
    for (const auto& row : LiverpoolToVK::DepthFormats())
        add(static_cast<vk::Format>(row.vk_format));
    for (const vk::Format format : misc_formats)
        add(format);
    return table;
}

// Takes the window system details from the window and hands over to the main constructor.
Instance::Instance(const Frontend::RenderWindow& window, int32_t physical_device_index, bool enable_validation,
                   bool enable_crash_diagnostic)
    : Instance(Frontend::GetWindowSystemInfo(window), physical_device_index, enable_validation,
               enable_crash_diagnostic) {}

// For use without a window: the window system info is default-constructed and crash diagnostics
// are off.
Instance::Instance(int32_t physical_device_index, bool enable_validation)
    : Instance(Frontend::WindowSystemInfo{}, physical_device_index, enable_validation, false) {}

// Creates the instance and lists the devices, but selects none and creates no logical device or
// allocator. Methods that need a device must not be called on such an object. Enumeration reads
// `instance`, so that member has to be declared before `physical_devices`.
Instance::Instance(bool enable_validation, bool enable_crash_diagnostic)
    : instance(CreateInstance(Frontend::WindowSystemType::None, enable_validation, enable_crash_diagnostic)),
      physical_devices(EnumeratePhysicalDevices(*instance)) {}

// Members are initialized in declaration order, so the instance exists before the device list is
// read from it. The body then runs steps that depend on one another; moving one of them usually
// means checking which stored fields it reads.
Instance::Instance(const Frontend::WindowSystemInfo& info, int32_t physical_device_index, bool enable_validation,
                   bool enable_crash_diagnostic)
    : instance(CreateInstance(info.type, enable_validation, enable_crash_diagnostic)),
      physical_devices(EnumeratePhysicalDevices(*instance)) {
    if (enable_validation)
        debug_callback = CreateDebugCallback(*instance);

    const auto count = static_cast<uint16_t>(physical_devices.size());
    ASSERT_MSG(count > 0, "No physical devices found");
    LOG_INFO("Render.Vulkan", "Found {} physical devices", count);

    std::vector<DeviceRankRecord> records;
    for (size_t i = 0; i < physical_devices.size(); ++i) {
        const vk::PhysicalDevice physical = physical_devices[i];
        const vk::PhysicalDeviceProperties props = physical.getProperties();
        // The printed number is the position that physical_device_index refers to, so a user can
        // read it off this list.
        std::printf("GPU %zu: %s (%s)\n", i, props.deviceName.data(), vk::to_string(props.deviceType).c_str());
        // `i` is stored with the record because ranking reorders the records, and the position in
        // physical_devices would otherwise be lost.
        records.push_back({i, physical.getProperties2().properties, physical.getMemoryProperties()});
    }
    physical_device = physical_devices[SelectPhysicalDevice(physical_device_index, std::move(records))];
    std::printf("GPU: using %s\n", physical_device.getProperties().deviceName.data());
    std::fflush(stdout);

    // These fields must be filled before the calls below: CollectDeviceParameters logs the
    // extensions and properties, and CreateDevice picks from the extension list.
    available_extensions = GetSupportedExtensions(physical_device);
    format_properties = GetFormatProperties(physical_device);
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    // Runs ahead of the version check so that the driver's name and versions are in the log even
    // when the device is then refused.
    CollectDeviceParameters();
    ASSERT_MSG(properties.apiVersion >= kRequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3, properties.apiVersion >> 22,
               (properties.apiVersion >> 12) & 0x3ff);

    // Every later user takes the device, its queues and the allocator for granted: without them, stop here.
    ASSERT_MSG(CreateDevice(), "Could not create the Vulkan device on {}; see the messages above",
               properties.deviceName.data());

    // Must follow CreateDevice, which sets the memory budget flag that this step reads to choose
    // its source of figures.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

// The body runs before the members are destroyed, so the plug-in and the allocator are shut down
// while the device still exists. The checks let an object that has no device or allocator be
// destroyed as well.
Instance::~Instance() {
    // The plug-in may hold objects of this device: it ends before the device does.
    if (device)
        if (Dlss* dlss = Dlss::Get())
            dlss->Shutdown();
    // VMA frees its memory blocks through the device, so it has to go before the device member
    // does.
    if (allocator != VK_NULL_HANDLE)
        vmaDestroyAllocator(allocator);
}

// Works in stages: read features and properties, settle the extension list, keep the feature
// records that apply, choose queues, build the creation chain, create the device and set up what
// depends on it. A false return has been logged already. Missing required extensions and features
// are asserted instead of returned.
bool Instance::CreateDevice() {
    // Asks about records of optional extensions before knowing whether the device has them. A
    // driver skips records it does not know and they stay zero, so a value from here is used
    // further on only together with its extension flag.
    const vk::StructureChain<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
                             vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
                             vk::PhysicalDeviceRobustness2FeaturesEXT,
                             vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
                             vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
                             vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
                             vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
                             vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceShaderClockFeaturesKHR,
                             vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR,
                             vk::PhysicalDevicePipelineBinaryFeaturesKHR, vk::PhysicalDeviceMaintenance5FeaturesKHR,
                             vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR>
        feature_chain = physical_device.getFeatures2<
            vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features, vk::PhysicalDeviceVulkan12Features,
            vk::PhysicalDeviceVulkan13Features, vk::PhysicalDeviceRobustness2FeaturesEXT,
            vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
            vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT, vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
            vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR, vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT,
            vk::PhysicalDeviceShaderClockFeaturesKHR, vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR,
            vk::PhysicalDevicePipelineBinaryFeaturesKHR, vk::PhysicalDeviceMaintenance5FeaturesKHR,
            vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR>();
    // The members keep what the device reports. What is switched on is the narrower selection made
    // by CopyFeatures below, so a true bit here does not prove that the feature was enabled.
    features = feature_chain.get<vk::PhysicalDeviceFeatures2>().features;
    vk12_features = feature_chain.get<vk::PhysicalDeviceVulkan12Features>();
    vk13_features = feature_chain.get<vk::PhysicalDeviceVulkan13Features>();
    const auto& vk11 = feature_chain.get<vk::PhysicalDeviceVulkan11Features>();
    const auto& robustness2 = feature_chain.get<vk::PhysicalDeviceRobustness2FeaturesEXT>();

    const auto property_chain =
        physical_device.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceVulkan11Properties,
                                       vk::PhysicalDeviceVulkan12Properties, vk::PhysicalDeviceVulkan13Properties,
                                       vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    vk11_props = property_chain.get<vk::PhysicalDeviceVulkan11Properties>();
    vk12_props = property_chain.get<vk::PhysicalDeviceVulkan12Properties>();
    vk13_props = property_chain.get<vk::PhysicalDeviceVulkan13Properties>();
    push_descriptor_props = property_chain.get<vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    // The copies still point at their neighbours inside the local chain, which ends with this
    // function. Clearing the links keeps the members from holding dangling pointers.
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = push_descriptor_props.pNext = nullptr;
    vk12_features.pNext = vk13_features.pNext = nullptr;
    LOG_INFO("Render.Vulkan", "Physical device subgroup size {}", vk11_props.subgroupSize);

    // Also reached when the extension query itself failed, because GetSupportedExtensions returns
    // an empty list then.
    if (available_extensions.empty()) {
        LOG_CRITICAL("Render.Vulkan", "No extensions supported by device.");
        return false;
    }

    // Required extensions: the first one missing stops startup. Their feature records in the
    // creation chain are consequently not subject to drop_unless.
    for (const char* name : {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME,
                             VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME}) {
        ASSERT_MSG(EnableExtension(available_extensions, enabled_extensions, name),
                   "Required Vulkan extension unavailable: {}", name);
    }
    // The creation chain requests these three as true without looking again, and device creation
    // fails if a requested feature is missing. Checking here names the exact one.
    ASSERT_MSG(robustness2.robustBufferAccess2, "Required Vulkan feature unavailable: robustBufferAccess2");
    ASSERT_MSG(robustness2.robustImageAccess2, "Required Vulkan feature unavailable: robustImageAccess2");
    ASSERT_MSG(robustness2.nullDescriptor, "Required Vulkan feature unavailable: nullDescriptor");

    OptionalExtensionInputs inputs;
    inputs.maintenance5_feature = feature_chain.get<vk::PhysicalDeviceMaintenance5FeaturesKHR>().maintenance5;
    inputs.pipeline_binaries_feature =
        feature_chain.get<vk::PhysicalDevicePipelineBinaryFeaturesKHR>().pipelineBinaries;
    // The two switches have opposite defaults: pipeline binaries are allowed unless the value
    // starts with '0', while wave statistics stay off unless it starts with '1'.
    inputs.pipeline_binaries_allowed = !EnvBeginsWith("ZELTOR_PIPELINE_BINARIES", '0');
    inputs.wave_stats = EnvBeginsWith("ZELTOR_WAVE_STATS", '1');
    inputs.amd_paths_off = AmdPathsOff::Current();
    optional = EnableOptionalExtensions(available_extensions, enabled_extensions, inputs);
    if (Dlss* dlss = Dlss::Get()) {
        // The plug-in's device extensions, added after ours (the names stay valid for the process).
        std::vector<const char*> names(enabled_extensions.begin(), enabled_extensions.end());
        // `names` starts out as a copy of our list. The entries after the first `ours` are taken
        // as the plug-in's additions, so the call must append and leave the earlier ones in place.
        dlss->AppendDeviceExtensions(*instance, physical_device, names);
        const size_t ours = enabled_extensions.size();
        // Stops at the capacity of enabled_extensions as well as at the end of `names`, so plug-in
        // names beyond that room are not added.
        for (size_t i = ours; i < names.size() && enabled_extensions.size() < enabled_extensions.capacity(); ++i)
            enabled_extensions.push_back(names[i]);
    }

    const auto log_feature = [](const char* name, vk::Bool32 value) {
        LOG_INFO("Render.Vulkan", "- {}: {}", name, value);
    };
    // From here on a feature record is stored only if its extension was enabled. The others keep
    // their default values, so a later reader of the member sees the features as off.
    if (optional.extended_dynamic_state3) {
        dynamic_state_3_features = feature_chain.get<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>();
        log_feature("extendedDynamicState3ColorWriteMask",
                    dynamic_state_3_features.extendedDynamicState3ColorWriteMask);
    }
    if (optional.primitive_topology_list_restart) {
        list_restart_features = feature_chain.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
        log_feature("primitiveTopologyListRestart", list_restart_features.primitiveTopologyListRestart);
        log_feature("primitiveTopologyPatchListRestart", list_restart_features.primitiveTopologyPatchListRestart);
    }
    if (optional.shader_atomic_float2) {
        shader_atomic_float2_features = feature_chain.get<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT>();
        log_feature("shaderBufferFloat32AtomicMinMax", shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax);
        log_feature("shaderImageFloat32AtomicMinMax", shader_atomic_float2_features.shaderImageFloat32AtomicMinMax);
    }
    if (optional.workgroup_memory_explicit_layout) {
        workgroup_memory_explicit_layout_features =
            feature_chain.get<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR>();
        const auto& w = workgroup_memory_explicit_layout_features;
        log_feature("workgroupMemoryExplicitLayout", w.workgroupMemoryExplicitLayout);
        log_feature("workgroupMemoryExplicitLayoutScalarBlockLayout", w.workgroupMemoryExplicitLayoutScalarBlockLayout);
        log_feature("workgroupMemoryExplicitLayout16BitAccess", w.workgroupMemoryExplicitLayout16BitAccess);
    }
    if (optional.image_2d_view_of_3d) {
        image_2d_view_of_3d_features = feature_chain.get<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT>();
        log_feature("image2DViewOf3D", image_2d_view_of_3d_features.image2DViewOf3D);
        log_feature("sampler2DViewOf3D", image_2d_view_of_3d_features.sampler2DViewOf3D);
    }
    if (optional.compute_shader_derivatives)
        compute_shader_derivatives_features =
            feature_chain.get<vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR>();
    if (optional.shader_clock) {
        shader_clock_features = feature_chain.get<vk::PhysicalDeviceShaderClockFeaturesKHR>();
        log_feature("shaderSubgroupClock", shader_clock_features.shaderSubgroupClock);
    }
    if (optional.pipeline_executable_properties)
        pipeline_executable_properties_features =
            feature_chain.get<vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR>();
    // As with the core records above, the copies carry links into the local query chain, and these
    // are cut before the function returns. A record added to the stored set needs its link listed
    // here too.
    for (void** next : {&dynamic_state_3_features.pNext, &list_restart_features.pNext,
                        &shader_atomic_float2_features.pNext, &workgroup_memory_explicit_layout_features.pNext,
                        &image_2d_view_of_3d_features.pNext, &compute_shader_derivatives_features.pNext,
                        &shader_clock_features.pNext, &pipeline_executable_properties_features.pNext})
        *next = nullptr;

    const auto families = physical_device.getQueueFamilyProperties();
    if (families.empty()) {
        LOG_CRITICAL("Render.Vulkan", "Physical device reported no queues.");
        return false;
    }
    // Works on the reported families alone; both results must have a value before they are
    // dereferenced below.
    const QueueFamilyChoice choice = ChooseQueueFamilies(families);
    if (!choice.graphics) {
        LOG_CRITICAL("Render.Vulkan", "Unable to find graphics and/or present queues.");
        return false;
    }
    if (!choice.sparse) {
        // The buffer cache binds its arenas on this queue; a driver without one cannot run the GPU layer.
        LOG_CRITICAL("Render.Vulkan", "Unable to find a queue family with sparse binding.");
        return false;
    }
    queue_family_index = *choice.graphics;
    sparse_queue_family_index = *choice.sparse;
    const std::array queue_infos{
        vk::DeviceQueueCreateInfo({}, queue_family_index, 1, queue_priorities),
        vk::DeviceQueueCreateInfo({}, sparse_queue_family_index, 1, queue_priorities),
    };
    // Vulkan does not accept two plain queue infos for the same family. When graphics and sparse
    // binding share one, the second array entry is ignored by passing a count of 1.
    const uint32_t queue_info_count = queue_family_index == sparse_queue_family_index ? 1 : 2;

    // The features asked for take the device's values; every other feature stays off.
    const auto core = CopyFeatures(features,
        &vk::PhysicalDeviceFeatures::robustBufferAccess, &vk::PhysicalDeviceFeatures::imageCubeArray,
        &vk::PhysicalDeviceFeatures::independentBlend, &vk::PhysicalDeviceFeatures::geometryShader,
        &vk::PhysicalDeviceFeatures::tessellationShader, &vk::PhysicalDeviceFeatures::sampleRateShading,
        &vk::PhysicalDeviceFeatures::dualSrcBlend, &vk::PhysicalDeviceFeatures::logicOp,
        &vk::PhysicalDeviceFeatures::multiDrawIndirect, &vk::PhysicalDeviceFeatures::depthClamp,
        &vk::PhysicalDeviceFeatures::depthBiasClamp, &vk::PhysicalDeviceFeatures::fillModeNonSolid,
        &vk::PhysicalDeviceFeatures::depthBounds, &vk::PhysicalDeviceFeatures::wideLines,
        &vk::PhysicalDeviceFeatures::multiViewport, &vk::PhysicalDeviceFeatures::samplerAnisotropy,
        &vk::PhysicalDeviceFeatures::vertexPipelineStoresAndAtomics,
        &vk::PhysicalDeviceFeatures::fragmentStoresAndAtomics, &vk::PhysicalDeviceFeatures::shaderImageGatherExtended,
        &vk::PhysicalDeviceFeatures::shaderStorageImageExtendedFormats,
        &vk::PhysicalDeviceFeatures::shaderStorageImageMultisample,
        &vk::PhysicalDeviceFeatures::shaderStorageImageWriteWithoutFormat,
        &vk::PhysicalDeviceFeatures::shaderClipDistance, &vk::PhysicalDeviceFeatures::shaderCullDistance,
        &vk::PhysicalDeviceFeatures::shaderFloat64,
        &vk::PhysicalDeviceFeatures::shaderInt64, &vk::PhysicalDeviceFeatures::shaderInt16,
        &vk::PhysicalDeviceFeatures::sparseBinding, &vk::PhysicalDeviceFeatures::sparseResidencyBuffer);
    // To switch on a further feature of a core version, name it in the matching list here; device
    // support alone does not enable it. A listed feature that the device lacks is copied as false
    // and so does not make creation fail.
    const auto v11 = CopyFeatures(vk11,
        &vk::PhysicalDeviceVulkan11Features::storageBuffer16BitAccess,
        &vk::PhysicalDeviceVulkan11Features::shaderDrawParameters);
    const auto v12 = CopyFeatures(vk12_features,
        &vk::PhysicalDeviceVulkan12Features::samplerMirrorClampToEdge,
        &vk::PhysicalDeviceVulkan12Features::drawIndirectCount,
        &vk::PhysicalDeviceVulkan12Features::storageBuffer8BitAccess,
        &vk::PhysicalDeviceVulkan12Features::shaderBufferInt64Atomics,
        &vk::PhysicalDeviceVulkan12Features::shaderSharedInt64Atomics,
        &vk::PhysicalDeviceVulkan12Features::shaderFloat16, &vk::PhysicalDeviceVulkan12Features::shaderInt8,
        &vk::PhysicalDeviceVulkan12Features::scalarBlockLayout,
        &vk::PhysicalDeviceVulkan12Features::uniformBufferStandardLayout,
        &vk::PhysicalDeviceVulkan12Features::separateDepthStencilLayouts,
        &vk::PhysicalDeviceVulkan12Features::hostQueryReset, &vk::PhysicalDeviceVulkan12Features::timelineSemaphore,
        &vk::PhysicalDeviceVulkan12Features::bufferDeviceAddress,
        &vk::PhysicalDeviceVulkan12Features::shaderOutputLayer);
    const auto v13 = CopyFeatures(vk13_features,
        &vk::PhysicalDeviceVulkan13Features::robustImageAccess,
        &vk::PhysicalDeviceVulkan13Features::shaderDemoteToHelperInvocation,
        &vk::PhysicalDeviceVulkan13Features::subgroupSizeControl,
        &vk::PhysicalDeviceVulkan13Features::synchronization2, &vk::PhysicalDeviceVulkan13Features::dynamicRendering,
        &vk::PhysicalDeviceVulkan13Features::shaderIntegerDotProduct,
        &vk::PhysicalDeviceVulkan13Features::maintenance4);

    using Eds3 = vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT;
    // The sources from here on are the stored members, which are still default values if the
    // extension was not enabled. Such a record comes out with its features off and is also removed
    // from the chain below.
    const auto eds3 = CopyFeatures(dynamic_state_3_features, &Eds3::extendedDynamicState3ColorWriteMask);
    using ListRestart = vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT;
    const auto list_restart = CopyFeatures(list_restart_features, &ListRestart::primitiveTopologyListRestart,
                                           &ListRestart::primitiveTopologyPatchListRestart);
    using AtomicFloat2 = vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT;
    const auto atomic_float2 =
        CopyFeatures(shader_atomic_float2_features, &AtomicFloat2::shaderBufferFloat32AtomicMinMax,
                     &AtomicFloat2::shaderImageFloat32AtomicMinMax);
    using Workgroup = vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR;
    const auto workgroup = CopyFeatures(workgroup_memory_explicit_layout_features,
                                        &Workgroup::workgroupMemoryExplicitLayout,
                                        &Workgroup::workgroupMemoryExplicitLayoutScalarBlockLayout,
                                        &Workgroup::workgroupMemoryExplicitLayout16BitAccess);
    const auto clock =
        CopyFeatures(shader_clock_features, &vk::PhysicalDeviceShaderClockFeaturesKHR::shaderSubgroupClock);
    using Derivatives = vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR;
    const auto derivatives = CopyFeatures(compute_shader_derivatives_features,
                                          &Derivatives::computeDerivativeGroupQuads,
                                          &Derivatives::computeDerivativeGroupLinear);
    using Executable = vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR;
    const auto executable = CopyFeatures(pipeline_executable_properties_features, &Executable::pipelineExecutableInfo);
    // Requested as true without a query. The divisor extension is required, so its record stays in
    // the chain, while the provoking vertex record is removed again if its extension is absent.
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor{};
    divisor.vertexAttributeInstanceRateDivisor = VK_TRUE;
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking{};
    provoking.provokingVertexLast = VK_TRUE;

    // The chain links its records through pNext, and the initializers must follow the order of the
    // template arguments. Core features travel in PhysicalDeviceFeatures2, so the create info's
    // own feature pointer stays null. The create info also holds pointers to the queue infos and
    // extension names, so neither may change before the device is created.
    vk::StructureChain<vk::DeviceCreateInfo, vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
                       vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
                       vk::PhysicalDeviceCustomBorderColorFeaturesEXT,
                       vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
                       vk::PhysicalDeviceDepthClipControlFeaturesEXT,
                       vk::PhysicalDeviceDepthClipEnableFeaturesEXT, vk::PhysicalDeviceRobustness2FeaturesEXT,
                       vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT,
                       vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
                       vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR,
                       vk::PhysicalDeviceProvokingVertexFeaturesEXT,
                       vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT,
                       vk::PhysicalDeviceMaintenance5FeaturesKHR, vk::PhysicalDevicePipelineBinaryFeaturesKHR,
                       vk::PhysicalDeviceMaintenance8FeaturesKHR,
                       vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT,
                       vk::PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT,
                       vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
                       vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
                       vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceImageViewMinLodFeaturesEXT,
                       vk::PhysicalDeviceShaderClockFeaturesKHR, vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR,
                       vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR>
        device_chain{
            vk::DeviceCreateInfo({}, queue_info_count, queue_infos.data(), 0, nullptr,
                                 static_cast<uint32_t>(enabled_extensions.size()), enabled_extensions.data()),
            vk::PhysicalDeviceFeatures2(core),
            v11,
            v12,
            v13,
            vk::PhysicalDeviceCustomBorderColorFeaturesEXT(VK_TRUE, VK_TRUE),
            eds3,
            vk::PhysicalDeviceDepthClipControlFeaturesEXT(VK_TRUE),
            vk::PhysicalDeviceDepthClipEnableFeaturesEXT(VK_TRUE),
            vk::PhysicalDeviceRobustness2FeaturesEXT(VK_TRUE, VK_TRUE, VK_TRUE),
            vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT(VK_TRUE),
            list_restart,
            vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR(VK_TRUE),
            provoking,
            divisor,
            vk::PhysicalDeviceMaintenance5FeaturesKHR(VK_TRUE),
            vk::PhysicalDevicePipelineBinaryFeaturesKHR(VK_TRUE),
            vk::PhysicalDeviceMaintenance8FeaturesKHR(VK_TRUE),
            vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT(VK_TRUE),
            vk::PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT(VK_TRUE),
            atomic_float2,
            workgroup,
            vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT(image_2d_view_of_3d_features.image2DViewOf3D,
                                                         image_2d_view_of_3d_features.sampler2DViewOf3D),
            vk::PhysicalDeviceImageViewMinLodFeaturesEXT(VK_TRUE),
            clock,
            derivatives,
            executable,
        };
    // Takes a record out of the chain when its extension is not enabled, and its neighbours are
    // then linked directly. The pointer argument exists just to let the compiler deduce T; it is
    // null and is not read. A new optional record in the chain needs its own call below.
    const auto drop_unless = [&device_chain]<typename T>(bool enabled, T*) {
        if (!enabled)
            device_chain.template unlink<T>();
    };
    drop_unless(optional.custom_border_color, static_cast<vk::PhysicalDeviceCustomBorderColorFeaturesEXT*>(nullptr));
    drop_unless(optional.extended_dynamic_state3,
                static_cast<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT*>(nullptr));
    drop_unless(optional.depth_clip_control, static_cast<vk::PhysicalDeviceDepthClipControlFeaturesEXT*>(nullptr));
    drop_unless(optional.depth_clip_enable, static_cast<vk::PhysicalDeviceDepthClipEnableFeaturesEXT*>(nullptr));
    drop_unless(optional.vertex_input_dynamic_state,
                static_cast<vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT*>(nullptr));
    drop_unless(optional.primitive_topology_list_restart,
                static_cast<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT*>(nullptr));
    drop_unless(optional.fragment_shader_barycentric,
                static_cast<vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR*>(nullptr));
    drop_unless(optional.provoking_vertex, static_cast<vk::PhysicalDeviceProvokingVertexFeaturesEXT*>(nullptr));
    drop_unless(optional.maintenance5, static_cast<vk::PhysicalDeviceMaintenance5FeaturesKHR*>(nullptr));
    // At this point the flag still means that the extension was enabled. It takes on its narrower
    // meaning after creation, so this test must stay ahead of that.
    drop_unless(optional.pipeline_binary, static_cast<vk::PhysicalDevicePipelineBinaryFeaturesKHR*>(nullptr));
    drop_unless(optional.maintenance8, static_cast<vk::PhysicalDeviceMaintenance8FeaturesKHR*>(nullptr));
    // One flag governs two records, because the layout and dynamic state extensions are enabled
    // together or not at all.
    drop_unless(optional.attachment_feedback_loop,
                static_cast<vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT*>(nullptr));
    drop_unless(optional.attachment_feedback_loop,
                static_cast<vk::PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT*>(nullptr));
    drop_unless(optional.shader_atomic_float2, static_cast<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT*>(nullptr));
    drop_unless(optional.workgroup_memory_explicit_layout,
                static_cast<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR*>(nullptr));
    drop_unless(optional.image_2d_view_of_3d, static_cast<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT*>(nullptr));
    drop_unless(optional.image_view_min_lod, static_cast<vk::PhysicalDeviceImageViewMinLodFeaturesEXT*>(nullptr));
    drop_unless(optional.shader_clock, static_cast<vk::PhysicalDeviceShaderClockFeaturesKHR*>(nullptr));
    drop_unless(optional.compute_shader_derivatives,
                static_cast<vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR*>(nullptr));
    drop_unless(optional.pipeline_executable_properties,
                static_cast<vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR*>(nullptr));

    auto [result, created] = physical_device.createDeviceUnique(device_chain.get<vk::DeviceCreateInfo>());
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL("Render.Vulkan", "Failed to create device: {}", ResultName(result));
        return false;
    }
    device = std::move(created);
    // Loads the entry points for this device into the global dispatcher. The pipeline binary check
    // and the allocator setup below read their function pointers from it, so they must come after
    // this.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);
    if (Dlss* dlss = Dlss::Get())
        dlss->Initialize(*instance, physical_device, *device);

    // From here the flag means that the binary cache can be used, not merely that the extension is
    // enabled; it turns false if the switch, a missing function or the key rules it out.
    optional.pipeline_binary = InitializePipelineBinaryCache(*device, optional.pipeline_binary, pipeline_binary_key);
    // Index 0 is the one queue requested per family. If both families are the same, both members
    // hold the same queue, and Vulkan then requires submissions through either of them to be
    // synchronized with each other.
    graphics_queue = device->getQueue(queue_family_index, 0);
    sparse_binding_queue = device->getQueue(sparse_queue_family_index, 0);
    present_queue = graphics_queue;
    // Last, because the allocator needs the finished device and its loaded entry points. The
    // memory figures gathered without the budget extension come from it.
    CreateAllocator();
    return true;
}

// Reads the driver's identity, settles the multisampling choice and logs the device. It relies on
// `properties` and `available_extensions` being set, and later steps use the driver_id stored
// here.
void Instance::CollectDeviceParameters() {
    const auto chain = physical_device.getProperties2<vk::PhysicalDeviceProperties2,
                                                       vk::PhysicalDeviceDriverProperties>();
    const auto& driver = chain.get<vk::PhysicalDeviceDriverProperties>();
    driver_id = static_cast<uint32_t>(driver.driverID);
    driver_name = driver.driverName.data();

    // This variable lies outside the Instance, so it applies to the whole process, and
    // constructing another Instance with a device sets it again.
    AmdGpu::no_msaa = ChooseNoMsaa(Common::Switch("ZELTOR_NO_MSAA"), driver_id);
    std::printf("GPU: guest multisampling %s\n",
                AmdGpu::no_msaa ? "off (single-sampled images; ZELTOR_NO_MSAA=0 keeps it)" : "on");
    std::fflush(stdout);

    // The version is packed as major, minor and patch in steps of 22 and 12 bits: 4206597 is (1 <<
    // 22) + (3 << 12) + 5 and prints as 1.3.5.
    const uint32_t api = properties.apiVersion;
    LOG_INFO("Render.Vulkan", "GPU_Vendor: {}", driver_name);
    LOG_INFO("Render.Vulkan", "GPU_Model: {}", properties.deviceName.data());
    LOG_INFO("Render.Vulkan", "GPU_Integrated: {}",
             properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu ? "Yes" : "No");
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Driver: {}", fmt::format("{} {}", driver_name, GetDriverVersionName()));
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Version: {}",
             fmt::format("{}.{}.{}", api >> 22, (api >> 12) & 0x3ff, api & 0xfff));
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Extensions: {}", fmt::join(available_extensions, ", "));
}

// Valid once CollectDeviceParameters has stored driver_id, since the number cannot be split
// correctly without knowing the driver.
std::string Instance::GetDriverVersionName() const {
    return DriverVersionName(driver_id, properties.driverVersion);
}

// Takes the memory plan once at startup. For an integrated GPU it includes the usage at that
// moment, so total_memory_budget does not follow later changes; CurrentMemoryFigures is the live
// counterpart.
void Instance::CollectPhysicalMemoryInfo() {
    vk::StructureChain<vk::PhysicalDeviceMemoryProperties2, vk::PhysicalDeviceMemoryBudgetPropertiesEXT> chain;
    // Without the extension the budget record is taken out of the query, and the null pointer
    // below tells PlanDeviceMemory to use heap sizes.
    if (!optional.memory_budget)
        chain.unlink<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    physical_device.getMemoryProperties2(&chain.get<vk::PhysicalDeviceMemoryProperties2>());
    const auto* budget =
        optional.memory_budget ? &chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>() : nullptr;
    MemoryPlan plan = PlanDeviceMemory(chain.get<vk::PhysicalDeviceMemoryProperties2>().memoryProperties,
                                       properties.deviceType, budget);
    valid_heaps = std::move(plan.counted_heaps);
    total_memory_budget = plan.total_budget;
}

// Asks again on each call and stores nothing. With the budget extension the figures come from the
// driver, and otherwise from the allocator's own accounting, which knows just what went through
// it.
MemoryFigures Instance::CurrentMemoryFigures() const {
    std::array<VmaBudget, VK_MAX_MEMORY_HEAPS> allocator_budgets{};
    if (!optional.memory_budget) {
        // VMA writes one entry per memory heap, so the array is sized for the largest number of
        // heaps Vulkan permits.
        vmaGetHeapBudgets(allocator, allocator_budgets.data());
        return CountMemoryFigures(valid_heaps, memory_properties, nullptr, allocator_budgets);
    }
    vk::StructureChain<vk::PhysicalDeviceMemoryProperties2, vk::PhysicalDeviceMemoryBudgetPropertiesEXT> chain;
    physical_device.getMemoryProperties2(&chain.get<vk::PhysicalDeviceMemoryProperties2>());
    return CountMemoryFigures(valid_heaps, memory_properties, &chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>(),
                              allocator_budgets);
}

// Runs a complete query for one number. Calling this and GetDeviceMemoryBudgetNow in turn costs
// two queries, and the two values can come from slightly different moments.
uint64_t Instance::GetDeviceMemoryUsage() const {
    return CurrentMemoryFigures().usage;
}

uint64_t Instance::GetDeviceMemoryBudgetNow() const {
    return CurrentMemoryFigures().budget;
}

// Probes one image capability and warns about table formats that the device supports incompletely.
// The warnings change nothing; substitution happens when GetSupportedFormat is called.
void Instance::CollectImageFormatInfo() {
    // A BC1 image stands in for block-compressed formats in general: if the driver accepts it with
    // the block-texel-view flag, the capability is recorded as present.
    const vk::PhysicalDeviceImageFormatInfo2 info(vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D,
                                                  vk::ImageTiling::eOptimal, vk::ImageUsageFlagBits::eSampled,
                                                  vk::ImageCreateFlagBits::eBlockTexelViewCompatible);
    vk::ImageFormatProperties2 image_properties;
    block_texel_view = physical_device.getImageFormatProperties2(&info, &image_properties) == vk::Result::eSuccess;
    LOG_INFO("Render.Vulkan", "Block Texel View support: {}", block_texel_view ? "Yes" : "No");

    // Leaves the bits that are required but not offered: required 0b1011 against available 0b0011
    // gives 0b1000. The lookup finds each row because GetFormatProperties queried the same two
    // tables.
    const auto missing = [this](uint32_t vk_format, uint64_t required) {
        return vk::FormatFeatureFlags2(required) & ~GetFormatFeatureFlags(static_cast<vk::Format>(vk_format));
    };
    for (const auto& row : LiverpoolToVK::SurfaceFormats()) {
        // Zero is the undefined format, so the row has no Vulkan counterpart to check.
        if (row.vk_format == 0)
            continue;
        if (const auto lacking = missing(row.vk_format, row.flags))
            LOG_WARNING("Render.Vulkan",
                        "Surface format data_format={}, number_format={} is not fully supported (vk_format={}, "
                        "missing features={})",
                        row.data_format, row.number_format, vk::to_string(static_cast<vk::Format>(row.vk_format)),
                        vk::to_string(lacking));
    }
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        if (row.vk_format == 0)
            continue;
        if (const auto lacking = missing(row.vk_format, row.flags))
            LOG_WARNING("Render.Vulkan",
                        "Depth format z_format={}, stencil_format={} is not fully supported (vk_format={}, "
                        "missing features={})",
                        row.z_format, row.stencil_format, vk::to_string(static_cast<vk::Format>(row.vk_format)),
                        vk::to_string(lacking));
    }
}

// Lists attached tools such as capture layers in the log. It changes no state, and a failed query
// is logged and otherwise ignored. Two drivers are skipped before the query is made, so on those
// the log says nothing about tools.
void Instance::CollectToolingInfo() const {
    const auto id = static_cast<vk::DriverId>(driver_id);
    if (id == vk::DriverId::eAmdProprietary || id == vk::DriverId::eIntelProprietaryWindows)
        return;
    const auto [result, tools] = physical_device.getToolProperties();
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render.Vulkan", "Could not get Vulkan tool properties: {}", ResultName(result));
        return;
    }
    for (const vk::PhysicalDeviceToolProperties& tool : tools)
        LOG_INFO("Render.Vulkan", "Attached debugging tool: {}", tool.name.data());
}

// Needs the device and a dispatcher initialized for it. Failure is treated as fatal, so code after
// this can rely on the allocator.
void Instance::CreateAllocator() {
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    VmaVulkanFunctions functions{};
    // VMA looks up the remaining entry points through these two, so they do not have to be listed
    // one by one.
    functions.vkGetInstanceProcAddr = d.vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = d.vkGetDeviceProcAddr;

    VmaAllocatorCreateInfo create_info{};
    // Lets buffers from this allocator be used by device address. It goes with bufferDeviceAddress
    // in the Vulkan 1.2 feature list of CreateDevice; removing that feature means removing this
    // flag too.
    create_info.flags = VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    create_info.physicalDevice = physical_device;
    create_info.device = *device;
    create_info.pVulkanFunctions = &functions;
    create_info.instance = *instance;
    // Tells VMA which core functions it may use, so it should not exceed kRequiredApiVersion, the
    // lowest version the constructor accepts.
    create_info.vulkanApiVersion = VK_API_VERSION_1_3;
    const auto result = static_cast<vk::Result>(vmaCreateAllocator(&create_info, &allocator));
    if (result != vk::Result::eSuccess)
        UNREACHABLE_MSG("Failed to initialize VMA with error {}", ResultName(result));
}

// Merges optimal-tiling and buffer features, so a set bit does not say which of the two it came
// from; linear tiling is left out. The format must be one that GetFormatProperties queried, or the
// assert fires.
vk::FormatFeatureFlags2 Instance::GetFormatFeatureFlags(vk::Format format) const {
    const auto it = format_properties.find(format);
    ASSERT_MSG(it != format_properties.end(), "Properties of format {} have not been queried.",
               vk::to_string(format));
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

// True only if every requested flag is present. The undefined format is answered before the
// lookup, because it may not be in the table and would then trip the assert.
bool Instance::IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 flags) const {
    if (format == vk::Format::eUndefined)
        return true;
    return (GetFormatFeatureFlags(format) & flags) == flags;
}

// Unlike IsFormatSupported, this accepts a format that was not queried: it counts as unsupported
// and comes back as a substitute or unchanged.
vk::Format Instance::GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 flags) const {
    return ChooseSupportedFormat(format, flags, format_properties);
}

}  // namespace Vulkan
