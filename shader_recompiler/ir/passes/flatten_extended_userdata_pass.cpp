// Flattening of resource-table reads: every ReadConst and every descriptor-word ReadConstBuffer gets a dword of the
// flat user-data buffer, and a generated straight-line walker copies those dwords out of guest memory on the host.
#include <deque>
#include <filesystem>
#include <span>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/env.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/srt_gvn_table.h"
#include "shader_recompiler/ir/passes/srt_passes.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

constexpr uint16_t kFirstFlatSlot = 16;
// Slots are 16-bit and 0xFFFF marks an unknown location in the resource records.
constexpr uint32_t kFlatSlotLimit = 0xFFFF;

bool IsConstantMemory(const IR::Value& value) {
    if (value.IsImmediate())
        return false;
    switch (value.InstRef()->GetOpcode()) {
    case Opcode::GetUserData:
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer:
        return true;
    default:
        return false;
    }
}

bool IsOffsetOp(Opcode op) {
    return SrtGvnTable::IsOffsetOp(op);
}

bool IsSharpSource(const IR::Inst& inst) {
    return inst.Flags<IR::BufferInstInfo>().sharp_source != 0;
}

// Places of instructions in their blocks, a block numbered when an order first asks about one of its
// instructions (the blocks do not change while the orders are taken).
class BlockPositions {
public:
    size_t Of(const IR::Inst* inst) {
        if (const auto found = positions.find(inst); found != positions.end())
            return found->second;
        size_t position = 0;
        for (const IR::Inst& other : *inst->GetParent())
            positions.emplace(&other, position++);
        return positions.at(inst);
    }

private:
    std::unordered_map<const IR::Inst*, size_t> positions;
};

// The orders of offsets within one table: immediates first and ascending, then computed offsets by their place
// in the program.
struct PointerListCompare {
    BlockPositions* positions;

    bool operator()(const IR::Value& a, const IR::Value& b) const {
        if (a.IsImmediate() != b.IsImmediate())
            return a.IsImmediate();
        if (a.IsImmediate())
            return a.U32() < b.U32();
        const IR::Inst* ia = a.InstRef();
        const IR::Inst* ib = b.InstRef();
        if (ia->GetParent() != ib->GetParent())
            return std::less<const IR::Block*>{}(ia->GetParent(), ib->GetParent());
        return positions->Of(ia) < positions->Of(ib);
    }
};

using OffsetMap = std::multimap<IR::Value, IR::Inst*, PointerListCompare>;

struct PassInfo {
    SrtGvnTable numbering;
    std::unordered_map<uint32_t, IR::Inst*> representatives;
    std::unordered_map<IR::Inst*, OffsetMap> reads_by_pointer;
    std::map<uint32_t, IR::Inst*> root_pointers;
    uint32_t flat_cursor = kFirstFlatSlot;
    BlockPositions positions;
    bool slots_exhausted = false;

    IR::Inst* Representative(const IR::Value& value) {
        const uint32_t number = numbering.GetValueNumber(value);
        return representatives.try_emplace(number, value.InstRef()).first->second;
    }
};

// Step 1: a pointer plus a byte offset, added as 64-bit arithmetic on two dwords, becomes the plain pointer with
// the offset moved into each reader's dword offset.
void SimplifyReadConstAddressAdd(IR::Inst& read) {
    const IR::Value base = read.Arg(0);
    if (base.IsImmediate())
        return;
    IR::Inst* b = base.InstRef();
    const IR::Value lo = b->Arg(0);
    const IR::Value hi = b->Arg(1);
    if (lo.IsImmediate() || hi.IsImmediate() || lo.InstRef()->GetOpcode() != Opcode::IAdd32 ||
        hi.InstRef()->GetOpcode() != Opcode::IAdd32)
        return;
    IR::Inst* lo_add = lo.InstRef();
    IR::Inst* hi_add = hi.InstRef();
    IR::Value pointer, off;
    if (IsConstantMemory(lo_add->Arg(0))) {
        pointer = lo_add->Arg(0);
        off = lo_add->Arg(1);
    } else if (IsConstantMemory(lo_add->Arg(1))) {
        pointer = lo_add->Arg(1);
        off = lo_add->Arg(0);
    } else {
        return;
    }
    const IR::Value carry = hi_add->Arg(1);
    if (carry.IsImmediate() || carry.InstRef()->GetOpcode() != Opcode::SelectU32 ||
        carry.InstRef()->Arg(1) != IR::Value{1u} || carry.InstRef()->Arg(2) != IR::Value{0u})
        return;
    b->SetArg(0, pointer);
    b->SetArg(1, hi_add->Arg(0));
    const std::vector<IR::Use> uses{b->Uses().begin(), b->Uses().end()};
    for (const IR::Use& use : uses) {
        ASSERT(use.user->GetOpcode() == Opcode::ReadConst && use.operand == 0);
        IR::Inst& user = *use.user;
        IR::IREmitter ir{*user.GetParent(), IR::Block::InstructionList::s_iterator_to(user)};
        const IR::U32 dwords = off.IsImmediate() ? ir.Imm32(off.U32() >> 2)
                                                 : IR::U32{ir.ShiftRightLogical(IR::U32{off}, ir.Imm32(2u))};
        const IR::Value old = user.Arg(1);
        const IR::Value sum = old.IsImmediate() && dwords.IsImmediate()
                                  ? IR::Value{ir.Imm32(old.U32() + dwords.U32())}
                                  : IR::Value{ir.IAdd(IR::U32{old}, dwords)};
        user.SetArg(1, sum);
    }
}

// Step 2: the reads, with every constant-buffer read that an offset depends on.
std::vector<IR::Inst*> CollectReads(IR::Program& program) {
    std::vector<IR::Inst*> reads;
    std::unordered_set<const IR::Inst*> queued;
    const auto explore = [&](const IR::Value& offset) {
        std::deque<IR::Inst*> queue;
        if (!offset.IsImmediate() && queued.insert(offset.InstRef()).second)
            queue.push_back(offset.InstRef());
        while (!queue.empty()) {
            IR::Inst* inst = queue.front();
            queue.pop_front();
            const auto enqueue = [&](const IR::Value& arg) {
                if (!arg.IsImmediate() && queued.insert(arg.InstRef()).second)
                    queue.push_back(arg.InstRef());
            };
            if (IsOffsetOp(inst->GetOpcode())) {
                for (size_t i = inst->NumArgs(); i-- > 0;)
                    enqueue(inst->Arg(i));
            } else if (inst->GetOpcode() == Opcode::ReadConstBuffer && !IsSharpSource(*inst)) {
                reads.push_back(inst);
                enqueue(inst->Arg(1));
            }
        }
    };
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend(); ++it) {
        for (IR::Inst& inst : **it) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::ReadConst) {
                SimplifyReadConstAddressAdd(inst);
            } else if (op != Opcode::ReadConstBuffer || !IsSharpSource(inst)) {
                continue;
            }
            reads.push_back(&inst);
            explore(inst.Arg(1));
        }
    }
    return reads;
}

// Step 3: each distinct read under the table pointer it reads through.
void GroupByPointer(const std::vector<IR::Inst*>& reads, PassInfo& info) {
    for (IR::Inst* read : reads) {
        if (info.Representative(IR::Value{read}) != read)
            continue;
        const IR::Value handle = read->Arg(0);
        ASSERT_MSG(!handle.IsImmediate(), "ReadConst base low not from constant memory");
        const IR::Inst* b = handle.InstRef();
        const IR::Value lo = b->Arg(0);
        const IR::Value hi = b->Arg(1);
        if (!lo.IsImmediate() && lo.InstRef()->GetOpcode() == Opcode::ReadFirstLane)
            continue;
        ASSERT_MSG(IsConstantMemory(lo), "ReadConst base low not from constant memory");
        ASSERT_MSG(IsConstantMemory(hi), "ReadConst base high not from constant memory");
        IR::Inst* pointer = info.Representative(lo);
        auto [entry, _] = info.reads_by_pointer.try_emplace(pointer, OffsetMap{PointerListCompare{&info.positions}});
        OffsetMap& offsets = entry->second;
        const IR::Value offset = read->Arg(1);
        if (offset.IsImmediate()) {
            if (const auto it = offsets.find(offset); it != offsets.end()) {
                it->second = read;
                continue;
            }
        }
        offsets.emplace(offset, read);
        if (pointer->GetOpcode() == Opcode::GetUserData)
            info.root_pointers.emplace(static_cast<uint32_t>(pointer->Arg(0).ScalarReg()), pointer);
    }
}

// Step 4: the walker. Register use is fixed (see srt_walker.h): rdi the current table, rsi the flat buffer, r10d
// the loaded dword or computed offset, ecx and edx scratch, the stack for saved values.
class WalkerBuilder {
public:
    WalkerBuilder(Xbyak::CodeGenerator& code_, PassInfo& info_) : c{code_}, info{info_} {}

    void VisitPointer(const IR::Value& offset, IR::Inst* pointer) {
        using namespace Xbyak::util;
        const Opcode op = pointer->GetOpcode();
        if ((op == Opcode::ReadConst || op == Opcode::ReadConstBuffer) && GetFlatbufOffset(*pointer) == 0)
            return;
        c.push(rdi);
        if (!LoadAt(offset, rdi)) {
            c.pop(rdi);
            return;
        }
        c.mov(r10, 0xFFFFFFFFFFFFull);
        c.and_(rdi, r10);
        const auto found = info.reads_by_pointer.find(pointer);
        ASSERT(found != info.reads_by_pointer.end());
        OffsetMap& offsets = found->second;
        for (auto& [read_offset, reader] : offsets) {
            if (info.flat_cursor >= kFlatSlotLimit) {
                if (!info.slots_exhausted)
                    LOG_ERROR("Render.Recompiler", "SRT walker out of flat slots; further reads stay unflattened");
                info.slots_exhausted = true;
                break;
            }
            if (!LoadAt(read_offset, r10d))
                continue;
            c.mov(dword[rsi + 4 * info.flat_cursor], r10d);
            SetFlatbufOffset(*reader, static_cast<uint16_t>(info.flat_cursor));
            ++info.flat_cursor;
        }
        for (auto& [read_offset, reader] : offsets)
            if (info.reads_by_pointer.contains(reader))
                VisitPointer(read_offset, reader);
        c.pop(rdi);
    }

private:
    // Loads the table's qword (into rdi) or dword (into r10d) at a dword offset; false when the offset cannot be
    // computed.
    bool LoadAt(const IR::Value& offset, const Xbyak::Reg& dest) {
        using namespace Xbyak::util;
        const auto memory = [&](const Xbyak::RegExp& address) {
            return dest.isREG(64) ? qword[address] : dword[address];
        };
        if (offset.IsImmediate() && offset.U32() < 0x20000000u) {
            c.mov(dest, memory(rdi + 4 * offset.U32()));
            return true;
        }
        if (offset.IsImmediate()) {
            // Beyond a 32-bit displacement: the register form.
            c.mov(r10d, offset.U32());
        } else if (!Compute(offset)) {
            LOG_ERROR("Render.Recompiler", "Failed to compute offset for SRT walker");
            return false;
        }
        c.shl(r10d, 2);
        c.mov(r10d, r10d);
        c.mov(dest, memory(rdi + r10));
        return true;
    }

    // Saves d on the stack, computes `value` into d; on failure drops the saved value so the stack stays balanced.
    bool PushAndCompute(const IR::Value& value) {
        c.push(Xbyak::util::r10);
        if (Compute(value))
            return true;
        c.add(Xbyak::util::rsp, 8);
        return false;
    }

    using Binary = void (Xbyak::CodeGenerator::*)(const Xbyak::Operand&, const Xbyak::Operand&);
    using BinaryImm = void (Xbyak::CodeGenerator::*)(const Xbyak::Operand&, uint32_t);

    // For an operation with one immediate operand, in either position: computes the other into d and gives the
    // immediate.
    bool ComputeBesideImmediate(const IR::Inst& inst, uint32_t& imm) {
        const IR::Value a = inst.Arg(0), b = inst.Arg(1);
        imm = (b.IsImmediate() ? b : a).U32();
        return Compute(b.IsImmediate() ? a : b);
    }
    // For two computed operands: a in d, b computed over it with a saved at [rsp]; false leaves nothing saved.
    bool ComputeBoth(const IR::Inst& inst) {
        return Compute(inst.Arg(0)) && PushAndCompute(inst.Arg(1));
    }
    bool HasImmediate(const IR::Inst& inst) {
        return inst.Arg(0).IsImmediate() || inst.Arg(1).IsImmediate();
    }

    // add, and, or, xor: commutative, so an immediate on either side is applied after the other operand.
    bool Commutative(const IR::Inst& inst, Binary op, BinaryImm op_imm) {
        using namespace Xbyak::util;
        uint32_t imm;
        if (HasImmediate(inst)) {
            if (!ComputeBesideImmediate(inst, imm))
                return false;
            (c.*op_imm)(r10d, imm);
            return true;
        }
        if (!ComputeBoth(inst))
            return false;
        (c.*op)(r10d, dword[rsp]);
        c.add(rsp, 8);
        return true;
    }

    bool Shift(const IR::Inst& inst, bool left) {
        using namespace Xbyak::util;
        const IR::Value a = inst.Arg(0), b = inst.Arg(1);
        const auto by_cl = [&] { left ? c.shl(r10d, cl) : c.shr(r10d, cl); };
        if (b.IsImmediate()) {
            if (!Compute(a))
                return false;
            const int count = static_cast<int>(b.U32() & 31);
            left ? c.shl(r10d, count) : c.shr(r10d, count);
            return true;
        }
        if (a.IsImmediate()) {
            if (!Compute(b))
                return false;
            c.mov(ecx, r10d);
            c.mov(r10d, a.U32());
            by_cl();
            return true;
        }
        if (!Compute(b) || !PushAndCompute(a))
            return false;
        // PushAndCompute's balance: here the saved value is popped into rcx instead of dropped.
        c.pop(rcx);
        by_cl();
        return true;
    }

    bool MinMax(const IR::Inst& inst, bool min) {
        using namespace Xbyak::util;
        uint32_t imm;
        if (HasImmediate(inst)) {
            if (!ComputeBesideImmediate(inst, imm))
                return false;
            c.mov(ecx, imm);
            c.cmp(r10d, ecx);
            min ? c.cmova(r10d, ecx) : c.cmovb(r10d, ecx);
            return true;
        }
        if (!ComputeBoth(inst))
            return false;
        c.cmp(r10d, dword[rsp]);
        min ? c.cmova(r10d, dword[rsp]) : c.cmovb(r10d, dword[rsp]);
        c.add(rsp, 8);
        return true;
    }

    // Masks [rsp] to the low r10d bits: mov ecx, d; mov edx, 1; shl edx, cl; dec edx; and dword [rsp], edx.
    void MaskTopByCount() {
        using namespace Xbyak::util;
        c.mov(ecx, r10d);
        c.mov(edx, 1);
        c.shl(edx, cl);
        c.dec(edx);
        c.and_(dword[rsp], edx);
    }

    bool BitFieldExtract(const IR::Inst& inst) {
        using namespace Xbyak::util;
        const IR::Value base = inst.Arg(0), offset = inst.Arg(1), count = inst.Arg(2);
        if (base.IsImmediate())
            c.mov(r10d, base.U32());
        else if (!Compute(base))
            return false;
        const auto mask_of = [](uint32_t n) { return (n % 32 == 0) ? 0u : (1u << (n % 32)) - 1u; };
        if (!offset.IsImmediate()) {
            if (!PushAndCompute(offset))
                return false;
            c.mov(ecx, r10d);
            c.shr(dword[rsp], cl);
            if (count.IsImmediate()) {
                c.pop(r10);
                c.and_(r10d, mask_of(count.U32()));
                return true;
            }
            if (!Compute(count)) {
                c.add(rsp, 8);
                return false;
            }
            MaskTopByCount();
            c.pop(r10);
            return true;
        }
        c.shr(r10d, static_cast<int>(offset.U32() & 31));
        if (count.IsImmediate()) {
            c.and_(r10d, mask_of(count.U32()));
            return true;
        }
        if (!PushAndCompute(count))
            return false;
        MaskTopByCount();
        c.pop(r10);
        return true;
    }

    // Computes an offset instruction into r10d.
    bool Compute(const IR::Value& value) {
        using namespace Xbyak::util;
        IR::Inst& inst = *value.InstRef();
        const Opcode op = inst.GetOpcode();
        switch (op) {
        case Opcode::ReadConst:
        case Opcode::ReadConstBuffer: {
            const uint16_t slot = GetFlatbufOffset(*info.Representative(value));
            if (slot == 0)
                return false;
            c.mov(r10d, dword[rsi + 4 * slot]);
            return true;
        }
        case Opcode::GetUserData: {
            const auto reg = static_cast<uint32_t>(inst.Arg(0).ScalarReg());
            if (reg >= kFirstFlatSlot)
                return false;
            c.mov(r10d, dword[rsi + 4 * reg]);
            return true;
        }
        default:
            break;
        }
        if (!IsOffsetOp(op)) {
            LOG_ERROR("Render.Recompiler", "Unexpected instruction for offset computation, {}", op);
            return false;
        }
        ASSERT_MSG(!inst.AreAllArgsImmediates(), "{} of immediates left for the SRT walker", op);
        switch (op) {
        case Opcode::IAdd32:
            return Commutative(inst, &Xbyak::CodeGenerator::add, &Xbyak::CodeGenerator::add);
        case Opcode::BitwiseAnd32:
            return Commutative(inst, &Xbyak::CodeGenerator::and_, &Xbyak::CodeGenerator::and_);
        case Opcode::BitwiseOr32:
            return Commutative(inst, &Xbyak::CodeGenerator::or_, &Xbyak::CodeGenerator::or_);
        case Opcode::BitwiseXor32:
            return Commutative(inst, &Xbyak::CodeGenerator::xor_, &Xbyak::CodeGenerator::xor_);
        case Opcode::ISub32:
            return Subtract(inst);
        case Opcode::IMul32:
            return Multiply(inst);
        case Opcode::ShiftLeftLogical32:
            return Shift(inst, true);
        case Opcode::ShiftRightLogical32:
            return Shift(inst, false);
        case Opcode::UMin32:
            return MinMax(inst, true);
        case Opcode::UMax32:
            return MinMax(inst, false);
        case Opcode::BitwiseNot32:
            if (!Compute(inst.Arg(0)))
                return false;
            c.not_(r10d);
            return true;
        case Opcode::BitFieldUExtract:
            return BitFieldExtract(inst);
        default:
            UNREACHABLE();
        }
    }

    bool Subtract(const IR::Inst& inst) {
        using namespace Xbyak::util;
        const IR::Value a = inst.Arg(0), b = inst.Arg(1);
        if (b.IsImmediate()) {
            if (!Compute(a))
                return false;
            c.sub(r10d, b.U32());
            return true;
        }
        if (a.IsImmediate()) {
            if (!Compute(b))
                return false;
            c.neg(r10d);
            c.add(r10d, a.U32());
            return true;
        }
        if (!ComputeBoth(inst))
            return false;
        c.neg(r10d);
        c.add(r10d, dword[rsp]);
        c.add(rsp, 8);
        return true;
    }

    bool Multiply(const IR::Inst& inst) {
        using namespace Xbyak::util;
        uint32_t imm;
        if (HasImmediate(inst)) {
            if (!ComputeBesideImmediate(inst, imm))
                return false;
            c.imul(r10d, r10d, static_cast<int>(imm));
            return true;
        }
        if (!ComputeBoth(inst))
            return false;
        c.imul(r10d, dword[rsp]);
        c.add(rsp, 8);
        return true;
    }

    Xbyak::CodeGenerator& c;
    PassInfo& info;
};

void DumpWalker(const Info& shader) {
    if (!EmulatorSettingsImpl::IsDumpShaders())
        return;
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string text = DisassembleWalker(shader.srt_info.walker_func, shader.srt_info.walker_func_size);
    Common::FS::WriteWholeFile(dir / fmt::format("{}_{:#018x}.srtprogram.txt", StageName(shader.hw_stage),
                                                 shader.shader_hash),
                               text.data(), text.size());
}

void GenerateSrtProgram(IR::Program& program, PassInfo& info) {
    Info& shader = program.info;
    std::lock_guard lock(Srt::CodegenMutex());
    Srt::EnsureFaultHandler();
    Xbyak::CodeGenerator& code = Srt::Codegen();
    const size_t begin = code.getSize();
    ASSERT(shader.srt_info.flattened_bufsize_dw == kFirstFlatSlot);
    info.flat_cursor = kFirstFlatSlot;
    WalkerBuilder builder{code, info};
    for (const auto& [reg, pointer] : info.root_pointers)
        builder.VisitPointer(IR::Value{reg}, pointer);
    code.ret();
    code.ready();
    const size_t size = code.getSize() - begin;
    shader.srt_info.walker_func = Srt::OfferWalker(begin);
    shader.srt_info.walker_func_size = size;
    DumpWalker(shader);
    shader.srt_info.flattened_bufsize_dw = info.flat_cursor;
}

}  // namespace

void SetFlatbufOffset(IR::Inst& inst, uint16_t slot) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        inst.SetFlags((inst.Flags() & ~uint64_t{0xFFFF}) | slot);
        return;
    case Opcode::ReadConstBuffer: {
        auto flags = inst.Flags<IR::BufferInstInfo>();
        flags.flatbuf_off_dw = slot;
        inst.SetFlags(flags);
        return;
    }
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

uint16_t GetFlatbufOffset(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<uint16_t>(inst.Flags());
    case Opcode::ReadConstBuffer:
        return static_cast<uint16_t>(inst.Flags<IR::BufferInstInfo>().flatbuf_off_dw);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

void FlattenExtendedUserdataPass(IR::Program& program) {
    PassInfo info;
    const std::vector<IR::Inst*> reads = CollectReads(program);
    GroupByPointer(reads, info);
    if (!info.root_pointers.empty())
        GenerateSrtProgram(program, info);
    for (IR::Inst* read : reads) {
        IR::Inst* representative = info.representatives.at(info.numbering.GetValueNumber(IR::Value{read}));
        if (representative != read)
            SetFlatbufOffset(*read, GetFlatbufOffset(*representative));
    }
    program.info.RefreshFlatBuf();
}

}  // namespace Shader::Optimization
