// The shared-memory passes: width simplification, the move to a storage buffer, and barrier insertion.
#include "lane_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace {

using namespace shader_lanes_test;
using Shader::Optimization::SharedMemoryBarrierPass;
using Shader::Optimization::SharedMemorySimplifyPass;
using Shader::Optimization::SharedMemoryToStoragePass;

// Every lane writes a 16-bit value next to its neighbour's and a 64-bit value, then reads its neighbour's.
void NeighbourExchange(Compute& c, bool with_64bit_atomic) {
    // For up to 64 lanes the areas do not overlap: the 16-bit values fill bytes 0 to 127, the
    // 64-bit values bytes 256 to 767, and the optional atomic sits at 768. A changed base or
    // stride can let one lane's write damage another lane's value.
    IREmitter ir = c.At(0);
    const U32 lane = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
    const U32 half_addr{ir.ShiftLeftLogical(lane, ir.Imm32(1u))};
    ir.WriteShared(16, ir.UConvert(16, U32{ir.IAdd(ir.IMul(lane, ir.Imm32(3u)), ir.Imm32(0x100u))}), half_addr, false);
    const U32 wide_addr{ir.IAdd(ir.ShiftLeftLogical(lane, ir.Imm32(3u)), ir.Imm32(256u))};
    // The lane number goes to bit 40 and up and a constant 7 into the low half. For lane 1 the
    // dwords are 7 and 1 << 8 = 0x100, so a lowering that loses either half changes the result.
    const U64 wide{ir.BitwiseOr(ir.ShiftLeftLogical(ir.UConvert(64, lane), ir.Imm32(40u)), ir.Imm64(uint64_t{7}))};
    ir.WriteShared(64, wide, wide_addr, false);
    // Adding 0 leaves the memory alone. What counts is that a 64-bit atomic exists in the program,
    // since that decides whether the pass may split the 64-bit loads and stores.
    if (with_64bit_atomic)
        ir.SharedAtomicIAdd(ir.Imm32(768u), ir.Imm64(uint64_t{0}), false);
    // XOR with 1 pairs lanes 0 and 1, 2 and 3, and so on, so a lane reads what another lane wrote
    // and not its own value.
    const U32 neighbour{ir.BitwiseXor(lane, ir.Imm32(1u))};
    const U16 half{ir.LoadShared(16, false, ir.ShiftLeftLogical(neighbour, ir.Imm32(1u)), false)};
    const U64 read_wide{
        ir.LoadShared(64, false, ir.IAdd(ir.ShiftLeftLogical(neighbour, ir.Imm32(3u)), ir.Imm32(256u)), false)};
    const Value words = ir.UnpackUint2x32(read_wide);
    // Folds all loaded bits into one output dword. Lane 0 reads lane 1's values: 0x103 ^ 7 ^ 0x100
    // = 4. Lane 1 reads lane 0's: 0x100 ^ 7 ^ 0 = 0x107.
    c.Out(ir, ir.BitwiseXor(ir.BitwiseXor(ir.UConvert(32, half), ir.CompositeExtract(words, 0)),
                            ir.CompositeExtract(words, 1)));
    c.Finish();
}

TEST(SharedMemorySimplify, DwordAccessesGiveTheSameValues) {
    for (const bool atomic64 : {false, true}) {
        SCOPED_TRACE(atomic64 ? "with a 64-bit atomic" : "without 64-bit atomics");
        Compute reference, lowered;
        NeighbourExchange(reference, atomic64);
        NeighbourExchange(lowered, atomic64);
        SharedMemorySimplifyPass(lowered.program(), lowered.profile);
        EXPECT_IR_OK(lowered.program(), false, "SharedMemorySimplifyPass");
        EXPECT_EQ(lowered.Count(0, Opcode::LoadSharedU16) + lowered.Count(0, Opcode::WriteSharedU16), 0u);
        // One 64-bit load and one 64-bit write exist before the pass. Both stay when the atomic is
        // present, hence 2, and both are split otherwise. The 16-bit accesses go in either case.
        const size_t wide = lowered.Count(0, Opcode::LoadSharedU64) + lowered.Count(0, Opcode::WriteSharedU64);
        EXPECT_EQ(wide, atomic64 ? 2u : 0u);
        EXPECT_EQ(lowered.Run(), reference.Run());
    }
}

TEST(SharedMemorySimplify, LeftAloneWithExplicitLayoutOrOutsideCompute) {
    // Each round gives the pass one reason to do nothing: first explicit layout support in a
    // compute program, then a fragment stage without that support.
    for (const bool explicit_layout : {true, false}) {
        Compute c;
        NeighbourExchange(c, false);
        c.profile.supports_workgroup_memory_explicit_layout = explicit_layout;
        if (!explicit_layout)
            c.t.info.hw_stage = Shader::HwStage::Fragment;
        const auto before = shader_ir_test::Opcodes(*c.b[0]);
        SharedMemorySimplifyPass(c.program(), c.profile);
        EXPECT_EQ(shader_ir_test::Opcodes(*c.b[0]), before);
    }
}

TEST(SharedMemoryToStorage, MovesOnlyWhatTheDeviceCannotHold) {
    struct Case {
        const char* name;
        std::vector<int> widths;
        uint32_t size;
        bool explicit_layout;
        bool moved;
    };
    // The move has two triggers: narrow accesses on a device without explicit layout, or a size
    // above the device's limit. The fourth case shows that explicit layout does not excuse the
    // size, and the last that a large size without accesses creates no buffer.
    const Case cases[] = {
        {"32-bit only, fits", {32}, 1024, false, false},
        {"16 and 32 bit without aliasing", {16, 32}, 1024, false, true},
        {"16 and 32 bit with aliasing", {16, 32}, 1024, true, false},
        {"too large", {32}, 65536, true, true},
        {"no shared memory", {}, 65536, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compute g(1, c.size);
        g.profile.supports_workgroup_memory_explicit_layout = c.explicit_layout;
        IREmitter ir = g.At(0);
        for (const int width : c.widths)
            ir.LoadShared(width, false, ir.Imm32(0u), false);
        g.Finish();
        SharedMemoryToStoragePass(g.program(), g.runtime, g.profile);
        EXPECT_IR_OK(g.program(), false, "SharedMemoryToStoragePass");
        ASSERT_EQ(g.t.info.buffers.size(), c.moved ? 1u : 0u);
        EXPECT_EQ(g.Count(0, Opcode::LoadSharedU32) + g.Count(0, Opcode::LoadSharedU16), c.moved ? 0 : c.widths.size());
        if (c.moved) {
            const Shader::BufferResource& b = g.t.info.buffers[0];
            EXPECT_EQ(b.buffer_type, Shader::BufferType::SharedMemory);
            // The cases contain loads and no stores, yet the buffer is still expected to be marked
            // as written.
            EXPECT_TRUE(b.is_written);
            // The expected mask is the union of the access types, so widths {16, 32} give U16 |
            // U32.
            uint32_t types = 0;
            for (const int width : c.widths)
                types |= uint32_t(width == 16 ? Type::U16 : Type::U32);
            EXPECT_EQ(b.used_types, types);
        }
    }
}

TEST(SharedMemoryToStorage, WorkgroupsUseTheirOwnRegion) {
    // S = 1024 and workgroup 3: byte 8 is dword 3 * 256 + 2 = 770 of the buffer.
    Compute c(1, 65536);
    c.runtime.cs_info.cs_shared_memory_size = 1024;
    // The limit of 512 lies below the 1024 bytes the shader asks for, which forces the move.
    c.profile.max_shared_memory_size = 512;
    IREmitter ir = c.At(0);
    const U32 loaded{ir.LoadShared(32, false, ir.Imm32(8u), false)};
    ir.WriteShared(32, ir.IAdd(loaded, ir.Imm32(1u)), ir.Imm32(12u), false);
    c.Out(ir, ir.LoadShared(32, false, ir.Imm32(12u), false));
    c.Finish();
    SharedMemoryToStoragePass(c.program(), c.runtime, c.profile);
    EXPECT_IR_OK(c.program(), false, "SharedMemoryToStoragePass");
    ASSERT_EQ(c.t.info.buffers.size(), 1u);
    // The 4096 bytes hold four regions of 1024, so workgroup 3 uses the last one. The marker lies
    // at byte 770 * 4 = 3080 = 3 * 1024 + 8.
    const auto setup = [](LaneInterpreter& lanes) {
        lanes.workgroup_index = 3;
        lanes.buffers[0].assign(4096, 0);
        const uint32_t marker = 0xBEEF;
        std::memcpy(lanes.buffers[0].data() + 770 * 4, &marker, 4);
    };
    // The load at 8 gives 0xBEEF, and its sum with 1 goes through byte 12 to the output. Without
    // the workgroup offset the load would find 0 and the output would be 1.
    EXPECT_EQ(c.Run(1, 64, 1, setup), std::vector<uint32_t>{0xBEF0});
}

TEST(SharedMemoryToStorage, AtomicsBecomeBufferAtomics) {
    Compute c(1, 65536);
    IREmitter ir = c.At(0);
    ir.SharedAtomicIAdd(ir.Imm32(4u), ir.Imm32(1u), false);
    // The operand type and the signed flag pick the buffer opcode: a 64-bit immediate with the
    // flag set must become SMin64, while the 32-bit add and compare-swap keep their width.
    ir.SharedAtomicIMin(ir.Imm32(4u), ir.Imm64(uint64_t{1}), true, false);
    ir.SharedAtomicCmpSwap(ir.Imm32(4u), ir.Imm32(1u), ir.Imm32(2u), false);
    c.Finish();
    SharedMemoryToStoragePass(c.program(), c.runtime, c.profile);
    EXPECT_IR_OK(c.program(), false, "SharedMemoryToStoragePass");
    EXPECT_EQ(c.Count(0, Opcode::BufferAtomicIAdd32), 1u);
    EXPECT_EQ(c.Count(0, Opcode::BufferAtomicSMin64), 1u);
    EXPECT_EQ(c.Count(0, Opcode::BufferAtomicCmpSwap32), 1u);
}

TEST(SharedMemoryBarrier, SeparatesConflictingAccesses) {
    struct Case {
        const char* name;
        std::array<uint32_t, 3> workgroup;
        uint8_t needs_barriers;
        std::vector<Opcode> expected;
    };
    // A barrier stands wherever a load and a write follow one another, and one more after the last
    // access, ahead of the epilogue.
    const std::vector<Opcode> protected_block{Opcode::LoadSharedU32, Opcode::Barrier,       Opcode::WriteSharedU32,
                                              Opcode::Barrier,       Opcode::LoadSharedU32, Opcode::Barrier,
                                              Opcode::Epilogue};
    const std::vector<Opcode> plain{Opcode::LoadSharedU32, Opcode::WriteSharedU32, Opcode::LoadSharedU32,
                                    Opcode::Epilogue};
    // Barriers need the driver flag and a workgroup of 64 invocations, counted as the product of
    // the three sizes: 8 * 8 * 1 qualifies, while 32 and 128 do not.
    const Case cases[] = {
        {"64 invocations", {8, 8, 1}, 1, protected_block},
        {"32 invocations", {32, 1, 1}, 1, plain},
        {"128 invocations", {128, 1, 1}, 1, plain},
        {"driver without the need", {64, 1, 1}, 0, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compute g;
        g.runtime.cs_info.workgroup_size = c.workgroup;
        g.profile.needs_lds_barriers = c.needs_barriers;
        IREmitter ir = g.At(0);
        // The first load is at byte 0 and the write at byte 4, yet a barrier is expected between
        // them: the kinds of access decide, not the addresses.
        const U32 v{ir.LoadShared(32, false, ir.Imm32(0u), false)};
        ir.WriteShared(32, v, ir.Imm32(4u), false);
        ir.LoadShared(32, false, ir.Imm32(4u), false);
        ir.Epilogue();
        g.SyntaxBlock(0);
        g.Finish();
        SharedMemoryBarrierPass(g.program(), g.runtime, g.profile);
        EXPECT_IR_OK(g.program(), false, "SharedMemoryBarrierPass");
        EXPECT_EQ(shader_ir_test::Opcodes(*g.b[0]), c.expected);
    }
}

TEST(SharedMemoryBarrier, DivergentIfGetsABarrierAtItsMergeOnly) {
    for (const bool divergent : {true, false}) {
        SCOPED_TRACE(divergent ? "condition on the invocation id" : "uniform condition");
        Compute g(3);
        g.profile.needs_lds_barriers = 1;
        g.Edge(0, 1).Edge(0, 2).Edge(1, 2);
        IREmitter ir = g.At(0);
        // The condition is built through an add and a compare, so the pass has to trace it back to
        // its source to tell an invocation id from user data, which is the same for all
        // invocations.
        const U32 source =
            divergent ? ir.GetAttributeU32(Attribute::LocalInvocationId, 1) : ir.GetUserData(ScalarReg{0});
        const U1 cond = ir.IEqual(ir.IAdd(source, ir.Imm32(1u)), ir.Imm32(3u));
        IREmitter body = g.At(1);
        body.WriteShared(32, body.Imm32(1u), body.Imm32(0u), false);
        IREmitter merge = g.At(2);
        merge.Epilogue();
        g.SyntaxBlock(0);
        g.SyntaxIf(cond, 1, 2);
        g.SyntaxBlock(2);
        g.Finish();
        SharedMemoryBarrierPass(g.program(), g.runtime, g.profile);
        EXPECT_IR_OK(g.program(), false, "SharedMemoryBarrierPass");
        // A barrier in a divergent body would be reached by some invocations and not by others, so
        // it has to wait for the merge block, where they are together again.
        EXPECT_EQ(g.Count(2, Opcode::Barrier), divergent ? 1u : 0u);
        // The body is protected only in uniform flow: its store is followed by a barrier before the last instruction.
        EXPECT_EQ(g.Count(1, Opcode::Barrier), divergent ? 0u : 1u);
    }
}

}  // namespace
