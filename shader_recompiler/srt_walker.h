// The process-wide area of resource-table walker code: one copy per distinct walker, a check of walker bytes that
// come from outside, and the fault path that lets a walker survive a stale table pointer.
//
// The area is one shared memory object seen twice: a writable view the code generator appends to and an executable
// view the walkers run from, so no page is ever writable and executable at once. Walker bytes are position
// independent, so the executable address is simply the same offset in the other view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/info.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Shader {

// The address of a walker whose bytes equal data[0..size), or 0 when the bytes are not a well-formed walker (the
// caller then recompiles the shader). Shares a registered copy when one has the same bytes.
uint64_t RegisterWalkerCode(const uint8_t* data, size_t size);

// True when the bytes are straight-line walker code: table loads through rdi, flat-buffer accesses through rsi at
// non-negative dword offsets, offset arithmetic on the scratch registers, a balanced stack and one final ret.
// `flat_dwords`, when given, receives how many flat-buffer dwords the code reaches.
bool IsWellFormedWalker(const uint8_t* data, size_t size, uint32_t* flat_dwords = nullptr);

// The stored form of a shader's srt_info: its 24 bytes, then the walker's code bytes.
std::vector<uint8_t> SerializeSrtInfo(const PersistentSrtInfo& info);
// Reads the stored form from the front of `bytes` into `info`; the walker address becomes that of a registered
// copy of the stored code, never the stored number. Returns the bytes consumed, or 0 when the record is cut short,
// its flat size cannot hold the user data or what the walker writes, or its code is not a walker: the shader is
// then compiled afresh.
size_t DeserializeSrtInfo(std::span<const uint8_t> bytes, PersistentSrtInfo& info);

// The walker's Intel-syntax listing, one instruction per line, formatted at its own addresses; ends at the first
// byte that does not decode.
std::string DisassembleWalker(uint64_t address, size_t size);

namespace Srt {

constexpr size_t kCodeAreaSize = 0x4000000;

// Serialises every append to the area.
std::mutex& CodegenMutex();
// The generator over the writable view; call with CodegenMutex held.
Xbyak::CodeGenerator& Codegen();
// Registers the fault handler once, when the first code is about to enter the area; call with CodegenMutex held.
void EnsureFaultHandler();
// Offers the code just appended at writable offset `begin` up to the generator's end; returns the executable
// address of the walker with those bytes, giving the new copy back when an equal one exists. CodegenMutex held.
uint64_t OfferWalker(size_t begin);
// Bytes of the area in use.
size_t UsedSize();

// The fault path's decision, split from the signal plumbing: true when `rip` lies in walker code, in which case the
// load there is skipped and its destination (`rdi` or `r10`) cleared in `registers`.
struct WalkerRegisters {
    uint64_t rip;
    uint64_t rdi;
    uint64_t r10;
};
bool RepairFaultingLoad(WalkerRegisters& registers, const void* fault_address);

}  // namespace Srt
}  // namespace Shader
