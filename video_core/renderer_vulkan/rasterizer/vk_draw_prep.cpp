/*
 * Prepares draws ahead of the command processor, so that the pipeline key, descriptors and vertex
 * inputs of a draw can be ready when it is reached. Build copies a command buffer and counts its
 * draws, and Enqueue queues it by number. One scanner thread replays the register writes of the
 * queued submissions in order and leaves each with its start hash and a register delta. Worker
 * threads claim scanned submissions, bring their own register copies up to date with those deltas
 * and prepare each draw. The consumer calls BeginSubmission, then NextDraw once per draw in stream
 * order, then EndSubmission. The queue and the base register snapshot are shared under `mutex`,
 * while a finished draw is published through its status word.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <xxhash.h>

#include "common/guest_memory.h"
#include "common/switches.h"
#include "common/thread.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace AmdGpu {

// Stores the final contents of each dirty block, not the single writes, so applying the delta
// gives the state at the end of the submission. The blocks lie in `data` in the order of `blocks`:
// with blocks 3 and 7 dirty, `data` holds the registers of 3 followed by those of 7.
void RegDelta::Capture(const Regs& regs, const RegDirty& dirty) {
    reset = dirty.all;
    blocks.clear();
    data.clear();
    for (uint32_t block = 0; block < NumRegBlocks; ++block) {
        if (!dirty.Test(block))
            continue;
        blocks.push_back(static_cast<uint16_t>(block));
        const uint32_t* first = regs.reg_array.data() + size_t{block} * RegsPerBlock;
        data.insert(data.end(), first, first + RegsPerBlock);
    }
}

// The defaults must come first: the captured blocks hold the values after the reset, and a later
// reset would wipe them out. A delta is valid only on the state its submission started from, so
// deltas are applied in submission order.
void RegDelta::Apply(Regs& regs) const {
    if (reset)
        regs.SetDefaults();
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memcpy(regs.reg_array.data() + size_t{blocks[i]} * RegsPerBlock, data.data() + i * RegsPerBlock,
                    RegsPerBlock * sizeof(uint32_t));
}

}  // namespace AmdGpu

namespace Vulkan {
namespace {

using Common::OptimizationBits::kDisablePreparedDraws;
constexpr uint32_t kVertexSlot = 3;  // fragment, hull, domain, vertex, geometry, compute
constexpr uint32_t kInstanceStepRate0 = 0xA2A8;
constexpr uint32_t kInstanceStepRate1 = 0xA2A9;

// The switch is looked up on the first call only; a later change has no effect.
bool FrameStatsSet() {
    static const bool set = Common::Switch("ZELTOR_FRAME_STATS") != nullptr;
    return set;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The release store must come after the other writes to the draw: a reader that loads the status
// with acquire then also sees the fields. 1 means prepared; 2 means the draw is left to the GPU
// thread and its other fields may be only partly filled.
void StoreStatus(PreparedDraw& draw, uint32_t status) {
    std::atomic_ref<uint32_t>{draw.status}.store(status, std::memory_order_release);
}

// Vectors each worker reuses for every draw, so that preparing allocates only when they grow.
struct Scratch {
    std::vector<AmdGpu::Image> images;
    std::vector<uint64_t> hashes;
    std::vector<AmdGpu::Sampler> samplers;
    std::vector<AmdGpu::Buffer> buffers;
    std::vector<vk::VertexInputAttributeDescription2EXT> attributes;
    std::vector<vk::VertexInputBindingDescription2EXT> bindings;
    std::vector<AmdGpu::Buffer> vertex_buffers;
    std::vector<PreparedVertexInputs::Range> ranges;
    std::vector<PreparedVertexInputs::Range> merged;
    std::vector<uint8_t> range_index;
};
// Contents last only until the next stage or draw clears them, so whatever a draw keeps is copied
// into the arena.
thread_local Scratch scratch;

// Bits 16 to 29 of the second word: 0x00100000 gives a stride of 16, and the largest result is
// 16383.
uint32_t Stride(const AmdGpu::Buffer& buffer) {
    return (buffer.words[1] >> 16) & 0x3FFF;
}

}  // namespace

// With no chunk and zero dwords of room, the next append allocates a new chunk.
void FlatArena::Reset() {
    chunks.clear();
    chunk_dwords = 0;
    cursor = kChunkDwords;
}

// Hands the chunks to the caller and leaves the arena empty for the next submission. The memory
// itself does not move, so pointers returned by earlier appends stay valid for as long as the
// caller keeps the chunks.
std::vector<std::unique_ptr<uint32_t[]>> FlatArena::TakeChunks() {
    std::vector<std::unique_ptr<uint32_t[]>> taken = std::move(chunks);
    Reset();
    return taken;
}

// Copies `data` into the current chunk, or into a new one when it does not fit. A chunk is never
// resized, so earlier pointers survive later appends. An empty append still returns a pointer, but
// one with nothing behind it to read.
const void* FlatArena::AppendBytes(const void* data, size_t bytes) {
    // Sizes round up to whole dwords: 5 bytes take 2.
    const uint64_t dwords = (bytes + 3) / 4;
    // Rounds up to an even dword, so 64-bit members are aligned: a cursor of 3 becomes 4. This can
    // step past the end of the chunk, which is why the room is computed with a comparison and not
    // by a plain unsigned subtraction.
    cursor = (cursor + 1) & ~uint64_t{1};
    const uint64_t room = cursor < chunk_dwords ? chunk_dwords - cursor : 0;
    if (chunks.empty() || room < dwords) {
        // Data larger than a normal chunk gets a chunk of exactly its own size.
        chunk_dwords = std::max<uint64_t>(dwords, kChunkDwords);
        chunks.push_back(std::make_unique<uint32_t[]>(chunk_dwords));
        cursor = 0;
    }
    uint32_t* const at = chunks.back().get() + cursor;
    // An empty vector may pass a null pointer, which memcpy must not receive even for zero bytes.
    if (bytes != 0)
        std::memcpy(at, data, bytes);
    cursor += dwords;
    return at;
}

// Mixes the four 64-bit descriptor words with the three usage flags, so the same image used in
// another way gets another key. The flags occupy separate bits: a depth array that is not written
// gives 2 + 4 = 6. The result is a hash, so equal keys do not strictly prove equal descriptors.
uint64_t ImageDescriptorKey(const AmdGpu::Image& image, bool is_depth, bool is_array, bool is_written) {
    constexpr uint64_t G = 0x9e3779b97f4a7c15ull;
    constexpr uint64_t M = 0xff51afd7ed558ccdull;
    const uint64_t flags = uint64_t{is_written} + 2 * uint64_t{is_depth} + 4 * uint64_t{is_array};
    uint64_t x = (flags * G ^ image.q[0]) * M;
    for (size_t i = 1; i < 4; ++i)
        x = (x ^ (x >> 32) ^ image.q[i]) * M;
    // A multiplication carries only towards the higher bits; this fold brings them back into the
    // low half.
    return x ^ (x >> 32);
}

// Maps a guest vertex format to the pair that is looked up as a Vulkan format. Packed layouts swap
// their component order, and scaled numbers become plain integers. 32-bit Unorm and 8-bit Float,
// which Vulkan does not have, become Uint, so Format32 with Unorm gives Format32 with Uint.
std::pair<AmdGpu::DataFormat, AmdGpu::NumberFormat> VertexFormat(AmdGpu::DataFormat data,
                                                                  AmdGpu::NumberFormat number) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    if (data == DataFormat::Format11_11_10)
        data = DataFormat::Format10_11_11;
    else if (data == DataFormat::Format10_10_10_2)
        data = DataFormat::Format2_10_10_10;
    switch (number) {
    case NumberFormat::Unorm:
        if (data == DataFormat::Format32 || data == DataFormat::Format32_32 || data == DataFormat::Format32_32_32 ||
            data == DataFormat::Format32_32_32_32)
            number = NumberFormat::Uint;
        break;
    case NumberFormat::Uscaled:
        number = NumberFormat::Uint;
        break;
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        number = NumberFormat::Sint;
        break;
    case NumberFormat::Float:
        if (data == DataFormat::Format8)
            number = NumberFormat::Uint;
        break;
    default:
        break;
    }
    return {data, number};
}

// A worker's private state. WorkerLoop stores pointers to `regs` and `context` in `selection`, so
// the object must stay in place afterwards. An empty `position` means the registers match no
// submission and must be reloaded from the base snapshot.
struct DrawPreparation::Worker {
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    std::optional<uint64_t> position;  // the submission whose start state `regs` holds
    PipelineWorkerContext context;
    std::unique_ptr<PipelineSelection> selection = std::make_unique<PipelineSelection>();
    FlatArena arena;
};

// The variable wins when set, limited to 0 to 16; text that is not a number reads as 0 and turns
// preparation off. Otherwise half the hardware threads are used, from 1 to 8: 12 threads give 6,
// 32 give 8, and an unknown count of 0 gives 1.
uint32_t DrawPreparation::WorkerCount(const char* env, uint32_t hardware_threads) {
    if (env != nullptr)
        return static_cast<uint32_t>(std::clamp(std::atoi(env), 0, 16));
    return std::clamp(hardware_threads / 2, 1u, 8u);
}

// The lambda keeps a reference, so the pipeline cache must outlive this object. Several workers
// may be inside it at once.
DrawPreparation::DrawPreparation(PipelineCache& pipeline_cache)
    : DrawPreparation([&pipeline_cache](PipelineSelection& s) { return pipeline_cache.PrepareGraphicsPipeline(s); },
                      WorkerCount(Common::Switch("ZELTOR_PREP_WORKERS"), Common::UsableProcessors()),
                      Common::UsableProcessors()) {}

DrawPreparation::DrawPreparation(Preparer prepare_, uint32_t workers_, uint32_t hardware_threads)
    : prepare{std::move(prepare_)}, num_workers{workers_} {
    // With zero workers no thread starts, Build returns null and NextDraw has nothing to offer, so
    // the callers need no separate check.
    if (num_workers > 0) {
        scanner = std::jthread([this](std::stop_token stop) { ScannerLoop(stop); });
        for (uint32_t i = 0; i < num_workers; ++i)
            workers.emplace_back([this, i](std::stop_token stop) { WorkerLoop(stop, i); });
    }
    std::printf("GPU: draw preparation workers: %u (+1 scanner, %u hardware threads)\n", num_workers,
                hardware_threads);
}

// Stop is requested of every thread before the first join, so they wind down together. A thread in
// the middle of a submission finishes it first, since the loops test the token only between
// submissions. The joins happen here, while the members the threads use still exist.
DrawPreparation::~DrawPreparation() {
    for (std::jthread& worker : workers)
        worker.request_stop();
    scanner.request_stop();
    Wake();
    for (std::jthread& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    if (scanner.joinable())
        scanner.join();
}

void DrawPreparation::Wake() {
    // The waiters check their conditions under `mutex`: taking it orders this wake after their check.
    { std::lock_guard lock{mutex}; }
    cv.notify_all();
}

// Touches no shared state and so needs no lock. The dwords are copied because the threads read
// them later, when the caller's buffer may hold something else. Counting first allows one
// allocation whose addresses stay fixed; entry i belongs to the i-th prepared draw opcode of the
// stream.
std::shared_ptr<DrawPreparation::Submission> DrawPreparation::Build(std::span<const uint32_t> dcb) const {
    if (num_workers == 0)
        return nullptr;
    auto submission = std::make_shared<Submission>();
    submission->dwords.assign(dcb.begin(), dcb.end());
    WalkCommandBuffer(submission->dwords, [&](const AmdGpu::PM4Header*, uint32_t opcode) {
        submission->draw_count += IsPreparedDrawOpcode(opcode);
    });
    submission->draws = std::make_unique<PreparedDraw[]>(submission->draw_count);
    return submission;
}

// Numbers must rise by one from call to call, because submissions are found by their distance from
// the front of the queue. The number is set before the push, as the other threads can see the
// submission from then on.
void DrawPreparation::Enqueue(uint64_t number, std::shared_ptr<Submission> submission) {
    if (!submission)
        return;
    submission->number = number;
    {
        std::lock_guard lock{mutex};
        queue.push_back(std::move(submission));
    }
    cv.notify_all();
}

// Makes submission `number` the current one. `live` must be the register state before its first
// packet: the first call takes it as the starting point of the scanner and the workers.
void DrawPreparation::BeginSubmission(uint64_t number, const AmdGpu::Regs& live, uint64_t live_hash) {
    current.reset();
    next_draw = 0;
    if (num_workers == 0)
        return;
    // Workers compare against this number and stop spending time on submissions the command
    // processor has already passed.
    current_number.store(number, std::memory_order_release);
    bool wake = false;
    {
        std::lock_guard lock{mutex};
        if (!started) {
            start_regs = std::make_unique<AmdGpu::Regs>(live);
            base_regs = std::make_unique<AmdGpu::Regs>(live);
            start_hash = base_hash = live_hash;
            start_number = base_number = number;
            started = true;
            wake = true;
        }
        // The scanner has fallen more than 64 submissions behind: start again from the live registers.
        if (!queue.empty() && number > base_number + 64 && queue.front()->number < number && !queue.front()->scanned) {
            *base_regs = live;
            // With a base of 100 this happens from number 165 on. The scanner sees that its
            // position is below the new base and reloads its registers from it; workers do the
            // same with their copies.
            base_number = number;
            base_hash = live_hash;
            while (!queue.empty() && queue.front()->number < number)
                queue.pop_front();
            ++rebases;
            wake = true;
        }
        // Front 103, five entries and number 105 give index 2. A submission that is not queued
        // leaves `current` null, and its draws are then handled without preparation.
        if (!queue.empty() && number >= queue.front()->number && number - queue.front()->number < queue.size())
            current = queue[number - queue.front()->number];
    }
    if (wake)
        cv.notify_all();
}

// Returns the next draw whatever its status, so the caller must check that it is ready. Call it
// exactly once for each prepared draw opcode, or the later draws are paired with the wrong
// entries.
const PreparedDraw* DrawPreparation::NextDraw() {
    if (!current || next_draw >= current->draw_count)
        return nullptr;
    // The cursor advances before the switch is tested, so the pairing still holds if the switch
    // changes within a submission.
    const PreparedDraw* const draw = &current->draws[next_draw++];
    if ((Common::GuestMemory::DisabledOptimizations() & kDisablePreparedDraws) != 0)
        return nullptr;
    return draw;
}

void DrawPreparation::EndSubmission() {
    if (current) {
        current->done.store(true, std::memory_order_release);
        current.reset();
    }
    if (num_workers != 0)
        Collect();
}

// Retires finished submissions from the front and folds their deltas into the base registers. With
// submission 7 at the front, done and scanned, the base becomes the start state of 8. It stops at
// the first one not done, because deltas apply only in order.
void DrawPreparation::Collect() {
    std::lock_guard lock{mutex};
    while (started && !queue.empty() && queue.front()->done.load(std::memory_order_acquire)) {
        Submission& front = *queue.front();
        // Submissions older than the starting snapshot are dropped without their delta, since the
        // snapshot already contains their register writes.
        if (front.number >= start_number) {
            // The delta does not exist yet; a later call retires this submission.
            if (!front.scanned)
                break;
            front.delta.Apply(*base_regs);
            base_number = front.number + 1;
            base_hash = front.end_hash;
        }
        queue.pop_front();
    }
}

void DrawPreparation::Count(bool was_used) {
    ++(was_used ? used : not_used);
    // Tests the clock only at every 1024th draw, which keeps the count cheap. The first such draw
    // opens the window; after that a line is printed at most every five seconds.
    if (!FrameStatsSet() || static_cast<uint32_t>(used + not_used) % 1024 != 0)
        return;
    const double now = SteadySeconds();
    if (window_start < 0) {
        window_start = now;
        return;
    }
    if (now - window_start < 5.0)
        return;
    std::printf("Draw preparation: %llu prepared pipelines used, %llu not (%u workers, %llu scanner rebases)\n",
                static_cast<unsigned long long>(used), static_cast<unsigned long long>(not_used), num_workers,
                static_cast<unsigned long long>(Rebases()));
    window_start = now;
    used = not_used = 0;
}

uint64_t DrawPreparation::Rebases() const {
    std::lock_guard lock{mutex};
    return rebases;
}

size_t DrawPreparation::Queued() const {
    std::lock_guard lock{mutex};
    return queue.size();
}

// Walks the submissions strictly in number order on a private register copy, since each one starts
// from the state its predecessor left. `position` is the number to scan next.
void DrawPreparation::ScannerLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("zeltor:DrawScan");
    Common::SetCurrentThreadIdle();
    auto regs = std::make_unique<AmdGpu::Regs>();
    uint64_t hash = 0;
    uint64_t position = 0;
    {
        std::unique_lock lock{mutex};
        if (!cv.wait(lock, stop, [&] { return started; }))
            return;
        *regs = *start_regs;
        hash = start_hash;
        position = start_number;
    }
    AmdGpu::RegDirty dirty;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> submission;
        {
            std::unique_lock lock{mutex};
            const bool ready = cv.wait(lock, stop, [&] {
                return position < base_number || (!queue.empty() && queue.back()->number >= position);
            });
            // The wait gives false only when stop was requested while there was nothing to do.
            if (!ready)
                return;
            if (position < base_number) {
                *regs = *base_regs;
                hash = base_hash;
                position = base_number;
                continue;
            }
            // Numbers are consecutive, so the submission numbered `position` is at its distance from the front.
            submission = queue[position - queue.front()->number];
        }
        // The walk runs without the lock, so the command processor is not held up. The shared
        // pointer keeps the submission alive even if a rebase removes it from the queue meanwhile.
        submission->start_hash = hash;
        dirty.Clear();
        WalkCommandBuffer(submission->dwords, [&](const AmdGpu::PM4Header* header, uint32_t) {
            AmdGpu::ApplyGraphicsRegisterPacket(*regs, header, hash, &dirty);
        });
        submission->delta.Capture(*regs, dirty);
        submission->end_hash = hash;
        {
            // Setting the flag under the mutex publishes the hashes and the delta: whoever reads
            // it as true under the same mutex sees them complete.
            std::lock_guard lock{mutex};
            submission->scanned = true;
        }
        cv.notify_all();
        ++position;
    }
}

// Claims one submission at a time, brings the private registers to its start state and prepares
// its draws. Several workers can thus be busy with different submissions, while the draws of one
// submission stay with one worker.
void DrawPreparation::WorkerLoop(std::stop_token stop, uint32_t index) {
    Common::SetCurrentThreadName(("zeltor:DrawPrep" + std::to_string(index)).c_str());
    Common::SetCurrentThreadIdle();
    Worker worker;
    worker.selection->regs = worker.regs.get();
    worker.selection->worker_context = &worker.context;
    std::vector<std::shared_ptr<Submission>> skipped;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> submission;
        bool caught_up = true;
        {
            std::unique_lock lock{mutex};
            const auto eligible = [&]() -> std::shared_ptr<Submission> {
                if (!started)
                    return nullptr;
                const uint64_t now = current_number.load(std::memory_order_acquire);
                // The oldest submission comes first, as the command processor needs it soonest.
                for (const std::shared_ptr<Submission>& s : queue) {
                    if (s->number >= now && s->number >= base_number && s->scanned && !s->claimed)
                        return s;
                }
                return nullptr;
            };
            if (!cv.wait(lock, stop, [&] { return (submission = eligible()) != nullptr; }))
                return;
            // Set under the same lock as the search, so no second worker takes this submission.
            submission->claimed = true;
            // The copy can only move forward. If it is unset, older than the base or already past
            // this submission, it restarts from the base snapshot.
            if (!worker.position || *worker.position < base_number || *worker.position > submission->number) {
                *worker.regs = *base_regs;
                worker.position = base_number;
            }
            skipped.clear();
            // Collects the deltas between the copy and the submission: from position 12 to
            // submission 15 these are 12, 13 and 14. Scanning goes in order, so they are complete
            // once 15 is scanned.
            for (uint64_t n = *worker.position; n < submission->number; ++n) {
                const uint64_t front = queue.front()->number;
                if (n < front || n - front >= queue.size()) {
                    caught_up = false;  // a delta is gone: the copy cannot reach this submission's start
                    break;
                }
                skipped.push_back(queue[n - front]);
            }
        }
        // Applied outside the lock; the shared pointers keep the deltas alive if Collect removes
        // their submissions meanwhile.
        for (const std::shared_ptr<Submission>& s : skipped)
            s->delta.Apply(*worker.regs);
        skipped.clear();

        worker.arena.Reset();
        uint64_t hash = submission->start_hash;
        uint32_t draw = 0;
        WalkCommandBuffer(submission->dwords, [&](const AmdGpu::PM4Header* header, uint32_t opcode) {
            // The packets are applied even when no draw is prepared, because the copy must end at
            // the start state of the next submission. No dirty set is passed, as the scanner has
            // already captured the delta.
            AmdGpu::ApplyGraphicsRegisterPacket(*worker.regs, header, hash, nullptr);
            if (!IsPreparedDrawOpcode(opcode))
                return;
            // Tested again for each draw: once the command processor has moved on to a later
            // submission, the remaining draws are skipped and get no status.
            if (caught_up && draw < submission->draw_count &&
                submission->number >= current_number.load(std::memory_order_acquire))
                Prepare(worker, submission->draws[draw], hash);
            // Counts skipped draws too, which keeps the index equal to the one NextDraw uses.
            ++draw;
        });
        // Draws already published point into these chunks, so the submission takes them over and
        // they live as long as it does.
        submission->arena = worker.arena.TakeChunks();
        prepared_submissions.fetch_add(1, std::memory_order_release);
        // A copy that missed a delta is refreshed from the base snapshot before its next submission.
        worker.position = caught_up ? std::optional<uint64_t>{submission->number + 1} : std::nullopt;
    }
}

// Fills `draw` from the worker's current registers and publishes it with the status store at the
// end. `hash` is the register state hash at this draw, kept in the draw as `state_hash`.
void DrawPreparation::Prepare(Worker& worker, PreparedDraw& draw, uint64_t hash) {
    PipelineWorkerContext& context = worker.context;
    PipelineSelection& selection = *worker.selection;
    context.BeginDraw();
    selection.draw_params = {};
    selection.stage_pending = false;
    selection.pending_job = nullptr;
    if (!prepare(selection)) {
        StoreStatus(draw, 2);
        return;
    }
    draw.state_hash = hash;
    draw.key = selection.key;
    draw.stage_count = context.stage_count;
    FlatArena& arena = worker.arena;
    for (uint32_t k = 0; k < context.stage_count; ++k) {
        const PipelineWorkerContext::Stage& record = context.stages[k];
        PreparedStage& stage = draw.stages[k];
        stage.program = record.program;
        stage.permutation = record.permutation;
        stage.shader_hash = record.shader_hash;
        stage.stage = record.stage;
        stage.code_address = record.code_address;
        stage.user_data = arena.Append(record.flat_user_data->data(), record.flat_user_data->size());
        stage.user_data_count = static_cast<uint32_t>(record.flat_user_data->size());
        if (record.info == nullptr) {
            // The lookup always leaves the permutation's private Info; without one the draw is the GPU thread's.
            StoreStatus(draw, 2);
            return;
        }
        const Shader::Info& info = *record.info;
        scratch.images.clear();
        scratch.hashes.clear();
        scratch.samplers.clear();
        scratch.buffers.clear();
        for (size_t i = 0; i < info.images.size(); ++i) {
            const Shader::ImageResource& image = info.images.items[i];
            scratch.images.push_back(AmdGpu::Image::FromDwords(image.GetSharpWords(info)));
            // Parallel to `images`: entry i is the key of image i.
            scratch.hashes.push_back(
                ImageDescriptorKey(scratch.images.back(), image.is_depth, image.is_array, image.is_written));
        }
        for (size_t i = 0; i < info.samplers.size(); ++i)
            scratch.samplers.push_back(AmdGpu::Sampler{info.samplers.items[i].GetSharpWords(info)});
        // Buffers that are not guest buffers get fixed descriptor words instead of being left out,
        // so index i still matches `info.buffers`.
        for (size_t i = 0; i < info.buffers.size(); ++i) {
            const Shader::BufferResource& buffer = info.buffers.items[i];
            scratch.buffers.push_back(buffer.buffer_type == Shader::BufferType::Guest
                                          ? AmdGpu::Buffer{buffer.GetSharpWords(info)}
                                          : AmdGpu::Buffer{{1, 0, 0, 0}});
        }
        stage.images = arena.Append(scratch.images.data(), scratch.images.size());
        stage.image_hashes = arena.Append(scratch.hashes.data(), scratch.hashes.size());
        stage.samplers = arena.Append(scratch.samplers.data(), scratch.samplers.size());
        stage.buffers = arena.Append(scratch.buffers.data(), scratch.buffers.size());
        stage.num_images = static_cast<uint32_t>(scratch.images.size());
        stage.num_samplers = static_cast<uint32_t>(scratch.samplers.size());
        stage.num_buffers = static_cast<uint32_t>(scratch.buffers.size());
    }

    PreparedVertexInputs& inputs = draw.vertex_inputs;
    // Stays false without a vertex stage or fetch shader, or when an attribute format has no
    // Vulkan equivalent. The draw can still finish with status 1, so `valid` must be checked
    // separately.
    inputs.valid = false;
    const Shader::Info* vs = selection.infos[kVertexSlot];
    if (vs != nullptr && selection.fetch_shader) {
        scratch.attributes.clear();
        scratch.bindings.clear();
        scratch.vertex_buffers.clear();
        scratch.ranges.clear();
        scratch.merged.clear();
        scratch.range_index.clear();
        bool valid = true;
        // The tables were read for the key a moment ago; one the game unmapped since makes the draw the GPU
        // thread's.
        const Shader::Gcn::ScopedFetchMiss fetch_miss;
        for (const Shader::Gcn::VertexAttribute& attribute : selection.fetch_shader->attributes) {
            const AmdGpu::Buffer sharp = attribute.GetSharp(*vs);
            // Checked before the descriptor is used, since its words mean nothing after a failed
            // read.
            if (fetch_miss.Missed()) {
                StoreStatus(draw, 2);
                return;
            }
            const auto data = static_cast<AmdGpu::DataFormat>(sharp.DataFormat());
            const auto [adjusted_data, adjusted_number] =
                VertexFormat(data, static_cast<AmdGpu::NumberFormat>(sharp.NumberFormat()));
            const vk::Format format = LiverpoolToVK::TrySurfaceFormat(adjusted_data, adjusted_number);
            // An undefined result is accepted only for an attribute whose own data format is
            // invalid; it keeps its entry with an undefined format.
            if (format == vk::Format::eUndefined && data != AmdGpu::DataFormat::FormatInvalid) {
                valid = false;
                break;
            }
            const uint32_t location = attribute.attribute_index;
            const uint32_t kind = attribute.index_vgpr;
            // Each attribute has its own binding, numbered like its location and with offset 0.
            scratch.attributes.push_back(vk::VertexInputAttributeDescription2EXT{location, location, format, 0});
            // Kind 0 advances per vertex; the others advance per instance. Kind 1 takes its
            // divisor from the first step-rate register, kind 2 from the second, and the rest use
            // 1.
            const uint32_t divisor = kind == 2 ? (*worker.regs)[kInstanceStepRate1]
                                     : kind == 1 ? (*worker.regs)[kInstanceStepRate0]
                                                 : 1;
            scratch.bindings.push_back(vk::VertexInputBindingDescription2EXT{
                location, Stride(sharp), kind != 0 ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex,
                divisor});
            scratch.vertex_buffers.push_back(sharp);
            const uint64_t base = sharp.BaseAddress();
            // A stride of 0 counts as 1, so the third word is then the size in bytes: stride 16
            // with 100 records gives 1600 bytes, stride 0 with 256 gives 256.
            const uint32_t size = (Stride(sharp) == 0 ? 1u : Stride(sharp)) * sharp.words[2];
            if (base != 0 && size != 0)
                scratch.ranges.push_back({base, base + size});
        }
        if (valid) {
            // Sorting by base lets one pass merge the ranges, comparing each only with the last
            // merged one. Ranges that merely touch are joined too: 0x1000 to 0x1400 and 0x1400 to
            // 0x1800 become 0x1000 to 0x1800.
            std::sort(scratch.ranges.begin(), scratch.ranges.end(),
                      [](const auto& a, const auto& b) { return a.base < b.base; });
            for (const PreparedVertexInputs::Range& range : scratch.ranges) {
                if (scratch.merged.empty() || scratch.merged.back().end < range.base)
                    scratch.merged.push_back(range);
                else
                    scratch.merged.back().end = std::max(scratch.merged.back().end, range.end);
            }
            for (const AmdGpu::Buffer& buffer : scratch.vertex_buffers) {
                const uint64_t base = buffer.BaseAddress();
                const uint32_t size = (Stride(buffer) == 0 ? 1u : Stride(buffer)) * buffer.words[2];
                // The same test as when the ranges were collected. Empty buffers get no entry, so
                // `range_index` counts only the non-empty ones and can be shorter than `buffers`.
                if (base == 0 || size == 0)
                    continue;
                size_t found = 0;
                while (found < scratch.merged.size() &&
                       !(scratch.merged[found].base <= base && base < scratch.merged[found].end))
                    ++found;
                scratch.range_index.push_back(static_cast<uint8_t>(found));
            }
            inputs.attributes = arena.Append(scratch.attributes.data(), scratch.attributes.size());
            inputs.bindings = arena.Append(scratch.bindings.data(), scratch.bindings.size());
            inputs.buffers = arena.Append(scratch.vertex_buffers.data(), scratch.vertex_buffers.size());
            inputs.range_index = arena.Append(scratch.range_index.data(), scratch.range_index.size());
            inputs.ranges = arena.Append(scratch.merged.data(), scratch.merged.size());
            inputs.num_attributes = static_cast<uint32_t>(scratch.attributes.size());
            inputs.num_ranges = static_cast<uint32_t>(scratch.merged.size());
            // Hashes the raw descriptors in attribute order; 0 stands for no vertex buffers.
            inputs.buffers_hash = scratch.vertex_buffers.empty()
                                      ? 0
                                      : XXH3_64bits(scratch.vertex_buffers.data(),
                                                    scratch.vertex_buffers.size() * sizeof(AmdGpu::Buffer));
            inputs.valid = true;
        }
    }
    // Last, after every field of the draw is written, because the consumer may read the draw from
    // this point on.
    StoreStatus(draw, 1);
}

}  // namespace Vulkan
