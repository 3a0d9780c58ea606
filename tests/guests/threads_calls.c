/* The thread calls as a game makes them: attribute objects and their checks, exit with a value from deep inside
 * a thread, the join rules (self, twice, detached), names, priorities and handles, in both call families. Every
 * line it prints begins with "threads_calls: "; the exit status is the number of failed checks. The creation lines
 * the runtime prints for the named threads are checked by the test that boots it. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

/* Main runs four independent groups and adds up their failed checks for the exit status. Each
   group creates threads on one of the small entry functions below and checks the result codes of
   the calls made on them. The entries do not print or count: they hand their finding back as the
   thread's value, which main reads by joining and then checks. A detached thread cannot be joined,
   so that one reports through an atomic flag instead. */
typedef uint64_t (*entry_fn)(void*);
ZELTOR_IMPORT_FUNC(int, scePthreadCreate, (void** thread, void** attr, entry_fn entry, void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadJoin, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(int, scePthreadDetach, (void* thread));
ZELTOR_IMPORT_FUNC(void, scePthreadExit, (uint64_t value)) __attribute__((noreturn));
ZELTOR_IMPORT_FUNC(void*, scePthreadSelf, (void));
ZELTOR_IMPORT_FUNC(int, scePthreadEqual, (void* a, void* b));
ZELTOR_IMPORT_FUNC(int, scePthreadYield, (void));
ZELTOR_IMPORT_FUNC(int, scePthreadGetprio, (void* thread, int* priority));
ZELTOR_IMPORT_FUNC(int, scePthreadSetprio, (void* thread, int priority));
ZELTOR_IMPORT_FUNC(int, scePthreadRename, (void* thread, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadAttrInit, (void** attr));
ZELTOR_IMPORT_FUNC(int, scePthreadAttrDestroy, (void** attr));
ZELTOR_IMPORT_FUNC(int, scePthreadAttrSetstacksize, (void** attr, uint64_t size));
ZELTOR_IMPORT_FUNC(int, scePthreadAttrGetstacksize, (void** attr, uint64_t* size));
ZELTOR_IMPORT_FUNC(int, scePthreadAttrSetdetachstate, (void** attr, int state));
ZELTOR_IMPORT_FUNC(int, scePthreadAttrSetschedparam, (void** attr, const int* param));
ZELTOR_IMPORT_FUNC(int, pthread_create, (void** thread, void** attr, entry_fn entry, void* arg));
ZELTOR_IMPORT_FUNC(int, pthread_join, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(void, pthread_exit, (uint64_t value)) __attribute__((noreturn));
ZELTOR_IMPORT_FUNC(int, pthread_attr_init, (void** attr));
ZELTOR_IMPORT_FUNC(int, pthread_attr_setstacksize, (void** attr, uint64_t size));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* The sce calls return 0x80020000 plus the errno number: 0x16 is 22, 0xB is 11 and 3 is 3. The
   POSIX calls return the bare number, so their checks want 22 and 3. */
#define einval 0x80020016u
#define edeadlk 0x8002000Bu
#define esrch 0x80020003u

/* Console error codes print in hexadecimal. */
static int check(const char* label, uint64_t got, uint64_t want) {
    guest_puts("threads_calls: ");
    /* The wanted value picks the format, not the one received, so an error code that turns up
       where 0 was wanted goes through guest_put_field. */
    if (want >= 0x80000000u) {
        guest_puts(label);
        guest_puts(" ");
        guest_put_hex(got);
        guest_puts("\n");
    } else {
        guest_put_field(label, got);
    }
    return got == want ? 0 : 1;
}

/* Frames between the entry and the exit: the exit leaves them all. */
static volatile uint64_t after_exit;
/* Adds 1 to the value per level, so a start of 0x5EED at depth 5 exits with 0x5EF2. If the exit
   let any caller continue, after_exit would become 1. */
static __attribute__((noinline)) void leave_from_depth(int depth, uint64_t value) {
    if (depth == 0) {
        scePthreadExit(value);
        return; /* never reached: the exit does not return */
    }
    leave_from_depth(depth - 1, value + 1);
    after_exit = 1;
}
static uint64_t exits_deep(void* arg) {
    leave_from_depth(5, (uint64_t)arg);
    /* Reached only if the exit came back; the joiner would then see 1 instead of the exit value. */
    return 1;
}
static uint64_t exits_posix(void* arg) {
    pthread_exit((uint64_t)arg * 2);
}

static uint64_t joins_itself(void* arg) {
    (void)arg;
    /* The error code becomes the thread's value. The cast keeps it at 32 bits, so that it equals
       edeadlk without sign extension. */
    return (uint32_t)scePthreadJoin(scePthreadSelf(), 0);
}

static uint64_t returns_arg(void* arg) { return (uint64_t)arg; }

/* Written by the detached thread and polled by main, hence the atomic store and load. */
static volatile int detached_ran;
static uint64_t marks_and_returns(void* arg) {
    __atomic_store_n(&detached_ran, 1, __ATOMIC_SEQ_CST);
    return (uint64_t)arg;
}

/* The creating thread's handle word is written before the thread runs. */
static void* announced;
/* Main passes the address of announced to the create call, so the word is this thread's handle
   only if it was stored before the entry ran. Returns 0 for a match, 1 otherwise. */
static uint64_t reads_own_handle(void* arg) {
    (void)arg;
    return scePthreadEqual(announced, scePthreadSelf()) == 1 ? 0 : 1;
}

static int check_attributes(void) {
    void* attr = 0;
    int failed = check("attr init", (uint32_t)scePthreadAttrInit(&attr), 0);
    failed += check("attr init null", (uint32_t)scePthreadAttrInit(0), einval);
    /* 0x4000 bytes, 16 KiB, is the smallest size accepted; this is one byte less. */
    failed += check("stack size 0x3fff", (uint32_t)scePthreadAttrSetstacksize(&attr, 0x3FFF), einval);
    failed += check("stack size 0x4000", (uint32_t)scePthreadAttrSetstacksize(&attr, 0x4000), 0);
    uint64_t size = 0;
    failed += check("get stack size", (uint32_t)scePthreadAttrGetstacksize(&attr, &size), 0);
    /* Reads back the accepted size, so a getter that only reports success is not enough. */
    failed += check("stack size", size, 0x4000);
    failed += check("detach state 2", (uint32_t)scePthreadAttrSetdetachstate(&attr, 2), einval);
    /* Destroy clears the caller's word, so a copy is kept to show that the old handle is refused
       too, not just an empty one. */
    void* stale = attr;
    failed += check("attr destroy", (uint32_t)scePthreadAttrDestroy(&attr), 0);
    failed += check("handle cleared", (uint64_t)attr, 0);
    failed += check("destroyed handle", (uint32_t)scePthreadAttrSetstacksize(&stale, 0x8000), einval);
    void* posix_attr = 0;
    failed += check("posix attr init", (uint32_t)pthread_attr_init(&posix_attr), 0);
    /* Same limit as in the sce family, but the error comes back as plain 22. */
    failed += check("posix stack size 0x3fff", (uint32_t)pthread_attr_setstacksize(&posix_attr, 0x3FFF), 22);
    return failed;
}

static int check_exit_and_join(void) {
    void* t = 0;
    uint64_t value = 0;
    int failed = check("create exiting thread", (uint32_t)scePthreadCreate(&t, 0, exits_deep, (void*)0x5EED, 0), 0);
    failed += check("join", (uint32_t)scePthreadJoin(t, &value), 0);
    failed += check("exit value", value, 0x5EED + 5);
    failed += check("code after the exit", after_exit, 0);
    /* A thread that was already joined gives einval, while a handle that never belonged to a
       thread gives esrch below. */
    failed += check("join twice", (uint32_t)scePthreadJoin(t, &value), einval);

    failed += check("posix create", (uint32_t)pthread_create(&t, 0, exits_posix, (void*)21), 0);
    failed += check("posix join", (uint32_t)pthread_join(t, &value), 0);
    failed += check("posix exit value", value, 42);
    /* The address of a local serves as a handle that no create call ever returned. */
    failed += check("posix join unregistered", (uint32_t)pthread_join((void*)&value, 0), 3);
    failed += check("join unregistered", (uint32_t)scePthreadJoin((void*)&value, 0), esrch);

    failed += check("create self-joiner", (uint32_t)scePthreadCreate(&t, 0, joins_itself, 0, "selfjoin"), 0);
    failed += check("join", (uint32_t)scePthreadJoin(t, &value), 0);
    failed += check("joining itself", value, edeadlk);
    /* Main gets esrch for joining itself, where a created thread gets edeadlk: the two cases are
       told apart. */
    failed += check("joining the main thread", (uint32_t)scePthreadJoin(scePthreadSelf(), 0), esrch);

    /* The handle goes straight into the static word the new thread reads; a local copied over
       afterwards would come too late. */
    failed += check("create", (uint32_t)scePthreadCreate(&announced, 0, reads_own_handle, 0, "handle"), 0);
    failed += check("join", (uint32_t)scePthreadJoin(announced, &value), 0);
    failed += check("handle written before the thread ran", value, 0);
    return failed;
}

static int check_detach(void) {
    void* attr = 0;
    void* t = 0;
    int failed = check("attr init", (uint32_t)scePthreadAttrInit(&attr), 0);
    failed += check("detached state", (uint32_t)scePthreadAttrSetdetachstate(&attr, 1), 0);
    failed += check("create detached", (uint32_t)scePthreadCreate(&t, &attr, marks_and_returns, 0, "detached"), 0);
    /* Must be refused whether the thread is still running or has already ended, since main does
       not wait for it until the loop below. */
    failed += check("join detached", (uint32_t)scePthreadJoin(t, 0), einval);
    failed += check("detach detached", (uint32_t)scePthreadDetach(t), einval);
    while (!__atomic_load_n(&detached_ran, __ATOMIC_SEQ_CST)) scePthreadYield();
    scePthreadAttrDestroy(&attr);

    failed += check("create", (uint32_t)scePthreadCreate(&t, 0, returns_arg, 0, "later"), 0);
    /* The thread may have returned before this call. It has not been joined, so detaching must
       still succeed. */
    failed += check("detach", (uint32_t)scePthreadDetach(t), 0);
    failed += check("join after detach", (uint32_t)scePthreadJoin(t, 0), einval);

    failed += check("create", (uint32_t)scePthreadCreate(&t, 0, returns_arg, 0, "joined"), 0);
    failed += check("join", (uint32_t)scePthreadJoin(t, 0), 0);
    /* Joining used up the handle, so detaching it now fails just as a second join does. */
    failed += check("detach after join", (uint32_t)scePthreadDetach(t), einval);
    return failed;
}

static int check_names_and_priorities(void) {
    void* attr = 0;
    void* t = 0;
    /* The attribute call takes a pointer to the priority. 399 is set before creation and 500 on
       the thread itself, so the two read-backs cannot be confused. */
    const int priority = 399;
    int failed = check("attr init", (uint32_t)scePthreadAttrInit(&attr), 0);
    failed += check("stack 16 KiB", (uint32_t)scePthreadAttrSetstacksize(&attr, 0x4000), 0);
    failed += check("priority", (uint32_t)scePthreadAttrSetschedparam(&attr, &priority), 0);
    failed += check("create", (uint32_t)scePthreadCreate(&t, &attr, returns_arg, (void*)7, "small"), 0);
    int got = 0;
    /* The thread may already have returned 7, but its handle stays valid until the join, so the
       priority and rename calls must come before it. */
    failed += check("get priority", (uint32_t)scePthreadGetprio(t, &got), 0);
    failed += check("priority", (uint64_t)got, 399);
    failed += check("set priority", (uint32_t)scePthreadSetprio(t, 500), 0);
    scePthreadGetprio(t, &got);
    failed += check("priority after set", (uint64_t)got, 500);
    failed += check("rename", (uint32_t)scePthreadRename(t, "renamed"), 0);
    failed += check("rename null", (uint32_t)scePthreadRename(t, 0), einval);
    uint64_t value = 0;
    failed += check("join", (uint32_t)scePthreadJoin(t, &value), 0);
    failed += check("value", value, 7);
    /* Again the address of a local, which is no thread's handle. */
    failed += check("priority of an unregistered handle", (uint32_t)scePthreadGetprio(&value, &got), esrch);
    scePthreadAttrDestroy(&attr);

    /* Three naming cases follow: a null name, the POSIX call that takes no name, and a name of 40
       characters. Creation must succeed in each. */
    failed += check("create unnamed", (uint32_t)scePthreadCreate(&t, 0, returns_arg, 0, 0), 0);
    scePthreadJoin(t, 0);
    failed += check("create posix", (uint32_t)pthread_create(&t, 0, returns_arg, 0), 0);
    pthread_join(t, 0);
    failed += check("create long name",
                    (uint32_t)scePthreadCreate(&t, 0, returns_arg, 0, "a-thread-name-of-forty-characters-123456"), 0);
    scePthreadJoin(t, 0);
    failed += check("self equals self", (uint32_t)scePthreadEqual(scePthreadSelf(), scePthreadSelf()), 1);
    /* Here t is the handle of a thread already joined. It is only compared, and must still differ
       from main's. */
    failed += check("self differs from a thread", (uint32_t)scePthreadEqual(scePthreadSelf(), t), 0);
    return failed;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = check_attributes();
    failed += check_exit_and_join();
    failed += check_detach();
    failed += check_names_and_priorities();
    guest_puts(failed == 0 ? "threads_calls: all checks passed\n" : "threads_calls: some checks failed\n");
    exit(failed);
}
