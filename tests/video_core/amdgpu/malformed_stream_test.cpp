// Malformed command streams: each stops with its message and the GPU layer's exit code 23, or ends its walk with an
// error line, and none reads outside its buffer: every stream sits at the very end of a page followed by an
// inaccessible one, so a read past its last dword would be a fault instead of the expected ending.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/switches.h"
#include "tests/video_core/amdgpu/cp_test_support.h"

namespace {

using namespace cp_test;
using AmdGpu::Liverpool;

// A copy of `dwords` that ends exactly where readable memory ends.
class GuardedBuffer {
public:
    // Places the dwords flush against the boundary between two mapped pages, of which the second
    // loses all access. With a 4096-byte page, three dwords start at byte 4084 and a read of a
    // fourth faults at byte 4096. The stream must fit in one page, since the copy is laid out
    // backwards from the boundary.
    explicit GuardedBuffer(const std::vector<std::uint32_t>& dwords) {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + page, page, PROT_NONE);
        data = reinterpret_cast<std::uint32_t*>(base + page) - dwords.size();
        std::copy(dwords.begin(), dwords.end(), data);
        size = dwords.size();
    }
    ~GuardedBuffer() { munmap(base, 2 * page); }
    // The destructor unmaps the pages, so a copy sharing the same base would unmap them twice.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    // The span points into the mapping and dies with this object, so the buffer has to outlive the
    // processing of its stream.
    std::span<const std::uint32_t> Span() const { return {data, size}; }
    // Writable access lets a test patch in an address that is known only once the pages are
    // mapped.
    std::uint32_t* Data() { return data; }

private:
    std::size_t page = 0;
    char* base = nullptr;
    std::uint32_t* data = nullptr;
    std::size_t size = 0;
};

// Selects how RunStream submits a stream. A constant stream travels as the second argument of
// SubmitGfx, beside a harmless graphics stream.
enum class Queue { Graphics, Constant, Compute };

// The message is a substring looked for in the error output of the dying process. The name labels
// a failure, and the loop below also uses it to recognise the nested case.
struct MalformedCase {
    const char* name;
    Queue queue;
    std::vector<std::uint32_t> dwords;
    const char* message;
};

// Builds a type 3 header: type in the top two bits, body length minus one from bit 16, opcode from
// bit 8. Header(0x69, 2) gives 0xC0016900. The body length must be at least 1, because 0 would
// wrap and flood the upper bits. Nothing ties the claimed length to the dwords that follow, which
// lets a test write a header that lies.
std::uint32_t Header(std::uint32_t opcode, std::uint32_t body_dwords) {
    return (3u << 30) | ((body_dwords - 1) << 16) | (opcode << 8);
}

// The size is read before the insertion, so the header counts the body alone and the packet comes
// out one dword longer.
std::vector<std::uint32_t> Packet(std::uint32_t opcode, std::vector<std::uint32_t> body) {
    body.insert(body.begin(), Header(opcode, static_cast<std::uint32_t>(body.size())));
    return body;
}

std::vector<std::uint32_t> Concat(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs one stream on a fresh command processor and waits for it; the malformed ones never come back.
void RunStream(Queue queue, std::span<const std::uint32_t> dwords) {
    Liverpool liverpool;
    // Static, so these dwords stay valid even while the processor declared above is being
    // destroyed.
    static const std::vector<std::uint32_t> nop = Packet(0x10, {0});
    switch (queue) {
    case Queue::Graphics:
        liverpool.SubmitGfx(dwords, {});
        break;
    case Queue::Constant:
        liverpool.SubmitGfx(nop, dwords);
        break;
    case Queue::Compute: {
        // The queue keeps only the address of this value, so it must not live on the stack of this
        // call.
        static std::uint32_t read_pointer = 0;
        Liverpool::AscQueueInfo info;
        info.read_addr = &read_pointer;
        info.ring_size_dw = 0x10000;
        // SubmitAsc takes a number one above the slot index that Insert returns.
        liverpool.SubmitAsc(liverpool.asc_queues.Insert(info).index + 1, dwords);
        break;
    }
    }
    WaitIdle(liverpool);
}

// The body is one register offset followed by 81 zero values, 82 dwords in total.
std::vector<std::uint32_t> SetShReg81() {
    std::vector<std::uint32_t> body(82, 0);
    body[0] = 0x200;
    return Packet(0x76, body);
}

// The offset counts from the start of the context registers: 0x100 is the register read back as
// 0xA100 further down.
std::vector<std::uint32_t> SetContextReg(std::uint32_t offset, std::uint32_t values) {
    std::vector<std::uint32_t> body(values + 1, 0);
    body[0] = offset;
    return Packet(0x69, body);
}

TEST(MalformedStreams, StopWithTheirMessage) {
    static std::uint32_t target[8];
    const std::uint32_t lo = Lo(target), hi = Hi(target);
    const std::vector<std::uint32_t> wrong_type = {0x40000000};
    // The last body dword is the length of the called buffer, here the single dword of wrong_type.
    std::vector<std::uint32_t> nested_ib = Packet(0x3F, {0, 0, 1});  // address filled in per run below
    // The numbers in the messages follow from the dwords. 0x1234 is 4660 in decimal; 32 bytes at
    // 0xBFF0 would end at 0xC010, and 8 bytes at 0xBFFC at 0xC004, both beyond 0xC000; a body of
    // 2000 plus its header makes 2001 dwords.
    const std::vector<MalformedCase> cases = {
        {"type 0", Queue::Graphics, {0x00001234}, "Unimplemented PM4 type 0, base reg: 4660, size: 1"},
        {"type 1", Queue::Graphics, wrong_type, "Wrong PM4 type 1"},
        {"unknown opcode", Queue::Graphics, Packet(0x30, {0, 0, 0}), "Unknown PM4 type 3 opcode 0x30 with count 3"},
        {"set base index", Queue::Graphics, Packet(0x11, {2, 0, 0}), "Assertion Failed!"},
        {"81 compute values", Queue::Graphics, SetShReg81(), "Assertion Failed!"},
        {"eop interrupt 1 with data", Queue::Graphics, Packet(0x47, {0, lo, hi | (1u << 24) | (1u << 29), 0, 0}),
         "Assertion Failed!"},
        {"eop data select 5", Queue::Graphics, Packet(0x47, {0, lo, hi | (5u << 29), 0, 0}), "Unreachable code!"},
        {"eop interrupt 3", Queue::Graphics, Packet(0x47, {0, lo, hi | (3u << 24) | (1u << 29), 0, 0}),
         "Unreachable code!"},
        {"wait function 7", Queue::Graphics, Packet(0x3C, {0x17, lo, hi, 0, 0, 4}), "Unreachable code!"},
        {"wait on a register past the file", Queue::Graphics, Packet(0x3C, {0x03, 0xD000, 0, 0, 0, 4}),
         "WaitRegMem on register 0xd000, past the register file"},
        {"compute wait on a register past the file", Queue::Compute, Packet(0x3C, {0x03, 0xFFFF, 0, 0, 0, 4}),
         "WaitRegMem on register 0xffff, past the register file"},
        {"write data to registers", Queue::Graphics, Packet(0x37, {0x100, lo, hi, 1}), "Assertion Failed!"},
        {"write data to one address", Queue::Graphics, Packet(0x37, {0x10500, lo, hi, 1}), "Assertion Failed!"},
        {"colour hint missing", Queue::Graphics, Concat(SetContextReg(0x318, 11), Packet(0x10, {0, 0})),
         "NOP hint is missing in CB setup sequence"},
        {"colour hint past the end", Queue::Graphics, SetContextReg(0x318, 11),
         "NOP hint is missing in CB setup sequence"},
        {"depth hint missing", Queue::Graphics, SetContextReg(0x10, 8), "NOP hint is missing in DB setup sequence"},
        {"short fence packet", Queue::Graphics, Packet(0x47, {0}), "fewer than its 5 fields"},
        {"short draw", Queue::Graphics, Packet(0x27, {16}), "fewer than its 5 fields"},
        {"nested type 1", Queue::Graphics, nested_ib, "Wrong PM4 type 1"},
        {"constant type 2", Queue::Constant, {0x80000000}, "Invalid PM4 type 2"},
        {"constant unknown opcode", Queue::Constant, Packet(0x69, {0, 0}),
         "Unknown PM4 type 3 opcode 0x69 with count 2"},
        {"constant RAM write past the end", Queue::Constant, Packet(0x81, {0xBFF0, 1, 2, 3, 4, 5, 6, 7, 8}),
         "WriteConstRam of 32 bytes at constant RAM offset 0xbff0 runs past its 0xc000 bytes"},
        {"constant RAM dump past the end", Queue::Constant, Packet(0x83, {0xBFFC, 2, lo, hi}),
         "DumpConstRam of 8 bytes at constant RAM offset 0xbffc runs past its 0xc000 bytes"},
        {"compute type 0", Queue::Compute, {0x00000010}, "Invalid PM4 type 0"},
        {"compute wait on the engine", Queue::Compute, Packet(0x3C, {0x113, lo, hi, 0, 0, 4}), "Assertion Failed!"},
        {"compute context register", Queue::Compute, Packet(0x69, {0, 0}),
         "Unknown PM4 type 3 opcode 0x69 with count 2"},
        {"compute release without data", Queue::Compute, Packet(0x49, {0, 0, lo, hi, 0, 0}), "Unreachable code!"},
        {"compute 81 values", Queue::Compute, SetShReg81(), "Assertion Failed!"},
        {"compute packet over the straddle buffer", Queue::Compute, {Header(0x10, 2000), 0, 0},
         "compute packet of 2001 dwords cut by a submission's end exceeds the 1024-dword straddle buffer"},
    };
    // Declared outside the loop so that its address is still mapped when the nested case runs.
    GuardedBuffer nested_body(wrong_type);
    for (const MalformedCase& c : cases) {
        std::vector<std::uint32_t> dwords = c.dwords;
        // The match is by text: renaming the table entry alone would leave the call pointing at
        // address 0.
        if (std::string(c.name) == "nested type 1") {
            dwords[1] = Lo(nested_body.Span().data());
            dwords[2] = Hi(nested_body.Span().data());
        }
        GuardedBuffer buffer(dwords);
        // The stream runs in a child process, so its exit leaves this loop running. A stream that
        // returns normally fails the case.
        EXPECT_EXIT(RunStream(c.queue, buffer.Span()), testing::ExitedWithCode(23), testing::HasSubstr(c.message))
            << c.name;
    }
}

// An indirect buffer that calls itself stops at a bounded depth instead of exhausting the host stack.
TEST(MalformedStreams, SelfCallingIndirectBuffersStop) {
    const std::pair<Queue, std::uint32_t> cases[] = {
        {Queue::Graphics, 0x3F}, {Queue::Compute, 0x3F}, {Queue::Constant, 0x33}};
    for (const auto& [queue, opcode] : cases) {
        // The length 4 covers the whole packet, header included, so each call enters this same
        // packet again.
        GuardedBuffer buffer(Packet(opcode, {0, 0, 4}));
        buffer.Data()[1] = Lo(buffer.Data());
        buffer.Data()[2] = Hi(buffer.Data());
        EXPECT_EXIT(RunStream(queue, buffer.Span()), testing::ExitedWithCode(23),
                    testing::HasSubstr("indirect buffers nested deeper than 16 levels"))
            << opcode;
    }
}

// A packet that claims more dwords than its buffer holds ends the walk with an error line, never read; the next
// submission runs as usual.
TEST(MalformedStreams, APacketPastItsBufferEndsTheWalk) {
    // One processor serves both broken streams and the good one after them, in this process, which
    // shows that its state survives.
    Liverpool liverpool;
    static std::uint8_t zero_flag[4] = {};
    // The first header claims 40 body dwords where one follows. The second packet finds a zero
    // flag and skips 100 dwords where only the two of the filler packet remain.
    const std::vector<std::vector<std::uint32_t>> streams = {
        {Header(0x69, 40), 0x100},                                            // the body runs past the end
        Concat(Packet(0x22, {Lo(zero_flag), Hi(zero_flag), 100}), Packet(0x10, {0})),  // a skip past the end
    };
    for (const auto& dwords : streams) {
        GuardedBuffer buffer(dwords);
        liverpool.SubmitGfx(buffer.Span(), {});
        // The wait has to finish before the iteration ends, because the buffer is unmapped there.
        ASSERT_TRUE(WaitIdle(liverpool));
    }
    Stream after;
    after.Packet(PM4ItOpcode::SetContextReg, {0x100, 0x99});
    liverpool.SubmitGfx(after.Span(), {});
    ASSERT_TRUE(WaitIdle(liverpool));
    liverpool.SendCommand<true>([] {});
    EXPECT_EQ(liverpool.regs[0xA100], 0x99u);
}

// With copying on, a frame's command buffers must fit the reserved 2 MiB; SubmitDone rewinds the copies.
TEST(MalformedStreams, CopiedBuffersOutOfReservedSpaceStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the switch afresh
    // The variable must be set before the switches are read again, and both before the processor
    // is created.
    setenv("ZELTOR_COPY_GPU_BUFFERS", "1", 1);
    Common::RereadSwitches();
    // Each submission is 0x40000 dwords, or 1 MiB, so two fill the reserved space exactly and a
    // third in the same frame overflows it. Requiring the printed line as well as the error proves
    // that the exit came from the fifth submission and that SubmitDone had made room for the third
    // and fourth.
    EXPECT_EXIT(
        {
            Liverpool liverpool;
            liverpool.ReserveCopyBufferSpace();
            std::vector<std::uint32_t> big(0x40000, 0x80000000);  // 1 MiB of filler
            liverpool.SubmitGfx(big, {});
            liverpool.SubmitGfx(big, {});
            WaitIdle(liverpool);
            liverpool.SubmitDone();  // rewound: two more fit
            liverpool.SubmitGfx(big, {});
            liverpool.SubmitGfx(big, {});
            WaitIdle(liverpool);
            std::fprintf(stderr, "two frames fitted\n");
            liverpool.SubmitGfx(big, {});
            WaitIdle(liverpool);
        },
        testing::ExitedWithCode(23),
        testing::AllOf(testing::HasSubstr("two frames fitted"), testing::HasSubstr("dcb copy buffer out of reserved "
                                                                                   "space")));
    // Restores the switch for tests that run later in this process.
    unsetenv("ZELTOR_COPY_GPU_BUFFERS");
    Common::RereadSwitches();
}

}  // namespace
