/* Host calls made from a stack the guest owns, as fibers do: the top 4 KiB of a 64 KiB area serve as the stack,
 * the 60 KiB below it are filled with a pattern. The host procedures behind the calls (thread creation prints
 * through an unbuffered stream, which alone takes more than 8 KiB of stack) must run on the thread's host stack
 * and leave the pattern alone; with host stacks switched off (ZELTOR_HOST_STACK_KB=0) they run below the guest's
 * stack and the pattern check fails. A thread also ends with scePthreadExit while on such a stack. Every line it
 * prints begins with "host_stack: "; the exit status is the number of failed checks. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

typedef uint64_t (*entry_fn)(void*);
ZELTOR_IMPORT_FUNC(int, scePthreadCreate, (void** thread, void** attr, entry_fn entry, void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadJoin, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(void, scePthreadExit, (uint64_t value)) __attribute__((noreturn));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum { area_size = 64 * 1024, stack_part = 4 * 1024, pattern = 0xA5 };

/* uint64_t call_on_stack(void* top, entry_fn fn, void* arg): runs fn(arg) with the stack pointer at top. */
uint64_t call_on_stack(void* top, entry_fn fn, void* arg);
__asm__(".text\n"
        ".type call_on_stack, @function\n"
        "call_on_stack:\n"
        "    pushq %rbp\n"
        "    movq %rsp, %rbp\n"
        "    movq %rdi, %rsp\n"
        "    movq %rdx, %rdi\n"
        "    callq *%rsi\n"
        "    movq %rbp, %rsp\n"
        "    popq %rbp\n"
        "    ret\n"
        ".size call_on_stack, . - call_on_stack\n");

static _Alignas(16) unsigned char main_area[area_size];
static _Alignas(16) unsigned char thread_area[area_size];

static void fill(unsigned char* area) {
    for (int i = 0; i < area_size - stack_part; i++) area[i] = pattern;
}

static uint64_t damaged(const unsigned char* area) {
    uint64_t count = 0;
    for (int i = 0; i < area_size - stack_part; i++) count += area[i] != pattern;
    return count;
}

static uint64_t returns_arg(void* arg) { return (uint64_t)arg; }

static void* created;
static uint64_t create_on_small_stack(void* arg) {
    return (uint64_t)scePthreadCreate(&created, 0, returns_arg, arg, "from-small-stack");
}

static uint64_t exit_on_small_stack(void* arg) {
    scePthreadCreate(&created, 0, returns_arg, 0, "nested");
    scePthreadExit((uint64_t)arg);
}

static uint64_t moves_to_small_stack(void* arg) {
    fill(thread_area);
    call_on_stack(thread_area + area_size, exit_on_small_stack, arg);
    return 0;
}

static int check(const char* label, uint64_t got, uint64_t want) {
    guest_put_prefixed_field("host_stack: ", label, got);
    return got == want ? 0 : 1;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    fill(main_area);
    const uint64_t created_result = call_on_stack(main_area + area_size, create_on_small_stack, (void*)0x77);
    const uint64_t main_damage = damaged(main_area);
    int failed = check("create from a small stack", created_result, 0);
    failed += check("bytes below the small stack changed", main_damage, 0);
    uint64_t value = 0;
    failed += check("join", (uint64_t)scePthreadJoin(created, &value), 0);
    failed += check("value", value, 0x77);

    void* mover = 0;
    failed += check("create", (uint64_t)scePthreadCreate(&mover, 0, moves_to_small_stack, (void*)0xE417, "mover"), 0);
    failed += check("join", (uint64_t)scePthreadJoin(mover, &value), 0);
    failed += check("exit value from a small stack", value, 0xE417);
    failed += check("bytes below the thread's small stack changed", damaged(thread_area), 0);
    failed += check("join nested", (uint64_t)scePthreadJoin(created, &value), 0);
    guest_puts(failed == 0 ? "host_stack: all checks passed\n" : "host_stack: some checks failed\n");
    exit(failed);
}
