// The shader-stage builders' packets, read back by a decoder of the PM4 type-3 format written here from the
// published packet layout (type bits 30-31, count 16-29, opcode 8-15) and register blocks.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_embedded_shaders.h"
#include "core/libraries/gnmdriver/gnm_shader_builders.h"

namespace {

using namespace Libraries::GnmDriver;

// Published opcodes and register block bases (dword indices of byte addresses 0xB000 and 0x28000).
constexpr u32 kOpNop = 0x10, kOpSetContextReg = 0x69, kOpSetShReg = 0x76;
// SET packets hold a register as a dword offset from the base of its block, so byte addresses are
// divided by 4 and the base is added back when comparing. Byte address 0xB120 is dword 0x2C48,
// which is offset 0x48 from kShBase (0x2C00).
constexpr u32 kShBase = 0xB000 / 4, kContextBase = 0x28000 / 4;
// Fills a buffer before a call, so a dword that still holds it afterwards counts as not written.
constexpr u32 kSentinel = 0xDEADBEEF;

// ---- expected layouts, transcribed by tools/extract_gnm_shaders.py ----

struct Src {
    // Says where an expected dword comes from. Word uses `value` as an index into the register
    // block and Const uses it as the literal, while Modified and Argument ignore it and take what
    // the test supplies.
    enum Kind { Word, Const, Modified, Argument } kind;
    u32 value;
};
Src W(u32 n) { return {Src::Word, n}; }
Src K(u32 v) { return {Src::Const, v}; }
Src Mod() { return {Src::Modified, 0}; }
Src Arg() { return {Src::Argument, 0}; }

enum class P { SetShReg, SetContextReg, UpdateContextReg, Nop, Filler };
struct ExpectedPacket {
    P kind;
    // For Nop this is compared with the whole packet header, so the length is pinned too. For
    // Filler it is not looked at, since the filler's length follows from the slice size.
    u32 offset;  // register offset in its block; the header for Nop
    std::vector<Src> values;
};
struct Layout {
    const char* entry;
    // Exact dword count the builder needs: it must accept a slice of this size and refuse one of
    // size - 1.
    u32 size;
    // True for the layout a builder writes when it is given a null register block. An entry can
    // therefore appear a second time, and lookups by name must test this flag as well.
    bool null_block;
    std::vector<ExpectedPacket> packets;
};
// Built on the first call and kept for the whole run, so tests may hold pointers to its elements.
// Copy a Layout before changing it.
const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
#include "builder_cases.inc"
    };
    return layouts;
}

// ---- the builders by name, with one signature ----

using Builder = std::function<s32(u32*, u32, const u32*, u32 modifier, u32 arg)>;
// The lambdas drop what an entry does not take: a modifier handed to sceGnmSetPsShader never
// reaches it, and `arg` is forwarded for the two Hs entries alone. Tests look entries up with
// at(), so a layout or rejection naming an entry absent from here throws instead of being skipped.
const std::map<std::string, Builder>& Builders() {
    static const std::map<std::string, Builder> builders = {
        {"sceGnmSetVsShader", [](u32* c, u32 s, const u32* r, u32 m, u32) { return sceGnmSetVsShader(c, s, r, m); }},
        {"sceGnmUpdateVsShader",
         [](u32* c, u32 s, const u32* r, u32 m, u32) { return sceGnmUpdateVsShader(c, s, r, m); }},
        {"sceGnmSetPsShader", [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmSetPsShader(c, s, r); }},
        {"sceGnmSetPsShader350", [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmSetPsShader350(c, s, r); }},
        {"sceGnmUpdatePsShader", [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmUpdatePsShader(c, s, r); }},
        {"sceGnmUpdatePsShader350",
         [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmUpdatePsShader350(c, s, r); }},
        {"sceGnmSetCsShader", [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmSetCsShader(c, s, r); }},
        {"sceGnmSetCsShaderWithModifier",
         [](u32* c, u32 s, const u32* r, u32 m, u32) { return sceGnmSetCsShaderWithModifier(c, s, r, m); }},
        {"sceGnmSetEsShader", [](u32* c, u32 s, const u32* r, u32 m, u32) { return sceGnmSetEsShader(c, s, r, m); }},
        {"sceGnmSetGsShader", [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmSetGsShader(c, s, r); }},
        {"sceGnmUpdateGsShader", [](u32* c, u32 s, const u32* r, u32, u32) { return sceGnmUpdateGsShader(c, s, r); }},
        {"sceGnmSetHsShader", [](u32* c, u32 s, const u32* r, u32, u32 a) { return sceGnmSetHsShader(c, s, r, a); }},
        {"sceGnmUpdateHsShader",
         [](u32* c, u32 s, const u32* r, u32, u32 a) { return sceGnmUpdateHsShader(c, s, r, a); }},
        {"sceGnmSetLsShader", [](u32* c, u32 s, const u32* r, u32 m, u32) { return sceGnmSetLsShader(c, s, r, m); }},
    };
    return builders;
}

// ---- an independent decoder ----

struct Packet {
    u32 type, opcode;
    std::vector<u32> body;
    // Kept whole because a Nop layout compares the complete header and not just its decoded
    // fields.
    u32 header;
};

// Splits `n` dwords into type-3 packets; a Nop's body is taken as declared but only its first dword is read back.
std::vector<Packet> Decode(const u32* p, u32 n) {
    std::vector<Packet> out;
    for (u32 i = 0; i < n;) {
        const u32 h = p[i];
        Packet pk{h >> 30, (h >> 8) & 0xFF, {}, h};
        // The count field stores the body length minus one, so a body is never empty and body[0]
        // can be read without a check. A count of 1 means two body dwords and a packet of three.
        const u32 body = ((h >> 16) & 0x3FFF) + 1;
        // The length test keeps a wrong count from reading past the slice. After a bad header the
        // next packet's start is unknown, so decoding stops and returns the packets found so far.
        if (pk.type != 3 || i + 1 + body > n) {
            ADD_FAILURE() << "bad packet at dword " << i << ": 0x" << std::hex << h;
            break;
        }
        pk.body.assign(p + i + 1, p + i + 1 + body);
        out.push_back(pk);
        i += 1 + body;
    }
    return out;
}

// A game block whose words are all distinct and whose high program-address word is 0.
std::vector<u32> Block() {
    std::vector<u32> regs(12);
    for (u32 i = 0; i < regs.size(); ++i)
        regs[i] = 0x10203 * (i + 1);
    // A non-zero high address word makes the builders refuse the block, which the Rejections test
    // relies on, so calls meant to succeed need 0 here. The other words are distinct so that a
    // swapped register shows up as a wrong value.
    regs[1] = 0;
    return regs;
}

// Not a multiple of 0x10203, so it cannot be mistaken for a word of Block().
constexpr u32 kLsHsConfig = 0x00ABCDEF;

// Checks the dwords a builder wrote against its layout. `word1` is the expected resource word 1 after a modifier.
void CheckLayout(const Layout& l, const u32* buf, const u32* regs, u32 word1) {
    // Decoding covers l.size dwords and no more. Whatever lies beyond them is for the caller to
    // check.
    const std::vector<Packet> got = Decode(buf, l.size);
    ASSERT_EQ(got.size(), l.packets.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE("packet " + std::to_string(k));
        const Packet& g = got[k];
        const ExpectedPacket& e = l.packets[k];
        // Both kinds must be a Nop in last place with a zero first body dword. Nop additionally
        // fixes the header.
        if (e.kind == P::Filler || e.kind == P::Nop) {
            EXPECT_EQ(g.opcode, kOpNop);
            if (e.kind == P::Nop) {
                EXPECT_EQ(g.header, e.offset);
            }
            EXPECT_EQ(k + 1, got.size()) << "the filler ends the slice";
            EXPECT_EQ(g.body[0], 0u);
            for (std::size_t i = 1; i < g.body.size(); ++i)
                EXPECT_EQ(g.body[i], kSentinel) << "filler body keeps the caller's contents";
            continue;
        }
        std::vector<u32> values;
        u32 reg = 0;
        if (e.kind == P::UpdateContextReg) {
            ASSERT_EQ(g.opcode, kOpNop);
            // An update packet is a Nop carrying a register write in its body. The first body
            // dword has 0xC01E in its upper half and the context register offset in its lower
            // half, so 0xC01E0010 would name offset 0x10, and the values follow it.
            ASSERT_EQ(g.body[0] & 0xFFFF0000u, 0xC01E0000u);
            reg = kContextBase + (g.body[0] & 0xFFFF);
            EXPECT_EQ(reg, kContextBase + e.offset);
        } else {
            const bool sh = e.kind == P::SetShReg;
            ASSERT_EQ(g.opcode, sh ? kOpSetShReg : kOpSetContextReg);
            reg = (sh ? kShBase : kContextBase) + g.body[0];
            EXPECT_EQ(reg, (sh ? kShBase : kContextBase) + e.offset);
        }
        // The first body dword was the register offset and the rest go to consecutive registers,
        // so comparing the sizes also checks how many registers the packet covers.
        values.assign(g.body.begin() + 1, g.body.end());
        ASSERT_EQ(values.size(), e.values.size());
        for (std::size_t v = 0; v < values.size(); ++v) {
            const Src& s = e.values[v];
            const u32 want = s.kind == Src::Word ? regs[s.value]
                             : s.kind == Src::Const ? s.value
                             : s.kind == Src::Modified ? word1
                                                       : kLsHsConfig;
            EXPECT_EQ(values[v], want) << "value " << v;
        }
    }
}

TEST(ShaderBuilders, WriteTheirLayouts) {
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(std::string(l.entry) + (l.null_block ? " (null block)" : ""));
        // The 8 extra dwords catch a builder that writes past the size it was given.
        std::vector<u32> buf(l.size + 8, kSentinel);
        const std::vector<u32> regs = Block();
        // With modifier 0, resource word 1 must come out as stored, hence regs[2] as the expected
        // word below.
        ASSERT_EQ(Builders().at(l.entry)(buf.data(), l.size, l.null_block ? nullptr : regs.data(), 0, kLsHsConfig),
                  0);
        CheckLayout(l, buf.data(), regs.data(), regs[2]);
        for (u32 i = l.size; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], kSentinel) << "dword " << i << " past the reserved size";
    }
}

// The first SH register each stage writes, by its published byte address.
TEST(ShaderBuilders, ProgramAddressRegisters) {
    const std::map<std::string, u32> pgm_lo = {
        {"Vs", 0xB120}, {"Ps", 0xB020}, {"Cs", 0xB830}, {"Es", 0xB320},
        {"Gs", 0xB220}, {"Hs", 0xB420}, {"Ls", 0xB520},
    };
    for (const Layout& l : Layouts()) {
        const std::string entry = l.entry;
        // Takes the two letters before "Shader", which also works for names with a suffix:
        // sceGnmSetPsShader350 and sceGnmSetCsShaderWithModifier give "Ps" and "Cs".
        const std::string stage = entry.substr(entry.find("Shader") - 2, 2);
        // No builder runs here. This checks the layout table itself against the register
        // addresses, while WriteTheirLayouts ties the table to the builders' output. For Cs,
        // 0xB830 / 4 is 0x2E0C, so the first offset must be 0x20C.
        EXPECT_EQ(kShBase + l.packets.at(0).offset, pgm_lo.at(stage) / 4) << entry;
    }
}

TEST(ShaderBuilders, RejectSmallSlicesAndNullBuffersSilently) {
    // The builders log a line at Trace on entry, so the threshold must be above that for the
    // empty-stderr check to hold.
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Warning));
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.entry);
        std::vector<u32> buf(l.size, kSentinel);
        const std::vector<u32> regs = Block();
        testing::internal::CaptureStderr();
        // One dword short must be refused before anything is written, which the buffer comparison
        // at the end of the loop confirms.
        EXPECT_EQ(Builders().at(l.entry)(buf.data(), l.size - 1, regs.data(), 0, 0), -1);
        EXPECT_EQ(Builders().at(l.entry)(nullptr, l.size, regs.data(), 0, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(buf, std::vector<u32>(l.size, kSentinel));
    }
}

// Rejected arguments, transcribed by tools/extract_gnm_shaders.py.
enum class R { Null, Modifier, HighAddress };
struct Rejection {
    const char* entry;
    R kind;
    u32 accepted;  // Modifier: the bits a modifier may hold
    const char* message;
};
const Rejection kRejections[] = {
#include "rejection_cases.inc"
};

// Each call breaks the rejection's argument and every argument checked after it, so the message shows the order.
TEST(ShaderBuilders, Rejections) {
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Warning));
    // Consecutive calls below must each print the same message, so none may be dropped as a
    // repeat.
    Common::Log::SetRepeatCap(0);
    for (const Rejection& r : kRejections) {
        std::vector<u32> modifiers{0};
        // Builds one modifier per forbidden bit, with all accepted bits set as well, so a refusal
        // can be blamed on that single bit. With accepted = 0xFF this gives 24 values, from 0x1FF
        // to 0x800000FF.
        if (r.kind == R::Modifier) {
            modifiers.clear();
            for (u32 bit = 0; bit < 32; ++bit)
                if (!(r.accepted & (1u << bit)))
                    modifiers.push_back(r.accepted | (1u << bit));
        }
        for (const u32 modifier : modifiers) {
            SCOPED_TRACE(std::string(r.entry) + " " + r.message + " modifier " + std::to_string(modifier));
            // A slice that is too small is refused without a message, so the buffer has to be
            // large enough for the call to get as far as the argument checks.
            std::vector<u32> buf(64, kSentinel);
            std::vector<u32> regs = Block();
            // Breaks the high address word in every non-null case. A Modifier rejection must still
            // report the modifier, which shows that it is checked first; a HighAddress rejection
            // uses modifier 0 to get past that check.
            regs[1] = 1;
            testing::internal::CaptureStderr();
            EXPECT_EQ(Builders().at(r.entry)(buf.data(), 64, r.kind == R::Null ? nullptr : regs.data(), modifier, 0),
                      -1);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("[Lib.GnmDriver] <Error>"), std::string::npos) << err;
            EXPECT_NE(err.find(std::string(": ") + r.message + "\n"), std::string::npos) << err;
            EXPECT_EQ(buf, std::vector<u32>(64, kSentinel));
        }
    }
}

TEST(ShaderBuilders, LogCalledAtTrace) {
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Trace));
    Common::Log::SetRepeatCap(0);
    for (const auto& [name, builder] : Builders()) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        // These arguments are refused, yet the trace line is still expected, so a builder must log
        // before it returns early.
        EXPECT_EQ(builder(nullptr, 0, nullptr, 0, 0), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[Lib.GnmDriver] <Trace>"), std::string::npos) << err;
        // The leading space and the colon force a match on the full name, so a line from
        // sceGnmSetPsShader350 cannot pass for sceGnmSetPsShader.
        EXPECT_NE(err.find(" " + name + ": called\n"), std::string::npos) << err;
    }
    // The threshold is shared by the tests, and leaving it at Trace would put extra lines into
    // stderr that others capture.
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Warning));
}

TEST(ShaderBuilders, Modifiers) {
    const struct {
        const char* entry;
        // A non-zero modifier replaces bit fields of the stored word instead of being ORed in. Vs
        // and Es clear bits 6-9 and 24-25 first: 0x032C03C1 becomes 0x002C0001, and modifier
        // 0x01000000 makes it 0x012C0001. Cs replaces bits 6-9 and keeps 24-25. Ls replaces 24-25
        // only when the modifier has bits there, so 0x40 gives 0x032C0041 but 0x01000040 gives
        // 0x012C0041. Modifier 0 leaves the word alone.
        u32 word1, modifier, expected;
    } cases[] = {
        {"sceGnmSetVsShader", 0x002C0041, 0x00000100, 0x002C0101},
        {"sceGnmSetVsShader", 0x032C03C1, 0, 0x032C03C1},
        {"sceGnmSetVsShader", 0x032C03C1, 0x01000000, 0x012C0001},
        {"sceGnmUpdateVsShader", 0x002C0041, 0x00000100, 0x002C0101},
        {"sceGnmSetEsShader", 0x032C03C1, 0x00000040, 0x002C0041},
        {"sceGnmSetCsShaderWithModifier", 0x032C03C1, 0x00000040, 0x032C0041},
        {"sceGnmSetCsShaderWithModifier", 0x032C03C1, 0, 0x032C03C1},
        {"sceGnmSetLsShader", 0x032C03C1, 0x00000040, 0x032C0041},
        {"sceGnmSetLsShader", 0x032C03C1, 0x01000040, 0x012C0041},
        {"sceGnmSetLsShader", 0x032C03C1, 0, 0x032C03C1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " modifier " + std::to_string(c.modifier));
        const Layout* layout = nullptr;
        for (const Layout& l : Layouts())
            if (!l.null_block && l.entry == std::string(c.entry))
                layout = &l;
        ASSERT_NE(layout, nullptr);
        std::vector<u32> buf(layout->size, kSentinel);
        std::vector<u32> regs = Block();
        // Plain Word sources still read the unmodified block, while Modified sources are compared
        // with c.expected.
        regs[2] = c.word1;
        ASSERT_EQ(Builders().at(c.entry)(buf.data(), layout->size, regs.data(), c.modifier, kLsHsConfig), 0);
        CheckLayout(*layout, buf.data(), regs.data(), c.expected);
    }
}

TEST(ShaderBuilders, EmbeddedShaders) {
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Warning));
    Common::Log::SetRepeatCap(0);
    const Layout* vs = nullptr;
    const Layout* ps = nullptr;
    for (const Layout& l : Layouts()) {
        if (!l.null_block && l.entry == std::string("sceGnmSetVsShader"))
            vs = &l;
        if (!l.null_block && l.entry == std::string("sceGnmSetPsShader"))
            ps = &l;
    }
    ASSERT_TRUE(vs && ps);
    const struct {
        bool pixel;
        u32 id;
        const u32* regs;  // null: unknown id
    } cases[] = {
        {false, 0, EmbeddedVsRegs()}, {false, 1, nullptr},         {false, 7, nullptr},
        {true, 0, EmbeddedPsRegs(0)}, {true, 1, EmbeddedPsRegs(1)}, {true, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pixel ? "ps " : "vs ") + std::to_string(c.id));
        const Layout& l = c.pixel ? *ps : *vs;
        std::vector<u32> buf(48, kSentinel);
        testing::internal::CaptureStderr();
        // Neither cmdbuf size is tested: a size of 0 binds as well.
        const s32 rc = c.pixel ? sceGnmSetEmbeddedPsShader(buf.data(), 0, c.id, 0)
                               : sceGnmSetEmbeddedVsShader(buf.data(), 0, c.id, 0x01000000);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.regs == nullptr) {
            EXPECT_EQ(rc, kShaderIdUnknown);
            EXPECT_NE(err.find("Unknown shader id " + std::to_string(c.id) + "\n"), std::string::npos) << err;
            EXPECT_EQ(buf, std::vector<u32>(48, kSentinel));
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(err, "");
        // Both program-address words as stored; the modifier is ignored.
        std::vector<u32> regs(c.regs, c.regs + (c.pixel ? kEmbeddedPsRegsWords : kEmbeddedVsRegsWords));
        // Packet 0 is made to expect the block's own high address word. An embedded shader lives
        // at a host address, so that word may be non-zero: 0x7F1234567000 is stored as 0x12345670
        // and 0x7F. The shared layout is copied because it must stay as it is.
        Layout as_stored = l;
        as_stored.packets[0].values[1] = W(1);
        CheckLayout(as_stored, buf.data(), regs.data(), regs[2]);
    }
}

}  // namespace
