// Ring access elimination over export, local and geometry programs built with the IR emitter.
#include <functional>
#include <string>
#include <vector>

#include "gcn_test_util.h"
#include "stage_test_util.h"

namespace {

using namespace shader_stages_test;
namespace Opt = Shader::Optimization;
using Shader::HwStage;
using Shader::Output;
using Shader::RuntimeInfo;
using Shader::SwStage;

// Reads a stored copy shader as words. RuntimeInfo gets a bare pointer into the returned vector,
// so the caller has to keep the vector alive until the pass has run.
std::vector<uint32_t> CopyShader(const char* name) {
    return gcn_test::ReadWords(std::string(STAGE_FIXTURE_DIR) + "/" + name + ".bin");
}

// Describes a ring buffer access: the byte offset and the index mode vary, while glc and slc are
// set for every one built here.
BufferInstInfo Ring(uint32_t offset, bool idxen = false) {
    BufferInstInfo info{};
    info.idxen = idxen;
    info.imm_offset = offset;
    info.slc = 1;
    info.glc = 1;
    return info;
}

Value Address(IREmitter& ir, Value index, Value offset, Value soffset) {
    return ir.CompositeConstruct(index, offset, soffset);
}

// With index, offset and soffset all zero, the immediate byte offset alone decides which output
// the store reaches.
void RingStore(IREmitter& ir, uint32_t offset, uint32_t word = 7) {
    ir.StoreBufferU32(1, ir.Imm32(0u), Address(ir, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)), ir.Imm32(word),
                      Ring(offset));
}

TEST(RingAccessElimination, ExportAndLocalStoresBecomeOutputAttributes) {
    struct Case {
        const char* name;
        HwStage stage;
        std::function<void(IREmitter&)> build;
        std::vector<Write> writes;
    };
    // Byte offsets split into dwords and groups of four. For export, 20 is dword 5, so group 1
    // component 1; group 0 is the position, which makes this Param0, while 12 is the last position
    // component. Local writes have no position group: 4 is Param0 component 1. The 64-bit write at
    // 28 covers dwords 7 and 8 and so crosses from Param1 component 3 to Param2 component 0.
    const Case cases[] = {
        {"an export store at 20", HwStage::Export, [](IREmitter& ir) { RingStore(ir, 20); },
         {{Attribute::Param0, 1}}},
        {"an export store at 12", HwStage::Export, [](IREmitter& ir) { RingStore(ir, 12); },
         {{Attribute::Position0, 3}}},
        {"a local 32-bit write at 4", HwStage::Local,
         [](IREmitter& ir) { ir.WriteShared(32, ir.Imm32(5u), ir.Imm32(4u), false); }, {{Attribute::Param0, 1}}},
        {"a local 64-bit write at 28", HwStage::Local,
         [](IREmitter& ir) { ir.WriteShared(64, Value{uint64_t{5}}, ir.Imm32(28u), false); },
         {{ParamAttribute(1), 3}, {ParamAttribute(2), 0}}},
        {"a vertex program is left alone", HwStage::Vertex, [](IREmitter& ir) { RingStore(ir, 20); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(1);
        SetStage(g.program(), c.stage, SwStage::Vertex);
        IREmitter ir = g.At(0);
        c.build(ir);
        RuntimeInfo rt;
        // Eight dwords make a 32-byte vertex, which holds both export offsets used here.
        rt.es_vertex_dwords = 8;
        Opt::RingAccessElimination(g.program(), rt);
        ExpectValid(g.program());
        EXPECT_EQ(Writes(g.program()), c.writes);
        // Outside the export and local stages the buffer store has to survive, so the vertex row
        // expects to find it still there.
        const bool rewritten = c.stage != HwStage::Vertex;
        EXPECT_EQ(Find(g.program(), Opcode::StoreBufferU32) == nullptr, rewritten);
        // Expected for every row: the local writes are rewritten and the other rows emit no shared
        // write.
        EXPECT_EQ(Find(g.program(), Opcode::WriteSharedU32) == nullptr, true);
        EXPECT_EQ(Find(g.program(), Opcode::WriteSharedU64), nullptr);
        // The program info has to agree with the emitted instructions; it keeps a mask per
        // attribute with one bit per component.
        for (const Write& w : c.writes)
            EXPECT_EQ(g.program().info.attribute_stores[static_cast<size_t>(w.attribute)] >> w.component & 1, 1);
    }
}

TEST(RingAccessElimination, GeometryLoadsReadInputVertices) {
    struct Case {
        bool idxen;
        uint32_t index, offset, soffset;
        Attribute attribute;
        uint32_t component, vertex;
    };
    // The soffset picks the component in steps of 256 bytes: 1280 is 5, so Param0 component 1;
    // 0x300 is 3, the last position component; 0x1c00 is 28, so Param6 component 0. The vertex is
    // the offset divided by 4, or with idxen the index divided by 4: offset 8 gives 2, index 4
    // gives 1, offset 20 gives 5. The 99s fill the field that must be ignored.
    const Case cases[] = {
        {false, 99, 8, 1280, Attribute::Param0, 1, 2},
        {true, 4, 99, 0x300, Attribute::Position0, 3, 1},
        {false, 0, 20, 0x1c00, ParamAttribute(6), 0, 5},
    };
    const std::vector<uint32_t> copy = CopyShader("copy_ring");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "soffset " << c.soffset);
        Cfg g(1);
        SetStage(g.program(), HwStage::Geometry, SwStage::Geometry);
        IREmitter ir = g.At(0);
        BufferInstInfo info = Ring(0, c.idxen);
        const Value word =
            ir.LoadBufferU32(1, ir.Imm32(0u), Address(ir, ir.Imm32(c.index), ir.Imm32(c.offset), ir.Imm32(c.soffset)),
                             info);
        // Gives the loaded word a user, so that the replacement of the load can be followed into
        // an export.
        ir.StoreBufferU32(1, ir.Imm32(0u), Address(ir, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)), word, Ring(0));
        RuntimeInfo rt;
        rt.gs_info.copy_shader_code = copy.data();
        rt.gs_info.copy_shader_size = copy.size();
        rt.gs_info.max_output_vertices = 4;
        rt.gs_info.vertex_item_size = 4;
        Opt::RingAccessElimination(g.program(), rt);
        ExpectValid(g.program());
        EXPECT_EQ(Find(g.program(), Opcode::LoadBufferU32), nullptr);
        const Inst* read = Find(g.program(), Opcode::GetAttribute);
        ASSERT_NE(read, nullptr);
        // The arguments of GetAttribute are the attribute, the component and the input vertex, in
        // this order.
        EXPECT_EQ(read->Arg(0).Attribute(), c.attribute);
        EXPECT_EQ(read->Arg(1).U32(), c.component);
        EXPECT_EQ(read->Arg(2).U32(), c.vertex);
        // The ring store of the loaded word exports it as position x through a bit cast of the read.
        const Inst* cast = Find(g.program(), Opcode::BitCastU32F32);
        ASSERT_NE(cast, nullptr);
        EXPECT_EQ(cast->Arg(0).InstRef(), read);
        EXPECT_EQ(Writes(g.program()), (std::vector<Write>{{Attribute::Position0, 0}}));
    }
}

TEST(RingAccessElimination, GeometryStoresExportThroughTheCopyShader) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t max_output_vertices;
        uint32_t vertex_item_size;
        // Says which output the x component of Position1 stands for; None leaves it without one.
        Output position1_x;
        std::vector<Write> writes;
    };
    // With 8 vertices of 4 dwords, the expected keys fit an offset rounded down to 16 bytes and
    // multiplied by 16: 40 becomes 32 and key 512, 4 gives 0, 16 gives 256 and 48 gives 768. The
    // offset also wraps at the ring size. With one vertex the ring is 16 bytes, so 40 ends at 0;
    // with two it is 32, so 48 ends at 16 and reaches the second position dword.
    const Case cases[] = {
        {"vertex part dropped: 40 is key 512", 40, 8, 4, Output::None, {{Attribute::Param0, 1}}},
        {"below the step: key 0", 4, 8, 4, Output::None, {{Attribute::Position0, 0}}},
        {"second position dword", 16, 8, 4, Output::None, {{Attribute::Position0, 1}}},
        {"past the ring wraps", 40, 1, 4, Output::None, {{Attribute::Position0, 0}}},
        // With 2 vertices of 4 dwords the ring is 32 bytes; VERT_ITEMSIZE 1 is raised to the copy shader's 4.
        {"the copy shader's vertex size wins", 48, 2, 1, Output::None, {{Attribute::Position0, 1}}},
        {"position 1 unmapped", 48, 8, 4, Output::None, {}},
        {"position 1 as clip distance 1", 48, 8, 4, static_cast<Output>(16), {{Attribute::ClipDistance, 1}}},
        {"position 1 as cull distance 2", 48, 8, 4, static_cast<Output>(9), {{Attribute::CullDistance, 2}}},
        {"position 1 as point size", 48, 8, 4, Output::PointSize, {{Attribute::PointSize, 0}}},
        {"position 1 as layer", 48, 8, 4, Output::RenderTargetIndex, {{Attribute::RenderTargetIndex, 0}}},
        {"position 1 as viewport", 48, 8, 4, Output::ViewportIndex, {{Attribute::ViewportIndex, 0}}},
    };
    const std::vector<uint32_t> copy = CopyShader("copy_ring");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(1);
        SetStage(g.program(), HwStage::Geometry, SwStage::Geometry);
        IREmitter ir = g.At(0);
        RingStore(ir, c.offset);
        ir.EmitVertex();
        RuntimeInfo rt;
        rt.gs_info.copy_shader_code = copy.data();
        rt.gs_info.copy_shader_size = copy.size();
        rt.gs_info.max_output_vertices = c.max_output_vertices;
        rt.gs_info.vertex_item_size = c.vertex_item_size;
        // The first entry of the table belongs to Position1 x. The rows that end in Position0 or a
        // parameter get their output with None here.
        rt.gs_info.export_semantics[0][0] = c.position1_x;
        Opt::RingAccessElimination(g.program(), rt);
        ExpectValid(g.program());
        EXPECT_EQ(Writes(g.program()), c.writes);
        // The ring store goes away even in the unmapped row, where nothing is written in its
        // place.
        EXPECT_EQ(Find(g.program(), Opcode::StoreBufferU32), nullptr);
        // Both numbers describe the copy shader, so they stay 4 even in the row with a vertex item
        // size of 1.
        EXPECT_EQ(g.program().info.copy_shader_data.num_comps, 4u);
        EXPECT_EQ(g.program().info.copy_shader_data.attr_map.size(), 4u);
        for (const Write& w : c.writes)
            EXPECT_EQ(g.program().info.attribute_stores[static_cast<size_t>(w.attribute)] >> w.component & 1, 1);
    }
}

// Each row runs in a child process, which has to end with the stop code and print the given
// message. The message is matched as a regular expression against the child's standard error.
TEST(RingAccessEliminationDeathTest, UnexpectedShapesStop) {
    struct Case {
        const char* name;
        HwStage stage;
        const char* copy_shader;
        std::function<void(IREmitter&)> build;
        const char* message;
    };
    // Returns a builder for one ring load. The rows call it inside their own builder, because a
    // computed soffset has to be emitted into that row's program first.
    const auto load = [](uint32_t offset, Value soffset) {
        return [offset, soffset](IREmitter& ir) {
            ir.LoadBufferU32(1, ir.Imm32(0u), Address(ir, ir.Imm32(0u), ir.Imm32(offset), soffset), Ring(0));
        };
    };
    // The limits follow from the numbers: 32 is the first byte past a vertex of 8 dwords, 512 is
    // group 32 of 16 bytes and so Param32, 80 gives key 0x500, and offset 24 is vertex 6. A
    // soffset of 33 * 1024 is dword 132, group 33, which is Param32 once the position group is
    // taken off. The add of two immediates counts as computed, since it is an instruction.
    const Case cases[] = {
        {"an export store past the vertex", HwStage::Export, nullptr, [](IREmitter& ir) { RingStore(ir, 32); },
         "Assertion Failed!"},
        {"a local write to a computed address", HwStage::Local, nullptr,
         [](IREmitter& ir) { ir.WriteShared(32, ir.Imm32(1u), ir.IAdd(ir.Imm32(1u), ir.Imm32(2u)), false); },
         "Assertion Failed!"},
        {"a local write past the parameters", HwStage::Local, nullptr,
         [](IREmitter& ir) { ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(512u), false); },
         "Ring attribute Param32 out of range"},
        {"a geometry store the copy shader does not read", HwStage::Geometry, "copy_ring",
         [](IREmitter& ir) { RingStore(ir, 80); }, "Geometry ring offset 0x500 is not read by the copy shader"},
        {"a geometry store with a one-load copy shader", HwStage::Geometry, "copy_single",
         [](IREmitter& ir) { RingStore(ir, 4); },
         "Geometry ring store with a copy shader of fewer than two ring loads"},
        {"a geometry input vertex past six", HwStage::Geometry, "copy_ring", [&](IREmitter& ir) {
             load(24, ir.Imm32(0u))(ir);
         },
         "Geometry input vertex 6 out of range"},
        {"a geometry input past the parameters", HwStage::Geometry, "copy_ring",
         [&](IREmitter& ir) { load(0, ir.Imm32(33u * 1024))(ir); }, "Ring attribute Param32 out of range"},
        {"a computed geometry ring offset", HwStage::Geometry, "copy_ring",
         [&](IREmitter& ir) { load(0, ir.GetAttributeU32(Attribute::InvocationId, 0))(ir); },
         "Geometry ring access with a computed ring offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Cfg g(1);
                SetStage(g.program(), c.stage, SwStage::Vertex);
                IREmitter ir = g.At(0);
                c.build(ir);
                std::vector<uint32_t> copy;
                RuntimeInfo rt;
                if (c.copy_shader) {
                    // The vector is declared outside this branch, so the pointer stored in rt is
                    // still valid when the pass runs.
                    copy = CopyShader(c.copy_shader);
                    rt.gs_info.copy_shader_code = copy.data();
                    rt.gs_info.copy_shader_size = copy.size();
                    // Eight vertices of 4 dwords make a ring of 128 bytes, so offset 80 does not
                    // wrap and its key is really looked up.
                    rt.gs_info.max_output_vertices = 8;
                    rt.gs_info.vertex_item_size = 4;
                } else {
                    // The export and local rows use no copy shader; they need the vertex size
                    // instead, which sets the limit for the store at 32.
                    rt.es_vertex_dwords = 8;
                }
                Opt::RingAccessElimination(g.program(), rt);
            },
            testing::ExitedWithCode(shader_ir_test::kStopCode), c.message);
    }
}

// Offset 48 leads to Position1, the export whose meaning comes from export_semantics, and the
// entry holds a code that the pass does not handle. At an offset that ends in Position0 the code
// would not come into play.
TEST(RingAccessEliminationDeathTest, UnhandledExportCodeStops) {
    const std::vector<uint32_t> copy = CopyShader("copy_ring");
    EXPECT_EXIT(
        {
            Cfg g(1);
            SetStage(g.program(), HwStage::Geometry, SwStage::Geometry);
            IREmitter ir = g.At(0);
            RingStore(ir, 48);
            RuntimeInfo rt;
            rt.gs_info.copy_shader_code = copy.data();
            rt.gs_info.copy_shader_size = copy.size();
            rt.gs_info.max_output_vertices = 8;
            rt.gs_info.vertex_item_size = 4;
            rt.gs_info.export_semantics[0][0] = static_cast<Output>(2);
            Opt::RingAccessElimination(g.program(), rt);
        },
        testing::ExitedWithCode(shader_ir_test::kStopCode), "Unhandled output 2 on attribute Position1");
}

}  // namespace
