// TEMPORARY: the face of draw preparation that the command processor calls, until preparation is built. The
// rasterizer holds none (a null pointer), so every draw reaches it without a prepared record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace AmdGpu {
struct Regs;
}

namespace Vulkan {

struct PreparedDraw;

// Prepares the draws of graphics submissions on worker threads.
class DrawPreparation {
public:
    struct Submission {
        uint64_t sequence = 0;
    };

    virtual ~DrawPreparation() = default;
    virtual void BeginSubmission(uint64_t /*sequence*/, const AmdGpu::Regs& /*regs*/, uint64_t /*state_hash*/) {}
    // Null when preparation is switched off.
    virtual std::shared_ptr<Submission> Build(std::span<const uint32_t> /*dcb*/) { return nullptr; }
    virtual void EndSubmission() {}
    virtual void Enqueue(uint64_t sequence, std::shared_ptr<Submission> submission) {
        if (submission) submission->sequence = sequence;
    }
    virtual const PreparedDraw* NextDraw() { return nullptr; }
};

}  // namespace Vulkan
