// Fetch shaders over guest code that cannot be read, with the runtime's fault handler armed: the parse cache's
// compare with code that became unreadable after it was parsed faults inside the runtime's recovery point and is a
// miss, so the code now at the address is parsed; and inside a miss scope, code and tables that cannot be read are
// misses of the scope.
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "gcn_test_util.h"
#include "runtime/faults.h"
#include "runtime/gpu_calls.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"

namespace {

using namespace Shader;
using namespace Shader::Gcn;

std::vector<uint32_t> Fixture(const std::string& name) {
    return gcn_test::ReadWords(std::string(FETCH_FIXTURE_DIR) + "/" + name + ".bin");
}

void ConnectRuntime() {
    static std::once_flag once;
    std::call_once(once, [] {
        runtime_faults_install();
        runtime_connect_gpu();
    });
}

const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

// Two readable pages.
uint8_t* TwoPages() {
    void* const memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
}

TEST(FetchShaderFault, CachedCodeOnAnUnreadablePageIsAMiss) {
    ConnectRuntime();
    const std::vector<uint32_t> basic = Fixture("fetch_basic");  // 16 bytes, one attribute
    uint8_t* const memory = TwoPages();
    ASSERT_NE(memory, nullptr);
    // The code ends 8 bytes into the second page.
    uint8_t* const code = memory + page - 8;
    std::memcpy(code, basic.data(), 4 * basic.size());

    std::array<uint32_t, 16> user_data{};
    const auto address = reinterpret_cast<uint64_t>(code);
    user_data[0] = static_cast<uint32_t>(address);
    user_data[1] = static_cast<uint32_t>(address >> 32);
    Info info{HwStage::Vertex, SwStage::Vertex, ShaderParams{user_data, {}, 0xFE7C}};
    info.has_fetch_shader = true;
    info.fetch_shader_sgpr_base = 0;
    ASSERT_EQ(ParseFetchShader(info)->attributes.size(), 1u);

    // A shader of a lone return takes its place, and the page the cached copy reaches is no longer readable.
    std::memcpy(code, &basic.back(), 4);
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    for (int round = 0; round < 2; ++round) {
        const std::optional<FetchShaderData> data = ParseFetchShader(info);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->code_size, 4u);
        EXPECT_TRUE(data->attributes.empty());
        EXPECT_EQ(runtime_fault_recover, nullptr) << "the recovery point is disarmed again";
    }
    munmap(memory, 2 * page);
}

int NothingBacked(uint64_t, uint64_t* start, uint64_t* end, int* backed) {
    *start = 0;
    *end = ~uint64_t{0};
    *backed = 0;
    return 1;
}

// Inside a miss scope the reads of guest memory that is not there are misses, not faults or stops: a fetch shader
// whose second page cannot be read, a vertex-buffer table on such a page, and code with no memory behind it. Once
// the page is readable the same code parses, nothing of the miss having been kept.
TEST(FetchShaderFault, InsideAMissScopeUnreadableCodeAndTablesAreMisses) {
    ConnectRuntime();
    const std::vector<uint32_t> basic = Fixture("fetch_basic");  // load, 64-bit buffer load, return
    uint8_t* const memory = TwoPages();
    ASSERT_NE(memory, nullptr);
    // The buffer load's second word is the second page's first.
    uint8_t* const code = memory + page - 8;
    std::memcpy(code, basic.data(), 4 * basic.size());
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);

    std::array<uint32_t, 16> user_data{};
    const auto set_pair = [&](uint32_t reg, uint64_t value) {
        user_data[reg] = static_cast<uint32_t>(value);
        user_data[reg + 1] = static_cast<uint32_t>(value >> 32);
    };
    set_pair(0, reinterpret_cast<uint64_t>(code));
    set_pair(2, reinterpret_cast<uint64_t>(memory + page));  // the table, on the unreadable page
    Info info{HwStage::Vertex, SwStage::Vertex, ShaderParams{user_data, {}, 0xFE7D}};
    info.has_fetch_shader = true;
    info.fetch_shader_sgpr_base = 0;
    VertexAttribute attribute;
    attribute.table_sgpr = 2;
    attribute.descriptor_dword = 4;

    const struct {
        const char* what;
        std::function<bool()> gives_empty;
    } cases[] = {
        {"code running into the unreadable page", [&] { return !ParseFetchShader(info); }},
        {"a table on the unreadable page", [&] { return attribute.GetSharp(info).words == AmdGpu::Buffer{}.words; }},
        {"code with no memory behind it",
         [&] {
             Common::GuestMemory::SetRegionQuery(&NothingBacked);
             const bool empty = !ParseFetchShader(info);
             Common::GuestMemory::SetRegionQuery(nullptr);
             return empty;
         }},
    };
    for (const auto& c : cases) {
        const ScopedFetchMiss scope;
        EXPECT_TRUE(c.gives_empty()) << c.what;
        EXPECT_TRUE(scope.Missed()) << c.what;
        EXPECT_EQ(runtime_fault_recover, nullptr) << c.what << ": the recovery point is disarmed again";
    }

    ASSERT_EQ(mprotect(memory + page, page, PROT_READ | PROT_WRITE), 0);
    const uint32_t sharp[4] = {0x1000, 0x00100000, 3, 0x7FFFF};
    std::memcpy(memory + page + 16, sharp, sizeof(sharp));
    const ScopedFetchMiss scope;
    const std::optional<FetchShaderData> data = ParseFetchShader(info);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->code_size, 16u);
    EXPECT_EQ(data->attributes.size(), 1u);
    EXPECT_EQ(attribute.GetSharp(info).words, (std::array<uint32_t, 4>{0x1000, 0x00100000, 3, 0x7FFFF}));
    EXPECT_FALSE(scope.Missed());
    munmap(memory, 2 * page);
}

}  // namespace
