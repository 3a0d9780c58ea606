// libFuzzer target: any dword string recompiled as a compute shader, from the GCN decoder through every IR pass to
// the SPIR-V back end, with a device profile like lavapipe's. The recompiler's assertion stop (turned into an
// exception here) refuses an input; every module it does produce must pass the SPIR-V validator, and a module the
// validator refuses aborts the run as a finding, as does any sanitizer report.
//
// Input: dword 0 chooses the parameters, the rest is the code.
//   bits 0-1  workgroup size: 64 x 1 x 1, 8 x 8 x 1, 256 x 1 x 1, 1 x 1 x 1
//   bits 2-3  shared memory per workgroup: 32768, 0, 4096, 65536 bytes
//   bit 4     the device has float64
//   bit 5     the device has aliasing workgroup-memory views
//   bit 6     the next 16 dwords are the user-data registers (else every register holds 0x100)
//   bit 7     the device offers derivatives in compute shaders (groups of four consecutive invocations)
//
// The region query installed here reports no guest memory at all, so the recompiler's own reads of guest memory
// fail cleanly. The user-data walker that the recompiler generates and runs to fill the flat buffer reads through
// whatever pointers the user data holds; its faulting loads are repaired by its own fault handler, reached through
// the process's fault dispatch as in the runtime, and read as zero. With the fixed user data every register pair
// names 0x100'0000'0100, which AddressSanitizer keeps unmapped, so those runs never read host memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <csignal>

#include <spirv-tools/libspirv.hpp>

#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/signal_context.h"
#include "common/signal_dispatch.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"

namespace {

// A stop of the recompiler: the input is refused.
struct RecompilerStop {};

constexpr std::size_t kUserData = 16;

// One region of the whole address space, without memory behind it.
int NothingBacked(std::uint64_t, std::uint64_t* start, std::uint64_t* end, int* backed) {
    *start = 0;
    *end = ~std::uint64_t{0};
    *backed = 0;
    return 1;
}

struct sigaction previous_segv;
struct sigaction previous_bus;

// The process's fault path: the dispatch's handlers first, then whatever handler was there before (the sanitizer's).
void OnFault(int signal, siginfo_t* info, void* raw_context) {
    Common::FaultContext fault{info, static_cast<ucontext_t*>(raw_context)};
    if (Core::SignalDispatch::Instance().Dispatch(&fault, info->si_addr)) {
        return;
    }
    const struct sigaction& previous = signal == SIGBUS ? previous_bus : previous_segv;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, raw_context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        std::signal(signal, SIG_DFL);  // the fault repeats on return and ends the process
    }
}

void InstallServices() {
    Common::GuestMemory::SetRegionQuery(NothingBacked);
    // Refused code is the common case here; its warnings would only slow the run down.
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Critical));
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    sigaction(SIGBUS, &action, &previous_bus);
}

bool Valid(const std::vector<std::uint32_t>& words, std::string& messages) {
    static spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        messages += message;
        messages += '\n';
    });
    return tools.Validate(words);
}

}  // namespace

[[noreturn]] void assert_fail_impl() {
    throw RecompilerStop{};
}
[[noreturn]] void unreachable_impl() {
    throw RecompilerStop{};
}
[[noreturn]] void assert_fail_debug_msg(const char*) {
    throw RecompilerStop{};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        InstallServices();
        return true;
    }();
    (void)installed;
    if (size < 8) {
        return 0;
    }
    std::vector<std::uint32_t> words(size / 4);
    std::memcpy(words.data(), data, words.size() * 4);
    const std::uint32_t params = words[0];
    std::span<const std::uint32_t> rest = std::span<const std::uint32_t>(words).subspan(1);

    std::array<std::uint32_t, kUserData> user_data;
    if ((params & 0x40) != 0) {
        if (rest.size() <= kUserData) {
            return 0;
        }
        std::memcpy(user_data.data(), rest.data(), sizeof(user_data));
        rest = rest.subspan(kUserData);
    } else {
        user_data.fill(0x100);
    }
    // The code as a buffer of its own, exactly as long, so that a read past its end is caught.
    const std::vector<std::uint32_t> code(rest.begin(), rest.end());

    static constexpr std::array<std::array<std::uint32_t, 3>, 4> kWorkgroups{
        {{64, 1, 1}, {8, 8, 1}, {256, 1, 1}, {1, 1, 1}}};
    static constexpr std::array<std::uint32_t, 4> kSharedMemory{32768, 0, 4096, 65536};

    Shader::Profile profile{};
    profile.subgroup_size = 8;
    profile.max_shared_memory_size = 32768;
    profile.supports_fp32_inf_nan_preserve = true;
    profile.supports_fp16_inf_nan_preserve = true;
    profile.supports_fp64_inf_nan_preserve = true;
    profile.support_float64 = (params & 0x10) != 0;
    profile.supports_workgroup_memory_explicit_layout = (params & 0x20) != 0;
    profile.supports_compute_derivative_group_linear = (params & 0x80) != 0;

    Shader::RuntimeInfo runtime{};
    runtime.stage = Shader::SwStage::Compute;
    runtime.hw_stage = Shader::HwStage::Compute;
    runtime.num_user_data = kUserData;
    runtime.cs_info.workgroup_size = kWorkgroups[params & 3];
    runtime.cs_info.tgid_enable = {1, 1, 1};
    runtime.cs_info.cs_shared_memory_size = kSharedMemory[(params >> 2) & 3];

    std::vector<std::uint32_t> spirv;
    try {
        Shader::Pools pools;
        Shader::Info info(Shader::HwStage::Compute, Shader::SwStage::Compute,
                          Shader::ShaderParams{user_data, code, 0x6675'7a7aull});
        Shader::IR::Program program = Shader::TranslateProgram(code, pools, info, runtime, profile);
        Shader::Backend::Bindings bindings;
        spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    } catch (const RecompilerStop&) {
        return 0;
    }
    std::string messages;
    if (!Valid(spirv, messages)) {
        std::string text;
        spvtools::SpirvTools{SPV_ENV_VULKAN_1_3}.Disassemble(spirv, &text, SPV_BINARY_TO_TEXT_OPTION_NO_HEADER);
        std::fprintf(stderr, "the recompiler produced an invalid module:\n%s%s", messages.c_str(), text.c_str());
        std::abort();
    }
    return 0;
}

// The guest-memory queries of the process, without the sparse copy and its pool, which the recompiler never uses.
namespace Common::GuestMemory {
namespace {
RegionQuery region_query = nullptr;
}  // namespace
void SetRegionQuery(RegionQuery query) {
    region_query = query;
}
RegionQuery GetRegionQuery() {
    return region_query;
}
uint64_t DisabledOptimizations() {
    return 0;
}
}  // namespace Common::GuestMemory
