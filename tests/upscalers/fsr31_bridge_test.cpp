// The bridge's resource table, imports, constant uploads, frame retirement and GPU jobs on the validated lavapipe
// device.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/upscalers/bridge_device.h"
#include "tests/upscalers/fsr31_fixtures.h"
#include "tests/support/vulkan_test_env.h"
#include "upscalers/fsr31_bridge.h"

namespace {

// Takes the bridge through its whole working cycle: resources are created or imported into its
// table, constants are staged, jobs are queued and recorded into a command buffer, and what a
// frame used is let go once that frame retires. The tests compare return codes and also look
// straight into the bridge's lists of jobs, views, descriptor sets and constant buffers. A typical
// dispatch test makes a pipeline and buffers, stages constants, schedules a job, executes it
// inside Submit and maps the readback buffer to see what the shader wrote. Mapping and retiring
// straight after Submit relies on the GPU work being finished when it returns.
const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Each test starts with a new bridge, which is why the tests can name slots by number: the first
// resource takes slot 1.
class BridgeTest : public testing::Test {
protected:
    void SetUp() override {
        auto& instance = vulkan_test::TestInstance();
        device = instance.GetDevice();
        bridge = ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(instance.GetPhysicalDevice(), device, nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null bridge.
        ASSERT_NE(bridge, nullptr);
        // The bridge calls back through these two when a texture comes with init bytes: one makes
        // the upload buffer, the other queues the copy.
        iface.fpCreateResource = ffxVkFsr3_3_1_5BridgeCreateResource;
        iface.fpScheduleGpuJob = ffxVkFsr3_3_1_5BridgeScheduleGpuJob;
        iface.scratchBuffer = bridge;
    }
    // Runs before the fixture's members are destroyed, so the views the bridge still holds on test
    // images go before the images member does.
    void TearDown() override {
        ffxVkFsr3_3_1_5DestroyBridge(bridge);
    }

    // A buffer's size travels in the width field, with height, depth and mip count at 1 and format
    // 0. The init-data kind has to be set, since creation refuses the INVALID kind.
    static FfxCreateResourceDescription Buffer(uint32_t size, uint32_t heap = FFX_HEAP_TYPE_DEFAULT) {
        FfxCreateResourceDescription d{};
        d.heapType = heap;
        d.resourceDescription = {FFX_RESOURCE_TYPE_BUFFER, 0, size, 1, 1, 1, 0, 0};
        d.initData.type = FFX_RESOURCE_INIT_DATA_TYPE_UNINITIALIZED;
        return d;
    }
    // Format 4 takes eight bytes per texel, so an 8 x 8 texture of one mip needs 512 bytes of init
    // data. A mip count of 0 asks for the full chain, and unordered-access usage is what gives the
    // texture per-mip views.
    static FfxCreateResourceDescription Texture(uint32_t w, uint32_t h, uint32_t mips, uint32_t usage) {
        FfxCreateResourceDescription d{};
        d.resourceDescription = {FFX_RESOURCE_TYPE_TEXTURE2D, 4, w, h, 1, mips, 0, usage};
        d.initialState = FFX_RESOURCE_STATE_COMPUTE_READ;
        d.initData.type = FFX_RESOURCE_INIT_DATA_TYPE_UNINITIALIZED;
        return d;
    }

    int32_t Create(const FfxCreateResourceDescription& d, FfxResourceInternal& out) {
        return ffxVkFsr3_3_1_5BridgeCreateResource(&iface, &d, 1, &out);
    }

    // A device-local 64 x 32 image the test owns, as a caller would hand to the bridge.
    VkImage MakeImage(VkFormat format, VkImageUsageFlags usage, uint32_t mips) {
        return images.Make(format, 64, 32, usage, mips);
    }
    // A new 64x32 storage image of four mips, and a new 64x32 sampled one, as imports describe them.
    FfxVkFsr3_3_1_5ImportDescription PyramidImport() {
        // The sampled bit is needed besides storage, because an import whose usage lacks it is
        // refused.
        constexpr VkImageUsageFlags kStorage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        return {MakeImage(VK_FORMAT_R32_SFLOAT, kStorage, 4), VK_FORMAT_R32_SFLOAT, 64, 32, 4, 1,
                VK_IMAGE_LAYOUT_GENERAL, FFX_RESOURCE_STATE_UNORDERED_ACCESS, kStorage};
    }
    // One mip without storage use costs a single cached view, against five for the pyramid: its
    // full view and one for each of four mips. The tests that count views depend on these numbers.
    FfxVkFsr3_3_1_5ImportDescription PlainImport() {
        return {MakeImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, 1), VK_FORMAT_R8G8B8A8_UNORM, 64, 32,
                1, 1, VK_IMAGE_LAYOUT_GENERAL, FFX_RESOURCE_STATE_COMPUTE_READ, VK_IMAGE_USAGE_SAMPLED_BIT};
    }
    static void Submit(const std::function<void(VkCommandBuffer)>& record) { bridge_test::Submit(record); }

    // The "dispatch" module's pipeline, its input buffer (1024 bytes of 0x01), its readback output and a 4-mip
    // R32_SFLOAT image with unordered access.
    void MakeDispatch(FfxPipelineState& state, FfxResourceInternal& in, FfxResourceInternal& out,
                      FfxResourceInternal& mips) {
        const std::vector<uint32_t> words = LoadModule("dispatch");
        const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(words.data()),
                                 static_cast<uint32_t>(words.size() * 4), "CS"};
        const FfxPipelineDescription pipeline_desc{L"TEST"};
        // An ASSERT in a helper leaves the helper alone, not the test: after a failure here the
        // remaining outputs stay as the caller set them and the test runs on, already marked as
        // failed.
        ASSERT_EQ(ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, &blob, &pipeline_desc, 1, &state), FFX_OK);
        FfxCreateResourceDescription in_desc = Buffer(1024, FFX_HEAP_TYPE_UPLOAD);
        // The value is a byte repeated over the whole buffer, so each 32-bit word of the input
        // reads as 0x01010101.
        in_desc.initData = {FFX_RESOURCE_INIT_DATA_TYPE_VALUE, 1024, nullptr, 0x01};
        ASSERT_EQ(Create(in_desc, in), FFX_OK);
        ASSERT_EQ(Create(Buffer(64, FFX_HEAP_TYPE_READBACK), out), FFX_OK);
        FfxCreateResourceDescription image = Texture(8, 8, 4, FFX_RESOURCE_USAGE_UAV);
        // Replaces the helper's format 4 with the single-channel float format the shader's image
        // uses. The four mips measure 8, 4, 2 and 1 texels across, so the width a shader reports
        // tells which mip it was given.
        image.resourceDescription.format = 28;
        ASSERT_EQ(Create(image, mips), FFX_OK);
    }

    // A compute job of one workgroup for the pipeline; the caller adds its resources.
    static std::unique_ptr<FfxGpuJobDescription> ComputeJob(const FfxPipelineState& state) {
        auto job = std::make_unique<FfxGpuJobDescription>();
        job->jobType = FFX_GPU_JOB_COMPUTE;
        // The job holds a pointer to the state, not a copy, so the state must stay alive and in
        // place until the job has been executed.
        job->computeJobDescriptor.pipeline = &state;
        auto& dimensions = job->computeJobDescriptor.dimensions;
        dimensions[0] = dimensions[1] = dimensions[2] = 1;
        return job;
    }

    VkDevice device = VK_NULL_HANDLE;
    FfxVkFsr3_3_1_5Bridge* bridge = nullptr;
    FfxInterface iface{};
    // Initialised while the fixture is constructed, before SetUp has filled in the device member,
    // so it asks the test instance for the device itself.
    bridge_test::Images images{vulkan_test::TestInstance().GetDevice()};
};

TEST_F(BridgeTest, FreedSlotsAreReusedAndStrayIndicesAreHarmless) {
    FfxResourceInternal a{}, b{}, c{};
    ASSERT_EQ(Create(Buffer(256), a), FFX_OK);
    ASSERT_EQ(Create(Buffer(512), b), FFX_OK);
    ASSERT_EQ(Create(Buffer(1024), c), FFX_OK);
    // Numbering starts at 1, which leaves 0 free to mean that there is no resource.
    EXPECT_EQ(a.internalIndex, 1);
    EXPECT_EQ(b.internalIndex, 2);
    EXPECT_EQ(c.internalIndex, 3);

    // 0 names no resource, -1 lies below the table and 99 past its end. Destroying them reports
    // success and must leave slot 3 as it was.
    for (const int32_t stray : {0, -1, 99})
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyResource(&iface, {stray}, 1), FFX_OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetResourceDescription(&iface, {3}).width, 1024u);

    // Freeing the middle slot opens a hole, which the next creation fills with index 2 instead of
    // appending a fourth slot.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyResource(&iface, b, 1), FFX_OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetResource(&iface, b).resource, nullptr);
    FfxResourceInternal d{};
    ASSERT_EQ(Create(Buffer(64), d), FFX_OK);
    EXPECT_EQ(d.internalIndex, 2);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetResourceDescription(&iface, d).width, 64u);

    // Only resources the bridge made count towards the effect's memory.
    FfxEffectMemoryUsage usage{};
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeGetEffectGpuMemoryUsage(&iface, 1, &usage), FFX_OK);
    // The live buffers are a, d and c, 256 + 64 + 1024 = 1344 bytes. Vulkan may require more
    // memory than a buffer's size, hence a lower bound and not an exact sum.
    EXPECT_GE(usage.totalUsageInBytes, 256u + 64u + 1024u);
}

// Records are found by address (registration, imports): enough of them to grow the bridge's lookup several
// times, with holes punched in between, must each still resolve to their own slot and released ones to none.
TEST_F(BridgeTest, ManyRecordsKeepTheirSlotsThroughReleases) {
    constexpr int32_t kCount = 150;
    // These raw record addresses are used again after the table has grown and shrunk, so the test
    // also depends on records staying where they are.
    std::vector<const void*> records;
    for (int32_t i = 0; i < kCount; ++i) {
        FfxResourceInternal r{};
        ASSERT_EQ(Create(Buffer(64), r), FFX_OK);
        ASSERT_EQ(r.internalIndex, i + 1);
        records.push_back(ffxVkFsr3_3_1_5BridgeGetResource(&iface, r).resource);
    }
    // Gives the slot an address resolves to, or 0 when registration refuses it; slots start at 1,
    // so 0 cannot be mistaken for a match.
    const auto registered = [this](const void* record) {
        FfxResource resource{};
        resource.resource = const_cast<void*>(record);
        FfxResourceInternal out{};
        return ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &resource, 1, &out) == FFX_OK ? out.internalIndex : 0;
    };
    // Frees indices 1, 4, 7 and so on, together with the solid run from 40 to 69, so the lookup
    // meets both scattered holes and one long gap. Index i belongs to slot i + 1.
    const auto released = [](int32_t i) { return i % 3 == 1 || (i >= 40 && i < 70); };
    for (int32_t i = kCount - 1; i >= 0; --i) {
        if (released(i)) {
            ASSERT_EQ(ffxVkFsr3_3_1_5BridgeDestroyResource(&iface, {i + 1}, 1), FFX_OK);
        }
    }
    for (int32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(registered(records[i]), released(i) ? 0 : i + 1) << i;

    // New records fill the lowest free slots first.
    FfxResourceInternal next{};
    // The lowest freed indices are 1 and 4, which are slots 2 and 5, the two results expected
    // here.
    ASSERT_EQ(Create(Buffer(64), next), FFX_OK);
    EXPECT_EQ(next.internalIndex, 2);
    ASSERT_EQ(Create(Buffer(64), next), FFX_OK);
    EXPECT_EQ(next.internalIndex, 5);
    EXPECT_EQ(registered(ffxVkFsr3_3_1_5BridgeGetResource(&iface, next).resource), 5);
    // Index 0 and index 149 leave remainders 0 and 2 when divided by 3 and lie outside the run, so
    // both ends of the table were kept.
    EXPECT_EQ(registered(records[0]), 1);
    EXPECT_EQ(registered(records[kCount - 1]), kCount);
}

TEST_F(BridgeTest, MipCountZeroMakesTheFullChain) {
    FfxResourceInternal tex{};
    ASSERT_EQ(Create(Texture(1920, 1080, 0, FFX_RESOURCE_USAGE_UAV), tex), FFX_OK);
    const FfxResource r = ffxVkFsr3_3_1_5BridgeGetResource(&iface, tex);
    // The larger side decides: 1920, 960, 480, 240, 120, 60, 30, 15, 7, 3, 1 makes 11 levels. The
    // 16 x 16 texture below gets 16, 8, 4, 2, 1, which is 5.
    EXPECT_EQ(r.description.mipCount, 11u);
    EXPECT_EQ(r.state, FFX_RESOURCE_STATE_COMPUTE_READ);
    const auto* record = static_cast<const BridgeResource*>(r.resource);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mip_views.size(), 11u);

    // Without unordered access there are no per-mip views.
    FfxResourceInternal sampled{};
    ASSERT_EQ(Create(Texture(16, 16, 0, 0), sampled), FFX_OK);
    const auto* plain = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, sampled).resource);
    EXPECT_EQ(plain->description.mipCount, 5u);
    EXPECT_TRUE(plain->mip_views.empty());
}

TEST_F(BridgeTest, CreationRefusesBadDescriptions) {
    struct Case {
        const char* what;
        std::function<void(FfxCreateResourceDescription&)> change;
        int32_t result;
    };
    const uint32_t bytes[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"no init-data kind", [](auto& d) { d.initData.type = FFX_RESOURCE_INIT_DATA_TYPE_INVALID; },
         FFX_ERROR_INVALID_ARGUMENT},
        {"zero width", [](auto& d) { d.resourceDescription.width = 0; }, FFX_ERROR_INVALID_ARGUMENT},
        {"zero height", [](auto& d) { d.resourceDescription.height = 0; }, FFX_ERROR_INVALID_ARGUMENT},
        {"texture type 1", [](auto& d) { d.resourceDescription.type = 1; }, FFX_ERROR_INVALID_ARGUMENT},
        {"unmapped format", [](auto& d) { d.resourceDescription.format = 5; }, FFX_ERROR_INVALID_ARGUMENT},
        // A texture's init bytes need an upload buffer and a copy job made through the interface.
        {"init bytes, no callbacks",
         [&](auto& d) { d.initData = {FFX_RESOURCE_INIT_DATA_TYPE_BUFFER, sizeof(bytes), bytes, 0}; },
         FFX_ERROR_INCOMPLETE_INTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FfxCreateResourceDescription d = Texture(8, 8, 1, 0);
        c.change(d);
        FfxInterface bare = iface;
        // Without the create callback the upload buffer for init bytes cannot be made. The other
        // cases are refused for their descriptions and do not depend on it.
        bare.fpCreateResource = nullptr;
        // Starting from 7 proves that the 0 expected after the failed upload was written by the
        // call and was not there before.
        FfxResourceInternal out{7};
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreateResource(&bare, &d, 1, &out), c.result);
        if (c.result == FFX_ERROR_INCOMPLETE_INTERFACE) {
            EXPECT_EQ(out.internalIndex, 0);
        }
    }
    // The texture of the failed upload is gone again: the next resource takes slot 1.
    FfxResourceInternal next{};
    ASSERT_EQ(Create(Buffer(16), next), FFX_OK);
    EXPECT_EQ(next.internalIndex, 1);

    // Init bytes longer than the buffer would be written past its memory.
    FfxCreateResourceDescription longer = Buffer(8, FFX_HEAP_TYPE_UPLOAD);
    longer.initData = {FFX_RESOURCE_INIT_DATA_TYPE_BUFFER, 16, bytes, 0};
    EXPECT_EQ(Create(longer, next), FFX_ERROR_INVALID_ARGUMENT);

    // Vulkan reports memory types through the physical device, so a bridge made without one can
    // neither create a buffer nor stage constants. The arguments of both calls are otherwise
    // valid.
    FfxVkFsr3_3_1_5Bridge* no_physical = ffxVkFsr3_3_1_5CreateBridge(device, nullptr);
    FfxInterface other{nullptr, nullptr, no_physical};
    const FfxCreateResourceDescription buffer = Buffer(16);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeCreateResource(&other, &buffer, 1, &next), FFX_ERROR_INVALID_ARGUMENT);
    const uint32_t constants[4] = {};
    FfxConstantBuffer cb{};
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&other, constants, 16, &cb), FFX_ERROR_INVALID_ARGUMENT);
    ffxVkFsr3_3_1_5DestroyBridge(no_physical);
}

TEST_F(BridgeTest, TextureInitBytesScheduleOneCopyFromAnUploadBuffer) {
    // 8 x 8 texels of eight bytes each, 512 bytes; the upload buffer must come out exactly this
    // wide.
    const uint8_t bytes[8 * 8 * 8] = {};
    FfxCreateResourceDescription d = Texture(8, 8, 1, 0);
    d.initData = {FFX_RESOURCE_INIT_DATA_TYPE_BUFFER, sizeof(bytes), bytes, 0};
    FfxResourceInternal tex{};
    ASSERT_EQ(Create(d, tex), FFX_OK);
    EXPECT_EQ(tex.internalIndex, 1);
    // Creation queues the copy but does not record it. The job waits in the list until jobs are
    // executed, which this test never does.
    ASSERT_EQ(bridge->jobs.size(), 1u);
    const auto& copy = bridge->jobs[0].copyJobDescriptor;
    EXPECT_EQ(bridge->jobs[0].jobType, FFX_GPU_JOB_COPY);
    // The texture took slot 1, so the copy's destination is the index returned to the caller, and
    // the upload buffer sits in another slot that copy.src names.
    EXPECT_EQ(copy.dst.internalIndex, 1);
    EXPECT_EQ(copy.size, sizeof(bytes));
    const FfxResourceDescription upload = ffxVkFsr3_3_1_5BridgeGetResourceDescription(&iface, copy.src);
    EXPECT_EQ(upload.type, FFX_RESOURCE_TYPE_BUFFER);
    EXPECT_EQ(upload.width, sizeof(bytes));
}

TEST_F(BridgeTest, TextureInitBytesArriveThroughTheUploadCopy) {
    float texels[16];
    // The values run from 1 to 16, all different and none zero, so a texel that was skipped or put
    // in the wrong place changes the comparison.
    for (int i = 0; i < 16; ++i)
        texels[i] = static_cast<float>(i + 1);
    FfxCreateResourceDescription d = Texture(4, 4, 1, 0);
    d.resourceDescription.format = 28;  // R32_SFLOAT
    d.initData = {FFX_RESOURCE_INIT_DATA_TYPE_BUFFER, sizeof(texels), texels, 0};
    FfxResourceInternal tex{}, out{};
    // This call already queues the upload copy. The dispatch is scheduled later, so a single
    // execution uploads the texels before the shader reads them.
    ASSERT_EQ(Create(d, tex), FFX_OK);
    // 64 bytes hold exactly the sixteen floats of the 4 x 4 texture.
    ASSERT_EQ(Create(Buffer(64, FFX_HEAP_TYPE_READBACK), out), FFX_OK);

    const std::vector<uint32_t> words = LoadModule("sample");
    const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(words.data()), static_cast<uint32_t>(words.size() * 4),
                             "CS"};
    const FfxPipelineDescription pipeline_desc{L"TEST"};
    FfxPipelineState state{};
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, &blob, &pipeline_desc, 1, &state), FFX_OK);
    auto job = std::make_unique<FfxGpuJobDescription>();
    job->jobType = FFX_GPU_JOB_COMPUTE;
    job->computeJobDescriptor.pipeline = &state;
    job->computeJobDescriptor.dimensions[0] = job->computeJobDescriptor.dimensions[1] = 1;
    job->computeJobDescriptor.dimensions[2] = 1;
    job->computeJobDescriptor.srvTextures[0] = {tex, 0};
    job->computeJobDescriptor.uavBuffers[0] = {out, 0, 0};
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get()), FFX_OK);
    Submit([&](VkCommandBuffer cmd) { EXPECT_EQ(ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1), FFX_OK); });

    const auto* record = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, out).resource);
    void* mapped = nullptr;
    ASSERT_EQ(Vk().vkMapMemory(device, record->memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    // A bytewise comparison, so the floats must come back bit for bit and in the order they were
    // given.
    EXPECT_EQ(std::memcmp(mapped, texels, sizeof(texels)), 0);
    Vk().vkUnmapMemory(device, record->memory);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &state), FFX_OK);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

TEST_F(BridgeTest, BufferInitBytesReachTheMemory) {
    const uint8_t pattern[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        uint32_t kind;
        uint8_t expected_first;
    } const cases[] = {{FFX_RESOURCE_INIT_DATA_TYPE_BUFFER, 1}, {FFX_RESOURCE_INIT_DATA_TYPE_VALUE, 0xab}};
    for (const Case& c : cases) {
        FfxCreateResourceDescription d = Buffer(64, FFX_HEAP_TYPE_UPLOAD);
        // Both cases carry the pointer and the fill value together; the kind decides which is
        // used. The buffer kind gives bytes 1 to 12, the value kind twelve times 0xab.
        d.initData = {c.kind, sizeof(pattern), pattern, 0xab};
        FfxResourceInternal out{};
        ASSERT_EQ(Create(d, out), FFX_OK);
        const auto* r = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, out).resource);
        // Vulkan allows mapping of host-visible memory only, so this has to hold before the map
        // call.
        ASSERT_TRUE(r->memory_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
        void* mapped = nullptr;
        ASSERT_EQ(Vk().vkMapMemory(device, r->memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        const auto* seen = static_cast<const uint8_t*>(mapped);
        EXPECT_EQ(seen[0], c.expected_first);
        // Index 11 is the last of the twelve initialised bytes; checking it with index 0 shows
        // that the whole length was written.
        EXPECT_EQ(seen[11], c.kind == FFX_RESOURCE_INIT_DATA_TYPE_BUFFER ? 12 : 0xab);
        Vk().vkUnmapMemory(device, r->memory);
    }
}

TEST_F(BridgeTest, ImportsRefuseWhatTheBridgeCannotView) {
    const VkImage image = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    const VkImage srgb = MakeImage(VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    const FfxVkFsr3_3_1_5ImportDescription good{image, VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 1, 1,
                                                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                                FFX_RESOURCE_STATE_COMPUTE_READ, VK_IMAGE_USAGE_SAMPLED_BIT};
    struct Case {
        const char* what;
        std::function<void(FfxVkFsr3_3_1_5ImportDescription&)> change;
    };
    // Each change is applied to a copy of a description that imports successfully further down, so
    // the refusal can be put down to that change. The sRGB case swaps the image too, to keep image
    // and format matching.
    const Case refused[] = {
        {"usage without sampled", [](auto& d) { d.usage = VK_IMAGE_USAGE_STORAGE_BIT; }},
        {"sRGB format", [&](auto& d) { d.image = srgb, d.format = VK_FORMAT_R8G8B8A8_SRGB; }},
        {"no image", [](auto& d) { d.image = VK_NULL_HANDLE; }},
        {"zero width", [](auto& d) { d.width = 0; }},
        {"zero mips", [](auto& d) { d.mipLevels = 0; }},
        {"zero layers", [](auto& d) { d.arrayLayers = 0; }},
        {"undefined layout", [](auto& d) { d.layout = VK_IMAGE_LAYOUT_UNDEFINED; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        FfxVkFsr3_3_1_5ImportDescription d = good;
        c.change(d);
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeImportImage(bridge, &d), nullptr);
    }
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeImportImage(bridge, nullptr), nullptr);
    // Refused imports must not leave records behind in the table.
    EXPECT_TRUE(bridge->resources.empty());

    const FfxVkFsr3_3_1_5Resource handle = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &good);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetNativeImage(bridge, handle), image);
    const FfxResource resolved = ffxVkFsr3_3_1_5BridgeResolveResource(bridge, handle);
    // The Vulkan format comes back as the bridge's own number, 10 for R8G8B8A8_UNORM. Sampled use
    // alone sets no usage flag, as the next check shows.
    EXPECT_EQ(resolved.description.format, 10u);
    EXPECT_EQ(resolved.description.usage, 0u);
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, handle);
    // Asking about a handle after its release finds no import and gives a null image.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetNativeImage(bridge, handle), VK_NULL_HANDLE);
}

TEST_F(BridgeTest, UnregisterReturnsImportsToTheirImportedLayout) {
    const VkImage image =
        MakeImage(VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT, 3);
    // Bring the image into the layout it is imported in.
    BridgeResource outside{};
    outside.image = image;
    outside.description.depth = 1;
    // A new Vulkan image does not start in the shader-read layout. The import below states that
    // layout as fact, and a later barrier starting from it would draw a validation error if the
    // image were not really in it.
    Submit([&](VkCommandBuffer cmd) {
        Fsr31Bridge::EnsureImageLayout(cmd, outside, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    });

    const FfxVkFsr3_3_1_5ImportDescription desc{
        image, VK_FORMAT_R16G16B16A16_SFLOAT, 64, 32, 3, 1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        FFX_RESOURCE_STATE_COMPUTE_READ, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT};
    const FfxVkFsr3_3_1_5Resource handle = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &desc);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->mip_views.size(), 3u);
    FfxResource resource = ffxVkFsr3_3_1_5BridgeResolveResource(bridge, handle);
    FfxResourceInternal index{}, again{};
    // Registering the same resource twice gives one slot and one entry in the registered list.
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &resource, 1, &index), FFX_OK);
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &resource, 1, &again), FFX_OK);
    EXPECT_EQ(index.internalIndex, again.internalIndex);
    EXPECT_EQ(bridge->registered.size(), 1u);

    // The address of a record on the test's own stack is not in the bridge's table, so
    // registration refuses it and adds nothing.
    FfxResource unknown{};
    BridgeResource elsewhere{};
    unknown.resource = &elsewhere;
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeRegisterResource(&iface, &unknown, 1, &again), FFX_ERROR_INVALID_ARGUMENT);

    // Moves the image away from its imported layout and state, as a dispatch that writes to it
    // would, so that there is something to restore. Unregistering records the way back into the
    // same command buffer and therefore has to happen while that buffer is recording.
    Submit([&](VkCommandBuffer cmd) {
        Fsr31Bridge::EnsureImageLayout(cmd, *handle, VK_IMAGE_LAYOUT_GENERAL);
        handle->state = FFX_RESOURCE_STATE_UNORDERED_ACCESS;
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeUnregisterResources(&iface, cmd, 1), FFX_OK);
    });
    EXPECT_EQ(handle->layout, static_cast<uint32_t>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    EXPECT_EQ(handle->state, FFX_RESOURCE_STATE_COMPUTE_READ);
    EXPECT_TRUE(bridge->registered.empty());
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

TEST_F(BridgeTest, ConstantBuffersLiveUntilTheirFrameRetires) {
    const uint32_t data[16] = {1, 2, 3};
    FfxConstantBuffer cb{};
    // Sizes count in whole 32-bit words: 6 is no multiple of four and 0 holds no words. A null
    // data pointer has its own error.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, data, 6, &cb), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, data, 0, &cb), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, nullptr, 64, &cb), FFX_ERROR_INVALID_POINTER);

    // Staged before any frame began: tag 0, kept until the bridge goes.
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, data, 64, &cb), FFX_OK);
    // Blocks staged from here on carry tag 3, until the next frame begins.
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 3);
    FfxConstantBuffer first{}, second{}, later{};
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, data, 64, &first), FFX_OK);
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, data, 64, &second), FFX_OK);
    // 64 bytes divided by 4.
    EXPECT_EQ(first.num32BitEntries, 16u);
    EXPECT_NE(first.data, second.data);
    // Two blocks of one frame never share bytes: separate buffers or disjoint ranges of one.
    const auto* one = static_cast<BridgeConstantBuffer*>(first.data);
    const auto* two = static_cast<BridgeConstantBuffer*>(second.data);
    EXPECT_TRUE(one->buffer != two->buffer || one->offset + one->size <= two->offset ||
                two->offset + two->size <= one->offset);
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 5);
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, data, 64, &later), FFX_OK);

    // Lists the tags in the order the bridge keeps its blocks, so the comparisons also fix the
    // order of those that remain.
    const auto tags = [&] {
        std::vector<uint64_t> out;
        for (const auto& b : bridge->constant_buffers)
            out.push_back(b->frame_tag);
        return out;
    };
    // Retiring frame n drops the blocks tagged 1 to n. With 0 and 2 nothing qualifies, 4 takes
    // both blocks of frame 3 though no frame 4 ever began, and 9 takes the last one. Tag 0
    // outlives them all.
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 0);
    EXPECT_EQ(tags(), (std::vector<uint64_t>{0, 3, 3, 5}));
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 2);
    EXPECT_EQ(tags(), (std::vector<uint64_t>{0, 3, 3, 5}));
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 4);
    EXPECT_EQ(tags(), (std::vector<uint64_t>{0, 5}));
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 9);
    EXPECT_EQ(tags(), (std::vector<uint64_t>{0}));
}

TEST_F(BridgeTest, DispatchBindsResourcesByNameAndRetiresItsSet) {
    FfxPipelineState state{};
    FfxResourceInternal in{}, out{}, mips{};
    MakeDispatch(state, in, out, mips);


    // The constants staged and the descriptor set used from here on are tagged with frame 2, which
    // is what the retirement further down goes by.
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 2);
    const uint32_t add = 5;
    FfxConstantBuffer cb{};
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, &add, 4, &cb), FFX_OK);

    auto job = std::make_unique<FfxGpuJobDescription>();
    job->jobType = FFX_GPU_JOB_COMPUTE;
    auto& compute = job->computeJobDescriptor;
    compute.pipeline = &state;
    compute.dimensions[0] = compute.dimensions[1] = compute.dimensions[2] = 1;
    compute.srvBuffers[0] = {in, 256, 0};  // the rest of the buffer: 768 bytes
    compute.uavBuffers[0] = {out, 0, 0};
    compute.uavTextures[0] = {mips, 7};  // past the last of 4 mips: the last one
    compute.cbs[0] = cb;
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get()), FFX_OK);
    // A job of an unknown type is turned away when it is scheduled, so the queue still holds just
    // the valid one.
    FfxGpuJobDescription bad{};
    bad.jobType = 5;
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, &bad), FFX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(bridge->jobs.size(), 1u);

    Submit([&](VkCommandBuffer cmd) { EXPECT_EQ(ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1), FFX_OK); });
    EXPECT_TRUE(bridge->jobs.empty());
    const auto* record = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, out).resource);
    void* mapped = nullptr;
    ASSERT_EQ(Vk().vkMapMemory(device, record->memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    const auto* seen = static_cast<const uint32_t*>(mapped);
    EXPECT_EQ(seen[0], 1u);                // the 1x1 view of mip 3
    // 1024 - 256 = 768 bytes, so the shader counts 192 words.
    EXPECT_EQ(seen[1], 768u / 4);          // range from offset 256 to the end
    // The sum is 0x01010106, which takes both the input buffer's fill and the staged constant to
    // reach.
    EXPECT_EQ(seen[2], 0x01010101u + 5u);  // input word plus the staged constant
    Vk().vkUnmapMemory(device, record->memory);

    ASSERT_EQ(bridge->descriptor_sets.size(), 1u);
    EXPECT_EQ(bridge->descriptor_sets[0]->frame_tag, 2u);
    // This one call empties both lists, the set and the constants having been tagged with the same
    // frame.
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 2);
    EXPECT_TRUE(bridge->descriptor_sets.empty());
    EXPECT_TRUE(bridge->constant_buffers.empty());

    // One SRV buffer fewer than the pipeline has: the job fails at that binding; nothing is queued afterwards.
    state.srvBufferCount = 0;
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get()), FFX_OK);
    Submit([&](VkCommandBuffer cmd) {
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1), FFX_ERROR_BACKEND_API_ERROR);
    });
    EXPECT_TRUE(bridge->jobs.empty());
    // Puts the state back as creation filled it before it goes to the destroy call.
    state.srvBufferCount = 1;
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &state), FFX_OK);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

// Frame after frame the same dispatch reuses its retired set and the constants share one chunk at moving offsets;
// the readback shows each frame's own constant and buffer range arrived, not a stale one.
TEST_F(BridgeTest, SteadyFramesReuseSetsAndConstantSpace) {
    FfxPipelineState state{};
    FfxResourceInternal in{}, out{}, mips{};
    MakeDispatch(state, in, out, mips);
    // Fetched once for all frames, since the output buffer stays in place throughout the loop.
    const auto* record = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, out).resource);

    auto job = std::make_unique<FfxGpuJobDescription>();
    job->jobType = FFX_GPU_JOB_COMPUTE;
    auto& compute = job->computeJobDescriptor;
    compute.pipeline = &state;
    compute.dimensions[0] = compute.dimensions[1] = compute.dimensions[2] = 1;
    compute.uavBuffers[0] = {out, 0, 0};
    compute.uavTextures[0] = {mips, 0};
    VkDescriptorSet first_set = VK_NULL_HANDLE;
    // In frame 4, for example, four filler blocks come first, the constant is 40 and the input
    // range starts at byte 256, leaving 768 bytes or 192 words. All these numbers change from
    // frame to frame, so a value left over from the frame before fails the check.
    for (uint32_t frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, frame);
        // A block of other constants first, so that this frame's block sits further into the chunk.
        const uint32_t filler[8] = {};
        FfxConstantBuffer unused{}, cb{};
        // One more filler block in each frame keeps moving the offset of the constant that
        // follows.
        for (uint32_t i = 0; i < frame; ++i)
            ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, filler, sizeof(filler), &unused), FFX_OK);
        const uint32_t add = 10 * frame;
        ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, &add, 4, &cb), FFX_OK);
        compute.cbs[0] = cb;
        compute.srvBuffers[0] = {in, 64 * frame, 0};
        ASSERT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get()), FFX_OK);
        Submit([&](VkCommandBuffer cmd) { EXPECT_EQ(ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1), FFX_OK); });
        void* mapped = nullptr;
        ASSERT_EQ(Vk().vkMapMemory(device, record->memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        const auto* seen = static_cast<const uint32_t*>(mapped);
        EXPECT_EQ(seen[1], (1024u - 64 * frame) / 4);
        EXPECT_EQ(seen[2], 0x01010101u + add);
        Vk().vkUnmapMemory(device, record->memory);

        ASSERT_EQ(bridge->descriptor_sets.size(), 1u);
        // Frame 1 makes the set. From then on the dispatch has to take it back from the free list,
        // which shows as the same handle.
        if (frame == 1)
            first_set = bridge->descriptor_sets[0]->set;
        EXPECT_EQ(bridge->descriptor_sets[0]->set, first_set);
        EXPECT_EQ(bridge->constant_chunks.size(), 1u);
        // Has to come before the next frame's dispatch: a set whose frame is not retired is still
        // in use, and a second one would then be needed.
        ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, frame);
        EXPECT_EQ(bridge->free_sets.size(), 1u);
    }
    // The set goes with its pipeline's layout.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &state), FFX_OK);
    EXPECT_TRUE(bridge->free_sets.empty());
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

// Resources are matched to bindings by name: a module in which two bindings share a name makes a pipeline, but
// no dispatch of it is recorded.
TEST_F(BridgeTest, DispatchRefusesBindingsThatShareAName) {
    std::vector<uint32_t> words = LoadModule("dispatch");
    auto* bytes = reinterpret_cast<char*>(words.data());
    const size_t size = words.size() * 4;
    // Debug names sit in the module as plain text, so one can be replaced in place. Both names are
    // six characters long, so no word moves and the instruction lengths stay right.
    char* name = std::search(bytes, bytes + size, "rw_mip", "rw_mip" + 6);
    ASSERT_NE(name, bytes + size);
    std::memcpy(name, "rw_out", 6);  // the image now has the output buffer's name
    const FfxShaderBlob blob{reinterpret_cast<const uint8_t*>(words.data()), static_cast<uint32_t>(size), "CS"};
    const FfxPipelineDescription pipeline_desc{L"TEST"};
    FfxPipelineState state{};
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeCreatePipeline(&iface, &blob, &pipeline_desc, 1, &state), FFX_OK);
    // This second, unaltered pipeline comes along with the buffers and image that MakeDispatch
    // creates. It is not dispatched but still has to be destroyed at the end.
    FfxPipelineState unused{};
    FfxResourceInternal in{}, out{}, mips{};
    MakeDispatch(unused, in, out, mips);

    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 1);
    const auto job = ComputeJob(state);
    auto& compute = job->computeJobDescriptor;
    compute.srvBuffers[0] = {in, 0, 0};
    compute.uavBuffers[0] = {out, 0, 0};
    compute.uavTextures[0] = {mips, 0};
    const uint32_t add = 1;
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, &add, 4, &compute.cbs[0]), FFX_OK);
    // Scheduling accepts the job; the shared name comes to light when the job is executed and its
    // resources are matched to the bindings.
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get()), FFX_OK);
    Submit([&](VkCommandBuffer cmd) {
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1), FFX_ERROR_BACKEND_API_ERROR);
    });
    // The refused dispatch must not leave a descriptor set on the list of those in use.
    EXPECT_TRUE(bridge->descriptor_sets.empty());
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &state), FFX_OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &unused), FFX_OK);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

// A reused set rewrites what changed and nothing else: the dispatch reports the width of the image it was given,
// whether the image alternates with another live one or replaces one that went (whose view handle the new view
// may well reuse).
TEST_F(BridgeTest, ReusedSetsSeeEachFramesImage) {
    FfxPipelineState state{};
    FfxResourceInternal in{}, out{}, wide{};
    MakeDispatch(state, in, out, wide);
    // ASSERT macros need a function that returns void, so the new image comes back through the
    // reference parameter.
    const auto square = [this](uint32_t size, FfxResourceInternal& made) {
        FfxCreateResourceDescription d = Texture(size, size, 1, FFX_RESOURCE_USAGE_UAV);
        d.resourceDescription.format = 28;
        ASSERT_EQ(Create(d, made), FFX_OK);
    };
    FfxResourceInternal narrow{}, replacement{};
    square(4, narrow);
    const auto job = ComputeJob(state);
    auto& compute = job->computeJobDescriptor;
    compute.srvBuffers[0] = {in, 0, 0};
    compute.uavBuffers[0] = {out, 0, 0};
    // Runs one complete frame and returns the first word the shader wrote, the width of the image
    // bound to it. It uses EXPECT throughout because a lambda that returns a value cannot hold an
    // ASSERT.
    const auto width_seen = [&](uint64_t frame, FfxResourceInternal image) {
        ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, frame);
        const uint32_t add = 1;
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeStageConstantBufferData(&iface, &add, 4, &compute.cbs[0]), FFX_OK);
        compute.uavTextures[0] = {image, 0};
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, job.get()), FFX_OK);
        Submit([&](VkCommandBuffer cmd) { EXPECT_EQ(ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1), FFX_OK); });
        const auto* record =
            static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, out).resource);
        void* mapped = nullptr;
        EXPECT_EQ(Vk().vkMapMemory(device, record->memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        // If the mapping failed this gives 0, a width none of the images has, so the caller's
        // comparison fails instead of a null pointer being read.
        const uint32_t width = mapped ? static_cast<const uint32_t*>(mapped)[0] : 0;
        Vk().vkUnmapMemory(device, record->memory);
        // Puts the set on the free list with this frame's image view still written in it, which is
        // the condition the next call is meant to test.
        ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, frame);
        EXPECT_EQ(bridge->free_sets.size(), 1u);
        return width;
    };
    // The second frame repeats the first with nothing but the constants staged anew; after that
    // the images alternate, so the view in the set is out of date at the start of each frame.
    EXPECT_EQ(width_seen(1, wide), 8u);
    EXPECT_EQ(width_seen(2, wide), 8u);
    EXPECT_EQ(width_seen(3, narrow), 4u);
    EXPECT_EQ(width_seen(4, wide), 8u);
    EXPECT_EQ(width_seen(5, narrow), 4u);
    // The set holds the narrow image's view when that image goes; on lavapipe the next view made takes its handle.
    ASSERT_EQ(ffxVkFsr3_3_1_5BridgeDestroyResource(&iface, narrow, 1), FFX_OK);
    // A width of 2 differs from both earlier images. If the new view has the old handle, comparing
    // handles alone would find no change and leave the descriptor pointing at a destroyed view.
    square(2, replacement);
    EXPECT_EQ(width_seen(6, replacement), 2u);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeDestroyPipeline(&iface, &state), FFX_OK);
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

// An image imported frame after frame keeps its views while a frame that used them is unretired; once the
// retirement covers their last use they go, and without frames a release destroys them at once.
TEST_F(BridgeTest, ImportedViewsLiveUntilTheirLastFrameRetires) {
    const VkImage image = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT, 1);
    FfxVkFsr3_3_1_5ImportDescription desc{image, VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 1, 1, VK_IMAGE_LAYOUT_GENERAL,
                                          FFX_RESOURCE_STATE_COMPUTE_READ,
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT};
    // No frames: nothing is kept.
    FfxVkFsr3_3_1_5Resource handle = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &desc);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->view, handle->mip_views[0]);  // one mip: the full view and the mip view are one
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, handle);
    EXPECT_TRUE(bridge->views.empty());

    // From here on imports happen within frames, so their views are held until the frame that last
    // used them retires.
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 1);
    FfxVkFsr3_3_1_5Resource one = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &desc);
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 2);
    FfxVkFsr3_3_1_5Resource two = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &desc);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->view, two->view);
    // Another shape of the same handle is another view.
    FfxVkFsr3_3_1_5ImportDescription smaller = desc;
    // The image handle is unchanged and just the described width differs, which is enough for a
    // view of its own.
    smaller.width = 32;
    FfxVkFsr3_3_1_5Resource other = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &smaller);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->view, one->view);
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, other);
    // Copied out because the record behind one is released before the comparison with three.
    const VkImageView view = one->view;

    // The view was first made in frame 1 but used again in frame 2, so this retirement must not
    // destroy it.
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 1);
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, one);  // frame 2 still holds it
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, two);  // frame 2 not retired: kept
    // The full-size view and the smaller one, both last used in frame 2.
    ASSERT_EQ(bridge->views.size(), 2u);
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 3);
    // Finds the cached view again and moves its last use on to frame 3, so retiring frame 2 takes
    // the smaller view and spares this one.
    FfxVkFsr3_3_1_5Resource three = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &desc);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->view, view);
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 2);
    EXPECT_EQ(bridge->views.size(), 1u);  // the smaller view, last used by frame 2, is gone
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 3);
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, three);  // released after its frame retired: gone now
    EXPECT_TRUE(bridge->views.empty());
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

// A retired frame's imports are released together: each handle goes as a single release would, whether its views
// stay cached, go with it, or it names no import at all; an image imported again later gets the same views, mip
// by mip.
TEST_F(BridgeTest, AFramesImportsAreReleasedTogether) {
    const FfxVkFsr3_3_1_5ImportDescription pyramid = PyramidImport();
    const FfxVkFsr3_3_1_5ImportDescription plain = PlainImport();
    FfxVkFsr3_3_1_5Resource loose = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &plain);  // outside frames
    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 1);
    FfxVkFsr3_3_1_5Resource first = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &pyramid);
    ASSERT_TRUE(loose && first);
    ASSERT_EQ(first->mip_views.size(), 4u);
    // The handles are copied because the record they are read from is released before the second
    // import.
    const VkImageView whole = first->view;
    const std::vector<VkImageView> mips = first->mip_views;
    // A resource the bridge created itself, so its record is a handle that names no import.
    FfxResourceInternal owned{};
    ASSERT_EQ(Create(Texture(8, 8, 1, 0), owned), FFX_OK);
    auto* owned_record = static_cast<BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, owned).resource);

    // Mixes an import held by frame 1, one made outside any frame, a null handle, a record that is
    // no import and a repeat of the first. By the time the repeat is reached, its import has
    // already been released within this very call.
    const FfxVkFsr3_3_1_5Resource frame[] = {first, loose, nullptr, owned_record, first};
    Fsr31Bridge::ReleaseImportedImages(*bridge, frame, std::size(frame));
    for (FfxVkFsr3_3_1_5Resource handle : {first, loose, owned_record})
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeResolveResource(bridge, handle).resource, nullptr);
    // One full view and four mip views.
    EXPECT_EQ(bridge->views.size(), 5u);  // the pyramid's, its frame unretired; the loose import's went with it

    ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, 2);
    FfxVkFsr3_3_1_5Resource again = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &pyramid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->view, whole);
    // Comparing the vectors also checks that each view belongs to the same mip as before.
    EXPECT_EQ(again->mip_views, mips);
    // The reverse order of the first half: the frame retires while the import is still held, so it
    // falls to the release to destroy the views.
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 2);
    Fsr31Bridge::ReleaseImportedImages(*bridge, &again, 1);
    EXPECT_TRUE(bridge->views.empty());
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

// An image imported again takes back its own views, whichever released record it gets and however the cache
// changed meanwhile: views of another image leaving the cache move the rest, and a retired image's views are
// made anew.
TEST_F(BridgeTest, ImportsAgainGetTheirOwnViewsWhileOthersLeave) {
    const FfxVkFsr3_3_1_5ImportDescription pyramid = PyramidImport();
    const FfxVkFsr3_3_1_5ImportDescription plain = PlainImport();
    // Two imports of one frame begin that frame twice with the same number, which the bridge has
    // to accept.
    const auto import = [this](uint64_t frame, const FfxVkFsr3_3_1_5ImportDescription& desc) {
        ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, frame);
        FfxVkFsr3_3_1_5Resource handle = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &desc);
        EXPECT_NE(handle, nullptr);
        if (handle) {
            EXPECT_EQ(ffxVkFsr3_3_1_5BridgeResolveResource(bridge, handle).description.width, desc.width);
        }
        return handle;
    };
    FfxVkFsr3_3_1_5Resource a = import(1, pyramid), b = import(1, plain);
    ASSERT_TRUE(a && b);
    const VkImageView a_whole = a->view, b_view = b->view;
    const std::vector<VkImageView> a_mips = a->mip_views;
    ASSERT_EQ(a_mips.size(), 4u);
    // Released in this order, the plain image's record is the one freed last.
    const FfxVkFsr3_3_1_5Resource first[] = {a, b};
    Fsr31Bridge::ReleaseImportedImages(*bridge, first, 2);

    // The pyramid's record is not the newest free one.
    a = import(2, pyramid);
    b = import(2, plain);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->view, a_whole);
    EXPECT_EQ(a->mip_views, a_mips);
    EXPECT_EQ(b->view, b_view);
    // The order is turned round, so the pyramid's record is now freed last and the plain import
    // that follows finds a newest free record that was not its own.
    const FfxVkFsr3_3_1_5Resource second[] = {b, a};
    Fsr31Bridge::ReleaseImportedImages(*bridge, second, 2);

    // Frame 3 holds the plain image only; retiring frame 2 takes the pyramid's views out from before it.
    b = import(3, plain);
    ASSERT_NE(b, nullptr);
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 2);
    // Six views were cached; the pyramid's five were last used in frame 2 and are gone, leaving
    // the plain image's one.
    ASSERT_EQ(bridge->views.size(), 1u);
    ffxVkFsr3_3_1_5BridgeReleaseImportedImage(bridge, b);
    b = import(4, plain);
    a = import(4, pyramid);
    ASSERT_TRUE(a && b);
    // Frame 3 was never retired, so the plain view survived its release and comes back unchanged.
    EXPECT_EQ(b->view, b_view);
    ASSERT_EQ(a->mip_views.size(), 4u);
    // The old pyramid views were destroyed and a driver may hand out their handles again, so the
    // new view is not compared with the old one, just with the view still in use.
    EXPECT_NE(a->view, b_view);
    EXPECT_EQ(bridge->views.size(), 6u);
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, 4);
    const FfxVkFsr3_3_1_5Resource last[] = {a, b};
    Fsr31Bridge::ReleaseImportedImages(*bridge, last, 2);
    EXPECT_TRUE(bridge->views.empty());
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

TEST_F(BridgeTest, ClearCopyAndBarrierJobs) {
    FfxResourceInternal buffer{}, a{}, b{};
    ASSERT_EQ(Create(Buffer(256), buffer), FFX_OK);
    ASSERT_EQ(Create(Texture(16, 16, 1, FFX_RESOURCE_USAGE_UAV), a), FFX_OK);
    ASSERT_EQ(Create(Texture(8, 32, 1, 0), b), FFX_OK);
    const auto schedule = [&](const FfxGpuJobDescription& job) {
        ASSERT_EQ(ffxVkFsr3_3_1_5BridgeScheduleGpuJob(&iface, &job), FFX_OK);
    };
    // Carries the result out of the recording lambda, so callers can compare it with success or
    // with a refusal.
    const auto run = [&] {
        int32_t result = 0;
        Submit([&](VkCommandBuffer cmd) { result = ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&iface, cmd, 1); });
        return result;
    };
    EXPECT_EQ(run(), FFX_OK);  // nothing queued

    FfxGpuJobDescription clear{};
    clear.jobType = FFX_GPU_JOB_CLEAR_FLOAT;
    clear.clearJobDescriptor.target = a;
    schedule(clear);
    FfxGpuJobDescription copy{};
    copy.jobType = FFX_GPU_JOB_COPY;
    // The source is 16 x 16 and the destination 8 x 32, so a region that fits both is at most 8 x
    // 16 texels. Validation would report a larger one.
    copy.copyJobDescriptor.src = a;
    copy.copyJobDescriptor.dst = b;
    schedule(copy);
    FfxGpuJobDescription barrier{};
    barrier.jobType = FFX_GPU_JOB_BARRIER;
    barrier.barrierDescriptor = {a, 0, FFX_RESOURCE_STATE_UNORDERED_ACCESS};
    schedule(barrier);
    FfxGpuJobDescription discard{};
    discard.jobType = FFX_GPU_JOB_DISCARD;
    schedule(discard);
    // All four jobs run as one batch in the order they were scheduled; the discard names no
    // resource and is still accepted.
    EXPECT_EQ(run(), FFX_OK);
    const auto* ra = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, a).resource);
    const auto* rb = static_cast<const BridgeResource*>(ffxVkFsr3_3_1_5BridgeGetResource(&iface, b).resource);
    // The barrier came after the copy, so a ends in unordered access and the general layout
    // instead of staying a copy source.
    EXPECT_EQ(ra->state, FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    EXPECT_EQ(ra->layout, static_cast<uint32_t>(VK_IMAGE_LAYOUT_GENERAL));
    // The destination ends up readable by shaders although no barrier job was scheduled for it.
    EXPECT_EQ(rb->layout, static_cast<uint32_t>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));

    // An unordered-access barrier on a buffer leaves its state alone.
    barrier.barrierDescriptor = {buffer, 1, FFX_RESOURCE_STATE_COPY_DEST};
    schedule(barrier);
    EXPECT_EQ(run(), FFX_OK);
    // 0 is the state the buffer was created with, since the Buffer helper leaves the initial state
    // unset.
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetResource(&iface, buffer).state, 0u);

    struct Case {
        const char* what;
        FfxGpuJobDescription job;
    };
    // The variants below start from jobs that have just run successfully, with the target, the
    // resource or the copy parameters replaced.
    FfxGpuJobDescription clear_buffer = clear;
    clear_buffer.clearJobDescriptor.target = buffer;
    FfxGpuJobDescription buffer_to_buffer = copy;
    buffer_to_buffer.copyJobDescriptor = {buffer, 0, buffer, 0, 16};
    FfxGpuJobDescription empty_upload = copy;
    empty_upload.copyJobDescriptor = {buffer, 0, b, 0, 0};
    FfxGpuJobDescription stray_barrier = barrier;
    // The test made three resources, so slot 9 holds none.
    stray_barrier.barrierDescriptor.resource = {9};
    const Case cases[] = {{"clear of a buffer", clear_buffer},
                          {"buffer to buffer", buffer_to_buffer},
                          {"size 0 from a buffer", empty_upload},
                          {"barrier on no resource", stray_barrier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        schedule(c.job);
        schedule(clear);  // dropped with the failing job
        EXPECT_EQ(run(), FFX_ERROR_INVALID_ARGUMENT);
        // A job left in the queue would run with the next case and blur which one was refused.
        EXPECT_TRUE(bridge->jobs.empty());
    }
    EXPECT_TRUE(vulkan_test::ValidationErrors().empty());
}

TEST(BridgeTables, SizeQueriesAndFormats) {
    // A size is bytes per texel times the texels of all mips. Format 4 with mip count 0 gives 8 x
    // (16 + 4 + 1) = 168 bytes. Format 28 at 8 x 2 with two mips gives 4 x (16 + 4) = 80. The
    // third case halves its depth as well, for 64 + 8 + 1 = 73. Format 10 is refused here although
    // imports can have it.
    struct Case {
        uint32_t type, format, width, height, depth, mips;
        int32_t result;
        uint64_t size;
    } const cases[] = {
        {FFX_RESOURCE_TYPE_TEXTURE2D, 4, 4, 4, 1, 0, FFX_OK, 8 * (16 + 4 + 1)},
        {FFX_RESOURCE_TYPE_TEXTURE2D, 28, 8, 2, 1, 2, FFX_OK, 4 * (16 + 4)},
        {FFX_RESOURCE_TYPE_TEXTURE2D, 25, 4, 4, 4, 3, FFX_OK, 64 + 8 + 1},
        {FFX_RESOURCE_TYPE_BUFFER, 0, 1000, 1, 1, 1, FFX_OK, 1000},
        {FFX_RESOURCE_TYPE_TEXTURE2D, 10, 4, 4, 1, 1, FFX_ERROR_INVALID_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        FfxCreateResourceDescription d{};
        d.resourceDescription = {c.type, c.format, c.width, c.height, c.depth, c.mips, 0, 0};
        uint64_t size = 0, alignment = 0;
        EXPECT_EQ(GetResourceSizeFromDescription(nullptr, &d, &size, &alignment), c.result) << c.format;
        if (c.result == FFX_OK) {
            EXPECT_EQ(size, c.size) << c.format;
            EXPECT_EQ(alignment, 1u);
        }
    }
    // Every import format maps back to itself, so an imported image's views use the caller's format.
    for (int raw = 1; raw <= 200; ++raw) {
        const auto format = static_cast<VkFormat>(raw);
        // 0 means that the bridge has no number for this Vulkan format, and such formats are
        // skipped. If two Vulkan formats shared a number, one of them would fail the way back.
        if (const uint32_t ffx = Fsr31Bridge::FromVkFormat(format)) {
            EXPECT_EQ(Fsr31Bridge::ToVkFormat(ffx), format) << raw;
        }
    }
    EXPECT_EQ(Fsr31Bridge::ToVkFormat(5), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(Fsr31Bridge::ToVkFormat(40), VK_FORMAT_UNDEFINED);
    // States are bit flags that can be combined. The general layout permits both shader writes and
    // transfers, so unordered access decides over the copy flag; the copy flag alone gives the
    // transfer layout.
    EXPECT_EQ(Fsr31Bridge::LayoutForState(FFX_RESOURCE_STATE_UNORDERED_ACCESS | FFX_RESOURCE_STATE_COPY_DEST),
              VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(Fsr31Bridge::LayoutForState(FFX_RESOURCE_STATE_COPY_DEST), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(Fsr31Bridge::LayoutForState(FFX_RESOURCE_STATE_COMPUTE_READ), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

}  // namespace
