/*
 * Provides what graphics and compute pipelines share: turning shader resource lists into Vulkan
 * layouts, recording push constants and descriptors for a draw or dispatch, and gathering
 * statistics on the subgroup sizes the driver chose. The descriptor layout is built from the stage
 * infos first and the pipeline layout from it; the choice made there between push descriptors and
 * heap sets decides how resources are bound later. Commands go through the scheduler and may run
 * after the call returns, so they carry copies of their data. The statistics go from driver
 * queries into one histogram for the process, guarded by a mutex, which also writes a few
 * disassembly dumps.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

// The table order is the numbering of the software stages, so 0 gives fragment, 3 vertex and 5
// compute. Reordering it would attach bindings to the wrong stages.
vk::ShaderStageFlagBits LogicalStageToStageBit(uint32_t sw_stage) {
    using S = vk::ShaderStageFlagBits;
    constexpr S kStages[6] = {S::eFragment, S::eTessellationControl, S::eTessellationEvaluation,
                              S::eVertex,   S::eGeometry,           S::eCompute};
    ASSERT(sw_stage < 6);
    return kStages[sw_stage];
}

// A size of 64 can be requested only if the feature is on, 64 lies within the device's range and
// the stage accepts a required size. A range of 32 to 64 passes; 8 to 32 fails on the maximum.
bool RequestsSubgroup64(const vk::PhysicalDeviceVulkan13Properties& properties,
                        const vk::PhysicalDeviceVulkan13Features& features, vk::ShaderStageFlagBits stage) {
    return features.subgroupSizeControl != 0 && properties.minSubgroupSize <= 64 && properties.maxSubgroupSize >= 64 &&
           (properties.requiredSubgroupSizeStages & stage);
}

bool RequestsSubgroup64(const Instance& instance, vk::ShaderStageFlagBits stage) {
    return RequestsSubgroup64(instance.GetVk13Properties(), instance.GetVk13Features(), stage);
}

// Numbers bindings in one run across all stages: buffers, then images, then samplers of each
// stage. An image takes as many numbers as it has descriptors. With two buffers, an image of three
// levels and a sampler, the bindings are 0, 1, 2 (count 3) and 5, and the next stage starts at 6.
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
            const uint32_t count = ImageBindingCount(image, *info);
            bindings.push_back({binding, image.is_written ? vk::DescriptorType::eStorageImage
                                                          : vk::DescriptorType::eSampledImage,
                                count, flags});
            // Advances by the whole count and not by one, which keeps the numbering in step with
            // StageBindingCount.
            binding += count;
        }
        for (size_t i = 0; i < info->samplers.size(); ++i)
            bindings.push_back({binding++, vk::DescriptorType::eSampler, 1, flags});
    }
    return bindings;
}

// An image bound per mip level needs one descriptor for each level in its view; any other image
// needs one.
uint32_t ImageBindingCount(const Shader::ImageResource& image, const Shader::Info& info) {
    if (image.mip_binding != 1)
        return 1;
    const auto words = image.GetSharpWords(info);
    // The level range sits in the fourth word of the image descriptor, first level in bits 12 to
    // 15 and last level in bits 16 to 19. First 2 and last 5 give 4 descriptors.
    const uint32_t base_level = (words[3] >> 12) & 0xF;
    const uint32_t last_level = (words[3] >> 16) & 0xF;
    // A last level below the first would wrap around in unsigned arithmetic, so it counts as a
    // single level.
    return last_level >= base_level ? last_level - base_level + 1 : 1;
}

// Gives the count of binding numbers LayoutBindings uses up for this stage, so the two must change
// together. Two buffers, one sampler and a three-level image give 6.
uint32_t StageBindingCount(const Shader::Info& info) {
    uint32_t count = static_cast<uint32_t>(info.buffers.size() + info.samplers.size());
    for (const Shader::ImageResource& image : info.images)
        count += ImageBindingCount(image, info);
    return count;
}

Pipeline::Pipeline(const Instance& instance_, Scheduler* scheduler_, DescriptorHeap* desc_heap_,
                   const Shader::Profile& profile_, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_}, is_compute{is_compute_} {}

Pipeline::~Pipeline() {
    desc_layout.reset();
    pipeline_layout.reset();
    pipeline.reset();
}

// Reads the stages array, so the derived pipeline has to fill it first. It must run before
// BuildPipelineLayout, which uses the layout made here.
void Pipeline::BuildDescSetLayout(const char* what) {
    const std::vector<vk::DescriptorSetLayoutBinding> bindings = LayoutBindings(stages);
    uint32_t count = 0;
    // Adds up descriptors, not bindings, because the device limit applies to descriptors: one
    // image of ten levels counts as ten.
    for (const auto& binding : bindings)
        count += binding.descriptorCount;
    uses_push_descriptors = count < instance.GetMaxPushDescriptors();
    // A layout created with the push flag can't be used to allocate a set, and one without it
    // can't be pushed to. BindResources therefore has to branch on the same uses_push_descriptors
    // value.
    const vk::DescriptorSetLayoutCreateInfo info{
        uses_push_descriptors ? vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR
                              : vk::DescriptorSetLayoutCreateFlags{},
        static_cast<uint32_t>(bindings.size()), bindings.data()};
    auto [result, layout] = instance.GetDevice().createDescriptorSetLayoutUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} descriptor set layout: {}", what,
               vk::to_string(result));
    desc_layout = std::move(layout);
}

// Makes a layout with a single set, number 0, and one push constant range covering the whole
// PushData from offset 0. desc_layout must already exist.
void Pipeline::BuildPipelineLayout(const char* what) {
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

void Pipeline::BindPushData(const Shader::PushData& push_data) const {
    // These flags have to match the range declared in BuildPipelineLayout, since Vulkan requires a
    // push to name every stage of the range it overlaps.
    const vk::ShaderStageFlags push_stages =
        is_compute ? vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute} : vk::ShaderStageFlagBits::eAllGraphics;
    // The handle and the push data are captured by value, so the command can run after the
    // caller's data is gone.
    scheduler->Record([layout = *pipeline_layout, push_stages, push_data](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushConstants(layout, push_stages, 0, sizeof(push_data), &push_data);
    });
}

// Records everything a draw or dispatch needs bound: push data first, then the descriptors by one
// of two routes. The vector isn't const because the heap route fills in the destination set of
// each write.
void Pipeline::BindResources(std::vector<vk::WriteDescriptorSet>& writes, const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    const vk::PipelineLayout layout = *pipeline_layout;
    BindPushData(push_data);
    // A shader without resources still gets its push data, but needs neither a push nor a set.
    if (writes.empty())
        return;
    if (uses_push_descriptors) {
        // The writes and their arrays are copied into the record data so they outlive the call when recording
        // is deferred (the copies are the originals when it is direct).
        uint64_t descriptors = 0;
        for (const auto& write : writes)
            descriptors += write.descriptorCount;
        // Asks for the room in one go, before any RecordData call, for the writes and the arrays
        // they point to. Three writes with five descriptors in total reserve 192 + 64 + 280 + 96 =
        // 632 bytes.
        scheduler->ReserveRecordData(64 * writes.size() + 64 + 56 * descriptors + 32 * writes.size());
        // Scratch of the recording thread, kept between draws so that a draw allocates nothing.
        thread_local std::vector<vk::WriteDescriptorSet> copies;
        copies.assign(writes.begin(), writes.end());
        // Each array pointer that is set is moved to recorded storage. Only the copies are
        // changed, so the caller's writes keep their own pointers.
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
        // Must come after the loop: the writes are recorded with pointers that already lead to the
        // recorded arrays.
        const auto recorded = scheduler->RecordData(std::span<const vk::WriteDescriptorSet>(copies));
        scheduler->Record([bind_point, layout, recorded](vk::CommandBuffer cmdbuf) {
            cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, static_cast<uint32_t>(recorded.size()),
                                        recorded.data());
        });
        return;
    }
    // Too many descriptors to push: a set is taken from the heap for this call and written at once
    // on the calling thread, so only the bind is deferred. Taking a set per call avoids rewriting
    // one that earlier commands still use.
    const vk::DescriptorSet set = desc_heap->Commit(*desc_layout);
    for (auto& write : writes)
        write.dstSet = set;
    instance.GetDevice().updateDescriptorSets(writes, {});
    scheduler->Record([bind_point, layout, set](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
    });
}

// Joins the present stages with commas, each as its name and the hash padded to 16 hex digits, so
// 0xabc appears as 0x0000000000000abc.
std::string Pipeline::GetDebugString() const {
    std::string text;
    for (const Shader::Info* info : stages) {
        if (info == nullptr)
            continue;
        if (!text.empty())
            text += ',';
        text += fmt::format("{}_{:#018x}", Shader::StageName(info->hw_stage), info->shader_hash);
    }
    return text;
}

// Executable info needs both the extension and its feature bit; with the extension alone the query
// isn't allowed.
WaveStatsCapabilities WaveStatsCapabilities::Of(const Instance& instance) {
    WaveStatsCapabilities caps;
    caps.executable_info = instance.IsPipelineExecutablePropertiesSupported() &&
                           instance.GetPipelineExecutablePropertiesFeatures().pipelineExecutableInfo;
    caps.shader_info = instance.IsAmdShaderInfoSupported();
    return caps;
}

// Writes a stage mask as text that serves as a histogram key, named stages first, then leftover
// bits by their Vulkan names. Vertex and fragment give "{ Vertex | Fragment }", and an empty mask
// gives "{}".
std::string WaveStageText(vk::ShaderStageFlags stages) {
    using S = vk::ShaderStageFlagBits;
    constexpr std::pair<S, const char*> kNamed[] = {
        {S::eVertex, "Vertex"},     {S::eTessellationControl, "TessellationControl"},
        {S::eTessellationEvaluation, "TessellationEvaluation"}, {S::eGeometry, "Geometry"},
        {S::eFragment, "Fragment"}, {S::eCompute, "Compute"}};
    std::string text = "{";
    vk::ShaderStageFlags rest = stages;
    for (const auto& [bit, name] : kNamed) {
        if (stages & bit) {
            text += fmt::format(" {} |", name);
            // Named bits are cleared from the remainder so that the loop below doesn't print them
            // a second time.
            rest &= ~vk::ShaderStageFlags{bit};
        }
    }
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const auto flag = static_cast<S>(1u << bit);
        if (rest & flag)
            text += fmt::format(" {} |", vk::to_string(flag));
    }
    // The separator after the last name becomes the closing brace; with no names there is no
    // separator to replace.
    if (text.back() == '|')
        text.back() = '}';
    else
        text += '}';
    return text;
}

// Picks the one stage to query when an executable covers several, taking the latest in the
// pipeline, so vertex with fragment gives fragment. A compute pipeline gives compute whatever the
// mask says; a graphics mask with none of these stages gives nothing.
std::optional<vk::ShaderStageFlagBits> WaveQueryStage(vk::ShaderStageFlags stages, bool is_compute) {
    using S = vk::ShaderStageFlagBits;
    if (is_compute)
        return S::eCompute;
    for (const S stage : {S::eCompute, S::eFragment, S::eGeometry, S::eTessellationEvaluation,
                          S::eTessellationControl, S::eVertex})
        if (stages & stage)
            return stage;
    return std::nullopt;
}

// Turns the stage text into a file name by dropping spaces and braces and replacing separators
// with underscores. "{ Vertex | Geometry }" with 24 VGPRs, index 1 and wave size 64 gives
// "Vertex_Geometry_vgpr24_1_64.txt".
std::string WaveDumpFileName(std::string_view stage_text, std::optional<uint32_t> vgprs, uint32_t index,
                             uint32_t wave_size) {
    const size_t slash = stage_text.find("/vgpr");
    if (slash != std::string_view::npos && stage_text.size() - slash - 1 >= 4)
        stage_text = stage_text.substr(0, slash);
    std::string name;
    for (const char c : stage_text) {
        if (c == ' ' || c == '{' || c == '}')
            continue;
        name += c == '|' || c == '/' ? '_' : c;
    }
    name += vgprs ? fmt::format("_vgpr{}", *vgprs) : std::string("_vgprNA");
    return name + fmt::format("_{}_{}.txt", index, wave_size);
}

// One instance for the process, created on first use; C++ makes that initialization safe between
// threads.
WaveSizeHistogram& WaveSizeHistogram::Get() {
    static WaveSizeHistogram histogram;
    return histogram;
}

// Counts the executables of one pipeline and returns the summary text when it was also printed,
// otherwise nothing. Without executable info it returns early and the pipeline isn't counted.
std::optional<std::string> WaveSizeHistogram::Record(
    const WaveStatsCapabilities& caps, bool is_compute, std::span<const WaveExecutable> executables,
    const std::function<std::optional<std::string>(vk::ShaderStageFlagBits)>& disassemble,
    const std::filesystem::path& dump_dir) {
    if (!caps.executable_info)
        return std::nullopt;
    // Held through the disassembly callback and the file writes too, so Summary and Pipelines wait
    // for those to finish.
    std::scoped_lock lock{mutex};
    bool any_new = false;
    for (const WaveExecutable& executable : executables) {
        const std::string stage_text = WaveStageText(executable.stages);
        std::string key = stage_text;
        const std::optional<vk::ShaderStageFlagBits> stage = WaveQueryStage(executable.stages, is_compute);
        if (stage && caps.shader_info) {
            std::string stats = "stats unavailable";
            std::optional<uint32_t> vgprs;
            // A missing or short result leaves the key without a VGPR suffix and the stats marked
            // unavailable. The copy into a local struct avoids reading the struct in place from a
            // byte buffer.
            if (executable.statistics && executable.statistics->size() >= sizeof(VkShaderStatisticsInfoAMD)) {
                VkShaderStatisticsInfoAMD info;
                std::memcpy(&info, executable.statistics->data(), sizeof(info));
                stats = fmt::format("physical vgprs {}, available {}, used {}; physical sgprs {}, used {}; lds {}; "
                                    "workgroup {}x{}x{}",
                                    info.numPhysicalVgprs, info.numAvailableVgprs, info.resourceUsage.numUsedVgprs,
                                    info.numPhysicalSgprs, info.resourceUsage.numUsedSgprs,
                                    info.resourceUsage.ldsUsageSizeInBytes, info.computeWorkGroupSize[0],
                                    info.computeWorkGroupSize[1], info.computeWorkGroupSize[2]);
                // The VGPR count becomes part of the key, so the same stage compiled with a
                // different count is tallied and dumped separately.
                key += fmt::format("/vgpr{}", info.numPhysicalVgprs);
                vgprs = info.numPhysicalVgprs;
            }
            uint32_t& dumped = dumps[key];
            // A new key starts at 0, so dumps get the indices 1, 2 and 3 and then stop. The
            // counter rises before the disassembly is known to work, which also limits failed
            // attempts to three per key.
            if (dumped <= 2) {
                ++dumped;
                const std::optional<std::string> text = disassemble(*stage);
                if (text && !text->empty()) {
                    // Dumps are a side product: an error creating the directory is dropped and the
                    // counting goes on.
                    std::error_code ignored;
                    std::filesystem::create_directories(dump_dir, ignored);
                    const std::string dump = "key " + key + '\n' + stats + '\n' + *text;
                    Common::FS::WriteWholeFile(
                        dump_dir / WaveDumpFileName(stage_text, vgprs, dumped, executable.subgroup_size),
                        dump.data(), dump.size());
                }
            }
        }
        uint32_t& count = counts[{key, executable.subgroup_size}];
        // Has to be read before the increment, as a count of zero is what shows that this key and
        // wave size are new.
        any_new |= count == 0;
        ++count;
    }
    ++pipelines;
    // Prints for each new combination and otherwise at every 256th pipeline, so a long run of
    // familiar pipelines stays quiet.
    if (pipelines % 256 != 0 && !any_new)
        return std::nullopt;
    // The locked variant is used because this function already holds the mutex that Summary would
    // take.
    std::string summary = SummaryLocked();
    std::printf("GPU: wave sizes after %u pipelines: %s\n", pipelines, summary.c_str());
    std::fflush(stdout);
    return summary;
}

std::string WaveSizeHistogram::Summary() const {
    std::scoped_lock lock{mutex};
    return SummaryLocked();
}

// The caller must hold the mutex. An entry reads as key, wave size and count, for example "{
// Vertex }/vgpr24@64 x3".
std::string WaveSizeHistogram::SummaryLocked() const {
    std::string summary;
    for (const auto& [entry, count] : counts)
        summary += fmt::format("{}{}@{} x{}", summary.empty() ? "" : ", ", entry.first, entry.second, count);
    return summary;
}

uint32_t WaveSizeHistogram::Pipelines() const {
    std::scoped_lock lock{mutex};
    return pipelines;
}

namespace {

// The two-call query of a driver list, repeated while the driver answers incomplete.
template <typename T, typename Query>
std::optional<std::vector<T>> QueryAll(Query&& query) {
    // The first call asks for the count, the second fills the list. If the list grew in between,
    // the driver answers incomplete and both calls are repeated with a fresh count. An empty list
    // is a valid result, distinct from the nullopt of a failed query.
    for (;;) {
        size_t count = 0;
        if (query(&count, static_cast<T*>(nullptr)) != vk::Result::eSuccess)
            return std::nullopt;
        std::vector<T> items(count);
        const vk::Result result = query(&count, items.data());
        if (result == vk::Result::eIncomplete)
            continue;
        if (result != vk::Result::eSuccess)
            return std::nullopt;
        // The second call may return fewer items than the first announced, so the unused tail is
        // cut off.
        items.resize(count);
        return items;
    }
}

}  // namespace

// Collects the driver's view of this pipeline, one entry per executable, and hands it to the
// shared histogram. It does nothing before the pipeline exists or when the device can't report
// executables.
void Pipeline::RecordWaveSizes() const {
    const WaveStatsCapabilities caps = WaveStatsCapabilities::Of(instance);
    if (!caps.executable_info || !pipeline)
        return;
    const vk::Device device = instance.GetDevice();
    const vk::PipelineInfoKHR info{*pipeline};
    const auto properties = QueryAll<vk::PipelineExecutablePropertiesKHR>([&](size_t* count, auto* items) {
        // This query counts in 32 bits while QueryAll uses size_t, which the AMD query takes
        // directly, so the count is converted on the way in and back out.
        uint32_t count32 = static_cast<uint32_t>(*count);
        const vk::Result result = device.getPipelineExecutablePropertiesKHR(&info, &count32, items);
        *count = count32;
        return result;
    });
    if (!properties)
        return;
    // Shared by the statistics and the disassembly, both of which arrive as plain bytes. A failed
    // query comes back as nullopt.
    const auto shader_info = [&](vk::ShaderStageFlagBits stage, vk::ShaderInfoTypeAMD type) {
        return QueryAll<uint8_t>([&](size_t* size, uint8_t* bytes) {
            return device.getShaderInfoAMD(*pipeline, stage, type, size, bytes);
        });
    };
    std::vector<WaveExecutable> executables;
    for (const vk::PipelineExecutablePropertiesKHR& property : *properties) {
        WaveExecutable& executable = executables.emplace_back();
        executable.stages = property.stages;
        executable.subgroup_size = property.subgroupSize;
        const auto stage = WaveQueryStage(property.stages, is_compute);
        // Otherwise the statistics stay empty, and Record still counts the executable by stage and
        // wave size.
        if (stage && caps.shader_info)
            executable.statistics = shader_info(*stage, vk::ShaderInfoTypeAMD::eStatistics);
    }
    // Disassembly is passed as a callback, so the driver is asked for the text only for keys that
    // still lack dumps. It captures locals by reference, which works because Record calls it
    // before returning.
    WaveSizeHistogram::Get().Record(
        caps, is_compute, executables,
        [&](vk::ShaderStageFlagBits stage) -> std::optional<std::string> {
            const auto bytes = shader_info(stage, vk::ShaderInfoTypeAMD::eDisassembly);
            if (!bytes)
                return std::nullopt;
            return std::string(bytes->begin(), bytes->end());
        },
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "wave_dumps");
}

}  // namespace Vulkan
