// The back end's context and its creation, resources, constant staging, frame slots with their retirement, the
// optional GPU profile and destruction.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/switches.h"
#include "upscalers/fsr4_vk_context.h"

namespace Fsr4Vk {
namespace {

constexpr const char* kDerivativesExtension = "VK_KHR_compute_shader_derivatives";

// Works for alignments that are not powers of two as well. For 256, the value 104 becomes 256
// while 0 and 256 stay unchanged.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The position is the module number, so this list must follow the numbering of the shader modules.
// Numbers without a name yield "?".
const char* ModuleName(uint32_t index) {
    static constexpr const char* names[16] = {"pre",      "model 1",  "model 2",  "model 3", "model 4",  "model 5",
                                              "model 6",  "model 7",  "model 8",  "model 9", "model 10", "model 11",
                                              "model 12", "post",     "rcas",     "spd auto exposure"};
    return index < 16 ? names[index] : "?";
}

// For an external record it just forgets the handles, since those belong to the caller. Owned
// objects go in dependency order: the view before its image, the memory last. The reset nulls the
// handles, so a second call does nothing.
void DestroyResource(Context& c, ResourceRecord& r) {
    const auto& vk = Vk();
    if (!r.external) {
        if (r.view)
            vk.vkDestroyImageView(c.device, r.view, c.allocator);
        if (r.image)
            vk.vkDestroyImage(c.device, r.image, c.allocator);
        if (r.buffer)
            vk.vkDestroyBuffer(c.device, r.buffer, c.allocator);
        if (r.memory)
            vk.vkFreeMemory(c.device, r.memory, c.allocator);
    }
    r = ResourceRecord{};
}

void DestroyUpload(Context& c, StaticUpload& u) {
    if (u.staging)
        Vk().vkDestroyBuffer(c.device, u.staging, c.allocator);
    if (u.memory)
        Vk().vkFreeMemory(c.device, u.memory, c.allocator);
    u = StaticUpload{};
}

// Handles are destroyed at once, so the GPU must have finished with them.
void DestroyAllResources(Context& c) {
    for (uint32_t i = 0; i < c.resource_count; ++i)
        DestroyResource(c, c.resources[i]);
    c.resource_count = 0;
    for (uint32_t i = 0; i < c.upload_count; ++i)
        DestroyUpload(c, c.uploads[i]);
    c.upload_count = 0;
}

// Called when a slot's frame is retired. A slot with n timed jobs has n + 1 timestamps, and job j
// ran between timestamps j and j + 1.
void CollectProfile(Context& c, uint32_t slot) {
    Profile& p = c.profile;
    const uint32_t n = p.timed[slot];
    if (!p.pool || n == 0)
        return;
    // Cleared before the read, so a failed read drops the sample and is not tried again.
    p.timed[slot] = 0;
    uint64_t t[kQueriesPerSlot] = {};
    // Without the wait flag this returns VK_NOT_READY instead of blocking when a timestamp is
    // missing.
    const VkResult result = Vk().vkGetQueryPoolResults(c.device, p.pool, kQueriesPerSlot * slot, n + 1, sizeof(t),
                                                       t, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS)
        return;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t m = p.modules[slot][j];
        // The period is in nanoseconds per tick and the last factor makes milliseconds: 500000
        // ticks at a period of 10 are 5 ms.
        p.ms[m] += static_cast<double>(t[j + 1] - t[j]) * p.period * 0.000001;
        ++p.samples[m];
    }
    // A report is printed after every 300 collected frames, and the sums restart with it.
    if (++p.frames % 300 != 0)
        return;
    double total = 0;
    for (double ms : p.ms)
        total += ms;
    std::printf("FSR 4 profile: %.3f ms/frame over %llu frames\n", total / 300, 300ull);
    for (uint32_t m = 0; m < 32; ++m) {
        if (p.samples[m] == 0)
            continue;
        // Divides by the frames and not by the module's own samples, so the lines add up to the
        // total. A module that ran in half of the frames shows half of its cost.
        std::printf("  %6.3f ms/frame  %s\n", p.ms[m] / 300, ModuleName(m));
        p.ms[m] = 0;
        p.samples[m] = 0;
    }
    std::fflush(stdout);
}

// Copies `size` bytes into a fresh heap block; null on allocation failure.
std::unique_ptr<uint8_t[]> CopyBytes(const void* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (copy)
        std::memcpy(copy.get(), data, size);
    return copy;
}

// ---- Callbacks of this half ---------------------------------------------------------------------------------

uint32_t GetSdkVersion(Fsr4Interface*) {
    return 0x800000;
}

// Counts the allocated sizes, which can exceed the requested ones. Staging buffers are included
// until their upload retires; external resources are left out because their memory is the
// caller's.
uint32_t GetEffectGpuMemUsage(Fsr4Interface* iface, uint32_t, Fsr4MemoryUsage* out) {
    Context* c = Ctx(iface);
    if (!c || !out)
        return kFsr4ErrorPointer;
    uint64_t bytes = c->constant_memory_size;
    for (uint32_t i = 0; i < c->resource_count; ++i)
        if (!c->resources[i].external)
            bytes += c->resources[i].memory_size;
    for (uint32_t i = 0; i < c->upload_count; ++i)
        bytes += c->uploads[i].memory_size;
    *out = {bytes, 0};
    return kFsr4Ok;
}

uint32_t GetDeviceCaps(Fsr4Interface* iface, Fsr4DeviceCaps* out) {
    Context* c = Ctx(iface);
    if (!out)
        return kFsr4ErrorArgument;
    if (!c)
        return kFsr4ErrorPointer;
    *out = {};
    out->shader_model = 100;
    out->half_precision = c->float16;
    // Packed int8 arithmetic needs both features, so one alone reports false.
    out->int8 = c->int8 && c->dot_product;
    return kFsr4Ok;
}

// Drops the effect's pipelines and resources but keeps the sampler, constant buffer, descriptor
// pools and copied assets, so another effect context can be created on the same back end. The
// effect id is ignored: it clears everything whichever effect asks.
uint32_t DestroyBackendCtx(Fsr4Interface* iface, uint32_t) {
    Context* c = Ctx(iface);
    if (!c)
        return kFsr4ErrorPointer;
    // The resources may still be in use by submitted work. If the wait fails they are left alone
    // and only the queued jobs are dropped.
    if (Vk().vkDeviceWaitIdle(c->device) != VK_SUCCESS) {
        c->job_count = 0;
        return kFsr4ErrorVulkan;
    }
    DestroyPipelines(*c);
    DestroyAllResources(*c);
    c->job_count = 0;
    uint32_t code = kFsr4Ok;
    // A pool that fails to reset does not stop the cleanup; the error is reported at the end.
    for (VkDescriptorPool pool : c->pools)
        if (pool && Vk().vkResetDescriptorPool(c->device, pool, 0) != VK_SUCCESS)
            code = kFsr4ErrorVulkan;
    // Forgets frames that were never retired, which the completed device wait above allows.
    for (FrameSlot& slot : c->slots)
        slot = FrameSlot{};
    c->current_slot = -1;
    return code;
}

// Builds into a local record and copies it to `r` on success, so a failure leaves no half-made
// entry in the table.
uint32_t CreateImage(Context& c, const Fsr4ResourceCreateDesc& d, ResourceRecord& r) {
    const VkFormat format = Fsr4VkFormat(d.format);
    // Only a 2D image needs a height. A 1D image becomes a 2D image one row high, so the rest of
    // the code deals with a single image type.
    if (format == VK_FORMAT_UNDEFINED || d.width == 0 || (d.type == kFsr4ResourceImage2D && d.height == 0))
        return kFsr4ErrorArgument;
    const auto& vk = Vk();
    const uint32_t height = d.height ? d.height : 1;
    const VkImageCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = format,
        .extent = {d.width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_STORAGE_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    ResourceRecord made{};
    bool ok = vk.vkCreateImage(c.device, &info, c.allocator, &made.image) == VK_SUCCESS;
    VkMemoryRequirements req{};
    if (ok) {
        vk.vkGetImageMemoryRequirements(c.device, made.image, &req);
        // The result may be -1, which the cast turns into a meaningless index; the test of `type`
        // below keeps that structure from being used.
        const int32_t type = FindMemoryType(c, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                         .allocationSize = req.size,
                                         .memoryTypeIndex = static_cast<uint32_t>(type)};
        ok = type >= 0 && vk.vkAllocateMemory(c.device, &alloc, c.allocator, &made.memory) == VK_SUCCESS &&
             vk.vkBindImageMemory(c.device, made.image, made.memory, 0) == VK_SUCCESS;
    }
    if (ok) {
        const VkImageViewCreateInfo view{
            .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
            .image = made.image,
            .viewType = VK_IMAGE_VIEW_TYPE_2D,
            .format = format,
            .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
        };
        ok = vk.vkCreateImageView(c.device, &view, c.allocator, &made.view) == VK_SUCCESS;
    }
    if (!ok) {
        // The record holds whatever handles were made so far, and the null ones are skipped.
        DestroyResource(c, made);
        return kFsr4ErrorVulkan;
    }
    made.kind = kKindImage;
    made.format = format;
    made.width = d.width;
    made.height = height;
    made.memory_size = req.size;
    // The image starts in the undefined layout and needs a transition before its first use.
    made.needs_initial_transition = true;
    r = made;
    return kFsr4Ok;
}

// The byte size comes from the initial size when that is set, even without data; otherwise from
// the width in 4-byte elements, so 256 means 1024 bytes; and with neither it is 4 bytes.
uint32_t CreateBuffer(Context& c, const Fsr4ResourceCreateDesc& d, ResourceRecord& r) {
    const bool with_data = d.initial_size != 0;
    // Checked ahead of any allocation, so a full upload table costs no cleanup.
    if (with_data && d.initial_data && c.upload_count >= kFsr4MaxStaticUploads)
        return kFsr4ErrorRange;
    // Data without a size cannot be copied.
    if (!with_data && d.initial_data)
        return kFsr4ErrorSize;
    const uint64_t size = with_data ? d.initial_size : (d.width ? 4ull * d.width : 4);
    ResourceRecord made{};
    if (MakeBuffer(c, size,
                   VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                   VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, made.buffer, made.memory, made.memory_size) != VK_SUCCESS)
        return kFsr4ErrorVulkan;
    made.kind = kKindBuffer;
    made.buffer_size = size;
    if (with_data && d.initial_data) {
        // The buffer's own memory is requested as device local, so the data waits in a
        // host-visible staging buffer for a later copy on the GPU.
        StaticUpload u{};
        void* mapped = nullptr;
        bool ok = MakeBuffer(c, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, u.staging,
                             u.memory, u.memory_size) == VK_SUCCESS;
        ok = ok && Vk().vkMapMemory(c.device, u.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS;
        if (!ok) {
            DestroyUpload(c, u);
            DestroyResource(c, made);
            return kFsr4ErrorVulkan;
        }
        // After this copy the caller's data is no longer needed. The staging memory is coherent,
        // so no flush is required before unmapping.
        std::memcpy(mapped, d.initial_data, size);
        Vk().vkUnmapMemory(c.device, u.memory);
        // The index this buffer is about to receive: CreateRes raises the count only after this
        // function returns success.
        u.target = c.resource_count;
        u.size = size;
        c.uploads[c.upload_count++] = u;
    }
    r = made;
    return kFsr4Ok;
}

// The output index is UINT32_MAX until creation succeeds, so a failed call cannot be mistaken for
// resource 0.
uint32_t CreateRes(Fsr4Interface* iface, const Fsr4ResourceCreateDesc* d, uint32_t, uint32_t* index_out) {
    Context* c = Ctx(iface);
    if (!c || !d || !index_out)
        return kFsr4ErrorPointer;
    *index_out = UINT32_MAX;
    if (c->resource_count >= kFsr4MaxResources)
        return kFsr4ErrorRange;
    // The record is prepared in place behind the last used entry. On failure the count stays as it
    // was and the next creation takes the same entry.
    ResourceRecord& r = c->resources[c->resource_count];
    r = ResourceRecord{};
    uint32_t code = kFsr4ErrorType;
    if (d->type == kFsr4ResourceImage1D || d->type == kFsr4ResourceImage2D)
        code = CreateImage(*c, *d, r);
    else if (d->type == kFsr4ResourceBuffer)
        code = CreateBuffer(*c, *d, r);
    if (code != kFsr4Ok)
        return code;
    *index_out = c->resource_count++;
    return kFsr4Ok;
}

// Images are matched by their view, because that is the handle an Fsr4Resource carries for an
// image.
const ExternalEntry* FindExternal(const Context& c, uint64_t view) {
    for (uint32_t i = 0; i < c.external_count; ++i)
        if (reinterpret_cast<uint64_t>(c.externals[i].state.view) == view)
            return &c.externals[i];
    return nullptr;
}

// Adds a caller-owned resource at the end of the table. The index holds until UnregisterRes; the
// handles are borrowed and never destroyed here.
uint32_t RegisterRes(Fsr4Interface* iface, const Fsr4Resource* d, uint32_t, uint32_t* index_out) {
    Context* c = Ctx(iface);
    if (!c || !index_out)
        return kFsr4ErrorPointer;
    *index_out = UINT32_MAX;
    // An absent resource is no error: the call succeeds and the index stays UINT32_MAX, which
    // callers that require the resource must test for.
    if (!d || d->handle == 0)
        return kFsr4Ok;
    if (c->resource_count >= kFsr4MaxResources)
        return kFsr4ErrorRange;
    ResourceRecord r{};
    r.external = true;
    if (d->type == kFsr4ResourceBuffer) {
        if (d->width == 0)
            return kFsr4ErrorSize;
        r.kind = kKindBuffer;
        r.buffer = reinterpret_cast<VkBuffer>(d->handle);
        // For external buffers the width is the size in bytes, unlike CreateBuffer, which counts
        // 4-byte elements there.
        r.buffer_size = d->width;
    } else if (d->type == kFsr4ResourceImage1D || d->type == kFsr4ResourceImage2D) {
        const VkFormat format = Fsr4VkFormat(d->format);
        if (format == VK_FORMAT_UNDEFINED || d->width == 0 || (d->type == kFsr4ResourceImage2D && d->height == 0))
            return kFsr4ErrorArgument;
        // A view alone names neither its image nor its layout. Both come from the entry set
        // earlier through ffxFsr4VkSetExternalImageState, so that call has to precede
        // registration.
        const ExternalEntry* e = FindExternal(*c, d->handle);
        if (!e)
            return kFsr4ErrorArgument;
        r.kind = kKindImage;
        r.image = e->state.image;
        r.view = e->state.view;
        r.format = format;
        r.width = d->width;
        r.height = d->height ? d->height : 1;
        r.state = d->state;
        // Copied out of the entry, so a later change to the external state does not affect a
        // resource that is already registered.
        r.current_layout = e->state.current_layout;
        r.current_stage = e->state.current_stage;
        r.current_access = e->state.current_access;
        r.final_layout = e->state.final_layout;
        r.final_stage = e->state.final_stage;
        r.final_access = e->state.final_access;
        r.needs_transition = true;
    } else {
        return kFsr4ErrorType;
    }
    c->resources[c->resource_count] = r;
    *index_out = c->resource_count++;
    return kFsr4Ok;
}

// Images answer with their view and other records with their buffer; an index outside the table
// gives an empty handle.
Fsr4ResourceHandle GetRes(Fsr4Interface* iface, uint32_t index) {
    Context* c = Ctx(iface);
    if (!c || index >= c->resource_count)
        return {};
    const ResourceRecord& r = c->resources[index];
    return {r.kind == kKindImage ? reinterpret_cast<uint64_t>(r.view) : reinterpret_cast<uint64_t>(r.buffer), {}};
}

// Ends the effect's use of caller resources in three steps: barriers to the final layouts, removal
// of jobs that could name dropped resources, then compaction of the table. The jobs are filtered
// first because their targets index the table as it was before compaction.
uint32_t UnregisterRes(Fsr4Interface* iface, VkCommandBuffer cmd) {
    Context* c = Ctx(iface);
    if (!c)
        return kFsr4ErrorPointer;
    ImageBarrierBatch barriers;
    for (uint32_t i = 0; i < c->resource_count; ++i) {
        ResourceRecord& r = c->resources[i];
        // Images not marked as in use get no barrier.
        if (!r.external || r.kind != kKindImage || !r.needs_transition || !r.in_use)
            continue;
        barriers.Add(r.image, static_cast<VkImageLayout>(r.current_layout), static_cast<VkImageLayout>(r.final_layout),
                     r.current_access, r.final_access, r.current_stage, r.final_stage);
        r.current_layout = r.final_layout;
        r.current_stage = r.final_stage;
        r.current_access = r.final_access;
        r.in_use = false;
    }
    if (cmd)
        barriers.Record(cmd);
    // Only pending clears of internal resources survive: they belong to the next execution.
    uint32_t kept = 0;
    for (uint32_t j = 0; j < c->job_count; ++j) {
        const Fsr4Job& job = c->jobs[j];
        // The bounds check comes first, as the target is used as an index right after it.
        const bool keep = job.type == kFsr4JobClear && job.clear.target < c->resource_count &&
                          c->resources[job.clear.target].kind != kKindNone &&
                          !c->resources[job.clear.target].external;
        // `kept` never passes j, so moving jobs forward within the same array loses none.
        if (keep && kept != j)
            c->jobs[kept] = job;
        kept += keep ? 1 : 0;
    }
    c->job_count = kept;
    uint32_t n = 0;
    // Closes the gaps left by external records. Indices held by effects, queued clears and uploads
    // are not renumbered, so internal resources keep their numbers only if they were created
    // before the external ones.
    for (uint32_t i = 0; i < c->resource_count; ++i) {
        if (c->resources[i].external)
            continue;
        if (n != i)
            c->resources[n] = c->resources[i];
        ++n;
    }
    // The entries behind the new end may repeat handles that were moved forward; resetting them
    // leaves a single owner.
    for (uint32_t i = n; i < c->resource_count; ++i)
        c->resources[i] = ResourceRecord{};
    c->resource_count = n;
    return kFsr4Ok;
}

uint32_t RegStaticRes(Fsr4Interface*, const void*, uint32_t) {
    return kFsr4Ok;
}

// For buffers the width holds the size in bytes. A record emptied by DestroyRes has no image kind
// and is reported as a buffer of width 0. The format is not filled in.
Fsr4Resource GetResDesc(Fsr4Interface* iface, uint32_t index) {
    Context* c = Ctx(iface);
    if (!c || index >= c->resource_count)
        return {};
    const ResourceRecord& r = c->resources[index];
    Fsr4Resource d{};
    if (r.kind == kKindImage) {
        d.type = kFsr4ResourceImage2D;
        d.width = r.width;
        d.height = r.height;
    } else {
        d.type = kFsr4ResourceBuffer;
        d.width = static_cast<uint32_t>(r.buffer_size);
        d.height = 1;
    }
    d.depth = 1;
    d.mips = 1;
    return d;
}

// Leaves an empty record and does not lower the count, so other indices stay valid. It does not
// wait for the GPU, so submitted work must have finished with the resource.
uint32_t DestroyRes(Fsr4Interface* iface, uint32_t index) {
    Context* c = Ctx(iface);
    if (!c)
        return kFsr4ErrorPointer;
    if (index >= c->resource_count)
        return kFsr4ErrorRange;
    // A new resource may come back with this one's handle values.
    ForgetKeptSets(*c);
    DestroyResource(*c, c->resources[index]);
    return kFsr4Ok;
}

// External buffers have no memory recorded here, so they are refused together with images and
// unknown indices.
uint32_t MapRes(Fsr4Interface* iface, uint32_t index, void** out) {
    Context* c = Ctx(iface);
    if (!c || !out)
        return kFsr4ErrorPointer;
    if (index >= c->resource_count || c->resources[index].kind != kKindBuffer || !c->resources[index].memory)
        return kFsr4ErrorArgument;
    return Vk().vkMapMemory(c->device, c->resources[index].memory, 0, VK_WHOLE_SIZE, 0, out) == VK_SUCCESS
               ? kFsr4Ok
               : kFsr4ErrorVulkan;
}

uint32_t UnmapRes(Fsr4Interface* iface, uint32_t index) {
    Context* c = Ctx(iface);
    if (!c)
        return kFsr4ErrorPointer;
    if (index >= c->resource_count || c->resources[index].kind != kKindBuffer || !c->resources[index].memory)
        return kFsr4ErrorArgument;
    Vk().vkUnmapMemory(c->device, c->resources[index].memory);
    return kFsr4Ok;
}

// Hands out pieces of the open frame's part of the constant buffer, one after another. Pieces last
// until the slot is used by another frame, and there is no call to free one.
uint32_t StageCbuf(Fsr4Interface* iface, const void* data, uint32_t size, Fsr4ConstantBlock* out) {
    Context* c = Ctx(iface);
    if (!c || !data || !out)
        return kFsr4ErrorPointer;
    if (size == 0 || size > kFsr4SlotConstantBytes)
        return kFsr4ErrorSize;
    if (!c->FrameOpen())
        return kFsr4ErrorArgument;
    FrameSlot& slot = c->slots[c->current_slot];
    // Starts each block on a 256-byte boundary. After a first block of 104 bytes the second begins
    // at 256, not at 104.
    const uint32_t offset = AlignUp(slot.staged, 256);
    // The sum is made in 64 bits so that it cannot wrap around and pass the test.
    if (uint64_t{offset} + size > kFsr4SlotConstantBytes)
        return kFsr4ErrorRange;
    // The slot's region begins at its number times the slot size, so frames in different slots
    // never write over each other's constants.
    const uint64_t at = uint64_t{static_cast<uint32_t>(c->current_slot)} * kFsr4SlotConstantBytes + offset;
    // Writes straight into the mapped buffer; its memory is host coherent, so no flush follows.
    std::memcpy(c->constants + at, data, size);
    // Keeps the exact end of the data. Alignment is applied by the next call, so the last block
    // may fill the region to its final byte.
    slot.staged = offset + size;
    *out = {at, 0, size};
    return kFsr4Ok;
}

uint32_t SwapChain(Fsr4Interface*) {
    return kFsr4Ok;
}

uint32_t RegCbAlloc(Fsr4Interface*, const void*) {
    return kFsr4Ok;
}

// Asks the physical device what it supports. It does not look at which features the logical device
// was created with.
int32_t CheckDevice(Context& c) {
    const auto& vk = Vk();
    uint32_t count = 0;
    // The first call gets the count and the second fills the list.
    vk.vkEnumerateDeviceExtensionProperties(c.physical_device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vk.vkEnumerateDeviceExtensionProperties(c.physical_device, nullptr, &count, extensions.data());
    bool has_derivatives = false;
    for (const VkExtensionProperties& e : extensions)
        has_derivatives = has_derivatives || std::strcmp(e.extensionName, kDerivativesExtension) == 0;

    // The KHR record has the NV record's layout and structure type.
    VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives{
        .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV};
    // The derivatives record joins the chain only if the extension exists; otherwise its flag
    // would say nothing.
    VkPhysicalDeviceVulkan12Features f12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                         .pNext = has_derivatives ? &derivatives : nullptr};
    VkPhysicalDeviceVulkan13Features f13{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                         .pNext = &f12};
    VkPhysicalDeviceFeatures2 features{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, .pNext = &f13};
    vk.vkGetPhysicalDeviceFeatures2(c.physical_device, &features);
    c.float16 = f12.shaderFloat16;
    c.int8 = f12.shaderInt8;
    c.dot_product = f13.shaderIntegerDotProduct;
    c.derivatives = has_derivatives && derivatives.computeDerivativeGroupLinear;
    if (!c.float16 || !c.int8 || !c.dot_product)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    // The derivatives flag is already false when the extension is missing, so one test covers both
    // cases.
    if (!c.derivatives || !features.features.shaderInt16 || !features.features.shaderStorageImageExtendedFormats ||
        !features.features.shaderStorageImageWriteWithoutFormat)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    // These formats are read through the linear sampler, so plain sampling support is not enough.
    for (VkFormat format : {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_SFLOAT}) {
        VkFormatProperties props{};
        vk.vkGetPhysicalDeviceFormatProperties(c.physical_device, format, &props);
        constexpr VkFormatFeatureFlags wanted =
            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
        if ((props.optimalTilingFeatures & wanted) != wanted)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    return VK_SUCCESS;
}

// Copies shaders and tables, so the caller may free its own after creation. On an error the copies
// made so far stay in the context, and the caller's failure path releases them.
int32_t CopyAssets(Context& c, const Fsr4VkCreateDesc& d) {
    for (uint32_t m = 0; m < 16; ++m) {
        const Fsr4VkModuleEntry& e = d.modules[m];
        // A module without code is skipped if its size is zero as well; a size without code is an
        // error.
        if (!e.code) {
            if (e.size != 0)
                return VK_ERROR_INVALID_SHADER_NV;
            continue;
        }
        // SPIR-V is a stream of 32-bit words, so the size has to be a multiple of 4.
        if (e.size == 0 || e.size % 4 != 0)
            return VK_ERROR_INVALID_SHADER_NV;
        std::unique_ptr<uint32_t[]> code(new (std::nothrow) uint32_t[e.size / 4]);
        if (!code)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memcpy(code.get(), e.code, e.size);
        c.modules[m] = {std::move(code), e.size, e.entry};
        // Checks the private copy, so what was validated is what is kept.
        const int32_t check = ffxFsr4VkValidateShaderLayout({c.modules[m].code.get(), e.size, e.entry}, m);
        if (check != VK_SUCCESS)
            return check;
    }
    const auto copy_blob = [](const auto& blob, std::unique_ptr<uint8_t[]>& to, size_t& size) -> int32_t {
        // The negations turn pointer and size into booleans, so this rejects a blob that has just
        // one of the two. A blob with neither is accepted and leaves the copy empty.
        if (!blob.data != !blob.size)
            return VK_ERROR_INITIALIZATION_FAILED;
        if (!blob.data)
            return VK_SUCCESS;
        to = CopyBytes(blob.data, blob.size);
        size = blob.size;
        return to ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
    };
    const int32_t init = copy_blob(d.initializers, c.initializers, c.initializers_size);
    if (init != VK_SUCCESS)
        return init;
    return copy_blob(d.pre_weights, c.pre_weights, c.pre_weights_size);
}

// Returns at the first failure and cleans up nothing itself; ffxFsr4VkDestroyContext tests each
// handle and copes with a context that is partly built.
int32_t CreateObjects(Context& c) {
    const auto& vk = Vk();
    const VkSamplerCreateInfo sampler = Fsr4LinearClampSampler();
    if (const VkResult r = vk.vkCreateSampler(c.device, &sampler, c.allocator, &c.sampler); r != VK_SUCCESS)
        return r;
    // Profiling is opt-in: the value has to begin with '1'.
    const char* profile = Common::Switch("ZELTOR_FSR4_PROFILE");
    if (profile && profile[0] == '1') {
        VkPhysicalDeviceProperties props{};
        vk.vkGetPhysicalDeviceProperties(c.physical_device, &props);
        c.profile.period = props.limits.timestampPeriod;
        const VkQueryPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
                                         .queryType = VK_QUERY_TYPE_TIMESTAMP,
                                         .queryCount = kFsr4FrameSlots * kQueriesPerSlot};
        // Profiling is not essential, so creation goes on without it; a null pool makes
        // CollectProfile return early.
        if (vk.vkCreateQueryPool(c.device, &pool, c.allocator, &c.profile.pool) != VK_SUCCESS)
            c.profile.pool = VK_NULL_HANDLE;
    }
    // One buffer serves the frame slots, each with its own region.
    if (const int32_t r = MakeBuffer(c, kFsr4ConstantBufferBytes,
                                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                     c.constant_buffer, c.constant_memory, c.constant_memory_size);
        r != VK_SUCCESS)
        return r;
    // Stays mapped for the life of the context, so staging constants needs no map call per block.
    void* mapped = nullptr;
    if (const VkResult r = vk.vkMapMemory(c.device, c.constant_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        r != VK_SUCCESS)
        return r;
    c.constants = static_cast<uint8_t*>(mapped);
    // Shared out over 64 sets, this allows on average 16 storage buffers, 1 uniform buffer, 21
    // sampled images, 1 sampler and 13 storage images per set. More bindings in a pipeline may
    // need larger numbers here.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 64},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1344},  {VK_DESCRIPTOR_TYPE_SAMPLER, 64},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 832},
    };
    const VkDescriptorPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                          .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
                                          .maxSets = 64,
                                          .poolSizeCount = 5,
                                          .pPoolSizes = sizes};
    // There is a pool for each frame slot, so sets used by a frame in flight are kept apart from
    // those of the frame being recorded.
    for (VkDescriptorPool& p : c.pools)
        if (const VkResult r = vk.vkCreateDescriptorPool(c.device, &pool, c.allocator, &p); r != VK_SUCCESS)
            return r;
    return VK_SUCCESS;
}

}  // namespace

// Bit i of `bits` allows memory type i, as in Vulkan's memoryTypeBits: 6 allows types 1 and 2. The
// first allowed type with at least the wanted properties wins; -1 means there is none.
int32_t FindMemoryType(const Context& c, uint32_t bits, VkMemoryPropertyFlags wanted) {
    VkPhysicalDeviceMemoryProperties props{};
    Vk().vkGetPhysicalDeviceMemoryProperties(c.physical_device, &props);
    for (uint32_t i = 0; i < props.memoryTypeCount; ++i)
        if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted)
            return static_cast<int32_t>(i);
    return -1;
}

// Writes the three outputs together and only on success, so after a failure the caller's handles
// are as they were. `memory_size` is the driver's requirement, which may be larger than `size`.
int32_t MakeBuffer(Context& c, uint64_t size, VkBufferUsageFlags usage, VkMemoryPropertyFlags wanted,
                   VkBuffer& buffer, VkDeviceMemory& memory, uint64_t& memory_size) {
    const auto& vk = Vk();
    const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  .size = size,
                                  .usage = usage,
                                  .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
    VkBuffer b = VK_NULL_HANDLE;
    if (const VkResult r = vk.vkCreateBuffer(c.device, &info, c.allocator, &b); r != VK_SUCCESS)
        return r;
    VkMemoryRequirements req{};
    vk.vkGetBufferMemoryRequirements(c.device, b, &req);
    const int32_t type = FindMemoryType(c, req.memoryTypeBits, wanted);
    if (type < 0) {
        vk.vkDestroyBuffer(c.device, b, c.allocator);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                     .allocationSize = req.size,
                                     .memoryTypeIndex = static_cast<uint32_t>(type)};
    VkDeviceMemory m = VK_NULL_HANDLE;
    VkResult r = vk.vkAllocateMemory(c.device, &alloc, c.allocator, &m);
    if (r == VK_SUCCESS)
        r = vk.vkBindBufferMemory(c.device, b, m, 0);
    if (r != VK_SUCCESS) {
        // The memory is null when the allocation failed and set when only the binding failed.
        if (m)
            vk.vkFreeMemory(c.device, m, c.allocator);
        vk.vkDestroyBuffer(c.device, b, c.allocator);
        return r;
    }
    buffer = b;
    memory = m;
    memory_size = req.size;
    return VK_SUCCESS;
}

// Collects transitions of single-mip, single-layer colour images. The number added between two
// calls of Record must fit the fixed array, as no check is made here. The stages merge into one
// mask each, so every transition in the batch waits for the union of the source stages.
void ImageBarrierBatch::Add(VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                            VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                            VkPipelineStageFlags dst_stage) {
    barriers_[count_++] = VkImageMemoryBarrier{
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = src_access,
        .dstAccessMask = dst_access,
        .oldLayout = old_layout,
        .newLayout = new_layout,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
    };
    src_stages_ |= src_stage;
    dst_stages_ |= dst_stage;
}

// An empty batch records nothing, since its stage masks would be zero. The reset lets the same
// object gather another batch.
void ImageBarrierBatch::Record(VkCommandBuffer cmd) {
    if (count_ > 0)
        Vk().vkCmdPipelineBarrier(cmd, src_stages_, dst_stages_, 0, 0, nullptr, 0, nullptr, count_, barriers_);
    count_ = 0;
    src_stages_ = dst_stages_ = 0;
}

// A batch of one, for a transition that must take effect at this very point of the command buffer.
void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                  VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                  VkPipelineStageFlags dst_stage) {
    ImageBarrierBatch batch;
    batch.Add(image, old_layout, new_layout, src_access, dst_access, src_stage, dst_stage);
    batch.Record(cmd);
}

}  // namespace Fsr4Vk

using namespace Fsr4Vk;

// The maximum level equals Vulkan's VK_LOD_CLAMP_NONE, so the sampler does not limit the mip
// level. Coordinates outside the image repeat the edge texel.
VkSamplerCreateInfo Fsr4LinearClampSampler() {
    return VkSamplerCreateInfo{
        .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
        .magFilter = VK_FILTER_LINEAR,
        .minFilter = VK_FILTER_LINEAR,
        .mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR,
        .addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
        .addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
        .addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
        .maxLod = 1000.0f,
    };
}

// Codes without a case give VK_FORMAT_UNDEFINED, which the callers above treat as a bad argument.
// A format added to the codes needs a case here before images can use it.
VkFormat Fsr4VkFormat(uint32_t code) {
    switch (code) {
    case kFsr4FormatRgba32F:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case kFsr4FormatRgba16F:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case kFsr4FormatR8Uint:
        return VK_FORMAT_R8_UINT;
    case kFsr4FormatR32Uint:
        return VK_FORMAT_R32_UINT;
    case kFsr4FormatRgba8Unorm:
        return VK_FORMAT_R8G8B8A8_UNORM;
    // Vulkan names packed formats from the highest bits down, so the component order looks
    // reversed for the same layout.
    case kFsr4FormatR11G11B10F:
        return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case kFsr4FormatRg16F:
        return VK_FORMAT_R16G16_SFLOAT;
    case kFsr4FormatRg16Uint:
        return VK_FORMAT_R16G16_UINT;
    case kFsr4FormatR16F:
        return VK_FORMAT_R16_SFLOAT;
    case kFsr4FormatR8Unorm:
        return VK_FORMAT_R8_UNORM;
    case kFsr4FormatR32F:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

uint64_t ffxFsr4VkGetScratchMemorySize() {
    return kFsr4VkScratchSize;
}

// Builds the context inside the caller's scratch memory, which must stay in place and be suitably
// aligned for as long as the interface is used. Once the first checks have passed, a failure
// leaves `out` empty, with no callbacks to call.
int32_t ffxFsr4VkCreateContext(const Fsr4VkCreateDesc* desc, Fsr4Interface* out) {
    if (!desc || !out || !desc->scratch.data)
        return VK_ERROR_INITIALIZATION_FAILED;
    *out = Fsr4Interface{};
    if (desc->scratch.size < kFsr4VkScratchSize || !desc->device || !desc->physical_device)
        return VK_ERROR_INITIALIZATION_FAILED;
    // Runs after the size check, so it cannot write past the end of the caller's memory.
    std::memset(desc->scratch.data, 0, kFsr4VkScratchSize);
    Context* c = new (desc->scratch.data) Context{};
    c->device = desc->device;
    c->physical_device = desc->physical_device;
    c->allocator = desc->allocator;
    // A slot of -1 means no frame is open; 0 would name the first slot.
    c->current_slot = -1;
    // Device support is tested first because that step creates nothing.
    int32_t code = CheckDevice(*c);
    if (code == VK_SUCCESS)
        code = CopyAssets(*c, *desc);
    if (code == VK_SUCCESS)
        code = CreateObjects(*c);
    if (code != VK_SUCCESS) {
        // Frees the Vulkan objects made so far; the destructor then ends the object that was built
        // by placement new. The memory itself remains the caller's.
        ffxFsr4VkDestroyContext(c);
        c->~Context();
        *out = Fsr4Interface{};
        return code;
    }
    *out = Fsr4Interface{
        GetSdkVersion, GetEffectGpuMemUsage, CreateBackendCtx, GetDeviceCaps, DestroyBackendCtx, CreateRes,
        RegisterRes,   GetRes,               UnregisterRes,    RegStaticRes,  GetResDesc,        DestroyRes,
        MapRes,        UnmapRes,             StageCbuf,        CreatePipeline, DestroyPipeline,  ScheduleJob,
        ExecuteJobs,   SwapChain,            RegCbAlloc,       desc->scratch.data, desc->scratch.size, c,
    };
    return VK_SUCCESS;
}

// Releases what the context owns but neither runs its destructor nor frees the scratch memory,
// which is why the owned copies are reset by hand. Submitted work must have finished. Handles are
// nulled after use, so it can follow a partial creation or be called again.
void ffxFsr4VkDestroyContext(void* context) {
    Context* c = static_cast<Context*>(context);
    if (!c || !c->device)
        return;
    const auto& vk = Vk();
    c->job_count = 0;
    DestroyPipelines(*c);
    for (ModuleCopy& m : c->modules)
        m = ModuleCopy{};
    c->initializers.reset();
    c->pre_weights.reset();
    c->initializers_size = c->pre_weights_size = 0;
    DestroyAllResources(*c);
    // `constants` is set only when mapping succeeded, so this avoids unmapping memory that was
    // never mapped.
    if (c->constant_memory && c->constants)
        vk.vkUnmapMemory(c->device, c->constant_memory);
    c->constants = nullptr;
    if (c->constant_buffer)
        vk.vkDestroyBuffer(c->device, c->constant_buffer, c->allocator);
    if (c->constant_memory)
        vk.vkFreeMemory(c->device, c->constant_memory, c->allocator);
    c->constant_buffer = VK_NULL_HANDLE;
    c->constant_memory = VK_NULL_HANDLE;
    for (VkDescriptorPool& p : c->pools) {
        if (p)
            vk.vkDestroyDescriptorPool(c->device, p, c->allocator);
        p = VK_NULL_HANDLE;
    }
    if (c->profile.pool)
        vk.vkDestroyQueryPool(c->device, c->profile.pool, c->allocator);
    c->profile.pool = VK_NULL_HANDLE;
    if (c->sampler)
        vk.vkDestroySampler(c->device, c->sampler, c->allocator);
    c->sampler = VK_NULL_HANDLE;
    for (FrameSlot& slot : c->slots)
        slot = FrameSlot{};
    c->current_slot = -1;
    c->external_count = 0;
}

// Claims the first inactive slot for the frame. Only one frame can be open at a time, and it stays
// open until a ffxFsr4VkRetireFrame call covers its id.
int32_t ffxFsr4VkBeginFrame(Fsr4Interface* iface, uint64_t frame_id) {
    Context* c = Ctx(iface);
    if (!c)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (c->current_slot != -1)
        return VK_ERROR_VALIDATION_FAILED_EXT;
    for (uint32_t s = 0; s < kFsr4FrameSlots; ++s) {
        if (c->slots[s].active)
            continue;
        // The slot's kept descriptor sets are rewritten by this frame's jobs (see the context).
        if (!c->pools[s])
            return -4;
        // Starts the slot with nothing staged, so constants are written from the beginning of its
        // region again.
        c->slots[s] = {frame_id, 0, 1};
        c->current_slot = static_cast<int32_t>(s);
        return VK_SUCCESS;
    }
    // Every slot belongs to a frame that has not been retired; the caller has to retire one and
    // try again.
    return VK_NOT_READY;
}

// Releases everything tagged with an id up to `completed_id`, so ids must grow from frame to
// frame. With 7 completed, slots of frames 5 and 7 become free and that of frame 8 stays.
int32_t ffxFsr4VkRetireFrame(Fsr4Interface* iface, uint64_t completed_id) {
    Context* c = Ctx(iface);
    if (!c)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (c->current_slot != -1) {
        // The open frame cannot be skipped over: if it is newer than the completed id, the call
        // fails and nothing is retired.
        if (c->slots[c->current_slot].frame_id > completed_id)
            return VK_ERROR_VALIDATION_FAILED_EXT;
        c->current_slot = -1;
    }
    for (uint32_t s = 0; s < kFsr4FrameSlots; ++s) {
        FrameSlot& slot = c->slots[s];
        if (!slot.active || slot.frame_id > completed_id)
            continue;
        // Read before the slot is released, because the next frame to take it reuses the same
        // queries.
        CollectProfile(*c, s);
        slot.active = 0;
    }
    // Frees staging buffers whose copy has completed. The last entry moves into the gap, so `i` is
    // not advanced and the moved entry is tested next.
    for (uint32_t i = 0; i < c->upload_count;) {
        StaticUpload& u = c->uploads[i];
        if (!u.uploaded || u.frame_tag > completed_id) {
            ++i;
            continue;
        }
        DestroyUpload(*c, u);
        c->uploads[i] = c->uploads[--c->upload_count];
        c->uploads[c->upload_count] = StaticUpload{};
    }
    return VK_SUCCESS;
}

// Records which image a view belongs to, the layout, stage and access it has now, and those it
// must have afterwards. Setting a known view again replaces its entry.
int32_t ffxFsr4VkSetExternalImageState(Fsr4Interface* iface, const Fsr4ExternalImageState* state) {
    Context* c = Ctx(iface);
    if (!c)
        return VK_ERROR_INITIALIZATION_FAILED;
    // The size member must match this build's struct. Vulkan forbids transitions into the
    // undefined and preinitialized layouts, so neither can be a final layout.
    if (!state || state->size != sizeof(Fsr4ExternalImageState) || !state->image || !state->view ||
        state->current_stage == 0 || state->final_stage == 0 || state->final_layout == VK_IMAGE_LAYOUT_UNDEFINED ||
        state->final_layout == VK_IMAGE_LAYOUT_PREINITIALIZED)
        return VK_ERROR_VALIDATION_FAILED_EXT;
    // Zero stands for no open frame.
    const uint64_t frame = c->FrameOpen() ? c->slots[c->current_slot].frame_id : 0;
    for (uint32_t i = 0; i < c->external_count; ++i) {
        if (c->externals[i].state.view == state->view) {
            c->externals[i] = {*state, frame};
            return VK_SUCCESS;
        }
    }
    // A full table gives up the views the open frame did not set: views of re-made or resized images would
    // otherwise fill it for good.
    if (c->external_count == kFsr4MaxExternalImages) {
        uint32_t n = 0;
        // With no frame open, `frame` is 0 and the second test drops all entries, even those
        // tagged 0. `n` never exceeds i, so the entries can be moved within the array.
        for (uint32_t i = 0; i < c->external_count; ++i)
            if (c->externals[i].frame_id == frame && frame != 0)
                c->externals[n++] = c->externals[i];
        c->external_count = n;
    }
    // Still full here means that the open frame itself set every entry.
    if (c->external_count == kFsr4MaxExternalImages)
        return VK_ERROR_OUT_OF_POOL_MEMORY;
    c->externals[c->external_count++] = {*state, frame};
    return VK_SUCCESS;
}

namespace {
// The common check of the getters below: null for a missing context, an index outside the table,
// or a record that is not an image.
const ResourceRecord* ImageAt(Fsr4Interface* iface, uint32_t index) {
    Context* c = Ctx(iface);
    if (!c || index >= c->resource_count || c->resources[index].kind != kKindImage)
        return nullptr;
    return &c->resources[index];
}
}  // namespace

VkImage ffxFsr4VkGetImage(Fsr4Interface* iface, uint32_t index) {
    const ResourceRecord* r = ImageAt(iface, index);
    return r ? r->image : VK_NULL_HANDLE;
}

uint32_t ffxFsr4VkGetWidth(Fsr4Interface* iface, uint32_t index) {
    const ResourceRecord* r = ImageAt(iface, index);
    return r ? r->width : 0;
}

uint32_t ffxFsr4VkGetHeight(Fsr4Interface* iface, uint32_t index) {
    const ResourceRecord* r = ImageAt(iface, index);
    return r ? r->height : 0;
}

// False also covers an invalid index or a buffer, so it does not prove that the image exists.
bool ffxFsr4VkNeedsInitialTransition(Fsr4Interface* iface, uint32_t index) {
    const ResourceRecord* r = ImageAt(iface, index);
    return r && r->needs_initial_transition;
}

// Goes back through the context because ImageAt returns a const record; the check has already
// shown that the context and index are valid.
void ffxFsr4VkMarkImageInitialized(Fsr4Interface* iface, uint32_t index) {
    if (ImageAt(iface, index))
        Ctx(iface)->resources[index].needs_initial_transition = false;
}

// The pointer belongs to the context and is valid until that is destroyed. When no table was
// supplied, the result is null with size 0, and the effect's resource creation fails on that.
const void* ffxFsr4VkGetModelInitializer(Fsr4Interface* iface, uint64_t* size) {
    Context* c = Ctx(iface);
    if (size)
        *size = c ? c->initializers_size : 0;
    return c ? c->initializers.get() : nullptr;
}

// Same ownership as the initializer. The effect's dispatch requires exactly kFsr4PreWeightsBytes
// and fails for another size.
const void* ffxFsr4VkGetPrePassWeights(Fsr4Interface* iface, uint64_t* size) {
    Context* c = Ctx(iface);
    if (size)
        *size = c ? c->pre_weights_size : 0;
    return c ? c->pre_weights.get() : nullptr;
}
