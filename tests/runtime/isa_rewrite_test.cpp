// The rewrite table: what the loader refuses, with its texts, and rewriting of code in process (jump, relocated and
// breakpoint sites, skipped and fallen-back ones, the hit report, a faulting emulated operand).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "runtime/sha256.h"
#include "runtime/faults.h"
#include "runtime/isa_rewrite.h"
#include "runtime/loader.h"

namespace {

constexpr uint64_t image_size = 4096;

isa_site site_at(uint64_t offset, uint8_t kind, uint8_t form, std::vector<uint8_t> bytes,
                 std::vector<uint8_t> next = {}) {
    isa_site s{};
    s.offset = offset;
    s.kind = kind;
    s.form = form;
    s.operand_size = 32;
    s.destination = 0;
    s.source = 7;
    s.source2 = s.base = s.index = isa_register_none;
    s.length = uint8_t(bytes.size());
    std::memcpy(s.bytes, bytes.data(), bytes.size());
    s.next_length = uint8_t(next.size());
    std::memcpy(s.next_bytes, next.data(), next.size());
    return s;
}

std::vector<uint8_t> table_bytes(const std::vector<isa_site>& sites, const uint8_t* image = nullptr,
                                 uint64_t size = image_size) {
    std::vector<uint8_t> bytes(64 + 64 * sites.size());
    std::memcpy(bytes.data(), "QXISA1\0\0", 8);
    std::memcpy(bytes.data() + 8, &size, 8);
    if (image) std::memcpy(bytes.data() + 16, Runtime::sha256(image, size).data(), 32);
    const uint32_t count = uint32_t(sites.size());
    std::memcpy(bytes.data() + 48, &count, 4);
    if (!sites.empty()) std::memcpy(bytes.data() + 64, sites.data(), 64 * sites.size());
    return bytes;
}

struct parsed {
    isa_table* table;
    std::string err;
};

parsed parse(const std::vector<uint8_t>& bytes) {
    testing::internal::CaptureStderr();
    isa_table* table = isa_table_parse(bytes.data(), bytes.size(), "t.isa");
    return {table, testing::internal::GetCapturedStderr()};
}

TEST(IsaTable, RefusesBadTables) {
    const isa_site good = site_at(0x10, isa_lzcnt, isa_form_jump, {0xF3, 0x48, 0x0F, 0xBD, 0xC7});
    struct Case {
        const char* what;
        std::function<void(isa_site&)> change;
    };
    const Case bad_records[] = {
        {"length 3", [](isa_site& s) { s.length = 3; }},
        {"length 16", [](isa_site& s) { s.length = 16; }},
        {"next length 16", [](isa_site& s) { s.next_length = 16; }},
        {"kind 0", [](isa_site& s) { s.kind = 0; }},
        {"kind 12", [](isa_site& s) { s.kind = 12; }},
        {"form 4", [](isa_site& s) { s.form = 4; }},
        {"destination 16", [](isa_site& s) { s.destination = 16; }},
        {"source 200", [](isa_site& s) { s.source = 200; }},
        {"second source 16", [](isa_site& s) { s.source2 = 16; }},
        {"base 16", [](isa_site& s) { s.base = 16; }},
        {"index 16", [](isa_site& s) { s.index = 16; }},
        {"byte 15 is 3", [](isa_site& s) { s.reserved15 = 3; }},
        {"scale 3", [](isa_site& s) { s.scale = 3; }},
        {"scale 0 with an index", [](isa_site& s) { s.index = 1; }},
        {"operand size 8", [](isa_site& s) { s.operand_size = 8; }},
        {"jump form of 4 bytes", [](isa_site& s) { s.length = 4; }},
        {"relocated form of 5 bytes", [](isa_site& s) { s.form = isa_form_relocated, s.next_length = 1; }},
        {"relocated form without a next instruction", [](isa_site& s) { s.form = isa_form_relocated, s.length = 4; }},
        {"breakpoint form of 5 bytes", [](isa_site& s) { s.form = isa_form_breakpoint; }},
        {"past the image", [](isa_site& s) { s.offset = image_size - 4; }},
        {"offset wraps", [](isa_site& s) { s.offset = ~uint64_t(0) - 1; }},
    };
    for (const Case& c : bad_records) {
        isa_site second = good;
        second.offset = 0x40;
        c.change(second);
        const parsed p = parse(table_bytes({good, second}));
        EXPECT_EQ(p.table, nullptr) << c.what;
        EXPECT_EQ(p.err, "ISA: invalid table record 1: t.isa\n") << c.what;
    }

    std::vector<uint8_t> bytes = table_bytes({good, good});
    EXPECT_EQ(parse(bytes).err, "ISA: table records are not sorted: t.isa\n");
    bytes = table_bytes({good});
    bytes.pop_back();
    EXPECT_EQ(parse(bytes).err, "ISA: table size does not match its site count: t.isa\n");
    bytes = table_bytes({});
    const uint32_t too_many = 0x100001;
    std::memcpy(bytes.data() + 48, &too_many, 4);
    EXPECT_EQ(parse(bytes).err, "ISA: table has too many sites: t.isa\n");
    bytes = table_bytes({});
    bytes[5] = '2';
    EXPECT_EQ(parse(bytes).err, "ISA: not a QXISA1 table: t.isa\n");
    bytes.resize(63);
    EXPECT_EQ(parse(bytes).err, "ISA: not a QXISA1 table: t.isa\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(isa_table_load("/nonexistent/t.isa"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ISA: cannot open rewrite table /nonexistent/t.isa: No such file or directory\n");
}

TEST(IsaTable, EmptyTableLoadsAndMatchesItsImage) {
    std::vector<uint8_t> image(image_size, 0x90);
    const std::vector<uint8_t> bytes = table_bytes({}, image.data());
    char path[] = "/tmp/zeltor_isa_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    isa_table* table = isa_table_load(path);
    unlink(path);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(isa_table_sites(table), 0u);
    EXPECT_EQ(isa_table_matches(table, image.data(), image_size), 0);
    image[100] = 0xCC;
    EXPECT_EQ(isa_table_matches(table, image.data(), image_size), 1);
    EXPECT_EQ(isa_table_matches(table, image.data(), image_size - 1), 1);
    isa_table_free(table);
}

// Functions in an executable "image", their sites, and the stub area right after them.
struct rewritten_code : testing::Test {
    unsigned char* image = nullptr;
    isa_table* table = nullptr;
    isa_rewrite_stats stats{};
    std::string load_err, apply_err;

    using unary = uint64_t (*)(uint64_t);
    unary function(uint64_t offset) const { return reinterpret_cast<unary>(image + offset); }

    void SetUp() override {
        runtime_faults_install();
        image = static_cast<unsigned char*>(
            mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(image, MAP_FAILED);
        std::memset(image, 0xCC, image_size);
        const auto put = [&](uint64_t offset, std::vector<uint8_t> code) {
            std::memcpy(image + offset, code.data(), code.size());
        };
        const std::vector<uint8_t> lzcnt64 = {0xF3, 0x48, 0x0F, 0xBD, 0xC7};  // lzcnt rax, rdi
        const std::vector<uint8_t> lzcnt32 = {0xF3, 0x0F, 0xBD, 0xC7};        // lzcnt eax, edi
        const std::vector<uint8_t> tzcnt32 = {0xF3, 0x0F, 0xBC, 0xC7};        // tzcnt eax, edi
        const std::vector<uint8_t> movbe64 = {0x48, 0x0F, 0x38, 0xF0, 0x07};  // movbe rax, [rdi]
        const std::vector<uint8_t> add7 = {0x83, 0xC0, 0x07}, add8 = {0x83, 0xC0, 0x08}, jmp0 = {0xEB, 0x00};
        std::vector<isa_site> sites;
        const auto add = [&](uint64_t offset, uint8_t kind, uint8_t form, std::vector<uint8_t> bytes,
                             std::vector<uint8_t> next, std::vector<uint8_t> tail, uint8_t size) {
            std::vector<uint8_t> code = bytes;
            code.insert(code.end(), tail.begin(), tail.end());
            code.push_back(0xC3);
            put(offset, code);
            isa_site s = site_at(offset, kind, form, bytes, next);
            s.operand_size = size;
            sites.push_back(s);
        };
        add(0x000, isa_lzcnt, isa_form_jump, lzcnt64, {}, {}, 64);
        add(0x040, isa_lzcnt, isa_form_relocated, lzcnt32, add7, add7, 32);
        add(0x080, isa_tzcnt, isa_form_breakpoint, tzcnt32, {}, {}, 32);
        add(0x0C0, isa_movbe_load, isa_form_jump, movbe64, {}, {}, 64);
        sites.back().source = isa_register_none;
        sites.back().base = 7;
        add(0x100, isa_lzcnt, isa_form_jump, lzcnt64, {}, {}, 64);
        sites.back().bytes[4] = 0xC6;  // the image no longer holds what the table says
        add(0x140, isa_lzcnt, isa_form_relocated, lzcnt32, add8, add7, 32);  // the next instruction changed
        add(0x180, isa_lzcnt, isa_form_relocated, lzcnt32, jmp0, jmp0, 32);  // the next one is relative
        const std::vector<uint8_t> bytes = table_bytes(sites, image);
        const parsed p = parse(bytes);
        table = p.table;
        load_err = p.err;
        ASSERT_NE(table, nullptr) << load_err;
        ASSERT_EQ(isa_table_matches(table, image, image_size), 0);
        runtime_image_start = reinterpret_cast<uintptr_t>(image);
        testing::internal::CaptureStderr();
        isa_rewrite_apply(&stats, table, image, image + 0x4000, ~0u);
        apply_err = testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        runtime_image_start = 0;
        isa_table_free(table);
        munmap(image, 0x10000);
    }
};

uint32_t lzcnt32(uint64_t x) {
    return uint32_t(x) ? uint32_t(__builtin_clz(uint32_t(x))) : 32;
}

TEST_F(rewritten_code, SitesOfEveryFormGiveTheInstructionsResults) {
    EXPECT_EQ(load_err, "ISA: site 0x180 lzcnt: next instruction depends on its address, int3 fallback\n");
    EXPECT_EQ(apply_err,
              "ISA: site 0x100 lzcnt skipped: bytes changed\n"
              "ISA: site 0x140 lzcnt: next instruction changed, int3 fallback\n");
    EXPECT_EQ(stats.rewritten, 6u);
    EXPECT_EQ(stats.jump, 2u);
    EXPECT_EQ(stats.relocated, 1u);
    EXPECT_EQ(stats.breakpoint, 3u);
    EXPECT_EQ(stats.skipped, 1u);
    EXPECT_EQ(stats.cannot_emulate, 0u);
    EXPECT_EQ(image[0x000], 0xE9);
    EXPECT_EQ(image[0x080], 0xCC);
    EXPECT_EQ(image[0x100], 0xF3);

    for (uint64_t x : {uint64_t(0), uint64_t(1), uint64_t(0x80000000), uint64_t(0xF0F0), ~uint64_t(0), uint64_t(1) << 40}) {
        EXPECT_EQ(function(0x000)(x), x ? uint64_t(__builtin_clzll(x)) : 64) << x;
        EXPECT_EQ(function(0x040)(x), lzcnt32(x) + 7) << x;
        EXPECT_EQ(function(0x080)(x), uint32_t(x) ? uint64_t(__builtin_ctz(uint32_t(x))) : 32) << x;
        const uint64_t big_endian = __builtin_bswap64(x);
        EXPECT_EQ(function(0x0C0)(reinterpret_cast<uintptr_t>(&big_endian)), x);
        EXPECT_EQ(function(0x100)(x), x ? uint64_t(__builtin_clzll(x)) : 64) << "left native";
        EXPECT_EQ(function(0x140)(x), lzcnt32(x) + 7) << "through the trap";
        EXPECT_EQ(function(0x180)(x), lzcnt32(x)) << "through the trap";
    }
    EXPECT_EQ(isa_table_hits(table, 0), 6u);
    EXPECT_EQ(isa_table_hits(table, 2), 6u);
    EXPECT_EQ(isa_table_hits(table, 4), 0u);
}

// Only an int3 at a breakpoint site is the trap's; anything else goes on to the other handlers.
TEST_F(rewritten_code, TrapTakesOnlyBreakpointSites) {
    const uint64_t base = reinterpret_cast<uintptr_t>(image);
    struct Case {
        uint64_t offset;
        int taken;
    };
    const Case cases[] = {{0x080, 1}, {0x140, 1}, {0x000, 0}, {0x040, 0}, {0x081, 0}, {0x300, 0}, {0xFFF, 0}};
    for (const Case& c : cases) {
        isa_frame frame{};
        frame.registers[7] = 8;
        uint64_t resume = 0;
        EXPECT_EQ(isa_rewrite_trap(table, base + c.offset, &frame, &resume), c.taken) << c.offset;
        if (c.taken) {
            EXPECT_EQ(resume, base + c.offset + 4);
            EXPECT_EQ(frame.registers[0], c.offset == 0x080 ? 3u : 28u);
        }
    }
    EXPECT_EQ(isa_rewrite_trap(table, base - 1, nullptr, nullptr), 0);
    image[0x080] = 0xF3;  // no longer a breakpoint there
    isa_frame frame{};
    uint64_t resume = 0;
    EXPECT_EQ(isa_rewrite_trap(table, base + 0x080, &frame, &resume), 0);
    image[0x080] = 0xCC;
}

TEST_F(rewritten_code, ReportNamesTheHottestSites) {
    for (int i = 0; i < 3; ++i) function(0x080)(i);
    for (int i = 0; i < 5; ++i) function(0x000)(i);
    for (int i = 0; i < 3; ++i) function(0x140)(i);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    isa_rewrite_report(table, pipe_fds[1]);
    close(pipe_fds[1]);
    char text[512] = {};
    const ssize_t n = read(pipe_fds[0], text, sizeof(text) - 1);
    close(pipe_fds[0]);
    EXPECT_EQ(std::string(text, size_t(n > 0 ? n : 0)),
              "ISA: most executed sites:\n  0x0 lzcnt 5\n  0x80 tzcnt 3\n  0x140 lzcnt 3\n");

    char described[324];
    describe_address(described, sizeof(described), reinterpret_cast<uintptr_t>(image) + 0x4000 + 256 * 3 + 9);
    EXPECT_STREQ(described, "guest offset 0x4309 While emulating site 0xc0 (movbe)");
}

// The emulator's read through a null base faults inside the handler's own code; the report is the site's.
TEST_F(rewritten_code, FaultingEmulatedOperandIsReportedAtItsSite) {
    EXPECT_EXIT(function(0x0C0)(0), testing::ExitedWithCode(3),
                "Fault: read access to \\(nil\\) at guest offset 0xc0 \\(thread [0-9]+\\)");
}

TEST_F(rewritten_code, CannotEmulateStopsBeforeAnyChange) {
    isa_site f16c = site_at(0x200, isa_vcvtph2ps, isa_form_jump, {0xC4, 0xE2, 0x79, 0x13, 0xC0});
    std::memcpy(image + 0x200, f16c.bytes, 5);
    isa_site none = site_at(0x240, isa_lzcnt, isa_form_none, {0xF3, 0x48, 0x0F, 0xBD, 0xC7});
    const parsed p = parse(table_bytes({f16c, none}, image));
    ASSERT_NE(p.table, nullptr);
    isa_rewrite_stats s{};
    isa_rewrite_apply(&s, p.table, image, image + 0x8000, 8);
    EXPECT_EQ(s.cannot_emulate, 1u) << "the half-precision conversions have no emulation";
    isa_rewrite_apply(&s, p.table, image, image + 0x8000, ~0u);
    EXPECT_EQ(s.cannot_emulate, 2u);
    EXPECT_EQ(s.rewritten, 0u);
    EXPECT_EQ(image[0x200], 0xC4);
    isa_table_free(p.table);
}

}  // namespace
