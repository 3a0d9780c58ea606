// A DLSS plug-in of our own for the bridge's tests: it honours the table and the records, appends one line per
// call to the file named by DLSS_TEST_LOG, fails the entries named in DLSS_TEST_FAIL (comma-separated), asks for
// the extensions listed in DLSS_TEST_INSTANCE_EXT and DLSS_TEST_DEVICE_EXT ("name" or "name:version", comma-
// separated), reports DLSS_TEST_FG_MAX generated frames, and "upscales" the colour input onto the output: by a
// bilinear compute pass when both come with views (as the upscaler hands them, its output a storage image), else by
// a linear blit. Built as version 1, 2 or 3 (PLUGIN_VERSION), exporting the current or only the old name
// (OLD_EXPORT_ONLY).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_shaders/bilinear_upscale.h"
#include "video_core/renderer_vulkan/device/vk_dlss_plugin.h"

namespace {

// Stays null until Initialize resolves it; EvaluateFeature takes its blit path only when it is
// set.
PFN_vkCmdBlitImage cmd_blit = nullptr;

// The bilinear pass, made at its first use and freed at shutdown (the bridge shuts down before the device goes).
struct Bilinear {
    // Initialize fills device and gdpa. Until then both are null, and Make and Free do nothing
    // without them.
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    // Looks the entry point up afresh on each call. The cast can't check that F matches the name,
    // so the two must be changed together: a mismatched pair still compiles and calls through the
    // wrong signature.
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(gdpa(device, name));
    }
    // Builds the set layout, the pipeline layout and the pipeline in that order, since each needs
    // the one before. The pipeline comes last, so a non-null pipeline means the other two exist as
    // well and later frames return at once.
    bool Make() {
        if (pipeline)
            return true;
        if (!device || !gdpa)
            return false;
        // Bindings 0 and 1 must agree with the shader and with the binding numbers that Record
        // writes. No sampler is bound, so the shader has to read its input without one.
        const VkDescriptorSetLayoutBinding bindings[] = {
            {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        // The push descriptor flag lets Record write the views straight into the command buffer,
        // with no pool and no sets to keep alive while the GPU works. The device must have push
        // descriptors enabled for it.
        const VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr,
                                                       VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR, 2,
                                                       bindings};
        if (Get<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &set_info, nullptr,
                                                                                 &set_layout) != VK_SUCCESS)
            return false;
        // One set and no push constant ranges: the two images are all the shader is handed.
        const VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                                     &set_layout, 0, nullptr};
        if (Get<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &layout_info, nullptr, &layout) !=
            VK_SUCCESS)
            return false;
        // Vulkan wants the code size in bytes, which sizeof gives only as long as the shader is an
        // array here and not a pointer.
        const VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
                                                   sizeof(HostShaders::BILINEAR_UPSCALE),
                                                   HostShaders::BILINEAR_UPSCALE};
        VkShaderModule module = VK_NULL_HANDLE;
        if (Get<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &module_info, nullptr, &module) !=
            VK_SUCCESS)
            return false;
        const VkComputePipelineCreateInfo info{
            VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
            nullptr,
            0,
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
             "main", nullptr},
            layout,
            VK_NULL_HANDLE,
            -1};
        // The result is kept rather than tested at once, so that the module is destroyed whether
        // or not the pipeline was made.
        const VkResult made = Get<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
            device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        // A shader module is needed only while the pipeline is being created, so it can go before
        // the pipeline's first use.
        Get<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
        return made == VK_SUCCESS;
    }
    // Needs a successful Make first. It records no barriers or layout changes, so the caller must
    // hand over both images in the GENERAL layout, and it replaces whatever compute pipeline was
    // bound in the command buffer.
    void Record(VkCommandBuffer cmdbuf, const ZeltorDlssFrame& f) const {
        const VkDescriptorImageInfo input{VK_NULL_HANDLE, f.color.view, VK_IMAGE_LAYOUT_GENERAL};
        const VkDescriptorImageInfo output{VK_NULL_HANDLE, f.output.view, VK_IMAGE_LAYOUT_GENERAL};
        // The destination set is null because pushed descriptors ignore it; only the binding
        // numbers 0 and 1 say where each view goes.
        const VkWriteDescriptorSet writes[] = {
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, VK_NULL_HANDLE, 0, 0, 1,
             VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &input, nullptr, nullptr},
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, VK_NULL_HANDLE, 1, 0, 1,
             VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &output, nullptr, nullptr}};
        Get<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmdbuf, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        Get<PFN_vkCmdPushDescriptorSetKHR>("vkCmdPushDescriptorSetKHR")(cmdbuf, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                                         layout, 0, 2, writes);
        // Rounds up to one group for each started 8x8 block, so a size that is no multiple of 8
        // still has its edge covered: a width of 100 gives 107 / 8 = 13 groups, reaching pixel
        // 104.
        Get<PFN_vkCmdDispatch>("vkCmdDispatch")(cmdbuf, (f.output.width + 7) / 8, (f.output.height + 7) / 8, 1);
    }
    // Vulkan accepts null handles in these destroy calls, so this also works when Make never ran.
    // The GPU must be done with the pass. Clearing the handles makes a second call harmless and
    // lets Make build everything again.
    void Free() {
        if (!device || !gdpa)
            return;
        Get<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
        Get<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
        Get<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
        pipeline = VK_NULL_HANDLE;
        layout = VK_NULL_HANDLE;
        set_layout = VK_NULL_HANDLE;
    }
};
Bilinear bilinear;

// UTF-16 to UTF-8 for the paths, surrogate pairs included; the plug-in links nothing of the program.
std::string Utf8(const char16_t* text) {
    std::string out;
    for (; *text; ++text) {
        uint32_t c = *text;
        // Looking at text[1] stays in bounds, since at worst it is the terminating zero. A valid
        // pair is consumed as one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        // An unpaired half is left as it is and takes the three-byte branch below.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++text - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes, for example U+00E9 becomes C3 A9.
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes, for example U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
            // Four bytes, reached only through a joined surrogate pair: U+1F600 becomes F0 9F 98
            // 80.
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The variable is read at each call, so a test can change which entries fail while the plug-in
// stays loaded.
bool Fails(const char* entry) {
    const char* list = std::getenv("DLSS_TEST_FAIL");
    if (!list)
        return false;
    // Commas around both the list and the entry make only whole names match. Spaces are not
    // trimmed: in "Initialize, CreateFeature" the second name is not found.
    std::string names = std::string(",") + list + ",";
    return names.find(std::string(",") + entry + ",") != std::string::npos;
}

// Opens and closes the file for each line, so a line can be read back as soon as the entry
// returns. Append mode keeps the earlier lines, and without the variable nothing is written.
void Log(const std::string& line) {
    const char* path = std::getenv("DLSS_TEST_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Gives aspect, base mip, mip count, base layer, layer count, format number and size, for example
// "img/1/0/1/0/1/97/1920x1080". Handles appear only as set or null, because their values differ
// from run to run. The view is not shown.
std::string Resource(const ZeltorDlssResource& r) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s/%u/%u/%u/%u/%u/%d/%ux%u", r.image ? "img" : "null", r.range.aspectMask,
                  r.range.baseMipLevel, r.range.levelCount, r.range.baseArrayLayer, r.range.layerCount, r.format,
                  r.width, r.height);
    return text;
}

std::vector<VkExtensionProperties> Extensions(const char* variable) {
    std::vector<VkExtensionProperties> list;
    const char* value = std::getenv(variable);
    std::string text = value ? value : "";
    size_t start = 0;
    // Each round takes the text up to the next comma or the end. Since start then moves past that
    // comma, a trailing comma adds no item, and an unset or empty variable gives an empty list.
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        VkExtensionProperties p{};
        const size_t colon = item.find(':');
        // Without a colon the version is 1; "name:3" gives 3.
        p.specVersion = colon == std::string::npos ? 1 : uint32_t(std::atoi(item.c_str() + colon + 1));
        // With no colon, substr up to npos keeps the whole item. A name too long for the fixed
        // array is cut and still terminated.
        std::snprintf(p.extensionName, sizeof(p.extensionName), "%s", item.substr(0, colon).c_str());
        list.push_back(p);
        start = end + 1;
    }
    return list;
}

// Both messages go to the log callback before the result is decided, so they arrive even when the
// entry is told to fail. As in the other entries that consult Fails, 1 means success and 0
// failure.
int Configure(const char16_t* exe, const char16_t* data, ZeltorDlssLogFn log) {
    Log("Configure " + Utf8(exe) + " " + Utf8(data));
    log(0, "plug-in configured");
    log(1, "test plug-in");
    return Fails("Configure") ? 0 : 1;
}

int InstanceExtensions(uint32_t* count, const VkExtensionProperties** extensions) {
    // Static because the caller receives a pointer into it. That pointer holds until the next
    // call, which rebuilds the list.
    static std::vector<VkExtensionProperties> list;
    list = Extensions("DLSS_TEST_INSTANCE_EXT");
    *count = uint32_t(list.size());
    *extensions = list.data();
    Log("InstanceExtensions " + std::to_string(list.size()));
    return Fails("InstanceExtensions") ? 0 : 1;
}

int DeviceExtensions(VkInstance instance, VkPhysicalDevice physical, uint32_t* count,
                     const VkExtensionProperties** extensions) {
    // A list of its own, so that this query leaves the pointer returned by InstanceExtensions
    // valid.
    static std::vector<VkExtensionProperties> list;
    list = Extensions("DLSS_TEST_DEVICE_EXT");
    *count = uint32_t(list.size());
    *extensions = list.data();
    Log(std::string("DeviceExtensions ") + (instance && physical ? "handles" : "null") + " " +
        std::to_string(list.size()));
    return Fails("DeviceExtensions") ? 0 : 1;
}

int Initialize(VkInstance instance, VkPhysicalDevice physical, VkDevice device, PFN_vkGetInstanceProcAddr gipa,
               PFN_vkGetDeviceProcAddr gdpa) {
    Log(std::string("Initialize ") + (instance && physical && device && gipa && gdpa ? "handles" : "null"));
    // Only these two are needed for upscaling, so they are stored even if another handle is null
    // or the entry is told to fail.
    if (gdpa && device) {
        cmd_blit = reinterpret_cast<PFN_vkCmdBlitImage>(gdpa(device, "vkCmdBlitImage"));
        bilinear.device = device;
        bilinear.gdpa = gdpa;
    }
    return Fails("Initialize") ? 0 : 1;
}

int CreateFeature(VkCommandBuffer cmdbuf, const ZeltorDlssFeatureDesc* d) {
    // The two reserved words are OR-ed together, so "r0" in the log proves that both are zero.
    Log("CreateFeature " + std::string(cmdbuf ? "cmd " : "null ") + std::to_string(d->render_width) + "x" +
        std::to_string(d->render_height) + " " + std::to_string(d->output_width) + "x" +
        std::to_string(d->output_height) + " q" + std::to_string(d->quality) + " r" +
        std::to_string(d->reserved[0] | d->reserved[1]) + " hdr" + std::to_string(d->hdr));
    return Fails("CreateFeature") ? 0 : 1;
}

int EvaluateFeature(VkCommandBuffer cmdbuf, const ZeltorDlssFrame* f) {
    char numbers[96];
    // %g keeps six significant digits, so a frame time of 16.666667 is logged as 16.6667.
    std::snprintf(numbers, sizeof(numbers), "%g %g %u %g %g", f->jitter_x, f->jitter_y, f->reset, f->frame_time_ms,
                  f->sharpness);
    // Logged before the failure check, so a call that is told to fail still leaves its line.
    Log("EvaluateFeature " + Resource(f->color) + " " + Resource(f->depth) + " " + Resource(f->motion) + " " +
        Resource(f->output) + " " + numbers);
    if (Fails("EvaluateFeature"))
        return 0;
    // The views decide the path: with both present the compute pass runs, and if it can't be made
    // the call fails rather than falling back to the blit.
    if (cmdbuf && f->color.view && f->output.view) {
        if (!bilinear.Make())
            return 0;
        bilinear.Record(cmdbuf, *f);
    } else if (cmd_blit && cmdbuf && f->color.image && f->output.image) {
        // Scales the full colour size to the full output size, always on mip 0 and layer 0,
        // whatever the records' ranges say.
        const VkImageBlit blit{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {{0, 0, 0}, {int32_t(f->color.width), int32_t(f->color.height), 1}},
                               {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                               {{0, 0, 0}, {int32_t(f->output.width), int32_t(f->output.height), 1}}};
        cmd_blit(cmdbuf, f->color.image, VK_IMAGE_LAYOUT_GENERAL, f->output.image, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                 VK_FILTER_LINEAR);
    }
    // Also reached when neither path applied, so a call with null handles succeeds without
    // recording anything.
    return 1;
}

// Nothing is allocated per feature, so there is only the call to log; the compute pass stays until
// Shutdown.
void ReleaseFeature() {
    Log("ReleaseFeature");
}

void Shutdown() {
    Log("Shutdown");
    bilinear.Free();
}

// Not governed by DLSS_TEST_FAIL. An unset variable means 3, and text that is no number means 0.
int FrameGenMaxCount() {
    Log("FrameGenMaxCount");
    const char* value = std::getenv("DLSS_TEST_FG_MAX");
    return value ? std::atoi(value) : 3;
}

int CreateFrameGen(VkCommandBuffer, const ZeltorDlssFrameGenDesc* d) {
    Log("CreateFrameGen " + std::to_string(d->output_width) + "x" + std::to_string(d->output_height) + " f" +
        std::to_string(d->output_format) + " " + std::to_string(d->depth_width) + "x" +
        std::to_string(d->depth_height));
    return Fails("CreateFrameGen") ? 0 : 1;
}

// Records no commands, even on success; tests see this call only through its log line and its
// result.
int EvaluateFrameGen(VkCommandBuffer, const ZeltorDlssFrameGenFrame* f) {
    char numbers[128];
    std::snprintf(numbers, sizeof(numbers), "%g %g %g %g %g %u %u %u %u", f->jitter_x, f->jitter_y, f->camera_near,
                  f->camera_far, f->vertical_fov, f->extra_flag, f->reset, f->frame_count, f->frame_index);
    Log("EvaluateFrameGen " + Resource(f->hudless) + " " + Resource(f->ui) + " " + numbers);
    return Fails("EvaluateFrameGen") ? 0 : 1;
}

void ReleaseFrameGen() {
    Log("ReleaseFrameGen");
}

// The initialisers are positional and must follow the field order of ZeltorDlssApi. A version 1
// build leaves the four frame generation entries null.
const ZeltorDlssApi api{PLUGIN_VERSION,  &Configure,      &InstanceExtensions, &DeviceExtensions, &Initialize,
                        &CreateFeature,  &EvaluateFeature, &ReleaseFeature,    &Shutdown,
                        PLUGIN_VERSION >= 2 ? &FrameGenMaxCount : nullptr,
                        PLUGIN_VERSION >= 2 ? &CreateFrameGen : nullptr,
                        PLUGIN_VERSION >= 2 ? &EvaluateFrameGen : nullptr,
                        PLUGIN_VERSION >= 2 ? &ReleaseFrameGen : nullptr};

}  // namespace

#ifdef OLD_EXPORT_ONLY
extern "C" __attribute__((visibility("default"))) const ZeltorDlssApi* BrannikDlssGetApi() {
    return &api;
}
#else
// C linkage keeps the name unmangled, so it can be looked up by this exact string, and default
// visibility exports it even from a build that hides symbols. The returned table lives as long as
// the library stays loaded.
extern "C" __attribute__((visibility("default"))) const ZeltorDlssApi* ZeltorDlssGetApi() {
    return &api;
}
#endif
