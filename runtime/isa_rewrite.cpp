/*
 * Patches listed instructions in a loaded image so that isa_emulate carries them out. A table
 * comes from a file or from memory, and both ways pass through check_header and build_table, which
 * refuse malformed records. isa_table_matches then ties the table to one image, and
 * isa_rewrite_apply replaces the selected sites with a jump to a generated stub or with an int3.
 * Stubs call the emulator directly, while an int3 reaches it through isa_rewrite_trap; both count
 * hits in the table. Stubs hold raw addresses into the table, so it must outlive the patched code.
 */
#include "runtime/isa_rewrite.h"

#include <Zydis/Zydis.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/error.h"
#include "platform/signals.h"
#include "runtime/sha256.h"
#include "runtime/fault_text.h"

// Entry i of sites, entry i of hits and slot i of the stub area belong together. Sites are in
// strictly ascending offset order. Neither array may be reallocated once stubs exist, and
// stub_area is borrowed: freeing the table does not free it.
struct isa_table {
    std::vector<isa_site> sites;
    std::unique_ptr<uint64_t[]> hits;  // the stubs increment these through their absolute addresses
    uint64_t image_size = 0;
    uint8_t digest[32] = {};
    // Zero until the table is applied; isa_rewrite_trap takes zero to mean that nothing is
    // patched.
    uint64_t image_base = 0;
    unsigned char* stub_area = nullptr;
};

namespace {

constexpr char magic[8] = {'Q', 'X', 'I', 'S', 'A', '1', 0, 0};
// In the header the image size is at 8, the digest at 16 to 47 and the site count at 48; records
// start at 64. They are copied straight into isa_site objects, so record_size has to equal the
// size of that type.
constexpr size_t header_size = 64, record_size = 64, stub_size = 256;
// At this limit the stub area is 256 MiB, still well inside the 2 GiB reach of a rel32 jump.
constexpr uint32_t max_sites = 0x100000;

isa_table* active_table = nullptr;

// "ISA: <text><path>", and ": <detail>" when there is one.
isa_table* refuse(const char* text, const char* path, const std::string& detail = "") {
    std::fprintf(stderr, "ISA: %s%s%s%s\n", text, path, detail.empty() ? "" : ": ", detail.c_str());
    return nullptr;
}

// "ISA: <text>: <path>", for the texts that do not end in the file's name.
isa_table* refuse_in(const char* text, const char* path) {
    std::fprintf(stderr, "ISA: %s: %s\n", text, path);
    return nullptr;
}

// The host's text for a failed stream's errno, or "" when the stream only ended.
std::string stream_error(FILE* file, int error) {
    return std::ferror(file) && error ? platform::error_text(error) : "";
}

// Assembled byte by byte, so the source needs no alignment: 78 56 34 12 gives 0x12345678.
uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t read_u64(const unsigned char* p) {
    return uint64_t(read_u32(p)) | uint64_t(read_u32(p + 4)) << 32;
}

// The emulator masks register numbers with 15, so an out-of-range number let through here would
// silently name another register.
bool register_field(uint8_t value) {
    return value <= 15 || value == isa_register_none;
}

// Later code indexes, copies and patches by these fields without checking them again, so whatever
// it relies on has to be refused here.
bool valid_record(const isa_site& s, uint64_t image_size) {
    if (s.length < 4 || s.length > 15 || s.next_length > 15) return false;
    if (s.kind < 1 || s.kind > 11 || s.form > isa_form_none) return false;
    if (!register_field(s.destination) || !register_field(s.source) || !register_field(s.source2)) return false;
    if (!register_field(s.base) || !register_field(s.index) || s.reserved15 > 2) return false;
    const bool scale_ok = s.scale == 1 || s.scale == 2 || s.scale == 4 || s.scale == 8;
    // A scale of 0 is accepted only without an index register, where the emulator does not use it.
    if (!scale_ok && !(s.scale == 0 && s.index == isa_register_none)) return false;
    if (s.kind <= isa_blsr && s.operand_size != 16 && s.operand_size != 32 && s.operand_size != 64) return false;
    uint64_t total = s.length;
    // The jump that replaces the site takes five bytes: E9 and a 32-bit displacement.
    if (s.form == isa_form_jump && s.length < 5) return false;
    // A four-byte site is one byte short for the jump, so the following instruction is moved into
    // the stub and its bytes are overwritten too.
    if (s.form == isa_form_relocated) {
        if (s.length != 4 || s.next_length == 0) return false;
        total += s.next_length;
    }
    if (s.form == isa_form_breakpoint && s.length != 4) return false;
    // Written as a subtraction so that a huge offset cannot wrap around. With an image of 0x1000
    // bytes, a 5-byte site at 0xFFE is refused because only 2 bytes remain.
    return s.offset <= image_size && total <= image_size - s.offset;
}

// A stub runs the instruction after a relocated site at another address, so that instruction must not depend on
// where it lies: a RIP-relative operand or a relative branch would go elsewhere.
bool position_independent(const uint8_t* bytes, uint8_t length) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisDecodedInstruction instruction;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, bytes, length, &instruction))) return false;
    // The decoded length must equal the recorded one, otherwise the stub would copy a partial
    // instruction or bytes of another one. Bytes that do not decode count as dependent too.
    return instruction.length == length && !(instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE);
}

// Slots are fixed by site index, so site 3 is at +0x300 even if earlier sites have no stub;
// isa_rewrite_site_of_stub relies on this to go back from an address to a site.
uint64_t stub_address(const isa_table* table, size_t index) {
    return reinterpret_cast<uintptr_t>(table->stub_area) + stub_size * index;
}

// ---- Stubs -------------------------------------------------------------------------------------------------------

struct code {
    // The spare 32 bytes give room past the slot size, because build_stub compares the size only
    // after emitting everything.
    uint8_t bytes[stub_size + 32];
    size_t size = 0;
    void put(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list) bytes[size++] = b;
    }
    void put64(uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes[size++] = uint8_t(value >> (8 * i));
    }
    void put32(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[size++] = uint8_t(value >> (8 * i));
    }
};

constexpr int reg_rsp = 4;

// mov [rsp + 8 * slot], reg (store) or mov reg, [rsp + 8 * slot] (load).
void frame_move(code& c, bool store, int reg, int slot) {
    // REX 4C selects r8 to r15, and the 0x24 byte makes rsp the base. The displacement is a signed
    // byte, enough for slot 15 at 120. Storing r9 in slot 9 gives 4C 89 4C 24 48.
    c.put({uint8_t(reg >= 8 ? 0x4C : 0x48), uint8_t(store ? 0x89 : 0x8B), uint8_t(0x44 | (reg & 7) << 3), 0x24,
           uint8_t(8 * slot)});
}

// The stub of a jump or relocated site: the frame is the flags word and the 16 registers on the guest's stack below
// its red zone; the emulator runs on a 16-byte aligned stack; the relocated instruction runs with the registers
// restored; then back to the code after the site.
bool build_stub(code& c, const isa_table* table, size_t index, uint64_t stub, uint64_t resume) {
    const isa_site& site = table->sites[index];
    // The 256 bytes are the 128-byte red zone plus 16 registers of 8 bytes. lea is used because
    // sub would change the guest's flags before they are saved.
    c.put({0x48, 0x8D, 0xA4, 0x24, 0x00, 0xFF, 0xFF, 0xFF});  // lea rsp, [rsp - 256]
    for (int r = 0; r < 16; ++r)
        if (r != reg_rsp) frame_move(c, true, r, r);
    // rax is free as scratch here, since the loop above has already stored it. The loop left out
    // slot 4 because rsp had moved by then.
    c.put({0x48, 0x8D, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00});  // lea rax, [rsp + 256]: the stack pointer at the site
    frame_move(c, true, 0, reg_rsp);
    // Pushed directly below the registers, which gives the frame its layout; only after this may
    // the stub alter flags, as inc and and do.
    c.put({0x9C});  // pushfq: the frame starts here
    c.put({0x48, 0xB8});  // mov rax, &hits[index]; inc qword [rax]
    c.put64(reinterpret_cast<uintptr_t>(&table->hits[index]));
    c.put({0x48, 0xFF, 0x00});
    // rbx is callee-saved in the System V convention, so it still holds the frame address after
    // the call; the guest's rbx is already in the frame.
    c.put({0x48, 0x89, 0xE3});  // mov rbx, rsp
    c.put({0x48, 0x83, 0xE4, 0xF0});  // and rsp, -16
    c.put({0x48, 0xBF});  // mov rdi, &site
    c.put64(reinterpret_cast<uintptr_t>(&site));
    c.put({0x48, 0x89, 0xDE});  // mov rsi, rbx
    // Called through an absolute address, since the emulator may lie outside rel32 reach of the
    // stub.
    c.put({0x48, 0xB8});  // mov rax, isa_emulate; call rax
    c.put64(reinterpret_cast<uintptr_t>(&isa_emulate));
    c.put({0xFF, 0xD0});
    c.put({0x48, 0x89, 0xDC});  // mov rsp, rbx
    // Loads the flags the emulator left in the frame. Only mov and lea follow in the restore, and
    // neither touches them.
    c.put({0x9D});  // popfq
    for (int r = 0; r < 16; ++r)
        if (r != reg_rsp) frame_move(c, false, r, r);
    c.put({0x48, 0x8D, 0xA4, 0x24, 0x00, 0x01, 0x00, 0x00});  // lea rsp, [rsp + 256]
    // Copied after the stack pointer is back, so that the moved instruction sees the guest's
    // registers, stack and flags as it would in place.
    if (site.form == isa_form_relocated)
        for (int i = 0; i < site.next_length; ++i) c.put({site.next_bytes[i]});
    // A displacement counts from the end of the five-byte jump. With the stub at 0x10000, 229
    // bytes emitted and resume at 0x8005, it is 0x8005 - 0x100EA = -0x80E5.
    const int64_t back = int64_t(resume) - int64_t(stub + c.size + 5);
    if (back != int32_t(back)) return false;
    c.put({0xE9});
    c.put32(uint32_t(int32_t(back)));
    // The longest case, a 15-byte relocated instruction, comes to 249 bytes. On false the caller
    // has not yet touched the site.
    return c.size <= stub_size;
}

}  // namespace

// ---- Loading -------------------------------------------------------------------------------------------------------

namespace {

// Expects a header that check_header has accepted and count records behind it. The unique_ptr owns
// the table until release, so a refusal on the way frees it.
isa_table* build_table(const unsigned char* header, const unsigned char* records, uint32_t count, const char* name) {
    std::unique_ptr<isa_table> table(new (std::nothrow) isa_table);
    if (!table) return refuse_in("out of memory", name);
    try {
        table->sites.resize(count);
    } catch (const std::bad_alloc&) {
        return refuse_in("out of memory", name);
    }
    // The trailing parentheses zero the counters; an empty table still gets one element.
    table->hits.reset(new (std::nothrow) uint64_t[count ? count : 1]());
    if (!table->hits) return refuse_in("out of memory", name);
    table->image_size = read_u64(header + 8);
    std::memcpy(table->digest, header + 16, sizeof(table->digest));
    if (count) std::memcpy(table->sites.data(), records, size_t(count) * record_size);
    char text[64];
    for (uint32_t i = 0; i < count; ++i) {
        isa_site& site = table->sites[i];
        if (!valid_record(site, table->image_size)) {
            std::snprintf(text, sizeof(text), "invalid table record %u", i);
            return refuse_in(text, name);
        }
        // Strict order also rules out duplicate offsets; the binary search in isa_rewrite_trap
        // depends on it.
        if (i && site.offset <= table->sites[i - 1].offset) return refuse_in("table records are not sorted", name);
    }
    for (isa_site& site : table->sites) {
        if (site.form != isa_form_relocated || position_independent(site.next_bytes, site.next_length)) continue;
        std::fprintf(stderr, "ISA: site 0x%llx %s: next instruction depends on its address, int3 fallback\n",
                     static_cast<unsigned long long>(site.offset), isa_kind_name(site.kind));
        // An int3 overwrites only the site's first byte, so the next instruction stays where it is
        // and keeps its meaning.
        site.form = isa_form_breakpoint;
    }
    return table.release();
}

bool check_header(const unsigned char* header, uint64_t file_size, uint32_t* count, const char* name) {
    *count = read_u32(header + 48);
    if (*count > max_sites) return refuse_in("table has too many sites", name), false;
    // Computed in 64 bits; three sites need exactly 64 + 3 * 64 = 256 bytes, and trailing bytes
    // are refused as well.
    if (file_size != header_size + uint64_t(*count) * record_size)
        return refuse_in("table size does not match its site count", name), false;
    return true;
}

}  // namespace

isa_table* isa_table_parse(const unsigned char* data, size_t size, const char* name) {
    if (size < header_size || std::memcmp(data, magic, sizeof(magic)) != 0)
        return refuse("not a QXISA1 table: ", name);
    uint32_t count = 0;
    if (!check_header(data, size, &count, name)) return nullptr;
    return build_table(data, data + header_size, count, name);
}

isa_table* isa_table_load(const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return refuse("cannot open rewrite table ", path, platform::error_text(errno));
    unsigned char header[header_size];
    // Cleared so that an errno left by an earlier call is not reported as the reason for a short
    // read.
    errno = 0;
    if (std::fread(header, 1, header_size, file.get()) != header_size || std::memcmp(header, magic, sizeof(magic)))
        return refuse("not a QXISA1 table: ", path, stream_error(file.get(), errno));
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0) return refuse("cannot read table ", path, platform::error_text(errno));
    uint32_t count = 0;
    if (!check_header(header, static_cast<uint64_t>(status.st_size), &count, path)) return nullptr;
    // The size check above has already tied count to the real file length, so a forged count
    // cannot ask for a huge buffer. The extra byte keeps the allocation non-empty for zero sites.
    std::unique_ptr<unsigned char[]> records(new (std::nothrow) unsigned char[size_t(count) * record_size + 1]);
    if (!records) return refuse_in("out of memory", path);
    errno = 0;
    if (std::fread(records.get(), record_size, count, file.get()) != count)
        return refuse("cannot read table ", path, stream_error(file.get(), errno));
    return build_table(header, records.get(), count, path);
}

void isa_table_free(isa_table* table) {
    // Keeps the report hook from reading a deleted table. The image is not restored, so code
    // patched from this table must no longer run.
    if (active_table == table) active_table = nullptr;
    delete table;
}

uint32_t isa_table_sites(const isa_table* table) {
    return table ? uint32_t(table->sites.size()) : 0;
}

// The index is not checked and must be below isa_table_sites; the pointer lasts as long as the
// table.
const isa_site* isa_table_site(const isa_table* table, uint32_t index) {
    return &table->sites[index];
}

uint64_t isa_table_hits(const isa_table* table, uint32_t index) {
    return table->hits[index];
}

uint64_t isa_stub_area_size(const isa_table* table) {
    return stub_size * isa_table_sites(table);
}

// Returns 0 for a match and 1 otherwise. Call it before isa_rewrite_apply, because patching
// changes the bytes that are hashed.
int isa_table_matches(const isa_table* table, const unsigned char* image, uint64_t image_size) {
    if (image_size != table->image_size) return 1;
    const Runtime::Sha256Digest digest = Runtime::sha256(image, image_size);
    return std::memcmp(digest.data(), table->digest, sizeof(table->digest)) == 0 ? 0 : 1;
}

// ---- Kinds ---------------------------------------------------------------------------------------------------------

namespace {

struct kind_row {
    const char* name;
    unsigned set;
    uint64_t flags;
};
constexpr uint64_t bmi_flags = isa_flag_cf | isa_flag_zf | isa_flag_sf | isa_flag_of;
// Indexed by kind number, so the row order must follow the kinds. The second column is a bit for
// the caller's mask: 2 selects tzcnt together with andn, bextr and the bls group, 4 selects lzcnt
// alone.
constexpr kind_row kinds[] = {
    {"?", 0, 0},
    {"movbe", 1, 0},
    {"movbe", 1, 0},
    {"lzcnt", 4, isa_flag_cf | isa_flag_zf},
    {"tzcnt", 2, isa_flag_cf | isa_flag_zf},
    {"andn", 2, bmi_flags},
    {"bextr", 2, isa_flag_cf | isa_flag_zf | isa_flag_of},
    {"blsi", 2, bmi_flags},
    {"blsmsk", 2, bmi_flags},
    {"blsr", 2, bmi_flags},
    {"vcvtph2ps", 8, 0},
    {"vcvtps2ph", 8, 0},
};

const kind_row& kind_of(unsigned kind) {
    return kind < sizeof(kinds) / sizeof(kinds[0]) ? kinds[kind] : kinds[0];
}

}  // namespace

const char* isa_kind_name(unsigned kind) {
    return kind_of(kind).name;
}

unsigned isa_site_set(const isa_site* site) {
    return kind_of(site->kind).set;
}

// These must agree with the flags isa_emulate marks as defined for the same kind; bextr, for one,
// leaves SF out.
uint64_t isa_defined_flags(unsigned kind) {
    return kind_of(kind).flags;
}

// ---- Rewriting -----------------------------------------------------------------------------------------------------

void isa_rewrite_apply(isa_rewrite_stats* stats, isa_table* table, unsigned char* image, unsigned char* stub_area,
                       unsigned mask) {
    *stats = {};
    // The half-precision conversions have no emulation: their sites cannot be served either.
    for (const isa_site& site : table->sites)
        if ((isa_site_set(&site) & mask) && (site.form == isa_form_none || site.kind >= isa_vcvtph2ps))
            ++stats->cannot_emulate;
    // All or nothing: one selected site that cannot be served leaves the whole image untouched.
    if (stats->cannot_emulate) return;

    // Set before the loop because stub_address reads stub_area. The caller provides writable image
    // memory and at least isa_stub_area_size bytes for the stubs.
    table->image_base = reinterpret_cast<uintptr_t>(image);
    table->stub_area = stub_area;
    for (size_t i = 0; i < table->sites.size(); ++i) {
        isa_site& site = table->sites[i];
        if (!(isa_site_set(&site) & mask)) continue;
        const unsigned long long offset = site.offset;
        unsigned char* at = image + site.offset;
        // The recorded operands describe these exact bytes, so a site that differs is left alone.
        if (std::memcmp(at, site.bytes, site.length) != 0) {
            std::fprintf(stderr, "ISA: site 0x%llx %s skipped: bytes changed\n", offset, isa_kind_name(site.kind));
            ++stats->skipped;
            continue;
        }
        if (site.form == isa_form_relocated && std::memcmp(at + site.length, site.next_bytes, site.next_length)) {
            std::fprintf(stderr, "ISA: site 0x%llx %s: next instruction changed, int3 fallback\n", offset,
                         isa_kind_name(site.kind));
            // Stored in the table, not only used here, because isa_rewrite_trap accepts breakpoint
            // sites only.
            site.form = isa_form_breakpoint;
        }
        if (site.form == isa_form_breakpoint) {
            at[0] = 0xCC;
            ++stats->rewritten;
            ++stats->breakpoint;
            continue;
        }
        const uint64_t stub = stub_address(table, i);
        // The displacement counts from the end of the jump: a site at 0x400000 with its stub at
        // 0x500000 gets 0xFFFFB.
        const uint64_t from = reinterpret_cast<uintptr_t>(at) + 5;
        const int64_t there = int64_t(stub) - int64_t(from);
        const size_t span = site.length + (site.form == isa_form_relocated ? site.next_length : 0);
        if (there != int32_t(there)) {
            std::fprintf(stderr, "ISA: site 0x%llx out of rel32 range\n", offset);
            ++stats->skipped;
            continue;
        }
        code c;
        if (!build_stub(c, table, i, stub, reinterpret_cast<uintptr_t>(at) + span)) {
            std::fprintf(stderr, "ISA: stub for site 0x%llx exceeds 256 bytes, site skipped\n", offset);
            ++stats->skipped;
            continue;
        }
        // The stub is written before the jump that leads to it, so a failure above leaves the
        // site's original bytes in place.
        std::memcpy(stub_area + stub_size * i, c.bytes, c.size);
        at[0] = 0xE9;
        const int32_t rel = int32_t(there);
        std::memcpy(at + 1, &rel, 4);
        // Pads what is left of the overwritten instructions with nop: a 4-byte site and a 3-byte
        // neighbour leave 2 bytes. The record checks guarantee a span of at least 5, so the length
        // cannot wrap.
        std::memset(at + 5, 0x90, span - 5);
        ++stats->rewritten;
        ++(site.form == isa_form_jump ? stats->jump : stats->relocated);
    }
    // The emulator adds this base to image-relative operands, so patched code must not run before
    // this point.
    isa_emulate_set_image(table->image_base);
    active_table = table;
}

isa_table* isa_rewrite_active() {
    return active_table;
}

// Takes the address of the int3 byte itself, not the one after it. Returning 0 means the trap is
// not ours, with frame and resume unchanged.
int isa_rewrite_trap(isa_table* table, uint64_t address, isa_frame* frame, uint64_t* resume) {
    if (!table || !table->image_base || address < table->image_base) return 0;
    const uint64_t offset = address - table->image_base;
    // Finds the first site at or after the offset. For offsets 10, 20, 30 and a wanted 20, the
    // range narrows from 0..3 to 0..1 and ends at index 1.
    size_t low = 0, high = table->sites.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (table->sites[mid].offset < offset)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == table->sites.size()) return 0;
    const isa_site& site = table->sites[low];
    if (site.offset != offset || site.form != isa_form_breakpoint) return 0;
    // A breakpoint site that the mask left out or that was skipped keeps its form but has no int3
    // written, so the byte itself decides.
    if (*reinterpret_cast<const unsigned char*>(address) != 0xCC) return 0;
    isa_emulate(&site, frame);
    // Counted after the emulation, so an operand that faults is not counted here; a stub counts
    // before it calls.
    ++table->hits[low];
    *resume = address + site.length;
    return 1;
}

// Maps any address inside a slot to its site index, so +0x310 gives 3, and returns -1 outside the
// area.
int64_t isa_rewrite_site_of_stub(const isa_table* table, uint64_t address) {
    if (!table || !table->stub_area) return -1;
    const uint64_t start = reinterpret_cast<uintptr_t>(table->stub_area);
    if (address < start || address - start >= isa_stub_area_size(table)) return -1;
    return int64_t((address - start) / stub_size);
}

// Ten passes for the ten hottest: no allocation, so that the fault report can print it.
void isa_rewrite_report(const isa_table* table, int fd) {
    if (!table) return;
    // The length is given by hand and has to follow any change to the text.
    platform::fault_write(fd, "ISA: most executed sites:\n", 26);
    // These remember the last printed row, which stands in for a sorted list. Hits of 5, 9, 5
    // print as index 1, then 0, then 2.
    uint64_t last_hits = ~uint64_t(0);
    size_t last_index = 0;
    bool first = true;
    for (int rank = 0; rank < 10; ++rank) {
        size_t best = table->sites.size();
        for (size_t i = 0; i < table->sites.size(); ++i) {
            const uint64_t h = table->hits[i];
            if (h == 0) continue;
            // After the last one printed in (hits descending, offset ascending) order.
            if (!first && (h > last_hits || (h == last_hits && i <= last_index))) continue;
            // Strictly greater, so on equal counts the lowest index wins, which is also the lowest
            // offset.
            if (best == table->sites.size() || h > table->hits[best]) best = i;
        }
        if (best == table->sites.size()) break;
        char line[96];
        fault_text t(line, sizeof(line));
        t.put("  0x").hex(table->sites[best].offset).put(' ').put(isa_kind_name(table->sites[best].kind)).put(' ');
        t.dec(table->hits[best]).put('\n');
        platform::fault_write(fd, t.out, t.length);
        last_hits = table->hits[best];
        last_index = best;
        first = false;
    }
}

void isa_report_hook() {
    // Descriptor 1 is standard output; with no active table nothing is printed.
    isa_rewrite_report(active_table, 1);
}
