/*
 * Moves the recording of draws and dispatches from the command thread to a second thread, through
 * a byte ring of packets. PostDraw packs the changed register blocks and the data of each stage;
 * ReplayDraw applies the blocks to a private register copy and hands the host a view of the
 * packet. RunInOrder queues plain function calls between the draws. The threads meet at
 * publish_position and consume_position, which only grow and are masked to find a ring offset.
 * Each Begin must be followed by filling the payload and then one Publish, and packets run in the
 * order they were published.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include <immintrin.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/switches.h"
#include "common/thread.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace Vulkan {
namespace {

constexpr uint64_t kRingMask = kDrawPipeRingBytes - 1;
constexpr uint32_t kPacketHeaderBytes = 8;
constexpr uint32_t kComputeBytes = AmdGpu::ComputeBlockDwords * 4;
constexpr uint32_t kSnapshotBytes = sizeof(AmdGpu::Regs);
constexpr uint32_t kBlockBytes = AmdGpu::RegsPerBlock * 4;
constexpr uint32_t kMaxStages = 6;

// Bits of the disabled-optimisation mask tested here.
using Common::OptimizationBits::kNoDrawPipe;

// The fixed part of a draw or dispatch payload.
struct PacketFields {
    uint32_t kind = 0;
    uint32_t unused = 0;
    uint64_t pipeline = 0;
    uint64_t prepared = 0;
    uint32_t index_offset = 0;
    uint8_t indexed = 0;
    uint8_t reset = 0;
    uint16_t num_blocks = 0;
    uint32_t num_stages = 0;
    // Nonzero when a copy of all registers closes the packet, for Verify to compare with the
    // replayed copy.
    uint32_t full_snapshot = 0;
    std::array<uint32_t, 9> extents{};
    uint32_t unused2 = 0;
    // Head of the constant ring when the packet was packed; handed to RetireRing once the packet
    // has been replayed.
    uint64_t ring_head = 0;
};
// The named fillers leave no implicit padding before these offsets, so the struct can be copied to
// and from the packet as raw bytes.
static_assert(sizeof(PacketFields) == 0x58 && offsetof(PacketFields, extents) == 0x28 &&
              offsetof(PacketFields, ring_head) == 0x50);

// Each record is followed in the packet by its `rings` bindings, then by the user data words and
// the flattened words, padded as WordBytes says.
struct StageRecord {
    uint64_t info = 0;
    uint64_t code_base = 0;
    uint32_t user_data = 0;
    uint32_t flat = 0;
    uint32_t rings = 0;
    uint32_t zero = 0;
};
static_assert(sizeof(StageRecord) == 32);

// `kind` sits at offset 0 here as in PacketFields, so RunPacket can read it before it knows which
// layout the payload has.
struct InOrderFields {
    uint32_t kind = DrawPacketView::InOrder;
    uint32_t length = 0;
    uint64_t function = 0;
};
static_assert(sizeof(InOrderFields) == 16);

// Both sizes round up to eight bytes, so these areas do not disturb the alignment of the ring
// bindings that ReplayDraw reads in place. Three block indices take 6 bytes and get 8; 16 user
// data and 5 flattened words take 84 bytes and get 88.
constexpr uint32_t IndexBytes(uint32_t blocks) { return (2 * blocks + 6) & ~7u; }
constexpr uint32_t WordBytes(uint32_t user_data, uint32_t flat) { return (4 * user_data + 4 * flat + 4) & ~7u; }

bool FrameStatsSet() {
    static const bool set = Common::Switch("ZELTOR_FRAME_STATS") != nullptr;
    return set;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename T>
T Load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

}  // namespace

const char* DrainReasonName(uint32_t reason) {
    static constexpr std::array<const char*, 6> kNames{"ConstRam", "commands", "compute", "submission end", "draw",
                                                       "rasterizer"};
    // Reasons from kDrainConstRam up index the table; smaller ones are PM4 opcodes.
    if (reason >= kDrainConstRam)
        return kNames[std::min(reason, uint32_t{kDrainRasterizer}) - kDrainConstRam];
    // The opcode names are literals, so their views end in a terminator.
    const std::string_view name = AmdGpu::PM4OpcodeName(reason);
    return name.empty() ? "unknown" : name.data();
}

uint64_t PipeCycles() {
    return __rdtsc();
}

// How long the recording thread spins before it sleeps. A given value is clamped to 0..INT32_MAX,
// so "-5" and text without digits both give 0, which means sleeping at the first clock check.
uint32_t PipeSpinMicros(const char* value, uint32_t processors) {
    if (value != nullptr)
        return static_cast<uint32_t>(std::clamp<long>(std::strtol(value, nullptr, 10), 0, INT32_MAX));
    return processors < 12 ? 50 : 200;
}

uint32_t VerifyInterval() {
    static const uint32_t interval = [] {
        const char* value = Common::Switch("ZELTOR_PIPE_VERIFY");
        return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0u;
    }();
    return interval;
}

// The thread starts in the body, after the members set above exist, because Run reads the ring and
// the callback straight away.
DrawPipe::DrawPipe(Callback callback_, void* user_, FailureCallback failed_)
    : callback{callback_}, user{user_}, failed{failed_}, ring{new uint8_t[kDrawPipeRingBytes]()} {
    consumer = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Everything published is run before the stop request, since Run leaves without looking for more
// packets once it sees the stop.
DrawPipe::~DrawPipe() {
    Wait(kDrainRasterizer, false);
    // The stop request and the increment are both sequentially consistent: a consumer about to sleep sees one.
    consumer.request_stop();
    wake.fetch_add(1);
    wake.notify_one();
    consumer.join();
}

// Reserves room for a payload and returns where to write it; write_pos stays at the packet's start
// until Publish. Sizes are rounded to 64 bytes with the header included: a payload of 100 bytes
// takes 128. Waits by spinning while the ring is full, so the recording thread must not call it.
uint8_t* DrawPipe::Begin(uint32_t bytes) {
    const uint64_t size = (uint64_t{bytes} + kPacketHeaderBytes + 63) & ~uint64_t{63};
    ASSERT_MSG(size <= kDrawPipeMaxPacketBytes, "draw pipe packet of {} bytes over 4 MiB", size);
    if ((write_pos & kRingMask) + size > kDrawPipeRingBytes) {
        // The packet does not fit before the end of the lap: once the consumer is in this lap, the rest of it is
        // free, and a zero header sends the consumer to the next lap.
        const uint64_t next_lap = (write_pos | kRingMask) + 1;
        while (next_lap - consume_position.load(std::memory_order_acquire) > kDrawPipeRingBytes)
            _mm_pause();
        // Four bytes are enough, because Run looks at the size first and packets start at
        // multiples of 64, so a header always fits before the end of the lap.
        std::memset(ring.get() + (write_pos & kRingMask), 0, sizeof(uint32_t));
        write_pos = next_lap;
        publish_position.store(write_pos, std::memory_order_release);
    }
    // Unread bytes plus this packet may not exceed the ring, or the packet would overwrite one
    // that is still being read.
    while (write_pos + size - consume_position.load(std::memory_order_acquire) > kDrawPipeRingBytes)
        _mm_pause();
    last_size = static_cast<uint32_t>(size);
    uint8_t* const header = ring.get() + (write_pos & kRingMask);
    std::memcpy(header, &last_size, sizeof(uint32_t));
    return header + kPacketHeaderBytes;
}

void DrawPipe::Publish(uint32_t payload_bytes) {
    // The header's second word holds the exact payload length; the first holds the rounded size by
    // which the consumer advances.
    std::memcpy(ring.get() + (write_pos & kRingMask) + sizeof(uint32_t), &payload_bytes, sizeof(uint32_t));
    write_pos += last_size;
    // Sequentially consistent, and paired with the exchange in Sleep: either this thread sees
    // sleeping set, or the consumer sees the new position. With a plain release store both could
    // miss each other and the packet would wait for a later wake.
    publish_position.exchange(write_pos);
    // Counts in-order packets as well as draws; the verify interval and the statistics are based
    // on it.
    ++packets;
    if (sleeping.load() == 1) {
        wake.fetch_add(1);
        wake.notify_one();
    }
}

// Blocks until the recording thread has finished every packet published so far. A call that finds
// the ring already empty is not counted as a drain.
void DrawPipe::Wait(uint32_t reason, bool site_stats, std::source_location where) {
    if (consume_position.load(std::memory_order_acquire) == write_pos)
        return;
    // Opcode reasons keep their own slot; anything above the last reason shares the last slot.
    const uint32_t slot = std::min(reason, uint32_t{kDrainRasterizer});
    ++drains;
    ++drains_by_reason[slot];
    const uint64_t t0 = PipeCycles();
    uint32_t spins = 0;
    while (consume_position.load(std::memory_order_acquire) != write_pos) {
        // Short waits stay on the processor; after 4096 pauses the thread gives way to others.
        if (spins < 4096) {
            ++spins;
            _mm_pause();
        } else {
            std::this_thread::yield();
        }
    }
    const uint64_t waited = PipeCycles() - t0;
    drain_cycles += waited;
    drain_cycles_by_reason[slot] += waited;
    if (site_stats) {
        const std::string_view file = where.file_name();
        drain_sites[file.substr(file.find_last_of('/') + 1)][where.line()] += waited;
    }
}

// Returns when something is published past `position` or a stop is requested. It spins first, as
// waking a sleeping thread costs far more than a short spin.
void DrawPipe::Sleep(uint64_t position, const std::stop_token& stop) {
    static const uint32_t spin_us = PipeSpinMicros(Common::Switch("ZELTOR_PIPE_SPIN_US"), Common::UsableProcessors());
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 1; position == publish_position.load(std::memory_order_acquire); ++i) {
        if (stop.stop_requested())
            return;
        _mm_pause();
        // The clock is read only on every 256th turn, to keep the polling of publish_position
        // cheap.
        if (i % 256 != 0 || std::chrono::steady_clock::now() < t0 + std::chrono::microseconds(spin_us))
            continue;
        // Read before sleeping is set: a wake-up that comes after this load changes the value, so
        // the wait below returns at once instead of losing it.
        const uint32_t seen = wake.load();
        sleeping.exchange(1);
        if (position == publish_position.load() && !stop.stop_requested())
            wake.wait(seen);
        sleeping.store(0);
        // A wake-up starts a new spin period, so the thread does not go straight back to sleep
        // between close packets.
        t0 = std::chrono::steady_clock::now();
    }
}

void DrawPipe::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("zeltor:DrawRec");
    on_stage_b = true;
    consumer_thread_id.store(static_cast<uint32_t>(::gettid()), std::memory_order_release);
    uint64_t pos = 0;
    for (;;) {
        if (pos == publish_position.load(std::memory_order_acquire)) {
            Sleep(pos, stop);
            if (stop.stop_requested())
                return;
            continue;
        }
        const uint8_t* const header = ring.get() + (pos & kRingMask);
        const uint32_t size = Load<uint32_t>(header);
        if (size == 0) {
            // A zero size marks the unused rest of a lap; with a ring of R bytes, any position in
            // lap 0 moves to R.
            pos = (pos | kRingMask) + 1;
        } else {
            const uint64_t t0 = PipeCycles();
            // The command wrapper of this thread: a command that throws is reported and dropped, never the end
            // of the process.
            try {
                callback(user, header + kPacketHeaderBytes, Load<uint32_t>(header + sizeof(uint32_t)));
            } catch (const std::exception& e) {
                if (failed != nullptr)
                    failed(user, e.what());
            } catch (...) {
                if (failed != nullptr)
                    failed(user, "unknown error");
            }
            busy_cycles.fetch_add(PipeCycles() - t0, std::memory_order_relaxed);
            // A packet whose callback threw is passed like the others; otherwise its ring space
            // would never be freed and Wait would not return.
            pos += size;
        }
        // Stored only after the callback: from here on Begin may overwrite the packet, and the
        // release lets a thread leaving Wait see all that the callback wrote.
        consume_position.store(pos, std::memory_order_release);
    }
}

// Records a write that a queued packet will make. A range that touches or overlaps an entry widens
// it and takes over the new position: 0x1000..0x1100 at position 640, then 0x1100..0x1200 at 1024,
// gives 0x1000..0x1200 at 1024. The older part then stays pending longer than needed, which costs
// at most an extra overlap. Only the first match is merged; others stay as separate entries, and
// Overlaps looks at each.
void PendingWrites::Note(uint64_t address, uint64_t size, uint64_t position) {
    if (size == 0)
        return;
    const uint64_t end = address + size;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const PendingWrite& e) { return e.end >= address && end >= e.begin; });
    if (it != entries.end()) {
        it->begin = std::min(it->begin, address);
        it->end = std::max(it->end, end);
        it->position = position;
    } else {
        entries.push_back({address, end, position});
    }
    min_begin = std::min(min_begin, address);
    max_end = std::max(max_end, end);
    unpublished |= position == kUnpublished;
}

void PendingWrites::Publish(uint64_t position) {
    if (!unpublished)
        return;
    for (PendingWrite& entry : entries) {
        if (entry.position == kUnpublished)
            entry.position = position;
    }
    unpublished = false;
}

// Drops the entries whose packets have run and recomputes the bounds, which Note can only widen.
void PendingWrites::Compact(uint64_t read_position) {
    std::erase_if(entries, [&](const PendingWrite& e) { return e.position <= read_position; });
    min_begin = ~uint64_t{0};
    max_end = 0;
    for (const PendingWrite& entry : entries) {
        min_begin = std::min(min_begin, entry.begin);
        max_end = std::max(max_end, entry.end);
    }
}

bool PendingWrites::Overlaps(uint64_t address, uint64_t size, uint64_t read_position) {
    // The bounds settle most misses without a scan. They may be too wide between compactions,
    // which leads to a needless scan but not to a missed write.
    if (entries.empty() || address >= max_end || min_begin >= address + size)
        return false;
    // Finished entries are removed on every 64th call that gets past the bounds; until then the
    // position test below ignores them.
    if (++calls % 64 == 0)
        Compact(read_position);
    return std::any_of(entries.begin(), entries.end(), [&](const PendingWrite& e) {
        return e.begin < address + size && address < e.end && e.position > read_position;
    });
}

DrawPipeStages::DrawPipeStages(DrawPipeHost& host_, Rasterizer& in_order_target_, uint32_t verify_interval_)
    : host{host_}, in_order_target{in_order_target_}, verify_interval{verify_interval_},
      regs_copy{std::make_unique<AmdGpu::Regs>()} {
    baseline.seconds = SteadySeconds();
    baseline.cycles = PipeCycles();
    // Created last, because its thread may call RunPacket with this object as soon as packets
    // arrive.
    pipe = std::make_unique<DrawPipe>(&RunPacket, this, &PacketFailed);
}

DrawPipeStages::~DrawPipeStages() {
    // Drains and joins the recording thread while the register copy, snapshots and retained
    // submissions that its packets use still exist.
    pipe.reset();
}

// Packs one draw or dispatch on the command thread. The size must be known before Begin, so the
// first half gathers and counts, and the second half writes in exactly the order in which
// ReplayDraw reads. A part added to one must be added to the other and to `bytes`.
void DrawPipeStages::PostDraw(const DrawPost& post) {
    ASSERT(post.stages.size() <= kMaxStages);
    AmdGpu::RegDirty& dirty = host.LiveDirty();
    const AmdGpu::Regs& live = host.LiveRegs();
    // The first packet has no earlier state to build on, so the whole register file is copied here
    // directly. No draw packet has been published yet, so the recording thread is not using the
    // copy.
    if (!regs_initialised) {
        *regs_copy = live;
        dirty.Clear();
        regs_initialised = true;
    }
    uint32_t num_blocks = 0;
    for (uint32_t word = 0; word < AmdGpu::RegDirty::NumWords; ++word) {
        // Clears the lowest set bit on each turn; bit 3 of word 1 gives block 67, and the blocks
        // come out in rising order.
        for (uint64_t bits = dirty.bits[word]; bits != 0; bits &= bits - 1)
            dirty_blocks[num_blocks++] = static_cast<uint16_t>(word * 64 + std::countr_zero(bits));
    }

    // Ring snapshots first: the buffers they find written become pending writes of this packet.
    packing = true;
    uint32_t bytes = sizeof(PacketFields) + IndexBytes(num_blocks) + kBlockBytes * num_blocks;
    for (size_t i = 0; i < post.stages.size(); ++i) {
        rings[i].clear();
        host.CollectRingBindings(*post.stages[i], post.prepared, rings[i]);
        const Shader::Info& info = *post.stages[i];
        bytes += sizeof(StageRecord) + sizeof(RingBinding) * static_cast<uint32_t>(rings[i].size()) +
                 WordBytes(static_cast<uint32_t>(info.user_data.size()),
                           static_cast<uint32_t>(info.flat_user_data.size()));
    }
    if (post.compute != nullptr)
        bytes += kComputeBytes;
    if (post.indirect != nullptr)
        bytes += sizeof(IndirectDrawArgs);
    // With an interval of 100, packets 0, 100, 200 and so on carry a snapshot if they are draws or
    // dispatches; in-order packets use up numbers too.
    const bool snapshot = verify_interval != 0 && pipe->packets % verify_interval == 0;
    if (snapshot)
        bytes += kSnapshotBytes;

    PacketFields fields;
    fields.kind = post.compute != nullptr ? (post.indirect ? DrawPacketView::IndirectDispatch : DrawPacketView::Dispatch)
                  : post.pipeline == nullptr ? DrawPacketView::FilteredDraw
                  : post.indirect != nullptr ? DrawPacketView::IndirectDraw
                                             : DrawPacketView::Draw;
    fields.pipeline = reinterpret_cast<uint64_t>(post.pipeline);
    fields.prepared = reinterpret_cast<uint64_t>(post.prepared);
    fields.index_offset = post.index_offset;
    fields.indexed = post.indexed;
    fields.reset = dirty.all;
    fields.num_blocks = static_cast<uint16_t>(num_blocks);
    fields.num_stages = static_cast<uint32_t>(post.stages.size());
    fields.full_snapshot = snapshot;
    fields.extents = host.LiveExtents();
    fields.ring_head = host.ConstantRingHead();

    uint8_t* const payload = pipe->Begin(bytes);
    uint8_t* out = payload;
    const auto put = [&out](const void* data, size_t size) {
        std::memcpy(out, data, size);
        out += size;
    };
    const auto pad_to = [&out, payload](size_t offset) {
        std::memset(out, 0, payload + offset - out);
        out = payload + offset;
    };
    put(&fields, sizeof(fields));
    const size_t index_start = out - payload;
    put(dirty_blocks.data(), 2 * num_blocks);
    pad_to(index_start + IndexBytes(num_blocks));
    for (uint32_t i = 0; i < num_blocks; ++i)
        put(live.reg_array.data() + size_t{dirty_blocks[i]} * AmdGpu::RegsPerBlock, kBlockBytes);
    for (size_t i = 0; i < post.stages.size(); ++i) {
        const Shader::Info& info = *post.stages[i];
        const StageRecord record{reinterpret_cast<uint64_t>(&info), info.program_base,
                                 static_cast<uint32_t>(info.user_data.size()),
                                 static_cast<uint32_t>(info.flat_user_data.size()),
                                 static_cast<uint32_t>(rings[i].size()), 0};
        put(&record, sizeof(record));
        put(rings[i].data(), sizeof(RingBinding) * rings[i].size());
        const size_t words_start = out - payload;
        put(info.user_data.data(), 4 * info.user_data.size());
        put(info.flat_user_data.data(), 4 * info.flat_user_data.size());
        pad_to(words_start + WordBytes(record.user_data, record.flat));
    }
    if (post.compute != nullptr)
        put(post.compute->data(), kComputeBytes);
    if (post.indirect != nullptr)
        put(post.indirect, sizeof(IndirectDrawArgs));
    if (snapshot)
        put(live.reg_array.data(), kSnapshotBytes);
    ASSERT(out == payload + bytes);

    // Only after the blocks are in the packet. The next packet carries just what changes from now
    // on, so the copy is right only if every packet is replayed in order.
    dirty.Clear();
    Publish(bytes);
    PrintPipeStats();
}

// The pending writes come second: WritePosition is the end of this packet only once the pipe has
// advanced, and the entries must last until that end is consumed.
void DrawPipeStages::Publish(uint32_t payload_bytes) {
    pipe->Publish(payload_bytes);
    packing = false;
    pending.Publish(pipe->WritePosition());
}

// Queues a call to run between the draws around it, or runs it here after a drain when the pipe or
// an optimisation in `mask` is disabled; returns whether it was queued. The data is copied as
// bytes, so anything it points to must stay valid until the packet runs.
bool DrawPipeStages::RunInOrder(InOrderFunction function, const void* data, uint32_t length, uint64_t mask) {
    const uint64_t disabled = Common::GuestMemory::DisabledOptimizations();
    if ((disabled & kNoDrawPipe) != 0 || (mask & disabled) != 0) {
        DrainDrawPipe(kDrainRasterizer);
        function(in_order_target, static_cast<const uint8_t*>(data));
        return false;
    }
    // 20 bytes of data become 24, plus 16 for the fields: a payload of 40, which Begin fits into
    // 64 bytes.
    const uint32_t bytes = ((length + 7) & ~7u) + sizeof(InOrderFields);
    uint8_t* const payload = pipe->Begin(bytes);
    const InOrderFields fields{DrawPacketView::InOrder, length, reinterpret_cast<uint64_t>(function)};
    std::memcpy(payload, &fields, sizeof(fields));
    std::memcpy(payload + sizeof(fields), data, length);
    Publish(bytes);
    return true;
}

void DrawPipeStages::RunPacket(void* user, const uint8_t* payload, uint32_t payload_bytes) {
    auto& self = *static_cast<DrawPipeStages*>(user);
    const uint32_t kind = Load<uint32_t>(payload);
    if (kind == DrawPacketView::InOrder) {
        const InOrderFields fields = Load<InOrderFields>(payload);
        reinterpret_cast<InOrderFunction>(fields.function)(self.in_order_target, payload + sizeof(fields));
        return;
    }
    self.ReplayDraw(payload, payload_bytes);
}

void DrawPipeStages::PacketFailed(void* user, const char* what) {
    static_cast<DrawPipeStages*>(user)->host.OnCommandFailed(what);
}

// Rebuilds on the recording thread the state that the command thread had when it packed the draw.
// Registers are brought up to date before anything that calls the host, so a packet whose
// recording throws still leaves the copy right for the next one.
void DrawPipeStages::ReplayDraw(const uint8_t* payload, uint32_t payload_bytes) {
    const PacketFields fields = Load<PacketFields>(payload);
    const uint8_t* in = payload + sizeof(PacketFields);
    // Must come before the blocks, which hold values written since the reset and would otherwise
    // be wiped.
    if (fields.reset)
        regs_copy->SetDefaults();
    const uint8_t* const indices = in;
    in += IndexBytes(fields.num_blocks);
    for (uint32_t i = 0; i < fields.num_blocks; ++i, in += kBlockBytes) {
        const uint16_t block = Load<uint16_t>(indices + 2 * i);
        std::memcpy(regs_copy->reg_array.data() + size_t{block} * AmdGpu::RegsPerBlock, in, kBlockBytes);
    }

    ASSERT_MSG(fields.num_stages < 7, "draw packet with {} stage records", fields.num_stages);
    std::vector<Shader::UserDataSnapshot>& snapshots = Shader::Info::ud_snapshots;
    if (snapshots.capacity() < kMaxStages)
        snapshots.reserve(kMaxStages);
    snapshots.clear();
    // The snapshots point into this packet: they go when it is done, also when its recording throws.
    struct Uninstall {
        DrawPipeStages& self;
        uint64_t ring_head;
        ~Uninstall() {
            Shader::Info::ud_snapshots.clear();
            self.host.RetireRing(ring_head);
        }
    } uninstall{*this, fields.ring_head};
    for (uint32_t i = 0; i < fields.num_stages; ++i) {
        const StageRecord record = Load<StageRecord>(in);
        in += sizeof(StageRecord);
        const auto* info = reinterpret_cast<const Shader::Info*>(record.info);
        ring_stages[i] = {info, reinterpret_cast<const RingBinding*>(in), record.rings};
        in += sizeof(RingBinding) * record.rings;
        const auto* user_data = reinterpret_cast<const uint32_t*>(in);
        // Both pointers lead into the packet; the flattened words start right after the user data,
        // and Verify derives the user data count from that distance.
        snapshots.push_back({info, user_data, user_data + record.user_data, record.code_base});
        in += WordBytes(record.user_data, record.flat);
    }
    const std::span<const RingStage> stages{ring_stages.data(), fields.num_stages};

    // The view spans the member array, so the extents assigned further down still reach
    // RecordPacket.
    DrawPacketView view{.extents = std::span<const uint32_t, 9>{extents}};
    if (fields.kind == DrawPacketView::Dispatch || fields.kind == DrawPacketView::IndirectDispatch) {
        view.compute = reinterpret_cast<const std::array<uint32_t, AmdGpu::ComputeBlockDwords>*>(in);
        in += kComputeBytes;
    }
    if (fields.kind == DrawPacketView::IndirectDraw || fields.kind == DrawPacketView::IndirectDispatch) {
        view.indirect = reinterpret_cast<const IndirectDrawArgs*>(in);
        in += sizeof(IndirectDrawArgs);
    }
    if (fields.full_snapshot) {
        Verify(in, stages);
        in += kSnapshotBytes;
    }
    ASSERT_MSG(in == payload + payload_bytes, "draw packet parsed {} bytes of {}", in - payload, payload_bytes);

    extents = fields.extents;
    view.kind = fields.kind;
    view.pipeline = reinterpret_cast<const void*>(fields.pipeline);
    view.prepared = reinterpret_cast<const PreparedDraw*>(fields.prepared);
    view.index_offset = fields.index_offset;
    view.indexed = fields.indexed != 0;
    view.regs = regs_copy.get();
    view.ring_stages = stages;
    host.RecordPacket(view);
}

// Checks a replayed packet against what the command thread saw, and only prints. It needs the
// blocks applied and the stage snapshots installed. Each kind of report stops at 32, so a lasting
// difference does not flood the output.
void DrawPipeStages::Verify(const uint8_t* snapshot, std::span<const RingStage> stages) {
    for (size_t i = 0; i < stages.size() && flat_reports < 32; ++i) {
        const Shader::UserDataSnapshot& entry = Shader::Info::ud_snapshots[i];
        const Shader::Info& info = *entry.info;
        const uint32_t user = static_cast<uint32_t>(entry.flat_user_data - entry.user_data);
        const uint32_t flat = static_cast<uint32_t>(info.flat_user_data.size());
        if (info.srt_info.walker_func == 0 || user == 0 || flat == 0)
            continue;
        // The rewalk starts from the packet's user data with the rest zeroed, so words left from
        // an earlier stage cannot pass as results.
        verify_words.assign(flat, 0);
        std::copy_n(entry.user_data, std::min(flat, user), verify_words.begin());
        if (!host.RewalkFlatUserData(info, entry.user_data, verify_words.data()))
            continue;
        uint32_t differing = 0;
        uint32_t first = 0;
        for (uint32_t w = 0; w < flat; ++w) {
            // The counter goes up only on a mismatch, and `first` is set while it was still 0.
            if (verify_words[w] != entry.flat_user_data[w] && differing++ == 0)
                first = w;
        }
        if (differing == 0)
            continue;
        std::printf("Draw pipe: resource tables of shader %016llx changed after the GPU thread read them (%u of %u "
                    "words, first %u: %#x -> %#x, user data %u words)\n",
                    static_cast<unsigned long long>(info.shader_hash), differing, flat, first,
                    entry.flat_user_data[first], verify_words[first], user);
        ++flat_reports;
    }
    // The copy is built from dirty blocks alone, so a difference here can come from a register
    // that changed without its dirty bit being set. One line is printed per block, for its first
    // differing word.
    for (uint32_t block = 0; block < AmdGpu::NumRegBlocks && register_reports < 32; ++block) {
        const uint32_t* copy = regs_copy->reg_array.data() + size_t{block} * AmdGpu::RegsPerBlock;
        const uint8_t* live = snapshot + size_t{block} * kBlockBytes;
        if (std::memcmp(copy, live, kBlockBytes) == 0)
            continue;
        for (uint32_t w = 0; w < AmdGpu::RegsPerBlock; ++w) {
            const uint32_t value = Load<uint32_t>(live + 4 * w);
            if (copy[w] == value)
                continue;
            std::printf("Draw pipe: register copy differs at word %#x (%#x vs %#x)\n",
                        block * AmdGpu::RegsPerBlock + w, copy[w], value);
            break;
        }
        ++register_reports;
    }
}

// Does nothing off the command thread. The recording thread could not wait here anyway: its
// current packet counts as consumed only after the callback returns.
void DrawPipeStages::DrainDrawPipe(uint32_t reason, std::source_location where) {
    if (!host.OnCommandThread())
        return;
    pipe->Wait(reason, FrameStatsSet(), where);
}

void DrawPipeStages::DrainBeforeSubmit() {
    if (!host.OnCommandThread() || !pipe->HasPending())
        return;
    if (before_submit_reports < 10) {
        ++before_submit_reports;
        std::puts("Draw pipe: the GPU command thread submitted while the draw recording thread had work; drained "
                  "first");
        std::fflush(stdout);
    }
    DrainDrawPipe(kDrainRasterizer);
}

// Holds on to the current submission while packets made so far are unread. With the read position
// at 640 and the write position at 1024, the entry gets 1024 and goes at the first call that finds
// 1024 or more consumed. Entries are added in rising order, so checking the front is enough.
void DrawPipeStages::RetireSubmission() {
    if (!host.OnCommandThread())
        return;
    const uint64_t read = pipe->ReadPosition();
    while (!retained.empty() && retained.front().first <= read)
        retained.pop_front();
    if (read != pipe->WritePosition())
        retained.emplace_back(pipe->WritePosition(), host.CurrentSubmission());
}

void DrawPipeStages::NotePendingGpuWrite(uint64_t address, uint64_t size) {
    // A write noted while its packet is packed counts until that packet has run: it gets the packet's end when
    // the packet is published.
    pending.Note(address, size, packing ? PendingWrites::kUnpublished : pipe->WritePosition());
}

bool DrawPipeStages::PendingWriteOverlaps(uint64_t address, uint64_t size) {
    return pending.Overlaps(address, size, pipe->ReadPosition());
}

// Prints at most every five seconds, and looks at the clock only when the packet count is a
// multiple of 1024. Shares of time are ratios of cycle counts, so the counter's frequency is not
// needed.
void DrawPipeStages::PrintPipeStats() {
    if (!FrameStatsSet() || pipe->packets % 1024 != 0)
        return;
    const double now = SteadySeconds();
    const double seconds = now - baseline.seconds;
    if (seconds < 5.0)
        return;
    DrawPipe& p = *pipe;
    const uint64_t cycles_now = PipeCycles();
    const double cycles = static_cast<double>(std::max<uint64_t>(cycles_now - baseline.cycles, 1));
    const uint64_t busy = p.busy_cycles.load(std::memory_order_relaxed);
    std::printf("Draw pipe: %.0f draws/s pipelined, %.0f drains/s that waited, stage A waited %.1f%%, stage B busy "
                "%.1f%%\n",
                static_cast<double>(p.packets - baseline.packets) / seconds,
                static_cast<double>(p.drains - baseline.drains) / seconds,
                100.0 * static_cast<double>(p.drain_cycles - baseline.drain_cycles) / cycles,
                100.0 * static_cast<double>(busy - baseline.busy_cycles) / cycles);
    std::printf("  drains by reason/s:");
    for (uint32_t reason = 0; reason < kDrainReasonCount; ++reason) {
        if (p.drains_by_reason[reason] == 0)
            continue;
        std::printf(" %s=%.0f (%.1f%%)", DrainReasonName(reason),
                    static_cast<double>(p.drains_by_reason[reason]) / seconds,
                    100.0 * static_cast<double>(p.drain_cycles_by_reason[reason]) / cycles);
        // The per-reason and per-site figures restart with each report, while the totals keep
        // growing and are measured against the baseline.
        p.drain_cycles_by_reason[reason] = 0;
    }
    std::printf("\n  stage A waits over 0.5%%:");
    for (const auto& [site, lines] : p.drain_sites) {
        for (const auto& [line, waited] : lines) {
            // Sites below one two-hundredth of the elapsed cycles are left out.
            if (static_cast<double>(waited) > 0.005 * cycles)
                std::printf(" %.*s:%u %.1f%%", static_cast<int>(site.size()), site.data(), line,
                            100.0 * static_cast<double>(waited) / cycles);
        }
    }
    std::printf("\n");
    p.drain_sites.clear();
    p.drains_by_reason.fill(0);
    // Uses the values sampled above, so cycles the recording thread adds while this prints count
    // towards the next report.
    baseline = {p.packets, p.drains, p.drain_cycles, busy, cycles_now, now};
}

}  // namespace Vulkan
