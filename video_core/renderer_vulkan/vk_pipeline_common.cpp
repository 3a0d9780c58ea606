/*
 * Turns the resources of a pipeline's shader stages into Vulkan layouts and records their
 * descriptors for a draw or dispatch. `stages` has to be filled before `BuildDescSetLayout`, and
 * that has to run before `BuildPipelineLayout`, which reads the set layout it made. The choice
 * between push descriptors and an allocated set is made once, with the set layout, and
 * `BindResources` follows it through `uses_push_descriptors`.
 */
#include "video_core/renderer_vulkan/vk_pipeline_common.h"

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

vk::ShaderStageFlagBits LogicalStageToStageBit(uint32_t sw_stage) {
    using S = vk::ShaderStageFlagBits;
    // The order of this table is the numbering of the logical stages: 0 is fragment, 3 vertex, 5
    // compute.
    constexpr S kStages[6] = {S::eFragment, S::eTessellationControl, S::eTessellationEvaluation,
                              S::eVertex,   S::eGeometry,           S::eCompute};
    ASSERT(sw_stage < 6);
    return kStages[sw_stage];
}

// The running number carries on from one stage to the next, and a null stage takes no numbers. A
// stage with two buffers, one plain image and one sampler followed by a stage with one buffer
// gives bindings 0 to 3, then 4.
std::vector<vk::DescriptorSetLayoutBinding> LayoutBindings(const std::array<const Shader::Info*, 6>& stages) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    uint32_t binding = 0;
    for (const Shader::Info* info : stages) {
        if (info == nullptr)
            continue;
        const vk::ShaderStageFlags flags = LogicalStageToStageBit(static_cast<uint32_t>(info->sw_stage));
        for (size_t i = 0; i < info->buffers.size(); ++i)
            bindings.push_back({binding++, vk::DescriptorType::eStorageBuffer, 1, flags});
        for (const Shader::ImageResource& image : info->images) {
            uint32_t count = 1;
            if (image.mip_binding == 1) {
                const auto words = image.GetSharpWords(*info);
                const uint32_t base_level = (words[3] >> 12) & 0xF;
                const uint32_t last_level = (words[3] >> 16) & 0xF;
                // Both levels are inclusive: base 2 and last 5 give 4 descriptors. A last level
                // below the base would wrap the unsigned subtraction, so it counts as one.
                count = last_level >= base_level ? last_level - base_level + 1 : 1;
            }
            bindings.push_back({binding, image.is_written ? vk::DescriptorType::eStorageImage
                                                          : vk::DescriptorType::eSampledImage,
                                count, flags});
            // A per-mip image is a single binding with `count` array elements, yet it uses up
            // `count` numbers: at binding 3 with 4 levels, the next resource gets 7.
            binding += count;
        }
        for (size_t i = 0; i < info->samplers.size(); ++i)
            bindings.push_back({binding++, vk::DescriptorType::eSampler, 1, flags});
    }
    return bindings;
}

Pipeline::Pipeline(const Instance& instance_, Scheduler* scheduler_, DescriptorHeap* desc_heap_,
                   const Shader::Profile& profile_, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_}, is_compute{is_compute_} {}

Pipeline::~Pipeline() {
    desc_layout.reset();
    pipeline_layout.reset();
    pipeline.reset();
}

// The total is of descriptors, not bindings, since a per-mip image holds several in one binding.
// The comparison is strict: with a limit of 32, a total of 31 is pushed and 32 goes through the
// heap.
void Pipeline::BuildDescSetLayout(const char* what) {
    const std::vector<vk::DescriptorSetLayoutBinding> bindings = LayoutBindings(stages);
    uint32_t count = 0;
    for (const auto& binding : bindings)
        count += binding.descriptorCount;
    uses_push_descriptors = count < instance.GetMaxPushDescriptors();
    const vk::DescriptorSetLayoutCreateInfo info{
        uses_push_descriptors ? vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR
                              : vk::DescriptorSetLayoutCreateFlags{},
        static_cast<uint32_t>(bindings.size()), bindings.data()};
    auto [result, layout] = instance.GetDevice().createDescriptorSetLayoutUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} descriptor set layout: {}", what,
               vk::to_string(result));
    desc_layout = std::move(layout);
}

void Pipeline::BuildPipelineLayout(const char* what) {
    // Vulkan wants `pushConstants` to name the stages of the range it updates, so this choice has
    // to stay the same as `push_stages` in `BindResources`.
    const vk::PushConstantRange push_range{is_compute ? vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute}
                                                      : vk::ShaderStageFlagBits::eAllGraphics,
                                           0, sizeof(Shader::PushData)};
    const vk::DescriptorSetLayout set_layout = *desc_layout;
    const vk::PipelineLayoutCreateInfo info{{}, 1, &set_layout, 1, &push_range};
    auto [result, layout] = instance.GetDevice().createPipelineLayoutUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} pipeline layout: {}", what,
               vk::to_string(result));
    pipeline_layout = std::move(layout);
}

void Pipeline::BindResources(std::vector<vk::WriteDescriptorSet>& writes, const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    const vk::ShaderStageFlags push_stages =
        is_compute ? vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute} : vk::ShaderStageFlagBits::eAllGraphics;
    const vk::PipelineLayout layout = *pipeline_layout;
    // The lambda holds its own copy of the push data, so the caller may change the original before
    // the command is recorded. This comes before the check for empty writes because a pipeline
    // without descriptors still gets its push data.
    scheduler->Record([layout, push_stages, push_data](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushConstants(layout, push_stages, 0, sizeof(push_data), &push_data);
    });
    if (writes.empty())
        return;
    if (uses_push_descriptors) {
        // The writes and their arrays are copied into the record data so they outlive the call when recording
        // is deferred (the copies are the originals when it is direct).
        uint64_t descriptors = 0;
        for (const auto& write : writes)
            descriptors += write.descriptorCount;
        scheduler->ReserveRecordData(64 * writes.size() + 64 + 56 * descriptors + 32 * writes.size());
        // The pointers are redirected in a local copy, which leaves the caller's writes as they
        // were on this path. `dstSet` is not filled in either, as Vulkan ignores it for pushed
        // descriptors.
        std::vector<vk::WriteDescriptorSet> copies(writes.begin(), writes.end());
        for (auto& write : copies) {
            if (write.pBufferInfo != nullptr)
                write.pBufferInfo =
                    scheduler->RecordData(std::span(write.pBufferInfo, write.descriptorCount)).data();
            if (write.pImageInfo != nullptr)
                write.pImageInfo = scheduler->RecordData(std::span(write.pImageInfo, write.descriptorCount)).data();
            if (write.pTexelBufferView != nullptr)
                write.pTexelBufferView =
                    scheduler->RecordData(std::span(write.pTexelBufferView, write.descriptorCount)).data();
        }
        // The array of writes is stored last, once its pointers lead to the stored infos; storing
        // it earlier would keep pointers to the caller's arrays.
        const auto recorded = scheduler->RecordData(std::span<const vk::WriteDescriptorSet>(copies));
        scheduler->Record([bind_point, layout, recorded](vk::CommandBuffer cmdbuf) {
            cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, static_cast<uint32_t>(recorded.size()),
                                        recorded.data());
        });
        return;
    }
    const vk::DescriptorSet set = desc_heap->Commit(*desc_layout);
    for (auto& write : writes)
        write.dstSet = set;
    // The set is written at once on the calling thread and only its binding is recorded, so the
    // caller's info arrays need not outlive this call.
    instance.GetDevice().updateDescriptorSets(writes, {});
    scheduler->Record([bind_point, layout, set](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
    });
}

std::string Pipeline::GetDebugString() const {
    std::string text;
    for (const Shader::Info* info : stages) {
        if (info == nullptr)
            continue;
        if (!text.empty())
            text += ',';
        // The width of 18 includes the `0x`, so a hash of 0x1234 prints as 0x0000000000001234.
        text += fmt::format("{}_{:#018x}", Shader::StageName(info->hw_stage), info->shader_hash);
    }
    return text;
}

}  // namespace Vulkan
