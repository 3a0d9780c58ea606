/*
 * Builds small shader programs with constant-table reads and checks how the pass flattens them: a
 * table read the pass can follow gets a slot in one flat dword array, and generated x86-64 code,
 * the walker, fills that slot. The array starts with the 16 user-data dwords, so table slots begin
 * at 16 and slot 0 marks a read left unflattened. A test places host table addresses in user data,
 * emits reads through the IR emitter, calls Run, then compares slots, values or the walker's
 * listing. The walker dereferences real addresses, so the tables must outlive the run. Other tests
 * cover code sharing between equal walkers, concurrent generation, the dump switch and the fatal
 * errors.
 */
#include <functional>

#include "common/switches.h"
#include "srt_test_util.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/mman.h>

#include "common/path_util.h"
#include "shader_recompiler/srt_walker.h"

namespace shader_srt_test {
namespace {

// With no table to follow, walker_func stays 0, but the flat array is still filled with all 16
// user-data dwords. Dword 15 is present although the program reads only register 3.
TEST(FlattenExtendedUserdata, ShaderWithoutTableReadsGetsNoWalker) {
    SrtProgram p;
    p.UserData()[3] = 0x33;
    p.UserData()[15] = 0xFF;
    p.ir.GetUserData(S(3));
    p.Run();
    EXPECT_EQ(p.Info().srt_info.walker_func, 0u);
    EXPECT_EQ(p.Info().srt_info.flattened_bufsize_dw, 16u);
    ASSERT_EQ(p.Info().flat_user_data.size(), 16u);
    EXPECT_EQ(p.Info().flat_user_data[3], 0x33u);
    EXPECT_EQ(p.Info().flat_user_data[15], 0xFFu);
}

// A table T at user data 2..3; T's dwords 8..9 hold a nested table U whose dword 0 is read.
TEST(FlattenExtendedUserdata, NestedTablesAreLaidOutDepthFirstInOffsetOrder) {
    std::vector<uint32_t> u = CountingTable(4, 0x500);
    // Dword 1 puts the nested pointer at a 4- but not 8-byte aligned place.
    std::vector<uint32_t> t = CountingTable(16, 0x100);
    const auto u_address = reinterpret_cast<uint64_t>(u.data());
    t[8] = static_cast<uint32_t>(u_address);
    // The walker masks the pointer to 48 bits before following it, so 0xABCD must not reach the
    // address. The flattened copy of this dword is not masked: r9 is expected to equal t[9] with
    // the extra bits.
    t[9] = static_cast<uint32_t>(u_address >> 32) | 0xABCD0000u;  // stride bits above the 48-bit address
    t[1] = t[8];
    t[2] = t[9];
    SrtProgram p;
    p.SetPointer(2, t.data());
    const Value table = p.RootPointer(2);
    // The reads are emitted in the order 9, 5, 4, 8 so that slots handed out in program order
    // would fail the checks below.
    const U32 r9 = p.ir.ReadConst(table, p.ir.Imm32(9u));
    const U32 r5 = p.ir.ReadConst(table, p.ir.Imm32(5u));
    const U32 r4 = p.ir.ReadConst(table, p.ir.Imm32(4u));
    const U32 r8 = p.ir.ReadConst(table, p.ir.Imm32(8u));
    const U32 nested = p.ir.ReadConst(p.ir.CompositeConstruct(r8, r9), p.ir.Imm32(0u));
    // Building this pointer reads T's dwords 1 and 2, which is why they take slots 16 and 17
    // although no variable here holds them.
    const U32 unaligned = p.ir.ReadConst(p.NestedPointer(table, 1), p.ir.Imm32(3u));
    p.Run();
    EXPECT_NE(p.Info().srt_info.walker_func, 0u);
    // T's reads at 1, 2, 4, 5, 8, 9 take slots 16..21; U's through 1..2, then through 8..9.
    EXPECT_EQ(p.Info().srt_info.flattened_bufsize_dw, 24u);
    const std::pair<U32, uint32_t> expected[] = {{r4, 0x104}, {r5, 0x105}, {r8, t[8]}, {r9, t[9]},
                                                 {unaligned, 0x503}, {nested, 0x500}};
    for (const auto& [read, value] : expected)
        EXPECT_EQ(p.Flat(read), value);
    EXPECT_EQ(SrtProgram::Slot(r4), 18);
    EXPECT_EQ(SrtProgram::Slot(r9), 21);
    // Nested tables come after all of their parent's dwords, ordered by where their pointer sits
    // in the parent. The pointer at dword 1 precedes the one at dword 8, so this read gets 22 and
    // nested gets 23, although nested was emitted first.
    EXPECT_EQ(SrtProgram::Slot(unaligned), 22);
    EXPECT_EQ(SrtProgram::Slot(nested), 23);
}

// Immediate offsets are sorted and come before computed ones: 1, 3 and 5 take slots 16, 17 and 18,
// and the computed offset takes 19. Equal reads share a slot even when their pointer and offset
// expressions were built separately, so six reads need only four slots after the 16 user-data
// dwords.
TEST(FlattenExtendedUserdata, SlotsFollowTheOffsetOrderAndDuplicatesShareOne) {
    std::vector<uint32_t> t = CountingTable(16, 0x100);
    SrtProgram p;
    p.SetPointer(0, t.data());
    const U32 r5 = p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(5u));
    const U32 r1 = p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(1u));
    const U32 r3 = p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(3u));
    const U32 dup = p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(3u));
    const U32 computed = p.ir.ReadConst(p.RootPointer(0), p.ir.IAdd(p.X(), p.ir.Imm32(1u)));
    const U32 computed_dup = p.ir.ReadConst(p.RootPointer(0), p.ir.IAdd(p.X(), p.ir.Imm32(1u)));
    // X reads user data 4, so the computed offset is 6 + 1 = 7 and the walker must fetch t[7] =
    // 0x107.
    p.UserData()[4] = 6;
    p.Run();
    EXPECT_EQ(SrtProgram::Slot(r1), 16);
    EXPECT_EQ(SrtProgram::Slot(r3), 17);
    EXPECT_EQ(SrtProgram::Slot(r5), 18);
    EXPECT_EQ(SrtProgram::Slot(dup), 17);
    EXPECT_EQ(SrtProgram::Slot(computed), 19);
    EXPECT_EQ(SrtProgram::Slot(computed_dup), 19);
    EXPECT_EQ(p.Flat(computed), 0x107u);
    EXPECT_EQ(p.Info().srt_info.flattened_bufsize_dw, 20u);
}

// Pairs an offset expression in IR with the same arithmetic in C++. The test reads the table at
// the first and expects the dword at the index given by the second.
struct OffsetCase {
    const char* name;
    std::function<U32(SrtProgram&, U32 x, U32 y)> build;
    std::function<uint32_t(uint32_t x, uint32_t y)> reference;
};

// Every offset operation, with its operand forms, computed by the walker from user data x = 13 and y = 2.
TEST(FlattenExtendedUserdata, ComputedOffsetsMatchTheirArithmetic) {
    const auto imm = [](SrtProgram& p, uint32_t v) { return p.ir.Imm32(v); };
    // Operand order and kind are varied because the walker emits different code for them: an
    // immediate can be encoded in the instruction, while with two computed operands the first has
    // to be saved on the stack while the second is evaluated.
    const OffsetCase cases[] = {
        {"add computed+imm", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.IAdd(x, imm(p, 3))}; },
         [](uint32_t x, uint32_t) { return x + 3; }},
        {"add imm+computed", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.IAdd(imm(p, 3), x)}; },
         [](uint32_t x, uint32_t) { return x + 3; }},
        {"add both", [&](SrtProgram& p, U32 x, U32 y) { return U32{p.ir.IAdd(x, y)}; },
         [](uint32_t x, uint32_t y) { return x + y; }},
        {"sub computed-imm", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.ISub(x, imm(p, 1))}; },
         [](uint32_t x, uint32_t) { return x - 1; }},
        {"sub imm-computed", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.ISub(imm(p, 20), x)}; },
         [](uint32_t x, uint32_t) { return 20 - x; }},
        {"sub both", [&](SrtProgram& p, U32 x, U32 y) { return U32{p.ir.ISub(x, y)}; },
         [](uint32_t x, uint32_t y) { return x - y; }},
        {"mul computed*imm", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.IMul(x, imm(p, 3))}; },
         [](uint32_t x, uint32_t) { return x * 3; }},
        {"mul imm*computed", [&](SrtProgram& p, U32, U32 y) { return U32{p.ir.IMul(imm(p, 5), y)}; },
         [](uint32_t, uint32_t y) { return 5 * y; }},
        {"mul both", [&](SrtProgram& p, U32 x, U32 y) { return U32{p.ir.IMul(x, y)}; },
         [](uint32_t x, uint32_t y) { return x * y; }},
        {"and", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.BitwiseAnd(x, imm(p, 6))}; },
         [](uint32_t x, uint32_t) { return x & 6; }},
        {"or imm|computed", [&](SrtProgram& p, U32, U32 y) { return U32{p.ir.BitwiseOr(imm(p, 16), y)}; },
         [](uint32_t, uint32_t y) { return 16 | y; }},
        {"xor both", [&](SrtProgram& p, U32 x, U32 y) { return U32{p.ir.BitwiseXor(x, y)}; },
         [](uint32_t x, uint32_t y) { return x ^ y; }},
        {"shl computed<<imm", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.ShiftLeftLogical(x, imm(p, 3))}; },
         [](uint32_t x, uint32_t) { return x << 3; }},
        {"shl 1<<computed", [&](SrtProgram& p, U32, U32 y) { return U32{p.ir.ShiftLeftLogical(imm(p, 1), y)}; },
         [](uint32_t, uint32_t y) { return 1u << (y % 32); }},
        {"shl 1<<computed, wrapping", [&](SrtProgram& p, U32, U32 y) {
             // The amount is 2 + 32 = 34, and a 32-bit x86 shift uses only the low five bits of
             // cl, so the result is 1 << 2 = 4. C++ leaves a shift by 34 undefined, so the
             // reference reduces the amount by hand.
             return U32{p.ir.ShiftLeftLogical(imm(p, 1), p.ir.IAdd(y, imm(p, 32)))};
         }, [](uint32_t, uint32_t y) { return 1u << ((y + 32) % 32); }},
        {"shl both", [&](SrtProgram& p, U32, U32 y) { return U32{p.ir.ShiftLeftLogical(y, y)}; },
         [](uint32_t, uint32_t y) { return y << y; }},
        {"shr computed>>imm", [&](SrtProgram& p, U32 x, U32) { return U32{p.ir.ShiftRightLogical(x, imm(p, 1))}; },
         [](uint32_t x, uint32_t) { return x >> 1; }},
        {"shr imm>>computed", [&](SrtProgram& p, U32, U32 y) {
             return U32{p.ir.ShiftRightLogical(imm(p, 200), y)};
         }, [](uint32_t, uint32_t y) { return 200u >> y; }},
        {"shr both", [&](SrtProgram& p, U32 x, U32 y) { return U32{p.ir.ShiftRightLogical(x, y)}; },
         [](uint32_t x, uint32_t y) { return x >> y; }},
        {"umin computed,imm", [&](SrtProgram& p, U32 x, U32) { return p.ir.UMin(x, imm(p, 4)); },
         [](uint32_t x, uint32_t) { return std::min(x, 4u); }},
        {"umin imm,computed", [&](SrtProgram& p, U32 x, U32) { return p.ir.UMin(imm(p, 200), x); },
         [](uint32_t x, uint32_t) { return std::min(200u, x); }},
        {"umin both", [&](SrtProgram& p, U32 x, U32 y) { return p.ir.UMin(x, y); },
         [](uint32_t x, uint32_t y) { return std::min(x, y); }},
        {"umax computed,imm", [&](SrtProgram& p, U32, U32 y) { return p.ir.UMax(y, imm(p, 5)); },
         [](uint32_t, uint32_t y) { return std::max(y, 5u); }},
        {"umax both", [&](SrtProgram& p, U32 x, U32 y) { return p.ir.UMax(x, y); },
         [](uint32_t x, uint32_t y) { return std::max(x, y); }},
        {"not", [&](SrtProgram& p, U32 x, U32) {
             // ~13 is 0xFFFFFFF2, far outside the table; the mask keeps 0xF2 = 242, the largest
             // index of all the cases.
             return U32{p.ir.BitwiseAnd(U32{p.ir.BitwiseNot(x)}, imm(p, 255))};
         }, [](uint32_t x, uint32_t) { return ~x & 255; }},
        {"bfe imm offset, imm count", [&](SrtProgram& p, U32 x, U32) {
             return p.ir.BitFieldExtract(x, imm(p, 1), imm(p, 2));
         }, [](uint32_t x, uint32_t) { return (x >> 1) & 3; }},
        {"bfe computed offset, imm count", [&](SrtProgram& p, U32 x, U32 y) {
             return p.ir.BitFieldExtract(x, y, imm(p, 2));
         }, [](uint32_t x, uint32_t y) { return (x >> y) & 3; }},
        {"bfe imm offset, computed count", [&](SrtProgram& p, U32 x, U32 y) {
             // The mask has to be built at run time from the count: y = 2 gives (1 << 2) - 1 = 3,
             // and (13 >> 1) & 3 = 2.
             return p.ir.BitFieldExtract(x, imm(p, 1), y);
         }, [](uint32_t x, uint32_t y) { return (x >> 1) & ((1u << y) - 1); }},
        {"bfe computed offset and count", [&](SrtProgram& p, U32 x, U32 y) {
             // Offset and count are both computed, so one must survive while the other and the
             // base are evaluated. With y = 2 the result is (13 >> 2) & 3 = 3.
             return p.ir.BitFieldExtract(x, y, y);
         }, [](uint32_t x, uint32_t y) { return (x >> y) & ((1u << y) - 1); }},
        {"bfe imm base", [&](SrtProgram& p, U32, U32 y) {
             return p.ir.BitFieldExtract(imm(p, 0xF0), y, imm(p, 3));
         }, [](uint32_t, uint32_t y) { return (0xF0u >> y) & 7; }},
        {"bfe count 32 masks to nothing", [&](SrtProgram& p, U32 x, U32) {
             // A count of 32 yields an empty field, not the whole dword, which fits a mask of (1
             // << count) - 1 with the count taken modulo 32. The field adds 0 and the index is 7;
             // extracting all of x would give 13 + 7 = 20.
             return U32{p.ir.IAdd(p.ir.BitFieldExtract(x, imm(p, 0), imm(p, 32)), imm(p, 7))};
         }, [](uint32_t, uint32_t) { return 7u; }},
        {"offset from a flattened table dword", [&](SrtProgram& p, U32 x, U32) {
             // The inner read must be in the flat array before the outer offset can be computed
             // from it: t[0] = 5 plus x = 13 selects dword 18.
             return U32{p.ir.IAdd(p.ir.ReadConst(p.RootPointer(0), imm(p, 0)), x)};
         }, [](uint32_t x, uint32_t) { return 5 + x; }},
    };
    constexpr uint32_t x = 13, y = 2;
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> t = CountingTable(256, 0x1000);
        // Replaces the counting value 0x1000, which would push the case that uses this dword as
        // part of an offset past the end of the table.
        t[0] = 5;
        SrtProgram p;
        p.SetPointer(0, t.data());
        p.UserData()[4] = x;
        p.UserData()[5] = y;
        const U32 read = p.ir.ReadConst(p.RootPointer(0), c.build(p, p.X(), p.Y()));
        p.Run();
        const uint32_t index = c.reference(x, y);
        // Guards the host-side lookup below. The walker reads the same index during Run, so a new
        // case must also keep its offset under 256.
        ASSERT_LT(index, t.size());
        EXPECT_EQ(p.Flat(read), t[index]);
    }
}

// An offset the walker cannot compute leaves that read unflattened; the walker stays balanced and the rest works.
TEST(FlattenExtendedUserdata, UncomputableOffsetsStayUnflattened) {
    using Build = std::function<U32(SrtProgram&, U32 x, U32 lane)>;
    // A lane read has no value outside shader execution, so the walker cannot evaluate it. The
    // cases differ in how much work precedes the failure, because a value already pushed must be
    // dropped again: a leftover would be taken by the walker's closing pop and ret.
    const std::pair<const char*, Build> cases[] = {
        {"a lane read as offset", [](SrtProgram&, U32, U32 lane) { return lane; }},
        {"second operand after a push", [](SrtProgram& p, U32 x, U32 lane) { return U32{p.ir.IAdd(x, lane)}; }},
        {"shift amount saved, base fails", [](SrtProgram& p, U32 x, U32 lane) {
             // The computed shift amount is evaluated and saved first, so the failure of the base
             // happens with one value on the stack.
             return U32{p.ir.ShiftLeftLogical(lane, x)};
         }},
        {"bfe offset fails", [](SrtProgram& p, U32 x, U32 lane) {
             return p.ir.BitFieldExtract(x, lane, p.ir.Imm32(2u));
         }},
        {"bfe count fails after a computed offset", [](SrtProgram& p, U32 x, U32 lane) {
             return p.ir.BitFieldExtract(x, x, lane);
         }},
        {"bfe count fails after an immediate offset", [](SrtProgram& p, U32 x, U32 lane) {
             return p.ir.BitFieldExtract(x, p.ir.Imm32(1u), lane);
         }},
        {"unflattened pointer dword", [](SrtProgram& p, U32 x, U32 lane) {
             // The inner pointer is made of lane reads, so the inner read gets no slot and the
             // offset already fails at its first operand.
             const Value inner = p.ir.CompositeConstruct(p.ir.ReadFirstLane(x), p.ir.ReadFirstLane(x));
             return U32{p.ir.IAdd(p.ir.ReadConst(inner, p.ir.Imm32(0u)), lane)};
         }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        std::vector<uint32_t> t = CountingTable(16, 0x100);
        SrtProgram p;
        p.SetPointer(0, t.data());
        p.UserData()[4] = 3;
        // Both reads use the same table, so one walker handles the failing offset and the valid
        // one; stack damage or a wrong base left by the first would show in the second, which
        // reads dword 3 + 4 = 7.
        const U32 bad = p.ir.ReadConst(p.RootPointer(0), build(p, p.X(), p.ir.ReadFirstLane(p.Y())));
        const U32 good = p.ir.ReadConst(p.RootPointer(0), p.ir.IAdd(p.X(), p.ir.Imm32(4u)));
        p.Run();
        EXPECT_EQ(SrtProgram::Slot(bad), 0);
        EXPECT_EQ(p.Flat(good), 0x107u);
    }
}

// User data 0 and 1 do hold a valid address, but each half passes through a lane read, so the
// walker does not look through to them. No other table read remains, hence no walker at all.
TEST(FlattenExtendedUserdata, PointerFromALaneReadIsNotFollowed) {
    std::vector<uint32_t> t = CountingTable(16, 0x100);
    SrtProgram p;
    p.SetPointer(0, t.data());
    const Value lane_pointer = p.ir.CompositeConstruct(p.ir.ReadFirstLane(p.ir.GetUserData(S(0))),
                                                       p.ir.ReadFirstLane(p.ir.GetUserData(S(1))));
    const U32 read = p.ir.ReadConst(lane_pointer, p.ir.Imm32(2u));
    p.Run();
    EXPECT_EQ(SrtProgram::Slot(read), 0);
    EXPECT_EQ(p.Info().srt_info.walker_func, 0u);
}

// A 64-bit pointer plus a byte offset becomes the pointer and a dword offset for each of its readers.
TEST(FlattenExtendedUserdata, PointerPlusByteOffsetIsFolded) {
    std::vector<uint32_t> t = CountingTable(64, 0x100);
    SrtProgram p;
    p.SetPointer(0, t.data());
    p.UserData()[4] = 16;  // bytes
    const U32 lo = p.ir.GetUserData(S(0));
    const U32 hi = p.ir.GetUserData(S(1));
    // Comparing lo with itself is false, so this carry is 0; what the test needs is an add in the
    // high half that has the form of a carry. A plain sum in a pointer half is fatal instead, as
    // the InternalErrors test expects.
    const auto carry = p.ir.Select(p.ir.ILessThan(lo, lo, false), p.ir.Imm32(1u), p.ir.Imm32(0u));
    const auto fold = [&](const U32& off) {
        return p.ir.CompositeConstruct(p.ir.IAdd(lo, off), p.ir.IAdd(hi, U32{carry}));
    };
    // Two reads share this pointer, and each must get its own dword offset from it: 40 bytes are
    // 10 dwords, so they fetch dwords 10 and 12. The computed case below has 16 bytes, 4 dwords,
    // plus 1, so dword 5.
    const Value by_imm = fold(p.ir.Imm32(40u));
    const U32 imm_a = p.ir.ReadConst(by_imm, p.ir.Imm32(0u));
    const U32 imm_b = p.ir.ReadConst(by_imm, p.ir.Imm32(2u));
    const U32 computed = p.ir.ReadConst(fold(p.X()), p.ir.Imm32(1u));
    p.Run();
    EXPECT_EQ(p.Flat(imm_a), 0x10Au);
    EXPECT_EQ(p.Flat(imm_b), 0x10Cu);
    EXPECT_EQ(p.Flat(computed), 0x105u);
}

// The folded byte offset still carries into the high dword: the walker adds it to the whole 64-bit pointer, so
// a table that crosses a 4 GiB boundary is read past it.
TEST(FlattenExtendedUserdata, FoldedByteOffsetCarriesAcrossFourGiB) {
    constexpr uint64_t kBoundary = uint64_t{2} << 32;
    // Maps one page on each side of the 8 GiB mark, since the test needs a table at exactly this
    // address. MAP_FIXED_NOREPLACE makes the call fail when the range is in use, where MAP_FIXED
    // would silently replace an existing mapping.
    void* pages = mmap(reinterpret_cast<void*>(kBoundary - 0x1000), 0x2000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (pages == MAP_FAILED)
        GTEST_SKIP() << "the pages around the boundary are taken";
    auto* words = static_cast<uint32_t*>(pages);
    for (uint32_t i = 0; i < 0x800; ++i)
        words[i] = 0x1000 + i;  // dword i of the two pages
    SrtProgram p;
    p.SetPointer(0, reinterpret_cast<const void*>(kBoundary - 0x10));  // low dword 0xFFFFFFF0
    p.UserData()[4] = 0x20;                                             // bytes
    const U32 lo = p.ir.GetUserData(S(0));
    const U32 hi = p.ir.GetUserData(S(1));
    const auto fold = [&](const U32& off) {
        const U32 sum{p.ir.IAdd(lo, off)};
        // The unsigned sum is below lo only if the low add wrapped: 0xFFFFFFF0 + 0x20 leaves 0x10,
        // so the carry is 1 and the high dword goes from 1 to 2. Dropping it would read 4 GiB too
        // low.
        const U32 carry{p.ir.Select(p.ir.ILessThan(sum, lo, false), p.ir.Imm32(1u), p.ir.Imm32(0u))};
        return p.ir.CompositeConstruct(sum, p.ir.IAdd(hi, carry));
    };
    const U32 by_imm = p.ir.ReadConst(fold(p.ir.Imm32(0x20u)), p.ir.Imm32(1u));
    const U32 computed = p.ir.ReadConst(fold(p.X()), p.ir.Imm32(0u));
    p.Run();
    // Byte 0x10 (then 0x14) past the boundary: dwords 0x404 and 0x405 of the pages.
    EXPECT_EQ(p.Flat(computed), 0x1404u);
    EXPECT_EQ(p.Flat(by_imm), 0x1405u);
    // Gives the fixed range back so that a repeated run in the same process can map it again.
    munmap(pages, 0x2000);
}

// Descriptor-word reads of a buffer whose descriptor sits in user data: the walker follows the V# base address.
TEST(FlattenExtendedUserdata, ConstantBufferReadsFollowTheDescriptorBase) {
    std::vector<uint32_t> buffer = CountingTable(16, 0x700);
    buffer[1] = 3;
    SrtProgram p;
    p.SetPointer(8, buffer.data());
    // Bit 20 of the second dword is bit 52 of the pair, above the 48 address bits, so the walker
    // must mask it off before following the base.
    p.UserData()[9] |= 0x00100000u;  // stride bits above the base address
    p.UserData()[4] = 2;
    const Value vsharp = p.ir.CompositeConstruct(p.ir.GetUserData(S(8)), p.ir.GetUserData(S(9)),
                                                 p.ir.GetUserData(S(10)), p.ir.GetUserData(S(11)));
    BufferInstInfo marked{};
    // Only the second read carries this mark. The first gets a slot because the marked read's
    // offset needs its value: 3 from the buffer plus 2 from user data gives dword 5.
    marked.sharp_source = 1;
    const U32 index = p.ir.ReadConstBuffer(vsharp, p.ir.Imm32(1u), BufferInstInfo{});
    const U32 word = p.ir.ReadConstBuffer(vsharp, p.ir.IAdd(index, p.X()), marked);
    p.Run();
    EXPECT_EQ(p.Flat(index), 3u) << "a constant-buffer read an offset depends on is flattened too";
    EXPECT_EQ(p.Flat(word), 0x705u);
}

// Slots are 16-bit and 0xFFFF means "no location": reads beyond the last slot stay unflattened instead of wrapping
// onto the user-data dwords.
TEST(FlattenExtendedUserdata, FlatSlotsDoNotWrap) {
    // Slots 16 to 0xFFFE hold 65519 reads, so 33 of these 65552 find no room. Without the limit,
    // read 0xFFEF would get the reserved value 0xFFFF and the next one would wrap to slot 0.
    constexpr uint32_t kReads = 0x10010;
    std::vector<uint32_t> t = CountingTable(kReads, 0x10000000);
    SrtProgram p;
    p.SetPointer(0, t.data());
    std::vector<U32> reads;
    // One pointer computation per read keeps the use lists short for the validator.
    for (uint32_t i = 0; i < kReads; ++i)
        reads.push_back(p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(i)));
    p.Run();
    EXPECT_EQ(p.Info().srt_info.flattened_bufsize_dw, 0xFFFFu);
    EXPECT_EQ(SrtProgram::Slot(reads[0]), 16);
    EXPECT_EQ(SrtProgram::Slot(reads[0xFFFE - 16]), 0xFFFE);
    EXPECT_EQ(p.Flat(reads[0xFFFE - 16]), 0x10000000u + 0xFFFE - 16);
    for (uint32_t i = 0xFFFF - 16; i < kReads; ++i)
        ASSERT_EQ(SrtProgram::Slot(reads[i]), 0) << i;
}

// With ZELTOR_DUMP_SHADERS on, the walker's listing is written beside the IR dumps; in a child process, because
// the switch is read once per process.
TEST(FlattenExtendedUserdata, WalkerDumpFollowsTheSwitch) {
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    const std::filesystem::path file = dir / "vs_0x0000000000001234.srtprogram.txt";
    // A dump left by an earlier run would make the check that the switch suppresses the file fail.
    std::filesystem::remove_all(dir);
    const auto run = [](const char* value) {
        setenv("ZELTOR_DUMP_SHADERS", value, 1);
        // Changing the environment is not enough, because the switch value is kept after its first
        // read; this makes the process take the new one.
        Common::RereadSwitches();
        std::vector<uint32_t> t = CountingTable(4, 0);
        SrtProgram p;
        p.SetPointer(0, t.data());
        p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(1u));
        p.Run();
        // Ends the child with the code EXPECT_EXIT waits for. The parent never executes this
        // lambda, so its own environment and switches stay as they were.
        std::exit(0);
    };
    EXPECT_EXIT(run("0"), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EXIT(run("1"), testing::ExitedWithCode(0), "");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The dump must begin with the instruction itself, without an address column. If the file
    // could not be opened, the text is empty and this comparison fails. Below, dword 1 is at byte
    // 4 of the table and slot 16 at byte 0x40 of the flat array.
    EXPECT_EQ(text.str().substr(0, 9), "push rdi\n");
    EXPECT_NE(text.str().find("mov r10d, [rdi+0x04]\nmov [rsi+0x40], r10d\npop rdi\nret\n"), std::string::npos)
        << text.str();
}

// Compile threads generate walkers at once, some of them equal: each shader reads its own tables and equal
// walkers end up at one address.
TEST(FlattenExtendedUserdata, ConcurrentGeneration) {
    constexpr int kThreads = 4, kShaders = 40;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<uint64_t>> addresses(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kShaders; ++n) {
                // Four offsets give four distinct walkers, and each thread requests each of them
                // ten times, so equal code is generated both within a thread and across threads.
                const uint32_t offset = static_cast<uint32_t>(n % 4);
                // The base differs per thread, so a value fetched through another thread's table
                // cannot match by chance.
                std::vector<uint32_t> t = CountingTable(8, 0x1000 * static_cast<uint32_t>(i + 1));
                SrtProgram p;
                p.SetPointer(0, t.data());
                const U32 read = p.ir.ReadConst(p.RootPointer(0), p.ir.Imm32(offset));
                Shader::Optimization::FlattenExtendedUserdataPass(p.t.program);
                if (p.Info().flat_user_data.at(SrtProgram::Slot(read)) != t[offset])
                    ++wrong;
                addresses[i].push_back(p.Info().srt_info.walker_func);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kThreads; ++i)
        for (int n = 0; n < kShaders; ++n)
            EXPECT_EQ(addresses[i][n], addresses[0][n % 4]) << i << " " << n;
}

// The walker loads the table address from user data when it runs, so the address is not part of
// its code. The same register and offset with different tables therefore give identical bytes, one
// shared copy, and still each table's own value.
TEST(FlattenExtendedUserdata, ByteIdenticalWalkersShareOneCopy) {
    std::vector<uint32_t> t1 = CountingTable(16, 0x100), t2 = CountingTable(16, 0x200);
    const auto build = [](SrtProgram& p, const std::vector<uint32_t>& t) {
        p.SetPointer(6, t.data());
        return p.ir.ReadConst(p.RootPointer(6), p.ir.Imm32(11u));
    };
    SrtProgram a, b;
    const U32 ra = build(a, t1);
    a.Run();
    // Has to be taken between the two runs: the first may add code to the shared area, the second
    // must not.
    const size_t used = Shader::Srt::UsedSize();
    const U32 rb = build(b, t2);
    b.Run();
    EXPECT_EQ(a.Info().srt_info.walker_func, b.Info().srt_info.walker_func);
    EXPECT_EQ(Shader::Srt::UsedSize(), used);
    EXPECT_EQ(a.Flat(ra), 0x10Bu);
    EXPECT_EQ(b.Flat(rb), 0x20Bu);
}

}  // namespace
}  // namespace shader_srt_test

namespace shader_srt_test {
namespace {

// The walker's lines without their addresses.
std::vector<std::string> Listing(const Shader::Info& info) {
    const std::string text = Shader::DisassembleWalker(info.srt_info.walker_func, info.srt_info.walker_func_size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // Steps over the newline, so a text that ends in one gives no empty last entry.
        start = end + 1;
    }
    return lines;
}

struct ListingCase {
    const char* name;
    std::function<void(SrtProgram&, const Value& table)> build;
    std::vector<std::string> expected;
};

// The exact instruction forms: the fault path and the stored-code check rely on them.
TEST(WalkerCode, InstructionForms) {
    // The walker receives user data in rdi and the flat array in rsi. The table pointer sits at
    // user data 2, hence byte 8; both halves are loaded as one 64-bit value and masked to 48 bits.
    // The push keeps the previous rdi for the matching pop.
    const std::vector<std::string> prologue = {"push rdi", "mov rdi, [rdi+0x08]", "mov r10, 0xFFFFFFFFFFFF",
                                               "and rdi, r10"};
    const auto with_prologue = [&](std::vector<std::string> body) {
        std::vector<std::string> lines = prologue;
        lines.insert(lines.end(), body.begin(), body.end());
        lines.insert(lines.end(), {"pop rdi", "ret"});
        return lines;
    };
    const ListingCase cases[] = {
        {"nested tables",
         [](SrtProgram& p, const Value& table) {
             for (const uint32_t offset : {4u, 5u, 8u, 9u})
                 p.ir.ReadConst(table, p.ir.Imm32(offset));
             // The pointer dwords 8 and 9 were already read above, so they add no slots and the
             // nested read gets slot 20, byte 0x50. The walker loads the pointer from the parent
             // table as one 64-bit value, and push and pop around the nested part bring rdi back
             // to the parent.
             p.ir.ReadConst(p.NestedPointer(table, 8), p.ir.Imm32(0u));
         },
         with_prologue({"mov r10d, [rdi+0x10]", "mov [rsi+0x40], r10d", "mov r10d, [rdi+0x14]",
                        "mov [rsi+0x44], r10d", "mov r10d, [rdi+0x20]", "mov [rsi+0x48], r10d",
                        "mov r10d, [rdi+0x24]", "mov [rsi+0x4C], r10d", "push rdi", "mov rdi, [rdi+0x20]",
                        "mov r10, 0xFFFFFFFFFFFF", "and rdi, r10", "mov r10d, [rdi]", "mov [rsi+0x50], r10d",
                        "pop rdi"})},
        {"computed offsets of a dword and of a nested pointer",
         [](SrtProgram& p, const Value& table) {
             const U32 at = p.ir.IAdd(p.X(), p.ir.Imm32(2u));
             // Both halves name the same offset, so they share one slot at 0x40. For the pointer
             // itself the walker evaluates the offset again and loads 64 bits from there, taking
             // the high half from the following dword.
             const Value nested = p.ir.CompositeConstruct(p.ir.ReadConst(table, at), p.ir.ReadConst(table, at));
             p.ir.ReadConst(nested, p.ir.Imm32(1u));
         },
         with_prologue({"mov r10d, [rsi+0x10]", "add r10d, 0x02", "shl r10d, 0x02", "mov r10d, r10d",
                        "mov r10d, [rdi+r10*1]", "mov [rsi+0x40], r10d", "push rdi", "mov r10d, [rsi+0x10]",
                        "add r10d, 0x02", "shl r10d, 0x02", "mov r10d, r10d", "mov rdi, [rdi+r10*1]",
                        "mov r10, 0xFFFFFFFFFFFF", "and rdi, r10", "mov r10d, [rdi+0x04]", "mov [rsi+0x44], r10d",
                        "pop rdi"})},
        {"a failed second operand drops its saved value",
         [](SrtProgram& p, const Value& table) {
             // X is pushed before the lane read fails, and add rsp, 0x08 discards it. Neither a
             // load from the table nor a store to the flat array is emitted for this read.
             p.ir.ReadConst(table, p.ir.IAdd(p.X(), p.ir.ReadFirstLane(p.Y())));
         },
         with_prologue({"mov r10d, [rsi+0x10]", "push r10", "add rsp, 0x08"})},
        {"shift by a computed amount",
         [](SrtProgram& p, const Value& table) {
             // A variable shift needs its amount in cl. With an immediate base the amount moves
             // straight to ecx; with a computed base it is pushed while r10d evaluates the base,
             // then popped into rcx.
             p.ir.ReadConst(table, p.ir.ShiftLeftLogical(p.ir.Imm32(1u), p.Y()));
             p.ir.ReadConst(table, p.ir.ShiftRightLogical(p.X(), p.Y()));
         },
         with_prologue({"mov r10d, [rsi+0x14]", "mov ecx, r10d", "mov r10d, 0x01", "shl r10d, cl",
                        "shl r10d, 0x02", "mov r10d, r10d", "mov r10d, [rdi+r10*1]", "mov [rsi+0x40], r10d",
                        "mov r10d, [rsi+0x14]", "push r10", "mov r10d, [rsi+0x10]", "pop rcx", "shr r10d, cl",
                        "shl r10d, 0x02", "mov r10d, r10d", "mov r10d, [rdi+r10*1]", "mov [rsi+0x44], r10d"})},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> t = CountingTable(16, 0), u = CountingTable(4, 0);
        // Run executes the walker, so every even dword starts a real pointer to u: the nested
        // loads at dword 8 and at the computed offset must find a readable address.
        for (uint32_t i = 0; i + 1 < 16; i += 2) {
            t[i] = static_cast<uint32_t>(reinterpret_cast<uint64_t>(u.data()));
            t[i + 1] = static_cast<uint32_t>(reinterpret_cast<uint64_t>(u.data()) >> 32);
        }
        SrtProgram p;
        p.SetPointer(2, t.data());
        c.build(p, p.RootPointer(2));
        p.Run();
        EXPECT_EQ(Listing(p.Info()), c.expected);
    }
}

}  // namespace
}  // namespace shader_srt_test

namespace shader_srt_test {
namespace {

// Broken invariants of earlier passes stop the process with the helpers' messages.
TEST(FlattenExtendedUserdataDeathTest, InternalErrors) {
    using Build = std::function<void(SrtProgram&)>;
    // The first two cases call the slot helpers directly on an add, which has no flat slot; the
    // others reach the error through Run. Each string is matched against the child's error output.
    const std::tuple<const char*, Build, const char*> cases[] = {
        {"flat slot of another opcode", [](SrtProgram& p) {
             Shader::Optimization::SetFlatbufOffset(*p.ir.IAdd(p.X(), p.Y()).InstRef(), 20);
         }, "Instruction not supported"},
        {"flat slot read of another opcode", [](SrtProgram& p) {
             Shader::Optimization::GetFlatbufOffset(*p.ir.IAdd(p.X(), p.Y()).InstRef());
         }, "Instruction not supported"},
        {"pointer low half from a computation", [](SrtProgram& p) {
             // The low half is a sum but the high half is a plain dword without a carry add, so
             // this is not the pointer-plus-byte-offset form that can be folded.
             p.ir.ReadConst(p.ir.CompositeConstruct(p.ir.IAdd(p.X(), p.Y()), p.Y()), p.ir.Imm32(0u));
             p.Run();
         }, "ReadConst base low not from constant memory"},
        {"pointer high half from a computation", [](SrtProgram& p) {
             p.ir.ReadConst(p.ir.CompositeConstruct(p.X(), p.ir.IAdd(p.X(), p.Y())), p.ir.Imm32(0u));
             p.Run();
         }, "ReadConst base high not from constant memory"},
        {"offset arithmetic on immediates only", [](SrtProgram& p) {
             std::vector<uint32_t> t = CountingTable(4, 0);
             p.SetPointer(0, t.data());
             // An add of two immediates is expected to be folded before this pass, so the walker
             // generator has no form for it and asserts, unlike an offset it merely cannot
             // compute, which is left unflattened.
             p.ir.ReadConst(p.RootPointer(0), p.ir.IAdd(p.ir.Imm32(1u), p.ir.Imm32(2u)));
             p.Run();
         }, "Assertion Failed!"},
    };
    for (const auto& [name, build, message] : cases) {
        SCOPED_TRACE(name);
        // The program is built inside the statement, so the pass runs and stops only in the child
        // process and the loop goes on to the next case.
        EXPECT_EXIT(
            {
                SrtProgram p;
                build(p);
            },
            testing::ExitedWithCode(shader_ir_test::kStopCode), message);
    }
}

}  // namespace
}  // namespace shader_srt_test
