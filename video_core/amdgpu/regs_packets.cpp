// Application of register packets to a register file, with the change mask and the state hash.
#include <algorithm>
#include <cstring>

#include "video_core/amdgpu/regs.h"

namespace AmdGpu {

namespace {

// Writes `count` values into base + offset onward, dropping those that would land past the file's last register,
// and marks the blocks the packet covers. Marking follows the packet's offset: an offset that puts the first
// register past the file marks nothing.
inline void SetRegisters(Regs& regs, RegDirty* dirty, std::uint32_t base, std::uint32_t offset,
                         const std::uint32_t* values, std::uint32_t count) {
    const std::uint32_t first = base + offset;
    if (count == 0 || first >= NumRegs) {
        return;
    }
    const std::uint32_t end = std::min(first + count, NumRegs);
    std::memcpy(&regs.reg_array[first], values, (end - first) * sizeof(std::uint32_t));
    if (dirty != nullptr) {
        dirty->SetRange(first / RegsPerBlock, (end - 1) / RegsPerBlock);
    }
}

inline void SetIndexBaseHi(Regs& regs, std::uint32_t value) {
    std::uint32_t& reg = regs[Reg::IndexBaseHi];
    reg = (reg & 0xFFFFFF00u) | (value & 0xFFu);
}

inline void Mark(RegDirty* dirty, std::uint32_t reg) {
    if (dirty != nullptr) {
        dirty->SetReg(reg);
    }
}

} // namespace

// HashFold dword after dword, with each step's XOR regrouped: the product p of one step is folded with the next
// dword as (p ^ next) ^ (p >> 29), so that only the shift and one XOR stand between two multiplies (5 cycles a
// dword on the chain instead of 6). The fold is a serial chain; nothing can run two of its steps at once.
std::uint64_t HashRegisterPacket(std::uint64_t seed, const std::uint32_t* dwords, std::size_t count) {
    if (count == 0) {
        return seed;
    }
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
    std::uint64_t product = (seed ^ dwords[0]) * K;
    for (std::size_t i = 1; i < count; ++i) {
        std::uint64_t mixed = product ^ dwords[i];
        // Keeps the compiler from regrouping the XORs into the three-step chain.
        asm("" : "+r"(mixed));
        product = (mixed ^ (product >> 29)) * K;
    }
    return product ^ (product >> 29);
}

void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, std::uint64_t& hash, RegDirty* dirty) {
    const std::uint32_t* body = &header->raw; // body[k] is body dword k
    const std::uint32_t n = header->BodyDwords();

    switch (header->OpcodeValue()) {
    case static_cast<std::uint32_t>(PM4ItOpcode::ClearState):
        regs.SetDefaults();
        if (dirty != nullptr) {
            dirty->bits.fill(0);
            dirty->all = true;
        }
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::IndexBufferSize):
        regs[Reg::NumIndices] = body[1];
        Mark(dirty, Reg::NumIndices);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::IndexBase):
        regs[Reg::IndexBaseLo] = body[1];
        SetIndexBaseHi(regs, body[2]);
        Mark(dirty, Reg::IndexBaseHi); // one block holds 0xA1F9, 0xA1FA and 0xA1FC
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::DrawIndex2):
        regs[Reg::MaxIndexCount] = body[1];
        regs[Reg::IndexBaseLo] = body[2];
        SetIndexBaseHi(regs, body[3]);
        regs[Reg::NumIndices] = body[4];
        regs[Reg::DrawInitiator] = body[5];
        Mark(dirty, Reg::IndexBaseHi);
        Mark(dirty, Reg::MaxIndexCount);
        Mark(dirty, Reg::NumIndices);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::IndexType):
        regs[Reg::IndexType] = body[1];
        Mark(dirty, Reg::IndexType);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::DrawIndexAuto):
        regs[Reg::NumIndices] = body[1];
        regs[Reg::DrawInitiator] = body[2];
        Mark(dirty, Reg::NumIndices);
        Mark(dirty, Reg::DrawInitiator);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::NumInstances):
        regs[Reg::NumInstances] = body[1];
        Mark(dirty, Reg::NumInstances);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::DrawIndexOffset2):
        regs[Reg::MaxIndexCount] = body[1];
        regs[Reg::NumIndices] = body[3];
        regs[Reg::DrawInitiator] = body[4];
        Mark(dirty, Reg::NumIndices);
        Mark(dirty, Reg::DrawInitiator);
        Mark(dirty, Reg::MaxIndexCount);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::EventWrite):
        if ((body[1] & 0x3F) != PM4EventType::SoVgtStreamoutFlush) {
            return;
        }
        regs[Reg::StreamoutControl] |= 1u;
        Mark(dirty, Reg::StreamoutControl);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::SetConfigReg):
        SetRegisters(regs, dirty, ConfigRegBase, body[1] & 0xFFFF, body + 2, n - 1);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::SetContextReg):
        SetRegisters(regs, dirty, ContextRegBase, body[1] & 0xFFFF, body + 2, n - 1);
        break;
    case static_cast<std::uint32_t>(PM4ItOpcode::SetShReg): {
        const std::uint32_t offset = body[1] & 0xFFFF;
        // The compute dispatch block belongs to the compute queues, not to this file; the packet is still hashed.
        if (offset < ComputeShOffsetFirst || offset > ComputeShOffsetLast) {
            SetRegisters(regs, dirty, ShRegBase, offset, body + 2, n - 1);
        }
        break;
    }
    case static_cast<std::uint32_t>(PM4ItOpcode::SetUconfigReg):
        SetRegisters(regs, dirty, UconfigRegBase, body[1] & 0xFFFF, body + 2, n - 1);
        break;
    default:
        return;
    }
    hash = HashRegisterPacket(hash, body, std::size_t{n} + 1);
}

std::uint32_t WriteComputeBlock(std::array<std::uint32_t, ComputeBlockDwords>& block, std::uint32_t offset,
                                const std::uint32_t* values, std::uint32_t count) {
    if (offset < ComputeShOffsetFirst || offset - ComputeShOffsetFirst >= ComputeBlockDwords) {
        return 0;
    }
    const std::uint32_t start = offset - ComputeShOffsetFirst;
    const std::uint32_t stored = std::min(count, ComputeBlockDwords - start);
    std::memcpy(block.data() + start, values, stored * sizeof(std::uint32_t));
    return stored;
}

} // namespace AmdGpu
