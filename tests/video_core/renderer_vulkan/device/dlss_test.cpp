// The DLSS bridge against plug-ins of our own (v1, v2, v3 tables, one exporting only the old name), on lavapipe
// with the validation layer: which file is loaded, the start-up steps and their failures, the records as the
// plug-in sees them (its call log), and an evaluate that blits the colour input onto the output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/switches.h"
#include "tests/support/temp_path.h"
#include "tests/video_core/renderer_vulkan/device/dlss_testing.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

namespace fs = std::filesystem;
using Vulkan::Dlss;

// A file that does not exist yields an empty list, which the tests read as the plug-in not having
// been called.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A directory standing in for the executable's, holding the files a case names, and the plug-in's environment.
class DlssBridge : public VkTest::DeviceTest {
protected:
    // The plug-in's controls are cleared here because the environment outlives a test when several
    // run in one process. The log path and user directory are set before any plug-in is opened,
    // since Configure already uses both.
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        // The directory carries the test's name so that tests do not share one, and it is emptied
        // first in case an earlier run left files behind.
        dir = test_support::process_temp_path("dlss-" + std::string(::testing::UnitTest::GetInstance()
                                                                         ->current_test_info()
                                                                         ->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        log = dir + "/calls.log";
        setenv("DLSS_TEST_LOG", log.c_str(), 1);
        setenv("ZELTOR_GPU_USER_DIR", (dir + "/user").c_str(), 1);
        Common::RereadSwitches();
        unsetenv("DLSS_TEST_FAIL");
        unsetenv("DLSS_TEST_INSTANCE_EXT");
        unsetenv("DLSS_TEST_DEVICE_EXT");
        unsetenv("DLSS_TEST_FG_MAX");
    }
    void TearDown() override {
        fs::remove_all(dir);
        VkTest::DeviceTest::TearDown();
    }
    // Copies keep each test's plug-in a library of its own (its state starts fresh).
    void Place(const char* plugin, const char* name) { fs::copy_file(plugin, dir + "/" + name); }
    // Open returns null when this file is absent. For these tests its presence is enough, so the
    // content can be plain text.
    void PlaceRuntime() { std::ofstream(dir + "/" + Dlss::NgxName) << "stand-in"; }

    // Open, instance and device extensions (vendor injected as NVIDIA's) and Initialize.
    std::unique_ptr<Dlss> Started(std::vector<const char*>& instance_names, std::vector<const char*>& device_names) {
        auto dlss = Dlss::Open(dir);
        if (!dlss)
            return nullptr;
        // The fixture's instance and device already exist, so the names collected here are for
        // inspection and are not enabled on either of them.
        dlss->AppendInstanceExtensions(instance_names);
        // Only a copy of the properties is changed. With lavapipe's own vendor ID the bridge would
        // stop at this step with "not an NVIDIA GPU".
        vk::PhysicalDeviceProperties nvidia = instance->GetPhysicalDevice().getProperties();
        nvidia.vendorID = 0x10DE;
        Vulkan::DlssTesting::AppendDeviceExtensions(*dlss, instance->GetInstance(), instance->GetPhysicalDevice(),
                                                    nvidia, device_names);
        // The result is not checked here: a bridge that failed to start is still returned, and the
        // caller learns the outcome from Available() and Problem().
        dlss->Initialize(instance->GetInstance(), instance->GetPhysicalDevice(), instance->GetDevice());
        return dlss;
    }
    // For tests that do not look at the extension names, as both lists are dropped on return. The
    // environment has to be prepared before this call, because it runs the whole start-up.
    std::unique_ptr<Dlss> StartedV2() {
        Place(DLSS_PLUGIN_V2, Dlss::BridgeName);
        PlaceRuntime();
        std::vector<const char*> a, b;
        return Started(a, b);
    }

    // dir is both where Open looks for the plug-in and the parent of the user directory; log is
    // the file the plug-in writes its calls to.
    std::string dir, log;
};

TEST_F(DlssBridge, WhichPlugInIsLoaded) {
    // Two kinds of absence are told apart. With no plug-in or no runtime file, Open returns null
    // and prints nothing; with a plug-in that is present but unusable, it returns an object that
    // carries a problem. The problem and configured fields are therefore checked only when bridge
    // is true.
    struct Case {
        const char* name;
        const char* zeltor;   // plug-in placed as zeltor_dlss.so, or null
        const char* brannik;  // as brannik_dlss.so, or null
        bool runtime;
        bool bridge;
        const char* problem;
        const char* configured;  // the Configure line expected first in the log, or null
    };
    // In the "current preferred over old" case the old name holds the version 3 plug-in, which is
    // refused in a later case. An empty problem there proves that the file under the current name
    // was the one loaded.
    const Case cases[] = {
        {"current", DLSS_PLUGIN_V2, nullptr, true, true, "", "Configure"},
        {"old name, old export", nullptr, DLSS_PLUGIN_OLD, true, true, "", "Configure"},
        {"current preferred over old", DLSS_PLUGIN_V1, DLSS_PLUGIN_V3, true, true, "", "Configure"},
        {"no runtime", DLSS_PLUGIN_V2, nullptr, false, false, "", nullptr},
        {"no plug-in", nullptr, nullptr, true, false, "", nullptr},
        {"version 3", DLSS_PLUGIN_V3, nullptr, true, true, "zeltor_dlss.so is missing or from another version",
         nullptr},
        {"not a library", nullptr, nullptr, true, true, "zeltor_dlss.so is missing or from another version", nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A directory per case: the loader knows a library by its path, so a path is never reused.
        const std::string where = dir + "/" + std::to_string(index++);
        fs::create_directories(where);
        // The log path is the same for every case, so the old log is removed; otherwise the first
        // line could belong to the case before.
        fs::remove(log);
        if (c.zeltor)
            fs::copy_file(c.zeltor, where + "/" + Dlss::BridgeName);
        if (c.brannik)
            fs::copy_file(c.brannik, where + "/" + Dlss::OldBridgeName);
        // The file exists but cannot be loaded, and this must end in the same message as a table
        // of the wrong version.
        if (std::string(c.name) == "not a library")
            std::ofstream(where + "/" + Dlss::BridgeName) << "not ELF";
        if (c.runtime)
            std::ofstream(where + "/" + Dlss::NgxName) << "stand-in";
        ::testing::internal::CaptureStdout();
        auto dlss = Dlss::Open(where);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(dlss != nullptr, c.bridge) << c.name;
        if (!dlss) {
            EXPECT_EQ(out, "") << c.name;  // silently
            continue;
        }
        EXPECT_EQ(dlss->Problem(), c.problem) << c.name;
        // Holds for the good plug-ins too: Open goes no further than Configure, and availability
        // needs the extension steps and Initialize as well.
        EXPECT_FALSE(dlss->Available()) << c.name;
        if (*c.problem) {
            EXPECT_EQ(out, "DLSS: unavailable (" + std::string(c.problem) + ")\n") << c.name;
        }
        const auto lines = Lines(log);
        if (c.configured) {
            ASSERT_FALSE(lines.empty()) << c.name;
            // Both paths as the plug-in reads them back from UTF-16; the data directory follows ZELTOR_GPU_USER_DIR.
            EXPECT_EQ(lines[0], "Configure " + where + " " + dir + "/user/dlss") << c.name;
            EXPECT_TRUE(fs::is_directory(dir + "/user/dlss")) << c.name;
            // An exact comparison, so any further line printed while opening fails the case.
            EXPECT_EQ(out, "DLSS: plug-in configured\nDLSS: warning: test plug-in\n") << c.name;
        }
    }
}

TEST_F(DlssBridge, VersionTwoCallSequenceAndRecords) {
    Place(DLSS_PLUGIN_V2, Dlss::BridgeName);
    PlaceRuntime();
    // One name the instance list holds already, one it does not; the device adds one.
    setenv("DLSS_TEST_INSTANCE_EXT", "VK_EXT_debug_utils,VK_KHR_get_surface_capabilities2", 1);
    // The number after the colon is the extension version asked for. Version 1 is met here, while
    // the 999 used in StartUpFailures counts as missing.
    setenv("DLSS_TEST_DEVICE_EXT", "VK_KHR_push_descriptor:1", 1);
    setenv("DLSS_TEST_FG_MAX", "-2", 1);
    // Both lists start with a name in them. The bridge must keep what is there, skip the duplicate
    // VK_EXT_debug_utils and append just the new name, so each list ends with two entries.
    std::vector<const char*> instance_names{"VK_EXT_debug_utils"};
    std::vector<const char*> device_names{"VK_KHR_swapchain"};
    ::testing::internal::CaptureStdout();
    auto dlss = Started(instance_names, device_names);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(dlss);
    ASSERT_TRUE(dlss->Available()) << out;
    EXPECT_NE(out.find("DLSS: ready\n"), std::string::npos);
    EXPECT_EQ(out.find("predates"), std::string::npos);
    ASSERT_EQ(instance_names.size(), 2u);
    EXPECT_STREQ(instance_names[1], "VK_KHR_get_surface_capabilities2");
    ASSERT_EQ(device_names.size(), 2u);
    EXPECT_STREQ(device_names[1], "VK_KHR_push_descriptor");
    EXPECT_EQ(dlss->FrameGenMaxCount(), 0);  // a negative count counts as none

    // Renders at 1280x720 for a 1920x1080 output; the 1 is the quality index and the last field is
    // HDR, logged as q1 and hdr1.
    const Dlss::FeatureDesc feature{1280, 720, 1920, 1080, 1, true};
    EXPECT_FALSE(dlss->HasFeature(feature));
    ASSERT_TRUE(dlss->CreateFeature({}, feature));
    EXPECT_TRUE(dlss->HasFeature(feature));
    // A copy that differs in one field must not match, since a feature made for HDR input cannot
    // serve another description.
    Dlss::FeatureDesc other_hdr = feature;
    other_hdr.hdr = false;
    EXPECT_FALSE(dlss->HasFeature(other_hdr));
    // Two of the images are left at their defaults, so the log also shows what an unset image
    // looks like: a null handle, format 0 and size 0x0. The empty command buffer is logged as
    // null.
    Dlss::Frame frame;
    frame.color = {{}, {}, vk::Format::eR16G16B16A16Sfloat, 1, 1280, 720};
    frame.depth = {{}, {}, vk::Format::eD32Sfloat, 2, 1280, 720};
    // 0.25, -0.125 and 16.5 are exact in binary, and each value differs from the others, so
    // swapped fields would show up in the log.
    frame.jitter_x = 0.25f;
    frame.jitter_y = -0.125f;
    frame.reset = true;
    frame.frame_time_ms = 16.5f;
    frame.sharpness = 0.3f;
    EXPECT_TRUE(dlss->Evaluate({}, frame));
    dlss->ReleaseFeature();
    EXPECT_FALSE(dlss->HasFeature(feature));
    // No generated frames offered: frame generation is refused without calling the plug-in.
    EXPECT_FALSE(dlss->CreateFrameGen({}, {1920, 1080, vk::Format::eR8G8B8A8Unorm, 1280, 720}));
    dlss->ReleaseFrameGen();
    // The bridge has to be destroyed before the log is read, because the Shutdown line is written
    // by that call.
    dlss.reset();  // shuts down

    // The whole log is compared, so order and count matter. In an image record the first number is
    // the aspect (1 colour, 2 depth), followed by the mip and layer range, the Vulkan format
    // number (97 is R16G16B16A16_SFLOAT, 126 is D32_SFLOAT) and the size. ReleaseFrameGen is
    // passed on although no frame generation was created, while the refused CreateFrameGen leaves
    // no line.
    const std::vector<std::string> expected{
        "Configure " + dir + " " + dir + "/user/dlss",
        "InstanceExtensions 2",
        "DeviceExtensions handles 1",
        "Initialize handles",
        "FrameGenMaxCount",
        "CreateFeature null 1280x720 1920x1080 q1 r0 hdr1",
        "EvaluateFeature null/1/0/1/0/1/97/1280x720 null/2/0/1/0/1/126/1280x720 null/0/0/1/0/1/0/0x0 "
        "null/0/0/1/0/1/0/0x0 0.25 -0.125 1 16.5 0.3",
        "ReleaseFeature",
        "ReleaseFrameGen",
        "Shutdown",
    };
    EXPECT_EQ(Lines(log), expected);
}

TEST_F(DlssBridge, FrameGenerationRecords) {
    // Set before start-up so that the plug-in offers three generated frames; with none on offer
    // CreateFrameGen is refused, as the test above shows.
    setenv("DLSS_TEST_FG_MAX", "3", 1);
    auto dlss = StartedV2();
    ASSERT_TRUE(dlss && dlss->Available());
    EXPECT_EQ(dlss->FrameGenMaxCount(), 3);
    const Dlss::FrameGenDesc desc{1920, 1080, vk::Format::eR8G8B8A8Unorm, 1280, 720};
    ASSERT_TRUE(dlss->CreateFrameGen({}, desc));
    EXPECT_TRUE(dlss->HasFrameGen(desc));
    // One row more in the last field is enough to make it another description.
    EXPECT_FALSE(dlss->HasFrameGen({1920, 1080, vk::Format::eR8G8B8A8Unorm, 1280, 721}));
    Dlss::FrameGenFrame f;
    // The value 8 is not a real image. The test plug-in just records whether a handle is null, and
    // a non-null one appears in the log as img.
    f.hudless = {vk::Image(reinterpret_cast<VkImage>(uintptr_t(8))), {}, vk::Format::eR8G8B8A8Unorm, 1, 1920, 1080};
    f.ui = {{}, {}, vk::Format::eR8G8B8A8Unorm, 1, 1920, 1080};  // no image: passed as all zero
    f.camera_near = 0.5f;
    f.camera_far = 10000.0f;
    f.vertical_fov = 1.0f;
    f.frame_count = 2;
    f.frame_index = 1;
    EXPECT_TRUE(dlss->EvaluateFrameGen({}, f));
    dlss->ReleaseFrameGen();
    EXPECT_FALSE(dlss->EvaluateFrameGen({}, f));  // no feature any more
    dlss.reset();
    const auto lines = Lines(log);
    // The start-up lines are covered by the test above, so just the last four are compared. An
    // evaluate that reached the plug-in after the release would appear between ReleaseFrameGen and
    // Shutdown.
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    // Format 37 is R8G8B8A8_UNORM. The second image record is zero throughout although f.ui had a
    // format, aspect and size, unlike the images of Evaluate, which keep those fields beside a
    // null handle. The closing 2 1 are frame_count and frame_index.
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "CreateFrameGen 1920x1080 f37 1280x720",
                        "EvaluateFrameGen img/1/0/1/0/1/37/1920x1080 null/0/0/0/0/0/0/0x0 0 0 0.5 10000 1 0 0 2 1",
                        "ReleaseFrameGen",
                        "Shutdown",
                    }));
}

// An older table is still accepted and becomes ready, with frame generation reported as zero
// frames. The notice must directly follow the ready line, as both are searched for as one string.
TEST_F(DlssBridge, VersionOnePredatesFrameGeneration) {
    Place(DLSS_PLUGIN_V1, Dlss::BridgeName);
    PlaceRuntime();
    std::vector<const char*> a, b;
    ::testing::internal::CaptureStdout();
    auto dlss = Started(a, b);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(dlss && dlss->Available());
    EXPECT_NE(out.find("DLSS: ready\nDLSS: zeltor_dlss.so predates Frame Generation (rebuild it with "
                       "packaging/windows/build_dlss.sh)\n"),
              std::string::npos);
    EXPECT_EQ(dlss->FrameGenMaxCount(), 0);
    EXPECT_FALSE(dlss->CreateFrameGen({}, {1920, 1080, vk::Format::eR8G8B8A8Unorm, 1280, 720}));
    dlss->ReleaseFrameGen();  // the v1 table has no such entry
    dlss.reset();
    // Between Initialize and Shutdown nothing is logged: the count, the create and the release are
    // all answered by the bridge without going through the table.
    EXPECT_EQ(Lines(log), (std::vector<std::string>{"Configure " + dir + " " + dir + "/user/dlss",
                                                    "InstanceExtensions 0", "DeviceExtensions handles 0",
                                                    "Initialize handles", "Shutdown"}));
}

// Each failing step: its problem, and the steps after it never reach the plug-in.
TEST_F(DlssBridge, StartUpFailures) {
    // Each case breaks one step and counts how far the plug-in was called. The vendor check gives
    // 2 calls, Configure and InstanceExtensions, because it comes before DeviceExtensions. A
    // failed Initialize gives 5: the four steps and then Shutdown.
    struct Case {
        const char* fail;
        const char* instance_ext;
        const char* device_ext;
        bool real_vendor;
        const char* problem;
        const char* missing_line;  // the extension line printed before the problem, or null
        size_t calls;              // lines in the call log
        bool shutdown_called;
    };
    const Case cases[] = {
        {"Configure", "", "", false, "bridge configuration failed", nullptr, 1, false},
        {"InstanceExtensions", "", "", false, "instance extension query failed", nullptr, 2, false},
        {"", "VK_KHR_no_such_extension", "", false, "required Vulkan instance extensions are missing",
         "DLSS: missing Vulkan extension VK_KHR_no_such_extension\n", 2, false},
        {"", "VK_EXT_debug_utils:999", "", false, "required Vulkan instance extensions are missing",
         "DLSS: missing Vulkan extension VK_EXT_debug_utils\n", 2, false},
        {"", "", "", true, "not an NVIDIA GPU", nullptr, 2, false},
        {"DeviceExtensions", "", "", false, "this GPU or driver does not support DLSS (GeForce RTX needed)", nullptr, 3,
         false},
        {"", "", "VK_NV_no_such_extension", false, "required Vulkan device extensions are missing",
         "DLSS: missing Vulkan extension VK_NV_no_such_extension\n", 3, false},
        // A failed initialisation still ends the plug-in.
        {"Initialize", "", "", false, "NVIDIA NGX initialization failed (update the GPU driver)", nullptr, 5, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh path per case makes the loader treat each copy as a new library, so no state is
        // left from the case before.
        const std::string sub = dir + "/" + std::to_string(index++);
        fs::create_directories(sub);
        fs::copy_file(DLSS_PLUGIN_V2, sub + "/" + Dlss::BridgeName);
        std::ofstream(sub + "/" + Dlss::NgxName) << "stand-in";
        fs::remove(log);
        // All three variables are written in every round, so one case's setting does not carry
        // over into the next.
        setenv("DLSS_TEST_FAIL", c.fail, 1);
        setenv("DLSS_TEST_INSTANCE_EXT", c.instance_ext, 1);
        setenv("DLSS_TEST_DEVICE_EXT", c.device_ext, 1);
        std::vector<const char*> instance_names, device_names;
        ::testing::internal::CaptureStdout();
        {
            // The inner block destroys the bridge before the output and the log are read, so
            // whatever it prints or calls on its way out is counted too.
            auto dlss = Dlss::Open(sub);
            ASSERT_TRUE(dlss) << c.problem;
            // The steps are called in full even after one has failed, as a host that does not
            // check would do. The bridge itself must ignore the later ones and keep the first
            // problem.
            dlss->AppendInstanceExtensions(instance_names);
            vk::PhysicalDeviceProperties props = instance->GetPhysicalDevice().getProperties();
            if (!c.real_vendor)
                props.vendorID = 0x10DE;
            Vulkan::DlssTesting::AppendDeviceExtensions(*dlss, instance->GetInstance(), instance->GetPhysicalDevice(),
                                                        props, device_names);
            dlss->Initialize(instance->GetInstance(), instance->GetPhysicalDevice(), instance->GetDevice());
            EXPECT_FALSE(dlss->Available()) << c.problem;
            EXPECT_EQ(dlss->Problem(), c.problem);
            EXPECT_FALSE(dlss->CreateFeature({}, {1280, 720, 1920, 1080, 1, false})) << c.problem;
            EXPECT_EQ(dlss->FrameGenMaxCount(), 0) << c.problem;
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string unavailable = "DLSS: unavailable (" + std::string(c.problem) + ")\n";
        // The two strings are joined before the search, so the missing extension has to be named
        // on the line directly before the unavailable line.
        EXPECT_NE(out.find(std::string(c.missing_line ? c.missing_line : "") + unavailable), std::string::npos)
            << out;
        EXPECT_EQ(out.find("DLSS: unavailable"), out.rfind("DLSS: unavailable")) << "one line: " << out;
        // Nothing may be appended by a failed start, or the host would ask for extensions that it
        // has no use for or that the device lacks.
        EXPECT_TRUE(device_names.empty()) << c.problem;
        const auto lines = Lines(log);
        EXPECT_EQ(lines.size(), c.calls) << c.problem;
        // The emptiness test comes first because back() on an empty list is undefined.
        EXPECT_EQ(!lines.empty() && lines.back() == "Shutdown", c.shutdown_called) << c.problem;
    }
}

// The device check reads the device's own properties outside tests: lavapipe is refused.
TEST_F(DlssBridge, RealDeviceIsRefused) {
    Place(DLSS_PLUGIN_V2, Dlss::BridgeName);
    PlaceRuntime();
    auto dlss = Dlss::Open(dir);
    ASSERT_TRUE(dlss);
    std::vector<const char*> instance_names, device_names;
    dlss->AppendInstanceExtensions(instance_names);
    // Unlike the DlssTesting call, this one takes no properties, so the vendor cannot be supplied
    // from outside.
    dlss->AppendDeviceExtensions(instance->GetInstance(), instance->GetPhysicalDevice(), device_names);
    EXPECT_EQ(dlss->Problem(), "not an NVIDIA GPU");
    EXPECT_TRUE(device_names.empty());
}

// Failures while running differ from failures at start-up: the call returns false, but the bridge
// stays available and Problem() stays empty, so a later attempt can succeed.
TEST_F(DlssBridge, CreateAndEvaluateFailuresKeepAvailability) {
    auto dlss = StartedV2();
    ASSERT_TRUE(dlss && dlss->Available());
    const Dlss::FeatureDesc feature{960, 540, 1920, 1080, 3, false};
    Dlss::Frame frame;
    EXPECT_FALSE(dlss->Evaluate({}, frame));  // no feature yet
    // The variable takes a comma-separated list of steps and acts on a plug-in that is already
    // running. Setting it again replaces the list, which is why CreateFeature succeeds once only
    // EvaluateFeature is named.
    setenv("DLSS_TEST_FAIL", "CreateFeature,CreateFrameGen", 1);
    EXPECT_FALSE(dlss->CreateFeature({}, feature));
    EXPECT_FALSE(dlss->HasFeature(feature));
    EXPECT_FALSE(dlss->CreateFrameGen({}, {1920, 1080, vk::Format::eR8G8B8A8Unorm, 960, 540}));
    setenv("DLSS_TEST_FAIL", "EvaluateFeature", 1);
    ASSERT_TRUE(dlss->CreateFeature({}, feature));
    EXPECT_FALSE(dlss->Evaluate({}, frame));
    EXPECT_TRUE(dlss->Available());
    EXPECT_EQ(dlss->Problem(), "");
    // A failed Create after a good one leaves no feature behind.
    setenv("DLSS_TEST_FAIL", "CreateFeature", 1);
    // A feature from the successful create above still exists at this point, and a failed
    // replacement must not leave it reported as present.
    EXPECT_FALSE(dlss->CreateFeature({}, feature));
    EXPECT_FALSE(dlss->HasFeature(feature));
    dlss->Shutdown();
    EXPECT_FALSE(dlss->Available());
    // Clears the forced failure first, so the refusal that follows can only come from the bridge
    // having been shut down.
    unsetenv("DLSS_TEST_FAIL");
    EXPECT_FALSE(dlss->CreateFeature({}, feature));
}

// The test plug-in's evaluate blits the colour input onto the output in the command buffer the bridge passes.
TEST_F(DlssBridge, EvaluateRecordsIntoTheCommandBuffer) {
    auto dlss = StartedV2();
    ASSERT_TRUE(dlss && dlss->Available());
    Vulkan::Scheduler scheduler(*instance, false);
    const vk::Device device = instance->GetDevice();
    // The caller owns the image and the allocation handed back by reference, and must free both
    // with vmaDestroyImage. The check inside is an EXPECT because a fatal assertion needs a
    // function that returns void, and this lambda returns the image.
    const auto make = [&](uint32_t w, uint32_t h, VmaAllocation& allocation) {
        vk::ImageCreateInfo info{{}, vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, {w, h, 1}, 1, 1,
                                 vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                                 vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst};
        const VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
        VkImage raw{};
        // VMA takes the C structure, and the C++ wrapper converts to a reference to it without a
        // copy.
        const VkImageCreateInfo& raw_info = info;
        EXPECT_EQ(vmaCreateImage(instance->GetAllocator(), &raw_info, &alloc, &raw, &allocation, nullptr), VK_SUCCESS);
        return vk::Image(raw);
    };
    VmaAllocation color_memory{}, output_memory{};
    const vk::Image color = make(4, 4, color_memory), output = make(8, 8, output_memory);
    // 8 x 8 texels of 4 bytes make 256 bytes, read back below as 64 words.
    VkTest::HostBuffer readback(*instance, 8 * 8 * 4);
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    // Waits for all earlier commands and makes their writes visible to all later ones. With from
    // equal to to it changes no layout and serves purely as a memory dependency.
    const auto barrier = [&](vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
        const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                        vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                        from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, range};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &b});
    };
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    // Starting from eUndefined discards the old contents, which is fine as the clear and the blit
    // overwrite both images completely.
    barrier(cmd, color, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
    barrier(cmd, output, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
    cmd.clearColorImage(color, vk::ImageLayout::eGeneral, vk::ClearColorValue{std::array<float, 4>{1, 0.5f, 0, 1}},
                        range);
    // The clear must be finished and visible before the plug-in's blit reads the image.
    barrier(cmd, color, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral);
    // Creating and evaluating share the command buffer with the clear and the copy, so they
    // execute in the order recorded. Going from 4x4 to 8x8 is a scale of 2, which matches quality
    // 3 in the table at the end.
    ASSERT_TRUE(dlss->CreateFeature(cmd, {4, 4, 8, 8, 3, false}));
    Dlss::Frame frame;
    frame.color = {color, {}, vk::Format::eR8G8B8A8Unorm, 1, 4, 4};
    frame.output = {output, {}, vk::Format::eR8G8B8A8Unorm, 1, 8, 8};
    ASSERT_TRUE(dlss->Evaluate(cmd, frame));
    // The copy below reads what the blit wrote, so it needs the same kind of dependency.
    barrier(cmd, output, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral);
    cmd.copyImageToBuffer(output, vk::ImageLayout::eGeneral, readback.Handle(),
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {8, 8, 1}});
    // Submits the commands and waits; before this the buffer holds no result, and the images may
    // not be destroyed.
    scheduler.Finish();
    // The source is one flat colour, so the blit's filter cannot affect the result and all 64
    // texels must agree. 0.5 x 255 is 127.5, stored as 0x7F or 0x80, while red and alpha are 0xFF
    // and blue is 0.
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t w = readback.Word(i);  // R, G, B, A from the low byte up; 0.5 may round either way
        ASSERT_TRUE(w == 0xFF0080FFu || w == 0xFF007FFFu) << "texel " << i << " " << std::hex << w;
    }
    dlss->ReleaseFeature();
    vmaDestroyImage(instance->GetAllocator(), static_cast<VkImage>(color), color_memory);
    vmaDestroyImage(instance->GetAllocator(), static_cast<VkImage>(output), output_memory);
    (void)device;
}

TEST(DlssQuality, ForScale) {
    // The pairs sit close to the limits between presets: 1.01 still gives 0 but 1.011 gives 1,
    // 1.64 stays at 1 while 1.7 gives 2, and 2.89 stays at 3. Scales below 1, negative ones and
    // NaN must fall back to 0.
    const std::pair<float, int> cases[] = {{1.0f, 0},  {1.01f, 0}, {1.011f, 1}, {1.5f, 1}, {1.64f, 1},
                                           {1.7f, 2},  {1.95f, 3}, {2.0f, 3},   {2.89f, 3}, {3.0f, 4},
                                           {0.5f, 0},  {-1.0f, 0}, {NAN, 0}};
    for (const auto& [scale, quality] : cases)
        EXPECT_EQ(Dlss::QualityForScale(scale), quality) << scale;
    // The presets' factors give the preset's own index.
    const float presets[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Dlss::QualityForScale(presets[i]), i);
}

}  // namespace
