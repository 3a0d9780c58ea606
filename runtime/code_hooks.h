// Changing the game's code without symbols: byte patterns found by a search of the loaded image, sites checked
// against the bytes expected there, stubs written to hook pages beside the image, and sites redirected to them by
// 32-bit relative jumps, calls or data displacements. Everything here runs once on the main thread, before any game
// code, while the image is still writable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/boot_file.h"

// A byte pattern ("48 8b ?? 05": two lower-case hex digits or "??" per byte, blanks between, at most 64 bytes) and
// the offset inside it of the byte the search reports.
struct hook_signature {
    const char* pattern;
    uint32_t anchor;
};

// The image offset of the pattern's only match plus its anchor; -1 when the pattern is invalid or empty, longer
// than the image, all wildcards, its anchor is not inside it, or it matches nowhere or more than once.
int64_t zeltor_signature_find(const unsigned char* base, uint64_t image_size, const hook_signature& signature);

// What every install routine is given: the boot file's segments and the image size. The image base is `image`.
struct hook_context {
    const boot_segment* segments;
    uint64_t segment_count;
    uint64_t image_size;
};

// Some segment holds [site, site + span), and so does the image.
bool hook_span_in_segment(const hook_context& context, uint64_t site, uint64_t span);

// The site is a valid match (not -1), its span lies in a segment and the image, and its bytes equal `expected`.
bool hook_site_valid(const hook_context& context, int64_t site, const unsigned char* expected, uint64_t span);

// The signature's site when it passes hook_site_valid, else -1.
int64_t hook_find_site(const hook_context& context, const hook_signature& signature, const unsigned char* expected,
                       uint64_t span);

// Hook pages handed out so far from `hook_pages`.
extern uint32_t hook_pages_used;

// One read-write page for one hook's stubs or one data cell: the next reserved page, else low memory, else any
// memory. Never null; without memory the process ends ("VirtualAlloc failed").
unsigned char* hook_page();

// Makes a page of stubs execute-read and flushes it; a refused change ends the process ("VirtualProtect failed").
void hook_publish(unsigned char* page);

// target - next as a 32-bit offset; false when it does not fit.
bool hook_rel32(uintptr_t next, uintptr_t target, int32_t* offset);

// The site becomes a jump to `target` (checked to fit beforehand) followed by one-byte NOPs up to `span`.
void hook_write_jump(unsigned char* site, uint64_t span, uintptr_t target);

// Little machine-code writer for the stubs.
struct stub_writer {
    unsigned char* start;
    unsigned char* at;

    explicit stub_writer(unsigned char* memory) : start(memory), at(memory) {}
    void bytes(std::initializer_list<unsigned char> values) {
        for (unsigned char b : values) *at++ = b;
    }
    void copy(const unsigned char* source, size_t size);
    void u32(uint32_t value);
    void u64(uint64_t value);
    // mov rax, imm64
    void mov_rax(uint64_t value) {
        bytes({0x48, 0xB8});
        u64(value);
    }
    // jmp [rip + 0] followed by the absolute target.
    void jump_absolute(uintptr_t target) {
        bytes({0xFF, 0x25, 0, 0, 0, 0});
        u64(target);
    }
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(at); }
    size_t size() const { return static_cast<size_t>(at - start); }
};
