// The register state of one triangle drawn by the rasterizer's test shaders: a VS that reads its positions through
// a V# in user data and a PS that writes the colour in its user data, into a linear 8_8_8_8 unorm target, no depth.
// The rasterizer tests and the draw benchmark apply it to a register file the way register packets do.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"

namespace RasterizerSetup {

class TriangleRegisters {
public:
    // With `dirty_`, the register blocks written are marked there, as the command processor marks them for the draw
    // pipe.
    TriangleRegisters(AmdGpu::Regs& regs_, uint64_t& hash_, AmdGpu::RegDirty* dirty_ = nullptr)
        : regs{regs_}, hash{hash_}, dirty{dirty_} {}

    void Apply(AmdGpu::PM4ItOpcode opcode, uint32_t base, uint32_t reg, const std::vector<uint32_t>& values) {
        std::vector<uint32_t> packet{AmdGpu::PM4Header::Type3(opcode, static_cast<uint32_t>(values.size() + 1)).raw,
                                     reg - base};
        packet.insert(packet.end(), values.begin(), values.end());
        AmdGpu::ApplyGraphicsRegisterPacket(regs, reinterpret_cast<const AmdGpu::PM4Header*>(packet.data()), hash,
                                            dirty);
    }
    void Sh(uint32_t reg, const std::vector<uint32_t>& values) {
        Apply(AmdGpu::PM4ItOpcode::SetShReg, 0x2C00, reg, values);
    }
    void Context(uint32_t reg, const std::vector<uint32_t>& values) {
        Apply(AmdGpu::PM4ItOpcode::SetContextReg, 0xA000, reg, values);
    }
    void Uconfig(uint32_t reg, const std::vector<uint32_t>& values) {
        Apply(AmdGpu::PM4ItOpcode::SetUconfigReg, 0xC000, reg, values);
    }

    // A V# over `records` elements of `stride` bytes of 32-bit unsigned data.
    static std::vector<uint32_t> Sharp(uint64_t address, uint32_t stride, uint32_t records) {
        return {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32 & 0xFF) | stride << 16, records,
                4u | 5u << 3 | 6u << 6 | 7u << 9 | 4u << 12 | 4u << 15};
    }
    static uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

    // Shaders at `vs` and `ps`, four positions at `positions`, a `size` x `size` target at `target`, viewport and
    // scissors over it, colour (1, 0, 0, 1).
    void Set(uint64_t vs, uint64_t ps, uint64_t positions, uint64_t target, uint32_t size) {
        Sh(0x2C08, {static_cast<uint32_t>(ps >> 8), static_cast<uint32_t>(ps >> 40), 0, 4u << 1});
        Sh(0x2C0C, {Bits(1.0f), 0, 0, Bits(1.0f)});
        Sh(0x2C48, {static_cast<uint32_t>(vs >> 8), static_cast<uint32_t>(vs >> 40), 0, 4u << 1});
        Sh(0x2C4C, Sharp(positions, 16, 4));
        Context(0xA2D5, {0});                  // VGT_SHADER_STAGES_EN: VS and PS
        Uconfig(0xC242, {4});                  // triangle list
        Context(0xA202, {0x10 | 0xCC << 16});  // CB_COLOR_CONTROL: normal, copy
        Context(0xA08E, {0xF, 0xF});           // CB_TARGET_MASK, CB_SHADER_MASK
        Context(0xA318, {static_cast<uint32_t>(target >> 8), size / 8 - 1, size * size / 64 - 1, 0, 10u << 2, 8});
        Context(0xA1C5, {9});                  // SPI_SHADER_COL_FORMAT: 32_ABGR
        Context(0xA1B3, {2, 2});               // SPI_PS_INPUT_ENA/ADDR
        Context(0xA1B6, {1});                  // SPI_PS_IN_CONTROL: one interpolant
        Context(0xA191, {0});                  // SPI_PS_INPUT_CNTL_0
        Context(0xA204, {1u << 19});           // PA_CL_CLIP_CNTL: DX clip space
        Context(0xA010, {0, 0, 0, 0});         // no depth
        const float half = static_cast<float>(size) / 2;
        Context(0xA10F, {Bits(half), Bits(half), Bits(half), Bits(half), Bits(0.5f), Bits(0.5f)});
        Context(0xA206, {0x3F});               // PA_CL_VTE_CNTL: scales and offsets enabled
        Context(0xA00C, {0, size | size << 16});
        Context(0xA081, {0x80000000u, size | size << 16});
        Context(0xA090, {0x80000000u, size | size << 16});
    }

private:
    AmdGpu::Regs& regs;
    uint64_t& hash;
    AmdGpu::RegDirty* dirty;
};

}  // namespace RasterizerSetup
