// Submission, submit-done and the compute doorbells against the real command processor in its null-GPU
// configuration: what reaches the graphics queue (observed in the live register file), the default-state stream
// once per frame, the submission lock held by a busy submit-done until the GPU-idle interrupt, the argument errors
// that submit nothing, and the doorbells the library refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnm_compute_queues.h"
#include "core/libraries/gnmdriver/gnm_submission.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using namespace Libraries::GnmDriver;
using namespace std::chrono_literals;

// A context register the default-state stream sets to 0x2D, and one it leaves alone that the tests use as a marker.
constexpr std::uint32_t InitReg = 0xA2F9;
constexpr std::uint32_t InitRegDefault = 0x2D;
constexpr std::uint32_t MarkerReg = 0xA0C0;
// A persistent register outside the compute block (SPI_SHADER_USER_DATA_VS_0), written by the compute rings.
constexpr std::uint32_t RingReg = 0x2C4C;

constexpr std::uint32_t SetContextReg(std::uint32_t count) {
    return 0xC0006900 | ((count) << 16);
}

// A command buffer in host memory (the test process has no guest reservation; guest addresses are host ones).
struct Dcb {
    std::vector<std::uint32_t> dwords;
    Dcb& Set(std::uint32_t reg, std::uint32_t value) {
        dwords.insert(dwords.end(), {SetContextReg(1), reg - 0xA000, value});
        return *this;
    }
    std::uint32_t Bytes() const { return static_cast<std::uint32_t>(dwords.size() * 4); }
};

// Submitting through the library; 0 or its error code.
std::int32_t Submit(const std::vector<const Dcb*>& dcbs) {
    std::vector<const std::uint32_t*> addrs;
    std::vector<std::uint32_t> sizes;
    for (const Dcb* d : dcbs) {
        addrs.push_back(d->dwords.data());
        sizes.push_back(d->Bytes());
    }
    return sceGnmSubmitCommandBuffers(static_cast<std::uint32_t>(dcbs.size()), addrs.data(), sizes.data(), nullptr,
                                      nullptr);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Read on the command thread between packets, so the test never races the register writes.
std::uint32_t Reg(std::uint32_t reg) {
    std::uint32_t value = 0;
    liverpool->SendCommand<true>([&value, reg] { value = liverpool->regs[reg]; });
    return value;
}

// Everything queued on the graphics queue before this has run: a marker value submitted behind it has landed.
void DrainGfx() {
    static std::uint32_t marker = 0x100;
    ++marker;
    Dcb d;
    d.Set(MarkerReg, marker);
    liverpool->SubmitGfx(d.dwords, {});
    ASSERT_TRUE(WaitFor([] { return Reg(MarkerReg) == marker; })) << "the graphics queue did not drain";
    // The packet is still being read after its registers land; `d` must outlive that.
    ASSERT_TRUE(WaitFor([] { return liverpool->IsGpuIdle(); }));
}

// The command thread stops before static destruction takes down the state it signals (the interrupt controller, the
// library's condition variable).
class StopCommandProcessor : public testing::Environment {
public:
    void TearDown() override { liverpool.reset(); }
};
const auto* const stop_command_processor = testing::AddGlobalTestEnvironment(new StopCommandProcessor);

class Submission : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!liverpool) {
            liverpool = std::make_unique<AmdGpu::Liverpool>();
            Common::Singleton<Platform::IrqController>::Instance()->Register(Platform::InterruptId::GpuIdle,
                                                                              &ResetSubmissionLock, nullptr);
        }
    }
    void SetUp() override {
        // Every test starts a frame: the next submission sends the default-state stream.
        DrainGfx();
        ASSERT_TRUE(WaitFor([] { return liverpool->IsGpuIdle(); }));
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        ASSERT_TRUE(WaitFor([] { return sceGnmAreSubmitsAllowed() == 1; }));
    }
};

TEST_F(Submission, DefaultStateGoesFirstOncePerFrame) {
    Dcb set;
    set.Set(InitReg, 0x1234);
    ASSERT_EQ(Submit({&set}), 0);
    DrainGfx();
    EXPECT_EQ(Reg(InitReg), 0x1234u) << "the game's buffer runs after the default state";

    Dcb other;
    other.Set(MarkerReg, 7);
    ASSERT_EQ(Submit({&other}), 0);
    DrainGfx();
    EXPECT_EQ(Reg(InitReg), 0x1234u) << "a second submission in the frame resends no default state";

    ASSERT_TRUE(WaitFor([] { return liverpool->IsGpuIdle(); }));
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    ASSERT_EQ(Submit({&other}), 0);
    DrainGfx();
    EXPECT_EQ(Reg(InitReg), InitRegDefault) << "the first submission after submit-done resends it";
}

TEST_F(Submission, SizesAreTruncatedToDwordsAndEveryBufferRuns) {
    Dcb a, b;
    a.Set(InitReg, 0x55);
    b.Set(MarkerReg, 0x66);
    const std::uint32_t* addrs[] = {a.dwords.data(), b.dwords.data()};
    // Three bytes over a's last dword are dropped; b carries an empty CCB array beside it.
    std::uint32_t sizes[] = {a.Bytes() + 3, b.Bytes()};
    const std::uint32_t* ccbs[] = {nullptr, nullptr};
    ASSERT_EQ(sceGnmSubmitCommandBuffers(2, addrs, sizes, ccbs, nullptr), 0);
    ASSERT_TRUE(WaitFor([] { return Reg(MarkerReg) == 0x66 && liverpool->IsGpuIdle(); }));
    EXPECT_EQ(Reg(InitReg), 0x55u);
}

TEST_F(Submission, BadArgumentsSubmitNothing) {
    Dcb good;
    good.Set(InitReg, 0x77);
    const std::uint32_t* addrs[] = {good.dwords.data(), good.dwords.data()};
    std::uint32_t* flip_addrs[] = {good.dwords.data(), good.dwords.data()};
    std::uint32_t ok_sizes[] = {good.Bytes(), good.Bytes()};
    std::uint32_t null_second[] = {good.Bytes(), 0};
    std::uint32_t too_big[] = {good.Bytes(), MaxCommandBufferBytes + 1};
    std::uint32_t ccb_too_big[] = {0, MaxCommandBufferBytes + 1};
    const std::uint32_t* ccbs[] = {nullptr, nullptr};
    std::uint32_t* flip_ccbs[] = {nullptr, nullptr};

    struct Case {
        const char* name;
        std::uint32_t count;
        bool null_addrs;
        std::uint32_t* sizes;
        bool ccb_array;
        std::uint32_t* ccb_sizes;
    };
    const Case cases[] = {
        {"null DCB addresses", 2, true, ok_sizes, false, nullptr},
        {"null DCB sizes", 2, false, nullptr, false, nullptr},
        {"CCB sizes without CCB addresses", 2, false, ok_sizes, false, ok_sizes},
        {"a DCB of size 0", 2, false, null_second, false, nullptr},
        {"a DCB above (2^20)-1 dwords", 2, false, too_big, false, nullptr},
        {"a CCB above (2^20)-1 dwords", 2, false, ok_sizes, true, ccb_too_big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sceGnmSubmitCommandBuffers(c.count, c.null_addrs ? nullptr : addrs, c.sizes,
                                             c.ccb_array ? ccbs : nullptr, c.ccb_sizes),
                  ErrorBadSubmission);
        EXPECT_EQ(sceGnmSubmitAndFlipCommandBuffers(c.count, c.null_addrs ? nullptr : flip_addrs, c.sizes,
                                                    c.ccb_array ? flip_ccbs : nullptr, c.ccb_sizes, 1, 0, 1, 0),
                  ErrorBadSubmission);
    }
    // A flip needs a last DCB to carry it.
    EXPECT_EQ(sceGnmSubmitAndFlipCommandBuffers(0, flip_addrs, ok_sizes, nullptr, nullptr, 1, 0, 1, 0),
              ErrorBadSubmission);

    DrainGfx();
    EXPECT_NE(Reg(InitReg), 0x77u) << "a refused call submitted its first buffer";
    EXPECT_NE(Reg(InitReg), InitRegDefault) << "a refused call sent the default state";

    // Count 0 submits only the default state.
    EXPECT_EQ(sceGnmSubmitCommandBuffers(0, addrs, ok_sizes, nullptr, nullptr), 0);
    DrainGfx();
    EXPECT_EQ(Reg(InitReg), InitRegDefault);
}

TEST_F(Submission, LargestBufferIsAccepted) {
    // (2^20) - 1 dwords of 3-dword Nops, the last packet a register write.
    Dcb big;
    big.dwords.resize(MaxCommandBufferBytes / 4);
    for (std::size_t i = 0; i < big.dwords.size(); i += 3)
        big.dwords[i] = 0xC0011000;
    big.dwords.resize(big.dwords.size() - 3);
    big.Set(InitReg, 0xB16);
    ASSERT_EQ(big.Bytes(), MaxCommandBufferBytes);
    ASSERT_EQ(Submit({&big}), 0);
    DrainGfx();
    EXPECT_EQ(Reg(InitReg), 0xB16u);
}

TEST_F(Submission, BusySubmitDoneHoldsSubmissionsUntilTheIdleInterrupt) {
    // A buffer that waits on a label keeps the GPU busy across submit-done.
    alignas(8) static std::uint32_t label = 0;
    std::atomic_ref<std::uint32_t>(label).store(0);
    const auto addr = reinterpret_cast<std::uint64_t>(&label);
    Dcb wait;
    wait.dwords = {0xC0053C00, 0x13 /* memory, equal */, static_cast<std::uint32_t>(addr),
                   static_cast<std::uint32_t>(addr >> 32), 1, 0xFFFFFFFF, 10};
    ASSERT_EQ(Submit({&wait}), 0);
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);

    std::atomic<bool> submitted{false};
    Dcb d;  // the command processor reads it after the call returns
    d.Set(InitReg, 0x99);
    std::thread submitter([&] {
        EXPECT_EQ(Submit({&d}), 0);
        submitted = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(submitted) << "a submission went through while submit-done held them back";

    std::atomic_ref<std::uint32_t>(label).store(1);
    EXPECT_TRUE(WaitFor([&] { return submitted.load(); })) << "the GPU-idle interrupt never released the submitter";
    submitter.join();
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    DrainGfx();
    EXPECT_EQ(Reg(InitReg), 0x99u);
}

// The lock is set by submit-done and cleared by the interrupt on other threads while submitters wait on it; many
// rounds of that must neither lose a wake-up nor let a submitter through a held lock.
TEST_F(Submission, SubmissionLockUnderContention) {
    constexpr int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        alignas(8) static std::uint32_t label;
        std::atomic_ref<std::uint32_t>(label).store(0);
        const auto addr = reinterpret_cast<std::uint64_t>(&label);
        Dcb wait;
        wait.dwords = {0xC0053C00, 0x13, static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(addr >> 32), 1,
                       0xFFFFFFFF, 10};
        ASSERT_EQ(Submit({&wait}), 0);
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        std::vector<std::thread> threads;
        std::atomic<int> through{0};
        Dcb d;
        d.Set(MarkerReg, 0x42);
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                EXPECT_EQ(Submit({&d}), 0);
                through.fetch_add(1);
            });
        }
        std::atomic_ref<std::uint32_t>(label).store(1);
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(through.load(), 3) << "round " << i;
        DrainGfx();
        ASSERT_TRUE(WaitFor([] { return liverpool->IsGpuIdle(); }));
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        ASSERT_TRUE(WaitFor([] { return sceGnmAreSubmitsAllowed() == 1; })) << "round " << i;
    }
}

// Placeholders the library cannot patch stop the process before anything is flipped or submitted; a last buffer too
// short to hold one stops it too, without reading in front of the buffer.
TEST_F(Submission, UnpatchablePlaceholdersStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the command processor's thread runs
    struct Case {
        const char* name;
        std::uint32_t dwords;  // of the last DCB, which ends with the placeholder when it is 64 or more
        std::uint32_t header, kind, label;
        std::uint32_t index;
        const char* message;
    };
    const Case cases[] = {
        {"no placeholder", 80, 0xC03D1000, FlipKindPlain, 0, 0, "Can't find `prepareFlip` packet"},
        {"buffer shorter than a placeholder", 63, FlipPlaceholderHeader, FlipKindPlain, 0, 0,
         "Can't find `prepareFlip` packet"},
        {"label not dword aligned", 64, FlipPlaceholderHeader, FlipKindLabel, 0x1002, 0, "Invalid flip packet"},
        {"display buffer index -1", 64, FlipPlaceholderHeader, FlipKindPlain, 0, 0xFFFFFFFF, "Invalid VO buffer index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dword in front of the buffer and its first dword read like a placeholder, so that a placeholder
        // taken from before a short buffer would pass the checks.
        std::vector<std::uint32_t> memory(64 + c.dwords, 0);
        std::uint32_t* dcb = memory.data() + 64;
        dcb[-1] = FlipPlaceholderHeader;
        dcb[0] = FlipKindPlain;
        if (c.dwords >= 64) {
            std::uint32_t* p = dcb + c.dwords - 64;
            p[0] = c.header;
            p[1] = c.kind;
            p[2] = c.label;
        }
        std::uint32_t* addrs[] = {dcb};
        std::uint32_t sizes[] = {c.dwords * 4};
        EXPECT_EXIT(sceGnmSubmitAndFlipCommandBuffers(1, addrs, sizes, nullptr, nullptr, 1, c.index, 1, 0),
                    testing::ExitedWithCode(23), std::string("Assertion Failed!\n") + c.message);
    }
}

// ---- Compute queues ----

constexpr std::uint32_t RingDwords = 1024;

// A ring of SetShReg packets, packet k setting RingReg to k + 1 (3 dwords each, so doorbells at
// multiples of 3 end on a packet boundary; the ring's last dword is never submitted).
struct Ring {
    alignas(256) std::array<std::uint32_t, RingDwords> dwords{};
    alignas(4) std::uint32_t read_ptr = 0xDEAD;
    Ring() {
        for (std::uint32_t k = 0; k + 3 <= RingDwords - 1; k += 3) {
            dwords[k] = 0xC0017602;
            dwords[k + 1] = RingReg - 0x2C00;
            dwords[k + 2] = k / 3 + 1;
        }
    }
    std::uint64_t Base() const { return reinterpret_cast<std::uint64_t>(dwords.data()); }
};

class ComputeQueues : public Submission {};

TEST_F(ComputeQueues, MappingChecksInOrder) {
    Ring ring;
    struct Case {
        const char* name;
        std::uint32_t pipe, queue;
        std::uint64_t base;
        std::uint32_t size;
        std::uint32_t* read_ptr;
        std::int32_t result;
    };
    auto* misaligned = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uintptr_t>(&ring.read_ptr) + 2);
    const Case cases[] = {
        {"pipe 7", 7, 8, ring.Base() + 0x80, 1000, misaligned, ErrorBadPipeId},
        {"queue 8", 6, 8, ring.Base() + 0x80, 1000, misaligned, ErrorBadQueueId},
        {"ring base ending in 0x80", 6, 7, ring.Base() + 0x80, 1000, misaligned, ErrorBadRingBase},
        {"ring of 1000 dwords", 6, 7, ring.Base(), 1000, misaligned, ErrorBadRingSize},
        {"ring of 0 dwords", 6, 7, ring.Base(), 0, misaligned, ErrorBadRingSize},
        {"read pointer not dword aligned", 6, 7, ring.Base(), 1024, misaligned, ErrorBadReadPointer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sceGnmMapComputeQueue(c.pipe, c.queue, c.base, c.size, c.read_ptr), c.result) << c.name;

    const std::int32_t vqid = sceGnmMapComputeQueueWithPriority(6, 7, ring.Base(), 1024, &ring.read_ptr, 3);
    EXPECT_GE(vqid, 1);
    EXPECT_EQ(ring.read_ptr, 0u);
    sceGnmUnmapComputeQueue(static_cast<std::uint32_t>(vqid));
}

TEST_F(ComputeQueues, DoorbellsSubmitTheNewlyWrittenPart) {
    Ring ring;
    const auto vqid = static_cast<std::uint32_t>(sceGnmMapComputeQueue(0, 0, ring.Base(), RingDwords, &ring.read_ptr));
    ASSERT_GE(vqid, 1u);
    sceGnmDingDong(vqid, 300);  // packets 0 to 99
    EXPECT_TRUE(WaitFor([] { return Reg(RingReg) == 100; })) << Reg(RingReg);
    EXPECT_EQ(asc_next_offs_dw[vqid - 1], 300u);
    sceGnmDingDongForWorkload(vqid, 600, 0);  // packets 100 to 199
    EXPECT_TRUE(WaitFor([] { return Reg(RingReg) == 200 && liverpool->IsGpuIdle(); })) << Reg(RingReg);
    sceGnmUnmapComputeQueue(vqid);
}

// Doorbells on queue ids outside 1 to 56, on unmapped queues or past the ring's end touch nothing.
TEST_F(ComputeQueues, RefusedDoorbells) {
    Ring ring;
    const auto vqid = static_cast<std::uint32_t>(sceGnmMapComputeQueue(0, 0, ring.Base(), RingDwords, &ring.read_ptr));
    ASSERT_GE(vqid, 1u);
    const auto offsets = asc_next_offs_dw;
    const std::uint32_t user_data = Reg(RingReg);
    for (std::uint32_t bad : {0u, 57u, 1000u, 0xFFFFFFFFu, vqid + 1})
        sceGnmDingDong(bad, 30);
    sceGnmDingDong(vqid, RingDwords + 3);
    EXPECT_EQ(asc_next_offs_dw, offsets);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Reg(RingReg), user_data) << "a refused doorbell submitted ring work";
    sceGnmUnmapComputeQueue(vqid);
    sceGnmDingDong(vqid, 30);  // unmapped now
    EXPECT_EQ(asc_next_offs_dw, offsets);
}

// At most 56 queues are live, so every vqid stays within the 56 offsets; a freed slot is mapped again from offset 0.
TEST_F(ComputeQueues, FiftySeventhMappingIsRefused) {
    Ring ring;
    std::vector<std::uint32_t> vqids;
    std::int32_t result = 0;
    while ((result = sceGnmMapComputeQueue(1, 1, ring.Base(), RingDwords, &ring.read_ptr)) > 0)
        vqids.push_back(static_cast<std::uint32_t>(result));
    EXPECT_EQ(result, ErrorBadQueueId);
    EXPECT_EQ(liverpool->asc_queues.Size(), AmdGpu::NumVirtualAscQueues);
    for (std::uint32_t v : vqids)
        EXPECT_LE(v, AmdGpu::NumVirtualAscQueues);

    const std::uint32_t reused = vqids.back();
    sceGnmDingDong(reused, 30);
    EXPECT_EQ(asc_next_offs_dw[reused - 1], 30u);
    // The queue's work must retire before its slot is mapped again; the ring lives on this test's stack.
    EXPECT_TRUE(WaitFor([] { return Reg(RingReg) == 10 && liverpool->IsGpuIdle(); }));
    sceGnmUnmapComputeQueue(reused);
    EXPECT_EQ(sceGnmMapComputeQueue(1, 1, ring.Base(), 64, &ring.read_ptr), static_cast<std::int32_t>(reused));
    EXPECT_EQ(asc_next_offs_dw[reused - 1], 0u) << "a new mapping continues from an old offset";
    for (std::uint32_t v : vqids)
        sceGnmUnmapComputeQueue(v);
}

}  // namespace
