// Packet builders for draws, dispatches, waits, debug markers and the VGT control register.
#include "core/libraries/gnmdriver/gnm_builders.h"

#include <atomic>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace Libraries::GnmDriver {

namespace {

using AmdGpu::PM4ItOpcode;

// The results of the builders. Arguments are checked before the first dword is written, so a
// Rejected slice keeps the caller's contents.
constexpr std::int32_t Ok = 0;
constexpr std::int32_t Rejected = -1;

// A type-3 header of `body_dwords` payload dwords.
constexpr std::uint32_t Header(std::uint32_t opcode, std::uint32_t body_dwords) {
    // Bits 30 and 31 hold the packet type, bits 16 to 29 the payload length minus one, and bits 8
    // to 15 the opcode. A payload of 3 dwords is stored as 2. `body_dwords` must be at least 1,
    // since 0 would wrap to the largest length.
    return (3u << 30) | (((body_dwords - 1) & 0x3FFF) << 16) | ((opcode & 0xFF) << 8);
}
constexpr std::uint32_t Header(PM4ItOpcode opcode, std::uint32_t body_dwords) {
    return Header(static_cast<std::uint32_t>(opcode), body_dwords);
}

// Bit 0 of a header makes the packet depend on the current predicate. The mask keeps the caller's
// other flag bits out of the header.
constexpr std::uint32_t Predicate(std::uint32_t flags) {
    return flags & 1;
}
// Bit 1 of a header: the packet is for the compute shader type.
constexpr std::uint32_t ShaderCompute = 2;

// The names count the whole packet with its header, while the argument counts the payload alone:
// Nop4 covers 4 dwords with a payload of 3.
constexpr std::uint32_t Nop4 = Header(PM4ItOpcode::Nop, 3);  // 0xC0021000
constexpr std::uint32_t Nop3 = Header(PM4ItOpcode::Nop, 2);  // 0xC0011000
static_assert(Nop4 == 0xC0021000 && Nop3 == 0xC0011000);

// Draw initiators of the base console model: indexed draws 0, auto-index draws 2.
constexpr std::uint32_t InitiatorIndexed = 0;
constexpr std::uint32_t InitiatorAuto = 2;

// Flag bits the strict draw builders accept: the predicate and the three draw-initiator bits.
constexpr std::uint32_t DrawFlagsForeign = 0x1FFFFFFE;

// Keeps bits 3 and 4 of the flags and sets bit 0, which enables the compute shader. The masked
// value has its low three bits clear, so the addition never carries: 0x1F becomes 0x18 and then
// 0x19.
constexpr std::uint32_t DispatchInitiator(std::uint32_t flags) {
    return (flags & 0x18) + 1;
}

constexpr std::uint32_t Lo(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}
constexpr std::uint32_t Hi(std::uint64_t v) {
    return static_cast<std::uint32_t>(v >> 32);
}

// Writes the header and the first payload dword of the filler Nop that ends a slice.
inline void WriteNop(std::uint32_t* at, std::uint32_t header) {
    // Payload dwords after the first keep the caller's contents, two of them in a Nop4 and one in
    // a Nop3. The length in the header makes the command processor step over them.
    at[0] = header;
    at[1] = 0;
}

// The OR of two numbers is below 16 only when both are, so one comparison covers the pair: 3 | 12
// is 15 and passes, 16 | 1 is 17 and fails.
constexpr bool SgprsValid(std::uint32_t vertex_sgpr, std::uint32_t instance_sgpr) {
    return (vertex_sgpr | instance_sgpr) < 16;
}
// The stages that the two indexed multi-draw builders accept. The other indirect draws take any
// stage from 0 to 6.
constexpr bool MultiDrawStage(std::uint32_t stage) {
    return stage == 2 || stage == 4 || stage == 6;
}
// The persistent-block register offset of user SGPR `sgpr` of `stage`; 0 names no register.
constexpr std::uint32_t SgprRegister(std::uint32_t stage, std::uint32_t sgpr) {
    // `stage` indexes the table unchecked, so callers must have limited it to 6 or less. Because 0
    // means no register, user SGPR 0 itself cannot be named.
    return sgpr == 0 ? 0 : indirect_sgpr_offsets[stage] + sgpr;
}

constexpr std::uint32_t WaitRegMemPollInterval = 10;
// In the control dword of WaitRegMem, bit 4 selects memory instead of a register, and the low
// three bits choose the comparison, where 3 is equal.
constexpr std::uint32_t WaitMemorySpace = 0x10;
constexpr std::uint32_t WaitCompareEqual = 3;

// The primitive-group register (0xA2AA), relative to the context register block.
constexpr std::uint32_t VgtControlRegister = 0x2AA;

// Null until SetBufferLabelAddressQuery is called. The release store there pairs with the acquire
// load in sceGnmInsertWaitFlipDone.
std::atomic<BufferLabelAddressQuery> label_address_query{nullptr};

// Writes a text marker: header, kind, the text with its zero from byte 8, zero bytes to the end.
void WriteTextMarker(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t kind, const char* text,
                     std::size_t length) {
    // The slice is a single Nop, so the command processor skips the text while a capture tool can
    // still read it. The header takes one dword, which leaves size - 1 for the payload.
    cmdbuf[0] = Header(PM4ItOpcode::Nop, size - 1);
    cmdbuf[1] = kind;
    auto* bytes = reinterpret_cast<unsigned char*>(cmdbuf);
    std::memcpy(bytes + 8, text, length + 1);
    // The slice must hold at least length + 9 bytes, or this unsigned count would wrap. With 4
    // dwords and a text of 3 characters, bytes 8 to 11 hold the text and its zero, and bytes 12 to
    // 15 are cleared.
    std::memset(bytes + 8 + length + 1, 0, std::size_t{size} * 4 - (8 + length + 1));
}

std::int32_t TextMarker(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t kind, const char* text) {
    if (cmdbuf == nullptr || text == nullptr) {
        return Rejected;
    }
    const std::size_t length = std::strlen(text);
    // The length is limited before the cast to 32 bits, so a huge text cannot be cut down to a
    // small length that matches `size`. The size must be exactly what MarkerSize gives; a larger
    // slice is refused too.
    if (length > 0xFFFFFF00u || size != MarkerSize(static_cast<std::uint32_t>(length))) {
        return Rejected;
    }
    WriteTextMarker(cmdbuf, size, kind, text, length);
    return Ok;
}

}  // namespace

// The slice is 10 dwords: a 6-dword DrawIndex2 packet and a Nop4. A new payload dword would have
// to be taken from the filler, since the size is fixed for the caller.
std::int32_t sceGnmDrawIndex(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t index_count,
                             std::uint64_t index_addr, std::uint32_t flags, std::uint32_t /*unused*/) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 10 || index_addr == 0 || (flags & DrawFlagsForeign) != 0) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DrawIndex2, 5);
    // The index buffer's limit is set to the draw count itself, so the draw uses the whole range
    // that starts at `index_addr`.
    cmdbuf[1] = index_count;  // maximum size
    cmdbuf[2] = Lo(index_addr);
    cmdbuf[3] = Hi(index_addr);
    cmdbuf[4] = index_count;
    cmdbuf[5] = InitiatorIndexed;
    WriteNop(cmdbuf + 6, Nop4);
    return Ok;
}

// Three dwords of packet and a Nop4 make up the 7 dwords. There is no index address, as the
// indices are generated by counting up.
std::int32_t sceGnmDrawIndexAuto(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t index_count,
                                 std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 7 || (flags & DrawFlagsForeign) != 0) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DrawIndexAuto, 2);
    cmdbuf[1] = index_count;
    cmdbuf[2] = InitiatorAuto;
    WriteNop(cmdbuf + 3, Nop4);
    return Ok;
}

// Carries an offset instead of an address, so the index buffer must have been set by an earlier
// packet. The 9 dwords are 5 of packet and 4 of filler.
std::int32_t sceGnmDrawIndexOffset(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t index_offset,
                                   std::uint32_t index_count, std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 9) {
        return Rejected;
    }
    // Unlike the two strict builders above, this one does not refuse unknown flag bits; only the
    // predicate bit is taken from them.
    cmdbuf[0] = Header(PM4ItOpcode::DrawIndexOffset2, 4) | Predicate(flags);
    cmdbuf[1] = index_count;  // maximum size
    cmdbuf[2] = index_offset;
    cmdbuf[3] = index_count;
    cmdbuf[4] = InitiatorIndexed;
    WriteNop(cmdbuf + 5, Nop4);
    return Ok;
}

namespace {

// Shared body of the two single indirect draws, which differ only in opcode and initiator. The
// arguments lie in memory at `data_offset` from a base set by an earlier packet. The two registers
// are where the GPU puts the base vertex and the first instance for the shader.
std::int32_t DrawIndirectCommon(std::uint32_t* cmdbuf, std::uint32_t size, PM4ItOpcode opcode,
                                std::uint32_t initiator, std::uint32_t data_offset, std::uint32_t stage,
                                std::uint32_t vertex_sgpr, std::uint32_t instance_sgpr, std::uint32_t flags) {
    // The stage limit must hold before SgprRegister uses it as a table index.
    if (cmdbuf == nullptr || size != 9 || stage > 6 || !SgprsValid(vertex_sgpr, instance_sgpr)) {
        return Rejected;
    }
    cmdbuf[0] = Header(opcode, 4) | Predicate(flags);
    cmdbuf[1] = data_offset;
    cmdbuf[2] = SgprRegister(stage, vertex_sgpr);
    cmdbuf[3] = SgprRegister(stage, instance_sgpr);
    cmdbuf[4] = initiator;
    WriteNop(cmdbuf + 5, Nop4);
    return Ok;
}

}  // namespace

std::int32_t sceGnmDrawIndirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                std::uint32_t stage, std::uint32_t vertex_sgpr, std::uint32_t instance_sgpr,
                                std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return DrawIndirectCommon(cmdbuf, size, PM4ItOpcode::DrawIndirect, InitiatorAuto, data_offset, stage,
                              vertex_sgpr, instance_sgpr, flags);
}

std::int32_t sceGnmDrawIndexIndirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                     std::uint32_t stage, std::uint32_t vertex_sgpr, std::uint32_t instance_sgpr,
                                     std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return DrawIndirectCommon(cmdbuf, size, PM4ItOpcode::DrawIndexIndirect, InitiatorIndexed, data_offset, stage,
                              vertex_sgpr, instance_sgpr, flags);
}

// Like the single indirect draw, but with a count and a stride in the packet: 7 dwords and a Nop4
// give the 11. Draw n reads its arguments at data_offset + 16 * n, so the third draw (n = 2)
// starts 32 bytes in.
std::int32_t sceGnmDrawIndirectMulti(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                     std::uint32_t count, std::uint32_t stage, std::uint32_t vertex_sgpr,
                                     std::uint32_t instance_sgpr, std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 11 || stage > 6 || !SgprsValid(vertex_sgpr, instance_sgpr)) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DrawIndirectMulti, 6) | Predicate(flags);
    cmdbuf[1] = data_offset;
    cmdbuf[2] = SgprRegister(stage, vertex_sgpr);
    cmdbuf[3] = SgprRegister(stage, instance_sgpr);
    cmdbuf[4] = count;
    // Four dwords per draw: vertex count, instance count, first vertex and first instance.
    cmdbuf[5] = 16;  // argument stride in bytes
    cmdbuf[6] = InitiatorAuto;
    WriteNop(cmdbuf + 7, Nop4);
    return Ok;
}

// The indexed form has the same layout as the non-indexed one but accepts only the stages of
// MultiDrawStage.
std::int32_t sceGnmDrawIndexIndirectMulti(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                          std::uint32_t count, std::uint32_t stage, std::uint32_t vertex_sgpr,
                                          std::uint32_t instance_sgpr, std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 11 || !MultiDrawStage(stage) || !SgprsValid(vertex_sgpr, instance_sgpr)) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DrawIndexIndirectMulti, 6) | Predicate(flags);
    cmdbuf[1] = data_offset;
    cmdbuf[2] = SgprRegister(stage, vertex_sgpr);
    cmdbuf[3] = SgprRegister(stage, instance_sgpr);
    cmdbuf[4] = count;
    // Five dwords per draw, one more than without indices: index count, instance count, first
    // index, base vertex and first instance.
    cmdbuf[5] = 20;  // argument stride in bytes
    cmdbuf[6] = InitiatorIndexed;
    WriteNop(cmdbuf + 7, Nop4);
    return Ok;
}

// The slice has filler on both sides: a Nop3, the 10-dword draw and another Nop3 make 16 dwords.
std::int32_t sceGnmDrawIndexIndirectCountMulti(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                               std::uint32_t max_count, std::uint64_t count_addr,
                                               std::uint32_t stage, std::uint32_t vertex_sgpr,
                                               std::uint32_t instance_sgpr, std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 16 || !MultiDrawStage(stage) || !SgprsValid(vertex_sgpr, instance_sgpr)) {
        return Rejected;
    }
    WriteNop(cmdbuf, Nop3);
    std::uint32_t* draw = cmdbuf + 3;
    draw[0] = Header(AmdGpu::PM4ExtraOpcode::DrawIndexIndirectCountMulti, 9) | Predicate(flags);
    draw[1] = data_offset;
    draw[2] = SgprRegister(stage, vertex_sgpr);
    draw[3] = SgprRegister(stage, instance_sgpr);
    // Bit 30 turns on the count in memory, with `max_count` as its upper limit. With a zero
    // `count_addr` the bit stays clear and `max_count` is the number of draws.
    draw[4] = count_addr != 0 ? 0x40000000u : 0u;  // the draw count is read from memory
    draw[5] = max_count;
    draw[6] = Lo(count_addr);
    draw[7] = Hi(count_addr);
    draw[8] = 20;  // argument stride in bytes
    draw[9] = InitiatorIndexed;
    WriteNop(cmdbuf + 13, Nop3);
    return Ok;
}

std::int32_t sceGnmDrawOpaqueAuto() {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    return Ok;
}

std::int32_t sceGnmDrawIndexMultiInstanced() {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    UNREACHABLE();
}

std::int32_t sceGnmDrawIndirectCountMulti() {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    UNREACHABLE();
}

// Writes 5 dwords of packet and a Nop4. The counts are tested through their OR, so a single one
// with bit 31 set, a negative number to a signed caller, refuses the call. Zero counts pass.
std::int32_t sceGnmDispatchDirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t threads_x,
                                  std::uint32_t threads_y, std::uint32_t threads_z, std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 9 || ((threads_x | threads_y | threads_z) & 0x80000000u) != 0) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DispatchDirect, 4) | ShaderCompute | Predicate(flags);
    cmdbuf[1] = threads_x;
    cmdbuf[2] = threads_y;
    cmdbuf[3] = threads_z;
    cmdbuf[4] = DispatchInitiator(flags);
    WriteNop(cmdbuf + 5, Nop4);
    return Ok;
}

// The arguments are found by a 32-bit offset from a base set earlier, so the packet needs only 3
// dwords, and with the Nop4 the slice is 7.
std::int32_t sceGnmDispatchIndirect(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t data_offset,
                                    std::uint32_t flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 7) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DispatchIndirect, 2) | ShaderCompute | Predicate(flags);
    cmdbuf[1] = data_offset;
    cmdbuf[2] = DispatchInitiator(flags);
    WriteNop(cmdbuf + 3, Nop4);
    return Ok;
}

// For the compute queues, where the packet carries the full 64-bit address instead of an offset.
// That makes it one dword longer than in sceGnmDispatchIndirect, hence a slice of 8. The address
// must be non-zero and a multiple of 4.
std::int32_t sceGnmDispatchIndirectOnMec(std::uint32_t* cmdbuf, std::uint32_t size, std::uint64_t args_addr,
                                         std::uint32_t flags) {
    // The one builder that logs nothing.
    if (cmdbuf == nullptr || size != 8 || args_addr == 0 || (args_addr & 3) != 0) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::DispatchIndirect, 3) | ShaderCompute | Predicate(flags);
    cmdbuf[1] = Lo(args_addr);
    cmdbuf[2] = Hi(args_addr);
    cmdbuf[3] = DispatchInitiator(flags);
    WriteNop(cmdbuf + 4, Nop4);
    return Ok;
}

// Layout of the 14 dwords: a Nop4, the 7-dword wait and a Nop3. The wait ends when the value read,
// masked with `mask`, compares with `reference` as `compare_func` asks.
std::int32_t sceGnmComputeWaitOnAddress(std::uint32_t* cmdbuf, std::uint32_t size, std::uint64_t gpu_addr,
                                        std::uint32_t mask, std::uint32_t compare_func, std::uint32_t reference) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 14) {
        return Rejected;
    }
    // Values below 0x10000 are taken as register offsets, the rest as memory addresses.
    const bool memory = gpu_addr >= 0x10000;
    WriteNop(cmdbuf, Nop4);
    std::uint32_t* wait = cmdbuf + 4;
    wait[0] = Header(PM4ItOpcode::WaitRegMem, 6);
    wait[1] = (compare_func & 7) | (memory ? WaitMemorySpace : 0);
    // A memory address is rounded down to a whole dword. With 0x12345 and comparison 3, the
    // control dword is 0x13 and the address 0x12344; with 0x2345 they are 3 and 0x2345.
    wait[2] = memory ? (Lo(gpu_addr) & 0xFFFFFFFCu) : (Lo(gpu_addr) & 0xFFFFu);
    wait[3] = Hi(gpu_addr);
    wait[4] = reference;
    wait[5] = mask;
    wait[6] = WaitRegMemPollInterval;
    WriteNop(cmdbuf + 11, Nop3);
    return Ok;
}

std::int32_t sceGnmComputeWaitSemaphore() {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    return Ok;
}

void SetBufferLabelAddressQuery(BufferLabelAddressQuery query) {
    label_address_query.store(query, std::memory_order_release);
}

// Makes the GPU wait until the label of a display buffer reads 0. The packet fills all 7 dwords,
// so no filler follows.
std::int32_t sceGnmInsertWaitFlipDone(std::uint32_t* cmdbuf, std::uint32_t size, std::int32_t video_out_handle,
                                      std::uint32_t display_buffer_index) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // A null slice is refused like a wrong size: writing through it could only crash the caller.
    if (cmdbuf == nullptr || size != 7) {
        return Rejected;
    }
    const BufferLabelAddressQuery query = label_address_query.load(std::memory_order_acquire);
    std::uintptr_t label_array = 0;
    // Without a registered query the result is 0, which fails the assertion just as a failed query
    // does. The query must therefore be set before the first call.
    const std::int32_t result = query != nullptr ? query(video_out_handle, &label_array) : 0;
    ASSERT_MSG(result == 16, "sceVideoOutGetBufferLabelAddress call failed");
    // Each display buffer has an 8-byte label, so index 2 lies 16 bytes into the array. The low
    // two bits are cleared because the wait needs a dword address.
    const std::uint64_t label = (std::uint64_t{label_array} + 8ull * display_buffer_index) & ~std::uint64_t{3};
    cmdbuf[0] = Header(PM4ItOpcode::WaitRegMem, 6);
    cmdbuf[1] = WaitMemorySpace | WaitCompareEqual;
    cmdbuf[2] = Lo(label);
    cmdbuf[3] = Hi(label);
    cmdbuf[4] = 0;            // reference: the video-out driver clears the label after the flip
    cmdbuf[5] = 0xFFFFFFFFu;  // mask
    cmdbuf[6] = WaitRegMemPollInterval;
    return Ok;
}

std::int32_t sceGnmInsertPushMarker(std::uint32_t* cmdbuf, std::uint32_t size, const char* text) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return TextMarker(cmdbuf, size, MarkerPush, text);
}

std::int32_t sceGnmInsertSetMarker(std::uint32_t* cmdbuf, std::uint32_t size, const char* text) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return TextMarker(cmdbuf, size, MarkerSet, text);
}

std::int32_t sceGnmInsertPushColorMarker(std::uint32_t* cmdbuf, std::uint32_t size, const char* text,
                                         std::uint32_t color) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || text == nullptr) {
        return Rejected;
    }
    // The same length limit and exact size test as in TextMarker, but with ColorMarkerSize, which
    // has to leave room for the colour.
    const std::size_t length = std::strlen(text);
    if (length > 0xFFFFFF00u || size != ColorMarkerSize(static_cast<std::uint32_t>(length))) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::Nop, size - 1);
    cmdbuf[1] = MarkerPushColor;
    auto* bytes = reinterpret_cast<unsigned char*>(cmdbuf);
    std::memcpy(bytes + 8, text, length + 1);
    // Bytes L + 9 to L + 16 keep the caller's contents.
    std::memcpy(bytes + length + 17, &color, sizeof(color));
    std::memset(bytes + length + 21, 0, std::size_t{size} * 4 - (length + 21));
    return Ok;
}

// Reads back the colour that sceGnmInsertPushColorMarker wrote, finding its place from the length
// of the text. Anything that is not a complete marker of that kind gives an empty result.
std::optional<std::uint32_t> PushColorMarkerColor(const std::uint32_t* packet, std::uint32_t packet_dwords) {
    if (packet == nullptr || packet_dwords < 2) {
        return std::nullopt;
    }
    const AmdGpu::PM4Header header{packet[0]};
    // The last test keeps the reads below within the caller's buffer when a header claims more
    // dwords than `packet_dwords`.
    if (header.Type() != 3 || header.Opcode() != PM4ItOpcode::Nop || packet[1] != MarkerPushColor ||
        header.NumWords() > packet_dwords) {
        return std::nullopt;
    }
    const std::size_t bytes_total = std::size_t{header.NumWords()} * 4;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet);
    // The search is bounded by the packet, unlike strlen, so a text without a closing zero is
    // refused instead of being read beyond its end.
    const void* end = std::memchr(bytes + 8, 0, bytes_total - 8);
    if (end == nullptr) {
        return std::nullopt;
    }
    const std::size_t length = static_cast<const unsigned char*>(end) - (bytes + 8);
    // The colour ends at byte length + 20, so the packet needs at least length + 21 bytes: 24 for
    // a text of 3 characters.
    if (length + 21 > bytes_total) {
        return std::nullopt;
    }
    std::uint32_t color;
    std::memcpy(&color, bytes + length + 17, sizeof(color));
    return color;
}

// A Nop over the whole 6-dword slice. It has no text, so the kind in the second dword is all that
// marks it as the end of a pushed marker.
std::int32_t sceGnmInsertPopMarker(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 6) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::Nop, 5);
    cmdbuf[1] = MarkerPop;
    cmdbuf[2] = cmdbuf[3] = cmdbuf[4] = cmdbuf[5] = 0;
    return Ok;
}

std::int32_t sceGnmInsertDingDongMarker(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 4) {
        return Rejected;
    }
    // Here the Nop4 is the marker itself and not filler, so its whole payload is zeroed.
    cmdbuf[0] = Nop4;
    cmdbuf[1] = cmdbuf[2] = cmdbuf[3] = 0;
    return Ok;
}

std::int32_t sceGnmInsertSetColorMarker() {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    return Ok;
}

std::int32_t sceGnmInsertThreadTraceMarker() {
    LOG_TRACE("Lib.GnmDriver", "called");
    return Ok;
}

// Writes one context register. The register is given relative to the start of the context block,
// as SetContextReg expects.
std::int32_t sceGnmSetVgtControl(std::uint32_t* cmdbuf, std::uint32_t size, std::uint32_t prim_group_size_minus_one,
                                 std::uint32_t partial_vs_wave_mode, std::uint32_t wd_switch_only_on_eop_mode) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 3 || prim_group_size_minus_one >= 256 || partial_vs_wave_mode > 1 ||
        wd_switch_only_on_eop_mode > 1) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::SetContextReg, 2);
    cmdbuf[1] = VgtControlRegister;
    // The group size minus one goes into the low bits and the partial wave mode into bit 16. A
    // group of 128 with the mode on is 127 and 1, giving 0x1007F. The range checks above keep the
    // two fields from overlapping.
    cmdbuf[2] = (partial_vs_wave_mode << 16) | prim_group_size_minus_one;
    return Ok;
}

std::int32_t sceGnmResetVgtControl(std::uint32_t* cmdbuf, std::uint32_t size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 3) {
        return Rejected;
    }
    cmdbuf[0] = Header(PM4ItOpcode::SetContextReg, 2);
    cmdbuf[1] = VgtControlRegister;
    // Equals sceGnmSetVgtControl with 255 and the mode off, a group of 256 primitives, which is
    // the largest size that function accepts.
    cmdbuf[2] = 0xFF;
    return Ok;
}

}  // namespace Libraries::GnmDriver
