// Assembled GCN compute shaders run by zeltor-gcn-run on lavapipe. Each table is one shader: every lane reads its
// input word from buffer 0 and writes a record of result words to buffer 1, and every column of the record is
// compared with a C++ reference of the same computation. The tool runs under the validation layer, whose log the
// test environment checks.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vulkan/vulkan_test_env.h"

namespace {

namespace fs = std::filesystem;

uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}
float AsFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

struct ToolResult {
    int code = -1;
    std::string output;  // standard error
};

fs::path WorkDir() {
    const fs::path dir = fs::temp_directory_path() / ("zeltor-gcn-run-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

std::string Fixture(const std::string& name) {
    return std::string(GCN_RUN_FIXTURE_DIR) + "/" + name + ".bin";
}

// Runs the tool with the validation layer on and collects the layer's log before the next run truncates it.
ToolResult RunTool(const std::string& args) {
    const fs::path err = WorkDir() / "stderr.txt";
    const std::string command = "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation " + std::string(GCN_RUN_TOOL) + " " +
                                args + " 2>" + err.string() + " >/dev/null";
    const int status = std::system(command.c_str());
    ToolResult result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    vulkan_test::ValidationErrors();
    return result;
}

void WriteWords(const fs::path& path, const std::vector<uint32_t>& words) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

std::vector<uint32_t> ReadWords(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// One result word of a lane's record, from the lane's global id and input word.
struct Column {
    const char* what;
    std::function<uint32_t(uint32_t id, uint32_t in)> reference;
};

struct Table {
    const char* shader;
    uint32_t local;   // lanes per workgroup (x)
    uint32_t groups;  // workgroups (x)
    std::function<uint32_t(uint32_t id)> input;
    std::vector<Column> columns;
    // How the shader finds its buffers: V#s of buffer 0 in s[0:3] and buffer 1 in s[4:7] unless given.
    std::string registers = "--sgpr-vsharp 0=0 --sgpr-vsharp 4=1";
};

void ExpectTable(const Table& table) {
    const uint32_t lanes = table.local * table.groups;
    std::vector<uint32_t> input(lanes);
    for (uint32_t id = 0; id < lanes; ++id)
        input[id] = table.input(id);
    const fs::path in = WorkDir() / "in.bin";
    const fs::path out = WorkDir() / "out.bin";
    const fs::path spv = WorkDir() / "shader.spv";
    WriteWords(in, input);
    const size_t record = table.columns.size();
    const ToolResult result =
        RunTool(Fixture(table.shader) + " --local " + std::to_string(table.local) + ",1,1 --groups " +
                std::to_string(table.groups) + ",1,1 --buffer 0=" + in.string() + " --buffer 1=@" +
                std::to_string(lanes * record * 4) + " " + table.registers + " --dump 1=" + out.string() +
                " --spirv " + spv.string());
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(vulkan_test::RunCommand("spirv-val " + spv.string() + " 2>&1 && echo valid"), "valid\n");

    const std::vector<uint32_t> words = ReadWords(out);
    ASSERT_EQ(words.size(), lanes * record);
    for (uint32_t id = 0; id < lanes; ++id) {
        for (size_t c = 0; c < record; ++c) {
            const uint32_t want = table.columns[c].reference(id, input[id]);
            const uint32_t got = words[id * record + c];
            EXPECT_EQ(got, want) << table.shader << " lane " << id << " " << table.columns[c].what << ": got "
                                 << AsFloat(got) << " want " << AsFloat(want);
        }
    }
}

TEST(GcnRun, VectorArithmeticOnBufferLoadsAndStores) {
    ExpectTable({"vector_alu", 64, 2, [](uint32_t id) { return F((static_cast<float>(id) - 40.0f) * 0.5f); },
                 {
                     {"v_add_f32 1.0", [](uint32_t, uint32_t x) { return F(1.0f + AsFloat(x)); }},
                     {"v_mul_f32", [](uint32_t, uint32_t x) { return F(AsFloat(x) * AsFloat(x)); }},
                     {"v_mad_f32", [](uint32_t, uint32_t x) { return F(AsFloat(x) * 2.0f + (1.0f + AsFloat(x))); }},
                     {"v_mad_u32_u24", [](uint32_t id, uint32_t) { return id * id + 7; }},
                 }});
}

}  // namespace
