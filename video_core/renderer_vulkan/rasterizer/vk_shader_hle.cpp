/*
 * Replaces two known guest compute shaders, picked by hash, with direct copies. The stream copy is
 * done on the processor with a memmove in guest memory. The copy list is read on the processor,
 * turned into buffer copies, merged into groups of nearby ranges, and recorded for the GPU either
 * as an ordinary buffer copy or as one compute dispatch per group. An executor returns true when
 * the work is done or there was none, and false when the guest shader has to run instead, so its
 * checks come before its first side effect. The compute pipeline is built on first use, shared
 * under a mutex, and dropped by ReleaseShaderHle.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/host_shaders/buffer_multi_copy_comp.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

// Bit 43 of the disabled-optimisation mask: copy lists never become multi-copy dispatches.
constexpr uint64_t kNoMultiCopyBit = 1ull << 43;
// One list entry is three 32-bit words: destination element, source element, and element count
// minus one.
constexpr uint32_t kCommandStride = 12;

// Statistics only: no other data is published through these counters, so relaxed ordering is
// enough.
std::atomic<uint32_t> g_declined{0};
std::atomic<uint64_t> g_copied{0};
std::atomic<uint32_t> g_multi_copies{0};

// The parts of a four-word buffer descriptor the copies need: byte address, bytes per element and
// element count.
struct Sharp {
    uint64_t base;
    uint32_t stride;
    uint32_t records;
};

// The address has 40 bits: word 0 and the low byte of word 1. The stride is the 14 bits of word 1
// from bit 16. With word 0 = 0x34560000 and word 1 = 0x00100012, the base is 0x1234560000 and the
// stride 16. The index must be below info.buffers.size(); callers check that first.
Sharp ReadSharp(const Shader::Info& info, size_t index) {
    const std::array<uint32_t, 4> words = info.buffers[index].GetSharpWords(info);
    return {uint64_t{words[0]} | uint64_t{words[1] & 0xFF} << 32, words[1] >> 16 & 0x3FFF, words[2]};
}

// The variable is read once, at the first call, so later changes have no effect. Only a value
// starting with '0' turns the stream copy off; unset or empty leaves it on.
bool StreamCopyEnabled() {
    static const bool enabled = [] {
        const char* env = std::getenv("ZELTOR_SK_COPY_HLE");
        return env == nullptr || env[0] != '0';
    }();
    return enabled;
}

// Given in KiB and returned in bytes, read once: the default 65536 becomes 64 MiB. A value of 0,
// or text that is not a number, leaves each non-empty copy in a group of its own.
uint64_t MaxDistanceForMerge() {
    static const uint64_t distance = [] {
        const char* env = std::getenv("ZELTOR_COPY_MERGE_KB");
        return env == nullptr ? uint64_t{65536} : std::strtoull(env, nullptr, 10) * 1024;
    }();
    return distance;
}

// The lowest source offset, highest source end, lowest destination offset and highest destination end.
std::array<uint64_t, 4> Extent(std::span<const vk::BufferCopy> copies) {
    // Starting each minimum at the top and each maximum at 0 lets the first copy set all four. An
    // empty span would return these start values, so callers pass at least one copy.
    std::array<uint64_t, 4> extent{~0ull, 0, ~0ull, 0};
    for (const vk::BufferCopy& copy : copies) {
        extent[0] = std::min<uint64_t>(extent[0], copy.srcOffset);
        extent[1] = std::max<uint64_t>(extent[1], copy.srcOffset + copy.size);
        extent[2] = std::min<uint64_t>(extent[2], copy.dstOffset);
        extent[3] = std::max<uint64_t>(extent[3], copy.dstOffset + copy.size);
    }
    return extent;
}

// An empty range passes whatever its address, zero included. Otherwise the clamped size must still
// cover the whole request; a range mapped only in part is refused.
bool Mapped(ShaderHleContext& context, uint64_t address, uint64_t size) {
    return size == 0 || (address != 0 && context.clamp(address, size) >= size);
}

// Members are destroyed in reverse order of declaration, so the pipeline goes before the layouts
// it was made from.
struct MultiCopyPipeline {
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

// Guards the creation and release of g_pipe. The reference Pipe returns is used after the lock is
// dropped, so it is valid only until ReleaseShaderHle.
std::mutex g_pipe_mutex;
std::unique_ptr<MultiCopyPipeline> g_pipe;

const MultiCopyPipeline& Pipe(const Instance& instance) {
    std::scoped_lock lock{g_pipe_mutex};
    if (g_pipe)
        return *g_pipe;
    const vk::Device device = instance.GetDevice();
    // Bindings 0, 1 and 2 are source, destination and region table; MultiCopy pushes its buffer
    // infos in this same order.
    std::array<vk::DescriptorSetLayoutBinding, 3> bindings{};
    for (uint32_t i = 0; i < 3; ++i)
        bindings[i] = {i, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute};
    // Push descriptors are written straight into the command buffer, so no descriptor pool or set
    // has to be kept alive per dispatch.
    auto [set_result, set_layout] = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
    ASSERT_MSG(set_result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(set_result));
    // Four bytes: the number of copies, pushed by MultiCopy.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 4};
    const vk::DescriptorSetLayout set = *set_layout;
    auto [layout_result, layout] = device.createPipelineLayoutUnique({{}, set, push});
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(layout_result));
    const vk::ShaderModule module = CompileSPV(HostShaders::BUFFER_MULTI_COPY_COMP, device);
    const vk::ComputePipelineCreateInfo info{{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout};
    auto [pipeline_result, pipeline] = device.createComputePipelineUnique({}, info);
    // Vulkan lets a shader module go as soon as pipeline creation returns. Destroying it before
    // the assert covers both outcomes.
    device.destroyShaderModule(module);
    ASSERT_MSG(pipeline_result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(pipeline_result));
    g_pipe = std::make_unique<MultiCopyPipeline>(
        MultiCopyPipeline{std::move(set_layout), std::move(layout), std::move(pipeline)});
    return *g_pipe;
}

}  // namespace

// Must run while the device still exists, because the unique handles destroy themselves through
// it, and once no submitted work uses the pipeline. Calling it again, or without a pipeline ever
// built, does nothing.
void ReleaseShaderHle() {
    std::scoped_lock lock{g_pipe_mutex};
    if (!g_pipe)
        return;
    // Pipeline first, then its layout, then the set layout.
    g_pipe->pipeline.reset();
    g_pipe->layout.reset();
    g_pipe->set_layout.reset();
    g_pipe.reset();
}

// Counts dispatches, not copies: a merged group of 20 copies adds one.
uint32_t MultiCopyDispatches() {
    return g_multi_copies.load(std::memory_order_relaxed);
}

// Counts only stream copies turned down because of GPU-written data; those refused for their shape
// or for unmapped memory are not included.
uint32_t StreamCopiesDeclined() {
    return g_declined.load(std::memory_order_relaxed);
}

uint64_t StreamCopyBytes() {
    return g_copied.load(std::memory_order_relaxed);
}

// The block starts at register 0x2E00, so a register's index is its low byte: 0x2E07 is block[7].
HleDispatch DispatchShape(std::span<const uint32_t, AmdGpu::ComputeBlockDwords> block) {
    // COMPUTE_DIM_X..Z at 0x2E01 and COMPUTE_NUM_THREAD_X..Z at 0x2E07, 16 bits of full threads each.
    HleDispatch shape;
    for (uint32_t i = 0; i < 3; ++i) {
        shape.groups[i] = block[0x01 + i];
        shape.threads[i] = block[0x07 + i] & 0xFFFF;
    }
    return shape;
}

// False means nothing was done and the guest shader still has to run; an unknown hash ends there
// too.
bool ExecuteShaderHLE(const Shader::Info& info, const HleDispatch& dispatch, ShaderHleContext& context) {
    switch (info.shader_hash) {
    case kStreamCopyShaderHash:
        return ExecuteStreamCopyHLE(info, dispatch, context);
    case kCopyListShaderHash:
        return ExecuteCopyShaderHLE(info, dispatch, context);
    default:
        return false;
    }
}

bool ExecuteStreamCopyHLE(const Shader::Info& info, const HleDispatch& dispatch, ShaderHleContext& context) {
    if (!StreamCopyEnabled())
        return false;
    // The length below relies on this shape: 64 threads in a row per group, and groups along X
    // alone.
    if (info.buffers.size() != 2 || dispatch.groups[1] != 1 || dispatch.groups[2] != 1 ||
        dispatch.threads != std::array<uint32_t, 3>{64, 1, 1})
        return false;
    const Sharp src = ReadSharp(info, 0);
    const Sharp dst = ReadSharp(info, 1);
    if (src.stride != 16 || dst.stride != 16 || src.base == 0 || dst.base == 0)
        return false;
    // Each thread moves one 16-byte element, so a group moves 64 * 16 = 1024 bytes, and the
    // shorter buffer cuts the copy off. With 10 groups, 700 source records and 600 destination
    // records, the candidates are 11200, 9600 and 10240 bytes, and 9600 are copied.
    const uint64_t length = std::min({uint64_t{src.records} * 16, uint64_t{dst.records} * 16,
                                      uint64_t{dispatch.groups[0]} * 1024});
    if (length == 0)
        return true;
    // Both ranges must be guest memory that is there: the copy runs on the processor.
    if (!Mapped(context, src.base, length) || !Mapped(context, dst.base, length))
        return false;
    // Where the GPU has written, guest memory may not hold the newest bytes, so a processor copy
    // could read or mix in old data. The message is limited to the first ten refusals; the counter
    // goes on.
    if (context.gpu_modified(src.base, length) || context.gpu_modified(dst.base, length)) {
        if (g_declined.fetch_add(1, std::memory_order_relaxed) <= 9)
            std::printf("GPU: stream copy %#llx -> %#llx (%llu KiB) runs on the GPU: GPU-written data in range\n",
                        static_cast<unsigned long long>(src.base), static_cast<unsigned long long>(dst.base),
                        static_cast<unsigned long long>(length / 1024));
        return false;
    }
    // Invalidation covers the destination alone, since the source is only read, and comes before
    // the bytes change.
    context.invalidate(dst.base, length);
    // Guest addresses serve directly as host pointers. The two ranges may overlap, which memmove
    // allows and memcpy does not.
    std::memmove(reinterpret_cast<void*>(dst.base), reinterpret_cast<const void*>(src.base), length);
    // The total before this copy shows whether it crossed a GiB boundary: from 1023 MiB, a 2 MiB
    // copy takes the shifted value from 0 to 1 and prints once.
    const uint64_t before = g_copied.fetch_add(length, std::memory_order_relaxed);
    if ((before + length) >> 30 > before >> 30)
        std::printf("GPU: stream copies done in guest memory: %llu GiB so far\n",
                    static_cast<unsigned long long>((before + length) >> 30));
    return true;
}

// Returns half-open index ranges that cover the list in order, without gaps. It is greedy and
// looks only at neighbours in the list, so copies are not reordered. With a limit of 100, source
// and destination offsets 0, 40 and 200 and sizes of 20, the first two span 60 and join; the third
// would make 220 and starts a new group.
std::vector<std::pair<size_t, size_t>> MergeCopies(std::span<const vk::BufferCopy> copies, uint64_t max_distance) {
    std::vector<std::pair<size_t, size_t>> groups;
    size_t begin = 0;
    while (begin < copies.size()) {
        uint64_t src_lo = copies[begin].srcOffset, src_hi = src_lo + copies[begin].size;
        uint64_t dst_lo = copies[begin].dstOffset, dst_hi = dst_lo + copies[begin].size;
        // A group takes its first copy without a test, so a copy larger than the limit still gets
        // a group and the loop always advances.
        size_t end = begin + 1;
        for (; end < copies.size(); ++end) {
            const vk::BufferCopy& copy = copies[end];
            const uint64_t s_lo = std::min<uint64_t>(src_lo, copy.srcOffset);
            const uint64_t s_hi = std::max<uint64_t>(src_hi, copy.srcOffset + copy.size);
            const uint64_t d_lo = std::min<uint64_t>(dst_lo, copy.dstOffset);
            const uint64_t d_hi = std::max<uint64_t>(dst_hi, copy.dstOffset + copy.size);
            if (s_hi - s_lo > max_distance || d_hi - d_lo > max_distance)
                break;
            // The bounds grow only once the copy is accepted; a rejected one must not widen the
            // group it stays out of.
            src_lo = s_lo, src_hi = s_hi, dst_lo = d_lo, dst_hi = d_hi;
        }
        groups.emplace_back(begin, end);
        begin = end;
    }
    return groups;
}

bool ExecuteCopyShaderHLE(const Shader::Info& info, const HleDispatch& dispatch, ShaderHleContext& context) {
    static std::vector<vk::BufferCopy> copies;
    if (info.buffers.size() < 3)
        return false;
    const Sharp list = ReadSharp(info, 0);
    const Sharp src = ReadSharp(info, 1);
    const Sharp dst = ReadSharp(info, 2);
    // Unsupported shapes run on the GPU.
    if (list.stride != kCommandStride || src.stride != dst.stride || src.stride == 0)
        return false;
    // Each group along X handles one list entry.
    const uint32_t count = dispatch.groups[0];
    if (count == 0)
        return true;
    // Widened before multiplying: from 357,913,942 entries on, the product no longer fits in 32
    // bits.
    const uint64_t list_bytes = uint64_t{count} * kCommandStride;
    // The list is read on the processor: it must be mapped and not only written on the GPU so far.
    if (!Mapped(context, list.base, list_bytes) || context.gpu_modified(list.base, list_bytes))
        return false;
    const uint32_t s = src.stride;
    copies.clear();
    copies.reserve(count);
    const auto* commands = reinterpret_cast<const uint32_t*>(list.base);
    for (uint32_t i = 0; i < count; ++i) {
        // With a stride of 16, the entry {5, 2, 3} copies 4 elements: 64 bytes from offset 32 to
        // offset 80. The products are formed in 32 bits and only then widened.
        const uint32_t dst_element = commands[3 * i], src_element = commands[3 * i + 1];
        const uint32_t elements = commands[3 * i + 2] + 1;
        copies.push_back({uint64_t{static_cast<uint32_t>(src_element * s)},
                          uint64_t{static_cast<uint32_t>(dst_element * s)},
                          uint64_t{static_cast<uint32_t>(elements * s)}});
    }
    const auto groups = MergeCopies(copies, MaxDistanceForMerge());
    // Every range of every group must be guest memory before anything is recorded.
    for (const auto& [begin, end] : groups) {
        for (size_t i = begin; i < end; ++i)
            if (!Mapped(context, src.base + copies[i].srcOffset, copies[i].size) ||
                !Mapped(context, dst.base + copies[i].dstOffset, copies[i].size))
                return false;
    }
    // No refusal may follow from here: returning false with part of the list recorded would have
    // the guest shader repeat those copies.
    for (const auto& [begin, end] : groups) {
        const std::span<vk::BufferCopy> group(copies.data() + begin, end - begin);
        const auto [src_lo, src_hi, dst_lo, dst_hi] = Extent(group);
        // One obtain per side covers the group's whole span, including any gaps between its
        // copies. This is what merging saves: otherwise each copy would need its own pair.
        const ShaderHleContext::BufferRef source =
            context.obtain(src.base + src_lo, static_cast<uint32_t>(src_hi - src_lo), false);
        VideoCore::written_binding_source = {"hle copy", info.shader_hash};
        const ShaderHleContext::BufferRef destination =
            context.obtain(dst.base + dst_lo, static_cast<uint32_t>(dst_hi - dst_lo), true);
        // Tested on the final buffer offsets, since the place obtain returned counts as well. The
        // compute path moves 4-byte words and cannot express anything finer.
        bool aligned = true;
        for (vk::BufferCopy& copy : group) {
            // Rebases from the guest buffer's start to the host buffer. With src_lo 4096 and
            // source.offset 256, a copy at 4160 moves to 320. The difference may wrap below zero
            // in unsigned arithmetic, but the addition wraps it back.
            copy.srcOffset += source.offset - src_lo;
            copy.dstOffset += destination.offset - dst_lo;
            aligned = aligned && copy.srcOffset % 4 == 0 && copy.dstOffset % 4 == 0 && copy.size % 4 == 0;
        }
        LOG_TRACE("Render.Vulkan", "HLE buffer copy: src_size = {}, dst_size = {}", src_hi - src_lo,
                  dst_hi - dst_lo);
        // Small groups, and those with an unaligned copy, go through the ordinary buffer copy,
        // which takes byte offsets.
        if (group.size() >= 8 && aligned && (Common::GuestMemory::DisabledOptimizations() & kNoMultiCopyBit) == 0)
            MultiCopy(context, source.buffer, destination.buffer, group);
        else
            context.runtime.CopyBuffer(source.buffer, destination.buffer, group);
    }
    return true;
}

// Expects a non-empty group whose offsets are already relative to the host buffers and whose
// offsets and sizes are multiples of 4.
void MultiCopy(ShaderHleContext& context, const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
               std::span<const vk::BufferCopy> copies) {
    const auto [src_lo, src_hi, dst_lo, dst_hi] = Extent(copies);
    // Descriptor offsets must be multiples of the device's limit, so each binding starts at or
    // below the group's first byte. With an alignment of 256, a lowest offset of 1000 binds from
    // 768.
    const uint64_t alignment = std::max<uint64_t>(context.instance.GetMinStorageBufferOffsetAlignment(), 4);
    const uint64_t src_start = src_lo / alignment * alignment;
    const uint64_t dst_start = dst_lo / alignment * alignment;
    const MultiCopyPipeline& pipe = Pipe(context.instance);
    g_multi_copies.fetch_add(1, std::memory_order_relaxed);

    thread_local std::vector<uint32_t> regions;
    regions.clear();
    for (const vk::BufferCopy& copy : copies) {
        // Word offsets count from the bound start: byte 1000 in a binding from 768 is word 58. The
        // divisions are exact, as both terms are multiples of 4. The trailing zero fills each
        // entry up to 16 bytes.
        regions.push_back(static_cast<uint32_t>((copy.srcOffset - src_start) / 4));
        regions.push_back(static_cast<uint32_t>((copy.dstOffset - dst_start) / 4));
        regions.push_back(static_cast<uint32_t>(copy.size / 4));
        regions.push_back(0);
    }
    const uint64_t table_bytes = regions.size() * 4;
    const uint64_t table_offset = context.stream.Copy(regions.data(), table_bytes, alignment);

    // The profiled time from here to the next label covers the flush and the dispatch. A profiler of another
    // scheduler is left alone: its timestamp would land in that scheduler's stream, away from this work.
    constexpr uint64_t kMultiCopyLabel = 0xC0B1;
    Scheduler& scheduler = context.runtime.GetScheduler();
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr;
        profiler != nullptr && &profiler->ProfiledScheduler() == &scheduler)
        profiler->Mark(kMultiCopyLabel, [] { return "copy shader HLE: barrier + dispatch"; });
    // Vulkan forbids a dispatch inside a rendering pass. Ending it comes first, so the barriers
    // flushed next also land outside.
    scheduler.EndRendering();
    // Barriers are flushed only if the runtime reports an earlier access that matters to this read
    // or write; this must be asked before the dispatch's own accesses are noted below.
    if (context.runtime.IsBufferAccessed(src, src_start, src_hi - src_start, false) ||
        context.runtime.IsBufferAccessed(dst, dst_start, dst_hi - dst_start, true))
        context.runtime.FlushBarriers();
    const vk::Buffer src_handle = src->Handle(), dst_handle = dst->Handle(), table = context.stream.Handle();
    const uint32_t count = static_cast<uint32_t>(copies.size());
    const vk::Pipeline pipeline = *pipe.pipeline;
    const vk::PipelineLayout layout = *pipe.layout;
    const bool full_barriers = Scheduler::FullBarriers();
    // Everything is captured by value, so the recorded commands do not depend on this call's
    // locals or on the region vector, which the next call reuses.
    scheduler.Record([=](vk::CommandBuffer cmd) {
        if (full_barriers)
            Scheduler::RecordFullBarrier(cmd);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const std::array<vk::DescriptorBufferInfo, 3> infos{{{src_handle, src_start, src_hi - src_start},
                                                             {dst_handle, dst_start, dst_hi - dst_start},
                                                             {table, table_offset, table_bytes}}};
        std::array<vk::WriteDescriptorSet, 3> writes{};
        for (uint32_t i = 0; i < 3; ++i)
            writes[i] = {{}, i, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[i]};
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &count);
        // One workgroup per copy, so the whole group needs a single dispatch.
        cmd.dispatch(count, 1, 1);
        if (full_barriers)
            Scheduler::RecordFullBarrier(cmd);
    });
    // Registers the dispatch's read and write, over the same ranges as bound, so that later work
    // on them can be synchronised against it.
    context.runtime.AccessBuffer(src, src_start, src_hi - src_start, vk::PipelineStageFlagBits2::eComputeShader,
                                 vk::AccessFlagBits2::eShaderRead);
    context.runtime.AccessBuffer(dst, dst_start, dst_hi - dst_start, vk::PipelineStageFlagBits2::eComputeShader,
                                 vk::AccessFlagBits2::eShaderWrite);
}

}  // namespace Vulkan
