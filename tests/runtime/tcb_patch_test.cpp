// The thread-pointer patch over small images: which loads it rewrites, at segment ends and between segments, and
// which forms it leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/tcb_patch.h"
#include "runtime/threads.h"

namespace {

// mov rax, qword gs:[0]
const std::string gs_load("\x65\x48\x8B\x04\x25\0\0\0\0", 9);

// A segment is given as start, size and flags. Loads named in code but not in rewritten must stay
// byte for byte as they were.
struct tcb_case {
    const char* name;
    std::vector<boot_segment> segments;
    std::vector<std::pair<size_t, std::string>> code;  // image bytes at offsets; the rest is 0xCC
    std::vector<size_t> rewritten;                     // offsets of the loads that must point at the slot
};

void PrintTo(const tcb_case& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t exec = boot_segment_execute | boot_segment_read;

class TcbPatch : public ::testing::TestWithParam<tcb_case> {};

TEST_P(TcbPatch, RewritesExactlyTheLoadsInsideExecutableSegments) {
    const tcb_case& c = GetParam();
    // The 0xCC filler contains no 0x65, the first byte of the load, so it cannot form a match by
    // itself.
    std::string image(64, '\xCC');
    for (const auto& [offset, bytes] : c.code) image.replace(offset, bytes.size(), bytes);
    // Starts as a full copy, so comparing whole images also catches a write anywhere outside the
    // expected slots.
    std::string expected = image;
    const uint32_t slot = static_cast<uint32_t>(runtime_thread_tcb_offset());
    // The displacement is the last four of the load's nine bytes. For the load at offset 9 that is
    // bytes 14 to 17.
    for (const size_t offset : c.rewritten) expected.replace(offset + 5, 4, reinterpret_cast<const char*>(&slot), 4);

    const uint64_t count = patch_tcb_loads(reinterpret_cast<unsigned char*>(image.data()), c.segments.data(),
                                           c.segments.size());
    EXPECT_EQ(count, c.rewritten.size());
    EXPECT_EQ(image, expected);
}

// Each of these differs from gs_load in one byte: the prefix, the displacement or the target
// register. The explicit length of 9 keeps the zero bytes, at which a plain literal would end.
const std::string fs_load("\x64\x48\x8B\x04\x25\0\0\0\0", 9);
const std::string gs_load_at_8("\x65\x48\x8B\x04\x25\x08\0\0\0", 9);
const std::string gs_load_into_rcx("\x65\x48\x8B\x0C\x25\0\0\0\0", 9);

// The sizes sit on the boundary. Nine bytes hold one load exactly and eight hold none; a load at 8
// ends at 17, one past a segment of 16. In the byte search case 48 B8 opens a mov with an
// eight-byte constant, and the pattern inside it is still rewritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcbPatch,
    ::testing::Values(
        tcb_case{"the last nine bytes of an executable segment", {{0, 9, exec}}, {{0, gs_load}}, {0}},
        tcb_case{"a segment of eight bytes is not scanned", {{0, 8, exec}}, {{0, gs_load}}, {}},
        tcb_case{"a load that runs one byte past the segment", {{0, 16, exec}}, {{8, gs_load}}, {}},
        tcb_case{"a segment that does not execute", {{0, 9, boot_segment_read}}, {{0, gs_load}}, {}},
        tcb_case{"two loads back to back", {{0, 18, exec}}, {{0, gs_load}, {9, gs_load}}, {0, 9}},
        tcb_case{"a plain byte search, also inside another instruction",
                 {{0, 20, exec}},
                 {{0, std::string("\x48\xB8\x90", 3)}, {3, gs_load}},
                 {3}},
        tcb_case{"only the executable one of two segments",
                 {{0, 9, boot_segment_read | boot_segment_write}, {16, 9, exec}},
                 {{0, gs_load}, {16, gs_load}},
                 {16}},
        tcb_case{"other thread-pointer forms stay",
                 {{0, 40, exec}},
                 {{0, fs_load}, {10, gs_load_at_8}, {20, gs_load_into_rcx}},
                 {}}));

}  // namespace
