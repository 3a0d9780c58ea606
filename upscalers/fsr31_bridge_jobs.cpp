// The effect code's GPU jobs: queued as they come, recorded into the caller's command buffer in order. Every
// dispatch gets a descriptor set of its own, built by matching the pipeline's binding names to the job's
// resources, and kept until a retired frame covers it; a retired set then serves a later dispatch of the same
// pipeline, rewritten, so that steady frames allocate no sets.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "upscalers/fsr31_bridge.h"

namespace {

// Vulkan calls in these functions go through this one table of function pointers, so it has to be
// loaded before any of them runs.
const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

using Fsr31Bridge::EnsureImageLayout;
using Fsr31Bridge::LookupResource;

// A resource's depth is used as its array layer count, and a depth of 0 still counts as one layer:
// 0 gives 1, 6 gives 6.
uint32_t Layers(const BridgeResource& r) {
    return std::max(r.description.depth, 1u);
}

// Tells the bindings that are written with an image view from those written with a buffer range;
// AddWrite picks the kind of descriptor info by it.
bool IsImageClass(uint32_t binding_class) {
    return binding_class == BRIDGE_BINDING_SRV_TEXTURE || binding_class == BRIDGE_BINDING_UAV_TEXTURE;
}

// Clears all mips and layers of the target to one colour. The target needs an image; an unknown
// index or a buffer is refused before anything is recorded.
int32_t RecordClear(FfxVkFsr3_3_1_5Bridge& bridge, VkCommandBuffer cmd, const FfxGpuJobDescription& job) {
    BridgeResource* r = LookupResource(bridge, job.clearJobDescriptor.target.internalIndex);
    if (!r || !r->image)
        return FFX_ERROR_INVALID_ARGUMENT;
    EnsureImageLayout(cmd, *r, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue color{};
    // Copies the raw bytes of four floats, so the clear value is the float member of the union.
    std::memcpy(color.float32, job.clearJobDescriptor.color, sizeof(color.float32));
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, Layers(*r)};
    Vk().vkCmdClearColorImage(cmd, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
    // The image stays in the transfer layout, so the recorded state has to follow it; a later job
    // that goes by the state would otherwise assume the one from before the clear.
    r->state = FFX_RESOURCE_STATE_COPY_DEST;
    return FFX_OK;
}

// Two kinds of copy are possible: a buffer into an image, and an image into an image. Both touch
// only mip 0, and both bring the images back to the layout of their recorded state, which the copy
// leaves unchanged.
int32_t RecordCopy(FfxVkFsr3_3_1_5Bridge& bridge, VkCommandBuffer cmd, const FfxGpuJobDescription& job) {
    const auto& copy = job.copyJobDescriptor;
    BridgeResource* src = LookupResource(bridge, copy.src.internalIndex);
    BridgeResource* dst = LookupResource(bridge, copy.dst.internalIndex);
    if (!src || !dst)
        return FFX_ERROR_INVALID_ARGUMENT;
    // A buffer source with a size of 0 does not enter this branch and fails the image check below
    // unless it also has an image. A buffer destination fails there too.
    if (src->buffer && dst->image && copy.size != 0) {
        // The source bytes are written by the CPU, so those writes are made visible to the
        // transfer stage before the copy reads them. The barrier covers only the range the job
        // names.
        VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = src->buffer;
        barrier.offset = copy.srcOffset;
        barrier.size = copy.size;
        Vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1,
                                  &barrier, 0, nullptr);
        EnsureImageLayout(cmd, *dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy region{};
        // Row length and image height stay 0 from the initializer, which Vulkan reads as tightly
        // packed rows. The amount copied follows from the destination's extent and layers, not
        // from the job's size.
        region.bufferOffset = copy.srcOffset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, Layers(*dst)};
        region.imageExtent = {dst->description.width, dst->description.height, 1};
        Vk().vkCmdCopyBufferToImage(cmd, src->buffer, dst->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        EnsureImageLayout(cmd, *dst, Fsr31Bridge::LayoutForState(dst->state));
        return FFX_OK;
    }
    if (!src->image || !dst->image)
        return FFX_ERROR_INVALID_ARGUMENT;
    EnsureImageLayout(cmd, *src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EnsureImageLayout(cmd, *dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    // The copy is cut to what both images have, in layers as in width and height, so neither is
    // read or written outside its bounds. For example, 1920x1080 into 1280x1080 copies 1280x1080.
    const uint32_t layers = std::min(Layers(*src), Layers(*dst));
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers};
    region.dstSubresource = region.srcSubresource;
    region.extent = {std::min(src->description.width, dst->description.width),
                     std::min(src->description.height, dst->description.height), 1};
    Vk().vkCmdCopyImage(cmd, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->image,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // The layouts go back only after the copy is recorded. The state fields were never changed, so
    // they are still the right source for the layout to return to.
    EnsureImageLayout(cmd, *src, Fsr31Bridge::LayoutForState(src->state));
    EnsureImageLayout(cmd, *dst, Fsr31Bridge::LayoutForState(dst->state));
    return FFX_OK;
}

// The writes of one dispatch's set, checked against the pipeline's bindings before any set is touched.
struct SetWrites {
    // The three arrays share one index: write n points at images[n] or buffers[n] of this same
    // object. The pointers lead into the struct itself, so a copy of it would still point at the
    // original's arrays.
    VkWriteDescriptorSet writes[BRIDGE_MAX_BINDINGS];
    VkDescriptorImageInfo images[BRIDGE_MAX_BINDINGS];
    VkDescriptorBufferInfo buffers[BRIDGE_MAX_BINDINGS];
    uint32_t count;
    // Pool sizes in the order sampled images, storage images, storage buffers, uniform buffers, samplers.
    uint32_t sizes[5];
};

// Adds the write of binding `b` from `entry`; 0, -4 or -6 as ffxVkFsr3_3_1_5CreateDescriptorSet.
int32_t AddWrite(const BridgeReflectedBinding& b, const BridgeDescriptorEntry& entry, SetWrites& out) {
    // The slot is claimed only by the increment at the end. When a check fails, the count still
    // covers just the finished writes, though the slot itself has been partly overwritten.
    const uint32_t n = out.count;
    VkWriteDescriptorSet& w = out.writes[n];
    w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstBinding = b.binding;
    w.descriptorCount = 1;
    if (IsImageClass(b.binding_class)) {
        // A view without a known layout is refused as well, because the descriptor has to state
        // the layout the image will be in when the shader reads it.
        if (!entry.view || entry.layout == VK_IMAGE_LAYOUT_UNDEFINED)
            return -4;
        // The sampler handle stays null since sampled images and samplers are separate descriptors
        // here.
        out.images[n] = {VK_NULL_HANDLE, entry.view, entry.layout};
        w.pImageInfo = &out.images[n];
        const bool sampled = b.binding_class == BRIDGE_BINDING_SRV_TEXTURE;
        w.descriptorType = sampled ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        ++out.sizes[sampled ? 0 : 1];
    } else if (b.binding_class <= BRIDGE_BINDING_CONSTANT_BUFFER) {
        // The image classes are already handled, so this range test takes in the storage buffer
        // classes and the constant buffer. Callers skip samplers before they get here.
        if (!entry.buffer || entry.range == 0)
            return -4;
        out.buffers[n] = {entry.buffer, entry.offset, entry.range};
        w.pBufferInfo = &out.buffers[n];
        const bool uniform = b.binding_class == BRIDGE_BINDING_CONSTANT_BUFFER;
        w.descriptorType = uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        ++out.sizes[uniform ? 3 : 2];
    } else {
        return -6;
    }
    ++out.count;
    return 0;
}

// 0, -1, -4 or -6 as ffxVkFsr3_3_1_5CreateDescriptorSet. Entries are matched to bindings by name, each name to
// exactly one binding; `in_order` says entry k is already the k-th binding's other than samplers (as dispatches
// make them), which spares the matching but not its verdict: bindings that share a name match no entry.
int32_t BuildWrites(const BridgePipeline* pipeline, const BridgeDescriptorEntry* entries, uint32_t entry_count,
                    SetWrites& out, bool in_order = false) {
    if (!pipeline || !entries)
        return -1;
    if (!pipeline->device || !pipeline->set_layout || pipeline->binding_count == 0 ||
        pipeline->binding_count > BRIDGE_MAX_BINDINGS || entry_count > BRIDGE_MAX_BINDINGS)
        return -4;
    if (in_order && pipeline->shared_names)
        return -4;
    bool used[BRIDGE_MAX_BINDINGS] = {};
    out.count = 0;
    // AddWrite only adds to these totals, so they have to start at 0 each time; AllocateSet later
    // sizes the pool from them.
    std::fill(std::begin(out.sizes), std::end(out.sizes), 0u);
    uint32_t next = 0;
    for (uint32_t i = 0; i < pipeline->binding_count; ++i) {
        const BridgeReflectedBinding& b = pipeline->bindings[i];
        if (b.binding_class == BRIDGE_BINDING_SAMPLER) {
            // Samplers take no entry and get no write, but the set layout still contains them, so
            // the pool must have room for them.
            ++out.sizes[4];
            continue;
        }
        int32_t match = -1;
        if (in_order) {
            // The cursor moves only for bindings that are not samplers. With bindings texture,
            // sampler, buffer, entry 0 goes to the texture and entry 1 to the buffer.
            if (next < entry_count)
                match = static_cast<int32_t>(next++);
        } else {
            for (uint32_t e = 0; e < entry_count; ++e) {
                if (!entries[e].name || std::strcmp(entries[e].name, b.name) != 0)
                    continue;
                // Two entries with the binding's name would leave the choice open, so the search
                // runs on past the first match in order to find a second one.
                if (match >= 0)
                    return -4;
                match = static_cast<int32_t>(e);
            }
        }
        if (match < 0)
            return -4;
        used[match] = true;
        if (const int32_t result = AddWrite(b, entries[match], out); result != 0)
            return result;
    }
    // An entry that no binding took is an error too, so a caller learns of a misspelt or surplus
    // name instead of having it ignored.
    for (uint32_t e = 0; e < entry_count; ++e)
        if (!used[e])
            return -4;
    return 0;
}

// Fills in the target set last, because the writes are built and checked before the set exists.
void UpdateSet(VkDevice device, SetWrites& writes, VkDescriptorSet set) {
    for (uint32_t i = 0; i < writes.count; ++i)
        writes.writes[i].dstSet = set;
    Vk().vkUpdateDescriptorSets(device, writes.count, writes.writes, 0, nullptr);
}

// Reduces a write to the values that decide whether it must be repeated. The fields of the unused
// kind get fixed null values, so that records of image and buffer descriptors compare unequal and
// like ones compare field by field.
BridgeWrittenDescriptor WrittenOf(const VkWriteDescriptorSet& write) {
    if (write.pImageInfo)
        return {write.pImageInfo->imageView, write.pImageInfo->imageLayout, VK_NULL_HANDLE, 0, 0};
    return {VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED, write.pBufferInfo->buffer, write.pBufferInfo->offset,
            write.pBufferInfo->range};
}

bool SameWritten(const BridgeWrittenDescriptor& a, const BridgeWrittenDescriptor& b) {
    return a.view == b.view && a.layout == b.layout && a.buffer == b.buffer && a.offset == b.offset &&
           a.range == b.range;
}

// For a reused set whose last writes were made with this pipeline while no view or buffer has gone since: writes
// only the entries that differ from them, each checked as BuildWrites checks it first (the others passed then).
// 1 when the set needs the full path, else 0 or BuildWrites's code (nothing is written then).
int32_t WriteChangedOnly(FfxVkFsr3_3_1_5Bridge& bridge, const BridgePipeline& pipeline, BridgeDescriptorSet& set,
                         const BridgeDescriptorEntry* entries, const uint32_t* binding_of, uint32_t entry_count) {
    // Equal handles alone prove nothing once an object was destroyed, since the driver may hand
    // out the same handle value again for a new one. The epoch has to match before the comparison
    // below can be relied on.
    if (set.written_epoch != bridge.object_epoch.load(std::memory_order_acquire) || set.written_count != entry_count)
        return 1;
    SetWrites writes;
    writes.count = 0;
    // No pool is made on this path, yet AddWrite increments these totals, so they need a defined
    // start.
    std::fill(std::begin(writes.sizes), std::end(writes.sizes), 0u);
    uint32_t changed[BRIDGE_MAX_BINDINGS];
    for (uint32_t i = 0; i < entry_count; ++i) {
        const BridgeDescriptorEntry& e = entries[i];
        // The record is indexed by entry. That agrees with UpdateChanged, which indexes it by
        // write, because an in-order build makes write k from entry k.
        if (SameWritten(set.written[i], {e.view, e.layout, e.buffer, e.offset, e.range}))
            continue;
        // Remembers which entry the next write belongs to, as the writes are packed: if only
        // entries 1 and 4 differ, writes 0 and 1 map to 1 and 4.
        changed[writes.count] = i;
        if (const int32_t result = AddWrite(pipeline.bindings[binding_of[i]], e, writes); result != 0)
            return result;
    }
    // The record is changed only after all entries have passed. A failure above returns with the
    // set and its record still in agreement, so the set can go back to the free list.
    for (uint32_t k = 0; k < writes.count; ++k) {
        writes.writes[k].dstSet = set.set;
        set.written[changed[k]] = WrittenOf(writes.writes[k]);
    }
    if (writes.count)
        Vk().vkUpdateDescriptorSets(pipeline.device, writes.count, writes.writes, 0, nullptr);
    return 0;
}

// Writes the bindings of a set from RecordCompute whose resources differ from its last writes (all of them for a
// new set or after the bridge destroyed a view or buffer); the writes are compacted in place.
void UpdateChanged(FfxVkFsr3_3_1_5Bridge& bridge, const BridgePipeline& pipeline, SetWrites& writes,
                   BridgeDescriptorSet& set) {
    // The epoch is read once, so the value stored below is the same one the comparison used. If it
    // moves on afterwards, the next use of the set sees a difference and rewrites everything.
    const uint64_t epoch = bridge.object_epoch.load(std::memory_order_acquire);
    const bool all = set.written_epoch != epoch || set.written_count != writes.count;
    uint32_t changed = 0;
    for (uint32_t i = 0; i < writes.count; ++i) {
        const BridgeWrittenDescriptor now = WrittenOf(writes.writes[i]);
        if (!all && SameWritten(set.written[i], now))
            continue;
        set.written[i] = now;
        // Packing forward is sound because the target index never passes the one being read. The
        // moved write keeps its pointer to the info in slot i, which stays where it is: if write 1
        // of three is unchanged, write 2 moves to slot 1 and still points at info 2.
        writes.writes[changed] = writes.writes[i];
        writes.writes[changed].dstSet = set.set;
        ++changed;
    }
    set.written_epoch = epoch;
    set.written_count = writes.count;
    if (changed)
        Vk().vkUpdateDescriptorSets(pipeline.device, changed, writes.writes, 0, nullptr);
}

// A pool of one set sized for the writes, and the set; -3 on a Vulkan failure.
int32_t AllocateSet(const BridgePipeline& pipeline, const SetWrites& writes, BridgeDescriptorSet& out) {
    // This order must match the order of the size totals in SetWrites, since both are read with
    // the same index.
    constexpr VkDescriptorType kPoolTypes[5] = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                                VK_DESCRIPTOR_TYPE_SAMPLER};
    VkDescriptorPoolSize pool_sizes[5] = {};
    uint32_t pool_size_count = 0;
    // Vulkan does not allow a pool size with a count of 0, so empty kinds are left out: totals 3,
    // 2, 0, 1, 2 give four pool sizes.
    for (uint32_t t = 0; t < 5; ++t)
        if (writes.sizes[t])
            pool_sizes[pool_size_count++] = {kPoolTypes[t], writes.sizes[t]};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // One pool per set means that destroying the pool frees the set, and no set has to be returned
    // to a shared pool.
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = pool_size_count;
    pool_info.pPoolSizes = pool_sizes;
    BridgeDescriptorSet made{pipeline.device, pipeline.allocator};
    if (Vk().vkCreateDescriptorPool(made.device, &pool_info, made.allocator, &made.pool) != VK_SUCCESS)
        return -3;
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = made.pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &pipeline.set_layout;
    if (Vk().vkAllocateDescriptorSets(made.device, &alloc, &made.set) != VK_SUCCESS) {
        // The pool already exists at this point, so it has to be destroyed here; the caller's
        // object is assigned only on success and would not know of it.
        ffxVkFsr3_3_1_5DestroyDescriptorSet(&made);
        return -3;
    }
    out = made;
    return 0;
}

// A retired set made for this pipeline, or null; the caller holds the mutex.
std::unique_ptr<BridgeDescriptorSet> TakeFreeSetLocked(FfxVkFsr3_3_1_5Bridge& bridge, uint64_t serial) {
    for (auto it = bridge.free_sets.begin(); it != bridge.free_sets.end(); ++it) {
        if ((*it)->pipeline_serial != serial)
            continue;
        // The set is moved out first, then the last element fills the gap, which avoids shifting
        // the list but does not keep its order. If the match is itself the last one, the move onto
        // itself involves only an empty pointer.
        std::unique_ptr<BridgeDescriptorSet> set = std::move(*it);
        *it = std::move(bridge.free_sets.back());
        bridge.free_sets.pop_back();
        return set;
    }
    return nullptr;
}

// The caller holds the mutex. The newest blocks are the likeliest, so the search starts from them.
bool IsStagedConstantBufferLocked(FfxVkFsr3_3_1_5Bridge& bridge, const void* data) {
    // The test is by address alone, without reading through the pointer, so a pointer to something
    // else can be turned down before it is used as a constant block.
    return std::any_of(bridge.constant_buffers.rbegin(), bridge.constant_buffers.rend(),
                       [data](const auto& cb) { return cb.get() == data; });
}

// Works in stages: look everything up under the lock, turn the records into entries, check the
// counts, write a reused or new set, then record the dispatch. Each stage before the dispatch can
// fail, and then neither a pipeline bind nor a dispatch has been recorded for this job.
int32_t RecordCompute(FfxVkFsr3_3_1_5Bridge& bridge, VkCommandBuffer cmd, const FfxGpuJobDescription& job) {
    const auto& compute = job.computeJobDescriptor;
    const FfxPipelineState* state = compute.pipeline;
    const auto* pipeline = state ? static_cast<const BridgePipeline*>(state->pipeline) : nullptr;
    if (!pipeline || !pipeline->pipeline)
        return FFX_ERROR_BACKEND_API_ERROR;
    BridgeDescriptorEntry entries[BRIDGE_MAX_BINDINGS];  // each used one is set in full below
    uint32_t binding_of[BRIDGE_MAX_BINDINGS];           // the pipeline binding of each entry
    uint32_t entry_count = 0;
    // Both arrays are indexed by binding class. The n-th binding of a class takes the n-th item of
    // the job's list for that class, and the limits from the pipeline state keep those lists from
    // being read past their counts.
    uint32_t taken[6] = {};
    const uint32_t limits[6] = {state->srvTextureCount, state->uavTextureCount, state->srvBufferCount,
                                state->uavBufferCount, 0, state->constCount};
    // Under one lock: the frame tag, a retired set of the pipeline, and for each binding its place in the job's
    // list of its class and its record, or for a constant block whether it is staged. A set taken here goes back
    // when the job fails before it is used.
    uint32_t places[BRIDGE_MAX_BINDINGS];
    BridgeResource* found[BRIDGE_MAX_BINDINGS];
    bool staged[BRIDGE_MAX_BINDINGS];
    uint64_t tag = 0;
    // Declared outside the locked block on purpose: an early return inside that block releases the
    // mutex first, and only then does this destructor lock it again.
    struct KeptSet {
        FfxVkFsr3_3_1_5Bridge& bridge;
        std::unique_ptr<BridgeDescriptorSet> set;
        ~KeptSet() {
            if (!set)
                return;
            std::lock_guard lock{bridge.mutex};
            bridge.free_sets.push_back(std::move(set));
        }
    } kept{bridge, nullptr};
    {
        std::lock_guard lock{bridge.mutex};
        tag = bridge.frame_tag;
        kept.set = TakeFreeSetLocked(bridge, pipeline->serial);
        for (uint32_t i = 0; i < pipeline->binding_count; ++i) {
            const uint32_t binding_class = pipeline->bindings[i].binding_class;
            if (binding_class == BRIDGE_BINDING_SAMPLER)
                continue;
            if (binding_class > BRIDGE_BINDING_CONSTANT_BUFFER || taken[binding_class] >= limits[binding_class])
                return FFX_ERROR_BACKEND_API_ERROR;
            // The place is saved because the second loop needs it again for the mip, the buffer
            // offset and the constant block.
            const uint32_t at = places[i] = taken[binding_class]++;
            switch (binding_class) {
            case BRIDGE_BINDING_SRV_TEXTURE:
                found[i] = Fsr31Bridge::LookupResourceLocked(bridge, compute.srvTextures[at].resource.internalIndex);
                break;
            case BRIDGE_BINDING_UAV_TEXTURE:
                found[i] = Fsr31Bridge::LookupResourceLocked(bridge, compute.uavTextures[at].resource.internalIndex);
                break;
            case BRIDGE_BINDING_SRV_BUFFER:
                found[i] = Fsr31Bridge::LookupResourceLocked(bridge, compute.srvBuffers[at].resource.internalIndex);
                break;
            case BRIDGE_BINDING_UAV_BUFFER:
                found[i] = Fsr31Bridge::LookupResourceLocked(bridge, compute.uavBuffers[at].resource.internalIndex);
                break;
            default:
                staged[i] = compute.cbs[at].data && IsStagedConstantBufferLocked(bridge, compute.cbs[at].data);
                break;
            }
        }
    }
    for (uint32_t i = 0; i < pipeline->binding_count; ++i) {
        const BridgeReflectedBinding& b = pipeline->bindings[i];
        if (b.binding_class == BRIDGE_BINDING_SAMPLER)
            continue;
        const uint32_t at = places[i];
        binding_of[entry_count] = i;
        BridgeDescriptorEntry& entry = entries[entry_count++];
        entry = {};
        entry.name = b.name;
        switch (b.binding_class) {
        case BRIDGE_BINDING_SRV_TEXTURE: {
            BridgeResource* r = found[i];
            if (!r || !r->image)
                return FFX_ERROR_BACKEND_API_ERROR;
            EnsureImageLayout(cmd, *r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            // Taking the larger value means that the mark of last use never goes backwards.
            r->last_use = std::max(r->last_use, tag);
            entry.view = r->view;
            entry.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            break;
        }
        case BRIDGE_BINDING_UAV_TEXTURE: {
            BridgeResource* r = found[i];
            if (!r || r->mip_views.empty())
                return FFX_ERROR_BACKEND_API_ERROR;
            EnsureImageLayout(cmd, *r, VK_IMAGE_LAYOUT_GENERAL);
            r->last_use = std::max(r->last_use, tag);
            // A mip beyond the last view falls back to the last one: with 5 views, mip 7 becomes
            // 4. The check for an empty list above is needed, as size minus 1 would wrap around.
            const size_t mip = std::min<size_t>(compute.uavTextures[at].mip, r->mip_views.size() - 1);
            entry.view = r->mip_views[mip];
            entry.layout = VK_IMAGE_LAYOUT_GENERAL;
            break;
        }
        case BRIDGE_BINDING_SRV_BUFFER:
        case BRIDGE_BINDING_UAV_BUFFER: {
            const FfxBufferEntry& given = b.binding_class == BRIDGE_BINDING_SRV_BUFFER ? compute.srvBuffers[at]
                                                                                      : compute.uavBuffers[at];
            const BridgeResource* r = found[i];
            if (!r || !r->buffer || given.offset >= r->description.width)
                return FFX_ERROR_BACKEND_API_ERROR;
            entry.buffer = r->buffer;
            entry.offset = given.offset;
            // A size of 0 means the rest of the buffer, whose width is its length in bytes: width
            // 256 and offset 64 give 192. The offset was checked to be below the width, so the
            // result is at least 1.
            entry.range = given.size ? given.size : r->description.width - given.offset;
            break;
        }
        default: {
            const auto* cb = static_cast<const BridgeConstantBuffer*>(compute.cbs[at].data);
            // This check has to come before the block is read below; a null pointer also counts as
            // not staged.
            if (!staged[i])
                return FFX_ERROR_BACKEND_API_ERROR;
            entry.buffer = cb->buffer;
            entry.offset = cb->offset;
            entry.range = cb->size;
            break;
        }
        }
    }
    // The first loop stops a class from using more than the job lists; this catches the opposite.
    // If the state names 3 sampled textures and the pipeline binds only 2, the job fails.
    for (uint32_t c = 0; c < 6; ++c)
        if (taken[c] != limits[c])
            return FFX_ERROR_BACKEND_API_ERROR;
    // A steady dispatch meets a set it had frames ago, most of its resources the same: only the others are
    // checked and written.
    const int32_t reused = kept.set ? WriteChangedOnly(bridge, *pipeline, *kept.set, entries, binding_of, entry_count)
                                    : 1;
    // Negative codes are errors, while 1 merely asks for the full path. On an error the set
    // returns to the free list through KeptSet.
    if (reused < 0)
        return FFX_ERROR_BACKEND_API_ERROR;
    const bool written = reused == 0;
    SetWrites writes;
    if (!written && BuildWrites(pipeline, entries, entry_count, writes, true) != 0)
        return FFX_ERROR_BACKEND_API_ERROR;
    // From here KeptSet has nothing to give back. That loses no set, because the remaining failure
    // returns are reached only when there was no retired set to begin with.
    std::unique_ptr<BridgeDescriptorSet> set = std::move(kept.set);
    // Without a retired set the result above was 1, so the writes have been built and their totals
    // are valid for sizing the pool.
    if (!set) {
        set.reset(new (std::nothrow) BridgeDescriptorSet{});
        if (!set || AllocateSet(*pipeline, writes, *set) != 0)
            return FFX_ERROR_BACKEND_API_ERROR;
        // AllocateSet assigns the whole object, so a serial stored before that call would be lost.
        // The serial is what lets TakeFreeSetLocked find the set for this pipeline later.
        set->pipeline_serial = pipeline->serial;
    }
    if (!written)
        UpdateChanged(bridge, *pipeline, writes, *set);
    Vk().vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->pipeline);
    Vk().vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->layout, 0, 1, &set->set, 0, nullptr);
    Vk().vkCmdDispatch(cmd, compute.dimensions[0], compute.dimensions[1], compute.dimensions[2]);
    // The command buffer now refers to the set, so it goes to the list of sets in use with the
    // current frame tag, not to the free list, where the next dispatch could rewrite it too early.
    std::lock_guard lock{bridge.mutex};
    set->frame_tag = bridge.frame_tag;
    bridge.descriptor_sets.push_back(std::move(set));
    return FFX_OK;
}

// Orders shader work before the barrier against shader work after it, and for a transition also
// moves the image to the layout of the new state.
int32_t RecordBarrier(FfxVkFsr3_3_1_5Bridge& bridge, VkCommandBuffer cmd, const FfxGpuJobDescription& job) {
    const auto& desc = job.barrierDescriptor;
    BridgeResource* r = LookupResource(bridge, desc.resource.internalIndex);
    if (!r)
        return FFX_ERROR_INVALID_ARGUMENT;
    constexpr VkAccessFlags kShader = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    // Any type other than 0 becomes a global compute-to-compute memory barrier. The resource only
    // has to exist; its layout and state are left alone.
    if (desc.barrierType != 0) {
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = barrier.dstAccessMask = kShader;
        Vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                  1, &barrier, 0, nullptr, 0, nullptr);
        return FFX_OK;
    }
    if (r->image) {
        const VkImageLayout layout = Fsr31Bridge::LayoutForState(desc.newState);
        EnsureImageLayout(cmd, *r, layout);
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = barrier.dstAccessMask = kShader;
        // Old and new layout are the same, so this barrier changes no layout and serves only to
        // order shader reads and writes around it, including when the state does not change.
        barrier.oldLayout = barrier.newLayout = layout;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = r->image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, Layers(*r)};
        Vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                  0, nullptr, 0, nullptr, 1, &barrier);
    }
    // A buffer reaches this point without any barrier recorded and only has its state updated.
    r->state = desc.newState;
    return FFX_OK;
}

}  // namespace

extern "C" {

// The bridge lives in the interface's scratch buffer. Jobs run in list order, since later ones may
// rely on the layouts and states that earlier ones left.
int32_t ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(FfxInterface* iface, VkCommandBuffer cmd, uint32_t) {
    auto* bridge = iface ? static_cast<FfxVkFsr3_3_1_5Bridge*>(iface->scratchBuffer) : nullptr;
    if (!bridge || !cmd)
        return FFX_ERROR_INVALID_POINTER;
    // The list is taken whole; both vectors keep their capacity for the next frames.
    Fsr31Bridge::ScratchList<BridgeQueuedJob> jobs{*bridge, bridge->executing, bridge->executing_lent, bridge->jobs};
    for (const FfxGpuJobDescription& job : jobs.Items()) {
        int32_t result = FFX_OK;
        switch (job.jobType) {
        case FFX_GPU_JOB_CLEAR_FLOAT:
            result = RecordClear(*bridge, cmd, job);
            break;
        case FFX_GPU_JOB_COPY:
            result = RecordCopy(*bridge, cmd, job);
            break;
        case FFX_GPU_JOB_COMPUTE:
            result = RecordCompute(*bridge, cmd, job);
            break;
        case FFX_GPU_JOB_BARRIER:
            result = RecordBarrier(*bridge, cmd, job);
            break;
        // Job types without a case are skipped and count as success.
        default:
            break;
        }
        // The first failure ends the run: what was recorded before it stays in the command buffer,
        // and the later jobs are not recorded.
        if (result != FFX_OK)
            return result;
    }
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5CreateDescriptorSet(const BridgePipeline* pipeline, const BridgeDescriptorEntry* entries,
                                           uint32_t entry_count, BridgeDescriptorSet* out) {
    if (!pipeline || !entries || !out)
        return -1;
    SetWrites writes;
    // All entries are checked before a pool is made, so bad input costs no Vulkan object and
    // leaves the output untouched.
    if (const int32_t result = BuildWrites(pipeline, entries, entry_count, writes); result != 0)
        return result;
    BridgeDescriptorSet made;
    if (AllocateSet(*pipeline, writes, made) != 0)
        return -3;
    UpdateSet(made.device, writes, made.set);
    *out = made;
    return 0;
}

// Accepts null and a set without a pool. The reset afterwards clears the handles, so a second call
// on the same object does nothing.
void ffxVkFsr3_3_1_5DestroyDescriptorSet(BridgeDescriptorSet* set) {
    if (!set)
        return;
    if (set->pool)
        Vk().vkDestroyDescriptorPool(set->device, set->pool, set->allocator);
    *set = BridgeDescriptorSet{};
}

}  // extern "C"

namespace Fsr31Bridge {

// Drops the retired sets of one pipeline and makes sure that those still in use are not handed out
// for it again.
void ForgetPipelineSets(FfxVkFsr3_3_1_5Bridge& bridge, uint64_t serial) {
    std::vector<std::unique_ptr<BridgeDescriptorSet>> doomed;
    {
        std::lock_guard lock{bridge.mutex};
        // The sets to keep move to the front in their old order, so the tail holds exactly the
        // ones to destroy.
        auto keep = std::stable_partition(bridge.free_sets.begin(), bridge.free_sets.end(),
                                          [serial](const auto& set) { return set->pipeline_serial != serial; });
        std::move(keep, bridge.free_sets.end(), std::back_inserter(doomed));
        bridge.free_sets.erase(keep, bridge.free_sets.end());
        // These sets may still be read by the GPU, so they are not destroyed here. Serial 0
        // replaces the pipeline's own, so a later search for that serial passes them by.
        for (auto& set : bridge.descriptor_sets)
            if (set->pipeline_serial == serial)
                set->pipeline_serial = 0;
    }
    // Ownership has moved to the local list, so the Vulkan calls can run after the mutex is
    // released and do not hold up other threads.
    for (auto& set : doomed)
        ffxVkFsr3_3_1_5DestroyDescriptorSet(set.get());
}

}  // namespace Fsr31Bridge
