// Uncontended lock and unlock through the console's mutex calls against the same host mutex type locked directly.
// The console calls add one test of the guest word, one magic compare and two per-thread counter updates; their
// cost is meant to stay within 1.5 times the raw pthread pair. The forwarded pair is the floor of any call that
// hands the lock on to the host: a function of its own that calls the host and maps its result, nothing more.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "runtime/mutex.h"

namespace {

guest_word console_mutex(int32_t type) {
    guest_word attr = 0, mutex = 0;
    guest_mutexattr_init(&attr);
    guest_mutexattr_settype(&attr, type);
    guest_mutex_init(&mutex, &attr, "bench");
    guest_mutexattr_destroy(&attr);
    return mutex;
}

void host_mutex(pthread_mutex_t* m, int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// The console's default type (error-checking, also what a static word becomes) and its normal type.
void BM_ConsoleLockUnlock(benchmark::State& state) {
    guest_word mutex = console_mutex(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(guest_mutex_lock(&mutex));
        benchmark::DoNotOptimize(guest_mutex_unlock(&mutex));
    }
}
BENCHMARK(BM_ConsoleLockUnlock)->Arg(mutex_type_error_check)->Arg(mutex_type_normal);

void BM_PosixLockUnlock(benchmark::State& state) {
    guest_word mutex = console_mutex(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(guest_posix_mutex_lock(&mutex));
        benchmark::DoNotOptimize(guest_posix_mutex_unlock(&mutex));
    }
}
BENCHMARK(BM_PosixLockUnlock)->Arg(mutex_type_error_check)->Arg(mutex_type_normal);

void BM_HostLockUnlock(benchmark::State& state) {
    pthread_mutex_t mutex;
    host_mutex(&mutex, state.range(0) == mutex_type_normal ? PTHREAD_MUTEX_NORMAL : PTHREAD_MUTEX_ERRORCHECK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(&mutex));
        benchmark::DoNotOptimize(pthread_mutex_unlock(&mutex));
    }
    pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_HostLockUnlock)->Arg(mutex_type_error_check)->Arg(mutex_type_normal);

[[gnu::noinline]] int32_t forwarded_lock(pthread_mutex_t* m) {
    const int r = pthread_mutex_lock(m);
    return r ? orbis_error(r) : 0;
}
[[gnu::noinline]] int32_t forwarded_unlock(pthread_mutex_t* m) {
    const int r = pthread_mutex_unlock(m);
    return r ? orbis_error(r) : 0;
}

void BM_ForwardedLockUnlock(benchmark::State& state) {
    pthread_mutex_t mutex;
    host_mutex(&mutex, state.range(0) == mutex_type_normal ? PTHREAD_MUTEX_NORMAL : PTHREAD_MUTEX_ERRORCHECK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(forwarded_lock(&mutex));
        benchmark::DoNotOptimize(forwarded_unlock(&mutex));
    }
    pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_ForwardedLockUnlock)->Arg(mutex_type_error_check)->Arg(mutex_type_normal);

}  // namespace

BENCHMARK_MAIN();
