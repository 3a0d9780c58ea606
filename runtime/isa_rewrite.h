// The instruction-rewrite table ("QXISA1") for instruction sets the host processor lacks. Each site of a missing
// set becomes a jump to a stub of its own that calls the emulator (the stub may also carry the instruction after
// the site), or a breakpoint that the fault handler turns into the same call.
#pragma once

#include <cstddef>
#include <cstdint>

// One rewrite site, 64 bytes as the table file stores it.
struct isa_site {
    uint64_t offset;  // image offset of the instruction
    uint8_t length;   // 4 to 15
    uint8_t kind;     // 1 to 11, isa_kind
    uint8_t operand_size;  // 16, 32 or 64
    uint8_t form;          // isa_form
    uint8_t destination;   // register 0 to 15 in encoding order, 255 the memory operand
    uint8_t source;        // likewise
    uint8_t source2;       // register, 255 none
    uint8_t reserved15;    // 0 to 2
    uint8_t base;          // memory base register, 255 none
    uint8_t index;         // memory index register, 255 none
    uint8_t scale;         // 1, 2, 4 or 8; 0 only without an index
    uint8_t memory_flags;  // isa_memory_image_relative
    uint8_t unused20[4];
    int64_t displacement;
    uint8_t bytes[15];  // the site as the image holds it before rewriting
    uint8_t next_length;  // form 1: the instruction after the site
    uint8_t next_bytes[15];
    uint8_t unused63;
};
static_assert(sizeof(isa_site) == 64);

enum isa_kind : uint8_t {
    isa_movbe_load = 1,
    isa_movbe_store = 2,
    isa_lzcnt = 3,
    isa_tzcnt = 4,
    isa_andn = 5,
    isa_bextr = 6,
    isa_blsi = 7,
    isa_blsmsk = 8,
    isa_blsr = 9,
    isa_vcvtph2ps = 10,
    isa_vcvtps2ph = 11,
};

enum isa_form : uint8_t {
    isa_form_jump = 0,       // length at least 5: a jump to the stub
    isa_form_relocated = 1,  // length 4: the stub also runs the next instruction
    isa_form_breakpoint = 2, // length 4: int3
    isa_form_none = 3,       // cannot be rewritten
};

inline constexpr uint8_t isa_register_none = 255;
inline constexpr uint8_t isa_memory_image_relative = 1;

// The register frame the emulator works on: the flags, then the 16 general registers in encoding order (rax, rcx,
// rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15).
struct isa_frame {
    uint64_t flags;
    uint64_t registers[16];
};

inline constexpr uint64_t isa_flag_cf = 0x1, isa_flag_zf = 0x40, isa_flag_sf = 0x80, isa_flag_of = 0x800;

struct isa_table;

struct isa_rewrite_stats {
    unsigned rewritten, jump, relocated, breakpoint, skipped, cannot_emulate;
};

// The table in `path`, or nullptr (the reason is printed).
isa_table* isa_table_load(const char* path);
// The same over bytes in memory; `name` stands for the path in messages.
isa_table* isa_table_parse(const unsigned char* data, size_t size, const char* name);
void isa_table_free(isa_table* table);

uint32_t isa_table_sites(const isa_table* table);
const isa_site* isa_table_site(const isa_table* table, uint32_t index);
uint64_t isa_table_hits(const isa_table* table, uint32_t index);
// 256 bytes per site.
uint64_t isa_stub_area_size(const isa_table* table);
// 0 when the table belongs to this image (size and SHA-256 digest), 1 otherwise.
int isa_table_matches(const isa_table* table, const unsigned char* image, uint64_t image_size);

const char* isa_kind_name(unsigned kind);
// The set bit of the site's kind (1 MOVBE, 2 BMI1, 4 LZCNT, 8 F16C), 0 outside the kinds.
unsigned isa_site_set(const isa_site* site);
uint64_t isa_defined_flags(unsigned kind);

// Rewrites the sites of the sets in `mask` (all ones when forced). When any of them cannot be emulated nothing is
// changed and only that count is filled in. The table then serves the trap, the report and the fault path.
void isa_rewrite_apply(isa_rewrite_stats* stats, isa_table* table, unsigned char* image, unsigned char* stub_area,
                       unsigned mask);

// The table the trap and the fault path use: the last one rewriting was applied with.
isa_table* isa_rewrite_active();

// A breakpoint at `address`: 1 when it is a breakpoint site's, which was emulated on `frame`; `resume` is then where
// the thread goes on.
int isa_rewrite_trap(isa_table* table, uint64_t address, isa_frame* frame, uint64_t* resume);

// The site whose stub holds `address`, or -1.
int64_t isa_rewrite_site_of_stub(const isa_table* table, uint64_t address);

// "ISA: most executed sites:" and up to ten sites by hits, to `fd`; safe inside a signal handler.
void isa_rewrite_report(const isa_table* table, int fd);
// The same for the active table on standard output, as a runtime report.
void isa_report_hook();

// The emulator, called from stubs and from the trap. Touches only general registers: no vector, x87 or MXCSR state.
extern "C" void isa_emulate(const isa_site* site, isa_frame* frame);
// The base that image-relative memory operands are added to.
extern "C" void isa_emulate_set_image(uint64_t image_base);

// The site the calling thread is emulating and its frame, or nulls: lets the fault path report a fault of an
// emulated memory operand as the site's own.
struct isa_emulation {
    const isa_site* site;
    const isa_frame* frame;
};
extern "C" isa_emulation isa_emulation_current();
