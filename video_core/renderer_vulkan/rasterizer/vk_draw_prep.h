// Draw preparation: idle-priority threads look ahead in the graphics command buffers the game submits and prepare,
// from copies of the register file, what each draw's work depends on: the pipeline key, the stage programs, their
// flattened user data and descriptors, and the vertex inputs. The command-processor thread hands one prepared draw
// per draw packet to the rasterizer, which uses it only when the register-stream hash it was prepared at equals the
// live one.
//
// One scanner ("zeltor:DrawScan") replays every submission's register packets in order and stores what each
// changed (a block delta) with the stream hash at its start and end; N workers ("zeltor:DrawPrep0" ...) each claim
// a scanned submission, bring their register copy to its start with the deltas and prepare its draws.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"

namespace AmdGpu {

// What one submission changed in the register file, to advance another copy of it over that submission.
struct RegDelta {
    bool reset = false;             // the file went back to its defaults first
    std::vector<uint16_t> blocks;   // changed blocks, ascending
    std::vector<uint32_t> data;     // their 32 dwords each as they stood at the end

    void Capture(const Regs& regs, const RegDirty& dirty);
    void Apply(Regs& regs) const;
};

}  // namespace AmdGpu

namespace Vulkan {

class PipelineCache;
struct PipelineSelection;
struct PreparedDraw;  // vk_prepared_draw.h

// The walk every reader of a command buffer shares: type-3 packets in order (a packet running past the end ends
// the walk without it), type-2 fillers skipped, types 0 and 1 end the walk. Packets in indirect buffers are not
// followed.
template <typename OnPacket>
void WalkCommandBuffer(std::span<const uint32_t> dwords, OnPacket&& on_packet) {
    for (size_t j = 0; j < dwords.size();) {
        const uint32_t header = dwords[j];
        const uint32_t type = header >> 30;
        if (type == 2) {
            ++j;
            continue;
        }
        if (type != 3)
            return;
        const size_t length = 1 + (((header >> 16) & 0x3FFF) + 1) % 16384;
        if (j + length > dwords.size())
            return;
        on_packet(reinterpret_cast<const AmdGpu::PM4Header*>(&dwords[j]), (header >> 8) & 0xFF);
        j += length;
    }
}
// DrawIndex2, DrawIndexAuto and DrawIndexOffset2: the draws that take a prepared slot.
constexpr bool IsPreparedDrawOpcode(uint32_t opcode) {
    return opcode == 0x27 || opcode == 0x2D || opcode == 0x35;
}

// Variable-length results of one worker: 64 KiB chunks (or one of exactly an array's size when it is larger) whose
// addresses stay put until the chunks are freed; they move to the submission when the worker finishes it.
class FlatArena {
public:
    static constexpr uint64_t kChunkDwords = 16384;

    template <typename T>
    const T* Append(const T* data, size_t count) {
        return reinterpret_cast<const T*>(AppendBytes(data, count * sizeof(T)));
    }
    // Frees the chunks and starts over.
    void Reset();
    std::vector<std::unique_ptr<uint32_t[]>> TakeChunks();
    size_t Chunks() const { return chunks.size(); }

private:
    const void* AppendBytes(const void* data, size_t bytes);

    std::vector<std::unique_ptr<uint32_t[]>> chunks;
    uint64_t chunk_dwords = 0;  // of the last chunk
    uint64_t cursor = kChunkDwords;
};

// The image descriptor-cache key, also computed by texture binding when it has no prepared stage.
uint64_t ImageDescriptorKey(const AmdGpu::Image& image, bool is_depth, bool is_array, bool is_written);

// The formats a vertex buffer is read with, from the descriptor's data and number formats.
std::pair<AmdGpu::DataFormat, AmdGpu::NumberFormat> VertexFormat(AmdGpu::DataFormat data, AmdGpu::NumberFormat number);

// What the command processor, below the rasterizer's library, calls of the draw preparation.
class DrawPrepQueue {
public:
    struct Submission {
        uint64_t number = 0;
        std::vector<uint32_t> dwords;
        std::unique_ptr<PreparedDraw[]> draws;
        uint32_t draw_count = 0;
        std::vector<std::unique_ptr<uint32_t[]>> arena;
        uint64_t start_hash = 0;
        uint64_t end_hash = 0;
        AmdGpu::RegDelta delta;
        bool scanned = false;
        bool claimed = false;
        std::atomic<bool> done{false};
    };

    virtual ~DrawPrepQueue() = default;
    // The submitting thread: a copy of the draw command buffer with an empty slot per draw packet; null when off.
    virtual std::shared_ptr<Submission> Build(std::span<const uint32_t> dcb) const = 0;
    // Under the command processor's submission lock, with consecutive numbers.
    virtual void Enqueue(uint64_t number, std::shared_ptr<Submission> submission) = 0;

    // The command-processor thread, around each graphics submission it executes.
    virtual void BeginSubmission(uint64_t number, const AmdGpu::Regs& live, uint64_t live_hash) = 0;
    // One slot per DrawIndex2, DrawIndexAuto and DrawIndexOffset2 packet, in stream order; null beyond the counted
    // draws, without a current submission or with bit 13 of the disabled-optimisation mask set. Only status 1 is
    // prepared.
    virtual const PreparedDraw* NextDraw() = 0;
    virtual void EndSubmission() = 0;
};

class DrawPreparation final : public DrawPrepQueue {
public:
    // Keys one draw from the selection's registers on a preparing thread (the pipeline cache's
    // PrepareGraphicsPipeline): false when the draw cannot be keyed from registers alone.
    using Preparer = std::function<bool(PipelineSelection& selection)>;

    // ZELTOR_PREP_WORKERS (0 to 16; text or a value below 1 gives 0), unset half the hardware threads within 1..8.
    static uint32_t WorkerCount(const char* env, uint32_t hardware_threads);

    // With the pipeline cache's preparation and the worker count from the environment.
    explicit DrawPreparation(PipelineCache& pipeline_cache);
    DrawPreparation(Preparer prepare, uint32_t workers, uint32_t hardware_threads);
    ~DrawPreparation() override;
    DrawPreparation(const DrawPreparation&) = delete;
    DrawPreparation& operator=(const DrawPreparation&) = delete;

    std::shared_ptr<Submission> Build(std::span<const uint32_t> dcb) const override;
    void Enqueue(uint64_t number, std::shared_ptr<Submission> submission) override;
    void BeginSubmission(uint64_t number, const AmdGpu::Regs& live, uint64_t live_hash) override;
    const PreparedDraw* NextDraw() override;
    void EndSubmission() override;
    // The rasterizer's draw entry: whether a prepared pipeline was taken.
    void Count(bool used);

    // Kept by the draw pipe until its recording thread has passed the packets that point into it.
    std::shared_ptr<const void> CurrentSubmission() const { return current; }
    uint32_t Workers() const { return num_workers; }
    uint64_t Rebases() const;
    // Submissions whose draws the workers have gone through.
    uint64_t PreparedSubmissions() const { return prepared_submissions.load(std::memory_order_acquire); }
    uint64_t Used() const { return used; }
    uint64_t NotUsed() const { return not_used; }
    size_t Queued() const;

private:
    struct Worker;

    void Collect();
    void ScannerLoop(std::stop_token stop);
    void WorkerLoop(std::stop_token stop, uint32_t index);
    void Prepare(Worker& worker, PreparedDraw& draw, uint64_t hash);
    void Wake();

    Preparer prepare;
    std::unique_ptr<AmdGpu::Regs> start_regs;
    uint64_t start_hash = 0;
    uint64_t start_number = 0;
    std::unique_ptr<AmdGpu::Regs> base_regs;
    uint64_t base_number = 0;
    uint64_t base_hash = 0;
    uint64_t rebases = 0;
    std::atomic<uint64_t> prepared_submissions{0};
    bool started = false;
    mutable std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<std::shared_ptr<Submission>> queue;
    std::atomic<uint64_t> current_number{0};
    std::shared_ptr<Submission> current;
    uint32_t next_draw = 0;
    uint64_t used = 0;
    uint64_t not_used = 0;
    double window_start = -1.0;
    uint32_t num_workers = 0;
    std::jthread scanner;
    std::vector<std::jthread> workers;
};

}  // namespace Vulkan
