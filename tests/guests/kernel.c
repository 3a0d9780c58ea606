/* The kernel module and the mutexes as a game meets them, on one thread: mutex and condition words from
 * their static initialisers on, the mutex types, timed waits that time out, the attribute calls, a mutex
 * object whose magic the game overwrote, and the kernel's process queries, signal calls, sysctl names,
 * once-blocks and thread keys. Each case prints "kernel: <label> <value>" and counts as failed when the value
 * is not the console's; a failed case also prints " FAILED, want <value>". The guest ends through _exit
 * with the number of failed cases.
 *
 * Console-specific: no native build (the host's pthread calls answer differently and have other types).
 * Packed as version 5, so that its prints go through the raw write binding. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

/* Calls the runtime's thread and kernel functions with fixed arguments and compares results, errno
   values and changed words with literal expected ones. The entry point runs the groups in turn,
   and their comparisons go through check, which adds failures to one counter that picks the
   closing message and the exit status. Steps inside a group build on each other, because locks,
   the signal mask, keys and the once word keep what the previous step left. Everything happens on
   one thread, so a call that really blocked without a timeout would hang the guest. */
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexattrInit, (uint64_t * attr));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexattrSettype, (uint64_t * attr, int32_t type));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexattrSetprotocol, (uint64_t * attr, int32_t protocol));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexattrDestroy, (uint64_t * attr));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexInit, (uint64_t * mutex, const uint64_t* attr, const char* name));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexLock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexTrylock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexTimedlock, (uint64_t * mutex, uint32_t usec));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexUnlock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexDestroy, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, pthread_mutex_lock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, pthread_mutex_unlock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, pthread_mutex_trylock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondattrInit, (uint64_t * attr));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondattrDestroy, (uint64_t * attr));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondInit, (uint64_t * cond, const uint64_t* attr, const char* name));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondDestroy, (uint64_t * cond));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondWait, (uint64_t * cond, uint64_t* mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondTimedwait, (uint64_t * cond, uint64_t* mutex, uint32_t usec));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondSignal, (uint64_t * cond));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondBroadcast, (uint64_t * cond));
ZELTOR_IMPORT_FUNC(int32_t, pthread_cond_timedwait, (uint64_t * cond, uint64_t* mutex, const int64_t* abstime));

ZELTOR_IMPORT_FUNC(int32_t, getpagesize, (void));
ZELTOR_IMPORT_FUNC(int32_t, getpid, (void));
ZELTOR_IMPORT_FUNC(int32_t, getargc, (void));
ZELTOR_IMPORT_FUNC(char**, getargv, (void));
ZELTOR_IMPORT_FUNC(int32_t, sched_yield, (void));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelGetModuleInfoFromAddr, (uint64_t address, int32_t flags, void* info));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMlock, (void* address, uint64_t size));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMunlock, (void* address, uint64_t size));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelUuidCreate, (uint8_t * uuid));
ZELTOR_IMPORT_FUNC(void*, signal, (int32_t number, void* handler));
ZELTOR_IMPORT_FUNC(int32_t, sigprocmask, (int32_t how, const uint32_t* set, uint32_t* old));
ZELTOR_IMPORT_FUNC(int32_t, _sigprocmask, (int32_t how, const uint32_t* set, uint32_t* old));
ZELTOR_IMPORT_FUNC(int32_t, sigfillset, (uint32_t * set));
ZELTOR_IMPORT_FUNC(int32_t, getrusage, (int32_t who, int64_t* usage));
ZELTOR_IMPORT_FUNC(int32_t, sysctl,
                   (const int32_t* name, uint32_t length, void* old, uint64_t* old_length, const void* new_value,
                    uint64_t new_length));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadOnce, (int32_t * once, void (*routine)(void)));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadKeyCreate, (int32_t * key, void (*destructor)(void*)));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadKeyDelete, (int32_t key));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadSetspecific, (int32_t key, const void* value));
ZELTOR_IMPORT_FUNC(void*, scePthreadGetspecific, (int32_t key));
ZELTOR_IMPORT_FUNC(int32_t*, __error, (void));
ZELTOR_IMPORT_FUNC(void, _exit, (int32_t status)) __attribute__((noreturn));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* Shared by all groups and never reset; the entry point turns it into the message and the exit
   status. */
static int failed;

static void check(const char* label, uint64_t got, uint64_t want) {
    failed += guest_check("kernel", label, got, want);
}

/* The guest errno a libc-style call left, which is then cleared. */
static void check_errno(const char* label, uint64_t want) {
    /* The clearing after this read matters: without it the 22 from a refused call would still be
       there when a later case expects errno 0. The cast keeps a negative errno from being
       sign-extended to 64 bits. */
    check(label, (uint32_t)*__error(), want);
    *__error() = 0;
}

/* A console call's 32-bit result as the unsigned code it stands for. */
static uint64_t code(int32_t result) { return (uint32_t)result; }

/* ---- Mutexes ---- */

static uint64_t static_zero;
static uint64_t static_one = 1;

/* Follows a mutex word through its states. 0 and 1 are static initialisers, the first lock
   replaces them with a larger value that stands for an object, and destroying an object leaves 2.
   The scePthread calls are compared with the named error constants, the pthread calls with plain
   errno numbers such as 11 and 22. */
static void mutex_static_words(void) {
    check("static 0: lock", code(scePthreadMutexLock(&static_zero)), 0);
    check("static 0: became an object", static_zero > 2, 1);
    check("static 0: lock again is EDEADLK", code(scePthreadMutexLock(&static_zero)), EDEADLK);
    /* A trylock by the holder answers EBUSY where a lock answers EDEADLK. Neither failure adds a
       hold, so the single unlock below frees the mutex and the one after it is refused. */
    check("static 0: trylock while held is EBUSY", code(scePthreadMutexTrylock(&static_zero)), EBUSY);
    check("static 0: unlock", code(scePthreadMutexUnlock(&static_zero)), 0);
    check("static 0: unlock again is EPERM", code(scePthreadMutexUnlock(&static_zero)), EPERM);

    check("static 1: pthread lock", code(pthread_mutex_lock(&static_one)), 0);
    check("static 1: pthread lock again is 11", code(pthread_mutex_lock(&static_one)), 11);
    check("static 1: pthread unlock", code(pthread_mutex_unlock(&static_one)), 0);

    /* Each kind of call gets a fresh word. The refused unlock must not create an object the way a
       lock does, which is why the word is read back as 0 afterwards. */
    uint64_t never_locked = 0, never_locked_posix = 1;
    check("unlock of a never-locked static word", code(scePthreadMutexUnlock(&never_locked)), EPERM);
    check("pthread unlock of a never-locked static word", code(pthread_mutex_unlock(&never_locked_posix)), 1);
    check("the never-locked word stays static", never_locked, 0);

    uint64_t gone = 0;
    /* Destroying a word that never became an object leaves it at 0, so it can still be locked and
       become one. Destroying a real object leaves 2, and from then on lock, trylock, unlock and
       destroy all refuse the word. */
    check("destroy of a static word", code(scePthreadMutexDestroy(&gone)), 0);
    check("the destroyed static word stays 0", gone, 0);
    check("lock after destroy-of-static", code(scePthreadMutexLock(&gone)), 0);
    check("unlock", code(scePthreadMutexUnlock(&gone)), 0);
    check("destroy", code(scePthreadMutexDestroy(&gone)), 0);
    check("the word holds 2", gone, 2);
    check("lock after destroy is EINVAL", code(scePthreadMutexLock(&gone)), EINVAL);
    check("pthread trylock after destroy is 22", code(pthread_mutex_trylock(&gone)), 22);
    check("unlock after destroy is EINVAL", code(scePthreadMutexUnlock(&gone)), EINVAL);
    check("destroy after destroy is EINVAL", code(scePthreadMutexDestroy(&gone)), EINVAL);
    check("lock of a null word is EINVAL", code(scePthreadMutexLock(0)), EINVAL);
}

/* A mutex of the given type, through an attribute object. */
static uint64_t typed_mutex(int32_t type) {
    uint64_t attr = 0, mutex = 0;
    /* The four results are joined with OR, so one comparison covers the whole set-up. If several
       calls fail, the value printed is a blend of their codes and not any single one. */
    int32_t r = scePthreadMutexattrInit(&attr);
    r |= scePthreadMutexattrSettype(&attr, type);
    r |= scePthreadMutexInit(&mutex, &attr, "typed");
    /* The attribute is gone before the mutex is first locked, so the type has to live in the mutex
       by then. */
    r |= scePthreadMutexattrDestroy(&attr);
    check("typed mutex set-up", code(r), 0);
    /* The word is a handle to the object, so the caller's copy is the one to use from here on. */
    return mutex;
}

static void mutex_types(void) {
    uint64_t recursive = typed_mutex(2);
    check("recursive: lock", code(scePthreadMutexLock(&recursive)), 0);
    check("recursive: lock again", code(scePthreadMutexLock(&recursive)), 0);
    /* The successful trylock counts as a third hold, so three unlocks succeed and only the fourth
       is refused. */
    check("recursive: trylock while held", code(scePthreadMutexTrylock(&recursive)), 0);
    check("recursive: unlock 1", code(scePthreadMutexUnlock(&recursive)), 0);
    check("recursive: unlock 2", code(scePthreadMutexUnlock(&recursive)), 0);
    check("recursive: unlock 3", code(scePthreadMutexUnlock(&recursive)), 0);
    check("recursive: unlock 4 is EPERM", code(scePthreadMutexUnlock(&recursive)), EPERM);

    uint64_t normal = typed_mutex(3);
    check("normal: lock", code(scePthreadMutexLock(&normal)), 0);
    check("normal: trylock while held is EBUSY", code(scePthreadMutexTrylock(&normal)), EBUSY);
    /* A normal mutex does not report a relock by its holder but waits. With no other thread to
       unlock it, a plain lock here would never return, so only the timed form, with 2000
       microseconds, is used. */
    check("normal: timed lock while held times out", code(scePthreadMutexTimedlock(&normal, 2000)), ETIMEDOUT);
    check("normal: unlock", code(scePthreadMutexUnlock(&normal)), 0);
    /* A timeout of 0 still takes a free mutex: the lock is tried before the time limit counts. */
    check("normal: timed lock when free", code(scePthreadMutexTimedlock(&normal, 0)), 0);
    check("normal: unlock", code(scePthreadMutexUnlock(&normal)), 0);

    uint64_t checking = typed_mutex(1), adaptive = typed_mutex(4);
    check("error-checking: timed lock", code(scePthreadMutexTimedlock(&checking, 1000)), 0);
    /* The holder gets EDEADLK here and not ETIMEDOUT, unlike with the normal type above. */
    check("error-checking: timed lock again is EDEADLK", code(scePthreadMutexTimedlock(&checking, 1000)), EDEADLK);
    check("error-checking: unlock", code(scePthreadMutexUnlock(&checking)), 0);
    check("adaptive: lock", code(scePthreadMutexLock(&adaptive)), 0);
    check("adaptive: lock again is EDEADLK", code(scePthreadMutexLock(&adaptive)), EDEADLK);
    check("adaptive: unlock", code(scePthreadMutexUnlock(&adaptive)), 0);

    uint64_t plain = 0;
    check("init without attribute", code(scePthreadMutexInit(&plain, 0, 0)), 0);
    check("  lock", code(scePthreadMutexLock(&plain)), 0);
    /* The second lock is the probe for the default type. EDEADLK rules out recursive, which would
       succeed, and normal, which would wait; adaptive would answer the same. The refused lock adds
       no hold, so one unlock is enough. */
    check("  is error-checking", code(scePthreadMutexLock(&plain)), EDEADLK);
    check("  unlock", code(scePthreadMutexUnlock(&plain)), 0);
}

static void mutex_attributes(void) {
    /* The second word is never initialised and stays 0, to stand for an empty attribute in the
       cases below. */
    uint64_t attr = 0, none = 0;
    check("attr init of null is EINVAL", code(scePthreadMutexattrInit(0)), EINVAL);
    check("attr init", code(scePthreadMutexattrInit(&attr)), 0);
    static const struct {
        const char* label;
        int32_t type;
        uint32_t result;
    } types[] = {
        {"settype 0 is EINVAL", 0, EINVAL},   {"settype 1", 1, 0}, {"settype 2", 2, 0},
        {"settype 3", 3, 0},                  {"settype 4", 4, 0}, {"settype 5 is EINVAL", 5, EINVAL},
        {"settype -1 is EINVAL", -1, EINVAL},
    };
    /* All rows use the same attribute, starting with a refused type, so a refusal must leave it
       fit for the calls that follow. */
    for (unsigned i = 0; i < sizeof types / sizeof types[0]; i++)
        check(types[i].label, code(scePthreadMutexattrSettype(&attr, types[i].type)), types[i].result);
    /* The three accepted protocols share one label, so a failure line does not tell which of them
       was refused. */
    for (int32_t protocol = 0; protocol <= 3; protocol++)
        check(protocol == 3 ? "setprotocol 3 is EINVAL" : "setprotocol 0..2",
              code(scePthreadMutexattrSetprotocol(&attr, protocol)), protocol == 3 ? EINVAL : 0);
    check("settype on an empty attribute word", code(scePthreadMutexattrSettype(&none, 1)), EINVAL);
    uint64_t mutex = 0;
    /* A null attribute pointer means defaults, as the mutex type cases rely on, but a pointer to
       an empty attribute word is an error. The failed call must also leave the mutex word at 0. */
    check("init with an empty attribute word", code(scePthreadMutexInit(&mutex, &none, 0)), EINVAL);
    check("  leaves the word", mutex, 0);
    check("init of a null word", code(scePthreadMutexInit(0, 0, 0)), EINVAL);
    check("attr destroy", code(scePthreadMutexattrDestroy(&attr)), 0);
    /* Unlike a destroyed mutex, which leaves 2, a destroyed attribute goes back to 0. The second
       destroy is then refused as one of an empty word. */
    check("  clears the word", attr, 0);
    check("attr destroy again is EINVAL", code(scePthreadMutexattrDestroy(&attr)), EINVAL);

    uint64_t cond_attr = 0;
    check("cond attr init", code(scePthreadCondattrInit(&cond_attr)), 0);
    check("cond attr destroy", code(scePthreadCondattrDestroy(&cond_attr)), 0);
    check("cond attr destroy again is EINVAL", code(scePthreadCondattrDestroy(&cond_attr)), EINVAL);
}

/* No other thread can signal, so every wait here must fail or time out by itself. Condition words
   resemble mutex words, with 0 and 1 as static values and anything larger as an object, but
   destroying one sets it back to 0. */
static void conditions(void) {
    uint64_t cond = 0, mutex = 0, never = 0;
    /* This wait has no timeout and returns only because the mutex word was never locked. The
       condition variable is still created before the refusal, while the mutex word is left alone. */
    check("wait with a static mutex word is EINVAL", code(scePthreadCondWait(&cond, &never)), EINVAL);
    check("  created the condition variable", cond > 1, 1);
    check("  and no mutex", never, 0);

    check("lock", code(scePthreadMutexLock(&mutex)), 0);
    check("timed wait of 0 us times out", code(scePthreadCondTimedwait(&cond, &mutex, 0)), ETIMEDOUT);
    check("timed wait of 2 ms times out", code(scePthreadCondTimedwait(&cond, &mutex, 2000)), ETIMEDOUT);
    /* Each pair is seconds, then nanoseconds, as an absolute time. Second 0 is long past, so the
       first gives 60. The second pair is just as old, but its nanoseconds are one above the
       largest valid 999999999, and 22 shows that the range is checked before the deadline. */
    const int64_t past[2] = {0, 0}, bad[2] = {0, 1000000000};
    check("pthread timed wait, deadline passed", code(pthread_cond_timedwait(&cond, &mutex, past)), 60);
    check("pthread timed wait, nanoseconds 1e9", code(pthread_cond_timedwait(&cond, &mutex, bad)), 22);
    check("pthread timed wait, no deadline", code(pthread_cond_timedwait(&cond, &mutex, 0)), 22);
    /* A wait gives up the mutex and takes it back before it returns. EBUSY shows that it is held
       again after the timeouts and the refused waits, so the unlock below has something to
       release. */
    check("the mutex is still held", code(scePthreadMutexTrylock(&mutex)), EBUSY);
    check("unlock", code(scePthreadMutexUnlock(&mutex)), 0);

    uint64_t lazy = 1;
    /* Nobody is waiting, so the signal wakes no one, yet it succeeds and turns the static word
       into an object. */
    check("signal of a static word", code(scePthreadCondSignal(&lazy)), 0);
    check("  created it", lazy > 1, 1);
    check("broadcast", code(scePthreadCondBroadcast(&lazy)), 0);
    check("destroy", code(scePthreadCondDestroy(&lazy)), 0);
    check("  sets the word back to 0", lazy, 0);
    check("destroy of a static word", code(scePthreadCondDestroy(&lazy)), 0);
    check("destroy of null is EINVAL", code(scePthreadCondDestroy(0)), EINVAL);
    /* The word is 0 again after the destroys above, so the same variable can be initialised
       afresh. */
    check("init", code(scePthreadCondInit(&lazy, 0, "cond")), 0);
    check("  created it", lazy > 1, 1);
    check("signal of null is EINVAL", code(scePthreadCondSignal(0)), EINVAL);
}

/* The game writes over the start of a mutex object: the runtime repairs it (a line on standard error). */
static void overwritten_magic(void) {
    uint64_t mutex = 0;
    /* The explicit init is needed: the next step uses the word as the address of the object, and a
       static word of 0 would make that a write through null. */
    check("init", code(scePthreadMutexInit(&mutex, 0, 0)), 0);
    *(volatile uint32_t*)mutex = 0x12345678;
    check("lock of a mutex with its magic overwritten", code(scePthreadMutexLock(&mutex)), 0);
    /* The repair is looked for only after the lock, since it is the lock that has to notice the
       damage. It must put back the exact value, in the first four bytes of the object. */
    check("  magic restored", *(volatile uint32_t*)mutex, 0x4D555458);
    check("unlock", code(scePthreadMutexUnlock(&mutex)), 0);
}

/* ---- Kernel ---- */

static void process_queries(void) {
    /* The runtime reports the same fixed page size, process id and argument count on every host,
       so literals are enough here. */
    check("getpagesize", (uint64_t)getpagesize(), 16384);
    check("getpid", (uint64_t)getpid(), 1000);
    check("getargc", (uint64_t)getargc(), 1);
    char** argv = getargv();
    const char* name = argv[0];
    /* Looks at three letters and the terminator, which fixes the length at nine characters; the
       letters between are not compared. */
    check("getargv[0] is eboot.bin", name[0] == 'e' && name[5] == '.' && name[8] == 'n' && name[9] == 0, 1);
    check("getargv[1]", (uint64_t)argv[1], 0);
    check("sched_yield", code(sched_yield()), 0);
    char info[64];
    /* The four calls pin down the order of the argument checks. Flags of 3 are refused before the
       missing record is noticed, flags of 0 get as far as the null pointer, and with a record
       present the lookup fails even though the address lies in this very program. */
    check("module info, flags 3, no info", code(sceKernelGetModuleInfoFromAddr((uint64_t)&check, 3, 0)), EINVAL);
    check("module info, no info", code(sceKernelGetModuleInfoFromAddr((uint64_t)&check, 0, 0)), EFAULT);
    check("module info, flags -1", code(sceKernelGetModuleInfoFromAddr((uint64_t)&check, -1, info)), ESRCH);
    check("module info is never found", code(sceKernelGetModuleInfoFromAddr((uint64_t)&check, 2, info)), ESRCH);
    check("mlock", code(sceKernelMlock(info, sizeof info)), 0);
    check("munlock", code(sceKernelMunlock(info, sizeof info)), 0);

    uint8_t a[16], b[16];
    check("uuid of null is EINVAL", code(sceKernelUuidCreate(0)), EINVAL);
    /* The OR is 0 only if both calls succeed. */
    check("uuid", code(sceKernelUuidCreate(a) | sceKernelUuidCreate(b)), 0);
    /* The version is the high half of byte 6, so 0x4A gives 4. The variant is the top two bits of
       byte 8, so 0xB3 gives binary 10, which is 2. */
    check("  version 4", a[6] >> 4, 4);
    check("  RFC 4122 variant", a[8] >> 6, 2);
    int same = 1;
    /* The flag stays 1 only if all 16 bytes match, so a single differing byte is enough to pass. */
    for (int i = 0; i < 16; i++) same &= a[i] == b[i];
    check("  two differ", same, 0);
}

/* The two handlers only provide distinct addresses to compare; no signal is raised in this guest. */
static void handler_one(int n) { (void)n; }
static void handler_two(int n) { (void)n; }

static void signals(void) {
    *__error() = 0;
    /* The refusal is a pointer with all bits set, the -1 of the C interface, so it is compared at
       64 bits and not through code. */
    check("signal 0 is refused", (uint64_t)signal(0, (void*)handler_one), ~0ull);
    check_errno("  errno", 22);
    check("signal 128 is refused", (uint64_t)signal(128, (void*)handler_one), ~0ull);
    check_errno("  errno", 22);
    /* Expects 0 because no handler was installed before. The call after it must then hand back
       this first handler, so the two cannot be swapped. */
    check("signal 15, first handler", (uint64_t)signal(15, (void*)handler_one), 0);
    check("signal 15 returns the previous handler", signal(15, (void*)handler_two) == (void*)handler_one, 1);

    /* The mask is 128 bits in four words. The old mask is filled with 9s beforehand, so that
       reading zeros proves that the call wrote all four. */
    uint32_t set[4] = {0x1, 0x80000000u, 0, 0xF0}, old[4] = {9, 9, 9, 9};
    check("sigprocmask set", code(sigprocmask(3, set, old)), 0);
    check("  old mask was empty", old[0] | old[1] | old[2] | old[3], 0);
    const uint32_t more[4] = {0x6, 0, 0x10, 0};
    /* Blocks through the underscored name and reads back through the plain one, so both must work
       on the same mask. */
    check("sigprocmask block", code(_sigprocmask(1, more, 0)), 0);
    const uint32_t less[4] = {0x1, 0, 0, 0x30};
    check("sigprocmask unblock", code(sigprocmask(2, less, 0)), 0);
    /* Without a new set the how value is not looked at, so 9 is accepted and the call only reads
       the mask. Word 0 went from 0x1 to 0x7 by blocking 0x6, then to 0x6 by unblocking 0x1; word 3
       went from 0xF0 to 0xC0. */
    check("sigprocmask how 9, no set", code(sigprocmask(9, 0, old)), 0);
    check("  mask word 0", old[0], 0x6);
    check("  mask word 1", old[1], 0x80000000u);
    check("  mask word 2", old[2], 0x10);
    check("  mask word 3", old[3], 0xC0);
    /* Errno was last cleared in the signal 128 case, so this shows that none of the successful
       calls since then touched it. */
    check_errno("  errno after the successful calls", 0);
    check("sigprocmask how 9 with a set is refused", code(sigprocmask(9, set, 0)), 0xFFFFFFFFu);
    check_errno("  errno", 22);

    uint32_t full[4] = {0, 0, 0, 0};
    check("sigfillset", code(sigfillset(full)), 0);
    /* The AND is all ones only if each of the four words is, and they started as zeros. */
    check("  all bits", (uint64_t)(full[0] & full[1] & full[2] & full[3]), 0xFFFFFFFFu);
    check("sigfillset of null is refused", code(sigfillset(0)), 0xFFFFFFFFu);
    check_errno("  errno", 22);

    /* The record is 18 64-bit words: two pairs of seconds and microseconds, then 14 counters. */
    int64_t usage[18];
    check("getrusage of the process", code(getrusage(0, usage)), 0);
    /* The cast to unsigned makes a negative count huge, so one comparison checks both ends of the
       range. */
    check("  microseconds below a second", (uint64_t)usage[1] < 1000000 && (uint64_t)usage[3] < 1000000, 1);
    /* Samples the first, a middle and the last counter, so a record written too short is likely to
       show. */
    check("  the rest is zero", (uint64_t)(usage[4] | usage[10] | usage[17]), 0);
    check("getrusage of the thread", code(getrusage(1, usage)), 0);
    check("getrusage who 2 is refused", code(getrusage(2, usage)), 0xFFFFFFFFu);
    check_errno("  errno", 22);
    check("getrusage without a record is refused", code(getrusage(0, 0)), 0xFFFFFFFFu);
    check_errno("  errno", 22);
}

/* One sysctl call and what it must leave behind. The two with_ fields choose between a real
   pointer and null; length is the buffer size passed in, and the last three fields are the errno,
   length and value expected afterwards. */
struct sysctl_case {
    const char* label;
    int32_t name[2];
    uint32_t name_length;
    int with_old;
    int with_length;
    uint64_t length;
    int32_t result;
    uint32_t error;
    uint64_t length_after;
    uint32_t value_after;
};

static void sysctl_names(void) {
    /* The queried numbers take four bytes. An 8-byte buffer therefore comes back with length 4, a
       3-byte one fails with 12 and keeps length 3, and a null buffer with a length only reports
       the 4. Where no length is passed, the expected length is just the untouched local 0. */
    static const struct sysctl_case cases[] = {
        {"sysctl page size", {6, 7}, 2, 1, 1, 4, 0, 0, 4, 16384},
        {"sysctl page size, long buffer", {6, 7}, 2, 1, 1, 8, 0, 0, 4, 16384},
        {"sysctl page size, 3-byte buffer", {6, 7}, 2, 1, 1, 3, -1, 12, 3, 0xAAAAAAAAu},
        {"sysctl page size, length only", {6, 7}, 2, 0, 1, 0, 0, 0, 4, 0xAAAAAAAAu},
        {"sysctl page size, no length", {6, 7}, 2, 1, 0, 0, -1, 22, 0, 0xAAAAAAAAu},
        {"sysctl cpu count", {6, 3}, 2, 1, 1, 4, 0, 0, 4, 7},
        {"sysctl one-component name", {6, 7}, 1, 1, 1, 4, -1, 22, 4, 0xAAAAAAAAu},
        {"sysctl random, no length", {1, 37}, 2, 1, 0, 0, -1, 22, 0, 0xAAAAAAAAu},
        {"sysctl random, no buffer", {1, 37}, 2, 0, 1, 4, -1, 22, 4, 0xAAAAAAAAu},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const struct sysctl_case* c = &cases[i];
        /* A fill pattern that no case expects as an answer, so a value that was not written can be
           told from one that was. */
        uint32_t value = 0xAAAAAAAAu;
        uint64_t length = c->length;
        /* Both sides are cut to 32 bits, so a result of -1 and the table's -1 meet as 0xFFFFFFFF. */
        check(c->label, code(sysctl(c->name, c->name_length, c->with_old ? &value : 0, c->with_length ? &length : 0, 0, 0)),
              (uint32_t)c->result);
        /* Also clears errno for the next row, whose expected error may be 0. The first row relies
           on the signal cases having left it clear. */
        check_errno("  errno", c->error);
        check("  length after", length, c->length_after);
        check("  value after", value, c->value_after);
    }
    uint8_t random[32];
    for (int i = 0; i < 32; i++) random[i] = 0;
    /* Asks for 24 of the 32 zeroed bytes; the last eight must stay 0 and so reveal a write past
       the requested length. */
    uint64_t length = 24;
    const int32_t arnd[2] = {1, 37};
    check("sysctl random", code(sysctl(arnd, 2, random, &length, 0, 0)), 0);
    check("  length unchanged", length, 24);
    int zero_tail = 1, nonzero = 0;
    /* One nonzero byte among the 24 is enough. All of them being zero by chance is possible but
       far too unlikely to matter. */
    for (int i = 0; i < 24; i++) nonzero |= random[i];
    for (int i = 24; i < 32; i++) zero_tail &= random[i] == 0;
    check("  filled exactly the length", nonzero != 0 && zero_tail, 1);
    const int32_t page[2] = {6, 7};
    uint32_t value;
    length = 4;
    check("sysctl with a new value is refused", code(sysctl(page, 2, &value, &length, &value, 4)), 0xFFFFFFFFu);
    /* These two refusals do not check errno and may leave it set, so an errno check added after
       them needs it cleared first. */
    check("sysctl without a name is refused", code(sysctl(0, 2, &value, &length, 0, 0)), 0xFFFFFFFFu);
}

static int once_runs;
/* Starts at 0, reads 2 while the routine runs and 1 once it has finished. */
static int32_t once_word;
static void once_routine(void) {
    once_runs++;
    /* Runs inside the first once call, so its line is printed before the line of the case that
       made the call. */
    check("  the word reads 'running' inside the routine", (uint64_t)once_word, 2);
}

static int destructor_calls;
static void key_destructor(void* value) { (void)value; destructor_calls++; }

static void once_and_keys(void) {
    check("once", code(scePthreadOnce(&once_word, once_routine)), 0);
    check("once again", code(scePthreadOnce(&once_word, once_routine)), 0);
    check("  the routine ran once", (uint64_t)once_runs, 1);
    check("  the word reads 'done'", (uint64_t)once_word, 1);
    /* The word already reads done, so EINVAL here shows that the missing routine is noticed before
       the word's state is used. */
    check("once without a routine is EINVAL", code(scePthreadOnce(&once_word, 0)), EINVAL);
    check("once without a word is EINVAL", code(scePthreadOnce(0, once_routine)), EINVAL);

    int32_t key = 0, again = 0;
    /* Only the addresses of these two are used, as values that can be told apart. */
    static char value_a, value_b;
    check("key create", code(scePthreadKeyCreate(&key, key_destructor)), 0);
    check("  key in 1..255", key >= 1 && key <= 255, 1);
    check("get before set", (uint64_t)scePthreadGetspecific(key), 0);
    check("set", code(scePthreadSetspecific(key, &value_a)), 0);
    check("get", scePthreadGetspecific(key) == &value_a, 1);
    check("delete", code(scePthreadKeyDelete(key)), 0);
    /* Deleting retires the id but leaves this thread's value readable, while storing a new one is
       refused. */
    check("get after delete keeps the old value", scePthreadGetspecific(key) == &value_a, 1);
    check("set after delete is EINVAL", code(scePthreadSetspecific(key, &value_b)), EINVAL);
    check("delete again is EINVAL", code(scePthreadKeyDelete(key)), EINVAL);
    check("create again", code(scePthreadKeyCreate(&again, 0)), 0);
    /* The freed id comes back at once, with the old value still stored under it. The read after
       this must give null, so creating a key has to drop what its predecessor left. */
    check("  takes the freed id", (uint64_t)(again == key), 1);
    check("  starts out null", (uint64_t)scePthreadGetspecific(again), 0);
    check("delete", code(scePthreadKeyDelete(again)), 0);
    /* 0 and 256 lie just outside the valid ids 1..255. Reading them gives null, while setting or
       deleting reports an error. */
    check("get of key 0", (uint64_t)scePthreadGetspecific(0), 0);
    check("get of key 256", (uint64_t)scePthreadGetspecific(256), 0);
    check("set of key 0 is EINVAL", code(scePthreadSetspecific(0, &value_a)), EINVAL);
    check("delete of key 256 is EINVAL", code(scePthreadKeyDelete(256)), EINVAL);
    check("create without a key word is EINVAL", code(scePthreadKeyCreate(0, 0)), EINVAL);

    /* One slot more than the 255 keys that fit, so a runtime that hands out too many is noticed
       while the loop bound still keeps the writes inside the array. */
    int32_t keys[256];
    int created = 0;
    while (created < 256 && scePthreadKeyCreate(&keys[created], 0) == 0) created++;
    /* Exactly 255 only if the keys made above were all deleted and nothing else in the process
       holds one. */
    check("keys created until the table is full", (uint64_t)created, 255);
    int32_t extra = 0;
    check("one more is EAGAIN", code(scePthreadKeyCreate(&extra, 0)), EAGAIN);
    /* With the table full, 7 becomes the only free id, so the next create has no other choice. */
    check("delete key 7", code(scePthreadKeyDelete(7)), 0);
    check("the next create", code(scePthreadKeyCreate(&extra, 0)), 0);
    check("  returns 7", (uint64_t)extra, 7);
    int refused = 0;
    /* The array still lists id 7 from the first fill, so this loop also deletes the key that was
       created again in its place. */
    for (int i = 0; i < created; i++) refused += scePthreadKeyDelete(keys[i]) != 0;
    check("all deleted", (uint64_t)refused, 0);
    /* A key was deleted while it held a value and had a destructor, so this shows that deleting
       does not call it. */
    check("no destructor ran on this thread", (uint64_t)destructor_calls, 0);
}

/* Each group is meant to run once per process: signal handlers and the mask outlive the call, and
   a second run of the signal cases would find a handler where the first expects none. */
void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    mutex_static_words();
    mutex_types();
    mutex_attributes();
    conditions();
    overwritten_magic();
    process_queries();
    signals();
    sysctl_names();
    once_and_keys();
    guest_puts(failed == 0 ? "kernel: all checks passed\n" : "kernel: some checks failed\n");
    /* The cap keeps a large count from looking like success: where only the low eight bits of a
       status survive, 256 failures would read as 0. A status of 100 therefore means 100 or more. */
    _exit(failed < 100 ? failed : 100);
}
