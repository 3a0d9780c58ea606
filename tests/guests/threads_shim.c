/* Host stand-ins for the console's thread and mutex calls, for the native builds of the thread guests: the
 * console's thread handle is the host's pthread_t, a mutex handle points to a host mutex. */
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>

typedef uint64_t (*entry_fn)(void*);

int scePthreadCreate(void** thread, void** attr, entry_fn entry, void* arg, const char* name) {
    (void)attr;
    (void)name;
    pthread_t handle;
    const int error = pthread_create(&handle, NULL, (void* (*)(void*))entry, arg);
    if (error == 0) *thread = (void*)handle;
    return error == 0 ? 0 : (int)(0x80020000u + (unsigned)error);
}

int scePthreadJoin(void* thread, uint64_t* value) {
    void* result = NULL;
    const int error = pthread_join((pthread_t)thread, &result);
    if (error != 0) return (int)(0x80020000u + (unsigned)error);
    if (value) *value = (uint64_t)result;
    return 0;
}

void* scePthreadSelf(void) { return (void*)pthread_self(); }

int scePthreadYield(void) { return sched_yield(); }

int scePthreadMutexInit(void** mutex, void** attr, const char* name) {
    (void)attr;
    (void)name;
    pthread_mutex_t* host = malloc(sizeof *host);
    if (!host || pthread_mutex_init(host, NULL) != 0) return (int)0x8002000Cu;
    *mutex = host;
    return 0;
}

int scePthreadMutexLock(void** mutex) { return pthread_mutex_lock(*mutex); }

int scePthreadMutexUnlock(void** mutex) { return pthread_mutex_unlock(*mutex); }
