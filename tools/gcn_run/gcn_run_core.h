// The core of zeltor-gcn-run: raw GCN code recompiled as a compute shader and dispatched on a Vulkan device over
// guest buffers whose descriptors the user-data registers hold. The tool and the in-process tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"

namespace Vulkan {
class Instance;
}

namespace GcnRun {

inline constexpr uint32_t kNumUserSgprs = 16;

// One dispatch: the code, the workgroup shape, the guest buffers by id and what the user-data registers hold.
// Register numbers and buffer ids are taken as valid.
struct Job {
    std::vector<uint32_t> code;
    std::array<uint32_t, 3> local{};
    std::array<uint32_t, 3> groups{};
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    std::vector<std::pair<uint32_t, uint32_t>> sgprs;                // s[N] = value
    std::vector<std::pair<uint32_t, uint32_t>> vsharps;              // s[N:N+3] = the V# of a buffer
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> tables;  // s[N:N+1] = a table of the buffers' V#s
    uint32_t shared_memory_size = 32768;                              // LDS bytes of every workgroup
    // Serve the guest buffers through the buffer cache over the runtime's guest memory, and bring the written ones
    // back through its readback path, instead of copying them into buffers of their own. One such run at a time.
    bool buffer_cache = false;
};

// A run that cannot go on. `usage` marks a job that the device cannot run as given, which the tool reports with
// its usage text.
class Error : public std::runtime_error {
public:
    Error(int exit_code_, bool usage_, const std::string& message)
        : std::runtime_error{message}, exit_code{exit_code_}, usage{usage_} {}
    int exit_code;
    bool usage;
};

class GuestMemory;
class CacheStack;

class Run {
public:
    // Lays the buffers and descriptor tables out in guest memory and checks the workgroup shape against the device.
    Run(const Vulkan::Instance& instance, Job job);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Translates the code with the given passes and returns the SPIR-V module.
    const std::vector<uint32_t>& Recompile(const Shader::PassSwitches& switches = {});
    // Dispatches the recompiled shader once; the guest buffers it writes receive their final bytes.
    void Dispatch();
    // The guest bytes of a buffer of the job.
    std::span<const uint8_t> Buffer(uint32_t id) const;

private:
    const Vulkan::Instance& instance;
    Job job;
    std::unique_ptr<GuestMemory> memory;
    std::unique_ptr<CacheStack> cache;  // null unless the job asks for the buffer cache
    Shader::Profile profile;
    Shader::RuntimeInfo runtime;
    std::optional<Shader::Info> info;
    std::vector<uint32_t> spirv;
};

}  // namespace GcnRun
