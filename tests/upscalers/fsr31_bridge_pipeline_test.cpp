// Pipelines from the bridge's create-pipeline callback on the validated lavapipe device, and the module lookups.
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vulkan_test_env.h"
#include "tests/upscalers/fsr31_fixtures.h"
#include "upscalers/fsr31_bridge.h"

namespace {

// Drives pipeline creation and destruction through the bridge's callbacks, then checks the lookups
// that turn pass names, permutations and sampler names into modules and sampler settings. The
// fixture builds one bridge per test on the shared Vulkan device and hands it to the callbacks
// through the interface's scratchBuffer. SPIR-V words go through Create into a pipeline state,
// whose lists and counts are compared with the module's bindings. The fixture's tests end by
// asking for validation errors, so a wrong Vulkan call fails them even when the return codes
// agree.
class BridgePipelineTest : public testing::Test {
protected:
    void SetUp() override {
        auto& instance = vulkan_test::TestInstance();
        bridge = ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(instance.GetPhysicalDevice(), instance.GetDevice(),
                                                               nullptr);
        iface.scratchBuffer = bridge;
    }
    // Runs even when an ASSERT ends the test body early, so the bridge is destroyed on that path
    // too.
    void TearDown() override { ffxVkFsr3_3_1_5DestroyBridge(bridge); }

    // The blob counts bytes while the vector counts 32-bit words, so 100 words go in as 400 bytes.
    // The blob merely points into words, which must outlive the call.
    int32_t Create(const std::vector<uint32_t>& words, const wchar_t* name, FfxPipelineState& state) {
        const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(words.data()),
                                 static_cast<uint32_t>(words.size() * 4), "CS"};
        const FfxPipelineDescription desc{name};
        return ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, &blob, &desc, 1, &state);
    }

    FfxVkFsr3_3_1_5Bridge* bridge = nullptr;
    FfxInterface iface{};
};

TEST_F(BridgePipelineTest, BindingsAreSortedIntoTheStateLists) {
    FfxPipelineState state{};
    ASSERT_EQ(Create(LoadModule("bindings"), L"TEST", state), FFX_OK);
    EXPECT_EQ(std::wstring(state.name), L"FSR3.1.5 Vulkan");
    // The module has nine bindings: 2 + 1 + 2 + 1 + 1 = 7 of them appear in these lists, and the
    // two samplers are checked on the pipeline record instead.
    EXPECT_EQ(state.srvTextureCount, 2u);
    EXPECT_EQ(state.uavTextureCount, 1u);
    EXPECT_EQ(state.srvBufferCount, 2u);
    EXPECT_EQ(state.uavBufferCount, 1u);
    EXPECT_EQ(state.constCount, 1u);
    // The lists follow binding order, so r_input at binding 0 comes first and r_input_1 at binding
    // 7 second; slotIndex is the binding number itself.
    EXPECT_EQ(std::wstring(state.srvTextureBindings[1].name), L"r_input_1");
    EXPECT_EQ(state.srvTextureBindings[1].slotIndex, 7u);
    EXPECT_EQ(std::wstring(state.uavBufferBindings[0].name), L"rw_counter");
    EXPECT_EQ(state.uavBufferBindings[0].slotIndex, 44u);
    const auto* pipeline = static_cast<const BridgePipeline*>(state.pipeline);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_NE(pipeline->pipeline, VK_NULL_HANDLE);
    // One immutable sampler for each of the two sampler bindings (binding 2 and 6, list positions 2 and 5).
    size_t samplers = 0;
    // Counting over the whole array catches a third sampler at any position, which the two
    // position checks alone would not.
    for (VkSampler sampler : pipeline->samplers)
        samplers += sampler != VK_NULL_HANDLE;
    EXPECT_EQ(samplers, 2u);
    // Positions index the sorted binding list. It runs 0, 1, 2, 3, 5, 6, and because 4 is not
    // used, binding 6 sits at position 5.
    EXPECT_NE(pipeline->samplers[2], VK_NULL_HANDLE);
    EXPECT_NE(pipeline->samplers[5], VK_NULL_HANDLE);

    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &state), FFX_OK);
    EXPECT_EQ(state.pipeline, nullptr);
    EXPECT_EQ(state.srvTextureCount, 0u);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, nullptr), FFX_ERROR_INVALID_POINTER);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

TEST_F(BridgePipelineTest, UnusableModulesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        const wchar_t* name;
    };
    const std::vector<uint32_t> bindings = LoadModule("bindings");
    std::vector<uint32_t> swapped = bindings;
    // The SPIR-V magic number 0x07230203 with its four bytes reversed.
    swapped[0] = 0x03022307;
    const Case cases[] = {
        {"set 1", LoadModule("set1"), L"TEST"},
        {"combined image sampler", LoadModule("combined"), L"TEST"},
        {"no bindings", LoadModule("two_entries"), L"TEST"},
        // Not SPIR-V, so the name decides; the built-in modules are not part of this program.
        {"six bytes, upscaler pass name", {0x07230203, 0}, L"FSR3-RCAS"},
        {"bad magic, unknown name", swapped, L"NOT-A-PASS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = c.words;
        FfxPipelineState state{};
        const FfxPipelineDescription desc{c.name};
        // Six bytes are not a whole number of SPIR-V words, although the first word has the right
        // magic. The case is found by the first three letters of its label, so renaming the label
        // changes the size sent.
        const uint32_t size = std::strncmp(c.what, "six", 3) == 0 ? 6 : static_cast<uint32_t>(words.size() * 4);
        const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(words.data()), size, "CS"};
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, &blob, &desc, 1, &state), FFX_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(state.pipeline, nullptr);
    }
    FfxPipelineState state{};
    const FfxPipelineDescription desc{L"FSR3-RCAS"};
    // With both the blob and the state null the result is the pointer error. A null blob with a
    // usable state is an argument error instead, even under a known pass name.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, nullptr, &desc, 1, nullptr), FFX_ERROR_INVALID_POINTER);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, nullptr, &desc, 1, &state), FFX_ERROR_INVALID_ARGUMENT);

    BridgePipeline record{};
    const BridgePipelineCreateInfo short_info{39, bridge->device, nullptr, bindings.data(), bindings.size()};
    EXPECT_EQ(ffxVkFsr3_3_1_5CreatePipeline(&short_info, &record), -2);
    EXPECT_EQ(ffxVkFsr3_3_1_5CreatePipeline(nullptr, &record), -1);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

TEST(BridgeModules, SamplersLookupsAndWaveSize) {
    BridgeReflectedBinding binding{2, BRIDGE_BINDING_SAMPLER, "s_PointMirror"};
    VkSamplerCreateInfo info = Fsr31Bridge::SamplerFor(binding);
    EXPECT_EQ(info.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.minFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    // Nothing but the name changes between the two calls, so the switch from nearest to linear
    // filtering comes from the name.
    std::strcpy(binding.name, "s_LinearClamp");
    info = Fsr31Bridge::SamplerFor(binding);
    EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    // 1000.0f is the value of VK_LOD_CLAMP_NONE, so no mip level is cut off.
    EXPECT_EQ(info.maxLod, 1000.0f);

    // The module table below has to use the same numbering: its pass 7 is the accumulate-sharpen
    // module too.
    EXPECT_EQ(Fsr31Bridge::PassFromName(L"FSR3-ACCUM_SHARP"), 7);
    EXPECT_EQ(Fsr31Bridge::PassFromName(L"FSR3-GEN_REACTIVE"), 10);
    // Names match exactly; one trailing space makes this one unknown.
    EXPECT_EQ(Fsr31Bridge::PassFromName(L"FSR3-RCAS "), -1);

    struct Case {
        uint32_t pass, permutation;
        int32_t result;
        const char* name;
    } const cases[] = {
        {7, 39, 0, "fsr3_3_1_5_accumulate_sharpen.spv"},
        {8, 7, 0, "fsr3_3_1_5_rcas.spv"},
        {7, 7, -6, nullptr},
        {0, 39, -6, nullptr},
        {11, 7, -6, nullptr},
    };
    for (const Case& c : cases) {
        BridgeModuleInfo module{};
        EXPECT_EQ(ffxVkFsr3_3_1_5GetModule(c.pass, c.permutation, &module), c.result) << c.pass;
        if (c.name) {
            EXPECT_STREQ(module.name, c.name);
        }
    }
    EXPECT_EQ(ffxVkFsr3_3_1_5GetModule(0, 7, nullptr), -1);
    // The built-in tables are empty in this program.
    const uint32_t* words = nullptr;
    size_t count = 0;
    // The pair is checked before the table: 8 and 7 name a module that has no words here and give
    // -7, while 7 and 7 name none and give -6.
    EXPECT_EQ(ffxVkFsr3_3_1_5GetEmbeddedModule(8, 7, &words, &count), -7);
    EXPECT_EQ(ffxVkFsr3_3_1_5GetEmbeddedModule(7, 7, &words, &count), -6);

    FfxShaderBlob blob{};
    EXPECT_EQ(ffxVk316FrameInterpolationGetPermutationBlobByIndex(11, 1, &blob), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVk316FrameInterpolationGetPermutationBlobByIndex(0, 0, &blob), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVk316FrameInterpolationGetPermutationBlobByIndex(0, 1, nullptr), FFX_ERROR_INVALID_POINTER);
    EXPECT_EQ(ffxVk316OpticalflowGetPermutationBlobByIndex(7, 0, &blob), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVk316OpticalflowGetPermutationBlobByIndex(0, 1, &blob), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVk316OpticalflowGetPermutationBlobByIndex(6, 0, &blob), FFX_ERROR_INVALID_ARGUMENT);

    // The expected value flips at each step, from false to true, false and true, so a call that
    // wrote nothing would fail. The same 0x1 means different things to the two effects.
    bool wave64 = false;
    EXPECT_EQ(ffxVk316FrameInterpolationIsWave64(0x8, &wave64), FFX_OK);
    EXPECT_TRUE(wave64);
    ffxVk316FrameInterpolationIsWave64(0x1, &wave64);
    EXPECT_FALSE(wave64);
    ffxVk316OpticalflowIsWave64(0x1, &wave64);
    EXPECT_TRUE(wave64);
}

}  // namespace
