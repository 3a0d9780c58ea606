// The bridge's SPIR-V reader against spirv-cross's reflection of the same modules, and on broken modules.
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/upscalers/fsr31_fixtures.h"
#include "upscalers/fsr31_bridge.h"

namespace {

// Reads fixture SPIR-V modules with the bridge's reflection functions and compares the outcome
// with bindings listed by hand and with spirv-cross's text output for the same modules. Further
// tests check the error codes for bindings the bridge refuses, an output array that is too small
// and words damaged on purpose. Reflection takes two calls, first for the count and then for the
// entries, an order that Reflect wraps. The entry point has its own reader with its own results,
// so a module can pass one and fail the other.
struct CrossBinding {
    std::string kind;
    uint32_t set;
    std::string name;
};

// spirv-cross's view of a fixture, by binding number.
std::map<uint32_t, CrossBinding> LoadCross(const std::string& name) {
    // Each record is four fields separated by white space. A file that cannot be opened gives an
    // empty map, which the callers' size check or at() turns into a test failure.
    std::ifstream in(std::string(FSR31_FIXTURE_DIR) + "/" + name + ".cross.txt");
    std::map<uint32_t, CrossBinding> out;
    uint32_t binding = 0;
    CrossBinding b;
    while (in >> binding >> b.kind >> b.set >> b.name)
        out[binding] = b;
    return out;
}

// A null output array asks for the count alone, and a failure there returns before out is touched.
// The count then sizes the array and goes back in as its capacity.
int32_t Reflect(const std::vector<uint32_t>& words, std::vector<BridgeReflectedBinding>& out) {
    uint32_t count = 0;
    const int32_t sized = ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), nullptr, &count);
    if (sized != 0)
        return sized;
    out.resize(count);
    return ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), out.data(), &count);
}

// The descriptor kind spirv-cross gives for each of the bridge's classes.
const char* CrossKind(uint32_t binding_class) {
    // Indexed by class value, so the order must follow the BRIDGE_BINDING constants. Read-only and
    // writable buffers are one descriptor kind in SPIR-V, hence storage_buffer twice. Classes from
    // 6 up give "?", which matches no kind.
    static const char* const kKinds[] = {"sampled_image", "storage_image", "storage_buffer",
                                         "storage_buffer", "sampler",       "uniform_buffer"};
    return binding_class < 6 ? kKinds[binding_class] : "?";
}

TEST(BridgeReflection, AgreesWithSpirvCross) {
    struct Expected {
        uint32_t binding;
        uint32_t binding_class;
        const char* name;
    };
    struct Case {
        const char* module;
        std::vector<Expected> bindings;
    };
    const Case cases[] = {
        {"bindings",
         {{0, BRIDGE_BINDING_SRV_TEXTURE, "r_input"},
          {1, BRIDGE_BINDING_UAV_TEXTURE, "rw_output"},
          {2, BRIDGE_BINDING_SAMPLER, "s_LinearClamp"},
          {3, BRIDGE_BINDING_CONSTANT_BUFFER, "cb"},
          {5, BRIDGE_BINDING_SRV_BUFFER, "r_data"},
          {6, BRIDGE_BINDING_SAMPLER, "s_PointClamp"},
          {7, BRIDGE_BINDING_SRV_TEXTURE, "r_input_1"},
          // "rw" followed by a letter is not the writable prefix.
          {8, BRIDGE_BINDING_SRV_BUFFER, "rwx_words"},
          {44, BRIDGE_BINDING_UAV_BUFFER, "rw_counter"}}},
        // Storage buffers of a Vulkan 1.0 module are Uniform structs decorated BufferBlock.
        {"buffer_block",
         {{0, BRIDGE_BINDING_UAV_BUFFER, "rw_values"},
          {1, BRIDGE_BINDING_SRV_BUFFER, "r_values"},
          {2, BRIDGE_BINDING_CONSTANT_BUFFER, "params"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::vector<uint32_t> words = LoadModule(c.module);
        std::vector<BridgeReflectedBinding> got;
        ASSERT_EQ(Reflect(words, got), 0);
        // The loop indexes both lists with the same i, so the lengths must agree first. The
        // expected lists ascend by binding number with gaps, which makes the loop check the order
        // as well.
        ASSERT_EQ(got.size(), c.bindings.size());
        const auto cross = LoadCross(c.module);
        ASSERT_EQ(cross.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(got[i].name);
            EXPECT_EQ(got[i].binding, c.bindings[i].binding);
            EXPECT_EQ(got[i].binding_class, c.bindings[i].binding_class);
            EXPECT_STREQ(got[i].name, c.bindings[i].name);
            ASSERT_TRUE(cross.contains(got[i].binding));
            const CrossBinding& other = cross.at(got[i].binding);
            EXPECT_EQ(other.kind, CrossKind(got[i].binding_class));
            EXPECT_EQ(other.set, 0u);
            // spirv-cross names buffers after their block type; images and samplers after the variable.
            if (other.kind.find("buffer") == std::string::npos) {
                EXPECT_EQ(other.name, got[i].name);
            }
        }
        char entry[64] = {};
        EXPECT_EQ(ffxVkFsr3_3_1_5ReflectComputeEntryPoint(words.data(), words.size(), entry), 0);
        EXPECT_STREQ(entry, "main");
    }
}

TEST(BridgeReflection, RefusesBindingsItCannotServe) {
    struct Case {
        const char* module;
        int32_t reflect;
        int32_t entry;
    } const cases[] = {
        {"set1", -6, 0},
        {"combined", -6, 0},
        {"no_set", -6, 0},
        {"duplicate", -4, 0},
        {"two_entries", 0, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::vector<uint32_t> words = LoadModule(c.module);
        // A SPIR-V header is five words. A longer module shows that the refusal below is not
        // caused by a fixture that loaded empty.
        ASSERT_GT(words.size(), 5u);
        uint32_t count = 0;
        EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), nullptr, &count), c.reflect);
        char entry[64] = {};
        // The two readers judge separately: set1 gives -6 for its bindings and 0 for its entry
        // point, two_entries the reverse.
        EXPECT_EQ(ffxVkFsr3_3_1_5ReflectComputeEntryPoint(words.data(), words.size(), entry), c.entry);
    }
    // spirv-cross sees the combined image sampler the bridge refuses.
    EXPECT_EQ(LoadCross("combined").at(0).kind, "combined_image_sampler");
    EXPECT_EQ(LoadCross("set1").at(0).set, 1u);
}

TEST(BridgeReflection, OutputTooSmallReportsTheCount) {
    const std::vector<uint32_t> words = LoadModule("bindings");
    BridgeReflectedBinding few[3] = {};
    // The count goes in as the room available, 3, and comes back as the number needed, 9, even
    // though the call fails.
    uint32_t count = 3;
    EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), few, &count), -4);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirv(nullptr, words.size(), few, &count), -1);
    EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), few, nullptr), -1);
}

TEST(BridgeReflection, MalformedModulesAreRefused) {
    const std::vector<uint32_t> good = LoadModule("bindings");
    // The index of the first instruction whose opcode is OpEntryPoint, for damage inside an instruction.
    size_t entry_at = 5;
    // Instructions start after the five header words. The low half of an instruction's first word
    // is the opcode and the high half its length in words, so 0x0005000F would be an OpEntryPoint
    // of five words. The search relies on the module having one.
    while ((good[entry_at] & 0xffff) != 15)
        entry_at += good[entry_at] >> 16;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint32_t>&)> damage;
    };
    // The cut keeps two words of the entry point instruction, fewer than its stated length. The
    // zero word count keeps the opcode but would leave a reader stuck on the same word, and 0xffff
    // words reach past the module's end.
    const Case cases[] = {
        {"bad magic", [](auto& w) { w[0] = 0x03022307; }},
        {"id bound 0", [](auto& w) { w[3] = 0; }},
        {"id bound too large", [](auto& w) { w[3] = (1u << 20) + 1; }},
        {"header cut short", [](auto& w) { w.resize(4); }},
        {"instruction cut short", [&](auto& w) { w.resize(entry_at + 2); }},
        {"zero word count", [&](auto& w) { w[entry_at] &= 0xffff; }},
        {"word count past the end", [](auto& w) { w[5] = (0xffffu << 16) | (w[5] & 0xffff); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = good;
        c.damage(words);
        uint32_t count = 0;
        EXPECT_EQ(ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), nullptr, &count), -4);
        char entry[64] = {};
        const int32_t entry_result = ffxVkFsr3_3_1_5ReflectComputeEntryPoint(words.data(), words.size(), entry);
        // The id bound is not the entry point reader's business.
        if (std::strncmp(c.what, "id bound", 8) != 0) {
            EXPECT_EQ(entry_result, -4);
        }
    }

    // An entry point name without its terminating zero inside the instruction.
    std::vector<uint32_t> words = good;
    const uint32_t count = words[entry_at] >> 16;
    // Words 0 to 2 hold the opcode, the execution model and the function id, so the name starts at
    // word 3. Overwriting through to the end also replaces the interface ids, whose zero bytes
    // could otherwise end the string.
    for (uint32_t i = 3; i < count; ++i)
        words[entry_at + i] = 0x41414141;  // "AAAA", no zero left
    char entry[64] = {};
    EXPECT_EQ(ffxVkFsr3_3_1_5ReflectComputeEntryPoint(words.data(), words.size(), entry), -4);
}

}  // namespace
