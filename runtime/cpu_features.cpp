/*
 * Reads the processor's CPUID feature words and compares them with two tables: sets without which
 * start-up stops, and sets that can be missing because they have a rewrite kind. cpu_supported
 * feeds the live processor's words to cpu_check, which looks at the required table first and the
 * rewritable one only if nothing required is missing. The outcome is left in cpu_missing_sets and
 * in the caller's text buffer. Taking the words as an argument lets the checks run on made-up
 * processors too.
 */
#include "runtime/cpu_features.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/zeltorgpu.h"

// Zero can also mean that the check was switched off or that it failed, not just that nothing is
// missing.
unsigned cpu_missing_sets = 0;

namespace {

// word selects the entry of cpu_feature_words, bit the position inside it.
struct feature {
    const char* name;
    unsigned word;
    unsigned bit;
    unsigned mask;  // rewrite-kind bit; 0 for required sets
};

// Report order is table order.
constexpr feature required_sets[] = {
    {"SSE4.2", 0, 20, 0},
    {"POPCNT", 0, 23, 0},
    {"AVX", 0, 28, 0},
};

constexpr feature rewritable_sets[] = {
    {"MOVBE", 0, 22, cpu_set_movbe},
    {"F16C", 0, 29, cpu_set_f16c},
    {"BMI1", 1, 3, cpu_set_bmi1},
    {"LZCNT", 2, 5, cpu_set_lzcnt},
};

bool has(const cpu_feature_words& words, const feature& f) {
    return (words.word[f.word] >> f.bit) & 1;
}

// Appends "%s%s" (separator, name) without overflowing the buffer.
void append(char* buffer, size_t size, const char* name) {
    if (size == 0) return;
    size_t used = std::strlen(buffer);
    // Without room for one more character and the terminator the name is left out; a partly
    // fitting name is cut by snprintf.
    if (used + 1 >= size) return;
    std::snprintf(buffer + used, size - used, "%s%s", used ? ", " : "", name);
}

// The returned count and the mask cover every missing set even when the text is truncated. Bits
// are ORed into the mask, so the caller must clear it first.
template <size_t N>
unsigned collect_missing(const feature (&sets)[N], const cpu_feature_words& words, char* buffer, size_t size,
                         unsigned* mask) {
    if (size) buffer[0] = '\0';
    unsigned count = 0;
    for (const feature& f : sets) {
        if (has(words, f)) continue;
        ++count;
        *mask |= f.mask;
        append(buffer, size, f.name);
    }
    return count;
}

}  // namespace

cpu_feature_words cpu_read_feature_words(platform::cpuid_function query) {
    cpu_feature_words words{};
    const uint32_t max_leaf = query(0, 0).eax;
    // Words that cannot be read stay zero, so their sets count as missing.
    if (max_leaf == 0) return words;
    words.word[0] = query(1, 0).ecx;
    if (max_leaf >= 7) words.word[1] = query(7, 0).ebx;
    // The extended range reports its own highest leaf, so it is checked apart from max_leaf.
    if (query(0x80000000u, 0).eax > 0x80000000u) words.word[2] = query(0x80000001u, 0).ecx;
    return words;
}

int cpu_missing_fatal(const cpu_feature_words& words, char* buffer, size_t size) {
    unsigned unused = 0;
    return static_cast<int>(collect_missing(required_sets, words, buffer, size, &unused));
}

unsigned cpu_missing_rewritable(const cpu_feature_words& words, char* buffer, size_t size) {
    unsigned mask = 0;
    collect_missing(rewritable_sets, words, buffer, size, &mask);
    return mask;
}

int cpu_check(const cpu_feature_words& words, char* buffer, size_t size) {
    if (size) buffer[0] = '\0';
    cpu_missing_sets = 0;
    const char* check = zeltorgpu_switch("ZELTOR_CPU_CHECK");
    // Only the exact text "0" skips the check; the buffer is then empty and no rewriting is
    // requested.
    if (check && std::strcmp(check, "0") == 0) return 1;
    if (cpu_missing_fatal(words, buffer, size) > 0) {
        std::printf("STOP: this CPU lacks instruction sets the game's code uses: %s (Intel Sandy Bridge 2011 or newer, "
                    "or AMD FX or newer, is needed)\n",
                    buffer);
        return 0;
    }
    cpu_missing_sets = cpu_missing_rewritable(words, buffer, size);
    return 1;
}

int cpu_supported(char* buffer) {
    return cpu_check(cpu_read_feature_words(), buffer, cpu_list_size);
}
