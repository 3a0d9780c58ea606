// The patch file reader in process over a small image with a relocated pointer, function and data imports and an
// empty segment: each refusal with its text, and what a good file leaves in the image.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/patch_file.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

// Linked addresses in patch data count from `link_base`, while entry offsets count from the start
// of the image. Address 0x401000 is therefore offset 0x1000.
constexpr uint64_t link_base = 0x400000;
// Larger than the segments, which end at 0x2000. A write at 0x2000 fits the buffer, so its refusal
// has to come from the segment check.
constexpr uint64_t image_size = 0x3000;
// Nonzero and different from the 'x' of the patch data, so a word that was not written can be told
// from one that was.
constexpr unsigned char fill = 0xEE;

// Two adjoining 0x1000-byte segments and an empty one at 0x2000. With no gap between the first
// two, an entry that crosses 0x1000 stays on mapped bytes and still has to be refused.
const boot_segment segments[] = {{0, 0x1000, 5}, {0x1000, 0x1000, 6}, {0x2000, 0, 4}};
// An image pointer (to offset 0x10), a function import, a data import, and one place relocated twice.
const boot_relocation relocations[] = {
    {0x1100, boot_relocation_image, 0x10, 0}, {0x1200, boot_relocation_function, 0, 0},
    {0x1300, boot_relocation_data, 0, 8},     {0x1400, boot_relocation_image, 0x20, 0},
    {0x1400, boot_relocation_image, 0x20, 0},
};

// Lowest byte first, as the file stores its numbers: 0x400000 becomes 00 00 40 00 00 00 00 00.
std::string u64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[size_t(i)] = char(v >> (8 * i));
    return s;
}

// The 24 bytes before the first entry: magic, link base, entry count. The count is passed in apart
// from the entries, so a case can make the two disagree.
std::string head(uint64_t entry_count) { return "QXPATCH2" + u64(link_base) + u64(entry_count); }
// The length field comes from `bytes`, so it is right by construction. Cases that need a false
// length write the fields out with `u64` instead.
std::string entry(uint64_t offset, const std::string& bytes) { return u64(offset) + u64(bytes.size()) + bytes; }
std::string bytes(size_t n, char c = 'x') { return std::string(n, c); }
// A patch of one entry that writes `pointer` at the relocated place 0x1100.
std::string pointer_patch(uint64_t pointer) { return head(1) + entry(0x1100, u64(pointer)); }

// An image word after the patch: `value`, plus the image base when `rebased`.
struct word {
    // For a rebased word, `value` is the offset the pointer leads to, not its linked address: a
    // patch value of 0x401000 is expected as 0x1000 plus the image's address.
    uint64_t offset, value;
    bool rebased;
};

struct patch_case {
    const char* name;
    std::string file;
    const char* error;  // nullptr: applied
    // Compared only when the patch is applied, as are `words`; refused cases leave both empty. {1,
    // 16, 1} reads as one write, 16 bytes, one pointer rebased.
    patch_summary summary;
    std::vector<word> words;
    // Last and defaulted, so that only the case that needs it has to spell it out.
    bool without_relocations = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const patch_case& c, std::ostream* os) { *os << c.name; }

class PatchFile : public ::testing::TestWithParam<patch_case> {};

TEST_P(PatchFile, AppliesOrRefuses) {
    const patch_case& c = GetParam();
    std::vector<unsigned char> image(image_size, fill);
    // The vector's address stands for the load address and differs between runs, so expected
    // pointers are formed from it at run time.
    const uint64_t base = reinterpret_cast<uintptr_t>(image.data());
    // As the binding pass left them.
    for (const uint64_t place : {0x1100, 0x1400}) {
        // The targets repeat the addends in `relocations`, 0x10 and 0x20. A case that leaves a
        // pointer alone, such as "beside a pointer", relies on finding this value afterwards.
        const uint64_t pointer = base + (place == 0x1100 ? 0x10 : 0x20);
        std::memcpy(&image[place], &pointer, 8);
    }
    boot_memory_source source(c.file.data(), c.file.size());
    patch_summary summary;
    const char* error = patch_apply(source, image.data(), segments, 3, relocations,
                                    c.without_relocations ? 0 : std::size(relocations), summary);
    // A refusal is judged by its text alone; the summary and the image are not looked at.
    if (c.error) {
        EXPECT_STREQ(error, c.error);
        return;
    }
    ASSERT_EQ(error, nullptr) << error;
    EXPECT_EQ(summary.writes, c.summary.writes);
    EXPECT_EQ(summary.bytes, c.summary.bytes);
    EXPECT_EQ(summary.rebased, c.summary.rebased);
    for (const word& w : c.words) {
        uint64_t got;
        std::memcpy(&got, &image[w.offset], 8);
        // Adding `base` only to rebased words also catches a plain value that was moved by
        // mistake.
        EXPECT_EQ(got, w.value + (w.rebased ? base : 0)) << "at 0x" << std::hex << w.offset;
    }
}

const uint64_t xs = 0x7878787878787878;  // eight 'x'
// Eight `fill` bytes: the word just past an entry must still hold them.
const uint64_t untouched = 0xEEEEEEEEEEEEEEEE;

// Boundary cases come in pairs around a limit. Eight bytes at 0xFF8 end exactly at 0x1000, while
// at 0xFF9 they reach 0x1001 and are refused. An offset of 2^64 - 4 plus 8 wraps to 4, so a plain
// end-of-entry sum would look valid. The pointer at 0x1100 covers 0x1100 to 0x1107: entries at
// 0x1104 and 0x10FC each cut it in half, 0x1108 only touches it, and 16 bytes from 0x10F8 contain
// it whole and are accepted. Imports are refused even when covered whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFile,
    ::testing::Values(
        patch_case{"empty file", "", "invalid patch file", {}, {}},
        patch_case{"seven bytes", "QXPATCH", "invalid patch file", {}, {}},
        patch_case{"older magic", "QXPATCH1" + u64(link_base) + u64(0), "invalid patch file", {}, {}},
        patch_case{"no link base", "QXPATCH2", "truncated boot file", {}, {}},
        patch_case{"no entry count", "QXPATCH2" + u64(link_base), "truncated boot file", {}, {}},
        patch_case{"no entry offset", head(1) + "abc", "truncated boot file", {}, {}},
        patch_case{"no entry length", head(1) + u64(0), "truncated boot file", {}, {}},
        patch_case{"fewer entries than counted", head(2) + entry(0, "ab"), "truncated boot file", {}, {}},
        patch_case{"no entries", head(0), nullptr, {0, 0, 0}, {}},
        patch_case{"length 0", head(1) + u64(0) + u64(0), "bad patch entry", {}, {}},
        patch_case{"length 4097", head(1) + entry(0, bytes(4097)), "bad patch entry", {}, {}},
        patch_case{"length 4096", head(1) + entry(0, bytes(4096)), nullptr, {1, 4096, 0}, {{0xFF8, xs, false}}},
        patch_case{"fewer bytes than its length", head(1) + u64(0) + u64(16) + bytes(8), "bad patch entry", {}, {}},
        patch_case{"ends with its segment", head(1) + entry(0xFF8, bytes(8)), nullptr, {1, 8, 0},
                   {{0xFF8, xs, false}, {0x1000, untouched, false}}},
        patch_case{"one byte into the next segment", head(1) + entry(0xFF9, bytes(8)), "bad patch entry", {}, {}},
        patch_case{"past the last segment", head(1) + entry(0x2000, bytes(1)), "bad patch entry", {}, {}},
        patch_case{"offset near 2^64", head(1) + entry(~0ull - 3, bytes(8)), "bad patch entry", {}, {}},
        patch_case{"upper half of a pointer", head(1) + entry(0x1104, bytes(8)), "patch overlaps a relocation", {},
                   {}},
        patch_case{"lower half of a pointer", head(1) + entry(0x10FC, bytes(8)), "patch overlaps a relocation", {},
                   {}},
        patch_case{"last byte of a function import", head(1) + entry(0x1207, bytes(1)),
                   "patch overlaps a relocation", {}, {}},
        patch_case{"a whole data import", head(1) + entry(0x1300, u64(link_base + 0x10)),
                   "patch overlaps a relocation", {}, {}},
        patch_case{"beside a pointer", head(1) + entry(0x1108, bytes(8)), nullptr, {1, 8, 0},
                   {{0x1100, 0x10, true}, {0x1108, xs, false}}},
        patch_case{"a pointer into the data segment", pointer_patch(link_base + 0x1000), nullptr, {1, 8, 1},
                   {{0x1100, 0x1000, true}}},
        patch_case{"a pointer to the last byte of a segment", pointer_patch(link_base + 0x1FFF), nullptr, {1, 8, 1},
                   {{0x1100, 0x1FFF, true}}},
        patch_case{"a pointer to the empty segment", pointer_patch(link_base + 0x2000),
                   "patch writes a pointer outside the image", {}, {}},
        patch_case{"a pointer below the link base", pointer_patch(link_base - 8),
                   "patch writes a pointer outside the image", {}, {}},
        patch_case{"a pointer inside a larger entry", head(1) + entry(0x10F8, bytes(8) + u64(link_base + 0x30)),
                   nullptr, {1, 16, 1}, {{0x10F8, xs, false}, {0x1100, 0x30, true}}},
        patch_case{"a place relocated twice moves once", head(1) + entry(0x1400, u64(link_base + 0x40)), nullptr,
                   {1, 8, 1}, {{0x1400, 0x40, true}}},
        patch_case{"two entries, the second over the first", head(2) + entry(0x1100, u64(link_base + 0x40)) +
                   entry(0x1100, u64(link_base + 0x50)),
                   nullptr, {2, 16, 2}, {{0x1100, 0x50, true}}},
        patch_case{"without relocations nothing is rebased", pointer_patch(1), nullptr, {1, 8, 0},
                   {{0x1100, 1, false}}, true},
        patch_case{"a byte after the last entry", head(1) + entry(0, "ab") + "z", "trailing data in patch file", {},
                   {}},
        patch_case{"a byte after no entries", head(0) + "z", "trailing data in patch file", {}, {}}),
    [](const ::testing::TestParamInfo<patch_case>& param) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
        // two cases must not differ in punctuation alone. "length 0" becomes "length_0".
        std::string name;
        for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace

namespace {

using test_support::find_line;
using test_support::find_prefix;
using test_support::process_result;
using test_support::run_process;
using test_support::split_lines;
using test_support::starts_with;

const std::string guest_dir = ZELTOR_GUEST_DIR;
const std::string packer = ZELTOR_PACKER_PATH;
// Built from `packer`, so it must stay below it: globals in one source file are initialised in
// order of definition.
const std::string writer = packer.substr(0, packer.rfind('/')) + "/pack_patch.py";

// The patched guest (tests/guests/patched.c) booted with a patch file made by the writer from `writer_args`.
class PatchedGuest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so patch files are not shared between tests.
    // The guest also runs in this directory.
    test_support::scratch_directory scratch{"patched-guest"};

    // Empty `writer_args` means no `--patches` option at all, which is not the same as a patch
    // file without entries. A failing writer is recorded as a test failure, but the guest is still
    // started.
    process_result boot(const std::vector<std::string>& writer_args) {
        std::vector<std::string> argv = {ZELTOR_EXECUTABLE, guest_dir + "/patched.v5.bin", "--cpu-only"};
        if (!writer_args.empty()) {
            const std::string patch = scratch.path() + "/game.patch";
            std::vector<std::string> make = {ZELTOR_PYTHON, "-B", writer, "-o", patch, "--elf",
                                             guest_dir + "/patched.elf", "--link-base", "0x400000"};
            make.insert(make.end(), writer_args.begin(), writer_args.end());
            const process_result made = run_process(make, scratch.path());
            EXPECT_EQ(made.status, 0) << made.err;
            argv.insert(argv.end(), {"--patches", patch});
        }
        return run_process(test_support::with_environment(argv, {"ZELTOR_NATIVE_LIBS"}), scratch.path());
    }

    // Drops the runtime's own output, so that only what the guest printed is compared.
    static std::vector<std::string> guest_lines(const process_result& r) {
        std::vector<std::string> lines;
        for (const std::string& line : split_lines(r.out))
            if (starts_with(line, "patched: ")) lines.push_back(line);
        return lines;
    }
};

// The constant is 42 as eight little-endian bytes. The code bytes are x86 for `mov eax, 42` and
// `ret`. With the eight-byte pointer that makes 8 + 8 + 6 = 22 bytes in three writes, the totals
// the summary line must show.
const std::vector<std::string> patched_fields = {"--write", "patched_constant=2a00000000000000", "--pointer",
                                                 "patched_pointer=second_target", "--write",
                                                 "patched_code=b8 2a 00 00 00 c3"};

TEST_F(PatchedGuest, UnpatchedItPrintsWhatItsNativeBuildPrints) {
    const process_result r = boot({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string imports = ZELTOR_GUEST_IMPORTS;
    const std::string expected_file = imports.substr(0, imports.rfind('/')) + "/patched.expected";
    const std::vector<std::string> expected = split_lines(test_support::read_whole_file(expected_file));
    // Without this stop, a missing or empty expectation file would match a guest that printed
    // nothing.
    ASSERT_FALSE(expected.empty()) << expected_file;
    EXPECT_EQ(guest_lines(r), expected);
}

TEST_F(PatchedGuest, AConstantAPointerAndCodeAreReplaced) {
    const process_result r = boot(patched_fields);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> want = {"patched: constant 42", "patched: pointer 22", "patched: code 42"};
    EXPECT_EQ(guest_lines(r), want) << r.out << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    const long summary = find_line(out, "Patches: 3 writes, 22 bytes applied, 1 pointers rebased");
    EXPECT_GE(summary, 0) << r.out;
    // Both are line indexes in the same output, so the smaller one was printed first.
    EXPECT_LT(summary, find_prefix(out, "Entering original x86-64 code")) << "applied before the game runs";
}

TEST_F(PatchedGuest, AnEmptyPatchFileChangesNothing) {
    // The argument list is not empty, so `boot` does write a file and pass it with `--patches`.
    const process_result r = boot({"--set", "entry_count=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(find_line(split_lines(r.out), "Patches: 0 writes, 0 bytes applied, 0 pointers rebased"), 0) << r.out;
    EXPECT_EQ(guest_lines(r).size(), 3u);
}

// Each refusal names the file, and why where the reader's text does not say it.
TEST_F(PatchedGuest, ABadFileEndsStartUp) {
    struct refusal {
        std::vector<std::string> writer_args;
        std::string error;  // before the path
        std::string reason;  // after it
    };
    // The one-byte write makes a file of 24 + 16 + 1 = 41 bytes. Losing the last byte leaves an
    // entry shorter than its length, a bad entry; keeping 30 bytes ends inside the entry's offset
    // field, which counts as truncation. `patched_pointer+4` starts in the upper half of the
    // pointer.
    const refusal refusals[] = {
        {{"--set", "magic=QXPATCH1"}, "invalid patch file", ": no QXPATCH2 magic"},
        {{"--write", "patched_constant=2a", "--truncate", "-1"}, "bad patch entry", ""},
        {{"--write", "patched_constant=2a", "--truncate", "30"}, "truncated boot file", ": the patch file ends early"},
        {{"--write", "patched_constant=2a", "--append", "1"}, "trailing data in patch file", ""},
        {{"--pointer", "patched_pointer=0x10000000"}, "patch writes a pointer outside the image", ""},
        {{"--write", "patched_pointer+4=00000000"}, "patch overlaps a relocation", ""},
    };
    // Must be the same path that `boot` gives the patch file, since it is part of the expected
    // message.
    const std::string file = scratch.path() + "/game.patch";
    for (const refusal& c : refusals) {
        const process_result r = boot(c.writer_args);
        EXPECT_EQ(r.status, 1) << c.error;
        // Compares the whole of standard error, so one extra line would fail the case.
        EXPECT_EQ(r.err, "ERROR: " + c.error + ": " + file + c.reason + "\n");
        EXPECT_TRUE(guest_lines(r).empty()) << c.error;
    }
    // Started directly, because `boot` would create the file. The reason at the end of the message
    // is the system's text for ENOENT.
    const process_result missing = run_process(
        {ZELTOR_EXECUTABLE, guest_dir + "/patched.v5.bin", "--cpu-only", "--patches", scratch.path() + "/none"},
        scratch.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ERROR: invalid patch file: " + scratch.path() + "/none: No such file or directory\n");
}

}  // namespace
