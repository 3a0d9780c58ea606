// The fault buffer on lavapipe: a shader that reaches guest memory by device address sets the bit of a block
// without memory; the parser pass and its evaluation make the block resident, after which the shader reads the
// guest's bytes through the BDA table. One pass reports at most 1023 blocks.
#include <array>
#include <cstring>

#include "test_shaders/bda_probe.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace CacheTest {
namespace {

// Mirrors the storage buffer at binding 2: the address goes in, value and resident come back. The
// 16 bytes hold no padding, and the probe shader must declare the same layout.
struct ProbeData {
    uint64_t address;
    uint32_t value;
    uint32_t resident;
};

class FaultBuffer : public CacheFixture {
protected:
    // The fixture's setup has to run first, since it builds the cache that is asked for its block
    // size here.
    void SetUp() override {
        CacheFixture::SetUp();
        const vk::Device device = Instance().GetDevice();
        const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
            {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {2, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        // With a push descriptor layout no pool or set is allocated; each probe records its
        // descriptor writes straight into the command buffer.
        set_layout = device
                         .createDescriptorSetLayoutUnique(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings})
                         .value;
        const vk::DescriptorSetLayout layout = *set_layout;
        pipeline_layout = device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, layout}).value;
        const uint32_t block_bits = cache->BlockBits();
        // Constant 0 takes 4 bytes at offset 0 of the data, so the shader shifts addresses by the
        // cache's own block size instead of a second copy of that number.
        const vk::SpecializationMapEntry entry{0, 0, 4};
        const vk::SpecializationInfo specialization{1, &entry, 4, &block_bits};
        const vk::ShaderModule module = Vulkan::CompileSPV(HostShaders::BDA_PROBE, device);
        const vk::PipelineShaderStageCreateInfo stage{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                                      &specialization};
        pipeline = device.createComputePipelineUnique({}, vk::ComputePipelineCreateInfo{{}, stage, *pipeline_layout})
                       .value;
        // A finished pipeline no longer needs its module.
        device.destroyShaderModule(module);
        probe = std::make_unique<VideoCore::Buffer>(Instance(), 0, sizeof(ProbeData),
                                                    VideoCore::MemoryType::HostCached, "probe");
    }
    // The GPU must be idle before the pipeline and probe buffer are destroyed, and they go before
    // the fixture compares validation errors, so an error from destroying them still counts.
    void TearDown() override {
        if (scheduler)
            scheduler->Finish();
        probe.reset();
        pipeline.reset();
        pipeline_layout.reset();
        set_layout.reset();
        CacheFixture::TearDown();
    }

    // Runs the probe over one guest address and returns what it found.
    ProbeData Probe(uint64_t address) {
        // Value and resident start at zero, so a nonzero result can only come from this dispatch.
        ProbeData data{address, 0, 0};
        std::memcpy(probe->MappedSpan().data(), &data, sizeof(data));
        probe->Flush(0, sizeof(data));
        const VideoCore::Buffer& table = cache->GetBdaPageTable();
        const VideoCore::Buffer& faults = cache->GetFaultManager().GetFaultBuffer();
        // The dispatch below is recorded by hand, so barriers still pending from earlier copies
        // and fills have to be emitted ahead of it.
        runtime->FlushBarriers();
        const std::array<vk::DescriptorBufferInfo, 3> infos{{
            {table.Handle(), 0, table.SizeBytes()},
            {faults.Handle(), 0, faults.SizeBytes()},
            {probe->Handle(), 0, sizeof(ProbeData)},
        }};
        // The descriptor infos are captured by value because the writes point into them while the
        // command buffer is being recorded.
        scheduler->Record([pipeline = *pipeline, layout = *pipeline_layout, infos](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
            const std::array<vk::WriteDescriptorSet, 3> writes{{
                {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[0]},
                {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[1]},
                {{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[2]},
            }};
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
            cmdbuf.dispatch(1, 1, 1);
        });
        const auto compute = vk::PipelineStageFlagBits2::eComputeShader;
        // Tells the runtime what the hand-recorded dispatch read and wrote, so later work on the
        // table and the fault buffer, such as the parser pass or a readback copy, is ordered after
        // it.
        runtime->AccessBuffer(&table, 0, table.SizeBytes(), compute, vk::AccessFlagBits2::eShaderStorageRead);
        runtime->AccessBuffer(&faults, 0, faults.SizeBytes(), compute, vk::AccessFlagBits2::eShaderStorageWrite);
        scheduler->Finish();
        probe->Invalidate(0, sizeof(data));
        std::memcpy(&data, probe->MappedSpan().data(), sizeof(data));
        return data;
    }
    // One parser pass, run and evaluated.
    void ProcessFaults() {
        // The call alone leaves the result unevaluated: the GPU has to finish the pass first, and
        // popping the pending operations then runs the evaluation that makes blocks resident.
        cache->ProcessFaultBuffer();
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }
    // Reads the 32-bit word that holds a block's bit. Block 37 is in word 1, at byte offset 4, as
    // bit 5.
    uint32_t FaultWord(uint64_t block) {
        const std::vector<uint8_t> bytes =
            GpuBytes(&cache->GetFaultManager().GetFaultBuffer(), (block >> 5) * 4, 4);
        uint32_t word = 0;
        std::memcpy(&word, bytes.data(), 4);
        return word;
    }
    // Adds up lengths rather than entries, since one backing may span several blocks.
    uint64_t ResidentBlocks() const {
        uint64_t blocks = 0;
        for (const auto& backing : cache->Backings())
            blocks += backing.end - backing.begin;
        return blocks;
    }

    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline pipeline;
    std::unique_ptr<VideoCore::Buffer> probe;
};

TEST_F(FaultBuffer, AShaderFaultMakesItsBlockResident) {
    // The bitmap starts cleared: a first pass reports nothing.
    ProcessFaults();
    // Each pass takes the next slot, so this one's count is in slot 0 and the pass after the probe
    // reports in slot 1.
    EXPECT_EQ(cache->GetFaultManager().SlotCount(0), 0u);
    EXPECT_EQ(ResidentBlocks(), 0u);

    const uint64_t address = kGuestBase + 0x50004;
    const uint64_t block = address >> cache->BlockBits();
    EXPECT_EQ(Probe(address).resident, 0u);
    // Comparing the whole word also shows that no neighbouring block was marked.
    EXPECT_EQ(FaultWord(block), 1u << (block & 31));

    ProcessFaults();
    EXPECT_EQ(cache->GetFaultManager().SlotCount(1), 1u);
    EXPECT_EQ(FaultWord(block), 0u);
    ASSERT_EQ(cache->Backings().Size(), 1u);
    EXPECT_EQ(cache->Backings().Entries()[0].begin, block);
    EXPECT_EQ(cache->Backings().Entries()[0].end, block + 1);

    // The same address now resolves. By the fixture's pattern the four bytes at 0x50004 are 9F A6
    // AD B4, read as 0xB4ADA69F on a little-endian host.
    const ProbeData found = Probe(address);
    EXPECT_EQ(found.resident, 1u);
    uint32_t expected = 0;
    std::memcpy(&expected, Guest(0x50004), 4);
    EXPECT_EQ(found.value, expected);
}

// With all eight slots in flight, the ninth pass first waits for the first one and evaluates it.
TEST_F(FaultBuffer, TheNinthPassEvaluatesTheFirstSlotFirst) {
    const uint64_t address = kGuestBase + 0x90000;
    EXPECT_EQ(Probe(address).resident, 0u);
    VideoCore::FaultManager& faults = cache->GetFaultManager();
    // Nothing waits or pops operations between these passes, so no result is evaluated and the
    // slot index wraps from 7 to 0.
    for (uint32_t i = 0; i < VideoCore::FaultManager::kSlots; ++i)
        cache->ProcessFaultBuffer();
    EXPECT_EQ(cache->Backings().Size(), 0u);
    EXPECT_EQ(faults.CurrentSlot(), 0u);
    cache->ProcessFaultBuffer();
    ASSERT_EQ(cache->Backings().Size(), 1u);
    EXPECT_EQ(cache->Backings().Entries()[0].begin, address >> cache->BlockBits());
    // The ninth pass reuses slot 0 once it is evaluated, so the index moves on to 1 and slot 0
    // carries a tick again.
    EXPECT_EQ(faults.CurrentSlot(), 1u);
    EXPECT_NE(faults.SlotTick(0), 0u);
}

TEST_F(FaultBuffer, OnePassReportsAtMost1023Blocks) {
    constexpr uint64_t kFaults = 2000;
    const uint64_t first = (kGuestBase + (4ull << 20)) >> cache->BlockBits();
    // The bits are copied in as whole words, so the first block has to be bit 0 of its word.
    ASSERT_EQ(first % 32, 0u);
    std::vector<uint32_t> words((kFaults + 31) / 32, ~0u);
    // 2000 bits fill 62 words and 16 bits of the 63rd, so the last word becomes 0xFFFF. This form
    // needs a count that is not a multiple of 32; otherwise the last word would end up zero.
    words.back() = (1u << (kFaults % 32)) - 1;
    const uint64_t bytes = words.size() * 4;
    // This local buffer must outlive the GPU copy; the wait inside ProcessFaults ensures that.
    VideoCore::Buffer source(Instance(), 0, bytes, VideoCore::MemoryType::HostUncached, "fault bits");
    std::memcpy(source.MappedSpan().data(), words.data(), bytes);
    source.Flush(0, bytes);
    const vk::BufferCopy region{0, (first >> 5) * 4, bytes};
    runtime->CopyBuffer(&source, &cache->GetFaultManager().GetFaultBuffer(), {&region, 1});

    ProcessFaults();
    // The slot's counter runs past the cap, so it can't be taken as the number of blocks reported.
    EXPECT_GT(cache->GetFaultManager().SlotCount(0), 1023u);
    EXPECT_EQ(ResidentBlocks(), 1023u);
    // Which 1023 of the 2000 are reported is left open; they only have to lie in the marked range.
    for (const auto& backing : cache->Backings()) {
        EXPECT_GE(backing.begin, first);
        EXPECT_LE(backing.end, first + kFaults);
    }
    // Every bit was cleared, reported or not.
    const std::vector<uint8_t> after = GpuBytes(&cache->GetFaultManager().GetFaultBuffer(), (first >> 5) * 4, bytes);
    EXPECT_EQ(after, std::vector<uint8_t>(bytes, 0));
}

}  // namespace
}  // namespace CacheTest
