/*
 * Places a job's buffers at addresses a V# can hold, recompiles the job's code to SPIR-V and runs
 * it once on a Vulkan compute queue. GuestMemory puts the buffers and descriptor tables in an
 * Arena and fills the user-data registers; Recompile turns code and registers into a module and an
 * Info, and Dispatch binds what that Info lists, so Recompile has to come first. Dispatch either
 * copies guest bytes into buffers of its own and back, or, with a CacheStack, binds the cache's
 * buffers and reads the written ranges back. Both ways leave the results in the arena, where
 * Run::Buffer looks. Failures are thrown as Error with the tool's exit code.
 */
#include "tools/gcn_run/gcn_run_core.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/assert.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/pools.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace GcnRun {
namespace {

// Shader-visible memory: descriptors hold 40-bit addresses. Runs that live at the same time take further slots.
constexpr uint64_t kArenaHint = 0x4000000000ull;
// Slots are 64 GiB apart, so the hints run from 0x4000000000 to 0xF000000000 while the mapping
// still ends at or below 2^40.
constexpr uint64_t kArenaSlot = 0x1000000000ull;
constexpr uint64_t kAddressLimit = 1ull << 40;
constexpr size_t kAlignment = 256;
// Room for the descriptor tables, which ArenaSize does not measure: at 16 bytes a V#, 1 MiB holds
// 65536 of them.
constexpr size_t kTableRoom = 1 << 20;
// Served through the buffer cache, the buffers lie in the runtime's guest memory, at the start of an arena page.
constexpr uint64_t kCacheGuestBase = 0x10'1000'0000;
constexpr size_t kGuestGranule = 16384;
constexpr int32_t kGuestReadWrite = 0x33;
// Held by the one Arena that has the fixed guest mapping; taken with an exchange, so of two
// threads asking at once only one gets it.
std::atomic<bool> guest_in_use{false};

// Bump allocation in one mapping whose addresses fit a descriptor: host memory of its own, or the runtime's guest
// memory.
class Arena {
public:
    // The size is rounded up to whole granules: a job with one 100-byte buffer asks for 1048576 +
    // 100 + 256 = 1048932 bytes and gets 65 granules, 1064960 bytes.
    Arena(size_t size, bool in_guest_memory)
        : capacity{(size + kGuestGranule - 1) / kGuestGranule * kGuestGranule}, guest{in_guest_memory} {
        if (guest) {
            // The guest mapping lies at a fixed address, and the page manager is the process's one.
            if (guest_in_use.exchange(true))
                throw Error{1, false, "only one run at a time can use the buffer cache"};
            static std::once_flag faults_installed;
            // The fault handlers go in once for the process, although guest arenas may come and go
            // many times.
            std::call_once(faults_installed, runtime_faults_install);
            gpu_enabled = 1;
            runtime_memory_reserve();
            runtime_connect_gpu();
            void* at = reinterpret_cast<void*>(kCacheGuestBase);
            if (kernel_memory::map_flexible(&at, capacity, kGuestReadWrite, guest_memory::map_fixed) != 0) {
                // A constructor that throws gets no destructor call, so the claim on the guest
                // memory has to be given up here or later runs would be refused.
                guest_in_use = false;
                throw Error{1, false, "the buffers do not fit the guest's flexible memory"};
            }
            memory = static_cast<uint8_t*>(at);
            return;
        }
        // Without MAP_FIXED the hint is only a wish: if the range is taken, the kernel may place
        // the mapping elsewhere. What counts is that it ends at or below 2^40; a mapping above
        // that is returned and the next slot is tried.
        for (uint64_t hint = kArenaHint; hint + capacity <= kAddressLimit; hint += kArenaSlot) {
            void* base = mmap(reinterpret_cast<void*>(hint), capacity, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (base == MAP_FAILED)
                break;
            if (reinterpret_cast<uint64_t>(base) + capacity <= kAddressLimit) {
                memory = static_cast<uint8_t*>(base);
                return;
            }
            munmap(base, capacity);
        }
        throw Error{1, false, "no memory below 2^40 for the buffers"};
    }
    // Runs only for an arena whose constructor succeeded, so memory is a live mapping of capacity
    // bytes.
    ~Arena() {
        if (guest) {
            kernel_memory::release_flexible(memory, capacity);
            // Cleared after the release, so that the next run cannot map the fixed address while
            // this mapping still stands.
            guest_in_use = false;
        } else
            munmap(memory, capacity);
    }
    // A copy would release the same mapping a second time.
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Hands out the current end and moves it on by the size rounded up to 256: 100 bytes advance
    // it by 256, 257 bytes by 512. Nothing is freed singly; the memory goes with the arena. A
    // request of zero bytes does not advance, so the next allocation gets the same address.
    uint8_t* Allocate(size_t bytes) {
        uint8_t* at = memory + used;
        used += (bytes + kAlignment - 1) / kAlignment * kAlignment;
        ASSERT(used <= capacity);
        return at;
    }

    uint8_t* Base() const { return memory; }
    size_t Capacity() const { return capacity; }

private:
    size_t capacity;
    bool guest;
    uint8_t* memory = nullptr;
    size_t used = 0;
};

// A view into the arena, which owns the bytes.
struct GuestBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// A V# of the buffer: its base, stride 0, its byte size as the record count, 32-bit float data, identity swizzle.
std::array<uint32_t, 4> Vsharp(const GuestBuffer& buffer) {
    const uint64_t address = reinterpret_cast<uint64_t>(buffer.data);
    // With these fields the last word comes to 0xFAC | 0x7000 | 0x20000 = 0x27FAC for every
    // buffer.
    constexpr uint32_t kSwizzle = 4u | (5u << 3) | (6u << 6) | (7u << 9);
    constexpr uint32_t kFloat = 7u << 12;
    constexpr uint32_t kFormat32 = 4u << 15;
    // The address is split over two words: 0x4000000100 gives 0x00000100 and 0x40. The bits above
    // the low eight of the second word stay zero, which is what makes the stride 0.
    return {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32) & 0xFF,
            static_cast<uint32_t>(buffer.size), kSwizzle | kFloat | kFormat32};
}

// Rounding in Allocate adds at most 255 bytes to a buffer, so kAlignment extra for each one is
// enough. The tables must fit in kTableRoom and what rounding leaves over; the assertion in
// Allocate stops a job whose tables do not.
size_t ArenaSize(const Job& job) {
    size_t size = kTableRoom;
    for (const auto& [id, bytes] : job.buffers)
        size += bytes.size() + kAlignment;
    return size;
}

// Picks the first memory type that the resource allows (bit i of the mask stands for type i) and
// that is both host-visible and coherent. Coherence matters because the mapped bytes are read and
// written with plain memcpy, without flush or invalidate calls. Returns ~0u when no type fits,
// which the caller has to test.
uint32_t HostMemoryType(const vk::PhysicalDeviceMemoryProperties& memory, uint32_t allowed) {
    const auto wanted = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    return ~0u;
}

// Anything but eSuccess counts as failure, including Vulkan's positive status codes such as a
// timeout, and ends the run with exit code 2.
void Check(vk::Result result, const char* what) {
    if (result != vk::Result::eSuccess)
        throw Error{2, false, std::string{what} + ": " + vk::to_string(result)};
}

// Unwraps a result that carries a value: throws as above, or moves the value out, which lets
// unique handles pass through.
template <typename T>
T Check(vk::ResultValue<T>&& result, const char* what) {
    Check(result.result, what);
    return std::move(result.value);
}

// One storage buffer bound for one Info buffer: a copy of the guest bytes the descriptor covers.
struct DeviceBuffer {
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;
    // Stays mapped for the buffer's whole life; freeing the memory unmaps it.
    void* mapped = nullptr;
    uint8_t* guest = nullptr;  // where the bytes go back after the dispatch; null for read-only copies
    size_t size = 0;
};

// Vulkan refuses buffers of size zero, so at least 16 bytes are allocated. The rest is zeroed, so
// a 5-byte source is followed by 11 zero bytes that the shader can read. The recorded size stays
// 5, which keeps the padding out of the copy back to the guest.
DeviceBuffer MakeDeviceBuffer(const Vulkan::Instance& instance, const void* bytes, size_t size) {
    const vk::Device device = instance.GetDevice();
    DeviceBuffer result;
    result.size = size;
    const size_t alloc_size = std::max<size_t>(size, 16);
    result.buffer = Check(device.createBufferUnique({{}, alloc_size, vk::BufferUsageFlagBits::eStorageBuffer}),
                          "buffer");
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*result.buffer);
    const uint32_t type = HostMemoryType(instance.GetMemoryProperties(), requirements.memoryTypeBits);
    if (type == ~0u)
        throw Error{2, false, "no host-visible memory"};
    result.memory = Check(device.allocateMemoryUnique({requirements.size, type}), "memory");
    Check(device.bindBufferMemory(*result.buffer, *result.memory, 0), "bind");
    result.mapped = Check(device.mapMemory(*result.memory, 0, alloc_size), "map");
    std::memset(result.mapped, 0, alloc_size);
    std::memcpy(result.mapped, bytes, size);
    return result;
}

}  // namespace

// The buffers, then the descriptor tables, and the user-data registers that point at them.
class GuestMemory {
public:
    // The order of the steps counts: the V#s contain buffer addresses, so all buffers are placed
    // first. Registers are then filled from sgprs, vsharps and tables in turn, and where they
    // overlap the later one wins. With buffers of 100 and 300 bytes in an arena at 0x4000000000,
    // the buffers start at 0x4000000000 and 0x4000000100 and the first table at 0x4000000300.
    explicit GuestMemory(const Job& job) : arena{ArenaSize(job), job.buffer_cache}, user_data(kNumUserSgprs) {
        for (const auto& [id, bytes] : job.buffers) {
            GuestBuffer& buffer = buffers[id];
            buffer.size = bytes.size();
            buffer.data = arena.Allocate(bytes.size());
            std::memcpy(buffer.data, bytes.data(), bytes.size());
        }
        for (const auto& [n, value] : job.sgprs)
            user_data[n] = value;
        for (const auto& [n, id] : job.vsharps) {
            const auto sharp = Vsharp(buffers.at(id));
            // Writes four registers from n without a range check, so n may be at most 12.
            std::copy(sharp.begin(), sharp.end(), user_data.begin() + n);
        }
        for (const auto& [n, ids] : job.tables) {
            // One V# takes 16 bytes, or four dwords, hence the step of 4 * i below.
            auto* table = reinterpret_cast<uint32_t*>(arena.Allocate(ids.size() * 16));
            for (size_t i = 0; i < ids.size(); ++i) {
                const auto sharp = Vsharp(buffers.at(ids[i]));
                std::memcpy(table + 4 * i, sharp.data(), 16);
            }
            const uint64_t address = reinterpret_cast<uint64_t>(table);
            // The table's address takes two registers, low half first: 0x4000000300 becomes 0x300
            // in s[n] and 0x40 in s[n+1].
            user_data[n] = static_cast<uint32_t>(address);
            user_data[n + 1] = static_cast<uint32_t>(address >> 32);
        }
    }

    Arena arena;
    std::map<uint32_t, GuestBuffer> buffers;
    std::vector<uint32_t> user_data;
};

// The buffer cache over the run's guest memory as the rasterizer seam builds it (a page manager routing faults on
// watched pages to it, the cache, and its arena binds before every submission after the copy engine's barriers),
// on the run's draw scheduler and copy engine. The run's thread records, so it is GPU-side and its readbacks run
// on it.
class CacheStack {
public:
    CacheStack(const Vulkan::Instance& instance, const Arena& arena)
        : scheduler{instance, true}, runtime{instance, scheduler}, rasterizer{instance, scheduler, runtime, nullptr} {
        // The whole arena is mapped, tables and rounding included, so any address inside a buffer
        // is covered.
        rasterizer.MapMemory(reinterpret_cast<uint64_t>(arena.Base()), arena.Capacity());
        Vulkan::Rasterizer::SetGpuSideThread(true);
    }
    // The cache member refers into this object's own rasterizer; a copy's reference would still
    // lead to the original.
    CacheStack(const CacheStack&) = delete;
    CacheStack& operator=(const CacheStack&) = delete;

    // Makes the GPU's data of the range visible in guest memory, as a processor read of it does; false when the
    // range is not GPU-mapped.
    bool ReadBack(uint64_t address, uint64_t size) {
        return rasterizer.ReadMemory(address, size, Vulkan::Rasterizer::IsGpuSideThread());
    }

    // Members are built in this order and destroyed in reverse: the runtime is given the
    // scheduler, the rasterizer is given both, and the cache reference is taken from the finished
    // rasterizer.
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    Vulkan::Rasterizer rasterizer;
    VideoCore::BufferCache& cache{VideoCore::GpuCaches::Of(rasterizer).buffer_cache};
};

// GuestMemory reads the member job, not the moved-from parameter; this works because the class
// declares job before memory. The limits are checked only after the buffers are laid out, and a
// job that breaks them is reported as a usage error.
Run::Run(const Vulkan::Instance& instance_, Job job_)
    : instance{instance_}, job{std::move(job_)}, memory{std::make_unique<GuestMemory>(job)} {
    const vk::PhysicalDeviceLimits limits = instance.GetPhysicalDevice().getProperties().limits;
    const auto& [lx, ly, lz] = job.local;
    // The product is taken in 64 bits, since 65536 * 65536 would wrap to 0 in 32 bits and pass.
    if (lx > limits.maxComputeWorkGroupSize[0] || ly > limits.maxComputeWorkGroupSize[1] ||
        lz > limits.maxComputeWorkGroupSize[2] || uint64_t{lx} * ly * lz > limits.maxComputeWorkGroupInvocations)
        throw Error{1, true, "--local exceeds the device's workgroup size"};
    for (int i = 0; i < 3; ++i)
        if (job.groups[i] > limits.maxComputeWorkGroupCount[i])
            throw Error{1, true, "--groups exceeds the device's workgroup count"};

    profile.subgroup_size = instance.GetSubgroupSize();
    profile.supports_fp32_inf_nan_preserve = true;
    profile.supports_fp16_inf_nan_preserve = true;
    profile.supports_fp64_inf_nan_preserve = true;
    profile.max_shared_memory_size = 32768;
    runtime.stage = Shader::SwStage::Compute;
    runtime.hw_stage = Shader::HwStage::Compute;
    runtime.num_user_data = kNumUserSgprs;
    runtime.cs_info.workgroup_size = job.local;
    runtime.cs_info.tgid_enable = {1, 1, 1};
    runtime.cs_info.cs_shared_memory_size = job.shared_memory_size;
    // The arena is in guest memory exactly when this flag is set. The cache is declared after
    // memory in the class, so it is destroyed before the mapping it works on.
    if (job.buffer_cache)
        cache = std::make_unique<CacheStack>(instance, memory->arena);
}

// Defined here because the header only declares GuestMemory and CacheStack, and the unique_ptr
// members need the full types to delete them.
Run::~Run() = default;

// Each call starts from a new Info and replaces the module, so the same job can be translated
// again with other switches. The returned reference is to the member, whose contents change at the
// next call. The pools serve the IR of this call only and go with it.
const std::vector<uint32_t>& Run::Recompile(const Shader::PassSwitches& switches) {
    Shader::Pools pools;
    info.emplace(Shader::HwStage::Compute, Shader::SwStage::Compute,
                 Shader::ShaderParams{memory->user_data, job.code, 0x6763'6e72'756eull});
    // A copy, so changes made during translation do not carry over to the next call.
    Shader::RuntimeInfo runtime_info = runtime;
    Shader::IR::Program program = Shader::TranslateProgram(job.code, pools, *info, runtime_info, profile, switches);
    Shader::Backend::Bindings bindings;
    spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
    return spirv;
}

// Goes through the Info buffer list once to gather the bindings, builds the pipeline and
// descriptor set from them, records the dispatch, waits, and brings the written bytes back to
// guest memory. On the copy path the inputs are read from guest memory each time, so a second call
// starts from what the first one wrote.
void Run::Dispatch() {
    ASSERT_MSG(info.has_value(), "Dispatch before Recompile");
    const vk::Device device = instance.GetDevice();

    // The bindings, in the order of the Info buffer list: buffers of their own holding copies of the guest bytes,
    // or the cache's buffers at the guest ranges' places.
    struct CachedBinding {
        const VideoCore::Buffer* buffer;
        uint64_t offset;
        uint64_t size;
        uint64_t guest;  // the written range's guest address; 0 for read-only ranges
    };
    std::vector<DeviceBuffer> bound;
    std::vector<CachedBinding> cached;
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    // The place in the list is also the binding number. An entry that cannot be bound throws, so
    // buffer_infos and layout_bindings stay in step.
    for (size_t index = 0; index < info->buffers.size(); ++index) {
        const Shader::BufferResource& resource = info->buffers[index];
        if (resource.buffer_type == Shader::BufferType::Flatbuf) {
            // The flattened user data comes from Info, not from a guest buffer, so guest stays
            // null and nothing is copied back.
            bound.push_back(
                MakeDeviceBuffer(instance, info->flat_user_data.data(), info->flat_user_data.size() * 4));
            buffer_infos.push_back({*bound.back().buffer, 0, vk::WholeSize});
        } else if (resource.buffer_type == Shader::BufferType::Guest) {
            // The shader's descriptor is resolved to its base address, which is then looked up
            // among the job's buffers. The base may lie inside a buffer, not just at its start. An
            // empty buffer cannot match, because its range contains no address.
            const uint64_t address = AmdGpu::Buffer{resource.GetSharpWords(*info)}.BaseAddress();
            const GuestBuffer* found = nullptr;
            for (const auto& [id, buffer] : memory->buffers) {
                const auto base = reinterpret_cast<uint64_t>(buffer.data);
                if (address >= base && address < base + buffer.size)
                    found = &buffer;
            }
            if (found == nullptr) {
                char address_text[32];
                std::snprintf(address_text, sizeof(address_text), "0x%llx",
                              static_cast<unsigned long long>(address));
                throw Error{2, false,
                            "buffer " + std::to_string(index) + " at " + address_text + " is none of the given buffers"};
            }
            const size_t offset = address - reinterpret_cast<uint64_t>(found->data);
            // The binding reaches to the end of the buffer, whatever record count the descriptor
            // has: a base 256 bytes into a 1024-byte buffer binds 768 bytes.
            const size_t size = found->size - offset;
            if (cache) {
                const auto ref = cache->cache.ObtainBuffer(address, static_cast<uint32_t>(size), resource.is_written,
                                                           false);
                cached.push_back({ref.buffer, ref.offset, size, resource.is_written ? address : 0});
                // The range is at least 4 bytes, so a tail of 1 to 3 bytes still gives the shader
                // a whole dword.
                buffer_infos.push_back({ref.buffer->Handle(), ref.offset, std::max<uint64_t>(size, 4)});
            } else {
                DeviceBuffer device_buffer = MakeDeviceBuffer(instance, found->data + offset, size);
                if (resource.is_written)
                    device_buffer.guest = found->data + offset;
                bound.push_back(std::move(device_buffer));
                buffer_infos.push_back({*bound.back().buffer, 0, vk::WholeSize});
            }
        } else {
            throw Error{2, false, "buffer " + std::to_string(index) + " is of a kind this tool does not bind"};
        }
        layout_bindings.push_back({static_cast<uint32_t>(index), vk::DescriptorType::eStorageBuffer, 1,
                                   vk::ShaderStageFlagBits::eCompute});
    }
    if (!info->images.empty() || !info->samplers.empty())
        throw Error{2, false, "the shader uses images or samplers, which this tool does not bind"};

    const vk::UniqueShaderModule shader{Vulkan::CompileSPV(spirv, device), device};
    const auto set_layout = Check(device.createDescriptorSetLayoutUnique({{}, layout_bindings}), "set layout");
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Shader::PushData)};
    const auto pipeline_layout =
        Check(device.createPipelineLayoutUnique({{}, *set_layout, push_range}), "pipeline layout");
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *pipeline_layout};
    const auto pipeline = Check(device.createComputePipelineUnique({}, pipeline_info), "pipeline");

    // Vulkan wants a descriptor count above zero, so a shader without buffers still gets a pool
    // for one.
    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer,
                                           std::max<uint32_t>(1, static_cast<uint32_t>(buffer_infos.size()))};
    const auto pool = Check(device.createDescriptorPoolUnique({{}, 1, pool_size}), "descriptor pool");
    const auto sets = Check(device.allocateDescriptorSets({*pool, *set_layout}), "descriptor set");
    std::vector<vk::WriteDescriptorSet> writes;
    for (size_t i = 0; i < buffer_infos.size(); ++i) {
        // The write keeps a pointer to the element of buffer_infos, so that vector must not grow
        // before updateDescriptorSets.
        writes.push_back({sets[0], static_cast<uint32_t>(i), 0, vk::DescriptorType::eStorageBuffer, {},
                          buffer_infos[i]});
    }
    device.updateDescriptorSets(writes, {});

    // The user-data registers the shader reads, packed in register order.
    Shader::PushData push{};
    // If the mask has bits 1, 2 and 4 set, s1, s2 and s4 go to ud_regs 0, 1 and 2. The rest of the
    // push data stays zero.
    uint32_t packed = 0;
    for (uint32_t reg = 0; reg < kNumUserSgprs; ++reg)
        if ((info->ud_mask >> reg) & 1)
            push.ud_regs[packed++] = memory->user_data[reg];

    // Both paths record the same commands through this. It holds the pipeline, layout and push
    // data by reference, so it must not run after this function returns.
    const auto record = [&, set = sets[0]](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, set, {});
        cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
        cmd.dispatch(job.groups[0], job.groups[1], job.groups[2]);
    };

    if (cache) {
        // The uploads become visible to the dispatch; the dispatch's accesses are noted so that the readbacks'
        // copies wait for its writes.
        cache->runtime.FlushBarriers();
        cache->scheduler.Record(record);
        const auto compute = vk::PipelineStageFlagBits2::eComputeShader;
        for (const CachedBinding& binding : cached) {
            cache->runtime.AccessBuffer(binding.buffer, binding.offset, binding.size, compute,
                                        binding.guest != 0 ? vk::AccessFlagBits2::eShaderStorageWrite |
                                                                 vk::AccessFlagBits2::eShaderStorageRead
                                                           : vk::AccessFlagBits2::eShaderStorageRead);
        }
        // Has to come before the readbacks, and before the pipeline and descriptor pool are
        // destroyed on return.
        cache->scheduler.Finish();
        for (const CachedBinding& binding : cached)
            if (binding.guest != 0 && !cache->ReadBack(binding.guest, binding.size))
                throw Error{2, false, "a written buffer is not GPU-mapped"};
        return;
    }

    const auto command_pool =
        Check(device.createCommandPoolUnique({{}, instance.GetQueueFamilyIndex()}), "command pool");
    auto commands =
        Check(device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1}), "commands");
    const vk::CommandBuffer cmd = *commands[0];
    Check(cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), "begin");
    record(cmd);
    // Waiting for the fence does not by itself make shader writes visible to the host; this
    // barrier does, even for coherent memory.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eHost, {}, to_host, {},
                        {});
    Check(cmd.end(), "end");
    const auto fence = Check(device.createFenceUnique({}), "fence");
    Check(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence), "submit");
    Check(device.waitForFences(*fence, true, ~0ull), "wait");

    // Only written bindings have a guest pointer. Copying read-only ones back could overwrite
    // fresh results with old bytes.
    for (const DeviceBuffer& buffer : bound)
        if (buffer.guest != nullptr)
            std::memcpy(buffer.guest, buffer.mapped, buffer.size);
}

// The span points into the arena and is valid as long as the Run is; its bytes change with
// Dispatch. An id that is not in the job throws std::out_of_range.
std::span<const uint8_t> Run::Buffer(uint32_t id) const {
    const GuestBuffer& buffer = memory->buffers.at(id);
    return {buffer.data, buffer.size};
}

}  // namespace GcnRun
