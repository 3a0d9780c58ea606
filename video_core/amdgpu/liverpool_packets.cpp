// The packet-walk helpers the command processor's streams share: the walk step, field and depth checks, semaphores
// and the WaitRegMem test.
#include "video_core/amdgpu/liverpool_packets.h"

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/guest_access.h"

namespace AmdGpu {

void PacketPastEnd(std::uint32_t dwords, std::size_t remaining) {
    LOG_ERROR("Lib.GnmDriver",
              ": packet length exceeds remaining submission size. Packet dword count={}, remaining submission "
              "dwords={}",
              dwords, remaining);
}

std::span<const std::uint32_t> IndirectBufferSpan(const std::uint32_t* packet) {
    const std::uint32_t dwords = packet[3] & 0xFFFFF;
    const std::uint64_t address = (std::uint64_t{packet[2] & 0xFFFF} << 32) | packet[1];
    // The size field counts dwords while the guest lookup is given bytes, so 0x100 dwords ask for
    // 0x400 bytes. The span refers to guest memory directly and copies nothing.
    return {static_cast<const std::uint32_t*>(GuestAccess::Pointer(address, std::uint64_t{dwords} * 4)), dwords};
}

bool MemSemaphore(const std::uint32_t* packet) {
    // The address has 40 bits and is aligned to 8 bytes; the upper bits of packet[2] hold the
    // operation and its options.
    const std::uint64_t semaphore = (std::uint64_t{packet[2] & 0xFF} << 32) | (packet[1] & ~7u);
    // Operation 6 is the signal and never has to wait. Every other value is treated as a wait.
    if ((packet[2] >> 29) == 6) {
        const std::uint64_t value = (packet[2] >> 20) & 1 ? 1 : GuestAccess::Load<std::uint64_t>(semaphore) + 1;
        GuestAccess::Store<std::uint64_t>(semaphore, value);
        return true;
    }
    const std::uint64_t value = GuestAccess::Load<std::uint64_t>(semaphore);
    if (value == 0) {
        return false;
    }
    GuestAccess::Store<std::uint64_t>(semaphore, value - 1);
    return true;
}

void ShortPacket(const PM4Header* header, std::uint32_t needed) {
    ASSERT_MSG(false, "PM4 opcode {:#x} packet has {} body dwords, fewer than its {} fields", header->OpcodeValue(),
               header->BodyDwords(), needed);
    // Tells the compiler that control does not come back, as the [[noreturn]] declaration
    // promises.
    UNREACHABLE();
}

void CheckIndirectDepth(std::uint32_t depth) {
    // A depth of 16 is still accepted, 17 stops. Submitted buffers are at depth 0.
    ASSERT_MSG(depth <= MaxIndirectDepth, "indirect buffers nested deeper than {} levels", MaxIndirectDepth);
}

std::uint64_t DisabledOptimizations() {
    return Common::GuestMemory::DisabledOptimizations();
}

std::uint32_t WaitRegMemValue(const std::uint32_t* packet, bool memory, std::uint64_t address,
                              const std::array<std::uint32_t, NumRegs>& regs) {
    if (memory) {
        return GuestAccess::Load<std::uint32_t>(address);
    }
    const std::uint32_t reg = packet[2] & 0xFFFF;
    ASSERT_MSG(reg < NumRegs, "WaitRegMem on register {:#x}, past the register file", reg);
    return regs[reg];
}

bool TestWaitRegMem(std::uint32_t function, std::uint32_t value, std::uint32_t reference, std::uint32_t mask) {
    // Only the value is masked, not the reference. Value 0x1FF with mask 0xFF becomes 0xFF and
    // equals reference 0xFF, while a reference with bits outside the mask can never be equal.
    // Comparisons are unsigned.
    const std::uint32_t m = value & mask;
    switch (function) {
    case 0:
        return true;
    case 1:
        return m < reference;
    case 2:
        return m <= reference;
    case 3:
        return m == reference;
    case 4:
        return m != reference;
    case 5:
        return m >= reference;
    case 6:
        return m > reference;
    default:
        UNREACHABLE();
    }
}

}  // namespace AmdGpu
