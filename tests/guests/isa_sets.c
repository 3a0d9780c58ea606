/* MOVBE, LZCNT, TZCNT and BMI1 in loops, in register and memory forms and every operand width, with the flags they
 * define read back: the same lines whether the processor runs the instructions or the runtime emulates them. Every
 * line begins with "isa: ". */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

/* Runs 2000 rounds of bit-counting, BMI1 and byte-swapping instructions on generated values, folds
   the results into three running sums and prints each sum once at the end. The generator has one
   state that every call advances, and the sums depend on order, so adding, dropping or moving a
   step changes the printed values. */
ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* Must not start at zero: the shift and xor steps would then give zero for ever. */
static uint64_t state = 0x9E3779B97F4A7C15ull;

/* Sparse, dense, zero and one-bit values in turn. */
static uint64_t next_value(uint64_t i) {
    /* The state advances before the case is chosen, so a call that returns 0 still moves the
       sequence on. */
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    switch (i % 5) {
    case 0: return 0;
    /* The remainder keeps the shift within 0..63; a shift by 64 would be undefined. */
    case 1: return (uint64_t)1 << (state % 64);
    /* A bit survives only where three bits of the state are set together, which makes the value
       sparse. */
    case 2: return state & (state >> 3) & (state >> 7);
    default: return state;
    }
}

/* Both steps can be undone modulo 2^64, the multiplier being odd, so one differing value always
   changes the final sum. */
static uint64_t mix(uint64_t sum, uint64_t value) {
    return (sum ^ value) * 0x100000001B3ull;
}

static void line(const char* name, uint64_t value) {
    struct guest_line text;
    text.length = 0;
    guest_line_add(&text, "isa: ");
    guest_line_add(&text, name);
    guest_line_add(&text, " ");
    guest_line_add_hex(&text, value);
    guest_line_write(&text);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    uint64_t counts = 0, bmi = 0, swaps = 0;
    volatile uint64_t cell = 0;
    volatile uint32_t cell32 = 0;
    for (uint64_t i = 0; i < 2000; ++i) {
        const uint64_t x = next_value(i), y = next_value(i + 1);
        /* Only the two low bytes are ever written by the set instructions, so the zero start keeps
           the rest clear. A block that writes one byte carries the other over from an earlier
           block. */
        uint64_t r64, flags = 0;
        uint32_t r32;
        uint16_t r16;
        const uint32_t x32 = (uint32_t)x;
        const uint16_t x16 = (uint16_t)x;
        /* Zero counts as 64 with carry set and zero flag clear, which adds 64 + 256 = 320. A value
           with its top bit set counts 0 and sets only the zero flag. */
        __asm__ volatile("lzcnt %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r64), "+Q"(flags) : "r"(x) : "cc");
        counts = mix(counts, r64 + (flags << 8));
        __asm__ volatile("lzcnt %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r32), "+Q"(flags) : "r"(x32) : "cc");
        counts = mix(counts, r32 + (flags << 8));
        __asm__ volatile("lzcnt %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r16), "+Q"(flags) : "m"(x16) : "cc");
        counts = mix(counts, r16 + (flags << 8));
        __asm__ volatile("tzcnt %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r64), "+Q"(flags) : "m"(x) : "cc");
        counts = mix(counts, r64 + (flags << 8));
        __asm__ volatile("tzcnt %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r32), "+Q"(flags) : "r"(x32) : "cc");
        counts = mix(counts, r32 + (flags << 8));
        __asm__ volatile("tzcnt %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r16), "+Q"(flags) : "r"(x16) : "cc");
        counts = mix(counts, r16 + (flags << 8));

        /* Four-byte encodings: low registers, no displacement. */
        __asm__ volatile("lzcnt %%ecx, %%eax\n\tsetc %b1\n\tsetz %h1" : "=&a"(r32), "+Q"(flags) : "c"(x32) : "cc");
        counts = mix(counts, r32 + (flags << 8));
        /* The addition uses the result at once: an input of 8 gives 3 + 3 = 6, an input of 0 gives
           32 + 3 = 35. */
        __asm__ volatile("tzcnt %%edx, %%eax\n\tadd $3, %%eax" : "=&a"(r32) : "d"(x32) : "cc");
        counts = mix(counts, r32);

        __asm__ volatile("andn %2, %1, %0\n\tsets %b1" : "=&r"(r64), "+Q"(flags) : "r"(y), "r"(x) : "cc");
        bmi = mix(bmi, r64 + (flags << 8));
        __asm__ volatile("andn %2, %1, %0" : "=&r"(r32) : "r"((uint32_t)y), "r"(x32) : "cc");
        bmi = mix(bmi, r32);
        __asm__ volatile("bextr %2, %1, %0\n\tsetz %b1" : "=&r"(r64), "+Q"(flags) : "rm"(x), "r"(y) : "cc");
        bmi = mix(bmi, r64 + (flags << 8));
        /* Start and length are both y % 40: 5 gives control 0x505, five bits from bit 5. Values of
           32 to 39 start past the operand and give 0. */
        __asm__ volatile("bextr %2, %1, %0" : "=&r"(r32) : "m"(x32), "r"((uint32_t)(y % 40 | (y % 40) << 8)) : "cc");
        bmi = mix(bmi, r32);
        __asm__ volatile("blsi %2, %0\n\tsetc %b1\n\tsets %h1" : "=&r"(r64), "+Q"(flags) : "rm"(x) : "cc");
        bmi = mix(bmi, r64 + (flags << 8));
        __asm__ volatile("blsmsk %2, %0\n\tsetc %b1" : "=&r"(r32), "+Q"(flags) : "m"(x32) : "cc");
        bmi = mix(bmi, r32 + (flags << 8));
        /* A one-bit input gives zero with carry clear, a zero input gives zero with carry set;
           only the flags tell them apart. */
        __asm__ volatile("blsr %2, %0\n\tsetc %b1\n\tsetz %h1" : "=&r"(r64), "+Q"(flags) : "r"(x) : "cc");
        bmi = mix(bmi, r64 + (flags << 8));

        cell = x;
        /* The assembly sees only the address, so the memory clobber is what makes the store to
           cell happen first. Low bytes 0x11223344 load as 0x44332211 and become 0xBBCCDDEE. */
        __asm__ volatile("movbe (%%rdi), %%eax\n\tnot %%eax" : "=a"(r32) : "D"(&cell) : "memory");
        swaps = mix(swaps, r32);
        __asm__ volatile("movbe %%eax, (%%rdi)\n\tinc %%eax" : "+a"(r32) : "D"(&cell32) : "memory", "cc");
        swaps = mix(swaps, cell32 + r32);
        __asm__ volatile("movbe %1, %0" : "=r"(r64) : "m"(cell));
        swaps = mix(swaps, r64);
        __asm__ volatile("movbe %1, %0" : "=r"(r32) : "m"(x32));
        swaps = mix(swaps, r32);
        __asm__ volatile("movbe %1, %0" : "=r"(r16) : "m"(x16));
        swaps = mix(swaps, r16 | 0xAB0000);
        __asm__ volatile("movbe %1, %0" : "=m"(cell) : "r"(y));
        swaps = mix(swaps, cell);
        __asm__ volatile("movbe %1, %0" : "=m"(cell32) : "r"((uint32_t)y));
        swaps = mix(swaps, cell32);
    }
    line("counts", counts);
    line("bmi", bmi);
    line("swaps", swaps);
    exit(0);
}
