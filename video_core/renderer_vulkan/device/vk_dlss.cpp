/*
 * Loads a plug-in library found beside the executable and passes upscaling and frame generation
 * calls to it through a table of C functions. Start-up runs as a chain: Open fills the table, the
 * instance and device extension steps each set a ready flag the next one tests, and Initialize
 * makes the bridge available. Any failure on the way goes through Fail, which disables the
 * remaining steps and keeps the first reason. Once available, a feature is created for a
 * description, evaluated per frame into a command buffer, and recreated when its description no
 * longer matches. Shutdown must come before the device is destroyed.
 */
#include "video_core/renderer_vulkan/device/vk_dlss.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/string_util.h"
#include "platform/library.h"
#include "platform/process.h"
#include "video_core/renderer_vulkan/device/vk_dlss_plugin.h"

namespace Vulkan {

struct Dlss::Impl {
    void* module = nullptr;  // never unloaded
    // Null when Open refused the plug-in. Fail clears enabled in that case, so code that has
    // tested enabled may call through this without a null check.
    const ZeltorDlssApi* api = nullptr;
    // Owns the characters that the caller's name list points at, so neither this list nor the
    // device one may change once its names have been handed out.
    std::vector<std::string> instance_extension_names;
    std::vector<std::string> device_extension_names;
    FeatureDesc feature;
    bool has_feature = false;
    FrameGenDesc frame_gen;
    bool has_frame_gen = false;
    // Stays 0 for a version 1 plug-in, which keeps CreateFrameGen from reaching a function that
    // version lacks.
    int frame_gen_max = 0;
    std::string problem;
    bool enabled = true;
    bool instance_ready = false;
    bool device_ready = false;
    // The plug-in's Initialize was called, whether or not it succeeded; available says that it
    // succeeded.
    bool initialized = false;
    bool available = false;

    // Later failures are printed too, but Problem keeps returning the first, which is the cause of
    // the rest. It leaves initialized alone, so Shutdown still reaches the plug-in.
    void Fail(std::string_view text) {
        if (problem.empty())
            problem = text;
        enabled = false;
        available = false;
        std::printf("DLSS: unavailable (%.*s)\n", int(text.size()), text.data());
        std::fflush(stdout);
    }
};

namespace {

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    // The overload with an error code makes a missing or unreadable path false instead of
    // throwing.
    return std::filesystem::is_regular_file(path, error);
}

std::string Join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

int PrintLog(int warning, const char* text) {
    // Passing null to %s is undefined, hence the empty string in its place.
    const int printed = std::printf("DLSS: %s%s\n", warning ? "warning: " : "", text ? text : "");
    std::fflush(stdout);
    return printed;
}

// Enumerates with the count-then-fill protocol, again while the list grew in between.
template <typename Query>
bool Enumerate(std::vector<VkExtensionProperties>& out, Query&& query) {
    for (;;) {
        uint32_t count = 0;
        VkResult result = query(&count, nullptr);
        // VK_INCOMPLETE is no error here: only the count matters in this call.
        if (result != VK_SUCCESS && result != VK_INCOMPLETE)
            return false;
        out.resize(count);
        result = query(&count, out.data());
        if (result == VK_INCOMPLETE)
            continue;
        if (result != VK_SUCCESS)
            return false;
        // The list may also have shrunk between the calls: with 120 counted and 118 filled, the
        // last two entries are dropped.
        out.resize(count);
        return true;
    }
}

// Keeps in `kept` the required names the offer covers (same name, version not lower) and appends those not yet in
// `names`; false, with a line per missing name, when one is missing.
bool Collect(const VkExtensionProperties* required, uint32_t required_count,
             const std::vector<VkExtensionProperties>& offered, std::vector<std::string>& kept,
             std::vector<const char*>& names) {
    kept.clear();
    for (uint32_t i = 0; i < required_count; ++i) {
        const VkExtensionProperties& r = required[i];
        bool found = false;
        for (const VkExtensionProperties& o : offered)
            found = found || (std::strncmp(o.extensionName, r.extensionName, VK_MAX_EXTENSION_NAME_SIZE) == 0 &&
                              o.specVersion >= r.specVersion);
        if (!found) {
            std::printf("DLSS: missing Vulkan extension %.*s\n", int(strnlen(r.extensionName, VK_MAX_EXTENSION_NAME_SIZE)),
                        r.extensionName);
            std::fflush(stdout);
            return false;
        }
        kept.emplace_back(r.extensionName, strnlen(r.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
    }
    // A second pass, because growing `kept` moves its strings and would leave pointers taken
    // earlier dangling. It also means that `names` is untouched when a required extension is
    // missing.
    for (const std::string& name : kept) {
        bool present = false;
        for (const char* n : names)
            present = present || name == n;
        if (!present)
            names.push_back(name.c_str());
    }
    return true;
}

ZeltorDlssResource ToPlugin(const Dlss::Resource& r) {
    ZeltorDlssResource out{};
    out.image = static_cast<VkImage>(r.image);
    out.view = static_cast<VkImageView>(r.view);
    // The aspect numbers equal Vulkan's colour and depth aspect bits, so they pass through
    // unchanged. The rest selects mip level 0 and array layer 0 alone.
    out.range = {r.aspect, 0, 1, 0, 1};
    out.format = static_cast<VkFormat>(r.format);
    out.width = r.width;
    out.height = r.height;
    return out;
}

}  // namespace

Dlss::Dlss(std::unique_ptr<Impl> impl_) : impl{std::move(impl_)} {}

Dlss::~Dlss() {
    Shutdown();
}

std::unique_ptr<Dlss> Dlss::Open(const std::string& directory) {
    // The newer name wins when both files exist. When neither does, the older path is chosen and
    // fails the next test.
    const std::string bridge = IsRegularFile(Join(directory, BridgeName)) ? Join(directory, BridgeName)
                                                                          : Join(directory, OldBridgeName);
    // Null means that the files are not there. Every later failure returns an object instead,
    // disabled and with its reason in Problem.
    if (!IsRegularFile(bridge) || !IsRegularFile(Join(directory, NgxName)))
        return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->module = platform::open_library(bridge.c_str());
    if (impl->module) {
        void* get = platform::library_symbol(impl->module, "ZeltorDlssGetApi");
        // The older plug-in exports its entry point under its own name.
        if (!get)
            get = platform::library_symbol(impl->module, "BrannikDlssGetApi");
        if (get)
            impl->api = reinterpret_cast<ZeltorDlssGetApiFn>(get)();
    }
    // Checked before any other use of the table, since the version decides which of its functions
    // may be called.
    if (!impl->api || (impl->api->version != 1 && impl->api->version != 2)) {
        impl->api = nullptr;
        impl->Fail("zeltor_dlss.so is missing or from another version");
        return std::unique_ptr<Dlss>(new Dlss(std::move(impl)));
    }

    // The data directory goes under the user directory when the variable is set and not empty,
    // otherwise beside the plug-in: "/opt/x" gives "/opt/x/dlss".
    const char* user_dir = std::getenv("ZELTOR_GPU_USER_DIR");
    const std::string data_directory =
        Join(user_dir && *user_dir ? std::string(user_dir) : directory, "dlss");
    std::error_code ignored;
    std::filesystem::create_directories(data_directory, ignored);
    const std::u16string exe16 = Common::UTF8ToUTF16W(directory);
    const std::u16string data16 = Common::UTF8ToUTF16W(data_directory);
    if (impl->api->Configure(exe16.c_str(), data16.c_str(), &PrintLog) == 0)
        impl->Fail("bridge configuration failed");
    return std::unique_ptr<Dlss>(new Dlss(std::move(impl)));
}

Dlss* Dlss::Get() {
    // Runs once, even with concurrent first callers, and a null result is remembered as well. The
    // object is destroyed at process exit, so the device's owner must have called Shutdown by then
    // for the destructor to find nothing left to end.
    static const std::unique_ptr<Dlss> bridge = []() -> std::unique_ptr<Dlss> {
        const char* off = std::getenv("ZELTOR_DLSS");
        if (off && off[0] == '0')
            return nullptr;
        std::string directory = platform::executable_path();
        const size_t slash = directory.rfind('/');
        if (slash == std::string::npos)
            return nullptr;
        // "/opt/x/run" has its last slash at 6 and becomes "/opt/x". A program directly in the
        // root keeps the slash, as an empty directory would not name the root.
        directory.resize(slash == 0 ? 1 : slash);
        return Open(directory);
    }();
    return bridge.get();
}

void Dlss::AppendInstanceExtensions(std::vector<const char*>& names) {
    if (!impl->enabled)
        return;
    uint32_t count = 0;
    const VkExtensionProperties* required = nullptr;
    if (impl->api->InstanceExtensions(&count, &required) == 0)
        return impl->Fail("instance extension query failed");
    std::vector<VkExtensionProperties> offered;
    const bool listed = Enumerate(offered, [](uint32_t* n, VkExtensionProperties* p) {
        return VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceExtensionProperties(nullptr, n, p);
    });
    // A null list counts as no requirements, whatever count was returned with it.
    if (!listed || !Collect(required, required ? count : 0, offered, impl->instance_extension_names, names))
        return impl->Fail("required Vulkan instance extensions are missing");
    impl->instance_ready = true;
}

// The vendor test reads the properties given; only the device's own are given outside tests.
static void AppendDeviceExtensionsFor(Dlss::Impl& impl, vk::Instance instance, vk::PhysicalDevice physical_device,
                                      const vk::PhysicalDeviceProperties& properties,
                                      std::vector<const char*>& names) {
    if (!impl.enabled || !impl.instance_ready)
        return;
    // NVIDIA's PCI vendor ID. Tested first, so the plug-in is never asked about another vendor's
    // GPU.
    if (properties.vendorID != 0x10DE)
        return impl.Fail("not an NVIDIA GPU");
    uint32_t count = 0;
    const VkExtensionProperties* required = nullptr;
    if (impl.api->DeviceExtensions(static_cast<VkInstance>(instance), static_cast<VkPhysicalDevice>(physical_device),
                                   &count, &required) == 0)
        return impl.Fail("this GPU or driver does not support DLSS (GeForce RTX needed)");
    std::vector<VkExtensionProperties> offered;
    const VkPhysicalDevice raw = static_cast<VkPhysicalDevice>(physical_device);
    const bool listed = Enumerate(offered, [raw](uint32_t* n, VkExtensionProperties* p) {
        return VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateDeviceExtensionProperties(raw, nullptr, n, p);
    });
    if (!listed || !Collect(required, required ? count : 0, offered, impl.device_extension_names, names))
        return impl.Fail("required Vulkan device extensions are missing");
    impl.device_ready = true;
}

void Dlss::AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                  std::vector<const char*>& names) {
    // Tested here as well so that a disabled bridge does not query the device's properties.
    if (!impl->enabled || !impl->instance_ready)
        return;
    AppendDeviceExtensionsFor(*impl, instance, physical_device, physical_device.getProperties(), names);
}

// Test-only entry (declared by the tests): the vendor check against injected properties.
struct DlssTesting {
    static void AppendDeviceExtensions(Dlss& dlss, vk::Instance instance, vk::PhysicalDevice physical_device,
                                       const vk::PhysicalDeviceProperties& properties,
                                       std::vector<const char*>& names);
};
void DlssTesting::AppendDeviceExtensions(Dlss& dlss, vk::Instance instance, vk::PhysicalDevice physical_device,
                                         const vk::PhysicalDeviceProperties& properties,
                                         std::vector<const char*>& names) {
    AppendDeviceExtensionsFor(*dlss.impl, instance, physical_device, properties, names);
}

void Dlss::Initialize(vk::Instance instance, vk::PhysicalDevice physical_device, vk::Device device) {
    if (!impl->enabled || !impl->device_ready || impl->initialized)
        return;
    // Set first: a failed initialisation is still followed by the plug-in's Shutdown.
    impl->initialized = true;
    // The plug-in resolves its Vulkan functions through these two pointers, so the dispatcher must
    // already be loaded for this instance.
    const int ok = impl->api->Initialize(static_cast<VkInstance>(instance),
                                         static_cast<VkPhysicalDevice>(physical_device),
                                         static_cast<VkDevice>(device), VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr,
                                         VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr);
    if (ok == 0)
        return impl->Fail("NVIDIA NGX initialization failed (update the GPU driver)");
    impl->available = true;
    std::printf("DLSS: ready\n");
    // Frame generation functions are called only from version 2 on; super resolution works with
    // both.
    if (impl->api->version == 1) {
        std::printf("DLSS: zeltor_dlss.so predates Frame Generation (rebuild it with "
                    "packaging/windows/build_dlss.sh)\n");
        impl->frame_gen_max = 0;
    } else {
        // A negative answer becomes 0, meaning no frame generation.
        impl->frame_gen_max = std::max(impl->api->FrameGenMaxCount(), 0);
    }
    std::fflush(stdout);
}

bool Dlss::Available() const {
    return impl->available;
}

std::string Dlss::Problem() const {
    return impl->problem;
}

bool Dlss::HasFeature(const FeatureDesc& desc) const {
    // Any differing field, even quality or hdr alone, makes this false, and the caller has to
    // create the feature anew.
    return impl->has_feature && impl->feature == desc;
}

bool Dlss::CreateFeature(vk::CommandBuffer cmdbuf, const FeatureDesc& d) {
    if (!impl->available)
        return false;
    // Cleared before the attempt, so after a failure Evaluate refuses to run and HasFeature does
    // not match the old description.
    impl->has_feature = false;
    // Filled by position: the order must follow the plug-in's structure, including the pair of
    // zeros before the HDR flag.
    const ZeltorDlssFeatureDesc desc{d.render_width, d.render_height, d.output_width, d.output_height,
                                     d.quality,      {0, 0},          d.hdr ? 1u : 0u};
    if (impl->api->CreateFeature(static_cast<VkCommandBuffer>(cmdbuf), &desc) == 0)
        return false;
    impl->feature = d;
    impl->has_feature = true;
    return true;
}

bool Dlss::Evaluate(vk::CommandBuffer cmdbuf, const Frame& f) {
    if (!impl->available || !impl->has_feature)
        return false;
    const ZeltorDlssFrame frame{ToPlugin(f.color), ToPlugin(f.depth), ToPlugin(f.motion), ToPlugin(f.output),
                                f.jitter_x,        f.jitter_y,        f.reset ? 1u : 0u,  f.frame_time_ms,
                                f.sharpness};
    return impl->api->EvaluateFeature(static_cast<VkCommandBuffer>(cmdbuf), &frame) != 0;
}

void Dlss::ReleaseFeature() {
    impl->has_feature = false;
    if (impl->api)
        impl->api->ReleaseFeature();
}

int Dlss::FrameGenMaxCount() const {
    return impl->available ? impl->frame_gen_max : 0;
}

bool Dlss::HasFrameGen(const FrameGenDesc& desc) const {
    return impl->has_frame_gen && impl->frame_gen == desc;
}

bool Dlss::CreateFrameGen(vk::CommandBuffer cmdbuf, const FrameGenDesc& d) {
    if (!impl->available || impl->frame_gen_max < 1)
        return false;
    impl->has_frame_gen = false;
    const ZeltorDlssFrameGenDesc desc{d.output_width, d.output_height, static_cast<VkFormat>(d.output_format),
                                      d.depth_width, d.depth_height};
    if (impl->api->CreateFrameGen(static_cast<VkCommandBuffer>(cmdbuf), &desc) == 0)
        return false;
    impl->frame_gen = d;
    impl->has_frame_gen = true;
    return true;
}

bool Dlss::EvaluateFrameGen(vk::CommandBuffer cmdbuf, const FrameGenFrame& f) {
    // Enough without testing available: the flag is set only by a CreateFrameGen that found the
    // bridge available, and Shutdown clears both.
    if (!impl->has_frame_gen)
        return false;
    ZeltorDlssFrameGenFrame frame{};
    frame.hudless = ToPlugin(f.hudless);
    frame.depth = ToPlugin(f.depth);
    frame.motion = ToPlugin(f.motion);
    frame.output = ToPlugin(f.output);
    // Without a UI image the whole entry stays zero from the initialisation above.
    if (f.ui.image)
        frame.ui = ToPlugin(f.ui);
    frame.jitter_x = f.jitter_x;
    frame.jitter_y = f.jitter_y;
    frame.camera_near = f.camera_near;
    frame.camera_far = f.camera_far;
    frame.vertical_fov = f.vertical_fov;
    frame.extra_flag = f.extra_flag ? 1u : 0u;
    frame.reset = f.reset ? 1u : 0u;
    frame.frame_count = f.frame_count;
    frame.frame_index = f.frame_index;
    return impl->api->EvaluateFrameGen(static_cast<VkCommandBuffer>(cmdbuf), &frame) != 0;
}

void Dlss::ReleaseFrameGen() {
    impl->has_frame_gen = false;
    // The version is tested here because this may be called without any frame generation having
    // been created.
    if (impl->api && impl->api->version >= 2)
        impl->api->ReleaseFrameGen();
}

void Dlss::Shutdown() {
    impl->available = false;
    impl->has_feature = false;
    impl->has_frame_gen = false;
    if (impl->api && impl->initialized) {
        impl->api->Shutdown();
        // Makes a second call harmless, such as the destructor's after the owner's.
        impl->initialized = false;
    }
}

// Tested from the largest down, each limit a little under a round ratio so that rounded render
// sizes still qualify: 1080 over 541 is about 1.996 and gives 3. A scale of 3.0 gives 4, 1.7 gives
// 2, 1.5 gives 1 and 1.0 gives 0.
int Dlss::QualityForScale(float s) {
    if (s >= 2.9f)
        return 4;
    if (s >= 1.95f)
        return 3;
    if (s >= 1.65f)
        return 2;
    if (s > 1.01f)
        return 1;
    return 0;  // also NaN
}

}  // namespace Vulkan
