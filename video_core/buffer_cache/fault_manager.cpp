/*
 * Turns the bitmap of faulted blocks into residency in the buffer cache, with a delay of one GPU
 * round trip. The constructor builds the bitmap, a host-readable ring of slots and the compute
 * pipeline that reads one and writes the other. Each ProcessFaultBuffer call records a pass into
 * the next slot and queues Evaluate, which reads that slot back once the scheduler runs its
 * deferred work. A slot's nonzero tick marks it as still awaiting evaluation, and a slot is reused
 * only after that tick has been waited for.
 */
#include "video_core/buffer_cache/fault_manager.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/host_shaders/fault_buffer_process_comp.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace VideoCore {

// The bitmap holds one bit per block, so block_count should be a multiple of 8. For example, 14
// block bits and 2^20 blocks give 16 KiB blocks and a 128 KiB bitmap. fault_buffer_size must stay
// declared before fault_buffer, because members initialise in declaration order.
FaultManager::FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_, Vulkan::Runtime& runtime,
                           BufferCache& buffer_cache_, uint32_t block_bits, uint64_t block_count)
    : scheduler(scheduler_), buffer_cache(buffer_cache_), caching_pagesize(uint64_t{1} << block_bits),
      caching_pages(block_count), fault_buffer_size(block_count >> 3),
      fault_buffer(instance, 0, fault_buffer_size, MemoryType::DeviceLocal),
      download_buffer(instance, 0, kSlots * kSlotSize, MemoryType::HostCached) {
    const vk::Device device = instance.GetDevice();
    Vulkan::SetObjectName(device, fault_buffer.Handle(), std::string_view{"Fault Buffer"});
    // Device memory starts with whatever it held: the first pass would report every stray bit as a fault and make
    // random ranges resident, so the bitmap starts cleared.
    if (!fault_buffer.ZeroFromHost())
        runtime.FillBuffer(&fault_buffer, 0, fault_buffer_size, 0);

    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // Push descriptors are written straight into the command buffer, so no descriptor pool or set
    // has to outlive a pass.
    const vk::DescriptorSetLayoutCreateInfo layout_ci{vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
                                                      bindings};
    auto [layout_result, layout] = device.createDescriptorSetLayoutUnique(layout_ci);
    Vulkan::Check(layout_result);
    desc_layout = std::move(layout);

    const vk::ShaderModule module = Vulkan::CompileSPV(HostShaders::FAULT_BUFFER_PROCESS_COMP, device);
    Vulkan::SetObjectName(device, module, std::string_view{"Fault Buffer Parser"});
    const vk::DescriptorSetLayout set_layout = *desc_layout;
    auto [pipeline_layout_result, created_layout] =
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout});
    Vulkan::Check(pipeline_layout_result);
    pipeline_layout = std::move(created_layout);

    // Constant 0 is the block shift at byte 0 and constant 1 the slot's entry limit at byte 4. The
    // order here must match the shader's constant ids.
    const std::array<uint32_t, 2> values{block_bits, kMaxPageFaults};
    const std::array<vk::SpecializationMapEntry, 2> entries{{{0, 0, 4}, {1, 4, 4}}};
    const vk::SpecializationInfo specialization{2, entries.data(), sizeof(values), values.data()};
    const vk::PipelineShaderStageCreateInfo stage{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                                  &specialization};
    auto [pipeline_result, created_pipeline] =
        device.createComputePipelineUnique({}, vk::ComputePipelineCreateInfo{{}, stage, *pipeline_layout});
    // The pipeline no longer needs the module once creation returns. Destroying it before the
    // check releases it on failure too.
    device.destroyShaderModule(module);
    Vulkan::Check(pipeline_result);
    pipeline = std::move(created_pipeline);
    Vulkan::SetObjectName(device, *pipeline, std::string_view{"Fault Buffer Parser Pipeline"});
}

// Evaluations hold their own reference to the flag, so it outlives this object and they can still
// read it.
FaultManager::~FaultManager() {
    *alive = false;
}

// The count is the first 32-bit word of a slot; slot 3, for example, starts at byte 24576.
uint32_t FaultManager::SlotCount(uint32_t slot) const {
    uint32_t count = 0;
    std::memcpy(&count, download_buffer.MappedSpan().data() + slot * kSlotSize, sizeof(count));
    return count;
}

void FaultManager::ProcessFaultBuffer() {
    const uint32_t slot = current_slot;
    // The ring has come round to a slot whose results were not evaluated yet. They must be
    // consumed before the clear below destroys them.
    if (download_ticks[slot] != 0) {
        scheduler.Wait(download_ticks[slot]);
        scheduler.PopPendingOperations();
    }
    uint8_t* const slot_data = download_buffer.MappedSpan().data() + slot * kSlotSize;
    // Clearing keeps the previous pass's count from being read again, and the flush makes the
    // zeros visible to the GPU where the memory is not coherent.
    std::memset(slot_data, 0, kSlotSize);
    download_buffer.Flush(slot * kSlotSize, kSlotSize);

    // Vulkan forbids a dispatch inside a rendering scope.
    scheduler.EndRendering();
    const vk::Buffer bitmap = fault_buffer.Handle();
    const vk::DescriptorBufferInfo input{bitmap, 0, fault_buffer_size};
    const vk::DescriptorBufferInfo output{download_buffer.Handle(), slot * kSlotSize, kSlotSize};
    // One bitmap word covers 32 blocks and one group is dispatched per 64 words, rounded up: 2^20
    // blocks make 32768 words and 512 groups.
    const uint32_t groups = ((static_cast<uint32_t>(caching_pages >> 5)) + 63) >> 6;
    // Everything is captured by value because the recording may run after this function returns;
    // the descriptor writes then point at the lambda's own copies.
    scheduler.Record([pipeline = *pipeline, layout = *pipeline_layout, bitmap, input, output,
                      groups](vk::CommandBuffer cmdbuf) {
        // Shader writes of the bitmap, and its initial clear, before the pass reads and clears it.
        const vk::BufferMemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryWrite,
                                              vk::PipelineStageFlagBits2::eComputeShader,
                                              vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              bitmap,
                                              0,
                                              VK_WHOLE_SIZE};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, {}, before, {}});
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const std::array<vk::WriteDescriptorSet, 2> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &input},
            {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &output},
        }};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.dispatch(groups, 1, 1);
        // The cleared bitmap before later shaders set bits again; the slot before the host reads it.
        const std::array<vk::BufferMemoryBarrier2, 2> after{{
            {vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
             vk::PipelineStageFlagBits2::eAllCommands,
             vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite, VK_QUEUE_FAMILY_IGNORED,
             VK_QUEUE_FAMILY_IGNORED, bitmap, 0, VK_WHOLE_SIZE},
            {vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
             vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead, VK_QUEUE_FAMILY_IGNORED,
             VK_QUEUE_FAMILY_IGNORED, output.buffer, output.offset, output.range},
        }};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, {}, after, {}});
    });
    scheduler.DeferOperation([this, slot, token = alive] {
        if (*token)
            Evaluate(slot);
    });
    // Taken with no submission in between, so this is the tick of the pass just recorded.
    download_ticks[slot] = scheduler.CurrentTick();
    current_slot = (slot + 1) % kSlots;
}

// Runs as a deferred operation, after the GPU finished the slot's pass.
void FaultManager::Evaluate(uint32_t slot) {
    fault_ranges.Clear();
    download_buffer.Invalidate(slot * kSlotSize, kSlotSize);
    const uint8_t* const data = download_buffer.MappedSpan().data() + slot * kSlotSize;
    // Entry 0 holds the count, leaving 1023 addresses. A count of 1500 is cut to 1023, whose last
    // address ends exactly at byte 8192 of the slot.
    const uint32_t count = std::min(SlotCount(slot), kMaxPageFaults - 1);
    for (uint32_t i = 1; i <= count; ++i) {
        uint64_t address = 0;
        std::memcpy(&address, data + i * sizeof(uint64_t), sizeof(address));
        // Touching blocks join: with 16 KiB blocks, faults at 0x10000 and 0x14000 become one
        // request for [0x10000, 0x18000).
        fault_ranges.Add(address, address + caching_pagesize);
        LOG_INFO("Render.Vulkan", "Accessed non-GPU cached memory at {:#x}", address);
    }
    fault_ranges.ForEach([this](uint64_t lo, uint64_t hi) {
        // The length is narrowed to 32 bits below, so a merged run of 4 GiB or more would be
        // truncated.
        ASSERT_MSG(hi - lo <= 0xFFFFFFFFull, "Buffer size is too large");
        buffer_cache.ObtainBuffer(lo, static_cast<uint32_t>(hi - lo), false, false);
    });
    // Marks the slot as free, so its next use does not wait.
    download_ticks[slot] = 0;
}

}  // namespace VideoCore
