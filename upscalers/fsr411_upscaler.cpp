/*
 * Records a fixed chain of 29 compute passes that upscales one frame into a caller's command
 * buffer. The shaders come from asset files; a small SPIR-V reader finds their bindings and names,
 * and those names decide which image or buffer each pass gets. Record builds all resources on
 * first use and again when the output size or variant changes, then writes the constants for the
 * frame and dispatches the passes with a barrier after each. Constants and timestamps sit in a
 * ring of eight slots, so the GPU must have finished a frame before the eighth frame after it is
 * recorded. A failure returns false and leaves a text in the error string.
 */
#include "upscalers/fsr411_upscaler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "upscalers/asset_file.h"
#include "upscalers/fsr4_v07_assets.h"
#include "upscalers/fsr4_vk_backend.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Fsr411 {
namespace {

// The dispatcher's function pointers have to be loaded before an Upscaler is constructed, because
// the constructor already calls through them.
const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

constexpr uint32_t kPassCount = 29;
// The order is the execution order, and each name is also the file name of its shader. Record
// picks the dispatch size by parsing these names, so a renamed pass would change its size as well.
constexpr const char* kPasses[kPassCount] = {
    "spd",         "prepass",     "pass0_post", "pass1",       "pass1_post", "pass2",       "pass2_post",
    "pass3",       "pass3_post",  "pass4",      "pass4_post",  "pass5",      "pass5_post",  "pass6",
    "pass6_post",  "pass7",       "pass7_post", "pass8",       "pass8_post", "pass9",       "pass9_post",
    "pass10",      "pass10_post", "pass11",     "pass11_post", "pass12",     "pass12_post", "postpass",
    "rcas"};
// Indexed by the number in the pass name. The value is how many times width and height are halved
// for that pass; kPostLevel is the same for the "_post" passes. Entry 0 of kRunLevel is not read,
// since pass 0 exists just as "pass0_post".
constexpr uint32_t kRunLevel[13] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 1};
constexpr uint32_t kPostLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1};
// Halvings for each of the 17 size entries that Create writes into the tensor size buffer, in the
// order of that buffer.
constexpr uint32_t kShift[17] = {1, 0, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0};
constexpr uint32_t kSlots = 8;
// One timestamp before the first pass and one after each of up to 29 passes.
constexpr uint32_t kQueriesPerSlot = 30;
constexpr uint64_t kInitializerBytes = 131072;
// The capture tool that makes these assets is not part of this program, so the text sends the user to the README
// instead of to it; the host still reads the leading "missing" as a permanent failure.
constexpr const char* kCaptureNote = " (FSR 4.1.1 asset files are not included; see README)";

// SPIR-V packs four characters into a word, lowest byte first, and ends the string with a zero
// byte. 0x6E69616D followed by a zero word gives "main". The count limits the read when no
// terminator is found.
std::string LiteralString(const uint32_t* words, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
            if (c == 0)
                return s;
            s += c;
        }
    return s;
}

// Rounds up so that a partly covered group is still dispatched: 1080 over 16 gives 68. The divisor
// must not be 0.
uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}

// The number of bytes written follows from the type of the value, so callers must pass exactly the
// type that the shader block expects; a double would overwrite the next field.
template <typename T>
void Put(uint8_t* block, uint32_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof(value));
}

}  // namespace

// Converts a float to the bits of a half float, with ties going to the even value. NaN stays NaN
// with the quiet bit set, and the sign is kept for zero and infinity too.
uint16_t HalfNearestEven(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000)
        return static_cast<uint16_t>(sign | 0x7E00 | ((magnitude >> 13) & 0x3FF));
    if (magnitude >= 0x477FF000)  // rounds to beyond 65504
        return static_cast<uint16_t>(sign | 0x7C00);
    // The scaled result may round up to 1024, which is 0x400 and already the smallest normal half,
    // so the carry needs no special case. nearbyint follows the current rounding mode, and the
    // default one is to nearest even.
    if (magnitude < 0x38800000) {  // subnormal half: round |x| * 2^24 to nearest even
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(scaled)));
    }
    // Moves the exponent bias from 127 to 15 by taking off 112 exponent steps. For 1.0 this is
    // 0x3F800000 - 0x38000000 = 0x07800000, and the shift by 13 gives 0x3C00.
    const uint32_t rebased = magnitude - 0x38000000;
    uint32_t half = rebased >> 13;
    const uint32_t rest = rebased & 0x1FFF;
    // rest holds the 13 bits that are cut off, and 0x1000 is exactly half a step. A carry out of
    // the mantissa runs into the exponent, which is the right next value.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half;
    return static_cast<uint16_t>(sign | half);
}

// Reads entry point name, local size and resource bindings out of a SPIR-V module. One scan
// collects names, types, decorations and variables; bindings are worked out afterwards, because a
// variable's name and binding are declared ahead of the variable itself. On failure out may be
// partly filled. Descriptor set numbers are not read, in keeping with LoadPass, which builds one
// set layout for each pass.
bool Reflect(const std::vector<uint32_t>& w, Reflection& out, std::string& error) {
    out = Reflection{};
    if (w.size() < 5 || w[0] != 0x07230203u) {
        error = "not SPIR-V";
        return false;
    }
    struct Type {
        enum Kind : uint8_t { None, Image, Sampler, Struct, Pointer } kind = None;
        uint32_t dim = 0, sampled = 0, storage = 0, pointee = 0;
    };
    struct Var {
        uint32_t id, type, storage;
    };
    std::unordered_map<uint32_t, Type> types;
    std::unordered_map<uint32_t, std::string> names;
    std::unordered_map<uint32_t, uint32_t> bindings;
    std::vector<Var> vars;
    for (size_t at = 5; at < w.size();) {
        const uint32_t count = w[at] >> 16, op = w[at] & 0xFFFF;
        // A word count of 0 would never advance the loop, and a count beyond the end would let the
        // cases below read outside the module. The cases then need to check just that they have
        // enough operands.
        if (count == 0 || at + count > w.size()) {
            error = "malformed SPIR-V";
            return false;
        }
        const uint32_t* i = w.data() + at;
        switch (op) {
        case 5:  // OpName
            if (count >= 3)
                names[i[1]] = LiteralString(i + 2, count - 2);
            break;
        // The interface ids follow the name in the same instruction; LiteralString stops at the
        // terminator and so does not take them for text.
        case 15:  // OpEntryPoint
            if (count >= 4)
                out.entry = LiteralString(i + 3, count - 3);
            break;
        case 16:  // OpExecutionMode LocalSize
            if (count >= 6 && i[2] == 17)
                std::copy(i + 3, i + 6, out.local_size);
            break;
        // i[3] is the dimension and i[7] tells sampled from storage use. Both are needed later to
        // choose the descriptor type.
        case 25:  // OpTypeImage
            if (count >= 8)
                types[i[1]] = {Type::Image, i[3], i[7], 0, 0};
            break;
        case 26:
            if (count >= 2)
                types[i[1]] = {Type::Sampler};
            break;
        case 30:
            if (count >= 2)
                types[i[1]] = {Type::Struct};
            break;
        case 32:  // OpTypePointer
            if (count >= 4)
                types[i[1]] = {Type::Pointer, 0, 0, i[2], i[3]};
            break;
        case 59:  // OpVariable
            if (count >= 4)
                vars.push_back({i[2], i[1], i[3]});
            break;
        case 71:  // OpDecorate Binding
            if (count >= 4 && i[2] == 33)
                bindings[i[1]] = i[3];
            break;
        default:
            break;
        }
        at += count;
    }
    // Variables without a binding, such as built-in inputs, are not descriptors and are passed
    // over.
    for (const Var& v : vars) {
        const auto b = bindings.find(v.id);
        if (b == bindings.end())
            continue;
        const Type pointer = types.count(v.type) ? types[v.type] : Type{};
        const Type pointee = types.count(pointer.pointee) ? types[pointer.pointee] : Type{};
        VkDescriptorType type;
        // Storage class 2 is Uniform and 12 is StorageBuffer, so buffers are recognised by class
        // alone. Images and samplers need the type behind the pointer, and an unknown type id
        // becomes an empty Type that matches neither.
        if (v.storage == 2) {
            type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        } else if (v.storage == 12) {
            type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        } else if (pointee.kind == Type::Sampler) {
            type = VK_DESCRIPTOR_TYPE_SAMPLER;
        } else if (pointee.kind == Type::Image) {
            // Relies on four consecutive Vulkan values: sampled image 2, storage image 3, uniform
            // texel buffer 4, storage texel buffer 5. A storage image with dimension 5, which is
            // Buffer, gives 2 + 1 + 2 = 5.
            type = static_cast<VkDescriptorType>(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE + (pointee.sampled == 2 ? 1 : 0) +
                                                 (pointee.dim == 5 ? 2 : 0));
        } else {
            continue;
        }
        // Two variables can share a binding number, yet a set layout may list it once. The first
        // variable wins, and its name is the one that Record looks up.
        const bool taken = std::any_of(out.bindings.begin(), out.bindings.end(),
                                       [&](const Binding& x) { return x.binding == b->second; });
        if (taken)
            continue;
        std::string name = names.count(v.id) ? names[v.id] : std::string();
        // Removes one "_1" at the very end, so "r_depth_1" becomes "r_depth" and matches the names
        // in Record. The test uses the first occurrence: "a_10" and "a_1_1" stay as they are.
        const size_t first = name.find("_1");
        if (first != std::string::npos && first + 2 == name.size())
            name.resize(first);
        out.bindings.push_back({b->second, type, name});
    }
    return true;
}

// Holds all Vulkan objects and the state carried between frames. Everything apart from the query
// pool belongs to one variant and output size and goes away in Destroy. Null handles mean "not
// created", which lets a half-finished Create be cleaned up by the same code.
struct Upscaler::Impl {
    struct Pass {
        Reflection reflection;
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    struct Img {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    struct Buf {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint64_t size = 0;
        void* mapped = nullptr;
    };

    VkPhysicalDevice physical;
    VkDevice device;
    std::string directory;
    std::string error;
    VkPhysicalDeviceMemoryProperties memory{};
    // Distance between uniform blocks. It must satisfy the device's offset alignment, which is a
    // power of two, as is 256, so the larger of the two is a multiple of it.
    uint64_t stride = 256;
    PFN_vkCmdPushDescriptorSetKHR push = nullptr;
    std::string variant;
    uint32_t width = 0, height = 0;
    bool created = false, uploaded = false;
    Pass passes[kPassCount];
    VkSampler sampler = VK_NULL_HANDLE;
    // By index: 0 recurrent state, 1 history colour, 2 reprojected colour, 3 the unsharpened
    // result that rcas reads, 4 computed exposure, 5 constant exposure of one, 6 the spd counter,
    // 7 the reduced exposure level.
    Img images[8];
    // By index: 0 scratch, 1 initializer data on the device, 2 its host-visible source, 3 the ring
    // of per-frame constants, 4 the tensor sizes.
    Buf buffers[5];
    std::vector<uint8_t> initializer;
    uint64_t frame_counter = 0;
    float previous_exposure = 0.0f;
    VkQueryPool queries = VK_NULL_HANDLE;
    float period = 1.0f;
    uint32_t slot_counts[kSlots] = {};
    uint8_t slot_log[kSlots][kPassCount] = {};
    double pass_ms[kPassCount] = {};
    uint64_t profiled = 0;
    bool used_slot = false;

    // Creates no resources that depend on the output size; Record does that once it knows it. A
    // missing push descriptor function is not reported here either but when Create runs.
    Impl(VkPhysicalDevice physical_, VkDevice device_, std::string directory_)
        : physical(physical_), device(device_), directory(std::move(directory_)) {
        const auto& vk = Vk();
        vk.vkGetPhysicalDeviceMemoryProperties(physical, &memory);
        VkPhysicalDeviceProperties props{};
        vk.vkGetPhysicalDeviceProperties(physical, &props);
        stride = std::max<uint64_t>(256, props.limits.minUniformBufferOffsetAlignment);
        push = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
            vk.vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
        period = props.limits.timestampPeriod;
        const char* profile = std::getenv("ZELTOR_FSR4_PROFILE");
        // Timing is on when the variable starts with 1. A pool that cannot be created turns timing
        // off without an error, since upscaling does not need it.
        if (profile && profile[0] == '1') {
            const VkQueryPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
                                             .queryType = VK_QUERY_TYPE_TIMESTAMP,
                                             .queryCount = kSlots * kQueriesPerSlot};
            if (vk.vkCreateQueryPool(device, &info, nullptr, &queries) != VK_SUCCESS)
                queries = VK_NULL_HANDLE;
        }
    }

    ~Impl() {
        Destroy();
        if (queries)
            Vk().vkDestroyQueryPool(device, queries, nullptr);
    }

    // Returns the first type that the resource allows and that has all wanted properties, or -1 if
    // there is none.
    int32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags wanted) const {
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
                return static_cast<int32_t>(i);
        return -1;
    }

    // Builds layout and pipeline of one pass from its shader file. The sampler must exist already,
    // as the set layout refers to it. Handles go straight into passes[index], so after a failure
    // Destroy can release whatever was made.
    bool LoadPass(uint32_t index) {
        const auto& vk = Vk();
        const std::string path = directory + "/" + variant + "/" + kPasses[index] + ".spv";
        std::vector<uint8_t> bytes;
        if (!ReadAssetFile(path, bytes) || bytes.size() % 4 != 0) {
            error = "missing " + path + kCaptureNote;
            return false;
        }
        // Copied into a word vector because the reader and Vulkan both take 32-bit words. An empty
        // file passes the size test above and is turned down by Reflect as not being SPIR-V.
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        Pass& pass = passes[index];
        std::string why;
        if (!Reflect(words, pass.reflection, why)) {
            error = path + ": " + why;
            return false;
        }
        std::vector<VkDescriptorSetLayoutBinding> layout;
        // Samplers are made part of the layout as immutable samplers, and so Record writes no
        // descriptor for them.
        for (const Binding& b : pass.reflection.bindings)
            layout.push_back({b.binding, b.type, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                              b.type == VK_DESCRIPTOR_TYPE_SAMPLER ? &sampler : nullptr});
        const VkDescriptorSetLayoutCreateInfo set_info{
            .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
            .flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR,
            .bindingCount = static_cast<uint32_t>(layout.size()),
            .pBindings = layout.data()};
        VkShaderModule module = VK_NULL_HANDLE;
        bool ok = vk.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout) == VK_SUCCESS;
        if (ok) {
            const VkPipelineLayoutCreateInfo info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                                  .setLayoutCount = 1,
                                                  .pSetLayouts = &pass.set_layout};
            ok = vk.vkCreatePipelineLayout(device, &info, nullptr, &pass.layout) == VK_SUCCESS;
        }
        if (ok) {
            const VkShaderModuleCreateInfo info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                                .codeSize = bytes.size(),
                                                .pCode = words.data()};
            ok = vk.vkCreateShaderModule(device, &info, nullptr, &module) == VK_SUCCESS;
        }
        // The module is the last object made before this point, so on failure there is none to
        // destroy, while the layouts stay in the pass for Destroy.
        if (!ok) {
            error = path + ": layout or module creation failed";
            return false;
        }
        const VkComputePipelineCreateInfo info{
            .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
            .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                      .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                      .module = module,
                      .pName = pass.reflection.entry.c_str()},
            .layout = pass.layout};
        const VkResult r = vk.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pass.pipeline);
        // A module is not needed once pipeline creation has returned, so it is released for
        // success and failure alike.
        vk.vkDestroyShaderModule(device, module, nullptr);
        if (r != VK_SUCCESS) {
            pass.pipeline = VK_NULL_HANDLE;
            error = path + ": pipeline creation failed (" + std::to_string(static_cast<int32_t>(r)) + ")";
            return false;
        }
        return true;
    }

    // Memory of the first type the requirements allow that has `wanted`, exactly the required size.
    bool Allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted, VkDeviceMemory& out) {
        const int32_t type = MemoryType(req.memoryTypeBits, wanted);
        if (type < 0) {
            error = "no memory type";
            return false;
        }
        const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                         .allocationSize = req.size,
                                         .memoryTypeIndex = static_cast<uint32_t>(type)};
        if (Vk().vkAllocateMemory(device, &alloc, nullptr, &out) != VK_SUCCESS) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    // Makes a device-local image with its own memory and a colour view. On failure the handles
    // made so far stay in img, and Destroy frees them.
    bool MakeImage(Img& img, VkFormat format, uint32_t w, uint32_t h) {
        const auto& vk = Vk();
        const VkImageCreateInfo info{
            .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
            .imageType = VK_IMAGE_TYPE_2D,
            .format = format,
            .extent = {w, h, 1},
            .mipLevels = 1,
            .arrayLayers = 1,
            .samples = VK_SAMPLE_COUNT_1_BIT,
            .tiling = VK_IMAGE_TILING_OPTIMAL,
            .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
            .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
        if (vk.vkCreateImage(device, &info, nullptr, &img.image) != VK_SUCCESS) {
            error = "image creation failed";
            return false;
        }
        VkMemoryRequirements req{};
        vk.vkGetImageMemoryRequirements(device, img.image, &req);
        if (!Allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, img.memory))
            return false;
        if (vk.vkBindImageMemory(device, img.image, img.memory, 0) != VK_SUCCESS)
            return false;
        const VkImageViewCreateInfo view{.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                         .image = img.image,
                                         .viewType = VK_IMAGE_VIEW_TYPE_2D,
                                         .format = format,
                                         .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        if (vk.vkCreateImageView(device, &view, nullptr, &img.view) != VK_SUCCESS) {
            error = "image view creation failed";
            return false;
        }
        return true;
    }

    // Host buffers are mapped once and stay mapped until their memory is freed. They use coherent
    // memory, so the writes of each frame need no flush.
    bool MakeBuffer(Buf& buf, uint64_t size, VkBufferUsageFlags usage, bool host) {
        const auto& vk = Vk();
        const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                      .size = size,
                                      .usage = usage,
                                      .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
        if (vk.vkCreateBuffer(device, &info, nullptr, &buf.buffer) != VK_SUCCESS) {
            error = "buffer creation failed";
            return false;
        }
        VkMemoryRequirements req{};
        vk.vkGetBufferMemoryRequirements(device, buf.buffer, &req);
        if (!Allocate(req,
                      host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                           : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                      buf.memory))
            return false;
        if (vk.vkBindBufferMemory(device, buf.buffer, buf.memory, 0) != VK_SUCCESS)
            return false;
        buf.size = size;
        if (host && vk.vkMapMemory(device, buf.memory, 0, VK_WHOLE_SIZE, 0, &buf.mapped) != VK_SUCCESS) {
            error = "map failed";
            return false;
        }
        return true;
    }

    // Rebuilds everything for one variant and output size. Destroy has to come first: it frees the
    // old objects and clears variant, which would wipe the new name if it ran later. created is
    // set at the end, so a partial set of resources is not taken for a usable one; the caller runs
    // Destroy when this returns false.
    bool Create(const std::string& name, uint32_t w, uint32_t h, bool large) {
        Destroy();
        if (!push) {
            error = "VK_KHR_push_descriptor is required";
            return false;
        }
        variant = name;
        width = w;
        height = h;
        const VkSamplerCreateInfo info = Fsr4LinearClampSampler();
        if (Vk().vkCreateSampler(device, &info, nullptr, &sampler) != VK_SUCCESS) {
            error = "sampler creation failed";
            return false;
        }
        for (uint32_t i = 0; i < kPassCount; ++i)
            if (!LoadPass(i))
                return false;
        const std::string init_path = directory + "/" + variant + "/initializer.bin";
        // The exact size is required because the copies on the host and on the GPU both move
        // kInitializerBytes.
        if (!ReadAssetFile(init_path, initializer) || initializer.size() != kInitializerBytes) {
            error = "missing or wrong " + init_path;
            return false;
        }
        const VkFormat formats[8] = {VK_FORMAT_R8G8B8A8_UNORM,      VK_FORMAT_R16G16B16A16_SFLOAT,
                                     VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT,
                                     VK_FORMAT_R32_SFLOAT,          VK_FORMAT_R32_SFLOAT,
                                     VK_FORMAT_R32_UINT,            VK_FORMAT_R32_SFLOAT};
        // The first four images have the output size, not the render size, so a change of render
        // size alone needs no rebuild. The last image is rounded up: 1920x1080 gives 120x68.
        const uint32_t sizes[8][2] = {{w, h}, {w, h}, {w, h}, {w, h}, {2, 1}, {2, 1}, {1, 1},
                                      {CeilDiv(w, 16), CeilDiv(h, 16)}};
        for (uint32_t i = 0; i < 8; ++i)
            if (!MakeImage(images[i], formats[i], sizes[i][0], sizes[i][1]))
                return false;
        constexpr VkBufferUsageFlags storage =
            VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        // The constant ring has 8 slots of 4 blocks, hence 32 strides; a slot uses three of its
        // blocks.
        if (!MakeBuffer(buffers[0], large ? 83232256 : 20880256, storage, false) ||
            !MakeBuffer(buffers[1], kInitializerBytes, storage, false) ||
            !MakeBuffer(buffers[2], kInitializerBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true) ||
            !MakeBuffer(buffers[3], 32 * stride, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true) ||
            !MakeBuffer(buffers[4], 512, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true))
            return false;
        std::memcpy(buffers[2].mapped, initializer.data(), kInitializerBytes);
        auto* sizes_out = static_cast<uint8_t*>(buffers[4].mapped);
        std::memset(sizes_out, 0, 512);
        // Rounding to a multiple of 8 makes the shifts by up to 3 exact: 1366 becomes 1368, and
        // 1368 >> 3 is 171. Record rounds the same way, and both must agree for the dispatch sizes
        // to fit the sizes given to the shaders.
        const uint32_t aw = (w + 7) & ~7u, ah = (h + 7) & ~7u;
        // Each entry takes 16 bytes, with width and height first and the rest left zero. 17
        // entries make the 272 bytes that Record binds.
        for (uint32_t j = 0; j < 17; ++j) {
            Put(sizes_out, j * 16, aw >> kShift[j]);
            Put(sizes_out, j * 16 + 4, ah >> kShift[j]);
        }
        created = true;
        // A rebuild drops the history images as well, so no exposure from an earlier frame applies
        // to the new ones.
        previous_exposure = 0.0f;
        return true;
    }

    // Gives the new resources their first contents with commands in the caller's buffer. It must
    // come before the first dispatch, as the passes read history and recurrent data even on the
    // first frame.
    void Upload(VkCommandBuffer cmd) {
        const auto& vk = Vk();
        VkImageMemoryBarrier barriers[8];
        // The old layout is undefined because the contents are replaced anyway. The images stay in
        // the general layout from here on, and Record binds them with it.
        for (uint32_t i = 0; i < 8; ++i)
            barriers[i] = {.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                           .srcAccessMask = 0,
                           .dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                           .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
                           .newLayout = VK_IMAGE_LAYOUT_GENERAL,
                           .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                           .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                           .image = images[i].image,
                           .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                                0, nullptr, 8, barriers);
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        for (uint32_t i = 0; i < 8; ++i) {
            VkClearColorValue color{};
            // Image 5 stands in for the computed exposure when auto exposure is off, so it holds
            // one where the others hold zero.
            if (i == 5)
                color.float32[0] = color.float32[1] = color.float32[2] = color.float32[3] = 1.0f;
            vk.vkCmdClearColorImage(cmd, images[i].image, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
        }
        vk.vkCmdFillBuffer(cmd, buffers[0].buffer, 0, VK_WHOLE_SIZE, 0);
        const VkBufferCopy copy{0, 0, kInitializerBytes};
        vk.vkCmdCopyBuffer(cmd, buffers[2].buffer, buffers[1].buffer, 1, &copy);
        // Makes the clears, the fill and the copy visible to the shaders before the first pass
        // runs.
        const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                      .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                                      .dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
        vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                                &barrier, 0, nullptr, 0, nullptr);
        // Set when the commands are recorded, not when they run, so later frames rely on this
        // command buffer being submitted.
        uploaded = true;
    }

    // Safe to repeat, since each entry is reset after it is freed. It does not wait, so command
    // buffers that use these objects must have completed. The error text is left alone, which lets
    // it survive the cleanup after a failed Create.
    void Destroy() {
        const auto& vk = Vk();
        for (Pass& p : passes) {
            if (p.pipeline)
                vk.vkDestroyPipeline(device, p.pipeline, nullptr);
            if (p.layout)
                vk.vkDestroyPipelineLayout(device, p.layout, nullptr);
            if (p.set_layout)
                vk.vkDestroyDescriptorSetLayout(device, p.set_layout, nullptr);
            p = Pass{};
        }
        if (sampler)
            vk.vkDestroySampler(device, sampler, nullptr);
        sampler = VK_NULL_HANDLE;
        // Forgets timings not yet collected, so the next use of a slot reads none from before the
        // rebuild.
        std::memset(slot_counts, 0, sizeof(slot_counts));
        for (Img& img : images) {
            if (img.view)
                vk.vkDestroyImageView(device, img.view, nullptr);
            if (img.image)
                vk.vkDestroyImage(device, img.image, nullptr);
            if (img.memory)
                vk.vkFreeMemory(device, img.memory, nullptr);
            img = Img{};
        }
        for (Buf& buf : buffers) {
            if (buf.buffer)
                vk.vkDestroyBuffer(device, buf.buffer, nullptr);
            if (buf.memory)
                vk.vkFreeMemory(device, buf.memory, nullptr);
            buf = Buf{};
        }
        created = uploaded = false;
        variant.clear();
    }

    // Adds up the pass times that a slot recorded on its previous use. It must run before the slot
    // is recorded again, because new timestamps replace the old ones.
    void CollectProfile(uint32_t slot) {
        const uint32_t count = slot_counts[slot];
        if (!queries || count == 0)
            return;
        // Cleared before the read and without waiting for results, so a frame whose timestamps are
        // not ready is left out of the statistics and not tried again.
        slot_counts[slot] = 0;
        uint64_t t[kQueriesPerSlot] = {};
        if (Vk().vkGetQueryPoolResults(device, queries, slot * kQueriesPerSlot, count + 1, sizeof(t), t,
                                       sizeof(uint64_t), VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
            return;
        // Time i is the gap between two neighbouring timestamps. With a period of 1 ns, a gap of
        // 250000 ticks is 0.25 ms. slot_log translates the position in the slot to the pass, as
        // skipped passes leave no timestamp.
        for (uint32_t i = 0; i < count; ++i)
            pass_ms[slot_log[slot][i]] += static_cast<double>(t[i + 1] - t[i]) * period * 0.000001;
        // Prints averages after each 300 collected frames and then starts again from zero. The
        // counter itself runs on, so the division by 300 matches the number of frames summed.
        if (++profiled % 300 != 0)
            return;
        double total = 0;
        for (double ms : pass_ms)
            total += ms;
        std::printf("FSR 4.1.1 profile: %.3f ms/frame\n", total / 300);
        for (uint32_t p = 0; p < kPassCount; ++p)
            if (pass_ms[p] > 0)
                std::printf("  %6.3f ms/frame  %s\n", pass_ms[p] / 300, kPasses[p]);
        std::fill(std::begin(pass_ms), std::end(pass_ms), 0.0);
        std::fflush(stdout);
    }

    // Records one frame into f.cmd. It may fail after commands have been recorded, and those stay
    // in the buffer. The caller's images are used as they are, with no layout change.
    bool Record(const Frame& f) {
        error.clear();
        used_slot = false;
        const uint32_t ow = f.output.width, oh = f.output.height, rw = f.renderWidth, rh = f.renderHeight;
        // Accepts upscaling or equal size up to 3840x2160. The zero tests also protect the
        // divisions by width and height further down.
        if (rw > ow || rh > oh || !ow || !oh || !rw || !rh || ow > 3840 || oh > 2160) {
            error = "unsupported size " + std::to_string(rw) + "x" + std::to_string(rh) + " -> " +
                    std::to_string(ow) + "x" + std::to_string(oh);
            return false;
        }
        // One side above the limit is enough for the large variant: 1920x1200 uses t2160 because
        // 1200 exceeds 1080.
        const bool large = ow > 1920 || oh > 1080;
        const std::string name = std::string(large ? "t2160" : "t1080") + (f.useModel1 ? "_m1" : "_m0");
        const uint32_t tier_w = large ? 3840 : 1920;
        // A switch of model changes the name and so rebuilds everything, history included. After a
        // failed build created is false, and the next call tries again.
        if (!created || name != variant || ow != width || oh != height) {
            if (!Create(name, ow, oh, large)) {
                Destroy();
                return false;
            }
        }
        const auto& vk = Vk();
        if (!uploaded)
            Upload(f.cmd);
        // Frames 0 to 7 take slots 0 to 7, and frame 8 takes slot 0 again and overwrites its
        // constants. used_slot is set from here on, even if the frame fails later.
        const uint32_t slot = static_cast<uint32_t>(frame_counter++ % kSlots);
        used_slot = true;
        CollectProfile(slot);
        if (queries) {
            vk.vkCmdResetQueryPool(f.cmd, queries, slot * kQueriesPerSlot, kQueriesPerSlot);
            vk.vkCmdWriteTimestamp(f.cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries, slot * kQueriesPerSlot);
        }
        // Zero, negative and NaN values all fail the comparison and become 1.
        const float e = f.preExposure > 0.0f ? f.preExposure : 1.0f;
        const uint64_t base = slot * 4 * stride;
        uint8_t* blocks = static_cast<uint8_t*>(buffers[3].mapped) + base;
        const float fow = float(ow), foh = float(oh), frw = float(rw), frh = float(rh);
        uint8_t* b0 = blocks;
        // Bytes without a Put below stay zero; the clear is needed because the slot still holds an
        // earlier frame.
        std::memset(b0, 0, 104);
        Put(b0, 0, 1.0f / fow);
        Put(b0, 4, 1.0f / foh);
        Put(b0, 8, fow / frw);
        Put(b0, 12, foh / frh);
        Put(b0, 16, frw / fow);
        Put(b0, 20, frh / foh);
        Put(b0, 24, f.jitter[0]);
        Put(b0, 28, f.jitter[1]);
        // Scales motion by the render size: a scale of 1280 at a render width of 1280 becomes 1.
        Put(b0, 32, f.motionScale[0] / frw);
        Put(b0, 36, f.motionScale[1] / frh);
        Put(b0, 40, fow);
        Put(b0, 44, foh);
        Put(b0, 48, fow);
        Put(b0, 52, foh);
        Put(b0, 64, ow);
        Put(b0, 68, oh);
        Put(b0, 72, uint32_t{f.reset ? 1u : 0u});
        Put(b0, 76, rw);
        Put(b0, 80, rh);
        Put(b0, 84, e);
        Put(b0, 88, previous_exposure);
        Put(b0, 92, uint32_t{f.sharpen ? 1u : 0u});
        Put(b0, 96, f.sharpness);
        uint8_t* b1 = blocks + stride;
        std::memset(b1, 0, 32);
        Fsr4SpdSchedule spd{};
        ffxFsr4BuildSpdSchedule(rw, rh, &spd);
        Put(b1, 0, spd.mips);
        Put(b1, 4, spd.workgroups);
        Put(b1, 16, 1.0f / frw);
        Put(b1, 20, 1.0f / frh);
        Put(b1, 24, e);
        uint8_t* b2 = blocks + 2 * stride;
        std::memset(b2, 0, 32);
        // In the range from 0 to 1 this is 2 to the power of -(2 - 2s): 0 gives 0.25, 0.5 gives
        // 0.5 and 1 gives 1. The values used outside the range equal those end points, so there is
        // no jump.
        const float s = f.sharpness < 0.0f ? 0.25f : (f.sharpness > 1.0f ? 1.0f : std::exp2(-(2.0f - 2.0f * f.sharpness)));
        const uint32_t half = HalfNearestEven(s);
        Put(b2, 0, s);
        // The same half float goes into both halves of the word. For s = 0.25 the half is 0x3400
        // and the word 0x34003400.
        Put(b2, 4, half | (half << 16));
        Put(b2, 16, e);
        // Has to follow the write at offset 88, which passes on the exposure of the frame before.
        previous_exposure = e;

        const uint32_t aw = (ow + 7) & ~7u, ah = (oh + 7) & ~7u;
        uint32_t k = 0;
        const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                      .srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT,
                                      .dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
        for (uint32_t p = 0; p < kPassCount; ++p) {
            const std::string_view pass_name = kPasses[p];
            // Without auto exposure nothing reads the output of spd, and without sharpening the
            // network result goes straight to the output, so these passes can be left out.
            if ((pass_name == "spd" && !f.autoExposure) || (pass_name == "rcas" && !f.sharpen))
                continue;
            const Pass& pass = passes[p];
            // The write entries point into the two info arrays, so those must live until the push
            // call below has read them.
            VkWriteDescriptorSet writes[32];
            VkDescriptorImageInfo image_infos[32];
            VkDescriptorBufferInfo buffer_infos[32];
            uint32_t n = 0;
            for (const Binding& b : pass.reflection.bindings) {
                if (b.type == VK_DESCRIPTOR_TYPE_SAMPLER)
                    continue;
                // The arrays hold 32 entries. The pass count so far is stored before leaving so
                // that timestamps already recorded can still be collected.
                if (n == 32) {
                    error = std::string(pass_name) + ": too many resources";
                    slot_counts[slot] = k;
                    return false;
                }
                VkImageView view = VK_NULL_HANDLE;
                VkBuffer buffer = VK_NULL_HANDLE;
                uint64_t offset = 0, range = VK_WHOLE_SIZE;
                // Picks the resource by shader name and sets either view or buffer. Two choices
                // depend on the frame: exposure comes from image 4 with auto exposure and from
                // image 5 without, and the network output goes to image 3 when rcas follows and
                // otherwise to the caller's output. An unknown name fails the frame instead of
                // leaving a binding unset.
                const std::string& r = b.name;
                if (r == "r_input_color")
                    view = f.color.view;
                else if (r == "r_depth")
                    view = f.depth.view;
                else if (r == "r_velocity")
                    view = f.motion.view;
                else if (r == "r_recurrent_0" || r == "rw_recurrent_0")
                    view = images[0].view;
                else if (r == "r_history_color" || r == "rw_history_color")
                    view = images[1].view;
                else if (r == "r_reprojected_color" || r == "rw_reprojected_color")
                    view = images[2].view;
                else if (r == "r_auto_exposure_texture")
                    view = f.autoExposure ? images[4].view : images[5].view;
                else if (r == "rw_auto_exposure_texture")
                    view = images[4].view;
                else if (r == "rw_spd_global_atomic")
                    view = images[6].view;
                else if (r == "rw_autoexp_mip_5")
                    view = images[7].view;
                else if (r == "rw_mlsr_output_color")
                    view = f.sharpen ? images[3].view : f.output.view;
                else if (r == "r_rcas_input")
                    view = images[3].view;
                else if (r == "rw_rcas_output")
                    view = f.output.view;
                else if (r == "ScratchBuffer")
                    buffer = buffers[0].buffer;
                else if (r == "InitializerBuffer")
                    buffer = buffers[1].buffer;
                else if (r == "MLSR_Optimized_Constants")
                    buffer = buffers[3].buffer, offset = base, range = 104;
                else if (r == "AutoExposureSPDConstants")
                    buffer = buffers[3].buffer, offset = base + stride, range = 32;
                else if (r == "cbRCAS")
                    buffer = buffers[3].buffer, offset = base + 2 * stride, range = 32;
                else if (r == "CsTensorSizes")
                    buffer = buffers[4].buffer, offset = 0, range = 272;
                else {
                    error = std::string(pass_name) + ": unknown resource " + r;
                    slot_counts[slot] = k;
                    return false;
                }
                // The general layout is stated for the caller's colour, depth, motion and output
                // images too, so they must be in that layout when the commands run.
                image_infos[n] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
                buffer_infos[n] = {buffer, offset, range};
                writes[n] = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                             .dstBinding = b.binding,
                             .descriptorCount = 1,
                             .descriptorType = b.type,
                             .pImageInfo = view ? &image_infos[n] : nullptr,
                             .pBufferInfo = buffer ? &buffer_infos[n] : nullptr};
                ++n;
            }
            vk.vkCmdBindPipeline(f.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
            if (n > 0)
                push(f.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0, n, writes);
            uint32_t x = 1, y = 1;
            if (pass_name == "spd") {
                x = CeilDiv(rw, 64), y = CeilDiv(rh, 64);
            } else if (pass_name == "prepass" || pass_name == "rcas") {
                x = CeilDiv(ow, 16), y = CeilDiv(oh, 16);
            } else if (pass_name == "postpass") {
                x = CeilDiv(ow, 32), y = CeilDiv(oh, 32);
            } else {
                // Skips the four letters of "pass", and atoi stops at the underscore, so
                // "pass10_post" gives 10. Names that do not start with "pass" were handled above.
                const uint32_t number = static_cast<uint32_t>(std::atoi(kPasses[p] + 4));
                if (pass_name.ends_with("_post")) {
                    const uint32_t l = kPostLevel[number];
                    const uint32_t w = aw >> l, h = ah >> l;
                    // The subtraction cannot wrap, because the rounded width is at most the width
                    // of the tier. For 1920x1080 at level 1, w is 960 and h is 540, so pad is 1.
                    const uint32_t pad = std::min((tier_w >> l) - w + 1, 5u);
                    // Continuing that example, 2 * 962 + 2 * 540 = 3004 invocations, which a local
                    // size of 64 covers in 47 groups.
                    x = CeilDiv(2 * (w + pad + 1) + (pad + 1) * h, pass.reflection.local_size[0]);
                } else {
                    const uint32_t level = kRunLevel[number];
                    // One row of groups for each line of the tensor: 1920x1080 at level 1 gives 15
                    // by 540 groups.
                    x = CeilDiv(aw >> level, 64), y = ah >> level;
                }
            }
            vk.vkCmdDispatch(f.cmd, x, y, 1);
            if (queries) {
                // k counts up only while timing is on. Otherwise it stays 0 and CollectProfile has
                // nothing to read.
                vk.vkCmdWriteTimestamp(f.cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, queries,
                                       slot * kQueriesPerSlot + 1 + k);
                slot_log[slot][k++] = static_cast<uint8_t>(p);
            }
            // Passes share the scratch buffer and read each other's images, so each one waits for
            // the writes of the one before.
            vk.vkCmdPipelineBarrier(f.cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                    0, 1, &barrier, 0, nullptr, 0, nullptr);
        }
        slot_counts[slot] = k;
        return true;
    }
};

Upscaler::Upscaler(VkPhysicalDevice physical_device, VkDevice device, std::string directory)
    : impl(std::make_unique<Impl>(physical_device, device, std::move(directory))) {}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
Upscaler::~Upscaler() = default;

bool Upscaler::Record(const Frame& frame) {
    return impl->Record(frame);
}

// Refers to the stored string, which the next Record clears; copy it to keep it longer.
const std::string& Upscaler::Error() const {
    return impl->error;
}

// After a failed build the variant is empty while the size is still that of the attempt, and
// before any build the size reads 0x0.
std::string Upscaler::Describe() const {
    return impl->variant + " output " + std::to_string(impl->width) + "x" + std::to_string(impl->height);
}

// True when the latest Record reached the slot stage, even if it returned false afterwards. A
// refused size or a failed build gives false.
bool Upscaler::UsedSlot() const {
    return impl->used_slot;
}

}  // namespace Fsr411
