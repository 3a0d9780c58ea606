// The draw pipe: draw and dispatch recording moved off the command-processor thread.
//
// The command-processor thread (stage A) packs each draw or dispatch, with the register blocks and shader user data
// it depends on, into a packet of a 16 MiB single-producer, single-consumer ring; the thread "zeltor:DrawRec"
// (stage B) replays the packets in order on its own register copy and hands each to the rasterizer to record. Host
// operations that must stay in order with the draws (fence writes, guest-memory writes, flips) travel through the
// same ring as in-order callbacks. Stage A drains the pipe before it records, reads GPU results or submits itself.
//
// `DrawPipe` is the ring and its consumer thread; `DrawPipeStages` is the rasterizer's side of it (packing,
// replaying, drains, the retained submissions and the pending GPU writes). The rasterizer plugs in through
// `DrawPipeHost`.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <source_location>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

struct PreparedDraw;
class Rasterizer;

// The arguments of an indirect draw or dispatch as a packet carries them.
struct IndirectDrawArgs {
    uint64_t address = 0;        // argument address plus offset
    uint64_t count_address = 0;  // 0: a fixed count
    uint32_t stride = 0;         // bytes between argument records; a dispatch's argument size
    uint32_t max_count = 0;
};
static_assert(sizeof(IndirectDrawArgs) == 24);

inline constexpr uint64_t kDrawPipeRingBytes = uint64_t{16} << 20;
inline constexpr uint64_t kDrawPipeMaxPacketBytes = uint64_t{4} << 20;

// Drain reasons 0 to 255 are the PM4 type-3 opcodes the command processor drains for; these follow.
enum DrainReason : uint32_t {
    kDrainConstRam = 256,
    kDrainCommands = 257,
    kDrainCompute = 258,
    kDrainSubmissionEnd = 259,
    kDrainDraw = 260,
    kDrainRasterizer = 261,
};
inline constexpr uint32_t kDrainReasonCount = 262;
// "ConstRam" ... "rasterizer" for 256 to 261, the opcode name below; a reason above 261 counts as 261.
const char* DrainReasonName(uint32_t reason);

// Time-stamp counter of the processor: the pipe's statistics are in its cycles.
uint64_t PipeCycles();

// The spin before the consumer sleeps: ZELTOR_PIPE_SPIN_US (decimal, negative read as 0), else 50 us below 12
// usable processors and 200 us from 12 on.
uint32_t PipeSpinMicros(const char* value, uint32_t processors);

class alignas(64) DrawPipe {
public:
    // Runs one packet on the consumer thread.
    using Callback = void (*)(void* user, const uint8_t* payload, uint32_t payload_bytes);
    // An exception that left the callback, with its text: the command wrapper of the consumer thread. The packet is
    // dropped and the pipe goes on with the next.
    using FailureCallback = void (*)(void* user, const char* what);

    DrawPipe(Callback callback, void* user, FailureCallback failed = nullptr);
    ~DrawPipe();
    DrawPipe(const DrawPipe&) = delete;
    DrawPipe& operator=(const DrawPipe&) = delete;

    // The payload of a new packet with room for `bytes` payload bytes; the process ends when its packet would be
    // larger than 4 MiB. Spins while the ring is full. Producer only.
    uint8_t* Begin(uint32_t bytes);
    // Completes the packet of the last Begin with the number of payload bytes written and wakes the consumer when
    // it sleeps. Producer only.
    void Publish(uint32_t payload_bytes);
    // Waits until the consumer has run every published packet, counting the drain under `reason` (and the cycles
    // under the file and line of `where`, the caller's by default, when `site_stats` is set). Nothing is counted
    // when the pipe is idle. Producer only.
    void Wait(uint32_t reason, bool site_stats, std::source_location where = std::source_location::current());

    bool HasPending() const {
        return consume_position.load(std::memory_order_acquire) != write_pos;
    }
    uint64_t WritePosition() const { return write_pos; }
    uint64_t ReadPosition() const { return consume_position.load(std::memory_order_acquire); }
    uint32_t ConsumerThreadId() const { return consumer_thread_id.load(std::memory_order_acquire); }

    // True on the consumer thread.
    static inline thread_local bool on_stage_b = false;

    // Statistics: stage A writes all of them but `busy_cycles`, which stage B adds atomically.
    std::array<uint64_t, kDrainReasonCount> drains_by_reason{};
    std::array<uint64_t, kDrainReasonCount> drain_cycles_by_reason{};
    uint64_t packets = 0;
    uint64_t drains = 0;
    uint64_t drain_cycles = 0;
    std::atomic<uint64_t> busy_cycles{0};
    // Stage A's waits per file name (without its folders) and line of the drain site, kept only with
    // ZELTOR_FRAME_STATS set.
    std::map<std::string_view, std::map<uint32_t, uint64_t>> drain_sites;

private:
    void Run(std::stop_token stop);
    void Sleep(uint64_t position, const std::stop_token& stop);

    Callback callback;
    void* user;
    FailureCallback failed;
    std::unique_ptr<uint8_t[]> ring;
    uint64_t write_pos = 0;  // producer-private
    uint32_t last_size = 0;

public:
    // Positions only grow; the ring offset is the position modulo 16 MiB. Packets below `publish_position` are
    // complete; the consumer stores `consume_position` after each packet's work is done. The command processor
    // stamps its pending fences with the former and retires them by the latter.
    alignas(64) std::atomic<uint64_t> publish_position{0};
    alignas(64) std::atomic<uint64_t> consume_position{0};

private:
    alignas(64) std::atomic<uint32_t> wake{0};
    std::atomic<uint8_t> sleeping{0};
    std::atomic<uint32_t> consumer_thread_id{0};
    std::jthread consumer;
};

// The stage list of a dispatch or draw packet.
struct RingStage {
    const Shader::Info* info = nullptr;
    const RingBinding* bindings = nullptr;
    uint32_t count = 0;
};

// A replayed packet as the rasterizer records it.
struct DrawPacketView {
    enum Kind : uint32_t { Draw = 0, InOrder = 1, Dispatch = 2, FilteredDraw = 3, IndirectDraw = 4,
                           IndirectDispatch = 5 };
    uint32_t kind = Draw;
    const void* pipeline = nullptr;  // GraphicsPipeline* or ComputePipeline*; null for a filtered draw
    const PreparedDraw* prepared = nullptr;
    uint32_t index_offset = 0;
    bool indexed = false;
    const AmdGpu::Regs* regs = nullptr;  // the replayed register copy
    std::span<const uint32_t, 9> extents;  // 8 colour targets, then depth
    const std::array<uint32_t, AmdGpu::ComputeBlockDwords>* compute = nullptr;  // dispatches
    const IndirectDrawArgs* indirect = nullptr;  // indirect kinds
    std::span<const RingStage> ring_stages;
};

// What the draw pipe needs of the rasterizer.
class DrawPipeHost {
public:
    virtual ~DrawPipeHost() = default;
    // Stage A.
    virtual bool OnCommandThread() const = 0;
    // The live register file and the command processor's dirty-block set with its reset flag.
    virtual const AmdGpu::Regs& LiveRegs() const = 0;
    virtual AmdGpu::RegDirty& LiveDirty() = 0;
    // The 8 colour-target extents and the depth-target extent of the command processor.
    virtual std::array<uint32_t, 9> LiveExtents() const = 0;
    // The constant ring's allocation head, 0 without a ring; and its snapshots of one stage's buffers for the draw
    // being packed (none: leave `out` empty).
    virtual uint64_t ConstantRingHead() const { return 0; }
    virtual void CollectRingBindings(const Shader::Info& /*info*/, const PreparedDraw* /*prepared*/,
                                     RingBindingList& /*out*/) {}
    // Draw preparation's current submission, kept alive until stage B has passed the packets that refer to it.
    virtual std::shared_ptr<const void> CurrentSubmission() { return nullptr; }

    // Stage B: records one packet with the rasterizer's draw and dispatch recording, after the register copy, the
    // user-data snapshots and the ring stages are installed.
    virtual void RecordPacket(const DrawPacketView& packet) = 0;
    // A command that threw on the recording thread (binding-list capacity errors included), reported and dropped.
    virtual void OnCommandFailed(const char* what) = 0;
    // After each draw or dispatch packet: the constant ring's retirement mark with the packet's ring head.
    virtual void RetireRing(uint64_t /*head*/) {}
    // Verification: the flattened words of `info` re-walked from `user_data` into `flat` (which holds the user data
    // already) through a checked copy; false when the walk faulted.
    virtual bool RewalkFlatUserData(const Shader::Info& /*info*/, const uint32_t* /*user_data*/,
                                    uint32_t* /*flat*/) {
        return false;
    }
};

// A guest write that posted work will perform: pending until the packet that performs it has run.
struct PendingWrite {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t position = 0;  // end of the packet that performs the write
};

class PendingWrites {
public:
    // `position` is where the write's packet ends; kUnpublished while that packet is still being packed.
    static constexpr uint64_t kUnpublished = ~uint64_t{0};

    void Note(uint64_t address, uint64_t size, uint64_t position);
    // Gives writes noted while their packet was packed the position where it ended.
    void Publish(uint64_t position);
    bool Overlaps(uint64_t address, uint64_t size, uint64_t read_position);
    size_t Size() const { return entries.size(); }

private:
    void Compact(uint64_t read_position);

    std::vector<PendingWrite> entries;
    uint64_t min_begin = ~uint64_t{0};
    uint64_t max_end = 0;
    uint32_t calls = 0;
    bool unpublished = false;
};

// What one PostDraw packs.
struct DrawPost {
    const void* pipeline = nullptr;
    std::span<const Shader::Info* const> stages;  // present stages only; one for compute
    const PreparedDraw* prepared = nullptr;
    bool indexed = false;
    uint32_t index_offset = 0;
    const std::array<uint32_t, AmdGpu::ComputeBlockDwords>* compute = nullptr;
    const IndirectDrawArgs* indirect = nullptr;
};

class DrawPipeStages {
public:
    // The command processor's in-order callbacks.
    using InOrderFunction = void (*)(Rasterizer& rasterizer, const uint8_t* data);

    // `in_order_target` is what in-order functions receive. `verify_interval`: every n-th packet
    // carries a full register snapshot that stage B compares with its copy (0: never).
    DrawPipeStages(DrawPipeHost& host, Rasterizer& in_order_target, uint32_t verify_interval);
    ~DrawPipeStages();

    // Stage A.
    void PostDraw(const DrawPost& post);
    // Posts `function` with a copy of `length` bytes of `data`: true. With kNoDrawPipe or a bit of `mask` set in
    // the disabled-optimisation mask, drains and runs it at once instead: false. (Without a pipe, or with host
    // markers on, the rasterizer does the latter itself.)
    bool RunInOrder(InOrderFunction function, const void* data, uint32_t length, uint64_t mask);
    // Waits for the recording thread (on the command-processor thread only); `where` keys the wait statistics.
    void DrainDrawPipe(uint32_t reason, std::source_location where = std::source_location::current());
    void DrainBeforeSubmit();
    void RetireSubmission();
    void NotePendingGpuWrite(uint64_t address, uint64_t size);
    bool PendingWriteOverlaps(uint64_t address, uint64_t size);
    void PrintPipeStats();

    DrawPipe& Pipe() { return *pipe; }
    size_t RetainedSubmissions() const { return retained.size(); }
    // Stage B's register copy (valid once the first packet was posted).
    const AmdGpu::Regs& RegisterCopy() const { return *regs_copy; }

    // Verification messages printed so far.
    uint32_t flat_reports = 0;
    uint32_t register_reports = 0;

private:
    static void RunPacket(void* user, const uint8_t* payload, uint32_t payload_bytes);
    static void PacketFailed(void* user, const char* what);
    void ReplayDraw(const uint8_t* payload, uint32_t payload_bytes);
    void Verify(const uint8_t* snapshot, std::span<const RingStage> stages);
    void Publish(uint32_t payload_bytes);

    DrawPipeHost& host;
    Rasterizer& in_order_target;
    uint32_t verify_interval;
    // Stage B's state.
    std::unique_ptr<AmdGpu::Regs> regs_copy;
    bool regs_initialised = false;
    std::array<uint32_t, 9> extents{};
    std::array<RingStage, 6> ring_stages{};
    std::vector<uint32_t> verify_words;
    // Stage A's state.
    std::array<RingBindingList, 6> rings;
    std::array<uint16_t, AmdGpu::NumRegBlocks> dirty_blocks{};
    std::deque<std::pair<uint64_t, std::shared_ptr<const void>>> retained;
    PendingWrites pending;
    bool packing = false;  // between the ring snapshots of a draw and its publication
    uint32_t before_submit_reports = 0;
    struct Baseline {
        uint64_t packets = 0, drains = 0, drain_cycles = 0, busy_cycles = 0, cycles = 0;
        double seconds = 0;
    } baseline;
    // Last: the consumer thread stops before the state it uses goes.
    std::unique_ptr<DrawPipe> pipe;
};

// ZELTOR_PIPE_VERIFY as a decimal number, 0 when unset; read once.
uint32_t VerifyInterval();

}  // namespace Vulkan
