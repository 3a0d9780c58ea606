// GPU buffers on lavapipe: memory kinds, the allocator's requests and fallbacks, the live registry and its report.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/buffer.h"

namespace {

using namespace VideoCore;
using vulkan_test::TestInstance;

// Placement matters to Stream alone. The other kinds are paired with a placement that would change
// their answer if it leaked in: HostCached, for example, is given Device and must still prefer the
// host.
TEST(BufferMemoryTypes, AllocatorRequestPerTypeAndPlacement) {
    // Mapped for its whole life and written in order, which lets the allocator pick memory that is
    // slow for the host to read.
    constexpr VmaAllocationCreateFlags kSeq =
        VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    // Random access covers host reads as well, so the allocator looks for cached memory.
    constexpr VmaAllocationCreateFlags kRandom =
        VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    constexpr VkMemoryPropertyFlags kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    struct Case {
        MemoryType type;
        StreamMemory placement;
        VmaMemoryUsage usage;
        VmaAllocationCreateFlags flags;
        VkMemoryPropertyFlags preferred;
    };
    const Case cases[] = {
        {MemoryType::DeviceLocal, StreamMemory::Cached, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE, 0, 0},
        {MemoryType::HostUncached, StreamMemory::Cached, VMA_MEMORY_USAGE_AUTO_PREFER_HOST, kSeq, kCoherent},
        {MemoryType::HostCached, StreamMemory::Device, VMA_MEMORY_USAGE_AUTO_PREFER_HOST, kRandom, kCoherent},
        {MemoryType::Stream, StreamMemory::Device, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE, kSeq, kCoherent},
        {MemoryType::Stream, StreamMemory::Host, VMA_MEMORY_USAGE_AUTO_PREFER_HOST, kSeq, kCoherent},
        {MemoryType::Stream, StreamMemory::Cached, VMA_MEMORY_USAGE_AUTO_PREFER_HOST, kRandom,
         kCoherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT},
        {MemoryType::Sparse, StreamMemory::Cached, VMA_MEMORY_USAGE_UNKNOWN, 0, kCoherent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << BufferTypeName(c.type) << " placement " << int(c.placement));
        EXPECT_EQ(MemoryUsageVma(c.type, c.placement), c.usage);
        EXPECT_EQ(MemoryUsageVmaFlags(c.type, c.placement), c.flags);
        EXPECT_EQ(MemoryUsagePreferredVmaFlags(c.type, c.placement), c.preferred);
    }
}

TEST(BufferMemoryTypes, NamesAndStreamPlacementText) {
    EXPECT_EQ(BufferTypeName(MemoryType::HostCached), "HostCached");
    EXPECT_EQ(BufferTypeName(MemoryType::Sparse), "Sparse");
    // A value outside the enumerators still gets a printable name.
    EXPECT_EQ(BufferTypeName(static_cast<MemoryType>(9)), "Invalid");
    EXPECT_EQ(ParseStreamMemory("device"), StreamMemory::Device);
    EXPECT_EQ(ParseStreamMemory("host"), StreamMemory::Host);
    // Matching is case-sensitive, so "Host" falls back to Cached, and a null pointer is accepted
    // as an unset variable. The cast gives the list one element type, without which it would not
    // compile.
    for (const char* other : {"cached", "Host", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(ParseStreamMemory(other), StreamMemory::Cached) << (other ? other : "(unset)");
}

// The attempts are meant to be tried in order, each one relaxing the request: first within the
// budget, then the same request without that limit, then host memory. The second argument decides
// whether dedicated memory is asked for, as the last expectation shows.
TEST(BufferAllocation, BudgetFallbacksInOrder) {
    const auto attempts = AllocationAttempts(MemoryType::HostUncached, true);
    ASSERT_EQ(attempts.size(), 3u);
    // A null reason marks the ordinary request; the later reasons are the words that the refusal
    // line prints.
    EXPECT_EQ(attempts[0].reason, nullptr);
    EXPECT_TRUE(attempts[0].info.flags & VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT);
    EXPECT_TRUE(attempts[0].info.flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT);
    EXPECT_STREQ(attempts[1].reason, "over the VRAM budget");
    EXPECT_EQ(attempts[1].info.flags, attempts[0].info.flags & ~VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT);
    EXPECT_EQ(attempts[1].info.usage, attempts[0].info.usage);
    EXPECT_STREQ(attempts[2].reason, "in system memory");
    EXPECT_EQ(attempts[2].info.usage, VMA_MEMORY_USAGE_AUTO_PREFER_HOST);
    // HostUncached normally prefers coherent memory, so zero here shows that the last attempt
    // drops the preference.
    EXPECT_EQ(attempts[2].info.preferredFlags, 0u);
    EXPECT_FALSE(AllocationAttempts(MemoryType::DeviceLocal, false)[0].info.flags &
                 VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT);
}

// An allocator of the test's own whose heap is limited to 4 MiB: the allocator's budget is 80% of that, so a
// 3.5 MiB buffer is refused within the budget and fits beyond it.
TEST(BufferAllocation, BudgetRefusalFallsBackOverTheBudget) {
    auto& instance = TestInstance();
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    // The allocator loads the other Vulkan functions it needs through these two.
    VmaVulkanFunctions functions{};
    functions.vkGetInstanceProcAddr = d.vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = d.vkGetDeviceProcAddr;
    // VK_WHOLE_SIZE leaves a heap unlimited, so only heap 0 is squeezed.
    std::vector<VkDeviceSize> limits(VK_MAX_MEMORY_HEAPS, VK_WHOLE_SIZE);
    limits[0] = 4ULL << 20;
    VmaAllocatorCreateInfo create_info{};
    // Needed because the test asks for the buffer's device address below.
    create_info.flags = VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    create_info.physicalDevice = instance.GetPhysicalDevice();
    create_info.device = instance.GetDevice();
    create_info.pVulkanFunctions = &functions;
    create_info.instance = instance.GetInstance();
    create_info.vulkanApiVersion = VK_API_VERSION_1_3;
    create_info.pHeapSizeLimit = limits.data();
    VmaAllocator small = VK_NULL_HANDLE;
    ASSERT_EQ(vmaCreateAllocator(&create_info, &small), VK_SUCCESS);
    {
        // The inner scope destroys the buffer before its allocator goes away.
        UniqueBuffer buffer(instance.GetDevice(), small);
        // 3584 KiB is 3.5 MiB, above the 3.2 MiB budget and below the 4 MiB limit. The message
        // shows it as 3 MiB because sizes are cut to whole MiB.
        vk::BufferCreateInfo info({}, 3584 << 10, kBufferUsage);
        testing::internal::CaptureStdout();
        buffer.Create(info, MemoryType::DeviceLocal);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "VRAM: buffer of 3 MiB refused by the budget; over the VRAM budget instead\n");
        EXPECT_TRUE(buffer.Handle());
        EXPECT_NE(buffer.DeviceAddress(), 0u);
    }
    vmaDestroyAllocator(small);
}

TEST(BufferAllocation, OnlyTwentyRefusalLinesPerProcess) {
    testing::internal::CaptureStdout();
    int printed = 0;
    // The call returns whether it printed, so the sum counts lines. The flag alternates to get
    // both wordings: true gives "instead", false gives "failed too". The first call passes true,
    // which is why that line is expected at position 0.
    for (int i = 0; i < 25; ++i)
        printed += ReportBudgetRefusal(64ULL << 20, "over the VRAM budget", i % 2 == 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The test above used one line when the whole binary runs in one process.
    EXPECT_TRUE(printed == 20 || printed == 19) << printed;
    EXPECT_EQ(out.find("VRAM: buffer of 64 MiB refused by the budget; over the VRAM budget instead\n"), 0u);
    // The cap is shared by the whole process and used up by now, whatever the reason text.
    EXPECT_FALSE(ReportBudgetRefusal(64ULL << 20, "in system memory", true));
    EXPECT_NE(out.find("over the VRAM budget failed too\n"), std::string::npos);
}

// Only one stdout capture can be active at a time, so this must not be called while a test is
// already capturing.
std::string Report() {
    testing::internal::CaptureStdout();
    ReportBufferMemory();
    return testing::internal::GetCapturedStdout();
}

TEST(Buffer, EveryKindIsUsableOnTheDevice) {
    auto& instance = TestInstance();
    for (const MemoryType type : {MemoryType::DeviceLocal, MemoryType::HostUncached, MemoryType::HostCached,
                                  MemoryType::Stream, MemoryType::Sparse}) {
        SCOPED_TRACE(BufferTypeName(type));
        Buffer buffer(instance, 0x1000, 4096, type, "kind");
        EXPECT_TRUE(buffer.Handle());
        EXPECT_NE(buffer.BufferDeviceAddress(), 0u);
        const bool host = type == MemoryType::HostUncached || type == MemoryType::HostCached ||
                          type == MemoryType::Stream;
        // DeviceLocal and Sparse buffers have no host mapping and return an empty span.
        EXPECT_EQ(buffer.MappedSpan().size(), host ? 4096u : 0u);
        if (host) {
            EXPECT_TRUE(buffer.IsCoherent());  // lavapipe's one memory type is coherent
        }
    }
    // Every buffer of the loop has left the registry on destruction. The exact text also relies on
    // no other buffer being alive in the process.
    EXPECT_EQ(Report(), "VRAM:   VMA buffers 0 MiB:\n");
}

TEST(Buffer, UploadCopiedByTheGpuReadsBack) {
    auto& instance = TestInstance();
    const vk::Device device = instance.GetDevice();
    Buffer upload(instance, 0, 4096, MemoryType::HostUncached, "upload");
    Buffer local(instance, 0, 4096, MemoryType::DeviceLocal, "local");
    Buffer download(instance, 0, 4096, MemoryType::HostCached, "download");
    // Since 7 is odd, any 256 neighbouring bytes all differ, so a copy shifted by a few bytes or
    // left at zero is noticed. Byte 36 is 255 and byte 37 wraps to 6.
    for (size_t i = 0; i < 4096; ++i)
        upload.MappedSpan()[i] = static_cast<uint8_t>(i * 7 + 3);
    // Makes the host's writes visible to the device where the memory is not coherent.
    upload.Flush(0, 4096);

    auto [pool_result, pool] = device.createCommandPoolUnique(
        vk::CommandPoolCreateInfo({}, instance.GetQueueFamilyIndex()));
    ASSERT_EQ(pool_result, vk::Result::eSuccess);
    auto [cmd_result, cmds] = device.allocateCommandBuffers(
        vk::CommandBufferAllocateInfo(*pool, vk::CommandBufferLevel::ePrimary, 1));
    ASSERT_EQ(cmd_result, vk::Result::eSuccess);
    const vk::CommandBuffer cmd = cmds[0];
    ASSERT_EQ(cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit)),
              vk::Result::eSuccess);
    cmd.copyBuffer(upload.Handle(), local.Handle(), vk::BufferCopy(0, 0, 4096));
    // The second copy reads what the first one wrote. Recording order alone does not make those
    // writes visible, so the barrier is needed between them.
    const vk::MemoryBarrier barrier(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eTransferRead);
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eTransfer, {}, barrier, {},
                        {});
    cmd.copyBuffer(local.Handle(), download.Handle(), vk::BufferCopy(0, 0, 4096));
    ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
    ASSERT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo({}, {}, cmd)), vk::Result::eSuccess);
    // The copies must have finished before the download is read, and before the pool and buffers
    // are destroyed at the end of the test.
    ASSERT_EQ(instance.GetGraphicsQueue().waitIdle(), vk::Result::eSuccess);
    // Discards stale host cache contents before the comparison, for memory that is not coherent.
    download.Invalidate(0, 4096);
    EXPECT_EQ(std::memcmp(download.MappedSpan().data(), upload.MappedSpan().data(), 4096), 0);
}

TEST(Buffer, RegistryGroupsByLabelLargestFirst) {
    auto& instance = TestInstance();
    EXPECT_EQ(Report(), "VRAM:   VMA buffers 0 MiB:\n");
    {
        Buffer unnamed(instance, 0, 4096, MemoryType::DeviceLocal);
        // A buffer below 1 MiB is still listed, with its size rounded down to 0.
        EXPECT_EQ(Report(), "VRAM:   VMA buffers 0 MiB: [unnamed type0 x1 0 MiB]\n");
    }
    {
        Buffer a(instance, 0, 2 << 20, MemoryType::DeviceLocal, "same");
        Buffer b(instance, 0, 1 << 20, MemoryType::HostUncached, "same");
        Buffer c(instance, 0, 1 << 20, MemoryType::HostUncached, "same");
        // Sparse buffers are left out of the report: the total stays at 4 MiB, not 5, and no group
        // appears for this one.
        Buffer sparse(instance, 0, 1 << 20, MemoryType::Sparse, "same");
        // Equal totals: the label decides, descending.
        EXPECT_EQ(Report(), "VRAM:   VMA buffers 4 MiB: [same type1 x2 2 MiB] [same type0 x1 2 MiB]\n");
    }
    // Growing without a reserve relocates buffers that are already registered; each must still be
    // counted once under its own label.
    std::vector<Buffer> many;
    // The sizes 1 to 12 MiB add up to 78. Only the ten largest groups are listed, so b03 is the
    // last, yet the total includes b01 and b02. Two-digit labels keep a search for one from
    // matching part of another.
    for (uint64_t i = 1; i <= 12; ++i)
        many.emplace_back(instance, 0, i << 20, MemoryType::DeviceLocal, fmt::format("b{:02}", i));
    const std::string report = Report();
    EXPECT_EQ(report.find("VRAM:   VMA buffers 78 MiB: [b12 type0 x1 12 MiB] [b11 type0 x1 11 MiB]"), 0u);
    EXPECT_NE(report.find("[b03 type0 x1 3 MiB]\n"), std::string::npos);
    EXPECT_EQ(report.find("b02"), std::string::npos);
    many.clear();
    EXPECT_EQ(Report(), "VRAM:   VMA buffers 0 MiB:\n");
}

TEST(Buffer, NamingWithoutDebugUtilsIsSkipped) {
    auto& instance = TestInstance();
    auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
    const auto saved = dispatcher.vkSetDebugUtilsObjectNameEXT;
    // Stands in for a driver without the debug extension, where calling through the null pointer
    // would crash.
    dispatcher.vkSetDebugUtilsObjectNameEXT = nullptr;
    {
        Buffer buffer(instance, 0x2000, 4096, MemoryType::DeviceLocal);
        EXPECT_TRUE(buffer.Handle());
    }
    // The dispatcher is shared by the whole process, so the pointer is put back for later tests.
    // The check above is an EXPECT because a failing ASSERT would return before this line.
    dispatcher.vkSetDebugUtilsObjectNameEXT = saved;
}

}  // namespace
