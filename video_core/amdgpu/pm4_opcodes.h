// The type-3 PM4 opcodes of the console GPU's command processor. Behaviour is keyed by value; the names serve log
// lines and diagnostics.
#pragma once

#include <cstdint>
#include <string_view>

namespace AmdGpu {

// Enumerators carry the 8-bit opcode of a type-3 header, so each value has to fit in 0xFF:
// PM4Header::Type3 masks it before shifting it to bits 8 to 15. The fixed underlying type lets
// PM4Header::Opcode() cast any header value, listed or not, so a switch over the result needs a
// default for gaps such as 0x14.
enum class PM4ItOpcode : std::uint32_t {
    // With one body dword, Type3 encodes this as 0xC0001000: type 3 in the top bits, count 0,
    // opcode 0x10.
    Nop = 0x10,
    SetBase = 0x11,
    ClearState = 0x12,
    IndexBufferSize = 0x13,
    DispatchDirect = 0x15,
    DispatchIndirect = 0x16,
    AtomicGds = 0x1D,
    Atomic = 0x1E,
    OcclusionQuery = 0x1F,
    SetPredication = 0x20,
    RegRmw = 0x21,
    CondExec = 0x22,
    PredExec = 0x23,
    DrawIndirect = 0x24,
    DrawIndexIndirect = 0x25,
    IndexBase = 0x26,
    DrawIndex2 = 0x27,
    ContextControl = 0x28,
    IndexType = 0x2A,
    DrawIndirectMulti = 0x2C,
    DrawIndexAuto = 0x2D,
    NumInstances = 0x2F,
    DrawIndexMultiAuto = 0x30,
    IndirectBufferConst = 0x33,
    StrmoutBufferUpdate = 0x34,
    DrawIndexOffset2 = 0x35,
    WriteData = 0x37,
    DrawIndexIndirectMulti = 0x38,
    MemSemaphore = 0x39,
    WaitRegMem = 0x3C,
    IndirectBuffer = 0x3F,
    CopyData = 0x40,
    CommandProcessorDma = 0x41,
    PfpSyncMe = 0x42,
    SurfaceSync = 0x43,
    CondWrite = 0x45,
    // ApplyGraphicsRegisterPacket acts on this only for event type 0x1F; other events return
    // before the hash is folded.
    EventWrite = 0x46,
    EventWriteEop = 0x47,
    EventWriteEos = 0x48,
    ReleaseMem = 0x49,
    PreambleCntl = 0x4A,
    DmaData = 0x50,
    ContextRegRmw = 0x51,
    AcquireMem = 0x58,
    Rewind = 0x59,
    LoadShReg = 0x5F,
    LoadConfigReg = 0x60,
    LoadContextReg = 0x61,
    SetConfigReg = 0x68,
    // The packet's offset counts from 0xA000, so offset 0x1F9 addresses register 0xA1F9.
    SetContextReg = 0x69,
    SetContextRegIndirect = 0x73,
    // Offsets count from 0x2C00. A packet whose offset is 0x200 to 0x250 writes nothing to the
    // graphics register file, yet still enters the state hash.
    SetShReg = 0x76,
    SetShRegOffset = 0x77,
    SetQueueReg = 0x78,
    SetUconfigReg = 0x79,
};

// An enumerated opcode as the value a packet header carries, for switches over that value.
constexpr std::uint32_t PM4Value(PM4ItOpcode opcode) {
    // A scoped enum does not convert to an integer implicitly; being constexpr, the result can
    // serve as a case label beside OpcodeValue().
    return static_cast<std::uint32_t>(opcode);
}

// Opcodes the command processor handles that lie outside the enumeration (constant engine and a few others).
namespace PM4ExtraOpcode {
// These are plain integers, usable as case labels without a cast. Each must differ from every
// enumerator above, because PM4OpcodeName puts both sets in one switch and a duplicate label does
// not compile.
inline constexpr std::uint32_t WriteConstRam = 0x81;
inline constexpr std::uint32_t DumpConstRam = 0x83;
inline constexpr std::uint32_t IncrementCeCounter = 0x84;
inline constexpr std::uint32_t IncrementDeCounter = 0x85;
inline constexpr std::uint32_t WaitOnCeCounter = 0x86;
inline constexpr std::uint32_t WaitOnDeCounterDiff = 0x88;
inline constexpr std::uint32_t GetLodStats = 0x8E;
inline constexpr std::uint32_t DrawIndexIndirectCountMulti = 0x9D;
} // namespace PM4ExtraOpcode

// The name of an opcode value, enumerated or extra; an empty view for values this system does not know.
constexpr std::string_view PM4OpcodeName(std::uint32_t opcode) {
    // Switching on the integer lets enumerated and extra opcodes share one table. A new enumerator
    // needs its own line here, or its name comes back empty. The names are string literals, so the
    // returned views stay valid for the whole run.
    switch (opcode) {
// Label and text come from the same token, so they cannot drift apart: Nop becomes case 0x10
// returning "Nop".
#define ZELTOR_PM4_NAME(name)                                                                                   \
    case static_cast<std::uint32_t>(PM4ItOpcode::name):                                                         \
        return #name;
        ZELTOR_PM4_NAME(Nop)
        ZELTOR_PM4_NAME(SetBase)
        ZELTOR_PM4_NAME(ClearState)
        ZELTOR_PM4_NAME(IndexBufferSize)
        ZELTOR_PM4_NAME(DispatchDirect)
        ZELTOR_PM4_NAME(DispatchIndirect)
        ZELTOR_PM4_NAME(AtomicGds)
        ZELTOR_PM4_NAME(Atomic)
        ZELTOR_PM4_NAME(OcclusionQuery)
        ZELTOR_PM4_NAME(SetPredication)
        ZELTOR_PM4_NAME(RegRmw)
        ZELTOR_PM4_NAME(CondExec)
        ZELTOR_PM4_NAME(PredExec)
        ZELTOR_PM4_NAME(DrawIndirect)
        ZELTOR_PM4_NAME(DrawIndexIndirect)
        ZELTOR_PM4_NAME(IndexBase)
        ZELTOR_PM4_NAME(DrawIndex2)
        ZELTOR_PM4_NAME(ContextControl)
        ZELTOR_PM4_NAME(IndexType)
        ZELTOR_PM4_NAME(DrawIndirectMulti)
        ZELTOR_PM4_NAME(DrawIndexAuto)
        ZELTOR_PM4_NAME(NumInstances)
        ZELTOR_PM4_NAME(DrawIndexMultiAuto)
        ZELTOR_PM4_NAME(IndirectBufferConst)
        ZELTOR_PM4_NAME(StrmoutBufferUpdate)
        ZELTOR_PM4_NAME(DrawIndexOffset2)
        ZELTOR_PM4_NAME(WriteData)
        ZELTOR_PM4_NAME(DrawIndexIndirectMulti)
        ZELTOR_PM4_NAME(MemSemaphore)
        ZELTOR_PM4_NAME(WaitRegMem)
        ZELTOR_PM4_NAME(IndirectBuffer)
        ZELTOR_PM4_NAME(CopyData)
        ZELTOR_PM4_NAME(CommandProcessorDma)
        ZELTOR_PM4_NAME(PfpSyncMe)
        ZELTOR_PM4_NAME(SurfaceSync)
        ZELTOR_PM4_NAME(CondWrite)
        ZELTOR_PM4_NAME(EventWrite)
        ZELTOR_PM4_NAME(EventWriteEop)
        ZELTOR_PM4_NAME(EventWriteEos)
        ZELTOR_PM4_NAME(ReleaseMem)
        ZELTOR_PM4_NAME(PreambleCntl)
        ZELTOR_PM4_NAME(DmaData)
        ZELTOR_PM4_NAME(ContextRegRmw)
        ZELTOR_PM4_NAME(AcquireMem)
        ZELTOR_PM4_NAME(Rewind)
        ZELTOR_PM4_NAME(LoadShReg)
        ZELTOR_PM4_NAME(LoadConfigReg)
        ZELTOR_PM4_NAME(LoadContextReg)
        ZELTOR_PM4_NAME(SetConfigReg)
        ZELTOR_PM4_NAME(SetContextReg)
        ZELTOR_PM4_NAME(SetContextRegIndirect)
        ZELTOR_PM4_NAME(SetShReg)
        ZELTOR_PM4_NAME(SetShRegOffset)
        ZELTOR_PM4_NAME(SetQueueReg)
        ZELTOR_PM4_NAME(SetUconfigReg)
#undef ZELTOR_PM4_NAME
    case PM4ExtraOpcode::WriteConstRam:
        // Extra opcodes are spelled out because the macro qualifies its argument with PM4ItOpcode.
        return "WriteConstRam";
    case PM4ExtraOpcode::DumpConstRam:
        return "DumpConstRam";
    case PM4ExtraOpcode::IncrementCeCounter:
        return "IncrementCeCounter";
    case PM4ExtraOpcode::IncrementDeCounter:
        return "IncrementDeCounter";
    case PM4ExtraOpcode::WaitOnCeCounter:
        return "WaitOnCeCounter";
    case PM4ExtraOpcode::WaitOnDeCounterDiff:
        return "WaitOnDeCounterDiff";
    case PM4ExtraOpcode::GetLodStats:
        return "GetLodStats";
    case PM4ExtraOpcode::DrawIndexIndirectCountMulti:
        return "DrawIndexIndirectCountMulti";
    default:
        // The default view has a null data pointer as well as zero length, so callers should test
        // empty() before treating it as a C string.
        return {};
    }
}

} // namespace AmdGpu
