// Copy-shader parsing over assembled copy shaders.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_test_util.h"
#include "shader_recompiler/frontend/copy_shader.h"

namespace {

using Shader::CopyShaderData;
using Shader::ParseCopyShader;
using Shader::IR::Attribute;

std::vector<uint32_t> Fixture(const std::string& name) {
    return gcn_test::ReadWords(std::string(FETCH_FIXTURE_DIR) + "/" + name + ".bin");
}

constexpr Attribute Param(uint32_t n) {
    return Shader::IR::ParamAttribute(n);
}

TEST(CopyShader, MapsRingOffsetsToExports) {
    using Map = std::map<uint32_t, std::pair<Attribute, uint32_t>>;
    struct Case {
        const char* shader;
        Map attr_map;
        uint32_t num_attrs;
        uint32_t output_vertices;
        uint32_t num_comps;
    };
    const Case cases[] = {
        // The second load's register goes to three components; the last one keeps its offset.
        {"copy_positions", {{0, {Attribute::Position0, 0}}, {0x100, {Attribute::Position0, 3}}}, 0, 4, 2},
        // An export of registers that no ring load filled (v6) is passed over entirely.
        {"copy_params", {{0, {Param(0), 0}}, {0x400, {Param(3), 1}}}, 4, 16, 2},
        // Offsets from a sign-extended movk plus addk, a shift, a bit mask, an inline constant moved through two
        // registers (64 + 4, not its operand code), a literal and a zero soffset with an instruction offset. A
        // re-export takes the offset over; exports of v70 and of the unloaded v20 count for nothing.
        {"copy_offsets",
         {{12, {Attribute::Position0, 1}},
          {68, {Attribute::Position0, 2}},
          {0x400, {Attribute::Position0, 3}},
          {0xF00, {Param(1), 0}},
          {0x2000, {Param(2), 0}},
          {0xFFFF8010, {Attribute::Position0, 0}}},
         3, 0, 6},
    };
    for (const Case& c : cases) {
        const CopyShaderData data = ParseCopyShader(Fixture(c.shader));
        EXPECT_EQ(data.attr_map, c.attr_map) << c.shader;
        EXPECT_EQ(data.num_attrs, c.num_attrs) << c.shader;
        EXPECT_EQ(data.output_vertices, c.output_vertices) << c.shader;
        EXPECT_EQ(data.num_comps, c.num_comps) << c.shader;
    }
}

TEST(CopyShaderDeathTest, ShapesItCannotFollowStop) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        const char* message;
    };
    std::vector<uint32_t> cut = Fixture("copy_params");
    cut.resize(cut.size() - 2);  // ends inside the last export
    const Case cases[] = {
        {"no code", {}, "First instruction is not s_mov_b32 vcc_hi, #imm"},
        {"another first instruction", {0xBE8003FF, 0x12345}, "First instruction is not s_mov_b32 vcc_hi, #imm"},
        {"a ring load into v64", Fixture("copy_load_v64"), "offsets array for geometry shaders is too short"},
        {"a shift of a register", Fixture("copy_lshl_register"), "Assertion Failed!"},
        {"an unknown soffset", Fixture("copy_unknown_soffset"), "Assertion Failed!"},
        {"an export to target 20", Fixture("copy_reserved_target"),
         "copy shader exports to target 20, which is neither a position nor a parameter"},
        {"code cut short", cut, "shader code ends inside an instruction"},
        {"an op past its table", {0xBEEB03FF, 0x12345, 0x9E050201}, "Instruction format table incomplete"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(ParseCopyShader(c.code), testing::ExitedWithCode(23), c.message) << c.what;
}

}  // namespace
