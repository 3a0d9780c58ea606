// A command processor with the rasterizer registered over guest memory of the runtime's own, its registers set for
// one small triangle (the rasterizer tests' shaders) drawn into a 64 x 64 target, and a command buffer of N draw
// packets: the whole draw road that the rasterizer benches drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/switches.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace DrawBench {

constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kBytes = 1ull << 20;
constexpr uint32_t kSize = 64;
constexpr uint64_t kVs = kGuestBase;
constexpr uint64_t kPs = kGuestBase + 0x1000;
constexpr uint64_t kTarget = kGuestBase + 0x10000;
constexpr uint64_t kPositions = kGuestBase + 0x30000;

inline Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

// The runtime's guest memory with the shaders and the positions, mapped once for the process.
struct GuestMemory {
    GuestMemory() {
        runtime_faults_install();
        runtime_connect_gpu();  // the GPU side's calls into guest memory (page protection)
        gpu_enabled = 1;
        runtime_memory_reserve();
        void* at = reinterpret_cast<void*>(kGuestBase);
        mapped = kernel_memory::map_flexible(&at, kBytes, 0x33, guest_memory::map_fixed) == 0;
        if (!mapped)
            return;
        auto* guest = static_cast<uint8_t*>(at);
        std::memset(guest, 0, kBytes);
        test_support::WriteShaderWithInfo(guest, test_support::ReadWords(std::string(FIXTURE_DIR) + "/vs_buffer.bin"),
                                          0x6265'6e63'6800'0001ull);
        test_support::WriteShaderWithInfo(guest + (kPs - kGuestBase),
                                          test_support::ReadWords(std::string(FIXTURE_DIR) + "/ps_user.bin"),
                                          0x6265'6e63'6800'0002ull);
        const float corners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
        std::memcpy(guest + (kPositions - kGuestBase), corners, sizeof(corners));
    }
    ~GuestMemory() {
        if (mapped)
            kernel_memory::release_flexible(reinterpret_cast<void*>(kGuestBase), kBytes);
    }
    bool mapped = false;
};

inline GuestMemory& Guest() {
    static GuestMemory guest;
    return guest;
}

// The draw options of one stack; the rasterizer reads them from the environment when it is built.
struct Options {
    bool pipe = false;
    bool prep = false;
    bool operator==(const Options&) const = default;
};

// A command processor with the rasterizer registered, its registers set up for the triangle, and a command buffer
// of `draws` draw packets.
struct DrawStack {
    DrawStack(Options options, int draws) {
        setenv("ZELTOR_DRAW_PIPE", options.pipe ? "1" : "0", 1);
        setenv("ZELTOR_PREP_WORKERS", options.prep ? "4" : "0", 1);
        Common::RereadSwitches();
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Vulkan::Scheduler>(BenchInstance(), true);
        runtime = std::make_unique<Vulkan::Runtime>(BenchInstance(), *scheduler);
        rasterizer = std::make_unique<Vulkan::Rasterizer>(BenchInstance(), *scheduler, *runtime, liverpool.get());
        rasterizer->MapMemory(kGuestBase, kBytes);
        AmdGpu::Liverpool& cp = *liverpool;
        cp.SendCommand<true>([&cp] {
            cp.regs.SetDefaults();
            RasterizerSetup::TriangleRegisters(cp.regs, cp.state_hash).Set(kVs, kPs, kPositions, kTarget, kSize);
            cp.regs[AmdGpu::Reg::NumIndices] = 3;
        });
        for (int i = 0; i < draws; ++i) {
            dcb.push_back(AmdGpu::PM4Header::Type3(AmdGpu::PM4ItOpcode::DrawIndexAuto, 2).raw);
            dcb.push_back(3);  // indices
            dcb.push_back(2);  // draw initiator: auto-index
        }
        Run(true);  // builds the pipeline
    }
    ~DrawStack() {
        if (scheduler)
            scheduler->Finish();
        rasterizer.reset();
        runtime.reset();
        scheduler.reset();
        liverpool.reset();
    }

    // Submits the draws and waits until the command processor has handed them all over, then until they are
    // recorded into Vulkan commands or, `executed`, until the device has run them.
    void Run(bool executed) {
        liverpool->SubmitGfx(dcb, {});
        while (!liverpool->IsGpuIdle()) {
            if (sleep_while_waiting)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            else
                std::this_thread::yield();
        }
        liverpool->SendCommand<true>([this, executed] {
            rasterizer->DrainDrawPipe(Vulkan::kDrainDraw);
            if (executed)
                rasterizer->Finish();
            else
                scheduler->SyncRecording();
        });
    }
    void Finish() {
        liverpool->SendCommand<true>([this] { rasterizer->Finish(); });
    }

    // Benches that count the process's CPU time wait without spinning, so that the wait does not count.
    bool sleep_while_waiting = false;
    std::vector<uint32_t> dcb;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

}  // namespace DrawBench
