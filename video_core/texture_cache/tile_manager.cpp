/*
 * Converts surfaces between the guest's tiled layout and a linear one with compute shaders, in
 * both directions. Detiling reads the guest range into a device-local staging buffer and returns
 * its place; tiling back downloads the image into such a buffer and dispatches from there into the
 * output. Both directions share one pipeline layout, a cache of specialised pipelines and a
 * parameter block written to the stream buffer. Around each dispatch the order is fixed: end
 * rendering, flush pending barriers, dispatch, then report the buffer accesses so that later
 * commands can wait for them.
 */
#include "video_core/texture_cache/tile_manager.h"

#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/host_shaders/tiling_macro_128_comp.h"
#include "video_core/host_shaders/tiling_macro_16_comp.h"
#include "video_core/host_shaders/tiling_macro_32_comp.h"
#include "video_core/host_shaders/tiling_macro_64_comp.h"
#include "video_core/host_shaders/tiling_macro_8_comp.h"
#include "video_core/host_shaders/tiling_macro_96_comp.h"
#include "video_core/host_shaders/tiling_micro_128_comp.h"
#include "video_core/host_shaders/tiling_micro_16_comp.h"
#include "video_core/host_shaders/tiling_micro_32_comp.h"
#include "video_core/host_shaders/tiling_micro_64_comp.h"
#include "video_core/host_shaders/tiling_micro_8_comp.h"
#include "video_core/host_shaders/tiling_micro_96_comp.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
namespace {

// SPIR-V for one element size; the surface's array mode decides which of the two is compiled.
struct TilingModules {
    std::span<const uint32_t> macro;
    std::span<const uint32_t> micro;
};

// Picked by element size and not by format, so BC1 with its 8-byte blocks uses the 64-bit pair. A
// size outside the list is a fatal error.
TilingModules ModulesFor(uint32_t bits_per_block) {
    switch (bits_per_block) {
    case 8:
        return {HostShaders::TILING_MACRO_8_COMP, HostShaders::TILING_MICRO_8_COMP};
    case 16:
        return {HostShaders::TILING_MACRO_16_COMP, HostShaders::TILING_MICRO_16_COMP};
    case 32:
        return {HostShaders::TILING_MACRO_32_COMP, HostShaders::TILING_MICRO_32_COMP};
    case 64:
        return {HostShaders::TILING_MACRO_64_COMP, HostShaders::TILING_MICRO_64_COMP};
    case 96:
        return {HostShaders::TILING_MACRO_96_COMP, HostShaders::TILING_MICRO_96_COMP};
    case 128:
        return {HostShaders::TILING_MACRO_128_COMP, HostShaders::TILING_MICRO_128_COMP};
    default:
        UNREACHABLE_MSG("Unsupported tiling pixel width {}", bits_per_block);
    }
}

// Spreads small inputs over all 64 bits. Xor-shifts and multiplication by an odd constant can both
// be undone, so two different inputs never give the same output.
uint64_t Mix(uint64_t x) {
    x ^= x >> 32;
    x *= 0x0e9846af9b1a615dull;
    x ^= x >> 32;
    x *= 0x0e9846af9b1a615dull;
    x ^= x >> 28;
    return x;
}

// One group for every 64 elements: a 4 MiB surface of 32-bit elements has 1048576 of them and
// needs 16384 groups. The size must be at least 8 bits, or the inner division yields zero.
uint32_t NumGroups(const ImageInfo& info) {
    return (info.guest_size / (info.bits_per_block / 8)) / 64;
}

}  // namespace

size_t TileManager::TilingKey::Hash::operator()(const TilingKey& key) const {
    uint64_t h = 0;
    // Each round feeds the previous hash into the next, so the order of the fields matters. The
    // added constant keeps a zero field from leaving h at 0, because Mix(0) is 0.
    for (const uint64_t v : {uint64_t{key.tile_mode}, uint64_t{key.bits_per_block}, uint64_t{key.samples},
                             uint64_t{key.is_tiler}})
        h = Mix(h + v + 0x9e3779b9);
    return static_cast<size_t>(h);
}

TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_buffer_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, stream_buffer{stream_buffer_} {
    const vk::Device device = instance.GetDevice();
    // Binding 0 is the tiled buffer, 1 the linear one and 2 the parameters, for both directions.
    // RecordTilingDispatch writes them in this order, so the two lists must change together.
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // Push descriptors are written straight into the command buffer, so no descriptor pool or set
    // has to be kept alive per dispatch.
    const vk::DescriptorSetLayoutCreateInfo layout_ci{vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
                                                      bindings};
    auto [layout_result, layout] = device.createDescriptorSetLayoutUnique(layout_ci);
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               vk::to_string(layout_result));
    desc_layout = std::move(layout);

    const vk::DescriptorSetLayout set_layout = *desc_layout;
    const vk::PipelineLayoutCreateInfo pipeline_layout_ci{{}, set_layout};
    auto [pipeline_layout_result, created_layout] = device.createPipelineLayoutUnique(pipeline_layout_ci);
    ASSERT_MSG(pipeline_layout_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               vk::to_string(pipeline_layout_result));
    pipeline_layout = std::move(created_layout);
    tiling_pipelines.max_load_factor(1.0f);
}

TileManager::~TileManager() {
    // Pipelines first, then the layouts they were made with.
    tiling_pipelines.clear();
    pipeline_layout.reset();
    desc_layout.reset();
}

// Returns the cached pipeline for the key or builds it on first use. The map owns it, and callers
// get a plain handle that stays usable while the manager lives. array_mode shapes the pipeline but
// is not part of the key, so surfaces with equal tile_mode must have equal array_mode.
vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    const TilingKey key{static_cast<uint32_t>(info.tile_mode), info.bits_per_block, info.samples, is_tiler};
    if (const auto it = tiling_pipelines.find(key); it != tiling_pipelines.end())
        return *it->second;

    const AmdGpu::MicroTileMode micro = AmdGpu::GetMicroTileMode(info.tile_mode);
    const bool macro_tiled = AmdGpu::IsMacroTiled(info.array_mode);
    // Values for the shader's specialisation constants, where the index is the constant id. The
    // first four go to both kinds of shader, and the other eight are filled and passed for macro
    // tiling alone.
    std::array<uint32_t, 12> values{
        info.samples,
        static_cast<uint32_t>(micro),
        AmdGpu::GetMicroTileThickness(info.array_mode),
        is_tiler ? 1u : 0u,
    };
    uint32_t count = 4;
    if (macro_tiled) {
        const AmdGpu::MacroTileMode macro =
            AmdGpu::CalculateMacrotileMode(info.tile_mode, info.bits_per_block, info.samples);
        const uint32_t banks = AmdGpu::GetNumBanks(macro);
        values[4] = static_cast<uint32_t>(info.array_mode);
        values[5] = static_cast<uint32_t>(AmdGpu::GetPipeConfig(info.tile_mode));
        values[6] = AmdGpu::GetBankWidth(macro);
        values[7] = AmdGpu::GetBankHeight(macro);
        values[8] = banks;
        // Base-2 logarithm of the bank count: for 16 banks bit_width gives 5, so the value is 4.
        // It relies on the count being a power of two.
        values[9] = static_cast<uint32_t>(std::bit_width(banks)) - 1;
        values[10] = AmdGpu::CalculateTileSplit(info.tile_mode, info.array_mode, micro, info.bits_per_block);
        values[11] = AmdGpu::GetMacrotileAspect(macro);
        count = 12;
    }
    std::array<vk::SpecializationMapEntry, 12> entries;
    // Constant i sits at byte i * 4, so number 9 is read from offset 36. The data size passed
    // below is 16 bytes for micro tiling and 48 for macro.
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = vk::SpecializationMapEntry{i, i * 4, 4};
    // Holds pointers into the two local arrays, which therefore have to outlive the pipeline
    // creation below.
    const vk::SpecializationInfo specialization{count, entries.data(), count * 4, values.data()};

    const TilingModules modules = ModulesFor(info.bits_per_block);
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(macro_tiled ? modules.macro : modules.micro, device);
    const std::string name = fmt::format("{}_{} {}", AmdGpu::NameOf(info.tile_mode), info.bits_per_block,
                                         is_tiler ? "tiler" : "detiler");
    LOG_INFO("Render.Vulkan", "Creating tiling pipeline {}", name);
    Vulkan::SetObjectName(device, module, std::string_view{name});

    const vk::PipelineShaderStageCreateInfo stage{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                                  &specialization};
    const vk::ComputePipelineCreateInfo pipeline_ci{{}, stage, *pipeline_layout};
    auto [result, pipeline] = device.createComputePipelineUnique({}, pipeline_ci);
    // Vulkan allows a shader module to be destroyed once the pipeline is created. Doing it ahead
    // of the assert covers the failed case as well.
    device.destroyShaderModule(module);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}", vk::to_string(result));
    // Taken before the move, which leaves the unique handle empty.
    const vk::Pipeline handle = *pipeline;
    tiling_pipelines.emplace(key, std::move(pipeline));
    return handle;
}

void TileManager::RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                                       const vk::DescriptorBufferInfo& linear,
                                       const vk::DescriptorBufferInfo& params, uint32_t num_groups) {
    const vk::PipelineLayout layout = *pipeline_layout;
    // Everything is captured by value, so the commands stay valid if the scheduler runs them after
    // this method has returned. The descriptor writes point at the captured copies, not at the
    // caller's arguments.
    scheduler.Record([pipeline, layout, tiled, linear, params, num_groups](vk::CommandBuffer cmdbuf) {
        const bool full_barriers = Vulkan::Scheduler::FullBarriers();
        // In full barrier mode the dispatch is fenced on both sides, in addition to the barriers
        // the runtime tracks.
        if (full_barriers)
            Vulkan::Scheduler::RecordFullBarrier(cmdbuf);
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const std::array<vk::WriteDescriptorSet, 3> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &tiled},
            {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &linear},
            {{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr, &params},
        }};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.dispatch(num_groups, 1, 1);
        if (full_barriers)
            Vulkan::Scheduler::RecordFullBarrier(cmdbuf);
    });
}

// Describes the first num_levels levels to the shader and returns the range holding them. The
// assert keeps the loop within info.mips; entries past num_levels stay zero.
vk::DescriptorBufferInfo TileManager::PushParameters(const ImageInfo& info, uint32_t num_levels) {
    ASSERT_MSG(num_levels <= info.levels && info.levels <= info.mips.size(), "{} levels of an image of {}",
               num_levels, info.levels);
    TilingInfo params{};
    params.bank_swizzle = info.bank_swizzle;
    // A volume keeps its slices in depth, other images in layers.
    params.num_slices = (info.props & Volume) != 0 ? info.depth : info.layers;
    params.num_mips = num_levels;
    for (uint32_t m = 0; m < num_levels; ++m) {
        params.mips[m] = info.mips[m];
        if (info.IsBlockCoded()) {
            // The shader works on blocks, so texels are rounded up to whole ones: a pitch of 10
            // becomes 3, and a pitch of 0 is raised to 1.
            params.mips[m].pitch = std::max((info.mips[m].pitch + 3) / 4, 1u);
            params.mips[m].height = std::max((info.mips[m].height + 3) / 4, 1u);
        }
    }
    // The offset goes into a uniform buffer descriptor, which Vulkan requires to be aligned to the
    // device's minimum.
    const uint64_t offset =
        stream_buffer.Copy(&params, sizeof(params), instance.GetMinUniformBufferOffsetAlignment());
    return {stream_buffer.Handle(), offset, sizeof(params)};
}

// Returns where the linear data is found: the input itself for a surface that is not tiled,
// otherwise a staging range of guest_size bytes. The caller must use the returned pair, as the
// input buffer is not changed.
std::pair<Buffer*, uint64_t> TileManager::DetileImage(Buffer* in_buffer, uint64_t in_offset, const ImageInfo& info) {
    if (!info.IsTiled())
        return {in_buffer, in_offset};

    const vk::DescriptorBufferInfo params = PushParameters(info, info.levels);
    const Vulkan::StagingBufferRef staging =
        runtime.GetStaging().Request(info.guest_size, MemoryType::DeviceLocal);
    // Vulkan forbids a compute dispatch inside a render pass. Barriers are flushed next, so that
    // earlier writes to the guest range are visible to the shader.
    scheduler.EndRendering();
    runtime.FlushBarriers();

    const vk::DescriptorBufferInfo tiled{in_buffer->Handle(), in_offset, info.guest_size};
    const vk::DescriptorBufferInfo linear{staging.buffer->Handle(), staging.offset, info.guest_size};
    RecordTilingDispatch(GetTilingPipeline(info, false), tiled, linear, params, NumGroups(info));
    // The guest range is read as well: a later write into it must wait for the dispatch.
    runtime.AccessBuffer(in_buffer, in_offset, info.guest_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    // Whoever reads the linear copy next has to wait for the shader's write.
    runtime.AccessBuffer(staging.buffer, staging.offset, info.guest_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    return {staging.buffer, staging.offset};
}

// Tells whether every element can be written to its own guest address. Just 96-bit surfaces can
// fail: they need a layout without macro tiling, in Thin or Depth micro mode. DetileImage does not
// ask, since reading a shared address loses nothing.
bool TileManager::CanTileBack(const ImageInfo& info) {
    if (info.bits_per_block != 96)
        return true;
    const AmdGpu::MicroTileMode micro = AmdGpu::GetMicroTileMode(info.tile_mode);
    return !AmdGpu::IsMacroTiled(info.array_mode) &&
           (micro == AmdGpu::MicroTileMode::Thin || micro == AmdGpu::MicroTileMode::Depth);
}

// Downloads the image and leaves it in guest layout at out_offset. The regions are changed in
// place: their buffer offsets come in relative to the surface and leave relative to the whole
// buffer, so the same span must not be passed twice.
void TileManager::TileImage(Image& image, std::span<vk::BufferImageCopy> regions, Buffer* out_buffer,
                            uint64_t out_offset) {
    const ImageInfo& info = image.info;
    if (!info.IsTiled()) {
        for (vk::BufferImageCopy& region : regions)
            region.bufferOffset += out_offset;
        runtime.DownloadImage(&image, out_buffer, regions);
        return;
    }
    // Tested before the staging request and the download, so a refused surface costs no copy.
    // TileLinear repeats the test for callers that reach it directly.
    if (!CanTileBack(info)) {
        WarnNotTiledBack(info);
        return;
    }
    const Vulkan::StagingBufferRef staging =
        runtime.GetStaging().Request(info.guest_size, MemoryType::DeviceLocal);
    for (vk::BufferImageCopy& region : regions)
        region.bufferOffset += staging.offset;
    runtime.DownloadImage(&image, staging.buffer, regions);
    // The number of regions serves as the number of levels, so there must be one region per level,
    // starting at level 0: five regions tile levels 0 to 4.
    TileLinear(info, static_cast<uint32_t>(regions.size()), staging.buffer, staging.offset, out_buffer, out_offset);
}

void TileManager::WarnNotTiledBack(const ImageInfo& info) {
    // Several elements share a guest address: writing them back would lose data the guest still holds.
    LOG_WARNING("Render.Vulkan", "{} surface of 96-bit elements at {:#x} is not tiled back; guest bytes kept",
                AmdGpu::NameOf(info.tile_mode), info.guest_address);
}

// Tiles linear data that already lies in a buffer. The bindings stay as in DetileImage but the
// flow is reversed: the shader reads binding 1 and writes binding 0.
void TileManager::TileLinear(const ImageInfo& info, uint32_t num_levels, Buffer* linear_buffer,
                             uint64_t linear_offset, Buffer* out_buffer, uint64_t out_offset) {
    if (!CanTileBack(info)) {
        WarnNotTiledBack(info);
        return;
    }
    scheduler.EndRendering();
    const vk::DescriptorBufferInfo params = PushParameters(info, num_levels);
    runtime.FlushBarriers();
    // Both ranges span the full guest_size even when num_levels leaves some levels out, so the
    // linear buffer must hold that many bytes from linear_offset.
    const vk::DescriptorBufferInfo tiled{out_buffer->Handle(), out_offset, info.guest_size};
    const vk::DescriptorBufferInfo linear{linear_buffer->Handle(), linear_offset, info.guest_size};
    // Passing true selects the tiler variant, which is cached apart from the detiler of the same
    // surface.
    RecordTilingDispatch(GetTilingPipeline(info, true), tiled, linear, params, NumGroups(info));
    runtime.AccessBuffer(linear_buffer, linear_offset, info.guest_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    // The output range has now been written by a shader, so later reads or copies of it must wait
    // for this dispatch.
    runtime.AccessBuffer(out_buffer, out_offset, info.guest_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
}

}  // namespace VideoCore
