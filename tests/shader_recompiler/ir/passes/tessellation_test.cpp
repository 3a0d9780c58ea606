// Tessellation transforms over hull and domain programs built with the IR emitter; the constants buffer lies in a
// low page mapped as guest memory.
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "tests/support/low_memory.h"
#include "stage_test_util.h"

namespace {

using namespace shader_stages_test;
namespace Opt = Shader::Optimization;
using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

// The constants: input stride 32, output stride 48, term 7, output base 64, then 4..8.
constexpr Shader::TessellationDataConstantBuffer kConstants{32, 48, 7, 64, 4, 96, 6, 7, 8};

// A page below 2^40 holding the constants at 0 and a descriptor table at 0x100 whose dword 8 is the V#.
uint64_t GuestPage() {
    // The page is mapped once and shared by all programs of the process, so tests must not change
    // it. When the mapping fails the address is 0, and the constants cannot be read through it.
    static const uint64_t page = [] {
        void* p = test_support::MapBelow40Bits(4096);
        if (p == nullptr)
            return uint64_t{0};
        std::memcpy(p, &kConstants, sizeof(kConstants));
        const uint64_t sharp = reinterpret_cast<uint64_t>(p);
        // Writes just the 64-bit address, at byte 0x100 + 32 = 0x120 of the page. It forms the
        // first two dwords of the V#, the part that leads to the constants.
        std::memcpy(static_cast<char*>(p) + 0x100 + 8 * 4, &sharp, sizeof(sharp));
        return sharp;
    }();
    return page;
}

// A tessellation program whose V# of the constants is in s[4:7] (or, with a table, at dword 8 of the table in
// s[2:3]).
struct TessProgram {
    Cfg g;
    RuntimeInfo rt;

    explicit TessProgram(SwStage stage, size_t blocks = 1) : g(blocks) {
        // A hull program is set up as hardware stage Hull, and any other stage passed here as
        // Vertex, which is where these tests run their domain shaders. The stage in the runtime
        // info must agree, since Run chooses the transform by it.
        SetStage(g.program(), stage == SwStage::TessellationControl ? HwStage::Hull : HwStage::Vertex, stage);
        rt.stage = stage;
        const uint64_t page = GuestPage();
        auto& ud = g.t.user_data;
        ud[4] = static_cast<uint32_t>(page);
        ud[5] = static_cast<uint32_t>(page >> 32);
        ud[2] = static_cast<uint32_t>(page + 0x100);
        // The high dword is taken from the page address without the 0x100. That is enough because
        // the page is aligned, so adding 0x100 never carries out of the low dword.
        ud[3] = static_cast<uint32_t>(page >> 32);
    }
    // Emits a new handle on every call, so two constants of one program share no handle
    // instruction and the pass has to see from the registers that they use the same V#. Another
    // reg gives a V# at another place.
    static U32 Constant(IREmitter& ir, uint32_t dword, uint32_t reg = 4) {
        const Value handle =
            ir.CompositeConstruct(ir.GetUserData(ScalarReg(reg)), ir.GetUserData(ScalarReg(reg + 1)),
                                  ir.GetUserData(ScalarReg(reg + 2)), ir.GetUserData(ScalarReg(reg + 3)));
        return ir.ReadConstBuffer(handle, ir.Imm32(dword), BufferInstInfo{});
    }
    static U32 TableConstant(IREmitter& ir, uint32_t dword) {
        const Value table = ir.CompositeConstruct(ir.GetUserData(ScalarReg(2)), ir.GetUserData(ScalarReg(3)));
        const U32 word0 = ir.ReadConst(table, ir.Imm32(8u));
        // The table supplies just the first word and the rest are zero, so the V# has to be
        // located by following this word back through ReadConst to the table pointer.
        const Value handle = ir.CompositeConstruct(word0, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
        return ir.ReadConstBuffer(handle, ir.Imm32(dword), BufferInstInfo{});
    }
    // Runs the stage's passes, then folds the address arithmetic they leave so that the results read plainly.
    void Run() {
        // The order matters. The preprocessing reads the constants, fills in the strides and marks
        // each LDS access with its region; the hull or domain transform relies on both. Constant
        // propagation comes next, so that computed operands become immediates, and dead-code
        // elimination then removes the arithmetic left without users.
        g.Finish();
        Opt::TessellationPreprocess(g.program(), rt);
        ExpectValid(g.program());
        if (rt.stage == SwStage::TessellationControl)
            Opt::HullShaderTransform(g.program(), rt);
        else
            Opt::DomainShaderTransform(g.program(), rt);
        ExpectValid(g.program());
        Opt::ConstantPropagationPass(g.program().post_order_blocks);
        Opt::DeadCodeEliminationPass(g.program());
        ExpectValid(g.program());
    }
};

// The tessellation instructions of the program, with their immediate operands ("%" for a computed one).
std::vector<std::string> TessInsts(const Program& program) {
    std::vector<std::string> out;
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::GetTessGenericAttribute:
            case Opcode::ReadTcsGenericOuputAttribute:
            case Opcode::SetTcsGenericAttribute:
            case Opcode::GetPatch:
            case Opcode::SetPatch:
            case Opcode::SetPatchDynamic:
            case Opcode::SetTessFactorDynamic:
                // The break leaves the switch and goes on to print the instruction, whereas the
                // continue in the default branch moves the loop to the next one.
                break;
            default:
                continue;
            }
            std::string text{NameOf(inst.GetOpcode())};
            // Immediates are printed by type: a patch by its name, a float by its value, the rest
            // as unsigned integers. A write of 5.0 to attribute 0, component 2 of a control point
            // prints as "SetTcsGenericAttribute %, 0, 2" when the control point is computed.
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                const Value arg = inst.Arg(i);
                text += i == 0 ? " " : ", ";
                if (!arg.IsImmediate())
                    text += "%";
                else if (arg.RawType() == Type::Patch)
                    text += NameOf(arg.Patch());
                else if (arg.RawType() == Type::F32)
                    text += fmt::format("{}", arg.F32());
                else
                    text += std::to_string(arg.U32());
            }
            out.push_back(text);
        }
    }
    return out;
}

// The checks go from general to specific: an immediate has no instruction to look at, and the
// first argument is known to be an attribute once the opcode matches.
bool IsAttributeReadOf(const Value& value, Attribute attribute) {
    return !value.IsImmediate() && value.InstRef()->GetOpcode() == Opcode::GetAttributeU32 &&
           value.InstRef()->Arg(0).Attribute() == attribute;
}

U32 InvocationId(IREmitter& ir) {
    return ir.GetAttributeU32(Attribute::InvocationId, 0);
}

TEST(TessellationPreprocess, FindsTheConstantsAndFoldsThem) {
    struct Case {
        const char* name;
        bool through_table;
        uint32_t base_reg;
        int32_t offset;
    };
    // For a V# in user data the offset is its first register, 4. Through a table, the base is the
    // register of the table pointer, 2, and the offset the dword in the table, 8.
    const Case cases[] = {{"V# in user data", false, 104, 4}, {"V# in a table", true, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessProgram p(SwStage::TessellationControl);
        IREmitter ir = p.g.At(0);
        const auto constant = [&](uint32_t dword) {
            return c.through_table ? TessProgram::TableConstant(ir, dword) : TessProgram::Constant(ir, dword);
        };
        // An output control point write at (InvocationId * dword 1 + dword 3 + 8).
        const U32 address = U32{ir.IAdd(U32{ir.IAdd(U32{ir.IMul(InvocationId(ir), constant(1))}, constant(3))},
                                        ir.Imm32(8u))};
        // The value is a float whose bits are written as an integer, the form in which LDS writes
        // carry floats here. After the transform it must appear as the float 5 again.
        ir.WriteShared(32, ir.BitCast<U32, F32>(ir.Imm32(5.0f)), address, false);
        const U32 packed = ir.GetAttributeU32(Attribute::PackedHullInvocationInfo, 0);
        const U32 stride = constant(0);
        const U32 kept = constant(4);
        // Bits 8 to 12 of the packed word must become the invocation id, and bits 0 to 7,
        // extracted on the next line, must become 0.
        const U32 lane = ir.BitFieldExtract(packed, ir.Imm32(8u), ir.Imm32(5u));
        const U32 patch = ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(8u));
        // Using the four values in one store keeps them alive through dead-code elimination. The
        // first three form the address, read below as argument 1, and the patch field is the data,
        // argument 2.
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.CompositeConstruct(stride, kept, lane), patch, BufferInstInfo{});
        // More than one output control point keeps the program out of the pass-through
        // configuration, where the lane field would become 0 instead of the invocation id.
        p.rt.hs_info.output_cp_count = 4;
        p.Run();

        const Shader::Info& info = p.g.program().info;
        EXPECT_EQ(info.tess_constants_base_reg, c.base_reg);
        EXPECT_EQ(info.tess_constants_offset, c.offset);
        EXPECT_EQ(p.rt.hs_info.input_cp_stride, 32u);
        EXPECT_EQ(p.rt.hs_info.output_cp_stride, 48u);
        EXPECT_EQ(p.rt.hs_info.output_region_base, 64u);
        EXPECT_FALSE(info.translation_failed);
        // dword 3 folds to 0 and the multiple of the stride is dropped: 8 mod 48 is attribute 0, component 2.
        EXPECT_EQ(TessInsts(p.g.program()), (std::vector<std::string>{"SetTcsGenericAttribute 5, 0, 2"}));
        const Inst* store = Find(p.g.program(), Opcode::StoreBufferU32);
        ASSERT_NE(store, nullptr);
        const Inst* address_inst = store->Arg(1).InstRef();
        EXPECT_EQ(address_inst->Arg(0).U32(), 32u);  // dword 0 folded in a hull shader
        EXPECT_EQ(address_inst->Arg(1).InstRef()->GetOpcode(), Opcode::ReadConstBuffer);  // dword 4 kept
        EXPECT_TRUE(IsAttributeReadOf(address_inst->Arg(2), Attribute::InvocationId));
        EXPECT_EQ(store->Arg(2).U32(), 0u);
    }
}

TEST(TessellationPreprocess, PassThroughLaneIsZeroAndUnreadableConstantsFailTheTranslation) {
    struct Case {
        const char* name;
        uint32_t output_cp_count;
        bool readable;
        bool lane_is_invocation;
    };
    const Case cases[] = {
        // The output base of 64 keeps one output point from being the pass-through configuration.
        {"one output point, constants read", 1, true, true},
        {"unmapped constants", 4, false, true},
        {"unmapped constants, one output point: pass-through", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The query below is a lambda without captures, as a plain function pointer requires. It
        // can still read a static local, whereas an ordinary local would need a capture. Each
        // round therefore sets the value anew.
        static bool readable;
        readable = c.readable;
        // The query reports the 4 KB page around the address and returns 1 in every round; just
        // the backed flag changes. The page itself stays mapped, so the pass has to go by this
        // answer and not by whether the memory can in fact be read.
        Common::GuestMemory::SetRegionQuery([](uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
            *start = address & ~uint64_t{0xFFF};
            *end = *start + 0x1000;
            *backed = readable ? 1 : 0;
            return 1;
        });
        TessProgram p(SwStage::TessellationControl);
        IREmitter ir = p.g.At(0);
        // A patch-constant write through dword 5, and the lane field of the packed hull info.
        ir.WriteShared(32, ir.Imm32(5u), U32{ir.IAdd(TessProgram::Constant(ir, 5), ir.Imm32(20u))}, false);
        const U32 lane = ir.BitFieldExtract(ir.GetAttributeU32(Attribute::PackedHullInvocationInfo, 0),
                                            ir.Imm32(8u), ir.Imm32(5u));
        // The attribute write makes the replaced lane field visible. The hull transform is not run
        // here, so the write still stands in the program after the preprocessing.
        ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(lane), 0);
        p.rt.hs_info.output_cp_count = c.output_cp_count;
        p.g.Finish();
        Opt::TessellationPreprocess(p.g.program(), p.rt);
        // The query is global state. Removing it here keeps it from answering for later rounds and
        // tests.
        Common::GuestMemory::SetRegionQuery(nullptr);
        ExpectValid(p.g.program());
        EXPECT_EQ(p.g.program().info.translation_failed, !c.readable);
        // The lane went through a bit cast to float. As an invocation id it is found one
        // instruction behind the written value; as 0 the cast has been folded too, which leaves
        // the immediate 0.0.
        const Value written = Find(p.g.program(), Opcode::SetAttribute)->Arg(1);
        if (c.lane_is_invocation) {
            ASSERT_FALSE(written.IsImmediate());
            EXPECT_TRUE(IsAttributeReadOf(written.InstRef()->Arg(0), Attribute::InvocationId));
        } else {
            ASSERT_TRUE(written.IsImmediate());
            EXPECT_EQ(written.F32(), 0.0f);
        }
        // Unreadable constants leave the strides 0 and so the pass-through configuration.
        if (!c.readable) {
            EXPECT_EQ(p.rt.hs_info.input_cp_stride, 0u);
        }
    }
}

TEST(TessellationPreprocess, GlobalDataShareAccessesStayAsTheyAre) {
    for (const SwStage stage : {SwStage::TessellationControl, SwStage::TessellationEval}) {
        SCOPED_TRACE(stage == SwStage::TessellationControl ? "hull" : "domain");
        TessProgram p(stage);
        IREmitter ir = p.g.At(0);
        // A control-point read through dword 3, so the stage reads its constants, and a GDS counter at the same
        // address; the GDS accesses carry 1 in their flags, the output-control-point kind of LDS accesses.
        const U32 address = U32{ir.IAdd(TessProgram::Constant(ir, 3), ir.Imm32(8u))};
        // The last argument selects GDS: this load is from LDS and has to be rewritten, while the
        // next one uses the same address with the flag set and has to survive.
        const U32 cp{ir.LoadShared(32, false, address, false)};
        const U32 counter{ir.LoadShared(32, false, address, true)};
        if (stage == SwStage::TessellationControl)
            ir.WriteShared(32, ir.IAdd(counter, ir.Imm32(1u)), address, true);
        // Adding both loads into one output keeps either of them from being removed as unused.
        ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(U32{ir.IAdd(cp, counter)}), 0);
        p.rt.hs_info.output_cp_count = 4;
        p.Run();
        size_t gds = 0;
        for (const Block* block : p.g.program().blocks)
            for (const Inst& inst : *block)
                gds += (inst.GetOpcode() == Opcode::LoadSharedU32 || inst.GetOpcode() == Opcode::WriteSharedU32) &&
                       inst.Flags() == 1;
        // The hull program has a GDS load and a GDS write, the domain program just the load.
        EXPECT_EQ(gds, stage == SwStage::TessellationControl ? 2u : 1u);
        // Dword 3 folds to 0, which leaves byte 8: control point 0, attribute 0, component 8 / 4 =
        // 2. A hull shader reads this as its own output, a domain shader as its input, hence the
        // two opcodes.
        const std::vector<std::string> expected = {stage == SwStage::TessellationControl
                                                       ? "ReadTcsGenericOuputAttribute 0, 0, 2"
                                                       : "GetTessGenericAttribute 0, 0, 2"};
        EXPECT_EQ(TessInsts(p.g.program()), expected);
    }
}

// The expected list is in program order and is compared after constant propagation, so operands
// known by then appear as numbers and the others as "%".
struct HullCase {
    const char* name;
    uint32_t domain;
    uint32_t output_cp_count;
    std::function<void(IREmitter&)> build;
    std::vector<std::string> expected;
};

// Marks an LDS access with its region kind the way the preprocessing walk does.
void Region(Block& block, uint64_t kind) {
    // Kind 0 is an input control point, 1 an output control point and 2 a patch constant. Accesses
    // whose flags are already set keep them, so a second call cannot change the kind given by a
    // first one.
    for (Inst& inst : block)
        if (inst.GetOpcode() == Opcode::LoadSharedU32 || inst.GetOpcode() == Opcode::LoadSharedU64 ||
            inst.GetOpcode() == Opcode::WriteSharedU32 || inst.GetOpcode() == Opcode::WriteSharedU64)
            if (inst.Flags() == 0)
                inst.SetFlags(kind);
}

Value FactorAddress(IREmitter& ir, Value first, Value second) {
    // The first word is an index, which the transform accepts only as 0, and the second a byte
    // offset. The read of TessFactorsBufferBase in the third marks the store as one of
    // tessellation factors.
    return ir.CompositeConstruct(first, second, ir.GetAttributeU32(Attribute::TessFactorsBufferBase, 0));
}

TEST(HullShaderTransform, RewritesFactorsControlPointsAndPatchConstants) {
    const auto f = [](IREmitter& ir, float v) { return ir.BitCast<U32, F32>(ir.Imm32(v)); };
    const HullCase cases[] = {
        {"four triangle factors at 0", 1, 4,
         [&](IREmitter& ir) {
             // In the triangle domain the first three dwords are the outer factors and the fourth
             // is the inner one, so a single four-word store becomes four patch writes.
             ir.StoreBufferU32(4, ir.Imm32(0u), FactorAddress(ir, ir.Imm32(0u), ir.Imm32(0u)),
                               ir.CompositeConstruct(f(ir, 1), f(ir, 2), f(ir, 3), f(ir, 4)), BufferInstInfo{});
         },
         {"SetPatch TessellationLodLeft, 1", "SetPatch TessellationLodTop, 2", "SetPatch TessellationLodRight, 3",
          "SetPatch TessellationLodInteriorU, 4"}},
        {"two quad factors at offset 8 + 8", 2, 4,
         [&](IREmitter& ir) {
             // The immediate offset and the offset in the address add up: 8 + 8 = 16 bytes is
             // dword 4. The quad domain has four outer factors, so dwords 4 and 5 are the two
             // inner ones.
             BufferInstInfo info{};
             info.imm_offset = 8;
             ir.StoreBufferU32(2, ir.Imm32(0u), FactorAddress(ir, ir.Imm32(0u), ir.Imm32(8u)),
                               ir.CompositeConstruct(f(ir, 5), f(ir, 6)), info);
         },
         {"SetPatch TessellationLodInteriorU, 5", "SetPatch TessellationLodInteriorV, 6"}},
        {"a factor at a computed offset", 2, 4,
         [&](IREmitter& ir) {
             // With the offset known only at run time no factor can be named, so each component
             // becomes a write with a computed factor index.
             ir.StoreBufferU32(2, ir.Imm32(0u), FactorAddress(ir, ir.Imm32(0u), InvocationId(ir)),
                               ir.CompositeConstruct(f(ir, 5), f(ir, 6)), BufferInstInfo{});
         },
         {"SetTessFactorDynamic %, 5", "SetTessFactorDynamic %, 6"}},
        {"factors copied from a loaded vector, at a computed offset and at 0", 2, 4,
         [&](IREmitter& ir) {
             // Constant propagation folds a construct of a vector's own components back into the vector.
             const Value loaded = ir.LoadBufferU32(2, ir.Imm32(0u), ir.Imm32(0u), BufferInstInfo{});
             ir.StoreBufferU32(2, ir.Imm32(0u), FactorAddress(ir, ir.Imm32(0u), InvocationId(ir)), loaded,
                               BufferInstInfo{});
             ir.StoreBufferU32(2, ir.Imm32(0u), FactorAddress(ir, ir.Imm32(0u), ir.Imm32(0u)), loaded,
                               BufferInstInfo{});
         },
         {"SetTessFactorDynamic %, %", "SetTessFactorDynamic %, %", "SetPatch TessellationLodLeft, %",
          "SetPatch TessellationLodTop, %"}},
        {"a patch constant at byte 20", 2, 4,
         [&](IREmitter& ir) {
             // Byte 20 is dword 20 / 4 = 5, hence Component5.
             ir.WriteShared(32, f(ir, 7), ir.Imm32(20u), false);
             Region(*ir.block, 2);
         },
         {"SetPatch Component5, 7"}},
        {"a computed patch constant", 2, 3,
         [&](IREmitter& ir) {
             // The 12 expected below is the number of dwords the write can reach. With 3 output
             // points the invocation id is at most 2, so the highest address is 2 * 16 + 12 = 44,
             // which is dword 11.
             const U32 address = U32{ir.IAdd(U32{ir.IMul(InvocationId(ir), ir.Imm32(16u))}, ir.Imm32(12u))};
             ir.WriteShared(32, f(ir, 7), address, false);
             Region(*ir.block, 2);
         },
         {"SetPatchDynamic %, 12, 7"}},
        {"a 64-bit patch constant at an address without a bound", 2, 4,
         [&](IREmitter& ir) {
             // The low dword holds 1.0 and the high one 2.0, so the split has to write 1 first and
             // then 2. User data gives no upper limit for the address, so the bound is the full
             // range of 120 dwords.
             const uint64_t words = uint64_t{std::bit_cast<uint32_t>(2.0f)} << 32 | std::bit_cast<uint32_t>(1.0f);
             ir.WriteShared(64, Value{words}, ir.GetUserData(ScalarReg(0)), false);
             Region(*ir.block, 2);
         },
         {"SetPatchDynamic %, 120, 1", "SetPatchDynamic %, 120, 2"}},
        {"a 64-bit input control point read", 2, 4,
         [&](IREmitter& ir) {
             // Input byte 16 with stride 32 is control point 0, attribute 1, components 0 and 1.
             // The write at output byte 8 covers components 2 and 3 of attribute 0, so both 64-bit
             // accesses split in two.
             const U64 value{ir.LoadShared(64, false, ir.Imm32(16u), false)};
             ir.WriteShared(64, value, ir.Imm32(8u), false);
             Region(*ir.block, 0);
             // Region gives one kind to the whole block, but here the load is of an input point
             // and the write of an output point, so the write is marked separately.
             for (Inst& inst : *ir.block)
                 if (inst.GetOpcode() == Opcode::WriteSharedU64)
                     inst.SetFlags(1);
         },
         {"GetTessGenericAttribute 0, 1, 0", "GetTessGenericAttribute 0, 1, 1", "SetTcsGenericAttribute %, 0, 2",
          "SetTcsGenericAttribute %, 0, 3"}},
        {"an output control point read", 2, 4,
         [&](IREmitter& ir) {
             // With an output stride of 48, byte 100 lies in control point 2, which starts at 96.
             // The 4 bytes left over are attribute 0, component 1.
             const U32 value{ir.LoadShared(32, false, ir.Imm32(100u), false)};
             ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(value), 0);
             Region(*ir.block, 1);
         },
         {"ReadTcsGenericOuputAttribute 2, 0, 1"}},
    };
    for (const HullCase& c : cases) {
        SCOPED_TRACE(c.name);
        TessProgram p(SwStage::TessellationControl);
        IREmitter ir = p.g.At(0);
        c.build(ir);
        p.g.Finish();
        p.rt.hs_info.tess_domain = c.domain;
        p.rt.hs_info.output_cp_count = c.output_cp_count;
        // The preprocessing is not run in this test, so the strides and the region base it would
        // read from the constants are set by hand, just as Region sets the access kinds.
        p.rt.hs_info.input_cp_stride = 32;
        p.rt.hs_info.output_cp_stride = 48;
        p.rt.hs_info.output_region_base = 64;
        Opt::HullShaderTransform(p.g.program(), p.rt);
        ExpectValid(p.g.program());
        Opt::ConstantPropagationPass(p.g.program().post_order_blocks);
        Opt::DeadCodeEliminationPass(p.g.program());
        ExpectValid(p.g.program());
        EXPECT_EQ(TessInsts(p.g.program()), c.expected);
        // Besides the new instructions, the old accesses must be gone: an LDS access or two-word
        // factor store left in the program would mean it was handled twice or not at all.
        EXPECT_EQ(Find(p.g.program(), Opcode::WriteSharedU32), nullptr);
        EXPECT_EQ(Find(p.g.program(), Opcode::LoadSharedU32), nullptr);
        EXPECT_EQ(Find(p.g.program(), Opcode::StoreBufferU32x2), nullptr);
    }
}

TEST(HullShaderTransform, PassThroughCopiesTheInputControlPoint) {
    TessProgram p(SwStage::TessellationControl);
    IREmitter ir = p.g.At(0);
    // The pass-through copy is placed by the prologue, and the transform stops on a program
    // without one.
    ir.Prologue();
    ir.SetAttribute(Attribute::Param0, ir.Imm32(1.0f), 0);
    p.g.Finish();
    // Equal strides, one output point and an output base left unset make this the pass-through
    // configuration. A stride of 40 bytes is two and a half attributes of 16 bytes, and the copy
    // covers whole attributes, hence 3.
    p.rt.hs_info.input_cp_stride = 40;
    p.rt.hs_info.output_cp_stride = 40;
    p.rt.hs_info.output_cp_count = 1;
    Opt::HullShaderTransform(p.g.program(), p.rt);
    ExpectValid(p.g.program());
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Reads and writes alternate, one pair per component, which gives 12 pairs. The
            // control point index is computed and so prints as "%".
            expected.push_back("GetTessGenericAttribute %, " + std::to_string(i) + ", " + std::to_string(j));
            expected.push_back("SetTcsGenericAttribute %, " + std::to_string(i) + ", " + std::to_string(j));
        }
    }
    EXPECT_EQ(TessInsts(p.g.program()), expected);
    // The copy goes after the instruction that follows the prologue.
    EXPECT_EQ(shader_ir_test::Opcodes(*p.g.b[0])[1], Opcode::SetAttribute);
}

TEST(DomainShaderTransform, ReadsOutputControlPointsAndPatchConstants) {
    TessProgram p(SwStage::TessellationEval);
    IREmitter ir = p.g.At(0);
    // Control point 1 at byte 48 + 20 with stride 48, and a 64-bit patch constant at byte 8 through dword 5.
    const U32 cp{ir.LoadShared(32, false, U32{ir.IAdd(TessProgram::Constant(ir, 3), ir.Imm32(68u))}, false)};
    // Dword 5 is the base of the patch constants and folds to 0. Bytes 8 to 15 are then dwords 2
    // and 3, so the load becomes reads of Component2 and Component3.
    const U64 patch{ir.LoadShared(64, false, U32{ir.IAdd(TessProgram::Constant(ir, 5), ir.Imm32(8u))}, false)};
    ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(cp), 0);
    // Both halves are written out, as an unused half would be removed by dead-code elimination and
    // be missing from the list.
    const Value words = ir.UnpackUint2x32(patch);
    ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(U32{ir.CompositeExtract(words, 0)}), 1);
    ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(U32{ir.CompositeExtract(words, 1)}), 2);
    p.Run();
    // For a domain shader the output stride goes to ds_info, not to hs_info as for a hull shader.
    EXPECT_EQ(p.rt.ds_info.output_cp_stride, 48u);
    // The address 68 = 48 + 20 is control point 1, with 20 bytes left: attribute 20 / 16 = 1 and
    // component 4 / 4 = 1.
    EXPECT_EQ(TessInsts(p.g.program()), (std::vector<std::string>{"GetTessGenericAttribute 1, 1, 1",
                                                                   "GetPatch Component2",
                                                                   "GetPatch Component3"}));
    EXPECT_EQ(Find(p.g.program(), Opcode::LoadSharedU64), nullptr);
}

TEST(TessellationDeathTest, UnexpectedShapesStop) {
    struct Case {
        const char* name;
        SwStage stage;
        std::function<void(TessProgram&)> build;
        const char* message;
    };
    // An LDS access whose address comes from a constant is what sends the preprocessing in search
    // of the V#.
    const auto lds_from = [](IREmitter& ir, const U32& constant, uint32_t plus = 0) {
        ir.WriteShared(32, ir.Imm32(1u), U32{ir.IAdd(constant, ir.Imm32(plus))}, false);
    };
    const auto preprocess = [](TessProgram& p) {
        p.g.Finish();
        Opt::TessellationPreprocess(p.g.program(), p.rt);
    };
    const auto hull = [](TessProgram& p) {
        p.g.Finish();
        Opt::HullShaderTransform(p.g.program(), p.rt);
    };
    const auto domain = [](TessProgram& p) {
        p.g.Finish();
        Opt::DomainShaderTransform(p.g.program(), p.rt);
    };
    // A hull LDS access of region `kind` with `points` output control points.
    const auto hull_lds = [&](bool write, uint64_t kind, uint32_t points, uint32_t address = 0) {
        // The inner lambda captures by value because it runs in the loop at the end, after this
        // call has returned and its parameters are gone. With address 480 a patch constant is at
        // dword 480 / 4 = 120, one past the last valid one.
        return [=](TessProgram& p) {
            IREmitter ir = p.g.At(0);
            if (write)
                ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(address), false);
            else
                ir.LoadShared(32, false, ir.Imm32(address), false);
            Region(*p.g.b[0], kind);
            // The strides stay 0 in these cases, so one output point means pass-through, while 4
            // points avoid it and let the access itself be judged.
            p.rt.hs_info.output_cp_count = points;
            hull(p);
        };
    };
    // A one-word tess-factor store with address components `first` and `second` in domain `domain`.
    const auto factor_store = [&](uint32_t first, uint32_t second, uint32_t tess_domain) {
        return [=](TessProgram& p) {
            IREmitter ir = p.g.At(0);
            ir.StoreBufferU32(1, ir.Imm32(0u), FactorAddress(ir, ir.Imm32(first), ir.Imm32(second)), ir.Imm32(0u),
                              BufferInstInfo{});
            // Domain 0 has two factors, at bytes 0 and 4, so an offset of 8 asks for a factor 2 it
            // does not have. Domain 3 is not one the transform knows.
            p.rt.hs_info.tess_domain = tess_domain;
            hull(p);
        };
    };
    const Case cases[] = {
        {"a V# of another shape", SwStage::TessellationControl,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // The handle is an immediate instead of a vector built from user data or a table
             // read, so no V# can be traced from it.
             lds_from(ir, ir.ReadConstBuffer(ir.Imm32(0u), ir.Imm32(1u), BufferInstInfo{}));
             preprocess(p);
         },
         "Failed to match tess constant sharp"},
        {"V# from two registers", SwStage::TessellationControl,
         [&](TessProgram& p) {
             IREmitter a = p.g.At(0);
             lds_from(a, TessProgram::Constant(a, 3));
             IREmitter b = p.g.At(1);
             // The second block takes its V# from s[8:11] and the first from s[4:7]. The program
             // can record one place for the constants, so two are an error.
             lds_from(b, TessProgram::Constant(b, 3, 8));
             preprocess(p);
         },
         "TessConstants V# is ambiguous"},
        {"a V# past the user data", SwStage::TessellationControl,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // The user data has 16 dwords, so register 15 is the last. The address in a V# takes
             // two dwords, and the second would lie past the end.
             const Value handle = ir.CompositeConstruct(ir.GetUserData(ScalarReg(15)), ir.Imm32(0u), ir.Imm32(0u),
                                                        ir.Imm32(0u));
             lds_from(ir, ir.ReadConstBuffer(handle, ir.Imm32(1u), BufferInstInfo{}));
             preprocess(p);
         },
         "Tess constant V# outside the user data \\(register 15\\)"},
        {"no V#", SwStage::TessellationControl,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // The address is the invocation id and involves no constant read, so the search ends
             // without a V#.
             lds_from(ir, InvocationId(ir));
             preprocess(p);
         },
         "Assertion Failed!"},
        {"a dynamic constant index", SwStage::TessellationControl,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // This ordinary access lets the V# be found, so that the stop comes from the later
             // read, whose index is the invocation id and cannot be folded.
             lds_from(ir, TessProgram::Constant(ir, 3));
             const Value handle = ir.CompositeConstruct(ir.GetUserData(ScalarReg(4)), ir.Imm32(0u), ir.Imm32(0u),
                                                        ir.Imm32(0u));
             ir.SetAttribute(Attribute::Param0,
                             ir.BitCast<F32, U32>(ir.ReadConstBuffer(handle, InvocationId(ir), BufferInstInfo{})),
                             0);
             preprocess(p);
         },
         "Tessellation constant read with dynamic index"},
        {"constant dword 9", SwStage::TessellationControl,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // The constants are nine dwords, 0 to 8, so 9 is the first index past them.
             lds_from(ir, TessProgram::Constant(ir, 9));
             preprocess(p);
         },
         "Assertion Failed!"},
        {"dword 0 in a domain shader", SwStage::TessellationEval,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // Dword 0 is the stride of the input control points, which a hull shader folds but a
             // domain shader must not read.
             lds_from(ir, TessProgram::Constant(ir, 0));
             preprocess(p);
         },
         "Assertion Failed!"},
        {"an address reached through both operands of a phi", SwStage::TessellationEval,
         [&](TessProgram& p) {
             // One arm of the diamond supplies dword 3, the output control point base, and the
             // other dword 5, the patch constant base. Through the phi the load belongs to two
             // regions, so no single rewrite fits it.
             p.g.Edge(0, 1).Edge(0, 2).Edge(1, 3).Edge(2, 3);
             p.g.At(0).ConditionRef(p.g.At(0).GetAttributeU1(Attribute::IsFrontFace, 0));
             IREmitter left = p.g.At(1);
             const U32 a = TessProgram::Constant(left, 3);
             IREmitter right = p.g.At(2);
             const U32 b = TessProgram::Constant(right, 5);
             // The phi is created empty, with its type in the flags, and then gets one operand per
             // predecessor of block 3.
             Inst* phi = &*p.g.b[3]->PrependNewInst(p.g.b[3]->begin(), Opcode::Phi, {},
                                                    static_cast<uint32_t>(Type::U32));
             phi->AddPhiOperand(p.g.b[1], a);
             phi->AddPhiOperand(p.g.b[2], b);
             IREmitter end = p.g.At(3);
             end.LoadShared(32, false, U32{Value{phi}}, false);
             preprocess(p);
         },
         "LDS instruction LoadSharedU32 accesses ambiguous attribute type"},
        {"a tess factor store with an index", SwStage::TessellationControl, factor_store(4, 0, 2),
         "unhandled pattern in tess factor store"},
        {"an isoline factor 2", SwStage::TessellationControl, factor_store(0, 8, 0), "Assertion Failed!"},
        {"an unknown domain", SwStage::TessellationControl, factor_store(0, 0, 3), "Unknown tessellation domain 3"},
        {"a hull patch constant read", SwStage::TessellationControl, hull_lds(false, 2, 4),
         "Unhandled read of patchconst attribute in hull shader"},
        {"regions 1 and 2 at once", SwStage::TessellationControl, hull_lds(false, 3, 4), "Assertion Failed!"},
        {"output points in pass-through", SwStage::TessellationControl, hull_lds(false, 2, 1),
         "Assertion Failed!"},
        {"a hull write of an input point", SwStage::TessellationControl, hull_lds(true, 0, 4),
         "Assertion Failed!"},
        {"a patch constant past dword 119", SwStage::TessellationControl, hull_lds(true, 2, 4, 480),
         "Patch constant dword 120 out of range"},
        {"pass-through without a prologue", SwStage::TessellationControl,
         [&](TessProgram& p) {
             p.rt.hs_info.output_cp_count = 1;
             hull(p);
         },
         "Assertion Failed!"},
        {"a domain read of an input point", SwStage::TessellationEval,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // The flags stay 0, the kind for input control points, and a domain shader has none
             // to read.
             ir.LoadShared(32, false, ir.Imm32(0u), false);
             domain(p);
         },
         "Assertion Failed!"},
        {"a computed domain patch constant read", SwStage::TessellationEval,
         [&](TessProgram& p) {
             IREmitter ir = p.g.At(0);
             // A dynamic form exists for patch constant writes in hull shaders, but a domain read
             // needs a constant address to name the component.
             ir.LoadShared(32, false, InvocationId(ir), false);
             Region(*p.g.b[0], 2);
             domain(p);
         },
         "Patch constant read with a computed address in a domain shader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the stop ends that child and the loop goes on.
        // The program is built inside it with 4 blocks, enough for the diamond above. The message
        // is a regular expression, which is why the parentheses around "register 15" are escaped.
        EXPECT_EXIT(
            {
                TessProgram p(c.stage, 4);
                c.build(p);
            },
            testing::ExitedWithCode(shader_ir_test::kStopCode), c.message);
    }
}

}  // namespace
