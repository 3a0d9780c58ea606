// Compute pipelines from reflected modules, and the pipeline callbacks that sort their bindings into the effect
// code's lists.
#include <atomic>
#include <cstring>
#include <new>

#include "upscalers/fsr31_bridge.h"

namespace {

// Turns SPIR-V words into a compute pipeline and describes it to the effect code. The create
// callback takes the words from the caller's blob or, failing that, from the embedded module for
// the pass name, and has a heap record filled by reflection and then by Vulkan object creation. It
// then copies the record's bindings into the FfxPipelineState, which owns the record until the
// destroy callback releases it. Vulkan calls go through the global default dispatcher, which must
// be loaded beforehand.
const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

constexpr uint32_t kMagic = 0x07230203;

// Read-only and writable buffers share one Vulkan type; the difference matters only for the effect
// code's lists. Unknown classes would fall through to a uniform buffer, so the caller rejects them
// first.
VkDescriptorType DescriptorType(uint32_t binding_class) {
    switch (binding_class) {
    case BRIDGE_BINDING_SRV_TEXTURE:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BRIDGE_BINDING_UAV_TEXTURE:
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case BRIDGE_BINDING_SRV_BUFFER:
    case BRIDGE_BINDING_UAV_BUFFER:
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BRIDGE_BINDING_SAMPLER:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    default:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    }
}

// Adds a binding to one of the state's lists; false when the list is full or the name is not plain ASCII.
bool AddBinding(FfxResourceBinding* list, uint32_t& count, uint32_t capacity, const BridgeReflectedBinding& b) {
    if (count >= capacity)
        return false;
    FfxResourceBinding& out = list[count];
    out = FfxResourceBinding{};
    out.slotIndex = b.binding;
    // Stops at 63 characters, so the zeroed entry keeps its terminator.
    for (size_t i = 0; i < 63 && b.name[i]; ++i) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative
        // and pass the test.
        if (static_cast<unsigned char>(b.name[i]) > 127)
            return false;
        out.name[i] = static_cast<wchar_t>(b.name[i]);
    }
    // Counted only once the whole name is accepted, so a refused binding never becomes part of the
    // list.
    ++count;
    return true;
}

}  // namespace

namespace Fsr31Bridge {

VkSamplerCreateInfo SamplerFor(const BridgeReflectedBinding& binding) {
    // The sampler's name alone decides its filtering, and case matters: a name containing "Point"
    // gets nearest filtering, and any other, even an empty one, gets linear.
    const bool point = std::strstr(binding.name, "Point") != nullptr;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    info.mipmapMode = point ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Matches Vulkan's VK_LOD_CLAMP_NONE, so the sampler does not limit which mip levels can be
    // read.
    info.maxLod = 1000.0f;
    return info;
}

}  // namespace Fsr31Bridge

extern "C" {

// Also cleans up a half-built pipeline, since null handles are skipped. The GPU must have finished
// with the pipeline. The record's own memory stays with the caller, and the final clearing makes a
// second call harmless.
void ffxVkFsr3_3_1_5DestroyPipeline(BridgePipeline* p) {
    if (!p)
        return;
    if (p->device) {
        if (p->pipeline)
            Vk().vkDestroyPipeline(p->device, p->pipeline, p->allocator);
        if (p->layout)
            Vk().vkDestroyPipelineLayout(p->device, p->layout, p->allocator);
        if (p->set_layout)
            Vk().vkDestroyDescriptorSetLayout(p->device, p->set_layout, p->allocator);
        if (p->module)
            Vk().vkDestroyShaderModule(p->device, p->module, p->allocator);
        // The set layout refers to these as immutable samplers, so they go after it.
        for (VkSampler sampler : p->samplers)
            if (sampler)
                Vk().vkDestroySampler(p->device, sampler, p->allocator);
    }
    std::memset(p, 0, sizeof(*p));
}

int32_t ffxVkFsr3_3_1_5CreatePipeline(const BridgePipelineCreateInfo* info, BridgePipeline* out) {
    if (!info || !out || !info->words)
        return -1;
    if (info->size < 40)
        return -2;
    // Everything later relies on this clearing: cleanup takes a non-zero handle to mean an object
    // that was created.
    std::memset(out, 0, sizeof(*out));
    if (!info->device || info->word_count == 0)
        return -4;
    // In: the room in the bindings array. Out: the number found. A module with more bindings fails
    // in reflection.
    uint32_t count = BRIDGE_MAX_BINDINGS;
    if (ffxVkFsr3_3_1_5ReflectSpirv(info->words, info->word_count, out->bindings, &count) != 0)
        return -4;
    if (count < 1 || count > BRIDGE_MAX_BINDINGS)
        return -6;
    char entry[64] = {};
    if (ffxVkFsr3_3_1_5ReflectComputeEntryPoint(info->words, info->word_count, entry) != 0) {
        std::memset(out, 0, sizeof(*out));
        return -4;
    }
    // The device is stored only after reflection succeeds; from here on DestroyPipeline can
    // release what gets created.
    out->device = info->device;
    out->allocator = info->allocator;
    out->binding_count = count;

    VkDescriptorSetLayoutBinding layout_bindings[BRIDGE_MAX_BINDINGS] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const BridgeReflectedBinding& b = out->bindings[i];
        // Must precede DescriptorType, which would treat an unknown class as a uniform buffer. No
        // Vulkan object exists yet, so clearing the record is enough.
        if (b.binding_class > BRIDGE_BINDING_CONSTANT_BUFFER) {
            std::memset(out, 0, sizeof(*out));
            return -6;
        }
        layout_bindings[i] = {b.binding, DescriptorType(b.binding_class), 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    }
    // Used from the first Vulkan call onwards: it releases whatever was created so far, leaves the
    // record zeroed and reports -3.
    const auto fail = [out] {
        ffxVkFsr3_3_1_5DestroyPipeline(out);
        return -3;
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (out->bindings[i].binding_class != BRIDGE_BINDING_SAMPLER)
            continue;
        const VkSamplerCreateInfo sampler = Fsr31Bridge::SamplerFor(out->bindings[i]);
        if (Vk().vkCreateSampler(out->device, &sampler, out->allocator, &out->samplers[i]) != VK_SUCCESS)
            return fail();
        // Points into the record rather than at a local, so the handle is still there when the set
        // layout is created below. Samplers therefore have to be created first.
        layout_bindings[i].pImmutableSamplers = &out->samplers[i];
    }
    VkShaderModuleCreateInfo module{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module.codeSize = info->word_count * 4;
    module.pCode = info->words;
    if (Vk().vkCreateShaderModule(out->device, &module, out->allocator, &out->module) != VK_SUCCESS)
        return fail();
    VkDescriptorSetLayoutCreateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set.bindingCount = count;
    set.pBindings = layout_bindings;
    if (Vk().vkCreateDescriptorSetLayout(out->device, &set, out->allocator, &out->set_layout) != VK_SUCCESS)
        return fail();
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &out->set_layout;
    if (Vk().vkCreatePipelineLayout(out->device, &layout, out->allocator, &out->layout) != VK_SUCCESS)
        return fail();
    VkComputePipelineCreateInfo pipeline{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipeline.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = out->module;
    // The name comes from the module itself, not from the blob's entry field, because Vulkan needs
    // an exact match.
    pipeline.stage.pName = entry;
    pipeline.layout = out->layout;
    if (Vk().vkCreateComputePipelines(out->device, VK_NULL_HANDLE, 1, &pipeline, out->allocator, &out->pipeline) !=
        VK_SUCCESS)
        return fail();
    static std::atomic<uint64_t> serials{0};
    // Identifies the pipeline when its cached descriptor sets are dropped. Counting starts at 1
    // and a number is not reused, unlike a record's address, which a later allocation may get
    // again.
    out->serial = ++serials;
    // Compares each pair of non-sampler bindings and stops at the first equal pair. A texture and
    // a buffer both named "r_input" would set the flag; two samplers with equal names would not.
    for (uint32_t i = 0; i < count && !out->shared_names; ++i)
        for (uint32_t j = i + 1; j < count && !out->shared_names; ++j)
            out->shared_names = out->bindings[i].binding_class != BRIDGE_BINDING_SAMPLER &&
                                out->bindings[j].binding_class != BRIDGE_BINDING_SAMPLER &&
                                std::strcmp(out->bindings[i].name, out->bindings[j].name) == 0;
    return 0;
}

int32_t ffxVkFsr3_3_1_5BridgeCreatePipeline(FfxInterface* iface, const FfxShaderBlob* blob,
                                            const FfxPipelineDescription* desc, uint32_t, FfxPipelineState* out) {
    FfxVkFsr3_3_1_5Bridge* bridge = iface ? static_cast<FfxVkFsr3_3_1_5Bridge*>(iface->scratchBuffer) : nullptr;
    if (!out || !desc || !bridge)
        return FFX_ERROR_INVALID_POINTER;
    const uint32_t* words = nullptr;
    size_t word_count = 0;
    // A blob is used only if it holds whole words and starts with the SPIR-V magic number.
    // Anything else, including a null blob, falls back to the embedded module found by pass name.
    if (blob && blob->data && blob->size >= 4 && blob->size % 4 == 0 &&
        reinterpret_cast<const uint32_t*>(blob->data)[0] == kMagic) {
        words = reinterpret_cast<const uint32_t*>(blob->data);
        word_count = blob->size / 4;
    } else {
        const int32_t pass = Fsr31Bridge::PassFromName(desc->name);
        if (pass < 0)
            return FFX_ERROR_INVALID_ARGUMENT;
        const auto index = static_cast<uint32_t>(pass);
        if (ffxVkFsr3_3_1_5GetEmbeddedModule(index, index == 7 ? 39 : 7, &words, &word_count) != 0)
            return FFX_ERROR_INVALID_ARGUMENT;
    }
    auto* record = new (std::nothrow) BridgePipeline{};
    if (!record)
        return FFX_ERROR_OUT_OF_MEMORY;
    const BridgePipelineCreateInfo info{40, bridge->device, bridge->allocator, words, word_count};
    // On failure the callee has already released its Vulkan objects, so only the record needs
    // deleting. The caller's state has not been touched yet.
    switch (ffxVkFsr3_3_1_5CreatePipeline(&info, record)) {
    case 0:
        break;
    case -2:
    case -4:
    case -6:
        delete record;
        return FFX_ERROR_INVALID_ARGUMENT;
    case -5:
        delete record;
        return FFX_ERROR_OUT_OF_MEMORY;
    case -1:
        delete record;
        return FFX_ERROR_INVALID_POINTER;
    default:
        delete record;
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    // Also sets the list counts to zero, which AddBinding uses as the next free index.
    std::memset(out, 0, sizeof(*out));
    out->pipeline = record;
    bool ok = true;
    for (uint32_t i = 0; i < record->binding_count && ok; ++i) {
        const BridgeReflectedBinding& b = record->bindings[i];
        switch (b.binding_class) {
        case BRIDGE_BINDING_SRV_TEXTURE:
            ok = AddBinding(out->srvTextureBindings, out->srvTextureCount, FFX_MAX_RESOURCE_BINDINGS, b);
            break;
        case BRIDGE_BINDING_UAV_TEXTURE:
            ok = AddBinding(out->uavTextureBindings, out->uavTextureCount, FFX_MAX_RESOURCE_BINDINGS, b);
            break;
        case BRIDGE_BINDING_SRV_BUFFER:
            ok = AddBinding(out->srvBufferBindings, out->srvBufferCount, FFX_MAX_RESOURCE_BINDINGS, b);
            break;
        case BRIDGE_BINDING_UAV_BUFFER:
            ok = AddBinding(out->uavBufferBindings, out->uavBufferCount, FFX_MAX_RESOURCE_BINDINGS, b);
            break;
        case BRIDGE_BINDING_CONSTANT_BUFFER:
            ok = AddBinding(out->constantBufferBindings, out->constCount, FFX_MAX_CONSTANT_BUFFERS, b);
            break;
        // Samplers are left out of the lists because they are already fixed in the set layout.
        default:
            break;
        }
    }
    // A full list or a non-ASCII name undoes everything, so the caller never receives a state
    // pointing at a deleted record.
    if (!ok) {
        ffxVkFsr3_3_1_5DestroyPipeline(record);
        delete record;
        std::memset(out, 0, sizeof(*out));
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    const wchar_t name[] = L"FSR3.1.5 Vulkan";
    std::memcpy(out->name, name, sizeof(name));
    return FFX_OK;
}

// A state without a pipeline is accepted and just cleared. Clearing it also drops the pointer to
// the deleted record, so destroying the same state twice is harmless.
int32_t ffxVkFsr3_3_1_5BridgeDestroyPipeline(FfxInterface* iface, FfxPipelineState* state) {
    if (!state)
        return FFX_ERROR_INVALID_POINTER;
    auto* record = static_cast<BridgePipeline*>(state->pipeline);
    if (record) {
        // Sets kept for reuse must not outlive their layout.
        if (auto* bridge = iface ? static_cast<FfxVkFsr3_3_1_5Bridge*>(iface->scratchBuffer) : nullptr)
            Fsr31Bridge::ForgetPipelineSets(*bridge, record->serial);
        ffxVkFsr3_3_1_5DestroyPipeline(record);
        delete record;
    }
    std::memset(state, 0, sizeof(*state));
    return FFX_OK;
}

}  // extern "C"
