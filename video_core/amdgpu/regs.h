// The console GPU's register file, its change mask, the state hash and the application of register packets.
//
// The command processor keeps the live file and applies every register packet of a graphics command buffer to it
// before the packet's own action runs; draw preparation replays the stream ahead of it into copies of its own and uses
// the change mask and the hash to compare and refresh those copies block by block. Other parts read the file directly
// by register number (the register's dword index).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {

inline constexpr std::uint32_t NumRegs = 0xD000;
inline constexpr std::uint32_t RegsPerBlock = 32;
inline constexpr std::uint32_t NumRegBlocks = NumRegs / RegsPerBlock; // 1664

// The bases the four register packets address from.
inline constexpr std::uint32_t ConfigRegBase = 0x2000;
inline constexpr std::uint32_t ShRegBase = 0x2C00;
inline constexpr std::uint32_t ContextRegBase = 0xA000;
inline constexpr std::uint32_t UconfigRegBase = 0xC000;

// SetShReg offsets 0x200 to 0x250 (registers 0x2E00 on) address the compute dispatch block, which each compute queue
// keeps on its own instead of in the file: dispatch initiator, thread-group counts, the compute program state and
// the user data, 80 dwords in all.
inline constexpr std::uint32_t ComputeShOffsetFirst = 0x200;
inline constexpr std::uint32_t ComputeShOffsetLast = 0x250;
inline constexpr std::uint32_t ComputeBlockDwords = 80;

// Registers that packets other than the register packets write.
namespace Reg {
inline constexpr std::uint32_t IndexBaseHi = 0xA1F9;   // lowest byte only: address bits 32 to 39
inline constexpr std::uint32_t IndexBaseLo = 0xA1FA;
inline constexpr std::uint32_t DrawInitiator = 0xA1FC;
inline constexpr std::uint32_t MaxIndexCount = 0xA29E; // index buffer size
inline constexpr std::uint32_t IndexType = 0xA29F;
inline constexpr std::uint32_t StreamoutControl = 0xC03F; // bit 0: streamout flush written
inline constexpr std::uint32_t NumIndices = 0xC24C;
inline constexpr std::uint32_t NumInstances = 0xC24D;
inline constexpr std::uint32_t ComputeDispatchInitiator = 0x2E00;
} // namespace Reg

// Power-on values of registers 0xA080 to 0xA0D4.
inline constexpr std::uint32_t RegArrayDefaultFirst = 0xA080;
inline constexpr std::size_t RegArrayDefaultSize = 85;
extern const std::array<std::uint32_t, RegArrayDefaultSize> REG_ARRAY_DEFAULT;

struct Regs {
    std::array<std::uint32_t, NumRegs> reg_array{};

    // Resets the whole file to the power-on state: zeros, REG_ARRAY_DEFAULT, then a few single registers.
    void SetDefaults();

    std::uint32_t& operator[](std::uint32_t reg) {
        return reg_array[reg];
    }
    std::uint32_t operator[](std::uint32_t reg) const {
        return reg_array[reg];
    }
};
static_assert(sizeof(Regs) == 0x34000);

// One bit per block of 32 registers (128 bytes): bit n covers registers 32n to 32n + 31. Set by register packets,
// consumed (cleared) by the readers. ClearState clears every bit and sets `all` instead.
struct RegDirty {
    static constexpr std::uint32_t NumWords = NumRegBlocks / 64; // 26
    static_assert(NumRegBlocks % 64 == 0);

    std::array<std::uint64_t, NumWords> bits{};
    bool all = false;

    void Set(std::uint32_t block) {
        bits[block / 64] |= std::uint64_t{1} << (block % 64);
    }
    bool Test(std::uint32_t block) const {
        return (bits[block / 64] >> (block % 64)) & 1;
    }
    // Sets blocks first to last, both included.
    void SetRange(std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t block = first; block <= last; ++block) {
            Set(block);
        }
    }
    void SetReg(std::uint32_t reg) {
        Set(reg / RegsPerBlock);
    }
    bool Any() const {
        for (const std::uint64_t word : bits) {
            if (word != 0) {
                return true;
            }
        }
        return false;
    }
    std::uint32_t Count() const;
    // Clears every block bit and the all-changed flag.
    void Clear() {
        bits.fill(0);
        all = false;
    }
};

// Folds one dword into a state hash.
constexpr std::uint64_t HashFold(std::uint64_t hash, std::uint32_t value) {
    hash = (hash ^ value) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// The seed with `count` dwords folded in, in order; the seed itself for a count of 0.
std::uint64_t HashRegisterPacket(std::uint64_t seed, const std::uint32_t* dwords, std::size_t count);

// Applies one type-3 packet to `regs`: register packets and the few draw-state packets write their registers, mark
// their blocks in `dirty` (when given) and fold the whole packet into `hash`; every other packet leaves all three
// untouched. Values that would land past register 0xCFFF are dropped. Register packets are trusted: no failure.
void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, std::uint64_t& hash, RegDirty* dirty);

// A SetShReg packet's write into a compute queue's 80-dword dispatch block (registers 0x2E00 to 0x2E4F): the values
// from `offset` (a packet offset, 0x200 on) that land inside the block are stored, those past its end dropped.
// Returns the number of values stored.
std::uint32_t WriteComputeBlock(std::array<std::uint32_t, ComputeBlockDwords>& block, std::uint32_t offset,
                                const std::uint32_t* values, std::uint32_t count);

} // namespace AmdGpu
