// The fetch-shader parse cache over guest code that became unreadable after it was parsed: the compare with the
// cached copy faults inside the runtime's recovery point and is a miss, so the code now at the address is parsed.
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(FetchShaderFault, CachedCodeOnAnUnreadablePageIsAMiss) {
    static std::once_flag once;
    std::call_once(once, [] {
        runtime_faults_install();
        runtime_connect_gpu();
    });
    const std::vector<uint32_t> basic = Fixture("fetch_basic");  // 16 bytes, one attribute
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    auto* const memory = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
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

}  // namespace
