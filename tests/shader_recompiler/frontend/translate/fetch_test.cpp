// The vertex shader's fetch-shader call: each parsed attribute becomes four register writes of the input,
// converted and swizzled as its V# says. The fetch shader and its descriptor table sit in host memory.
#include <array>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using gcn_eval::WaveState;
using Shader::HwStage;
using Shader::SwStage;
using Shader::IR::Attribute;
using translate_test::Harness;
using translate_test::LoadTaggedCode;

constexpr int kStopCode = 23;

// Dword 3 of a V#: destination selects x, y, z, w, number format, data format.
uint32_t Word3(std::array<uint32_t, 4> selects, uint32_t number_format, uint32_t data_format) {
    return selects[0] | (selects[1] << 3) | (selects[2] << 6) | (selects[3] << 9) | (number_format << 12) |
           (data_format << 15);
}

constexpr uint32_t kZero = 0, kOne = 1, kX = 4, kY = 5, kZ = 6, kW = 7;
constexpr uint32_t kFloat = 7, kUscaled = 2;

struct VertexShader {
    Harness harness{HwStage::Vertex, SwStage::Vertex};
    std::vector<uint32_t> fetch_code;
    std::array<uint32_t, 12> table{};

    explicit VertexShader(const std::string& fetch_name) : fetch_code{translate_test::LoadFixtureWords(fetch_name)} {
        SetPair(2, reinterpret_cast<uint64_t>(fetch_code.data()));
        SetPair(4, reinterpret_cast<uint64_t>(table.data()));
    }
    void SetPair(uint32_t reg, uint64_t value) {
        harness.user_data[reg] = static_cast<uint32_t>(value);
        harness.user_data[reg + 1] = static_cast<uint32_t>(value >> 32);
    }
};

const translate_test::TaggedCode& Call() {
    static const translate_test::TaggedCode code = LoadTaggedCode("fetch_attributes");
    return code;
}

TEST(FetchCall, AttributesFillTheirRegistersThroughTheDescriptor) {
    VertexShader vs("fetch_attributes");
    // Attribute 0: a single 32-bit float; every select W reads X.
    vs.table[3] = Word3({kW, kW, kW, kW}, kFloat, 4);
    // Attribute 1: 10_10_10_2 integers read as floats; the selects come reversed.
    vs.table[7] = Word3({kX, kY, kZ, kW}, kUscaled, 8);
    // Attribute 2: constants among the selects.
    vs.table[11] = Word3({kY, kZero, kOne, kX}, kFloat, 10);

    WaveState state;
    state.attribute = [](Attribute attribute, uint32_t comp, int) -> uint32_t {
        switch (static_cast<uint32_t>(attribute) - static_cast<uint32_t>(Attribute::Param0)) {
        case 0:
            return std::bit_cast<uint32_t>(10.0f + static_cast<float>(comp));
        case 1:
            return comp + 1;  // integer bits
        default:
            return std::bit_cast<uint32_t>(20.0f + static_cast<float>(comp));
        }
    };
    vs.harness.Run(Call().Sequence("call"), state);
    EXPECT_TRUE(state.errors.empty()) << state.errors.front();
    EXPECT_TRUE(vs.harness.info.has_fetch_shader);
    EXPECT_EQ(vs.harness.info.fetch_shader_sgpr_base, 2u);

    const std::pair<uint32_t, float> expected[] = {
        {4, 10.0f}, {5, 10.0f}, {6, 10.0f}, {7, 10.0f},   // X everywhere
        {8, 4.0f},  {9, 3.0f},  {10, 2.0f}, {11, 1.0f},   // W, Z, Y, X, converted from integers
        {12, 21.0f}, {13, 0.0f}, {14, 1.0f}, {15, 20.0f},  // Y, 0, 1, X
    };
    for (const auto& [reg, value] : expected) {
        EXPECT_EQ(std::bit_cast<float>(state.vgpr[0][reg]), value) << "v" << reg;
        EXPECT_EQ(state.vgpr[63][reg], state.vgpr[0][reg]) << "v" << reg;
    }
}

TEST(FetchCallDeathTest, AnAttributePastTheLastRegisterStops) {
    EXPECT_EXIT(
        {
            VertexShader vs("fetch_high_register");
            vs.table[3] = Word3({kX, kY, kZ, kW}, kFloat, 14);
            WaveState state;
            vs.harness.Run(Call().Sequence("call"), state);
        },
        testing::ExitedWithCode(kStopCode), "Overflow on register arithmetic");
}

}  // namespace
