// The instance and device on lavapipe, against vulkaninfo's view of the same device.
#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace {

using vulkan_test::TestInstance;

// Device extension names vulkaninfo lists for the first device. It runs without a display, so that it lists the
// device without first opening a window on a busy X server.
std::set<std::string> VulkaninfoDeviceExtensions() {
    const std::string text = vulkan_test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY vulkaninfo 2>/dev/null");
    // The first match belongs to the first device listed. Without the heading, for example when
    // vulkaninfo is not installed, the set stays empty, and callers must tell that apart from a
    // device without extensions.
    const size_t start = text.find("\nDevice Extensions: count");
    std::set<std::string> names;
    if (start == std::string::npos)
        return names;
    std::istringstream in(text.substr(start));
    std::string line;
    // The substring starts with a line break, so this reads the empty piece before the heading.
    // The heading itself goes through the loop below, where it matches nothing and is passed over
    // because seen_row is still false.
    std::getline(in, line);
    // A row such as "VK_KHR_swapchain : extension revision 70" matches, and the first group
    // captures the name alone.
    const std::regex row(R"(^\s*(VK_\w+)\s*:\s*extension revision)");
    bool seen_row = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, row)) {
            names.insert(m[1]);
            // Once a row has been seen, the first line holding anything besides blanks, tabs and
            // dashes ends the list. Blank lines and underlines do not end it, and the extensions
            // of a second device are not mixed in.
            seen_row = true;
        } else if (seen_row && line.find_first_not_of(" \t-") != std::string::npos) {
            break;
        }
    }
    return names;
}

// Rebuilds the expected list from vulkaninfo's output and compares it with what the instance
// enabled. An optional extension added to the program needs an entry here too, or the comparison
// fails on a device that offers it.
TEST(Instance, EnabledExtensionsAreRequiredPlusOfferedOptional) {
    const std::set<std::string> offered = VulkaninfoDeviceExtensions();
    ASSERT_FALSE(offered.empty()) << "vulkaninfo listed no device extensions";

    // The optional extensions tried without any extra condition on this device and environment: the feature-gated
    // pipeline binary, the wave-statistics pair and the mixed-float dot product need more than the name.
    const char* const plain_optional[] = {
        "VK_KHR_maintenance5", "VK_KHR_maintenance8", "VK_EXT_depth_range_unrestricted",
        "VK_EXT_extended_dynamic_state3", "VK_EXT_custom_border_color", "VK_EXT_depth_clip_control",
        "VK_EXT_depth_clip_enable", "VK_EXT_vertex_input_dynamic_state", "VK_EXT_primitive_topology_list_restart",
        "VK_AMD_shader_explicit_vertex_parameter", "VK_EXT_provoking_vertex", "VK_EXT_shader_stencil_export",
        "VK_AMD_shader_image_load_store_lod", "VK_AMD_gcn_shader", "VK_AMD_shader_trinary_minmax",
        "VK_NV_framebuffer_mixed_samples", "VK_AMD_mixed_attachment_samples", "VK_EXT_shader_atomic_float",
        "VK_EXT_shader_atomic_float2", "VK_KHR_workgroup_memory_explicit_layout", "VK_EXT_image_2d_view_of_3d",
        "VK_EXT_image_view_min_lod", "VK_EXT_memory_budget", "VK_KHR_compute_shader_derivatives",
        "VK_KHR_shader_clock",
    };
    // These four are expected whether or not vulkaninfo lists them; the optional names are added
    // only when offered.
    std::set<std::string> expected = {"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                      "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"};
    for (const char* name : plain_optional) {
        if (offered.contains(name))
            expected.insert(name);
    }
    // The barycentric extension is a fallback: it is expected only where the AMD extension for
    // explicit vertex parameters is absent. With both offered, only the AMD one is enabled.
    if (!offered.contains("VK_AMD_shader_explicit_vertex_parameter") &&
        offered.contains("VK_KHR_fragment_shader_barycentric"))
        expected.insert("VK_KHR_fragment_shader_barycentric");
    // The feedback-loop layout and its dynamic state are taken as a pair. If the device offers
    // just one of them, neither is expected.
    if (offered.contains("VK_EXT_attachment_feedback_loop_layout") &&
        offered.contains("VK_EXT_attachment_feedback_loop_dynamic_state")) {
        expected.insert("VK_EXT_attachment_feedback_loop_layout");
        expected.insert("VK_EXT_attachment_feedback_loop_dynamic_state");
    }

    const auto& enabled = TestInstance().GetEnabledExtensions();
    const std::set<std::string> actual(enabled.begin(), enabled.end());
    // The set drops repeats, so its size falls below the vector's if a name was enabled twice. The
    // set comparison after it could not show that.
    EXPECT_EQ(actual.size(), enabled.size()) << "an extension was enabled twice";
    EXPECT_EQ(actual, expected);

    // The flags follow the list.
    const auto& instance = TestInstance();
    EXPECT_EQ(instance.IsMemoryBudgetSupported(), actual.contains("VK_EXT_memory_budget"));
    EXPECT_EQ(instance.IsDynamicState3Supported(), actual.contains("VK_EXT_extended_dynamic_state3"));
    EXPECT_EQ(instance.IsAttachmentFeedbackLoopSupported(),
              actual.contains("VK_EXT_attachment_feedback_loop_dynamic_state"));
    // The pipeline-executable-properties extension is not in the expected list, so its flag has to
    // be off for this instance.
    EXPECT_FALSE(instance.IsPipelineExecutablePropertiesSupported());
}

// Compared as sets, because the order in which the two sides list the names does not matter. Both
// sides have to describe the same physical device for this to hold.
TEST(Instance, AvailableExtensionsMatchVulkaninfo) {
    const std::set<std::string> offered = VulkaninfoDeviceExtensions();
    const auto& available = TestInstance().GetAvailableExtensions();
    EXPECT_EQ(std::set<std::string>(available.begin(), available.end()), offered);
}

TEST(Instance, DeviceQueuesAndAllocatorExist) {
    const auto& instance = TestInstance();
    ASSERT_TRUE(instance.GetDevice());
    EXPECT_TRUE(instance.HasDebugMessenger());
    EXPECT_NE(instance.GetAllocator(), nullptr);
    EXPECT_TRUE(instance.GetGraphicsQueue());
    // Graphics and present share one queue handle here, so code that submits to one and presents
    // on the other is using the same queue.
    EXPECT_EQ(instance.GetGraphicsQueue(), instance.GetPresentQueue());
    EXPECT_TRUE(instance.GetSparseBindingQueue());
    const auto families = instance.GetPhysicalDevice().getQueueFamilyProperties();
    // An assertion and not an expectation, because the index is used to subscript the family list
    // on the next line.
    ASSERT_LT(instance.GetQueueFamilyIndex(), families.size());
    EXPECT_TRUE(families[instance.GetQueueFamilyIndex()].queueFlags & vk::QueueFlagBits::eGraphics);
    EXPECT_TRUE(families[instance.GetSparseQueueFamilyIndex()].queueFlags & vk::QueueFlagBits::eSparseBinding);
    EXPECT_GE(instance.GetProperties().apiVersion, VK_API_VERSION_1_3);
    EXPECT_GT(instance.GetSubgroupSize(), 0u);
    // The device answers a real call through the process-wide dispatcher.
    EXPECT_EQ(instance.GetDevice().waitIdle(), vk::Result::eSuccess);
}

// The layer the tests run under is the one built for the headers the program is compiled with: the loader lists
// the layers active on the instance, with the version of the manifest it loaded, as the device's layers.
TEST(Instance, ValidationLayerInUseHasTheHeadersVersion) {
    const auto [result, layers] = TestInstance().GetPhysicalDevice().enumerateDeviceLayerProperties();
    ASSERT_EQ(result, vk::Result::eSuccess);
    // layerName is a fixed-size character array. Building the view from data() stops at the
    // terminating null, so the padding after the name is not compared.
    const auto layer = std::find_if(layers.begin(), layers.end(), [](const vk::LayerProperties& p) {
        return std::string_view(p.layerName.data()) == "VK_LAYER_KHRONOS_validation";
    });
    // The search result is dereferenced below, so the test has to end here when the layer is
    // absent.
    ASSERT_NE(layer, layers.end()) << "the test instance runs without the validation layer";
    // Both numbers pack variant, major, minor and patch into one word, so equality covers the
    // patch number as well. The message unpacks them for the reader.
    EXPECT_EQ(layer->specVersion, VK_HEADER_VERSION_COMPLETE)
        << "layer " << VK_API_VERSION_MAJOR(layer->specVersion) << "." << VK_API_VERSION_MINOR(layer->specVersion)
        << "." << VK_API_VERSION_PATCH(layer->specVersion) << ", headers " << VK_HEADER_VERSION
        << ": scripts/bootstrap builds the headers' layer, and ctest hands the loader its directory";
}

// Bookworm's loader refuses the layer's settings extension unless told to pass unknown instance extensions: the
// instance is then made without the settings instead of the program stopping.
TEST(Instance, ValidationWithALoaderThatFiltersTheSettingsExtension) {
    const char* filter = std::getenv("VK_LOADER_DISABLE_INST_EXT_FILTER");
    // The text is copied before the variable is removed, because the pointer from getenv may no
    // longer be valid once the environment changes.
    const std::string saved = filter ? filter : "";
    unsetenv("VK_LOADER_DISABLE_INST_EXT_FILTER");
    // The unique handle destroys this instance at the end of the test. The variable has to be
    // absent during the call, since the loader reads it while the instance is being created.
    const vk::UniqueInstance instance = Vulkan::CreateInstance(Frontend::WindowSystemType::None, true, false);
    if (filter)
        setenv("VK_LOADER_DISABLE_INST_EXT_FILTER", saved.c_str(), 1);
    EXPECT_TRUE(instance);
}

// These answers are specific to the software driver, so the test fails on any other device by
// design of its expectations.
TEST(Instance, DriverFactsOfLavapipe) {
    const auto& instance = TestInstance();
    EXPECT_EQ(instance.GetDriverID(), static_cast<uint32_t>(vk::DriverId::eMesaLlvmpipe));
    EXPECT_EQ(instance.GetDriverName(), "llvmpipe");
    EXPECT_FALSE(AmdGpu::no_msaa);
    // The driver version is unpacked with Vulkan's own layout of 10, 10 and 12 bits: a word of 1
    // << 22 | 2 << 12 | 3 has to be named "1.2.3". Some drivers pack this word differently, so the
    // rule is checked for this driver only.
    const uint32_t v = instance.GetProperties().driverVersion;
    EXPECT_EQ(instance.GetDriverVersionName(), fmt::format("{}.{}.{}", VK_VERSION_MAJOR(v), VK_VERSION_MINOR(v),
                                                           VK_VERSION_PATCH(v)));
}

TEST(Instance, FormatQueriesAnswerFromTheTable) {
    const auto& instance = TestInstance();
    using F = vk::FormatFeatureFlagBits2;
    for (const vk::Format format : {vk::Format::eR8G8B8A8Unorm, vk::Format::eB8G8R8A8Srgb, vk::Format::eD32Sfloat}) {
        // The chain links FormatProperties3 behind FormatProperties2, so one query fills both. The
        // third structure carries the 64-bit feature flags that the instance's answer is compared
        // with.
        vk::StructureChain<vk::FormatProperties2, vk::FormatProperties3> chain;
        instance.GetPhysicalDevice().getFormatProperties2(format, &chain.get<vk::FormatProperties2>());
        const auto& p3 = chain.get<vk::FormatProperties3>();
        // The answer merges optimal-tiling and buffer features and leaves out linear tiling. A
        // flag in it therefore does not say whether it applies to images or to buffers.
        EXPECT_EQ(instance.GetFormatFeatureFlags(format), p3.optimalTilingFeatures | p3.bufferFeatures)
            << vk::to_string(format);
    }
    // An undefined format counts as supported whatever features are asked for, so callers can pass
    // one without a check of their own.
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eUndefined, F::eStorageImage | F::eColorAttachment));
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eR8G8B8A8Unorm, F::eColorAttachment | F::eSampledImage));
    EXPECT_FALSE(instance.IsFormatSupported(vk::Format::eD32Sfloat, F::eVertexBuffer));
    // A format that already has the wanted features comes back unchanged, without a substitute
    // being chosen.
    EXPECT_EQ(instance.GetSupportedFormat(vk::Format::eR8G8B8A8Unorm, F::eSampledImage),
              vk::Format::eR8G8B8A8Unorm);
}

TEST(Instance, MemoryFiguresOfTheCountedHeaps) {
    const auto& instance = TestInstance();
    const auto& memory = instance.GetMemoryProperties();
    // Lavapipe is a CPU device: only device-local heaps count, and the plan keeps an eighth (at most 1 GiB) back.
    uint64_t local = 0;
    // Heap indices are gathered in ascending order, and the comparison with GetCountedHeaps
    // depends on that order.
    std::vector<uint64_t> local_heaps;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            local_heaps.push_back(i);
            local += memory.memoryHeaps[i].size;
        }
    }
    EXPECT_EQ(instance.GetCountedHeaps(), local_heaps);
    EXPECT_GT(instance.GetDeviceMemoryBudgetNow(), 0u);
    EXPECT_LE(instance.GetDeviceMemoryUsage(), instance.GetDeviceMemoryBudgetNow());
    // Without the budget extension the figure follows from the heap sizes: 4 GiB keeps back 512
    // MiB and leaves 3.5 GiB, while 16 GiB would keep back 2 GiB, is capped at 1 GiB and leaves 15
    // GiB. With the extension the figure depends on what the driver reports, so only a positive
    // value can be expected.
    if (!instance.IsMemoryBudgetSupported()) {
        EXPECT_EQ(instance.GetTotalMemoryBudget(), local - std::min<uint64_t>(local / 8, 1ULL << 30));
    } else {
        EXPECT_GT(instance.GetTotalMemoryBudget(), 0u);
    }
}

TEST(Instance, HeadlessFormListsDevicesWithoutADevice) {
    const auto& shared = TestInstance();
    {
        // The inner block destroys the headless instance before the dispatcher is set up again.
        // With no logical device made, there is no allocator either, and GetAllocator answers
        // null.
        Vulkan::Instance headless(true, false);
        EXPECT_TRUE(headless.GetInstance());
        EXPECT_FALSE(headless.GetPhysicalDevices().empty());
        EXPECT_EQ(headless.GetAllocator(), nullptr);
    }
    // The process-wide dispatcher follows the last instance made: give it back to the shared one.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(shared.GetInstance());
    // The device has to come after the instance: initialising from the instance loads every entry
    // point through the loader, and this step then replaces the device-level ones with the
    // device's own. In the reverse order the direct pointers would be overwritten.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(shared.GetDevice());
}

}  // namespace

namespace {

// Runs `body` with the log threshold at `level`, returning what the log wrote.
template <typename Body>
std::string LoggedWhile(Common::Log::Level level, Body&& body) {
    // The threshold is set before the capture starts and the settings are reloaded after it ends,
    // so a forced level lasts for one call. The body must not capture standard error itself,
    // because GoogleTest allows one such capture at a time.
    Common::Log::SetThreshold(static_cast<int>(level));
    testing::internal::CaptureStderr();
    body();
    const std::string text = testing::internal::GetCapturedStderr();
    Common::Log::ReloadSettings();
    return text;
}

// Copies the names into strings so that comparisons look at the text. Comparing the lists of const
// char* directly would compare addresses.
std::vector<std::string> Names(const std::vector<const char*>& list) {
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(InstanceChoices, ExtensionsPerWindowSystem) {
    TestInstance();  // the loader is loaded and the dispatcher knows the global entry points
    using W = Frontend::WindowSystemType;
    EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(W::None, true)), std::vector<std::string>{"VK_EXT_debug_utils"});
    // Vectors are compared, so order counts: the platform's surface extension comes before
    // VK_KHR_surface.
    EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(W::X11, false)),
              (std::vector<std::string>{"VK_KHR_xlib_surface", "VK_KHR_surface"}));
    // The list is filled from inside the lambda because LoggedWhile returns the log text and not
    // the body's result.
    std::vector<const char*> wayland;
    const std::string log = LoggedWhile(Common::Log::Level::Info, [&] {
        wayland = Vulkan::GetInstanceExtensions(W::Wayland, true);
    });
    // For Wayland only the general surface extension remains, together with a log line. The call
    // still returns a usable list and does not stop the program.
    EXPECT_EQ(Names(wayland), (std::vector<std::string>{"VK_KHR_surface", "VK_EXT_debug_utils"}));
    EXPECT_NE(log.find("Presentation not supported on this platform"), std::string::npos);
    // The Windows surface is not offered by this loader: dropped with its line.
    const std::string windows_log = LoggedWhile(Common::Log::Level::Info, [] {
        EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(W::Windows, false)),
                  std::vector<std::string>{"VK_KHR_surface"});
    });
    EXPECT_NE(windows_log.find("Candidate instance extension VK_KHR_win32_surface is not available"),
              std::string::npos);
}

TEST(InstanceChoices, MissingLayersAndLayerSettingsAreDropped) {
    TestInstance();
    std::vector<const char*> layers;
    // Both layers are requested. The missing one is dropped with a line that passes even the Error
    // threshold, and the other stays in the list.
    const std::string log =
        LoggedWhile(Common::Log::Level::Error, [&] { layers = Vulkan::GetInstanceLayers(true, true); });
    EXPECT_EQ(Names(layers), std::vector<std::string>{"VK_LAYER_KHRONOS_validation"});
    EXPECT_NE(log.find("Requested layer VK_LAYER_LUNARG_crash_diagnostic is not available"), std::string::npos);
    EXPECT_TRUE(Vulkan::GetInstanceLayers(false, false).empty());

    // The validation layer takes settings; Mesa's overlay layer does not, and the extension is still added once.
    const struct {
        std::vector<const char*> layers;
        std::vector<std::string> extensions;
        // Null means that no line about layer settings may appear at all.
        const char* line;
    } cases[] = {
        {{"VK_LAYER_KHRONOS_validation"}, {"VK_EXT_debug_utils", "VK_EXT_layer_settings"}, nullptr},
        {{"VK_LAYER_MESA_overlay"}, {"VK_EXT_debug_utils"}, "Settings for layer VK_LAYER_MESA_overlay not available."},
        {{"VK_LAYER_MESA_overlay", "VK_LAYER_KHRONOS_validation"},
         {"VK_EXT_debug_utils", "VK_EXT_layer_settings"},
         "Settings for layer VK_LAYER_MESA_overlay not available."},
    };
    for (const auto& c : cases) {
        std::vector<const char*> extensions;
        const std::string settings_log = LoggedWhile(Common::Log::Level::Error, [&] {
            // The input already holds one extension, which shows that existing entries are kept
            // and that the settings extension is appended after them. In the third case one of two
            // layers takes settings, and that is enough to add it.
            extensions = Vulkan::GetLayerExtensions({"VK_EXT_debug_utils"}, c.layers);
        });
        EXPECT_EQ(Names(extensions), c.extensions) << c.layers.front();
        if (c.line)
            EXPECT_NE(settings_log.find(c.line), std::string::npos) << settings_log;
        else
            EXPECT_EQ(settings_log.find("Settings for layer"), std::string::npos) << settings_log;
    }
    // With no layers there is nothing to configure, so the list comes back as it went in.
    EXPECT_EQ(Names(Vulkan::GetLayerExtensions({"VK_EXT_debug_utils"}, {})),
              std::vector<std::string>{"VK_EXT_debug_utils"});
}

}  // namespace

namespace {

TEST(InstanceChoices, PipelineBinaryKeyRefusals) {
    const vk::Device device = TestInstance().GetDevice();
    vk::PipelineBinaryKeyKHR key;
    // A non-zero size makes the reset visible: the first refusal has to set it to 0, and it must
    // still be 0 after the others.
    key.keySize = 7;
    struct Case {
        // Null removes the variable from the environment; other values are set as they stand.
        const char* env;
        bool supported;
        const char* line;
    };
    // Lavapipe has no pipeline-binary extension, so its entry points are missing even when asked for.
    const Case cases[] = {
        {"0", true, "Pipeline binary cache disabled by settings; using normal compilation"},
        {nullptr, false, "Pipeline binary cache unsupported; using normal compilation"},
        {"", true, "Pipeline binary cache functions unavailable; using normal compilation"},
    };
    // The cases reach three different refusals. The setting "0" wins although support is claimed,
    // missing support is reported when nothing is set, and with support claimed the call gets as
    // far as the entry points.
    for (const Case& c : cases) {
        if (c.env)
            setenv("ZELTOR_PIPELINE_BINARIES", c.env, 1);
        else
            unsetenv("ZELTOR_PIPELINE_BINARIES");
        // The switches have to be reread after each change of the environment before the call can
        // see it.
        Common::RereadSwitches();
        // Starts as true so that the false expected below has to come from the call.
        bool answer = true;
        const std::string log = LoggedWhile(Common::Log::Level::Info, [&] {
            answer = Vulkan::InitializePipelineBinaryCache(device, c.supported, key);
        });
        EXPECT_FALSE(answer) << c.line;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(key.keySize, 0u);
    }
    // Removes the variable and rereads the switches, so later tests in this process do not inherit
    // the last case.
    unsetenv("ZELTOR_PIPELINE_BINARIES");
    Common::RereadSwitches();
}

TEST(InstanceChoices, DebugMessagesBecomeLogLines) {
    vk::DebugUtilsMessengerCallbackDataEXT data;
    data.pMessage = "something went wrong";
    using S = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    const auto type = vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation;
    const std::string error_log = LoggedWhile(Common::Log::Level::Info, [&] {
        // VK_FALSE tells the layer to carry on with the Vulkan call that caused the message;
        // VK_TRUE would ask for it to be aborted.
        EXPECT_EQ(Vulkan::DebugUtilsCallback(S::eError, type, &data, nullptr), VK_FALSE);
    });
    EXPECT_NE(error_log.find("<Error>"), std::string::npos) << error_log;
    // No message ID has been set at this point, and the callback has to print a placeholder
    // instead of reading a null string.
    EXPECT_NE(error_log.find("<null>: something went wrong"), std::string::npos) << error_log;
    data.pMessageIdName = "VUID-test";
    const std::string warning_log = LoggedWhile(Common::Log::Level::Info, [&] {
        Vulkan::DebugUtilsCallback(S::eWarning, type, &data, nullptr);
    });
    // A Vulkan warning is logged one step lower, as Info, while an error stays an error. That is
    // why the same message disappears below once the threshold is Warning.
    EXPECT_NE(warning_log.find("<Info>"), std::string::npos) << warning_log;
    EXPECT_NE(warning_log.find("VUID-test: something went wrong"), std::string::npos) << warning_log;
    // Below the default threshold (warning), a warning of the driver is not written at all.
    const std::string quiet = LoggedWhile(Common::Log::Level::Warning, [&] {
        Vulkan::DebugUtilsCallback(S::eWarning, type, &data, nullptr);
    });
    EXPECT_EQ(quiet, "");
}

}  // namespace
