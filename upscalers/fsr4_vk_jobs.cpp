// The back end's second half: the SPIR-V layout check of each module against the fixed binding table of its
// module index, one compute pipeline per module, the job queue, and the recording of jobs with their descriptor
// sets, barriers and optional timestamps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/switches.h"
#include "upscalers/fsr4_vk_context.h"

namespace Fsr4Vk {
namespace {

// Marks a binding that a module may not use. It never equals a type that reflection finds, so
// ExpectedType can return it to have the binding refused.
constexpr VkDescriptorType kNone = VK_DESCRIPTOR_TYPE_MAX_ENUM;
// Caps the id bound read from a module's header, which sizes the IdInfo array: at most 1,048,576
// entries, however large the value in the file.
constexpr uint32_t kMaxIdBound = 1u << 20;
constexpr uint32_t kSamplerBinding = 35;
constexpr uint32_t kWriteBufferBinding = 32;
// Storage image j of a job goes to binding 21 + j, so 13 of them reach from 21 to 33. Binding 32
// lies inside that range, which is why the code that picks types tests it separately.
constexpr uint32_t kStorageImageBase = 21;
constexpr uint32_t kConstantBinding0 = 43;
constexpr uint32_t kConstantBinding1 = 34;

// Splits the modules into two descriptor shapes: 0 and 13 to 15 take images, constants and a
// sampler, while 1 to 12 take only four storage buffers. There is no upper limit here, so
// ExpectedType tests for indices above 15 itself.
bool IsFull(uint32_t module) {
    return module == 0 || module >= 13;
}

// What the walk over a module's instructions keeps per result id.
enum class IdKind : uint8_t { None, Image, Sampler, SampledImage, Array, Struct, Pointer, Variable };
// Decorations come before type and variable declarations in SPIR-V, so an entry may receive its
// binding and set before its kind is known. The two groups of fields are therefore filled
// independently.
struct IdInfo {
    IdKind kind = IdKind::None;
    uint32_t operand = 0;  // image: Sampled; array or pointer: element; variable: type
    uint32_t storage = 0;  // variable: storage class
    bool buffer_block = false;
    bool has_binding = false;
    bool has_set = false;
    uint32_t binding = 0;
    uint32_t set = 0;
};

// Vulkan returns a null pointer for a device command whose extension was not enabled, so the
// lookup doubles as the feature test.
bool PipelineStatsAvailable(VkDevice device) {
    return Vk().vkGetDeviceProcAddr(device, "vkGetPipelineExecutableStatisticsKHR") != nullptr;
}

// Prints the statistics of the pipeline's first executable on one line. It needs a pipeline
// created with the capture flag, which BuildPipeline sets under the same `stats` condition that
// leads here.
void PrintPipelineStats(const Context& c, uint32_t module, VkPipeline pipeline) {
    const auto get = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
        Vk().vkGetDeviceProcAddr(c.device, "vkGetPipelineExecutableStatisticsKHR"));
    if (!get)
        return;
    const VkPipelineExecutableInfoKHR info{.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR,
                                           .pipeline = pipeline,
                                           .executableIndex = 0};
    uint32_t count = 0;
    if (get(c.device, &info, &count, nullptr) != VK_SUCCESS || count == 0)
        return;
    VkPipelineExecutableStatisticKHR stats[64];
    // At most 64 entries fit the stack array; the clamped count is also passed to the second query
    // as the array's capacity.
    count = std::min<uint32_t>(count, 64);
    // Vulkan requires sType to be set in each output element before the call.
    for (uint32_t i = 0; i < count; ++i)
        stats[i] = VkPipelineExecutableStatisticKHR{.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR};
    // Only negative codes are errors. VK_INCOMPLETE is positive, so a list cut off at 64 entries
    // is still printed.
    if (get(c.device, &info, &count, stats) < 0)
        return;
    std::printf("FSR 4 pass %u:", module);
    // Signed and floating-point statistics are left out; only the boolean and unsigned 64-bit
    // formats are printed.
    for (uint32_t i = 0; i < count; ++i) {
        if (stats[i].format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR)
            std::printf(" %s=%u", stats[i].name, stats[i].value.b32);
        else if (stats[i].format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR)
            std::printf(" %s=%llu", stats[i].name, static_cast<unsigned long long>(stats[i].value.u64));
    }
    std::printf("\n");
}

// Frees whatever part of the record exists, so it also serves a build that stopped halfway.
void DestroyRecord(Context& c, PipelineRecord& p) {
    const auto& vk = Vk();
    if (p.pipeline)
        vk.vkDestroyPipeline(c.device, p.pipeline, c.allocator);
    if (p.layout)
        vk.vkDestroyPipelineLayout(c.device, p.layout, c.allocator);
    if (p.set_layout)
        vk.vkDestroyDescriptorSetLayout(c.device, p.set_layout, c.allocator);
    // Clearing the record makes a second call do nothing and makes later pipeline checks see the
    // module as not built.
    p = PipelineRecord{};
}

// Fills the module's record step by step: reflected bindings, set layout, pipeline layout, then
// pipeline. An early return leaves the objects made so far in the record, and the caller must
// release them through DestroyPipelines.
uint32_t BuildPipeline(Context& c, uint32_t m, bool stats) {
    const ModuleCopy& module = c.modules[m];
    // SPIR-V is a stream of 32-bit words, so a byte size such as 4098 cannot be a module.
    if (module.size < 4 || module.size % 4 != 0)
        return kFsr4ErrorVulkan;
    Fsr4BindingLayout layout;
    if (reflectShaderLayout({module.code.get(), module.size, module.entry}, m, &layout) != VK_SUCCESS ||
        layout.count == 0)
        return kFsr4ErrorVulkan;
    // Reflection lists bindings in the order of their variable ids. Sorting makes the order in the
    // set layout depend on the binding numbers alone.
    std::sort(layout.bindings, layout.bindings + layout.count,
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    // The sampler is built into the set layout, so no descriptor is ever written for it.
    // WriteFullDs relies on this when it leaves binding 35 out of its completeness check.
    for (uint32_t i = 0; i < layout.count; ++i)
        if (layout.bindings[i].binding == kSamplerBinding)
            layout.bindings[i].pImmutableSamplers = &c.sampler;
    const auto& vk = Vk();
    PipelineRecord& p = c.pipelines[m];
    const VkDescriptorSetLayoutCreateInfo set_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                                   .bindingCount = layout.count,
                                                   .pBindings = layout.bindings};
    if (vk.vkCreateDescriptorSetLayout(c.device, &set_info, c.allocator, &p.set_layout) != VK_SUCCESS)
        return kFsr4ErrorVulkan;
    // RecordJob picks the descriptor writer by this flag.
    p.full = IsFull(m);
    // The writers consult this copy to skip bindings the shader does not declare; writing one that
    // is absent from the set layout would be invalid.
    std::memcpy(p.used, layout.used, sizeof(p.used));
    const VkPipelineLayoutCreateInfo layout_info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                                 .setLayoutCount = 1,
                                                 .pSetLayouts = &p.set_layout};
    if (vk.vkCreatePipelineLayout(c.device, &layout_info, c.allocator, &p.layout) != VK_SUCCESS)
        return kFsr4ErrorVulkan;
    const VkShaderModuleCreateInfo module_info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                               .codeSize = module.size,
                                               .pCode = module.code.get()};
    VkShaderModule shader = VK_NULL_HANDLE;
    if (vk.vkCreateShaderModule(c.device, &module_info, c.allocator, &shader) != VK_SUCCESS)
        return kFsr4ErrorVulkan;
    const VkComputePipelineCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
        .flags = stats ? VkPipelineCreateFlags{VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR} : 0u,
        .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                  .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                  .module = shader,
                  .pName = module.entry ? module.entry : "main"},
        .layout = p.layout,
    };
    const VkResult r = vk.vkCreateComputePipelines(c.device, VK_NULL_HANDLE, 1, &info, c.allocator, &p.pipeline);
    // A shader module is needed only while the pipeline is being created. Destroying it before the
    // result is examined covers both success and failure.
    vk.vkDestroyShaderModule(c.device, shader, c.allocator);
    if (r != VK_SUCCESS) {
        // A null handle keeps DestroyRecord from destroying a pipeline that was never made.
        p.pipeline = VK_NULL_HANDLE;
        return kFsr4ErrorVulkan;
    }
    if (stats)
        PrintPipelineStats(c, m, p.pipeline);
    return kFsr4Ok;
}

// An image entry of a full module: a resource that exists as an image with a view and, when registered from
// outside, carries the state bit its use needs.
const ResourceRecord* ImageEntry(const Context& c, int32_t index, uint32_t state_bit) {
    // The sign is tested before the cast, since -1 would otherwise turn into a huge unsigned
    // index.
    if (index < 0 || static_cast<uint32_t>(index) >= c.resource_count)
        return nullptr;
    const ResourceRecord& r = c.resources[index];
    // The state bit is asked only of external images; the context's own images pass whatever their
    // state field says.
    if (r.kind != kKindImage || !r.view || (r.external && !(r.state & state_bit)))
        return nullptr;
    return &r;
}

// Looks up a buffer the way ImageEntry looks up an image, but without a state test. Null covers a
// bad index, a resource of another kind and a missing handle.
const ResourceRecord* BufferEntry(const Context& c, int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= c.resource_count)
        return nullptr;
    const ResourceRecord& r = c.resources[index];
    return r.kind == kKindBuffer && r.buffer ? &r : nullptr;
}

// Collects the descriptor writes of one dispatch before any of them reaches Vulkan. The entries of
// `write` point into this object's own `image` and `buffer` arrays, so it must stay in place,
// uncopied, until Update has run.
struct Writes {
    struct Entry {
        KeptSet::Entry descriptor;
        uint32_t binding;
    };
    Entry entries[kFsr4Bindings];
    VkWriteDescriptorSet write[kFsr4Bindings];
    VkDescriptorImageInfo image[kFsr4Bindings];
    VkDescriptorBufferInfo buffer[kFsr4Bindings];
    // Indexed by binding number, unlike the other arrays, which are indexed by order of adding. It
    // has no initial value, so the code that makes a Writes clears it first.
    bool written[kFsr4Bindings];
    uint32_t count = 0;

    void Add(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, uint64_t handle, uint64_t offset,
             uint64_t range, bool external) {
        // Only a descriptor of the context's own resources may be held over to a later use of the set.
        entries[count] = {{handle, offset, range, static_cast<uint32_t>(type), !external}, binding};
        // Both info pointers are set here; Image and Buffer then null the one that does not apply
        // to their type.
        write[count] = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                        .dstSet = set,
                        .dstBinding = binding,
                        .descriptorCount = 1,
                        .descriptorType = type,
                        .pImageInfo = &image[count],
                        .pBufferInfo = &buffer[count]};
        written[binding] = true;
        ++count;
    }
    // The image information goes into slot `count` before Add advances the counter, so the entry
    // just made is found at count - 1 afterwards. The layout is GENERAL because RecordTransitions
    // brings images into it before the jobs run.
    void Image(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, const ResourceRecord& r) {
        image[count] = {VK_NULL_HANDLE, r.view, VK_IMAGE_LAYOUT_GENERAL};
        Add(set, binding, type, reinterpret_cast<uint64_t>(r.view), 0, 0, r.external);
        write[count - 1].pBufferInfo = nullptr;
    }
    // Offset and range belong to the descriptor's identity: the same constant buffer at another
    // offset counts as a different descriptor and is written again.
    void Buffer(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkBuffer b, uint64_t offset,
                uint64_t range, bool external) {
        buffer[count] = {b, offset, range};
        Add(set, binding, type, reinterpret_cast<uint64_t>(b), offset, range, external);
        write[count - 1].pImageInfo = nullptr;
    }
};

// Compares what the descriptors refer to and leaves out `held`, which the caller tests on both
// sides.
bool SameDescriptor(const KeptSet::Entry& a, const KeptSet::Entry& b) {
    return a.handle == b.handle && a.offset == b.offset && a.range == b.range && a.type == b.type;
}

// Writes the bindings of the set that do not already hold these descriptors of the context's own resources.
void Update(const Context& c, KeptSet& kept, Writes& w) {
    // Counts the writes that remain; they are packed to the front in place. With three entries of
    // which 0 and 2 changed, write[2] moves to write[1] and n ends at 2. Since n never exceeds k,
    // no unread entry is overwritten.
    uint32_t n = 0;
    for (uint32_t k = 0; k < w.count; ++k) {
        const Writes::Entry& e = w.entries[k];
        KeptSet::Entry& held = kept.bindings[e.binding];
        if (e.descriptor.held && held.held && SameDescriptor(held, e.descriptor))
            continue;
        // The `held` flag is copied too, so an external descriptor leaves the binding marked as
        // not held and the next use writes it again.
        held = e.descriptor;
        // The write keeps pointing at its own image or buffer information.
        w.write[n++] = w.write[k];
    }
    if (n > 0)
        Vk().vkUpdateDescriptorSets(c.device, n, w.write, 0, nullptr);
}

// Gathers the descriptors of a full module from the job. Entries for bindings the shader does not
// declare are ignored, while a declared binding left without a resource fails the job.
uint32_t WriteFullDs(const Context& c, const PipelineRecord& p, KeptSet& kept, const Fsr4Job& job) {
    const VkDescriptorSet set = kept.set;
    const auto& s = job.compute.state;
    // The limits match the binding table: 21 sampled images fill bindings 0 to 20, and 13 storage
    // images fill 21 to 33.
    if (!set || s.sampled_images > 21 || s.storage_images > 13 || s.write_buffers > 1 || s.read_buffers != 0 ||
        s.constant_blocks > 2)
        return kFsr4ErrorRange;
    Writes w;
    std::memset(w.written, 0, sizeof(w.written));
    for (uint32_t j = 0; j < s.sampled_images; ++j) {
        const int32_t index = job.compute.sampled_images[j];
        // An index of -1 means no resource was given. Skipping it is not yet an error; if the
        // shader does use the binding, the completeness check further down refuses the job.
        if (index == -1 || !p.used[j])
            continue;
        const ResourceRecord* r = ImageEntry(c, index, kFsr4StateComputeRead);
        if (!r)
            return kFsr4ErrorArgument;
        w.Image(set, j, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, *r);
    }
    for (uint32_t j = 0; j < s.storage_images; ++j) {
        const int32_t index = job.compute.storage_images[j];
        const uint32_t binding = kStorageImageBase + j;
        if (index == -1 || !p.used[binding])
            continue;
        const ResourceRecord* r = ImageEntry(c, index, kFsr4StateUnorderedAccess);
        if (!r)
            return kFsr4ErrorArgument;
        w.Image(set, binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, *r);
    }
    if (s.write_buffers == 1) {
        const ResourceRecord* r = BufferEntry(c, job.compute.write_buffers[0]);
        // The expected id agrees with the binding arithmetic: 21 + 11 = 32, the binding written
        // below. This is checked even when the shader does not use that binding.
        if (!r || s.write_buffer_bindings[0].resource_id != 11)
            return kFsr4ErrorArgument;
        if (p.used[kWriteBufferBinding])
            w.Buffer(set, kWriteBufferBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, r->buffer, 0, VK_WHOLE_SIZE,
                     r->external);
    }
    // The first constant block goes to binding 43 and the second to 34, so the order of the job's
    // blocks matters, not the order of the binding numbers.
    const uint32_t constant_bindings[2] = {kConstantBinding0, kConstantBinding1};
    for (uint32_t k = 0; k < s.constant_blocks; ++k) {
        if (!p.used[constant_bindings[k]])
            continue;
        const Fsr4ConstantBlock& block = job.compute.constant_blocks[k];
        if (block.size == 0 || block.offset > kFsr4ConstantBufferBytes ||
            block.offset + block.size > kFsr4ConstantBufferBytes)
            return kFsr4ErrorSize;
        // The constant buffer belongs to the context, hence `false`: a set that already has this
        // offset and size at the binding is not written again.
        w.Buffer(set, constant_bindings[k], VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, c.constant_buffer, block.offset,
                 block.size, false);
    }
    // A dispatch must not read a binding that was never written, so each declared binding except
    // the built-in sampler needs an entry by now.
    for (uint32_t b = 0; b < kFsr4Bindings; ++b)
        if (p.used[b] && b != kSamplerBinding && !w.written[b])
            return kFsr4ErrorArgument;
    if (w.count == 0)
        return kFsr4ErrorArgument;
    // Kept descriptors change only after all checks have passed, so a refused job leaves the
    // record of the set as it was.
    Update(c, kept, w);
    return kFsr4Ok;
}

// Gathers the descriptors of modules 1 to 12: bindings 0 and 1 are the job's two read buffers, 2
// and 3 its two write buffers. The job must state exactly these counts even if the shader uses
// fewer bindings.
uint32_t WriteModelDs(const Context& c, const PipelineRecord& p, KeptSet& kept, const Fsr4Job& job) {
    const VkDescriptorSet set = kept.set;
    const auto& s = job.compute.state;
    if (!set || s.read_buffers != 2 || s.write_buffers != 2)
        return kFsr4ErrorArgument;
    const int32_t sources[4] = {job.compute.read_buffers[0], job.compute.read_buffers[1],
                                job.compute.write_buffers[0], job.compute.write_buffers[1]};
    Writes w;
    std::memset(w.written, 0, sizeof(w.written));
    for (uint32_t b = 0; b < 4; ++b) {
        if (!p.used[b])
            continue;
        const ResourceRecord* r = BufferEntry(c, sources[b]);
        if (!r)
            return kFsr4ErrorArgument;
        w.Buffer(set, b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, r->buffer, 0, VK_WHOLE_SIZE, r->external);
    }
    if (w.count == 0)
        return kFsr4ErrorArgument;
    Update(c, kept, w);
    return kFsr4Ok;
}

// Records a global memory barrier, which covers all resources at once, so callers need not name
// the buffer or image that was written.
void MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags src_access, VkAccessFlags dst_access,
                   VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                  .srcAccessMask = src_access,
                                  .dstAccessMask = dst_access};
    Vk().vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

constexpr VkAccessFlags kShaderReadWrite = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

// Records one queued job. `timed` and `uses` run on across the jobs of a recording: the first
// numbers the timestamps, the second counts how often each module has been dispatched.
uint32_t RecordJob(Context& c, VkCommandBuffer cmd, const Fsr4Job& job, uint32_t slot, uint32_t& timed,
                   uint32_t (&uses)[16]) {
    const auto& vk = Vk();
    if (job.type == kFsr4JobCompute) {
        const uint64_t handle = job.compute.state.pipeline;
        // A pipeline handle is the module index plus one: 1 stands for module 0 and 16 for module
        // 15, which leaves 0 to mean no pipeline.
        if (handle < 1 || handle > 16)
            return kFsr4ErrorArgument;
        const uint32_t m = static_cast<uint32_t>(handle - 1);
        const PipelineRecord& p = c.pipelines[m];
        if (!p.pipeline || !p.layout || !p.set_layout)
            return kFsr4ErrorVulkan;
        if (uses[m] >= kSetUsesPerModule)
            return kFsr4ErrorVulkan;
        // Each dispatch of a module within a frame takes its own set, because rewriting a set
        // already bound in this command buffer would disturb the earlier dispatch. A module's
        // second use thus gets set 1 of its four, in each frame alike.
        KeptSet& kept = c.sets[slot][m][uses[m]++];
        // A reference, so the handle allocated below is stored in the context and found again when
        // the slot next comes round.
        VkDescriptorSet& set = kept.set;
        if (!set) {
            const VkDescriptorSetAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                                    .descriptorPool = c.pools[slot],
                                                    .descriptorSetCount = 1,
                                                    .pSetLayouts = &p.set_layout};
            if (vk.vkAllocateDescriptorSets(c.device, &alloc, &set) != VK_SUCCESS) {
                set = VK_NULL_HANDLE;
                return kFsr4ErrorVulkan;
            }
            // A new set has undefined contents, so nothing may count as already written.
            for (KeptSet::Entry& held : kept.bindings)
                held.held = false;
        }
        // The set is updated before it is bound: changing it after the bind would invalidate the
        // command buffer being recorded.
        const uint32_t code = p.full ? WriteFullDs(c, p, kept, job) : WriteModelDs(c, p, kept, job);
        if (code != kFsr4Ok)
            return code;
        vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
        vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
        vk.vkCmdDispatch(cmd, job.compute.dispatch[0], job.compute.dispatch[1], job.compute.dispatch[2]);
        // Query 0 of a slot's range holds the start time and pass k goes to 1 + k. For slot 1 and
        // the third timed pass that is 33 + 1 + 2 = 36. Passes beyond the 32nd still run but are
        // not timed.
        if (c.profile.pool && timed < kMaxTimedPasses) {
            vk.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, c.profile.pool,
                                   kQueriesPerSlot * slot + 1 + timed);
            c.profile.modules[slot][timed++] = m;
        }
        // Dispatches are otherwise free to overlap. The barrier lets the next one read, or write
        // over, what this one wrote.
        MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, kShaderReadWrite, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        return kFsr4Ok;
    }
    if (job.type == kFsr4JobCopy) {
        const auto& cp = job.copy;
        const ResourceRecord* src = BufferEntry(c, static_cast<int32_t>(cp.source));
        const ResourceRecord* dst = BufferEntry(c, static_cast<int32_t>(cp.destination));
        if (cp.source >= c.resource_count || cp.destination >= c.resource_count || !src || !dst)
            return kFsr4ErrorArgument;
        // The ranges are not checked again here; ScheduleJob has compared them with the buffer
        // sizes before queuing the job.
        const VkBufferCopy region{cp.source_offset, cp.destination_offset, cp.size};
        vk.vkCmdCopyBuffer(cmd, src->buffer, dst->buffer, 1, &region);
        MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, kShaderReadWrite, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        return kFsr4Ok;
    }
    if (job.type == kFsr4JobClear) {
        if (job.clear.target >= c.resource_count)
            return kFsr4ErrorArgument;
        const ResourceRecord& r = c.resources[job.clear.target];
        if (r.kind == kKindBuffer && r.buffer) {
            // A buffer is filled with zero bytes over its whole size; the job's colour applies
            // only to images.
            vk.vkCmdFillBuffer(cmd, r.buffer, 0, VK_WHOLE_SIZE, 0);
            MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, kShaderReadWrite, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            return kFsr4Ok;
        }
        if (r.kind != kKindImage || !r.image)
            return kFsr4ErrorArgument;
        // Images rest in GENERAL between jobs, the layout their descriptors name. The clear moves
        // the image to TRANSFER_DST_OPTIMAL and back, so that later dispatches find it as
        // expected.
        ImageBarrier(cmd, r.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kShaderReadWrite,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkClearColorValue color{};
        // Copies the four floats of the colour, 16 bytes, into the float member of the union.
        std::memcpy(color.float32, job.clear.color, sizeof(color.float32));
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vk.vkCmdClearColorImage(cmd, r.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
        ImageBarrier(cmd, r.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, kShaderReadWrite, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        return kFsr4Ok;
    }
    return kFsr4ErrorType;
}

// Copies each static buffer from its staging memory the first time a frame is recorded after it
// was added; entries marked as uploaded are passed over from then on.
uint32_t RecordUploads(Context& c, VkCommandBuffer cmd, uint64_t frame_id) {
    uint32_t copies = 0;
    for (uint32_t i = 0; i < c.upload_count; ++i) {
        StaticUpload& u = c.uploads[i];
        if (u.uploaded)
            continue;
        const ResourceRecord* target = BufferEntry(c, static_cast<int32_t>(u.target));
        if (!target)
            return kFsr4ErrorArgument;
        const VkBufferCopy region{0, 0, u.size};
        Vk().vkCmdCopyBuffer(cmd, u.staging, target->buffer, 1, &region);
        u.uploaded = 1;
        // Notes the frame whose commands read the staging buffer, since the copy has only been
        // recorded at this point, not carried out.
        u.frame_tag = frame_id;
        ++copies;
    }
    // One barrier after the loop serves all the copies, and none is recorded when nothing was
    // copied.
    if (copies)
        MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    return kFsr4Ok;
}

// Brings images into GENERAL before the first job touches them and records all the changes as one
// command.
void RecordTransitions(Context& c, VkCommandBuffer cmd) {
    ImageBarrierBatch barriers;
    for (uint32_t i = 0; i < c.resource_count; ++i) {
        ResourceRecord& r = c.resources[i];
        if (r.kind != kKindImage)
            continue;
        if (r.needs_initial_transition) {
            // A new image has no contents to keep and no earlier access to wait for, hence the
            // UNDEFINED layout, empty source access and top-of-pipe stage.
            barriers.Add(r.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, kShaderReadWrite,
                         VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            r.needs_initial_transition = false;
        }
        // `in_use` is set once the image has been moved, so a later call does not transition it
        // again while it is still marked.
        if (r.external && r.needs_transition && !r.in_use) {
            // With an undefined layout the old contents may be discarded, so the tracked access
            // and stage do not matter. Otherwise the barrier waits for the last use recorded for
            // the image.
            const bool undefined = r.current_layout == VK_IMAGE_LAYOUT_UNDEFINED;
            barriers.Add(r.image, static_cast<VkImageLayout>(r.current_layout), VK_IMAGE_LAYOUT_GENERAL,
                         undefined ? 0 : r.current_access, kShaderReadWrite,
                         undefined ? uint32_t{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT} : r.current_stage,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            // Records the state after the barrier, so that a later transition can start from the
            // layout, stage and access the image really has.
            r.current_layout = VK_IMAGE_LAYOUT_GENERAL;
            r.current_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
            r.current_access = kShaderReadWrite;
            r.in_use = true;
        }
    }
    barriers.Record(cmd);
}

// Ends a recording: the queue is emptied and the frame closed; its slot stays active until retired.
uint32_t CloseFrame(Context& c, uint32_t code) {
    c.job_count = 0;
    // With -1 FrameOpen is false, so a second ExecuteJobs for the same frame is refused.
    c.current_slot = -1;
    return code;
}

}  // namespace

// Gives the one descriptor type allowed for a binding of a module, or kNone where the module may
// not use it. Reflection compares each declared binding with this answer.
VkDescriptorType ExpectedType(uint32_t m, uint32_t b) {
    if (m >= 1 && m <= 12)
        return b <= 3 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : kNone;
    if (!IsFull(m) || m > 15)
        return kNone;
    if (b <= 20)
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    // This test must come before the storage image range, which includes 32. Module 14 has an
    // image there, while modules 0, 13 and 15 have a buffer.
    if (b == kWriteBufferBinding)
        return m == 14 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (b <= 33)
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    if (b == 34 || b == 43)
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    if (b == kSamplerBinding)
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    return kNone;
}

// Destroys all pipeline records, including partly built ones, and drops the kept set handles, so
// that RecordJob allocates sets anew on their next use.
void DestroyPipelines(Context& c) {
    for (PipelineRecord& p : c.pipelines)
        DestroyRecord(c, p);
    // The kept sets were made with the layouts just destroyed; their pools are reset or destroyed next.
    std::memset(c.sets, 0, sizeof(c.sets));
}

// Only the `held` flags are cleared. The sets stay allocated, and the next use of each rewrites
// its bindings.
void ForgetKeptSets(Context& c) {
    for (auto& slot : c.sets)
        for (auto& module : slot)
            for (KeptSet& kept : module)
                for (KeptSet::Entry& held : kept.bindings)
                held.held = false;
}

// Builds all the pipelines at once, so CreatePipeline later only has to look one up. It is all or
// nothing: one failing module destroys those already built.
uint32_t CreateBackendCtx(Fsr4Interface* iface, uint32_t effect, const void*, uint32_t* id_out) {
    Context* c = Ctx(iface);
    if (!c || effect != 22 || !id_out)
        return kFsr4ErrorArgument;
    *id_out = 0;
    c->job_count = 0;
    // Checks that every module has code before building starts, so a missing one costs no pipeline
    // work.
    for (const ModuleCopy& m : c->modules)
        if (!m.code || !m.size)
            return kFsr4ErrorArgument;
    const char* stats_env = Common::Switch("ZELTOR_FSR4_STATS");
    // Statistics are asked for only where the device offers them; the flag is invalid elsewhere.
    const bool stats = stats_env && stats_env[0] == '1' && PipelineStatsAvailable(c->device);
    for (uint32_t m = 0; m < 16; ++m) {
        if (BuildPipeline(*c, m, stats) != kFsr4Ok) {
            DestroyPipelines(*c);
            c->job_count = 0;
            return kFsr4ErrorVulkan;
        }
    }
    return kFsr4Ok;
}

// Creates no Vulkan object: it maps the pass description to a module index and hands out a handle
// to the pipeline built by CreateBackendCtx.
uint32_t CreatePipeline(Fsr4Interface* iface, const uint32_t* counts, const Fsr4PipelineDesc* desc, const void*,
                        Fsr4PipelineState* out) {
    Context* c = Ctx(iface);
    if (!c || !desc || !out)
        return kFsr4ErrorPointer;
    *out = Fsr4PipelineState{};
    const char16_t* name = desc->pass_name ? desc->pass_name : u"";
    const std::u16string_view text(name);
    uint32_t index = desc->pass_index;
    // The name outranks pass_index, and the first match wins, so a name containing both PRE and
    // POST selects module 0.
    if (text.find(u"PRE") != text.npos) {
        index = 0;
    } else if (text.find(u"POST") != text.npos) {
        index = 13;
    } else if (text.find(u"RCAS") != text.npos) {
        index = 14;
    } else if (text.find(u"SPD") != text.npos) {
        index = 15;
    } else {
        // Without a keyword, the decimal digits at the end of the name are the index: for "pass12"
        // the scan stops before the 1 and the result is 12. A name with no trailing digits keeps
        // pass_index.
        size_t start = text.size();
        while (start > 0 && text[start - 1] >= u'0' && text[start - 1] <= u'9')
            --start;
        // Nine digits give at most 999,999,999, which fits in 32 bits. A longer run of digits is
        // ignored and pass_index stands.
        if (start < text.size() && text.size() - start <= 9) {
            index = 0;
            for (size_t i = start; i < text.size(); ++i)
                index = index * 10 + static_cast<uint32_t>(text[i] - u'0');
        }
    }
    if (index > 15)
        return kFsr4ErrorArgument;
    if (!c->modules[index].code || !c->pipelines[index].pipeline)
        return kFsr4ErrorVulkan;
    // Adding one keeps 0 free for "no pipeline"; ScheduleJob and RecordJob subtract it again.
    out->pipeline = index + 1;
    if (counts) {
        out->constant_blocks = counts[3];
        out->sampled_images = counts[4];
        out->storage_images = counts[5];
        out->read_buffers = counts[6];
        out->write_buffers = counts[7];
    } else {
        // Without counts the state gets two read and two write buffers, the numbers WriteModelDs
        // insists on.
        out->read_buffers = 2;
        out->write_buffers = 2;
    }
    return kFsr4Ok;
}

// Only invalidates the caller's handle. The pipeline stays in the context, which may have handed
// out the same one elsewhere, until DestroyPipelines.
uint32_t DestroyPipeline(Fsr4Interface*, Fsr4PipelineState* state) {
    if (state)
        state->pipeline = 0;
    return kFsr4Ok;
}

// Checks a job and copies it into the queue; nothing is recorded until ExecuteJobs. Image and
// buffer bindings of compute jobs are checked only there, when the descriptors are written.
uint32_t ScheduleJob(Fsr4Interface* iface, const Fsr4Job* job) {
    Context* c = Ctx(iface);
    if (!c || !job)
        return kFsr4ErrorPointer;
    if (job->type == kFsr4JobCompute) {
        const uint64_t handle = job->compute.state.pipeline;
        const uint32_t* d = job->compute.dispatch;
        // A dispatch with a zero group count would do no work and is refused rather than queued.
        if (handle < 1 || handle > 16 || !c->modules[handle - 1].code || !c->pipelines[handle - 1].pipeline ||
            d[0] == 0 || d[1] == 0 || d[2] == 0)
            return kFsr4ErrorArgument;
    } else if (job->type == kFsr4JobCopy) {
        const auto& cp = job->copy;
        const ResourceRecord* src = BufferEntry(*c, static_cast<int32_t>(cp.source));
        const ResourceRecord* dst = BufferEntry(*c, static_cast<int32_t>(cp.destination));
        // The sums are formed in 64 bits: an offset of 4294967040 plus a size of 512 gives
        // 4294967552 and fails the test, where a 32-bit sum would wrap to 256 and could pass.
        if (cp.source >= c->resource_count || cp.destination >= c->resource_count || !src || !dst || cp.size == 0 ||
            uint64_t{cp.source_offset} + cp.size > src->buffer_size ||
            uint64_t{cp.destination_offset} + cp.size > dst->buffer_size)
            return kFsr4ErrorArgument;
    } else if (job->type == kFsr4JobClear) {
        if (job->clear.target >= c->resource_count || c->resources[job->clear.target].kind == kKindNone)
            return kFsr4ErrorArgument;
    } else {
        return kFsr4ErrorType;
    }
    if (c->job_count >= kFsr4MaxJobs)
        return kFsr4ErrorRange;
    c->jobs[c->job_count++] = *job;
    return kFsr4Ok;
}

// Records the open frame in a fixed order: static uploads, image transitions, then the jobs as
// queued. Once a command buffer is given, success and failure alike empty the queue and close the
// frame.
uint32_t ExecuteJobs(Fsr4Interface* iface, VkCommandBuffer cmd) {
    Context* c = Ctx(iface);
    if (!c)
        return kFsr4ErrorPointer;
    // Without a command buffer the queued jobs are dropped, but the frame stays open.
    if (!cmd) {
        c->job_count = 0;
        return kFsr4ErrorPointer;
    }
    if (!c->FrameOpen())
        return CloseFrame(*c, kFsr4ErrorArgument);
    const uint32_t slot = static_cast<uint32_t>(c->current_slot);
    // Uploads come first so that the first dispatch can already read the static buffers.
    if (const uint32_t code = RecordUploads(*c, cmd, c->slots[slot].frame_id); code != kFsr4Ok)
        return CloseFrame(*c, code);
    RecordTransitions(*c, cmd);
    const auto& vk = Vk();
    // Queries must be reset before they are written again. The slot's whole range of 33 is
    // cleared, then its first query takes the start time, after the uploads and transitions.
    if (c->profile.pool) {
        vk.vkCmdResetQueryPool(cmd, c->profile.pool, kQueriesPerSlot * slot, kQueriesPerSlot);
        vk.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, c->profile.pool, kQueriesPerSlot * slot);
    }
    uint32_t timed = 0;
    uint32_t uses[16] = {};
    for (uint32_t j = 0; j < c->job_count; ++j) {
        if (const uint32_t code = RecordJob(*c, cmd, c->jobs[j], slot, timed, uses); code != kFsr4Ok) {
            // Stored on failure too, so the count matches the timestamps that were actually
            // recorded. Commands recorded before the failing job remain in the command buffer.
            c->profile.timed[slot] = timed;
            return CloseFrame(*c, code);
        }
    }
    c->profile.timed[slot] = timed;
    return CloseFrame(*c, kFsr4Ok);
}

}  // namespace Fsr4Vk

using namespace Fsr4Vk;

VkDescriptorType expectedDescriptorType(uint32_t module_index, uint32_t binding) {
    return ExpectedType(module_index, binding);
}

// Walks the SPIR-V words twice over: first noting types, variables and decorations per id, then
// resolving each bound variable to a descriptor type. With a null `out` it only checks. After an
// error `out` may be partly filled, so callers must test the result first.
int32_t reflectShaderLayout(const Fsr4VkModuleEntry& module, uint32_t module_index, Fsr4BindingLayout* out) {
    if (out)
        std::memset(out, 0, sizeof(*out));
    constexpr int32_t kBad = VK_ERROR_INVALID_SHADER_NV;
    const uint32_t* w = static_cast<const uint32_t*>(module.code);
    const size_t words = module.size / 4;
    // The header is five words long, so the length is tested before any of them is read. Word 0
    // must be the SPIR-V magic number and word 3 is the id bound: all ids are below it.
    if (!w || words < 5 || module.size % 4 != 0 || module_index > 15 || w[0] != 0x07230203u || w[3] < 1 ||
        w[3] > kMaxIdBound)
        return kBad;
    const uint32_t bound = w[3];
    std::unique_ptr<IdInfo[]> ids(new (std::nothrow) IdInfo[bound]);
    if (!ids)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    for (size_t at = 5; at < words;) {
        // The first word of an instruction holds its length in words in the high half and the
        // opcode in the low half: 0x0004003B is a four-word OpVariable, 59.
        const uint32_t count = w[at] >> 16;
        const uint32_t op = w[at] & 0xFFFF;
        // A length of zero would keep the loop on the same word forever, and one past the end
        // would read outside the module.
        if (count == 0 || at + count > words)
            return kBad;
        const uint32_t* i = w + at;
        // Changes only the kind and operand, so a binding or set decoration noted earlier for the
        // id survives. Ids outside the bound are ignored.
        const auto set = [&](uint32_t id, IdKind kind, uint32_t operand) {
            if (id < bound) {
                ids[id].kind = kind;
                ids[id].operand = operand;
            }
        };
        switch (op) {
        case 25:  // OpTypeImage
            // Word 7 is the Sampled operand: 1 for an image read with a sampler, 2 for a storage
            // image.
            if (count >= 9)
                set(i[1], IdKind::Image, i[7]);
            break;
        case 26:  // OpTypeSampler
            if (count > 1)
                set(i[1], IdKind::Sampler, 0);
            break;
        case 27:  // OpTypeSampledImage
            // Recorded as a kind of its own, which the type resolution below refuses: images and
            // samplers have to be separate.
            if (count >= 3)
                set(i[1], IdKind::SampledImage, 0);
            break;
        case 28:  // OpTypeArray
        case 29:  // OpTypeRuntimeArray
            if (count >= 3)
                set(i[1], IdKind::Array, i[2]);
            break;
        case 30:  // OpTypeStruct
            if (count > 1)
                set(i[1], IdKind::Struct, 0);
            break;
        case 32:  // OpTypePointer
            if (count >= 4)
                set(i[1], IdKind::Pointer, i[3]);
            break;
        case 59:  // OpVariable
            if (count >= 4 && i[2] < bound) {
                set(i[2], IdKind::Variable, i[1]);
                ids[i[2]].storage = i[3];
            }
            break;
        case 71:  // OpDecorate
            if (count >= 3 && i[1] < bound) {
                IdInfo& target = ids[i[1]];
                // Decoration 3 is BufferBlock, 33 is Binding and 34 is DescriptorSet. The last two
                // carry a value in word 3, hence the longer minimum length.
                if (i[2] == 3)
                    target.buffer_block = true;
                else if (i[2] == 33 && count >= 4)
                    target.has_binding = true, target.binding = i[3];
                else if (i[2] == 34 && count >= 4)
                    target.has_set = true, target.set = i[3];
            }
            break;
        default:
            break;
        }
        at += count;
    }
    bool seen[kFsr4Bindings] = {};
    for (uint32_t id = 0; id < bound; ++id) {
        const IdInfo& v = ids[id];
        // Variables without a binding, such as shader inputs and workgroup memory, need no
        // descriptor.
        if (v.kind != IdKind::Variable || !v.has_binding)
            continue;
        // Only set 0 is bound by the recording code, and two variables sharing a binding are
        // refused because a layout entry has room for one type.
        if (!v.has_set || v.set != 0 || v.binding >= kFsr4Bindings || seen[v.binding])
            return kBad;
        seen[v.binding] = true;
        uint32_t type = v.operand;
        // Follows the variable's type through pointers and arrays to the type beneath, for example
        // from pointer to array to image. The step limit ends the walk if malformed ids refer to
        // each other in a circle.
        for (uint32_t steps = 0;; ++steps) {
            if (type >= bound || steps > bound)
                return kBad;
            const IdKind kind = ids[type].kind;
            if (kind != IdKind::Pointer && kind != IdKind::Array)
                break;
            type = ids[type].operand;
        }
        const IdInfo& t = ids[type];
        VkDescriptorType found = kNone;
        // Storage classes: 12 is StorageBuffer, 2 is Uniform and 0 is UniformConstant. In class 2
        // the BufferBlock decoration marks a storage buffer, the form older SPIR-V uses; without
        // it the block is a uniform buffer.
        if (v.storage == 12) {
            found = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        } else if (v.storage == 2) {
            found = t.buffer_block ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        } else if (v.storage == 0) {
            if (t.kind == IdKind::Sampler)
                found = VK_DESCRIPTOR_TYPE_SAMPLER;
            else if (t.kind == IdKind::Image && t.operand == 1)
                found = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            else if (t.kind == IdKind::Image && t.operand == 2)
                found = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            else
                return kBad;
        } else {
            return kBad;
        }
        // The shader must agree with the fixed table, because the descriptor writers choose types
        // by binding number and not from the shader.
        if (found != ExpectedType(module_index, v.binding))
            return kBad;
        if (out) {
            // The sampler pointer starts out null; BuildPipeline fills it in for binding 35.
            out->bindings[out->count++] = {v.binding, found, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
            out->used[v.binding] = 1;
        }
    }
    return VK_SUCCESS;
}

// Runs the same walk as pipeline creation but discards the layout, so a module can be checked
// without a device.
int32_t ffxFsr4VkValidateShaderLayout(const Fsr4VkModuleEntry& module, uint32_t module_index) {
    return reflectShaderLayout(module, module_index, nullptr);
}
