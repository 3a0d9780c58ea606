// libFuzzer target: random PM4 streams run through the command processor's graphics, constant-engine and compute
// streams in the null-GPU configuration, over a bounded fake guest memory. Every guest range a packet names goes
// through the translator below, which refuses anything outside that memory; the GPU layer's assertion stop becomes
// an exception that ends the input as rejected, so only a real fault (a host memory error, a hang) is a finding.
//
// Input: byte 0 selects the queue (bit 0: compute; bit 1: the second half of the input is a constant command
// buffer); the rest is the command buffer, which is also the fake memory's first bytes so that indirect buffers and
// fences can point back into it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "video_core/amdgpu/guest_access.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

// A stop of the GPU layer: the input is rejected.
struct GpuStop {};

constexpr std::uint64_t kFakeBase = 0x10000;
constexpr std::uint64_t kFakeSize = 0x10000;
alignas(64) std::array<std::uint8_t, kFakeSize> fake_memory;

void* Translate(std::uint64_t address, std::uint64_t size) {
    if (address < kFakeBase || size > kFakeSize || address - kFakeBase > kFakeSize - size) {
        return nullptr;
    }
    return fake_memory.data() + (address - kFakeBase);
}

}  // namespace

[[noreturn]] void assert_fail_impl() {
    throw GpuStop{};
}
[[noreturn]] void unreachable_impl() {
    throw GpuStop{};
}
[[noreturn]] void assert_fail_debug_msg(const char*) {
    throw GpuStop{};
}

namespace AmdGpu {

// Runs one stream to its end, or gives up on it after a bounded number of resumes (a wait nobody satisfies).
struct LiverpoolFuzzer {
    static void Run(Liverpool& liverpool, Liverpool::Task task) {
        for (int resumes = 0; resumes < 64 && !task.Done(); ++resumes) {
            task.Resume();
        }
    }
    static void Graphics(Liverpool& liverpool, std::span<const std::uint32_t> dcb, std::span<const std::uint32_t> ccb) {
        Run(liverpool, liverpool.ProcessGraphics(dcb, ccb, Liverpool::NoSequence));
    }
    static void Compute(Liverpool& liverpool, std::span<const std::uint32_t> acb) {
        Run(liverpool, liverpool.ProcessCompute<false>(acb, 0));
    }
};

}  // namespace AmdGpu

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static AmdGpu::Liverpool* liverpool = [] {
        AmdGpu::GuestAccess::translator = Translate;
        auto* cp = new AmdGpu::Liverpool();  // lives for the process, like the real one
        static std::uint32_t read_pointer = 0;
        AmdGpu::Liverpool::AscQueueInfo ring;
        ring.read_addr = &read_pointer;
        ring.ring_size_dw = 0x4000;
        cp->asc_queues.Insert(ring);
        return cp;
    }();
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::size_t bytes = std::min<std::size_t>((size - 1) & ~std::size_t{3}, kFakeSize);
    std::fill(fake_memory.begin(), fake_memory.end(), 0);
    // The streams are read from a copy of their own, exactly as long as the input, so reading past them is caught.
    std::vector<std::uint32_t> stream(bytes / 4);
    if (bytes != 0) {
        std::memcpy(fake_memory.data(), data + 1, bytes);
        std::memcpy(stream.data(), data + 1, bytes);
    }
    const std::span<const std::uint32_t> all(stream);
    try {
        if (mode & 1) {
            AmdGpu::LiverpoolFuzzer::Compute(*liverpool, all);
        } else if (mode & 2) {
            const std::size_t half = all.size() / 2;
            AmdGpu::LiverpoolFuzzer::Graphics(*liverpool, all.first(half), all.subspan(half));
        } else {
            AmdGpu::LiverpoolFuzzer::Graphics(*liverpool, all, {});
        }
    } catch (const GpuStop&) {
    }
    return 0;
}

// The process's services that the command processor reaches, in their form for a process without the guest
// reservation: no guest backing (fence writes then store directly, into the fake memory), a monotonic counter for
// the time-stamp counter, no capture, no switched-off optimisations, and no copy pool (ordered work runs at once).
#include <chrono>

#include "common/guest_memory.h"
#include "common/zeltor_copy.h"
#include "core/libraries/kernel/process.h"
#include "core/memory.h"
#include "gpu/shim/capture_hooks.h"

namespace Core {
MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}
bool MemoryManager::TryWriteBacking(void*, const void*, uint64_t) {
    return false;
}
}  // namespace Core

namespace Libraries::Kernel {
uint64_t sceKernelReadTsc() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}
uint64_t sceKernelGetTscFrequency() {
    return 1'000'000'000;
}
}  // namespace Libraries::Kernel

namespace VideoCore {
void StartCapture() {}
void EndCapture() {}
}  // namespace VideoCore

namespace Common::GuestMemory {
uint64_t DisabledOptimizations() {
    return 0;
}
}  // namespace Common::GuestMemory

namespace ZeltorCopy {
void AfterCopies(Task callback) {
    callback();
}
}  // namespace ZeltorCopy

// The null-GPU configuration has no rasterizer, so the command processor never reaches the rasterizer's or draw
// preparation's functions; these definitions only satisfy the link, and stop the process if that ever changes.
#include <cstdlib>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

namespace Vulkan {
bool Rasterizer::CountsOcclusion() const {
    std::abort();
}
std::shared_ptr<DrawPreparation::Submission> DrawPreparation::Build(std::span<const uint32_t>) const {
    std::abort();
}
void DrawPreparation::Enqueue(uint64_t, std::shared_ptr<Submission>) {
    std::abort();
}
void DrawPreparation::BeginSubmission(uint64_t, const AmdGpu::Regs&, uint64_t) {
    std::abort();
}
const PreparedDraw* DrawPreparation::NextDraw() {
    std::abort();
}
void DrawPreparation::EndSubmission() {
    std::abort();
}
}  // namespace Vulkan
