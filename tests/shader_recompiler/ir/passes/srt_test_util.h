// A one-block program whose user data holds pointers to host-memory tables laid out like the console's, the
// flattening pass run over it, and the IR checks after it.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/srt_passes.h"
#include "shader_recompiler/ir/validate.h"

namespace shader_srt_test {

using namespace Shader::IR;

inline ScalarReg S(uint32_t index) {
    return static_cast<ScalarReg>(index);
}

struct SrtProgram {
    shader_ir_test::TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};

    SrtProgram() {
        t.program.post_order_blocks.push_back(&block);
    }
    std::array<uint32_t, 16>& UserData() {
        return t.user_data;
    }
    // Writes a 64-bit table address into user-data dwords reg and reg + 1.
    void SetPointer(uint32_t reg, const void* table) {
        const auto address = reinterpret_cast<uint64_t>(table);
        t.user_data[reg] = static_cast<uint32_t>(address);
        t.user_data[reg + 1] = static_cast<uint32_t>(address >> 32);
    }
    // The pointer held in user-data dwords reg and reg + 1, as the shader builds it.
    Value RootPointer(uint32_t reg) {
        return ir.CompositeConstruct(ir.GetUserData(S(reg)), ir.GetUserData(S(reg + 1)));
    }
    // The pointer held in table dwords at and at + 1.
    Value NestedPointer(const Value& table, uint32_t at) {
        return ir.CompositeConstruct(ir.ReadConst(table, ir.Imm32(at)), ir.ReadConst(table, ir.Imm32(at + 1)));
    }
    U32 X() {
        return ir.GetUserData(S(4));
    }
    U32 Y() {
        return ir.GetUserData(S(5));
    }
    void Run() {
        Shader::Optimization::FlattenExtendedUserdataPass(t.program);
        EXPECT_EQ(ValidateProgram(t.program), std::vector<std::string>{});
    }
    Shader::Info& Info() {
        return t.info;
    }
    // The flat-buffer dword a read was given; fails the test when it got no slot.
    uint32_t Flat(const U32& read) {
        const uint16_t slot = Slot(read);
        EXPECT_NE(slot, 0);
        EXPECT_LT(slot, t.info.flat_user_data.size());
        return slot < t.info.flat_user_data.size() ? t.info.flat_user_data[slot] : 0xDEADBEEF;
    }
    static uint16_t Slot(const U32& read) {
        return Shader::Optimization::GetFlatbufOffset(*read.InstRef());
    }
};

// A table of `size` dwords whose dword i holds base + i.
inline std::vector<uint32_t> CountingTable(size_t size, uint32_t base) {
    std::vector<uint32_t> table(size);
    for (size_t i = 0; i < size; ++i)
        table[i] = base + static_cast<uint32_t>(i);
    return table;
}

}  // namespace shader_srt_test
