// Text built into a caller's buffer without the allocator or stdio, for reports written inside signal handlers: the
// interrupted thread may hold their locks. Output past the buffer is cut; the text stays terminated.
#pragma once

#include <cstddef>
#include <cstdint>

struct fault_text {
    char* out;
    size_t size;
    size_t length = 0;

    fault_text(char* buffer, size_t capacity) : out(buffer), size(capacity) {
        if (size) out[0] = 0;
    }
    fault_text& put(char c) {
        if (length + 1 < size) {
            out[length++] = c;
            out[length] = 0;
        }
        return *this;
    }
    fault_text& put(const char* s) {
        while (*s) put(*s++);
        return *this;
    }
    // Lower-case hexadecimal, zero-padded to `width` digits.
    fault_text& hex(uint64_t value, int width = 1) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value);
        for (int i = n; i < width; ++i) put('0');
        while (n) put(digits[--n]);
        return *this;
    }
    fault_text& dec(uint64_t value) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value);
        while (n) put(digits[--n]);
        return *this;
    }
    // As printf's %p writes it.
    fault_text& pointer(uint64_t value) {
        return value ? put("0x").hex(value) : put("(nil)");
    }
};
