// zeltor-isa-table: writes the instruction-rewrite table of a boot file's image. Every MOVBE, LZCNT, TZCNT, BMI1
// and F16C conversion instruction in the executable segments becomes a site: a jump site when it is at least five
// bytes long; a four-byte one takes the next instruction into its stub when that one can run elsewhere (not a
// branch target, not a site, no address-relative operand), else a breakpoint; "--int3-every N" makes every Nth
// four-byte site a breakpoint anyway, so that a small image has sites of every form.
#include <Zydis/Zydis.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/sha256.h"
#include "platform/memory.h"
#include "runtime/boot_file.h"
#include "runtime/isa_rewrite.h"

namespace {

struct decoded {
    uint64_t offset;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
};

int kind_of(ZydisMnemonic mnemonic, const ZydisDecodedOperand* operands) {
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_MOVBE: return operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER ? isa_movbe_load : isa_movbe_store;
    case ZYDIS_MNEMONIC_LZCNT: return isa_lzcnt;
    case ZYDIS_MNEMONIC_TZCNT: return isa_tzcnt;
    case ZYDIS_MNEMONIC_ANDN: return isa_andn;
    case ZYDIS_MNEMONIC_BEXTR: return isa_bextr;
    case ZYDIS_MNEMONIC_BLSI: return isa_blsi;
    case ZYDIS_MNEMONIC_BLSMSK: return isa_blsmsk;
    case ZYDIS_MNEMONIC_BLSR: return isa_blsr;
    case ZYDIS_MNEMONIC_VCVTPH2PS: return isa_vcvtph2ps;
    case ZYDIS_MNEMONIC_VCVTPS2PH: return isa_vcvtps2ph;
    default: return 0;
    }
}

// The register's number in encoding order, or -1 for anything but a general register.
int gpr(ZydisRegister reg) {
    const ZydisRegister full = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
    if (full < ZYDIS_REGISTER_RAX || full > ZYDIS_REGISTER_R15) return -1;
    return int(full - ZYDIS_REGISTER_RAX);
}

// The operand as a register field: its number, 255 for the memory operand; false when it is neither.
bool operand_field(const ZydisDecodedOperand& op, uint8_t* field) {
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY) return *field = isa_register_none, true;
    if (op.type != ZYDIS_OPERAND_TYPE_REGISTER || gpr(op.reg.value) < 0) return false;
    *field = uint8_t(gpr(op.reg.value));
    return true;
}

// Fills the operand fields; false when the site's operands cannot be written in a record.
bool describe(const decoded& d, isa_site& s) {
    const ZydisDecodedOperand* op = d.operands;
    s.operand_size = uint8_t(d.instruction.operand_width);
    s.source2 = s.base = s.index = isa_register_none;
    const ZydisDecodedOperand* memory = nullptr;
    for (int i = 0; i < d.instruction.operand_count_visible; ++i)
        if (op[i].type == ZYDIS_OPERAND_TYPE_MEMORY) memory = &op[i];
    bool ok = operand_field(op[0], &s.destination) && operand_field(op[1], &s.source);
    if (s.kind == isa_andn) {
        // The complemented operand is a register; the other one must be too.
        ok = ok && op[2].type == ZYDIS_OPERAND_TYPE_REGISTER && operand_field(op[2], &s.source2);
    } else if (s.kind == isa_bextr) {
        ok = ok && operand_field(op[2], &s.source2) && s.source2 != isa_register_none;
    }
    if (!ok) return false;
    if (memory) {
        const auto& m = memory->mem;
        if (m.segment != ZYDIS_REGISTER_DS && m.segment != ZYDIS_REGISTER_SS) return false;
        s.displacement = m.disp.has_displacement ? m.disp.value : 0;
        if (m.base == ZYDIS_REGISTER_RIP) {
            s.memory_flags = isa_memory_image_relative;
            s.displacement += int64_t(d.offset + d.instruction.length);
        } else if (m.base != ZYDIS_REGISTER_NONE) {
            if (gpr(m.base) < 0) return false;
            s.base = uint8_t(gpr(m.base));
        }
        if (m.index != ZYDIS_REGISTER_NONE) {
            if (gpr(m.index) < 0) return false;
            s.index = uint8_t(gpr(m.index));
            s.scale = m.scale;
        }
    }
    return true;
}

int usage(const char* program) {
    std::fprintf(stderr, "Usage: %s boot.bin table.isa [--int3-every N]\n", program);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return usage(argv[0]);
    unsigned int3_every = 0;
    if (argc == 5) {
        if (std::strcmp(argv[3], "--int3-every") != 0) return usage(argv[0]);
        int3_every = unsigned(std::strtoul(argv[4], nullptr, 10));
    }

    auto meta = std::make_unique<boot_metadata>();
    boot_file_source file;
    const char* error = file.open(argv[1]);
    if (!error) error = boot_read_metadata(file, *meta, platform::page_size());
    std::vector<unsigned char> image(meta->image_size);
    if (!error) error = boot_read_image(file, *meta, image.data());
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error);
        return 1;
    }

    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    std::vector<decoded> code;
    std::set<uint64_t> targets;
    for (uint64_t i = 0; i < meta->segment_count; ++i) {
        const boot_segment& segment = meta->segments[i];
        if (!(segment.flags & boot_segment_execute)) continue;
        for (uint64_t at = segment.offset; at < segment.offset + segment.size;) {
            decoded d{};
            d.offset = at;
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, image.data() + at, segment.offset + segment.size - at,
                                                     &d.instruction, d.operands))) {
                ++at;
                continue;
            }
            uint64_t target = 0;
            if ((d.instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) &&
                d.operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.instruction, &d.operands[0], at, &target)))
                targets.insert(target);
            at += d.instruction.length;
            code.push_back(d);
        }
    }

    std::vector<isa_site> sites;
    unsigned counts[4] = {}, four_byte = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const decoded& d = code[i];
        isa_site s{};
        s.kind = uint8_t(kind_of(d.instruction.mnemonic, d.operands));
        if (!s.kind) continue;
        s.offset = d.offset;
        s.length = d.instruction.length;
        std::memcpy(s.bytes, image.data() + d.offset, s.length);
        const bool emulated = s.kind < isa_vcvtph2ps && describe(d, s);
        if (!emulated) {
            s.form = isa_form_none;
        } else if (s.length >= 5) {
            s.form = isa_form_jump;
        } else {
            s.form = isa_form_breakpoint;
            const bool forced = int3_every && ++four_byte % int3_every == 0;
            if (!forced && i + 1 < code.size()) {
                const decoded& next = code[i + 1];
                const bool movable = next.offset == d.offset + 4 && !targets.count(next.offset) &&
                                     !(next.instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) &&
                                     !kind_of(next.instruction.mnemonic, next.operands);
                if (movable) {
                    s.form = isa_form_relocated;
                    s.next_length = next.instruction.length;
                    std::memcpy(s.next_bytes, image.data() + next.offset, s.next_length);
                }
            }
        }
        ++counts[s.form];
        sites.push_back(s);
    }

    unsigned char header[64] = {'Q', 'X', 'I', 'S', 'A', '1'};
    const uint64_t size = meta->image_size;
    std::memcpy(header + 8, &size, 8);
    std::memcpy(header + 16, Runtime::sha256(image.data(), image.size()).data(), 32);
    const uint32_t count = uint32_t(sites.size());
    std::memcpy(header + 48, &count, 4);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(header, 1, 64, out) != 64 ||
        std::fwrite(sites.data(), sizeof(isa_site), sites.size(), out) != sites.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("sites: %u (jump %u, relocated %u, breakpoint %u, none %u)\n", count, counts[0], counts[1],
                counts[2], counts[3]);
    return 0;
}
