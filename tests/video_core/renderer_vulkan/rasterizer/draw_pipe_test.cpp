// The draw pipe's ring and both of its stages, with a host that records what stage B replays. No device: these
// tests also run under ThreadSanitizer.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "common/switches.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace Vulkan {
namespace {

using Common::OptimizationBits::kNoDrawPipe;
using Common::OptimizationBits::kNoPipedEventsBit;
using Common::OptimizationBits::kPipeFilteredDraws;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Releases the consumer from inside a packet: a gate that a callback waits at until the test opens it.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> reached{false};
    void Pass() {
        reached.store(true);
        while (!open.load())
            std::this_thread::yield();
    }
    void WaitReached() const {
        while (!reached.load())
            std::this_thread::yield();
    }
};

// The ring alone: every packet's first 8 bytes carry its sequence number and its last byte a check value.
struct RingLog {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, const uint8_t*>> packets;  // sequence, payload address
    std::vector<uint32_t> sizes;
    bool bad_tail = false;
    Gate* gate = nullptr;

    static void Run(void* user, const uint8_t* payload, uint32_t bytes) {
        auto& log = *static_cast<RingLog*>(user);
        if (log.gate != nullptr)
            log.gate->Pass();
        uint64_t sequence = 0;
        std::memcpy(&sequence, payload, sizeof(sequence));
        std::lock_guard lock{log.mutex};
        log.packets.emplace_back(sequence, payload);
        log.sizes.push_back(bytes);
        log.bad_tail |= payload[bytes - 1] != static_cast<uint8_t>(sequence * 7 + 1);
    }
};

void Post(DrawPipe& pipe, uint64_t sequence, uint32_t bytes) {
    uint8_t* const payload = pipe.Begin(bytes);
    std::memcpy(payload, &sequence, sizeof(sequence));
    payload[bytes - 1] = static_cast<uint8_t>(sequence * 7 + 1);
    pipe.Publish(bytes);
}

// Packets that end exactly at the end of the ring are placed there and the next starts the next lap without a wrap
// marker; one that does not fit writes the marker and starts the next lap; the consumer reads both in order.
TEST(DrawPipeRing, ExactFitAndWrap) {
    constexpr uint32_t kLargest = kDrawPipeMaxPacketBytes - 8;  // a packet of exactly 4 MiB
    struct Case {
        const char* name;
        std::vector<uint32_t> payloads;
        uint64_t last_start;  // ring position of the last packet
    };
    const Case cases[] = {
        {"exact fit", {kLargest, kLargest, kLargest, kLargest, 100}, 16 * kMiB},
        {"wrap", {kLargest, kLargest, kLargest, 1024, kLargest}, 16 * kMiB},
        {"small after wrap", {kLargest, kLargest, kLargest, 1024, kLargest, 1024}, 20 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingLog log;
        uint64_t last_start = 0;
        {
            DrawPipe pipe{&RingLog::Run, &log};
            for (size_t i = 0; i < c.payloads.size(); ++i) {
                if (i + 1 == c.payloads.size()) {
                    // Where the last packet goes: a wrap moves the write position before Begin returns.
                    uint8_t* const payload = pipe.Begin(c.payloads[i]);
                    last_start = pipe.WritePosition();
                    const uint64_t sequence = i;
                    std::memcpy(payload, &sequence, sizeof(sequence));
                    payload[c.payloads[i] - 1] = static_cast<uint8_t>(sequence * 7 + 1);
                    pipe.Publish(c.payloads[i]);
                } else {
                    Post(pipe, i, c.payloads[i]);
                }
            }
            pipe.Wait(kDrainDraw, false);
        }
        EXPECT_EQ(last_start, c.last_start);
        ASSERT_EQ(log.packets.size(), c.payloads.size());
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            EXPECT_EQ(log.packets[i].first, i);
            EXPECT_EQ(log.sizes[i], c.payloads[i]);
        }
        EXPECT_FALSE(log.bad_tail);
        // A packet at a lap's start sits where the first packet did.
        if (c.last_start % kDrawPipeRingBytes == 0) {
            EXPECT_EQ(log.packets.back().second, log.packets.front().second);
        }
    }
}

TEST(DrawPipeRingDeathTest, PacketOverFourMiBEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto oversized = [] {
        RingLog log;
        DrawPipe pipe{&RingLog::Run, &log};
        pipe.Begin(kDrawPipeMaxPacketBytes - 7);
    };
    EXPECT_EXIT(oversized(), testing::ExitedWithCode(23), "");
}

// A drain waits until the consumer has run every packet and counts itself under its reason and under the file and
// line it was called from; an idle pipe counts nothing.
TEST(DrawPipeRing, DrainWaitsForTheConsumer) {
    Gate gate;
    RingLog log;
    log.gate = &gate;
    DrawPipe pipe{&RingLog::Run, &log};
    pipe.Wait(kDrainDraw, false);
    EXPECT_EQ(pipe.drains, 0u);

    Post(pipe, 0, 64);
    gate.WaitReached();
    std::atomic<bool> drained{false};
    uint32_t wait_line = 0;
    std::thread producer_side([&] {
        wait_line = __LINE__ + 1;
        pipe.Wait(kDrainDraw, true);
        drained.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(drained.load());
    gate.open.store(true);
    producer_side.join();
    EXPECT_TRUE(drained.load());
    EXPECT_FALSE(pipe.HasPending());
    EXPECT_EQ(pipe.drains, 1u);
    EXPECT_EQ(pipe.drains_by_reason[kDrainDraw], 1u);
    ASSERT_EQ(pipe.drain_sites.size(), 1u);
    EXPECT_EQ(pipe.drain_sites.begin()->first, "draw_pipe_test.cpp");
    ASSERT_EQ(pipe.drain_sites.begin()->second.size(), 1u);
    EXPECT_EQ(pipe.drain_sites.begin()->second.begin()->first, wait_line);
    EXPECT_EQ(log.packets.size(), 1u);
}

// A consumer that went to sleep is woken by the next publication.
TEST(DrawPipeRing, SleepingConsumerWakes) {
    RingLog log;
    DrawPipe pipe{&RingLog::Run, &log};
    for (uint64_t i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // well past the spin before sleeping
        Post(pipe, i, 200);
        pipe.Wait(kDrainDraw, false);
    }
    EXPECT_EQ(log.packets.size(), 3u);
}

TEST(DrawPipeRing, ReasonNamesAndSpinTime) {
    EXPECT_STREQ(DrainReasonName(256), "ConstRam");
    EXPECT_STREQ(DrainReasonName(259), "submission end");
    EXPECT_STREQ(DrainReasonName(400), "rasterizer");
    EXPECT_STREQ(DrainReasonName(0x3C), "WaitRegMem");
    const struct {
        const char* value;
        uint32_t processors;
        uint32_t spin;
    } cases[] = {{nullptr, 4, 50}, {nullptr, 11, 50}, {nullptr, 12, 200}, {"-5", 4, 0}, {"75", 64, 75}};
    for (const auto& c : cases)
        EXPECT_EQ(PipeSpinMicros(c.value, c.processors), c.spin) << (c.value ? c.value : "unset");
}

// Writes are pending until the packet that performs them has run; touching ranges merge.
TEST(PendingWrites, CountUntilTheirPacketHasRun) {
    PendingWrites writes;
    writes.Note(0x1000, 0x100, 512);
    writes.Note(0x1100, 0x100, 640);  // touches the first: one entry, position of the later packet
    EXPECT_EQ(writes.Size(), 1u);
    EXPECT_TRUE(writes.Overlaps(0x1000, 4, 512));
    EXPECT_FALSE(writes.Overlaps(0x1000, 4, 640));
    EXPECT_FALSE(writes.Overlaps(0x1200, 4, 0));   // beyond the largest end
    EXPECT_FALSE(writes.Overlaps(0x0F00, 0x100, 0));  // ends at the smallest begin

    // Noted while its packet is still packed: pending until the packet's end, which publishing fills in.
    writes.Note(0x8000, 16, PendingWrites::kUnpublished);
    EXPECT_TRUE(writes.Overlaps(0x8000, 16, 1 << 30));
    writes.Publish(704);
    EXPECT_TRUE(writes.Overlaps(0x8000, 16, 640));  // the consumer stands at this packet's start
    EXPECT_FALSE(writes.Overlaps(0x8000, 16, 704));

    // Every 64th call drops what the consumer has passed.
    for (int i = 0; i < 64; ++i)
        writes.Overlaps(0x8000, 16, 704);
    EXPECT_EQ(writes.Size(), 0u);
}

// A host that logs what stage B replays, in order, and checks the register copy against the live file of the time
// of posting.
class LogHost : public DrawPipeHost {
public:
    struct Record {
        uint32_t kind;
        uint32_t index_offset;
        uint32_t reg;        // the replayed copy's value of `watched`
        uint32_t user_word;  // the first user-data word the stage's Info gives on stage B
        uint32_t flat_word;
        uint32_t rings;
    };

    bool OnCommandThread() const override { return std::this_thread::get_id() == command_thread; }
    const AmdGpu::Regs& LiveRegs() const override { return live; }
    AmdGpu::RegDirty& LiveDirty() override { return dirty; }
    std::array<uint32_t, 9> LiveExtents() const override { return extents; }
    uint64_t ConstantRingHead() const override { return ring_head; }
    void CollectRingBindings(const Shader::Info& info, const PreparedDraw*, RingBindingList& out) override {
        for (uint32_t i = 0; i < rings_per_stage; ++i)
            out.push_back({i, 16, 256 * i, 0x5000 + i});
        if (written_buffer != 0)
            stages->NotePendingGpuWrite(written_buffer, 64);
        (void)info;
    }
    std::shared_ptr<const void> CurrentSubmission() override { return submission; }

    void RecordPacket(const DrawPacketView& packet) override {
        if (gate != nullptr && packet.index_offset == gated_offset)
            gate->Pass();
        if (throw_at == packet.index_offset)
            throw std::bad_alloc();
        Record record{packet.kind, packet.index_offset, (*packet.regs)[watched], 0, 0, 0};
        if (!packet.ring_stages.empty()) {
            const Shader::Info& info = *packet.ring_stages[0].info;
            record.user_word = info.CurrentUserData()[0];
            record.flat_word = info.CurrentFlatUserData()[1];
            record.rings = packet.ring_stages[0].count;
            for (uint32_t i = 0; i < record.rings; ++i)
                bad_ring |= packet.ring_stages[0].bindings[i].address != 0x5000 + i;
        }
        extents_seen = packet.extents[8];
        if (keep_log)
            log.push_back(record);
        ++recorded;
    }
    void OnCommandFailed(const char* what) override {
        failures.push_back(what);
        snapshots_after_failure = Shader::Info::ud_snapshots.size();
    }
    void RetireRing(uint64_t head) override { last_ring_head = head; }

    std::thread::id command_thread = std::this_thread::get_id();
    AmdGpu::Regs live{};
    AmdGpu::RegDirty dirty{};
    std::array<uint32_t, 9> extents{};
    uint64_t ring_head = 0;
    uint32_t rings_per_stage = 0;
    uint64_t written_buffer = 0;
    std::shared_ptr<const void> submission;
    DrawPipeStages* stages = nullptr;
    Gate* gate = nullptr;
    uint32_t gated_offset = ~0u;
    uint32_t throw_at = ~0u;
    uint32_t watched = 0xA100;
    bool keep_log = true;

    // Written on stage B, read after a drain.
    std::vector<Record> log;
    std::vector<std::string> failures;
    size_t snapshots_after_failure = 99;
    std::atomic<uint64_t> recorded{0};
    uint64_t last_ring_head = 0;
    uint32_t extents_seen = 0;
    bool bad_ring = false;
    std::vector<int> order;  // draws (their index offsets) and in-order callbacks (negative), as stage B ran them
};

Rasterizer& Target(LogHost& host) {
    return *reinterpret_cast<Rasterizer*>(&host);
}

void LogCallback(Rasterizer& rasterizer, const uint8_t* data) {
    int value = 0;
    std::memcpy(&value, data, sizeof(value));
    reinterpret_cast<LogHost&>(rasterizer).order.push_back(value);
}

class DrawPipeStagesTest : public testing::Test {
protected:
    void SetUp() override {
        host.live.SetDefaults();
        host.stages = &stages;
    }
    void TearDown() override { Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr); }

    // A graphics draw with one stage.
    void Draw(uint32_t index_offset, const Shader::Info* info = nullptr) {
        const Shader::Info* list[] = {info};
        const int pipeline = 0;
        DrawPost post;
        post.pipeline = &pipeline;
        post.stages = info != nullptr ? std::span<const Shader::Info* const>{list} : std::span<const Shader::Info* const>{};
        post.index_offset = index_offset;
        post.indexed = true;
        stages.PostDraw(post);
    }
    void SetReg(uint32_t reg, uint32_t value) {
        host.live[reg] = value;
        host.dirty.SetReg(reg);
    }
    void Drain() { stages.DrainDrawPipe(kDrainDraw); }

    LogHost host;
    DrawPipeStages stages{host, Target(host), 0};
};

// Stage B replays each packet on its own register copy (changed blocks only, a reset first) and sees each stage's
// user data as it was when the draw was posted, whatever the producer changed since.
TEST_F(DrawPipeStagesTest, ReplaysRegistersAndUserDataOfEachPacket) {
    std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{};
    Shader::Info info{Shader::HwStage::Vertex, Shader::SwStage::Vertex, {user_data, code, 0x1234}};
    info.flat_user_data.assign(20, 0);
    host.rings_per_stage = 3;
    const struct {
        uint32_t value;
        bool reset;
    } steps[] = {{7, false}, {8, false}, {0, true}, {9, false}};
    for (uint32_t i = 0; i < std::size(steps); ++i) {
        if (steps[i].reset) {
            host.live.SetDefaults();
            host.dirty.Clear();
            host.dirty.all = true;
        } else {
            SetReg(host.watched, steps[i].value);
        }
        user_data[0] = 100 + i;
        info.flat_user_data[1] = 200 + i;
        host.extents[8] = 300 + i;
        host.ring_head = 400 + i;
        Draw(i, &info);
        user_data[0] = 0xDEAD;  // overwritten before stage B records
        info.flat_user_data[1] = 0xDEAD;
    }
    Drain();
    ASSERT_EQ(host.log.size(), std::size(steps));
    AmdGpu::Regs defaults;
    defaults.SetDefaults();
    for (uint32_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.log[i].kind, DrawPacketView::Draw);
        EXPECT_EQ(host.log[i].reg, steps[i].reset ? defaults[host.watched] : steps[i].value);
        EXPECT_EQ(host.log[i].user_word, 100 + i);
        EXPECT_EQ(host.log[i].flat_word, 200 + i);
        EXPECT_EQ(host.log[i].rings, 3u);
    }
    EXPECT_FALSE(host.bad_ring);
    EXPECT_EQ(host.extents_seen, 303u);
    EXPECT_EQ(host.last_ring_head, 403u);
    EXPECT_FALSE(host.dirty.Any());
}

// Each packet kind reaches the host as the kind it was posted as, with its compute block or indirect record.
TEST_F(DrawPipeStagesTest, KindsFromWhatIsPosted) {
    const int pipeline = 0;
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> compute{};
    const IndirectDrawArgs indirect{0x1000, 0, 16, 1};
    const struct {
        const void* pipeline;
        bool compute;
        bool indirect;
        uint32_t kind;
    } cases[] = {{&pipeline, false, false, DrawPacketView::Draw},
                 {nullptr, false, false, DrawPacketView::FilteredDraw},
                 {&pipeline, false, true, DrawPacketView::IndirectDraw},
                 {&pipeline, true, false, DrawPacketView::Dispatch},
                 {&pipeline, true, true, DrawPacketView::IndirectDispatch}};
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        DrawPost post;
        post.pipeline = cases[i].pipeline;
        post.index_offset = i;
        post.compute = cases[i].compute ? &compute : nullptr;
        post.indirect = cases[i].indirect ? &indirect : nullptr;
        compute[0] = i;
        stages.PostDraw(post);
    }
    Drain();
    ASSERT_EQ(host.log.size(), std::size(cases));
    for (uint32_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(host.log[i].kind, cases[i].kind) << i;
}

// Fences and other host operations posted with RunInOrder run between the draws they were posted between; with
// their mask bit switched off they drain and run at once.
TEST_F(DrawPipeStagesTest, InOrderCallbacksKeepTheirPlaceAmongDraws) {
    host.keep_log = false;
    for (int i = 0; i < 100; ++i) {
        Draw(static_cast<uint32_t>(i));
        const int fence = -(i + 1);
        EXPECT_TRUE(stages.RunInOrder(&LogCallback, &fence, sizeof(fence), kNoPipedEventsBit));
    }
    Drain();
    ASSERT_EQ(host.order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(host.order[i], -(i + 1));
    EXPECT_EQ(host.recorded.load(), 100u);

    static std::atomic<uint64_t> mask{0};
    mask = kNoPipedEventsBit;
    Common::GuestMemory::SetDisabledOptimizationsQuery([] { return mask.load(); });
    Gate gate;
    host.gate = &gate;
    host.gated_offset = 500;
    Draw(500);
    gate.WaitReached();
    std::thread open([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gate.open.store(true);
    });
    const int fence = -1000;
    EXPECT_FALSE(stages.RunInOrder(&LogCallback, &fence, sizeof(fence), kNoPipedEventsBit));
    // Ran here, after the drain let the gated draw finish.
    EXPECT_EQ(host.recorded.load(), 101u);
    EXPECT_EQ(host.order.back(), -1000);
    open.join();
    EXPECT_TRUE(stages.RunInOrder(&LogCallback, &fence, sizeof(fence), kPipeFilteredDraws));
    mask = kNoDrawPipe;  // the draw pipe itself switched off
    EXPECT_FALSE(stages.RunInOrder(&LogCallback, &fence, sizeof(fence), kPipeFilteredDraws));
}

// A buffer that a posted draw writes is pending until that draw's own packet has run. The write is noted while the
// draw is packed, before its packet exists: stamped with the write position of that moment it would stop counting
// as soon as the previous packet finished, and a read in between would take stale guest memory.
TEST_F(DrawPipeStagesTest, PendingWriteCountsUntilItsOwnPacketHasRun) {
    Gate first;
    Gate second;
    host.gate = &first;
    host.gated_offset = 1;
    Draw(1);
    first.WaitReached();
    std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{};
    const Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, {user_data, code, 1}};
    host.written_buffer = 0x40000;
    Draw(2, &info);  // writes the buffer
    host.written_buffer = 0;
    EXPECT_TRUE(stages.PendingWriteOverlaps(0x40000, 4));

    host.gate = &second;
    host.gated_offset = 2;
    first.open.store(true);
    second.WaitReached();
    // The consumer stands at the start of the writing draw's packet.
    EXPECT_TRUE(stages.PendingWriteOverlaps(0x40000, 4));
    EXPECT_FALSE(stages.PendingWriteOverlaps(0x50000, 4));
    second.open.store(true);
    Drain();
    EXPECT_FALSE(stages.PendingWriteOverlaps(0x40000, 4));
}

// An exception while recording on stage B, capacity errors included, reaches OnCommandFailed; the packet's
// snapshots are gone and the next draw records.
TEST_F(DrawPipeStagesTest, ExceptionOnTheRecordingThreadIsAFailedCommand) {
    std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{};
    Shader::Info info{Shader::HwStage::Fragment, Shader::SwStage::Fragment, {user_data, code, 1}};
    info.flat_user_data.assign(4, 0);
    host.throw_at = 1;
    Draw(1, &info);
    Draw(3, &info);
    Drain();
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.snapshots_after_failure, 0u);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].index_offset, 3u);

    RingBindingList list;
    for (uint32_t i = 0; i < kRingBindingsPerStage; ++i)
        list.push_back({});
    EXPECT_THROW(list.push_back({}), std::bad_alloc);  // the capacity error the command wrapper reports
}

// With verification every packet carries the live file; a register changed without its dirty block is reported,
// at most 32 times.
TEST_F(DrawPipeStagesTest, VerificationReportsAStaleCopyAtMost32Times) {
    LogHost verify_host;
    verify_host.live.SetDefaults();
    DrawPipeStages verified{verify_host, Target(verify_host), 1};
    verify_host.stages = &verified;
    DrawPost post;
    verified.PostDraw(post);
    for (uint32_t i = 0; i < 40; ++i) {
        verify_host.live[0xA200] = i + 1;  // no dirty bit: the copy keeps the old value
        verified.PostDraw(post);
    }
    verified.DrainDrawPipe(kDrainDraw);
    EXPECT_EQ(verified.register_reports, 32u);
}

// The submission whose prepared draws posted packets point into stays alive until stage B has passed them.
TEST_F(DrawPipeStagesTest, RetainsSubmissionsUntilStageBHasPassed) {
    Gate gate;
    host.gate = &gate;
    host.gated_offset = 1;
    auto submission = std::make_shared<int>(5);
    std::weak_ptr<int> watch = submission;
    host.submission = submission;
    Draw(1);
    gate.WaitReached();
    stages.RetireSubmission();
    host.submission.reset();
    submission.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(stages.RetainedSubmissions(), 1u);
    gate.open.store(true);
    Drain();
    stages.RetireSubmission();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(stages.RetainedSubmissions(), 0u);
}

// Drains from another thread than the command processor's return at once.
TEST_F(DrawPipeStagesTest, DrainFromAnotherThreadReturnsAtOnce) {
    Gate gate;
    host.gate = &gate;
    host.gated_offset = 1;
    Draw(1);
    gate.WaitReached();
    std::thread other([&] { stages.DrainDrawPipe(kDrainDraw); });
    other.join();
    EXPECT_TRUE(stages.Pipe().HasPending());
    EXPECT_EQ(stages.Pipe().drains, 0u);
    gate.open.store(true);
    Drain();
}

}  // namespace
}  // namespace Vulkan
