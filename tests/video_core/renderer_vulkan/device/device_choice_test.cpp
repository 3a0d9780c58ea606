// The device core's decisions as pure functions over property records and extension lists: what only other
// vendors' devices, several devices or other drivers would exercise.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {

using namespace Vulkan;

// Tokens are separated by commas or spaces, compared without regard to case and matched whole, so
// "mixedx" sets nothing. "mixed" sets 0x001 and "shaderext" 0x100; "1" and "all" set both. An
// unknown token is skipped without spoiling the others: "mixed,,x" still gives 0x001.
TEST(AmdPathsOff, ParsesTokens) {
    struct Case {
        const char* text;
        uint16_t value;
    };
    const Case cases[] = {
        {nullptr, 0},          {"", 0},          {"none", 0},           {"1", 0x101},
        {"ALL", 0x101},        {"mixed", 0x001}, {"shaderext", 0x100},  {" Mixed,SHADEREXT", 0x101},
        {"mixed,,x", 0x001},   {"mixedx", 0},    {"shaderext mixed", 0x101},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AmdPathsOff::Parse(c.text).value, c.value) << (c.text ? c.text : "(null)");
}

// Builds a record with just the fields the ranking cases vary. Each heap is a size and whether it
// is device-local; the index is the number the choice should return.
DeviceRankRecord Device(uint64_t index, uint32_t api_minor, vk::PhysicalDeviceType type,
                        std::vector<std::pair<uint64_t, bool>> heaps) {
    DeviceRankRecord r;
    r.index = index;
    r.properties.apiVersion = VK_MAKE_API_VERSION(0, 1, api_minor, 0);
    r.properties.deviceType = type;
    r.memory_properties.memoryHeapCount = static_cast<uint32_t>(heaps.size());
    for (size_t i = 0; i < heaps.size(); ++i) {
        r.memory_properties.memoryHeaps[i].size = heaps[i].first;
        if (heaps[i].second)
            r.memory_properties.memoryHeaps[i].flags = vk::MemoryHeapFlagBits::eDeviceLocal;
    }
    return r;
}

// Support for 1.3 outweighs the device type, and among devices of one type the larger device-local
// heap wins. A requested index inside the list is taken as it is, even for a 1.2 CPU device beside
// a 1.3 discrete one; a negative index or one past the end falls back to ranking.
TEST(PhysicalDeviceChoice, RanksAndHonoursTheIndex) {
    using T = vk::PhysicalDeviceType;
    constexpr uint64_t GiB = 1ULL << 30;
    struct Case {
        const char* what;
        int32_t requested;
        std::vector<DeviceRankRecord> devices;
        uint64_t chosen;
    };
    const std::vector<Case> cases = {
        {"1.3 integrated beats 1.2 discrete", -1,
         {Device(0, 2, T::eDiscreteGpu, {{8 * GiB, true}}), Device(1, 3, T::eIntegratedGpu, {{GiB, true}})}, 1},
        {"larger device-local heap", -1,
         {Device(0, 3, T::eDiscreteGpu, {{8 * GiB, true}}), Device(1, 3, T::eDiscreteGpu, {{12 * GiB, true}})}, 1},
        {"host heaps count as nothing", -1,
         {Device(0, 3, T::eVirtualGpu, {{64 * GiB, false}}), Device(1, 3, T::eIntegratedGpu, {{GiB, true}})}, 1},
        {"integrated beats CPU whatever the heaps", -1,
         {Device(0, 3, T::eCpu, {{64 * GiB, true}}), Device(1, 3, T::eIntegratedGpu, {{GiB, true}})}, 1},
        {"index chooses without ranking", 1,
         {Device(0, 3, T::eDiscreteGpu, {{8 * GiB, true}}), Device(1, 2, T::eCpu, {{GiB, true}})}, 1},
        {"index past the list ranks", 1, {Device(0, 3, T::eCpu, {{GiB, true}})}, 0},
        {"negative index ranks", -7,
         {Device(0, 3, T::eCpu, {{GiB, true}}), Device(1, 3, T::eDiscreteGpu, {{GiB, true}})}, 1},
        {"no 1.3 device still chooses one", -1, {Device(0, 2, T::eDiscreteGpu, {{GiB, true}})}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectPhysicalDevice(c.requested, c.devices), c.chosen) << c.what;
}

// The list has one device, so index 1 is the first one past its end. Only the printed line matters
// here; the fallback choice itself is covered by the table above.
TEST(PhysicalDeviceChoice, IndexPastTheListIsReported) {
    testing::internal::CaptureStdout();
    SelectPhysicalDevice(1, {Device(0, 3, vk::PhysicalDeviceType::eCpu, {})});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPU: selected GPU 1 is not in the device list; choosing automatically\n");
}

// When several families can do graphics the later one is taken. Sparse binding may come from the
// same family or another, and without a graphics family neither is chosen, even if a sparse one
// exists.
TEST(QueueFamilies, GraphicsIsTheLastAndSparseFollowsIt) {
    using Q = vk::QueueFlagBits;
    // One queue by default; the third case passes 0 to describe a family that has the sparse flag
    // but no queues, and family 2 is expected in its place.
    const auto family = [](vk::QueueFlags flags, uint32_t count = 1) {
        vk::QueueFamilyProperties p;
        p.queueFlags = flags;
        p.queueCount = count;
        return p;
    };
    struct Case {
        const char* what;
        std::vector<vk::QueueFamilyProperties> families;
        // An empty optional stands for no suitable family, which keeps it apart from family 0.
        std::optional<uint32_t> graphics, sparse;
    };
    const std::vector<Case> cases = {
        {"one family with both", {family(Q::eGraphics | Q::eSparseBinding)}, 0, 0},
        {"the later graphics family", {family(Q::eGraphics), family(Q::eGraphics | Q::eSparseBinding)}, 1, 1},
        {"sparse from another family", {family(Q::eSparseBinding, 0), family(Q::eGraphics), family(Q::eSparseBinding)},
         1, 2},
        {"no sparse family (bookworm's lavapipe)", {family(Q::eGraphics | Q::eCompute)}, 0, std::nullopt},
        {"no graphics family", {family(Q::eCompute | Q::eSparseBinding)}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const QueueFamilyChoice choice = ChooseQueueFamilies(c.families);
        EXPECT_EQ(choice.graphics, c.graphics) << c.what;
        EXPECT_EQ(choice.sparse, c.sparse) << c.what;
    }
}

// Copied into strings so that the comparison is by text. It is also by order: in the feedback-loop
// pair the layout extension is expected first although the available list names it second.
std::vector<std::string> Enabled(const ExtensionList& list) {
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(OptionalExtensions, ConditionsOfTheVendorBranches) {
    struct Case {
        const char* what;
        std::vector<std::string> available;
        OptionalExtensionInputs inputs;
        std::vector<std::string> enabled;
    };
    // Pipeline binaries need the extension, both of these features and the permission that
    // binaries_off withdraws; failing any of them leaves only maintenance5 enabled.
    OptionalExtensionInputs binaries;
    binaries.maintenance5_feature = binaries.pipeline_binaries_feature = true;
    OptionalExtensionInputs binaries_off = binaries;
    binaries_off.pipeline_binaries_allowed = false;
    OptionalExtensionInputs shader_ext_off;
    shader_ext_off.amd_paths_off = AmdPathsOff::Parse("shaderext");
    OptionalExtensionInputs mixed_off;
    mixed_off.amd_paths_off = AmdPathsOff::Parse("mixed");
    OptionalExtensionInputs wave;
    wave.wave_stats = true;
    // Several rows are about extensions that depend on each other. The feedback-loop layout is
    // dropped again when its dynamic-state partner is not available. The explicit vertex parameter
    // makes the KHR barycentrics unnecessary, but with the shader extensions switched off the KHR
    // one is enabled after all. Switching mixed samples off removes the AMD extension and leaves
    // the NV one.
    const std::vector<Case> cases = {
        {"pipeline binary with both features",
         {"VK_KHR_maintenance5", "VK_KHR_pipeline_binary"}, binaries,
         {"VK_KHR_maintenance5", "VK_KHR_pipeline_binary"}},
        {"pipeline binary without the features", {"VK_KHR_maintenance5", "VK_KHR_pipeline_binary"}, {},
         {"VK_KHR_maintenance5"}},
        {"pipeline binary switched off", {"VK_KHR_maintenance5", "VK_KHR_pipeline_binary"}, binaries_off,
         {"VK_KHR_maintenance5"}},
        {"feedback-loop layout alone is taken back", {"VK_EXT_attachment_feedback_loop_layout"}, {}, {}},
        {"feedback-loop pair",
         {"VK_EXT_attachment_feedback_loop_dynamic_state", "VK_EXT_attachment_feedback_loop_layout"}, {},
         {"VK_EXT_attachment_feedback_loop_layout", "VK_EXT_attachment_feedback_loop_dynamic_state"}},
        {"explicit vertex parameter skips barycentrics",
         {"VK_AMD_shader_explicit_vertex_parameter", "VK_KHR_fragment_shader_barycentric"}, {},
         {"VK_AMD_shader_explicit_vertex_parameter"}},
        {"shader extensions off",
         {"VK_AMD_shader_explicit_vertex_parameter", "VK_KHR_fragment_shader_barycentric", "VK_AMD_gcn_shader",
          "VK_AMD_shader_trinary_minmax"},
         shader_ext_off, {"VK_KHR_fragment_shader_barycentric"}},
        {"mixed samples off", {"VK_NV_framebuffer_mixed_samples", "VK_AMD_mixed_attachment_samples"}, mixed_off,
         {"VK_NV_framebuffer_mixed_samples"}},
        {"executable properties only for wave statistics",
         {"VK_KHR_pipeline_executable_properties", "VK_AMD_shader_info"}, {}, {}},
        {"wave statistics", {"VK_KHR_pipeline_executable_properties", "VK_AMD_shader_info"}, wave,
         {"VK_KHR_pipeline_executable_properties", "VK_AMD_shader_info"}},
    };
    for (const Case& c : cases) {
        ExtensionList enabled;
        // The function prints lines while it decides; they are captured and dropped to keep the
        // test output readable.
        testing::internal::CaptureStdout();
        const OptionalExtensions flags = EnableOptionalExtensions(c.available, enabled, c.inputs);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Enabled(enabled), c.enabled) << c.what;
        // The flag must agree with the final list, so it stays false when the layout extension was
        // available but taken back.
        EXPECT_EQ(flags.attachment_feedback_loop,
                  std::find(c.enabled.begin(), c.enabled.end(), "VK_EXT_attachment_feedback_loop_layout") !=
                      c.enabled.end())
            << c.what;
    }
}

TEST(OptionalExtensions, BarycentricLineWithShaderExtensionsOff) {
    OptionalExtensionInputs inputs;
    inputs.amd_paths_off = AmdPathsOff::Parse("shaderext");
    ExtensionList enabled;
    testing::internal::CaptureStdout();
    // With nothing available, the printed line must say that no barycentric path is left.
    EnableOptionalExtensions({}, enabled, inputs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPU: fragment barycentrics: none\n");
}

TEST(DriverFacts, VersionTextAndMultisampling) {
    // The packing of the version number depends on the driver id. For id 4 the first part starts
    // at bit 22 and the second at bit 14, so 560 and 94 come out as the first two of four parts.
    EXPECT_EQ(DriverVersionName(4, (560u << 22) | (94u << 14)), "560.94.0.0");
    // Id 5 uses two parts split at bit 14; 6129 is below 16384 and so fits in the lower one.
    EXPECT_EQ(DriverVersionName(5, (101u << 14) | 6129u), "101.6129");
    EXPECT_EQ(DriverVersionName(13, VK_MAKE_API_VERSION(0, 2, 0, 300)), "2.0.300");

    struct Case {
        const char* env;
        uint32_t driver_id;
        bool no_msaa;
    };
    const Case cases[] = {
        {nullptr, 1, true}, {nullptr, 5, true}, {nullptr, 4, false}, {nullptr, 13, false},
        {"0", 1, false},    {"1", 4, true},     {"", 5, true},       {"", 4, false},
    };
    // With the variable unset the driver id decides: ids 1 and 5 turn multisampling off, 4 and 13
    // leave it on. "0" and "1" override that in either direction.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseNoMsaa(c.env, c.driver_id), c.no_msaa) << (c.env ? c.env : "(unset)") << " " << c.driver_id;
}

// The same heap description as in Device, for tests that need the memory properties alone. The
// heap array has a fixed size, so the list must not exceed VK_MAX_MEMORY_HEAPS.
vk::PhysicalDeviceMemoryProperties Heaps(std::vector<std::pair<uint64_t, bool>> heaps) {
    vk::PhysicalDeviceMemoryProperties m;
    m.memoryHeapCount = static_cast<uint32_t>(heaps.size());
    for (size_t i = 0; i < heaps.size(); ++i) {
        m.memoryHeaps[i].size = heaps[i].first;
        if (heaps[i].second)
            m.memoryHeaps[i].flags = vk::MemoryHeapFlagBits::eDeviceLocal;
    }
    return m;
}

TEST(MemoryPlan, CountedHeapsAndBudget) {
    constexpr uint64_t GiB = 1ULL << 30;
    using T = vk::PhysicalDeviceType;
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT integrated_budget;
    integrated_budget.heapBudget[0] = 2 * GiB;
    integrated_budget.heapBudget[1] = 12 * GiB;
    integrated_budget.heapUsage[0] = GiB;
    // Differs from integrated_budget only in the usage of heap 0, so a different total comes from
    // usage alone.
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT heavy = integrated_budget;
    heavy.heapUsage[0] = 7 * GiB;
    struct Case {
        const char* what;
        vk::PhysicalDeviceMemoryProperties memory;
        T type;
        // Null describes a device without the memory budget extension.
        const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget;
        std::vector<uint64_t> counted;
        uint64_t total;
    };
    // Discrete devices count only device-local heaps and keep an eighth back: 8 GiB gives 7, 4 GiB
    // gives 3.5. The integrated device counts both heaps. Budgets of 2 and 12 GiB less 1 GiB in
    // use leave 13, and the plan is 8 below that, 5 GiB. With 7 GiB in use only 7 remain, less
    // than those 8, and the plan is 2 GiB, the size of the device-local heap, not a negative
    // number wrapped around.
    const std::vector<Case> cases = {
        {"discrete 8 GiB", Heaps({{8 * GiB, true}, {16 * GiB, false}}), T::eDiscreteGpu, nullptr, {0}, 7 * GiB},
        {"discrete 4 GiB", Heaps({{4 * GiB, true}, {16 * GiB, false}}), T::eDiscreteGpu, nullptr, {0},
         4 * GiB - GiB / 2},
        {"integrated with budgets", Heaps({{2 * GiB, true}, {14 * GiB, false}}), T::eIntegratedGpu,
         &integrated_budget, {0, 1}, 5 * GiB},
        {"integrated, usage beyond the reserve", Heaps({{2 * GiB, true}, {14 * GiB, false}}), T::eIntegratedGpu,
         &heavy, {0, 1}, 2 * GiB},
        {"no device-local heap", Heaps({{16 * GiB, false}}), T::eDiscreteGpu, nullptr, {}, 0},
    };
    for (const Case& c : cases) {
        const MemoryPlan plan = PlanDeviceMemory(c.memory, c.type, c.budget);
        EXPECT_EQ(plan.counted_heaps, c.counted) << c.what;
        EXPECT_EQ(plan.total_budget, c.total) << c.what;
    }
}

TEST(MemoryPlan, FiguresWithoutTheBudgetExtensionAreCounted) {
    constexpr uint64_t GiB = 1ULL << 30;
    const auto memory = Heaps({{8 * GiB, true}, {16 * GiB, false}});
    std::vector<VmaBudget> allocator(2);
    allocator[0].usage = 3 * GiB;
    allocator[1].usage = GiB;
    const std::vector<uint64_t> counted = {0};
    // Without the extension, usage comes from the allocator's own figures and the budget is the
    // full heap size. Heap 1 is not in the counted list, so its 1 GiB of usage and 16 GiB of size
    // must not be added.
    const MemoryFigures without = CountMemoryFigures(counted, memory, nullptr, allocator);
    EXPECT_EQ(without.usage, 3 * GiB);
    EXPECT_EQ(without.budget, 8 * GiB);

    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget;
    budget.heapBudget[0] = 6 * GiB;
    budget.heapUsage[0] = 2 * GiB;
    // Given the extension's figures, both numbers come from there: usage is 2 GiB although the
    // allocator still reports 3.
    const MemoryFigures with = CountMemoryFigures(counted, memory, &budget, allocator);
    EXPECT_EQ(with.usage, 2 * GiB);
    EXPECT_EQ(with.budget, 6 * GiB);
    EXPECT_EQ(CountMemoryFigures({}, memory, nullptr, allocator).budget, 0u);
}

TEST(FormatChoice, FallbacksByFeature) {
    using F = vk::FormatFeatureFlagBits2;
    const auto props = [](vk::FormatFeatureFlags2 optimal) {
        vk::FormatProperties3 p;
        p.optimalTilingFeatures = optimal;
        return p;
    };
    const vk::FormatFeatureFlags2 depth = F::eDepthStencilAttachment;
    const vk::FormatFeatureFlags2 sampled = F::eSampledImage;
    // Only the 32-bit depth format can be a depth attachment here, so the search has to pass over
    // the 24-bit one.
    FormatTable d32_only{{vk::Format::eD16UnormS8Uint, props(sampled)},
                         {vk::Format::eD24UnormS8Uint, props(sampled)},
                         {vk::Format::eD32SfloatS8Uint, props(depth)}};
    FormatTable neither{{vk::Format::eD16UnormS8Uint, props(sampled)},
                        {vk::Format::eD24UnormS8Uint, props(sampled)},
                        {vk::Format::eD32SfloatS8Uint, props(sampled)}};
    // The 16-bit format has no entry at all, which must count as unsupported. Both alternatives
    // fit, so the answer shows that the 24-bit one is tried first.
    FormatTable d24{{vk::Format::eD24UnormS8Uint, props(depth)}, {vk::Format::eD32SfloatS8Uint, props(depth)}};
    FormatTable srgb{{vk::Format::eR8Srgb, props(sampled)}, {vk::Format::eR8Unorm, props(F::eStorageImage)},
                     {vk::Format::eR8G8Srgb, props(sampled)}, {vk::Format::eR8G8Unorm, props(sampled)},
                     {vk::Format::eBc1RgbaUnormBlock, props(sampled)}};
    struct Case {
        const char* what;
        vk::Format format;
        vk::FormatFeatureFlags2 flags;
        const FormatTable* table;
        vk::Format answer;
    };
    // When no alternative fits, the requested format comes back unchanged, as for D16S8 with the
    // second table or BC1 as a colour attachment. A returned format is therefore no proof that the
    // device supports the feature.
    const Case cases[] = {
        {"D16S8 to D32S8", vk::Format::eD16UnormS8Uint, depth, &d32_only, vk::Format::eD32SfloatS8Uint},
        {"D16S8 kept when nothing fits", vk::Format::eD16UnormS8Uint, depth, &neither, vk::Format::eD16UnormS8Uint},
        {"D24S8 preferred", vk::Format::eD16UnormS8Uint, depth, &d24, vk::Format::eD24UnormS8Uint},
        {"R8 sRGB storage to R8 unorm", vk::Format::eR8Srgb, F::eStorageImage, &srgb, vk::Format::eR8Unorm},
        {"R8G8 sRGB kept when unorm lacks it", vk::Format::eR8G8Srgb, F::eStorageImage, &srgb, vk::Format::eR8G8Srgb},
        {"BC1 comes back unchanged", vk::Format::eBc1RgbaUnormBlock, F::eColorAttachment, &srgb,
         vk::Format::eBc1RgbaUnormBlock},
        {"Undefined unchanged", vk::Format::eUndefined, depth, &srgb, vk::Format::eUndefined},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseSupportedFormat(c.format, c.flags, *c.table), c.answer) << c.what;
}

TEST(DebugMessages, SeverityToLogLevel) {
    using S = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using L = Common::Log::Level;
    EXPECT_EQ(DebugMessageLevel(S::eVerbose), L::Debug);
    EXPECT_EQ(DebugMessageLevel(S::eInfo), L::Debug);
    EXPECT_EQ(DebugMessageLevel(S::eWarning), L::Info);
    EXPECT_EQ(DebugMessageLevel(S::eError), L::Error);
    // 0x11 combines the verbose and info bits. Each alone maps to Debug, but the combination
    // equals neither and gets Info, like the unknown value below.
    EXPECT_EQ(DebugMessageLevel(static_cast<S>(0x11)), L::Info);
    EXPECT_EQ(DebugMessageLevel(static_cast<S>(0x2000)), L::Info);
}

TEST(LoaderDeathTest, UnloadableLoaderIsAnOrderlyStop) {
    // Constructing the loader for a library that does not exist does not fail by itself, so the
    // check has to notice it and stop with a message naming the library.
    const vk::detail::DynamicLoader missing("libzeltor-no-such-vulkan.so.1");
    EXPECT_EXIT(CheckLoaderLoaded(missing, "libzeltor-no-such-vulkan.so.1"), testing::ExitedWithCode(23),
                "Could not load the Vulkan loader library libzeltor-no-such-vulkan.so.1");
}

TEST(CheckDeathTest, NamesTheResult) {
    EXPECT_EXIT(Check(vk::Result::eErrorDeviceLost), testing::ExitedWithCode(23), "vk::Result=ErrorDeviceLost");
    // A value without a name is printed in hexadecimal: -12345 as 32 bits is ffffcfc7. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_EXIT(Check(static_cast<vk::Result>(-12345)), testing::ExitedWithCode(23),
                "vk::Result=invalid \\( ffffcfc7 \\)");
    // Success must simply return. This call runs in the test process itself, so an exit here would
    // end the whole program.
    Check(vk::Result::eSuccess);
}

}  // namespace
