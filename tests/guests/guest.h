/* Support for the test guests: freestanding C programs that the packer turns into boot files.
 *
 * A guest is built two ways from the same source:
 *  - as a console image (the default): position-independent, no libc, every outside symbol an import
 *    listed in imports.list and linked against the generated stub library;
 *  - as an ordinary Linux program (ZELTOR_NATIVE defined), linked against host_shim.c and libc, so that
 *    its output and exit status serve as the expected result of a booted run.
 *
 * Rules for guest code:
 *  - Call outside code only through imports declared with ZELTOR_IMPORT_FUNC / ZELTOR_IMPORT_DATA.
 *  - Never touch a __thread variable directly: gcc may load the thread pointer into any register, and
 *    the preparation step only understands `mov %fs:0,%rax`. Define TLS variables with ZELTOR_TLS and
 *    reach them through ZELTOR_TLS_ADDR.
 *  - The entry point is `void _start(void* args, void (*exit_cb)(void))`; it never returns and ends
 *    with the imported exit.
 *  - Images packed as version 3 or later need `int module_init(unsigned long, void*)` and one
 *    ZELTOR_PROCPARAM.
 *  - A guest that must print where the runtime binds no sceKernelWrite defines ZELTOR_GUEST_RAW_WRITE
 *    before including this header (see below).
 */
#ifndef ZELTOR_TEST_GUEST_H
#define ZELTOR_TEST_GUEST_H

#include <stddef.h>
#include <stdint.h>

#define ZELTOR_IMPORT_FUNC(ret, name, params) extern __attribute__((visibility("default"))) ret name params
#define ZELTOR_IMPORT_DATA(type, name) extern __attribute__((visibility("default"))) type name

/* The native build links against crt1.o, which owns _start; the guest's entry takes another name there
 * and host_shim.c calls it. */
#ifdef ZELTOR_NATIVE
#define _start zeltor_guest_start
#endif

/* The console's argument block handed to the entry: {1, "/app0/eboot.bin", 0}. */
struct zeltor_entry_args {
    uint64_t argc;
    const char* argv[2];
};

ZELTOR_IMPORT_FUNC(int64_t, sceKernelWrite, (int fd, const void* data, uint64_t size));
ZELTOR_IMPORT_FUNC(void, exit, (int status)) __attribute__((noreturn));

/* The console kernel's error codes, as its calls return them: 0x80020000 plus the errno. */
#define EPERM 0x80020001u
#define ENOENT 0x80020002u
#define ESRCH 0x80020003u
#define EIO 0x80020005u
#define EDEADLK 0x8002000Bu
#define ENOMEM 0x8002000Cu
#define EACCES 0x8002000Du
#define EFAULT 0x8002000Eu
#define EBUSY 0x80020010u
#define EINVAL 0x80020016u
#define EAGAIN 0x80020023u
#define ETIMEDOUT 0x8002003Cu

/* Native fallbacks for imports: the packer records each native_fn_<import> / native_data_<import> as a
 * native binding of that import. The native build has no runtime behind the import, so the import's
 * own name is made an alias of the fallback. */
#ifdef ZELTOR_NATIVE
#define ZELTOR_NATIVE_FUNC(ret, name, params)                                                        \
    ret native_fn_##name params;                                                                     \
    __attribute__((visibility("default"))) ret name params __attribute__((alias("native_fn_" #name))); \
    __attribute__((used, noinline)) ret native_fn_##name params
#define ZELTOR_NATIVE_DATA(type, name, dims)                                                      \
    extern type native_data_##name dims;                                                          \
    __attribute__((visibility("default"))) extern type name dims                                  \
        __attribute__((alias("native_data_" #name)));                                             \
    __attribute__((used)) type native_data_##name dims
#else
#define ZELTOR_NATIVE_FUNC(ret, name, params) __attribute__((used, noinline)) ret native_fn_##name params
#define ZELTOR_NATIVE_DATA(type, name, dims) __attribute__((used)) type native_data_##name dims
#endif

/* Test-guest device: a guest that prints carries its own sceKernelWrite as a native binding, the Linux
 * write system call issued straight from the image, which serves wherever the runtime's file module binds
 * none. The runtime uses native bindings only in native mode (version 3 or later, capabilities bit 0, no
 * --strict-imports). The native build keeps host_shim.c's sceKernelWrite. */
#if defined(ZELTOR_GUEST_RAW_WRITE) && !defined(ZELTOR_NATIVE)
ZELTOR_NATIVE_FUNC(int64_t, sceKernelWrite, (int fd, const void* data, uint64_t size)) {
    int64_t result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"((int64_t)1), "D"((int64_t)fd), "S"(data), "d"(size)
                     : "rcx", "r11", "memory");
    /* Linux answers -errno; the console's kernel calls answer 0x80020000 plus the errno. */
    return result < 0 ? (int64_t)(0x80020000u + (uint32_t)-result) : result;
}
#endif

/* The 64-byte process-parameter block the packer records: its size at +0, the SDK version at +16. */
struct zeltor_procparam_block {
    uint64_t size;
    uint32_t reserved0[2];
    uint32_t sdk_version;
    uint32_t reserved1[11];
};
_Static_assert(sizeof(struct zeltor_procparam_block) == 64, "procparam block is 64 bytes");
#define ZELTOR_PROCPARAM(sdk)                                                                     \
    __attribute__((used, aligned(16))) const struct zeltor_procparam_block zeltor_procparam = { \
        .size = sizeof(struct zeltor_procparam_block), .sdk_version = (sdk)}

/* A TLS variable reached only through ZELTOR_TLS_ADDR ("used": the compiler cannot see the asm use). */
#define ZELTOR_TLS(type, name) __attribute__((used)) static __thread type name

/* The thread pointer, loaded in the one form the preparation step rewrites. */
static inline __attribute__((always_inline)) char* zeltor_thread_pointer(void) {
    char* tp;
    __asm__("movq %%fs:0, %0" : "=a"(tp));
    return tp;
}

/* Address of a file-scope ZELTOR_TLS variable: local-exec offset from the thread pointer. */
#define ZELTOR_TLS_ADDR(name)                                                    \
    ({                                                                           \
        __typeof__(name)* zeltor_tls_addr_;                                      \
        __asm__("movq %%fs:0, %0\n\tleaq " #name "@tpoff(%0), %0" : "=a"(zeltor_tls_addr_)); \
        zeltor_tls_addr_;                                                        \
    })

/* Freestanding helpers. */
static inline uint64_t guest_strlen(const char* s) {
    uint64_t n = 0;
    while (s[n] != 0) n++;
    return n;
}

static inline void guest_puts(const char* s) { sceKernelWrite(1, s, guest_strlen(s)); }

/* A line built on the caller's stack and written with one call, so that what other threads print (the host's
 * own threads among them) never lands inside it. Text beyond the buffer is cut. */
struct guest_line {
    uint64_t length;
    char text[248];
};

static inline void guest_line_add(struct guest_line* line, const char* s) {
    while (*s != 0 && line->length < sizeof(line->text) - 1) line->text[line->length++] = *s++;
}

static inline void guest_line_add_u64(struct guest_line* line, uint64_t v) {
    char digits[24];
    int pos = (int)sizeof(digits);
    digits[--pos] = 0;
    do {
        digits[--pos] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    guest_line_add(line, digits + pos);
}

static inline void guest_line_add_hex(struct guest_line* line, uint64_t v) {
    char digits[19];
    digits[0] = '0';
    digits[1] = 'x';
    for (int i = 0; i < 16; i++) digits[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xF];
    digits[18] = 0;
    guest_line_add(line, digits);
}

/* Decimal text of v; the local buffer makes this a stack-protected function. */
static __attribute__((noinline, unused)) void guest_put_u64(uint64_t v) {
    struct guest_line text;
    text.length = 0;
    guest_line_add_u64(&text, v);
    sceKernelWrite(1, text.text, text.length);
}

static __attribute__((noinline, unused)) void guest_put_hex(uint64_t v) {
    struct guest_line text;
    text.length = 0;
    guest_line_add_hex(&text, v);
    sceKernelWrite(1, text.text, text.length);
}

static inline void guest_line_write(struct guest_line* line) {
    line->text[line->length++] = '\n';
    sceKernelWrite(1, line->text, line->length);
}

/* One line "<a><b><c>\n". */
static __attribute__((noinline, unused)) void guest_put_line(const char* a, const char* b, const char* c) {
    struct guest_line line;
    line.length = 0;
    guest_line_add(&line, a);
    guest_line_add(&line, b);
    guest_line_add(&line, c);
    guest_line_write(&line);
}

/* One checked value per line: "<prefix>: <label> <got>", then " FAILED, want <want>" when they differ. Returns 1
 * for a mismatch, so a guest can count its failures. */
static __attribute__((noinline, unused)) int guest_check(const char* prefix, const char* label, uint64_t got,
                                                         uint64_t want) {
    struct guest_line line;
    line.length = 0;
    guest_line_add(&line, prefix);
    guest_line_add(&line, ": ");
    guest_line_add(&line, label);
    guest_line_add(&line, " ");
    guest_line_add_hex(&line, got);
    if (got != want) {
        guest_line_add(&line, " FAILED, want ");
        guest_line_add_hex(&line, want);
    }
    guest_line_write(&line);
    return got != want;
}

/* One line "<prefix><label> <v>\n". */
static __attribute__((noinline, unused)) void guest_put_prefixed_field(const char* prefix, const char* label,
                                                                       uint64_t v) {
    struct guest_line line;
    line.length = 0;
    guest_line_add(&line, prefix);
    guest_line_add(&line, label);
    guest_line_add(&line, " ");
    guest_line_add_u64(&line, v);
    guest_line_write(&line);
}

/* One line "label value\n". */
static __attribute__((unused)) void guest_put_field(const char* label, uint64_t v) {
    guest_put_prefixed_field("", label, v);
}

#endif
