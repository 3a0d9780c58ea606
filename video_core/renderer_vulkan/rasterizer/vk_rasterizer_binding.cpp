// Resource binding of draws and dispatches (buffers, textures, samplers, user data and push data), the vertex and
// index buffers, and the release of the bindings after recording. The binding numbers walk the pipeline's stages
// in the order the SPIR-V back end numbered them: per stage its buffers, then its images, then its samplers.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "core/memory.h"
#include "gpu/shim/zeltor_settings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_modes.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace Vulkan {

namespace {

// Index of the register word whose low four bits BindResources tests one by one: bit 0 x scale,
// bit 1 x offset, bit 2 y scale, bit 3 y offset.
constexpr uint32_t kVteControl = 0xA206;
// First of four consecutive registers: x scale, x offset, y scale, y offset, in that order.
constexpr uint32_t kViewportFirst = 0xA10F;
constexpr uint32_t kClipControl = 0xA204;
// The ClipPlanes binding copies 96 bytes from this register on, which is 24 dwords, or four for
// each of the six enable bits tested in kClipControl.
constexpr uint32_t kClipPlanes = 0xA16F;
constexpr uint32_t kBorderColorBase = 0xA020;
constexpr uint32_t kIndexType = AmdGpu::Reg::IndexType;
constexpr uint32_t kInstanceStepRate0 = 0xA2A8;  // VGT_INSTANCE_STEP_RATE_0, then _1
// Bit of the disabled-optimisation mask that leaves the descriptors draw preparation read ahead unused.
using Common::OptimizationBits::kNoPreparedStagesBit;
// Bits that switch the texture-binding helper off.
using Common::OptimizationBits::kNoImageMemosBit;
using Common::OptimizationBits::kNoTextureHelperBit;
using Common::OptimizationBits::kNoUpToDateFastPathBit;
// Bindings of this size or more are reported (the first 40 of the process).
constexpr uint64_t kLargeBinding = 32ull << 20;
// Shared memory bound as a storage buffer: at most what a dispatch of the console can hold in its groups.
constexpr uint64_t kMaxScratchBytes = 64ull << 20;

// Reinterprets the bits of a register word instead of converting its number: 0x3F800000 gives
// 1.0f, not 1065353216.0f.
float F(uint32_t word) {
    return std::bit_cast<float>(word);
}

// The stride is the 14-bit field from bit 16 of word 1, so 0x00100000 gives 16 and the largest
// value is 16383. It can be 0, and the size calculations here then use 1, which turns the record
// count into a byte count.
uint32_t Stride(const AmdGpu::Buffer& sharp) {
    return (sharp.words[1] >> 16) & 0x3FFF;
}

}  // namespace

// ---- Orchestration ---------------------------------------------------------------------------------------------

bool Rasterizer::Gpu::BindResources(const Pipeline& pipeline) {
    // These cases are tested before this function resets its state. False tells the caller that
    // nothing was bound here, so write_list and push_data must not be taken for those of this
    // pipeline.
    if (IsComputeImageCopy(pipeline) || IsComputeMetaClear(pipeline) || IsComputeImageClear(pipeline))
        return false;
    current_pipeline = &pipeline;
    scene_lod_bias = PipelineLodBias(pipeline);
    write_cursor = 0;
    write_list.clear();
    buffer_infos.clear();
    image_infos.clear();

    const AmdGpu::Regs& regs = Regs();
    // Starts from the defaults on each bind, because the buffer offsets and user data are filled
    // in piece by piece below and slots left unfilled must not keep values of an earlier draw.
    push_data = Shader::PushData{};
    // Each scale and offset is taken from its register only when its bit is set; otherwise it
    // falls back to scale 1 or offset 0. A value of 5 (bits 0 and 2) takes both scales from the
    // registers and leaves both offsets at 0.
    const uint32_t vte = regs[kVteControl];
    push_data.xoffset = (vte & 2) ? F(regs[kViewportFirst + 1]) : 0.0f;
    push_data.yoffset = (vte & 8) ? F(regs[kViewportFirst + 3]) : 0.0f;
    push_data.xscale = (vte & 1) ? F(regs[kViewportFirst + 0]) : 1.0f;
    push_data.yscale = (vte & 4) ? F(regs[kViewportFirst + 2]) : 1.0f;
    // The pass was begun before its resources are bound here: its scene size is known already.
    if (!pipeline.IsCompute())
        push_data.scene_size = pass_scene_size;
    // Called before this bind is counted, so the totals it prints cover finished binds only.
    HelperStats();
    // With the texture-binding helper, each stage's images and samplers go to it as a task with the bindings
    // and write-list slots they take after the stage's buffers; the buffers are bound here afterwards at theirs.
    const bool forked = HelperEligible(pipeline);
    texture_tasks.clear();
    // Where a stage's buffers begin, kept because a forked bind places them after the textures,
    // when the running counters have already moved on.
    struct BufferStart {
        Shader::Backend::Bindings bindings;
        uint32_t write_index;
    };
    // Filled together with texture_tasks, so entry i of both belongs to the same stage. Null
    // stages are in neither list, which is why i is not a pipeline stage number.
    boost::container::static_vector<BufferStart, 6> buffer_starts;
    Shader::Backend::Bindings bindings{};
    bool uses_dma = false;
    if (!forked)
        ++binds_serial;
    for (const Shader::Info* info : pipeline.GetStages()) {
        if (info == nullptr)
            continue;
        const uint32_t num_buffers = static_cast<uint32_t>(info->buffers.size());
        const uint32_t num_writes =
            num_buffers + static_cast<uint32_t>(info->images.size() + info->samplers.size());
        // Entries are stored by index at write_cursor, not appended, so the room has to exist
        // before anything is bound. On a forked bind the helper fills later slots while the buffer
        // slots ahead of them are still empty.
        write_list.resize(write_list.size() + num_writes);
        // User data in register order, packed in stage order.
        const uint32_t* user_data = info->CurrentUserData();
        // Takes the lowest set bit each time round and then clears it. A mask of 0b1010 puts
        // registers 1 and 3 into two neighbouring slots, with no gap for the unused ones. All
        // stages share the 16 slots, so the slot counter runs on from stage to stage. Without user
        // data the slots are still taken, with 0, which keeps the later stages at their places.
        for (uint32_t mask = info->ud_mask; mask != 0; mask &= mask - 1) {
            const uint32_t reg = std::countr_zero(mask);
            ASSERT_MSG(reg < 16 && bindings.user_data_slot < 16, "user data {} does not fit the push data", reg);
            push_data.ud_regs[bindings.user_data_slot++] = user_data != nullptr ? user_data[reg] : 0;
        }
        // Null when the draw has no matching prepared stage; the binding code then reads the
        // descriptors itself.
        const PreparedStage* prepared = FindPreparedStage(*info);
        if (forked) {
            // The helper's stages have one binding per image (HelperEligible), so their bindings are known ahead.
            buffer_starts.push_back({bindings, write_cursor});
            // The textures' counters start behind the stage's buffers, while buffer_starts keeps
            // the position ahead of them. With 2 buffers, 3 images and 1 sampler from binding 0,
            // the buffers take 0 and 1, the textures start at 2, and the next stage starts at 6.
            Shader::Backend::Bindings images = bindings;
            images.binding += num_buffers;
            images.buffer_slot += num_buffers;
            texture_tasks.push_back({info, prepared, images, write_cursor + num_buffers});
            bindings.binding += num_writes;
            // Only buffers take buffer slots, so this counter moves by 2 in the example above
            // while the binding number moves by 6.
            bindings.buffer_slot += num_buffers;
            write_cursor += num_writes;
        } else {
            // Buffers go first, then textures, both on the same running counters: this order is
            // what gives each resource the binding number the shader was built with.
            BindBuffers(*info, prepared, bindings);
            BindTextures(*info, prepared, bindings, write_cursor, barriers_pending, false);
        }
        // Gathered over the stages so that the DMA synchronisation runs once per bind, after the
        // loop.
        uses_dma |= info->uses_dma;
    }
    if (forked) {
        // Both are reset before the fork because the helper writes them. It reports barriers in a
        // flag of its own, which is merged into barriers_pending after the join.
        tasks_done = 0;
        helper_barriers = false;
        bind_helper.Fork(&RunTextureTask, this);
        // The buffers wait for the join: the buffer cache's lookups reach into the texture cache, which holds no
        // lock of its own.
        bind_helper.Join();
        barriers_pending |= helper_barriers;
        const size_t tasks = texture_tasks.size();
        // With three tasks, 3 done counts as parallel, 1 or 2 as partly and 0 as serial.
        ++(tasks_done == tasks ? binds_parallel : tasks_done > 0 ? binds_partly : binds_serial);
        // The helper finishes tasks in order and stops at the first one it cannot do, so
        // tasks_done is also the index of the first task left. That task still has its starting
        // counters and is bound here from the beginning.
        for (size_t i = tasks_done; i < tasks; ++i) {
            TextureTask& task = texture_tasks[i];
            BindTextures(*task.info, task.prepared, task.bindings, task.write_index, barriers_pending, false);
        }
        // WriteBuffer stores at write_cursor, so the cursor goes back to each stage's first slot
        // for its buffers. The end must be put back afterwards, or the resize below would cut off
        // the writes of the textures behind the last stage's buffers.
        const uint32_t end = write_cursor;
        for (size_t i = 0; i < tasks; ++i) {
            write_cursor = buffer_starts[i].write_index;
            BindBuffers(*texture_tasks[i].info, texture_tasks[i].prepared, buffer_starts[i].bindings);
        }
        write_cursor = end;
    }
    // Drops the slots that were reserved but not filled; every entry left is one that was written.
    write_list.resize(write_cursor);
    // Runs after the buffers of all stages have been obtained.
    if (uses_dma) {
        buffer_cache.SynchronizeDmaBuffers();
        fault_buffer_pending = true;
    }
    return true;
}

float Rasterizer::Gpu::PipelineLodBias(const Pipeline& pipeline) const {
    if (pipeline.IsCompute())
        return 0.0f;
    // The cast relies on the compute check above. Only the low eight bits of the mask are counted
    // below: 0x1F has five targets and asks the upscaler for its bias, 0x0F has four and uses 0.
    const uint32_t targets = static_cast<const GraphicsPipeline&>(pipeline).GetKey().written_targets;
    // Only scene passes (five colour targets or more) take the upscaler's bias: other draws do not ask for it,
    // which costs a logarithm per draw.
    const float scene_mip_bias =
        upscaler != nullptr && std::popcount(targets & 0xFFu) >= 5 ? upscaler->SceneMipBias() : 0.0f;
    const float bias = Upscaling::SceneLodBias(false, targets, ZeltorSettings::Get().mip_lod_bias.load(),
                                               scene_mip_bias, Common::GuestMemory::DisabledOptimizations());
    // Prints when the value differs from the last one printed, not on each draw. As it starts at
    // 0, a bias that stays 0 is not reported.
    static float reported = 0.0f;
    if (bias != reported) {
        reported = bias;
        std::printf("Upscaler: scene texture LOD bias %.2f\n", bias);
    }
    return bias;
}

const PreparedStage* Rasterizer::Gpu::FindPreparedStage(const Shader::Info& info) const {
    return FindPreparedStage(current_prepared, info);
}

// Matches a stage by the address of its Info, then checks that the image, sampler and buffer
// counts agree. The counts matter because callers index the prepared arrays with the shader's own
// resource numbers. Null means that the caller reads the descriptors itself.
const PreparedStage* Rasterizer::Gpu::FindPreparedStage(const PreparedDraw* prepared, const Shader::Info& info) {
    if (prepared == nullptr || (Common::GuestMemory::DisabledOptimizations() & kNoPreparedStagesBit) != 0)
        return nullptr;
    const PreparedDraw& draw = *prepared;
    for (uint32_t i = 0; i < draw.stage_count && i < draw.stages.size(); ++i) {
        const PreparedStage& stage = draw.stages[i];
        if (stage.program != nullptr && &stage.program->info == &info && stage.num_images == info.images.size() &&
            stage.num_samplers == info.samplers.size() && stage.num_buffers == info.buffers.size())
            return &stage;
    }
    return nullptr;
}

// Fills the next write slot with one storage buffer and moves the binding, the buffer slot and the
// write cursor on together. The write keeps a pointer to the entry just added to buffer_infos, so
// that list must not move its elements before the writes have been used.
void Rasterizer::Gpu::WriteBuffer(Shader::Backend::Bindings& bindings, const vk::DescriptorBufferInfo& info) {
    buffer_infos.push_back(info);
    write_list[write_cursor++] = vk::WriteDescriptorSet{
        {}, bindings.binding, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_infos.back()};
    ++bindings.binding;
    ++bindings.buffer_slot;
}

// Each resource must lead to exactly one WriteBuffer call, with the null buffer if there is
// nothing to bind. A resource that wrote nothing would shift the binding number and offset slot of
// all those after it.
void Rasterizer::Gpu::BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                                  Shader::Backend::Bindings& bindings) {
    const uint64_t alignment = instance.GetMinStorageBufferOffsetAlignment();
    // Vulkan requires offset 0 and the whole-size range when a descriptor has no buffer.
    const vk::DescriptorBufferInfo null_buffer{{}, 0, vk::WholeSize};
    for (uint32_t i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        // Snapshotted into the constant ring when the draw was posted: bound from there, as it was then.
        if (const RingBinding* snapshot = RingSnapshot(info, i); snapshot != nullptr) {
            if (FrameCapture::state != FrameCapture::kIdle)
                FrameCapture::Buffer(info.shader_hash, i, snapshot->address,
                                     constant_ring->GetBuffer().MappedSpan().data() + snapshot->offset, snapshot->size);
            const VideoCore::Buffer& ring = constant_ring->GetBuffer();
            if (resource.buffer_type == Shader::BufferType::Guest) {
                // The 640-byte block as the ring holds it; the 864-byte one from guest memory.
                NoteCameraBlock(snapshot->address, snapshot->size,
                                ring.MappedSpan().data() + snapshot->offset);
                CameraDebug(gbuffer_draw, info, i, "ring", snapshot->size);
                // The snapshot is bound at its exact place in the ring, so the shader has no
                // remainder to add for this slot.
                push_data.AddOffset(bindings.buffer_slot, 0);
            }
            const uint64_t offset = RepeatCopy(bindings.binding, ring, snapshot->offset, alignment,
                                               ring.MappedSpan().data() + snapshot->offset, snapshot->size);
            WriteBuffer(bindings, {ring.Handle(), offset, snapshot->size});
            continue;
        }
        switch (resource.buffer_type) {
        case Shader::BufferType::Guest:
            BindGuestBuffer(info, prepared, i, bindings);
            break;
        case Shader::BufferType::Flatbuf: {
            const uint32_t* flat = info.CurrentFlatUserData();
            // A stage without flat user data still binds one zero dword, because a Vulkan
            // descriptor range must not be 0.
            const uint64_t bytes = std::max<uint64_t>(info.flat_user_data.size() * 4, 4);
            if (FrameCapture::state != FrameCapture::kIdle)
                FrameCapture::Buffer(info.shader_hash, i, 0, flat, bytes);
            static const uint32_t zero = 0;
            VideoCore::StreamBuffer& stream = buffer_cache.GetStreamBuffer();
            uint64_t offset = stream.Copy(flat != nullptr ? flat : &zero, bytes, alignment);
            // The comparison reads the copy back through the mapping; without one the fresh offset
            // is used as it is.
            if (!stream.MappedSpan().empty())
                offset = RepeatCopy(bindings.binding, stream, offset, alignment, stream.MappedSpan().data() + offset,
                                    static_cast<uint32_t>(bytes));
            WriteBuffer(bindings, {stream.Handle(), offset, bytes});
            break;
        }
        case Shader::BufferType::BdaPagetable: {
            const VideoCore::Buffer& table = buffer_cache.GetBdaPageTable();
            WriteBuffer(bindings, {table.Handle(), 0, table.SizeBytes()});
            break;
        }
        case Shader::BufferType::FaultBuffer: {
            const VideoCore::Buffer& faults = buffer_cache.GetFaultManager().GetFaultBuffer();
            WriteBuffer(bindings, {faults.Handle(), 0, faults.SizeBytes()});
            break;
        }
        case Shader::BufferType::GdsBuffer: {
            VideoCore::Buffer& gds = buffer_cache.GetGdsBuffer();
            barriers_pending |= runtime.IsBufferAccessed(&gds, 0, gds.SizeBytes(), false);
            WriteBuffer(bindings, {gds.Handle(), 0, gds.SizeBytes()});
            break;
        }
        case Shader::BufferType::SharedMemory: {
            // Device-local scratch sized on demand and zeroed by the GPU before the dispatch reads it.
            const auto block = ComputeBlock();
            // A 9-bit count of 512-byte units per group: a field of 8 means 4096 bytes. Multiplied
            // by the three group counts, a dispatch of 4 x 4 x 1 groups needs 65536 bytes.
            const uint64_t lds = ((block[0x13] >> 15) & 0x1FF) * 512ull;
            const uint64_t bytes = uint64_t{block[1]} * block[2] * block[3] * lds;
            const vk::Buffer buffer = Scratch(bytes);
            // Scratch gives no buffer for 0 bytes and for sizes above its limit. The binding is
            // then null, but it still takes its number.
            if (!buffer) {
                WriteBuffer(bindings, null_buffer);
                break;
            }
            WriteBuffer(bindings, {buffer, 0, bytes});
            break;
        }
        case Shader::BufferType::ClipPlanes: {
            const AmdGpu::Regs& regs = Regs();
            // With none of the six enable bits set there is nothing to upload, so the null buffer
            // stands in.
            if ((regs[kClipControl] & 0x3F) == 0) {
                WriteBuffer(bindings, null_buffer);
                break;
            }
            // Copied at each bind, because the registers may change before the next draw while the
            // GPU still reads this draw's planes.
            const uint64_t offset =
                buffer_cache.GetStreamBuffer().Copy(&regs.reg_array[kClipPlanes], 96, alignment);
            WriteBuffer(bindings, {buffer_cache.GetStreamBuffer().Handle(), offset, 96});
            break;
        }
        default:
            UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<uint32_t>(resource.buffer_type));
        }
    }
}

// Turns one guest buffer descriptor into a binding: works out its range, clamps it to mapped
// memory, obtains the host buffer, and then binds from an aligned offset with the remainder passed
// in the push data. It also notes the access for ResetBindings and whether a barrier is needed
// first. Empty, null and unmapped ranges bind the null buffer.
void Rasterizer::Gpu::BindGuestBuffer(const Shader::Info& info, const PreparedStage* prepared, uint32_t index,
                                      Shader::Backend::Bindings& bindings) {
    const Shader::BufferResource& resource = info.buffers[index];
    const AmdGpu::Buffer sharp =
        prepared != nullptr ? prepared->buffers[index] : AmdGpu::Buffer{resource.GetSharpWords(info)};
    const uint64_t address = sharp.BaseAddress();
    const uint32_t stride = Stride(sharp);
    // A stride of 16 with 100 records is 1600 bytes; a stride of 0 makes the records count bytes,
    // so 100 records are 100 bytes.
    const uint32_t size = std::max(stride, 1u) * sharp.words[2];
    NoteCameraBlock(address, size);
    CameraDebug(gbuffer_draw, info, index, "sharp", size);
    const bool capturing = FrameCapture::state != FrameCapture::kIdle;
    if (capturing && address != 0 && info.sw_stage == Shader::SwStage::Vertex && CameraMotionEnabled()) {
        // Starts zeroed, so a buffer shorter than 16 bytes shows 0 for the values it does not
        // have.
        std::array<float, 4> first{};
        Core::MemoryManager::Instance().CopySparseMemory(address, first.data(), std::min<uint32_t>(size, 16));
        FrameCapture::Note(fmt::format("\n  gb vs {:08x} slot {} at {:#x} size {} stride {}: {:g} {:g} {:g} {:g}",
                                       static_cast<uint32_t>(info.shader_hash), index, address, size, stride,
                                       first[0], first[1], first[2], first[3]));
    }
    if (address == 0 || size == 0) {
        WriteBuffer(bindings, {{}, 0, vk::WholeSize});
        return;
    }
    const uint64_t clamped = Core::MemoryManager::Instance().ClampRangeSize(address, size);
    if (clamped != size)
        LOG_ERROR("Render", "Clamped size from {} to {} for stage {:#x}", size, clamped, info.shader_hash);
    // Nothing of the range is mapped. This is a separate case from the null descriptor above,
    // because the address and size were valid numbers.
    if (clamped == 0) {
        WriteBuffer(bindings, {{}, 0, vk::WholeSize});
        return;
    }
    // Guest memory lies at its own address in the process.
    if (capturing)
        FrameCapture::Buffer(info.shader_hash, index, address, reinterpret_cast<const void*>(address), clamped);
    const uint32_t bytes = static_cast<uint32_t>(clamped);
    // A named local, so that it is still in scope when ObtainBuffer runs below.
    const VideoCore::ResidencyTag residency{resource.is_written ? "shader-rw" : "shader-ro"};
    if (clamped >= kLargeBinding) {
        static std::atomic<uint32_t> large_bindings{0};
        // Relaxed order is enough, since the counter only limits the number of lines and guards no
        // other data.
        if (large_bindings.fetch_add(1, std::memory_order_relaxed) < 40) {
            const auto block = ComputeBlock();
            std::printf("VRAM: large buffer binding %#llx size %llu MiB written %d formatted %d stage %#llx stride %u "
                        "records %u cs groups %u threads %u prepared %d\n",
                        static_cast<unsigned long long>(address), static_cast<unsigned long long>(clamped >> 20),
                        resource.is_written, resource.is_formatted,
                        static_cast<unsigned long long>(info.shader_hash), stride, sharp.words[2],
                        block[1] * block[2] * block[3], block[7] & 0xFFFF, prepared != nullptr);
        }
    }
    VideoCore::written_binding_source = {"shader", info.shader_hash};
    auto ref = buffer_cache.ObtainBuffer(address, bytes, resource.is_written, resource.is_formatted);
    // A read-only range served from the stream buffer is a fresh copy: its guest bytes decide whether an earlier
    // copy serves (the copy itself may still be queued).
    if (!resource.is_written && bytes <= kRepeatBytes && ref.buffer == &buffer_cache.GetStreamBuffer()) {
        Core::MemoryManager::Instance().CopySparseMemory(address, repeat_scratch.data(), bytes);
        // An alignment of 1 accepts any earlier offset, because the remainder is worked out
        // afterwards from whichever offset comes back. This must therefore stay ahead of the
        // calculation below.
        ref.offset = RepeatCopy(bindings.binding, *ref.buffer, ref.offset, 1, repeat_scratch.data(), bytes);
    }
    const uint64_t alignment = instance.GetMinStorageBufferOffsetAlignment();
    // Vulkan wants storage buffer offsets to be multiples of the device's alignment, while guest
    // addresses need not be. With an offset of 0x1234 and an alignment of 256, the remainder is
    // 0x34: the binding starts at 0x1200, is 52 bytes longer, and the shader adds the 52 from the
    // push data.
    const uint64_t rem = ref.offset % alignment;
    if (rem % 4 != 0)
        LOG_WARNING("Render.Vulkan", "Buffer binding in shader {:#x} isn't dword aligned", info.shader_hash);
    push_data.AddOffset(bindings.buffer_slot, static_cast<uint32_t>(rem));
    // Notes the range the shader really uses, without the bytes added for alignment. ResetBindings
    // hands it to the runtime later.
    buffer_accesses.push_back({ref.buffer, ref.offset, bytes, resource.is_written});
    // The shader may change memory that images also cover, so the texture cache has to learn of
    // it.
    if (resource.is_written)
        texture_cache.InvalidateMemoryFromGPU(address, bytes, false);
    // Combined with the old value, not assigned: a barrier that an earlier resource asked for must
    // survive a later one that needs none.
    barriers_pending |= runtime.IsBufferAccessed(ref.buffer, ref.offset, bytes, resource.is_written);
    WriteBuffer(bindings, {ref.buffer->Handle(), ref.offset - rem, bytes + rem});
}

// Prints each combination of shader, buffer index and size once, until the number of lines given
// by the switch is used up. With no switch, or one that does not start with a number, the budget
// is 0 and nothing is printed.
void Rasterizer::Gpu::CameraDebug(bool enabled, const Shader::Info& info, uint32_t index, const char* source,
                                  uint32_t size) {
    static int64_t budget = [] {
        const char* value = Common::Switch("ZELTOR_CAMERA_DEBUG");
        return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
    }();
    if (!enabled || budget <= 0)
        return;
    static std::unordered_set<uint64_t> seen;
    // The size and index are mixed into the hash's upper bits. Two different buffers could share a
    // key, which would cost no more than one debug line.
    const uint64_t key = (uint64_t{size} << 40) ^ (uint64_t{index} << 32) ^ info.shader_hash;
    if (!seen.insert(key).second)
        return;
    // Spent only on new combinations, so repeated draws do not use up the budget.
    --budget;
    std::printf("Camera debug: stage %u hash %08llx buffer %u %s size %u\n", static_cast<uint32_t>(info.sw_stage),
                static_cast<unsigned long long>(info.shader_hash), index, source, size);
}

bool Rasterizer::Gpu::CameraMotionEnabled() const {
    return upscaler_set != nullptr && upscaler_set->camera.enabled;
}

// Returns the offset of an earlier copy with the same bytes, or `offset` if there is none. Reusing
// the old offset keeps the descriptor identical from draw to draw, which is what lets
// DescriptorsPushed find that nothing has changed. The new copy has already been made by then; it
// is simply not bound.
uint64_t Rasterizer::Gpu::RepeatCopy(uint32_t binding, const VideoCore::Buffer& buffer, uint64_t offset,
                                     uint64_t alignment, const uint8_t* bytes, uint32_t size) {
    // Sizes above kRepeatBytes would not fit the kept bytes, and comparing them would cost more.
    if (size == 0 || size > kRepeatBytes)
        return offset;
    // One kept copy per slot. Bindings whose numbers are equal modulo kRepeatSlots replace each
    // other's copy, which loses a reuse but not correctness, as the content is compared below.
    RepeatedCopy& kept = repeated_copies[binding % kRepeatSlots];
    const uint64_t tick = scheduler.CurrentTick();
    // The tick limits reuse to copies made for the current submission. The alignment is checked
    // again because BindGuestBuffer stores offsets with an alignment of 1, and a caller that binds
    // the offset directly cannot use all of them. The byte comparison comes last, as the dearest
    // test.
    if (kept.buffer == &buffer && kept.tick == tick && kept.size == size && kept.offset % alignment == 0 &&
        std::memcmp(kept.bytes.data(), bytes, size) == 0)
        return kept.offset;
    kept.buffer = &buffer;
    kept.offset = offset;
    kept.tick = tick;
    kept.size = size;
    std::memcpy(kept.bytes.data(), bytes, size);
    return offset;
}

// True when the descriptors gathered for this draw equal the ones NotePushed recorded. The
// handles, offsets and layouts themselves are compared, since the pointers in the writes lead into
// lists that are refilled on each bind.
bool Rasterizer::Gpu::DescriptorsPushed(const Pipeline& pipeline) const {
    const PushedWrites& last = pushed_writes;
    // Pushed descriptors are state of a command buffer, so a new tick or pass rules out a match,
    // as does another pipeline layout. The equal write counts also keep the index into last.writes
    // in range below.
    if (!pipeline.UsesPushDescriptors() || pipeline.GetLayout() != last.layout ||
        scheduler.CurrentTick() != last.tick || !scheduler.IsRendering() || scheduler.PassSerial() != last.pass ||
        SceneGeneration() != last.scene_generation || write_list.size() != last.writes.size())
        return false;
    // Running positions in the flattened lists. Image writes with 1, 3 and 1 descriptors start at
    // positions 0, 1 and 4.
    size_t buffer = 0, image = 0;
    for (size_t i = 0; i < write_list.size(); ++i) {
        const vk::WriteDescriptorSet& write = write_list[i];
        const vk::WriteDescriptorSet& pushed = last.writes[i];
        // Equal counts, and info pointers present in both or in neither, mean that the running
        // positions advance just as they did when the lists were filled. A write with a texel
        // buffer view is not compared in depth and counts as changed.
        if (write.dstBinding != pushed.dstBinding || write.dstArrayElement != pushed.dstArrayElement ||
            write.descriptorCount != pushed.descriptorCount || write.descriptorType != pushed.descriptorType ||
            (write.pBufferInfo != nullptr) != (pushed.pBufferInfo != nullptr) ||
            (write.pImageInfo != nullptr) != (pushed.pImageInfo != nullptr) || write.pTexelBufferView != nullptr)
            return false;
        for (uint32_t n = 0; write.pBufferInfo != nullptr && n < write.descriptorCount; ++n, ++buffer) {
            const vk::DescriptorBufferInfo& a = write.pBufferInfo[n];
            const vk::DescriptorBufferInfo& b = last.buffers[buffer];
            if (a.buffer != b.buffer || a.offset != b.offset || a.range != b.range)
                return false;
        }
        for (uint32_t n = 0; write.pImageInfo != nullptr && n < write.descriptorCount; ++n, ++image) {
            const vk::DescriptorImageInfo& a = write.pImageInfo[n];
            const vk::DescriptorImageInfo& b = last.images[image];
            if (a.sampler != b.sampler || a.imageView != b.imageView || a.imageLayout != b.imageLayout)
                return false;
        }
    }
    return true;
}

void Rasterizer::Gpu::NotePushed(const Pipeline& pipeline) {
    PushedWrites& last = pushed_writes;
    // Outside a pass, or without push descriptors, the null layout is kept. A real pipeline layout
    // does not equal it, so the next DescriptorsPushed call returns false.
    last.layout = pipeline.UsesPushDescriptors() && scheduler.IsRendering() ? pipeline.GetLayout()
                                                                            : vk::PipelineLayout{};
    last.tick = scheduler.CurrentTick();
    last.pass = scheduler.PassSerial();
    last.scene_generation = SceneGeneration();
    // The copied writes still point into buffer_infos and image_infos, which the next bind clears.
    // What they point at is therefore copied as well, and the old pointers are later only tested
    // for null.
    last.writes.assign(write_list.begin(), write_list.end());
    last.buffers.clear();
    last.images.clear();
    for (vk::WriteDescriptorSet& write : last.writes) {
        if (write.pBufferInfo != nullptr)
            last.buffers.insert(last.buffers.end(), write.pBufferInfo, write.pBufferInfo + write.descriptorCount);
        if (write.pImageInfo != nullptr)
            last.images.insert(last.images.end(), write.pImageInfo, write.pImageInfo + write.descriptorCount);
    }
}

// Gives a zeroed device-local buffer of at least `bytes`, or a null handle for 0 bytes and for
// more than kMaxScratchBytes. One buffer serves all dispatches; it grows when a larger size is
// asked for and does not shrink.
vk::Buffer Rasterizer::Gpu::Scratch(uint64_t bytes) {
    if (bytes == 0)
        return {};
    if (bytes > kMaxScratchBytes) {
        SkipOnce("shared memory bound as storage above 64 MiB (refused; bound as the null buffer)");
        return {};
    }
    if (scratch == nullptr || scratch_size < bytes) {
        // The smaller buffer may still be in use by recorded dispatches: they finish before it goes.
        if (scratch != nullptr) {
            // Queued barriers are flushed first so that they are part of the work that Finish
            // submits and waits for.
            runtime.FlushBarriers();
            scheduler.Finish();
        }
        // At least 64 KiB, so that small requests do not each cause a wait and a new allocation: a
        // first request of 4096 bytes still creates 65536.
        scratch_size = std::max<uint64_t>(bytes, 64 << 10);
        scratch = std::make_unique<VideoCore::Buffer>(instance, 0, scratch_size, VideoCore::MemoryType::DeviceLocal,
                                                      "shared memory scratch");
    }
    // Cleared on each call, also when the buffer is reused, since it holds what the previous
    // dispatch left. Vulkan fills whole dwords, hence the rounding up: 4097 would become 4100.
    runtime.FillBuffer(scratch.get(), 0, (bytes + 3) & ~3ull, 0);
    runtime.FlushBarriers();
    buffer_accesses.push_back({scratch.get(), 0, static_cast<uint32_t>(bytes), true});
    // The dispatch must not read the buffer before the fill has finished, so a barrier is asked
    // for without checking.
    barriers_pending = true;
    return scratch->Handle();
}

// Whether the textures of this pipeline may be bound on the helper thread. The answer must be
// known before BindResources lays out any stage, because the forked path works out the numbers of
// later stages before the textures are bound.
bool Rasterizer::Gpu::HelperEligible(const Pipeline& pipeline) const {
    // Bits that switch the helper off: its own, and the texture-binding shortcuts it stands beside.
    constexpr uint64_t kNoHelper = kNoTextureHelperBit | kNoImageMemosBit | kNoUpToDateFastPathBit;
    if (!bind_helper.Enabled() || pipeline.IsCompute() || FrameCapture::state != 0 ||
        (Common::GuestMemory::DisabledOptimizations() & kNoHelper) != 0)
        return false;
    // Every image of a helper task takes one binding, so that the task's bindings are known before it runs; a
    // written guest buffer could invalidate images the helper is binding.
    for (const Shader::Info* info : pipeline.GetStages()) {
        if (info == nullptr)
            continue;
        for (const Shader::ImageResource& image : info->images)
            if (image.mip_binding != 0)
                return false;
        for (const Shader::BufferResource& buffer : info->buffers)
            if (buffer.buffer_type == Shader::BufferType::Guest && buffer.is_written)
                return false;
    }
    return true;
}

// Prints the share of binds the helper took, and its cycles, when frame statistics are on. It
// leaves at once on most calls: the clock is read only when the count of binds reaches a multiple
// of 1024, and a line needs five seconds since the last one.
void Rasterizer::Gpu::HelperStats() {
    static const bool on = Common::Switch("ZELTOR_FRAME_STATS") != nullptr;
    const uint64_t binds = binds_parallel + binds_partly + binds_serial;
    if (!on || binds == 0 || binds % 1024 != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - helper_report < std::chrono::seconds(5))
        return;
    helper_report = now;
    // At least 1, so that a period with only serial binds does not divide by zero.
    const double forks = static_cast<double>(std::max<uint64_t>(1, binds_parallel + binds_partly));
    std::printf("Texture helper: %llu binds in parallel, %llu partly, %llu serial; per fork %.0f cycles helper task, "
                "%.0f cycles GPU thread wait\n",
                static_cast<unsigned long long>(binds_parallel), static_cast<unsigned long long>(binds_partly),
                static_cast<unsigned long long>(binds_serial),
                static_cast<double>(bind_helper.helper_cycles.exchange(0)) / forks,
                static_cast<double>(bind_helper.wait_cycles) / forks);
    bind_helper.wait_cycles = 0;
    // Reset only after a line was printed; until then the totals go on through 1024, 2048 and so
    // forth.
    binds_parallel = binds_partly = binds_serial = 0;
}

// Body of the helper thread, started by BindResources through Fork with the Gpu as its argument.
// It binds the tasks in order and returns at the first one it cannot finish, leaving that one and
// all later ones to the recording thread.
void Rasterizer::Gpu::RunTextureTask(void* argument) {
    Gpu& gpu = *static_cast<Gpu*>(argument);
    // The recording thread waits for this task: the helper binds on its behalf.
    SetGpuSideThread(true);
    for (size_t index = 0; index < gpu.texture_tasks.size(); ++index) {
        TextureTask& task = gpu.texture_tasks[index];
        // The recording thread binds a task the helper does not finish from its first binding: the helper works
        // on copies of the task's counters and takes back the entries it appended.
        Shader::Backend::Bindings bindings = task.bindings;
        uint32_t write_index = task.write_index;
        // The list lengths before this task, to which the handler below cuts them back. Entries of
        // earlier tasks stay, as their writes are already complete.
        const size_t infos = gpu.image_infos.size();
        const size_t touched = gpu.touched_images.size();
        try {
            // Asked before this task appends anything, so returning here needs no clean-up.
            if (!gpu.TexturesBindableOnHelper(*task.info, task.prepared))
                return;
            gpu.BindTextures(*task.info, task.prepared, bindings, write_index, gpu.helper_barriers, true);
        } catch (const std::exception&) {
            // A full list: the recording thread binds this task and the rest.
            gpu.image_infos.resize(infos);
            gpu.touched_images.resize(touched);
            return;
        }
        // Moved on only once the task is completely bound, so the count covers finished tasks
        // alone. The recording thread reads it after the join.
        gpu.tasks_done = static_cast<uint32_t>(index + 1);
    }
}

// Part of what DescriptorsPushed compares. Without scene targets it stays 0 and does not affect
// the result.
uint64_t Rasterizer::Gpu::SceneGeneration() const {
    return scene_targets != nullptr ? scene_targets->Generation() : 0;
}

bool Rasterizer::Gpu::BoundOnRecordingThread(const VideoCore::Image& image) const {
    // Scene proxies are made, filled and transitioned as they are bound, which only the recording thread does.
    return scene_targets != nullptr && !scene_targets->Copying() && scene_targets->Proxied(image.uid);
}

// Ends a command's bindings: image marks are cleared and the gathered buffer accesses go to the
// runtime. `recorded` says whether the command really reached the command buffer; DropBindings
// passes false, so that targets of a failed draw are not marked as written by the GPU.
void Rasterizer::Gpu::ResetBindings(bool is_compute, bool recorded) {
    for (const Common::SlotId id : touched_images) {
        // An image may have been freed after it was touched, and its slot must not be read then.
        if (!texture_cache.IsAllocated(id))
            continue;
        VideoCore::Image& image = texture_cache.GetImage(id);
        // Has to look at the binding flags before they are cleared below.
        if (recorded && (image.binding_flags & VideoCore::IsTarget) != 0)
            image.flags |= VideoCore::GpuWritten;
        texture_cache.TouchImage(image);
        image.binding_flags = 0;
    }
    // The accesses do not say which graphics stage made them, so a draw reports them for all
    // graphics stages.
    const vk::PipelineStageFlags2 stage =
        is_compute ? vk::PipelineStageFlagBits2::eComputeShader : vk::PipelineStageFlagBits2::eAllGraphics;
    // Reported after the command and not while binding, so that the IsBufferAccessed checks made
    // during binding compare with earlier work and not with this command's own buffers.
    for (const BufferAccess& access : buffer_accesses) {
        vk::AccessFlags2 flags = vk::AccessFlagBits2::eShaderRead;
        if (access.written)
            flags |= vk::AccessFlagBits2::eShaderWrite;
        runtime.AccessBuffer(access.buffer, access.offset, access.size, stage, flags);
    }
    touched_images.clear();
    buffer_accesses.clear();
    // barriers_pending stays: a draw skipped after its transitions leaves them queued, and the next draw finds
    // its images already in the queued state, so only the flag tells it to flush them.
    feedback_loop = false;
}

// Cleans up after a command that failed part of the way through binding, so that the next one does
// not find its half-filled lists or image marks.
void Rasterizer::Gpu::DropBindings(bool is_compute) {
    // The images the failed texture binding was working on lose their marks; they may not be touched yet.
    for (const ImageBinding& binding : image_bindings) {
        if (!binding.id || !texture_cache.IsAllocated(binding.id))
            continue;
        VideoCore::Image& image = texture_cache.GetImage(binding.id);
        texture_cache.TouchImage(image);
        // Clears the low four mark bits of images that may not be in touched_images. Those that
        // are get all their marks cleared in ResetBindings.
        image.binding_flags &= ~0xFu;
    }
    image_bindings.clear();
    binding_entries.clear();
    texture_tasks.clear();
    current_prepared = nullptr;
    // The buffer accesses gathered so far are reported as if the command had run: a record too many costs a
    // barrier, one too few could leave the copy engine's next work on those ranges unordered.
    ResetBindings(is_compute, false);
    begin_memo.valid = false;
    begin_memo.candidate = false;
}

// ---- Vertex and index buffers ----------------------------------------------------------------------------------

void Rasterizer::Gpu::BindVertexBuffers(const GraphicsPipeline& pipeline, const PreparedDraw* prepared) {
    // Fills vertex_buffers and vertex_offsets, indexed by attribute location. They stay empty when
    // the pipeline reads no attributes or none of its buffers can be bound.
    vertex_buffers.clear();
    vertex_offsets.clear();
    const auto& fetch = pipeline.GetFetchShader();
    const Shader::Info* vs = pipeline.GetStages()[3];
    const bool dynamic = instance.IsVertexInputDynamicStateSupported();
    if (!fetch.has_value() || vs == nullptr || fetch->attributes.empty()) {
        // A pipeline with dynamic vertex input needs it set even when it reads no attributes.
        if (dynamic)
            scheduler.Record([](vk::CommandBuffer cmdbuf) { cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr); });
        return;
    }
    // The vertex inputs draw preparation computed, while they stand for this fetch shader.
    const PreparedVertexInputs* inputs = prepared != nullptr ? &prepared->vertex_inputs : nullptr;
    // Prepared inputs are used only with dynamic vertex input, and only if they were made for the
    // same number of attributes. Otherwise the pointer is cleared, and everything below takes the
    // path that reads the descriptors and builds the ranges itself.
    if (inputs != nullptr &&
        (!inputs->valid || !dynamic || inputs->num_attributes != fetch->attributes.size() ||
         FrameCapture::state != FrameCapture::kIdle ||
         (Common::GuestMemory::DisabledOptimizations() & kNoPreparedStagesBit) != 0))
        inputs = nullptr;
    // One binding per attribute location, numbered from 0: a location without an attribute binds the null buffer.
    uint32_t highest = 0;
    for (const Shader::Gcn::VertexAttribute& attribute : fetch->attributes)
        highest = std::max<uint32_t>(highest, attribute.attribute_index + 1u);
    // Sized by the highest location, not by the number of attributes: locations 0 and 2 give three
    // entries, and entry 1 is filled from the fallback further down.
    vertex_buffers.resize(std::min<uint32_t>(highest, 32));
    vertex_offsets.resize(vertex_buffers.size());
    boost::container::static_vector<AmdGpu::Buffer, 32> sharps;
    for (size_t i = 0; i < fetch->attributes.size(); ++i)
        sharps.push_back(inputs != nullptr ? inputs->buffers[i] : fetch->attributes[i].GetSharp(*vs));
    // Same rule as for storage buffers: a stride of 0 makes the records count bytes.
    const auto size_of = [](const AmdGpu::Buffer& sharp) { return std::max(Stride(sharp), 1u) * sharp.words[2]; };
    // The guest ranges, merged where they touch or overlap: buffers side by side share one lookup.
    struct Range {
        uint64_t begin = 0, end = 0;
        const VideoCore::Buffer* buffer = nullptr;
        uint64_t offset = 0;
        uint64_t mapped = 0;  // bytes from begin that are mapped
    };
    boost::container::static_vector<Range, 32> ranges;
    if (inputs != nullptr) {
        for (uint32_t r = 0; r < inputs->num_ranges; ++r)
            ranges.push_back({inputs->ranges[r].base, inputs->ranges[r].end});
    } else {
        for (const AmdGpu::Buffer& sharp : sharps)
            if (sharp.BaseAddress() != 0 && size_of(sharp) != 0)
                ranges.push_back({sharp.BaseAddress(), sharp.BaseAddress() + size_of(sharp)});
        // Merging looks only at the previous range, so the ranges must be in order of their start.
        // [0x1000, 0x1400), [0x1400, 0x1800) and [0x2000, 0x2100) become [0x1000, 0x1800) and
        // [0x2000, 0x2100).
        std::sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.begin < y.begin; });
        size_t merged = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (merged != 0 && ranges[merged - 1].end >= ranges[i].begin)
                ranges[merged - 1].end = std::max(ranges[merged - 1].end, ranges[i].end);
            else
                ranges[merged++] = ranges[i];
        }
        ranges.resize(merged);
    }
    const VideoCore::ResidencyTag residency{"vertex"};
    for (Range& range : ranges) {
        // Static sizes are clamped to what is mapped.
        range.mapped = Core::MemoryManager::Instance().ClampRangeSize(range.begin, range.end - range.begin);
        // The range keeps its null buffer, by which the attributes inside it are passed over
        // later.
        if (range.mapped == 0)
            continue;
        const uint32_t bytes = static_cast<uint32_t>(range.mapped);
        const auto ref = buffer_cache.ObtainBuffer(range.begin, bytes, false, false);
        barriers_pending |= runtime.IsBufferAccessed(ref.buffer, ref.offset, bytes, false);
        range.buffer = ref.buffer;
        range.offset = ref.offset;
        buffer_accesses.push_back({ref.buffer, ref.offset, bytes, false});
    }
    const bool note = FrameCapture::state != FrameCapture::kIdle && gbuffer_draw;
    size_t next_index = 0;  // into the prepared range indices: one per buffer with a base and a size
    for (size_t i = 0; i < fetch->attributes.size(); ++i) {
        const AmdGpu::Buffer& sharp = sharps[i];
        const uint64_t address = sharp.BaseAddress();
        const uint32_t size = size_of(sharp);
        if (note)
            FrameCapture::Note(fmt::format("\n  gb vb at {:#x} size {} stride {}", address, size, Stride(sharp)));
        if (address == 0 || size == 0)
            continue;
        size_t r = 0;
        if (inputs != nullptr)
            r = inputs->range_index[next_index++];
        else
            while (r < ranges.size() && !(ranges[r].begin <= address && address < ranges[r].end))
                ++r;
        const uint32_t location = fetch->attributes[i].attribute_index;
        // An attribute can lie in the unmapped tail of a merged range. With a range from 0x1000 of
        // which 0x800 bytes are mapped, one at 0x1900 is 0x900 bytes in and is left out.
        if (r >= ranges.size() || ranges[r].buffer == nullptr || address - ranges[r].begin >= ranges[r].mapped ||
            location >= vertex_buffers.size())
            continue;
        vertex_buffers[location] = ranges[r].buffer->Handle();
        // The buffer holds the whole merged range, so the attribute's distance from the range's
        // start is added to the range's offset.
        vertex_offsets[location] = ranges[r].offset + (address - ranges[r].begin);
    }
    // Locations left without a buffer read the first bound one: Vulkan needs a buffer for every binding drawn.
    vk::Buffer fallback{};
    vk::DeviceSize fallback_offset = 0;
    for (size_t i = 0; i < vertex_buffers.size(); ++i)
        if (vertex_buffers[i]) {
            fallback = vertex_buffers[i];
            fallback_offset = vertex_offsets[i];
            break;
        }
    if (!fallback) {
        vertex_buffers.clear();
        vertex_offsets.clear();
        return;
    }
    for (size_t i = 0; i < vertex_buffers.size(); ++i)
        if (!vertex_buffers[i]) {
            vertex_buffers[i] = fallback;
            vertex_offsets[i] = fallback_offset;
        }
    if (dynamic) {
        boost::container::static_vector<vk::VertexInputAttributeDescription2EXT, 32> attributes;
        boost::container::static_vector<vk::VertexInputBindingDescription2EXT, 32> bindings;
        if (inputs != nullptr) {
            // One binding for each attribute, so the same count serves both lists.
            attributes.assign(inputs->attributes, inputs->attributes + inputs->num_attributes);
            bindings.assign(inputs->bindings, inputs->bindings + inputs->num_attributes);
        } else {
            pipeline.GetVertexInputs(attributes, bindings, nullptr, Regs()[kInstanceStepRate0],
                                     Regs()[kInstanceStepRate0 + 1]);
        }
        // Captured by value, so that the recorded command does not depend on the lists of this
        // call.
        scheduler.Record([attributes, bindings](vk::CommandBuffer cmdbuf) {
            cmdbuf.setVertexInputEXT(static_cast<uint32_t>(bindings.size()), bindings.data(),
                                     static_cast<uint32_t>(attributes.size()), attributes.data());
        });
    }
}

// Works out the start of the index data and the size of an index from the registers. The base is
// 40 bits, with the top eight from the high register and bit 0 cleared: 0x12 and 0x34567801 give
// 0x1234567800. An offset of 10 then adds 20 bytes for 16-bit indices and 40 for 32-bit ones.
Rasterizer::Gpu::IndexRange Rasterizer::Gpu::IndexAddress(uint32_t index_offset) const {
    const AmdGpu::Regs& regs = Regs();
    const uint64_t base =
        (uint64_t{regs[AmdGpu::Reg::IndexBaseHi] & 0xFF} << 32) | (regs[AmdGpu::Reg::IndexBaseLo] & ~1u);
    const uint32_t index_size = (regs[kIndexType] & 3) != 0 ? 4 : 2;
    return {base, base + uint64_t{index_offset} * index_size, index_size};
}

// Leaves the buffer, offset and index type in members for the recording of the draw. False means
// that the draw must be skipped, and in that case no buffer has been obtained.
bool Rasterizer::Gpu::BindIndexBuffer(uint32_t index_offset) {
    const AmdGpu::Regs& regs = Regs();
    const IndexRange range = IndexAddress(index_offset);
    const uint64_t base = range.base;
    const uint32_t index_size = range.index_size;
    const uint64_t address = range.address;
    index_type = index_size == 4 ? vk::IndexType::eUint32 : vk::IndexType::eUint16;
    const uint32_t count = regs[AmdGpu::Reg::NumIndices];
    // A count of 0 is treated as one index, because IsMapped is false for an empty range and the
    // draw would be reported as unmapped.
    const uint32_t bytes = std::max(count, 1u) * index_size;
    // The base is tested for 0 separately from the address, since a null base plus an index offset
    // gives an address that is no longer 0. The whole range must be GPU-mapped, not just its
    // start.
    if (base == 0 || !owner.IsMapped(address, bytes)) {
        SkipOnce("indexed draw whose index buffer is not GPU-mapped");
        return false;
    }
    const VideoCore::ResidencyTag residency{"index"};
    const auto ref = buffer_cache.ObtainBuffer(address, bytes, false, false);
    barriers_pending |= runtime.IsBufferAccessed(ref.buffer, ref.offset, bytes, false);
    index_buffer = ref.buffer->Handle();
    index_offset_bytes = ref.offset;
    buffer_accesses.push_back({ref.buffer, ref.offset, bytes, false});
    return true;
}

}  // namespace Vulkan
