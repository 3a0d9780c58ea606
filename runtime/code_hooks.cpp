/*
 * Finds places in the game image by byte pattern and provides the pieces for diverting code there:
 * pages for stubs, relative distances, the jump itself and a small machine code writer. The usual
 * order is to find and check a site, fill a page, publish it, test the distance and write the jump
 * last. Searches report failure as -1, while hook_write_jump and the writer check nothing and rely
 * on their caller.
 */
#include "runtime/code_hooks.h"

#include <cstring>

#include "platform/memory.h"
#include "runtime/loader.h"
#include "runtime/runtime_core.h"

uint32_t hook_pages_used = 0;

namespace {

constexpr int max_tokens = 64;

// Only lowercase digits count, so a pattern with uppercase hex is invalid as a whole.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The pattern's byte values (-1 for a wildcard); the count, or -1 when the text is invalid.
int parse_pattern(const char* text, int (&values)[max_tokens]) {
    int count = 0;
    for (const char* p = text;;) {
        while (*p == ' ') ++p;
        // The end is tested before the limit, so a pattern of exactly 64 tokens is still accepted.
        if (*p == '\0') return count;
        if (count == max_tokens) return -1;
        const char a = p[0];
        const char b = a ? p[1] : '\0';
        if (a == '?' && b == '?') {
            values[count++] = -1;
        } else {
            const int high = hex_digit(a), low = hex_digit(b);
            if (high < 0 || low < 0) return -1;
            values[count++] = high * 16 + low;
        }
        p += 2;
    }
}

}  // namespace

// Returns the image offset of the match plus the anchor, or -1 when the pattern is invalid, absent
// or found more than once. An ambiguous match is refused because the caller would patch the wrong
// place.
int64_t zeltor_signature_find(const unsigned char* base, uint64_t image_size, const hook_signature& signature) {
    if (!base || !signature.pattern) return -1;
    int values[max_tokens];
    const int count = parse_pattern(signature.pattern, values);
    if (count <= 0 || static_cast<uint64_t>(count) > image_size || signature.anchor >= static_cast<uint32_t>(count))
        return -1;

    // The needle is the longest run of fixed bytes (the leftmost of equal runs): the byte search skips most of the
    // image with it, and the rest of the pattern is compared only where it matched.
    int needle_start = 0, needle_length = 0;
    for (int i = 0; i < count;) {
        if (values[i] < 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < count && values[j] >= 0) ++j;
        if (j - i > needle_length) needle_start = i, needle_length = j - i;
        i = j;
    }
    if (needle_length == 0) return -1;
    unsigned char needle[max_tokens];
    for (int i = 0; i < needle_length; ++i) needle[i] = static_cast<unsigned char>(values[needle_start + i]);

    // Candidate needle positions: from needle_start up to where the whole pattern still fits.
    const uint64_t first = static_cast<uint64_t>(needle_start);
    // For 5 tokens with the needle at token 3 and an image of 100 bytes, the last needle position
    // is 100 - 5 + 3 = 98, a pattern start of 95. The size check above keeps the subtraction from
    // wrapping.
    const uint64_t last = image_size - static_cast<uint64_t>(count) + first;
    int64_t found = -1;
    const unsigned char* at = base + first;
    const unsigned char* const end = base + last + 1;
    while (at < end) {
        at = static_cast<const unsigned char*>(std::memchr(at, needle[0], static_cast<size_t>(end - at)));
        if (!at) break;
        if (std::memcmp(at, needle, static_cast<size_t>(needle_length)) == 0) {
            const unsigned char* start = at - first;
            bool match = true;
            for (int i = 0; i < count && match; ++i)
                match = values[i] < 0 || start[i] == static_cast<unsigned char>(values[i]);
            if (match) {
                if (found >= 0) return -1;
                found = static_cast<int64_t>(start - base) + signature.anchor;
            }
        }
        // Advances by one byte, so overlapping matches are seen too.
        ++at;
    }
    return found;
}

// True when the whole span lies in one segment; gaps between segments and spans across two fail.
// Sizes are compared before they are subtracted, so nothing wraps. With a segment at 0x1000 of
// size 0x100, a span of 10 fits up to site 0x10F6.
bool hook_span_in_segment(const hook_context& context, uint64_t site, uint64_t span) {
    if (span > context.image_size || context.image_size - span < site) return false;
    for (uint64_t i = 0; i < context.segment_count; ++i) {
        const boot_segment& s = context.segments[i];
        if (s.size >= span && s.offset <= site && site - s.offset <= s.size - span) return true;
    }
    return false;
}

// Stubs replay the displaced bytes from a constant, so the image must hold exactly those bytes.
// This also covers any the pattern left as wildcards.
bool hook_site_valid(const hook_context& context, int64_t site, const unsigned char* expected, uint64_t span) {
    if (site < 0 || !hook_span_in_segment(context, static_cast<uint64_t>(site), span)) return false;
    return std::memcmp(image + site, expected, span) == 0;
}

int64_t hook_find_site(const hook_context& context, const hook_signature& signature, const unsigned char* expected,
                       uint64_t span) {
    const int64_t site = zeltor_signature_find(image, context.image_size, signature);
    return hook_site_valid(context, site, expected, span) ? site : -1;
}

// Each call hands out a whole page, since protection is set per page. The reserved pages go first.
unsigned char* hook_page() {
    const size_t page = platform::page_size();
    if (hook_pages && hook_pages_used < hook_page_count) return hook_pages + page * hook_pages_used++;
    // The loader's allocation: low memory first (within reach of the image), then anywhere, else the process ends.
    return static_cast<unsigned char*>(allocate(page));
}

void hook_publish(unsigned char* page) {
    protect(page, platform::page_size(), boot_segment_execute | boot_segment_read);
}

// `next` is the address after the instruction, from which x86 counts. From 0x5000 to 0x4FF0 the
// offset is -16. On failure `offset` is not written.
bool hook_rel32(uintptr_t next, uintptr_t target, int32_t* offset) {
    const int64_t delta = static_cast<int64_t>(target - next);
    if (delta < INT32_MIN || delta > INT32_MAX) return false;
    *offset = static_cast<int32_t>(delta);
    return true;
}

// `span` must be at least 5 and cover whole instructions, and the caller must have tested the
// distance with hook_rel32. The nops overwrite the rest: a span of 10 gives a 5-byte jump and 5
// nops.
void hook_write_jump(unsigned char* site, uint64_t span, uintptr_t target) {
    int32_t offset = 0;
    hook_rel32(reinterpret_cast<uintptr_t>(site) + 5, target, &offset);
    site[0] = 0xE9;
    std::memcpy(site + 1, &offset, 4);
    std::memset(site + 5, 0x90, span - 5);
}

// The writer has no bound of its own, so the memory behind `at` must have room for the whole stub.
void stub_writer::copy(const unsigned char* source, size_t size) {
    std::memcpy(at, source, size);
    at += size;
}

void stub_writer::u32(uint32_t value) {
    std::memcpy(at, &value, 4);
    at += 4;
}

void stub_writer::u64(uint64_t value) {
    std::memcpy(at, &value, 8);
    at += 8;
}
