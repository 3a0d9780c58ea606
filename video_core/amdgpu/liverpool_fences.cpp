// Fences, memory writes and DMA of the command streams, the flip marker's interrupt, and the pending values that let
// the command processor's own waits see writes still queued behind draws.
#include <chrono>
#include <cstring>

#include "common/assert.h"
#include "common/env.h"
#include "common/singleton.h"
#include "common/zeltor_copy.h"
#include "common/zeltor_write_log.h"
#include "core/libraries/kernel/process.h"
#include "core/memory.h"
#include "core/platform/irq_controller.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/amdgpu/guest_access.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"

namespace AmdGpu {

namespace {

const std::uint32_t* Dwords(const std::uint8_t* packet) {
    return reinterpret_cast<const std::uint32_t*>(packet);
}

// The upper half of the high dword holds selects in the end-of-pipe and end-of-shader packets, so
// it is masked off. A low of 0x10 and a high of 0x20000001 give 0x100000010.
std::uint64_t Address48(std::uint32_t low, std::uint32_t high) {
    return (std::uint64_t{high & 0xFFFF} << 32) | low;
}

std::uint64_t Address64(std::uint32_t low, std::uint32_t high) {
    return (std::uint64_t{high} << 32) | low;
}

void SignalIrq(Platform::InterruptId id) {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(id);
}

// A fence value into guest memory: through the backing (whatever the page's protection), else a direct store.
void WriteFence(std::uint64_t address, const void* data, std::uint32_t bytes) {
    // Data select 0 yields no bytes: the packet then writes no fence but may still raise its
    // interrupt.
    if (bytes == 0) {
        return;
    }
    ZeltorWriteLog::Note(address, data, bytes, ZeltorWriteLog::Fence);
    void* host = GuestAccess::Pointer(address, bytes);
    if (!Core::MemoryManager::Instance().TryWriteBacking(host, data, bytes)) {
        GuestAccess::StoreBytes(host, data, bytes);
    }
}

// Checks an EventWriteEop's selects; the data select, the interrupt select.
void CheckEopSelects(std::uint32_t data_select, std::uint32_t int_select) {
    // Selects 0 to 4 are accepted. Interrupt select 1 must come without data, 0 and 2 go with any
    // of them, and 3 is refused.
    if (data_select > 4) {
        UNREACHABLE();
    }
    if (int_select == 1) {
        ASSERT(data_select == 0);
    } else if (int_select == 3) {
        UNREACHABLE();
    }
}

}  // namespace

// Returns the value and sets bytes to its size, with 0 for nothing to write. Selects 1 and 2 take
// the value from the packet; 3 and 4 sample a clock at the moment of the call.
std::uint64_t FenceValue(std::uint32_t data_select, std::uint32_t low, std::uint32_t high, std::uint32_t& bytes) {
    switch (data_select) {
    case 1:
        bytes = 4;
        return low;
    case 2:
        bytes = 8;
        return Address64(low, high);
    case 3:
        bytes = 8;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    case 4: {
        bytes = 8;
        const std::uint64_t tsc = Libraries::Kernel::sceKernelReadTsc();
        const std::uint64_t f = Libraries::Kernel::sceKernelGetTscFrequency();
        const std::uint64_t g = GpuCoreClockFrequency;
        // Avoids dividing by zero. bytes is already 8, so a zero is still written as the fence.
        if (f == 0) {
            return 0;
        }
        // Converts ticks at f to ticks at g in two parts, because tsc * g could overflow 64 bits.
        // With f 1000, g 800 and tsc 2500, this is 2 * 800 + 500 * 800 / 1000 = 2000.
        return (tsc / f) * g + ((tsc % f) * g) / f;
    }
    default:
        bytes = 0;
        return 0;
    }
}

// The fence is stored before the interrupt is raised, so a handler woken by it finds the new
// value. packet must hold all six dwords.
void SignalEop(const std::uint32_t* packet) {
    const std::uint32_t data_select = packet[3] >> 29;
    const std::uint32_t int_select = (packet[3] >> 24) & 3;
    CheckEopSelects(data_select, int_select);
    std::uint32_t bytes = 0;
    const std::uint64_t value = FenceValue(data_select, packet[4], packet[5], bytes);
    WriteFence(Address48(packet[2], packet[3]), &value, bytes);
    if (int_select != 0) {
        SignalIrq(Platform::InterruptId::GfxEop);
    }
}

// The pipe is drained first, because work still queued there can add host copies and deferred
// signals. Waiting for the signals as well keeps a later write from overtaking an earlier fence.
void WaitHostCopies(Vulkan::Rasterizer& rasterizer) {
    rasterizer.DrainDrawPipe(Vulkan::kDrainRasterizer);
    rasterizer.scheduler->WaitHostCopies();
    rasterizer.scheduler->WaitDeferredSignals();
}

void RunEventWriteEop(Vulkan::Rasterizer& rasterizer, const std::uint8_t* packet) {
    // Downloads come before every path below, as the guest may read the images once the fence is
    // signalled.
    rasterizer.ProcessDownloadImages();
    // The packet copy lives only for this call; deferred signals take their own.
    std::array<std::uint32_t, 6> copy{};
    std::memcpy(copy.data(), packet, sizeof(copy));
    // Static, so the switch is read at the first call and later changes to it have no effect.
    static const bool async_fences = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_ASYNC_FENCES"), false);
    if (async_fences && !OptimizationDisabled(kNoAsyncFencesBit)) {
        ZeltorCopy::AfterCopies([copy] { SignalEop(copy.data()); });
        return;
    }
    // On this stage the fence is handed to the scheduler instead of blocking here. WaitHostCopies
    // and SignalFlip later wait for such deferred signals.
    if (Vulkan::DrawPipe::on_stage_b && !OptimizationDisabled(kNoStageBEopBit)) {
        rasterizer.scheduler->SignalAfterHostCopies([copy] { SignalEop(copy.data()); });
        return;
    }
    WaitHostCopies(rasterizer);
    SignalEop(copy.data());
}

// Command 2 stores the packet's own dword; command 1 stores a dword read back from GDS.
void RunEventWriteEos(Vulkan::Rasterizer& rasterizer, const std::uint8_t* bytes) {
    const std::uint32_t* packet = Dwords(bytes);
    WaitHostCopies(rasterizer);
    rasterizer.ProcessDownloadImages();
    const std::uint32_t command = packet[3] >> 29;
    const std::uint64_t address = Address48(packet[2], packet[3]);
    if (command == 2) {
        WriteFence(address, &packet[4], 4);
    } else if (command == 1) {
        // The upper half is the number of dwords, of which exactly one is supported: 0x00010008
        // reads one dword at 8.
        ASSERT((packet[4] >> 16) == 1);
        // GPU work has to complete first, since it may still be producing the value read from GDS.
        rasterizer.Finish();
        GuestAccess::Store<std::uint32_t>(address, rasterizer.ReadDataFromGds(packet[4] & 0xFFFF));
    } else {
        UNREACHABLE_MSG("Unknown command {}", command);
    }
}

void RunWriteData(Vulkan::Rasterizer& rasterizer, const std::uint8_t* bytes) {
    const std::uint32_t* packet = Dwords(bytes);
    WaitHostCopies(rasterizer);
    const PM4Header header{packet[0]};
    const std::uint64_t address = Address64(packet[2], packet[3]);
    // The address and control dwords are taken off the length: a count of 4 leaves 2 data dwords,
    // 8 bytes.
    const std::uint32_t data_bytes = (header.Count() - 2) * 4;
    ZeltorWriteLog::Note(address, &packet[4], data_bytes, ZeltorWriteLog::WriteData);
    GuestAccess::Copy(address, &packet[4], data_bytes);
}

// Chooses a copy or a fill from the pair of selects. Source select 2 makes packet[2] the fill
// value. Select 1 on either side uses the low dword alone as an offset, and the flags at the end
// of the call tell which side that is. A pair outside the five handled here stops with an error.
void RunDmaData(Vulkan::Rasterizer& rasterizer, const std::uint8_t* bytes) {
    const std::uint32_t* packet = Dwords(bytes);
    const std::uint32_t src_sel = (packet[1] >> 29) & 3;
    const std::uint32_t dst_sel = (packet[1] >> 20) & 3;
    const std::uint32_t size = packet[6] & 0x1FFFFF;
    const auto memory = [](std::uint32_t select) { return select == 0 || select == 3; };
    ASSERT(((packet[6] >> 27) & 1) == 0);
    const std::uint64_t src = Address64(packet[2], packet[3]);
    const std::uint64_t dst = Address64(packet[4], packet[5]);
    if (src_sel == 2 && dst_sel == 1) {
        rasterizer.FillBuffer(packet[4], size, packet[2], true);
    } else if (dst_sel == 1 && memory(src_sel)) {
        rasterizer.CopyBuffer(packet[4], src, size, true, false);
    } else if (src_sel == 1 && memory(dst_sel)) {
        rasterizer.CopyBuffer(dst, packet[2], size, false, true);
    } else if (src_sel == 2 && memory(dst_sel)) {
        rasterizer.FillBuffer(dst, size, packet[2], false);
    } else if (memory(src_sel) && memory(dst_sel)) {
        rasterizer.CopyBuffer(dst, src, size, false, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", src_sel, dst_sel);
    }
}

// Deferred fences must land before the flip interrupt, or the guest could wake and find old
// values.
void SignalFlip(Vulkan::Rasterizer& rasterizer, const std::uint8_t*) {
    rasterizer.scheduler->WaitDeferredSignals();
    SignalIrq(Platform::InterruptId::GfxFlip);
}

// The fields lie elsewhere than in SignalEop: the selects are in packet[2], the address in 3 and
// 4, the value in 5 and 6. The address has its high dword to itself and needs no mask. A null
// rasterizer skips the copy of select 5, while fences and interrupts still work.
void SignalReleaseMem(const std::uint32_t* packet, std::uint32_t irq, Vulkan::Rasterizer* rasterizer) {
    const std::uint32_t data_select = packet[2] >> 29;
    const std::uint32_t int_select = (packet[2] >> 24) & 7;
    const std::uint64_t address = Address64(packet[3], packet[4]);
    if (data_select == 5) {
        if (rasterizer != nullptr) {
            // The low half of packet[5] is the source offset and the high half the length in
            // dwords: 0x00020010 copies 8 bytes from 0x10.
            rasterizer->CopyBuffer(address, packet[5] & 0xFFFF, (packet[5] >> 16) * 4, false, true);
        }
    } else if (data_select >= 1 && data_select <= 4) {
        std::uint32_t bytes = 0;
        const std::uint64_t value = FenceValue(data_select, packet[5], packet[6], bytes);
        GuestAccess::Copy(address, &value, bytes);
    } else {
        UNREACHABLE();
    }
    // Comes after the data write, so the interrupt does not precede the value.
    if (int_select == 2 || int_select == 3) {
        SignalIrq(static_cast<Platform::InterruptId>(irq));
    } else if (int_select != 0) {
        UNREACHABLE();
    }
}

// Entries are appended with rising pipe positions, so dropping from the front until one is not yet
// consumed is enough. With 7 consumed, positions 5 and 7 go and 9 stays. Without a pipe no write
// is queued and the list is emptied.
void Liverpool::PrunePendingFences() {
    const Vulkan::DrawPipe* pipe = rasterizer != nullptr ? rasterizer->draw_pipe : nullptr;
    if (pipe == nullptr) {
        pending_fences.clear();
        return;
    }
    const std::uint64_t consumed = pipe->consume_position.load(std::memory_order_acquire);
    while (!pending_fences.empty() && consumed >= pending_fences.front().pipe_position) {
        pending_fences.pop_front();
    }
}

// Records what an EventWriteEop or EventWriteEos will write, before the pipe has run it. The entry
// counts as pending until the consumer reaches the publish position read here.
void Liverpool::NotePendingFences(const PM4Header* header) {
    PrunePendingFences();
    const std::uint32_t* packet = &header->raw;
    const Vulkan::DrawPipe* pipe = rasterizer != nullptr ? rasterizer->draw_pipe : nullptr;
    const std::uint64_t position = pipe != nullptr ? pipe->publish_position.load(std::memory_order_acquire) : 0;
    PendingFence fence{};
    fence.address = Address48(packet[2], packet[3]);
    fence.pipe_position = position;
    std::uint32_t source = ZeltorWriteLog::EopDecoded;
    if (header->Opcode() == PM4ItOpcode::EventWriteEos) {
        const std::uint32_t command = packet[3] >> 29;
        // This value comes from GDS and is not known until the GPU work is done, so there is
        // nothing to record.
        if (command == 1) {
            return;
        }
        if (command != 2) {
            UNREACHABLE_MSG("Unknown command {}", command);
        }
        fence.value = packet[4];
        fence.bytes = 4;
        source = ZeltorWriteLog::EosDecoded;
    } else {
        const std::uint32_t data_select = packet[3] >> 29;
        CheckEopSelects(data_select, (packet[3] >> 24) & 3);
        fence.value = FenceValue(data_select, packet[4], packet[5], fence.bytes);
        if (fence.bytes == 0) {
            return;
        }
    }
    ZeltorWriteLog::NoteIntent(fence.address, &fence.value, fence.bytes, source);
    rasterizer->NotePendingGpuWrite(fence.address, fence.bytes);
    pending_fences.push_back(fence);
}

void Liverpool::NotePendingWrite(std::uint64_t address, const void* data, std::uint32_t bytes) {
    // An entry holds 8 bytes at most, so a longer write is left out and PendingFenceValue cannot
    // find it.
    if (bytes > 8) {
        return;
    }
    const Vulkan::DrawPipe* pipe = rasterizer != nullptr ? rasterizer->draw_pipe : nullptr;
    PendingFence fence{};
    fence.address = address;
    // The bytes fill the value from its low end and the rest stays zero, which is the layout
    // PendingFenceValue shifts by.
    std::memcpy(&fence.value, data, bytes);
    fence.bytes = bytes;
    fence.pipe_position = pipe != nullptr ? pipe->publish_position.load(std::memory_order_acquire) : 0;
    pending_fences.push_back(fence);
}

// Searches from the newest entry back, so the last of several writes to one address wins. False
// means that no pending write covers the dword and its value has to come from memory.
bool Liverpool::PendingFenceValue(std::uint64_t address, std::uint32_t& value) const {
    const Vulkan::DrawPipe* pipe = rasterizer != nullptr ? rasterizer->draw_pipe : nullptr;
    if (pipe == nullptr) {
        return false;
    }
    const std::uint64_t consumed = pipe->consume_position.load(std::memory_order_acquire);
    for (auto it = pending_fences.rbegin(); it != pending_fences.rend(); ++it) {
        // Older entries have no higher positions, so once one is consumed the rest are too and the
        // search can stop.
        if (consumed >= it->pipe_position) {
            return false;
        }
        // The whole dword must lie inside the write. For 8 bytes at 0x1000, address 0x1004 fits
        // and shifts by 32 to give the upper half, while 0x1006 does not fit.
        if (address >= it->address && address + 4 <= it->address + it->bytes) {
            value = static_cast<std::uint32_t>(it->value >> (8 * (address - it->address)));
            return true;
        }
    }
    return false;
}

}  // namespace AmdGpu
