// zeltor-gcn-run: recompiles raw GCN code as a compute shader, dispatches it on the Vulkan device with buffers the
// command line describes, and writes the buffers' final bytes to files. For running shaders by hand and for the
// execution tables.
#include <sys/mman.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

constexpr const char* kUsage =
    "usage: zeltor-gcn-run CODE.bin --local X,Y,Z --groups X,Y,Z [--buffer ID=FILE | --buffer ID=@BYTES]...\n"
    "       [--sgpr N=VALUE]... [--sgpr-vsharp N=ID]... [--sgpr-table N=ID,ID,...]... [--dump ID=FILE]...\n"
    "       [--spirv OUT.spv]\n";

constexpr uint32_t kNumUserSgprs = 16;
// Shader-visible memory: descriptors hold 40-bit addresses.
constexpr uint64_t kArenaHint = 0x4000000000ull;
constexpr uint64_t kAddressLimit = 1ull << 40;
constexpr size_t kAlignment = 256;

struct Options {
    std::string code_path;
    std::array<uint32_t, 3> local{};
    std::array<uint32_t, 3> groups{};
    bool has_local = false;
    bool has_groups = false;
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    std::vector<std::pair<uint32_t, uint32_t>> sgprs;
    std::vector<std::pair<uint32_t, uint32_t>> vsharps;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> tables;
    std::vector<std::pair<uint32_t, std::string>> dumps;
    std::string spirv_path;
};

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "zeltor-gcn-run: %s\n%s", problem.c_str(), kUsage);
    std::exit(1);
}

std::optional<uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<uint32_t> ParseList(std::string_view text, const std::string& what) {
    std::vector<uint32_t> values;
    while (true) {
        const size_t comma = text.find(',');
        const auto value = ParseNumber(text.substr(0, comma));
        if (!value)
            Usage("bad number in " + what);
        values.push_back(*value);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

std::array<uint32_t, 3> ParseSize(std::string_view text, const std::string& what) {
    const std::vector<uint32_t> values = ParseList(text, what);
    if (values.size() != 3 || values[0] == 0 || values[1] == 0 || values[2] == 0)
        Usage(what + " takes three positive numbers X,Y,Z");
    return {values[0], values[1], values[2]};
}

// Splits "N=REST" into a number and the rest.
std::pair<uint32_t, std::string> ParseAssignment(std::string_view text, const std::string& what) {
    const size_t equals = text.find('=');
    const auto key = equals == std::string_view::npos ? std::nullopt : ParseNumber(text.substr(0, equals));
    if (!key || equals + 1 == text.size())
        Usage(what + " takes N=VALUE");
    return {*key, std::string{text.substr(equals + 1)}};
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

void CheckSgprs(uint32_t first, uint32_t count, const std::string& what) {
    if (first >= kNumUserSgprs || count > kNumUserSgprs - first)
        Usage(what + " must fit in s0 to s15");
}

// "N=NUMBER" for an option that writes `count` SGPRs from N.
std::pair<uint32_t, uint32_t> ParseRegisterNumber(std::string_view text, const std::string& what, uint32_t count) {
    const auto [n, rest] = ParseAssignment(text, what);
    const auto number = ParseNumber(rest);
    if (!number)
        Usage("bad " + what + " value " + rest);
    CheckSgprs(n, count, what);
    return {n, *number};
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--")) {
            if (!options.code_path.empty())
                Usage("more than one code file");
            options.code_path = arg;
            continue;
        }
        if (i + 1 >= argc)
            Usage(std::string{arg} + " needs a value");
        const std::string_view value = argv[++i];
        if (arg == "--local") {
            options.local = ParseSize(value, "--local");
            options.has_local = true;
        } else if (arg == "--groups") {
            options.groups = ParseSize(value, "--groups");
            options.has_groups = true;
        } else if (arg == "--buffer") {
            const auto [id, source] = ParseAssignment(value, "--buffer");
            if (options.buffers.contains(id))
                Usage("buffer " + std::to_string(id) + " given twice");
            if (source[0] == '@') {
                const auto bytes = ParseNumber(std::string_view{source}.substr(1));
                if (!bytes)
                    Usage("--buffer ID=@BYTES takes a byte count");
                options.buffers[id] = std::vector<uint8_t>(*bytes);
            } else {
                auto bytes = ReadFile(source);
                if (!bytes)
                    Usage("cannot read " + source);
                options.buffers[id] = std::move(*bytes);
            }
        } else if (arg == "--sgpr") {
            options.sgprs.push_back(ParseRegisterNumber(value, "--sgpr", 1));
        } else if (arg == "--sgpr-vsharp") {
            options.vsharps.push_back(ParseRegisterNumber(value, "--sgpr-vsharp", 4));
        } else if (arg == "--sgpr-table") {
            const auto [n, text] = ParseAssignment(value, "--sgpr-table");
            CheckSgprs(n, 2, "--sgpr-table");
            options.tables.emplace_back(n, ParseList(text, "--sgpr-table"));
        } else if (arg == "--dump") {
            const auto [id, path] = ParseAssignment(value, "--dump");
            options.dumps.emplace_back(id, path);
        } else if (arg == "--spirv") {
            options.spirv_path = value;
        } else {
            Usage("unknown option " + std::string{arg});
        }
    }
    if (options.code_path.empty() || !options.has_local || !options.has_groups)
        Usage("CODE.bin, --local and --groups are required");
    const auto known = [&](uint32_t id, const char* what) {
        if (!options.buffers.contains(id))
            Usage(std::string{what} + " names buffer " + std::to_string(id) + ", which no --buffer makes");
    };
    for (const auto& [n, id] : options.vsharps)
        known(id, "--sgpr-vsharp");
    for (const auto& [n, ids] : options.tables)
        for (const uint32_t id : ids)
            known(id, "--sgpr-table");
    for (const auto& [id, path] : options.dumps)
        known(id, "--dump");
    return options;
}

// Bump allocation in one mapping whose addresses fit a descriptor.
class Arena {
public:
    explicit Arena(size_t size) : capacity{size} {
        void* base = mmap(reinterpret_cast<void*>(kArenaHint), size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED || reinterpret_cast<uint64_t>(base) + size > kAddressLimit) {
            std::fprintf(stderr, "zeltor-gcn-run: no memory below 2^40 for the buffers\n");
            std::exit(1);
        }
        memory = static_cast<uint8_t*>(base);
    }
    uint8_t* Allocate(size_t bytes) {
        uint8_t* at = memory + used;
        used += (bytes + kAlignment - 1) / kAlignment * kAlignment;
        ASSERT(used <= capacity);
        return at;
    }

private:
    size_t capacity;
    uint8_t* memory = nullptr;
    size_t used = 0;
};

struct GuestBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// A V# of the buffer: its base, stride 0, its byte size as the record count, 32-bit float data, identity swizzle.
std::array<uint32_t, 4> Vsharp(const GuestBuffer& buffer) {
    const uint64_t address = reinterpret_cast<uint64_t>(buffer.data);
    constexpr uint32_t kSwizzle = 4u | (5u << 3) | (6u << 6) | (7u << 9);
    constexpr uint32_t kFloat = 7u << 12;
    constexpr uint32_t kFormat32 = 4u << 15;
    return {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32) & 0xFF,
            static_cast<uint32_t>(buffer.size), kSwizzle | kFloat | kFormat32};
}

uint32_t HostMemoryType(const vk::PhysicalDeviceMemoryProperties& memory, uint32_t allowed) {
    const auto wanted = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    return ~0u;
}

template <typename T>
T Check(vk::ResultValue<T>&& result, const char* what) {
    if (result.result != vk::Result::eSuccess) {
        std::fprintf(stderr, "zeltor-gcn-run: %s: %s\n", what, vk::to_string(result.result).c_str());
        std::exit(2);
    }
    return std::move(result.value);
}

void Check(vk::Result result, const char* what) {
    if (result != vk::Result::eSuccess) {
        std::fprintf(stderr, "zeltor-gcn-run: %s: %s\n", what, vk::to_string(result).c_str());
        std::exit(2);
    }
}

// One storage buffer bound for one Info buffer: a copy of the guest bytes the descriptor covers.
struct DeviceBuffer {
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;
    void* mapped = nullptr;
    uint8_t* guest = nullptr;  // where the bytes go back after the dispatch; null for read-only copies
    size_t size = 0;
};

DeviceBuffer MakeDeviceBuffer(const Vulkan::Instance& instance, const void* bytes, size_t size) {
    const vk::Device device = instance.GetDevice();
    DeviceBuffer result;
    result.size = size;
    const size_t alloc_size = std::max<size_t>(size, 16);
    result.buffer = Check(device.createBufferUnique({{}, alloc_size, vk::BufferUsageFlagBits::eStorageBuffer}),
                          "buffer");
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*result.buffer);
    const uint32_t type = HostMemoryType(instance.GetMemoryProperties(), requirements.memoryTypeBits);
    if (type == ~0u) {
        std::fprintf(stderr, "zeltor-gcn-run: no host-visible memory\n");
        std::exit(2);
    }
    result.memory = Check(device.allocateMemoryUnique({requirements.size, type}), "memory");
    Check(device.bindBufferMemory(*result.buffer, *result.memory, 0), "bind");
    result.mapped = Check(device.mapMemory(*result.memory, 0, alloc_size), "map");
    std::memset(result.mapped, 0, alloc_size);
    std::memcpy(result.mapped, bytes, size);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const auto code_bytes = ReadFile(options.code_path);
    if (!code_bytes || code_bytes->empty() || code_bytes->size() % 4 != 0)
        Usage("cannot read " + options.code_path + " as whole code words");
    std::vector<uint32_t> code(code_bytes->size() / 4);
    std::memcpy(code.data(), code_bytes->data(), code_bytes->size());

    // Guest memory: the buffers, then the descriptor tables.
    size_t arena_size = 1 << 20;
    for (const auto& [id, bytes] : options.buffers)
        arena_size += bytes.size() + kAlignment;
    Arena arena(arena_size);
    std::map<uint32_t, GuestBuffer> buffers;
    for (const auto& [id, bytes] : options.buffers) {
        GuestBuffer& buffer = buffers[id];
        buffer.size = bytes.size();
        buffer.data = arena.Allocate(bytes.size());
        std::memcpy(buffer.data, bytes.data(), bytes.size());
    }

    std::vector<uint32_t> user_data(kNumUserSgprs);
    for (const auto& [n, value] : options.sgprs)
        user_data[n] = value;
    for (const auto& [n, id] : options.vsharps) {
        const auto sharp = Vsharp(buffers.at(id));
        std::copy(sharp.begin(), sharp.end(), user_data.begin() + n);
    }
    for (const auto& [n, ids] : options.tables) {
        auto* table = reinterpret_cast<uint32_t*>(arena.Allocate(ids.size() * 16));
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto sharp = Vsharp(buffers.at(ids[i]));
            std::memcpy(table + 4 * i, sharp.data(), 16);
        }
        const uint64_t address = reinterpret_cast<uint64_t>(table);
        user_data[n] = static_cast<uint32_t>(address);
        user_data[n + 1] = static_cast<uint32_t>(address >> 32);
    }

    // The device extensions of an X11 window, as the presenter's instance has them; no surface is made.
    Vulkan::Instance instance(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
    const vk::Device device = instance.GetDevice();
    const vk::PhysicalDeviceLimits limits = instance.GetPhysicalDevice().getProperties().limits;
    const auto& [lx, ly, lz] = options.local;
    if (lx > limits.maxComputeWorkGroupSize[0] || ly > limits.maxComputeWorkGroupSize[1] ||
        lz > limits.maxComputeWorkGroupSize[2] || uint64_t{lx} * ly * lz > limits.maxComputeWorkGroupInvocations)
        Usage("--local exceeds the device's workgroup size");
    for (int i = 0; i < 3; ++i)
        if (options.groups[i] > limits.maxComputeWorkGroupCount[i])
            Usage("--groups exceeds the device's workgroup count");

    Shader::Profile profile;
    profile.subgroup_size = instance.GetSubgroupSize();
    profile.supports_fp32_inf_nan_preserve = true;
    profile.supports_fp16_inf_nan_preserve = true;
    profile.supports_fp64_inf_nan_preserve = true;
    profile.max_shared_memory_size = 32768;
    Shader::RuntimeInfo runtime;
    runtime.stage = Shader::SwStage::Compute;
    runtime.hw_stage = Shader::HwStage::Compute;
    runtime.num_user_data = kNumUserSgprs;
    runtime.cs_info.workgroup_size = options.local;
    runtime.cs_info.tgid_enable = {1, 1, 1};
    runtime.cs_info.cs_shared_memory_size = 32768;

    Shader::Pools pools;
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute,
                      Shader::ShaderParams{user_data, code, 0x6763'6e72'756eull}};
    Shader::IR::Program program = Shader::TranslateProgram(code, pools, info, runtime, profile);
    // The descriptors the shader reads through tables are gathered before the module is built from them.
    info.RefreshFlatBuf();
    Shader::Backend::Bindings bindings;
    const std::vector<uint32_t> spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    if (!options.spirv_path.empty() && !WriteFile(options.spirv_path, spirv.data(), spirv.size() * 4))
        Usage("cannot write " + options.spirv_path);

    // The bindings, in the order of the Info buffer list.
    std::vector<DeviceBuffer> bound;
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (size_t index = 0; index < info.buffers.size(); ++index) {
        const Shader::BufferResource& resource = info.buffers[index];
        if (resource.buffer_type == Shader::BufferType::Flatbuf) {
            bound.push_back(MakeDeviceBuffer(instance, info.flat_user_data.data(), info.flat_user_data.size() * 4));
        } else if (resource.buffer_type == Shader::BufferType::Guest) {
            const auto sharp = resource.GetSharpWords(info);
            const uint64_t address = sharp[0] | (uint64_t{sharp[1] & 0xFF} << 32);
            const GuestBuffer* found = nullptr;
            for (const auto& [id, buffer] : buffers) {
                const auto base = reinterpret_cast<uint64_t>(buffer.data);
                if (address >= base && address < base + buffer.size)
                    found = &buffer;
            }
            if (found == nullptr) {
                std::fprintf(stderr, "zeltor-gcn-run: buffer %zu at 0x%llx is none of the given buffers\n", index,
                             static_cast<unsigned long long>(address));
                return 2;
            }
            const size_t offset = address - reinterpret_cast<uint64_t>(found->data);
            DeviceBuffer device_buffer = MakeDeviceBuffer(instance, found->data + offset, found->size - offset);
            if (resource.is_written)
                device_buffer.guest = found->data + offset;
            bound.push_back(std::move(device_buffer));
        } else {
            std::fprintf(stderr, "zeltor-gcn-run: buffer %zu is of a kind this tool does not bind\n", index);
            return 2;
        }
        layout_bindings.push_back({static_cast<uint32_t>(index), vk::DescriptorType::eStorageBuffer, 1,
                                   vk::ShaderStageFlagBits::eCompute});
    }
    if (!info.images.empty() || !info.samplers.empty()) {
        std::fprintf(stderr, "zeltor-gcn-run: the shader uses images or samplers, which this tool does not bind\n");
        return 2;
    }

    const vk::UniqueShaderModule shader{Vulkan::CompileSPV(spirv, device), device};
    const auto set_layout = Check(device.createDescriptorSetLayoutUnique({{}, layout_bindings}), "set layout");
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Shader::PushData)};
    const auto pipeline_layout =
        Check(device.createPipelineLayoutUnique({{}, *set_layout, push_range}), "pipeline layout");
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *pipeline_layout};
    const auto pipeline = Check(device.createComputePipelineUnique({}, pipeline_info), "pipeline");

    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer,
                                           std::max<uint32_t>(1, static_cast<uint32_t>(bound.size()))};
    const auto pool = Check(device.createDescriptorPoolUnique({{}, 1, pool_size}), "descriptor pool");
    const auto sets = Check(device.allocateDescriptorSets({*pool, *set_layout}), "descriptor set");
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    buffer_infos.reserve(bound.size());
    std::vector<vk::WriteDescriptorSet> writes;
    for (size_t i = 0; i < bound.size(); ++i) {
        buffer_infos.push_back({*bound[i].buffer, 0, vk::WholeSize});
        writes.push_back({sets[0], static_cast<uint32_t>(i), 0, vk::DescriptorType::eStorageBuffer, {},
                          buffer_infos.back()});
    }
    device.updateDescriptorSets(writes, {});

    // The user-data registers the shader reads, packed in register order.
    Shader::PushData push{};
    uint32_t packed = 0;
    for (uint32_t reg = 0; reg < kNumUserSgprs; ++reg)
        if ((info.ud_mask >> reg) & 1)
            push.ud_regs[packed++] = user_data[reg];

    const auto command_pool =
        Check(device.createCommandPoolUnique({{}, instance.GetQueueFamilyIndex()}), "command pool");
    auto commands =
        Check(device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1}), "commands");
    const vk::CommandBuffer cmd = *commands[0];
    Check(cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), "begin");
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, sets[0], {});
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    cmd.dispatch(options.groups[0], options.groups[1], options.groups[2]);
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eHost, {}, to_host, {},
                        {});
    Check(cmd.end(), "end");
    const auto fence = Check(device.createFenceUnique({}), "fence");
    Check(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence), "submit");
    Check(device.waitForFences(*fence, true, ~0ull), "wait");

    for (const DeviceBuffer& buffer : bound)
        if (buffer.guest != nullptr)
            std::memcpy(buffer.guest, buffer.mapped, buffer.size);
    for (const auto& [id, path] : options.dumps) {
        const GuestBuffer& buffer = buffers.at(id);
        if (!WriteFile(path, buffer.data, buffer.size)) {
            std::fprintf(stderr, "zeltor-gcn-run: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
