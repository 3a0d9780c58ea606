// Rounding sizes and addresses to pages, blocks and alignments.
#pragma once

#include <cstdint>

// `value` rounded up to a multiple of `unit` (any non-zero unit; for powers of two the compiler makes it a mask).
constexpr uint64_t round_up(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}
