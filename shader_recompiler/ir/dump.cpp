/*
 * Renders the IR as text and, when shader dumping is enabled, writes it to two files per program.
 * Blocks are written as `$` and their position in the program's list, instructions as `%` and a
 * number handed out when the dump first meets them, either at their definition or as an operand.
 * The syntax list only looks these numbers up, so the program text has to be produced first with
 * the same instruction map.
 */
#include "shader_recompiler/ir/dump.h"

#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "common/env.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::IR {

namespace {

// Emplace leaves an existing entry alone, so the counter moves only for a new instruction. Numbers
// follow first mention, not definition: if a loop phi is %3 and its first instruction operand is
// defined further down, that operand becomes %4 here and keeps it at its own line.
size_t InstNumber(const Inst* inst, InstNumbers& inst_numbers, size_t& next_inst_number) {
    const auto [it, inserted] = inst_numbers.emplace(inst, next_inst_number);
    if (inserted)
        ++next_inst_number;
    return it->second;
}

// For keys that must already be numbered; a missing one fails the assertion instead of printing a
// made-up number.
template <typename Map, typename Key>
size_t CheckedLookup(const Map& map, const Key& key) {
    const auto it = map.find(key);
    ASSERT(it != map.end());
    return it->second;
}

std::string ArgText(const Value& arg, InstNumbers& inst_numbers, size_t& next_inst_number) {
    // The prefix tells the kinds apart: `%` for the result of an instruction, `#` for an
    // immediate. Registers, attributes and patch values print by name.
    switch (arg.RawType()) {
    case Type::Opaque:
        return fmt::format("%{}", InstNumber(arg.InstRef(), inst_numbers, next_inst_number));
    case Type::Void:
        return "<null>";
    case Type::ScalarReg:
        return fmt::format("{}", arg.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", arg.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", arg.VirtualReg());
    case Type::Attribute:
        return NameOf(arg.Attribute());
    case Type::Patch:
        return NameOf(arg.Patch());
    case Type::U1:
        return fmt::format("#{}", arg.U1());
    case Type::U8:
        return fmt::format("#{}", arg.U8());
    case Type::U16:
        return fmt::format("#{}", arg.U16());
    case Type::U32:
        return fmt::format("#{}", arg.U32());
    case Type::U64:
        return fmt::format("#{}", arg.U64());
    case Type::F32:
        return fmt::format("#{}", arg.F32());
    // A type without a case above yields a placeholder, so the rest of the dump is still produced.
    default:
        return "<unknown immediate type>";
    }
}

// RegType::None has no case here, so callers must test for it first, as DumpBlock does. A virtual
// register also prints its value type, which keeps tags with the same index but different types
// apart.
std::string RegTagText(const RegTag& tag) {
    switch (tag.reg_type) {
    case RegType::ScalarReg:
        return fmt::format("SGPR{}", tag.index);
    case RegType::VectorReg:
        return fmt::format("VGPR{}", tag.index);
    case RegType::Scc:
        return "SCC";
    case RegType::Exec:
        return "EXEC";
    case RegType::VccLo:
        return "VCC_LO";
    case RegType::VccHi:
        return "VCC_HI";
    case RegType::M0:
        return "M0";
    case RegType::Goto:
        return fmt::format("GOTO{}", tag.index);
    case RegType::Virtual:
        return fmt::format("REG{}_{}", tag.index, static_cast<Type>(tag.value_type));
    default:
        UNREACHABLE();
    }
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    Common::FS::WriteWholeFile(path, text.data(), text.size());
}

}  // namespace

BlockNumbers NumberBlocks(const BlockList& blocks) {
    BlockNumbers numbers;
    for (size_t i = 0; i < blocks.size(); ++i)
        numbers.emplace(blocks[i], i);
    return numbers;
}

std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers, InstNumbers& inst_numbers,
                      size_t& next_inst_number) {
    std::string out = "\nBlock";
    // The block itself may be missing from the numbering and is then printed without a number. Its
    // predecessors may not, since they go through CheckedLookup.
    if (const auto it = block_numbers.find(&block); it != block_numbers.end())
        out += fmt::format(" ${}", it->second);
    out += " predecessors [";
    bool first_pred = true;
    for (const Block* pred : block.ImmPredecessors()) {
        out += fmt::format("{}${}", first_pred ? "" : ", ", CheckedLookup(block_numbers, pred));
        first_pred = false;
    }
    out += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        // The instruction's address, padded to 16 hex digits. It can differ from run to run, so
        // comparisons of two dumps have to disregard it.
        out += fmt::format("[{:016x}] ", reinterpret_cast<uintptr_t>(&inst));
        const bool has_result = TypeOf(op) != Type::Void;
        // Instructions without a result take no number. Their blanks match the width of `%`, the
        // five-column number and ` = `, 1 + 5 + 3 = 9, so the opcodes line up.
        if (has_result)
            out += fmt::format("%{:<5} = {}", InstNumber(&inst, inst_numbers, next_inst_number), op);
        else
            out += fmt::format("         {}", op);
        // The cast keeps only the low 32 bits of the flags.
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw)
            out += fmt::format(" (flags={:#x}) ", static_cast<uint32_t>(inst.Flags()));
        // Two fields are unpacked from the flags: bit 24, and everything from bit 48 up. Flags of
        // 0x0010000001000000 print as sharp_source=true and flatbuf_off_dw=0x10.
        if (op == Opcode::ReadConstBuffer)
            out += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ", ((inst.Flags() >> 24) & 1) != 0,
                               inst.Flags() >> 48);
        const size_t num_args = inst.NumArgs();
        for (size_t i = 0; i < num_args; ++i) {
            out += i == 0 ? " " : ", ";
            const Value arg = inst.Arg(i);
            const std::string text = ArgText(arg, inst_numbers, next_inst_number);
            if (op == Opcode::Phi) {
                const Block* pred = inst.PhiBlock(i);
                // A phi may name a block outside the numbering; it is then shown by address and
                // the dump goes on.
                if (const auto it = block_numbers.find(pred); it != block_numbers.end())
                    out += fmt::format("[ {}, {{Block ${}}} ]", text, it->second);
                else
                    out += fmt::format("[ {}, $<unknown block {:016x}> ]", text, reinterpret_cast<uintptr_t>(pred));
                // Skips the type check below, which looks up an expected type by opcode and
                // position; a phi has no fixed number of operands.
                continue;
            }
            out += text;
            const Type expected = ArgTypeOf(op, i);
            // A mismatch is marked right behind the argument and does not stop the dump, so broken
            // IR can still be printed.
            if (!AreTypesCompatible(arg.Type(), expected))
                out += fmt::format("<type error: {} != {}>", arg.Type(), expected);
        }
        if (has_result) {
            out += fmt::format(" (uses: {})", inst.UseCount());
            if (inst.GetRegTag().reg_type != RegType::None)
                out += fmt::format(" (tag: {})", RegTagText(inst.GetRegTag()));
            if (op == Opcode::Phi)
                out += fmt::format(" (scc{})", inst.SccNumber());
        }
        out += '\n';
    }
    return out;
}

// The instruction map is const here: a condition that DumpBlock has not numbered before fails the
// lookup.
std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_numbers,
                        const InstNumbers& inst_numbers) {
    const auto block = [&](const Block* b) { return CheckedLookup(block_numbers, b); };
    // Reads the instruction reference without testing the type, so a node's condition must be the
    // result of an instruction and not an immediate.
    const auto cond = [&](const U1& c) { return CheckedLookup(inst_numbers, static_cast<const Inst*>(c.InstRef())); };
    using Kind = AbstractSyntaxNode::Type;
    switch (node.type) {
    case Kind::Block:
        return fmt::format("Block: ${}", block(node.data.block));
    case Kind::If:
        return fmt::format("If: cond = %{}, body = ${}, merge = ${}", cond(node.data.if_node.cond),
                           block(node.data.if_node.body), block(node.data.if_node.merge));
    case Kind::EndIf:
        return fmt::format("EndIf: merge = ${}", block(node.data.end_if.merge));
    case Kind::Loop:
        return fmt::format("Loop: body = ${}, continue = ${}, merge = ${}", block(node.data.loop.body),
                           block(node.data.loop.continue_block), block(node.data.loop.merge));
    case Kind::Repeat:
        return fmt::format("Repeat: cond = %{}, header = ${}, merge = ${}", cond(node.data.repeat.cond),
                           block(node.data.repeat.loop_header), block(node.data.repeat.merge));
    case Kind::Break:
        return fmt::format("Break: cond = %{}, merge = ${}, skip = ${}", cond(node.data.break_node.cond),
                           block(node.data.break_node.merge), block(node.data.break_node.skip));
    case Kind::Return:
        return "Return";
    case Kind::Unreachable:
        return "Unreachable";
    }
    // Reached only when `type` holds none of the enumerators, as each case above returns.
    UNREACHABLE();
}

// Fills `inst_numbers` for a later DumpSyntaxListText. Pass an empty map: counting starts at 0
// here, so entries already present would share their numbers with new instructions.
std::string DumpProgramText(const Program& program, InstNumbers& inst_numbers) {
    const BlockNumbers block_numbers = NumberBlocks(program.blocks);
    size_t next_inst_number = 0;
    std::string out;
    for (const Block* block : program.blocks)
        out += DumpBlock(*block, block_numbers, inst_numbers, next_inst_number) + '\n';
    return out;
}

// Numbers the blocks afresh, which matches the program text only while `program.blocks` has not
// changed in between.
std::string DumpSyntaxListText(const Program& program, const InstNumbers& inst_numbers) {
    const BlockNumbers block_numbers = NumberBlocks(program.blocks);
    std::string out;
    for (const AbstractSyntaxNode& node : program.syntax_list)
        out += DumpASLNode(node, block_numbers, inst_numbers) + '\n';
    return out;
}

void DumpProgram(const Program& program, const Info& info, const std::string& type) {
    // Tested first, so that a disabled dump builds no text and touches no directory.
    if (!EmulatorSettingsImpl::IsDumpShaders())
        return;
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // With an error code, create_directories does not throw on a file system error, and a
    // directory that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string_view stage = StageName(info.hw_stage);
    InstNumbers inst_numbers;
    // Both files share the numbering: the syntax list names conditions by their program-dump numbers.
    WriteFile(dir / fmt::format("{}_{:#018x}.{}irprogram.txt", stage, info.shader_hash, type),
              DumpProgramText(program, inst_numbers));
    // The width of 18 includes the `0x`, leaving 16 digits: hash 0xab becomes 0x00000000000000ab.
    // `type` is joined directly to the rest of the name, so any separator has to be part of it.
    WriteFile(dir / fmt::format("{}_{:#018x}.{}asl.txt", stage, info.shader_hash, type),
              DumpSyntaxListText(program, inst_numbers));
}

}  // namespace Shader::IR
