// Helpers of the command-processor tests: PM4 stream building, waiting for the processor, and interrupt counting.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/mman.h>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "tests/support/low_memory.h"
#include "video_core/amdgpu/liverpool.h"

namespace cp_test {

using AmdGpu::PM4ItOpcode;

// A command buffer built packet by packet.
struct Stream {
    std::vector<std::uint32_t> dwords;

    Stream& Packet(std::uint32_t opcode, std::initializer_list<std::uint32_t> body) {
        dwords.push_back((3u << 30) | ((static_cast<std::uint32_t>(body.size()) - 1) << 16) | (opcode << 8));
        dwords.insert(dwords.end(), body);
        return *this;
    }
    Stream& Packet(PM4ItOpcode opcode, std::initializer_list<std::uint32_t> body) {
        return Packet(static_cast<std::uint32_t>(opcode), body);
    }
    Stream& Raw(std::initializer_list<std::uint32_t> words) {
        dwords.insert(dwords.end(), words);
        return *this;
    }
    std::span<const std::uint32_t> Span() const { return dwords; }
};

inline std::uint32_t Lo(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
inline std::uint32_t Hi(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) >> 32);
}

// An indirect buffer of one WriteData whose destination starts two bytes into the packet's own data: source and
// destination overlap and the destination is not dword aligned. Written dword after dword in order, each dword
// carries two bytes that the one before it wrote; a copy of the data as it was would leave 00 01 .. 0F instead.
struct SelfOverlappingWriteData {
    static constexpr std::size_t kDataOffset = 16;
    static constexpr std::size_t kDestinationOffset = kDataOffset + 2;
    static constexpr std::array<std::uint8_t, 16> kWritten{0x00, 0x01, 0x02, 0x03, 0x02, 0x03, 0x06, 0x07,
                                                           0x06, 0x07, 0x0A, 0x0B, 0x0A, 0x0B, 0x0E, 0x0F};
    alignas(8) std::array<std::uint8_t, 40> bytes{};

    SelfOverlappingWriteData() {
        Stream packet;
        const std::uint8_t* destination = bytes.data() + kDestinationOffset;
        packet.Packet(PM4ItOpcode::WriteData, {0x500, Lo(destination), Hi(destination), 0, 0, 0, 0});
        std::memcpy(bytes.data(), packet.dwords.data(), packet.dwords.size() * 4);
        for (std::uint8_t i = 0; i < 16; ++i) {
            bytes[kDataOffset + i] = i;
        }
    }
    // The IndirectBuffer packet that runs it.
    Stream& CallFrom(Stream& s) const {
        return s.Packet(PM4ItOpcode::IndirectBuffer, {Lo(bytes.data()), Hi(bytes.data()) & 0xFFFF, 8});
    }
    std::array<std::uint8_t, 16> Written() const {
        std::array<std::uint8_t, 16> written;
        std::memcpy(written.data(), bytes.data() + kDestinationOffset, written.size());
        return written;
    }
};

// Memory below 2^40, for the packets whose addresses have only 40 bits (semaphores).
class LowMemory {
public:
    explicit LowMemory(std::size_t bytes_ = 0x10000) : base(test_support::MapBelow40Bits(bytes_)), bytes(bytes_) {}
    ~LowMemory() {
        if (base != nullptr) {
            munmap(base, bytes);
        }
    }
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;
    template <typename T>
    T* As(std::size_t offset = 0) const {
        return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
    }

private:
    void* base = nullptr;
    std::size_t bytes;
};

// Polls `done` for up to five seconds.
template <typename Pred>
bool WaitFor(Pred&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline bool WaitIdle(const AmdGpu::Liverpool& liverpool) {
    return WaitFor([&] { return liverpool.IsGpuIdle(); });
}

// Counts the signals of one interrupt while it lives.
class IrqCounter {
public:
    explicit IrqCounter(Platform::InterruptId id_) : id(id_) {
        Common::Singleton<Platform::IrqController>::Instance()->Register(
            id, [this](Platform::InterruptId) { count.fetch_add(1); }, this);
    }
    ~IrqCounter() { Common::Singleton<Platform::IrqController>::Instance()->Unregister(id, this); }
    IrqCounter(const IrqCounter&) = delete;
    IrqCounter& operator=(const IrqCounter&) = delete;

    std::atomic<int> count{0};

private:
    Platform::InterruptId id;
};

// A rasterizer that records the calls the command processor makes. With `queue_in_order`, RunInOrder keeps the
// packet copies (run later by RunQueued) and publishes an empty packet on a real draw pipe, whose consumer holds
// each packet until RunQueued releases it: the pipe has work pending until then.
struct RecordingRasterizer : Vulkan::Rasterizer {
    std::mutex lock;
    std::vector<std::string> calls;
    bool queue_in_order = false;
    std::counting_semaphore<> released{0};
    Vulkan::DrawPipe pipe{[](void* user, const std::uint8_t*, std::uint32_t) {
                              static_cast<RecordingRasterizer*>(user)->released.acquire();
                          },
                          this};
    std::vector<std::pair<InOrderCallback, std::vector<std::uint8_t>>> queued;

    void Note(std::string call) {
        std::scoped_lock guard{lock};
        calls.push_back(std::move(call));
    }
    void Clear() {
        std::scoped_lock guard{lock};
        calls.clear();
    }
    std::vector<std::string> Calls() {
        std::scoped_lock guard{lock};
        return calls;
    }
    void UseDrawPipe() {
        queue_in_order = true;
        draw_pipe = &pipe;
    }
    void RunQueued() {
        for (auto& [callback, bytes] : queued) {
            callback(*this, bytes.data());
        }
        released.release(static_cast<std::ptrdiff_t>(published));
        published = 0;
        queued.clear();
        pipe.Wait(Vulkan::kDrainRasterizer, false);
    }

    void Draw(bool indexed, std::uint32_t index_offset, const Vulkan::PreparedDraw*) override {
        Note(fmt::format("Draw {} {}", indexed, index_offset));
    }
    void DrawIndirect(bool indexed, std::uint64_t base, std::uint32_t offset, std::uint32_t stride,
                      std::uint32_t max_count, std::uint64_t count_address, std::uint16_t a, std::uint16_t b) override {
        Note(fmt::format("DrawIndirect {} {:#x} {} {} {} {:#x} {} {}", indexed, base, offset, stride, max_count,
                         count_address, a, b));
    }
    void DispatchDirect() override { Note("DispatchDirect"); }
    std::uint32_t ReadDataFromGds(std::uint32_t offset) override { return 0x6D5 + offset; }
    void DispatchIndirect(std::uint64_t address, std::uint32_t offset, std::uint32_t size) override {
        Note(fmt::format("DispatchIndirect {:#x} {} {}", address, offset, size));
    }
    void CopyBuffer(std::uint64_t dst, std::uint64_t src, std::uint32_t bytes, bool dst_gds, bool src_gds) override {
        Note(fmt::format("CopyBuffer {:#x} {:#x} {} {} {}", dst, src, bytes, dst_gds, src_gds));
    }
    void FillBuffer(std::uint64_t address, std::uint32_t bytes, std::uint32_t value, bool gds) override {
        Note(fmt::format("FillBuffer {:#x} {} {:#x} {}", address, bytes, value, gds));
    }
    void NotePendingGpuWrite(std::uint64_t address, std::uint64_t bytes) override {
        Note(fmt::format("NotePendingGpuWrite {:#x} {}", address, bytes));
    }
    void ScopeMarkerBegin(const std::string_view& label, bool from_guest) override {
        Note(fmt::format("ScopeMarkerBegin {} {}", label, from_guest));
    }
    void ScopeMarkerEnd(bool from_guest) override { Note(fmt::format("ScopeMarkerEnd {}", from_guest)); }
    void ScopedMarkerInsertColor(const std::string_view& label, std::uint32_t color, bool from_guest) override {
        Note(fmt::format("ScopedMarkerInsertColor {} {:#x} {}", label, color, from_guest));
    }
    bool RunInOrder(InOrderCallback callback, const void* data, std::uint32_t bytes, std::uint64_t mask) override {
        if (!queue_in_order) {
            return Vulkan::Rasterizer::RunInOrder(callback, data, bytes, mask);
        }
        const auto* from = static_cast<const std::uint8_t*>(data);
        queued.emplace_back(callback, std::vector<std::uint8_t>(from, from + bytes));
        pipe.Begin(0);
        pipe.Publish(0);
        ++published;
        return true;
    }
    ~RecordingRasterizer() override {
        released.release(static_cast<std::ptrdiff_t>(published) + 1);
    }

private:
    std::uint32_t published = 0;
};

}  // namespace cp_test
