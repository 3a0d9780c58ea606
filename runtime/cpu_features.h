// Which of the console's instruction sets the host processor lacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

// CPUID leaf 1 ECX, leaf 7.0 EBX, leaf 0x80000001 ECX.
struct cpu_feature_words {
    uint32_t word[3];
};

// Rewritable sets, as bits of the instruction-rewrite kinds.
enum : unsigned {
    cpu_set_movbe = 1,
    cpu_set_bmi1 = 2,
    cpu_set_lzcnt = 4,
    cpu_set_f16c = 8,
};

constexpr size_t cpu_list_size = 128;

// Mask of the rewritable sets this processor lacks, set by cpu_supported.
extern unsigned cpu_missing_sets;

cpu_feature_words cpu_read_feature_words(platform::cpuid_function query = platform::cpuid);

// Number of missing required sets; their names, joined by ", ", in the buffer.
int cpu_missing_fatal(const cpu_feature_words& words, char* buffer, size_t size);

// Mask of missing rewritable sets; their names in the buffer.
unsigned cpu_missing_rewritable(const cpu_feature_words& words, char* buffer, size_t size);

// The start-up check over given feature words: honours ZELTOR_CPU_CHECK=0, prints the stop line when a
// required set is missing (returns 0), otherwise records cpu_missing_sets and lists them in the buffer (returns 1).
int cpu_check(const cpu_feature_words& words, char* buffer, size_t size);

// cpu_check over this processor; the buffer holds cpu_list_size bytes.
int cpu_supported(char* buffer);
