// The back end's frame protocol, constant staging, external image table and SPIR-V layout check.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/vulkan_test_env.h"
#include "upscalers/fsr411_upscaler.h"
#include "upscalers/fsr4_vk_backend.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own back end context, built in scratch memory that the fixture owns, and
// drives it through the callbacks in iface and the ffxFsr4Vk functions. A frame is opened with an
// id, takes constants and external image states while it is open, and is closed by an execution or
// a retirement. Nothing in these tests is submitted to a queue, so they check the bookkeeping and
// the returned codes alone.
class Fsr4Backend : public testing::Test {
protected:
    // Sized by the back end's own query. The context is given a pointer into this vector, so it
    // must not be resized while the context lives.
    std::vector<uint8_t> scratch = std::vector<uint8_t>(ffxFsr4VkGetScratchMemorySize());
    Fsr4Interface iface{};

    // Points at the fixture's scratch without creating anything, so a test can take the descriptor
    // and spoil a single field of it.
    Fsr4VkCreateDesc Desc() {
        Vulkan::Instance& instance = vulkan_test::TestInstance();
        Fsr4VkCreateDesc d{};
        d.device = instance.GetDevice();
        d.physical_device = instance.GetPhysicalDevice();
        d.scratch = {scratch.data(), scratch.size()};
        return d;
    }
    // A fatal failure here keeps the test body from running, so the tests can use iface without
    // checking it again.
    void SetUp() override {
        const Fsr4VkCreateDesc d = Desc();
        ASSERT_EQ(ffxFsr4VkCreateContext(&d, &iface), VK_SUCCESS);
    }
    void TearDown() override { ffxFsr4VkDestroyContext(iface.context); }

    // Builds a complete state from made-up handles, since the tests only need numbers that differ.
    // State(100), for example, has image 0x1000 + 100 and view 0x2000 + 100. The view number is
    // what a resource is later registered by, so a test can work it out from n.
    static Fsr4ExternalImageState State(uint64_t n) {
        return {sizeof(Fsr4ExternalImageState),
                reinterpret_cast<VkImage>(0x1000 + n),
                reinterpret_cast<VkImageView>(0x2000 + n),
                VK_IMAGE_LAYOUT_GENERAL,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT,
                VK_IMAGE_LAYOUT_GENERAL,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT};
    }
    // Closes the open frame the way an execution does, without recording anything.
    void Close(uint64_t id) { ASSERT_EQ(ffxFsr4VkRetireFrame(&iface, id), VK_SUCCESS); }
};

// One byte less than the queried size must be refused, and the refusal must leave the interface
// without a context, so there is nothing to destroy afterwards.
TEST_F(Fsr4Backend, ScratchSizeIsChecked) {
    std::vector<uint8_t> small(ffxFsr4VkGetScratchMemorySize() - 1);
    Fsr4VkCreateDesc d = Desc();
    // Device and physical device stay valid, which leaves the size as the only reason for the
    // refusal.
    d.scratch = {small.data(), small.size()};
    Fsr4Interface other{};
    EXPECT_EQ(ffxFsr4VkCreateContext(&d, &other), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(other.context, nullptr);
    // A null descriptor gives the same code as a short scratch buffer, so a caller can't tell the
    // two apart by the code.
    EXPECT_EQ(ffxFsr4VkCreateContext(nullptr, &other), VK_ERROR_INITIALIZATION_FAILED);
}

// Follows the constant space of one frame slot: where blocks land, which sizes are refused, and
// that a new frame starts with the whole slot free.
TEST_F(Fsr4Backend, StagingOffsets) {
    ASSERT_EQ(ffxFsr4VkBeginFrame(&iface, 1), VK_SUCCESS);
    // One byte more than a slot holds, so that even the oversized request below names memory that
    // exists.
    std::vector<uint8_t> bytes(kFsr4SlotConstantBytes + 1);
    Fsr4ConstantBlock a{}, b{};
    ASSERT_EQ(iface.cbStageCbuf(&iface, bytes.data(), 100, &a), kFsr4Ok);
    ASSERT_EQ(iface.cbStageCbuf(&iface, bytes.data(), 10, &b), kFsr4Ok);
    EXPECT_EQ(a.offset, 0u);
    // The first block takes 100 bytes, yet the second starts at 256 and not at 100, while its
    // reported size stays the 10 bytes asked for and isn't rounded up.
    EXPECT_EQ(b.offset, 256u);
    EXPECT_EQ(b.size, 10u);
    // A block larger than a whole slot, or an empty one, is a size error: it could not be staged
    // even in a fresh frame.
    EXPECT_EQ(iface.cbStageCbuf(&iface, bytes.data(), kFsr4SlotConstantBytes + 1, &a), kFsr4ErrorSize);
    EXPECT_EQ(iface.cbStageCbuf(&iface, bytes.data(), 0, &a), kFsr4ErrorSize);
    Close(1);
    ASSERT_EQ(ffxFsr4VkBeginFrame(&iface, 2), VK_SUCCESS);
    // A block of the full slot size fits only if the two blocks of frame 1 no longer count.
    ASSERT_EQ(iface.cbStageCbuf(&iface, bytes.data(), kFsr4SlotConstantBytes, &a), kFsr4Ok);
    // One byte is a valid size, but the slot is now full, so the code is the range error and not
    // the size error.
    EXPECT_EQ(iface.cbStageCbuf(&iface, bytes.data(), 1, &b), kFsr4ErrorRange);
    Close(2);
    // With no frame open there is no slot to stage into, and the call is refused as a bad
    // argument.
    EXPECT_EQ(iface.cbStageCbuf(&iface, bytes.data(), 1, &b), kFsr4ErrorArgument);
}

// Three frames can hold slots at once. An execution ends the open frame but its slot stays taken
// until the frame is retired, so ids 1 to 3 begin and id 4 is told to wait.
TEST_F(Fsr4Backend, FourthFrameWaitsForARetirement) {
    const int32_t expected[] = {VK_SUCCESS, VK_SUCCESS, VK_SUCCESS, VK_NOT_READY};
    for (uint64_t id = 1; id <= 4; ++id) {
        const int32_t code = ffxFsr4VkBeginFrame(&iface, id);
        EXPECT_EQ(code, expected[id - 1]) << id;
        // An execution closes the frame and keeps its slot; with nothing queued it records nothing.
        if (code == VK_SUCCESS) {
            // The command buffer is just the number 1. That works here because no job is queued
            // and so nothing is recorded into it.
            EXPECT_EQ(iface.cbExecuteJobs(&iface, reinterpret_cast<VkCommandBuffer>(1)), kFsr4Ok);
        }
    }
    // Retiring the oldest frame frees one slot, which frame 5 then takes; the refused id 4 is
    // simply passed over.
    ASSERT_EQ(ffxFsr4VkRetireFrame(&iface, 1), VK_SUCCESS);
    EXPECT_EQ(ffxFsr4VkBeginFrame(&iface, 5), VK_SUCCESS);
    // Frame 5 is still open, and frames 2, 3 and 5 hold the three slots. The answer is the
    // validation error and not VK_NOT_READY, so an open frame is reported ahead of a lack of
    // slots.
    EXPECT_EQ(ffxFsr4VkBeginFrame(&iface, 6), VK_ERROR_VALIDATION_FAILED_EXT);
}

// Entries of closed frames give way to new ones, while those of the open frame must stay, because
// its resources are looked up by them.
TEST_F(Fsr4Backend, ExternalImageTableKeepsTheCurrentFrame) {
    // Four views a frame, new ones every frame (re-made images): the table never fills.
    uint64_t id = 0;
    // Six frames with four views each make 24 different views, three times what the table accepts
    // within one frame.
    for (uint64_t frame = 0; frame < 6; ++frame) {
        ASSERT_EQ(ffxFsr4VkBeginFrame(&iface, ++id), VK_SUCCESS);
        for (uint64_t v = 0; v < 4; ++v) {
            // Numbers run on across frames: frame 5, view 3 is State(23), so no view of an earlier
            // frame comes back.
            const Fsr4ExternalImageState s = State(frame * 4 + v);
            EXPECT_EQ(ffxFsr4VkSetExternalImageState(&iface, &s), VK_SUCCESS) << frame << "/" << v;
        }
        // The same view again replaces its entry.
        const Fsr4ExternalImageState again = State(frame * 4);
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(&iface, &again), VK_SUCCESS);
        Close(id);
    }
    // Eight views within one frame fit; a ninth does not.
    ASSERT_EQ(ffxFsr4VkBeginFrame(&iface, ++id), VK_SUCCESS);
    // States 100 to 107 belong to the open frame, so they have to push out what the earlier frames
    // left behind.
    for (uint64_t v = 0; v < 8; ++v) {
        const Fsr4ExternalImageState s = State(100 + v);
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(&iface, &s), VK_SUCCESS) << v;
    }
    // Now the eight entries are all of the current frame and none may be dropped, so the call
    // reports a full table.
    const Fsr4ExternalImageState ninth = State(200);
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(&iface, &ninth), VK_ERROR_OUT_OF_POOL_MEMORY);
    // Registering a view the table holds works; one it never held does not; a null handle registers nothing.
    Fsr4Resource r{};
    // The same number as the view in State(100), the first of the eight. It is still found after
    // the ninth was refused, so the refusal removed nothing.
    r.handle = 0x2000 + 100;
    r.type = kFsr4ResourceImage2D;
    r.format = kFsr4FormatRgba16F;
    r.width = r.height = 8;
    uint32_t index = 0;
    EXPECT_EQ(iface.cbRegisterRes(&iface, &r, 0, &index), kFsr4Ok);
    EXPECT_EQ(index, 0u);
    // The view of State(200), which the table turned away, so the lookup has no entry for it.
    r.handle = 0x2000 + 200;
    EXPECT_EQ(iface.cbRegisterRes(&iface, &r, 0, &index), kFsr4ErrorArgument);
    r.handle = 0;
    EXPECT_EQ(iface.cbRegisterRes(&iface, &r, 0, &index), kFsr4Ok);
    // UINT32_MAX stands for no resource. The call still succeeds, so a caller has to look at the
    // index as well as the code.
    EXPECT_EQ(index, UINT32_MAX);
    EXPECT_EQ(iface.cbUnregisterRes(&iface, VK_NULL_HANDLE), kFsr4Ok);
    Close(id);

    Fsr4ExternalImageState bad = State(1);
    // The first field must hold the size of the structure. Its members need more than 40 bytes, so
    // this value can't be right.
    bad.size = 40;
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(&iface, &bad), VK_ERROR_VALIDATION_FAILED_EXT);
    // Starts again from a good state, so that the layout set next is the only wrong field.
    bad = State(1);
    // Vulkan allows no transition into the undefined layout, so it can't be the layout an image is
    // left in.
    bad.final_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(&iface, &bad), VK_ERROR_VALIDATION_FAILED_EXT);
}

// A buffer's width is given in units of four bytes on creation and read back in bytes: 10 becomes
// 40. A width of 0 still yields 4 bytes, as Vulkan has no buffers of size zero. No frame needs to
// be open for this.
TEST_F(Fsr4Backend, BufferResourceSizes) {
    const struct {
        uint32_t width;
        uint64_t bytes;
    } cases[] = {{0, 4}, {10, 40}};
    for (const auto& c : cases) {
        Fsr4ResourceCreateDesc d{kFsr4ResourceBuffer, 0, c.width, 0, nullptr, 0};
        uint32_t index = 0;
        ASSERT_EQ(iface.cbCreateRes(&iface, &d, 0, &index), kFsr4Ok);
        EXPECT_EQ(iface.cbGetResDesc(&iface, index).width, c.bytes);
    }
    // Type 7 is not one the back end creates, and it is refused with the type error.
    Fsr4ResourceCreateDesc odd{7, 0, 1, 1, nullptr, 0};
    uint32_t index = 0;
    EXPECT_EQ(iface.cbCreateRes(&iface, &odd, 0, &index), kFsr4ErrorType);
}

// One compute module in SPIR-V assembly with the given decorations and types of its resources.
std::string Module(const std::string& decorations, const std::string& types) {
    // SPIR-V fixes the order of its sections, so the caller's decorations go after the execution
    // mode and before the types, and any OpName must come first among them. The caller's types
    // follow %uint and %float and can use both. The entry point is empty: resources are declared
    // but not used by it.
    return "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
           "OpExecutionMode %main LocalSize 1 1 1\n" +
           decorations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n" +
           types + "%main = OpFunction %void None %fn\n%entry = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

// One resource variable. The UINT32_MAX of a missing set can never equal 0, so the check for set 0
// refuses such a variable without a case of its own.
struct Reflected {
    std::string category;  // spirv-cross's resource list: "ssbos", "ubos", "separate_images", ...
    uint32_t set;  // UINT32_MAX without a set decoration
    uint32_t binding;
};

// The resources spirv-cross reflects from a module: an independent reading of its declarations.
std::vector<Reflected> Reflect(const std::string& json) {
    // Works on the printed text and not through a JSON parser, so it depends on the spacing and
    // indentation that spirv-cross writes.
    std::vector<Reflected> out;
    for (const char* category : {"ssbos", "ubos", "separate_images", "images", "separate_samplers", "textures"}) {
        // The opening quote is part of the key; without it, the search for images would also hit
        // separate_images.
        const std::string key = std::string("\"") + category + "\" : [";
        const size_t start = json.find(key);
        if (start == std::string::npos)
            continue;
        // The list ends at a bracket indented by exactly four spaces. Brackets nested inside an
        // entry are indented further and don't cut it short.
        const std::string list = json.substr(start, json.find("\n    ]", start) - start);
        // A variable without a set decoration has no "set" line.
        const std::regex entry("(\"set\" : ([0-9]+),\\s*)?\"binding\" : ([0-9]+)");
        // Group 2 is the set and group 3 the binding: a set of 0 followed by a binding of 43 under
        // ubos gives {ubos, 0, 43}. When the optional part is absent, group 2 is unmatched and
        // must not be passed to stoul.
        for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it)
            out.push_back({category, (*it)[2].matched ? static_cast<uint32_t>(std::stoul((*it)[2])) : UINT32_MAX,
                           static_cast<uint32_t>(std::stoul((*it)[3]))});
    }
    return out;
}

// Turns the category names used in Reflect into descriptor types. Only textures is meant to reach
// the last line, but any other unknown name would end there too.
VkDescriptorType TypeOf(const std::string& category) {
    if (category == "ssbos")
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (category == "ubos")
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    if (category == "separate_images")
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    if (category == "images")
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    if (category == "separate_samplers")
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
}

// Assembles the text with the SPIR-V command line tools, validates it and returns its words. If no
// binary was written the result is empty, so callers that index the words rely on the tools being
// installed.
std::vector<uint32_t> Assemble(const std::string& text, std::string* reflection = nullptr) {
    // The process id keeps test programs running side by side apart. Calls within one process
    // share the directory, so they must follow one another.
    const fs::path dir = fs::temp_directory_path() / ("zeltor-fsr4-asm-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path source = dir / "m.spvasm", binary = dir / "m.spv";
    // The stream is a temporary: it closes at the end of this statement, so the text is on disk
    // before the assembler opens it.
    std::ofstream(source) << text;
    // Without this, a failed assembly could leave an older binary to be validated and returned.
    fs::remove(binary);
    const std::string as = vulkan_test::RunCommand("spirv-as --target-env spv1.0 -o " + binary.string() + " " +
                                                   source.string() + " 2>&1");
    const std::string val =
        vulkan_test::RunCommand("spirv-val --target-env vulkan1.0 " + binary.string() + " 2>&1 && echo valid");
    EXPECT_NE(val.find("valid"), std::string::npos) << as << val << text;
    // Has to run before the directory is removed below, since spirv-cross reads the binary from
    // it.
    if (reflection)
        *reflection = vulkan_test::RunCommand("spirv-cross " + binary.string() + " --reflect");
    std::ifstream in(binary, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    fs::remove_all(dir);
    return words;
}

// Shared by storage and uniform buffers: both live in the Uniform storage class here, and the
// decoration put on %s, BufferBlock or Block, decides which of the two the variable is.
const std::string kBufferStruct =
    "%s = OpTypeStruct %uint\n%ps = OpTypePointer Uniform %s\n%v = OpVariable %ps Uniform\n";
// Members of a block need an explicit offset to pass validation for Vulkan.
const std::string kMember = "OpMemberDecorate %s 0 Offset 0\n";

// Each module is judged three times: by the ok written in the table, by spirv-cross's reading held
// against expectedDescriptorType, and by reflectShaderLayout. The module number selects the pass
// whose bindings apply, so the same declaration can pass in one and fail in another: a storage
// image at binding 32 fits module 14 but not 13.
TEST(Fsr4Layout, VariantsAgainstTheTable) {
    // SAMPLED is a placeholder of seven characters, replaced in a copy by the operand 1 for an
    // image read with a sampler or 2 for a storage image.
    const std::string image = "%img = OpTypeImage %float 2D 0 0 0 SAMPLED Unknown\n";
    const struct {
        const char* name;
        std::string text;
        uint32_t module;
        bool ok;
    } cases[] = {
        {"buffer block as storage buffer", Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 32\n"
                                                  "OpDecorate %s BufferBlock\n" + kMember, kBufferStruct), 0, true},
        {"block as uniform buffer at 32", Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 32\n"
                                                 "OpDecorate %s Block\n" + kMember, kBufferStruct), 0, false},
        {"block as uniform buffer at 43", Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 43\n"
                                                 "OpDecorate %s Block\n" + kMember, kBufferStruct), 13, true},
        {"buffer block in a model pass", Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 3\n"
                                                "OpDecorate %s BufferBlock\n" + kMember, kBufferStruct), 5, true},
        {"model pass binding 4", Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 4\n"
                                        "OpDecorate %s BufferBlock\n" + kMember, kBufferStruct), 5, false},
        {"set 1", Module("OpDecorate %v DescriptorSet 1\nOpDecorate %v Binding 43\nOpDecorate %s Block\n" + kMember,
                         kBufferStruct), 0, false},
        {"no set", Module("OpDecorate %v Binding 43\nOpDecorate %s Block\n" + kMember, kBufferStruct), 0, false},
        {"binding 44", Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 44\nOpDecorate %s Block\n" +
                                  kMember, kBufferStruct), 0, false},
        {"duplicate binding",
         Module("OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 43\nOpDecorate %w DescriptorSet 0\n"
                "OpDecorate %w Binding 43\nOpDecorate %s Block\n" + kMember,
                kBufferStruct + "%w = OpVariable %ps Uniform\n"), 0, false},
        {"sampled image", Module("OpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 18\n",
                                 std::string(image).replace(image.find("SAMPLED"), 7, "1") +
                                     "%pi = OpTypePointer UniformConstant %img\n"
                                     "%t = OpVariable %pi UniformConstant\n"), 14, true},
        {"combined image sampler", Module("OpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 0\n",
                                          std::string(image).replace(image.find("SAMPLED"), 7, "1") +
                                              "%si = OpTypeSampledImage %img\n"
                                              "%pi = OpTypePointer UniformConstant %si\n"
                                              "%t = OpVariable %pi UniformConstant\n"), 0, false},
        {"storage image at 32 in rcas", Module("OpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 32\n",
                                               std::string(image).replace(image.find("SAMPLED"), 7, "2") +
                                                   "%pi = OpTypePointer UniformConstant %img\n"
                                                   "%t = OpVariable %pi UniformConstant\n"), 14, true},
        {"storage image at 32 in post", Module("OpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 32\n",
                                               std::string(image).replace(image.find("SAMPLED"), 7, "2") +
                                                   "%pi = OpTypePointer UniformConstant %img\n"
                                                   "%t = OpVariable %pi UniformConstant\n"), 13, false},
        {"sampler at 35", Module("OpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 35\n",
                                 "%smp = OpTypeSampler\n%pi = OpTypePointer UniformConstant %smp\n"
                                 "%t = OpVariable %pi UniformConstant\n"), 15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string json;
        const std::vector<uint32_t> words = Assemble(c.text, &json);
        ASSERT_FALSE(words.empty());
        // What spirv-cross reads from the module must lead to the same verdict through the binding table.
        const std::vector<Reflected> found = Reflect(json);
        ASSERT_FALSE(found.empty()) << json;
        bool fits = true;
        for (size_t i = 0; i < found.size(); ++i) {
            // The order matters: the binding is known to be below 44 before the table is asked
            // about it.
            fits = fits && found[i].set == 0 && found[i].binding < 44 &&
                   TypeOf(found[i].category) == expectedDescriptorType(c.module, found[i].binding);
            // Compares with the earlier resources only. In the duplicate case the second variable
            // finds the first, also at 43, and the verdict turns false although each fits on its
            // own.
            for (size_t j = 0; j < i; ++j)
                fits = fits && found[j].binding != found[i].binding;
        }
        // Guards the hand-written verdict itself, so a wrong ok in the table shows up here and not
        // as a fault of the back end.
        EXPECT_EQ(fits, c.ok) << json;
        Fsr4BindingLayout layout;
        const int32_t code = reflectShaderLayout({words.data(), words.size() * 4, nullptr}, c.module, &layout);
        EXPECT_EQ(code, c.ok ? VK_SUCCESS : VK_ERROR_INVALID_SHADER_NV);
        if (c.ok) {
            // Each accepted module declares a single resource.
            EXPECT_EQ(layout.count, 1u);
        }
    }
}

// Starts from a module that passes and spoils one thing at a time, so each refusal has one known
// cause.
TEST(Fsr4Layout, MalformedModules) {
    const std::vector<uint32_t> good = Assemble(Module(
        "OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 43\nOpDecorate %s Block\n" + kMember, kBufferStruct));
    ASSERT_EQ(ffxFsr4VkValidateShaderLayout({good.data(), good.size() * 4, nullptr}, 0), VK_SUCCESS);
    // The byte count is separate from the vector, so a cut module can be imitated while the words
    // stay whole.
    const auto check = [&](std::vector<uint32_t> w, size_t bytes, uint32_t module) {
        return ffxFsr4VkValidateShaderLayout({w.data(), bytes, nullptr}, module);
    };
    std::vector<uint32_t> w = good;
    EXPECT_EQ(check(w, w.size() * 4 - 2, 0), VK_ERROR_INVALID_SHADER_NV);  // not whole words
    EXPECT_EQ(check(w, 16, 0), VK_ERROR_INVALID_SHADER_NV);                // shorter than the header
    EXPECT_EQ(check(w, w.size() * 4, 16), VK_ERROR_INVALID_SHADER_NV);     // no such module
    // The SPIR-V magic number 0x07230203 with its bytes reversed, as a module of the other byte
    // order would show it.
    w[0] = 0x03022307;
    EXPECT_EQ(check(w, w.size() * 4, 0), VK_ERROR_INVALID_SHADER_NV);      // wrong magic
    w = good;
    // Word 3 of the five-word header is the id bound, and each id must be below it.
    w[3] = 0;
    EXPECT_EQ(check(w, w.size() * 4, 0), VK_ERROR_INVALID_SHADER_NV);      // no id bound
    w = good;
    // Word 5 is the first instruction, with its length in the high 16 bits and the opcode in the
    // low 16. A length of 0 would keep a reader on the same spot for ever.
    w[5] = w[5] & 0xFFFF;
    EXPECT_EQ(check(w, w.size() * 4, 0), VK_ERROR_INVALID_SHADER_NV);      // zero word count
    w = good;
    // The opcode is kept but the length becomes 65535 words, far more than the module has.
    w[5] = (0xFFFFu << 16) | (w[5] & 0xFFFF);
    EXPECT_EQ(check(w, w.size() * 4, 0), VK_ERROR_INVALID_SHADER_NV);      // runs past the end
}

// This reader takes names from OpName and does not ask for a descriptor set, which most of the
// modules here leave out.
TEST(Fsr411Reflect, NamesBindingsAndTypes) {
    const std::string image = "%img = OpTypeImage %float 2D 0 0 0 1 Unknown\n"
                              "%pi = OpTypePointer UniformConstant %img\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<uint32_t, std::string>> bindings;
    } cases[] = {
        {"a trailing _1 is dropped",
         Module("OpName %t \"r_input_color_1\"\nOpDecorate %t Binding 2\n",
                image + "%t = OpVariable %pi UniformConstant\n"),
         {{2, "r_input_color"}}},
        {"_1 earlier in the name keeps it whole",
         Module("OpName %t \"r_1x_1\"\nOpDecorate %t Binding 2\n", image + "%t = OpVariable %pi UniformConstant\n"),
         {{2, "r_1x_1"}}},
        {"the first of two variables on one binding",
         Module("OpName %t \"first\"\nOpName %u \"second\"\nOpDecorate %t Binding 3\nOpDecorate %u Binding 3\n",
                image + "%t = OpVariable %pi UniformConstant\n%u = OpVariable %pi UniformConstant\n"),
         {{3, "first"}}},
        {"a combined image sampler has no binding",
         Module("OpName %t \"combined\"\nOpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 0\n",
                "%img = OpTypeImage %float 2D 0 0 0 1 Unknown\n%si = OpTypeSampledImage %img\n"
                "%pi = OpTypePointer UniformConstant %si\n%t = OpVariable %pi UniformConstant\n"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> words = Assemble(c.text);
        Fsr411::Reflection reflection;
        std::string error;
        ASSERT_TRUE(Fsr411::Reflect(words, reflection, error)) << error;
        // For the combined image sampler this means success with no bindings, where
        // reflectShaderLayout refuses such a module.
        ASSERT_EQ(reflection.bindings.size(), c.bindings.size());
        for (size_t i = 0; i < c.bindings.size(); ++i) {
            EXPECT_EQ(reflection.bindings[i].binding, c.bindings[i].first);
            EXPECT_EQ(reflection.bindings[i].name, c.bindings[i].second);
            EXPECT_EQ(reflection.bindings[i].type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
        }
    }
    // A module without resources still yields its entry point name.
    std::vector<uint32_t> words = Assemble(Module("", ""));
    Fsr411::Reflection reflection;
    std::string error;
    EXPECT_TRUE(Fsr411::Reflect(words, reflection, error));
    EXPECT_EQ(reflection.entry, "main");
    // A zero instruction length is found while walking the instructions, so the message differs
    // from the one for a bad header below.
    words[5] &= 0xFFFF;
    EXPECT_FALSE(Fsr411::Reflect(words, reflection, error));
    EXPECT_EQ(error, "malformed SPIR-V");
    // Four words are less than the five-word header, so the module is turned down before any
    // instruction is read.
    words.resize(4);
    EXPECT_FALSE(Fsr411::Reflect(words, reflection, error));
    EXPECT_EQ(error, "not SPIR-V");
}

}  // namespace
