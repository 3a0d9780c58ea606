/* Fibers, read-write locks, semaphores, event flags, clocks and sleeps as a game meets them: two fibers with
 * their own contexts handing arguments back and forth, one starting with the console's floating-point state and one
 * with that of its starter, imports called from a fiber's small context, then a few cases of each of the other calls
 * through their bound imports. Each case prints "sync: <label> <value>"; a failed case also prints
 * " FAILED, want <value>". The guest ends through _exit with the number of failed cases.
 *
 * Console-specific: no native build. Packed as version 5, so that its prints go through the raw write binding. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

/* Main's five case groups run in sequence on one thread, and each result goes through check, which
   adds misses to the shared counter that becomes the exit status. The fiber group must come before
   the lock group, because the console fiber takes fiber_lock and the lock group then destroys it.
   Control between the thread and its two fibers follows the numbers 1 to 8: each handover passes
   the next number and the receiving side checks it, so a wrong number shows which transfer went
   astray. */
struct fiber {
    uint64_t words[16];
} __attribute__((aligned(16)));

ZELTOR_IMPORT_FUNC(int32_t, _sceFiberInitializeImpl,
                   (struct fiber * fiber, const char* name, void (*entry)(uint64_t, uint64_t), uint64_t argument,
                    void* context, uint64_t size, const void* options, uint32_t build));
ZELTOR_IMPORT_FUNC(int32_t, sceFiberRun, (struct fiber * fiber, uint64_t argument, uint64_t* returned));
/* The resumed word is filled when the calling fiber next gets control, not when the target starts,
   so it must outlive the suspension; the callers here keep it in a local on their own context. */
ZELTOR_IMPORT_FUNC(int32_t, sceFiberSwitch, (struct fiber * fiber, uint64_t argument, uint64_t* resumed));
ZELTOR_IMPORT_FUNC(int32_t, sceFiberReturnToThread, (uint64_t argument, uint64_t* resumed));
ZELTOR_IMPORT_FUNC(int32_t, sceFiberFinalize, (struct fiber * fiber));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadRwlockInit, (uint64_t * lock, const uint64_t* attr, const char* name));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadRwlockDestroy, (uint64_t * lock));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadRwlockRdlock, (uint64_t * lock));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadRwlockWrlock, (uint64_t * lock));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadRwlockTrywrlock, (uint64_t * lock));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadRwlockUnlock, (uint64_t * lock));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelCreateSema,
                   (uint32_t * id, const char* name, uint32_t attr, int32_t initial, int32_t max, const void* opt));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelWaitSema, (uint32_t id, int32_t need, uint32_t* timeout));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelSignalSema, (uint32_t id, int32_t units));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelPollSema, (uint32_t id, int32_t need));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelDeleteSema, (uint32_t id));
ZELTOR_IMPORT_FUNC(int32_t, sem_init, (uint64_t * sem, int32_t shared, int32_t value));
ZELTOR_IMPORT_FUNC(int32_t, sem_destroy, (uint64_t * sem));
ZELTOR_IMPORT_FUNC(int32_t, sem_wait, (uint64_t * sem));
ZELTOR_IMPORT_FUNC(int32_t, sem_post, (uint64_t * sem));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelCreateEventFlag,
                   (uint64_t * flag, const char* name, uint32_t attr, uint64_t pattern, const void* opt));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelDeleteEventFlag, (uint64_t flag));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelSetEventFlag, (uint64_t flag, uint64_t bits));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelPollEventFlag, (uint64_t flag, uint64_t bits, uint32_t mode, uint64_t* result));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelWaitEventFlag,
                   (uint64_t flag, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelClockGettime, (int32_t id, int64_t* value));
ZELTOR_IMPORT_FUNC(int32_t, clock_gettime, (int32_t id, int64_t* value));
ZELTOR_IMPORT_FUNC(int32_t, nanosleep, (const int64_t* request, int64_t* remaining));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelUsleep, (uint32_t microseconds));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelGettimezone, (int32_t * zone));
ZELTOR_IMPORT_FUNC(int32_t, gettimeofday, (int64_t * now, int32_t* zone));
ZELTOR_IMPORT_FUNC(int32_t, getpid, (void));
ZELTOR_IMPORT_FUNC(int32_t*, __error, (void));
ZELTOR_IMPORT_FUNC(void, _exit, (int32_t status)) __attribute__((noreturn));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* A plain int is enough although the fibers update it too: they run on the thread that started
   them, one at a time. */
static int failed;

static void check(const char* label, uint64_t got, uint64_t want) {
    failed += guest_check("sync", label, got, want);
}

/* Going through uint32_t stops sign extension: an int32_t holding 0x80590003 would otherwise widen
   to 0xFFFFFFFF80590003 and never equal the wanted code. For the same reason -1 is compared as
   0xFFFFFFFF. */
static uint64_t code(int32_t result) { return (uint32_t)result; }

static uint32_t read_mxcsr(void) {
    uint32_t value;
    __asm__ volatile("stmxcsr %0" : "=m"(value));
    return value;
}

static uint16_t read_control(void) {
    uint16_t value;
    __asm__ volatile("fnstcw %0" : "=m"(value));
    return value;
}

/* Sets both floating-point units at once, since SSE rounding lives in MXCSR and x87 precision and
   rounding in the control word. The tests use values that differ from each other, so that a state
   kept by mistake can be told from the right one. */
static void load_fpu(uint32_t mxcsr, uint16_t control) {
    __asm__ volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(control));
}

/* ---- Fibers ---- */

static struct fiber console_fiber, thread_fiber;
/* This is the whole stack of console_entry and of the guest code it calls, check included, so
   large locals or deep calls there would overrun it. */
static unsigned char small_context[2048] __attribute__((aligned(16)));
static unsigned char large_context[65536] __attribute__((aligned(16)));
/* Never passed to the init call: the first write lock, made in console_entry, must accept the
   all-zero word. */
static uint64_t fiber_lock;

/* The first parameter is the argument given at initialization, the second the one given by the run
   that starts the fiber. Later runs do not enter here again; they continue after the call that
   gave up control. */
static void console_entry(uint64_t initial, uint64_t run) {
    check("console fiber initial argument", initial, 11);
    check("console fiber run argument", run, 1);
    /* The mask drops the six sticky exception flags, which any earlier arithmetic may have set.
       The rest, 0x9FC0, is 0x8000 flush to zero, 0x1F80 for all exceptions masked and 0x40
       denormals are zero. The starter had 0x7F80, so inheriting its state would fail here. */
    check("console fiber MXCSR", read_mxcsr() & ~0x3Fu, 0x9FC0);
    check("console fiber x87 control", read_control(), 0x37F);
    /* Imports from the fiber's small context run on the thread's host call stack. */
    check("getpid from a fiber", (uint64_t)getpid(), 1000);
    check("usleep from a fiber", code(sceKernelUsleep(100)), 0);
    int64_t now[2] = {0, 0};
    check("clock from a fiber", code(sceKernelClockGettime(4, now)), 0);
    check("rwlock from a fiber", code(scePthreadRwlockWrlock(&fiber_lock)), 0);
    check("rwlock unlock from a fiber", code(scePthreadRwlockUnlock(&fiber_lock)), 0);
    /* This one prints through the host's stdio, which needs more stack than the whole context: the switch below
     * checks that the context's bottom is intact. */
    uint32_t id = 0;
    check("semaphore from a fiber", code(sceKernelCreateSema(&id, "fiber", 0, 0, 1, 0)), 0);
    check("semaphore deleted from a fiber", code(sceKernelDeleteSema(id)), 0);
    /* The other fiber's build keeps the state of whoever starts it: this fiber's, changed here. */
    load_fpu(0x3F80, 0x07F);
    uint64_t resumed = 0;
    /* Thread_entry starts with 2 as its run argument and switches back with 3. Only then does this
       call return, with 3 in resumed. */
    check("switch to the thread-state fiber", code(sceFiberSwitch(&thread_fiber, 2, &resumed)), 0);
    check("console fiber resumed with", resumed, 3);
    check("console fiber's MXCSR back", read_mxcsr() & ~0x3Fu, 0x3F80);
    /* Ends the thread's first sceFiberRun with 4. The fiber stays suspended inside this call until
       the thread runs it again with 7. */
    check("return to thread", code(sceFiberReturnToThread(4, &resumed)), 0);
    check("console fiber run again with", resumed, 7);
    sceFiberReturnToThread(8, 0);
}

static void thread_entry(uint64_t initial, uint64_t run) {
    check("thread fiber initial argument", initial, 22);
    check("thread fiber run argument", run, 2);
    /* 0x3F80 is what console_entry loaded just before the switch, not the thread's 0x7F80, which
       shows that the state comes from the fiber that switched here. */
    check("thread fiber MXCSR", read_mxcsr() & ~0x3Fu, 0x3F80);
    check("thread fiber x87 control", read_control(), 0x07F);
    uint64_t resumed = 0;
    /* Leaves this fiber suspended while the console fiber returns to the thread. The thread's own
       run with 5 wakes it, so resumed gets 5 although the switch was made to the other fiber. */
    check("switch back", code(sceFiberSwitch(&console_fiber, 3, &resumed)), 0);
    check("thread fiber resumed with", resumed, 5);
    sceFiberReturnToThread(6, 0);
}

static void fibers(void) {
    /* The last argument sets the two fibers apart: with 0x4508101 the entry expects the console's
       floating-point state, with 0x3000000 below the state of its starter. */
    check("init console fiber",
          code(_sceFiberInitializeImpl(&console_fiber, "console", console_entry, 11, small_context,
                                       sizeof small_context, 0, 0x4508101)),
          0);
    check("init thread fiber",
          code(_sceFiberInitializeImpl(&thread_fiber, "thread", thread_entry, 22, large_context,
                                       sizeof large_context, 0, 0x3000000)),
          0);
    /* The refused call names the fiber that was just set up and its context. It must leave both as
       they were, or thread_entry would later see 0 instead of 22 as its initial argument. */
    check("a context of 256 bytes",
          code(_sceFiberInitializeImpl(&thread_fiber, "x", thread_entry, 0, large_context, 256, 0, 0)),
          0x80590003u);
    /* The thread's own state is saved and put back around the first run, so that the altered
       rounding and precision do not reach the later cases. */
    const uint32_t mxcsr = read_mxcsr();
    const uint16_t control = read_control();
    load_fpu(0x7F80, 0x27F);
    uint64_t returned = 0;
    /* The result is held and MXCSR read at once, before any check runs, so that the value seen is
       the one the fiber call left behind. */
    const int32_t first = sceFiberRun(&console_fiber, 1, &returned);
    const uint32_t thread_mxcsr = read_mxcsr();
    load_fpu(mxcsr, control);
    check("run console fiber", code(first), 0);
    check("returned", returned, 4);
    check("thread keeps its MXCSR", thread_mxcsr & ~0x3Fu, 0x7F80);
    /* Continues thread_entry after its switch; the fiber was never run by the thread before, only
       switched to. */
    check("run thread fiber", code(sceFiberRun(&thread_fiber, 5, &returned)), 0);
    check("returned", returned, 6);
    check("run console fiber again", code(sceFiberRun(&console_fiber, 7, &returned)), 0);
    check("returned", returned, 8);
    check("finalize", code(sceFiberFinalize(&console_fiber)), 0);
    /* Finalizing comes after the last return, and the same fiber must then be refused instead of
       continuing after its last call. */
    check("run finalized", code(sceFiberRun(&console_fiber, 0, 0)), 0x80590006u);
    check("finalize the other", code(sceFiberFinalize(&thread_fiber)), 0);
}

/* ---- The other calls ---- */

static void rwlocks(void) {
    uint64_t lock = 0;
    check("rwlock init", code(scePthreadRwlockInit(&lock, 0, "lock")), 0);
    check("rdlock", code(scePthreadRwlockRdlock(&lock)), 0);
    /* One thread may hold the read side twice. Each hold counts, hence the two unlocks before the
       destroy. */
    check("rdlock again", code(scePthreadRwlockRdlock(&lock)), 0);
    /* The caller is itself a reader, so waiting could never end: the blocking call must report
       EDEADLK, while the try form just says EBUSY. */
    check("wrlock while reading", code(scePthreadRwlockWrlock(&lock)), EDEADLK);
    check("trywrlock while reading", code(scePthreadRwlockTrywrlock(&lock)), EBUSY);
    check("unlock", code(scePthreadRwlockUnlock(&lock)), 0);
    check("unlock", code(scePthreadRwlockUnlock(&lock)), 0);
    check("destroy", code(scePthreadRwlockDestroy(&lock)), 0);
    /* A destroyed lock word is not the same as a fresh zero one: fiber_lock worked without init,
       but this word must be refused. */
    check("rdlock destroyed", code(scePthreadRwlockRdlock(&lock)), EINVAL);
    check("destroy the fibers' lock", code(scePthreadRwlockDestroy(&fiber_lock)), 0);
}

static void semaphores(void) {
    uint32_t id = 0;
    /* Starts at 1 with a maximum of 2. The wait takes it to 0, the signal of 2 fills it, and one
       more unit would make 3 and is refused. The poll for two then succeeds, which shows that the
       refused signal left the count at 2. */
    check("create sema", code(sceKernelCreateSema(&id, "sema", 0, 1, 2, 0)), 0);
    uint32_t timeout = 1000;
    check("wait sema", code(sceKernelWaitSema(id, 1, &timeout)), 0);
    check("poll empty sema", code(sceKernelPollSema(id, 1)), EBUSY);
    check("signal sema", code(sceKernelSignalSema(id, 2)), 0);
    check("signal past max", code(sceKernelSignalSema(id, 1)), EINVAL);
    check("poll two", code(sceKernelPollSema(id, 2)), 0);
    check("delete sema", code(sceKernelDeleteSema(id)), 0);
    check("poll deleted", code(sceKernelPollSema(id, 1)), ESRCH);
    uint64_t sem = 0;
    check("sem_init", code(sem_init(&sem, 0, 0)), 0);
    /* Posting must come first: no other thread exists to do it, and sem_wait has no timeout, so
       the guest would hang. */
    check("sem_post", code(sem_post(&sem)), 0);
    check("sem_wait", code(sem_wait(&sem)), 0);
    check("sem_destroy", code(sem_destroy(&sem)), 0);
}

static void event_flags(void) {
    uint64_t flag = 0, result = 0;
    check("create flag", code(sceKernelCreateEventFlag(&flag, "flag", 0, 0x1, 0)), 0);
    check("poll unsatisfied", code(sceKernelPollEventFlag(flag, 0x2, 0x01, &result)), EBUSY);
    /* Adds 0x2 to the initial 0x1, so the pattern becomes 0x3 and the wait below is satisfied
       without blocking. */
    check("set", code(sceKernelSetEventFlag(flag, 0x2)), 0);
    uint32_t timeout = 1000;
    check("wait satisfied", code(sceKernelWaitEventFlag(flag, 0x3, 0x21, &result, &timeout)), 0);
    /* The result is the pattern at the moment the wait was met, 0x3, although the same call clears
       those bits; the later poll for them finds nothing. */
    check("pattern before clear", result, 0x3);
    /* Nothing was waited for, so the remaining time must not be written back. */
    check("timeout untouched", timeout, 1000);
    check("poll cleared", code(sceKernelPollEventFlag(flag, 0x3, 0x02, &result)), EBUSY);
    check("delete flag", code(sceKernelDeleteEventFlag(flag)), 0);
    check("set deleted", code(sceKernelSetEventFlag(flag, 1)), ESRCH);
}

static void clocks(void) {
    int64_t value[2] = {0, 0};
    /* The POSIX form returns -1 and leaves the reason in errno, which has to be read before
       another call can change it. The kernel form below returns its code directly. */
    check("clock id 1", code(clock_gettime(1, value)), 0xFFFFFFFFu);
    check("errno", (uint64_t)*__error(), 22);
    check("kernel clock id 20", code(sceKernelClockGettime(20, value)), EINVAL);
    check("coarse clock", code(clock_gettime(13, value)), 0);
    /* Clock 13 counts whole seconds, so its nanosecond word must be 0. */
    check("coarse nanoseconds", (uint64_t)value[1], 0);
    /* Nanoseconds must stay below 1000000000, so this is the smallest value that is too large. */
    const int64_t bad[2] = {0, 1000000000};
    check("nanosleep 1e9 ns", code(nanosleep(bad, 0)), 0xFFFFFFFFu);
    const int64_t short_sleep[2] = {0, 1000};
    /* Filled with 5 so that the zeros checked below must have been written by the call. */
    int64_t left[2] = {5, 5};
    check("nanosleep", code(nanosleep(short_sleep, left)), 0);
    check("nothing left", (uint64_t)(left[0] | left[1]), 0);
    int32_t zone[2] = {7, 7};
    check("gettimezone", code(sceKernelGettimezone(zone)), 0);
    check("dst type", (uint64_t)zone[1], 0);
    int64_t now[2] = {0, 0};
    check("gettimeofday", code(gettimeofday(now, 0)), 0);
    /* Only a lower bound is checked, as the host's time varies; the comparison itself is the
       value, 1 or 0. */
    check("time of day is recent", now[0] > 1600000000, 1);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    fibers();
    rwlocks();
    semaphores();
    event_flags();
    clocks();
    if (failed == 0) guest_puts("sync: all checks passed\n");
    _exit(failed);
}
