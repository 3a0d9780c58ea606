/*
 * Keeps walker code in one memory area that is mapped twice, and checks, shares and stores that
 * code. New bytes go through the generator into the writable view; OfferWalker then looks them up
 * by content and either publishes them or rewinds the generator and hands out the earlier copy.
 * Stored records are checked by IsWellFormedWalker before AppendCheckedWalker takes the codegen
 * mutex and appends them. RepairFaultingLoad does not take that mutex: it reads the atomics that
 * EnsureFaultHandler and OfferWalker publish, so the order of their stores matters.
 */
#include "shader_recompiler/srt_walker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/signal_context.h"
#include "common/singleton.h"
#include "common/signal_dispatch.h"
#include "platform/memory.h"
#include "shader_recompiler/x86_decoder.h"

namespace Shader {
namespace {

// Both views map the same backing from offset 0, so the byte written at writable + n runs at
// executable + n. No destructor unmaps them, so the addresses handed out stay valid for the life
// of the process.
struct CodeArea {
    uint8_t* writable = nullptr;
    uint8_t* executable = nullptr;
    std::unique_ptr<Xbyak::CodeGenerator> codegen;

    CodeArea() {
        const int backing = platform::backing_create(Srt::kCodeAreaSize, "zeltor-srt-walkers");
        ASSERT_MSG(backing >= 0, "cannot create the walker code area");
        writable = static_cast<uint8_t*>(platform::backing_map(
            nullptr, Srt::kCodeAreaSize, platform::prot_read | platform::prot_write, backing, 0));
        executable = static_cast<uint8_t*>(platform::backing_map(
            nullptr, Srt::kCodeAreaSize, platform::prot_read | platform::prot_execute, backing, 0));
        ASSERT_MSG(writable != nullptr && executable != nullptr, "cannot map the walker code area");
        // Given the caller's buffer, Xbyak neither allocates nor grows it, so code already
        // registered never moves. Addresses the generator reports lie in the writable view and
        // must be turned into offsets before anything is run.
        codegen = std::make_unique<Xbyak::CodeGenerator>(Srt::kCodeAreaSize, writable);
    }
};

std::mutex g_srt_codegen_mutex;
// Keys are copies of the bytes as registered.
std::unordered_map<std::string, uint64_t>* g_srt_walkers = nullptr;
// The executable range the fault handler claims: [start, executable + used).
std::atomic<const uint8_t*> g_srt_codegen_start{nullptr};
std::atomic<const uint8_t*> g_srt_executable{nullptr};
std::atomic<size_t> g_srt_used{0};

CodeArea& Area() {
    static CodeArea area;
    return area;
}

std::unordered_map<std::string, uint64_t>& Walkers() {
    if (g_srt_walkers == nullptr) {
        static std::unordered_map<std::string, uint64_t> walkers;
        walkers.max_load_factor(1.0f);
        g_srt_walkers = &walkers;
    }
    return *g_srt_walkers;
}

bool SrtWalkerSignalHandler(void* context, void* fault_address) {
    auto& fault = *static_cast<Common::FaultContext*>(context);
    greg_t* gregs = fault.context->uc_mcontext.gregs;
    Srt::WalkerRegisters registers{static_cast<uint64_t>(gregs[REG_RIP]), static_cast<uint64_t>(gregs[REG_RDI]),
                                   static_cast<uint64_t>(gregs[REG_R10])};
    if (!Srt::RepairFaultingLoad(registers, fault_address))
        return false;
    gregs[REG_RIP] = static_cast<greg_t>(registers.rip);
    gregs[REG_RDI] = static_cast<greg_t>(registers.rdi);
    gregs[REG_R10] = static_cast<greg_t>(registers.r10);
    return true;
}

// Zydis gives each width of a register its own value, so edx passes while rdx and dl do not. The
// registers listed are caller-saved in the System V convention, so a walker may overwrite them
// without restoring them. rsi is left out, which keeps the flat-buffer pointer fixed for the whole
// run.
bool IsScratch(ZydisRegister reg) {
    switch (reg) {
    case ZYDIS_REGISTER_RDI:
    case ZYDIS_REGISTER_R10:
    case ZYDIS_REGISTER_R10D:
    case ZYDIS_REGISTER_RCX:
    case ZYDIS_REGISTER_ECX:
    case ZYDIS_REGISTER_CL:
    case ZYDIS_REGISTER_EDX:
        return true;
    default:
        return false;
    }
}

// Memory through rdi (guest tables, read only), rsi (the flat buffer) or [rsp] (saved values); nothing else.
bool IsWalkerMemory(const ZydisDecodedOperand& op, bool written, int depth, uint32_t& flat_dwords) {
    const auto& mem = op.mem;
    if (mem.segment != ZYDIS_REGISTER_DS && mem.segment != ZYDIS_REGISTER_SS)
        return false;
    if (mem.index != ZYDIS_REGISTER_NONE)
        return mem.base == ZYDIS_REGISTER_RDI && mem.index == ZYDIS_REGISTER_R10 && mem.scale <= 1 && !written;
    switch (mem.base) {
    case ZYDIS_REGISTER_RDI:
        return !written;
    case ZYDIS_REGISTER_RSI:
        // The sign needs its own test because -4 % 4 is 0. The highest displacement accepted is
        // 262136, dword 65534, so the count stays within 65535; a displacement of 64 gives 64 / 4
        // + 1 = 17.
        if (mem.disp.value < 0 || mem.disp.value % 4 != 0 || mem.disp.value >= 4 * 0xFFFF)
            return false;
        flat_dwords = std::max(flat_dwords, static_cast<uint32_t>(mem.disp.value / 4 + 1));
        return true;
    case ZYDIS_REGISTER_RSP:
        // With nothing pushed, [rsp] is the return address, which a walker must not read or
        // replace.
        return depth > 0 && mem.disp.value == 0;
    default:
        return false;
    }
}

// Jumps and calls are absent, so instructions run in the order in which IsWellFormedWalker decodes
// them. A mnemonic added here must write no visible operand but its first, since the operand check
// tests writes on that one alone.
bool IsWalkerMnemonic(ZydisMnemonic mnemonic) {
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_POP:
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_IMUL:
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT:
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVB:
    case ZYDIS_MNEMONIC_DEC:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool IsWellFormedWalker(const uint8_t* data, size_t size, uint32_t* flat_dwords) {
    const Common::DecoderImpl& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    uint32_t reached = 0;
    int depth = 0;
    size_t at = 0;
    while (at < size) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        // An x86 instruction is at most 15 bytes long; near the end the limit shrinks to the bytes
        // left, so a truncated instruction fails to decode instead of being read past the buffer.
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(inst, ops, data + at, std::min<size_t>(15, size - at))))
            return false;
        if (inst.attributes & (ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE |
                               ZYDIS_ATTRIB_HAS_REPNE))
            return false;
        at += inst.length;
        // A ret with a stack adjustment, values still pushed or bytes after the ret all fail. The
        // count is handed over before that verdict, so it means something only when the result is
        // true.
        if (inst.mnemonic == ZYDIS_MNEMONIC_RET) {
            if (flat_dwords != nullptr)
                *flat_dwords = reached;
            return inst.operand_count_visible == 0 && depth == 0 && at == size;
        }
        if (!IsWalkerMnemonic(inst.mnemonic))
            return false;
        const bool is_push = inst.mnemonic == ZYDIS_MNEMONIC_PUSH;
        const bool is_pop = inst.mnemonic == ZYDIS_MNEMONIC_POP;
        const bool writes_first = !is_push && inst.mnemonic != ZYDIS_MNEMONIC_CMP;
        for (uint8_t i = 0; i < inst.operand_count_visible; ++i) {
            const ZydisDecodedOperand& op = ops[i];
            const bool written = i == 0 && writes_first;
            switch (op.type) {
            case ZYDIS_OPERAND_TYPE_REGISTER:
                if (op.reg.value == ZYDIS_REGISTER_RSP) {
                    // Only `add rsp, 8`, which drops one saved value.
                    if (inst.mnemonic != ZYDIS_MNEMONIC_ADD || i != 0 || inst.operand_count_visible != 2 ||
                        ops[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE || ops[1].imm.value.u != 8 || depth == 0)
                        return false;
                    --depth;
                    ++i;
                    continue;
                }
                if (!IsScratch(op.reg.value))
                    return false;
                break;
            case ZYDIS_OPERAND_TYPE_MEMORY:
                if (is_push || is_pop || !IsWalkerMemory(op, written, depth, reached))
                    return false;
                break;
            case ZYDIS_OPERAND_TYPE_IMMEDIATE:
                break;
            default:
                return false;
            }
        }
        if (is_push)
            ++depth;
        // A pop with nothing saved would take the return address. Push, push, add rsp, 8 and pop
        // take the depth through 1, 2, 1 and 0, which the ret accepts.
        if (is_pop && --depth < 0)
            return false;
    }
    return false;  // no final ret
}

std::string DisassembleWalker(uint64_t address, size_t size) {
    const Common::DecoderImpl& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    const auto* bytes = reinterpret_cast<const uint8_t*>(address);
    std::string text;
    size_t at = 0;
    while (at < size) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(inst, ops, bytes + at, std::min<size_t>(15, size - at))))
            break;
        text += decoder.disassembleInst(inst, ops, address + at);
        text += '\n';
        at += inst.length;
    }
    return text;
}

namespace {

// Copies walker bytes that were already checked into the walker area; returns their address there.
uint64_t AppendCheckedWalker(const uint8_t* data, size_t size) {
    // The mutex is not recursive, so callers must not hold it already. It stays held until
    // OfferWalker returns, as that call may rewind the generator to `begin` and would drop
    // anything another thread appended meanwhile.
    std::lock_guard lock(Srt::CodegenMutex());
    Srt::EnsureFaultHandler();
    Xbyak::CodeGenerator& code = Srt::Codegen();
    const size_t begin = code.getSize();
    for (size_t i = 0; i < size; ++i)
        code.db(data[i]);
    code.ready();
    return Srt::OfferWalker(begin);
}

}  // namespace

uint64_t RegisterWalkerCode(const uint8_t* data, size_t size) {
    if (!IsWellFormedWalker(data, size)) {
        LOG_ERROR("Render.Recompiler", "Stored SRT walker code of {} bytes is not a walker; refused", size);
        return 0;
    }
    return AppendCheckedWalker(data, size);
}

std::vector<uint8_t> SerializeSrtInfo(const PersistentSrtInfo& info) {
    std::vector<uint8_t> bytes(sizeof(PersistentSrtInfo) + info.walker_func_size);
    std::memcpy(bytes.data(), &info, sizeof(PersistentSrtInfo));
    // The address field copied above means something in this process alone; what lets another run
    // rebuild the walker is this copy of its code.
    if (info.walker_func_size != 0)
        std::memcpy(bytes.data() + sizeof(PersistentSrtInfo), reinterpret_cast<const void*>(info.walker_func),
                    info.walker_func_size);
    return bytes;
}

size_t DeserializeSrtInfo(std::span<const uint8_t> bytes, PersistentSrtInfo& info) {
    PersistentSrtInfo stored;
    if (bytes.size() < sizeof(stored))
        return 0;
    std::memcpy(&stored, bytes.data(), sizeof(stored));
    const std::span<const uint8_t> code = bytes.subspan(sizeof(stored));
    // The flat buffer always holds the 16 user-data dwords, which RefreshFlatBuf copies in.
    if (stored.flattened_bufsize_dw < 16 || stored.walker_func_size > code.size() ||
        stored.walker_func_size > Srt::kCodeAreaSize)
        return 0;
    stored.walker_func = 0;
    if (stored.walker_func_size != 0) {
        // The size was compared with the bytes present above, so the check stays inside the
        // record. A walker touching [rsi + 64] reaches 17 dwords and is refused for a 16-dword
        // buffer.
        uint32_t flat_dwords = 0;
        if (!IsWellFormedWalker(code.data(), stored.walker_func_size, &flat_dwords) ||
            flat_dwords > stored.flattened_bufsize_dw) {
            LOG_ERROR("Render.Recompiler", "Stored SRT walker code of {} bytes is not a walker for a {}-dword flat "
                      "buffer; refused", stored.walker_func_size, stored.flattened_bufsize_dw);
            return 0;
        }
        stored.walker_func = AppendCheckedWalker(code.data(), stored.walker_func_size);
    }
    // Assigned last, so a refused record leaves the caller's `info` as it was.
    info = stored;
    return sizeof(stored) + stored.walker_func_size;
}

namespace Srt {

std::mutex& CodegenMutex() {
    return g_srt_codegen_mutex;
}

Xbyak::CodeGenerator& Codegen() {
    return *Area().codegen;
}

size_t UsedSize() {
    return g_srt_used.load(std::memory_order_acquire);
}

void EnsureFaultHandler() {
    if (g_srt_codegen_start.load(std::memory_order_acquire) != nullptr)
        return;
    CodeArea& area = Area();
    // Built here so that the fault path never constructs anything.
    Common::Singleton<Common::DecoderImpl>::Instance();
    // Stored before the start address: the fault path treats a non-null start as the sign that
    // this pointer is set too.
    g_srt_executable.store(area.executable, std::memory_order_release);
    g_srt_codegen_start.store(area.executable + area.codegen->getSize(), std::memory_order_release);
    Core::SignalDispatch::Instance().AddHandler(&SrtWalkerSignalHandler, 1);
}

uint64_t OfferWalker(size_t begin) {
    CodeArea& area = Area();
    Xbyak::CodeGenerator& code = *area.codegen;
    const size_t end = code.getSize();
    std::string bytes(reinterpret_cast<const char*>(area.writable + begin), end - begin);
    const uint64_t address = reinterpret_cast<uint64_t>(area.executable + begin);
    const auto [it, inserted] = Walkers().try_emplace(std::move(bytes), address);
    if (!inserted) {
        // The rewind lets the next walker overwrite the duplicate. With an equal walker at offset
        // 20 and a copy appended at 100, the generator returns to 100 and the caller gets
        // executable + 20.
        code.setSize(begin);
        return it->second;
    }
    platform::flush_instruction_cache(area.executable + begin, end - begin);
    // Published after the bytes are in place and before the address is returned, so by the time a
    // caller can run the walker, the fault path already counts it in its range.
    g_srt_used.store(end, std::memory_order_release);
    return address;
}

bool RepairFaultingLoad(WalkerRegisters& registers, const void* fault_address) {
    const uint8_t* start = g_srt_codegen_start.load(std::memory_order_acquire);
    const uint8_t* executable = g_srt_executable.load(std::memory_order_acquire);
    if (start == nullptr)
        return false;
    const uint8_t* end = executable + g_srt_used.load(std::memory_order_acquire);
    const auto* rip = reinterpret_cast<const uint8_t*>(registers.rip);
    if (rip < start || rip >= end)
        return false;
    ZydisDecodedInstruction inst;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    const Common::DecoderImpl& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    const bool decoded = ZYAN_SUCCESS(
        decoder.decodeInstruction(inst, ops, rip, std::min<size_t>(15, static_cast<size_t>(end - rip))));
    ASSERT(decoded && inst.mnemonic == ZYDIS_MNEMONIC_MOV && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY);
    // The walker's own code is shared and may be running on other threads, so it is never rewritten: the load is
    // skipped for this run only and yields zero, and the next run tries the table again.
    switch (ops[0].reg.value) {
    case ZYDIS_REGISTER_RDI:
        // A later load through the cleared pointer normally faults too and is skipped in turn, so
        // a chain of tables ends in zeros.
        registers.rdi = 0;
        break;
    // A 32-bit load clears the upper half of r10 on x86-64, so zeroing the whole register matches
    // a load that read 0.
    case ZYDIS_REGISTER_R10D:
        registers.r10 = 0;
        break;
    default:
        UNREACHABLE_MSG("Unsupported register for SRT walker patch");
    }
    registers.rip += inst.length;
    LOG_WARNING("Render.Recompiler", "Patched SRT walker at {}, fault address {}", static_cast<const void*>(rip),
                fault_address);
    return true;
}

}  // namespace Srt
}  // namespace Shader
