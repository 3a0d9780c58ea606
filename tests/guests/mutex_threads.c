/* Mutexes, condition variables, once-blocks, thread keys and the errno cell across guest threads: a waiter
 * woken by a signal, waiters woken by a broadcast, a timed wait and a timed lock that time out, ownership of an
 * error-checking mutex, one routine run once by racing threads, key destructors at thread exit and one errno
 * cell per thread. Every line it prints begins with "mutex_threads: "; a failed case also prints
 * " FAILED, want <value>"; the guest ends through _exit with the number of failed cases.
 * Console-specific: no native build. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(int32_t, scePthreadCreate,
                   (void** thread, void** attr, uint64_t (*entry)(void*), void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadJoin, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexLock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexTrylock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexTimedlock, (uint64_t * mutex, uint32_t usec));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadMutexUnlock, (uint64_t * mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondWait, (uint64_t * cond, uint64_t* mutex));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondTimedwait, (uint64_t * cond, uint64_t* mutex, uint32_t usec));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondSignal, (uint64_t * cond));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadCondBroadcast, (uint64_t * cond));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadOnce, (int32_t * once, void (*routine)(void)));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadKeyCreate, (int32_t * key, void (*destructor)(void*)));
ZELTOR_IMPORT_FUNC(int32_t, scePthreadSetspecific, (int32_t key, const void* value));
ZELTOR_IMPORT_FUNC(void*, scePthreadGetspecific, (int32_t key));
ZELTOR_IMPORT_FUNC(int32_t, sched_yield, (void));
ZELTOR_IMPORT_FUNC(void*, signal, (int32_t number, void* handler));
ZELTOR_IMPORT_FUNC(int32_t*, __error, (void));
ZELTOR_IMPORT_FUNC(void, _exit, (int32_t status)) __attribute__((noreturn));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* The contender thread also adds to this through check. A plain int will do because the main
   thread is blocked in join meanwhile. */
static int failed;

static void check(const char* label, uint64_t got, uint64_t want) {
    failed += guest_check("mutex_threads", label, got, want);
}

static uint64_t code(int32_t result) { return (uint32_t)result; }

/* A failed creation is counted, and the run goes on with whatever handle is there. */
static void* start(uint64_t (*entry)(void*), void* arg) {
    void* thread = 0;
    if (scePthreadCreate(&thread, 0, entry, arg, "mutex_threads") != 0) check("thread created", 0, 1);
    return thread;
}

/* value starts with all bits set, so a join that fails cannot pass for a thread that returned 0. */
static uint64_t join(void* thread) {
    uint64_t value = ~0ull;
    if (scePthreadJoin(thread, &value) != 0) check("thread joined", 0, 1);
    return value;
}

/* ---- A signal wakes its waiter ---- */

static uint64_t hand_mutex, hand_cond;  /* static words */
/* Both flags are read and written with hand_mutex held. */
static volatile int waiting, ready;

/* Returns 0 only if every call succeeded. The wait sits in a loop on ready, so a wake-up without
   the flag waits again, while an error ends the loop instead of spinning. */
static uint64_t waiter(void* arg) {
    (void)arg;
    uint64_t result = code(scePthreadMutexLock(&hand_mutex));
    waiting = 1;
    while (!ready && result == 0) result = code(scePthreadCondWait(&hand_cond, &hand_mutex));
    result |= code(scePthreadMutexUnlock(&hand_mutex));
    return result;
}

static void signal_wakes_waiter(void) {
    void* thread = start(waiter, 0);
    /* Leaves the loop with the mutex held. waiting is set under that mutex, which only the wait
       gives up, so seeing it means the waiter is already waiting and the signal cannot come too
       early. */
    for (;;) { /* the waiter has the mutex until its wait releases it */
        scePthreadMutexLock(&hand_mutex);
        if (waiting) break;
        scePthreadMutexUnlock(&hand_mutex);
        sched_yield();
    }
    ready = 1;
    check("signal", code(scePthreadCondSignal(&hand_cond)), 0);
    /* The unlock must precede the join: the waiter needs the mutex back before its wait can
       return. */
    scePthreadMutexUnlock(&hand_mutex);
    check("the waiter woke with 0", join(thread), 0);
}

/* ---- A broadcast wakes every waiter ---- */

enum { crowd = 3 };
/* crowd_cond starts at 1, not 0, and is not initialised by a call either, so this word must also
   work at first use. */
static uint64_t crowd_mutex, crowd_cond = 1;
static volatile int crowd_waiting, crowd_go;

/* The wait is limited to 30 s, so a member that the broadcast misses returns a time-out, which
   fails the check instead of hanging the guest. */
static uint64_t crowd_member(void* arg) {
    (void)arg;
    uint64_t result = code(scePthreadMutexLock(&crowd_mutex));
    crowd_waiting++;
    while (!crowd_go && result == 0) result = code(scePthreadCondTimedwait(&crowd_cond, &crowd_mutex, 30000000));
    result |= code(scePthreadMutexUnlock(&crowd_mutex));
    return result;
}

static void broadcast_wakes_all(void) {
    void* threads[crowd];
    for (int i = 0; i < crowd; i++) threads[i] = start(crowd_member, 0);
    for (;;) {
        scePthreadMutexLock(&crowd_mutex);
        /* All three members have counted themselves and released the mutex by waiting; it stays
           locked here until the broadcast is sent. */
        if (crowd_waiting == crowd) break;
        scePthreadMutexUnlock(&crowd_mutex);
        sched_yield();
    }
    crowd_go = 1;
    check("broadcast", code(scePthreadCondBroadcast(&crowd_cond)), 0);
    scePthreadMutexUnlock(&crowd_mutex);
    uint64_t results = 0;
    for (int i = 0; i < crowd; i++) results |= join(threads[i]);
    check("every waiter woke with 0", results, 0);
}

/* ---- Time-outs and ownership ---- */

static uint64_t held, lonely_cond, lonely_mutex;

/* Runs while the main thread holds held, so each call on that mutex must fail in its own way.
   Those results are checked here; the returned value covers only lonely_mutex. */
static uint64_t contender(void* arg) {
    (void)arg;
    check("timed lock of a mutex another thread holds", code(scePthreadMutexTimedlock(&held, 2000)), ETIMEDOUT);
    check("trylock of it", code(scePthreadMutexTrylock(&held)), EBUSY);
    check("unlock of it by a thread that does not hold it", code(scePthreadMutexUnlock(&held)), EPERM);
    uint64_t r = code(scePthreadMutexLock(&lonely_mutex));
    /* After 2 ms the wait must take lonely_mutex again before it reports the time-out; otherwise
       the unlock below would fail and show in r. */
    check("timed wait that nobody signals", code(scePthreadCondTimedwait(&lonely_cond, &lonely_mutex, 2000)),
          ETIMEDOUT);
    r |= code(scePthreadMutexUnlock(&lonely_mutex));
    return r;
}

static void timeouts_and_ownership(void) {
    check("lock", code(scePthreadMutexLock(&held)), 0);
    check("the contender's own calls", join(start(contender, 0)), 0);
    /* Succeeds only if the contender's refused unlock left the ownership alone. */
    check("the holder still holds it", code(scePthreadMutexUnlock(&held)), 0);
}

/* ---- Once, keys and errno on every thread ---- */

enum { workers = 4 };
static int32_t once_word, key;
static volatile int once_runs;
static volatile int destroyed[workers];
static int slots[workers];

/* The yields keep the routine running while other workers reach the once call. A call that
   returned early would see once_runs still at 0. */
static void once_routine(void) {
    for (int i = 0; i < 50; i++) sched_yield(); /* let the other threads pile up behind it */
    once_runs++;
}

/* The pointer difference gives the worker's index, so value must point into slots. */
static void key_destructor(void* value) {
    int* slot = value;
    destroyed[slot - slots]++;
}

/* arg carries the index itself, not a pointer to it. Every mismatch is ORed into bad, so 0 means
   that all checks passed. */
static uint64_t worker(void* arg) {
    const uint64_t index = (uint64_t)arg;
    uint64_t bad = 0;
    bad |= code(scePthreadOnce(&once_word, once_routine));
    bad |= once_runs != 1; /* returned only after the routine finished */
    /* The main thread has already set its own value for this key; a new thread must still start
       with null. */
    bad |= scePthreadGetspecific(key) != 0;
    bad |= code(scePthreadSetspecific(key, &slots[index]));
    bad |= scePthreadGetspecific(key) != &slots[index];
    *__error() = 0;
    /* Signal number 0 is invalid, so the call fails and puts 22 in this thread's errno cell, which
       was cleared just before. */
    bad |= signal(0, 0) != (void*)~0ull;
    bad |= *__error() != 22;
    return bad;
}

/* Sets the main thread's key value and errno before the workers start, and reads both again after
   they have overwritten their own. */
static void per_thread_state(void) {
    check("key create", code(scePthreadKeyCreate(&key, key_destructor)), 0);
    static int main_slot;
    check("main thread's value", code(scePthreadSetspecific(key, &main_slot)), 0);
    *__error() = 7;
    void* threads[workers];
    for (uint64_t i = 0; i < workers; i++) threads[i] = start(worker, (void*)i);
    uint64_t bad = 0;
    for (int i = 0; i < workers; i++) bad |= join(threads[i]);
    check("every worker's once, key and errno checks", bad, 0);
    check("the once routine ran once", (uint64_t)once_runs, 1);
    int each_once = 1;
    /* Read only after every join, when the workers' destructors have finished. */
    for (int i = 0; i < workers; i++) each_once &= destroyed[i] == 1;
    check("each worker's value was destroyed once at its exit", (uint64_t)each_once, 1);
    check("the main thread's value is still there", scePthreadGetspecific(key) == &main_slot, 1);
    check("the main thread's errno is its own", (uint64_t)*__error(), 7);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    signal_wakes_waiter();
    broadcast_wakes_all();
    timeouts_and_ownership();
    per_thread_state();
    guest_puts(failed == 0 ? "mutex_threads: all checks passed\n" : "mutex_threads: some checks failed\n");
    /* Capped at 100 because an exit status may keep only its low eight bits, where 256 failures
       would look like 0. */
    _exit(failed < 100 ? failed : 100);
}
