/* Modules the game loads by name, linked into the image: packed as version 6 with the alpha_* functions as
 * "/app0/sce_module/libalpha.prx" and the beta_* functions as "libbeta.prx". Each case prints
 * "modules: <label> <value>" and counts as failed when the value is not the console's (" FAILED, want <value>").
 * The names listed in ZELTOR_STATIC_MODULES depend on the run's environment: their lines print the value only.
 * After "modules: <n> failed" the guest asks for load flags the runtime does not take, which stops the process.
 *
 * Console-specific: no native build. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(int32_t, sceKernelLoadStartModule,
                   (const char* name, uint64_t argument_size, const void* arguments, uint32_t flags,
                    const void* options, int32_t* result));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelStopUnloadModule,
                   (int32_t handle, uint64_t argument_size, const void* arguments, uint32_t flags,
                    const void* options, int32_t* result));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelDlsym, (int32_t handle, const char* name, void** address));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

__attribute__((noinline, used)) uint64_t alpha_add(uint64_t a, uint64_t b) { return a + b; }
__attribute__((noinline, used)) uint64_t alpha_mul(uint64_t a, uint64_t b) { return a * b; }
__attribute__((noinline, used)) uint64_t beta_square(uint64_t a, uint64_t b) { return a * a + b; }
__attribute__((noinline, used)) uint64_t beta_negate(uint64_t a, uint64_t b) { return b - a; }

static int failed;

static void check(const char* label, uint64_t got, uint64_t want) { failed += guest_check("modules", label, got, want); }

static uint32_t load(const char* name) {
    int32_t result = 77;
    const uint32_t handle = (uint32_t)sceKernelLoadStartModule(name, 0, 0, 0, 0, &result);
    /* The module's start result is stored only on success. */
    if (result != ((handle & 0x80000000u) ? 77 : 0)) check("start result", (uint64_t)result, 0);
    return handle;
}

static uint32_t unload(int32_t handle) {
    int32_t result = 77;
    const uint32_t status = (uint32_t)sceKernelStopUnloadModule(handle, 0, 0, 0, 0, &result);
    if (result != (status ? 77 : 0)) check("stop result", (uint64_t)result, 0);
    return status;
}

struct load_case {
    const char* name;
    uint32_t handle;
};

static const struct load_case load_cases[] = {
    {"/app0/sce_module/libalpha.prx", 0x100},
    {"libalpha.prx", 0x100},
    {"/app0/libalpha.prx", 0x100},
    {"/app0/other/libalpha.prx", ENOENT},
    {"sce_module/libalpha.prx", ENOENT},
    {"/data/libalpha.prx", ENOENT},
    {"libALPHA.prx", ENOENT},
    {"libbeta.prx", 0x101},
    {"/app0/libbeta.prx", 0x101},
    {"/app0/sce_module/libbeta.prx", ENOENT},
};

static const char* const static_names[] = {"/system/common/lib/libSceFios2.sprx", "/app0/sce_module/libc.prx",
                                           "libc.prx"};

struct unload_case {
    int32_t handle;
    uint32_t status;
};

/* After the loads above: libalpha.prx three times, libbeta.prx twice. */
static const struct unload_case unload_cases[] = {
    {0x100, 0},      {0x100, 0},      {0x100, 0}, {0x100, ESRCH}, {0x101, 0},
    {0x101, 0},      {0x101, ESRCH},  {0x102, ESRCH}, {0xFF, ESRCH},  {0x1000, 0},
    {0x1001, 0},     {0x1001, 0},     {0x103F, 0}, {0x1040, ESRCH}, {-1, ESRCH},
};

typedef uint64_t (*export_fn)(uint64_t, uint64_t);

struct dlsym_case {
    int32_t handle;
    const char* name;
    export_fn want;
};

static const struct dlsym_case dlsym_cases[] = {
    {0x100, "add", alpha_add},
    {0x100, "mul", alpha_mul},
    {0x101, "square", beta_square},
    {0x101, "YS264-nYHmE", beta_negate}, /* the NID of "negate" */
    {0x100, "3+-0FaTzy1I", alpha_add},   /* the NID of "add" */
};

struct dlsym_error {
    int32_t handle;
    const char* name;
    uint32_t status;
};

static const struct dlsym_error dlsym_errors[] = {
    {0x100, "square", ESRCH},      {0x100, "0CgeJ7OAD5w", ESRCH}, /* the NID of beta's "square" */
    {0x100, "abcdefghijk", ESRCH}, {0x100, "", ESRCH},
    {0x102, "add", ESRCH},         {0x1001, "add", ESRCH},
    {0xFF, "add", ESRCH},          {0x100, 0, EINVAL},
};

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    for (size_t i = 0; i < sizeof load_cases / sizeof load_cases[0]; i++)
        check(load_cases[i].name, load(load_cases[i].name), load_cases[i].handle);
    check("null name", (uint32_t)sceKernelLoadStartModule(0, 0, 0, 0, 0, 0), EFAULT);
    /* A null result pointer is left alone; the load still counts. */
    check("libbeta.prx without result", (uint32_t)sceKernelLoadStartModule("libbeta.prx", 0, 0, 0, 0, 0), 0x101);
    check("unload without result", (uint32_t)sceKernelStopUnloadModule(0x101, 0, 0, 0, 0, 0), 0);
    for (size_t i = 0; i < sizeof static_names / sizeof static_names[0]; i++) {
        struct guest_line line = {0, {0}};
        guest_line_add(&line, "modules: static ");
        guest_line_add(&line, static_names[i]);
        guest_line_add(&line, " ");
        guest_line_add_hex(&line, load(static_names[i]));
        guest_line_write(&line);
    }
    struct guest_line line = {0, {0}};
    guest_line_add(&line, "modules: static without result ");
    guest_line_add_hex(&line, (uint32_t)sceKernelLoadStartModule(static_names[1], 0, 0, 0, 0, 0));
    guest_line_write(&line);

    for (size_t i = 0; i < sizeof dlsym_cases / sizeof dlsym_cases[0]; i++) {
        void* address = 0;
        const uint32_t status = (uint32_t)sceKernelDlsym(dlsym_cases[i].handle, dlsym_cases[i].name, &address);
        check(dlsym_cases[i].name, status, 0);
        check("address", (uint64_t)address, (uint64_t)dlsym_cases[i].want);
        if (address) check("call", ((export_fn)address)(6, 100), dlsym_cases[i].want(6, 100));
    }
    for (size_t i = 0; i < sizeof dlsym_errors / sizeof dlsym_errors[0]; i++) {
        void* address = (void*)1;
        check(dlsym_errors[i].name ? dlsym_errors[i].name : "null symbol",
              (uint32_t)sceKernelDlsym(dlsym_errors[i].handle, dlsym_errors[i].name, &address),
              dlsym_errors[i].status);
        check("address untouched", (uint64_t)address, 1);
    }
    check("null address out", (uint32_t)sceKernelDlsym(0x100, "add", 0), EINVAL);

    for (size_t i = 0; i < sizeof unload_cases / sizeof unload_cases[0]; i++)
        check("unload", unload(unload_cases[i].handle), unload_cases[i].status);

    guest_put_prefixed_field("modules: ", "failed", (uint64_t)failed);
    sceKernelLoadStartModule("libalpha.prx", 0, 0, 1, 0, 0);
    guest_puts("modules: load with flags returned\n");
    exit(99);
}
